// SPDX-License-Identifier: GPL-2.0-or-later
// The case-clash dialog over a sync folder with remote path "/Team" against the test server:
// the server holds "docs/File.txt" and "docs/file.txt", the disk "docs/File.txt" and the
// case-clash copy of "docs/file.txt".
#include "caseclashfilenamedialog.h"
#include "conflictrecord.h"
#include "filenamedialogfixture.h"
#include "screenshot.h"
#include "syncjournaldb.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

using namespace SKV;
using namespace SKV::Test;

namespace {

// Relative to the sync folder. The file on disk, the journal record and the dialog's last argument
// are all built from this one string, so the record and the copy keep naming the same file.
const QString copyName = QStringLiteral("docs/file (case clash from 2024-01-02 030405).txt");
constexpr int timeout = 5000;

} // namespace

// Each test gets its own server and folder from init(). openDialog() hands back a dialog whose
// name field is ready, and the tests then type, click and read labels through the widgets' object
// names. What the dialog did is checked in three places: the requests the server saw, the files on
// disk and the journal.
class TestCaseClashFilenameDialog : public QObject
{
    Q_OBJECT

    std::unique_ptr<TeamFolderFixture> _fixture;
    // Taken from the fixture in init(), so it is valid only as long as that fixture lives.
    Folder *_folder = nullptr;


    std::unique_ptr<CaseClashFilenameDialog> openDialog()
    {
        auto dialog = std::make_unique<CaseClashFilenameDialog>(_fixture->account, _folder, _folder->path() + QStringLiteral("docs/file.txt"),
                                                                _folder->path() + copyName);
        // On failure the macro executes a plain return, which does not compile in a function that
        // returns a value, hence the void lambda. A time-out therefore marks the test as failed
        // but still shows and returns the dialog.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(nameField(*dialog)->isEnabled(), timeout); }();
        dialog->show();
        return dialog;
    }

private Q_SLOTS:
    void init()
    {
        _fixture = std::make_unique<TeamFolderFixture>();
        _folder = _fixture->folder;
        QVERIFY(_folder);
        // The two contents differ in length, 8 and 9 bytes, so the size labels tell which file the
        // dialog describes.
        _fixture->writeRemote(QStringLiteral("Team/docs/File.txt"), "existing");
        _fixture->writeRemote(QStringLiteral("Team/docs/file.txt"), "clashing!");
        QVERIFY(QDir().mkpath(_folder->path() + QStringLiteral("docs/sub")));
        // A decoy one level down whose name also differs only in case. A search that went into
        // subfolders would return it once docs/File.txt is removed.
        _fixture->writeLocal(QStringLiteral("docs/sub/FILE.txt"), "deeper");
        _fixture->writeLocal(QStringLiteral("docs/File.txt"), "existing");
        _fixture->writeLocal(copyName, "clashing!");

        // The journal must know the copy as a case clash, because renamesOnServer() checks that
        // this record is gone after the rename.
        ConflictRecord record;
        record.path = copyName.toUtf8();
        record.baseFileId = "1";
        record.initialBasePath = "docs/file.txt";
        _folder->journalDb()->setCaseConflictRecord(record);
    }

    void cleanup() { _fixture.reset(); }

    void clashingFileIsLookedForInItsOwnFolder()
    {
        const QString filePath = _folder->path() + QStringLiteral("docs/file.txt");
        QCOMPARE(CaseClashFilenameDialog::caseClashConflictFile(filePath), _folder->path() + QStringLiteral("docs/File.txt"));
        // With the real match gone, only docs/sub/FILE.txt is left, and the expected result is
        // empty.
        QVERIFY(QFile::remove(_folder->path() + QStringLiteral("docs/File.txt")));
        QCOMPARE(CaseClashFilenameDialog::caseClashConflictFile(filePath), QString());
    }

