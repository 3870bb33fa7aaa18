// SPDX-License-Identifier: GPL-2.0-or-later
// Every window of the program on small screens, at the default font and at 20 points: once
// shown it lies inside the screen's available area, and each of its controls can be reached
// with the mouse (after scrolling where it sits in a scroll area). Headings follow the font.
#include "accountmanager.h"
#include "accountsettings.h"
#include "configfile.h"
#include "conflictdialog.h"
#include "desktopsession.h"
#include "e2eendpoint.h"
#include "flow2authwidget.h"
#include "folderfixture.h"
#include "folderwizard.h"
#include "logbrowser.h"
#include "screenfit.h"
#include "screenshot.h"
#include "scriptedprompt.h"
#include "settingsdialog.h"
#include "skarvelgui.h"
#include "skarvelwizard.h"
#include "systray.h"
#include "trayqml.h"
#include "usermodel.h"
#include "wizardpageid.h"

#include <KMessageWidget>
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QQuickItem>
#include <QScopeGuard>
#include <QScrollBar>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTest>

#include <functional>
#include <memory>

using namespace SKV;
using namespace SKV::Test;

namespace {

// Opens each window with a pretended screen area and font and measures whether it can be used
// there. windowsFitTheScreen() sets area and font, then picks a show function that prepares
// accounts, folders or a tray engine and passes the window to checkWidgetWindow() or
// checkQuickWindow(). Those save a screenshot, compare the frame with the area and gather problems
// as texts, where an empty list means success. Area, font, account manager and tray are global to
// the process, so guards and cleanup() put them back after each row.
const QString alice = QStringLiteral("alice");
const int largePointSize = 20;

// The data table carries these as int, and windowsFitTheScreen() casts them back for its switch.
enum class Kind { Settings, AccountPage, Mnemonic, ConflictDialog, Log, AccountWizard, FolderWizard, Conflicts, FileDetails, Tray, UserStatus };

QString describe(const QRect &rect)
{
    // A frame at 0,24 that is 800 wide and 576 high reads "0,24 800x576" in a failure message.
    return QStringLiteral("%1,%2 %3x%4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
}

// Whether the mouse reaches the control: scrolled into view, its centre inside the area, the
// window, and no other widget over it.
QString unreachable(QWidget *window, QWidget *control, const QRect &area)
{
    // Goes up through every ancestor below the window, so with nested scroll areas the inner one
    // is scrolled first and then the outer ones.
    for (QWidget *parent = control->parentWidget(); parent && parent != window; parent = parent->parentWidget()) {
        // The whole control, not only a line edit's text cursor as ensureWidgetVisible() would.
        if (auto *scrollArea = qobject_cast<QScrollArea *>(parent)) {
            // ensureVisible() expects coordinates of the scrolled content, not of the viewport.
            // Half the control's size as margin asks for the whole control around its centre.
            const QPoint centre = control->mapTo(scrollArea->widget(), control->rect().center());
            scrollArea->ensureVisible(centre.x(), centre.y(), control->width() / 2, control->height() / 2);
        }
    }
    // Taken only after the scrolling, which moves the control on the screen.
    const QPoint centre = control->mapToGlobal(control->rect().center());
    const QString name = control->objectName() + QLatin1Char(' ') + control->property("text").toString();
    // Both tests are needed: a point can lie on the screen but outside the window, or in a window
    // that sticks out of the screen.
    if (!area.contains(centre) || !window->geometry().contains(centre))
        return name + QStringLiteral(" at ") + describe(QRect(control->mapToGlobal(QPoint()), control->size()))
            + QStringLiteral(" in ") + describe(window->geometry());
    // childAt() gives the innermost child at the point, or null where there is none. A child of
    // the control itself, such as the edit field of a combo box, counts as a hit on the control.
    QWidget *hit = window->childAt(window->mapFromGlobal(centre));
    if (hit != control && !control->isAncestorOf(hit))
        return name + QStringLiteral(" covered by ") + (hit ? QString::fromLatin1(hit->metaObject()->className()) : QString());
    return QString();
}

// A button narrower than its text asks for shows the text cut.
QString cutText(QAbstractButton *button)
{
    // sizeHint() is the width at which the text fits on one line; a button without text has
    // nothing to cut.
    if (button->text().isEmpty() || button->width() >= button->sizeHint().width())
        return QString();
    // A text that wraps is whole where the button is as tall as its lines.
    if (button->hasHeightForWidth() && button->width() >= button->minimumSizeHint().width()
        && button->height() >= button->heightForWidth(button->width()))
        return QString();
    return button->objectName() + QLatin1Char(' ') + button->text() + QStringLiteral(" cut: ")
        + QString::number(button->width()) + QStringLiteral(" of ") + QString::number(button->sizeHint().width());
}

// Texts that stand over one another, or a wrapped text cut at its foot.
QStringList overlappingTexts(QWidget *window)
{
    QList<QLabel *> labels;
    for (QLabel *label : window->findChildren<QLabel *>()) {
        // The window() comparison leaves out labels that belong to a separate window parented to
        // this one.
        if (label->isVisible() && label->window() == window && !label->text().isEmpty())
            labels.append(label);
    }
    QStringList found;
    for (int i = 0; i < labels.size(); ++i) {
        // Mapped to the window, labels with different parents can be compared in one coordinate
        // system.
        const QRect a(labels[i]->mapTo(window, QPoint()), labels[i]->size());
        // A wrapped label needs more height the narrower it is, so its height is compared with
        // what its present width calls for.
        if (labels[i]->wordWrap() && labels[i]->height() < labels[i]->heightForWidth(labels[i]->width()))
            found.append(labels[i]->text().left(40) + QStringLiteral(" cut at its foot"));
        // Starting at i + 1 looks at each pair once and never compares a label with itself.
        for (int j = i + 1; j < labels.size(); ++j) {
            const QRect b(labels[j]->mapTo(window, QPoint()), labels[j]->size());
            // A label placed inside another overlaps it by design and is no fault.
            if (a.intersects(b) && !labels[i]->isAncestorOf(labels[j]) && !labels[j]->isAncestorOf(labels[i]))
                found.append(labels[i]->text().left(40) + QStringLiteral(" over ") + labels[j]->text().left(40));
        }
    }
    return found;
}

QStringList unreachableControls(QWidget *window, const QRect &area)
{
    QStringList found;
    QList<QWidget *> controls;
    for (QWidget *child : window->findChildren<QWidget *>()) {
        // Buttons, combo boxes and line edits are what the mouse has to reach. The edit field
        // inside a combo box is skipped, as the combo box already stands for it.
        if (child->isVisible() && child->window() == window
            && (qobject_cast<QAbstractButton *>(child) || qobject_cast<QComboBox *>(child) || qobject_cast<QLineEdit *>(child))
            && !qobject_cast<QComboBox *>(child->parentWidget()))
            controls.append(child);
    }
    for (QWidget *control : controls) {
        // Each check may scroll the window's areas, so a control is measured right after its own
        // scrolling and not from positions collected beforehand.
        const QString problem = unreachable(window, control, area);
        if (!problem.isEmpty())
            found.append(problem);
        if (auto *button = qobject_cast<QAbstractButton *>(control)) {
            const QString cut = cutText(button);
            if (!cut.isEmpty())
                found.append(cut);
        }
    }
    return found + overlappingTexts(window);
}

bool insideFlickable(QQuickItem *item)
{
    // Begins at the parent, so an item that is itself a flickable does not count as inside one.
    for (QQuickItem *parent = item->parentItem(); parent; parent = parent->parentItem()) {
        if (parent->inherits("QQuickFlickable"))
            return true;
    }
    return false;
}

void collectButtons(QQuickItem *item, QList<QQuickItem *> *buttons)
{
    // Hiding an item hides its children, so the whole branch can be left out.
    if (!item->isVisible())
        return;
    // An item of zero width or height shows nothing to click. The children are visited whether or
    // not the item itself is taken.
    if (item->inherits("QQuickAbstractButton") && item->width() > 0 && item->height() > 0 && !insideFlickable(item))
        buttons->append(item);
    for (QQuickItem *child : item->childItems())
        collectButtons(child, buttons);
}

// Buttons in a list are reached by scrolling it; every other one must lie inside the window.
QStringList unreachableControls(QQuickWindow *window, const QRect &area)
{
    QList<QQuickItem *> buttons;
    collectButtons(window->contentItem(), &buttons);
    QStringList found;
    for (QQuickItem *button : buttons) {
        // The centre is worked out in the button's own coordinates and mapped to the screen, to be
        // comparable with both the area and the window's geometry.
        const QPoint centre = button->mapToGlobal(QPointF(button->width() / 2, button->height() / 2)).toPoint();
        if (!area.contains(centre) || !window->geometry().contains(centre))
            found.append(button->objectName() + QLatin1Char(' ') + button->property("text").toString());
    }
    return found;
}

QQuickWindow *topLevelQuickWindow(const QString &objectName, const QString &title = QString())
{
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (window->isVisible() && (window->objectName() == objectName || (!title.isEmpty() && window->title() == title)))
            return qobject_cast<QQuickWindow *>(window);
    }
    // Null tells the caller that no visible window matched, so the result has to be checked before
    // use.
    return nullptr;
}

// A sync folder of alice on the test server with a conflict and its copy.
struct ConflictFolder
{
    FolderFixture fixture;
    // The initialiser uses fixture, so this member must stay declared after it.
    Folder *folder = fixture.addFolder(fixture.definition());

