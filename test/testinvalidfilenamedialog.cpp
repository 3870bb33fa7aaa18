// SPDX-License-Identifier: GPL-2.0-or-later
// The invalid file name dialog over a sync folder with remote path "/Team" against the test
// server: the rename permission, the name check while typing, and where the rename happens.
#include "filenamedialogfixture.h"
#include "invalidfilenamedialog.h"
#include "screenshot.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

using namespace SKV;
using namespace SKV::Test;

namespace {

// The colon is the part the name check objects to: the "current name" row of nameCheck_data()
// expects exactly that character to be reported.
const QString badName = QStringLiteral("bad:name.txt");
const QString takenMessage = QStringLiteral(
    "Cannot rename file because a file with the same name does already exist on the server. Please pick another name.");
// Milliseconds, as an upper limit: the QTRY macros go on as soon as their condition holds.
constexpr int timeout = 5000;

} // namespace

// Each test function, and each data row, works on a fixture of its own from init(), so faults,
// recorded requests and files don't carry over. The dialogs are locals of the tests and are gone
// before cleanup() drops the fixture whose folder they were given.
class TestInvalidFilenameDialog : public QObject
{
    Q_OBJECT

    std::unique_ptr<TeamFolderFixture> _fixture;
    // Taken from the fixture in init() and not deleted here. It must not be used once cleanup()
    // has reset the fixture.
    Folder *_folder = nullptr;


    // The relative path is appended to the folder path as it is and has no "Team/" in front, while
    // the server helpers need it: "docs/bad:name.txt" here is "Team/docs/bad:name.txt" on the
    // server.
    std::unique_ptr<InvalidFilenameDialog> makeDialog(const QString &relativePath, InvalidFilenameDialog::FileLocation location)
    {
        return std::make_unique<InvalidFilenameDialog>(_fixture->account, _folder, _folder->path() + relativePath, location);
    }

    // A dialog for the server file "Team/docs/<badName>" once its permissions are in.
    std::unique_ptr<InvalidFilenameDialog> openForServerFile()
    {
        // The file has to be on the server before the dialog exists, because creating the dialog
        // starts the permission request.
        _fixture->writeRemote(QStringLiteral("Team/docs/") + badName);
        auto dialog = makeDialog(QStringLiteral("docs/") + badName, InvalidFilenameDialog::FileLocation::RemoteFile);
        // QTRY_VERIFY leaves the function with a plain return, which a function with a return
        // value can't contain, hence the lambda. After a timeout the failure is recorded but the
        // dialog is still returned and the caller goes on.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(nameField(*dialog)->isEnabled(), timeout); }();
        return dialog;
    }

private Q_SLOTS:
    // Qt Test runs this before every data row too, and skips the test function if the check for
    // the folder fails.
    void init()
    {
        _fixture = std::make_unique<TeamFolderFixture>();
        _folder = _fixture->folder;
        QVERIFY(_folder);
    }

    void cleanup() { _fixture.reset(); }

    void permissionDecidesRenaming_data()
    {
        QTest::addColumn<QByteArray>("permissions"); // null: the server does not know the file
        QTest::addColumn<int>("faultStatus");
        QTest::addColumn<QString>("error"); // empty: renaming is allowed

        const QString denied = QStringLiteral("You don't have the permission to rename this file. Please ask the author of the file to rename it.");
        // A default-constructed QByteArray is null, so the test creates no file on the server.
        // Renaming is expected to be allowed although there are no permissions to read.
        QTest::newRow("unknown to the server") << QByteArray() << 0 << QString();
        QTest::newRow("rename and move") << QByteArray("RGDNVW") << 0 << QString();
        // Compared with the allowed row only N is missing here, and only V in the next one: both
        // letters are needed for a rename.
        QTest::newRow("no rename") << QByteArray("RGDVW") << 0 << denied;
        QTest::newRow("no move") << QByteArray("RGDNW") << 0 << denied;
        // The permissions would allow the rename, so the refusal can only come from the failed
        // request.
        QTest::newRow("server error") << QByteArray("RGDNVW") << 500 << QStringLiteral("Failed to fetch permissions with error 500");
    }

