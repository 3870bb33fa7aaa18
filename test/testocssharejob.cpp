// SPDX-License-Identifier: GPL-2.0-or-later
// The share and sharee requests against the test server's sharing API: the wire form of every
// request, what each job hands back, and the server's share store behind them.
#include "ocssharejob.h"
#include "ocsshareejob.h"

#include "davjobfixture.h"
#include "logger.h"
#include "ocsjobrecorder.h"
#include "protocolconstants.h"
#include "sharingapi.h"
#include "sharingreplies.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>

#include <functional>

using namespace SKV;
using namespace SKV::Test;

namespace {
const QString alice = QStringLiteral("alice");
// The leading slash gives the form a path has in the request line, which is what the faults and
// the request checks are matched against.
const QString sharesPath = QLatin1Char('/') + QLatin1String(Protocol::ocsSharesPath);
const QString shareesPath = QLatin1Char('/') + QLatin1String(Protocol::ocsShareesPath);

using Operation = std::function<void(OcsJob *)>;
using Change = std::function<void(OcsShareJob *, const QString &)>;
using Fields = QList<QPair<QString, QString>>;

// Unwraps ocs.data when it is an object. A missing member or a list yields an empty object through
// the QJson defaults, so a wrong reply ends in a failed comparison instead of a crash.
QJsonObject data(const QJsonDocument &reply)
{
    return reply.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject();
}

// The same for replies whose ocs.data is a list, such as share listings; data() would return an
// empty object for them.
QJsonArray dataArray(const QJsonDocument &reply)
{
    return reply.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toArray();
}

// Works on its own copy and orders by name, then value. Two lists then compare equal whatever
// order the fields were sent in, while a field sent twice still makes a difference.
Fields sorted(Fields fields)
{
    std::sort(fields.begin(), fields.end());
    return fields;
}

// The cast is unchecked, so the job must have been created by run() with sharee set to false.
OcsShareJob *asShareJob(OcsJob *job)
{
    return static_cast<OcsShareJob *>(job);
}

// Log lines of the running test, for checking what reaches the log.
QStringList g_logLines;
// Null until the test assigns it, which covers a message logged while the handler is just being
// installed; captureLog() checks for that.
QtMessageHandler g_previousHandler = nullptr;
// A message handler is a plain function pointer and cannot capture anything, hence the two
// globals. The category goes in front of the text so that a test can look for both in the joined
// lines.
void captureLog(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    g_logLines.append(QString::fromLatin1(context.category) + QLatin1Char(' ') + message);
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}
} // namespace

// The aliases travel through test data columns, which store values by metatype, so they must be
// declared. The macro specialises a Qt template and therefore has to stand outside the unnamed
// namespace.
Q_DECLARE_METATYPE(Operation)
Q_DECLARE_METATYPE(Change)
Q_DECLARE_METATYPE(Fields)

class TestOcsShareJob : public QObject
{
    Q_OBJECT

    TestServer _server;
    // Created once in initTestCase() and handed to each job that run() makes.
    AccountPtr _account;

    // Collects what one job reported. The lambdas in run() keep a bare pointer to it, so it has to
    // outlive the job; run() waits for the job's deletion, which lets tests keep it as a local
    // variable.
    struct Outcome
    {
        // Holds the "finished" and "error" reports with status code and message, apart from the
        // reply documents recorded below.
        OcsJobRecorder recorder;
        // A list rather than a flag, so that a result signal that is missing or comes twice shows
        // up in the comparison.
        QStringList handedOn; // "share" or "sharee"
        QJsonDocument reply;
        // Second argument of shareJobFinished. It stays invalid for sharee jobs, whose signal
        // carries a reply and nothing else.
        QVariant value;
    };

    SharingApi &sharing() { return _server.sharing(); }

    // Creates the job of the kind the operation needs, runs the operation and waits until the
    // job is gone.
    void run(const Operation &operation, bool sharee, Outcome *outcome)
    {
        OcsJob *job = nullptr;
        if (sharee) {
            auto shareeJob = new OcsShareeJob(_account);
            connect(shareeJob, &OcsShareeJob::shareeJobFinished, this, [outcome](const QJsonDocument &reply) {
                outcome->handedOn.append(QStringLiteral("sharee"));
                outcome->reply = reply;
            });
            job = shareeJob;
        } else {
            auto shareJob = new OcsShareJob(_account);
            connect(shareJob, &OcsShareJob::shareJobFinished, this, [outcome](const QJsonDocument &reply, const QVariant &value) {
                outcome->handedOn.append(QStringLiteral("share"));
                outcome->reply = reply;
                outcome->value = value;
            });
            job = shareJob;
        }
        // Has to come before the operation starts. A job can fail without sending a request, as
        // deleteShare() does for an empty id, and a report made that early would be missed.
        outcome->recorder.watch(job);
        operation(job);
        // The job deletes itself, and its end is the signal that no further report can follow. On
        // a timeout QVERIFY leaves run() but not the calling test, which goes on to its own checks
        // with the failure already recorded.
        QVERIFY(outcome->recorder.waitForDeletion(replyBoundMs));
    }

    // Passes false for sharee, which makes run() create an OcsShareJob and so keeps the cast in
    // asShareJob() valid.
    void runShare(const std::function<void(OcsShareJob *)> &operation, Outcome *outcome)
    {
        run([operation](OcsJob *job) { operation(asShareJob(job)); }, false, outcome);
    }

