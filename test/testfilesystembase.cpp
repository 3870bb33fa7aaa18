// SPDX-License-Identifier: GPL-2.0-or-later
#include "casesensitivityprobe.h"
#include "filesystembase.h"

#include "testutils.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace SKV;

namespace {

// Tests read-only flags, renaming, trash, lock detection, exclude file names and the case
// sensitivity probe on real files. The helpers before the class read and set raw permission bits
// and locate the trash, which the tests then inspect directly on disk. The slots that fill the
// trash share one folder and delete it at their end, since left-over names would shift the
// numbering of the next slot. Where a second process is needed, a slot forks a child that reports
// through its exit code.
mode_t modeOf(const QString &path)
{
    struct stat st;
    // A failed stat reads as mode 0, which matches none of the modes expected in this file, so a
    // vanished file fails the check.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky:
    // 0100644 becomes 0644.
    return st.st_mode & 07777;
}

// Unlike the mode given when a file is created, chmod ignores the umask, so tests get exactly the
// bits they ask for.
bool chmodPath(const QString &path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// The variable is read at each call, so the result follows a change made by a test. It must be
// set: an empty value would give /Trash/ at the root of the file system.
QString trashDir()
{
    return QFile::decodeName(qgetenv("XDG_DATA_HOME")) + QStringLiteral("/Trash/");
}

} // namespace

// The slots run one after another in one process, so whatever a slot changes for the whole
// process, such as XDG_DATA_HOME or the probe's hook, has to be put back before it ends.
class TestFileSystemBase : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The default write bits are fixed per process from the umask, so each umask runs in a child.
    void readOnlyUnderUmask_data()
    {
        QTest::addColumn<int>("mask");
        QTest::addColumn<int>("writableMode");
        // Making a file writable adds 0222 without the umask bits to the mode it has. With 022
        // that is 0200, and 0444 becomes 0644.
        QTest::newRow("022") << 022 << 0644;
        QTest::newRow("002") << 002 << 0664;
        QTest::newRow("000") << 0 << 0666;
        // The umask only limits which write bits are added. 0222 without 077 is 0200, and the read
        // bits of group and others stay as they were, giving 0644 and not 0600.
        QTest::newRow("077") << 077 << 0644;
    }
    void readOnlyUnderUmask()
    {
        QFETCH(int, mask);
        QFETCH(int, writableMode);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("f"));
        QVERIFY(Test::writeFile(path, "x"));
        // A fixed start with group write set shows that read-only clears every write bit, whatever
        // mode the file was created with.
        QVERIFY(chmodPath(path, 0664));

        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            ::umask(static_cast<mode_t>(mask));
            // The child must not use QVERIFY: that would only return from the slot, and the child
            // would go on running the test program. It leaves through _exit, which also skips the
            // destructor that would delete the parent's temporary folder. Code 1 means read-only
            // failed, code 2 means writable failed.
            if (!FileSystem::setFileReadOnly(path, true) || modeOf(path) != 0444)
                ::_exit(1);
            if (!FileSystem::setFileReadOnly(path, false) || modeOf(path) != static_cast<mode_t>(writableMode))
                ::_exit(2);
            ::_exit(0);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        // The exit code has a meaning only after a normal exit, so a child killed by a signal has
        // to fail here first.
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
    }

    void readOnlyWeak()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("f"));
        QVERIFY(Test::writeFile(path, "x"));
        QVERIFY(chmodPath(path, 0600));
        // The weak form acts only when a change is needed. The owner can write already, so 0600
        // must come out without any added bits.
        QVERIFY(FileSystem::setFileReadOnlyWeak(path, false));
        QCOMPARE(modeOf(path), mode_t(0600));

        QVERIFY(chmodPath(path, 0444));
        QVERIFY(FileSystem::setFileReadOnlyWeak(path, false));
        // Which further write bits appear depends on the umask of this process, so only the
        // owner's write bit and the untouched read bits are checked.
        QVERIFY(modeOf(path) & S_IWUSR);
        QCOMPARE(modeOf(path) & 0444, mode_t(0444));
    }

    void uncheckedRenameReplace()
    {
        QTemporaryDir dir;
        const QString from = dir.filePath(QStringLiteral("tmp"));
        const QString to = dir.filePath(QStringLiteral("final"));
        QString error;

        QVERIFY(Test::writeFile(from, "first"));
        QVERIFY(FileSystem::uncheckedRenameReplace(from, to, &error));
        QCOMPARE(Test::readFile(to), QByteArray("first"));

        // The first call moved the source away, so it is written again. This time the target
        // exists and has to be replaced.
        QVERIFY(Test::writeFile(from, "second"));
        QVERIFY(FileSystem::uncheckedRenameReplace(from, to, &error));
        QCOMPARE(Test::readFile(to), QByteArray("second"));
        QVERIFY(!QFile::exists(from));
    }

    // A failed replacement must leave the old target in place.
    void uncheckedRenameReplaceFailureKeepsTarget()
    {
        QTemporaryDir dir;
        const QString to = dir.filePath(QStringLiteral("final"));
        QVERIFY(Test::writeFile(to, "keep"));
        QString error;
        QVERIFY(!FileSystem::uncheckedRenameReplace(dir.filePath(QStringLiteral("missing")), to, &error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(Test::readFile(to), QByteArray("keep"));

        // A file cannot take the place of a folder: the folder and its content stay.
        const QString from = dir.filePath(QStringLiteral("tmp"));
        const QString folder = dir.filePath(QStringLiteral("folder"));
        QVERIFY(Test::writeFile(from, "new"));
        QVERIFY(Test::writeFile(folder + QStringLiteral("/inside"), "old"));
        // Without clearing, the message from the first failure would satisfy the check below.
        error.clear();
        QVERIFY(!FileSystem::uncheckedRenameReplace(from, folder, &error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(Test::readFile(folder + QStringLiteral("/inside")), QByteArray("old"));
        // The source survives the refusal as well, so neither side loses data.
        QCOMPARE(Test::readFile(from), QByteArray("new"));
    }

    void renameNeverReplaces()
    {
        QTemporaryDir dir;
        const QString from = dir.filePath(QStringLiteral("a"));
        const QString to = dir.filePath(QStringLiteral("b"));
        QVERIFY(Test::writeFile(from, "a"));
        QVERIFY(Test::writeFile(to, "b"));
        QString error;
        QVERIFY(!FileSystem::rename(from, to, &error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(Test::readFile(to), QByteArray("b"));
        // With the target out of the way the same rename succeeds, which shows that the existing
        // file was the only obstacle.
        QVERIFY(FileSystem::remove(to));
        QVERIFY(FileSystem::rename(from, to));
        QVERIFY(!FileSystem::remove(from, &error));
    }

    void openAndSeek()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("f"));
        QVERIFY(Test::writeFile(path, "0123456789"));
        QFile file(path);
        // The text set here must be gone after a successful call: success clears the error.
        QString error = QStringLiteral("stale");
        QVERIFY(FileSystem::openAndSeekFileSharedRead(&file, &error, 4));
        QVERIFY(error.isEmpty());
        QCOMPARE(file.readAll(), QByteArray("456789"));

        QFile missing(dir.filePath(QStringLiteral("missing")));
        QVERIFY(!FileSystem::openAndSeekFileSharedRead(&missing, &error, 0));
        QVERIFY(!error.isEmpty());
    }

    void fileExists()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("f"));
        QVERIFY(Test::writeFile(path, "x"));
        const QFileInfo before(path);
        // QFileInfo reads the disk on first use and keeps the answer. Asking now stores "exists",
        // so the object still says so after the file is removed below.
        QVERIFY(before.exists());
        QVERIFY(FileSystem::fileExists(path));
        QVERIFY(QFile::remove(path));
        // Information about the very same path is trusted as given; any other is not used.
        QVERIFY(FileSystem::fileExists(path, before));
        // The folder described here does exist, but it is another path, so the disk is asked and
        // the answer is no.
        QVERIFY(!FileSystem::fileExists(path, QFileInfo(dir.path())));
        QVERIFY(!FileSystem::fileExists(path));
        const QString link = dir.filePath(QStringLiteral("dangling"));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("nowhere")), link));
        // The link itself is present, but existence is judged by its target.
        QVERIFY(!FileSystem::fileExists(link));
    }

    void moveToTrashNumbersRepeatedNames()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("report.txt"));
        const QStringList expected { QStringLiteral("report.txt"), QStringLiteral("report.txt.1"),
                                     QStringLiteral("report.txt.2") };
        for (const QString &name : expected) {
            // Each round writes the expected trash name as content, so reading it back proves that
            // the right file landed under that name and no earlier one was overwritten.
            QVERIFY(Test::writeFile(path, name.toUtf8()));
            QString error;
            QVERIFY2(FileSystem::moveToTrash(path, &error), qPrintable(error));
            QVERIFY(!QFile::exists(path));
            QCOMPARE(Test::readFile(trashDir() + QStringLiteral("files/") + name), name.toUtf8());
            const QByteArray info = Test::readFile(trashDir() + QStringLiteral("info/") + name + QStringLiteral(".trashinfo"));
            const QList<QByteArray> lines = info.split('\n');
            // Three lines, each ended by a newline, split into four parts, the last one empty.
            QCOMPARE(lines.size(), 4);
            QCOMPARE(lines.at(0), QByteArray("[Trash Info]"));
            // The path is compared without escaping, which holds while the temporary path contains
            // only characters that need none. Escaping is covered by the next slot.
            QCOMPARE(lines.at(1), "Path=" + QFile::encodeName(path));
            QVERIFY(lines.at(2).startsWith("DeletionDate="));
            // The prefix DeletionDate= is 13 characters long. The rest carries no offset and is
            // read as local time, matching the clock used in the next check.
            const QDateTime deleted = QDateTime::fromString(QString::fromLatin1(lines.at(2).mid(13)), Qt::ISODate);
            QVERIFY(deleted.isValid());
            QVERIFY(qAbs(deleted.secsTo(QDateTime::currentDateTime())) < 60);
            QVERIFY(lines.at(3).isEmpty());
        }
        QVERIFY(QDir(trashDir()).removeRecursively());
    }

    void moveToTrashEncodesPathAndMovesFolders()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("a b"));
        QVERIFY(Test::writeFile(folder + QStringLiteral("/ü~_-.txt"), "x"));
        QString error;
        QVERIFY(FileSystem::moveToTrash(folder + QStringLiteral("/ü~_-.txt"), &error));
        const QByteArray info = Test::readFile(trashDir() + QStringLiteral("info/ü~_-.txt.trashinfo"));
        // The space becomes %20 and ü its two UTF-8 bytes, %C3%BC, while slashes and the
        // characters ~ _ - . stay. The newlines on both sides pin the match to a whole line.
        QVERIFY(info.contains("\nPath=" + QUrl::toPercentEncoding(dir.path(), "/") + "/a%20b/%C3%BC~_-.txt\n"));

        // With the trailing slash the text after the last separator is empty, yet the item must
        // still be filed under the folder's own name.
        QVERIFY(FileSystem::moveToTrash(folder + QLatin1Char('/'), &error));
        QVERIFY(!QFileInfo::exists(folder));
        QVERIFY(QFileInfo(trashDir() + QStringLiteral("files/a b")).isDir());
        QVERIFY(QDir(trashDir()).removeRecursively());
    }

    // A left-over information file must not pair the new item with someone else's record.
    void moveToTrashKeepsNamesInStep()
    {
        QTemporaryDir dir;
        QVERIFY(Test::writeFile(trashDir() + QStringLiteral("info/notes.trashinfo"), "[Trash Info]\n"));
        const QString path = dir.filePath(QStringLiteral("notes"));
        QVERIFY(Test::writeFile(path, "n"));
        QString error;
        QVERIFY(FileSystem::moveToTrash(path, &error));
        // The name notes is free below files/ but taken below info/. Both halves move on to
        // notes.1 together.
        QCOMPARE(Test::readFile(trashDir() + QStringLiteral("files/notes.1")), QByteArray("n"));
        QVERIFY(Test::readFile(trashDir() + QStringLiteral("info/notes.1.trashinfo")).contains("Path="));
        QVERIFY(QDir(trashDir()).removeRecursively());
    }

    void moveToTrashErrors()
    {
        QTemporaryDir dir;
        QString error;
        QVERIFY(!FileSystem::moveToTrash(dir.filePath(QStringLiteral("missing")), &error));
        QVERIFY2(error.startsWith(QStringLiteral("Could not move \"")), qPrintable(error));

        // The trash cannot be created below a plain file.
        const QByteArray oldDataHome = qgetenv("XDG_DATA_HOME");
        // Creating a folder below a plain file fails even for root, which a folder without write
        // permission would not guarantee.
        const QString blocker = dir.filePath(QStringLiteral("blocker"));
        QVERIFY(Test::writeFile(blocker, "x"));
        QVERIFY(Test::writeFile(dir.filePath(QStringLiteral("item")), "x"));
        qputenv("XDG_DATA_HOME", QFile::encodeName(blocker));
        error.clear();
        const bool moved = FileSystem::moveToTrash(dir.filePath(QStringLiteral("item")), &error);
        // The variable is restored before the result is checked, because a failing check returns
        // at once and later slots would inherit the blocked path.
        qputenv("XDG_DATA_HOME", oldDataHome);
        QVERIFY(!moved);
        QCOMPARE(error, QStringLiteral("Could not make directories in trash"));
        QVERIFY(QFile::exists(dir.filePath(QStringLiteral("item"))));
    }

    // A file counts as locked while any process holds it open for writing; readers, and the
    // file once the writer is gone, do not lock it.
    void isFileLocked()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("f"));
        QVERIFY(Test::writeFile(path, "content"));
        QVERIFY(!FileSystem::isFileLocked(path));
        QVERIFY(!FileSystem::isFileLocked(dir.filePath(QStringLiteral("missing"))));
        QVERIFY(!FileSystem::isFileLocked(dir.path()));

        {
            QFile reader(path);
            // The reader stays open while the writer is added, so the change in the answer comes
            // from the writer alone. Both close at the end of the block.
            QVERIFY(reader.open(QIODevice::ReadOnly));
            QVERIFY(!FileSystem::isFileLocked(path));
            QFile writer(path);
            QVERIFY(writer.open(QIODevice::ReadWrite));
            QVERIFY(FileSystem::isFileLocked(path));
        }
        QVERIFY(!FileSystem::isFileLocked(path));

        // Another process: it holds the file until it reads the end of its input.
        int toChild[2];
        QCOMPARE(::pipe(toChild), 0);
        const QByteArray target = QFile::encodeName(path);
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            ::close(toChild[1]);
            const int fd = ::open(target.constData(), O_WRONLY | O_APPEND);
            char c;
            // read returns 0 only when every write end of the pipe is closed. The child therefore
            // closes its own copy first; with that copy open it would wait for ever.
            while (::read(toChild[0], &c, 1) > 0) { }
            ::_exit(fd >= 0 ? 0 : 1);
        }
        ::close(toChild[0]);
        // The child opens the file at its own pace, so the check is repeated until it has done so
        // or the time runs out.
        QTRY_VERIFY(FileSystem::isFileLocked(path));
        ::close(toChild[1]);
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QCOMPARE(WEXITSTATUS(status), 0);
        // The child has been waited for, so its descriptor is surely closed and no retry is
        // needed.
        QVERIFY(!FileSystem::isFileLocked(path));
    }

    // A writable shared mapping writes to the file after its descriptor is closed, also under
    // another name; a private or read-only mapping never writes to it.
    void isFileLockedByAMapping_data()
    {
        QTest::addColumn<int>("protection");
        QTest::addColumn<int>("flags");
        QTest::addColumn<bool>("renamed");
        QTest::addColumn<bool>("locked");
        QTest::newRow("shared, writable") << int(PROT_READ | PROT_WRITE) << int(MAP_SHARED) << false << true;
        QTest::newRow("shared, writable, renamed") << int(PROT_READ | PROT_WRITE) << int(MAP_SHARED) << true << true;
        QTest::newRow("shared, read-only") << int(PROT_READ) << int(MAP_SHARED) << false << false;
        QTest::newRow("private, writable") << int(PROT_READ | PROT_WRITE) << int(MAP_PRIVATE) << false << false;
    }

    void isFileLockedByAMapping()
    {
        QFETCH(int, protection);
        QFETCH(int, flags);
        QFETCH(bool, renamed);
        QFETCH(bool, locked);
        QTemporaryDir dir;
        QString path = dir.filePath(QStringLiteral("mapped file"));
        QVERIFY(Test::writeFile(path, "content"));

        // A shared writable mapping needs a descriptor open for both reading and writing; the
        // read-only row gets by with O_RDONLY.
        const int fd = ::open(QFile::encodeName(path).constData(), protection & PROT_WRITE ? O_RDWR : O_RDONLY);
        QVERIFY(fd >= 0);
        // The length 7 is the size of the text "content". The descriptor is closed right after, so
        // from then on only the mapping can make the file count as locked.
        void *mapped = ::mmap(nullptr, 7, protection, flags, fd, 0);
        ::close(fd);
        QVERIFY(mapped != MAP_FAILED);
        auto unmap = qScopeGuard([mapped] { ::munmap(mapped, 7); });
        if (renamed) {
            const QString other = dir.filePath(QStringLiteral("renamed"));
            QVERIFY(QFile::rename(path, other));
            path = other;
        }
        QCOMPARE(FileSystem::isFileLocked(path), locked);
        // The guard covers an early return from a failed check. It is dismissed before the
        // explicit call so that the same address is not unmapped twice.
        unmap.dismiss();
        ::munmap(mapped, 7);
        QVERIFY(!FileSystem::isFileLocked(path));
    }

    void isExcludeFile_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("excludeFile");
        QTest::newRow("root list") << ".sync-exclude.lst" << true;
        QTest::newRow("legacy name") << "exclude.lst" << true;
        QTest::newRow("nested, other case") << "Sub/.SYNC-EXCLUDE.LST" << true;
        QTest::newRow("nested legacy") << "a/b/exclude.lst" << true;
        // The name must match the whole last path component; a plain test of the ending would
        // accept this one.
        QTest::newRow("prefix in name") << "my.sync-exclude.lst" << false;
        QTest::newRow("without dot") << "sync-exclude.lst" << false;
    }
    void isExcludeFile()
    {
        QFETCH(QString, path);
        QFETCH(bool, excludeFile);
        QCOMPARE(FileSystem::isExcludeFile(path), excludeFile);
    }

    // The test's own folders are case-sensitive (ext4, tmpfs); a folder where nothing can be
    // tried gives no answer. No probe file stays behind.
    void caseSensitivityProbe()
    {
        QTemporaryDir dir;
        QCOMPARE(CaseSensitivityProbe::probe(dir.path()), CaseSensitivityProbe::Answer::CaseSensitive);
        QVERIFY(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
        QCOMPARE(CaseSensitivityProbe::probe(dir.filePath(QStringLiteral("missing"))),
                 CaseSensitivityProbe::Answer::Unknown);
    }

    // FAT through FUSE gives each spelling an inode of its own and answers a read through the
    // descriptor that wrote the file with zeros: the other spelling is compared with the mark as
    // written. Played here by a copy under the other spelling and zeros written over the file.
    void caseSensitivityProbeComparesTheMarkAsWritten()
    {
        QTemporaryDir dir;
        CaseSensitivityProbe::setWrittenHookForTests([](const QString &probeFile) {
            QFile probe(probeFile);
            QVERIFY(probe.open(QIODevice::ReadWrite));
            // The mark is read before anything is overwritten. A failing check in this function
            // returns only from the hook, but Qt Test still counts the slot as failed.
            const QByteArray mark = probe.readAll();
            const QFileInfo info(probeFile);
            QFile other(info.dir().filePath(info.fileName().toLower()));
            QVERIFY(other.open(QIODevice::WriteOnly));
            QCOMPARE(other.write(mark), mark.size());
            QVERIFY(probe.seek(0));
            QCOMPARE(probe.write(QByteArray(mark.size(), '\0')), mark.size());
        });
        // The hook is shared by the whole process, so it is taken out even when the check below
        // fails; otherwise later probes would run it too.
        const auto unhook = qScopeGuard([] { CaseSensitivityProbe::setWrittenHookForTests({}); });
        // The folder is really case-sensitive and the probe file now holds zeros. Only a
        // comparison of the copy with the mark kept in memory can give this answer.
        QCOMPARE(CaseSensitivityProbe::probe(dir.path()), CaseSensitivityProbe::Answer::CaseInsensitive);
    }

    // exFAT through FUSE folds case but gives each spelling an inode of its own. Needs root, a
    // loop device and the exFAT tools; skipped where any is missing.
    void caseSensitivityProbeOnExfat()
    {
        // Given explicit folders, findExecutable searches those and not PATH, which often lacks
        // the sbin folders.
        const QString mkfs = QStandardPaths::findExecutable(QStringLiteral("mkfs.exfat"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
        const QString mount = QStandardPaths::findExecutable(QStringLiteral("mount.exfat-fuse"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
        if (geteuid() != 0 || mkfs.isEmpty() || mount.isEmpty() || !QFile::exists(QStringLiteral("/dev/fuse")))
            QSKIP("needs root, /dev/fuse, mkfs.exfat and mount.exfat-fuse");
        QTemporaryDir dir;
        const QString image = dir.filePath(QStringLiteral("exfat.img"));
        const QString mountPoint = dir.filePath(QStringLiteral("mnt"));
        QVERIFY(QDir().mkpath(mountPoint));
        {
            QFile file(image);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Growing an empty file gives an image of 16777216 bytes without writing them. The
            // block closes it before mkfs opens it.
            QVERIFY(file.resize(16 * 1024 * 1024));
        }
        // Success means that the program started, ended within 30 seconds, did not crash and
        // returned 0. The output is trimmed because losetup ends the device name with a newline.
        const auto run = [](const QString &program, const QStringList &arguments, QByteArray *output = nullptr) {
            QProcess process;
            process.start(program, arguments);
            const bool ok = process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
            if (output)
                *output = process.readAllStandardOutput().trimmed();
            return ok;
        };
        QVERIFY(run(mkfs, {image}));
        QByteArray loop;
        if (!run(QStringLiteral("losetup"), {QStringLiteral("-f"), QStringLiteral("--show"), image}, &loop) || loop.isEmpty())
            QSKIP("no loop device");
        const auto detach = qScopeGuard([&] { run(QStringLiteral("losetup"), {QStringLiteral("-d"), QString::fromLocal8Bit(loop)}); });
        if (!run(mount, {QString::fromLocal8Bit(loop), mountPoint}))
            QSKIP("could not mount exFAT through FUSE");
        // Guards run in reverse order of declaration: the unmount comes first, then the loop
        // device is detached, and the temporary folder with the image goes last.
        const auto unmount = qScopeGuard([&] { run(QStringLiteral("umount"), {mountPoint}); });

        QCOMPARE(CaseSensitivityProbe::probe(mountPoint), CaseSensitivityProbe::Answer::CaseInsensitive);
        QVERIFY(QDir(mountPoint).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestFileSystemBase)
#include "testfilesystembase.moc"