    void permissionDecidesRenaming()
    {
        QFETCH(QByteArray, permissions);
        QFETCH(int, faultStatus);
        QFETCH(QString, error);
        if (!permissions.isNull()) {
            _fixture->writeRemote(QStringLiteral("Team/docs/") + badName);
            // The result of find() is used unchecked, which relies on writeRemote() having just
            // created the entry.
            _fixture->tree().find(QStringLiteral("Team/docs/") + badName)->permissions = permissions;
        }
        // The fault must be in place before the dialog is made, or the request could be answered
        // normally. Zero stands for no fault.
        if (faultStatus)
            _fixture->server.addFault(ServerFault::on("PROPFIND", _fixture->davPath(QStringLiteral("Team/docs/") + badName)).answer(faultStatus));

        auto dialog = makeDialog(QStringLiteral("docs/") + badName, InvalidFilenameDialog::FileLocation::RemoteFile);
        // No event loop has run since the dialog was made, so the answer can't have been handled
        // yet and the waiting text must still be there.
        QCOMPARE(labelText(*dialog, "errorLabel"), QStringLiteral("Checking rename permissions …"));
        QTRY_COMPARE_WITH_TIMEOUT(_fixture->server.requests("PROPFIND", _fixture->davPath(QStringLiteral("Team/docs/") + badName)).size(), 1, timeout);
        // The server having seen the request doesn't mean the dialog has handled the reply, so
        // this waits for the text to change before the field is examined.
        QTRY_VERIFY_WITH_TIMEOUT(labelText(*dialog, "errorLabel") != QStringLiteral("Checking rename permissions …"), timeout);
        const bool allowed = error.isEmpty();
        QCOMPARE(nameField(*dialog)->isEnabled(), allowed);
        if (!allowed)
            QCOMPARE(labelText(*dialog, "errorLabel"), error);
        // Holds for the allowed rows too, as no new name has been typed.
        QVERIFY(!okButton(*dialog)->isEnabled());
    }

