// SPDX-License-Identifier: GPL-2.0-or-later
// The conflict solver on temporary files: which file it keeps, what it asks, where a kept copy goes.
#include "conflictsolver.h"
#include "scriptedprompt.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace SKV;
using namespace SKV::Test;

namespace {

// The tests insert this text between a base name and its extension to form a conflict copy, for
// example "report" + marker + ".txt".
const QString marker = QStringLiteral(" (conflicted copy 2024-01-02 030405)");
const QString confirmDeletion = QStringLiteral("confirm-deletion");

// Creates the parent folders first, so a path such as "report_1.txt/x" turns "report_1.txt" into a
// folder. Returns false if the file cannot be opened or fewer bytes are written than given, and
// callers wrap it in QVERIFY.
bool writeFile(const QString &path, const QByteArray &content = "x")
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// A file that cannot be opened gives the same empty array as an empty file. The tests therefore
// compare against non-empty content, which a missing file cannot match.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Every test builds files in a new temporary directory, sets the file names on a solver and runs
// exec() with one solution. It then checks three things: the return value, the files on disk and
// what the ScriptedPrompt recorded. The prompt is created before exec(), so that questions reach
// it and not a real message box.
class TestConflictSolver : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _dir;
    QString path(const QString &name) const { return _dir->filePath(name); }

private Q_SLOTS:
    void init() { _dir = std::make_unique<QTemporaryDir>(); }

    // The second row covers a server version that is gone: the copy must still take its name, so a
    // missing target is no failure.
    void keepLocalReplacesServerVersion_data()
    {
        QTest::addColumn<bool>("remoteExists");
        QTest::newRow("server version present") << true;
        QTest::newRow("server version missing") << false;
    }

    void keepLocalReplacesServerVersion()
    {
        QFETCH(bool, remoteExists);
        const QString local = path(QStringLiteral("report") + marker + QStringLiteral(".txt"));
        const QString remote = path(QStringLiteral("report.txt"));
        QVERIFY(writeFile(local, "mine"));
        if (remoteExists)
            QVERIFY(writeFile(remote, "theirs"));

        // No answer is scripted, because this solution must not ask anything. The empty list at
        // the end confirms it.
        ScriptedPrompt prompt;
        ConflictSolver solver;
        solver.setLocalVersionFilename(local);
        solver.setRemoteVersionFilename(remote);
        QVERIFY(solver.exec(ConflictSolver::KeepLocalVersion));
        QVERIFY(!QFileInfo::exists(local));
        // Existence alone would not tell the files apart. The content "mine" under the server's
        // name shows that the copy was moved over "theirs".
        QCOMPARE(readFile(remote), QByteArray("mine"));
        QVERIFY(prompt.asked().isEmpty());
    }