    // Puts a public link, share type 3, straight into the server's store and returns its id. No
    // request is sent, so tests that count requests see just those of their jobs.
    QString seedLink(const QString &path, const QString &password = QString())
    {
        return sharing().addShare(alice, QJsonObject{{QStringLiteral("share_type"), 3}, {QStringLiteral("path"), path}}, password);
    }

    // With no request recorded, an empty one is returned, so the caller's comparison fails where
    // constLast() would assert on an empty list.
    HttpRequest lastRequest() const { return _server.requests().isEmpty() ? HttpRequest() : _server.requests().constLast(); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(startServerWithAccount(_server, &_account));
        _server.addUser(QStringLiteral("bob"), QStringLiteral("secret2"));
        FileTree::Error error = FileTree::Error::None;
        // Docs and Docs/a.txt are the paths the tests share. They are made once, because init()
        // does not touch the tree and the tests do not change it.
        _server.tree(alice)->makePath(QStringLiteral("Docs"));
        _server.tree(alice)->writeFile(QStringLiteral("Docs/a.txt"), "a", 0, &error);
    }

    void init()
    {
        // Clears the request list, injected faults, the password rule that testRefusedCreations()
        // sets under files_sharing, and the share store. Without this, the exact counts of
        // requests and shares would depend on the order of the tests.
        _server.clearRequests();
        _server.clearFaults();
        _server.capabilities().remove(QStringLiteral("files_sharing"));
        sharing().clear();
    }

    // One row per request a job can send. The fields column holds decoded names and values without
    // the format parameter, which testWireForm() checks separately.
    void testWireForm_data()
    {
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<bool>("sharee");
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<Fields>("fields");

        // Must match the id under which testWireForm() seeds its share, so that the PUT rows
        // address a share that exists.
        const QString id = QStringLiteral("42");
        const QByteArray shares = sharesPath.toLatin1();
        const QByteArray share = shares + "/42";
        // Wraps an operation on a share job into the general Operation type and fills the sharee
        // column with false. A sharee request therefore needs its own row below.
        const auto row = [](const char *name, const std::function<void(OcsShareJob *)> &operation, const QByteArray &verb,
                             const QByteArray &path, const Fields &fields) {
            QTest::newRow(name) << Operation([operation](OcsJob *job) { operation(asShareJob(job)); }) << false << verb << path
                                << fields;
        };
        const auto field = [](const char *name, const QString &value) { return qMakePair(QString::fromLatin1(name), value); };

        // The caller passes just a path; reshares=true is added by the job.
        // testListingWithReshares() shows what it changes.
        row("getShares", [](OcsShareJob *job) { job->getShares(QStringLiteral("/Docs/a.txt")); }, "GET", shares,
            {field("path", QStringLiteral("/Docs/a.txt")), field("reshares", QStringLiteral("true"))});
        row("getSharedWithMe", [](OcsShareJob *job) { job->getSharedWithMe(); }, "GET", shares,
            {field("shared_with_me", QStringLiteral("true"))});
        // An id is one path segment, so its slashes must be percent-encoded: 1/../2 becomes
        // 1%2F..%2F2. Sent raw, the dots could lead to a different share.
        row("deleteShare", [](OcsShareJob *job) { job->deleteShare(QStringLiteral("1/../2")); }, "DELETE", shares + "/1%2F..%2F2", {});
        // Dates go out in ISO form with two-digit month and day, so 5 March 2031 becomes
        // 2031-03-05.
        row("setExpireDate", [id](OcsShareJob *job) { job->setExpireDate(id, QDate(2031, 3, 5)); }, "PUT", share,
            {field("expireDate", QStringLiteral("2031-03-05"))});
        row("setPassword", [id](OcsShareJob *job) { job->setPassword(id, QStringLiteral("pw")); }, "PUT", share,
            {field("password", QStringLiteral("pw"))});
        row("setNote", [id](OcsShareJob *job) { job->setNote(id, QStringLiteral("a note")); }, "PUT", share,
            {field("note", QStringLiteral("a note"))});
        row("setPublicUpload", [id](OcsShareJob *job) { job->setPublicUpload(id, true); }, "PUT", share,
            {field("publicUpload", QStringLiteral("true"))});
        row("setName", [id](OcsShareJob *job) { job->setName(id, QStringLiteral("nm")); }, "PUT", share,
            {field("name", QStringLiteral("nm"))});
        // Permissions are bit flags sent as one decimal number: read is 1 and share is 16, which
        // gives 17.
        row("setPermissions", [id](OcsShareJob *job) { job->setPermissions(id, SharePermissionRead | SharePermissionShare); }, "PUT",
            share, {field("permissions", QStringLiteral("17"))});
        row("setLabel", [id](OcsShareJob *job) { job->setLabel(id, QStringLiteral("lb")); }, "PUT", share,
            {field("label", QStringLiteral("lb"))});
        // Booleans are sent as words, and false is sent too instead of leaving the field out,
        // since a missing field would not switch the setting off.
        row("setHideDownload", [id](OcsShareJob *job) { job->setHideDownload(id, false); }, "PUT", share,
            {field("hideDownload", QStringLiteral("false"))});
        // An empty name and an empty password produce no fields at all, leaving just the path and
        // the share type.
        row("createLinkShare", [](OcsShareJob *job) { job->createLinkShare(QStringLiteral("/Docs"), QString(), QString()); }, "POST",
            shares, {field("path", QStringLiteral("/Docs")), field("shareType", QStringLiteral("3"))});
        // A file drop is also share type 3. What sets it apart is the permissions value 4, which
        // allows creating files but not reading them.
        row("createSecureFileDropLinkShare",
            [](OcsShareJob *job) { job->createSecureFileDropLinkShare(QStringLiteral("/Docs"), QStringLiteral("drop"), QStringLiteral("pw1")); },
            "POST", shares,
            {field("path", QStringLiteral("/Docs")), field("shareType", QStringLiteral("3")), field("permissions", QStringLiteral("4")),
             field("name", QStringLiteral("drop")), field("password", QStringLiteral("pw1"))});
        // A permission is passed in, yet the row expects no permissions field, and the empty
        // password is left out as well.
        row("createShare",
            [](OcsShareJob *job) { job->createShare(QStringLiteral("/Docs"), 0, QStringLiteral("bob"), SharePermissionRead, QString()); },
            "POST", shares,
            {field("path", QStringLiteral("/Docs")), field("shareType", QStringLiteral("0")), field("shareWith", QStringLiteral("bob"))});
        // Written without the row helper because the operation needs an OcsShareeJob; the true in
        // the sharee column makes run() create one, which the cast relies on.
        QTest::newRow("getSharees") << Operation([](OcsJob *job) {
            static_cast<OcsShareeJob *>(job)->getSharees(QStringLiteral("bo"), QStringLiteral("folder"), 1, 50, false);
        }) << true << QByteArray("GET")
                                    << shareesPath.toLatin1()
                                    << Fields{field("search", QStringLiteral("bo")), field("itemType", QStringLiteral("folder")),
                                              field("page", QStringLiteral("1")), field("perPage", QStringLiteral("50")),
                                              field("lookup", QStringLiteral("false"))};
    }

