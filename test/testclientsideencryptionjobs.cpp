// SPDX-License-Identifier: GPL-2.0-or-later
// The encryption API jobs against the test server's endpoint: what each request carries, that
// only 200 succeeds, and the lifecycle of stored folder lock tokens.
#include "account.h"
#include "clientsideencryption.h"
#include "clientsideencryptionjobs.h"
#include "e2eendpoint.h"
#include "e2epeer.h"
#include "encryptionhelper.h"
#include "messagerecorder.h"
#include "netfixture.h"
#include "syncjournaldb.h"
#include "testutils.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace SKV;
using namespace SKV::Test;

// The tests start jobs against a local server and compare both ends: the signals a job emits, and
// the requests the server recorded or the state it holds afterwards. initTestCase() builds the
// account, the folders and an RSA key pair once for the whole run, while init() clears stored
// tokens, faults, recorded requests and the lock on "enc" before each test and data row. A lock
// token takes two ways out of a lock job: plain in the success signal, which lock() returns, and
// encrypted with the public key into the journal, where tests decrypt it to compare. Spies are
// connected before start(), so an early signal is not missed.
class TestClientSideEncryptionJobs : public QObject
{
    Q_OBJECT

    TestServer _server;
    // Constructed with the address of _server and declared after it, so it is destroyed first.
    QScopedPointer<E2eEndpoint> _endpoint;
    AccountPtr _account;
    // Holds key.pem and the journal's database. It is declared before _journal so that the journal
    // closes before the directory is removed.
    QTemporaryDir _dir;
    // Jobs get the bare pointer, and init() replaces the object, so a test has to wait for the
    // result of a job that uses the journal before it ends.
    QScopedPointer<SyncJournalDb> _journal;
    QByteArray _folderId; // an empty folder "enc"
    QByteArray _otherId; // a folder "full" with a file in it

    static QString api(const QString &tail) { return QLatin1String(E2eEndpoint::basePath) + tail; }
    // Puts nothing between kind and id, so kind brings its own slash: "lock/" with the id 12 gives
    // the base path followed by "lock/12".
    QString api(const char *kind, const QByteArray &id) const { return api(QLatin1String(kind) + QString::fromLatin1(id)); }

    // Needs at least one recorded request and returns the newest, so read it after a job's reply
    // and before the next job starts.
    const HttpRequest &lastRequest() const { return _server.requests().last(); }

    // Reads the body as a query string and undoes the percent encoding, so %2B comes back as a
    // plus. QUrlQuery does not turn a raw plus into a space, and a missing field gives an empty
    // array.
    static QByteArray formField(const HttpRequest &request, const QString &name)
    {
        return QUrlQuery(QString::fromUtf8(request.body)).queryItemValue(name, QUrl::FullyDecoded).toUtf8();
    }

    // Makes the server answer a matching method and path with this status until init() clears it.
    // The tests pass "*" to cover several methods at once, and status 0 together with Drop for no
    // answer.
    void addFault(const QByteArray &method, const QString &path, int status, ReplyDelivery::Mode mode = ReplyDelivery::Mode::Normal)
    {
        ServerFault fault;
        fault.method = method;
        fault.path = path;
        fault.status = status;
        fault.delivery.mode = mode;
        _server.addFault(fault);
    }

