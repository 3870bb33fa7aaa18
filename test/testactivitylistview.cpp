// SPDX-License-Identifier: GPL-2.0-or-later
// The tray's activity list views over real activity models: the rows' texts and buttons, chat
// replies, action links, and the file activity page against the test server.
#include "accountmanager.h"
#include "activityapi.h"
#include "activitylink.h"
#include "activitylistmodel.h"
#include "datetimeprovider.h"
#include "folderfixture.h"
#include "manualclock.h"
#include "screenshot.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "trayqml.h"
#include "urlrecorder.h"

#include <QJsonArray>
#include <QPointer>
#include <QStyleHints>
#include <QJsonObject>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QScopeGuard>
#include <QTest>

using namespace SKV;
using namespace SKV::Test;

namespace {
// The window reads its model from the context property activityModel, so a test has to set that
// property on the engine's root context before creating the window.
const QByteArray listWindow = R"(
ApplicationWindow {
    width: 400; height: 300
    ActivityList { objectName: 'list'; anchors.fill: parent; model: activityModel }
})";

// Leaves account, folder, file and links unset, so a test adds only what its case needs. The time
// is the moment of the call, so rows made one after another have almost equal ages unless the test
// sets dateTime itself.
Activity row(qint64 id, Activity::Type type, const QString &subject, const QString &message = QString())
{
    Activity activity;
    activity.id = id;
    activity.type = type;
    activity.subject = subject;
    activity.message = message;
    activity.dateTime = QDateTime::currentDateTimeUtc();
    return activity;
}

ActivityLink link(const QString &label, const QByteArray &verb, bool primary, const QString &url)
{
    ActivityLink result;
    result.label = label;
    result.verb = verb;
    result.primary = primary;
    result.link = url;
    return result;
}

QQuickItem *child(QObject *root, const QString &objectName)
{
    return TrayQml::findItem(root, objectName);
}

// The list's delegates, top to bottom.
QList<QQuickItem *> delegates(QObject *window)
{
    // Expects a created window that contains the activityList item; the lookup result is used
    // without a null check.
    auto *list = child(window, QStringLiteral("activityList"));
    QList<QQuickItem *> items;
    // A list view's content item also holds items that are not rows, such as the highlight, so
    // children are filtered by class. A list view creates delegates only for rows in or near its
    // visible part, so the count can be smaller than the model's.
    for (QQuickItem *item : list->property("contentItem").value<QQuickItem *>()->childItems()) {
        if (item->inherits("QQuickItemDelegate"))
            items.append(item);
    }
    // Child order follows creation and stacking, not position, so the rows are sorted by y to make
    // first() the topmost one.
    std::sort(items.begin(), items.end(), [](QQuickItem *a, QQuickItem *b) { return a->y() < b->y(); });
    return items;
}

// An item's visibility includes that of its parents, so text inside a hidden parent also comes
// back empty. Comparing with an empty string therefore accepts both a hidden item and a visible
// one without text.
QString shownText(QQuickItem *item)
{
    return item->isVisible() ? item->property("text").toString() : QString();
}

// "Now" as the test sets it.
class MovableNow : public DateTimeProvider
{
public:
    explicit MovableNow(const QDateTime *now)
        : _now(now)
    {
    }
    QDateTime currentDateTime() const override { return *_now; }
    // Taken from the same value as the time, so the two cannot disagree around midnight.
    QDate currentDate() const override { return _now->date(); }

private:
    const QDateTime *_now;
};

// A model without an account: rows are added by hand and every role answers.
struct ListFixture
{
    ActivityListModel model;
    TrayQml qml;
    std::unique_ptr<QObject> window;

    // Rows may be added to the model before or after this call. The context property is set first
    // because the window's bindings look it up while it is being created.
    void show()
    {
        qml.engine.rootContext()->setContextProperty(QStringLiteral("activityModel"), &model);
        window = qml.create(listWindow);
        QVERIFY(window);
        qobject_cast<QQuickWindow *>(window.get())->show();
    }
};
// Alice's signed-in account with one folder and an activity model over it.
struct FolderRows
{
    FolderFixture f;
    AccountState *managed = nullptr;
    Folder *folder = nullptr;
    std::unique_ptr<ActivityListModel> model;