    ActivityList conflicts(int count)
    {
        ActivityList activities;
        // With count 2 this writes report0.txt and report1.txt, each with its conflicted copy
        // beside it, and gives the activities the ids 1 and 2.
        for (int i = 0; i < count; ++i) {
            const QString stem = QStringLiteral("report%1").arg(i);
            fixture.writeLocal(stem + QStringLiteral(".txt"), "server");
            const QString copy = stem + QStringLiteral(" (conflicted copy 2024-01-02 030405).txt");
            fixture.writeLocal(copy, "local");
            Activity activity;
            activity.type = Activity::SyncFileItemType;
            activity.id = i + 1;
            activity.accName = QStringLiteral("alice@127.0.0.1");
            activity.folder = QStringLiteral("f");
            // The activity names the copy, not the file it conflicts with.
            activity.file = copy;
            activity.syncFileItemStatus = SyncFileItem::Conflict;
            activities.append(activity);
        }
        return activities;
    }
};

} // namespace

class TestScreenFit : public QObject
{
    Q_OBJECT

    QFont _defaultFont;
    // The settings dialogs are built on this one object, which lives from initTestCase() to
    // cleanupTestCase().
    std::unique_ptr<skarvelGui> _gui;
    // The engine of the tray window, until the row is over.
    std::unique_ptr<TrayQml> _trayQml;