    void testWireForm()
    {
        QFETCH(Operation, operation);
        QFETCH(bool, sharee);
        QFETCH(QByteArray, verb);
        QFETCH(QByteArray, path);
        QFETCH(Fields, fields);

        // Stored under the fixed id 42 that the rows use. The DELETE row aims at an id that is not
        // in the store, which still gives one request and one report.
        sharing().addShare(alice, QJsonObject{{QStringLiteral("id"), QStringLiteral("42")}, {QStringLiteral("share_type"), 3},
                                              {QStringLiteral("path"), QStringLiteral("/Docs")}});
        Outcome outcome;
        run(operation, sharee, &outcome);

        // Exactly one request per operation, so a hidden retry or a preparatory request fails the
        // row.
        QCOMPARE(_server.requests().size(), 1);
        const HttpRequest request = lastRequest();
        QCOMPARE(request.method, verb);
        const QList<QByteArray> target = request.target.split('?');
        // Two parts mean exactly one question mark in the target; an unencoded one inside a value
        // would give a third part.
        QCOMPARE(target.size(), 2);
        QCOMPARE(target.at(0), path);
        QCOMPARE(request.header(Protocol::ocsApiRequestHeader), QByteArray("true"));
        // Expected for GET and DELETE as well, although those carry no body.
        QCOMPARE(request.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        if (verb == "GET") {
            // The format parameter has to be the last one. It is then taken off the list, because
            // the rows do not name it.
            QVERIFY(target.at(1).endsWith("format=json"));
            Fields query = SharingApi::decodeFormPairs(target.at(1));
            QCOMPARE(query.takeLast(), qMakePair(QStringLiteral("format"), QStringLiteral("json")));
            QCOMPARE(sorted(query), sorted(fields));
        } else {
            // Outside GET, the query holds nothing but the format and the fields travel in the
            // body. For DELETE both field lists are empty.
            QCOMPARE(target.at(1), QByteArray("format=json"));
            QCOMPARE(sorted(SharingApi::decodeFormPairs(request.body)), sorted(fields));
        }
        if (verb == "GET" || verb == "DELETE")
            QVERIFY(request.body.isEmpty());
        // Either kind of report will do here, since the rows are about the request and not its
        // outcome; what matters is that the job reports once.
        QCOMPARE(outcome.recorder.reports.size(), 1);
    }

    void testGetSharesExtraParameterReplacesFixedOne()
    {
        Outcome outcome;
        runShare([](OcsShareJob *job) {
            job->getShares(QStringLiteral("/Docs/a.txt"), {{QStringLiteral("path"), QStringLiteral("/Docs")}});
        }, &outcome);
        // Decoding into a hash keeps one value per name and would hide a path sent twice, so the
        // raw target is searched for a second one below.
        const QHash<QString, QString> query = SharingApi::decodeForm(lastRequest().target.split('?').at(1));
        QCOMPARE(query.value(QStringLiteral("path")), QStringLiteral("/Docs"));
        QCOMPARE(lastRequest().target.count("path="), 1);
    }

    void testListingWithReshares()
    {
        const QString own = seedLink(QStringLiteral("/Docs"));
        // Lies in alice's store but belongs to carol, so it counts as a reshare and is listed only
        // when reshares are asked for.
        const QString foreign = sharing().addShare(alice, QJsonObject{{QStringLiteral("share_type"), 0},
            {QStringLiteral("path"), QStringLiteral("/Docs")}, {QStringLiteral("uid_owner"), QStringLiteral("carol")},
            {QStringLiteral("share_with"), QStringLiteral("dave")}});
        // A share of a file inside the folder, whose id is not kept: it must not turn up, because
        // a listing covers the given path and not what lies beneath it.
        seedLink(QStringLiteral("/Docs/a.txt"));

        // Runs one listing of /Docs with the given extra parameters and returns the ids in the
        // order of the reply.
        const auto idsListed = [this](const QMap<QString, QString> &extra) {
            Outcome outcome;
            runShare([extra](OcsShareJob *job) { job->getShares(QStringLiteral("/Docs"), extra); }, &outcome);
            QStringList ids;
            for (const QJsonValue &entry : dataArray(outcome.reply))
                ids.append(entry.toObject().value(QStringLiteral("id")).toString());
            return ids;
        };
        // With no extra parameters the job's own reshares=true applies, so both shares of /Docs
        // come back, in the order they were added.
        QCOMPARE(idsListed({}), (QStringList{own, foreign}));
        // The extra value replaces the fixed one, and carol's share drops out.
        QCOMPARE(idsListed({{QStringLiteral("reshares"), QStringLiteral("false")}}), QStringList{own});
    }

    void testListingOfMissingPathPassesAsResult()
    {
        Outcome outcome;
        runShare([](OcsShareJob *job) { job->getShares(QStringLiteral("/nowhere")); }, &outcome);
        // A 404 in the reply's OCS status still arrives through shareJobFinished and not as an
        // error, so a receiver of listings has to look at the return code itself.
        QCOMPARE(outcome.handedOn, QStringList{QStringLiteral("share")});
        QString message;
        QCOMPARE(OcsJob::getJsonReturnCode(outcome.reply, message), 404);
        QVERIFY(!message.isEmpty());
        // A listing changes nothing, so there is no value to hand along; testChanges() covers the
        // requests that have one.
        QVERIFY(!outcome.value.isValid());
    }

    void testSharedWithMe()
    {
        // The list is compared as a whole, so a member added, lost or converted on the way would
        // fail the test. The number 17 must stay a number.
        const QJsonArray received{QJsonObject{{QStringLiteral("id"), QStringLiteral("9")}, {QStringLiteral("file_target"), QStringLiteral("/Shared")},
                                              {QStringLiteral("permissions"), 17}}};
        sharing().setSharedWithMe(alice, received);
        Outcome outcome;
        runShare([](OcsShareJob *job) { job->getSharedWithMe(); }, &outcome);
        QCOMPARE(dataArray(outcome.reply), received);
    }

    // The fileDrop column is needed because a file drop and an ordinary link share the type 3 and
    // cannot be told apart by it.
    void testCreateShares_data()
    {
        QTest::addColumn<int>("shareType");
        QTest::addColumn<QString>("shareWith");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("fileDrop");

        QTest::newRow("link") << 3 << QString() << QString() << false;
        QTest::newRow("link with password") << 3 << QString() << QStringLiteral("Link-pw-1") << false;
        QTest::newRow("file drop") << 3 << QString() << QString() << true;
        QTest::newRow("user") << 0 << QStringLiteral("bob") << QString() << false;
        QTest::newRow("group") << 1 << QStringLiteral("staff") << QString() << false;
        QTest::newRow("e-mail with password") << 4 << QStringLiteral("e@example.org") << QStringLiteral("Mail-pw-1") << false;
        QTest::newRow("remote") << 6 << QStringLiteral("u@other.example") << QString() << false;
        QTest::newRow("coterie") << 7 << QStringLiteral("circle1") << QString() << false;
        QTest::newRow("room") << 10 << QStringLiteral("room1") << QString() << false;
    }

    void testCreateShares()
    {
        QFETCH(int, shareType);
        QFETCH(QString, shareWith);
        QFETCH(QString, password);
        QFETCH(bool, fileDrop);

        Outcome outcome;
        runShare([=](OcsShareJob *job) {
            // fileDrop is tested first, as a file drop would also satisfy the check for type 3
            // that follows.
            if (fileDrop)
                job->createSecureFileDropLinkShare(QStringLiteral("/Docs"), QStringLiteral("drop"), password);
            else if (shareType == 3)
                job->createLinkShare(QStringLiteral("/Docs"), QStringLiteral("mine"), password);
            else
                job->createShare(QStringLiteral("/Docs"), shareType, shareWith, SharePermissionDefault, password);
        }, &outcome);
        QCOMPARE(outcome.recorder.reports, QStringList{QStringLiteral("finished")});

        const QJsonObject share = data(outcome.reply);
        const QString id = share.value(QStringLiteral("id")).toString();
        QVERIFY(!id.isEmpty());
        QCOMPARE(share.value(QStringLiteral("share_type")).toInt(), shareType);
        QCOMPARE(share.value(QStringLiteral("path")).toString(), QStringLiteral("/Docs"));
        // The member must be present and null. A missing member would be undefined, for which
        // isNull() is false.
        QVERIFY(share.value(QStringLiteral("expiration")).isNull());
        // The share in the reply must equal the one in the store member for member, so a reply
        // made up from the request alone would not pass.
        QCOMPARE(sharing().share(alice, id), share);
        // The store keeps the password apart from the share object, which is why it has its own
        // accessor and why the share can be sent back whole.
        QCOMPARE(sharing().sharePassword(alice, id), password);
        // No reply member ever holds the password.
        if (!password.isEmpty())
            QVERIFY(!QJsonDocument(share).toJson().contains(password.toUtf8()));

        if (shareType != 3) {
            QCOMPARE(share.value(QStringLiteral("share_with")).toString(), shareWith);
            // For a share with a recipient, the password member is non-empty exactly when a
            // password was set. The check above has already shown that it does not contain the
            // password itself.
            QCOMPARE(share.value(QStringLiteral("password")).toString().isEmpty(), password.isEmpty());
            return;
        }
        const QString token = share.value(QStringLiteral("token")).toString();
        QVERIFY(!token.isEmpty());
        QCOMPARE(share.value(QStringLiteral("url")).toString(), _server.url().toString() + QStringLiteral("/index.php/s/") + token);
        // For links, share_with tells whether a password is set: a string if there is one, and
        // otherwise no string.
        QCOMPARE(share.value(QStringLiteral("share_with")).isString(), !password.isEmpty());
        // 4 lets visitors create files without seeing any, 1 lets them read.
        QCOMPARE(share.value(QStringLiteral("permissions")).toInt(), fileDrop ? 4 : 1);
        QCOMPARE(share.value(QStringLiteral("name")).toString(), fileDrop ? QStringLiteral("drop") : QStringLiteral("mine"));
    }

    void testRefusedCreations()
    {
        // Announced under the public section, the rule concerns links. init() removes it again
        // before the next test.
        QJsonObject password{{QStringLiteral("enforced"), true}};
        _server.capabilities().insert(QStringLiteral("files_sharing"),
            QJsonObject{{QStringLiteral("public"), QJsonObject{{QStringLiteral("password"), password}}}});

        // A link refused for want of a password reaches the receiver as a result...
        Outcome link;
        runShare([](OcsShareJob *job) { job->createLinkShare(QStringLiteral("/Docs"), QString(), QString()); }, &link);
        QCOMPARE(link.handedOn, QStringList{QStringLiteral("share")});
        QString message;
        QCOMPARE(OcsJob::getJsonReturnCode(link.reply, message), 403);
        QVERIFY(!message.isEmpty());

        // ...a refused share with a recipient as a failure.
        Outcome root;
        // The path is the root folder. The status is 403 as for the link above, but this one
        // arrives as an error and no reply is handed on.
        runShare([](OcsShareJob *job) { job->createShare(QStringLiteral("/"), 0, QStringLiteral("bob"), SharePermissionRead); }, &root);
        QCOMPARE(root.recorder.reports, QStringList{QStringLiteral("error")});
        QCOMPARE(root.recorder.statusCode, 403);
        QVERIFY(!root.recorder.message.isEmpty());
        QVERIFY(root.handedOn.isEmpty());
        // Neither refusal may leave a share behind in the store.
        QVERIFY(sharing().shares(alice).isEmpty());
    }

    // One row for each of the three methods that create a share, since each sends its own POST.
    void testCreateWhoseReplyIsLostIsSentOnce_data()
    {
        QTest::addColumn<Operation>("operation");
        QTest::newRow("public link") << Operation([](OcsJob *job) {
            asShareJob(job)->createLinkShare(QStringLiteral("/Docs"), QString(), QString());
        });
        QTest::newRow("file drop link") << Operation([](OcsJob *job) {
            asShareJob(job)->createSecureFileDropLinkShare(QStringLiteral("/Docs"), QStringLiteral("drop"), QStringLiteral("Drop-pw-1"));
        });
        QTest::newRow("user share") << Operation([](OcsJob *job) {
            asShareJob(job)->createShare(QStringLiteral("/Docs"), 0, QStringLiteral("bob"), SharePermissionRead, QString());
        });
    }

    // The server made the share and the connection was cut before its reply: sending the POST
    // again would leave a second share that nobody sees.
    void testCreateWhoseReplyIsLostIsSentOnce()
    {
        QFETCH(Operation, operation);
        // The fault hits the first POST only. A second POST would be answered normally, so a retry
        // would show up as two requests, two shares and a job that finishes.
        _server.addFault(ServerFault::on("POST", sharesPath).deliver(ReplyDelivery::Mode::Drop).hits(1));

        Outcome outcome;
        run(operation, false, &outcome);

        // One request and one share together show that the first POST did take effect and was not
        // repeated.
        QCOMPARE(_server.requests().size(), 1);
        QCOMPARE(sharing().shares(alice).size(), 1);
        // Reported as a failure without a server status; nothing was sent a second time.
        QCOMPARE(outcome.recorder.reports, QStringList{QStringLiteral("error")});
        // Zero stands for no HTTP status, which tells a lost connection apart from a refusal by
        // the server.
        QCOMPARE(outcome.recorder.statusCode, 0);
    }

    void testReplyThatIsNotJsonSaysWhatCameBack_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("said");

        // Status 200 is not enough for success: a body that is not JSON has to end in an error,
        // and the message has to name the page that came back, here by its title.
        QTest::newRow("login page") << 200 << QByteArray("<html><title>Log in</title></html>") << QStringLiteral("Log in");
        // Plain text has no title to quote, so the message must at least carry the HTTP status.
        QTest::newRow("proxy error") << 502 << QByteArray("Bad gateway") << QStringLiteral("502");
    }