    FolderRows()
    {
        managed = AccountManager::instance()->addAccount(f.account);
        // Runs the event loop until the account state reports a connection; the folder and the
        // model are set up only after that.
        QVERIFY(QTest::qWaitFor([this] { return managed->isConnected(); }));
        folder = f.manager->addFolder(managed, f.definition());
        model = std::make_unique<ActivityListModel>(managed);
    }
    ~FolderRows()
    {
        // The model was built on this account state, so it is destroyed before the account is
        // forgotten.
        model.reset();
        AccountManager::instance()->forgetAccount(managed);
    }
    // A file activity in the folder; a higher id is a minute older.
    Activity fileRow(qint64 id, const QString &file) const
    {
        Activity activity = row(id, Activity::ActivityType, QStringLiteral("You changed ") + file);
        // Id 1 is 60 seconds old and id 2 is 120 seconds old, so in a list with the newest on top
        // id 1 comes first.
        activity.dateTime = activity.dateTime.addSecs(-60 * id);
        activity.accName = managed->account()->displayName();
        activity.folder = folder->alias();
        activity.file = file;
        activity.objectType = QStringLiteral("files");
        return activity;
    }
};
// Here a higher id is newer, the opposite of fileRow: id 3 is 60 * (4 - 3) = 60 seconds old, id 1
// is 180 seconds old. Ids above 4 would lie in the future.
QJsonObject fileActivity(int id, const QString &subject)
{
    return QJsonObject{{QStringLiteral("activity_id"), id},
                       {QStringLiteral("object_type"), QStringLiteral("files")},
                       {QStringLiteral("object_id"), 7},
                       {QStringLiteral("object_name"), QStringLiteral("/report.odt")},
                       {QStringLiteral("type"), QStringLiteral("file_changed")},
                       {QStringLiteral("subject"), subject},
                       {QStringLiteral("datetime"), QDateTime::currentDateTimeUtc().addSecs(-60 * (4 - id)).toString(Qt::ISODate)}};
}
} // namespace

