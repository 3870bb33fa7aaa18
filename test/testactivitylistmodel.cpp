// SPDX-License-Identifier: GPL-2.0-or-later
// The tray's activity list model against the test server and a real sync folder: paging of
// server activities, the rows' roles, what clicks and buttons do, and the added rows.
#include "accountmanager.h"
#include "activityapi.h"
#include "activitylistmodel.h"
#include "caseclashfilenamedialog.h"
#include "conflictdialog.h"
#include "fixedclock.h"
#include "folderfixture.h"
#include "invalidfilenamedialog.h"
#include "logcapture.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "systray.h"
#include "trayqml.h"
#include "urlrecorder.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSslError>
#include <QTest>

using namespace SKV;
using namespace SKV::Test;

namespace {
// Filters the server's request log in fetches(), so that the paging checks see the activity
// requests and not the sign-in or other traffic the fixture causes.
const QString activityPath = QStringLiteral("/ocs/v2.php/apps/activity/api/v2/activity");
// One fixed instant serves both as the date of the test activities and as the model's clock. Ages
// and the month limit therefore come out the same whenever the tests run.
const QDateTime now(QDate(2026, 12, 1), QTime(12, 0), Qt::UTC);
// These prefixes are spelled out here rather than taken from the model, so a changed icon path
// shows up as a failed comparison. In the roles table, dark icon roles expect white or colored,
// light ones black or colored.
const QString white = QStringLiteral("qrc:///client/theme/white/");
const QString black = QStringLiteral("qrc:///client/theme/black/");
const QString colored = QStringLiteral("qrc:///client/theme/colored/");

// The id is used for the activity and for its object alike, so a test can tell from ObjectIdRole
// which activity landed in a row.
QJsonObject activityJson(int id, const QDateTime &time = now)
{
    return QJsonObject{{QStringLiteral("activity_id"), id},
                       {QStringLiteral("object_type"), QStringLiteral("files")},
                       {QStringLiteral("object_id"), id},
                       {QStringLiteral("object_name"), QStringLiteral("/file%1.txt").arg(id)},
                       {QStringLiteral("type"), QStringLiteral("file_changed")},
                       {QStringLiteral("subject"), QStringLiteral("You changed file%1.txt").arg(id)},
                       {QStringLiteral("datetime"), time.toString(Qt::ISODate)}};
}

// Ids from first down to last, newest first as the server lists them.
QJsonArray activitiesJson(int first, int last)
{
    QJsonArray list;
    // Both ends are included: activitiesJson(120, 1) gives 120 entries and activitiesJson(10, 8)
    // gives 10, 9 and 8. With first below last the list is empty.
    for (int id = first; id >= last; --id)
        list.append(activityJson(id));
    return list;
}

// The url may be left out where a test looks at labels, verbs and the primary flag alone.
ActivityLink link(const QString &label, const QByteArray &verb, bool primary, const QString &url = QString())
{
    ActivityLink result;
    result.label = label;
    result.verb = verb;
    result.primary = primary;
    result.link = url;
    return result;
}

Activity row(Activity::Type type, qint64 id, const QString &accName)
{
    Activity activity;
    activity.type = type;
    activity.id = id;
    activity.accName = accName;
    // Two minutes before the fixed clock, which is where the "2m" in the roles table comes from.
    activity.dateTime = now.addSecs(-120);
    return activity;
}

// Finds an open dialog by its class name, which must carry the namespace, as in
// "SKV::ConflictDialog", because inherits() compares against the meta-object's full name.
QWidget *topLevel(const char *className)
{
    const QWidgetList widgets = QApplication::topLevelWidgets();
    for (QWidget *widget : widgets) {
        // Visibility matters because a closed dialog can remain in the list until its deletion has
        // been carried out.
        if (widget->inherits(className) && widget->isVisible())
            return widget;
    }
    return nullptr;
}

// A folder with a journal for account alice, registered with the account manager (rows find
// their account there by name), and a model with its clock fixed. Signing in takes a while, so
// the test functions share one fixture and each gets a fresh model.
struct ActivityFixture : FolderFixture
{
    Folder *folder = nullptr;
    // What addAccount() returned; the destructor hands it back to forgetAccount() so that the
    // account does not outlive the fixture in the shared manager.
    AccountState *managed = nullptr;
    // Empty until renew() has run, so the helpers below that read or fill the model can be used
    // from init() onwards but not from initTestCase().
    std::unique_ptr<ActivityListModel> model;

    ActivityFixture()
    {
        const QJsonObject capability{{QStringLiteral("apiv2"), QJsonArray{QStringLiteral("filters"), QStringLiteral("previews")}}};
        // The same capability goes to the server and straight to the account, so both sides agree
        // on it. The paging test expects previews=true in its request.
        server.capabilities().insert(QStringLiteral("activity"), capability);
        account->setCapabilities(QVariantMap{{QStringLiteral("activity"), capability.toVariantMap()}});
        managed = AccountManager::instance()->addAccount(account);
        // Signing in renews the account's access manager; requests go out after that.
        QVERIFY(QTest::qWaitFor([this] { return managed->isConnected(); }));
        folder = addFolder(definition());
    }
    // A fresh model (nothing presented, no open dialogs) and an empty request log.
    void renew()
    {
        // The new model is built before the old one is destroyed. The server's activities, the
        // local files and the journal are kept from test to test, so each test sets up the ones it
        // depends on.
        model = std::make_unique<ActivityListModel>(state.data());
        // Must come before the first row is read or page fetched, since ages and the month limit
        // are checked against this clock.
        model->setDateTimeProvider(std::make_unique<FixedClock>(now));
        // Comes last so that fetches().first() is the first request of the coming test and not one
        // left over from the previous test.
        server.clearRequests();
    }
    ~ActivityFixture()
    {
        // The model was built on the account state, so it goes before the account is forgotten.
        model.reset();
        AccountManager::instance()->forgetAccount(managed);
    }