    void showsExistingAndClashingFile()
    {
        auto dialog = openDialog();
        QCOMPARE(labelText(*dialog, "localVersionFilename"), QStringLiteral("File.txt"));
        QCOMPARE(labelText(*dialog, "localVersionSize"), QStringLiteral("8 B"));
        QCOMPARE(labelText(*dialog, "localVersionMtime"),
                 QFileInfo(_folder->path() + QStringLiteral("docs/File.txt")).lastModified().toString(Qt::TextDate));
        QCOMPARE(labelText(*dialog, "remoteVersionFilename"), QStringLiteral("file.txt"));
        QCOMPARE(labelText(*dialog, "remoteVersionSize"), QStringLiteral("9 B"));
        // The label shows the original name, but the link leads to the copy, since that is where
        // the clashing content lies on disk.
        QVERIFY(labelText(*dialog, "remoteVersionLink").contains(QUrl::fromLocalFile(_folder->path() + copyName).toString(QUrl::FullyEncoded)));
        QVERIFY(!dialog->findChild<QToolButton *>(QStringLiteral("localVersionButton"))->icon().isNull());
        QCOMPARE(labelText(*dialog, "descriptionLabel"),
                 QStringLiteral("The file \"docs/file.txt\" could not be synced because of a case clash conflict with an existing file on this system."));
        // Nothing has been typed yet, so there is no new name to accept.
        QVERIFY(!okButton(*dialog)->isEnabled());

        // The check runs as the text changes, without a click, and the message names just the
        // offending character.
        nameField(*dialog)->setText(QStringLiteral("a|b"));
        QCOMPARE(labelText(*dialog, "errorLabel"), QStringLiteral("Filename contains illegal characters: |"));
        QVERIFY(saveScreenshot(dialog.get(), QStringLiteral("caseclash-dialog")));
    }

    void renamesOnServer()
    {
        auto dialog = openDialog();
        QSignalSpy renamed(dialog.get(), &CaseClashFilenameDialog::successfulRename);
        nameField(*dialog)->setText(QStringLiteral("file (2).txt"));
        QVERIFY(okButton(*dialog)->isEnabled());
        okButton(*dialog)->click();
        QTRY_COMPARE_WITH_TIMEOUT(renamed.size(), 1, timeout);
        // The path starts with the folder's remote path: "/Team" plus "docs/file (2).txt".
        QCOMPARE(renamed.first().first().toString(), QStringLiteral("/Team/docs/file (2).txt"));
        QVERIFY(!dialog->isVisible());
        QCOMPARE(dialog->result(), int(QDialog::Accepted));

        // Nothing is waited for after the signal, so the MOVE, the removal of the copy and that of
        // its record must be done by then.
        QCOMPARE(_fixture->server.requests("MOVE", _fixture->davPath(QStringLiteral("Team/docs/file.txt"))).size(), 1);
        QVERIFY(_fixture->tree().find(QStringLiteral("Team/docs/file (2).txt")));
        QVERIFY(!QFileInfo::exists(_folder->path() + copyName));
        QVERIFY(!_folder->journalDb()->caseConflictRecordByPath(copyName).isValid());
    }

    void takenNameAddsNoButton()
    {
        auto dialog = openDialog();
        QSignalSpy renamed(dialog.get(), &CaseClashFilenameDialog::successfulRename);
        // This is the name the server already holds. OK can be clicked, but the answer is an error
        // and no MOVE.
        nameField(*dialog)->setText(QStringLiteral("File.txt"));
        okButton(*dialog)->click();
        QTRY_COMPARE_WITH_TIMEOUT(labelText(*dialog, "errorLabel"),
                                  QStringLiteral("Cannot rename file because a file with the same name already exists on the server. Please pick another name."),
                                  timeout);
        QVERIFY(buttonWithText(*dialog, QStringLiteral("No")));
        QVERIFY(_fixture->server.requests("MOVE").isEmpty());
        QVERIFY(dialog->isVisible());

        // The error does not lock the dialog: another name turns OK on again, while the original
        // name turns it off, as that would rename nothing.
        nameField(*dialog)->setText(QStringLiteral("other.txt"));
        QVERIFY(okButton(*dialog)->isEnabled());
        nameField(*dialog)->setText(QStringLiteral("file.txt"));
        QVERIFY(!okButton(*dialog)->isEnabled());
        QVERIFY(renamed.isEmpty());
    }

    void useInvalidNameOnlyCloses()
    {
        auto dialog = openDialog();
        QSignalSpy renamed(dialog.get(), &CaseClashFilenameDialog::successfulRename);
        // The trailing space is the sole difference from the original name, and it brings up the
        // extra button.
        nameField(*dialog)->setText(QStringLiteral("file.txt "));
        QCOMPARE(labelText(*dialog, "errorLabel"), QStringLiteral("Filename contains trailing spaces."));
        QAbstractButton *useInvalidName = buttonWithText(*dialog, QStringLiteral("Use invalid name"));
        QVERIFY(useInvalidName);
        useInvalidName->click();
        QVERIFY(!dialog->isVisible());
        // Keeping the invalid name counts as a rejection: no rename is reported and the copy stays
        // on disk.
        QCOMPARE(dialog->result(), int(QDialog::Rejected));
        QVERIFY(renamed.isEmpty());
        QVERIFY(QFileInfo::exists(_folder->path() + copyName));
    }
};

QTEST_MAIN(TestCaseClashFilenameDialog)
#include "testcaseclashfilenamedialog.moc"