    // Locks the folder and returns the plain token, or empty.
    QByteArray lock(const QByteArray &fileId)
    {
        auto job = new LockEncryptFolderApiJob(_account, fileId, _journal.data(), _account->e2e()->_publicKey, this);
        QSignalSpy success(job, &LockEncryptFolderApiJob::success);
        QSignalSpy error(job, &LockEncryptFolderApiJob::error);
        job->start();
        // QTRY_COMPARE leaves the enclosing function with a plain return when it fails, which a
        // function returning QByteArray cannot contain. The lambda takes that return; lock() then
        // goes on and gives back an empty token if no success came.
        [&] { QTRY_COMPARE(success.count() + error.count(), 1); }();
        return success.isEmpty() ? QByteArray() : success.first().at(1).toByteArray();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        _endpoint.reset(new E2eEndpoint(&_server));
        QVERIFY(startServer(_server));
        _account = makeAccount(_server, QStringLiteral("alice"), QStringLiteral("secret"));
        FileTree::Error error = FileTree::Error::None;
        _folderId = _server.tree(QStringLiteral("alice"))->makeFolder(QStringLiteral("enc"), &error)->fileId;
        _otherId = _server.tree(QStringLiteral("alice"))->makeFolder(QStringLiteral("full"), &error)->fileId;
        _server.tree(QStringLiteral("alice"))->writeFile(QStringLiteral("full/a.txt"), "a", 1, &error);
        // The jobs refuse an invalid id with code 0 and send nothing, so an id of the wrong form
        // would make the request tests fail for an unrelated reason.
        QVERIFY(E2eeApiJob::isValidFileId(_folderId));

        // The account's key pair, for the tokens stored in the journal.
        const QString keyFile = _dir.filePath(QStringLiteral("key.pem"));
        // The key size matters later: with 2048 bits an encrypted token is 256 bytes long, which
        // lockStoresTheTokenEncrypted() checks.
        QCOMPARE(runOpenssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", keyFile}).exitCode, 0);
        _account->e2e()->_privateKey = readFile(keyFile);
        // The public half is derived from the same file, so what is encrypted with _publicKey can
        // be decrypted with _privateKey.
        _account->e2e()->_publicKey = QSslKey(runOpenssl({"pkey", "-in", keyFile, "-pubout"}).raw, QSsl::Rsa, QSsl::Pem, QSsl::PublicKey);
        QVERIFY(!_account->e2e()->_publicKey.isNull());
    }

    void init()
    {
        _journal.reset(new SyncJournalDb(_dir.filePath(QStringLiteral(".sync_test.db"))));
        // The database file stays in _dir for the whole run, so a reopened journal still has the
        // tokens of earlier tests. One left for the folder would make the next lock job send a
        // DELETE before its POST. The list is a copy, so deleting entries does not disturb the
        // loop.
        const auto stored = _journal->e2EeLockedFolders();
        for (const auto &entry : stored)
            _journal->deleteE2EeLockedFolder(entry.first);
        _server.clearFaults();
        _server.clearRequests();
        // An empty token means no lock. With the journal emptied above, a lock left on the server
        // could not be released and the next lock job would get 423.
        _endpoint->setLockToken(_folderId, QByteArray());
    }

    void keyRequests()
    {
        // Contains plus, slash, equals signs, spaces and line breaks, all of which must be escaped
        // in a form body.
        const QByteArray csr("-----BEGIN CERTIFICATE REQUEST-----\nMIIB+/=\n-----END CERTIFICATE REQUEST-----\n");
        auto sign = new SignPublicKeyApiJob(_account, e2eeBaseUrl() + QStringLiteral("public-key"), this);
        sign->setCsr(csr);
        QSignalSpy signReply(sign, &SignPublicKeyApiJob::jsonReceived);
        sign->start();
        QTRY_COMPARE(signReply.count(), 1);
        QCOMPARE(lastRequest().method, QByteArray("POST"));
        QCOMPARE(lastRequest().path, api(QStringLiteral("public-key")));
        QCOMPARE(lastRequest().query.toString(), QStringLiteral("format=json"));
        QCOMPARE(lastRequest().header("OCS-APIREQUEST"), QByteArray("true"));
        QCOMPARE(lastRequest().header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        // toPercentEncoding() leaves letters, digits, '-', '.', '_' and '~' as they are. The plus
        // becomes %2B, the slash %2F and a line break %0A.
        QCOMPARE(lastRequest().body, "csr=" + csr.toPercentEncoding());
        // A form decoder reads a raw plus as a space, but formField() would return it unchanged.
        // The decoded comparison below could therefore pass with a plus that was never escaped.
        QVERIFY(!lastRequest().body.contains('+') && !lastRequest().body.contains('/'));
        QCOMPARE(formField(lastRequest(), QStringLiteral("csr")), csr);
        QCOMPARE(signReply.first().at(1).toInt(), 403); // not a request for alice: refused, reported all the same

        const QByteArray wrapped("c2VhbGVk+/==|aXY=|c2FsdA==");
        auto store = new StorePrivateKeyApiJob(_account, e2eeBaseUrl() + QStringLiteral("private-key"), this);
        store->setPrivateKey(wrapped);
        QSignalSpy storeReply(store, &StorePrivateKeyApiJob::jsonReceived);
        store->start();
        QTRY_COMPARE(storeReply.count(), 1);
        QCOMPARE(storeReply.first().at(1).toInt(), 200);
        QCOMPARE(lastRequest().path, api(QStringLiteral("private-key")));
        QCOMPARE(lastRequest().query.toString(), QStringLiteral("format=json"));
        QCOMPARE(formField(lastRequest(), QStringLiteral("privateKey")), wrapped);
        // Checks the value as the server decoded it, so the escaping is proved from both sides.
        QCOMPARE(_endpoint->privateKey(QStringLiteral("alice")), wrapped);
    }

    void encryptionFlag_data()
    {
        QTest::addColumn<int>("action");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<bool>("encrypted");
        QTest::newRow("set") << 1 << QByteArray("PUT") << true;
        QTest::newRow("clear") << 0 << QByteArray("DELETE") << false;
        // Of the three values only 1 leads to PUT. This row shows that a number other than 0 and 1
        // takes the DELETE branch too.
        QTest::newRow("other value clears") << 7 << QByteArray("DELETE") << false;
    }

    // init() leaves the folder's encrypted flag alone, so state passes from row to row: "set"
    // leaves it true, "clear" turns it off, and the last row clears a folder that is already
    // clear.
    void encryptionFlag()
    {
        QFETCH(int, action);
        QFETCH(QByteArray, method);
        QFETCH(bool, encrypted);
        auto job = new SetEncryptionFlagApiJob(_account, _folderId, SetEncryptionFlagApiJob::FlagAction(action), this);
        QSignalSpy success(job, &SetEncryptionFlagApiJob::success);
        job->start();
        QTRY_COMPARE(success.count(), 1);
        QCOMPARE(lastRequest().method, method);
        QCOMPARE(lastRequest().path, api("encrypted/", _folderId));
        // Unlike the metadata and lock POST requests, this one carries no format=json.
        QVERIFY(lastRequest().query.isEmpty());
        QVERIFY(lastRequest().body.isEmpty());
        QCOMPARE(_server.tree(QStringLiteral("alice"))->find(QStringLiteral("enc"))->encrypted, encrypted);
    }

    // The steps build on each other and their order matters: metadata is stored before it is read,
    // the lock supplies the token for the update and the unlock, and the metadata is deleted at
    // the end, so none is left for later tests.
    void metadataRequests()
    {
        // Unescaped, the '&' would start a new form field, so the server would store only the part
        // before it. The last letter lies outside ASCII and takes two bytes in UTF-8, %C3%BC when
        // escaped.
        const QByteArray document(R"({"metadata":{"metadataKey":"a+b/c=="},"files":{}} & = # ü)");
        auto store = new StoreMetaDataApiJob(_account, _folderId, document, this);
        QSignalSpy stored(store, &StoreMetaDataApiJob::success);
        store->start();
        QTRY_COMPARE(stored.count(), 1);
        QCOMPARE(lastRequest().method, QByteArray("POST"));
        QCOMPARE(lastRequest().path, api("meta-data/", _folderId));
        QCOMPARE(lastRequest().query.toString(), QStringLiteral("format=json"));
        QCOMPARE(lastRequest().body, "metaData=" + document.toPercentEncoding());
        QVERIFY(!lastRequest().hasHeader("e2e-token"));
        QCOMPARE(_endpoint->metadata(_folderId), document);

        auto get = new GetMetadataApiJob(_account, _folderId, this);
        QSignalSpy received(get, &GetMetadataApiJob::jsonReceived);
        get->start();
        QTRY_COMPARE(received.count(), 1);
        QCOMPARE(lastRequest().method, QByteArray("GET"));
        QCOMPARE(lastRequest().query.toString(), QStringLiteral("format=json"));
        QCOMPARE(received.first().at(1).toInt(), 200);
        // The reply's document is the first signal argument and the HTTP status the second. The
        // metadata comes back as a string inside the JSON envelope, not as nested JSON.
        const QJsonDocument json = received.first().first().value<QJsonDocument>();
        QCOMPARE(json["ocs"]["data"]["meta-data"].toString().toUtf8(), document);

        const QByteArray token = lock(_folderId);
        QVERIFY(!token.isEmpty());
        QCOMPARE(lastRequest().method, QByteArray("POST"));
        QCOMPARE(lastRequest().path, api("lock/", _folderId));
        QCOMPARE(lastRequest().query.toString(), QStringLiteral("format=json"));
        QVERIFY(lastRequest().body.isEmpty());
        QVERIFY(!lastRequest().hasHeader("e2e-token"));

        // Differs from the stored document, so the endpoint's copy at the end of this step can
        // only come from the update.
        const QByteArray changed = document + " changed";
        auto update = new UpdateMetadataApiJob(_account, _folderId, changed, token, this);
        QSignalSpy updated(update, &UpdateMetadataApiJob::success);
        update->start();
        QTRY_COMPARE(updated.count(), 1);
        QCOMPARE(lastRequest().method, QByteArray("PUT"));
        // The update sends its token twice, in the query here and as a form field below. The
        // unlock further down has neither a query nor a field for it and uses the e2e-token
        // header.
        QCOMPARE(lastRequest().query.toString(), "format=json&e2e-token=" + QString::fromLatin1(token));
        QCOMPARE(formField(lastRequest(), QStringLiteral("metaData")), changed);
        QCOMPARE(formField(lastRequest(), QStringLiteral("e2e-token")), token);
        QCOMPARE(_endpoint->metadata(_folderId), changed);

        auto unlock = new UnlockEncryptFolderApiJob(_account, _folderId, token, _journal.data(), this);
        QSignalSpy unlocked(unlock, &UnlockEncryptFolderApiJob::success);
        unlock->start();
        QTRY_COMPARE(unlocked.count(), 1);
        QCOMPARE(lastRequest().method, QByteArray("DELETE"));
        QCOMPARE(lastRequest().path, api("lock/", _folderId));
        QVERIFY(lastRequest().query.isEmpty());
        QCOMPARE(lastRequest().header("e2e-token"), token);

        // This job takes no token and runs after the lock has been released.
        auto remove = new DeleteMetadataApiJob(_account, _folderId, this);
        QSignalSpy removed(remove, &DeleteMetadataApiJob::success);
        remove->start();
        QTRY_COMPARE(removed.count(), 1);
        QCOMPARE(lastRequest().method, QByteArray("DELETE"));
        QCOMPARE(lastRequest().path, api("meta-data/", _folderId));
        QVERIFY(_endpoint->metadata(_folderId).isEmpty());
    }

    void onlyOkSucceeds_data()
    {
        // 201 and 204 count as success in HTTP but must end in an error here; 500 is the ordinary
        // failure.
        QTest::addColumn<int>("status");
        QTest::newRow("201") << 201;
        QTest::newRow("204") << 204;
        QTest::newRow("500") << 500;
    }

    void onlyOkSucceeds()
    {
        QFETCH(int, status);
        addFault("*", api("encrypted/", _folderId), status);
        // One fault serves three jobs, since GET, POST and DELETE go to the same metadata path.
        // The three faults together cover all five jobs.
        addFault("*", api("meta-data/", _folderId), status);
        addFault("*", api(QStringLiteral("private-key")), status);
        auto flag = new SetEncryptionFlagApiJob(_account, _folderId, SetEncryptionFlagApiJob::Set, this);
        QSignalSpy flagError(flag, &SetEncryptionFlagApiJob::error);
        flag->start();
        auto get = new GetMetadataApiJob(_account, _folderId, this);
        QSignalSpy getError(get, &GetMetadataApiJob::error);
        get->start();
        auto store = new StoreMetaDataApiJob(_account, _folderId, "{}", this);
        QSignalSpy storeError(store, &StoreMetaDataApiJob::error);
        store->start();
        auto remove = new DeleteMetadataApiJob(_account, _folderId, this);
        QSignalSpy removeError(remove, &DeleteMetadataApiJob::error);
        remove->start();
        // This job reports through jsonReceived whatever the status, so its result is counted and
        // compared apart from the four error signals.
        auto key = new StorePrivateKeyApiJob(_account, e2eeBaseUrl() + QStringLiteral("private-key"), this);
        key->setPrivateKey("x");
        QSignalSpy keyReply(key, &StorePrivateKeyApiJob::jsonReceived);
        key->start();
        // The jobs run at the same time and each should add one signal. If one of them took the
        // status for success, the sum would stay at 4 and the wait would time out.
        QTRY_COMPARE(flagError.count() + getError.count() + storeError.count() + removeError.count() + keyReply.count(), 5);
        for (QSignalSpy *spy : {&flagError, &getError, &storeError, &removeError})
            QCOMPARE(spy->first().at(1).toInt(), status);
        QCOMPARE(keyReply.first().at(1).toInt(), status);
    }

    void noDoubledSlashAndNoAccountQuery()
    {
        // Uses an account of its own, because setUrl() on the shared one would change the address
        // for later tests.
        AccountPtr account = makeAccount(_server, QStringLiteral("alice"), QStringLiteral("secret"));
        QUrl url = _server.url();
        // A base path simply appended to "/" would begin with two slashes, and a copied account
        // URL would bring "leak=1" along.
        url.setPath(QStringLiteral("/"));
        url.setQuery(QStringLiteral("leak=1"));
        account->setUrl(url);
        auto job = new DeleteMetadataApiJob(account, _folderId, this);
        // Success or failure is of no interest here, only the request. The job deletes itself when
        // it is over, so its destruction marks the end in both cases.
        QSignalSpy done(job, &QObject::destroyed);
        job->start();
        QTRY_COMPARE(done.count(), 1);
        // The target is the path together with any query, so this one comparison rules out both
        // the doubled slash and the account's query.
        QCOMPARE(lastRequest().target, api("meta-data/", _folderId).toUtf8());
    }

    void fileIdsOtherThanLettersAndDigitsAreNotSent_data()
    {
        QTest::addColumn<QByteArray>("fileId");
        QTest::newRow("empty") << QByteArray();
        // Placed after "lock/" this would climb out of that path to the private key's. The next
        // two rows would start a query and add a path segment.
        QTest::newRow("dot dot") << QByteArray("../private-key");
        QTest::newRow("query") << QByteArray("12?x=1");
        QTest::newRow("slash") << QByteArray("12/3");
    }

    void fileIdsOtherThanLettersAndDigitsAreNotSent()
    {
        QFETCH(QByteArray, fileId);
        auto flag = new SetEncryptionFlagApiJob(_account, fileId, SetEncryptionFlagApiJob::Set, this);
        QSignalSpy flagError(flag, &SetEncryptionFlagApiJob::error);
        flag->start();
        auto lockJob = new LockEncryptFolderApiJob(_account, fileId, _journal.data(), QSslKey(), this);
        QSignalSpy lockError(lockJob, &LockEncryptFolderApiJob::error);
        lockJob->start();
        auto update = new UpdateMetadataApiJob(_account, fileId, "{}", "token", this);
        QSignalSpy updateError(update, &UpdateMetadataApiJob::error);
        update->start();
        // Each job must report the refusal through its error signal even though no request is
        // made, or a caller would wait forever.
        QTRY_COMPARE(flagError.count() + lockError.count() + updateError.count(), 3);
        // Code 0 means that no HTTP status exists; a dropped connection is reported with the same
        // code.
        QCOMPARE(flagError.first().at(1).toInt(), 0);
        QCOMPARE(lockError.first().at(1).toInt(), 0);
        QCOMPARE(updateError.first().at(1).toInt(), 0);
        QVERIFY(_server.requests().isEmpty());
    }

    void lockStoresTheTokenEncrypted()
    {
        const QByteArray token = lock(_folderId);
        QVERIFY(!token.isEmpty());
        const QByteArray stored = _journal->e2EeLockedFolder(_folderId);
        QVERIFY(!stored.isEmpty());
        QVERIFY(!stored.contains(token));
        // The token is encrypted into one RSA block of 2048 / 8 = 256 bytes and then written as
        // base64. The size shows that this is not merely the plain token in base64, which the
        // check above would let through.
        QCOMPARE(QByteArray::fromBase64(stored).size(), 256);
        QCOMPARE(EncryptionHelper::decryptStringAsymmetric(_account->e2e()->_privateKey, stored), token);
    }

    // A run killed while it holds the lock: the journal's files as the kill leaves them must
    // hold the token, or the lock stays on the server until it runs out there.
    void lockTokenOutlivesAKill()
    {
        // With a transaction open, a write reaches the files for good only when it is committed.
        // Without this line the token's write would commit by itself, and the test could not show
        // that the lock job sees to it.
        _journal->commit(QStringLiteral("a run"), true); // a run keeps a transaction open
        const QByteArray token = lock(_folderId);
        QVERIFY(!token.isEmpty());
        QTemporaryDir copy;
        QVERIFY(copy.isValid());
        const QString dbPath = _dir.filePath(QStringLiteral(".sync_test.db"));
        // In WAL mode SQLite keeps committed pages in the "-wal" file until they move to the main
        // one, so both are copied, the empty suffix being the main file. Copying while _journal is
        // still open leaves out the tidying that a normal close would do.
        for (const QString &suffix : {QString(), QStringLiteral("-wal")}) {
            if (QFile::exists(dbPath + suffix))
                QVERIFY(QFile::copy(dbPath + suffix, copy.filePath(QStringLiteral(".sync_test.db") + suffix)));
        }
        // Reading through _journal would prove nothing, since a connection sees its own
        // uncommitted writes. A separate journal on the copies sees only what was committed.
        SyncJournalDb afterKill(copy.filePath(QStringLiteral(".sync_test.db")));
        const QByteArray stored = afterKill.e2EeLockedFolder(_folderId);
        QVERIFY(!stored.isEmpty());
        QCOMPARE(EncryptionHelper::decryptStringAsymmetric(_account->e2e()->_privateKey, stored), token);
    }

    void lockPostCarriesItsContentType()
    {
        QStringList messages;
        {
            // The inner scope limits the recording to the lock request, and the recorder is gone
            // before the messages are examined.
            MessageRecorder recorder(&messages);
            QVERIFY(!lock(_folderId).isEmpty());
        }
        const HttpRequest post = _server.requests("POST").last();
        QCOMPARE(post.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        // The network layer fills in a missing type itself, so only its warning shows the fault.
        QVERIFY2(messages.filter(QStringLiteral("content-type missing")).isEmpty(), qPrintable(messages.join('\n')));
    }

    // The second lock() finds the first token in the journal, decrypts it and sends it in a
    // DELETE. Only then does it ask for a new lock, which would otherwise be refused because of
    // the first.
    void lockReleasesItsOwnOlderLockFirst()
    {
        const QByteArray first = lock(_folderId);
        QVERIFY(!first.isEmpty());
        _server.clearRequests();
        const QByteArray second = lock(_folderId);
        QVERIFY(!second.isEmpty());
        QVERIFY(second != first);
        QCOMPARE(_server.requests().size(), 2);
        QCOMPARE(_server.requests().at(0).method, QByteArray("DELETE"));
        QCOMPARE(_server.requests().at(0).header("e2e-token"), first);
        QCOMPARE(_server.requests().at(1).method, QByteArray("POST"));
        // The new token has replaced the old one in the journal, so a later release uses the one
        // the server now expects.
        QCOMPARE(EncryptionHelper::decryptStringAsymmetric(_account->e2e()->_privateKey, _journal->e2EeLockedFolder(_folderId)), second);
    }

    void anotherClientsLockIsRefused()
    {
        // The token is set only at the server. The journal has none for this folder, so the job
        // has nothing to release with and its POST meets the foreign lock.
        _endpoint->setLockToken(_folderId, "someoneelse");
        auto job = new LockEncryptFolderApiJob(_account, _folderId, _journal.data(), _account->e2e()->_publicKey, this);
        QSignalSpy error(job, &LockEncryptFolderApiJob::error);
        job->start();
        QTRY_COMPARE(error.count(), 1);
        QCOMPARE(error.first().at(1).toInt(), 423);
        QVERIFY(_journal->e2EeLockedFolder(_folderId).isEmpty());
    }

    void unlockKeepsTheTokenUntilTheLockIsGone_data()
    {
        // The journal drops the token when the lock is released or when the answer shows that the
        // token will not help (403, 404, 423). It keeps the token when a later attempt may still
        // succeed.
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("kept");
        QTest::newRow("200") << 200 << false;
        QTest::newRow("403") << 403 << false;
        QTest::newRow("404") << 404 << false;
        QTest::newRow("423") << 423 << false;
        QTest::newRow("no answer") << 0 << true;
        QTest::newRow("500") << 500 << true;
        QTest::newRow("503") << 503 << true;
        // A 4xx status that keeps the token: the choice goes by the single code, not by the range.
        QTest::newRow("429") << 429 << true;
    }

    void unlockKeepsTheTokenUntilTheLockIsGone()
    {
        QFETCH(int, status);
        QFETCH(bool, kept);
        const QByteArray token = lock(_folderId);
        // For 200 there is no fault and the endpoint answers by itself. The fault matches only
        // DELETE, so it touches the unlock alone.
        if (status != 200)
            addFault("DELETE", api("lock/", _folderId), status, status == 0 ? ReplyDelivery::Mode::Drop : ReplyDelivery::Mode::Normal);
        auto job = new UnlockEncryptFolderApiJob(_account, _folderId, token, _journal.data(), this);
        // One shared list records the order across the signals, which separate spies could not
        // show: done must come before the result. For 500 the list ends up as "done", "error 500".
        QStringList order;
        connect(job, &UnlockEncryptFolderApiJob::done, this, [&] { order << QStringLiteral("done"); });
        connect(job, &UnlockEncryptFolderApiJob::success, this, [&] { order << QStringLiteral("success"); });
        connect(job, &UnlockEncryptFolderApiJob::error, this, [&](const QByteArray &, int code) {
            order << QStringLiteral("error %1").arg(code);
        });
        job->start();
        QTRY_COMPARE(order.size(), 2);
        QCOMPARE(order.first(), QStringLiteral("done"));
        QCOMPARE(order.last(), status == 200 ? QStringLiteral("success") : QStringLiteral("error %1").arg(status));
        QCOMPARE(!_journal->e2EeLockedFolder(_folderId).isEmpty(), kept);
    }

    void lockWhoseReleaseFailsEnds_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("no answer") << 0;
        QTest::newRow("500") << 500;
    }

    void lockWhoseReleaseFailsEnds()
    {
        QFETCH(int, status);
        // Leaves a token in the journal, so the second lock job has to release that lock before it
        // can ask for a new one.
        lock(_folderId);
        addFault("DELETE", api("lock/", _folderId), status, status == 0 ? ReplyDelivery::Mode::Drop : ReplyDelivery::Mode::Normal);
        _server.clearRequests();
        auto job = new LockEncryptFolderApiJob(_account, _folderId, _journal.data(), _account->e2e()->_publicKey, this);
        QSignalSpy success(job, &LockEncryptFolderApiJob::success);
        QSignalSpy error(job, &LockEncryptFolderApiJob::error);
        job->start();
        QTRY_COMPARE(error.count(), 1);
        // The status of the failed release becomes the lock job's own error, and no POST follows
        // it.
        QCOMPARE(error.first().at(1).toInt(), status);
        QVERIFY(success.isEmpty());
        QVERIFY(!_server.requests("DELETE").isEmpty()); // the network layer may send it twice
        QVERIFY(_server.requests("POST").isEmpty());
        QVERIFY(!_journal->e2EeLockedFolder(_folderId).isEmpty()); // kept for a later release
    }

    void storedTokenIsSentOnlyWhenReadable_data()
    {
        QTest::addColumn<bool>("keyRead");
        QTest::newRow("private key not read yet: waits") << false;
        QTest::newRow("stored under another key: dropped") << true;
    }

    // A lock's older token goes out only as what it is; an unlock without it would be refused and
    // cost the token that releases the lock.
    void storedTokenIsSentOnlyWhenReadable()
    {
        QFETCH(bool, keyRead);
        _endpoint->setLockToken(_folderId, "held");
        // The two rows differ in why the token cannot be read. In one it is properly encrypted but
        // the private key is absent; in the other the key is there but the stored text was not
        // made with it.
        const QByteArray stored = keyRead ? QByteArray("not for this key") : EncryptionHelper::encryptStringAsymmetric(_account->e2e()->_publicKey, "held");
        _journal->setE2EeLockedFolder(_folderId, stored);
        const QByteArray privateKey = _account->e2e()->_privateKey;
        // A failing QCOMPARE returns early, and later tests share this account, so the guard puts
        // the key back on every way out.
        const auto restoreKey = qScopeGuard([this, privateKey] { _account->e2e()->_privateKey = privateKey; });
        if (!keyRead)
            _account->e2e()->_privateKey.clear();
        _server.clearRequests();
        auto job = new LockEncryptFolderApiJob(_account, _folderId, _journal.data(), _account->e2e()->_publicKey, this);
        QSignalSpy success(job, &LockEncryptFolderApiJob::success);
        QSignalSpy error(job, &LockEncryptFolderApiJob::error);
        job->start();
        QTRY_COMPARE(success.count() + error.count(), 1);
        QVERIFY(_server.requests("DELETE").isEmpty());
        if (!keyRead) {
            // The job ends before it contacts the server and leaves the entry unchanged, so the
            // token can still be used once the key has been read.
            QCOMPARE(error.first().at(1).toInt(), 0);
            QVERIFY(_server.requests().isEmpty());
            QCOMPARE(_journal->e2EeLockedFolder(_folderId), stored);
            return;
        }
        // Nothing can release the server's lock with it: the lock is refused until the server's time-out.
        QCOMPARE(error.first().at(1).toInt(), 423);
        // With the unreadable entry gone, a later lock job starts with its POST again.
        QVERIFY(_journal->e2EeLockedFolder(_folderId).isEmpty());
    }

    // A null public key does not stop the lock itself. The caller still gets the token through the
    // success signal, but a later lock job would find nothing in the journal to release it with.
    void lockWithoutKeyStoresNothing()
    {
        auto job = new LockEncryptFolderApiJob(_account, _folderId, _journal.data(), QSslKey(), this);
        QSignalSpy success(job, &LockEncryptFolderApiJob::success);
        job->start();
        QTRY_COMPARE(success.count(), 1);
        QVERIFY(_journal->e2EeLockedFolder(_folderId).isEmpty()); // no public key: nothing stored
    }
};

// The jobs need an event loop but no display, so the variant without a GUI is enough.
QTEST_GUILESS_MAIN(TestClientSideEncryptionJobs)
#include "testclientsideencryptionjobs.moc"
