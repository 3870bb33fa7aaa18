// SPDX-License-Identifier: GPL-2.0-or-later
// The settings window: its buttons per account (newest first), General and Network, the short
// two-line account names, following added and removed accounts, restyling, shortcuts, geometry
// and the user's details fetched from the server.
#include "account.h"
#include "accountmanager.h"
#include "accountsettings.h"
#include "accountstate.h"
#include "configfile.h"
#include "folderman.h"
#include "darkpalette.h"
#include "logbrowser.h"
#include "netfixture.h"
#include "screenshot.h"
#include "settingsdialog.h"
#include "skarvelgui.h"
#include "testserver.h"
#include "user.h"
#include "usermodel.h"

#include <QApplication>
#include <QFontMetrics>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <memory>

using namespace SKV;
using namespace SKV::Test;

namespace {

const int waitMs = 5000;

// The account manager makes the state and deletes it again in cleanup(), so callers must not
// delete the pointer they get.
AccountState *addAccount(const TestServer &server, const QString &user)
{
    AccountState *state = AccountManager::instance()->addAccount(makeAccount(server, user, QStringLiteral("secret")));
    state->setState(AccountState::Connected);
    return state;
}

// Finds the toolbar by type, at any depth. The helpers below use the result unchecked, so the
// dialog must have built its toolbar before they are called.
QToolBar *toolBar(SettingsDialog *dialog)
{
    return dialog->findChild<QToolBar *>();
}

// The texts of the toolbar's buttons, left to right; the spacer reads "|".
QStringList buttonTexts(SettingsDialog *dialog)
{
    QStringList texts;
    // Page buttons are checkable and the spacer is not, which tells them apart. iconText() is read
    // because it holds the short two-line name, while text() keeps the full display name.
    for (QAction *action : toolBar(dialog)->actions())
        texts << (action->isCheckable() ? action->iconText() : QStringLiteral("|"));
    return texts;
}

// Matches text() exactly, so an account is found by its display name even though its button shows
// the shorter iconText(). Returns null when no action matches.
QAction *buttonFor(SettingsDialog *dialog, const QString &text)
{
    for (QAction *action : toolBar(dialog)->actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

// Opaque right into its corners, so a transparent corner in the icon can only come from the
// dialog's cropping.
QImage redSquare()
{
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(Qt::red);
    return image;
}

// Renders the icon at one fixed size, which lets two states of a button be compared pixel by
// pixel.
QImage iconImage(QAction *action)
{
    return action->icon().pixmap(QSize(32, 32)).toImage();
}

// Skips hidden windows, so null means that the log window was closed or was never opened.
LogBrowser *visibleLogBrowser()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *browser = qobject_cast<LogBrowser *>(widget); browser && browser->isVisible())
            return browser;
    }
    return nullptr;
}

} // namespace

// The server, the folder manager and the GUI object live through the whole run, while accounts and
// the settings file are removed after each test. A test adds its accounts first and then opens a
// dialog, which it destroys on return, before cleanup() deletes the accounts.
class TestSettingsDialog : public QObject
{
    Q_OBJECT
    std::unique_ptr<FolderMan> _folderMan; // the account pages list its folders
    std::unique_ptr<skarvelGui> _gui;
    TestServer _server;
    // Host and port as they appear in the second line of a button; the port is known only once the
    // server has started.
    QString _host;

    // The caller owns the dialog. It has been shown but is not necessarily active yet, so tests
    // that send keys activate it first.
    std::unique_ptr<SettingsDialog> openDialog()
    {
        auto dialog = std::make_unique<SettingsDialog>(_gui.get());
        dialog->show();
        return dialog;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(startServer(_server));
        // The display name differs from the login "bob", so a button that still shows the login
        // can be told from one updated with the server's details.
        _server.addUser(QStringLiteral("bob"), QStringLiteral("secret"), QStringLiteral("Bob B."));
        _host = QStringLiteral("127.0.0.1:%1").arg(_server.url().port());
        _folderMan = std::make_unique<FolderMan>();
        _gui = std::make_unique<skarvelGui>(nullptr);
    }
    void cleanup()
    {
        for (const AccountStatePtr &state : AccountManager::instance()->accounts())
            AccountManager::instance()->deleteAccount(state.data());
        // Geometry saved by one dialog would otherwise be restored by the dialogs of later tests.
        QFile::remove(ConfigFile().configFile());
    }

