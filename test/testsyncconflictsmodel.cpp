// SPDX-License-Identifier: GPL-2.0-or-later
// The resolve-conflicts dialog and its model on a temporary sync folder with a journal: what the
// rows show, how the choices combine and what "Resolve conflicts" does to the files.
#include "folderfixture.h"
#include "screenshot.h"
#include "scriptedprompt.h"
#include "syncconflictsmodel.h"
#include "systray.h"
#include "trayqml.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

using namespace SKV;
using namespace SKV::Test;

namespace {
// Inserted between stem and extension to form a conflict copy's name: "report" gives "report
// (conflicted copy 2024-01-02 030405).txt". The tests create and look up copies through
// copyName(), so both sides stay in step.
const QString marker = QStringLiteral(" (conflicted copy 2024-01-02 030405)");
// Identifies the deletion question in ScriptedPrompt, both when scripting an answer and when
// checking which questions were asked.
const QString confirmDeletion = QStringLiteral("confirm-deletion");

QString copyName(const QString &stem, const QString &extension = QStringLiteral(".txt"))
{
    return stem + marker + extension;
}

// Builds the activity for one conflict. The file is the conflict copy's name, not the original's,
// and the default folder "f" is the one under which the fixture's files are found;
// blankRowsAreInert() passes another to get a row without a folder.
Activity conflictActivity(qint64 id, const QString &file, const QString &folder = QStringLiteral("f"))
{
    Activity activity;
    activity.type = Activity::SyncFileItemType;
    activity.id = id;
    activity.accName = QStringLiteral("alice@127.0.0.1");
    activity.folder = folder;
    activity.file = file;
    activity.syncFileItemStatus = SyncFileItem::Conflict;
    return activity;
}

// A file that can't be opened reads as empty, so a comparison with expected content fails instead
// of stopping here. An empty file and a missing one look the same to callers.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void click(QQuickWindow *window, QQuickItem *item)
{
    // QVERIFY returns from this helper alone: a null item records a failure and skips the click,
    // but the calling test carries on.
    QVERIFY(item);
    // The event goes to the window, so the item's centre is translated from its own coordinates to
    // the scene's.
    const QPointF center = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, center.toPoint());
}

// A sync folder holding "<stem>.txt" and its conflict copy for each stem.
struct ConflictFolder
{
    // Must stay declared before folder, whose initialiser uses it; members are initialised in
    // declaration order.
    FolderFixture fixture;
    Folder *folder = fixture.addFolder(fixture.definition());

    ActivityList addConflicts(const QStringList &stems)
    {
        ActivityList activities;
        for (const QString &stem : stems) {
            // The two versions differ in content and size so that tests can tell which survived:
            // "server" is 6 bytes, the local copy 2048 bytes of 'l', shown as 2 KB.
            fixture.writeLocal(stem + QStringLiteral(".txt"), "server");
            fixture.writeLocal(copyName(stem), QByteArray(2048, 'l'));
            // The ids run from 1, as the size is read before the append: the first activity gets 0
            // + 1.
            activities.append(conflictActivity(activities.size() + 1, copyName(stem)));
        }
        return activities;
    }
    QString path(const QString &name) const { return fixture.localPath() + name; }
};

// Finds the dialog by its title among the visible top-level windows, since creating it through
// Systray hands nothing back here. Returns null when there is none, so callers check before use. A
// dialog left open by one test could be found by the next.
QQuickWindow *resolveConflictsWindow()
{
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (window->title() == QLatin1String("Solve sync conflicts") && window->isVisible())
            return qobject_cast<QQuickWindow *>(window);
    }
    return nullptr;
}
} // namespace

