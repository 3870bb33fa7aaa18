// SPDX-License-Identifier: GPL-2.0-or-later
#include "excludedfiles.h"
#include "testutils.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>
#include <vector>

using namespace SKV;

// Checks how exclusion patterns are read from list files, translated to regular expressions and
// matched against paths. The tests build ExcludedFiles over a temporary folder, feed it list files
// or manual patterns, and compare verdicts. Many ask about the same path twice:
// traversalPatternMatch answers for an item as a directory walk meets it, while fullPatternMatch
// also takes parent directories into account. Verdicts and item types travel through test data
// columns, which is why both enums are registered as meta types first.
Q_DECLARE_METATYPE(ExclusionResult)
Q_DECLARE_METATYPE(ItemType)

class TestExcludedFiles : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

    // The trailing slash lets tests append relative names directly, and the folder passed to
    // ExcludedFiles ends with it too.
    QString root() const { return _dir.path() + QLatin1Char('/'); }

    // A fresh folder tree per test, so lists written by one test never leak into another.
    QString freshRoot()
    {
        // This deletes the temporary directory itself along with its content, so the next line has
        // to create it again under the same path.
        QDir(_dir.path()).removeRecursively();
        QDir().mkpath(_dir.path());
        return root();
    }

    // Registered lists are kept in groups, so the sizes of all groups are added up. Tests use the
    // sum to see whether a list was registered twice, dropped or kept.
    static int listFileCount(const ExcludedFiles &excludes)
    {
        int count = 0;
        for (const QStringList &files : excludes._listFiles)
            count += files.size();
        return count;
    }

