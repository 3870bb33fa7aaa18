// SPDX-License-Identifier: GPL-2.0-or-later
#include "filesystem.h"
#include "filepermissions.h"
#include "testutils.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

using namespace SKV;

// Checks the FileSystem helpers and parseEtag against real files. The tests that touch the disk
// each build their own temporary folder, so no state passes between them and they can run in any
// order. Slots ending in _data fill a table, and Qt Test runs the slot of the same name without
// the suffix once for each row. Where a helper logs a warning on failure, the expected text is
// registered just before the call, so the log is checked along with the return value.
class TestFileSystem : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parseEtag_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("weak, gzip, quoted") << QByteArray("W/\"abc-gzip\"") << QByteArray("abc");
        QTest::newRow("quoted") << QByteArray("\"abc\"") << QByteArray("abc");
        QTest::newRow("single quotes stay") << QByteArray("'abc'") << QByteArray("'abc'");
        QTest::newRow("bare") << QByteArray("abc") << QByteArray("abc");
        // A single quote character is both the first and the last byte. Quotes go only as a pair,
        // so this one-byte text must come back whole.
        QTest::newRow("lone quote") << QByteArray("\"") << QByteArray("\"");
        // The prefix match is case-sensitive. Since w/ stays, the text does not begin with a
        // quote, and the quotes stay too.
        QTest::newRow("lower-case w is not weak") << QByteArray("w/\"x\"") << QByteArray("w/\"x\"");
        // The gzip marker is dropped wherever it stands, not just at the end: without quotes,
        // a-gzipb-gzip loses both markers and leaves ab.
        QTest::newRow("gzip inside") << QByteArray("\"a-gzipb-gzip\"") << QByteArray("ab");
    }

    void parseEtag()
    {
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, expected);
        QCOMPARE(SKV::parseEtag(header.constData()), expected);
    }

    // isNull is stricter than isEmpty: an empty but non-null array would fail here.
    void parseEtagOfNull() { QVERIFY(SKV::parseEtag(nullptr).isNull()); }

    void fileEquals()
    {
        QTemporaryDir dir;
        const auto path = [&](const char *name) -> QString { return dir.path() + QLatin1Char('/') + QLatin1String(name); };
        QVERIFY(Test::writeFile(path("empty1"), {}));
        QVERIFY(Test::writeFile(path("empty2"), {}));
        QVERIFY(FileSystem::fileEquals(path("empty1"), path("empty2")));

        // A partial last block after a full one, differing in its final byte only.
        QByteArray content(16384 + 100, 'a');
        QVERIFY(Test::writeFile(path("a"), content));
        QVERIFY(Test::writeFile(path("same"), content));
        // The size stays 16484 and only index 16483 changes, so a comparison by size, or one that
        // stops after the first 16384 bytes, would wrongly call the two files equal.
        content[content.size() - 1] = 'b';
        QVERIFY(Test::writeFile(path("b"), content));
        QVERIFY(FileSystem::fileEquals(path("a"), path("same")));
        QVERIFY(!FileSystem::fileEquals(path("a"), path("b")));
        QVERIFY(!FileSystem::fileEquals(path("a"), path("empty1")));

        // Qt Test fails the slot if a registered message never arrives, so this also proves that
        // the warning is logged.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^fileEquals: Failed to open ")));
        QVERIFY(!FileSystem::fileEquals(path("a"), path("missing")));
    }

    void timesSizesAndInodes()
    {
        QTemporaryDir dir;
        const QString file = dir.path() + QStringLiteral("/f");
        const QString link = dir.path() + QStringLiteral("/l");
        QVERIFY(Test::writeFile(file, "hello"));
        QVERIFY(FileSystem::setModTime(file, 1234567890));
        QCOMPARE(FileSystem::getModTime(file), qint64(1234567890));
        QCOMPARE(FileSystem::getSize(file), qint64(5));
        // A missing file reads as size 0, just like an empty one, so the size alone cannot tell
        // the two apart.
        QCOMPARE(FileSystem::getSize(dir.path() + QStringLiteral("/missing")), qint64(0));

        // A link reports its own time, not its target's.
        QVERIFY(QFile::link(file, link));
        // The first entry is the access time, the second the modification time. lutimes does not
        // follow the link, so the target keeps 1234567890 and a getter that followed the link
        // would return that instead.
        const struct timeval linkTimes[2] = { { 1000000000, 0 }, { 1000000000, 0 } };
        QCOMPARE(::lutimes(QFile::encodeName(link).constData(), linkTimes), 0);
        QCOMPARE(FileSystem::getModTime(link), qint64(1000000000));

        struct stat sb;
        QCOMPARE(::stat(QFile::encodeName(file).constData(), &sb), 0);
        quint64 inode = 0;
        QVERIFY(FileSystem::getInode(file, &inode));
        QCOMPARE(inode, quint64(sb.st_ino));
        // The value 42 shows that a failed lookup leaves the caller's variable alone.
        quint64 untouched = 42;
        QVERIFY(!FileSystem::getInode(dir.path() + QStringLiteral("/missing"), &untouched));
        QCOMPARE(untouched, quint64(42));

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Error setting mtime for")));
        QVERIFY(!FileSystem::setModTime(dir.path() + QStringLiteral("/missing"), 5));
    }

    void verifyFileUnchanged_data()
    {
        QTest::addColumn<qint64>("currentMtime");
        QTest::addColumn<qint64>("previousSize");
        QTest::addColumn<qint64>("previousMtime");
        QTest::addColumn<bool>("unchanged");
        // The file holds 5 bytes.
        QTest::newRow("same") << qint64(5000) << qint64(5) << qint64(5000) << true;
        QTest::newRow("size differs") << qint64(5000) << qint64(6) << qint64(5000) << false;
        QTest::newRow("time differs") << qint64(5000) << qint64(5) << qint64(4000) << false;
        // A previous time of 0 means that none is known, so the equal sizes decide.
        QTest::newRow("no previous time") << qint64(5000) << qint64(5) << qint64(0) << true;
        // Sizes 5 and 6 differ, yet the answer is unchanged: a current time of zero or less
        // overrules the comparison.
        QTest::newRow("current time not positive") << qint64(-10) << qint64(6) << qint64(5000) << true;
    }

    void verifyFileUnchanged()
    {
        QFETCH(qint64, currentMtime);
        QFETCH(qint64, previousSize);
        QFETCH(qint64, previousMtime);
        QFETCH(bool, unchanged);
        QTemporaryDir dir;
        const QString file = dir.path() + QStringLiteral("/f");
        QVERIFY(Test::writeFile(file, "hello"));
        // The time has to be set after the content, because writing moves it to the present.
        QVERIFY(FileSystem::setModTime(file, currentMtime));
        QCOMPARE(FileSystem::verifyFileUnchanged(file, previousSize, previousMtime), unchanged);
    }

    void verifyFileUnchangedOfAVanishedFile()
    {
        QTemporaryDir dir;
        const QString file = dir.path() + QStringLiteral("/gone");
        // Size 0 and time 0 are what a missing file reads as; it still counts as changed.
        QVERIFY(!FileSystem::verifyFileUnchanged(file, 0, 0));
        QVERIFY(!FileSystem::verifyFileUnchanged(file, 5, 5000));
    }

    void removeRecursivelyReportsFilesBeforeFolders()
    {
        QTemporaryDir dir;
        const QString root = dir.path() + QStringLiteral("/tree");
        QVERIFY(Test::writeFile(root + QStringLiteral("/a/b/file"), "x"));
        QVERIFY(Test::writeFile(root + QStringLiteral("/.hidden"), "x"));
        // A link to a folder outside the tree: the link goes, the folder's content stays.
        QVERIFY(Test::writeFile(dir.path() + QStringLiteral("/outside/keep"), "x"));
        QVERIFY(QFile::link(dir.path() + QStringLiteral("/outside"), root + QStringLiteral("/a/out")));

        QStringList deleted;
        QStringList errors;
        // The callback gets full paths. They are cut to the part below the root and folders get a
        // slash, so the root itself is recorded as a lone slash.
        QVERIFY(FileSystem::removeRecursively(
            root, [&](const QString &path, bool isDir) { deleted << (path.mid(root.size()) + (isDir ? "/" : "")); },
            &errors));
        QVERIFY(errors.isEmpty());
        QVERIFY(!QFileInfo::exists(root));
        QVERIFY(QFileInfo::exists(dir.path() + QStringLiteral("/outside/keep")));
        // The six are /a/b/file, /a/b/, /a/out, /a/, /.hidden and the root. The link counts as a
        // file, so nothing from outside is listed.
        QCOMPARE(deleted.size(), 6);

        // Nor is a link that is handed in as the tree itself.
        const QString rootLink = dir.path() + QStringLiteral("/rootlink");
        QVERIFY(QFile::link(dir.path() + QStringLiteral("/outside"), rootLink));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Error removing folder")));
        QVERIFY(!FileSystem::removeRecursively(rootLink));
        QVERIFY(QFileInfo::exists(dir.path() + QStringLiteral("/outside/keep")));
        // indexOf gives -1 for a missing entry, which would pass as the smaller side, so these
        // order checks lean on the count of six above.
        QVERIFY(deleted.indexOf("/a/b/file") < deleted.indexOf("/a/b/"));
        QVERIFY(deleted.indexOf("/a/b/") < deleted.indexOf("/a/"));
        QVERIFY(deleted.indexOf("/a/out") < deleted.indexOf("/a/"));
        QCOMPARE(deleted.last(), QStringLiteral("/"));
    }

    void removeRecursivelyKeepsParentsOfWhatItCannotRemove()
    {
        if (!Test::obeyFilePermissions())
            QSKIP("file permissions do not bind this process");
        QTemporaryDir dir;
        const QString root = dir.path() + QStringLiteral("/tree");
        const QString locked = root + QStringLiteral("/sub/locked");
        QVERIFY(Test::writeFile(locked + QStringLiteral("/stuck"), "x"));
        QVERIFY(Test::writeFile(root + QStringLiteral("/sub/loose"), "x"));
        // Deleting a file needs write permission on its folder. Read and execute still let the
        // walk list and enter it, so only the removal of stuck fails.
        QVERIFY(QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner));

        QStringList errors;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Error removing .*stuck")));
        QVERIFY(!FileSystem::removeRecursively(root, nullptr, &errors));
        // The folders locked, sub and tree stay as well, but they add no errors of their own: only
        // the cause is reported.
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().startsWith(QStringLiteral("Error removing \"") + locked + QStringLiteral("/stuck\": ")),
                 qPrintable(errors.first()));
        QVERIFY(QFileInfo::exists(locked + QStringLiteral("/stuck")));
        // One failure does not stop the walk; the sibling that can go is gone.
        QVERIFY(!QFileInfo::exists(root + QStringLiteral("/sub/loose")));

        // Without write permission the temporary folder could not clean up after itself.
        QVERIFY(QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
};

QTEST_GUILESS_MAIN(TestFileSystem)
#include "testfilesystem.moc"