    void keepRemoteDeletesAfterConfirmation_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("deleted");
        QTest::newRow("file, yes") << false << QStringLiteral("Yes") << true;
        QTest::newRow("file, no") << false << QStringLiteral("No") << false;
        QTest::newRow("folder, yes") << true << QStringLiteral("Yes") << true;
        QTest::newRow("folder, no") << true << QStringLiteral("No") << false;
        // An empty answer leaves the prompt without a script, which stands for a closed message
        // box. It has to count as a refusal, like "No".
        QTest::newRow("closed without answer") << false << QString() << false;
    }

    void keepRemoteDeletesAfterConfirmation()
    {
        QFETCH(bool, folder);
        QFETCH(QString, answer);
        QFETCH(bool, deleted);
        const QString name = QStringLiteral("notes") + marker;
        const QString local = path(name);
        // In the folder rows the conflict copy is a directory with a file two levels down, so
        // deleting it has to work recursively and not just on an empty folder.
        QVERIFY(writeFile(folder ? local + QStringLiteral("/sub/inner.txt") : local));
        QVERIFY(writeFile(path(QStringLiteral("notes"))));

        ScriptedPrompt prompt;
        if (!answer.isEmpty())
            prompt.answer(confirmDeletion, answer);
        ConflictSolver solver;
        solver.setLocalVersionFilename(local);
        solver.setRemoteVersionFilename(path(QStringLiteral("notes")));
        // The return value follows the deletion: a refused question yields false, although nothing
        // went wrong.
        QCOMPARE(solver.exec(ConflictSolver::KeepRemoteVersion), deleted);

        // Exactly one question is expected, even for a folder with nested contents.
        QCOMPARE(prompt.asked(), QStringList{confirmDeletion});
        QCOMPARE(prompt.lastMessage().title, QStringLiteral("Confirm deletion"));
        const QString expected = folder
            ? QStringLiteral("Do you want to delete the directory <i>%1</i> and all its contents permanently?").arg(name)
            : QStringLiteral("Do you want to delete the file <i>%1</i> permanently?").arg(name);
        QCOMPARE(prompt.lastMessage().text, expected);
        QCOMPARE(QFileInfo::exists(local), !deleted);
        // The server version has to survive both answers. Only the conflict copy is up for
        // deletion.
        QVERIFY(QFileInfo::exists(path(QStringLiteral("notes"))));
    }

    // The question is rich text, so the file name in it must be escaped: "<b>bold" has to appear
    // as "&lt;b&gt;bold", while the surrounding <i> stays real markup. No answer is scripted, so
    // exec() returns false and the file is kept.
    void markupInNameIsShownLiterally()
    {
        const QString local = path(QStringLiteral("<b>bold") + marker);
        QVERIFY(writeFile(local));
        ScriptedPrompt prompt;
        ConflictSolver solver;
        solver.setLocalVersionFilename(local);
        QVERIFY(!solver.exec(ConflictSolver::KeepRemoteVersion));
        QVERIFY(prompt.lastMessage().text.contains(QStringLiteral("<i>&lt;b&gt;bold (conflicted")));
    }

    // Each row gives the conflict copy, the names already taken and the name the copy must end up
    // with. The marker is dropped and "_1" or the next free number goes in front of the extension.
    void keepBothPicksFreeNumberedName_data()
    {
        QTest::addColumn<QString>("copy");
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("target");
        QTest::newRow("extension") << QStringLiteral("report") + marker + QStringLiteral(".txt") << QStringList()
                                   << QStringLiteral("report_1.txt");
        // With _1 and _2 taken the search goes on to _3, so no existing file is overwritten.
        QTest::newRow("next free number")
            << QStringLiteral("report") + marker + QStringLiteral(".txt")
            << QStringList{QStringLiteral("report_1.txt"), QStringLiteral("report_2.txt")} << QStringLiteral("report_3.txt");
        // The entry "report_1.txt/x" makes "report_1.txt" a folder. It blocks the number just as a
        // file would, so the copy becomes "report_2.txt".
        QTest::newRow("a folder taking a number")
            << QStringLiteral("report") + marker + QStringLiteral(".txt") << QStringList{QStringLiteral("report_1.txt/x")}
            << QStringLiteral("report_2.txt");
        // The extension has to be looked for in the file name alone. Searching the whole path
        // would find the dot in "first.last" and put the number into the folder's name.
        QTest::newRow("no extension, dotted folder") << QStringLiteral("first.last/notes") + marker << QStringList()
                                                     << QStringLiteral("first.last/notes_1");
        // Once the marker is gone ".profile" remains. Its leading dot counts as the start of the
        // extension, so the number lands before it and gives "_1.profile".
        QTest::newRow("dot file") << QStringLiteral(".profile") + marker << QStringList() << QStringLiteral("_1.profile");
    }

    void keepBothPicksFreeNumberedName()
    {
        QFETCH(QString, copy);
        QFETCH(QStringList, existing);
        QFETCH(QString, target);
        QVERIFY(writeFile(path(copy), "mine"));
        for (const QString &name : existing)
            QVERIFY(writeFile(path(name)));

        ScriptedPrompt prompt;
        ConflictSolver solver;
        // The server version is not set: keeping both needs just the copy's own path to work out
        // the new name.
        solver.setLocalVersionFilename(path(copy));
        QVERIFY(solver.exec(ConflictSolver::KeepBothVersions));
        QVERIFY(!QFileInfo::exists(path(copy)));
        QCOMPARE(readFile(path(target)), QByteArray("mine"));
        QVERIFY(prompt.asked().isEmpty());
    }

    // A name without the marker is not treated as a conflict copy. The listing shows that the file
    // was neither renamed nor duplicated as "plain_1.txt".
    void keepBothRefusesNameWithoutMarker()
    {
        const QString local = path(QStringLiteral("plain.txt"));
        QVERIFY(writeFile(local));
        ConflictSolver solver;
        solver.setLocalVersionFilename(local);
        QVERIFY(!solver.exec(ConflictSolver::KeepBothVersions));
        QCOMPARE(QDir(_dir->path()).entryList(QDir::Files), QStringList{QStringLiteral("plain.txt")});
    }

    // Crosses the three solutions with an empty name and with a name whose file does not exist,
    // which gives six rows. The enum key becomes part of the row name, so a failure tells which
    // solution it was.
    void missingLocalVersionDoesNothing_data()
    {
        QTest::addColumn<int>("solution");
        QTest::addColumn<bool>("empty");
        for (const auto solution : {ConflictSolver::KeepLocalVersion, ConflictSolver::KeepRemoteVersion, ConflictSolver::KeepBothVersions}) {
            const QByteArray name = QMetaEnum::fromType<ConflictSolver::Solution>().valueToKey(solution);
            QTest::newRow(QByteArray(name + ", empty").constData()) << int(solution) << true;
            QTest::newRow(QByteArray(name + ", missing").constData()) << int(solution) << false;
        }
    }

    void missingLocalVersionDoesNothing()
    {
        QFETCH(int, solution);
        QFETCH(bool, empty);
        QVERIFY(writeFile(path(QStringLiteral("report.txt")), "theirs"));
        ScriptedPrompt prompt;
        // "Yes" is scripted although no question is expected: if the solver did ask, it would get
        // consent, and the checks on the prompt and on "report.txt" would be at their strictest.
        prompt.answer(confirmDeletion, QStringLiteral("Yes"));
        ConflictSolver solver;
        solver.setLocalVersionFilename(empty ? QString() : path(QStringLiteral("report") + marker + QStringLiteral(".txt")));
        solver.setRemoteVersionFilename(path(QStringLiteral("report.txt")));
        QVERIFY(!solver.exec(ConflictSolver::Solution(solution)));
        QVERIFY(prompt.asked().isEmpty());
        // Keeping a local version that does not exist must not cost the user the server's file, so
        // its content is checked after every solution.
        QCOMPARE(readFile(path(QStringLiteral("report.txt"))), QByteArray("theirs"));
    }

    void failedMoveShowsError()
    {
        // The server version's name is taken by a folder with contents, which cannot be replaced.
        const QString local = path(QStringLiteral("report") + marker + QStringLiteral(".txt"));
        QVERIFY(writeFile(local, "mine"));
        QVERIFY(writeFile(path(QStringLiteral("report.txt/inside"))));
        ScriptedPrompt prompt;
        ConflictSolver solver;
        solver.setLocalVersionFilename(local);
        solver.setRemoteVersionFilename(path(QStringLiteral("report.txt")));
        QVERIFY(!solver.exec(ConflictSolver::KeepLocalVersion));
        QCOMPARE(prompt.asked(), QStringList{QStringLiteral("conflict-move-error")});
        QCOMPARE(prompt.lastMessage().title, QStringLiteral("Error"));
        // Only the fixed start of the message is compared. The text after the blank line is left
        // open.
        QVERIFY(prompt.lastMessage().text.startsWith(QStringLiteral("Moving file failed:\n\n")));
        // A failed move must not lose data: the copy still exists under its old name with its old
        // content.
        QCOMPARE(readFile(local), QByteArray("mine"));
    }

    // Setting "/a" twice signals once. The server name starts out empty, so setting an empty name
    // is no change, and "/b" gives the one signal.
    void settersSignalOnlyChanges()
    {
        ConflictSolver solver;
        QSignalSpy local(&solver, &ConflictSolver::localVersionFilenameChanged);
        QSignalSpy remote(&solver, &ConflictSolver::remoteVersionFilenameChanged);
        solver.setLocalVersionFilename(QStringLiteral("/a"));
        solver.setLocalVersionFilename(QStringLiteral("/a"));
        solver.setRemoteVersionFilename(QString());
        solver.setRemoteVersionFilename(QStringLiteral("/b"));
        QCOMPARE(local.size(), 1);
        QCOMPARE(remote.size(), 1);
    }
};

QTEST_MAIN(TestConflictSolver)
#include "testconflictsolver.moc"