private Q_SLOTS:
    // A "#!version" line is a condition on the single line after it: if the condition is false,
    // that next line is dropped. "#!version < 1.0.0" before "x.a" therefore removes the pattern,
    // and "x.a" is not excluded.
    void listFileFormat_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("excluded");

        QTest::newRow("older-than gate drops") << QByteArray("#!version < 1.0.0\nx.a\n") << "x.a" << false;
        QTest::newRow("newer-than gate keeps") << QByteArray("#!version >= 3.0.0\nx.a\n") << "x.a" << true;
        // Together with the next row this ties the test to version 3.9.0: equal holds and greater
        // does not. Both rows have to move along with the version number.
        QTest::newRow("equal gate keeps") << QByteArray("#!version == 3.9.0\nx.a\n") << "x.a" << true;
        QTest::newRow("greater gate drops") << QByteArray("#!version > 3.9.0\nx.a\n") << "x.a" << false;
        // The false condition uses itself up on the line right after it, even if that is a comment
        // or, in the next row, a blank line. The pattern one line further down stays active.
        QTest::newRow("dropped comment frees pattern")
            << QByteArray("#!version < 1.0.0\n# note\nx.a\n") << "x.a" << true;
        QTest::newRow("dropped blank frees pattern") << QByteArray("#!version < 1.0.0\n\nx.a\n") << "x.a" << true;
        // A condition that is not understood drops nothing. Read as a version test, 3.9.0 < 3.0.0
        // would be false and remove "x.a"; the missing blank here and the two-part number in the
        // next row keep it.
        QTest::newRow("no blank after operator keeps") << QByteArray("#!version <3.0.0\nx.a\n") << "x.a" << true;
        QTest::newRow("two-part version keeps") << QByteArray("#!version < 3.0\nx.a\n") << "x.a" << true;
        QTest::newRow("unknown operator keeps") << QByteArray("#!version != 1.0.0\nx.a\n") << "x.a" << true;
        // With no line after it, the condition has nothing to drop and leaves the earlier pattern
        // alone.
        QTest::newRow("gate as last line") << QByteArray("x.a\n#!version < 1.0.0") << "x.a" << true;
        QTest::newRow("blanks trimmed") << QByteArray("  *.tmp  \n") << "a.tmp" << true;
        // The carriage return must not become part of the pattern, or "*.bak" would no longer
        // match "a.bak". The next row checks the same for the first line.
        QTest::newRow("crlf line ends") << QByteArray("*.tmp\r\n*.bak\r\n") << "a.bak" << true;
        QTest::newRow("crlf first line") << QByteArray("*.tmp\r\n*.bak\r\n") << "a.tmp" << true;
        // A line holding just a tab counts as blank and must not turn into a pattern.
        QTest::newRow("blank lines and comments") << QByteArray("\n# x\n\n\t\n") << "x" << false;
        // The backslash keeps a leading number sign from starting a comment.
        QTest::newRow("escaped number sign") << QByteArray("\\#notacomment\n") << "#notacomment" << true;
        QTest::newRow("double backslash") << QByteArray("a\\\\b\n") << "a\\b" << true;
        // In a list file the escape is resolved on loading, so "a\?c" acts as "a?c" and matches
        // "abc". A manual pattern keeps the escape, as the "escaped question mark" row of
        // matching_data shows.
        QTest::newRow("escaped question mark is a wildcard") << QByteArray("a\\?c\n") << "abc" << true;
        // The bytes c3 a9 are one character in UTF-8; the list has to be decoded as such to match
        // the name.
        QTest::newRow("utf-8 pattern") << QByteArray("caf\xc3\xa9*\n") << QString::fromUtf8("caf\xc3\xa9.txt") << true;
    }

    void listFileFormat()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, name);
        QFETCH(bool, excluded);

        const QString folder = freshRoot();
        const QString list = folder + QStringLiteral("conf/sync-exclude.lst");
        QVERIFY(Test::writeFile(list, content));
        ExcludedFiles excludes(folder);
        excludes.addExcludeFilePath(list);
        QVERIFY(excludes.reloadExcludeFiles());
        // Only ExcludedByList counts as excluded here; any other verdict fails the rows that
        // expect a match.
        QCOMPARE(excludes.fullPatternMatch(name, ItemType::ItemTypeFile) == ExcludedByList, excluded);
        QCOMPARE(excludes.traversalPatternMatch(name, ItemType::ItemTypeFile) == ExcludedByList, excluded);
    }

    void escapes()
    {
        // The escapes for quotes and control characters shrink to one character each. "\x" and
        // "\*" keep their backslash, the latter so that the star can still be told from a wildcard
        // during translation. The lone backslash at the end has nothing to escape and stays.
        QByteArray line("\\'\\\"\\a\\b\\f\\n\\r\\t\\v\\x\\*\\");
        fswalk_exclude_expand_escapes(line);
        QCOMPARE(line, QByteArray("'\"\a\b\f\n\r\t\v\\x\\*\\"));
    }

    void registrationAndReload()
    {
        const QString folder = freshRoot();
        const QString list = folder + QStringLiteral("conf/exclude.lst");
        QVERIFY(Test::writeFile(list, "*.tmp\n"));
        ExcludedFiles excludes(folder + QStringLiteral("sync/"));
        excludes.addExcludeFilePath(list);
        // Registering the same path again must not add a second entry; the count below stays at 1.
        excludes.addExcludeFilePath(list);
        QCOMPARE(listFileCount(excludes), 1);

        // The legacy user list lies outside the folder and still applies from its root.
        QVERIFY(excludes.reloadExcludeFiles());
        QCOMPARE(excludes.fullPatternMatch(QStringLiteral("a/b.tmp"), ItemType::ItemTypeFile), ExcludedByList);

        // A list that has vanished is no error: the reload succeeds, forgets the file and drops
        // its patterns. This differs from a list that exists but cannot be opened, as tested next.
        QVERIFY(QFile::remove(list));
        QVERIFY(excludes.reloadExcludeFiles());
        QCOMPARE(listFileCount(excludes), 0);
        QCOMPARE(excludes.fullPatternMatch(QStringLiteral("a/b.tmp"), ItemType::ItemTypeFile), NotExcluded);
    }

    void unreadableListStaysRegistered()
    {
        const QString folder = freshRoot();
        // A directory exists but cannot be opened as a file, even by root.
        const QString list = folder + QStringLiteral("conf/sync-exclude.lst");
        QVERIFY(QDir().mkpath(list));
        ExcludedFiles excludes(folder);
        excludes.addExcludeFilePath(list);
        // The expected message has to be announced before the call that logs it, and the test also
        // fails if it never arrives.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("System exclude list file could not be opened:"));
        QVERIFY(!excludes.reloadExcludeFiles());
        // The failed list keeps its registration, so a later reload can find it again.
        QCOMPARE(listFileCount(excludes), 1);
    }

    // The walk column is the verdict for the item alone, as a directory walk would ask; the full
    // column also lets an excluded parent decide. They differ where the walk would already have
    // stopped at the parent.
    void matching_data()
    {
        QTest::addColumn<QStringList>("patterns");
        QTest::addColumn<bool>("wildcardsMatchSlash");
        QTest::addColumn<QString>("path");
        QTest::addColumn<ItemType>("type");
        QTest::addColumn<ExclusionResult>("walk");
        QTest::addColumn<ExclusionResult>("full");

        const auto file = ItemType::ItemTypeFile;
        const auto dir = ItemType::ItemTypeDirectory;
        const QStringList tmp{QStringLiteral("*.tmp")};
        const QStringList build{QStringLiteral("build/")};
        const QStringList docs{QStringLiteral("docs/*.pdf")};

        QTest::newRow("name pattern") << tmp << false << "a.tmp" << file << ExcludedByList << ExcludedByList;
        QTest::newRow("name pattern in subdir") << tmp << false << "dir/b.tmp" << file << ExcludedByList << ExcludedByList;
        QTest::newRow("name pattern on dir") << tmp << false << "d.tmp" << dir << ExcludedByList << ExcludedByList;
        QTest::newRow("no match") << tmp << false << "a.txt" << file << NotExcluded << NotExcluded;
        // A leading "]" is not part of the name pattern: it marks matches as removable, giving
        // ExcludedRemovable instead of ExcludedByList.
        QTest::newRow("deletable") << QStringList{"]*.bak"} << false << "dir/b.bak" << file << ExcludedRemovable
                                   << ExcludedRemovable;
        // Both patterns match "a.tmp". The plain one wins although it is listed second, so order
        // does not decide.
        QTest::newRow("keep wins over deletable") << QStringList{"]*.tmp", "*.tmp"} << false << "a.tmp" << file
                                                  << ExcludedByList << ExcludedByList;
        QTest::newRow("dir-only on dir") << build << false << "build" << dir << ExcludedByList << ExcludedByList;
        // A trailing slash limits the pattern to directories, so a file named "build" is left
        // alone.
        QTest::newRow("dir-only on file") << build << false << "build" << file << NotExcluded << NotExcluded;
        // The item's own name does not match "build/". Only the full match looks at its parent
        // directory and excludes it.
        QTest::newRow("dir-only via parent") << build << false << "build/x.o" << file << NotExcluded << ExcludedByList;
        QTest::newRow("full pattern") << docs << false << "docs/a.pdf" << file << ExcludedByList << ExcludedByList;
        QTest::newRow("full pattern, other dir") << docs << false << "other/a.pdf" << file << NotExcluded << NotExcluded;
        QTest::newRow("full pattern, one level") << docs << false << "docs/sub/a.pdf" << file << NotExcluded
                                                 << NotExcluded;
        // Both patterns match, but here the removable one wins: a pattern for the whole path takes
        // precedence over one for the bare name. In the earlier row both were name patterns.
        QTest::newRow("deletable full vs kept name") << QStringList{"]docs/*.pdf", "a.*"} << false << "docs/a.pdf"
                                                     << file << ExcludedRemovable << ExcludedRemovable;
        QTest::newRow("star stays in one name") << QStringList{"a*b"} << false << "a/b" << file << NotExcluded
                                                << NotExcluded;
        // With the setting on, the star may stand for "a/b" in the full match; the walk verdict
        // does not change.
        QTest::newRow("star crosses slash when asked") << QStringList{"a*b"} << true << "a/b" << file << NotExcluded
                                                       << ExcludedByList;
        // "!" right after the opening bracket negates the set, so names starting with a digit are
        // spared: "x1" matches and "1x" does not.
        QTest::newRow("negated bracket") << QStringList{"[!0-9]*"} << false << "x1" << file << ExcludedByList
                                         << ExcludedByList;
        QTest::newRow("negated bracket, no match") << QStringList{"[!0-9]*"} << false << "1x" << file << NotExcluded
                                                   << NotExcluded;
        QTest::newRow("bracket range") << QStringList{"v[0-9].log"} << false << "v7.log" << file << ExcludedByList
                                       << ExcludedByList;
        // Without a closing bracket there is no set, and "[" stands for itself.
        QTest::newRow("unclosed bracket is literal") << QStringList{"[abc"} << false << "[abc" << file
                                                     << ExcludedByList << ExcludedByList;
        // An escaped star matches a name that is literally "*" and, as the next row shows, not
        // "a".
        QTest::newRow("escaped star") << QStringList{"\\*"} << false << "*" << file << ExcludedByList << ExcludedByList;
        QTest::newRow("escaped star, no wildcard") << QStringList{"\\*"} << false << "a" << file << NotExcluded
                                                   << NotExcluded;
        QTest::newRow("escaped question mark") << QStringList{"a\\?"} << false << "ab" << file << NotExcluded
                                               << NotExcluded;
        // Characters with a meaning in regular expressions have to be escaped in translation, so
        // this pattern matches exactly the name "a.(b)+".
        QTest::newRow("regex characters are literal") << QStringList{"a.(b)+"} << false << "a.(b)+" << file
                                                      << ExcludedByList << ExcludedByList;
        QTest::newRow("regex characters, no match") << QStringList{"a.(b)+"} << false << "ax(b)" << file
                                                    << NotExcluded << NotExcluded;
        QTest::newRow("hidden names") << QStringList{".*"} << false << "dir/.git" << dir << ExcludedByList
                                      << ExcludedByList;
        // The walk applies no list patterns to soft links, while the full match still does.
        QTest::newRow("soft links: built-ins only") << tmp << false << "a.tmp" << ItemType::ItemTypeSoftLink
                                                    << NotExcluded << ExcludedByList;
    }

    void matching()
    {
        QFETCH(QStringList, patterns);
        QFETCH(bool, wildcardsMatchSlash);
        QFETCH(QString, path);
        QFETCH(ItemType, type);
        QFETCH(ExclusionResult, walk);
        QFETCH(ExclusionResult, full);

        ExcludedFiles excludes(freshRoot());
        // Set before the patterns are added, because whether a pattern is accepted can depend on
        // it; see validityFollowsWildcardSetting.
        excludes.setWildcardsMatchSlash(wildcardsMatchSlash);
        for (const QString &pattern : patterns)
            excludes.addManualExclude(pattern);
        QCOMPARE(excludes.traversalPatternMatch(path, type), walk);
        QCOMPARE(excludes.fullPatternMatch(path, type), full);
    }

    // These verdicts need no pattern at all. The conflictSwitch column turns the exclusion of
    // conflict copies on or off.
    void builtins_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("conflictSwitch");
        QTest::addColumn<ExclusionResult>("result");

        // Journal files are recognized by a ".sync_" or "._sync_" prefix together with ".db", with
        // a suffix such as "-wal" allowed. Two rows below check that the prefix alone or ".db"
        // alone is not enough.
        QTest::newRow("journal wal") << ".sync_0123456789ab.db-wal" << true << ExcludedSilently;
        QTest::newRow("old journal") << "dir/._sync_x.db" << true << ExcludedSilently;
        QTest::newRow("journal prefix without .db") << ".sync_abc" << true << NotExcluded;
        QTest::newRow("other .db file") << "photos.db" << true << NotExcluded;
        QTest::newRow("sync log") << ".CorvaneSync.log" << true << ExcludedSilently;
        // The name is compared without regard to case.
        QTest::newRow("desktop.ini") << "a/Desktop.INI" << true << ExcludedSilently;
        // The length limit lies between this row and the next: 254 characters pass and 255 are too
        // long.
        QTest::newRow("254 characters") << QString(254, QLatin1Char('n')) << true << NotExcluded;
        QTest::newRow("255 characters") << QString(255, QLatin1Char('n')) << true << ExcludedNameTooLong;
        // The name has 6 + 291 + 3 = 300 characters, beyond the length limit, yet is excluded
        // silently. The journal check therefore takes precedence over the length check.
        QTest::newRow("long journal name") << QStringLiteral(".sync_") + QString(291, QLatin1Char('x'))
                + QStringLiteral(".db") << true << ExcludedSilently;
        QTest::newRow("conflict copy") << "a/b (conflicted copy 2026-01-02 101112).txt" << true << ExcludedConflictCopy;
        QTest::newRow("conflict copy, switch off") << "a/b (conflicted copy 2026-01-02 101112).txt" << false
                                                   << NotExcluded;
        QTest::newRow("old conflict copy") << "b_conflict-20260102-101112.txt" << true << ExcludedConflictCopy;
        QTest::newRow("case clash copy") << "b (case clash from 2026-01-02 101112).txt" << true
                                         << ExcludedCaseClashCopy;
        // Only the last part of the path is checked for conflict names, so a file inside such a
        // folder is kept.
        QTest::newRow("conflict-named folder") << "x_conflict-1/file" << true << NotExcluded;
    }

    void builtins()
    {
        QFETCH(QString, path);
        QFETCH(bool, conflictSwitch);
        QFETCH(ExclusionResult, result);

        ExcludedFiles excludes(freshRoot());
        excludes.setExcludeConflictFiles(conflictSwitch);
        QCOMPARE(excludes.traversalPatternMatch(path, ItemType::ItemTypeFile), result);
        QCOMPARE(excludes.fullPatternMatch(path, ItemType::ItemTypeFile), result);
        // A list cannot override a built-in verdict.
        excludes.addManualExclude(QStringLiteral("*"));
        // Rows expecting NotExcluded are skipped, because the "*" just added would now exclude
        // them.
        if (result != NotExcluded)
            QCOMPARE(excludes.fullPatternMatch(path, ItemType::ItemTypeFile), result);
    }

    // A list inside a directory applies to that directory and everything below it, in addition to
    // the patterns of the root. It has no effect on items above.
    void folderLists_data()
    {
        QTest::addColumn<QString>("listDir");
        QTest::addColumn<QByteArray>("list");
        QTest::addColumn<QString>("rootPattern");
        QTest::addColumn<QString>("path");
        QTest::addColumn<ExclusionResult>("walk");
        QTest::addColumn<ExclusionResult>("full");

        const QByteArray logs("*.log\n");
        QTest::newRow("own list") << "sub" << logs << "*.tmp" << "sub/x.log" << ExcludedByList << ExcludedByList;
        QTest::newRow("adds to the root list") << "sub" << logs << "*.tmp" << "sub/x.tmp" << ExcludedByList
                                               << ExcludedByList;
        QTest::newRow("applies further down") << "sub" << logs << "*.tmp" << "sub/d/y.log" << ExcludedByList
                                              << ExcludedByList;
        QTest::newRow("not above its directory") << "sub" << logs << "*.tmp" << "x.log" << NotExcluded << NotExcluded;
        // An empty rootPattern means that no manual pattern is added, so the directory's own list
        // has to work without any other patterns.
        QTest::newRow("without other lists") << "sub" << logs << "" << "sub/x.log" << ExcludedByList << ExcludedByList;
        // The directory's own name is never read as pattern text.
        QTest::newRow("brackets in its path") << "v[1]" << QByteArray("out/*.o\n") << "*.tmp" << "v[1]/out/a.o"
                                              << ExcludedByList << ExcludedByList;
        QTest::newRow("brackets not as wildcards") << "v[1]" << QByteArray("out/*.o\n") << "*.tmp" << "v1/out/a.o"
                                                   << NotExcluded << NotExcluded;
        // An invalid pattern is dropped on its own; the rest of its list keeps working.
        const QByteArray invalid("*.log\n[]x\n");
        QTest::newRow("invalid pattern, own list") << "sub" << invalid << "*.tmp" << "sub/x.log" << ExcludedByList
                                                   << ExcludedByList;
        QTest::newRow("invalid pattern, root list") << "sub" << invalid << "*.tmp" << "sub/x.tmp" << ExcludedByList
                                                    << ExcludedByList;
    }

    void folderLists()
    {
        QFETCH(QString, listDir);
        QFETCH(QByteArray, list);
        QFETCH(QString, rootPattern);
        QFETCH(QString, path);
        QFETCH(ExclusionResult, walk);
        QFETCH(ExclusionResult, full);

        const QString folder = freshRoot();
        // This list is never registered with addExcludeFilePath; the matching calls have to find
        // it in its directory themselves.
        QVERIFY(Test::writeFile(folder + listDir + QStringLiteral("/.sync-exclude.lst"), list));
        ExcludedFiles excludes(folder);
        if (!rootPattern.isEmpty())
            excludes.addManualExclude(rootPattern);
        if (list.contains("[]"))
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Ignoring invalid exclusion pattern \\[\\]x in .*/sub/\\.sync-exclude\\.lst line 2"));

        // The walk meets every parent directory before the item itself.
        for (int slash = path.indexOf(QLatin1Char('/')); slash > 0; slash = path.indexOf(QLatin1Char('/'), slash + 1))
            QCOMPARE(excludes.traversalPatternMatch(path.left(slash), ItemType::ItemTypeDirectory), NotExcluded);
        QCOMPARE(excludes.traversalPatternMatch(path, ItemType::ItemTypeFile), walk);
        QCOMPARE(excludes.fullPatternMatch(path, ItemType::ItemTypeFile), full);
    }

    // A collaborator's bad line in the synced root list shares the base path of the user's own
    // list; it must not switch the user's patterns off.
    void invalidPatternKeepsTheOthers_data()
    {
        QTest::addColumn<QByteArray>("bad");
        QTest::newRow("reversed range") << QByteArray("[z-a]");
        QTest::newRow("empty brackets") << QByteArray("[]");
    }
    void invalidPatternKeepsTheOthers()
    {
        QFETCH(QByteArray, bad);
        const QString folder = freshRoot();
        // The user's list lives outside the synced folder, in a directory of its own, and is
        // registered by path.
        QTemporaryDir config;
        const QString userList = config.path() + QStringLiteral("/sync-exclude.lst");
        QVERIFY(Test::writeFile(userList, "*.part\n"));
        QVERIFY(Test::writeFile(folder + QStringLiteral(".sync-exclude.lst"), bad + '\n'));
        ExcludedFiles excludes(folder);
        excludes.addExcludeFilePath(userList);
        excludes.addExcludeFilePath(folder + QStringLiteral(".sync-exclude.lst"));

        // The bad pattern consists of characters that are special in regular expressions, so it is
        // escaped before being placed in the expected message.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Ignoring invalid exclusion pattern %1 in .*/\\.sync-exclude\\.lst line 1 :")
                                                                  .arg(QRegularExpression::escape(QString::fromLatin1(bad)))));
        QVERIFY(excludes.reloadExcludeFiles());
        QCOMPARE(excludes.traversalPatternMatch(QStringLiteral("x.part"), ItemType::ItemTypeFile), ExcludedByList);
        QCOMPARE(excludes.fullPatternMatch(QStringLiteral("x.part"), ItemType::ItemTypeFile), ExcludedByList);
        QCOMPARE(excludes.fullPatternMatch(QStringLiteral("x.txt"), ItemType::ItemTypeFile), NotExcluded);

        // The same pattern added by hand gives a different warning, without file or line, and must
        // not disable the user's "*.part" either.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Ignoring invalid manual exclusion pattern"));
        excludes.addManualExclude(QString::fromLatin1(bad));
        QCOMPARE(excludes.fullPatternMatch(QStringLiteral("x.part"), ItemType::ItemTypeFile), ExcludedByList);
    }

    // The last argument of isExcluded tells whether hidden names are excluded as well. No list
    // mentions ".git", so the first two checks differ by that argument alone.
    void isExcludedHidden()
    {
        const QString folder = freshRoot();
        QVERIFY(Test::writeFile(folder + QStringLiteral(".git/config"), "x"));
        QVERIFY(Test::writeFile(folder + QStringLiteral("build/x.o"), "x"));
        ExcludedFiles excludes(folder);
        excludes.addManualExclude(QStringLiteral("build/"));

        QVERIFY(excludes.isExcluded(folder + QStringLiteral(".git/config"), folder, true));
        QVERIFY(!excludes.isExcluded(folder + QStringLiteral(".git/config"), folder, false));
        // The list file's own name starts with a dot, but it is exempt from the hidden rule.
        QVERIFY(!excludes.isExcluded(folder + QStringLiteral(".sync-exclude.lst"), folder, true));
        // The trailing slash is accepted for a directory path. The file below it is then excluded
        // through its parent, since "build/" does not match "x.o" itself.
        QVERIFY(excludes.isExcluded(folder + QStringLiteral("build/"), folder, false));
        QVERIFY(excludes.isExcluded(folder + QStringLiteral("build/x.o"), folder, false));
        QVERIFY(!excludes.isExcluded(folder + QStringLiteral("src/x.o"), folder, false));
        // A path outside the given base folder counts as excluded, even though no pattern matches
        // it.
        QVERIFY(excludes.isExcluded(QStringLiteral("/elsewhere/a.txt"), folder, false));
    }

    void defaultListLoads()
    {
        ExcludedFiles excludes(freshRoot());
        // The macro is a string literal joined to the relative path at compile time, so the test
        // loads the default list straight from the source tree.
        excludes.addExcludeFilePath(QStringLiteral(VANTORA_TEST_SOURCE_DIR "/../src/sync-exclude.lst"));
        QVERIFY(excludes.reloadExcludeFiles());
        // Backup copies and office lock files are not just excluded but removable; an ordinary
        // text file next to them stays.
        QCOMPARE(excludes.traversalPatternMatch(QStringLiteral("a/notes.txt~"), ItemType::ItemTypeFile), ExcludedRemovable);
        QCOMPARE(excludes.traversalPatternMatch(QStringLiteral("a/.~lock.x.odt#"), ItemType::ItemTypeFile), ExcludedRemovable);
        QCOMPARE(excludes.traversalPatternMatch(QStringLiteral("a/notes.txt"), ItemType::ItemTypeFile), NotExcluded);
    }

    // Folders reading the same list share its compiled expressions; each still answers by
    // its own patterns alone.
    void foldersWithTheSameList()
    {
        const QString folder = freshRoot();
        const QString list = folder + QStringLiteral("conf/sync-exclude.lst");
        QVERIFY(Test::writeFile(list, "*.tmp\nbuild/\n]*.bak\ndocs/*.pdf\n"));
        ExcludedFiles first(folder + QStringLiteral("one/"));
        ExcludedFiles second(folder + QStringLiteral("two/"));
        // Both objects load the same list file but have different base folders, and the list lies
        // outside both of them.
        for (ExcludedFiles *excludes : {&first, &second}) {
            excludes->addExcludeFilePath(list);
            QVERIFY(excludes->reloadExcludeFiles());
        }

        // "x/build" appears as a directory and as a file, so that sharing expressions cannot blur
        // the directory-only rule.
        const struct
        {
            const char *path;
            ItemType type;
            ExclusionResult result;
        } cases[] = {
            {"a.tmp", ItemType::ItemTypeFile, ExcludedByList},
            {"x/build", ItemType::ItemTypeDirectory, ExcludedByList},
            {"x/build", ItemType::ItemTypeFile, NotExcluded},
            {"a.bak", ItemType::ItemTypeFile, ExcludedRemovable},
            {"docs/a.pdf", ItemType::ItemTypeFile, ExcludedByList},
            {"a.txt", ItemType::ItemTypeFile, NotExcluded},
        };
        // Returns a bool because QVERIFY and QCOMPARE leave the enclosing function with a plain
        // return, which does not fit a lambda that returns a value. The two calls further down
        // turn the result into a test failure.
        auto verifyAll = [&](ExcludedFiles &excludes) {
            for (const auto &c : cases) {
                const QString path = QString::fromLatin1(c.path);
                if (excludes.fullPatternMatch(path, c.type) != c.result
                    || excludes.traversalPatternMatch(path, c.type) != c.result)
                    return false;
            }
            return true;
        };
        QVERIFY(verifyAll(first));
        QVERIFY(verifyAll(second));

        // A manual pattern changes the first object alone; the second must still accept "a.txt"
        // although both read the same list.
        first.addManualExclude(QStringLiteral("*.txt"));
        QCOMPARE(first.fullPatternMatch(QStringLiteral("a.txt"), ItemType::ItemTypeFile), ExcludedByList);
        QCOMPARE(second.fullPatternMatch(QStringLiteral("a.txt"), ItemType::ItemTypeFile), NotExcluded);
        QVERIFY(verifyAll(second));

        // Clearing removes just the manual patterns. The list stays loaded, so the first object
        // again gives the verdicts of the table.
        first.clearManualExcludes();
        QVERIFY(verifyAll(first));
        QVERIFY(verifyAll(second));
    }

    // Every load of a list with a bad line warns about it again and keeps the other lines.
    void invalidPatternOnEveryLoad()
    {
        const QString folder = freshRoot();
        const QString list = folder + QStringLiteral("conf/sync-exclude.lst");
        QVERIFY(Test::writeFile(list, "*.log\n[]x\n"));
        const QRegularExpression warning("Ignoring invalid exclusion pattern \\[\\]x in .*/conf/sync-exclude\\.lst line 2 :");
        ExcludedFiles first(folder);
        ExcludedFiles second(folder);
        for (ExcludedFiles *excludes : {&first, &first, &second}) {
            excludes->addExcludeFilePath(list);
            QTest::ignoreMessage(QtWarningMsg, warning);
            QVERIFY(excludes->reloadExcludeFiles());
            QCOMPARE(excludes->fullPatternMatch(QStringLiteral("a.log"), ItemType::ItemTypeFile), ExcludedByList);
        }
    }

    // Whether a pattern compiles depends on the wildcard setting: with wildcards crossing "/",
    // the trigger of this one starts inside its bracket and leaves the reversed range "z-a".
    void validityFollowsWildcardSetting()
    {
        // With wildcards kept inside names, "[*[]" is a set of "*" and "[", followed by the plain
        // text "z-a]"; that matches "[z-a]". With wildcards crossing slashes, the trigger is
        // "*[]z-a]", where "]" opens the set and "z-a" becomes an invalid range.
        const QString pattern = QStringLiteral("d/[*[]z-a]");
        // The last round repeats the first, so a failure under one setting must not be remembered
        // for the other.
        for (const bool wildcardsMatchSlash : {false, true, false}) {
            ExcludedFiles excludes(freshRoot());
            excludes.setWildcardsMatchSlash(wildcardsMatchSlash);
            if (wildcardsMatchSlash)
                QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Ignoring invalid manual exclusion pattern"));
            excludes.addManualExclude(pattern);
            QCOMPARE(excludes.fullPatternMatch(QStringLiteral("d/[z-a]"), ItemType::ItemTypeFile),
                     wildcardsMatchSlash ? NotExcluded : ExcludedByList);
        }
    }

    // Sync engines of different folders match on their own threads with the same expressions.
    void matchingFromTwoThreads()
    {
        const QString folder = freshRoot();
        QStringList paths;
        // Multiples of 3 become ".txt" and the others ".part", spread over five folders: 7 gives
        // "d2/item7.part". That makes 67 text files and 133 partial ones.
        for (int i = 0; i < 200; ++i)
            paths << QStringLiteral("d%1/item%2%3").arg(i % 5).arg(i).arg(i % 3 ? QStringLiteral(".part") : QStringLiteral(".txt"));
        ExcludedFiles reference(folder);
        reference.addExcludeFilePath(QStringLiteral(VANTORA_TEST_SOURCE_DIR "/../src/sync-exclude.lst"));
        QVERIFY(reference.reloadExcludeFiles());
        QVector<ExclusionResult> expected;
        // The expected verdicts are computed on this thread before the others start, so they do
        // not depend on concurrent matching.
        for (const QString &path : paths)
            expected << reference.fullPatternMatch(path, ItemType::ItemTypeFile);
        // Makes sure that both verdicts occur; if all paths had the same one, the comparison in
        // the threads would show little.
        QVERIFY(expected.contains(ExcludedRemovable));
        QVERIFY(expected.contains(NotExcluded));

        // Atomic because both threads add to it.
        std::atomic<int> mismatches{0};
        std::vector<std::unique_ptr<QThread>> threads;
        for (int t = 0; t < 2; ++t) {
            // Each thread builds its own ExcludedFiles. The captured locals are shared by
            // reference, so they have to live until both threads have finished.
            threads.emplace_back(QThread::create([&] {
                ExcludedFiles excludes(folder);
                excludes.addExcludeFilePath(QStringLiteral(VANTORA_TEST_SOURCE_DIR "/../src/sync-exclude.lst"));
                // The result is not checked here, but a failed load would show up as mismatches on
                // the ".part" paths.
                excludes.reloadExcludeFiles();
                for (int round = 0; round < 50; ++round) {
                    // at() reads without detaching the containers, which are not const and are
                    // used by both threads at once.
                    for (int i = 0; i < paths.size(); ++i)
                        mismatches += excludes.fullPatternMatch(paths.at(i), ItemType::ItemTypeFile) != expected.at(i);
                }
            }));
        }
        // Started in a loop of its own, after all threads exist, so that their 50 rounds of 200
        // paths can overlap.
        for (auto &thread : threads)
            thread->start();
        for (auto &thread : threads)
            QVERIFY(thread->wait(30000));
        QCOMPARE(mismatches.load(), 0);
    }

    void translation_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("regex");

        // A star becomes "any run of characters except a slash", which keeps it inside one name.
        QTest::newRow("star") << "*.tmp" << "[^/]*\\.tmp";
        QTest::newRow("negated bracket") << "[!0-9]*" << "[^0-9][^/]*";
        QTest::newRow("unclosed bracket") << "[abc" << "\\[abc";
        // An escaped "]" does not end the set; the second one does.
        QTest::newRow("escaped bracket end") << "[a\\]b]" << "[a\\]b]";
        QTest::newRow("slash escaped") << "docs/*.pdf" << "docs\\/[^/]*\\.pdf";
        // The backslash itself is escaped, as a single one at the end would leave the expression
        // incomplete.
        QTest::newRow("trailing backslash") << "a\\" << "a\\\\";
        // The result matches a backslash followed by "n", not a line break.
        QTest::newRow("other escape kept") << "a\\n" << "a\\\\n";
    }

    void translation()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, regex);
        QCOMPARE(ExcludedFiles::convertToRegexpSyntax(pattern, false), regex);
    }

    // The trigger is the part of a pattern that can be tested against a bare file name. Normally
    // it is the text after the last slash. If wildcards may cross slashes, it starts at the last
    // wildcard before the end: in "a/foo*bar*" the first star may cover a slash, so "foo" need not
    // be in the name, and "*bar*" remains.
    void trigger()
    {
        QCOMPARE(ExcludedFiles::extractBnameTrigger(QStringLiteral("docs/*.pdf"), false), QStringLiteral("*.pdf"));
        QCOMPARE(ExcludedFiles::extractBnameTrigger(QStringLiteral("a/foo*bar*"), true), QStringLiteral("*bar*"));
        QCOMPARE(ExcludedFiles::extractBnameTrigger(QStringLiteral("a/plain"), true), QStringLiteral("plain"));
    }

    void windowsReservedWords_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("reserved");
        // Case does not matter and an extension does not help: "con.txt" is as reserved as "CON".
        // A single letter with a colon counts as a drive name.
        for (const char *name : {"CON", "con.txt", "LPT3.log", "c:", "Com9", "clock$", "$RECYCLE.BIN"})
            QTest::newRow(name) << QString::fromLatin1(name) << true;
        // Near misses: the device name has to end the name or be followed by a dot, its number
        // runs from 1 to 9 with one digit, and a drive needs a letter. An empty name is not
        // reserved.
        for (const char *name : {"CONSOLE", "COM0", "LPT10", "1:", "nul-x", ""})
            QTest::newRow(name) << QString::fromLatin1(name) << false;
    }

    void windowsReservedWords()
    {
        QFETCH(QString, name);
        QFETCH(bool, reserved);
        QCOMPARE(fswalk_is_windows_reserved_word(name), reserved);
    }
};

QTEST_GUILESS_MAIN(TestExcludedFiles)
#include "testexcludedfiles.moc"