    void setFont(bool large)
    {
        // Starts from the saved default each time, so a large font set earlier does not carry
        // over.
        QFont font = _defaultFont;
        if (large)
            font.setPointSize(largePointSize);
        QApplication::setFont(font);
    }

    // A failed QVERIFY leaves this helper only, not its caller. A caller that goes on to more
    // checks has to ask QTest::currentTestFailed() itself.
    void checkWidgetWindow(QWidget *window, const QRect &area, const QString &name)
    {
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // Lets pending layout work finish before anything is measured.
        QApplication::processEvents();
        // The picture is saved before the measurements, so a failing row leaves one to look at.
        QVERIFY(saveScreenshot(window->grab().toImage(), name));
        // The frame geometry includes the title bar and borders, which must fit on the screen as
        // well.
        QVERIFY2(area.contains(window->frameGeometry()), qPrintable(describe(window->frameGeometry())));
        const QStringList problems = unreachableControls(window, area);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1String("; "))));
        checkNoSidewaysScrolling(window);
    }

    void checkQuickWindow(QQuickWindow *window, const QRect &area, const QString &name)
    {
        // Window lookups can come back null; stopping here keeps the lines below from using such a
        // pointer.
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QApplication::processEvents();
        QVERIFY(saveScreenshot(window, name));
        QVERIFY2(area.contains(window->frameGeometry()), qPrintable(describe(window->frameGeometry())));
        const QStringList problems = unreachableControls(window, area);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1String("; "))));
    }

    void showSettings(const QRect &area, const QString &name)
    {
        SettingsDialog dialog(_gui.get());
        dialog.show();
        auto *stack = dialog.findChild<QStackedWidget *>(QStringLiteral("stack"));
        // Waits until the stack has a current page; before that there is nothing to switch
        // between.
        QTRY_VERIFY(stack->currentIndex() >= 0);
        for (int page = 0; page < stack->count(); ++page) {
            stack->setCurrentIndex(page);
            checkWidgetWindow(&dialog, area, name + QLatin1Char('-') + QString::number(page));
            // Stops at the first bad page, as the failed check has returned only from the helper.
            if (QTest::currentTestFailed())
                return;
        }
    }

    // No page scrolls sideways: a control beyond the right edge is out of sight, and right to
    // left the start of every text is.
    void checkNoSidewaysScrolling(QWidget *window)
    {
        // Hidden areas and areas without content are passed over. Scrolling up and down remains
        // allowed.
        for (QScrollArea *scrollArea : window->findChildren<QScrollArea *>()) {
            if (scrollArea->isVisible() && scrollArea->widget())
                QVERIFY2(!scrollArea->horizontalScrollBar()->isVisible(),
                         qPrintable(QStringLiteral("%1 wide in %2").arg(scrollArea->widget()->minimumSizeHint().width()).arg(scrollArea->viewport()->width())));
        }
    }

    // An account with a synced folder, whose server offers encryption this device has not set up.
    struct AccountWithFolder
    {
        FolderFixture f;
        // Takes the address of the fixture's server, so f has to be declared first; it is then
        // also destroyed last.
        E2eEndpoint endpoint{&f.server};
        AccountState *state = nullptr;

        AccountWithFolder()
        {
            // The constructor body runs after the endpoint is built, so the capabilities are read
            // from a server that already has it.
            f.account->setCapabilities(f.server.capabilities().toVariantMap());
            state = AccountManager::instance()->addAccount(f.account);
            state->setState(AccountState::Connected);
            f.manager->addFolder(state, f.definition());
        }
        // The destructor body runs before the members go, so the account leaves the global manager
        // while its server and folder manager are still alive.
        ~AccountWithFolder() { AccountManager::instance()->deleteAccount(state); }
    };

    void showAccountPage(const QRect &area, const QString &name)
    {
        // Declared before the dialog, so the account is there when the dialog builds its pages and
        // is removed only after the dialog is gone.
        AccountWithFolder account;
        SettingsDialog dialog(_gui.get());
        dialog.show();
        auto *stack = dialog.findChild<QStackedWidget *>(QStringLiteral("stack"));
        auto *page = dialog.findChild<AccountSettings *>();
        QVERIFY(page);
        stack->setCurrentWidget(page);
        // The page is measured with the encryption message showing, since the message takes up
        // room of its own.
        QTRY_VERIFY(page->findChild<KMessageWidget *>(QStringLiteral("encryptionMessage"))->isVisible());
        checkWidgetWindow(&dialog, area, name);
        checkNoSidewaysScrolling(&dialog);
    }

    void showMnemonic(const QRect &area, const QString &name)
    {
        AccountWithFolder account;
        SettingsDialog dialog(_gui.get());
        auto *page = dialog.findChild<AccountSettings *>();
        QVERIFY(page);
        ScriptedPrompt prompt;
        bool shown = false;
        // The handler has to be in place before displayMnemonic is called, because the dialog
        // opens and is answered during that call.
        prompt.answerDialog(QStringLiteral("mnemonic"), [&](QDialog &mnemonic) {
            mnemonic.show();
            checkWidgetWindow(&mnemonic, area, name);
            shown = true;
            // Closes the dialog so that displayMnemonic can return.
            mnemonic.accept();
            return true;
        });
        QMetaObject::invokeMethod(page, "displayMnemonic",
                                  Q_ARG(QString, QStringLiteral("abstract accident activity actually addicted advanced "
                                                                "aircraft alphabet ancestor anything bachelor building")));
        // Without this the test would pass even if the dialog had never opened and nothing had
        // been measured.
        QVERIFY(shown);
    }

    void showConflictDialog(const QRect &area, const QString &name)
    {
        FolderFixture f;
        f.writeLocal(QStringLiteral("quarterly report for the board.txt"), "server");
        // Long names are used on purpose: they are what pushes the dialog's texts and buttons
        // apart.
        const QString copy = QStringLiteral("quarterly report for the board (conflicted copy 2024-01-02 030405).txt");
        f.writeLocal(copy, "local");
        ConflictDialog dialog;
        dialog.setBaseFilename(QStringLiteral("quarterly report for the board.txt"));
        // The two versions are given as full paths, while the base name above is the bare file
        // name.
        dialog.setLocalVersionFilename(f.localPath() + copy);
        dialog.setRemoteVersionFilename(f.localPath() + QStringLiteral("quarterly report for the board.txt"));
        dialog.show();
        checkWidgetWindow(&dialog, area, name);
    }

    void showAccountWizard(const QRect &area, const QString &name)
    {
        FolderFixture f;
        ScriptedPrompt prompt;
        SkarvelWizard wizard;
        // The wizard is opened in the middle, so the account, address and folders that earlier
        // pages would supply are set by hand.
        wizard.setAccount(f.account);
        wizard.setField(QStringLiteral("SKUrl"), f.server.url().toString());
        wizard.setProperty("localFolder", QString(QDir::homePath() + QStringLiteral("/Vantora")));
        wizard.setRemoteFolder(QStringLiteral("/"));
        wizard.setStartId(AdvancedSetupPageId);
        // The new start page takes effect only when the wizard restarts.
        wizard.restart();
        wizard.show();
        // A PROPFIND shows that the page has begun to ask the server; after five seconds without
        // one the test gives up.
        QVERIFY(QTest::qWaitFor([&] { return !f.server.requests("PROPFIND").isEmpty(); }, 5000));
        QVERIFY(wizard.button(QWizard::CustomButton1)->isVisible());
        checkWidgetWindow(&wizard, area, name);
    }

    void showFolderWizard(const QRect &area, const QString &name)
    {
        FolderFixture f;
        ScriptedPrompt prompt;
        FolderWizard wizard(f.account);
        wizard.show();
        checkWidgetWindow(&wizard, area, name);
    }

    void showConflicts(const QRect &area, const QString &name)
    {
        ConflictFolder folder;
        // The QML engine has to exist before the tray object is asked for a dialog, and it must
        // outlive the window.
        TrayQml qml;
        Systray::instance()->createResolveConflictsDialog(folder.conflicts(8));
        QPointer<QQuickWindow> window = topLevelQuickWindow(QString(), QStringLiteral("Solve sync conflicts"));
        checkQuickWindow(window, area, name);
        // Reached even after a failed check, because that returns only from checkQuickWindow().
        // The window goes before the engine and the folder, and the QPointer is null if it is
        // already gone.
        delete window;
    }

    void showFileDetails(const QRect &area, const QString &name)
    {
        FolderFixture f;
        f.addFolder(f.definition());
        f.writeLocal(QStringLiteral("notes.txt"));
        TrayQml qml;
        // Takes the full local path; the folder added above is what ties that path to an account.
        Systray::instance()->createFileActivityDialog(f.localPath() + QStringLiteral("notes.txt"));
        QPointer<QQuickWindow> window = topLevelQuickWindow(QStringLiteral("fileDetailsWindow"));
        checkQuickWindow(window, area, name);
        delete window;
    }

    // The tray window of alice, open, until the guard it returns goes.
    auto openTray(FolderFixture &f)
    {
        // A member and not a local, because the tray window is still used after this function
        // returns. cleanup() releases it.
        _trayQml = std::make_unique<TrayQml>();
        // Pretends that the desktop has a system tray, so the test does not depend on the machine
        // it runs on.
        DesktopSession::setSystemTrayCheck([] { return true; });
        Systray::instance()->create();
        AccountState *state = AccountManager::instance()->addAccount(makeAccount(f.server, alice, QStringLiteral("secret")));
        state->setState(AccountState::Connected);
        UserModel::instance()->setCurrentUserId(UserModel::instance()->findUserIdForAccount(state));
        Systray::instance()->hideWindow();
        Systray::instance()->showWindow();
        // The guard copies the state pointer, since it runs after this function has ended. Callers
        // declare their FolderFixture before the guard, so the account is deleted while its server
        // still exists.
        return qScopeGuard([state] {
            Systray::instance()->hideWindow();
            DesktopSession::setSystemTrayCheck({});
            AccountManager::instance()->deleteAccount(state);
        });
    }

    // The user-status page in the tray's drawer: scrolled to its end, its last button stands whole.
    void showUserStatus(const QString &name)
    {
        FolderFixture f;
        const auto closeTray = openTray(f);
        QQuickWindow *window = Systray::instance()->trayWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QMetaObject::invokeMethod(window, "openUserStatusDrawer", Q_ARG(QVariant, 0));
        QQuickItem *setButton = nullptr;
        // The assignment inside the condition is intended: the search is repeated until the drawer
        // has created the button.
        QTRY_VERIFY((setButton = TrayQml::findItem(window->contentItem(), QStringLiteral("setStatusButton"))));
        QQuickItem *flickable = setButton->parentItem();
        // Climbs to the nearest flickable around the button, the view that has to be scrolled.
        while (flickable && !flickable->inherits("QQuickFlickable"))
            flickable = flickable->parentItem();
        QVERIFY(flickable);
        // The drawer slides in; then the page is scrolled to its end.
        QTest::qWait(500);
        // The end of the page is content height less view height: 700 in a view of 500 gives 200.
        // A page shorter than its view would give a negative number, so 0 is the floor.
        flickable->setProperty("contentY", qMax(0.0, flickable->property("contentHeight").toReal() - flickable->height()));
        QTest::qWait(100);
        QVERIFY(saveScreenshot(window, name));
        // The button is measured twice, since it can lie inside the window and still be clipped by
        // the scrolled view.
        const QRectF inWindow = setButton->mapRectToScene(QRectF(0, 0, setButton->width(), setButton->height()));
        const QRectF inFlickable = setButton->mapRectToItem(flickable, QRectF(0, 0, setButton->width(), setButton->height()));
        // One pixel of slack at the view's lower edge allows for rounding.
        QVERIFY2(inWindow.top() >= 0 && inWindow.bottom() <= window->height() && inFlickable.bottom() <= flickable->height() + 1,
                 qPrintable(QStringLiteral("%1..%2 in a window %3 high, a view %4 high").arg(inWindow.top()).arg(inWindow.bottom())
                                .arg(window->height()).arg(flickable->height())));
    }

    void showTray(const QRect &area, const QString &name)
    {
        FolderFixture f;
        const auto closeTray = openTray(f);
        checkQuickWindow(Systray::instance()->trayWindow(), area, name);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Qt Quick Controls takes its style when the first control is loaded, so it has to be
        // chosen before any QML engine runs.
        QQuickStyle::setStyle(QStringLiteral("Fusion"));
        // Kept before any test changes the font; setFont() and cleanup() both go back to it.
        _defaultFont = QApplication::font();
        _gui = std::make_unique<skarvelGui>(nullptr);
    }

    void cleanup()
    {
        // One QML engine at a time: the tray window it made goes with the next create().
        _trayQml.reset();
        ScreenFit::setAvailableAreaForTests(QRect());
        QApplication::setFont(_defaultFont);
        // Settings saved by the windows of one row must not shape those of the next.
        QFile::remove(ConfigFile().configFile());
    }

    void cleanupTestCase()
    {
        _gui.reset();
    }

    void fittedRectangles_data()
    {
        QTest::addColumn<QRect>("frame");
        QTest::addColumn<QRect>("area");
        QTest::addColumn<QRect>("expected");
        const QRect area(0, 0, 1024, 600);
        QTest::newRow("inside stays") << QRect(10, 10, 300, 200) << area << QRect(10, 10, 300, 200);
        // 800 is more than the 600 available, so the height becomes 600 and the top moves from 50
        // to 0; x and width stay.
        QTest::newRow("taller is shrunk to the top") << QRect(100, 50, 600, 800) << area << QRect(100, 0, 600, 600);
        // The right edge would be at 900 + 300 = 1200. Moving it to 1024 puts the left edge at
        // 724, and the size is kept.
        QTest::newRow("off the right is moved in") << QRect(900, 10, 300, 200) << area << QRect(724, 10, 300, 200);
        QTest::newRow("above the top is moved down") << QRect(10, -40, 300, 200) << area << QRect(10, 0, 300, 200);
        // The area starts at 28, so a window at 0 moves down by that much even though its size
        // fits.
        QTest::newRow("panel at the top") << QRect(0, 0, 400, 300) << QRect(0, 28, 1366, 740) << QRect(0, 28, 400, 300);
        // With an empty area there is nothing to fit into, and the frame comes back unchanged.
        QTest::newRow("no area known") << QRect(-5, -5, 3000, 3000) << QRect() << QRect(-5, -5, 3000, 3000);
    }

    void fittedRectangles()
    {
        QFETCH(QRect, frame);
        QFETCH(QRect, area);
        QFETCH(QRect, expected);
        QCOMPARE(ScreenFit::fitted(frame, area), expected);
    }

    void windowsFitTheScreen_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QRect>("area");
        QTest::addColumn<bool>("largeFont");
        const QList<QPair<const char *, Kind>> kinds = {
            {"settings", Kind::Settings}, {"accountpage", Kind::AccountPage}, {"mnemonic", Kind::Mnemonic},
            {"conflictdialog", Kind::ConflictDialog}, {"log", Kind::Log}, {"accountwizard", Kind::AccountWizard},
            {"folderwizard", Kind::FolderWizard}, {"conflicts", Kind::Conflicts}, {"filedetails", Kind::FileDetails},
            {"tray", Kind::Tray}, {"userstatus", Kind::UserStatus}};
        // A laptop with a panel at the bottom, a small netbook with one at the top, an old screen.
        const QList<QPair<const char *, QRect>> screens = {
            {"1366x768", QRect(0, 0, 1366, 740)}, {"1024x600", QRect(0, 24, 1024, 576)}, {"800x600", QRect(0, 0, 800, 600)}};
        // Eleven windows on three screens with two fonts make 66 rows, with names such as
        // "tray-800x600-20pt".
        for (const auto &kind : kinds) {
            for (const auto &screen : screens) {
                for (bool large : {false, true}) {
                    QTest::addRow("%s-%s-%s", kind.first, screen.first, large ? "20pt" : "default")
                        << int(kind.second) << screen.second << large;
                }
            }
        }
    }

    void windowsFitTheScreen()
    {
        QFETCH(int, kind);
        QFETCH(QRect, area);
        QFETCH(bool, largeFont);
        // Area and font are set before the window is built, since it takes both into account as it
        // opens.
        ScreenFit::setAvailableAreaForTests(area);
        setFont(largeFont);
        // The row's name becomes part of the picture's name, so no row overwrites the picture of
        // another.
        const QString name = QStringLiteral("screenfit-") + QString::fromLatin1(QTest::currentDataTag());
        switch (Kind(kind)) {
        case Kind::Settings:
            showSettings(area, name);
            break;
        case Kind::AccountPage:
            showAccountPage(area, name);
            break;
        case Kind::Mnemonic:
            showMnemonic(area, name);
            break;
        case Kind::ConflictDialog:
            showConflictDialog(area, name);
            break;
        case Kind::UserStatus:
            // Takes no area: the page is measured against the tray window and its scrolled view,
            // not against the screen.
            showUserStatus(name);
            break;
        case Kind::Log: {
            LogBrowser browser;
            browser.show();
            checkWidgetWindow(&browser, area, name);
            break;
        }
        case Kind::AccountWizard:
            showAccountWizard(area, name);
            break;
        case Kind::FolderWizard:
            showFolderWizard(area, name);
            break;
        case Kind::Conflicts:
            showConflicts(area, name);
            break;
        case Kind::FileDetails:
            showFileDetails(area, name);
            break;
        case Kind::Tray:
            showTray(area, name);
            break;
        }
    }

    // Where the screen has room, the settings window opens wide enough that no page scrolls
    // sideways, whatever width the pages prefer at the default font.
    void settingsOpensAsWideAsItsPagesNeed()
    {
        ScreenFit::setAvailableAreaForTests(QRect(0, 0, 1366, 740));
        setFont(true);
        FolderFixture f;
        AccountState *state = AccountManager::instance()->addAccount(makeAccount(f.server, alice, QStringLiteral("secret")));
        // Declared after the fixture and before the dialog, so the dialog closes first, then the
        // account goes, and the server last.
        const auto removeAccount = qScopeGuard([state] { AccountManager::instance()->deleteAccount(state); });
        state->setState(AccountState::Connected);
        SettingsDialog dialog(_gui.get());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto *stack = dialog.findChild<QStackedWidget *>(QStringLiteral("stack"));
        auto *scrollArea = dialog.findChild<QScrollArea *>();
        QVERIFY(stack && scrollArea);
        // The dialog keeps the size it opened with, so one width has to do for every page.
        for (int page = 0; page < stack->count(); ++page) {
            stack->setCurrentIndex(page);
            QApplication::processEvents();
            QVERIFY2(!scrollArea->horizontalScrollBar()->isVisible(),
                     qPrintable(QStringLiteral("page %1: %2 wide in %3").arg(page).arg(stack->widget(page)->minimumSizeHint().width()).arg(scrollArea->viewport()->width())));
        }
        // The extra width must not come from growing past the screen.
        QVERIFY(QRect(0, 0, 1366, 740).contains(dialog.frameGeometry()));
    }

    // Right to left at a large font on a small screen, the account page starts every text where
    // it can be read: nothing scrolls sideways.
    void accountPageRightToLeft()
    {
        const QRect area(0, 24, 1024, 576);
        ScreenFit::setAvailableAreaForTests(area);
        setFont(true);
        QApplication::setLayoutDirection(Qt::RightToLeft);
        // The layout direction belongs to the whole application, and the guard restores it even
        // when a check ends the test early.
        const auto restore = qScopeGuard([] { QApplication::setLayoutDirection(Qt::LeftToRight); });
        showAccountPage(area, QStringLiteral("screenfit-accountpage-rtl-1024x600-20pt"));
    }

    // A screen that shrinks while a window is open (a monitor unplugged, a lower resolution)
    // takes the window with it.
    void windowsFollowAShrinkingScreen()
    {
        ScreenFit::setAvailableAreaForTests(QRect(0, 0, 1366, 740));
        LogBrowser browser;
        // 1200 by 700 fits the first area but exceeds 800 by 600 in both directions, so the window
        // has to shrink and not merely move.
        browser.resize(1200, 700);
        browser.show();
        QVERIFY(QTest::qWaitForWindowExposed(&browser));
        const QRect small(0, 0, 800, 600);
        ScreenFit::setAvailableAreaForTests(small);
        // Polled, because the window may follow the new area only after some events have been
        // handled.
        QTRY_VERIFY2(small.contains(browser.frameGeometry()), qPrintable(describe(browser.frameGeometry())));
    }

    // Headings keep their size next to the body text, whatever the user's font.
    void headingsFollowTheFont_data()
    {
        QTest::addColumn<bool>("largeFont");
        QTest::newRow("default") << false;
        QTest::newRow("20pt") << true;
    }

    void headingsFollowTheFont()
    {
        QFETCH(bool, largeFont);
        setFont(largeFont);
        // Read after setFont(), and the windows below are built later still, so both sides of each
        // comparison use the same font.
        const qreal body = QApplication::font().pointSizeF();

        SkarvelWizard wizard;
        auto *serverHeading = wizard.page(ServerSetupPageId)->findChild<QLabel *>(QStringLiteral("serverAddressLabel"));
        QVERIFY(serverHeading);
        // At 20 points the heading must be about 26.7 points, and the slide show below 40.
        QCOMPARE(serverHeading->font().pointSizeF(), body * 4 / 3);
        auto *slides = wizard.page(WelcomePageId)->findChild<QWidget *>(QStringLiteral("slideShow"));
        QVERIFY(slides);
        QCOMPARE(slides->font().pointSizeF(), body * 2);
        Flow2AuthWidget flow2;
        QCOMPARE(flow2.findChild<QLabel *>(QStringLiteral("label"))->font().pointSizeF(), body * 4 / 3);

        ConflictFolder folder;
        TrayQml qml;
        Systray::instance()->createResolveConflictsDialog(folder.conflicts(1));
        QPointer<QQuickWindow> window = topLevelQuickWindow(QString(), QStringLiteral("Solve sync conflicts"));
        QVERIFY(window);
        QQuickItem *count = TrayQml::findItem(window->contentItem(), QStringLiteral("conflictCountLabel"));
        QVERIFY(count);
        // The rows of the conflict list may be created after the window, so the first file name is
        // waited for.
        QTRY_VERIFY(TrayQml::findItem(window->contentItem(), QStringLiteral("fileNameLabel")));
        QQuickItem *fileName = TrayQml::findItem(window->contentItem(), QStringLiteral("fileNameLabel"));
        const int countPixels = count->property("font").value<QFont>().pixelSize();
        const int textPixels = fileName->property("font").value<QFont>().pixelSize();
        // At either font the count, as the heading, has to be larger than the file names.
        QVERIFY(countPixels > textPixels);
        // Above the 20 and 15 pixels they were fixed at.
        // So do the check boxes that choose the versions, and the dialog's width.
        QQuickItem *select = TrayQml::findItem(window->contentItem(), QStringLiteral("selectItem"));
        QVERIFY(select);
        auto *box = qvariant_cast<QQuickItem *>(select->property("indicator"));
        // The box is 14 pixels for a text of 13 and grows in step: a text of 26 pixels calls for
        // 28.
        QCOMPARE(qRound(box->width()), qRound(textPixels * 14.0 / 13));
        // Its check mark with it.
        QQuickItem *mark = nullptr;
        // The check mark has no name to search for; it is recognised as the child of the box that
        // has a source property.
        for (QQuickItem *child : box->childItems()) {
            if (child->property("source").isValid())
                mark = child;
        }
        QVERIFY(mark);
        // Equal ratios mean that mark and box have grown by the same factor.
        QCOMPARE(mark->width() / mark->implicitWidth(), box->width() / box->implicitWidth());
        if (largeFont) {
            QVERIFY2(countPixels > 20 && textPixels > 15, qPrintable(QStringLiteral("%1 %2").arg(countPixels).arg(textPixels)));
            QVERIFY2(window->width() > 600, qPrintable(QString::number(window->width())));
        }
        delete window;
    }
};

QTEST_MAIN(TestScreenFit)
#include "testscreenfit.moc"
