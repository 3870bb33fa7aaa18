// SPDX-License-Identifier: GPL-2.0-or-later
// The share model of one synchronised item against the test server: which rows an item gets,
// how they change with the server's answers, the faults of restarts and failures, what every
// role returns (under three time zones), and the order of the sorted share model.
#include "sharemodel.h"
#include "sortedsharemodel.h"
#include "abstractnetworkjob.h"
#include "skarvelgui.h"

#include "fixedclock.h"
#include "logcapture.h"
#include "randompassword.h"
#include "shareemodel.h"
#include "shareesearch.h"
#include "folderfixture.h"
#include "protocolconstants.h"
#include "sharingapi.h"
#include "sharingreplies.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QJsonArray>
#include <QNetworkReply>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>

#include <ctime>
#include <memory>

using namespace SKV;
using namespace SKV::Test;

namespace {
// Owner of the tree, the seeded shares and the share objects built by hand. The model's own
// PROPFIND goes to the DAV path of the same user, so another name here would leave the model
// without the items and shares seeded below.
const QString alice = QStringLiteral("alice");
// The protocol constant has no leading slash, so one is put in front. Faults match on this path
// for the whole collection, and on this path plus a slash and the id for one share, as in
// addFault().
const QString sharesPath = QLatin1Char('/') + QLatin1String(Protocol::ocsSharesPath);
// Keys of the tree's property overrides are written as namespace, one blank, then the property's
// local name. Overriding a key with a null QByteArray drops that property from the PROPFIND
// answer.
const QByteArray privateLinkKey = QByteArray(Protocol::skNamespace) + " privatelink";
const QByteArray fileIdKey = QByteArray(Protocol::skNamespace) + " fileid";
const QByteArray sharePermissionsKey = QByteArray(Protocol::ocsNamespace) + " share-permissions";

// Gives the capabilities of a server with sharing and public links on. The entries of extra
// replace whole top-level members and are not merged into them: a caller that passes its own
// "public" map must repeat "enabled" in it, or links lose that setting.
QVariantMap sharingCapabilities(const QVariantMap &extra = {})
{
    QVariantMap sharing{{QStringLiteral("api_enabled"), true}, {QStringLiteral("public"), QVariantMap{{QStringLiteral("enabled"), true}}}};
    // QVariantMap::insert overwrites an existing key, which is how testNothingToShow() turns
    // "api_enabled" from true to false.
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        sharing.insert(it.key(), it.value());
    return {{QStringLiteral("files_sharing"), sharing}};
}

// Builds the JSON of a share to seed on the server. Type numbers used in the tests are 0 user, 1
// group, 3 link, 4 e-mail, 6 remote, 7 coterie and 10 room. An empty recipient leaves "share_with"
// out altogether, and permissions are left to the server unless the caller inserts them.
QJsonObject shareJson(int type, const QString &path, const QString &shareWith = QString())
{
    QJsonObject share{{QStringLiteral("share_type"), type}, {QStringLiteral("path"), path}};
    if (!shareWith.isEmpty())
        share.insert(QStringLiteral("share_with"), shareWith);
    return share;
}

using Twin = std::function<void(ShareModel *, const QVariant &)>;

// The changing requests (method and body) that reached the sharing API.
QStringList changes(const TestServer &server)
{
    QStringList result;
    for (const HttpRequest &request : sharingRequests(server)) {
        // The body stays in its wire encoding, so a note "see you" reads "PUT note=see%20you". A
        // DELETE without a body gives "DELETE " with the blank at the end, which the expected
        // lists must repeat.
        if (request.method != "GET")
            result.append(QString::fromLatin1(request.method + ' ' + request.body));
    }
    return result;
}

// Tells whether a password has at least one character of each of four classes: ASCII capitals,
// ASCII small letters, digits and the punctuation listed below. Characters outside the classes are
// passed over rather than refused, and an empty password fails.
bool holdsEveryClass(const QString &password)
{
    bool upper = false, lower = false, digit = false, other = false;
    for (QChar c : password) {
        upper = upper || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
        lower = lower || (c >= QLatin1Char('a') && c <= QLatin1Char('z'));
        digit = digit || c.isDigit();
        other = other || QStringLiteral("!#%+-.:=?@_").contains(c);
    }
    return upper && lower && digit && other;
}

// Moves the whole process to another time zone. Setting the variable is not enough, since the C
// library may go on with the zone it has read; tzset() makes it read TZ again. The zone outlasts
// the caller, which therefore has to set UTC back.
void setTimeZone(const QByteArray &zone)
{
    qputenv("TZ", zone);
    tzset();
}

// One edit of the details page: on which share, what it does, the role that shows it and the
// server's member that holds it.
struct Edit
{
    // Path below the synchronised folder, such as "Docs". It has to name the same item as the
    // "path" member of the share, or the started model would not list that share.
    QString item;
    // Seeded before the model starts, so it must hold a state that the edit really changes:
    // permissions 19 for switching editing off, for example.
    QJsonObject share;
    // Gets the model and the share as the variant of ShareRole, just as QML would hand it over. It
    // has to send a PUT to the share, because the fault waits for that method.
    Twin act;
    // The value of this role is taken before the edit and compared afterwards, so a successful
    // edit must make it differ.
    int role;
    // Key in the server's JSON, compared before and after in the same way as the role. For a
    // link's password it is "share_with".
    QString member;
    bool password; // reported through passwordSetError
};

// How the server meets the edit's first request.
enum class Fault { Status500, Refused403, ReplyDropped, NoReply };

// An OCS envelope sent with HTTP status 403. testEditFaults() expects its "message" text to reach
// the user word for word, in place of the general sentence about the status.
const char ocsRefusal[] = R"({"ocs":{"meta":{"status":"failure","statuscode":403,"message":"Editing is not allowed here"},"data":[]}})";
} // namespace

// Lets QTest columns and QFETCH carry the three types. The macro specialises a template of Qt's,
// so it has to stand at global scope, after the unnamed namespace is closed.
Q_DECLARE_METATYPE(Twin)
Q_DECLARE_METATYPE(Edit)
Q_DECLARE_METATYPE(Fault)