    // Rows name their account by this text; an activity with another name finds no account and
    // yields no data, as the "unknown account" row of roles() shows.
    QString name() const { return account->displayName(); }
    Activity make(Activity::Type type, qint64 id = 1) const { return row(type, id, name()); }
    QVariant role(int rowIndex, int role) const { return model->index(rowIndex).data(role); }
    // Reads the bottom row, which in a model holding one row is the row just added. The qualified
    // call is needed because the parameter hides the method of the same name.
    QVariant lastRole(int role) const { return role == -1 ? QVariant() : this->role(model->rowCount() - 1, role); }
    void add(const Activity &activity) { model->addSyncFileItemToActivityList(activity); }
    // The GET requests since the last renew(); the paging test relies on first() being the oldest
    // and last() the newest.
    QVector<HttpRequest> fetches() const { return server.requests("GET", activityPath); }
    // Writes the journal entry alone. A test that needs the file on disk as well calls
    // writeLocal() for it.
    void writeRecord(const QString &path, bool encrypted)
    {
        SyncJournalFileRecord record;
        record._path = path.toUtf8();
        record._type = FsWalkEnums::ItemTypeFile;
        // Every record gets the same file id. The conflict test names this id as its baseFileId.
        record._fileId = "00000001";
        if (encrypted)
            record._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::Encrypted;
        // A failure here returns from this helper and not from the calling test, which carries on
        // with the failure recorded.
        QVERIFY(folder->journalDb()->setFileRecord(record));
    }
};
} // namespace

// Runs the model through its public slots and roles, with the real account, server, folder and
// journal of one shared fixture behind it. initTestCase() signs in once, init() swaps in a fresh
// model before each test, and the tests then add rows or fetch pages and read the result back by
// role. Anything a test leaves in the journal, on disk or on the server is still there for the
// next one, and open dialogs must be closed by the test that opened them.
class TestActivityListModel : public QObject
{
    Q_OBJECT

    std::unique_ptr<ActivityFixture> _f;

    ActivityListModel &model() { return *_f->model; }
    // To be called after a fetch has been started: with none running it returns true at once. It
    // spins the event loop, which the reply needs to arrive, and returns false on a timeout.
    bool waitForPage()
    {
        return QTest::qWaitFor([this] { return !model().currentlyFetching(); });
    }

private Q_SLOTS:
    void initTestCase()
    {
        _f = std::make_unique<ActivityFixture>();
        Systray::instance()->setIsOpen(true);
    }
    void cleanupTestCase() { _f.reset(); }
    // Qt Test calls this before each data row as well as before each plain test, so every row of a
    // table starts with an empty model too.
    void init() { _f->renew(); }

    void pagesUpToTheCapThenOffersTheActivityApp()
    {
        // 120 activities are more than two pages of 50, so ids 20 to 1 are left over and the cap
        // is reached with something still to show.
        _f->server.activities().setActivities(QStringLiteral("alice"), activitiesJson(120, 1));
        // The spy has to be connected before the refresh, or the status of the first page could be
        // missed.
        QSignalSpy status(&model(), &ActivityListModel::activityJobStatusCode);

        model().slotRefreshActivity();
        QVERIFY(waitForPage());
        QCOMPARE(model().rowCount(), 50);
        // A since of 0 asks for the newest page. The check covers the start of the query, so
        // further parameters may follow.
        QVERIFY(_f->fetches().first().query.toString().startsWith(QStringLiteral("previews=true&since=0&limit=50")));
        QCOMPARE(status.first().first().toInt(), 200);

        // The empty braces are an invalid parent index, which stands for the top level of a list
        // model.
        QVERIFY(model().canFetchMore({}));
        model().fetchMore({});
        QVERIFY(waitForPage());
        // The first page holds ids 120 to 71, and the last of them becomes the starting point of
        // the second request.
        QCOMPARE(_f->fetches().last().query.queryItemValue(QStringLiteral("since")), QStringLiteral("71"));

        // The 100th is shown, then the entry pointing at the Activity app; nothing more.
        QCOMPARE(model().rowCount(), 101);
        // Rows count from 0, so row 99 is the hundredth activity: 120 - 99 = 21. Row 100 is the
        // closing entry.
        QCOMPARE(_f->role(99, ActivityListModel::ObjectIdRole).toInt(), 21);
        QCOMPARE(_f->lastRole(ActivityListModel::ActionTextRole).toString(),
                 QStringLiteral("For more activities please open the Activity app."));
        // The closing entry is no event of its own, so it shows no age and has a grey title in
        // place of the usual colour.
        QCOMPARE(_f->lastRole(ActivityListModel::PointInTimeRole).toString(), QString());
        QCOMPARE(_f->lastRole(ActivityListModel::ActionTextColorRole).toString(), QStringLiteral("#808080"));
        QVERIFY(!model().canFetchMore({}));

        // A refresh pages again from the start and skips what is shown.
        model().slotRefreshActivity();
        QVERIFY(waitForPage());
        QCOMPARE(_f->fetches().last().query.queryItemValue(QStringLiteral("since")), QStringLiteral("0"));
        // The 50 activities of this page are already in the list, so no row is added twice and the
        // closing entry is not doubled either.
        QCOMPARE(model().rowCount(), 101);
        // The refresh has moved the paging position back to the first page, so later pages can be
        // asked for again although the list looks full.
        QVERIFY(model().canFetchMore({}));
    }

    void hidesActivitiesOlderThanAMonth()
    {
        QJsonArray list = activitiesJson(10, 8);
        // 31 days before 1 December is 1 November, one calendar month to the day, and this
        // activity still shows. The next one is 40 days old, dated 23 October, and is left out.
        list.append(activityJson(7, now.addDays(-31)));
        list.append(activityJson(6, now.addDays(-40)));
        _f->server.activities().setActivities(QStringLiteral("alice"), list);

        model().slotRefreshActivity();
        QVERIFY(waitForPage());
        // Ids 10, 9, 8 and 7 make four rows, and the entry pointing at the Activity app is the
        // fifth.
        QCOMPARE(model().rowCount(), 5);
        QCOMPARE(_f->role(3, ActivityListModel::ObjectIdRole).toInt(), 7);
        QCOMPARE(_f->lastRole(ActivityListModel::ObjectTypeRole).toString(), QStringLiteral("activity_fetch_more_activities"));
        // Reaching the age limit ends the paging just as the cap of 100 does.
        QVERIFY(!model().canFetchMore({}));
    }