    void testReplyThatIsNotJsonSaysWhatCameBack()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, said);
        _server.addFault(ServerFault::on("POST", sharesPath).answer(status, body));

        Outcome outcome;
        runShare([](OcsShareJob *job) { job->createLinkShare(QStringLiteral("/Docs"), QString(), QString()); }, &outcome);

        QCOMPARE(outcome.recorder.reports, QStringList{QStringLiteral("error")});
        // Looks for a part of the message, which leaves the wording around it free, and prints the
        // whole message on failure.
        QVERIFY2(outcome.recorder.message.contains(said), qPrintable(outcome.recorder.message));
    }

    // Each row gives the change, the exact body it sends, the value the job hands back, and the
    // share member that must hold the stored result. The last two can differ in form, as the rows
    // for dates and booleans show.
    void testChanges_data()
    {
        QTest::addColumn<Change>("change");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("member");
        QTest::addColumn<QJsonValue>("stored");

        // The server adds midnight to the date, so 2031-03-05 is sent and 2031-03-05 00:00:00 is
        // stored, while the job hands back the plain QDate.
        QTest::newRow("expiry date") << Change([](OcsShareJob *job, const QString &id) { job->setExpireDate(id, QDate(2031, 3, 5)); })
                                     << QByteArray("expireDate=2031-03-05") << QVariant(QDate(2031, 3, 5))
                                     << QStringLiteral("expiration") << QJsonValue(QStringLiteral("2031-03-05 00:00:00"));
        // An invalid date is sent as an empty value, not left out; that is how an expiry date is
        // removed.
        QTest::newRow("invalid date clears") << Change([](OcsShareJob *job, const QString &id) { job->setExpireDate(id, QDate()); })
                                             << QByteArray("expireDate=") << QVariant(QDate()) << QStringLiteral("expiration")
                                             << QJsonValue(QJsonValue::Null);
        // Sent as an empty value as well. The seeded link has a password, so share_with has to
        // turn from a string into null.
        QTest::newRow("empty password") << Change([](OcsShareJob *job, const QString &id) { job->setPassword(id, QString()); })
                                        << QByteArray("password=") << QVariant(QString()) << QStringLiteral("share_with")
                                        << QJsonValue(QJsonValue::Null);
        // Read is 1 and update is 2, so the number sent and stored is 3.
        QTest::newRow("permissions") << Change([](OcsShareJob *job, const QString &id) {
            job->setPermissions(id, SharePermissionRead | SharePermissionUpdate);
        }) << QByteArray("permissions=3") << QVariant(3) << QStringLiteral("permissions") << QJsonValue(3);
        // The space goes out as %20, not as a plus sign. The raw body is compared, so the
        // difference counts.
        QTest::newRow("note") << Change([](OcsShareJob *job, const QString &id) { job->setNote(id, QStringLiteral("see me")); })
                              << QByteArray("note=see%20me") << QVariant(QStringLiteral("see me")) << QStringLiteral("note")
                              << QJsonValue(QStringLiteral("see me"));
        QTest::newRow("name") << Change([](OcsShareJob *job, const QString &id) { job->setName(id, QStringLiteral("n")); })
                              << QByteArray("name=n") << QVariant(QStringLiteral("n")) << QStringLiteral("name") << QJsonValue(QStringLiteral("n"));
        QTest::newRow("label") << Change([](OcsShareJob *job, const QString &id) { job->setLabel(id, QStringLiteral("l")); })
                               << QByteArray("label=l") << QVariant(QStringLiteral("l")) << QStringLiteral("label") << QJsonValue(QStringLiteral("l"));
        // Sent as the word true, handed back as a bool, but stored as the number 1.
        QTest::newRow("hide download") << Change([](OcsShareJob *job, const QString &id) { job->setHideDownload(id, true); })
                                       << QByteArray("hideDownload=true") << QVariant(true) << QStringLiteral("hide_download") << QJsonValue(1);
        // The share has no member of its own for public upload. It shows in the permissions, which
        // become 15, that is read 1, update 2, create 4 and delete 8.
        QTest::newRow("public upload") << Change([](OcsShareJob *job, const QString &id) { job->setPublicUpload(id, true); })
                                       << QByteArray("publicUpload=true") << QVariant(true) << QStringLiteral("permissions") << QJsonValue(15);
    }

    void testChanges()
    {
        QFETCH(Change, change);
        QFETCH(QByteArray, body);
        QFETCH(QVariant, value);
        QFETCH(QString, member);
        QFETCH(QJsonValue, stored);

        // Seeded with a password so that the row with the empty password has something to clear.
        const QString id = seedLink(QStringLiteral("/Docs"), QStringLiteral("old-pw"));
        Outcome outcome;
        runShare([&](OcsShareJob *job) { change(job, id); }, &outcome);

        // Compared undecoded, which also checks the encoding and rules out additional fields.
        QCOMPARE(lastRequest().body, body);
        QCOMPARE(outcome.handedOn, QStringList{QStringLiteral("share")});
        QCOMPARE(outcome.value, value);
        // Comparing two QVariants may convert between number types, so equal values do not prove
        // equal types; receivers depend on getting the type the row names.
        QCOMPARE(outcome.value.userType(), value.userType());
        QCOMPARE(data(outcome.reply).value(member), stored);
        // The reply alone could simply repeat the request. Reading the store as well shows that
        // the change was applied.
        QCOMPARE(sharing().share(alice, id).value(member), stored);
    }

    void testRefusedPasswordLogsNoPassword()
    {
        const QString id = seedLink(QStringLiteral("/Docs"));
        sharing().setMinimumPasswordLength(12);
        // Eight characters against a minimum of twelve, so the server refuses it. The # becomes
        // %23 when encoded, which makes the encoded form differ from the plain one, and the log
        // has to be free of both.
        const QString password = QStringLiteral("Short#pw");
        g_logLines.clear();
        // Installed just before the job runs, after the old lines were cleared, so the list holds
        // what was logged around this one request.
        g_previousHandler = Logger::installMessageHandler(captureLog);
        Outcome outcome;
        runShare([&](OcsShareJob *job) { job->setPassword(id, password); }, &outcome);
        // Put back before the checks, because a failing check returns from the test at once and
        // would leave captureLog() installed for the tests after it.
        Logger::installMessageHandler(g_previousHandler);

        QCOMPARE(outcome.recorder.reports, QStringList{QStringLiteral("error")});
        QCOMPARE(outcome.recorder.statusCode, 400);
        QCOMPARE(outcome.recorder.message, QStringLiteral("Password needs to be at least 12 characters long"));
        // The link was seeded without a password, so an empty one here means that the refused
        // password was not stored.
        QVERIFY(sharing().sharePassword(alice, id).isEmpty());

        const QString log = g_logLines.join(QLatin1Char('\n'));
        // Proves that the request was logged and the field named. With an empty log the next check
        // would pass without saying anything.
        QVERIFY2(log.contains(QLatin1String("corvane.gui.sharing.ocs")) && log.contains(QLatin1String("\"password\"")), qPrintable(log));
        QVERIFY2(!log.contains(password) && !log.contains(QLatin1String(QUrl::toPercentEncoding(password))), qPrintable(log));
    }

    void testDelete()
    {
        QString message;
        const QString id = seedLink(QStringLiteral("/Docs"));
        Outcome deleted;
        runShare([&](OcsShareJob *job) { job->deleteShare(id); }, &deleted);
        QCOMPARE(deleted.handedOn, QStringList{QStringLiteral("share")});
        QVERIFY(sharing().share(alice, id).isEmpty());

        // Sent again, for instance after its reply was lost: the share is not there, which is done.
        Outcome again;
        runShare([&](OcsShareJob *job) { job->deleteShare(id); }, &again);
        QCOMPARE(again.handedOn, QStringList{QStringLiteral("share")});
        // The return code still tells the two cases apart, for a receiver that wants to know
        // whether this request removed the share.
        QCOMPARE(OcsJob::getJsonReturnCode(again.reply, message), 404);

        // One share read by id: a list of one, or OCS 404 once it is gone.
        const QString kept = seedLink(QStringLiteral("/Docs"));
        Outcome one;
        runShare([&](OcsShareJob *job) { job->getShare(kept); }, &one);
        QCOMPARE(one.handedOn, QStringList{QStringLiteral("share")});
        QCOMPARE(one.reply.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toArray().at(0).toObject().value(QStringLiteral("id")).toString(), kept);
        QCOMPARE(lastRequest().method, QByteArray("GET"));
        Outcome none;
        runShare([&](OcsShareJob *job) { job->getShare(id); }, &none);
        QCOMPARE(none.handedOn, QStringList{QStringLiteral("share")});
        QCOMPARE(OcsJob::getJsonReturnCode(none.reply, message), 404);

        Outcome empty;
        // An empty id names no share, so the job fails by itself, with status 0 for want of an
        // answer.
        runShare([](OcsShareJob *job) { job->deleteShare(QString()); }, &empty);
        QCOMPARE(empty.recorder.reports, QStringList{QStringLiteral("error")});
        QCOMPARE(empty.recorder.statusCode, 0);
        // Two DELETE requests, from the first deletion and its repetition; the one with the empty
        // id did not reach the server.
        QCOMPARE(_server.requests("DELETE").size(), 2);
    }

    void testShareeSearch_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<bool>("lookup");
        QTest::addColumn<QStringList>("expected"); // "group:shareWith", exact matches as "exact/group:shareWith"

        // Label and shareWith are both searched: "an" is found in Ann, in sales-an and in the
        // label Planning. Bob has no match, and the lookup candidate stays out because lookup is
        // false.
        QTest::newRow("partial") << QStringLiteral("an") << false
                                 << QStringList{QStringLiteral("users:ann"), QStringLiteral("groups:sales-an"), QStringLiteral("rooms:r1")};
        // Case does not matter, so "Ann" is found inside Planning and r1 stays a partial match.
        // User ann matches in full and moves to the exact list instead of being in both, and
        // sales-an has just one n.
        QTest::newRow("exact") << QStringLiteral("Ann") << false << QStringList{QStringLiteral("rooms:r1"), QStringLiteral("exact/users:ann")};
        // The same search with lookup on adds the candidate of the lookup group and changes
        // nothing else.
        QTest::newRow("lookup") << QStringLiteral("an") << true
                                << QStringList{QStringLiteral("users:ann"), QStringLiteral("groups:sales-an"), QStringLiteral("rooms:r1"),
                                               QStringLiteral("lookup:ann@lookup.example")};
    }

    void testShareeSearch()
    {
        QFETCH(QString, search);
        QFETCH(bool, lookup);
        QFETCH(QStringList, expected);

        const auto candidate = [](const char *group, const char *label, int type, const char *shareWith) {
            return QJsonObject{{QStringLiteral("group"), QLatin1String(group)}, {QStringLiteral("label"), QLatin1String(label)},
                               {QStringLiteral("shareType"), type}, {QStringLiteral("shareWith"), QLatin1String(shareWith)}};
        };
        sharing().setShareeCandidates({candidate("users", "Ann", 0, "ann"), candidate("users", "Bob", 0, "bob"),
                                       candidate("groups", "Sales", 1, "sales-an"), candidate("rooms", "Planning", 10, "r1"),
                                       candidate("lookup", "Ann Elsewhere", 6, "ann@lookup.example")});
        Outcome outcome;
        run([=](OcsJob *job) { static_cast<OcsShareeJob *>(job)->getSharees(search, QStringLiteral("file"), 1, 50, lookup); }, true,
            &outcome);
        QCOMPARE(outcome.handedOn, QStringList{QStringLiteral("sharee")});

        const QJsonObject found = data(outcome.reply);
        QStringList listed;
        // Walks the groups in a fixed order of its own, so the order in which expected is written
        // does not depend on how the JSON object sorts its members.
        const auto collect = [&listed](const QJsonObject &object, const QString &prefix) {
            for (const char *group : {"users", "groups", "emails", "remotes", "coteries", "rooms", "lookup"}) {
                for (const QJsonValue &entry : object.value(QLatin1String(group)).toArray()) {
                    const QJsonObject value = entry.toObject().value(QStringLiteral("value")).toObject();
                    listed.append(prefix + QLatin1String(group) + QLatin1Char(':') + value.value(QStringLiteral("shareWith")).toString());
                }
            }
        };
        collect(found, QString());
        // Exact matches sit in a nested object with the same groups. They are collected last,
        // which is why they end the expected list.
        collect(found.value(QStringLiteral("exact")).toObject(), QStringLiteral("exact/"));
        QCOMPARE(listed, expected);
        // No candidate is an e-mail address, yet the group must be there as an empty array; a
        // group without matches is not left out.
        QVERIFY(found.value(QStringLiteral("emails")).isArray());
    }

    void testControlEndpoints()
    {
        _server.setControlEnabled(true);
        QNetworkAccessManager manager;
        // Talks to the control address directly, without a job, and returns the JSON answer. An
        // answer that is not a JSON object comes back as an empty object.
        const auto send = [&](const QByteArray &verb, const QString &area, const QJsonDocument &body) {
            QUrl url = _server.url();
            url.setPath(QStringLiteral("/_control/") + area);
            QNetworkRequest request(url);
            request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
            std::unique_ptr<QNetworkReply> reply(manager.sendCustomRequest(request, verb, body.toJson()));
            // On a timeout the macro executes a bare return, which would not compile in a lambda
            // that returns a value, so the wait sits in a void lambda of its own.
            [&] { QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), replyBoundMs); }();
            return QJsonDocument::fromJson(reply->readAll()).object();
        };

        // The password stands beside the share object and not in it, like the separate argument of
        // addShare().
        const QJsonObject added = send("POST", QStringLiteral("shares"),
            QJsonDocument(QJsonObject{{QStringLiteral("user"), alice}, {QStringLiteral("password"), QStringLiteral("pw")},
                                      {QStringLiteral("share"), QJsonObject{{QStringLiteral("share_type"), 3}, {QStringLiteral("path"), QStringLiteral("/Docs")}}}}));
        const QString id = added.value(QStringLiteral("id")).toString();
        // As with links made through a job, share_with being a string shows that the password was
        // applied.
        QVERIFY(sharing().share(alice, id).value(QStringLiteral("share_with")).isString());
        QCOMPARE(sharing().sharePassword(alice, id), QStringLiteral("pw"));

        const QJsonArray candidates{QJsonObject{{QStringLiteral("group"), QStringLiteral("users")}, {QStringLiteral("label"), QStringLiteral("Zed")},
                                                {QStringLiteral("shareWith"), QStringLiteral("zed")}}};
        send("PUT", QStringLiteral("sharees"), QJsonDocument(candidates));
        const QJsonArray received{QJsonObject{{QStringLiteral("file_target"), QStringLiteral("/In")}, {QStringLiteral("permissions"), 1}}};
        send("PUT", QStringLiteral("sharedwithme"), QJsonDocument(QJsonObject{{QStringLiteral("user"), alice}, {QStringLiteral("shares"), received}}));
        // Switched off again before the jobs run, so that the sharee search and the listing below
        // go through the ordinary sharing API, and the tests after this one find the control
        // interface closed.
        _server.setControlEnabled(false);

        Outcome sharees;
        run([](OcsJob *job) { static_cast<OcsShareeJob *>(job)->getSharees(QStringLiteral("ze"), QStringLiteral("file")); }, true, &sharees);
        // "ze" is part of Zed, so the one candidate sent through the control address is found.
        QCOMPARE(data(sharees.reply).value(QStringLiteral("users")).toArray().size(), 1);
        Outcome withMe;
        runShare([](OcsShareJob *job) { job->getSharedWithMe(); }, &withMe);
        QCOMPARE(dataArray(withMe.reply), received);
    }
};

// Jobs and network access need an event loop but no GUI, so a core application is enough and the
// test can run without a display.
QTEST_GUILESS_MAIN(TestOcsShareJob)
#include "testocssharejob.moc"