class TestShareModel : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderFixture> _f;
    // Taken from the fixture in each init(); treat it as usable only while that fixture lives.
    Folder *_folder = nullptr;
    // Null between tests. A test that needs a spy in place before the start creates the model
    // itself, and start() then uses that one. Being declared after the fixture, it is also
    // destroyed before it.
    std::unique_ptr<ShareModel> _model;
    // Read once when the test object is built, before a test can lower the static value. cleanup()
    // and the tests with unanswered requests restore from here.
    const int _httpTimeout = AbstractNetworkJob::httpTimeout;

    // The shares as the server holds them. Tests compare this with the rows to tell what was
    // really stored from what the model merely shows.
    SharingApi &store() { return _f->server.sharing(); }
    FileTree *tree() { return _f->server.tree(alice); }
    // Joins without adding a separator, as the fixture's local path ends with a slash;
    // testFolderRoot() cuts that slash off.
    QString local(const QString &path) const { return _f->localPath() + path; }

    // Writes one row of the sync journal by hand, giving the model the permissions and encryption
    // state of an item. The letters matter: with an "R" sharing is allowed, without it the model
    // depends on the server's answer, as the "noR.txt" tests show.
    void addRecord(const char *path, bool directory, const char *permissions,
                   EncryptionStatusEnums::JournalDbEncryptionStatus encryption = EncryptionStatusEnums::JournalDbEncryptionStatus::NotEncrypted,
                   const QByteArray &mangledName = QByteArray())
    {
        SyncJournalFileRecord record;
        record._path = path;
        record._type = directory ? FsWalkEnums::ItemTypeDirectory : FsWalkEnums::ItemTypeFile;
        record._etag = "etag";
        // The same id for every record. The expected internal links carry the ids of the server's
        // tree or of an override, so a link built from the journal would be noticed.
        record._fileId = "1";
        record._remotePerm = RemotePermissions::fromServerString(QString::fromLatin1(permissions));
        record._e2eEncryptionStatus = encryption;
        record._e2eMangledName = mangledName;
        // In a helper, QVERIFY records the failure and returns from the helper alone; what keeps
        // the test from running on is that init() has then already failed.
        QVERIFY(_folder->journalDb()->setFileRecord(record));
    }

    // Starts the model (a new one unless the test made it) on a path and waits until its
    // PROPFIND and, when expected, its listing are in.
    ShareModel *start(const QString &path, bool expectListing = true)
    {
        // A model made by the test is kept, so that spies connected to it see the signals sent
        // during the start.
        if (!_model)
            _model = std::make_unique<ShareModel>();
        // The tester checks rows, indexes and signals on each model change and reports a breach as
        // a test failure. The model is its parent, so it goes away with the model. Call start()
        // once per model, or a second tester is attached.
        new QAbstractItemModelTester(_model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest, _model.get());
        // The account comes before the path: the path alone gives the model nothing to fetch with.
        _model->setAccountState(_f->state.data());
        _model->setLocalPath(path);
        // Without an expected listing, the wait ends as soon as no fetch is running, which may be
        // at once. A timeout gives no more than a warning here; the caller's next comparison is
        // what fails.
        if (!QTest::qWaitFor([this, expectListing] { return !_model->fetchOngoing() && (!expectListing || _model->hasInitialShareFetchCompleted()); },
                             replyBoundMs))
            qWarning("The share model did not finish its start in time");
        // The member keeps ownership; the pointer is a convenience for the caller.
        return _model.get();
    }

    // Lists the share types in row order, so that a comparison covers order as well as content.
    // Tests where the internal link may come before or after the listing remove or sort entries
    // first.
    QList<int> types(const QAbstractItemModel *model) const
    {
        QList<int> result;
        for (int row = 0; row < model->rowCount(); ++row)
            result.append(model->index(row, 0).data(ShareModel::ShareTypeRole).toInt());
        return result;
    }

    // Finds a row by its share id; the special rows have fixed ids such as
    // "__internalLinkShareId__". When nothing matches, the index is invalid and its data() gives
    // an invalid QVariant, not an error. Look the row up again after a change instead of keeping
    // the index.
    QModelIndex rowOf(const QString &id) const
    {
        for (int row = 0; row < _model->rowCount(); ++row) {
            if (_model->index(row).data(ShareModel::ShareIdRole).toString() == id)
                return _model->index(row);
        }
        return {};
    }

    // The manager is found as a child object of the model, so it exists only once the model has
    // created it; before that findChild() gives null. Tests use it to create shares without
    // passing through the model's own methods.
    ShareManager *manager() const { return _model->findChild<ShareManager *>(); }

    // Gives what a QML delegate would pass back to the model. For an unknown id that is an invalid
    // variant, so a test that means to act on a share should be sure that its row exists.
    QVariant shareOf(const QString &id) const { return rowOf(id).data(ShareModel::ShareRole); }

    // Changes a share past the model, as a second client of the same user would. The form is sent
    // as written, so its values must be percent-encoded already, as in "note=From%20the%20web".
    bool changeElsewhere(const QString &id, const QByteArray &form)
    {
        return changeShareElsewhere(_f->server, alice, QStringLiteral("secret"), id, form);
    }

    // Runs an edit and waits for the sharing API's replies it causes.
    bool edit(const std::function<void()> &action, int replies = 1)
    {
        // Counting must begin before the action runs, or a reply could be missed.
        SharingReplies counted(_f->account);
        action();
        // False when the replies do not come in time, hence the QVERIFY around the calls. Creating
        // a user share takes three replies; a plain change, a deletion or a new link takes one.
        return counted.waitFor(replies);
    }

    // A model on Docs (a folder) or a.txt (a file) with one share seeded there.
    QString startWith(const QJsonObject &share, const QString &item = QStringLiteral("Docs"))
    {
        // Seeded before the start, so the share is part of the first listing and needs no second
        // one.
        const QString id = store().addShare(alice, share);
        start(local(item));
        // Drops the PROPFIND and the listing of the start, leaving changes() and the request
        // counts to what the test itself does.
        _f->server.clearRequests();
        return id;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The types are needed by name at run time, for string-based calls such as "slotAddShare"
        // with Q_ARG and for signal arguments that spies record.
        qRegisterMetaType<QList<SharePtr>>();
        qRegisterMetaType<SharePtr>();
    }

    // Gives each test, and each data row, a new server, account and folder. The items exist twice:
    // in the server's tree, which answers the PROPFIND, and in the journal, which holds
    // permissions and encryption. An item added to just one of them would behave differently from
    // those below.
    void init()
    {
        _f = std::make_unique<FolderFixture>();
        // A second user, who can be found by the recipient search and shared with.
        _f->server.addUser(QStringLiteral("ann"), QStringLiteral("secret-ann"));
        // A plain default; tests that need other capabilities replace the whole set, most of them
        // before start().
        _f->account->setCapabilities(sharingCapabilities());
        _folder = _f->addFolder(_f->definition());
        // A failure in init() makes QTest skip the test function, so the tests may use the folder
        // without checking it.
        QVERIFY(_folder);
        tree()->makePath(QStringLiteral("Docs"));
        tree()->makePath(QStringLiteral("Enc/Sub"));
        _f->writeRemote(QStringLiteral("a.txt"));
        _f->writeRemote(QStringLiteral("noR.txt"));
        _f->writeRemote(QStringLiteral("Enc/secret.bin"));
        addRecord("a.txt", false, "RGDNVW");
        addRecord("Docs", true, "RGDNVCK");
        // The encrypted top-level folder has no mangled name, while the two items inside it do.
        // testEncryptedItems() relies on the three giving different rows.
        addRecord("Enc", true, "RGDNVCK", EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV1_2);
        addRecord("Enc/Sub", true, "RGDNVCK", EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV1_2, "6b1f");
        addRecord("Enc/secret.bin", false, "RGDNVW", EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV1_2, "9c2e");
        // No "R" among the letters, which makes it the one item that may not be shared on the
        // journal's word.
        addRecord("noR.txt", false, "GDNVW");
    }

    // The model goes first, because it works with the account state and folder of the fixture. The
    // timeout is a static shared by all tests; restoring it here also covers a test that stopped
    // half-way at a failed check.
    void cleanup()
    {
        _model.reset();
        _f.reset();
        AbstractNetworkJob::httpTimeout = _httpTimeout;
    }

    // A one-off fault on the first request to one share.
    void addFault(const QByteArray &method, const QString &id, Fault fault)
    {
        // One hit only: a repeated PUT or DELETE, or the GET that reads the share again, meets the
        // ordinary server. Faults that tests build by hand without a number of times go on until
        // they are cleared.
        ServerFault scripted = ServerFault::on(method, sharesPath + QLatin1Char('/') + id).hits(1);
        switch (fault) {
        case Fault::Status500:
            scripted.answer(500);
            break;
        case Fault::Refused403:
            scripted.answer(403, ocsRefusal);
            break;
        // The server carries the change out and then loses the connection instead of answering.
        // The access manager sends the request again, and that second one is answered, so for a
        // PUT the user sees no error at all.
        case Fault::ReplyDropped:
            scripted.deliver(ReplyDelivery::Mode::Drop);
            break;
        case Fault::NoReply:
            // The server carries the change out and never answers; the job gives up after a second.
            AbstractNetworkJob::httpTimeout = 1;
            scripted.deliver(ReplyDelivery::Mode::NoReply);
            break;
        }
        _f->server.addFault(scripted);
    }

    // Covers the rows of a folder with one own share and one share of somebody else. Expected are
    // the user share, the link placeholder and the internal link; the foreign share gets no row.
    void testOwnSharesPlaceholderAndInternalLink()
    {
        store().addShare(alice, shareJson(0, QStringLiteral("/Docs"), QStringLiteral("ann")));
        QJsonObject foreign = shareJson(1, QStringLiteral("/Docs"), QStringLiteral("staff"));
        // The owner is what sets this share apart from the first one: same item, but "uid_owner"
        // is not the account's user.
        foreign.insert(QStringLiteral("uid_owner"), QStringLiteral("bob"));
        store().addShare(alice, foreign);

        start(local(QStringLiteral("Docs")));
        // The listing and the internal link come from different replies, so a finished listing
        // does not prove that the link row is there.
        QTRY_VERIFY_WITH_TIMEOUT(types(_model.get()).contains(ShareModel::ShareTypeInternalLink), replyBoundMs);
        QList<int> rows = types(_model.get());
        // The position of the internal link depends on which reply came first. It is taken out
        // before the others are compared in order.
        rows.removeOne(ShareModel::ShareTypeInternalLink);
        QCOMPARE(rows, (QList<int>{ShareModel::ShareTypeUser, ShareModel::ShareTypePlaceholderLink}));
        QVERIFY(_model->canShare());
        const QModelIndex link = rowOf(QStringLiteral("__internalLinkShareId__"));
        QCOMPARE(link.data(ShareModel::LinkRole).toString(),
                 _f->server.url().toString() + QStringLiteral("/index.php/f/") + QString::number(tree()->find(QStringLiteral("Docs"))->numericId));
        // One recipient for three rows: neither the placeholder nor the internal link adds to the
        // list that the search leaves out.
        QCOMPARE(_model->sharees().size(), 1);
        QCOMPARE(link.data(ShareModel::ShareRole).value<SharePtr>()->path(), QStringLiteral("/Docs"));
    }

    void testInternalLinkFromFileId_data()
    {
        QTest::addColumn<QByteArray>("fileId"); // null: dropped as well
        QTest::addColumn<QString>("link"); // empty: no internal-link row
        QTest::newRow("file id") << QByteArray("123") << QStringLiteral("/index.php/f/123");
        QTest::newRow("neither") << QByteArray() << QString();
    }

    // With the private link dropped, the model has to build the link from the file id: "123" gives
    // the server's address plus "/index.php/f/123". With neither property there is no signal and
    // no row, although the journal record has a file id.
    void testInternalLinkFromFileId()
    {
        QFETCH(QByteArray, fileId);
        QFETCH(QString, link);
        tree()->propertyOverrides[QStringLiteral("a.txt")] = {{privateLinkKey, QByteArray()}, {fileIdKey, fileId}};
        // Created here and not in start(), as the signal is emitted while start() is still
        // waiting.
        _model = std::make_unique<ShareModel>();
        QSignalSpy ready(_model.get(), &ShareModel::internalLinkReady);
        start(local(QStringLiteral("a.txt")));
        QCOMPARE(ready.size(), link.isEmpty() ? 0 : 1);
        const QModelIndex row = rowOf(QStringLiteral("__internalLinkShareId__"));
        QCOMPARE(row.isValid(), !link.isEmpty());
        if (row.isValid())
            QCOMPARE(row.data(ShareModel::LinkRole).toString(), _f->server.url().toString() + link);
    }

    // A top-level encrypted folder offers a file drop from version 26 on. An unknown version
    // counts as new enough, while 25.0.2 does not. Subfolders and files in it never get rows,
    // whatever the version, and the plain folder serves as the control.
    void testEncryptedItems_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QList<int>>("rows");
        QTest::addColumn<bool>("explained"); // the view shows why instead of the rows
        const QList<int> fileDrop{ShareModel::ShareTypeSecureFileDropPlaceholderLink};
        QTest::newRow("top level at 26") << "Enc" << "26.0.0" << fileDrop << false;
        QTest::newRow("top level, no version") << "Enc" << QString() << fileDrop << false;
        QTest::newRow("top level at 25") << "Enc" << "25.0.2" << QList<int>() << true;
        QTest::newRow("subfolder") << "Enc/Sub" << "26.0.0" << QList<int>() << true;
        QTest::newRow("file") << "Enc/secret.bin" << "26.0.0" << QList<int>() << true;
        QTest::newRow("plain folder") << "Docs" << "26.0.0" << QList<int>{ShareModel::ShareTypeInternalLink, ShareModel::ShareTypePlaceholderLink}
                                      << false;
    }

    void testEncryptedItems()
    {
        QFETCH(QString, path);
        QFETCH(QString, version);
        QFETCH(QList<int>, rows);
        QFETCH(bool, explained);
        // An empty version leaves the account without one; it is not set to an empty string.
        if (!version.isEmpty())
            _f->account->setServerVersion(version);
        start(local(path));
        // Waits for the number of rows first, since the internal link may come later than the
        // listing. The exact types are compared after that.
        QTRY_COMPARE_WITH_TIMEOUT(types(_model.get()).size(), rows.size(), replyBoundMs);
        QList<int> shown = types(_model.get());
        // Both lists are sorted because the plain folder's two rows may appear in either order.
        std::sort(shown.begin(), shown.end());
        std::sort(rows.begin(), rows.end());
        QCOMPARE(shown, rows);
        // The notice and the rows exclude each other: a view has either something to list or a
        // text that says why not.
        QCOMPARE(!_model->encryptionSharingNotice().isEmpty(), explained);
    }

    // "31" holds the reshare bit 16 (1+2+4+8+16). A missing value and one that is no number both
    // have to count as a refusal, not as a permission.
    void testReshareRefusedUntilTheServerGrantsIt_data()
    {
        QTest::addColumn<QByteArray>("sharePermissions"); // null: not reported
        QTest::addColumn<bool>("listed");
        QTest::newRow("granted") << QByteArray("31") << true;
        QTest::newRow("not reported") << QByteArray() << false;
        QTest::newRow("not a number") << QByteArray("abc") << false;
    }

    // The journal record lacks the "R", so the model must wait for the PROPFIND to report the
    // share permissions before it lists anything. A refusal shows in three places: canShare() is
    // false, no GET is sent, and the share seeded for ann stays unseen.
    void testReshareRefusedUntilTheServerGrantsIt()
    {
        QFETCH(QByteArray, sharePermissions);
        QFETCH(bool, listed);
        // A default that allows sharing: only the record's missing "R" holds it back.
        _f->account->setCapabilities(sharingCapabilities({{QStringLiteral("default_permissions"), 31}}));
        store().addShare(alice, shareJson(0, QStringLiteral("/noR.txt"), QStringLiteral("ann")));
        tree()->propertyOverrides[QStringLiteral("noR.txt")] = {{sharePermissionsKey, sharePermissions}};
        // For a refused item no listing will come, so the helper must not wait for one; it would
        // run into its timeout.
        start(local(QStringLiteral("noR.txt")), listed);
        QCOMPARE(_model->canShare(), listed);
        QCOMPARE(sharingRequests(_f->server, "GET").size(), listed ? 1 : 0);
        QCOMPARE(types(_model.get()).contains(ShareModel::ShareTypeUser), listed);
    }

    // Starts on the synchronised folder itself, given without its slash at the end. Its path on
    // the server must come out as "/" and not as an empty string.
    void testFolderRoot()
    {
        start(_f->localPath().chopped(1));
        const QModelIndex placeholder = rowOf(QStringLiteral("__placeholderLinkShareId__"));
        QVERIFY(placeholder.isValid());
        QCOMPARE(placeholder.data(ShareModel::ShareRole).value<SharePtr>()->path(), QStringLiteral("/"));
        QCOMPARE(placeholder.data(ShareModel::SharedItemTypeRole).toInt(), int(ShareModel::SharedItemTypeFile));
    }

    void testNothingToShow_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("sharingOn");
        QTest::newRow("outside every folder") << QStringLiteral("/elsewhere/a.txt") << true;
        QTest::newRow("sharing off") << QStringLiteral("a.txt") << false;
    }

    // Neither an item outside the folders nor an account without sharing may cause a request or a
    // row. The absolute path is passed as it is, the other one is put below the folder.
    void testNothingToShow()
    {
        QFETCH(QString, path);
        QFETCH(bool, sharingOn);
        if (!sharingOn)
            _f->account->setCapabilities(sharingCapabilities({{QStringLiteral("api_enabled"), false}}));
        // Cleared before the start, unlike elsewhere, because the requests of the start are the
        // very thing being checked.
        _f->server.clearRequests();
        start(path.startsWith(QLatin1Char('/')) ? path : local(path), false);
        // One turn of the event loop, so that a request queued for later would have been made
        // before the checks.
        QTest::qWait(0);
        QCOMPARE(_model->rowCount(), 0);
        QVERIFY(sharingRequests(_f->server).isEmpty());
        QVERIFY(_f->server.requests("PROPFIND").isEmpty());
    }

    void testLiveChanges()
    {
        const QString ann = store().addShare(alice, shareJson(0, QStringLiteral("/Docs"), QStringLiteral("ann")));
        start(local(QStringLiteral("Docs")));
        // All rows have to be in before they are counted, or the late link row would upset the
        // comparisons below.
        QTRY_VERIFY_WITH_TIMEOUT(rowOf(QStringLiteral("__internalLinkShareId__")).isValid(), replyBoundMs);
        // Three at this point: ann's share, the link placeholder and the internal link.
        const int rows = _model->rowCount();

        // A new link takes the placeholder's place; deleting it brings the placeholder back last.
        QSignalSpy linked(manager(), &ShareManager::linkShareCreated);
        // Goes through the manager, so the row has to follow from the manager's signal alone.
        manager()->createLinkShare(QStringLiteral("/Docs"), QString(), QString());
        QVERIFY(linked.wait(replyBoundMs));
        QVERIFY(!rowOf(QStringLiteral("__placeholderLinkShareId__")).isValid());
        QCOMPARE(types(_model.get()).constLast(), int(ShareModel::ShareTypeLink));
        const auto link = linked.constFirst().constFirst().value<QSharedPointer<LinkShare>>();
        // Connected to the share object itself, which outlives its row because the local pointer
        // holds it.
        QSignalSpy deleted(link.data(), &Share::shareDeleted);
        link->deleteShare();
        QVERIFY(deleted.wait(replyBoundMs));
        QCOMPARE(types(_model.get()).constLast(), int(ShareModel::ShareTypePlaceholderLink));
        // A link in place of the placeholder, and the placeholder back again, leave the count
        // where it was.
        QCOMPARE(_model->rowCount(), rows);

        // A creation elsewhere fetches the listing again: the known share keeps its row.
        QSignalSpy changed(_model.get(), &QAbstractItemModel::dataChanged);
        SharingReplies replies(_f->account);
        // The share is made on another item, so no row may be added here. What remains to be seen
        // is the listing that is fetched again afterwards.
        manager()->createShare(QStringLiteral("/a.txt"), Share::TypeUser, QStringLiteral("ann"), SharePermissionDefault);
        QVERIFY(replies.waitFor(3));
        QCOMPARE(_model->rowCount(), rows);
        // A share that is already known is updated where it stands: one dataChanged, on ann's row,
        // and no removal or insertion.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.constFirst().at(0).toModelIndex(), rowOf(ann));
        // In Qt an empty list of roles means that any role may have changed, so views read the
        // whole row again.
        QVERIFY(changed.constFirst().at(2).value<QVector<int>>().isEmpty());

        // The permission marker is the model's: one row is told, every row reads it.
        changed.clear();
        // Called by name through the meta-object system, which reaches the slot whatever its
        // access level.
        QVERIFY(QMetaObject::invokeMethod(_model.get(), "setSharePermissionChangeInProgress", Q_ARG(QString, ann), Q_ARG(bool, true)));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.constFirst().at(0).toModelIndex(), rowOf(ann));
        QVERIFY(rowOf(QStringLiteral("__placeholderLinkShareId__")).data(ShareModel::IsSharePermissionsChangeInProgress).toBool());
        // Setting the marker for the second time changes nothing, so no further signal may follow.
        QVERIFY(QMetaObject::invokeMethod(_model.get(), "setSharePermissionChangeInProgress", Q_ARG(QString, ann), Q_ARG(bool, true)));
        QCOMPARE(changed.size(), 1);
    }

    // The listing fetched again after a creation brings new objects for the same recipients;
    // deleting a share afterwards still takes its recipient off the search's blocklist.
    void testDeletedRecipientLeavesTheBlocklistAfterARefetch()
    {
        const QString ann = startWith(shareJson(0, QStringLiteral("/Docs"), QStringLiteral("ann")));
        SharingReplies replies(_f->account);
        // The new share lies on another item; its purpose here is to make the manager fetch the
        // list of this one again, which replaces the share objects.
        manager()->createShare(QStringLiteral("/a.txt"), Share::TypeUser, QStringLiteral("ann"), SharePermissionDefault);
        QVERIFY(replies.waitFor(3));
        // Reading ann's share for the second time must not enter her twice.
        QCOMPARE(_model->sharees().size(), 1);

        QVERIFY(edit([&] { _model->deleteShareFromQml(shareOf(ann)); }));
        QVERIFY(!rowOf(ann).isValid());
        // Would fail if the recipient were looked up by the object of the first listing, which has
        // been replaced by now.
        QVERIFY(_model->sharees().isEmpty());
    }

    // Moves one model back and forth between two items. Each stop must show that item's rows
    // alone: three for Docs (ann, placeholder, internal link) and two for a.txt.
    void testRestartsOnOtherPaths()
    {
        store().addShare(alice, shareJson(0, QStringLiteral("/Docs"), QStringLiteral("ann")));
        start(local(QStringLiteral("a.txt")));
        const QList<int> fileRows{ShareModel::ShareTypePlaceholderLink, ShareModel::ShareTypeInternalLink};
        for (const QString &path : {QStringLiteral("Docs"), QStringLiteral("a.txt"), QStringLiteral("Docs")}) {
            _model->setLocalPath(local(path));
            QTRY_COMPARE_WITH_TIMEOUT(types(_model.get()).size(), path == QLatin1String("Docs") ? 3 : 2, replyBoundMs);
            // The right number of rows can be reached while replies are still under way, so the
            // end of the fetch is awaited as well before the next switch.
            QTRY_VERIFY_WITH_TIMEOUT(!_model->fetchOngoing() && _model->hasInitialShareFetchCompleted(), replyBoundMs);
            // A link row left over from the path before would make this two.
            QCOMPARE(types(_model.get()).count(ShareModel::ShareTypeInternalLink), 1);
        }
        // The count alone does not tell whose link it is; the id in the address proves that it
        // belongs to the last path.
        QCOMPARE(rowOf(QStringLiteral("__internalLinkShareId__")).data(ShareModel::LinkRole).toString(),
                 _f->server.url().toString() + QStringLiteral("/index.php/f/") + QString::number(tree()->find(QStringLiteral("Docs"))->numericId));
    }

    // Sets two paths in a row and delays the answer to the first, so that it arrives after the
    // model has moved on. The late answer must not add a second internal link or replace the right
    // one.
    void testLatePropfindOfAnEarlierPathIsDropped()
    {
        ServerFault late;
        late.method = "PROPFIND";
        late.path = _f->server.davPath(alice) + QStringLiteral("a.txt");
        // With neither status nor body set, the answer is the ordinary one, just 300 ms late,
        // which gives the PROPFIND for Docs time to overtake it.
        late.delivery.delayMs = 300;
        _f->server.addFault(late);
        int propfindReplies = 0;
        // The counter lives on this stack: the connection must end with it, not with the test object.
        QObject counting;
        connect(_f->account->networkAccessManager(), &QNetworkAccessManager::finished, &counting, [&](QNetworkReply *reply) {
            // Qt has no operation of its own for PROPFIND; the method name is kept in this
            // attribute of the request.
            if (reply->request().attribute(QNetworkRequest::CustomVerbAttribute).toByteArray() == "PROPFIND")
                ++propfindReplies;
        });
        // start() is of no use here, as it would wait for the first path to finish before the
        // second one is set.
        _model = std::make_unique<ShareModel>();
        _model->setAccountState(_f->state.data());
        _model->setLocalPath(local(QStringLiteral("a.txt")));
        _model->setLocalPath(local(QStringLiteral("Docs")));
        // Without waiting for both replies the test could pass before the late one had arrived,
        // and so prove nothing.
        QTRY_COMPARE_WITH_TIMEOUT(propfindReplies, 2, replyBoundMs);
        QTRY_VERIFY_WITH_TIMEOUT(_model->hasInitialShareFetchCompleted(), replyBoundMs);
        QTest::qWait(0);
        QCOMPARE(types(_model.get()), (QList<int>{ShareModel::ShareTypeInternalLink, ShareModel::ShareTypePlaceholderLink}));
    }

    // Checks that the model empties itself with a single reset when its account state is destroyed
    // under it, instead of keeping rows of an account that has gone.
    void testAccountStateGoneResetsTheModel()
    {
        // A state of the test's own, for the same account, so that the test can let go of it while
        // the fixture stays.
        AccountStatePtr state(new AccountState(_f->account));
        state->setState(AccountState::Connected);
        _model = std::make_unique<ShareModel>();
        new QAbstractItemModelTester(_model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest, _model.get());
        _model->setAccountState(state.data());
        _model->setLocalPath(local(QStringLiteral("a.txt")));
        QTRY_COMPARE_WITH_TIMEOUT(_model->rowCount(), 2, replyBoundMs);
        // Connected after the rows are in, so the resets of the start are not counted.
        QSignalSpy reset(_model.get(), &QAbstractItemModel::modelReset);
        _f->manager.reset();
        // Gives up the test's reference. The state goes with it, and the reset is expected at
        // once, with no turn of the event loop in between.
        state.reset();
        QCOMPARE(reset.size(), 1);
        QCOMPARE(_model->rowCount(), 0);
    }

    // Starts while the capabilities are still unknown, which counts as sharing being off: no rows
    // and no PROPFIND. Once the capabilities are there and the account is connected, the model
    // must begin by itself, with no new path set.
    void testStartBeforeCapabilitiesShowsRowsOnceConnected()
    {
        _f->account->setCapabilities({});
        start(local(QStringLiteral("a.txt")), false);
        QCOMPARE(_model->rowCount(), 0);
        QVERIFY(_f->server.requests("PROPFIND").isEmpty());
        _f->account->setCapabilities(sharingCapabilities());
        _f->state->setState(AccountState::Connected);
        QTRY_COMPARE_WITH_TIMEOUT(_model->rowCount(), 2, replyBoundMs);
    }

    // There are two shares on the item, because an error handler connected once per share would
    // report the manager's single failure more than once.
    void testOneManagerFailureOneError()
    {
        store().addShare(alice, shareJson(0, QStringLiteral("/Docs"), QStringLiteral("ann")));
        store().addShare(alice, shareJson(1, QStringLiteral("/Docs"), QStringLiteral("staff")));
        start(local(QStringLiteral("Docs")));
        ServerFault fault;
        fault.method = "POST";
        fault.path = sharesPath;
        fault.status = 500;
        _f->server.addFault(fault);
        QSignalSpy errors(_model.get(), &ShareModel::serverError);
        SharingReplies replies(_f->account);
        manager()->createLinkShare(QStringLiteral("/Docs"), QString(), QString());
        QVERIFY(replies.waitFor(1));
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors.constFirst().at(0).toInt(), 500);
    }

    // A creation whose reply is lost may have been carried out: the user is told that no reply
    // came, and the list is read once more, so a share the server did make is not left unseen.
    void testCreationWhoseReplyIsLostShowsWhatTheServerHolds_data()
    {
        QTest::addColumn<bool>("link");
        QTest::newRow("link") << true;
        QTest::newRow("user share") << false;
    }

    // Runs the model's two ways of creating a share into a lost reply. The first part lets later
    // requests through, so the list can be read again; in the second part nothing is answered any
    // more.
    void testCreationWhoseReplyIsLostShowsWhatTheServerHolds()
    {
        QFETCH(bool, link);
        start(local(QStringLiteral("Docs")));
        _f->server.clearRequests();
        ServerFault lost;
        lost.method = "POST";
        lost.path = sharesPath;
        lost.delivery.mode = ReplyDelivery::Mode::Drop;
        // The POST alone is hit, and once, so the reading of the list that follows gets its
        // answer.
        lost.times = 1;
        _f->server.addFault(lost);
        QSignalSpy errors(_model.get(), &ShareModel::serverError);
        if (link)
            _model->createNewLinkShare();
        else
            _model->createNewUserGroupShare(ShareePtr::create(QStringLiteral("ann"), QStringLiteral("Ann"), Sharee::User));
        QTRY_COMPARE_WITH_TIMEOUT(errors.size(), 1, replyBoundMs);
        // Code 0 stands for no HTTP status at all, as nothing was received.
        QCOMPARE(errors.constFirst().at(0).toInt(), 0);
        QVERIFY2(errors.constFirst().at(1).toString().contains(QStringLiteral("No reply")), qPrintable(errors.constFirst().at(1).toString()));
        const int type = link ? ShareModel::ShareTypeLink : ShareModel::ShareTypeUser;
        QTRY_VERIFY_WITH_TIMEOUT(types(_model.get()).contains(type), replyBoundMs);
        // A creation may not be sent twice: repeating a POST could make a second share. The model
        // asks what the server holds instead.
        QCOMPARE(sharingRequests(_f->server, "POST").size(), 1);
        QCOMPARE(store().shares(alice).size(), 1);

        // A listing that never answers is not asked for again and again.
        _f->server.clearRequests();
        ServerFault silent;
        // "*" matches any method, and with no limit on the number of times every later request to
        // the collection is dropped.
        silent.method = "*";
        silent.path = sharesPath;
        silent.delivery.mode = ReplyDelivery::Mode::Drop;
        _f->server.addFault(silent);
        if (link)
            _model->createNewLinkShare();
        else
            _model->createNewUserGroupShare(ShareePtr::create(QStringLiteral("ann"), QStringLiteral("Ann"), Sharee::User));
        // One error from the first part and two from this creation. After that the model has to
        // stop.
        QTRY_COMPARE_WITH_TIMEOUT(errors.size(), 3, replyBoundMs);
        const int seen = _f->server.requests().size();
        // Half a second without a new error or request shows that a failed reading does not start
        // another.
        QTest::qWait(500);
        QCOMPARE(errors.size(), 3);
        QCOMPARE(_f->server.requests().size(), seen);
    }

    void testPropfindFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("error");
        QTest::newRow("500") << 500 << QByteArray() << int(QNetworkReply::InternalServerError);
        QTest::newRow("broken XML") << 207 << QByteArray("<d:multistatus") << int(QNetworkReply::NoError);
    }

    // A PROPFIND that fails, or whose body cannot be parsed, gives one error with a text, ends the
    // fetch and adds no internal link. For the broken XML the network error is NoError, since the
    // transfer itself went well.
    void testPropfindFailures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, error);
        ServerFault fault;
        fault.method = "PROPFIND";
        fault.path = _f->server.davPath(alice) + QStringLiteral("a.txt");
        fault.status = status;
        fault.body = body;
        _f->server.addFault(fault);
        _model = std::make_unique<ShareModel>();
        QSignalSpy errors(_model.get(), &ShareModel::serverError);
        start(local(QStringLiteral("a.txt")), false);
        // The reply may be handled after start() has returned, so the signal is awaited and not
        // just counted.
        QTRY_COMPARE_WITH_TIMEOUT(errors.size(), 1, replyBoundMs);
        QVERIFY(!_model->fetchOngoing());
        QCOMPARE(errors.constFirst().at(0).toInt(), error);
        QVERIFY(!errors.constFirst().at(1).toString().isEmpty());
        QVERIFY(!rowOf(QStringLiteral("__internalLinkShareId__")).isValid());
    }

    // Seeds one share of each kind and compares single roles with fixed values. The limits are 7
    // days for links and e-mail shares and 3 days for internal ones; with the clock at 1 March
    // 2024 this gives 8 March and 4 March. Remote shares have no enforced date, shown as 0.
    void testRowData()
    {
        _f->account->setCapabilities(sharingCapabilities({
            {QStringLiteral("public"), QVariantMap{{QStringLiteral("enabled"), true},
                                                   {QStringLiteral("password"), QVariantMap{{QStringLiteral("enforced"), true}}},
                                                   {QStringLiteral("expire_date"), QVariantMap{{QStringLiteral("enforced"), true}, {QStringLiteral("days"), 7}}},
                                                   {QStringLiteral("expire_date_internal"), QVariantMap{{QStringLiteral("enforced"), true}, {QStringLiteral("days"), 3}}}}},
            {QStringLiteral("sharebymail"), QVariantMap{{QStringLiteral("password"), QVariantMap{{QStringLiteral("enforced"), true}}}}}}));
        const auto add = [this](QJsonObject share) { return store().addShare(alice, share); };
        QJsonObject labelled = shareJson(3, QStringLiteral("/Docs"));
        labelled.insert(QStringLiteral("label"), QStringLiteral("Team"));
        labelled.insert(QStringLiteral("expiration"), QStringLiteral("2031-03-05 00:00:00"));
        const QString link = add(shareJson(3, QStringLiteral("/Docs")));
        const QString team = add(labelled);
        // Shared with alice herself, so the expected avatar address contains a known user name.
        const QString user = add(shareJson(0, QStringLiteral("/Docs"), alice));
        const QString group = add(shareJson(1, QStringLiteral("/Docs"), QStringLiteral("Ann")));
        const QString email = add(shareJson(4, QStringLiteral("/Docs"), QStringLiteral("a@example.org")));
        const QString remote = add(shareJson(6, QStringLiteral("/Docs"), QStringLiteral("a@far.example")));
        const QString room = add(shareJson(10, QStringLiteral("/Docs"), QStringLiteral("r1")));
        const QString coterie = add(shareJson(7, QStringLiteral("/Docs"), QStringLiteral("c1")));
        // A slash in a user name has to appear as %2F in the avatar address, or it would split the
        // path.
        const QString slashed = add(shareJson(0, QStringLiteral("/Docs"), QStringLiteral("a/b")));
        // Percent-encoding leaves dots alone, so ".." would stay a step up in the path. An empty
        // avatar address is expected for it.
        const QString dots = add(shareJson(0, QStringLiteral("/Docs"), QStringLiteral("..")));
        QHash<int, QString> modes;
        // The mode depends on the four lower bits: 15 and 31 have all of them and mean editing, 4
        // alone means file drop, and the rest, such as 5 (read and create) or 12 (create and
        // delete), is shown as view only. Bit 16, the reshare right, plays no part.
        for (int permissions : {4, 15, 31, 1, 5, 12, 17}) {
            QJsonObject share = shareJson(0, QStringLiteral("/Docs"), QStringLiteral("p%1").arg(permissions));
            share.insert(QStringLiteral("permissions"), permissions);
            modes.insert(permissions, add(share));
        }

        start(local(QStringLiteral("Docs")));
        // A fixed day makes the latest allowed dates computable. It is set before the first role
        // is read.
        _model->setDateTimeProvider(std::make_unique<FixedClock>(QDateTime(QDate(2024, 3, 1), QTime(12, 0))));
        QTRY_VERIFY_WITH_TIMEOUT(rowOf(QStringLiteral("__internalLinkShareId__")).isValid(), replyBoundMs);
        // A share no listing gives: no link, no special row, no recipient.
        QVERIFY(QMetaObject::invokeMethod(_model.get(), "slotAddShare",
            Q_ARG(SKV::SharePtr, SharePtr::create(_f->account, QStringLiteral("bare"), alice, alice, QStringLiteral("/Docs"), Share::TypeCoterie))));

        const QString icon = QStringLiteral("image://svgimage-custom-color/");
        // Dates leave the model as midnight UTC in milliseconds, whatever the local zone is; the
        // loop over the zones below checks just that.
        const qint64 march8 = QDateTime(QDate(2024, 3, 8), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
        const qint64 march4 = QDateTime(QDate(2024, 3, 4), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
        const qint64 expiry = QDateTime(QDate(2031, 3, 5), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
        struct Case
        {
            QString id;
            int role;
            QVariant expected;
        };
        // Expected values must have the type that the role returns, as variants are compared:
        // hence the int() around the enumerators and the qint64(0). An empty QVariant() means that
        // the role does not apply to the share, whereas QString() means an empty text.
        const QVector<Case> cases{
            {link, Qt::DisplayRole, QStringLiteral("Share link")},
            {team, Qt::DisplayRole, QStringLiteral("Share link (Team)")},
            {QStringLiteral("__internalLinkShareId__"), Qt::DisplayRole, QStringLiteral("Internal link")},
            {group, Qt::DisplayRole, QStringLiteral("Ann (group)")},
            {QStringLiteral("bare"), Qt::DisplayRole, QStringLiteral("Share")},
            {user, ShareModel::IconUrlRole, QString(icon + QStringLiteral("user.svg"))},
            {group, ShareModel::IconUrlRole, QString(icon + QStringLiteral("wizard-groupware.svg"))},
            {link, ShareModel::IconUrlRole, QString(icon + QStringLiteral("public.svg"))},
            {email, ShareModel::IconUrlRole, QString(icon + QStringLiteral("email.svg"))},
            {room, ShareModel::IconUrlRole, QString(icon + QStringLiteral("wizard-parley.svg"))},
            {QStringLiteral("__internalLinkShareId__"), ShareModel::IconUrlRole, QString(icon + QStringLiteral("external.svg"))},
            {remote, ShareModel::IconUrlRole, QString()},
            {coterie, ShareModel::IconUrlRole, QString()},
            {user, ShareModel::AvatarUrlRole,
             QString(QStringLiteral("image://tray-image-provider/") + _f->server.url().toString() + QStringLiteral("/remote.php/dav/avatars/alice/64.png"))},
            {slashed, ShareModel::AvatarUrlRole,
             QString(QStringLiteral("image://tray-image-provider/") + _f->server.url().toString() + QStringLiteral("/remote.php/dav/avatars/a%2Fb/64.png"))},
            {dots, ShareModel::AvatarUrlRole, QString()},
            {group, ShareModel::AvatarUrlRole, QString()},
            {modes[4], ShareModel::CurrentPermissionModeRole, int(ShareModel::ModeFileDropOnly)},
            {modes[15], ShareModel::CurrentPermissionModeRole, int(ShareModel::ModeUploadAndEditing)},
            {modes[31], ShareModel::CurrentPermissionModeRole, int(ShareModel::ModeUploadAndEditing)},
            {modes[1], ShareModel::CurrentPermissionModeRole, int(ShareModel::ModeViewOnly)},
            {modes[5], ShareModel::CurrentPermissionModeRole, int(ShareModel::ModeViewOnly)},
            {modes[12], ShareModel::CurrentPermissionModeRole, int(ShareModel::ModeViewOnly)},
            {modes[17], ShareModel::CurrentPermissionModeRole, int(ShareModel::ModeViewOnly)},
            {link, ShareModel::ExpireDateEnforcedRole, true},
            {email, ShareModel::ExpireDateEnforcedRole, true},
            {user, ShareModel::ExpireDateEnforcedRole, true},
            {remote, ShareModel::ExpireDateEnforcedRole, false},
            {QStringLiteral("__internalLinkShareId__"), ShareModel::ExpireDateEnforcedRole, false},
            {link, ShareModel::EnforcedMaximumExpireDateRole, march8},
            {email, ShareModel::EnforcedMaximumExpireDateRole, march8},
            {user, ShareModel::EnforcedMaximumExpireDateRole, march4},
            {remote, ShareModel::EnforcedMaximumExpireDateRole, qint64(0)},
            {team, ShareModel::ExpireDateRole, expiry},
            {team, ShareModel::ExpireDateEnabledRole, true},
            {link, ShareModel::ExpireDateRole, QVariant()},
            {link, ShareModel::PasswordEnforcedRole, true},
            {email, ShareModel::PasswordEnforcedRole, true},
            {user, ShareModel::PasswordEnforcedRole, false},
            {user, ShareModel::PasswordRole, QVariant()},
            {link, ShareModel::LinkShareNameRole, QString()},
            {user, ShareModel::LinkShareNameRole, QVariant()},
            {user, ShareModel::NoteRole, QString()},
            {QStringLiteral("bare"), ShareModel::NoteRole, QVariant()},
            {link, ShareModel::HideDownloadEnabledRole, false},
            {user, ShareModel::HideDownloadEnabledRole, QVariant()},
            {user, ShareModel::SharedItemTypeRole, int(ShareModel::SharedItemTypeFolder)},
            {link, ShareModel::ExpireDateAndNoteSupportedRole, true},
            {room, ShareModel::ExpireDateAndNoteSupportedRole, true},
            {coterie, ShareModel::ExpireDateAndNoteSupportedRole, false},
            {QStringLiteral("__internalLinkShareId__"), ShareModel::ExpireDateAndNoteSupportedRole, false},
        };
        // Kiritimati lies 14 hours ahead of UTC and Niue 11 hours behind, so a date that passed
        // through local time would come out a day off in one of them.
        for (const QByteArray &zone : {QByteArrayLiteral("UTC"), QByteArrayLiteral("Pacific/Kiritimati"), QByteArrayLiteral("Pacific/Niue")}) {
            setTimeZone(zone);
            for (const Case &c : cases) {
                const QModelIndex row = rowOf(c.id);
                QVERIFY2(row.isValid(), qPrintable(c.id));
                QVariant actual = row.data(c.role);
                // The variant holds the enumerator, which would not compare equal to an int; it is
                // converted to match the table.
                if (c.role == ShareModel::CurrentPermissionModeRole)
                    actual = int(actual.value<ShareModel::SharePermissionsMode>());
                // One message for the whole table: it names the share, the role and the zone,
                // which a bare comparison inside the loop would not.
                QVERIFY2(actual == c.expected, qPrintable(QStringLiteral("%1, role %2, %3: %4 instead of %5")
                                                             .arg(c.id).arg(c.role).arg(QString::fromLatin1(zone), actual.toString(), c.expected.toString())));
            }
        }
        // Set back, as the tests that follow run in the same process.
        setTimeZone("UTC");
        // There is no sibling beyond the last row, so the index is invalid, and data() has to
        // answer with an invalid variant.
        QVERIFY(!_model->data(_model->index(0).sibling(_model->rowCount(), 0), Qt::DisplayRole).isValid());
    }

    // An encrypted folder shows the file drop placeholder until it has a link. Then the link takes
    // over, with a text of its own.
    void testSecureFileDropTexts()
    {
        QJsonObject drop = shareJson(3, QStringLiteral("/Enc"));
        drop.insert(QStringLiteral("permissions"), 4);
        start(local(QStringLiteral("Enc")));
        QCOMPARE(rowOf(QStringLiteral("__secureFileDropPlaceholderLinkShareId__")).data().toString(), QStringLiteral("Secure file drop"));
        // Added behind the model's back, so it appears only with a new listing. Setting the same
        // path again would do nothing (see testInputs()), hence the detour over Docs.
        const QString id = store().addShare(alice, drop);
        _model->setLocalPath(local(QStringLiteral("Docs")));
        _model->setLocalPath(local(QStringLiteral("Enc")));
        QTRY_VERIFY_WITH_TIMEOUT(rowOf(id).isValid(), replyBoundMs);
        QCOMPARE(rowOf(id).data().toString(), QStringLiteral("Secure file drop link"));
        QVERIFY(!rowOf(QStringLiteral("__secureFileDropPlaceholderLinkShareId__")).isValid());
    }

    void testSortedOrder()
    {
        const AccountPtr account = _f->account;
        // isNull() and not isEmpty(): leaving the recipient out gives a share without a sharee, as
        // for "nobody". The cast relies on share types and sharee types having the same numbers.
        const auto plain = [&](const QString &id, Share::ShareType type, const QString &recipient = QString()) {
            const ShareePtr sharee = recipient.isNull() ? ShareePtr() : ShareePtr::create(recipient, recipient, Sharee::Type(type));
            return SharePtr::create(account, id, alice, alice, QStringLiteral("/Docs"), type, false, SharePermissionDefault, sharee);
        };
        const auto link = [&](const QString &id, const QString &label) {
            return SharePtr(new LinkShare(account, id, alice, alice, QStringLiteral("/Docs"), QString(), QString(), SharePermissionRead,
                                          false, QUrl(), QDate(), QString(), label, false));
        };
        // Written in the expected order. Types come first, in an order of their own and not by
        // number. Links then go by label with capitals before small letters (B, a, b), users by
        // name, and a user share without a recipient comes after those that have one.
        const QVector<SharePtr> ordered{plain(QStringLiteral("placeholder"), Share::TypePlaceholderLink), link(QStringLiteral("B"), QStringLiteral("B")),
            link(QStringLiteral("a"), QStringLiteral("a")), link(QStringLiteral("b"), QStringLiteral("b")),
            plain(QStringLiteral("drop"), Share::TypeSecureFileDropPlaceholderLink), plain(QStringLiteral("user1"), Share::TypeUser, QStringLiteral("Ann")),
            plain(QStringLiteral("user2"), Share::TypeUser, QStringLiteral("Ann")), plain(QStringLiteral("user3"), Share::TypeUser, QStringLiteral("Bo")),
            plain(QStringLiteral("nobody"), Share::TypeUser), plain(QStringLiteral("group"), Share::TypeGroup, QStringLiteral("G")),
            plain(QStringLiteral("email"), Share::TypeEmail, QStringLiteral("e")), plain(QStringLiteral("remote"), Share::TypeRemote, QStringLiteral("r")),
            plain(QStringLiteral("coterie"), Share::TypeCoterie, QStringLiteral("c")), plain(QStringLiteral("room"), Share::TypeRoom, QStringLiteral("m")),
            plain(QStringLiteral("internal"), Share::TypeInternalLink)};
        QVector<SharePtr> shuffled = ordered;
        // A different order in each run, so a result that merely keeps the source's order does not
        // pass.
        std::shuffle(shuffled.begin(), shuffled.end(), *QRandomGenerator::global());
        // Equal recipients keep the order of the source.
        shuffled.removeOne(ordered.at(6));
        // "user1" and "user2" have the same recipient, so nothing but their order in the source
        // separates them. Shuffling may have swapped them; the second is put back right after the
        // first.
        shuffled.insert(shuffled.indexOf(ordered.at(5)) + 1, ordered.at(6));

        // A plain item model is enough as the source: the sorting needs ShareRole, and the display
        // text is the id by which the result is read.
        QStandardItemModel source;
        for (const SharePtr &share : shuffled) {
            auto item = new QStandardItem(share->getId());
            item->setData(QVariant::fromValue(share), ShareModel::ShareRole);
            source.appendRow(item);
        }
        SortedShareModel sorted;
        new QAbstractItemModelTester(&sorted, QAbstractItemModelTester::FailureReportingMode::QtTest, &sorted);
        // No call to sort() follows; setting the source has to be enough.
        sorted.setSourceModel(&source);
        QStringList ids;
        QStringList expected;
        for (int row = 0; row < sorted.rowCount(); ++row)
            ids.append(sorted.index(row, 0).data().toString());
        for (const SharePtr &share : ordered)
            expected.append(share->getId());
        QCOMPARE(ids, expected);

        // A row without a share object is never less than another, nor another less than it.
        auto bare = new QStandardItem(QStringLiteral("bare"));
        // Put first, so that the loop below can compare row 0 with all the others.
        source.insertRow(0, bare);
        // lessThan() is protected in QSortFilterProxyModel; the using-declaration makes it
        // callable here.
        struct Probe : SortedShareModel
        {
            using SortedShareModel::lessThan;
        };
        Probe probe;
        // lessThan() takes indexes of the source model, not of the proxy.
        probe.setSourceModel(&source);
        for (int row = 1; row < source.rowCount(); ++row) {
            // Both directions must be false. Were both true, the order would contradict itself and
            // the sort would have no defined result.
            QVERIFY(!probe.lessThan(source.index(0, 0), source.index(row, 0)));
            QVERIFY(!probe.lessThan(source.index(row, 0), source.index(0, 0)));
        }
    }

    // Pairs each method that takes a share from QML with values that are no usable share, and
    // names the one request that a good share must cause. The seeded link has permissions 1, so
    // switching editing on gives 1+2=3 and switching resharing on gives 1+16=17.
    void testFromQmlTwins_data()
    {
        QTest::addColumn<Twin>("twin");
        QTest::addColumn<QVariant>("bad");
        QTest::addColumn<QString>("sent");

        // Each entry holds the name, the call and the request as changes() writes it. Dates follow
        // from the fixed clock (the day after 1 March 2024) or from the value passed: 86400000 ms
        // is one day, thus 1970-01-02.
        const auto twins = QList<QPair<const char *, QPair<Twin, QString>>>{
            {"deleteShareFromQml", {[](ShareModel *m, const QVariant &v) { m->deleteShareFromQml(v); }, QStringLiteral("DELETE ")}},
            {"toggleShareAllowEditingFromQml", {[](ShareModel *m, const QVariant &v) { m->toggleShareAllowEditingFromQml(v, true); }, QStringLiteral("PUT permissions=3")}},
            {"toggleShareAllowResharingFromQml", {[](ShareModel *m, const QVariant &v) { m->toggleShareAllowResharingFromQml(v, true); }, QStringLiteral("PUT permissions=17")}},
            {"toggleHideDownloadFromQml", {[](ShareModel *m, const QVariant &v) { m->toggleHideDownloadFromQml(v, true); }, QStringLiteral("PUT hideDownload=true")}},
            {"toggleSharePasswordProtectFromQml", {[](ShareModel *m, const QVariant &v) { m->toggleSharePasswordProtectFromQml(v, false); }, QStringLiteral("PUT password=")}},
            {"toggleShareExpirationDateFromQml", {[](ShareModel *m, const QVariant &v) { m->toggleShareExpirationDateFromQml(v, true); }, QStringLiteral("PUT expireDate=2024-03-02")}},
            {"changePermissionModeFromQml", {[](ShareModel *m, const QVariant &v) { m->changePermissionModeFromQml(v, ShareModel::ModeFileDropOnly); }, QStringLiteral("PUT permissions=4")}},
            {"setLinkShareLabelFromQml", {[](ShareModel *m, const QVariant &v) { m->setLinkShareLabelFromQml(v, QStringLiteral("L")); }, QStringLiteral("PUT label=L")}},
            {"setShareExpireDateFromQml", {[](ShareModel *m, const QVariant &v) { m->setShareExpireDateFromQml(v, 86400000.0); }, QStringLiteral("PUT expireDate=1970-01-02")}},
            {"setSharePasswordFromQml", {[](ShareModel *m, const QVariant &v) { m->setSharePasswordFromQml(v, QStringLiteral("Typed-pw-1")); }, QStringLiteral("PUT password=Typed-pw-1")}},
            {"setShareNoteFromQml", {[](ShareModel *m, const QVariant &v) { m->setShareNoteFromQml(v, QStringLiteral("n")); }, QStringLiteral("PUT note=n")}},
        };
        // The last value is a marker and is not passed on as it stands: the test puts the share of
        // the internal-link row in its place.
        const QList<QPair<const char *, QVariant>> badValues{
            {"undefined", QVariant()}, {"number", QVariant(5)}, {"object", QVariantMap{{QStringLiteral("id"), QStringLiteral("1")}}},
            {"non-link share", QStringLiteral("non-link share")}};
        for (const auto &twin : twins) {
            for (const auto &bad : badValues) {
                // The label and the hidden download belong to links alone. For the other methods a
                // share of another kind is not a bad value, so those combinations are left out.
                const bool linkOnly = QByteArray(twin.first).startsWith("setLinkShareLabel") || QByteArray(twin.first).startsWith("toggleHideDownload");
                if (QByteArray(bad.first) == "non-link share" && !linkOnly)
                    continue;
                QTest::newRow(QByteArray(QByteArray(twin.first) + ", " + bad.first).constData())
                    << twin.second.first << bad.second << twin.second.second;
            }
        }
    }

    // Calls the method with the bad value first and with the real share afterwards. As one request
    // in all is expected, anything that the bad value had sent would show up in the same list.
    void testFromQmlTwins()
    {
        QFETCH(Twin, twin);
        QFETCH(QVariant, bad);
        QFETCH(QString, sent);
        QJsonObject shareData = shareJson(3, QStringLiteral("/Docs"));
        shareData.insert(QStringLiteral("permissions"), 1);
        shareData.insert(QStringLiteral("share_with"), QStringLiteral("x"));
        // The link starts with a password, which gives switching it off something to remove.
        const QString id = store().addShare(alice, shareData, QStringLiteral("Old-pw-12"));
        store().addShare(alice, shareJson(0, QStringLiteral("/Docs"), QStringLiteral("ann")));
        start(local(QStringLiteral("Docs")));
        QTRY_VERIFY_WITH_TIMEOUT(rowOf(QStringLiteral("__internalLinkShareId__")).isValid(), replyBoundMs);
        _model->setDateTimeProvider(std::make_unique<FixedClock>(QDateTime(QDate(2024, 3, 1), QTime(12, 0))));
        // After the start, so that the list below holds nothing but the two calls.
        _f->server.clearRequests();
        // The internal-link row stands for a share of another kind than a link.
        twin(_model.get(), bad == QVariant(QStringLiteral("non-link share")) ? shareOf(QStringLiteral("__internalLinkShareId__")) : bad);
        QVERIFY(edit([&] { twin(_model.get(), shareOf(id)); }));
        QCOMPARE(changes(_f->server), QStringList{sent});
        // The body alone does not say which share was meant; the path must end with the id of the
        // link.
        QVERIFY(sharingRequests(_f->server).constLast().path.endsWith(QLatin1Char('/') + id));
    }

    void testPermissionChanges_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<int>("permissions");
        QTest::addColumn<int>("mode"); // -1: editing switched off
        QTest::addColumn<QString>("sent"); // empty: nothing
        // 19 is 16+2+1; without the update bit 2, 17 remains.
        QTest::newRow("editing off") << "a.txt" << 19 << -1 << "permissions=17";
        // The mode sets read, update, create and delete; the reshare right, which no mode
        // shows, is kept.
        for (const char *item : {"a.txt", "Docs"}) {
            // View only keeps read and the reshare right: 31 becomes 1+16=17. Editing sets the
            // four lower bits, so 1 becomes 15 and 17 becomes 31. File drop leaves create plus the
            // reshare right, 4+16=20.
            QTest::addRow("%s view only", item) << item << 31 << int(ShareModel::ModeViewOnly) << "permissions=17";
            QTest::addRow("%s editing", item) << item << 1 << int(ShareModel::ModeUploadAndEditing) << "permissions=15";
            QTest::addRow("%s editing, reshare kept", item) << item << 17 << int(ShareModel::ModeUploadAndEditing) << "permissions=31";
            QTest::addRow("%s file drop", item) << item << 31 << int(ShareModel::ModeFileDropOnly) << "permissions=20";
            QTest::addRow("%s mode shown", item) << item << 15 << int(ShareModel::ModeUploadAndEditing) << QString();
            // 20 without bit 16 is 4, which is file drop already. Comparing the raw value with 4
            // would send a needless request.
            QTest::addRow("%s file drop shown", item) << item << 20 << int(ShareModel::ModeFileDropOnly) << QString();
        }
    }

    // Applies one change and checks the request, the value stored by the server and that the
    // marker is cleared. An empty "sent" means that the share has the wanted mode already and
    // nothing may go out.
    void testPermissionChanges()
    {
        QFETCH(QString, item);
        QFETCH(int, permissions);
        QFETCH(int, mode);
        QFETCH(QString, sent);
        QJsonObject share = shareJson(0, QLatin1Char('/') + item, QStringLiteral("ann"));
        share.insert(QStringLiteral("permissions"), permissions);
        const QString id = startWith(share, item);
        const auto change = [&] {
            if (mode < 0)
                _model->toggleShareAllowEditingFromQml(shareOf(id), false);
            else
                _model->changePermissionModeFromQml(shareOf(id), ShareModel::SharePermissionsMode(mode));
        };
        if (sent.isEmpty()) {
            change();
            // With no request there is no reply to clear the marker, so it must not have been set;
            // it would block all later changes.
            QVERIFY(!rowOf(id).data(ShareModel::IsSharePermissionsChangeInProgress).toBool());
            // A second change has to get through and be the only one sent, which also proves that
            // the first sent nothing. From 20 it sends 4; from 15 it sends 15 again, though
            // nothing changes.
            QVERIFY(edit([&] { _model->toggleShareAllowResharingFromQml(shareOf(id), false); }));
            QCOMPARE(changes(_f->server), QStringList{QStringLiteral("PUT permissions=%1").arg(permissions & ~SharePermissionShare)});
            return;
        }
        QVERIFY(edit(change));
        QCOMPARE(changes(_f->server), QStringList{QStringLiteral("PUT ") + sent});
        QCOMPARE(QString::number(store().share(alice, id).value(QStringLiteral("permissions")).toInt()), sent.section(QLatin1Char('='), 1));
        QVERIFY(!rowOf(id).data(ShareModel::IsSharePermissionsChangeInProgress).toBool());
    }

    // While one permission change is under way, the model takes no other, not even for another
    // share. The second is dropped, not queued, and has to be asked for again.
    void testOnePermissionChangeAtATime()
    {
        const QString first = store().addShare(alice, shareJson(0, QStringLiteral("/Docs"), QStringLiteral("ann")));
        const QString second = startWith(shareJson(1, QStringLiteral("/Docs"), QStringLiteral("staff")));
        SharingReplies replies(_f->account);
        _model->toggleShareAllowEditingFromQml(shareOf(first), false);
        // Read right after the call, before any reply: the marker is set at once, and the row of
        // the other share shows it too.
        QVERIFY(rowOf(second).data(ShareModel::IsSharePermissionsChangeInProgress).toBool());
        _model->toggleShareAllowResharingFromQml(shareOf(second), false);
        QVERIFY(replies.waitFor(1));
        // Still one request after the reply, so the refused change was not sent later either.
        QCOMPARE(changes(_f->server).size(), 1);
        QVERIFY(edit([&] { _model->toggleShareAllowResharingFromQml(shareOf(second), false); }));
        QCOMPARE(changes(_f->server).size(), 2);
        QVERIFY(sharingRequests(_f->server).constLast().path.endsWith(QLatin1Char('/') + second));
    }

    void testRefusedPermissionChangeClearsTheMarker_data()
    {
        QTest::addColumn<bool>("drop");
        QTest::addColumn<int>("code");
        QTest::newRow("refused") << false << 400;
        QTest::newRow("dropped connection") << true << 0;
    }

    // A change that fails must clear the marker, or the model would refuse all permission changes
    // from then on. This is shown with a status of 400 and with a connection that drops.
    void testRefusedPermissionChangeClearsTheMarker()
    {
        QFETCH(bool, drop);
        QFETCH(int, code);
        const QString id = startWith(shareJson(0, QStringLiteral("/Docs"), QStringLiteral("ann")));
        ServerFault fault;
        fault.method = "PUT";
        fault.path = sharesPath + QLatin1Char('/') + id;
        // 0 leaves the status to the server. No number of times is set, so the repeated PUT is
        // dropped too and the failure really reaches the model.
        fault.status = drop ? 0 : code;
        if (drop)
            fault.delivery.mode = ReplyDelivery::Mode::Drop;
        // The access manager sends a PUT again once when its connection drops.
        _f->server.addFault(fault);
        QSignalSpy errors(_model.get(), &ShareModel::serverError);
        QVERIFY(edit([&] { _model->changePermissionModeFromQml(shareOf(id), ShareModel::ModeViewOnly); }));
        QTRY_COMPARE_WITH_TIMEOUT(errors.size(), 1, replyBoundMs);
        QCOMPARE(errors.constFirst().at(0).toInt(), code);
        // The user is told that nothing came back, not shown an empty error.
        if (drop)
            QVERIFY(errors.constFirst().at(1).toString().startsWith(QStringLiteral("No reply came from the server;")));
        QVERIFY(!rowOf(id).data(ShareModel::IsSharePermissionsChangeInProgress).toBool());
        // The same share then has to accept a new change, so the fault is taken away.
        _f->server.clearFaults();
        QVERIFY(edit([&] { _model->changePermissionModeFromQml(shareOf(id), ShareModel::ModeFileDropOnly); }));
        // The reshare right of the share is kept.
        QCOMPARE(store().share(alice, id).value(QStringLiteral("permissions")).toInt(), 20);
    }

    // A change is still unanswered when the model moves to another item and back. The marker
    // belongs to the earlier start and must not come along, as no reply of the new start would
    // clear it.
    void testRestartClearsTheMarker()
    {
        const QString id = startWith(shareJson(0, QStringLiteral("/Docs"), QStringLiteral("ann")));
        ServerFault silent;
        silent.method = "PUT";
        silent.path = sharesPath + QLatin1Char('/') + id;
        silent.delivery.mode = ReplyDelivery::Mode::NoReply;
        silent.times = 1;
        _f->server.addFault(silent);
        // Not wrapped in edit(), since no reply will come. The timeout keeps its normal length, so
        // the request is still open at the switch.
        _model->changePermissionModeFromQml(shareOf(id), ShareModel::ModeViewOnly);
        QVERIFY(rowOf(id).data(ShareModel::IsSharePermissionsChangeInProgress).toBool());

        _model->setLocalPath(local(QStringLiteral("a.txt")));
        _model->setLocalPath(local(QStringLiteral("Docs")));
        QTRY_VERIFY_WITH_TIMEOUT(rowOf(id).isValid(), replyBoundMs);
        QVERIFY(!rowOf(id).data(ShareModel::IsSharePermissionsChangeInProgress).toBool());
        QVERIFY(edit([&] { _model->changePermissionModeFromQml(shareOf(id), ShareModel::ModeFileDropOnly); }));
        // Read from the server: 4 for file drop plus 16 for the reshare right that was kept.
        QCOMPARE(store().share(alice, id).value(QStringLiteral("permissions")).toInt(), 20);
    }

    // Follows a link's password through being generated, refused and removed, and checks that no
    // password turns up in the log.
    void testPasswords()
    {
        // In place before the first password is made, so that nothing logged on the way is missed.
        LogCapture log;
        const QString id = startWith(shareJson(3, QStringLiteral("/Docs")));
        QSignalSpy taken(_model.get(), &ShareModel::passwordSet);
        QVERIFY(edit([&] { _model->toggleSharePasswordProtectFromQml(shareOf(id), true); }));
        QCOMPARE(taken.size(), 1);
        QCOMPARE(taken.constFirst().constFirst().toString(), id);
        // The new password can be read from the row in plain text, so that it can be shown to the
        // user who has to pass it on.
        const QString password = rowOf(id).data(ShareModel::PasswordRole).toString();
        QCOMPARE(password.size(), 16);
        QVERIFY(holdsEveryClass(password));
        QCOMPARE(store().sharePassword(alice, id), password);
        // The generated characters include some that have a meaning in a form, such as "+" or "%".
        // They have to be percent-encoded, or the server would store another password.
        QCOMPARE(changes(_f->server), QStringList{QString(QStringLiteral("PUT password=") + QUrl::toPercentEncoding(password))});

        // Longer than the 16 characters that are generated, so the server refuses the next one.
        store().setMinimumPasswordLength(20);
        QSignalSpy refused(_model.get(), &ShareModel::passwordSetError);
        QVERIFY(edit([&] { _model->toggleSharePasswordProtectFromQml(shareOf(id), true); }));
        QCOMPARE(refused.size(), 1);
        QCOMPARE(refused.constFirst().at(0).toString(), id);
        QCOMPARE(refused.constFirst().at(1).toInt(), 400);
        QVERIFY(!refused.constFirst().at(2).toString().isEmpty());
        // After the refusal the row offers no password: the new one was not taken. The server
        // still has the first, which the line below confirms.
        QVERIFY(!rowOf(id).data(ShareModel::PasswordRole).isValid());
        QCOMPARE(store().sharePassword(alice, id), password);

        _f->server.clearRequests();
        QVERIFY(edit([&] { _model->toggleSharePasswordProtectFromQml(shareOf(id), false); }));
        QCOMPARE(changes(_f->server), QStringList{QStringLiteral("PUT password=")});
        QVERIFY(!rowOf(id).data(ShareModel::PasswordProtectEnabledRole).toBool());
        // Only the two that the server took.
        QCOMPARE(taken.size(), 2);

        // A thousand more are generated directly. Each must have all four classes, which chance
        // alone would not give, and the set must reach 1001, so none comes twice.
        QSet<QString> generated{password};
        for (int i = 0; i < 1000; ++i) {
            const QString next = createRandomPassword();
            QVERIFY(next.size() == 16 && holdsEveryClass(next));
            generated.insert(next);
        }
        QCOMPARE(generated.size(), 1001);
        const QString lines = log.lines().join(QLatin1Char('\n'));
        for (const QString &secret : qAsConst(generated))
            QVERIFY(!lines.contains(secret));
    }

    // Covers expiry dates and notes, with the calls that may send nothing mixed in between; the
    // single list of requests at the end shows that those stayed silent.
    void testExpiryAndNote()
    {
        const QString id = startWith(shareJson(0, QStringLiteral("/Docs"), QStringLiteral("ann")));
        // Added after the first start, so the path is switched away and back to have it listed.
        const QString coterie = store().addShare(alice, shareJson(7, QStringLiteral("/Docs"), QStringLiteral("c1")));
        _model->setLocalPath(local(QStringLiteral("a.txt")));
        _model->setLocalPath(local(QStringLiteral("Docs")));
        QTRY_VERIFY_WITH_TIMEOUT(rowOf(coterie).isValid() && !_model->fetchOngoing(), replyBoundMs);
        // Half past eleven at night: "tomorrow" must still be 2 March.
        _model->setDateTimeProvider(std::make_unique<FixedClock>(QDateTime(QDate(2024, 3, 1), QTime(23, 30))));
        _f->server.clearRequests();

        QVERIFY(edit([&] { _model->toggleShareExpirationDateFromQml(shareOf(id), true); }));
        QVERIFY(rowOf(id).data(ShareModel::ExpireDateEnabledRole).toBool());
        // Milliseconds turn into the UTC day that contains them: 0 is 1970-01-01, 86400000 is the
        // day after, and -1 has to fall on 1969-12-31, which takes rounding down and not towards
        // zero.
        for (qint64 ms : {qint64(0), qint64(86400000), qint64(-1)})
            QVERIFY(edit([&] { _model->setShareExpireDateFromQml(shareOf(id), ms); }));
        // Text that is no number must not turn into 0, which would be a valid date in 1970.
        _model->setShareExpireDateFromQml(shareOf(id), QStringLiteral("abc"));
        // A coterie share supports neither expiry nor note (ExpireDateAndNoteSupportedRole is
        // false for it), so these three calls have to end without a request.
        _model->toggleShareExpirationDateFromQml(shareOf(coterie), true);
        _model->toggleShareNoteToRecipientFromQml(shareOf(coterie), true);
        _model->setShareNoteFromQml(shareOf(coterie), QStringLiteral("n"));

        // The note editor opens without a request; only confirmed text is sent.
        QSignalSpy changed(_model.get(), &QAbstractItemModel::dataChanged);
        _model->toggleShareNoteToRecipientFromQml(shareOf(id), true);
        QCOMPARE(changed.size(), 1);
        QVERIFY(rowOf(id).data(ShareModel::NoteEnabledRole).toBool());
        QVERIFY(edit([&] { _model->setShareNoteFromQml(shareOf(id), QStringLiteral("see you")); }));
        // Switching the note off sends an empty text, which is how the note is removed on the
        // server.
        QVERIFY(edit([&] { _model->toggleShareNoteToRecipientFromQml(shareOf(id), false); }));
        QVERIFY(!rowOf(id).data(ShareModel::NoteEnabledRole).toBool());
        QCOMPARE(changes(_f->server), (QStringList{QStringLiteral("PUT expireDate=2024-03-02"), QStringLiteral("PUT expireDate=1970-01-01"),
                                                   QStringLiteral("PUT expireDate=1970-01-02"), QStringLiteral("PUT expireDate=1969-12-31"),
                                                   QStringLiteral("PUT note=see%20you"), QStringLiteral("PUT note=")}));
    }

    // An encrypted folder's link is a file drop and carries permissions=4; an ordinary folder's
    // link names no permissions. Without a usable version or at a subfolder there is no request,
    // only the warning.
    void testLinkCreation_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("sent"); // empty: only the warning
        QTest::newRow("encrypted subfolder") << "Enc/Sub" << "26.0.0" << QString();
        QTest::newRow("encrypted top level at 26") << "Enc" << "26.0.0" << "path=%2FEnc&shareType=3&permissions=4";
        QTest::newRow("encrypted top level, no version") << "Enc" << QString() << "path=%2FEnc&shareType=3&permissions=4";
        QTest::newRow("encrypted top level at 25") << "Enc" << "25.0.2" << QString();
        QTest::newRow("folder") << "Docs" << "28.0.0" << "path=%2FDocs&shareType=3";
    }

    // Where sharing is refused, the test looks for the warning in the log and for silence on the
    // network. Otherwise it compares the fields of the POST.
    void testLinkCreation()
    {
        QFETCH(QString, item);
        QFETCH(QString, version);
        QFETCH(QString, sent);
        if (!version.isEmpty())
            _f->account->setServerVersion(version);
        start(local(item));
        _f->server.clearRequests();
        LogCapture log;
        if (sent.isEmpty()) {
            _model->createNewLinkShare();
            QCOMPARE(log.count(QStringLiteral("Attempt to create a link share for non-root encrypted folder or a file.")), 1);
            // Expects zero replies: a password toggle without a share must send nothing either.
            QVERIFY(edit([&] { _model->toggleSharePasswordProtectFromQml(QVariant(), true); }, 0));
            QTest::qWait(0);
            QVERIFY(changes(_f->server).isEmpty());
            return;
        }
        QSignalSpy changed(_model.get(), &ShareModel::sharesChanged);
        QVERIFY(edit([&] { _model->createNewLinkShare(); }));
        // Both sides are decoded and compared by name, so the order and the encoding of the fields
        // do not matter.
        const QList<QPair<QString, QString>> expected = SharingApi::decodeFormPairs(sent.toLatin1());
        QHash<QString, QString> body = SharingApi::decodeForm(sharingRequests(_f->server, "POST").constFirst().body);
        for (const auto &pair : expected)
            QCOMPARE(body.value(pair.first), pair.second);
        // Equal sizes rule out a field that nobody expected, such as a password.
        QCOMPARE(body.size(), expected.size());
        QVERIFY(types(_model.get()).contains(ShareModel::ShareTypeLink));
    }

    // First the client asks for a password by itself, because the capabilities want it. Then the
    // server alone insists on one, the client learns of it through the refusal, and the second try
    // has to be a file drop again.
    void testLinkPasswords()
    {
        start(local(QStringLiteral("Enc")));
        // "askForOptionalPassword" makes the model generate a password for the new link without
        // asking the user.
        _f->account->setCapabilities(sharingCapabilities({{QStringLiteral("public"), QVariantMap{{QStringLiteral("enabled"), true},
            {QStringLiteral("password"), QVariantMap{{QStringLiteral("askForOptionalPassword"), true}}}}}}));
        _f->server.clearRequests();
        QVERIFY(edit([&] { _model->createNewLinkShare(); }));
        const QString password = SharingApi::decodeForm(sharingRequests(_f->server, "POST").constFirst().body).value(QStringLiteral("password"));
        QVERIFY(holdsEveryClass(password));
        const QModelIndex link = _model->index(types(_model.get()).indexOf(ShareModel::ShareTypeLink));
        QCOMPARE(link.data(ShareModel::PasswordRole).toString(), password);
        QCOMPARE(store().sharePassword(alice, link.data(ShareModel::ShareIdRole).toString()), password);

        // Refused for want of a password: the retry is the kind that was asked for.
        link.data(ShareModel::ShareRole).value<SharePtr>()->deleteShare();
        // The link has to be gone first, so that the creation below starts from the placeholder
        // again.
        QTRY_VERIFY_WITH_TIMEOUT(!types(_model.get()).contains(ShareModel::ShareTypeLink), replyBoundMs);
        // The client's capabilities no longer mention passwords while the server's own setting,
        // changed next, enforces them. Only this difference leads to a refusal by the server.
        _f->account->setCapabilities(sharingCapabilities());
        _f->server.capabilities().insert(QStringLiteral("files_sharing"),
            QJsonObject{{QStringLiteral("public"), QJsonObject{{QStringLiteral("password"), QJsonObject{{QStringLiteral("enforced"), true}}}}}});
        QSignalSpy asked(_model.get(), &ShareModel::requestPasswordForLinkShare);
        QVERIFY(edit([&] { _model->createNewLinkShare(); }));
        QCOMPARE(asked.size(), 1);
        _f->server.clearRequests();
        // The user's answer to the signal. Nothing in this call says what kind of link was meant,
        // so the model has to know it from the item: permissions=4, as for the first try.
        QVERIFY(edit([&] { _model->createNewLinkShareWithPassword(QStringLiteral("Typed-pw-1")); }));
        const QHash<QString, QString> retry = SharingApi::decodeForm(sharingRequests(_f->server, "POST").constFirst().body);
        QCOMPARE(retry.value(QStringLiteral("permissions")), QStringLiteral("4"));
        QCOMPARE(retry.value(QStringLiteral("password")), QStringLiteral("Typed-pw-1"));
        QVERIFY(types(_model.get()).contains(ShareModel::ShareTypeLink));
    }

    // When the capabilities enforce passwords for e-mail shares, the model asks for one before it
    // sends anything. Without that demand the share is made straight away.
    void testShareWithEmailRecipient()
    {
        _f->account->setCapabilities(sharingCapabilities({{QStringLiteral("sharebymail"),
            QVariantMap{{QStringLiteral("password"), QVariantMap{{QStringLiteral("enforced"), true}}}}}}));
        start(local(QStringLiteral("Docs")));
        _f->server.clearRequests();
        const auto sharee = ShareePtr::create(QStringLiteral("e@example.org"), QStringLiteral("E"), Sharee::Email);
        QSignalSpy asked(_model.get(), &ShareModel::requestPasswordForEmailSharee);
        _model->createNewUserGroupShareFromQml(QVariant::fromValue(sharee));
        QCOMPARE(asked.size(), 1);
        // The signal hands back the recipient that was passed in, so that the dialog can give it
        // to the second call.
        QCOMPARE(asked.constFirst().constFirst().value<ShareePtr>(), sharee);

        QVERIFY(edit([&] { _model->createNewUserGroupShareWithPasswordFromQml(QVariant::fromValue(sharee), QStringLiteral("Mail-pw-1")); }, 3));
        // Empty capabilities no longer demand a password, so the next creation must go out without
        // one.
        _f->account->setCapabilities({});
        QVERIFY(edit([&] { _model->createNewUserGroupShareFromQml(QVariant::fromValue(sharee)); }, 3));
        const QVector<HttpRequest> posts = sharingRequests(_f->server, "POST");
        // Two requests for three calls: the first call stopped at the question.
        QCOMPARE(posts.size(), 2);
        QCOMPARE(SharingApi::decodeForm(posts.at(0).body).value(QStringLiteral("password")), QStringLiteral("Mail-pw-1"));
        QVERIFY(!SharingApi::decodeForm(posts.at(1).body).contains(QStringLiteral("password")));
    }

    // One pass through the ordinary use: search, share with a user, then create a link, give it a
    // password and an expiry date, change its permissions and delete it. After each step of the
    // link the server's data, the row or both are checked.
    void testRoadThroughTheModel()
    {
        start(local(QStringLiteral("Docs")));
        const ShareePtr ann = searchForAnn(*_f);
        QVERIFY(ann);
        _model->createNewUserGroupShareFromQml(QVariant::fromValue(ann));
        QTRY_VERIFY_WITH_TIMEOUT(types(_model.get()).contains(ShareModel::ShareTypeUser), replyBoundMs);
        QCOMPARE(store().shares(alice).constFirst().value(QStringLiteral("share_with")).toString(), QStringLiteral("ann"));

        QVERIFY(edit([&] { _model->createNewLinkShare(); }));
        // The id is taken from the server, whose newest share is last, and the row is then looked
        // up by it.
        const QString link = store().shares(alice).constLast().value(QStringLiteral("id")).toString();
        QVERIFY(rowOf(link).isValid());
        QVERIFY(edit([&] { _model->setSharePasswordFromQml(shareOf(link), QStringLiteral("Road-pw-1")); }));
        QCOMPARE(store().sharePassword(alice, link), QStringLiteral("Road-pw-1"));
        QCOMPARE(rowOf(link).data(ShareModel::PasswordRole).toString(), QStringLiteral("Road-pw-1"));
        const qint64 march5 = QDateTime(QDate(2031, 3, 5), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
        QVERIFY(edit([&] { _model->setShareExpireDateFromQml(shareOf(link), march5); }));
        // The server stores the date as text at midnight, while the role gives the same day as
        // milliseconds in UTC.
        QCOMPARE(store().share(alice, link).value(QStringLiteral("expiration")).toString(), QStringLiteral("2031-03-05 00:00:00"));
        QCOMPARE(rowOf(link).data(ShareModel::ExpireDateRole).toLongLong(), march5);
        QVERIFY(edit([&] { _model->changePermissionModeFromQml(shareOf(link), ShareModel::ModeUploadAndEditing); }));
        // 15 and not 31: the link had no reshare right that could be kept.
        QCOMPARE(store().share(alice, link).value(QStringLiteral("permissions")).toInt(), 15);
        QCOMPARE(rowOf(link).data(ShareModel::CurrentPermissionModeRole).value<ShareModel::SharePermissionsMode>(), ShareModel::ModeUploadAndEditing);
        QVERIFY(edit([&] { _model->deleteShareFromQml(shareOf(link)); }));
        QVERIFY(!rowOf(link).isValid());
        QVERIFY(store().share(alice, link).isEmpty());
        // With the last link gone, the placeholder is back and stands in the last row.
        QCOMPARE(types(_model.get()).constLast(), int(ShareModel::ShareTypePlaceholderLink));
    }

    // A refused deletion reports one error and leaves the row. It must also lift the block that
    // testUnshareSendsNothingElse() describes, or the share could no longer be edited.
    void testRefusedDeletionKeepsTheRow()
    {
        const QString id = startWith(shareJson(0, QStringLiteral("/Docs"), QStringLiteral("ann")));
        ServerFault fault;
        fault.method = "DELETE";
        fault.path = sharesPath + QLatin1Char('/') + id;
        fault.status = 500;
        _f->server.addFault(fault);
        QSignalSpy errors(_model.get(), &ShareModel::serverError);
        QVERIFY(edit([&] { _model->deleteShareFromQml(shareOf(id)); }));
        QCOMPARE(errors.size(), 1);
        QVERIFY(rowOf(id).isValid());
        // The share stays, and so does the right to change it.
        QVERIFY(edit([&] { _model->setShareNoteFromQml(shareOf(id), QStringLiteral("kept")); }));
        QCOMPARE(store().share(alice, id).value(QStringLiteral("note")).toString(), QStringLiteral("kept"));
    }

    // Once unshared, nothing else goes to the share: not the note its page finishes on the way
    // out, not a second click. Its unshare reports it gone, so its errors can go with it.
    void testUnshareSendsNothingElse()
    {
        const QString id = startWith(shareJson(0, QStringLiteral("/Docs"), QStringLiteral("ann")));
        // Leaves the share with a note that failed, the state in which its page would send the
        // note once more on closing.
        addFault("PUT", id, Fault::Status500);
        QVERIFY(edit([&] { _model->setShareNoteFromQml(shareOf(id), QStringLiteral("Read me")); }));
        // Kept by value, so the calls below still have the share object once its row has gone.
        const QVariant share = shareOf(id);
        _f->server.clearRequests();
        QSignalSpy deleted(_model.get(), &ShareModel::shareDeleted);
        QSignalSpy errors(_model.get(), &ShareModel::serverError);

        // None of the calls down to the second deletion waits for a reply, so they all meet a
        // share whose DELETE is still under way.
        _model->deleteShareFromQml(share);
        _model->setShareNoteFromQml(share, QStringLiteral("Read me"));
        _model->setShareExpireDateFromQml(share, QDateTime(QDate(2031, 3, 5), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch());
        _model->changePermissionModeFromQml(share, ShareModel::ModeViewOnly);
        _model->toggleSharePasswordProtectFromQml(share, true);
        _model->deleteShareFromQml(share);
        QTRY_VERIFY_WITH_TIMEOUT(!rowOf(id).isValid(), replyBoundMs);
        QCOMPARE(deleted.size(), 1);
        QCOMPARE(deleted.constFirst().constFirst().toString(), id);
        // Gives a stray request time to arrive before the list is checked.
        QTest::qWait(100);
        QCOMPARE(changes(_f->server), QStringList{QStringLiteral("DELETE ")});
        // The spy was connected after the failed note, so a blocked change that reported an error
        // would be the only thing to count here.
        QCOMPARE(errors.size(), 0);
    }

    // Another client changed the share meanwhile: the answer to this client's own change shows
    // all of it as the server returned it, and the model tells the views of every role.
    void testChangeAnswerShowsTheWholeShare()
    {
        const QString link = store().addShare(alice, shareJson(3, QStringLiteral("/Docs")));
        const QString user = startWith(shareJson(0, QStringLiteral("/Docs"), QStringLiteral("ann")));
        // Made after the listing, so the model cannot know of these three changes until an answer
        // tells it.
        QVERIFY(changeElsewhere(link, "label=Theirs"));
        QVERIFY(changeElsewhere(link, "hideDownload=true"));
        QVERIFY(changeElsewhere(user, "note=From%20the%20web"));
        QSignalSpy changed(_model.get(), &QAbstractItemModel::dataChanged);

        QVERIFY(edit([&] { _model->setShareNoteFromQml(shareOf(link), QStringLiteral("Mine")); }));
        QCOMPARE(rowOf(link).data(ShareModel::NoteRole).toString(), QStringLiteral("Mine"));
        QCOMPARE(rowOf(link).data(ShareModel::LinkShareLabelRole).toString(), QStringLiteral("Theirs"));
        QVERIFY(rowOf(link).data(ShareModel::HideDownloadEnabledRole).toBool());
        // An empty list of roles, as more than the note may have changed. Naming the note role
        // alone would leave the views with an old label.
        QVERIFY(changed.constLast().at(2).value<QVector<int>>().isEmpty());

        // The same for a permission change, whose answer is handled for another kind of share and
        // carries the foreign note along.
        QVERIFY(edit([&] { _model->changePermissionModeFromQml(shareOf(user), ShareModel::ModeViewOnly); }));
        QCOMPARE(rowOf(user).data(ShareModel::CurrentPermissionModeRole).value<ShareModel::SharePermissionsMode>(), ShareModel::ModeViewOnly);
        QCOMPARE(rowOf(user).data(ShareModel::NoteRole).toString(), QStringLiteral("From the web"));
    }

    // Every edit meets each fault: a refusal is reported on the share with the server's message
    // or the status, and the row keeps what the server holds; a reply that never comes leaves
    // the share to be read again, so the row shows the change the server made.
    void testEditFaults_data()
    {
        QTest::addColumn<Edit>("edit");
        QTest::addColumn<Fault>("fault");
        QJsonObject editableFileShare = shareJson(0, QStringLiteral("/a.txt"), QStringLiteral("ann"));
        // 19 is read, update and reshare. Switching editing off takes the 2 away, so both the role
        // and the stored number change.
        editableFileShare.insert(QStringLiteral("permissions"), 19);
        // Each entry picks a start value, a call, a role and a server member that belong together;
        // a successful call has to change both the role and the member.
        const QVector<QPair<const char *, Edit>> edits{
            {"allow editing", {"a.txt", editableFileShare, [](ShareModel *m, const QVariant &s) { m->toggleShareAllowEditingFromQml(s, false); },
                               ShareModel::EditingAllowedRole, "permissions", false}},
            {"hide download", {"a.txt", shareJson(3, QStringLiteral("/a.txt")), [](ShareModel *m, const QVariant &s) { m->toggleHideDownloadFromQml(s, true); },
                               ShareModel::HideDownloadEnabledRole, "hide_download", false}},
            {"file drop link", {"Docs", shareJson(3, QStringLiteral("/Docs")),
                                [](ShareModel *m, const QVariant &s) { m->changePermissionModeFromQml(s, ShareModel::ModeFileDropOnly); },
                                ShareModel::CurrentPermissionModeRole, "permissions", false}},
            {"user note", {"Docs", shareJson(0, QStringLiteral("/Docs"), QStringLiteral("ann")),
                           [](ShareModel *m, const QVariant &s) { m->setShareNoteFromQml(s, QStringLiteral("Read me")); },
                           ShareModel::NoteRole, "note", false}},
            {"user expiry", {"Docs", shareJson(0, QStringLiteral("/Docs"), QStringLiteral("ann")),
                             [](ShareModel *m, const QVariant &s) { m->setShareExpireDateFromQml(s, QDateTime(QDate(2031, 3, 5), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch()); },
                             ShareModel::ExpireDateRole, "expiration", false}},
            {"password protect", {"a.txt", shareJson(3, QStringLiteral("/a.txt")), [](ShareModel *m, const QVariant &s) { m->toggleSharePasswordProtectFromQml(s, true); },
                                  ShareModel::PasswordProtectEnabledRole, "share_with", true}},
        };
        const QVector<QPair<const char *, Fault>> faults{{"500", Fault::Status500}, {"403 with a message", Fault::Refused403},
                                                         {"reply dropped", Fault::ReplyDropped}, {"no reply", Fault::NoReply}};
        // Six edits with four faults each make 24 rows, named like "user note, no reply".
        for (const auto &edit : edits) {
            for (const auto &fault : faults)
                QTest::addRow("%s, %s", edit.first, fault.first) << edit.second << fault.second;
        }
    }

    // Two outcomes are possible. After a refusal the server and the row are as before and one
    // error names the share. After a lost reply the server has the change and the row must come to
    // show it.
    void testEditFaults()
    {
        // The local variable hides the helper edit(), so the call is made through edit.act and the
        // waiting is done by hand.
        QFETCH(Edit, edit);
        QFETCH(Fault, fault);
        // A second share of the item, which no error of the first may name.
        const QString other = store().addShare(alice, shareJson(1, QLatin1Char('/') + edit.item, QStringLiteral("staff")));
        const QString id = startWith(edit.share, edit.item);
        QVERIFY(rowOf(other).isValid());
        const QVariant shownBefore = rowOf(id).data(edit.role);
        const QJsonValue heldBefore = store().share(alice, id).value(edit.member);
        // Set after the start, and for PUT only, so neither the listing nor a later GET of the
        // share is hit.
        addFault("PUT", id, fault);
        QSignalSpy shareErrors(_model.get(), &ShareModel::shareError);
        QSignalSpy passwordErrors(_model.get(), &ShareModel::passwordSetError);

        edit.act(_model.get(), shareOf(id));
        // Only the edit's own request gives up early; the reading again may take its time.
        AbstractNetworkJob::httpTimeout = _httpTimeout;
        // Password failures have a signal of their own. Both carry the share's id first and the
        // message third, so one reference serves for either.
        QSignalSpy &errors = edit.password ? passwordErrors : shareErrors;
        // Waits for either sign that the edit is over and reads the server after that. The result
        // of the wait is ignored, as the checks below fail by themselves after a timeout.
        const QJsonValue heldAfter = [&] {
            (void)QTest::qWaitFor([&] { return !errors.isEmpty() || rowOf(id).data(edit.role) != shownBefore; }, replyBoundMs);
            return store().share(alice, id).value(edit.member);
        }();

        if (fault == Fault::Status500 || fault == Fault::Refused403) {
            QTRY_COMPARE_WITH_TIMEOUT(errors.size(), 1, replyBoundMs);
            QCOMPARE(errors.constFirst().at(0).toString(), id);
            QCOMPARE(errors.constFirst().at(2).toString(), fault == Fault::Status500 ? QStringLiteral("The server answered with status 500 and gave no reason.")
                                                                                     : QStringLiteral("Editing is not allowed here"));
            QCOMPARE(heldAfter, heldBefore);
            QCOMPARE(rowOf(id).data(edit.role), shownBefore);
        } else {
            QVERIFY(heldAfter != heldBefore);
            // Shown as the server holds it, read again when no reply came.
            QTRY_VERIFY_WITH_TIMEOUT(rowOf(id).data(edit.role) != shownBefore, replyBoundMs);
            // A reply that never came is reported, since the user should know, and the last GET
            // asks for this one share and not for the list.
            if (fault == Fault::NoReply) {
                QCOMPARE(errors.size(), 1);
                QVERIFY2(errors.constFirst().at(2).toString().startsWith(QStringLiteral("No reply came from the server; the change may have been made.")),
                         qPrintable(errors.constFirst().at(2).toString()));
                QCOMPARE(sharingRequests(_f->server, "GET").constLast().path, sharesPath + QLatin1Char('/') + id);
            } else {
                // The access manager's second PUT was answered, so for the model the edit simply
                // succeeded.
                QCOMPARE(errors.size(), 0);
            }
        }
        // Whatever the outcome, neither marker may stay set, or the controls for this share would
        // stay blocked.
        QVERIFY(!rowOf(id).data(ShareModel::IsSharePermissionsChangeInProgress).toBool());
        QVERIFY(!rowOf(id).data(ShareModel::IsHideDownloadEnabledChangeInProgress).toBool());
        // The other edits must not report through the password signal.
        if (!edit.password)
            QCOMPARE(passwordErrors.size(), 0);
    }

    // A deletion whose reply is lost: the network layer sends it again and the server answers
    // 404, or no reply comes at all and the share is read again. Either way the share is gone
    // on the server and leaves the list.
    void testUnshareWithoutReply_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::newRow("reply dropped") << Fault::ReplyDropped;
        QTest::newRow("no reply") << Fault::NoReply;
    }

    // Whichever way the reply is lost, the row has to go and must not come back. The difference is
    // in what the user hears: nothing when the repeated DELETE was answered, one message when
    // nothing came.
    void testUnshareWithoutReply()
    {
        QFETCH(Fault, fault);
        const QString id = startWith(shareJson(0, QStringLiteral("/Docs"), QStringLiteral("ann")));
        addFault("DELETE", id, fault);
        QSignalSpy errors(_model.get(), &ShareModel::serverError);
        _model->deleteShareFromQml(shareOf(id));
        // The DELETE has been started with the short timeout; the reading that follows it gets the
        // normal one again.
        AbstractNetworkJob::httpTimeout = _httpTimeout;
        QTRY_VERIFY_WITH_TIMEOUT(!rowOf(id).isValid(), replyBoundMs);
        QVERIFY(store().shares(alice).isEmpty());
        if (fault == Fault::ReplyDropped) {
            // The second DELETE finds no share and gets a 404, which here counts as done and not
            // as an error.
            QCOMPARE(sharingRequests(_f->server, "DELETE").size(), 2);
            QCOMPARE(errors.size(), 0);
        } else {
            QCOMPARE(errors.size(), 1);
            // 0 again, for an answer without any HTTP status.
            QCOMPARE(errors.constFirst().at(0).toInt(), 0);
        }
        // A share that is gone stays gone when the list is read again.
        _model->setLocalPath(local(QStringLiteral("a.txt")));
        _model->setLocalPath(local(QStringLiteral("Docs")));
        QTRY_VERIFY_WITH_TIMEOUT(_model->hasInitialShareFetchCompleted(), replyBoundMs);
        QVERIFY(!rowOf(id).isValid());
    }

    // Setting the path or the account state that the model already has must be without effect: no
    // signal, no reset and no new PROPFIND. Bindings in QML may well set the same value again.
    void testInputs()
    {
        start(local(QStringLiteral("a.txt")));
        _f->server.clearRequests();
        QSignalSpy accountStateChanged(_model.get(), &ShareModel::accountStateChanged);
        QSignalSpy localPathChanged(_model.get(), &ShareModel::localPathChanged);
        QSignalSpy reset(_model.get(), &QAbstractItemModel::modelReset);
        _model->setLocalPath(local(QStringLiteral("a.txt")));
        _model->setAccountState(_f->state.data());
        QTest::qWait(0);
        QVERIFY(accountStateChanged.isEmpty() && localPathChanged.isEmpty() && reset.isEmpty());
        QVERIFY(_f->server.requests("PROPFIND").isEmpty());
    }

    // Pins the order of signals when the account state changes: the state, then the properties
    // that depend on it, and the reset last. A view that reads the properties upon the reset thus
    // finds the new values.
    void testAccountStateSignalsInOrder()
    {
        start(local(QStringLiteral("a.txt")));
        // Another state object of the same account, so the rows afterwards are the same two and
        // only the switch itself is tested.
        AccountStatePtr other(new AccountState(_f->account));
        other->setState(AccountState::Connected);
        QStringList emitted;
        connect(_model.get(), &ShareModel::accountStateChanged, this, [&] { emitted << QStringLiteral("accountState"); });
        connect(_model.get(), &ShareModel::accountConnectedChanged, this, [&] { emitted << QStringLiteral("accountConnected"); });
        connect(_model.get(), &ShareModel::sharingEnabledChanged, this, [&] { emitted << QStringLiteral("sharingEnabled"); });
        connect(_model.get(), &ShareModel::publicLinkSharesEnabledChanged, this, [&] { emitted << QStringLiteral("publicLinkSharesEnabled"); });
        connect(_model.get(), &ShareModel::userGroupSharingEnabledChanged, this, [&] { emitted << QStringLiteral("userGroupSharingEnabled"); });
        connect(_model.get(), &QAbstractItemModel::modelReset, this, [&] { emitted << QStringLiteral("reset"); });
        _model->setAccountState(other.data());
        QCOMPARE(emitted, (QStringList{QStringLiteral("accountState"), QStringLiteral("accountConnected"), QStringLiteral("sharingEnabled"),
                                       QStringLiteral("publicLinkSharesEnabled"), QStringLiteral("userGroupSharingEnabled"), QStringLiteral("reset")}));
        // The new fetch is under way before setAccountState() returns.
        QVERIFY(_model->fetchOngoing());
        QTRY_COMPARE_WITH_TIMEOUT(_model->rowCount(), 2, replyBoundMs);
        // The lambdas hold a reference to the list on this stack, while their context object
        // outlives the function. Destroying the model here ends the connections in time.
        _model.reset();
    }

    // Creates both models from QML, to check that they are registered under the expected import
    // and that the enumerators can be used there.
    void testQmlRegistration()
    {
        registerTrayQmlTypes();
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData("import QtQml 2.15\nimport example.vantora.desktopclient 1.0\n"
                          "QtObject { property QtObject shares: ShareModel {}; property QtObject sorted: SortedShareModel {}\n"
                          "property int internalLink: ShareModel.ShareTypeInternalLink }",
                          QUrl());
        // Null if the import or a type is missing; the component's error text then becomes the
        // failure message.
        std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        QVERIFY(qobject_cast<ShareModel *>(object->property("shares").value<QObject *>()));
        QVERIFY(qobject_cast<SortedShareModel *>(object->property("sorted").value<QObject *>()));
        // QML sees the enumerator as a plain number. Pinning it here makes a renumbering show up.
        QCOMPARE(object->property("internalLink").toInt(), -2);
    }
};

// The application object comes first, as the models, timers and network replies need its event
// loop. It is also destroyed last. The exit code is the number of failed tests, 0 when all passed.
int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    TestShareModel test;
    return QTest::qExec(&test, argc, argv);
}

#include "testsharemodel.moc"