    void fetchingPlaceholderWhileTheFirstPageLoads_data()
    {
        QTest::addColumn<int>("activities");
        QTest::newRow("page") << 3;
        // An empty page has no activity to take the placeholder's place, so this row proves that
        // the placeholder goes away by itself.
        QTest::newRow("empty page") << 0;
    }
    void fetchingPlaceholderWhileTheFirstPageLoads()
    {
        QFETCH(int, activities);
        _f->server.activities().setActivities(QStringLiteral("alice"),
                                              activities ? activitiesJson(activities, 1) : QJsonArray());
        model().slotRefreshActivity();
        // Checked before the event loop runs again, so the reply cannot have been handled yet: the
        // placeholder is inserted by the refresh itself.
        QCOMPARE(model().rowCount(), 1);
        QCOMPARE(_f->role(0, ActivityListModel::ActionTextRole).toString(), QStringLiteral("Fetching activities …"));
        QCOMPARE(_f->role(0, ActivityListModel::ActionRole).toString(), QStringLiteral("Activity"));
        QVERIFY(waitForPage());
        // The count is exact, so a placeholder left behind would fail here: three activities give
        // three rows, none give zero.
        QCOMPARE(model().rowCount(), activities);
        if (activities)
            QCOMPARE(_f->role(0, ActivityListModel::ObjectTypeRole).toString(), QStringLiteral("files"));
        // Says something about the empty page alone: there, nothing more may be offered. With
        // three activities the right-hand side is true and either answer passes.
        QVERIFY(!model().canFetchMore({}) || activities);
    }