    // Bob is added last, so his button must be leftmost and his page shown without a click. The
    // other pages are then reached through their buttons.
    void newestAccountComesFirstAndIsShown()
    {
        AccountState *alice = addAccount(_server, QStringLiteral("alice"));
        AccountState *bob = addAccount(_server, QStringLiteral("bob"));
        auto dialog = openDialog();
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Vantora Settings"));
        QCOMPARE(dialog->objectName(), QStringLiteral("Settings"));
        QVERIFY(!(dialog->windowFlags() & Qt::WindowContextHelpButtonHint));
        // mid(2) leaves out the two account buttons, whose texts may still change when the server
        // answers; the rest of the bar is fixed from the start.
        QCOMPARE(buttonTexts(dialog.get()).mid(2),
                 (QStringList{QStringLiteral("|"), QStringLiteral("General"), QStringLiteral("Network")}));
        // The user's details from the server rename the buttons; the tool tips keep the first name.
        const QString bobButton = QStringLiteral("Bob B.\n") + _host;
        QTRY_COMPARE_WITH_TIMEOUT(buttonTexts(dialog.get()).first(), bobButton, waitMs);
        QCOMPARE(buttonTexts(dialog.get()).at(1), QStringLiteral("alice\n") + _host);
        QCOMPARE(toolBar(dialog.get())->actions().first()->toolTip(), bob->account()->displayName());

        auto *page = qobject_cast<AccountSettings *>(dialog->currentPage());
        QVERIFY(page);
        QCOMPARE(page->accountsState(), bob);
        QCOMPARE(page->objectName(), QStringLiteral("accountSettings_") + bob->account()->displayName());

        // Connected only after the dialog is open, so the selection of the first page is not
        // counted and one click must give exactly one signal.
        QSignalSpy switched(dialog.get(), &SettingsDialog::currentPageChanged);
        buttonFor(dialog.get(), QStringLiteral("Network"))->trigger();
        QCOMPARE(switched.count(), 1);
        QCOMPARE(dialog->currentPage()->metaObject()->className(), "SKV::NetworkSettings");
        buttonFor(dialog.get(), alice->account()->displayName())->trigger();
        QCOMPARE(qobject_cast<AccountSettings *>(dialog->currentPage())->accountsState(), alice);
    }

    // User ids follow the order in which accounts were added, alice 0 and bob 1, the opposite of
    // the toolbar's order. Adding bob does not make him current; showing his issues list does.
    void issuesListSwitchesTheTrayToTheAccount()
    {
        addAccount(_server, QStringLiteral("alice"));
        AccountState *bob = addAccount(_server, QStringLiteral("bob"));
        QCOMPARE(UserModel::instance()->currentUserId(), 0);
        auto dialog = openDialog();
        dialog->showIssuesList(bob);
        QCOMPARE(UserModel::instance()->currentUserId(), 1);
        QCOMPARE(UserModel::instance()->currentUser()->accountState().data(), bob);
    }

    // The same action is read before and after each change: the avatar replaces the icon on the
    // existing button, so the pointer stays usable.
    void avatarBecomesTheIcon()
    {
        AccountState *alice = addAccount(_server, QStringLiteral("alice"));
        auto dialog = openDialog();
        QAction *button = buttonFor(dialog.get(), alice->account()->displayName());
        const QImage plain = iconImage(button);
        alice->account()->setAvatar(redSquare());
        QVERIFY(iconImage(button) != plain);
        // Cropped to a disc: the corners are transparent.
        QCOMPARE(qAlpha(iconImage(button).pixel(0, 0)), 0);
        // A null avatar leaves the icon alone.
        const QImage avatar = iconImage(button);
        alice->account()->setAvatar(QImage());
        QCOMPARE(iconImage(button), avatar);
    }

