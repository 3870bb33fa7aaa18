// SPDX-License-Identifier: GPL-2.0-or-later
// The pattern table and the ignored-files editor: the file format both ways, the fixed journal
// rows, restoring the system list, hidden files, and what every write does to the folders.
#include "configfile.h"
#include "filepermissions.h"
#include "folderfixture.h"
#include "testserver.h"
#include "ignorelisteditor.h"
#include "ignorelisttablewidget.h"
#include "journaltestutils.h"
#include "screenshot.h"
#include "scriptedprompt.h"
#include "testutils.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

using namespace SKV;
using namespace SKV::Test;

namespace {

// One table row in the form the tests compare. With the defaults, {"a*"} stands for an ordinary
// pattern that can be edited.
struct Row
{
    QString pattern;
    bool deletable = false;
    // Not a column of the table: rowsOf() derives it from the flags of the pattern cell.
    bool readOnly = false;
    bool operator==(const Row &other) const
    {
        return pattern == other.pattern && deletable == other.deletable && readOnly == other.readOnly;
    }
};

// findChild() searches the whole tree below the widget, so this works for a pattern table as well
// as for an editor that contains one.
QTableWidget *tableOf(QWidget *widget)
{
    return widget->findChild<QTableWidget *>(QStringLiteral("tableWidget"));
}

QVector<Row> rowsOf(QWidget *widget)
{
    const QTableWidget *table = tableOf(widget);
    QVector<Row> rows;
    for (int row = 0; row < table->rowCount(); ++row) {
        // The pattern is in column 0 and the deletable mark is the check box in column 1. A
        // pattern cell that is not enabled means a read-only row.
        rows.append({table->item(row, 0)->text(), table->item(row, 1)->checkState() == Qt::Checked,
                     !(table->item(row, 0)->flags() & Qt::ItemIsEnabled)});
    }
    return rows;
}

QPushButton *button(QWidget *widget, const char *name)
{
    return widget->findChild<QPushButton *>(QLatin1String(name));
}

// The rows an editor shows ahead of the patterns from a list. Comparisons are by position, so
// their order matters.
const QVector<Row> fixedRows = {
    {QStringLiteral(".fswalk_journal.db*"), false, true},
    {QStringLiteral("._sync_*.db*"), false, true},
    {QStringLiteral(".sync_*.db*"), false, true},
};

} // namespace

// Needed to use the vector as a test data column. It specialises a Qt template and so has to stand
// outside the unnamed namespace.
Q_DECLARE_METATYPE(QVector<Row>)

class TestIgnoreListEditor : public QObject
{
    Q_OBJECT
    QTemporaryDir _dir;

    QString userList() const { return ConfigFile().excludeFile(ConfigFile::UserScope); }

private Q_SLOTS:
    void init()
    {
        // Runs before each test function and data row, so no test starts with the user list that
        // another one left.
        QFile::remove(userList());
        // This only sets the path. The directory does not exist until
        // restoreDefaultsWritesOnlyOnOk() creates it.
        ConfigFile::setSystemConfigDir(_dir.filePath(QStringLiteral("etc")));
    }
    // The setting is static and would otherwise outlast the test object and its temporary
    // directory.
    void cleanupTestCase() { ConfigFile::setSystemConfigDir(QString()); }

