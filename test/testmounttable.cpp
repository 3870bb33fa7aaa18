// SPDX-License-Identifier: GPL-2.0-or-later
// The one reader of the kernel's mount table: its fields, its escapes, the mounts below a folder
// and the mount a path lies on.
#include "mounttable.h"

#include <QTest>

using namespace SKV;

// Checks the mount table from two sides. Fixed text goes through the parser to show which fields
// it yields and which mounts it finds below a folder, so those results do not depend on the
// machine. The last test reads the running system's own table and relies only on a root mount
// being there.
class TestMountTable : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parsesFields()
    {
        // Two of the four lines must be dropped: one has no separator, and the last has a type
        // after the dash but no source. The kept lines carry one and two optional fields before
        // the dash, so type and source have to be found from the separator and not by a fixed
        // column.
        const MountTable table = MountTable::parse(
            "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
            "40 22 0:35 /backup /media/my\\040disk rw shared:7 master:3 - fuse.sshfs me@host:/srv\\040x rw\n"
            "broken line without separator\n"
            "41 22 0:36 / /mnt/empty rw - tmpfs\n");
        QCOMPARE(table.mounts().size(), 2);
        const MountTable::Mount &share = table.mounts().at(1);
        QCOMPARE(share.id, quint64(40));
        QCOMPARE(share.device, QStringLiteral("0:35"));
        QCOMPARE(share.root, QStringLiteral("/backup"));
        QCOMPARE(share.mountPoint, QStringLiteral("/media/my disk"));
        QCOMPARE(share.type, QStringLiteral("fuse.sshfs"));
        QCOMPARE(share.source, QStringLiteral("me@host:/srv x"));
        QVERIFY(share.line.startsWith("40 22 0:35"));
    }

    void mountsBelowAFolder_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QStringList>("below");
        // "/a/bc" starts with the text "/a/b" but is no child of it, so a plain prefix comparison
        // would fail this row.
        QTest::newRow("a sibling with a longer name is not below") << "/a/b" << QStringList{QStringLiteral("/a/b/c")};
        QTest::newRow("the folder itself is not below") << "/a/b/c" << QStringList{};
        QTest::newRow("below the root") << "/" << QStringList{QStringLiteral("/a/b/c"), QStringLiteral("/a/bc")};
    }

    void mountsBelowAFolder()
    {
        QFETCH(QString, folder);
        QFETCH(QStringList, below);
        const MountTable table = MountTable::parse("1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
                                                   "2 1 0:30 / /a/b/c rw - tmpfs tmpfs rw\n"
                                                   "3 1 0:31 / /a/bc rw - tmpfs tmpfs rw\n");
        QStringList found;
        for (const MountTable::Mount &mount : table.below(folder))
            found.append(mount.mountPoint);
        QCOMPARE(found, below);
    }

    void mountOfAPath()
    {
        const MountTable table = MountTable::read();
        QVERIFY(!table.mounts().isEmpty());
        const MountTable::Mount *root = table.mountOf(QStringLiteral("/"));
        QVERIFY(root);
        QCOMPARE(root->mountPoint, QStringLiteral("/"));
        // A path that does not exist yields null instead of falling back to the root mount.
        QVERIFY(!table.mountOf(QStringLiteral("/no/such/path/here")));
        QVERIFY(MountTable::lastingMountId(QStringLiteral("/")) != 0);
    }
};

QTEST_GUILESS_MAIN(TestMountTable)
#include "testmounttable.moc"