    // The last two columns are independent: a name can be unfit for renaming and still be offered
    // as it is, as "blanks only" shows, or be fit for both, as with a leading blank.
    void nameCheck_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("okEnabled");
        QTest::addColumn<bool>("useInvalidName");
        // The question mark occurs twice in the name but is expected once in the message.
        QTest::newRow("illegal characters") << QStringLiteral("a:b?c?")
                                            << QStringLiteral("Filename contains illegal characters: : ?") << false << false;
        QTest::newRow("trailing dot") << QStringLiteral("report.") << QStringLiteral("Filename contains illegal characters: ")
                                      << false << false;
        QTest::newRow("current name") << badName << QStringLiteral("Filename contains illegal characters: :") << false << false;
        QTest::newRow("empty") << QString() << QString() << false << false;
        // The rename strips outer blanks, which would leave nothing of this name, so OK is off.
        QTest::newRow("blanks only") << QStringLiteral("   ") << QStringLiteral("Filename contains leading and trailing spaces.")
                                     << false << true;
        // OK stays on because the blank is stripped when renaming;
        // fileUnknownToServerIsRenamedLocally() follows this same name to "report.txt".
        QTest::newRow("leading blank") << QStringLiteral(" report.txt") << QStringLiteral("Filename contains leading spaces.")
                                       << true << true;
        QTest::newRow("trailing blank") << QStringLiteral("report.txt ") << QStringLiteral("Filename contains trailing spaces.")
                                        << true << true;
        QTest::newRow("listed but allowed") << QStringLiteral("&,;~") << QString() << true << false;
    }

    void nameCheck()
    {
        QFETCH(QString, name);
        QFETCH(QString, error);
        QFETCH(bool, okEnabled);
        QFETCH(bool, useInvalidName);
        // With LocalFile the field is usable at once, so unlike openForServerFile() nothing has to
        // be waited for.
        auto dialog = makeDialog(badName, InvalidFilenameDialog::FileLocation::LocalFile);
        QVERIFY(nameField(*dialog)->isEnabled());
        // QLineEdit reports a change only if the text differs. Going through another name makes
        // the next setText() a real change in each row, also in the one that sets the current
        // name.
        nameField(*dialog)->setText(QStringLiteral("other.txt"));
        nameField(*dialog)->setText(name);
        QCOMPARE(labelText(*dialog, "errorLabel"), error);
        QCOMPARE(okButton(*dialog)->isEnabled(), okEnabled);
        QCOMPARE(buttonWithText(*dialog, QStringLiteral("Use invalid name")) != nullptr, useInvalidName);
        QCOMPARE(okButton(*dialog)->text(), QStringLiteral("Rename file"));
    }

    void renamesOnServer()
    {
        auto dialog = openForServerFile();
        dialog->show();
        nameField(*dialog)->setText(QStringLiteral("new.txt"));
        okButton(*dialog)->click();
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->isVisible(), timeout);
        QCOMPARE(dialog->result(), int(QDialog::Accepted));

        // Only a MOVE of the old path is counted, so this also proves which file was moved.
        const auto moves = _fixture->server.requests("MOVE", _fixture->davPath(QStringLiteral("Team/docs/") + badName));
        QCOMPARE(moves.size(), 1);
        QCOMPARE(moves.first().header("Destination"), QByteArray("/remote.php/dav/files/alice/Team/docs/new.txt"));
        // "F" tells a WebDAV server to refuse instead of replacing an existing file, which covers
        // a file that turns up between the dialog's own check of the new name and the move.
        QCOMPARE(moves.first().header("Overwrite"), QByteArray("F"));
        QVERIFY(_fixture->tree().find(QStringLiteral("Team/docs/new.txt")));
    }

    void refusesBeforeMoving_data()
    {
        QTest::addColumn<int>("destinationFault"); // 0: the name is taken
        QTest::addColumn<QString>("error");
        QTest::newRow("taken") << 0 << takenMessage;
        QTest::newRow("check failed")
            << 500 << QStringLiteral("Could not check whether the new name is free on the server (error 500).");
    }

    // The obstacle is set up after the dialog has its permissions and before the click, so it is
    // met by the check of the new name: either new.txt exists, or the PROPFIND for it fails.
    void refusesBeforeMoving()
    {
        QFETCH(int, destinationFault);
        QFETCH(QString, error);
        auto dialog = openForServerFile();
        dialog->show();
        if (destinationFault)
            _fixture->server.addFault(ServerFault::on("PROPFIND", _fixture->davPath(QStringLiteral("Team/docs/new.txt"))).answer(destinationFault));
        else
            _fixture->writeRemote(QStringLiteral("Team/docs/new.txt"));
        nameField(*dialog)->setText(QStringLiteral("new.txt"));
        okButton(*dialog)->click();
        QTRY_COMPARE_WITH_TIMEOUT(labelText(*dialog, "errorLabel"), error, timeout);
        QVERIFY(dialog->isVisible());
        // Asked without a path, so a MOVE of whatever file would fail the test.
        QVERIFY(_fixture->server.requests("MOVE").isEmpty());
        QVERIFY(_fixture->tree().find(QStringLiteral("Team/docs/") + badName));
    }

    // The file is written to the local folder only, so the rename has to happen on disk and no
    // MOVE may reach the server.
    void fileUnknownToServerIsRenamedLocally()
    {
        _fixture->writeLocal(QStringLiteral("docs/") + badName, "mine");
        auto dialog = makeDialog(QStringLiteral("docs/") + badName, InvalidFilenameDialog::FileLocation::LocalFile);
        dialog->show();
        // The leading blank is typed on purpose: the file must end up as "docs/report.txt" without
        // it.
        nameField(*dialog)->setText(QStringLiteral(" report.txt"));
        okButton(*dialog)->click();
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->isVisible(), timeout);
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
        QVERIFY(QFileInfo::exists(_folder->path() + QStringLiteral("docs/report.txt")));
        QVERIFY(!QFileInfo::exists(_folder->path() + QStringLiteral("docs/") + badName));
        QVERIFY(_fixture->server.requests("MOVE").isEmpty());
    }

    void useInvalidNameIsAcceptedBySync()
    {
        const QString name = QStringLiteral(" report.txt");
        _fixture->writeLocal(name, "mine");
        auto dialog = makeDialog(name, InvalidFilenameDialog::FileLocation::LocalFile);
        QSignalSpy accepted(dialog.get(), &InvalidFilenameDialog::acceptedInvalidName);
        // The dialog only announces the choice; the folder learns of it through this connection,
        // without which the sync below would not know that the name was accepted.
        connect(dialog.get(), &InvalidFilenameDialog::acceptedInvalidName, _folder, &Folder::acceptInvalidFileName);
        dialog->show();
        // Nothing has been typed yet: the dialog also checks the name it opens with.
        QCOMPARE(labelText(*dialog, "errorLabel"), QStringLiteral("Filename contains leading spaces."));
        QVERIFY(saveScreenshot(dialog.get(), QStringLiteral("invalid-filename")));

        QAbstractButton *useInvalidName = buttonWithText(*dialog, QStringLiteral("Use invalid name"));
        QVERIFY(useInvalidName);
        useInvalidName->click();
        QCOMPARE(accepted.size(), 1);
        QCOMPARE(accepted.first().first().toString(), _folder->path() + name);
        QVERIFY(!dialog->isVisible());
        // Keeping the name closes the dialog as rejected, since nothing was renamed. The signal,
        // not the result, tells this choice from a cancel.
        QCOMPARE(dialog->result(), int(QDialog::Rejected));

        QVERIFY(runFolder(_folder));
        // The blank must survive the upload: the server path is "Team/ report.txt".
        QTRY_VERIFY_WITH_TIMEOUT(_fixture->tree().find(QStringLiteral("Team/") + name), timeout);
    }
};

// The dialog is a widget and needs a QApplication, which this macro creates.
QTEST_MAIN(TestInvalidFilenameDialog)
#include "testinvalidfilenamedialog.moc"