// Two groups of tests share the helpers above. The first drives SyncConflictsModel directly: set
// the activities, tick rows through setData() or the select-all calls, then run applySolution()
// and read the files back. The second opens the dialog through Systray and sends mouse and key
// events, checking that the same choices reach the files and that the window goes away.
class TestSyncConflictsModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rowsShowBothVersions()
    {
        ConflictFolder folder;
        SyncConflictsModel model;
        model.setConflictActivities(folder.addConflicts({QStringLiteral("report")}));
        QCOMPARE(model.rowCount(), 1);
        const QModelIndex row = model.index(0);
        QCOMPARE(row.data(SyncConflictsModel::ExistingFileName).toString(), QStringLiteral("report.txt"));
        QCOMPARE(row.data(SyncConflictsModel::ExistingSize).toString(), QStringLiteral("6 B"));
        QCOMPARE(row.data(SyncConflictsModel::ConflictSize).toString(), QStringLiteral("2 KB"));
        QCOMPARE(row.data(SyncConflictsModel::ExistingDate).toString(), QFileInfo(folder.path("report.txt")).lastModified().toString());
        QCOMPARE(row.data(SyncConflictsModel::ConflictPreviewUrl).toUrl(),
                 QUrl(QStringLiteral("image://tray-image-provider/:/fileicon") + QFileInfo(folder.path(copyName("report"))).absoluteFilePath()));
        // The rows are selectable and editable but not flagged as enabled; the comparison is
        // exact, so adding a flag fails here.
        QCOMPARE(model.flags(row), Qt::ItemIsSelectable | Qt::ItemIsEditable);
        QCOMPARE(model.roleNames().value(SyncConflictsModel::ExistingSelected), QByteArray("existingSelected"));
        // setData() must refuse roles other than the two selections; a preview URL and the display
        // role stand for the rest.
        QVERIFY(!model.setData(row, true, SyncConflictsModel::ExistingPreviewUrl));
        QVERIFY(!model.setData(row, true, Qt::DisplayRole));
    }

    void allFlagFollowsTheRows()
    {
        ConflictFolder folder;
        SyncConflictsModel model;
        model.setConflictActivities(folder.addConflicts({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
        // Attached after the activities are set, so the counts below cover only changes made by
        // ticking.
        QSignalSpy allLocal(&model, &SyncConflictsModel::allExistingsSelectedChanged);

        for (int row = 0; row < 3; ++row) {
            // Checked before each tick: with three rows the flag is still false after one and
            // after two, and turns true with the third.
            QVERIFY(!model.allExistingsSelected());
            QVERIFY(model.setData(model.index(row), true, SyncConflictsModel::ExistingSelected));
        }
        QVERIFY(model.allExistingsSelected());
        // Three ticks, one signal: it is sent when the combined flag changes, not for each row.
        QCOMPARE(allLocal.count(), 1);
        QVERIFY(!model.allConflictingSelected());

        // Unticking a single row is enough to clear the flag, which makes the second signal.
        QVERIFY(model.setData(model.index(1), false, SyncConflictsModel::ExistingSelected));
        QVERIFY(!model.allExistingsSelected());
        QCOMPARE(allLocal.count(), 2);

        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        model.selectAllConflicting(true);
        QVERIFY(model.allConflictingSelected());
        // Selecting all reports one range rather than one signal per row. Argument 1 is its last
        // index, row 2 of three, and argument 2 names the single role that changed, so views
        // refresh nothing else.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.first().at(1).toModelIndex().row(), 2);
        QCOMPARE(changed.first().at(2).value<QVector<int>>(), QVector<int>{SyncConflictsModel::ConflictSelected});
        QVERIFY(model.index(0).data(SyncConflictsModel::ConflictSelected).toBool());
    }

    void sameListKeepsSelectionsAnotherClearsRows()
    {
        ConflictFolder folder;
        SyncConflictsModel model;
        const ActivityList first = folder.addConflicts({QStringLiteral("a"), QStringLiteral("b")});
        model.setConflictActivities(first);
        model.selectAllExisting(true);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

        // Setting an equal list must not reset the model, or a repeated update would wipe the
        // ticks the user has already made.
        model.setConflictActivities(first);
        QCOMPARE(reset.count(), 0);
        QVERIFY(model.index(1).data(SyncConflictsModel::ExistingSelected).toBool());

        // One activity with another id makes a different list: the model resets and its new row
        // starts unticked.
        model.setConflictActivities({conflictActivity(7, copyName("a"))});
        QCOMPARE(reset.count(), 1);
        QCOMPARE(model.rowCount(), 1);
        QVERIFY(!model.index(0).data(SyncConflictsModel::ExistingSelected).toBool());
        // The combined flag is not recomputed by the reset. It keeps the true it got from
        // selectAllExisting().
        QVERIFY(model.allExistingsSelected());
    }

    // Each row gives the two ticks, the scripted answer and whether report_1.txt is already there,
    // followed by the expected state of the folder and the number of questions asked.
    void resolveSettlesEachRow_data()
    {
        QTest::addColumn<bool>("existing");
        QTest::addColumn<bool>("conflict");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("takenFirstNumber");
        QTest::addColumn<QByteArray>("keptContent"); // of report.txt
        QTest::addColumn<bool>("copyRemains");
        QTest::addColumn<QString>("keptBoth"); // where the copy went
        QTest::addColumn<int>("questions");
        // ExistingSelected alone keeps the local version: the copy's 2048 bytes end up in
        // report.txt, the copy is gone and nothing is asked.
        QTest::newRow("local version") << true << false << "" << false << QByteArray(2048, 'l') << false << "" << 0;
        // ConflictSelected alone keeps the server version, which means deleting the local copy.
        // That is the one choice that needs a confirmation.
        QTest::newRow("server version, yes") << false << true << "Yes" << false << QByteArray("server") << false << "" << 1;
        // Refusing the deletion leaves both files as they were.
        QTest::newRow("server version, no") << false << true << "No" << false << QByteArray("server") << true << "" << 1;
        // With both ticked, report.txt keeps the server's content and the copy is renamed with the
        // first free number, _1 here and _2 in the next row where _1 is taken.
        QTest::newRow("both") << true << true << "" << false << QByteArray("server") << false << "report_1.txt" << 0;
        QTest::newRow("both, _1 taken") << true << true << "" << true << QByteArray("server") << false << "report_2.txt" << 0;
        QTest::newRow("nothing ticked") << false << false << "" << false << QByteArray("server") << true << "" << 0;
    }

    void resolveSettlesEachRow()
    {
        QFETCH(bool, existing);
        QFETCH(bool, conflict);
        QFETCH(QString, answer);
        QFETCH(bool, takenFirstNumber);
        QFETCH(QString, keptBoth);
        ConflictFolder folder;
        // Has to exist before applySolution() runs, as that is when a free name is needed.
        if (takenFirstNumber)
            folder.fixture.writeLocal(QStringLiteral("report_1.txt"), "older");
        // applySolution() takes no prompt as an argument, so the scripted one has to be in place,
        // with its answer, before the call.
        ScriptedPrompt prompt;
        prompt.answer(confirmDeletion, answer);
        SyncConflictsModel model;
        model.setConflictActivities(folder.addConflicts({QStringLiteral("report")}));
        model.setData(model.index(0), existing, SyncConflictsModel::ExistingSelected);
        model.setData(model.index(0), conflict, SyncConflictsModel::ConflictSelected);

        model.applySolution();
        // QTEST compares with the value in the named data column, which is why keptContent,
        // copyRemains and questions are not fetched above.
        QTEST(readFile(folder.path("report.txt")), "keptContent");
        QTEST(QFileInfo::exists(folder.path(copyName("report"))), "copyRemains");
        if (!keptBoth.isEmpty())
            QCOMPARE(readFile(folder.path(keptBoth)), QByteArray(2048, 'l'));
        QTEST(prompt.asked().size(), "questions");
    }

    void blankRowsAreInert()
    {
        ConflictFolder folder;
        folder.fixture.writeLocal(QStringLiteral("plain.txt"), "plain");
        ScriptedPrompt prompt;
        prompt.answer(confirmDeletion, QStringLiteral("Yes"));
        SyncConflictsModel model;
        // Three ways to have nothing to resolve: an empty file name, a folder that isn't known,
        // and an existing file whose name has no conflict marker. They still count as rows but
        // show no name or preview.
        model.setConflictActivities({conflictActivity(1, QString()), conflictActivity(2, copyName("gone"), QStringLiteral("nofolder")),
                                     conflictActivity(3, QStringLiteral("plain.txt"))});
        QCOMPARE(model.rowCount(), 3);
        for (int row = 0; row < 3; ++row) {
            QVERIFY(model.index(row).data(SyncConflictsModel::ExistingFileName).toString().isEmpty());
            QVERIFY(model.index(row).data(SyncConflictsModel::ExistingPreviewUrl).toUrl().isEmpty());
        }
        // Both ticks on such a row would mean keeping both versions, yet plain.txt must stay
        // untouched and no question may come up.
        model.selectAllExisting(true);
        model.selectAllConflicting(true);
        model.applySolution();
        QCOMPARE(readFile(folder.path("plain.txt")), QByteArray("plain"));
        QVERIFY(prompt.asked().isEmpty());
    }

    void dialogColumnsShowTheFileTheyKeep()
    {
        ConflictFolder folder;
        TrayQml qml;
        const ActivityList conflicts = folder.addConflicts({QStringLiteral("report"), QStringLiteral("notes")});
        Systray::instance()->createResolveConflictsDialog(conflicts);
        // A QPointer turns null when the window is destroyed, so the tests can wait for the dialog
        // to close with QTRY_VERIFY(!window).
        QPointer<QQuickWindow> window = resolveConflictsWindow();
        QVERIFY(window);
        QTRY_COMPARE(QGuiApplication::focusWindow(), window.data());
        // 600 by 800 where the screen has room; the test screen is 600 high.
        QCOMPARE(window->width(), 600);
        QVERIFY(window->screen()->availableGeometry().contains(window->frameGeometry()));
        // Waiting for the second row's item ensures that both rows have been created before they
        // are inspected.
        QTRY_VERIFY(TrayQml::findItem(window->contentItem(), QStringLiteral("localVersion"), 1));

        QQuickItem *local = TrayQml::findItem(window->contentItem(), QStringLiteral("localVersion"));
        QQuickItem *server = TrayQml::findItem(window->contentItem(), QStringLiteral("serverVersion"));
        // The local column describes the conflict copy, 2 KB under the marked name, while the
        // server column describes report.txt with its 6 bytes.
        QCOMPARE(local->property("itemFileSizeLabel").toString(), QStringLiteral("2 KB"));
        QCOMPARE(local->property("itemDateLabel").toString(), QFileInfo(folder.path(copyName("report"))).lastModified().toString());
        QCOMPARE(local->property("itemFileNameLabel").toString(), copyName("report"));
        QCOMPARE(server->property("itemFileSizeLabel").toString(), QStringLiteral("6 B"));
        QCOMPARE(server->property("itemFileNameLabel").toString(), QStringLiteral("report.txt"));

        const QStringList texts = TrayQml::visibleTexts(window);
        for (const char *text : {"2 files in conflict", "All local versions", "All server versions", "Resolve conflicts", "Cancel",
                                 "Local version", "Server version"})
            QVERIFY2(texts.contains(QLatin1String(text)), text);
        QVERIFY(saveScreenshot(window.data(), QStringLiteral("resolve-conflicts")));

        // Ticking each row's left box checks "All local versions" at the last one.
        QQuickItem *allLocal = TrayQml::findItem(window->contentItem(), QStringLiteral("allLocalVersions"));
        // One of two rows ticked: "All local versions" must stay unchecked until the click on the
        // second row.
        click(window, TrayQml::findItem(local, QStringLiteral("selectItem")));
        QVERIFY(!allLocal->property("checked").toBool());
        click(window, TrayQml::findItem(TrayQml::findItem(window->contentItem(), QStringLiteral("localVersion"), 1), QStringLiteral("selectItem")));
        QTRY_VERIFY(allLocal->property("checked").toBool());
        // A second click on the same box unticks it, and the combined box has to follow.
        click(window, TrayQml::findItem(local, QStringLiteral("selectItem")));
        QTRY_VERIFY(!allLocal->property("checked").toBool());

        // Cancelling with a row still ticked must not apply it: the conflict copy is still there
        // afterwards.
        click(window, TrayQml::findItem(window->contentItem(), QStringLiteral("cancelButton")));
        QTRY_VERIFY(!window);
        QVERIFY(QFileInfo::exists(folder.path(copyName("report"))));
    }

    // Escape cancels, from the dialog as it opened and after a click on a row's box.
    void escapeCancels_data()
    {
        QTest::addColumn<bool>("clickFirst");
        QTest::newRow("as opened") << false;
        QTest::newRow("after ticking a row") << true;
    }

    void escapeCancels()
    {
        QFETCH(bool, clickFirst);
        ConflictFolder folder;
        TrayQml qml;
        Systray::instance()->createResolveConflictsDialog(folder.addConflicts({QStringLiteral("report")}));
        QPointer<QQuickWindow> window = resolveConflictsWindow();
        QVERIFY(window);
        QTRY_COMPARE(QGuiApplication::focusWindow(), window.data());
        // A key press needs an item to receive it, and focus may settle on one a little after the
        // window becomes active.
        QTRY_VERIFY(window->activeFocusItem());
        if (clickFirst) {
            QTRY_VERIFY(TrayQml::findItem(window->contentItem(), QStringLiteral("localVersion")));
            click(window, TrayQml::findItem(TrayQml::findItem(window->contentItem(), QStringLiteral("localVersion")),
                                            QStringLiteral("selectItem")));
        }
        // The dialog may go on the key's press: the release must not reach a window that is gone.
        QTest::keyPress(window.data(), Qt::Key_Escape);
        if (window)
            QTest::keyRelease(window.data(), Qt::Key_Escape);
        QTRY_VERIFY(!window);
        // Both versions are checked, because closing the dialog by resolving would have changed at
        // least one of them when a row is ticked.
        QVERIFY(QFileInfo::exists(folder.path(copyName("report"))));
        QCOMPARE(readFile(folder.path("report.txt")), QByteArray("server"));
    }

    // Return and Enter press the focused "Resolve conflicts", as Space does.
    void returnPressesTheFocusedButton_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("Enter") << int(Qt::Key_Enter);
    }

    void returnPressesTheFocusedButton()
    {
        QFETCH(int, key);
        ConflictFolder folder;
        TrayQml qml;
        Systray::instance()->createResolveConflictsDialog(folder.addConflicts({QStringLiteral("report")}));
        QPointer<QQuickWindow> window = resolveConflictsWindow();
        QVERIFY(window);
        QTRY_COMPARE(QGuiApplication::focusWindow(), window.data());
        // Ticking the local versions first gives the button a visible effect. Without a tick,
        // resolving would leave the files as cancelling does.
        click(window, TrayQml::findItem(window->contentItem(), QStringLiteral("allLocalVersions")));
        QQuickItem *resolve = TrayQml::findItem(window->contentItem(), QStringLiteral("resolveButton"));
        // Gives the button focus as if reached by Tab, so the key goes to it and not to the box
        // clicked before.
        resolve->forceActiveFocus(Qt::TabFocusReason);
        QTRY_VERIFY(resolve->hasActiveFocus());
        QTest::keyPress(window.data(), Qt::Key(key));
        if (window)
            QTest::keyRelease(window.data(), Qt::Key(key));
        QTRY_VERIFY(!window);
        // The window closing isn't proof enough, as Escape closes it too. The copy's content in
        // report.txt shows that the choice was applied.
        QCOMPARE(readFile(folder.path("report.txt")), QByteArray(2048, 'l'));
    }

    // Tab through the rows: the list scrolls so that the focused box is always in sight.
    void tabKeepsTheFocusInSight()
    {
        ConflictFolder folder;
        TrayQml qml;
        QStringList stems;
        // Twelve conflicts are more than the list can show at once, so tabbing has to scroll it.
        for (int i = 0; i < 12; ++i)
            stems.append(QStringLiteral("file%1").arg(i));
        Systray::instance()->createResolveConflictsDialog(folder.addConflicts(stems));
        QPointer<QQuickWindow> window = resolveConflictsWindow();
        QVERIFY(window);
        QTRY_COMPARE(QGuiApplication::focusWindow(), window.data());
        QQuickItem *list = TrayQml::findItem(window->contentItem(), QStringLiteral("conflictsListView"));
        QVERIFY(list);
        QTRY_VERIFY(TrayQml::findItem(window->contentItem(), QStringLiteral("selectItem")));
        TrayQml::findItem(window->contentItem(), QStringLiteral("selectItem"))->forceActiveFocus(Qt::TabFocusReason);
        int boxesVisited = 0;
        // A fixed number of presses keeps the loop finite even if the focus gets stuck. Items
        // other than row boxes may take the focus on the way; they are passed over without a
        // check.
        for (int press = 0; press < 30; ++press) {
            QQuickItem *focused = window->activeFocusItem();
            QVERIFY(focused);
            if (focused->objectName() == QLatin1String("selectItem")) {
                ++boxesVisited;
                // Measured in the list's own coordinates, where the visible part runs from 0 to
                // its height whatever the scroll position. The one-pixel tolerance allows for
                // rounding.
                const QRectF inList = focused->mapRectToItem(list, QRectF(0, 0, focused->width(), focused->height()));
                QVERIFY2(inList.top() >= -1 && inList.bottom() <= list->height() + 1,
                         qPrintable(QStringLiteral("box %1 at %2..%3 in a list %4 high").arg(boxesVisited).arg(inList.top()).arg(inList.bottom()).arg(list->height())));
            }
            QTest::keyClick(window.data(), Qt::Key_Tab);
            // Lets pending events run, so that focus and scrolling have been handled before the
            // next position is measured.
            QCoreApplication::processEvents();
        }
        // Well past the rows that fit at first.
        QVERIFY2(boxesVisited > 8, qPrintable(QString::number(boxesVisited)));
        // This test uses neither button, so it removes the dialog itself. Otherwise
        // resolveConflictsWindow() could pick it up in a later test.
        delete window;
    }

    void allServerVersionsAsksOncePerConflict()
    {
        ConflictFolder folder;
        TrayQml qml;
        ScriptedPrompt prompt;
        prompt.answer(confirmDeletion, QStringLiteral("No"));
        Systray::instance()->createResolveConflictsDialog(folder.addConflicts({QStringLiteral("report"), QStringLiteral("notes")}));
        QPointer<QQuickWindow> window = resolveConflictsWindow();
        QVERIFY(window);
        // Exposure is enough here, since the test uses the mouse alone and needs no keyboard
        // focus.
        QVERIFY(QTest::qWaitForWindowExposed(window));

        click(window, TrayQml::findItem(window->contentItem(), QStringLiteral("allServerVersions")));
        // The choice has to reach the rows before "Resolve conflicts" is clicked, or there might
        // be nothing ticked to apply.
        QTRY_VERIFY(TrayQml::findItem(window->contentItem(), QStringLiteral("serverVersion"))->property("itemSelected").toBool());
        click(window, TrayQml::findItem(window->contentItem(), QStringLiteral("resolveButton")));
        QTRY_VERIFY(!window);
        // Two conflicts, two questions: a "No" to the first doesn't cancel the second, and the
        // dialog closes although both were refused.
        QCOMPARE(prompt.asked(), QStringList({confirmDeletion, confirmDeletion}));
        for (const char *stem : {"report", "notes"}) {
            // Each refused deletion leaves the conflict copy next to the server's file.
            QVERIFY(QFileInfo::exists(folder.path(copyName(stem))));
            QVERIFY(QFileInfo::exists(folder.path(QLatin1String(stem) + QStringLiteral(".txt"))));
        }
    }
};

// The dialog tests need windows, focus and input events, so this one runs with a GUI application.
QTEST_MAIN(TestSyncConflictsModel)
#include "testsyncconflictsmodel.moc"
