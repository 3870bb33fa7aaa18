// SPDX-License-Identifier: GPL-2.0-or-later
// What a disk is known by: identities of this form and of the older one that earlier versions
// stored in journals and folder settings.
#include "mountidentity.h"
#include "mounttable.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <cstring>

#include <sys/statfs.h>

using namespace SKV;

namespace {

// As earlier versions wrote it: type, the statfs id where it is not 0, else the source, and the
// root, as the table escapes them.
QString olderIdentity(const QString &path)
{
    const MountTable table = MountTable::read();
    const MountTable::Mount *mount = table.mountOf(path);
    if (!mount)
        return QString();
    const QList<QByteArray> fields = mount->line.split(' ');
    const int separator = fields.indexOf("-");
    QByteArray source = fields.at(separator + 2);
    struct statfs fs;
    quint64 fsid = 0;
    if (::statfs(QFile::encodeName(path).constData(), &fs) == 0)
        memcpy(&fsid, &fs.f_fsid, sizeof(fsid));
    if (fsid != 0)
        source = "fsid:" + QByteArray::number(fsid, 16);
    return QString::fromUtf8(fields.at(separator + 1) + ' ' + source + ' ' + fields.at(3));
}

} // namespace

class TestMountIdentity : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void recordedIdentities_data()
    {
        QTest::addColumn<QString>("recorded");
        QTest::addColumn<int>("match");
        const QString path = QDir::tempPath();
        const QString current = MountIdentity::of(path);
        const bool hasUuid = current.startsWith(QLatin1String("uuid "));
        QTest::newRow("this form") << current
                                   << int(hasUuid ? MountIdentity::Match::Same : MountIdentity::Match::SameIfContentMatches);
        // Names alone told disks apart: what is on the disk must tell too.
        QTest::newRow("older form") << olderIdentity(path) << int(MountIdentity::Match::SameIfContentMatches);
        QTest::newRow("older form of another disk") << QStringLiteral("fuse.exfat /dev/loop7 /") << int(MountIdentity::Match::Other);
        QTest::newRow("another UUID") << QStringLiteral("uuid 0000-0000 /") << int(MountIdentity::Match::Other);
        QTest::newRow("another source") << QStringLiteral("source fuse.x daemon /") << int(MountIdentity::Match::Other);
        QTest::newRow("nothing recorded") << QString() << int(MountIdentity::Match::Other);
    }

    void recordedIdentities()
    {
        QFETCH(QString, recorded);
        QFETCH(int, match);
        QVERIFY(!MountIdentity::of(QDir::tempPath()).isEmpty());
        QCOMPARE(int(MountIdentity::compare(recorded, QDir::tempPath())), match);
    }

    void describesTheExpectedDisk()
    {
        QCOMPARE(MountIdentity::describe(QStringLiteral("uuid EB64-BEBE /")), QStringLiteral("UUID EB64-BEBE"));
        QCOMPARE(MountIdentity::describe(QStringLiteral("source fuse.sshfs me@host:/srv\\040x /")),
                 QStringLiteral("fuse.sshfs me@host:/srv x"));
        QVERIFY(MountIdentity::isOlderForm(QStringLiteral("fuse.sshfs me@host:/srv /")));
        QVERIFY(!MountIdentity::isOlderForm(QStringLiteral("source fuse.sshfs me@host:/srv /")));
    }
};

QTEST_GUILESS_MAIN(TestMountIdentity)
#include "testmountidentity.moc"
