// SPDX-License-Identifier: GPL-2.0-or-later
// Every window of the program on small screens, at the default font and at 20 points: once
// shown it lies inside the screen's available area, and each of its controls can be reached
// with the mouse (after scrolling where it sits in a scroll area). Headings follow the font.
#include "accountmanager.h"
#include "configfile.h"
#include "desktopsession.h"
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

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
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

const QString alice = QStringLiteral("alice");
const int largePointSize = 20;

enum class Kind { Settings, Log, AccountWizard, FolderWizard, Conflicts, FileDetails, Tray };

QString describe(const QRect &rect)
{
    return QStringLiteral("%1,%2 %3x%4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
}

// Whether the mouse reaches the control: scrolled into view, its centre inside the area, the
// window, and no other widget over it.
QString unreachable(QWidget *window, QWidget *control, const QRect &area)
{
    for (QWidget *parent = control->parentWidget(); parent && parent != window; parent = parent->parentWidget()) {
        // The whole control, not only a line edit's text cursor as ensureWidgetVisible() would.
        if (auto *scrollArea = qobject_cast<QScrollArea *>(parent)) {
            const QPoint centre = control->mapTo(scrollArea->widget(), control->rect().center());
            scrollArea->ensureVisible(centre.x(), centre.y(), control->width() / 2, control->height() / 2);
        }
    }
    const QPoint centre = control->mapToGlobal(control->rect().center());
    const QString name = control->objectName() + QLatin1Char(' ') + control->property("text").toString();
    if (!area.contains(centre) || !window->geometry().contains(centre))
        return name + QStringLiteral(" at ") + describe(QRect(control->mapToGlobal(QPoint()), control->size()))
            + QStringLiteral(" in ") + describe(window->geometry());
    QWidget *hit = window->childAt(window->mapFromGlobal(centre));
    if (hit != control && !control->isAncestorOf(hit))
        return name + QStringLiteral(" covered by ") + (hit ? QString::fromLatin1(hit->metaObject()->className()) : QString());
    return QString();
}

QStringList unreachableControls(QWidget *window, const QRect &area)
{
    QStringList found;
    QList<QWidget *> controls;
    for (QWidget *child : window->findChildren<QWidget *>()) {
        if (child->isVisible() && child->window() == window
            && (qobject_cast<QAbstractButton *>(child) || qobject_cast<QComboBox *>(child) || qobject_cast<QLineEdit *>(child))
            && !qobject_cast<QComboBox *>(child->parentWidget()))
            controls.append(child);
    }
    for (QWidget *control : controls) {
        const QString problem = unreachable(window, control, area);
        if (!problem.isEmpty())
            found.append(problem);
    }
    return found;
}

bool insideFlickable(QQuickItem *item)
{
    for (QQuickItem *parent = item->parentItem(); parent; parent = parent->parentItem()) {
        if (parent->inherits("QQuickFlickable"))
            return true;
    }
    return false;
}

void collectButtons(QQuickItem *item, QList<QQuickItem *> *buttons)
{
    if (!item->isVisible())
        return;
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
    return nullptr;
}

// A sync folder of alice on the test server with a conflict and its copy.
struct ConflictFolder
{
    FolderFixture fixture;
    Folder *folder = fixture.addFolder(fixture.definition());

    ActivityList conflicts(int count)
    {
        ActivityList activities;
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
    std::unique_ptr<skarvelGui> _gui;
    // The engine of the tray window, until the row is over.
    std::unique_ptr<TrayQml> _trayQml;

    void setFont(bool large)
    {
        QFont font = _defaultFont;
        if (large)
            font.setPointSize(largePointSize);
        QApplication::setFont(font);
    }

    void checkWidgetWindow(QWidget *window, const QRect &area, const QString &name)
    {
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QApplication::processEvents();
        QVERIFY(saveScreenshot(window->grab().toImage(), name));
        QVERIFY2(area.contains(window->frameGeometry()), qPrintable(describe(window->frameGeometry())));
        const QStringList problems = unreachableControls(window, area);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1String("; "))));
    }

    void checkQuickWindow(QQuickWindow *window, const QRect &area, const QString &name)
    {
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
        QTRY_VERIFY(stack->currentIndex() >= 0);
        for (int page = 0; page < stack->count(); ++page) {
            stack->setCurrentIndex(page);
            checkWidgetWindow(&dialog, area, name + QLatin1Char('-') + QString::number(page));
            if (QTest::currentTestFailed())
                return;
        }
    }

    void showAccountWizard(const QRect &area, const QString &name)
    {
        FolderFixture f;
        ScriptedPrompt prompt;
        SkarvelWizard wizard;
        wizard.setAccount(f.account);
        wizard.setField(QStringLiteral("SKUrl"), f.server.url().toString());
        wizard.setProperty("localFolder", QString(QDir::homePath() + QStringLiteral("/Vantora")));
        wizard.setRemoteFolder(QStringLiteral("/"));
        wizard.setStartId(AdvancedSetupPageId);
        wizard.restart();
        wizard.show();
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
        TrayQml qml;
        Systray::instance()->createResolveConflictsDialog(folder.conflicts(8));
        QPointer<QQuickWindow> window = topLevelQuickWindow(QString(), QStringLiteral("Solve sync conflicts"));
        checkQuickWindow(window, area, name);
        delete window;
    }

    void showFileDetails(const QRect &area, const QString &name)
    {
        FolderFixture f;
        f.addFolder(f.definition());
        f.writeLocal(QStringLiteral("notes.txt"));
        TrayQml qml;
        Systray::instance()->createFileActivityDialog(f.localPath() + QStringLiteral("notes.txt"));
        QPointer<QQuickWindow> window = topLevelQuickWindow(QStringLiteral("fileDetailsWindow"));
        checkQuickWindow(window, area, name);
        delete window;
    }

    void showTray(const QRect &area, const QString &name)
    {
        FolderFixture f;
        _trayQml = std::make_unique<TrayQml>();
        DesktopSession::setSystemTrayCheck([] { return true; });
        Systray::instance()->create();
        AccountState *state = AccountManager::instance()->addAccount(makeAccount(f.server, alice, QStringLiteral("secret")));
        state->setState(AccountState::Connected);
        UserModel::instance()->setCurrentUserId(UserModel::instance()->findUserIdForAccount(state));
        Systray::instance()->hideWindow();
        Systray::instance()->showWindow();
        checkQuickWindow(Systray::instance()->trayWindow(), area, name);
        Systray::instance()->hideWindow();
        DesktopSession::setSystemTrayCheck({});
        AccountManager::instance()->deleteAccount(state);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QQuickStyle::setStyle(QStringLiteral("Fusion"));
        _defaultFont = QApplication::font();
        _gui = std::make_unique<skarvelGui>(nullptr);
    }

    void cleanup()
    {
        // One QML engine at a time: the tray window it made goes with the next create().
        _trayQml.reset();
        ScreenFit::setAvailableAreaForTests(QRect());
        QApplication::setFont(_defaultFont);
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
        QTest::newRow("taller is shrunk to the top") << QRect(100, 50, 600, 800) << area << QRect(100, 0, 600, 600);
        QTest::newRow("off the right is moved in") << QRect(900, 10, 300, 200) << area << QRect(724, 10, 300, 200);
        QTest::newRow("above the top is moved down") << QRect(10, -40, 300, 200) << area << QRect(10, 0, 300, 200);
        QTest::newRow("panel at the top") << QRect(0, 0, 400, 300) << QRect(0, 28, 1366, 740) << QRect(0, 28, 400, 300);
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
            {"settings", Kind::Settings}, {"log", Kind::Log}, {"accountwizard", Kind::AccountWizard},
            {"folderwizard", Kind::FolderWizard}, {"conflicts", Kind::Conflicts}, {"filedetails", Kind::FileDetails},
            {"tray", Kind::Tray}};
        // A laptop with a panel at the bottom, a small netbook with one at the top, an old screen.
        const QList<QPair<const char *, QRect>> screens = {
            {"1366x768", QRect(0, 0, 1366, 740)}, {"1024x600", QRect(0, 24, 1024, 576)}, {"800x600", QRect(0, 0, 800, 600)}};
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
        ScreenFit::setAvailableAreaForTests(area);
        setFont(largeFont);
        const QString name = QStringLiteral("screenfit-") + QString::fromLatin1(QTest::currentDataTag());
        switch (Kind(kind)) {
        case Kind::Settings:
            showSettings(area, name);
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
        const auto removeAccount = qScopeGuard([state] { AccountManager::instance()->deleteAccount(state); });
        state->setState(AccountState::Connected);
        SettingsDialog dialog(_gui.get());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto *stack = dialog.findChild<QStackedWidget *>(QStringLiteral("stack"));
        auto *scrollArea = dialog.findChild<QScrollArea *>();
        QVERIFY(stack && scrollArea);
        for (int page = 0; page < stack->count(); ++page) {
            stack->setCurrentIndex(page);
            QApplication::processEvents();
            QVERIFY2(!scrollArea->horizontalScrollBar()->isVisible(),
                     qPrintable(QStringLiteral("page %1: %2 wide in %3").arg(page).arg(stack->widget(page)->minimumSizeHint().width()).arg(scrollArea->viewport()->width())));
        }
        QVERIFY(QRect(0, 0, 1366, 740).contains(dialog.frameGeometry()));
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
        const qreal body = QApplication::font().pointSizeF();

        SkarvelWizard wizard;
        auto *serverHeading = wizard.page(ServerSetupPageId)->findChild<QLabel *>(QStringLiteral("serverAddressLabel"));
        QVERIFY(serverHeading);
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
        QTRY_VERIFY(TrayQml::findItem(window->contentItem(), QStringLiteral("fileNameLabel")));
        QQuickItem *fileName = TrayQml::findItem(window->contentItem(), QStringLiteral("fileNameLabel"));
        const int countPixels = count->property("font").value<QFont>().pixelSize();
        const int textPixels = fileName->property("font").value<QFont>().pixelSize();
        QVERIFY(countPixels > textPixels);
        // Above the 20 and 15 pixels they were fixed at.
        // So do the check boxes that choose the versions, and the dialog's width.
        QQuickItem *select = TrayQml::findItem(window->contentItem(), QStringLiteral("selectItem"));
        QVERIFY(select);
        auto *box = qvariant_cast<QQuickItem *>(select->property("indicator"));
        QCOMPARE(qRound(box->width()), qRound(textPixels * 14.0 / 13));
        // Its check mark with it.
        QQuickItem *mark = nullptr;
        for (QQuickItem *child : box->childItems()) {
            if (child->property("source").isValid())
                mark = child;
        }
        QVERIFY(mark);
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