    void fileFormatRoundTrip_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QVector<Row>>("rows");
        QTest::addColumn<QByteArray>("written");
        QTest::newRow("plain") << QByteArray("a*\n") << QVector<Row>{{"a*"}} << QByteArray("a*\n");
        // The leading bracket is the file's mark for a deletable pattern. It is taken off for the
        // table and put back on writing.
        QTest::newRow("deletable") << QByteArray("]b\n") << QVector<Row>{{"b", true}} << QByteArray("]b\n");
        // The backslash keeps the line from being read as a comment. The table shows it too, and
        // writing must not add a second one.
        QTest::newRow("escaped hash keeps its backslash")
            << QByteArray("\\#c\n") << QVector<Row>{{"\\#c"}} << QByteArray("\\#c\n");
        // Comments, the version line and empty lines give no rows, yet they return to their places
        // between the patterns.
        QTest::newRow("comments and empty lines kept in place")
            << QByteArray("# comment\n\nd\n# mine\n#!version >= 3.0.0\ne\n\n# end\n")
            << QVector<Row>{{"d"}, {"e"}}
            << QByteArray("# comment\n\nd\n# mine\n#!version >= 3.0.0\ne\n\n# end\n");
        // The missing line feed is added on writing, so this file does not come back byte for
        // byte.
        QTest::newRow("last line without line feed")
            << QByteArray("e\nfg") << QVector<Row>{{"e"}, {"fg"}} << QByteArray("e\nfg\n");
        QTest::newRow("blanks are part of the pattern")
            << QByteArray(" h \n") << QVector<Row>{{" h "}} << QByteArray(" h \n");
        QTest::newRow("utf-8") << QByteArray("d\xc3\xa9j\xc3\xa0\n") << QVector<Row>{{QStringLiteral("déjà")}}
                               << QByteArray("d\xc3\xa9j\xc3\xa0\n");
    }
    void fileFormatRoundTrip()
    {
        QFETCH(QByteArray, file);
        QFETCH(QVector<Row>, rows);
        QFETCH(QByteArray, written);
        const QString in = _dir.filePath(QStringLiteral("in.lst"));
        // Reading and writing use different files, so the result has to come from the table and
        // cannot be the untouched input.
        const QString out = _dir.filePath(QStringLiteral("out.lst"));
        QVERIFY(writeFile(in, file));

        IgnoreListTableWidget table;
        table.readIgnoreFile(in);
        QCOMPARE(rowsOf(&table), rows);
        QVERIFY(table.slotWriteIgnoreFile(out));
        QCOMPARE(readFile(out), written);
    }

    // A removed pattern's comments stay; its version gate would gate the wrong line and goes.
    void removingAPatternKeepsTheComments()
    {
        const QString in = _dir.filePath(QStringLiteral("comments.lst"));
        QVERIFY(writeFile(in, "# head\n#!version >= 3.0.0\na\n# about b\nb\n# tail\n"));
        IgnoreListTableWidget table;
        table.readIgnoreFile(in);
        // Removing row 0 moves b up into its place, so the same index removes a first and then b.
        for (int row : {0, 0}) {
            // The button acts on the current row, which is therefore set anew before each click.
            tableOf(&table)->setCurrentCell(row, 0);
            button(&table, "removePushButton")->click();
        }
        QVERIFY(table.slotWriteIgnoreFile(in));
        QCOMPARE(readFile(in), QByteArray("# head\n# about b\n# tail\n"));
    }

    void rowsAreWrittenInTheirForm()
    {
        IgnoreListTableWidget table;
        table.addPattern(QStringLiteral("#kept"), false, false);
        table.addPattern(QStringLiteral("#gone"), true, false);
        table.addPattern(QStringLiteral("fixed"), false, true);
        table.addPattern(QString(), false, false);
        const QString out = _dir.filePath(QStringLiteral("forms.lst"));
        QVERIFY(table.slotWriteIgnoreFile(out));
        // An ordinary "#kept" gets a backslash, or it would read back as a comment. "#gone" needs
        // none, because the bracket already comes first. The read-only row is left out, and the
        // empty pattern becomes an empty line.
        QCOMPARE(readFile(out), QByteArray("\\#kept\n]#gone\n\n"));

        table.readIgnoreFile(_dir.filePath(QStringLiteral("missing.lst")));
        // Reading a file that does not exist neither adds nor clears rows: the four added above
        // remain.
        QCOMPARE(rowsOf(&table).size(), 4);
    }

    void addAndRemove()
    {
        ScriptedPrompt prompt;
        IgnoreListTableWidget table;
        QVERIFY(!button(&table, "removeAllPushButton")->isEnabled()); // nothing to remove
        // An empty answer must add nothing, although addPattern() itself accepts an empty pattern.
        prompt.answerText(QStringLiteral("add-ignore-pattern"), QString());
        button(&table, "addPushButton")->click();
        QVERIFY(rowsOf(&table).isEmpty());
        QCOMPARE(prompt.lastTextRequest().title, QStringLiteral("Add Ignore Pattern"));
        QCOMPARE(prompt.lastTextRequest().label, QStringLiteral("Add a new ignore pattern:"));

        prompt.answerText(QStringLiteral("add-ignore-pattern"), QStringLiteral("*.tmp"));
        button(&table, "addPushButton")->click();
        QCOMPARE(rowsOf(&table), (QVector<Row>{{"*.tmp"}}));

        // Remove follows the current row: never for a read-only one.
        QPushButton *remove = button(&table, "removePushButton");
        QPushButton *removeAll = button(&table, "removeAllPushButton");
        table.addPattern(QStringLiteral("fixed"), false, true);
        // Row 1 is the read-only pattern just added, and row 0 is still "*.tmp".
        tableOf(&table)->setCurrentCell(1, 0);
        QVERIFY(!remove->isEnabled());
        tableOf(&table)->setCurrentCell(0, 0);
        QVERIFY(remove->isEnabled());
        remove->click();
        QCOMPARE(rowsOf(&table), (QVector<Row>{{"fixed", false, true}}));
        // The one row left is read-only, so this button is off although the table is not empty.
        QVERIFY(!removeAll->isEnabled());

        // A folder's own table keeps Remove all while editable rows remain.
        IgnoreListTableWidget folderTable;
        for (const char *pattern : {"a", "b", "c", "d"})
            folderTable.addPattern(QLatin1String(pattern), false, false);
        tableOf(&folderTable)->setCurrentCell(0, 0);
        button(&folderTable, "removePushButton")->click();
        // Three of the four rows are left, and all of them can be edited.
        QVERIFY(button(&folderTable, "removeAllPushButton")->isEnabled());
        button(&folderTable, "removeAllPushButton")->click();
        QVERIFY(rowsOf(&folderTable).isEmpty());
        QVERIFY(!button(&folderTable, "removeAllPushButton")->isEnabled());
    }

    void editorShowsFixedRowsAndWritesOnlyTheUserList()
    {
        // The file has to be there before the editor is created, which loads it without a further
        // call.
        QVERIFY(writeFile(userList(), "]*.bak\n#comment\nbuild/\n"));
        IgnoreListEditor editor;
        QCOMPARE(editor.windowTitle(), QStringLiteral("Ignored Files Editor"));
        // The fixed rows come first, then the user's patterns in file order. The comment line
        // between them gives no row.
        QCOMPARE(rowsOf(&editor), fixedRows + QVector<Row>({{"*.bak", true}, {"build/"}}));
        QVERIFY(saveScreenshot(&editor, QStringLiteral("ignore-editor")));

        // Remove all takes the fixed rows too; they are never written either way.
        button(&editor, "removeAllPushButton")->click();
        QVERIFY(rowsOf(&editor).isEmpty());
        auto *table = editor.findChild<IgnoreListTableWidget *>(QStringLiteral("ignoreTableWidget"));
        table->addPattern(QStringLiteral("new"), false, false);
        editor.accept();
        // The comment in the old list is gone too. Remove all drops such lines, whereas removing
        // single patterns keeps them.
        QCOMPARE(readFile(userList()), QByteArray("new\n"));
    }

    void restoreDefaultsWritesOnlyOnOk()
    {
        // The system list is this test's own, never the one shipped beside the programs.
        const QString systemList = ConfigFile().excludeFile(ConfigFile::SystemScope);
        // Checked before anything is written, so that a wrong path cannot make the test overwrite
        // a real system list.
        QCOMPARE(systemList, _dir.filePath(QStringLiteral("etc/sync-exclude.lst")));
        QVERIFY(QDir().mkpath(ConfigFile::systemConfigDir()));
        QVERIFY(writeFile(systemList, "# system\n]*~\n\n.DS_Store\n"));
        QVERIFY(writeFile(userList(), "mine\n"));

        // Cancel comes first, while the user list still holds "mine". Ok would overwrite it and
        // leave the other turn nothing to compare with.
        for (const bool ok : {false, true}) {
            IgnoreListEditor editor;
            auto *buttons = editor.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
            buttons->button(QDialogButtonBox::RestoreDefaults)->click();
            // The system patterns replace the user's in the table at once, in both turns. Only the
            // file waits for Ok.
            QCOMPARE(rowsOf(&editor), fixedRows + QVector<Row>({{"*~", true}, {".DS_Store"}}));
            buttons->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
            // The written list carries the comment and the empty line of the system list, not just
            // its two patterns.
            QCOMPARE(readFile(userList()), ok ? QByteArray("# system\n]*~\n\n.DS_Store\n") : QByteArray("mine\n"));
        }
    }

    void everyWriteRediscoversAndSchedulesEveryFolder()
    {
        FolderFixture setup;
        // With syncing off, a scheduled folder stays in the queue until the check at the end.
        setup.manager->setSyncEnabled(false);
        // The second folder gets a local directory of its own, which must exist before the folder
        // is added.
        QVERIFY(QDir().mkpath(setup.localPath(QStringLiteral("other"))));
        Folder *a = setup.addFolder(setup.definition(QStringLiteral("a")));
        Folder *b = setup.addFolder(setup.definition(QStringLiteral("b"), setup.localPath(QStringLiteral("other"))));
        QVERIFY(a && b);
        // Each journal gets a directory record whose etag the write below must replace.
        for (Folder *folder : {a, b})
            QVERIFY(folder->journalDb()->setFileRecord(fullRecord("dir", FsWalkEnums::ItemTypeDirectory)));

        // Even a failed write: the old file stays, and the folders still rediscover.
        ScriptedPrompt prompt;
        // A process with root rights may write in spite of the mode bits, and then the failure
        // below could not be brought about.
        if (!obeyFilePermissions())
            QSKIP("file permissions do not bind here");
        const QString folder = _dir.filePath(QStringLiteral("readonly"));
        QVERIFY(QDir().mkpath(folder));
        const QString list = folder + QStringLiteral("/.sync-exclude.lst");
        QVERIFY(writeFile(list, "old\n"));
        // The directory loses its write permission, not the list. No new file can then be created
        // beside the list, while the old one stays readable.
        QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));

        IgnoreListTableWidget table;
        table.addPattern(QStringLiteral("new"), false, false);
        QVERIFY(!table.slotWriteIgnoreFile(list));
        // Given back before the checks that follow, so that a failing one does not leave a
        // directory that the temporary directory cannot clean up.
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // The old content must be whole: a failed write may not have truncated the list first.
        QCOMPARE(readFile(list), QByteArray("old\n"));
        QCOMPARE(prompt.asked(), QStringList{QStringLiteral("ignore-file-write-failed")});
        QCOMPARE(prompt.lastMessage().title, QStringLiteral("Could not open file"));
        QCOMPARE(prompt.lastMessage().text, QStringLiteral("Cannot write changes to \"%1\".").arg(list));

        for (Folder *folder : {a, b}) {
            SyncJournalFileRecord record;
            QVERIFY(folder->journalDb()->getFileRecord(QByteArrayLiteral("dir"), &record));
            // This text replaces the stored etag. It does not match what the server reports, so
            // the directory is looked at again.
            QCOMPARE(record._etag, QByteArray("_invalid_"));
            QVERIFY(setup.manager->scheduleQueue().contains(folder));
        }
    }

    // Files only on the disk that a change no longer excludes are found by the next run, though
    // the watcher never names them.
    void aChangeReachesLocalFiles_data()
    {
        // The file name also selects the change to make: ".hidden" switches the hidden files
        // setting, the other name rewrites the list.
        QTest::addColumn<QString>("file");
        QTest::newRow("pattern removed") << QStringLiteral("new.log");
        QTest::newRow("hidden files synced again") << QStringLiteral(".hidden");
    }
    void aChangeReachesLocalFiles()
    {
        QFETCH(QString, file);
        FolderFixture setup;
        setup.manager->setSyncEnabled(false);
        QVERIFY(writeFile(userList(), "*.log\n"));
        Folder *folder = setup.addFolder(setup.definition());
        QVERIFY(folder);
        // Set before the first run, so that ".hidden" is excluded from the start, just as "*.log"
        // is by the user list.
        setup.manager->setIgnoreHiddenFiles(true);
        QVERIFY(runFolder(folder));
        setup.writeLocal(file);
        QVERIFY(runFolder(folder));
        // Two runs pass with the file present and excluded. What the last run finds is then due to
        // the changed rule and not to the file being new.
        QVERIFY(runFolder(folder));
        QVERIFY(!setup.server.tree(QStringLiteral("alice"))->find(file));

        if (file == QLatin1String(".hidden")) {
            setup.manager->setIgnoreHiddenFiles(false);
        } else {
            IgnoreListTableWidget table;
            // The table was not loaded from the file and has no rows, so writing it empties the
            // list and drops "*.log".
            QVERIFY(table.slotWriteIgnoreFile(userList()));
        }
        QVERIFY(runFolder(folder));
        QVERIFY(setup.server.tree(QStringLiteral("alice"))->find(file));
    }

    void okAppliesHiddenFilesToEveryFolder()
    {
        FolderFixture setup;
        setup.manager->setSyncEnabled(false);
        QVERIFY(QDir().mkpath(setup.localPath(QStringLiteral("other"))));
        Folder *a = setup.addFolder(setup.definition(QStringLiteral("a")));
        Folder *b = setup.addFolder(setup.definition(QStringLiteral("b"), setup.localPath(QStringLiteral("other"))));
        setup.manager->setIgnoreHiddenFiles(true);

        // The rejected editor comes first and must leave the setting as it was, or the unchecked
        // box expected in the second turn would fail.
        for (const bool ok : {false, true}) {
            IgnoreListEditor editor;
            auto *hidden = editor.findChild<QCheckBox *>(QStringLiteral("syncHiddenFilesCheckBox"));
            // The box says the opposite of the setting: hidden files are ignored, so it starts
            // unchecked.
            QVERIFY(!hidden->isChecked());
            hidden->setChecked(true);
            // The editor's own value follows the box at once, before either button. The folders
            // change only on accept().
            QVERIFY(!editor.ignoreHiddenFiles());
            ok ? editor.accept() : editor.reject();
            // After reject() the folders still ignore hidden files, so true is expected. After
            // accept() it is false.
            QCOMPARE(a->ignoreHiddenFiles(), !ok);
            QCOMPARE(b->ignoreHiddenFiles(), !ok);
        }
        // A new editor takes its box from the stored setting, which shows that the accepted choice
        // was kept.
        IgnoreListEditor editor;
        QVERIFY(editor.findChild<QCheckBox *>(QStringLiteral("syncHiddenFilesCheckBox"))->isChecked());
    }
};

// The tests create widgets, which need a full GUI application instead of a core one.
QTEST_MAIN(TestIgnoreListEditor)
#include "testignorelisteditor.moc"