    void roles_data()
    {
        QTest::addColumn<Activity>("activity");
        QTest::addColumn<int>("role");
        QTest::addColumn<QVariant>("expected");
        // The account name is the fixture's, filled in by the test.
        auto make = [](Activity::Type type, qint64 id = 1) { return row(type, id, QString()); };

        Activity chat = make(Activity::NotificationType);
        // The avatar is what changes the thumbnail: it is shown directly from its own address,
        // without the image provider, and flagged as a user avatar.
        chat.parleyNotificationData.userAvatar = QStringLiteral("https://host/index.php/avatar/bob/128");
        chat.parleyNotificationData.conversationToken = QStringLiteral("tok");
        chat.parleyNotificationData.messageId = QStringLiteral("42");
        QTest::newRow("chat dark icon") << chat << int(ActivityListModel::DarkIconRole) << QVariant(colored + "parley-bordered.svg");
        QTest::newRow("chat type") << chat << int(ActivityListModel::ActionRole) << QVariant(QStringLiteral("Notification"));
        QTest::newRow("chat token") << chat << int(ActivityListModel::ParleyNotificationConversationTokenRole) << QVariant(QStringLiteral("tok"));
        QTest::newRow("chat message id") << chat << int(ActivityListModel::ParleyNotificationMessageIdRole) << QVariant(QStringLiteral("42"));
        // The maps are compared whole, so an extra or missing key fails as much as a wrong value.
        // An avatar has three keys, a file preview eight.
        QTest::newRow("chat thumbnail") << chat << int(ActivityListModel::ThumbnailRole)
                                        << QVariant(QVariantMap{{QStringLiteral("source"), chat.parleyNotificationData.userAvatar},
                                                                {QStringLiteral("isMimeTypeIcon"), false},
                                                                {QStringLiteral("isUserAvatar"), true}});

        Activity error = make(Activity::SyncResultType);
        error.subject = QStringLiteral("Folder failed");
        QTest::newRow("sync error light icon") << error << int(ActivityListModel::LightIconRole) << QVariant(black + "state-error.svg");
        QTest::newRow("sync error type") << error << int(ActivityListModel::ActionRole) << QVariant(QStringLiteral("Sync"));
        QTest::newRow("sync error subject") << error << int(ActivityListModel::ActionTextRole) << QVariant(QStringLiteral("Folder failed"));
        QTest::newRow("sync error title colour") << error << int(ActivityListModel::ActionTextColorRole) << QVariant(QStringLiteral("#222"));
        // The row is dated 120 seconds before the model's fixed clock, hence two minutes.
        QTest::newRow("sync error age") << error << int(ActivityListModel::PointInTimeRole) << QVariant(QStringLiteral("2m"));

        PreviewData preview;
        preview.source = QStringLiteral("https://host/core/preview?fileId=7");
        preview.mimeType = QStringLiteral("image/png");
        preview.fileId = 7;
        preview.filename = QStringLiteral("a.png");
        // The variants below are copies that differ from this one in a single field or two, so
        // each expected icon can be traced to the field that was changed.
        Activity created = make(Activity::SyncFileItemType);
        created.fileAction = QStringLiteral("file_created");
        created.syncFileItemStatus = SyncFileItem::Success;
        Activity createdPreview = created;
        // Having a preview is what selects the bordered icon, which sits on top of the thumbnail's
        // place; without one the plain icon is used.
        createdPreview.previews = {preview};
        Activity deleted = created;
        deleted.fileAction = QStringLiteral("file_deleted");
        Activity deletedPreview = deleted;
        deletedPreview.previews = {preview};
        Activity failed = created;
        // The file action is still file_created, so this row and the ignored one show that a bad
        // status outranks the action when the icon is chosen.
        failed.syncFileItemStatus = SyncFileItem::NormalError;
        Activity ignored = created;
        ignored.syncFileItemStatus = SyncFileItem::FileIgnored;
        QTest::newRow("created") << created << int(ActivityListModel::DarkIconRole) << QVariant(colored + "add.svg");
        QTest::newRow("created, preview") << createdPreview << int(ActivityListModel::DarkIconRole) << QVariant(colored + "add-bordered.svg");
        QTest::newRow("deleted") << deleted << int(ActivityListModel::DarkIconRole) << QVariant(colored + "delete.svg");
        // Asks for the light icon and still expects the colored folder: icons for file actions are
        // the same in both themes, while status icons come in white and black.
        QTest::newRow("deleted, preview") << deletedPreview << int(ActivityListModel::LightIconRole) << QVariant(colored + "delete-bordered.svg");
        QTest::newRow("failed") << failed << int(ActivityListModel::DarkIconRole) << QVariant(white + "state-error.svg");
        QTest::newRow("ignored") << ignored << int(ActivityListModel::DarkIconRole) << QVariant(white + "state-info.svg");
        QTest::newRow("file type") << created << int(ActivityListModel::ActionRole) << QVariant(QStringLiteral("File"));
        // An invalid QVariant and not an empty map, so the absence of a thumbnail can be told
        // apart from one with empty fields.
        QTest::newRow("no preview, no thumbnail") << created << int(ActivityListModel::ThumbnailRole) << QVariant();
        // The preview's link and view were not set, yet both keys are expected, with empty
        // strings. The source is routed through the image provider, unlike an avatar.
        QTest::newRow("preview thumbnail") << createdPreview << int(ActivityListModel::ThumbnailRole)
                                           << QVariant(QVariantMap{{QStringLiteral("source"), QString("image://tray-image-provider/" + preview.source)},
                                                                   {QStringLiteral("link"), QString()},
                                                                   {QStringLiteral("mimeType"), preview.mimeType},
                                                                   {QStringLiteral("fileId"), 7},
                                                                   {QStringLiteral("view"), QString()},
                                                                   {QStringLiteral("isMimeTypeIcon"), false},
                                                                   {QStringLiteral("filename"), preview.filename},
                                                                   {QStringLiteral("isUserAvatar"), false}});

        Activity server = make(Activity::ActivityType, 9);
        server.icon = QStringLiteral("https://host/apps/files/img/change.svg");
        server.subject = QStringLiteral("plain");
        server.subjectDisplay = QStringLiteral("rich");
        Activity serverNoIcon = server;
        // With both fields cleared the row must fall back twice: to the program's own activity
        // icon and to the plain subject.
        serverNoIcon.icon.clear();
        serverNoIcon.subjectDisplay.clear();
        // The colour is appended to the server's address as a last path part, white for the dark
        // icon and black for the light one.
        QTest::newRow("server icon dark") << server << int(ActivityListModel::DarkIconRole)
                                          << QVariant(QString("image://tray-image-provider/" + server.icon + "/white"));
        QTest::newRow("server icon light") << server << int(ActivityListModel::LightIconRole)
                                           << QVariant(QString("image://tray-image-provider/" + server.icon + "/black"));
        QTest::newRow("server without icon") << serverNoIcon << int(ActivityListModel::LightIconRole) << QVariant(black + "activity.svg");
        QTest::newRow("display subject first") << server << int(ActivityListModel::ActionTextRole) << QVariant(QStringLiteral("rich"));
        QTest::newRow("subject otherwise") << serverNoIcon << int(ActivityListModel::ActionTextRole) << QVariant(QStringLiteral("plain"));
        // An activity that cannot be shared gives no value at all here, not false.
        QTest::newRow("not shareable") << server << int(ActivityListModel::ShareableRole) << QVariant();
        QTest::newRow("unknown role") << server << int(ActivityListModel::ParleyNotificationReplyErrorRole + 1) << QVariant();

        Activity fetching = make(Activity::DummyFetchingActivityType, -2);
        // This icon is one of the program's own, but it is wrapped for the image provider like a
        // server icon. everyRowIconIsAResource() has to unwrap it for that reason.
        fetching.icon = colored + "change-bordered.svg";
        QTest::newRow("fetching icon") << fetching << int(ActivityListModel::DarkIconRole)
                                       << QVariant(QString("image://tray-image-provider/" + fetching.icon + "/white"));
        QTest::newRow("fetching type") << fetching << int(ActivityListModel::ActionRole) << QVariant(QStringLiteral("Activity"));
        Activity more = make(Activity::DummyMoreActivitiesAvailableType, -1);
        QTest::newRow("more icon") << more << int(ActivityListModel::DarkIconRole) << QVariant(white + "activity.svg");
        // row() did give this activity a date, so the empty text comes from its type and not from
        // a missing time.
        QTest::newRow("more has no age") << more << int(ActivityListModel::PointInTimeRole) << QVariant(QString());
        QTest::newRow("more title colour") << more << int(ActivityListModel::ActionTextColorRole) << QVariant(QStringLiteral("#808080"));

        // No account has this name, so the model has nothing to resolve the row against and
        // answers with an invalid QVariant.
        Activity otherAccount = row(Activity::ActivityType, 3, QStringLiteral("nobody@elsewhere"));
        QTest::newRow("unknown account") << otherAccount << int(ActivityListModel::ActionTextRole) << QVariant();
    }
    void roles()
    {
        QFETCH(Activity, activity);
        QFETCH(int, role);
        QFETCH(QVariant, expected);
        if (activity.accName.isEmpty())
            activity.accName = _f->name();
        // init() left the model empty, so the row read by lastRole() is the one added here.
        _f->add(activity);
        QCOMPARE(_f->lastRole(role), expected);
    }

