// SPDX-License-Identifier: GPL-2.0-or-later
// The new-folder dialog over a temporary destination: the proposed free name, the warning while
// typing a taken name, names that are refused and a destination that cannot be written.
#include "filepermissions.h"
#include "foldercreationdialog.h"
#include "screenshot.h"
#include "scriptedprompt.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace SKV;
using namespace SKV::Test;

namespace {

// Looks the field up by object name on each call. findChild gives null when no child has that
// name, and the tests use the result unchecked, so renaming the widget in the dialog has to be
// matched here.
QLineEdit *nameEdit(FolderCreationDialog &dialog)
{
    return dialog.findChild<QLineEdit *>(QStringLiteral("newFolderNameEdit"));
}

QLabel *errorLabel(FolderCreationDialog &dialog)
{
    return dialog.findChild<QLabel *>(QStringLiteral("labelErrorMessage"));
}

// click() runs the connected slots before it returns, so the tests can check the outcome on the
// next line without waiting.
void clickOk(FolderCreationDialog &dialog)
{
    dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
}

// The sorted entries of a folder, hidden ones included.
QStringList entries(const QString &path)
{
    return QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

} // namespace

// Each test has its own temporary folder and dialog, so the slots share no state and can run
// singly.
class TestFolderCreationDialog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void proposesTheFirstFreeName()
    {
        QTemporaryDir dir;
        QDir(dir.path()).mkdir(QStringLiteral("New folder"));
        QDir(dir.path()).mkdir(QStringLiteral("New folder (2)"));
        QFile file(dir.filePath(QStringLiteral("New folder (3)"))); // a file does not take the name
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();

        FolderCreationDialog dialog(dir.path());
        dialog.show();
        QCOMPARE(nameEdit(dialog)->text(), QStringLiteral("New folder (3)"));
        // The whole proposal is selected, so typing replaces it. Otherwise the keys sent next
        // would give a mix of both names instead of "New folder".
        QCOMPARE(nameEdit(dialog)->selectedText(), QStringLiteral("New folder (3)"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Create new folder"));
        QVERIFY(!errorLabel(dialog)->isVisible());

        // Typing a taken name warns; clearing the field hides the warning again.
        QTest::keyClicks(nameEdit(dialog), QStringLiteral("New folder"));
        QVERIFY(nameEdit(dialog)->text() == QLatin1String("New folder"));
        // isVisible() is true only while the parent window is shown too, hence the show() before
        // these checks.
        QVERIFY(errorLabel(dialog)->isVisible());
        QCOMPARE(errorLabel(dialog)->text(), QStringLiteral("Folder already exists"));
        nameEdit(dialog)->selectAll();
        QVERIFY(saveScreenshot(&dialog, QStringLiteral("folder-creation")));
        nameEdit(dialog)->clear();
        // An empty field shows no warning here, yet accepting it is refused with "Folder already
        // exists", see the "empty" row of refusedNames.
        QVERIFY(!errorLabel(dialog)->isVisible());
    }

    void createsTheFolder()
    {
        QTemporaryDir dir;
        FolderCreationDialog dialog(dir.path());
        QSignalSpy created(&dialog, &FolderCreationDialog::folderCreated);
        dialog.show();
        nameEdit(dialog)->setText(QStringLiteral("Reports"));
        clickOk(dialog);
        QCOMPARE(created.size(), 1);
        QCOMPARE(created.first().first().toString(), dir.path() + QStringLiteral("/Reports"));
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral("Reports"))).isDir());
        // A new dialog starts with the result Rejected, so this value can only come from accepting
        // it.
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(!dialog.isVisible());
    }

    void refusedNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("error");
        QTest::newRow("existing") << "Taken" << "Folder already exists";
        // Joined to the destination, "", "." and ".." all lead to a folder that is there already:
        // the destination itself or its parent. That is why they count as taken and not as
        // invalid.
        QTest::newRow("empty") << "" << "Folder already exists";
        QTest::newRow("dot") << "." << "Folder already exists";
        QTest::newRow("dot dot") << ".." << "Folder already exists";
        QTest::newRow("two levels") << "Taken/b" << "Invalid folder name";
        QTest::newRow("outside") << "../x" << "Invalid folder name";
        // The NUL is added as a QChar because a plain literal would end at it and arrive as "a".
        QTest::newRow("nul") << QStringLiteral("a") + QChar(0) + QStringLiteral("b") << "Invalid folder name";
    }
    void refusedNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, error);
        QTemporaryDir parent;
        // The destination lies one level down, so a folder made by "../x" would land in parent and
        // show up in its listing.
        const QString destination = parent.filePath(QStringLiteral("dest"));
        QVERIFY(QDir().mkpath(destination + QStringLiteral("/Taken")));
        FolderCreationDialog dialog(destination);
        QSignalSpy created(&dialog, &FolderCreationDialog::folderCreated);
        dialog.show();
        nameEdit(dialog)->setText(name);
        clickOk(dialog);
        QVERIFY(dialog.isVisible());
        QVERIFY(errorLabel(dialog)->isVisible());
        QCOMPARE(errorLabel(dialog)->text(), error);
        QVERIFY(created.isEmpty());
        // The three listings cover the places a refused name could reach: the parent for "../x",
        // the destination itself, and Taken for "Taken/b".
        QCOMPARE(entries(parent.path()), QStringList{QStringLiteral("dest")});
        QCOMPARE(entries(destination), QStringList{QStringLiteral("Taken")});
        QVERIFY(entries(destination + QStringLiteral("/Taken")).isEmpty());
    }

    void readOnlyDestinationEndsRejected()
    {
        if (!obeyFilePermissions())
            QSKIP("file permissions do not bind here");
        QTemporaryDir dir;
        // Read and execute without write: the folder can be listed and entered, but nothing can be
        // created in it.
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner));
        ScriptedPrompt prompt;
        FolderCreationDialog dialog(dir.path());
        QSignalSpy created(&dialog, &FolderCreationDialog::folderCreated);
        dialog.show();
        // The proposed name is left as it is, so the failure comes from creating the folder and
        // not from the name.
        clickOk(dialog);
        QCOMPARE(prompt.asked(), QStringList{QStringLiteral("folder-creation-error")});
        QCOMPARE(prompt.lastMessage().text, QStringLiteral("Could not create a folder! Check your write permissions."));
        QCOMPARE(prompt.lastMessage().title, QStringLiteral("Error"));
        QVERIFY(created.isEmpty());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        // Rejected is also the result of a dialog that was never answered; that it is hidden shows
        // it has ended.
        QVERIFY(!dialog.isVisible());
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
};

QTEST_MAIN(TestFolderCreationDialog)
#include "testfoldercreationdialog.moc"