    // The default ports 80 and 443 are dropped and 8443 is kept. A width of 0 means no shortening.
    void shortDisplayName_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("user");
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("expected");
        QTest::newRow("port 80") << "http://host.example:80" << "ann" << 0 << "ann\nhost.example";
        QTest::newRow("port 443") << "https://host.example:443" << "ann" << 0 << "ann\nhost.example";
        QTest::newRow("no port") << "https://host.example" << "ann" << 0 << "ann\nhost.example";
        QTest::newRow("port 8443") << "https://host.example:8443" << "ann" << 0 << "ann\nhost.example:8443";
        const QString longUser = QStringLiteral("a-very-long-user-name-that-does-not-fit");
        const QString longHost = QStringLiteral("a.very.long.host.name.that.does.not.fit.example");
        // The expected text is computed with the application's font, since the point where it is
        // cut depends on the installed fonts. The user name loses its end; the host loses its
        // middle, so its ending stays readable.
        const QFontMetrics metrics(QGuiApplication::font());
        const int width = 60;
        QTest::newRow("elided") << QStringLiteral("https://") + longHost << longUser << width
                                << metrics.elidedText(longUser, Qt::ElideRight, width) + QLatin1Char('\n')
                                       + metrics.elidedText(longHost, Qt::ElideMiddle, width);
    }
    void shortDisplayName()
    {
        QFETCH(QString, url);
        QFETCH(QString, user);
        QFETCH(int, width);
        QFETCH(QString, expected);
        AccountPtr account = Account::create();
        account->setUrl(QUrl(url));
        account->setDavUser(user);
        QCOMPARE(SettingsDialog::shortDisplayNameForSettings(account.data(), width), expected);
        // Makes sure the name was really cut. With a font narrow enough to fit 60 pixels, the row
        // would otherwise pass without testing any shortening. U+2026 is the ellipsis.
        if (width > 0)
            QVERIFY(expected.contains(QChar(0x2026)));
    }

    // Removing the shown account moves to the remaining one; removing the last account closes the
    // window, whichever page is shown.
    void removingAccounts()
    {
        AccountState *alice = addAccount(_server, QStringLiteral("alice"));
        AccountState *bob = addAccount(_server, QStringLiteral("bob"));
        auto dialog = openDialog();
        QTRY_COMPARE(qobject_cast<AccountSettings *>(dialog->currentPage())->accountsState(), bob);
        // The page is destroyed some time after its account is removed. The QPointer turns null at
        // that moment, which the wait below looks for.
        QPointer<QWidget> bobPage = dialog->currentPage();

        AccountManager::instance()->deleteAccount(bob);
        QCOMPARE(qobject_cast<AccountSettings *>(dialog->currentPage())->accountsState(), alice);
        QTRY_VERIFY(!bobPage);
        // Left are alice, the spacer, General and Network.
        QCOMPARE(buttonTexts(dialog.get()).size(), 4);
        QVERIFY(dialog->isVisible());

        // Removing a page that is not shown keeps the current one.
        buttonFor(dialog.get(), QStringLiteral("General"))->trigger();
        QWidget *general = dialog->currentPage();
        AccountManager::instance()->deleteAccount(alice);
        QCOMPARE(dialog->currentPage(), general);
        QVERIFY(!dialog->isVisible());
    }

    void closingSavesAndRestoresGeometry()
    {
        addAccount(_server, QStringLiteral("alice"));
        auto dialog = openDialog();
        // Taken relative to the minimum, so the size is allowed whatever the font or style, and
        // differs from the minimum the layout asks for.
        const QSize size = dialog->minimumSizeHint() + QSize(100, 50);
        dialog->resize(size);
        QApplication::setActiveWindow(dialog.get());
        // Shortcuts are delivered to the active window, so the key press has to wait for the
        // activation.
        QVERIFY(QTest::qWaitForWindowActive(dialog.get()));
        QTest::keyClick(dialog.get(), Qt::Key_W, Qt::ControlModifier);
        QVERIFY(!dialog->isVisible());
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
        QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
        QVERIFY(!settings.value(QStringLiteral("Settings/geometry")).toByteArray().isEmpty());

        // Never shown: the saved size has to be restored by the constructor alone.
        SettingsDialog again(_gui.get());
        QCOMPARE(again.size(), size);
    }

    // F12 and Ctrl+L act on the same log window: the first key opens it and the second closes it
    // again.
    void logShortcutsToggleTheLogWindow()
    {
        addAccount(_server, QStringLiteral("alice"));
        auto dialog = openDialog();
        QSignalSpy activated(dialog.get(), &SettingsDialog::onActivate);
        QSignalSpy showing(_gui.get(), &skarvelGui::isShowingSettingsDialog);
        QApplication::setActiveWindow(dialog.get());
        QVERIFY(QTest::qWaitForWindowActive(dialog.get()));
        QVERIFY(!activated.isEmpty());
        QVERIFY(!showing.isEmpty());

        QTest::keyClick(dialog.get(), Qt::Key_F12);
        QVERIFY(visibleLogBrowser());
        // The log window may have taken the activation when it opened, so the dialog must be made
        // active again before it can receive the next shortcut.
        QApplication::setActiveWindow(dialog.get());
        QVERIFY(QTest::qWaitForWindowActive(dialog.get()));
        QTest::keyClick(dialog.get(), Qt::Key_L, Qt::ControlModifier);
        QVERIFY(!visibleLogBrowser());
    }

    void paletteChangeRestyles()
    {
        AccountState *alice = addAccount(_server, QStringLiteral("alice"));
        auto dialog = openDialog();
        alice->account()->setAvatar(redSquare());
        QAction *general = buttonFor(dialog.get(), QStringLiteral("General"));
        QAction *account = buttonFor(dialog.get(), alice->account()->displayName());
        const QImage lightGeneral = iconImage(general);
        const QImage avatar = iconImage(account);
        QCOMPARE(general->property("iconPath").toString(), QStringLiteral(":/client/theme/settings.svg"));
        QVERIFY(saveScreenshot(dialog.get(), QStringLiteral("settings-window")));

        // Connected before the palette changes, so a signal sent during the change itself is not
        // missed.
        QSignalSpy restyled(dialog.get(), &SettingsDialog::styleChanged);
        {
            // The block bounds the lifetime of the dark palette; the comparisons and the second
            // screenshot have to stay inside it.
            DarkPalette dark;
            QTRY_VERIFY(!restyled.isEmpty());
            QVERIFY(iconImage(general) != lightGeneral);
            // The avatar gives way to the account icon until it changes again.
            QVERIFY(iconImage(account) != avatar);
            const QPalette pal = dialog->palette();
            // The colour is read from the dialog after the change, so the style sheet must have
            // been rebuilt from the new palette and not kept from the light one.
            QVERIFY(toolBar(dialog.get())->styleSheet().contains(QStringLiteral("background: %1;").arg(pal.base().color().name())));
            QVERIFY(saveScreenshot(dialog.get(), QStringLiteral("settings-window-dark")));
        }
    }
};

QTEST_MAIN(TestSettingsDialog)
#include "testsettingsdialog.moc"