    // Every kind, status, file action and preview state, in both colour folders: each icon the
    // rows name is in the program's resources.
    void everyRowIconIsAResource()
    {
        const QMetaEnum statuses = QMetaEnum::fromType<SyncFileItem::Status>();
        const QString provider = QStringLiteral("image://tray-image-provider/");
        QStringList missing;
        qint64 id = 0;
        // Walks the integer values between the two placeholder types, so a type numbered between
        // them is covered without a change here. One numbered outside that range would have to be
        // added.
        for (int type = Activity::DummyFetchingActivityType; type <= Activity::DummyMoreActivitiesAvailableType; ++type) {
            for (int s = 0; s < statuses.keyCount(); ++s) {
                for (const char *action : {"file_created", "file_deleted", "file_changed", ""}) {
                    for (const bool withPreview : {false, true}) {
                        // Each combination gets an id of its own, so that no row can be taken for
                        // a repeat of an earlier one.
                        Activity activity = _f->make(Activity::Type(type), ++id);
                        activity.syncFileItemStatus = SyncFileItem::Status(statuses.value(s));
                        activity.fileAction = QString::fromLatin1(action);
                        // An empty preview is enough, because the icon depends on there being one
                        // and not on what it holds.
                        if (withPreview)
                            activity.previews = {PreviewData()};
                        _f->add(activity);
                    }
                }
            }
        }
        _f->add(_f->make(Activity::NotificationType, ++id));
        // Added separately because the loops do not set an avatar, and a chat with one has its own
        // icon.
        Activity chat = _f->make(Activity::NotificationType, ++id);
        chat.parleyNotificationData.userAvatar = QStringLiteral("https://host/avatar/bob/128");
        _f->add(chat);

        for (int r = 0; r < model().rowCount(); ++r) {
            for (const int role : {ActivityListModel::DarkIconRole, ActivityListModel::LightIconRole}) {
                QString url = _f->role(r, role).toString();
                // The provider wraps server icons, and our own for the fetching placeholder.
                if (url.startsWith(provider))
                    url = url.mid(provider.size()).section(QLatin1Char('/'), 0, -2);
                // Addresses on a server, and rows without an icon, have no resource to check.
                if (!url.startsWith(QLatin1String("qrc:")))
                    continue;
                if (!QFile::exists(QString(url).replace(QStringLiteral("qrc://"), QStringLiteral(":"))) && !missing.contains(url))
                    missing.append(url);
            }
        }
        // Reported once at the end, so a single run names all missing icons and not just the
        // first.
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QLatin1String(", "))));
    }

    // Local paths come from the folder and its journal; an encrypted item, a vanished file and
    // a path leading out of the folder have none.
    void pathRoles_data()
    {
        // path, openable and displayLocation are relative to the sync folder. For one file, path
        // is the directory it lies in and openable is the file itself.
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("multiObject");
        QTest::addColumn<bool>("local");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("openable");
        QTest::addColumn<QString>("displayLocation");
        QTest::newRow("in a subfolder") << "docs/a.txt" << false << true << "docs" << "docs/a.txt" << "docs";
        // Here the empty path means the sync folder itself and not "no path"; the local column
        // tells the two apart.
        QTest::newRow("at the top") << "top.txt" << false << true << "" << "top.txt" << "";
        // Several objects have no single file to open, so the openable path becomes the directory
        // as well.
        QTest::newRow("several objects") << "docs/a.txt" << true << true << "docs" << "docs" << "docs";
        QTest::newRow("encrypted") << "secret.txt" << false << false << "" << "" << "";
        QTest::newRow("vanished") << "gone.txt" << false << false << "" << "" << "";
        QTest::newRow("outside the folder") << "../outside.txt" << false << false << "" << "" << "";
    }
    void pathRoles()
    {
        QFETCH(QString, file);
        QFETCH(bool, multiObject);
        QFETCH(bool, local);
        QFETCH(QString, path);
        QFETCH(QString, openable);
        QFETCH(QString, displayLocation);
        QDir().mkpath(_f->localPath() + "docs");
        // gone.txt is left out on purpose, which makes it the vanished file. top.txt gets no
        // journal record in this test, while secret.txt exists on disk and is turned away for its
        // encrypted record.
        for (const QString &name : {QStringLiteral("docs/a.txt"), QStringLiteral("top.txt"), QStringLiteral("secret.txt")})
            _f->writeLocal(name);
        // This file is really created, so the row outside the folder is not meant to pass just
        // because nothing is there.
        QFile outside(_f->dir.filePath(QStringLiteral("outside.txt")));
        QVERIFY(outside.open(QIODevice::WriteOnly));
        outside.close();
        _f->writeRecord(QStringLiteral("docs/a.txt"), false);
        _f->writeRecord(QStringLiteral("secret.txt"), true);

        Activity activity = _f->make(Activity::SyncFileItemType);
        activity.objectType = QStringLiteral("files");
        activity.folder = QStringLiteral("f");
        activity.file = file;
        activity.isMultiObjectActivity = multiObject;
        // Set on every row, so the local ones also show that a local path is preferred to the
        // link.
        activity.link = QUrl(QStringLiteral("https://host/f/1"));
        _f->add(activity);

        // An empty relative path gives the sync folder without its trailing slash. Rows without a
        // local path give an empty string, which is also what an invalid QVariant turns into.
        const auto absolute = [&](const QString &relative) { return local ? QDir::cleanPath(_f->folder->path() + relative) : QString(); };
        QCOMPARE(_f->lastRole(ActivityListModel::PathRole).toString(), absolute(path));
        QCOMPARE(_f->lastRole(ActivityListModel::OpenablePathRole).toString(), absolute(openable));
        QCOMPARE(_f->lastRole(ActivityListModel::DisplayLocationRole).toString(), displayLocation);
        QCOMPARE(_f->lastRole(ActivityListModel::ShowFileDetailsRole).toBool(), local);

        // Without a local path a click opens the link instead of a folder.
        UrlRecorder urls;
        model().slotTriggerDefaultAction(model().rowCount() - 1);
        // A click opens the directory and not the file: for docs/a.txt that is docs, even though
        // its openable path is the file.
        QCOMPARE(urls.opened, QList<QUrl>{local ? QUrl::fromLocalFile(absolute(path)) : activity.link});
    }

    void linksGiveOneButtonAndMenuEntries()
    {
        Activity activity = _f->make(Activity::NotificationType);
        // b and d are both primary but differ in verb. The expected results below depend on that
        // difference and on the positions 0 to 4.
        activity.links = {link("a", "GET", false), link("b", "POST", true), link("c", "DELETE", false),
                          link("d", "WEB", true), link("e", "PUT", false)};
        _f->add(activity);

        const QVariantList buttons = _f->lastRole(ActivityListModel::ActionsLinksForActionButtonsRole).toList();
        // The primary WEB link d is not turned into a button, which leaves b alone.
        QCOMPARE(buttons.size(), 1);
        QCOMPARE(buttons.first().value<ActivityLink>().label, QStringLiteral("b"));
        QVariantList indices;
        for (const QVariant &entry : _f->lastRole(ActivityListModel::ActionsLinksContextMenuRole).toList())
            indices.append(entry.toMap().value(QStringLiteral("actionIndex")));
        // The indices are positions in the activity's full list of links, as slotTriggerAction()
        // takes them, and not positions in the menu. The primary links 1 and 3 are missing from
        // it.
        QCOMPARE(indices, (QVariantList{0, 2, 4}));
        QCOMPARE(_f->lastRole(ActivityListModel::ActionsLinksRole).toList().size(), 5);
        QVERIFY(_f->lastRole(ActivityListModel::DismissableRole).toBool());

        const auto reply = ActivityListModel::convertLinkToActionButton(link("Reply", "REPLY", true)).value<ActivityLink>();
        QCOMPARE(reply.imageSource, QStringLiteral("image://svgimage-custom-color/reply.svg/"));
        QCOMPARE(reply.imageSourceHovered, QStringLiteral("image://svgimage-custom-color/reply.svg/"));
        // Three links or fewer need no menu.
        activity.links.resize(3);
        QVERIFY(ActivityListModel::convertLinksToMenuEntries(activity).isEmpty());
    }

    void dismissAsksTheOwnerToDeleteTheNotification()
    {
        _f->add(_f->make(Activity::NotificationType, 77));
        QSignalSpy requests(&model(), &ActivityListModel::sendNotificationRequest);
        model().slotTriggerDismiss(0);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().at(0).toString(), _f->name());
        // The address is built from the account's server and the activity's id, 77 here.
        QCOMPARE(requests.first().at(1).toString(),
                 _f->server.url().toString() + QStringLiteral("/ocs/v2.php/apps/notifications/api/v2/notifications/77"));
        QCOMPARE(requests.first().at(2).toByteArray(), QByteArray("DELETE"));
        // The last argument is the row, which lets the receiver report back on the right entry.
        QCOMPARE(requests.first().at(3).toInt(), 0);
        // The model sends the request and keeps the row; dismissing does not remove it by itself.
        QCOMPARE(model().rowCount(), 1);
    }

    void actionsByVerb()
    {
        Activity activity = _f->make(Activity::NotificationType);
        // The verb decides: WEB opens the address on this computer, while POST is passed on as a
        // request for the owner to send.
        activity.links = {link("Open", "WEB", true, QStringLiteral("https://host/web")),
                          link("Accept", "POST", false, QStringLiteral("https://host/accept"))};
        _f->add(activity);
        UrlRecorder urls;
        QSignalSpy requests(&model(), &ActivityListModel::sendNotificationRequest);

        model().slotTriggerAction(0, 0);
        QCOMPARE(urls.opened, QList<QUrl>{QUrl(QStringLiteral("https://host/web"))});
        // Checked before the second action, so a request wrongly sent for the WEB link cannot be
        // mistaken for that of the POST link.
        QVERIFY(requests.isEmpty());
        model().slotTriggerAction(0, 1);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().at(1).toString(), QStringLiteral("https://host/accept"));
        QCOMPARE(requests.first().at(2).toByteArray(), QByteArray("POST"));
    }

    void outOfRangeIndicesOnlyWarn()
    {
        _f->add(_f->make(Activity::NotificationType));
        LogCapture log;
        QSignalSpy requests(&model(), &ActivityListModel::sendNotificationRequest);
        // With one row, 0 is the sole valid index. The calls go past the end and below zero, and
        // the third has a valid row but an action that does not exist.
        model().slotTriggerDefaultAction(5);
        model().slotTriggerAction(-1, 0);
        model().slotTriggerAction(0, 3);
        model().slotTriggerDismiss(1);
        model().setReplyMessageSent(9, QStringLiteral("hi"));
        QCOMPARE(log.count(QStringLiteral("Couldn't trigger default action at index 5 / final list size: 1")), 1);
        // The three are the action at row -1, the dismissal at row 1 and the reply at row 9. Row 0
        // with action 3 passes the row check and is reported by the message about the actions
        // list.
        QCOMPARE(log.count(QStringLiteral("Couldn't trigger action on activity at index")), 3);
        QCOMPARE(log.count(QStringLiteral("Couldn't trigger action at index 3 / actions list size: 0")), 1);
        QVERIFY(requests.isEmpty());
    }

    void conflictOpensItsDialogWithoutBlocking()
    {
        // The dialog compares two versions, so both files have to be on disk, and the journal has
        // to link the copy to the original.
        _f->writeLocal(QStringLiteral("a.txt"));
        _f->writeLocal(QStringLiteral("copy of a.txt"));
        _f->writeRecord(QStringLiteral("a.txt"), false);
        ConflictRecord record;
        record.path = "copy of a.txt";
        // The same id that writeRecord() stores, which ties this copy to the record of a.txt.
        record.baseFileId = "00000001";
        _f->folder->journalDb()->setConflictRecord(record);

        Activity conflict = _f->make(Activity::SyncFileItemType);
        conflict.syncFileItemStatus = SyncFileItem::Conflict;
        conflict.folder = QStringLiteral("f");
        // The row names the conflict copy, not the original; the dialog's names for both are
        // derived from it.
        conflict.file = QString::fromUtf8(record.path);
        conflict.links = {link("Resolve conflict", "FIX_CONFLICT_LOCALLY", true)};
        _f->add(conflict);
        QVERIFY(!_f->lastRole(ActivityListModel::DismissableRole).toBool());

        // The next line is reached with the dialog still open, which is what shows that the call
        // does not wait for an answer.
        model().slotTriggerAction(0, 0);
        auto *dialog = qobject_cast<ConflictDialog *>(topLevel("SKV::ConflictDialog"));
        QVERIFY(dialog);
        QCOMPARE(dialog->baseFilename(), QStringLiteral("a.txt"));
        // The copy holds the local changes, and the original name now holds the server's version.
        QCOMPARE(dialog->localVersionFilename(), _f->folder->path() + "copy of a.txt");
        QCOMPARE(dialog->remoteVersionFilename(), _f->folder->path() + "a.txt");

        // A second click replaces the open dialog.
        QPointer<QWidget> first = dialog;
        model().slotTriggerDefaultAction(0);
        // Deletion happens when the event loop runs, so this waits for the pointer to clear. The
        // lookup that follows can then find the new dialog alone.
        QTRY_VERIFY(!first);
        QVERIFY(topLevel("SKV::ConflictDialog"));
        // Left open, this dialog could be found by topLevel() in a later test.
        topLevel("SKV::ConflictDialog")->close();
    }

    void nameProblemsOpenTheirDialogs_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("dialogClass");
        QTest::addColumn<bool>("editableAtOnce");
        QTest::newRow("invalid on the server") << int(SyncFileItem::FileNameInvalidOnServer)
                                               << QByteArray("SKV::InvalidFilenameDialog") << true;
        // The one case in which the name field starts out disabled, because a check with the
        // server comes first.
        QTest::newRow("invalid here") << int(SyncFileItem::FileNameInvalid) << QByteArray("SKV::InvalidFilenameDialog") << false;
        // The last value is not looked at for this dialog, as the test examines the name field of
        // the invalid-name dialog alone.
        QTest::newRow("case clash") << int(SyncFileItem::FileNameClash) << QByteArray("SKV::CaseClashFilenameDialog") << true;
    }
    void nameProblemsOpenTheirDialogs()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, dialogClass);
        QFETCH(bool, editableAtOnce);
        _f->writeLocal(QStringLiteral("bad?name.txt"));
        ConflictRecord clash;
        clash.path = "Bad?Name (case clash).txt";
        // The base path equals the activity's file, which is how the clash can be found from the
        // row. The record is written for all three cases, though it concerns the case clash.
        clash.initialBasePath = "bad?name.txt";
        _f->folder->journalDb()->setCaseConflictRecord(clash);
        Activity activity = _f->make(Activity::SyncFileItemType);
        activity.syncFileItemStatus = SyncFileItem::Status(status);
        activity.folder = QStringLiteral("f");
        activity.file = QStringLiteral("bad?name.txt");
        activity.message = QStringLiteral("Bad?Name.txt");
        _f->add(activity);

        model().slotTriggerDefaultAction(0);
        QWidget *dialog = topLevel(dialogClass.constData());
        QVERIFY(dialog);
        // Only the invalid-name dialog for a local file asks the server first.
        if (dialogClass == "SKV::InvalidFilenameDialog")
            QCOMPARE(dialog->findChild<QLineEdit *>(QStringLiteral("filenameLineEdit"))->isEnabled(), editableAtOnce);
        QPointer<QWidget> guard = dialog;
        dialog->close();
        // Waits until the dialog is really gone, so the next data row, which may open the same
        // class, cannot pick up this one.
        QTRY_VERIFY(!guard);
    }

    void retryAllUploadsForcesTheFolderSync()
    {
        SyncJournalErrorBlacklistRecord entry;
        entry._file = QStringLiteral("big.bin");
        entry._errorString = QStringLiteral("Insufficient storage");
        // Tried just now and held back for 3600 seconds, so the entry is still in force when the
        // button is pressed and cannot have run out by itself.
        entry._lastTryTime = QDateTime::currentSecsSinceEpoch();
        entry._ignoreDuration = 3600;
        entry._retryCount = 1;
        _f->folder->journalDb()->setErrorBlacklistEntry(entry);
        // Makes sure the entry was stored, or the zero at the end would prove nothing.
        QCOMPARE(_f->folder->errorBlackListEntryCount(), 1);

        Activity error = _f->make(Activity::SyncResultType);
        error.folder = QStringLiteral("f");
        // This link carries no verb, and its address is the local path of the folder instead of a
        // web address.
        error.links = {link("Retry all uploads", QByteArray(), true, _f->folder->path())};
        model().addErrorToActivityList(error, ActivityListModel::SyncError);
        QSignalSpy requests(&model(), &ActivityListModel::sendNotificationRequest);
        model().slotTriggerAction(0, 0);
        // The action is carried out on the folder directly, with nothing handed to the owner for
        // sending.
        QVERIFY(requests.isEmpty());
        QCOMPARE(_f->folder->errorBlackListEntryCount(), 0);
    }

    void ignoredFilesShareOneSummaryRow()
    {
        Activity ignored = _f->make(Activity::SyncFileItemType, 5);
        ignored.syncFileItemStatus = SyncFileItem::FileIgnored;
        ignored.file = QStringLiteral("a.lnk");
        ignored.message = QStringLiteral("a.lnk");
        model().addIgnoredFileToList(ignored);
        // The activity's own subject is replaced by the summary text, so one row can speak for
        // many files.
        QCOMPARE(_f->lastRole(ActivityListModel::ActionTextRole).toString(),
                 QStringLiteral("Files from the ignore list as well as symbolic links are not synced."));

        // Created after the first call, so the row's insertion is not part of the count.
        QSignalSpy changed(&model(), &ActivityListModel::dataChanged);
        ignored.file = QStringLiteral("b.lnk");
        model().addIgnoredFileToList(ignored);
        // The repeat of b.lnk must change nothing: of these two calls the first extends the row
        // and signals once, the second finds the file already listed.
        model().addIgnoredFileToList(ignored);
        QCOMPARE(model().rowCount(), 1);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(_f->lastRole(ActivityListModel::MessageRole).toString(), QStringLiteral("a.lnk, b.lnk"));
    }

    void networkErrorAfterADeclinedCertificateSaysSo()
    {
        // The certificate has to be declined before the error is added, because the row's text is
        // chosen from the account's state.
        _f->account->rejectCertificates({QSslError(QSslError::SelfSignedCertificate)});
        Activity error = _f->make(Activity::SyncResultType, 1);
        model().addErrorToActivityList(error, ActivityListModel::NetworkError);
        // The account is shared by all tests. It is put back before the checks, since a failing
        // check would leave the function early.
        _f->account->resetRejectedCertificates();

        const QString subject = _f->lastRole(ActivityListModel::ActionTextRole).toString();
        QVERIFY2(subject.contains(QStringLiteral("certificate was declined")) && subject.contains(QStringLiteral("Sync now")),
                 qPrintable(subject));
    }

    void filesKeptInUnsyncedFoldersHaveTheirOwnSummary()
    {
        Activity excluded = _f->make(Activity::SyncFileItemType, 5);
        excluded.syncFileItemStatus = SyncFileItem::FileIgnored;
        excluded.file = QStringLiteral("a.lnk");
        excluded.message = QStringLiteral("a.lnk");
        model().addIgnoredFileToList(excluded);
        Activity kept = _f->make(Activity::SyncFileItemType, 6);
        kept.syncFileItemStatus = SyncFileItem::FileIgnored;
        kept.file = QStringLiteral("Unticked/edited.txt");
        kept.message = kept.file;
        // The kind is what keeps the two apart: both activities have the status FileIgnored, yet
        // each kind gathers its files in a row of its own.
        model().addIgnoredFileToList(kept, ActivityListModel::IgnoredKind::KeptInUnsyncedFolder);

        QCOMPARE(model().rowCount(), 2);
        // The texts are collected first, so the test does not depend on which of the two rows
        // comes first.
        QStringList subjects;
        for (int row = 0; row < model().rowCount(); ++row)
            subjects.append(model().data(model().index(row), ActivityListModel::ActionTextRole).toString());
        QVERIFY(subjects.contains(QStringLiteral("Files from the ignore list as well as symbolic links are not synced.")));
        QVERIFY(subjects.contains(
            QStringLiteral("Files with changes in folders you chose not to sync are kept on this computer and not uploaded.")));
    }

    void errorRows()
    {
        Activity error = _f->make(Activity::SyncResultType, 1);
        error.subject = QStringLiteral("Host not found");
        model().addErrorToActivityList(error, ActivityListModel::NetworkError);
        // For a network error the general text replaces the "Host not found" given above.
        QCOMPARE(_f->lastRole(ActivityListModel::ActionTextRole).toString(),
                 QStringLiteral("Network error occurred: client will retry syncing."));
        Activity second = _f->make(Activity::SyncResultType, 2);
        model().addErrorToActivityList(second, ActivityListModel::SyncError);
        // The later error is listed first.
        QCOMPARE(model().errorsList().first().id, 2);

        // Passing the activity itself removes it from the rows and from the error list, and leaves
        // the first error in both.
        model().removeActivityFromActivityList(second);
        QCOMPARE(model().rowCount(), 1);
        QCOMPARE(model().errorsList().size(), 1);

        // By row, the entry that is passed on is the row itself, freed on the way.
        model().removeActivityFromActivityList(0);
        QCOMPARE(model().rowCount(), 0);
        QVERIFY(model().errorsList().isEmpty());
    }

    void conflictsComeAndGoWithTheirRows()
    {
        QSignalSpy flag(&model(), &ActivityListModel::hasSyncConflictsChanged);
        QSignalSpy list(&model(), &ActivityListModel::allConflictsChanged);
        Activity conflict = _f->make(Activity::SyncFileItemType, 3);
        conflict.syncFileItemStatus = SyncFileItem::Conflict;
        // An ordinary row comes first, to show that adding it does not raise either of the
        // conflict signals.
        _f->add(_f->make(Activity::SyncFileItemType, 2));
        _f->add(conflict);
        QVERIFY(model().hasSyncConflicts());
        QCOMPARE(model().allConflicts(), ActivityList{conflict});

        // Row 1 is the conflict; the ordinary activity in row 0 stays.
        model().removeActivityFromActivityList(1);
        QVERIFY(!model().hasSyncConflicts());
        QVERIFY(model().allConflicts().isEmpty());
        // One signal for the conflict's arrival and one for its removal.
        QCOMPARE(flag.size(), 2);
        QCOMPARE(list.size(), 2);
    }

    // Removing a folder takes its conflicts and errors with it: their buttons would find no
    // folder. Rows of the folders still there stay.
    void rowsGoWithTheirFolder()
    {
        QVERIFY(QDir().mkpath(_f->localPath(QStringLiteral("other"))));
        FolderDefinition definition = _f->definition(QStringLiteral("g"), _f->localPath(QStringLiteral("other")));
        // A second folder needs its own remote path besides its own alias and local directory.
        definition.targetPath = QStringLiteral("/other");
        Folder *other = _f->addFolder(definition);
        QVERIFY(other);
        Activity conflict = _f->make(Activity::SyncFileItemType, 1);
        conflict.syncFileItemStatus = SyncFileItem::Conflict;
        conflict.folder = QStringLiteral("g");
        Activity error = _f->make(Activity::SyncResultType, 2);
        error.folder = QStringLiteral("g");
        // The same status as the first conflict but in the fixture's folder, so removal has to go
        // by folder and not by kind.
        Activity kept = _f->make(Activity::SyncFileItemType, 3);
        kept.syncFileItemStatus = SyncFileItem::Conflict;
        kept.folder = QStringLiteral("f");
        _f->add(conflict);
        model().addErrorToActivityList(error, ActivityListModel::SyncError);
        _f->add(kept);
        QCOMPARE(model().rowCount(), 3);
        QCOMPARE(model().allConflicts().size(), 2);

        // The checks follow without waiting, so the model must drop the rows while the folder is
        // being removed.
        _f->manager->removeFolder(other);
        QCOMPARE(model().rowCount(), 1);
        QCOMPARE(model().allConflicts(), ActivityList{kept});
        QVERIFY(model().errorsList().isEmpty());
    }

    void creatableFromQml()
    {
        TrayQml qml;
        // QML creates the object without arguments, so the model has no account state at first and
        // its slots have to cope with that.
        auto object = qml.create("ActivityListModel {}");
        auto *created = qobject_cast<ActivityListModel *>(object.get());
        QVERIFY(created);
        QCOMPARE(created->property("maxActionButtons").toUInt(), 3u);
        QVERIFY(!created->accountState());
        // Without an account state there is nothing to fetch.
        created->slotRefreshActivity();
        QVERIFY(!created->canFetchMore({}));
    }

    void replySentIsStoredInTheRow()
    {
        _f->add(_f->make(Activity::NotificationType));
        QSignalSpy changed(&model(), &ActivityListModel::dataChanged);
        model().setReplyMessageSent(0, QStringLiteral("On my way"));
        QCOMPARE(_f->role(0, ActivityListModel::ParleyNotificationMessageSentRole).toString(), QStringLiteral("On my way"));
        // The third argument of dataChanged lists the changed roles. Views may refresh just those,
        // so leaving this one out could keep the sent reply from appearing.
        QVERIFY(changed.first().at(2).value<QVector<int>>().contains(ActivityListModel::ParleyNotificationMessageSentRole));
    }
};

// The dialogs are widgets and need a QApplication, which this macro creates in a widgets build.
// The include after it is required because a class with Q_OBJECT is defined in this source file
// and not in a header.
QTEST_MAIN(TestActivityListModel)
#include "testactivitylistmodel.moc"
