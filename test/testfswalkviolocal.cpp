// SPDX-License-Identifier: GPL-2.0-or-later
#include "fswalk_vio_local.h"
#include "filepermissions.h"
#include "testutils.h"
#include "vfs.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

using namespace SKV;

namespace {

// Every entry of a directory by name, read the way discovery reads it.
QMap<QByteArray, std::shared_ptr<fswalk_file_stat_s>> readAll(const QString &dir, Vfs *vfs = nullptr)
{
    QMap<QByteArray, std::shared_ptr<fswalk_file_stat_s>> entries;
    auto *handle = fswalk_vio_local_opendir(dir);
    if (!handle)
        return entries;
    errno = 0;
    while (auto entry = fswalk_vio_local_readdir(handle, vfs)) {
        const QByteArray name = entry->path;
        entries.insert(name, std::move(entry));
        errno = 0;
    }
    const int readErrno = errno;
    fswalk_vio_local_closedir(handle);
    if (readErrno != 0)
        entries.clear();
    return entries;
}

bool makeSocket(const QByteArray &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= int(sizeof(addr.sun_path)))
        return false;
    qstrcpy(addr.sun_path, path.constData());
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0;
    ::close(fd);
    return ok;
}

} // namespace

class TestFsWalkVioLocal : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void entryTypesFollowLstat()
    {
        QTemporaryDir dir;
        const QString root = dir.path();
        QVERIFY(Test::writeFile(root + QStringLiteral("/file"), "12345"));
        QVERIFY(QDir(root).mkdir(QStringLiteral("sub")));
        QVERIFY(QFile::link(root + QStringLiteral("/sub"), root + QStringLiteral("/link")));
        QCOMPARE(::mkfifo(QFile::encodeName(root + QStringLiteral("/fifo")).constData(), 0600), 0);
        // Socket paths are short; bind relative to the folder.
        const QString oldCwd = QDir::currentPath();
        QVERIFY(QDir::setCurrent(root));
        QVERIFY(makeSocket("sock"));
        QDir::setCurrent(oldCwd);

        const auto entries = readAll(root);
        QCOMPARE(entries.keys(), (QList<QByteArray> { "fifo", "file", "link", "sock", "sub" }));
        QCOMPARE(entries["file"]->type, FsWalkEnums::ItemTypeFile);
        QCOMPARE(entries["sub"]->type, FsWalkEnums::ItemTypeDirectory);
        QCOMPARE(entries["link"]->type, FsWalkEnums::ItemTypeSoftLink);
        QCOMPARE(entries["fifo"]->type, FsWalkEnums::ItemTypeSkip);
        QCOMPARE(entries["sock"]->type, FsWalkEnums::ItemTypeSoftLink);

        struct stat sb;
        QCOMPARE(::lstat(QFile::encodeName(root + QStringLiteral("/file")).constData(), &sb), 0);
        QCOMPARE(entries["file"]->size, qint64(5));
        QCOMPARE(entries["file"]->inode, quint64(sb.st_ino));
        QCOMPARE(entries["file"]->modtime, qint64(sb.st_mtime));
        QVERIFY(entries["file"]->rawPath.isEmpty());
    }

    void undecodableNameReachesLstatWithItsBytes()
    {
        QTemporaryDir dir;
        const QByteArray rawName("bad\xff\xfe name");
        const QByteArray fullPath = QFile::encodeName(dir.path()) + '/' + rawName;
        const int fd = ::open(fullPath.constData(), O_CREAT | O_WRONLY, 0600);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, "abc", 3), ssize_t(3));
        ::close(fd);

        const auto entries = readAll(dir.path());
        QCOMPARE(entries.size(), 1);
        const auto &entry = entries.first();
        // Only a successful lstat of the exact bytes gives the type and the size.
        QCOMPARE(entry->type, FsWalkEnums::ItemTypeFile);
        QCOMPARE(entry->size, qint64(3));
    }

    void unreadableSubfolderIsReportedNotFatal()
    {
        if (!Test::obeyFilePermissions())
            QSKIP("file permissions do not bind this process");
        QTemporaryDir dir;
        const QString locked = dir.path() + QStringLiteral("/locked");
        QVERIFY(QDir().mkdir(locked));
        QVERIFY(Test::writeFile(dir.path() + QStringLiteral("/file"), "x"));
        QCOMPARE(::chmod(QFile::encodeName(locked).constData(), 0), 0);

        errno = 0;
        QVERIFY(!fswalk_vio_local_opendir(locked));
        QCOMPARE(errno, EACCES);
        const auto entries = readAll(dir.path());
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries["locked"]->type, FsWalkEnums::ItemTypeDirectory);

        QCOMPARE(::chmod(QFile::encodeName(locked).constData(), 0700), 0);
    }

    void vfsClassifiesLast()
    {
        class MarkingVfs : public VfsOff
        {
        public:
            QByteArray seenDir;
            bool statTypeVirtualFile(fswalk_file_stat_s *entry, const QByteArray *dirPath) override
            {
                seenDir = *dirPath;
                if (entry->type != FsWalkEnums::ItemTypeFile || !entry->path.endsWith(".test"))
                    return false;
                entry->type = FsWalkEnums::ItemTypeVirtualFile;
                return true;
            }
        };
        QTemporaryDir dir;
        QVERIFY(Test::writeFile(dir.path() + QStringLiteral("/a.test"), "x"));
        QVERIFY(Test::writeFile(dir.path() + QStringLiteral("/b"), "x"));
        MarkingVfs vfs;
        const auto entries = readAll(dir.path(), &vfs);
        QCOMPARE(entries["a.test"]->type, FsWalkEnums::ItemTypeVirtualFile);
        QCOMPARE(entries["b"]->type, FsWalkEnums::ItemTypeFile);
        QCOMPARE(vfs.seenDir, QFile::encodeName(dir.path()));
    }

    void statOfOnePath()
    {
        QTemporaryDir dir;
        const QString file = dir.path() + QStringLiteral("/old");
        QVERIFY(Test::writeFile(file, "x"));
        const struct timeval times[2] = { { -3600, 0 }, { -3600, 0 } };
        QCOMPARE(c_utimes(file, times), 0);

        fswalk_file_stat_s entry;
        QCOMPARE(fswalk_vio_local_stat(file, &entry), 0);
        QCOMPARE(entry.modtime, qint64(-3600));
        QCOMPARE(entry.type, FsWalkEnums::ItemTypeFile);

        fswalk_file_stat_s untouched;
        untouched.size = 77;
        QCOMPARE(fswalk_vio_local_stat(dir.path() + QStringLiteral("/missing"), &untouched), -1);
        QCOMPARE(untouched.size, qint64(77));
        QCOMPARE(untouched.type, FsWalkEnums::ItemTypeSkip);
    }
};

QTEST_GUILESS_MAIN(TestFsWalkVioLocal)
#include "testfswalkviolocal.moc"