// Each test builds its own models and windows. What is shared is application-wide: the style, the
// hover setting, the font and the account manager, so a test that adds an account also forgets it,
// and the font test puts the old font back.
class TestActivityListView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Quick Controls accepts a style only before the first QML that imports it is loaded, so
    // this runs ahead of the tests.
    void initTestCase() { QQuickStyle::setStyle(QStringLiteral("Fusion")); }

    void emptyListSaysSo()
    {
        ListFixture f;
        f.show();
        QVERIFY(child(f.window.get(), QStringLiteral("emptyActivities"))->isVisible());
        QVERIFY(TrayQml::visibleTexts(f.window.get()).contains(QStringLiteral("No activities yet")));

        // The row arrives while the window is already open, so the hint has to follow changes in
        // the model and not just its state at creation.
        f.model.addNotificationToActivityList(row(1, Activity::NotificationType, QStringLiteral("Hello")));
        QTRY_VERIFY(!child(f.window.get(), QStringLiteral("emptyActivities"))->isVisible());
    }

    // The test gives each case the same subject and message, so the expected columns show which of
    // the two goes where for each type.
    void titleAndInfoLine_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("info");
        // A sync result swaps the two: its message is the title and its subject the info line.
        QTest::newRow("sync") << int(Activity::SyncResultType) << "the message" << "the subject";
        QTest::newRow("notification") << int(Activity::NotificationType) << "the subject" << "the message";
        // The row does carry a message, but a plain activity must not show it.
        QTest::newRow("activity") << int(Activity::ActivityType) << "the subject" << "";
    }
    void titleAndInfoLine()
    {
        QFETCH(int, type);
        QFETCH(QString, title);
        QFETCH(QString, info);
        ListFixture f;
        // The three types go in through the same method, so the activity's type is the only
        // difference between the cases.
        f.model.addSyncFileItemToActivityList(
            row(1, Activity::Type(type), QStringLiteral("the subject"), QStringLiteral("the message")));
        f.show();
        // Delegates appear once the event loop has run, hence the retry before the first row is
        // taken.
        QTRY_COMPARE(delegates(f.window.get()).size(), 1);
        QQuickItem *item = delegates(f.window.get()).first();
        QCOMPARE(shownText(child(item, QStringLiteral("activityTitle"))), title);
        QCOMPARE(shownText(child(item, QStringLiteral("activityInfo"))), info);
    }

    // The reply button opens the field in place of the actions; a sent reply is shown instead.
    void chatReply()
    {
        ListFixture f;
        Activity chat = row(1, Activity::NotificationType, QStringLiteral("Bob wrote"), QStringLiteral("Lunch?"));
        chat.objectType = QStringLiteral("chat");
        chat.parleyNotificationData.conversationToken = QStringLiteral("tok");
        chat.parleyNotificationData.messageId = QStringLiteral("7");
        // The link has no address; the verb alone marks it as a reply, and the click below is
        // expected to open the field.
        chat.links = {link(QStringLiteral("Reply"), "REPLY", true, QString())};
        f.model.addNotificationToActivityList(chat);
        f.show();
        QTRY_COMPARE(delegates(f.window.get()).size(), 1);
        QQuickItem *item = delegates(f.window.get()).first();
        QQuickItem *loader = child(item, QStringLiteral("replyFieldLoader"));
        QVERIFY(!loader->isVisible());
        QVERIFY(child(item, QStringLiteral("activityActions"))->isVisible());
        // Measured while the field is still closed, as the limit for the height after the reply
        // has been shown.
        const qreal closedHeight = item->height();

        // Emits the button's signal directly, without a mouse event or position. Handlers in the
        // same thread run before the call returns, so the next checks need no waiting.
        QMetaObject::invokeMethod(child(item, QStringLiteral("activityActionButton")), "clicked");
        QVERIFY(loader->isVisible());
        QVERIFY(!child(item, QStringLiteral("activityActions"))->isVisible());

        // Row 0 is the only row. The model is told of the sent reply directly, so the test covers
        // how the row shows it and not the sending.
        f.model.setReplyMessageSent(0, QStringLiteral("Sure!"));
        QTRY_COMPARE(shownText(child(item, QStringLiteral("sentReply"))), QStringLiteral("Sure!"));
        QVERIFY(!loader->property("active").toBool());
        // The field's room goes with it.
        QVERIFY(!loader->isVisible());
        // The layout settles later than the properties change, so the height is retried; the
        // actual height is printed on failure.
        QTRY_VERIFY2(item->height() <= closedHeight, qPrintable(QString::number(item->height())));
    }

    // A row's age counts on while the list stays open, so ages follow the rows, newest on top.
    void agesCountOnWhileShown()
    {
        ManualClock clock;
        // Declared before the fixture, so it is still alive when the model and its provider are
        // destroyed.
        QDateTime now = QDateTime::currentDateTimeUtc();
        ListFixture f;
        f.model.setDateTimeProvider(std::make_unique<MovableNow>(&now));
        Activity first = row(1, Activity::NotificationType, QStringLiteral("First"));
        // With now as the reference, this row is 60 seconds old and reads "1m", while the second
        // one is 0 seconds old and reads "now". The older row is added first, so the expected
        // order also checks the sorting.
        first.dateTime = now.addSecs(-60);
        Activity second = row(2, Activity::NotificationType, QStringLiteral("Second"));
        second.dateTime = now;
        f.model.addNotificationToActivityList(first);
        f.model.addNotificationToActivityList(second);
        f.show();
        const auto ages = [&f] {
            QStringList texts;
            for (QQuickItem *item : delegates(f.window.get()))
                texts.append(shownText(child(item, QStringLiteral("activityTime"))));
            return texts;
        };
        QTRY_COMPARE(ages(), (QStringList{"now", "1m"}));

        // Two minutes later the second row is 120 seconds old and the first 180, which gives "2m"
        // and "3m" below the new row's "now".
        now = now.addSecs(120);
        Activity third = row(3, Activity::NotificationType, QStringLiteral("Third"));
        third.dateTime = now;
        f.model.addNotificationToActivityList(third);
        // Moving now changes what an age works out to; advancing the clock by the refresh interval
        // is a separate step that makes the refresh due.
        clock.advance(ActivityListModel::ageRefreshInterval);
        QTRY_COMPARE(ages(), (QStringList{"now", "2m", "3m"}));
    }

    // The button of the primary link acts on that very link, not on the first one.
    void secondLinkPrimary()
    {
        ListFixture f;
        Activity notification = row(1, Activity::NotificationType, QStringLiteral("Share offered"));
        // The primary link is deliberately second: code that took the first link would show
        // "Decline" and send DELETE.
        notification.links = {link(QStringLiteral("Decline"), "DELETE", false, QStringLiteral("https://s.example/decline")),
                              link(QStringLiteral("Accept"), "POST", true, QStringLiteral("https://s.example/accept"))};
        f.model.addNotificationToActivityList(notification);
        // The spy has to be connected before the click, or the signal would go unrecorded.
        QSignalSpy requests(&f.model, &ActivityListModel::sendNotificationRequest);
        f.show();
        QTRY_COMPARE(delegates(f.window.get()).size(), 1);
        QQuickItem *button = child(delegates(f.window.get()).first(), QStringLiteral("activityActionButton"));
        QCOMPARE(button->property("text").toString(), QStringLiteral("Accept"));

        QMetaObject::invokeMethod(button, "clicked");
        QCOMPARE(requests.size(), 1);
        // Arguments 1 and 2 of the signal carry the address and the verb; both must come from the
        // same link.
        QCOMPARE(requests.first().at(1).toString(), QStringLiteral("https://s.example/accept"));
        QCOMPARE(requests.first().at(2).toByteArray(), QByteArray("POST"));
    }

    // Hovering a row half hidden at the top marks it; the list stays where the reader left it.
    void hoverMovesTheHighlightWithoutScrolling()
    {
        // Controls take their default for hovering from this hint, so it is set before the window
        // is created. It stays on for the tests that follow.
        QGuiApplication::styleHints()->setUseHoverEffects(true);
        ListFixture f;
        for (int i = 1; i <= 20; ++i)
            f.model.addNotificationToActivityList(row(i, Activity::NotificationType, QStringLiteral("Note %1").arg(i)));
        f.show();
        auto *window = qobject_cast<QQuickWindow *>(f.window.get());
        QQuickItem *list = child(window, QStringLiteral("activityList"));
        QTRY_VERIFY(delegates(window).size() > 3);
        const qreal rowHeight = delegates(window).first()->height();
        // Puts the top edge of the view through the middle of the fourth row: with rows 50 high,
        // contentY is 175 and that row spans 150 to 200. Rounding to a whole pixel gives a plain
        // value to compare at the end.
        const qreal contentY = qRound(3.5 * rowHeight);
        list->setProperty("contentY", contentY);
        const auto rowAtTop = [&]() -> QQuickItem * {
            for (QQuickItem *item : delegates(window)) {
                // Both comparisons are strict, so a row that merely touches the edge does not
                // count as half hidden.
                if (item->y() < contentY && item->y() + item->height() > contentY)
                    return item;
            }
            return nullptr;
        };
        // After the jump the list may still have to create or place its delegates.
        QTRY_VERIFY(rowAtTop());
        QQuickItem *halfHidden = rowAtTop();
        // Two pixels above the row's bottom edge lies in its visible half; the row's centre would
        // be right at the edge of the view.
        const QPointF inside = halfHidden->mapToScene(QPointF(halfHidden->width() / 2, halfHidden->height() - 2));
        QTest::mouseMove(window, inside.toPoint());
        QTRY_VERIFY(halfHidden->property("hovered").toBool());
        QTRY_VERIFY(list->property("currentItem").value<QQuickItem *>() == halfHidden);
        QQuickItem *highlight = list->property("highlightItem").value<QQuickItem *>();
        QVERIFY(highlight);
        QCOMPARE(highlight->y(), halfHidden->y());
        // By default a list view scrolls to bring a new current item fully into view. Here the
        // current item changes and the position must not.
        QCOMPARE(list->property("contentY").toReal(), contentY);
    }

    // Rows for a file that exists here offer its details instead of dismissing.
    void fileDetailsButtonReplacesDismiss()
    {
        FolderRows rows;
        // Only here.txt is written to disk; gone.txt exists only as a row.
        rows.f.writeLocal(QStringLiteral("here.txt"));
        Activity here = rows.fileRow(1, QStringLiteral("here.txt"));
        here.links = {link(QStringLiteral("Dismiss"), "DELETE", false, QStringLiteral("https://s.example/dismiss"))};
        Activity gone = rows.fileRow(2, QStringLiteral("gone.txt"));
        // Both rows can be dismissed, so the difference in buttons comes from whether the file
        // exists.
        gone.links = here.links;
        rows.model->addSyncFileItemToActivityList(here);
        rows.model->addSyncFileItemToActivityList(gone);

        TrayQml qml;
        qml.engine.rootContext()->setContextProperty(QStringLiteral("activityModel"), rows.model.get());
        auto window = qml.create(listWindow);
        QVERIFY(window);
        qobject_cast<QQuickWindow *>(window.get())->show();
        QTRY_COMPARE(delegates(window.get()).size(), 2);
        const QList<QQuickItem *> shown = delegates(window.get());
        QVERIFY(child(shown.at(0), QStringLiteral("fileDetailsButton"))->isVisible());
        QVERIFY(!child(shown.at(0), QStringLiteral("dismissButton"))->isVisible());
        QVERIFY(!child(shown.at(1), QStringLiteral("fileDetailsButton"))->isVisible());
        QVERIFY(child(shown.at(1), QStringLiteral("dismissButton"))->isVisible());
    }

    void fileActivityPage()
    {
        FolderFixture f;
        // The same capability is given to the server and to the account, so what the server
        // reports agrees with what is set by hand.
        const QJsonObject capability{{QStringLiteral("apiv2"), QJsonArray{QStringLiteral("filters")}}};
        f.server.capabilities().insert(QStringLiteral("activity"), capability);
        f.account->setCapabilities(QVariantMap{{QStringLiteral("activity"), capability.toVariantMap()}});
        AccountState *managed = AccountManager::instance()->addAccount(f.account);
        QVERIFY(QTest::qWaitFor([managed] { return managed->isConnected(); }));
        Folder *folder = f.addFolder(f.definition());
        // Ties the local file to the server's activities: the leading number of this file id is 7,
        // the object_id that fileActivity sends. The path is relative to the folder and has no
        // leading slash.
        SyncJournalFileRecord record;
        record._path = "report.odt";
        record._type = FsWalkEnums::ItemTypeFile;
        record._fileId = "00000007ocabc";
        QVERIFY(folder->journalDb()->setFileRecord(record));
        f.server.activities().setActivities(QStringLiteral("alice"),
                                            QJsonArray{fileActivity(3, QStringLiteral("You changed report.odt")),
                                                       fileActivity(2, QStringLiteral("Bob commented on report.odt")),
                                                       fileActivity(1, QStringLiteral("You created report.odt"))});

        TrayQml qml;
        auto window = qml.create(R"(
import "qrc:/qml/src/gui/filedetails"
ApplicationWindow {
    width: 400; height: 300
    FileActivityView { objectName: 'view'; anchors.fill: parent; delegateHorizontalPadding: 12 }
})");
        QVERIFY(window);
        QObject *view = child(window.get(), QStringLiteral("view"));
        // The folder's clean path is joined with a slash of its own, and the view gets its file
        // and account before the window is shown.
        view->setProperty("localPath", QString(folder->cleanPath() + QStringLiteral("/report.odt")));
        view->setProperty("accountState", QVariant::fromValue(managed));
        qobject_cast<QQuickWindow *>(window.get())->show();
        QTRY_COMPARE(delegates(window.get()).size(), 3);

        // Newest first, whatever order the server sent.
        const QList<QQuickItem *> rows = delegates(window.get());
        QCOMPARE(shownText(child(rows.first(), QStringLiteral("activityTitle"))), QStringLiteral("You changed report.odt"));
        QCOMPARE(shownText(child(rows.last(), QStringLiteral("activityTitle"))), QStringLiteral("You created report.odt"));
        // Setting the path and the account are two changes, yet together they may cause only one
        // request.
        QCOMPARE(f.server.requests("GET", QStringLiteral("/ocs/v2.php/apps/activity/api/v2/activity/filter")).size(), 1);
        auto *quickWindow = qobject_cast<QQuickWindow *>(window.get());
        // The spy is connected before the update is requested, so the frame cannot be missed. The
        // screenshot is taken only after a frame with the rows has been swapped.
        QSignalSpy frames(quickWindow, &QQuickWindow::frameSwapped);
        quickWindow->update();
        QVERIFY(frames.wait(5000));
        QVERIFY(saveScreenshot(quickWindow, QStringLiteral("file-activity-view")));
        // The view holds the account state, so the window is destroyed before the account is
        // forgotten.
        window.reset();
        AccountManager::instance()->forgetAccount(managed);
    }

    // A point size of 0 leaves the application font as it is.
    void syncStripAtTheUsersFont_data()
    {
        QTest::addColumn<int>("pointSize");
        QTest::addColumn<bool>("buttonBelow");
        QTest::newRow("default") << 0 << false;
        QTest::newRow("20pt") << 20 << true;
    }

    // With a large font the "Resolve conflicts" button goes under the status text instead of
    // squeezing the text into broken words and cutting its own.
    void syncStripAtTheUsersFont()
    {
        QFETCH(int, pointSize);
        QFETCH(bool, buttonBelow);
        const QFont defaultFont = QApplication::font();
        // A failed check returns from the test at once, so the font is restored by a guard;
        // otherwise later tests would run with the large one.
        const auto restoreFont = qScopeGuard([defaultFont] { QApplication::setFont(defaultFont); });
        if (pointSize > 0) {
            QFont font = defaultFont;
            font.setPointSize(pointSize);
            // Set before the window is created, so its items start out with this font.
            QApplication::setFont(font);
        }
        FolderRows rows;
        ActivityListModel &model = *rows.model;
        Activity conflict = rows.fileRow(1, QStringLiteral("a (conflicted copy).txt"));
        // A single conflict is enough for the strip to offer the button whose place is checked
        // here.
        conflict.syncFileItemStatus = SyncFileItem::Conflict;
        model.addSyncFileItemToActivityList(conflict);
        TrayQml qml;
        qml.engine.rootContext()->setContextProperty(QStringLiteral("activityModel"), &model);
        auto window = qml.create(R"(
ApplicationWindow {
    width: 508; height: 400
    SyncStatus { objectName: 'strip'; width: parent.width; activities: activityModel }
})");
        QVERIFY(window);
        qobject_cast<QQuickWindow *>(window.get())->show();
        QQuickItem *resolve = child(window.get(), QStringLiteral("resolveConflictsButton"));
        QQuickItem *line = child(window.get(), QStringLiteral("syncStatusLine"));
        QQuickItem *strip = child(window.get(), QStringLiteral("strip"));
        QTRY_VERIFY(resolve->isVisible());
        // A button narrower than its implicit width would have to cut its label.
        QTRY_VERIFY(resolve->width() >= resolve->implicitWidth());
        // The two items may have different parents, so both rectangles are mapped into the strip's
        // coordinates before their edges are compared.
        const QRectF button = resolve->mapRectToItem(strip, QRectF(0, 0, resolve->width(), resolve->height()));
        const QRectF text = line->mapRectToItem(strip, QRectF(0, 0, line->width(), line->height()));
        // Checks both directions: at 20pt the button must start at or under the text's lower edge,
        // and at the default font it must not.
        QCOMPARE(button.top() >= text.bottom(), buttonBelow);
        // In a strip 508 wide the text needs at least 254 when it has the line to itself and about
        // 152 when it shares it with the button.
        QVERIFY2(text.width() >= strip->width() * (buttonBelow ? 0.5 : 0.3), qPrintable(QString::number(text.width())));
        window.reset();
    }

    // Alice's own synced file opens locally; a row pointing outside every folder opens nothing.
    // The strip offers "Resolve conflicts" instead of "Sync now" while conflicts are listed.
    void ownFileAndSyncStrip()
    {
        FolderRows rows;
        rows.f.writeLocal(QStringLiteral("mine.txt"));
        ActivityListModel &model = *rows.model;
        Activity mine = rows.fileRow(1, QStringLiteral("mine.txt"));
        mine.isCurrentUserFileActivity = true;
        // The path climbs two levels out of the folder. Both rows are marked as the user's own, so
        // that flag cannot explain why only one of them opens.
        Activity outside = rows.fileRow(2, QStringLiteral("../../elsewhere.txt"));
        outside.isCurrentUserFileActivity = true;
        model.addSyncFileItemToActivityList(mine);
        model.addSyncFileItemToActivityList(outside);

        TrayQml qml;
        qml.engine.rootContext()->setContextProperty(QStringLiteral("activityModel"), &model);
        auto window = qml.create(R"(
ApplicationWindow {
    width: 400; height: 400
    ColumnLayout {
        anchors.fill: parent
        SyncStatus { objectName: 'strip'; Layout.fillWidth: true; activities: activityModel }
        ActivityList {
            Layout.fillWidth: true; Layout.fillHeight: true
            model: activityModel
            onOpenFile: Systray.openLocalPath(filePath.substring(7)) // drops the file scheme
            onActivityItemClicked: activityModel.slotTriggerDefaultAction(index)
        }
    }
})");
        QVERIFY(window);
        qobject_cast<QQuickWindow *>(window.get())->show();
        QTRY_COMPARE(delegates(window.get()).size(), 2);

        // Has to exist before the first click so that the opened address is recorded.
        UrlRecorder urls;
        QMetaObject::invokeMethod(delegates(window.get()).at(0), "clicked");
        // The expected path is canonical, with symbolic links resolved, since a temporary
        // directory may itself be reached through a link.
        QCOMPARE(urls.opened, (QList<QUrl>{QUrl::fromLocalFile(QFileInfo(rows.f.localPath() + QStringLiteral("mine.txt")).canonicalFilePath())}));
        QMetaObject::invokeMethod(delegates(window.get()).at(1), "clicked");
        // The count stays at one: the click on the outside row added nothing.
        QCOMPARE(urls.opened.size(), 1);

        QQuickItem *syncNow = child(window.get(), QStringLiteral("syncNowButton"));
        QQuickItem *resolve = child(window.get(), QStringLiteral("resolveConflictsButton"));
        QTRY_VERIFY(syncNow->isVisible());
        QVERIFY(!resolve->isVisible());
        // Made with row, so it has no account, folder or file; the conflict status is what
        // switches the strip.
        Activity conflict = row(3, Activity::SyncFileItemType, QStringLiteral("a (conflicted copy).txt"));
        conflict.syncFileItemStatus = SyncFileItem::Conflict;
        model.addSyncFileItemToActivityList(conflict);
        // Checked without a retry, so the strip has to switch while the row is being added.
        QVERIFY(!syncNow->isVisible());
        QVERIFY(resolve->isVisible());

        QMetaObject::invokeMethod(resolve, "clicked");
        QPointer<QWindow> dialog;
        // The click hands back no pointer to the dialog, so it is looked up by title among the
        // application's top-level windows.
        for (QWindow *candidate : QGuiApplication::topLevelWindows()) {
            if (candidate->title() == QLatin1String("Solve sync conflicts"))
                dialog = candidate;
        }
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        // The dialog is a separate top-level window, so it is deleted here, before the main window
        // and the model go.
        delete dialog;
        window.reset();
    }
};

// With Qt Widgets available this macro creates a QApplication, whose font the sync strip test
// changes.
QTEST_MAIN(TestActivityListView)
#include "testactivitylistview.moc"
