// SPDX-License-Identifier: GPL-2.0-or-later
#include "clientsideencryptionjobs.h"

#include "accessmanager.h"
#include "account.h"
#include "clientsideencryption.h"
#include "encryptionhelper.h"
#include "protocolconstants.h"
#include "storedlocktoken.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QJsonObject>
#include <QTimer>

namespace SKV {

// Each job builds one request in start() and hands it to sendApiRequest(), which adds the shared
// headers, sends it and starts the base job; finished() then turns the reply's status into
// signals. Jobs for a file or folder check its id first and report a bad one without sending. The
// folder lock also keeps state outside the job: a lock writes its token, encrypted with the public
// key, to the journal, and a later lock of that folder reads it back and runs an unlock job before
// sending its own request. The unlock removes the entry unless its answer leaves open whether the
// lock is still held.
Q_LOGGING_CATEGORY(lcSignPublicKeyApiJob, "corvane.sync.networkjob.sendcsr", QtInfoMsg)
Q_LOGGING_CATEGORY(lcStorePrivateKeyApiJob, "corvane.sync.networkjob.storeprivatekey", QtInfoMsg)
Q_LOGGING_CATEGORY(lcCseJob, "corvane.sync.networkjob.clientsideencrypt", QtInfoMsg)

namespace {
// Compared exactly, so another 2xx such as 204 takes the error path in the jobs that have an error
// signal. The two key set-up jobs pass the status on instead.
constexpr int httpOk = 200;
const char formContentType[] = "application/x-www-form-urlencoded";

// Asks for a JSON reply, which QJsonDocument::fromJson() needs in the finished() methods that
// parse one. The DELETE requests and the encrypted flag, whose replies are only logged or ignored,
// go out with an empty query.
QUrlQuery jsonFormat()
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
    return query;
}

QNetworkRequest formRequest()
{
    QNetworkRequest request;
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray(formContentType));
    return request;
}

// The tail brings its own closing slash and the id is appended unescaped: "lock/" and "12ab" end
// in "lock/12ab". Constructors call this before the id is checked, so a bad id can sit in path(),
// but start() refuses it before a request is made.
QString apiPath(const char *tail, const QByteArray &fileId = QByteArray())
{
    return e2eeBaseUrl() + QLatin1String(tail) + QString::fromLatin1(fileId);
}
} // namespace

E2eeApiJob::E2eeApiJob(const AccountPtr &account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
}

// Base64 and PEM text contain "+", "/" and "=", and a form decoder would read a bare "+" as a
// blank. "a+b=" becomes "a%2Bb%3D". Only values go through here; the name and its "=" must stay
// unencoded.
QByteArray E2eeApiJob::formValue(const QByteArray &value)
{
    return value.toPercentEncoding();
}

// An empty id would address the bare "lock/" or "meta-data/" path, and a "/", "?" or ".." would
// change which resource the URL names. The explicit ranges keep the test independent of the locale
// and reject every non-ASCII byte.
bool E2eeApiJob::isValidFileId(const QByteArray &fileId)
{
    if (fileId.isEmpty())
        return false;
    for (const char c : fileId) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

// The request is taken by value, so headers a caller has set, such as the unlock's token, are kept
// and the shared ones are added to the copy.
void E2eeApiJob::sendApiRequest(const QByteArray &verb, const QUrlQuery &query, QNetworkRequest request, QIODevice *body)
{
    request.setRawHeader(Protocol::ocsApiRequestHeader, "true");
    // Lock tokens, the wrapped private key and folder metadata stay with the account's server.
    request.setAttribute(AccessManager::CarriesSecretAttribute, true);
    // The folder lock's POST and the encrypted flag's PUT arrive with neither body nor content
    // type and are given both below. GET and DELETE pass through without either.
    const bool carriesBody = verb == "POST" || verb == "PUT";
    // Without a body device the network layer would send a POST's query as its body.
    if (!body && carriesBody)
        body = new QBuffer(this);
    // A POST without a content type is sent all the same, with a warning from the network layer.
    if (carriesBody && !request.header(QNetworkRequest::ContentTypeHeader).isValid())
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray(formContentType));
    sendRequest(verb, Utility::concatUrlPath(account()->url(), path(), query), request, body);
    AbstractNetworkJob::start();
}

// The buffer keeps its own hold on the data, so callers may pass a temporary. As a child of the
// job it outlives start(), which returns before the body has been sent.
QIODevice *E2eeApiJob::bodyDevice(const QByteArray &data)
{
    auto device = new QBuffer(this);
    device->setData(data);
    return device;
}

namespace {
// One value for the whole process. Lock and unlock jobs read it in start(), so a change reaches
// only requests started afterwards.
std::chrono::milliseconds lockTimeout{Protocol::e2eLockRequestTimeoutMsec};
} // namespace

std::chrono::milliseconds E2eeApiJob::lockRequestTimeout()
{
    return lockTimeout;
}

void E2eeApiJob::setLockRequestTimeout(std::chrono::milliseconds timeout)
{
    lockTimeout = timeout;
}

// Gives 0 when there is no reply or the reply never got an HTTP status, as after a failed
// connection. keepsToken() relies on that 0 to mean "no answer".
int E2eeApiJob::httpStatus() const
{
    return reply() ? reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
}

// Hex keeps control characters and other odd bytes of the id out of the log.
void E2eeApiJob::refuseFileId(const QByteArray &fileId, const std::function<void()> &report)
{
    qCWarning(lcCseJob) << "Refusing to send a request for a file id that is not letters and digits:" << fileId.toHex();
    // Waiting for the event loop lets start() return before any handler runs, so a caller may
    // still connect after calling it. With the job as context, the report is dropped if the job is
    // destroyed first. No request was started whose end could release the job, hence the
    // deleteLater().
    QTimer::singleShot(0, this, [this, report] {
        report();
        deleteLater();
    });
}

// ---- key set-up

SignPublicKeyApiJob::SignPublicKeyApiJob(const AccountPtr &account, const QString &path, QObject *parent)
    : E2eeApiJob(account, path, parent)
{
}

// Call before start(), which sends the stored body as it is.
void SignPublicKeyApiJob::setCsr(const QByteArray &csr)
{
    _csr = "csr=" + formValue(csr);
}

void SignPublicKeyApiJob::start()
{
    qCInfo(lcSignPublicKeyApiJob) << "Sending the CSR" << _csr;
    sendApiRequest("POST", jsonFormat(), formRequest(), bodyDevice(_csr));
}

// There is no error signal: failures arrive through jsonReceived too, so the receiver has to check
// the status. A body that is not JSON arrives as a null document.
bool SignPublicKeyApiJob::finished()
{
    const int status = httpStatus();
    qCInfo(lcSignPublicKeyApiJob) << "Sending CSR ended with" << path() << errorString() << status;
    Q_EMIT jsonReceived(QJsonDocument::fromJson(reply()->readAll()), status);
    return true;
}

StorePrivateKeyApiJob::StorePrivateKeyApiJob(const AccountPtr &account, const QString &path, QObject *parent)
    : E2eeApiJob(account, path, parent)
{
}

// The key is only percent-encoded here, not encrypted, so the caller must pass it already wrapped.
// Call before start().
void StorePrivateKeyApiJob::setPrivateKey(const QByteArray &privateKey)
{
    _privKey = "privateKey=" + formValue(privateKey);
}

void StorePrivateKeyApiJob::start()
{
    qCInfo(lcStorePrivateKeyApiJob) << "Sending the private key";
    sendApiRequest("POST", jsonFormat(), formRequest(), bodyDevice(_privKey));
}

// As with the CSR, every outcome goes out through jsonReceived, with the status telling success
// from failure.
bool StorePrivateKeyApiJob::finished()
{
    const int status = httpStatus();
    if (status != httpOk)
        qCInfo(lcStorePrivateKeyApiJob) << "Sending private key ended with" << path() << errorString() << status;
    Q_EMIT jsonReceived(QJsonDocument::fromJson(reply()->readAll()), status);
    return true;
}

// ---- the encrypted flag

SetEncryptionFlagApiJob::SetEncryptionFlagApiJob(const AccountPtr &account, const QByteArray &fileId,
                                                 FlagAction flagAction, QObject *parent)
    : E2eeApiJob(account, apiPath("encrypted/", fileId), parent)
    , _fileId(fileId)
    , _flagAction(flagAction)
{
}

// Setting and clearing use the same URL and differ only in the verb.
void SetEncryptionFlagApiJob::start()
{
    if (!isValidFileId(_fileId))
        return refuseFileId(_fileId, [this] { Q_EMIT error(_fileId, 0, tr("Invalid file id")); });
    const bool set = _flagAction == Set;
    qCInfo(lcCseJob) << "marking the file with id" << _fileId << "as" << (set ? "encrypted" : "non-encrypted") << ".";
    sendApiRequest(set ? "PUT" : "DELETE", QUrlQuery());
}

bool SetEncryptionFlagApiJob::finished()
{
    const int status = httpStatus();
    // The body is read for the log alone; the status decides the outcome.
    qCInfo(lcCseJob) << "Encryption Flag Return" << reply()->readAll();
    if (status == httpOk) {
        Q_EMIT success(_fileId);
    } else {
        qCInfo(lcCseJob) << "Setting the encrypted flag failed with" << path() << errorString() << status;
        Q_EMIT error(_fileId, status, errorString());
    }
    return true;
}

// ---- the folder lock

LockEncryptFolderApiJob::LockEncryptFolderApiJob(const AccountPtr &account, const QByteArray &fileId,
                                                 SyncJournalDb *journal, const QSslKey &publicKey, QObject *parent)
    : E2eeApiJob(account, apiPath("lock/", fileId), parent)
    , _fileId(fileId)
    , _journal(journal)
    , _publicKey(publicKey)
{
}

// Can run more than once per job: releaseOlderLock() calls it again once the stored token has been
// dropped from the journal. That pass finds no token and goes on to send the lock request, which
// is what ends the loop.
void LockEncryptFolderApiJob::start()
{
    if (!isValidFileId(_fileId))
        return refuseFileId(_fileId, [this] { Q_EMIT error(_fileId, 0, tr("Invalid file id")); });

    // A journal that was never given or has since been destroyed counts as holding no token.
    const QByteArray storedToken = _journal ? _journal->e2EeLockedFolder(_fileId) : QByteArray();
    if (!storedToken.isEmpty()) {
        qCInfo(lcCseJob) << "lock folder started for:" << path() << " for fileId: " << _fileId
                         << " but we need to first lift the previous lock";
        releaseOlderLock(storedToken);
        return;
    }
    qCInfo(lcCseJob) << "locking the folder with id" << _fileId << "as encrypted";
    qCInfo(lcCseJob) << "lock folder started for:" << path() << " for fileId: " << _fileId;
    setTimeout(lockRequestTimeout().count());
    sendApiRequest("POST", jsonFormat());
}

// Three cases follow from the read. A token that cannot be opened is dropped and the lock tried at
// once. An opened one is handed to an unlock job. While the private key is missing, the unlock
// fails with status 0, so this job reports an error and the entry stays.
void LockEncryptFolderApiJob::releaseOlderLock(const QByteArray &storedToken)
{
    QByteArray token;
    if (StoredLockToken::read(account(), storedToken, &token) == StoredLockToken::State::Unreadable) {
        // No key of this device opens it, so it can release nothing: only the server's time-out can.
        qCWarning(lcCseJob) << "The stored lock token of" << _fileId << "does not open with this private key";
        _journal->deleteE2EeLockedFolder(_fileId);
        start();
        return;
    }
    // Without the private key the token stays empty: the unlock reports that without a request.
    auto unlock = new UnlockEncryptFolderApiJob(account(), _fileId, token, _journal, this);
    // The unlock clears the journal entry before it emits success, so start() does not find the
    // same token again.
    connect(unlock, &UnlockEncryptFolderApiJob::success, this, &LockEncryptFolderApiJob::start);
    // With 404 the unlock has already removed the entry, and the new lock is requested. With 503
    // the entry stays and the error is passed on to this job's caller.
    connect(unlock, &UnlockEncryptFolderApiJob::error, this, [this](const QByteArray &, int status, const QString &message) {
        if (!UnlockEncryptFolderApiJob::keepsToken(status)) {
            start(); // the server is done with the stored token
            return;
        }
        // The lock is still held with the stored token, which is kept for the next try; a new lock
        // would only be refused, and releasing again at once could go on forever.
        Q_EMIT error(_fileId, status, message);
        // This job's own request was never sent, so no finished() will come to end it.
        deleteLater();
    });
    unlock->start();
}

bool LockEncryptFolderApiJob::finished()
{
    const int status = httpStatus();
    qCInfo(lcCseJob) << "lock folder finished with code" << status << " for:" << path() << " for fileId: " << _fileId;
    if (status != httpOk) {
        qCInfo(lcCseJob) << "error locking file" << path() << errorString() << status;
        Q_EMIT error(_fileId, status, errorString());
        return true;
    }
    const QJsonDocument json = QJsonDocument::fromJson(reply()->readAll());
    // Missing levels read as empty objects, so a malformed reply ends in an empty token rather
    // than a failure here. {"ocs":{"data":{"e2e-token":"abc"}}} gives "abc".
    const QByteArray token = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject()
                                 .value(QStringLiteral("e2e-token")).toString().toUtf8();
    if (token.isEmpty()) {
        // A reply cut short: the server may hold the lock, but nothing here can release it.
        qCInfo(lcCseJob) << "The lock reply for" << _fileId << "carries no token";
        Q_EMIT error(_fileId, 0, tr("The server's reply to the folder lock carried no token"));
        return true;
    }
    // Stored before success is emitted, so the token is on record before any handler starts work
    // under the lock. Without a public key or journal the lock still succeeds, but only the
    // receiver of the signal then knows the token.
    if (!_publicKey.isNull() && _journal)
        _journal->setE2EeLockedFolder(_fileId, EncryptionHelper::encryptStringAsymmetric(_publicKey, token));
    Q_EMIT success(_fileId, token);
    return true;
}

UnlockEncryptFolderApiJob::UnlockEncryptFolderApiJob(const AccountPtr &account, const QByteArray &fileId,
                                                     const QByteArray &token, SyncJournalDb *journal, QObject *parent)
    : E2eeApiJob(account, apiPath("lock/", fileId), parent)
    , _fileId(fileId)
    , _token(token)
    , _journal(journal)
{
}

void UnlockEncryptFolderApiJob::start()
{
    if (!isValidFileId(_fileId)) {
        return refuseFileId(_fileId, [this] {
            Q_EMIT done();
            Q_EMIT error(_fileId, 0, tr("Invalid file id"));
        });
    }
    if (_token.isEmpty()) {
        // The server refuses such an unlock, and its refusal would take the stored token with it.
        qCInfo(lcCseJob) << "No lock token for" << _fileId << "(the private key is not read yet): not unlocking now";
        // Status 0 makes keepsToken() true, so a lock job waiting on this unlock stops instead of
        // trying again. done() precedes error() here as in finished().
        QTimer::singleShot(0, this, [this] {
            Q_EMIT done();
            Q_EMIT error(_fileId, 0, tr("The folder's lock token cannot be read yet"));
            deleteLater();
        });
        return;
    }
    qCInfo(lcCseJob) << "Starting the request to unlock.";
    qCInfo(lcCseJob) << "unlock folder started for:" << path() << " for fileId: " << _fileId;
    QNetworkRequest request;
    request.setRawHeader(Protocol::e2eTokenHeader, _token);
    // Unanswered, it costs only this wait: the stored token releases the lock at a later run.
    setTimeout(lockRequestTimeout().count());
    sendApiRequest("DELETE", QUrlQuery(), request);
}

// Shared by finished() and releaseOlderLock(), so both agree on whether the entry is still there.
// 403 gives false and the token goes; 408 and 429 are the 4xx answers that keep it.
bool UnlockEncryptFolderApiJob::keepsToken(int httpStatus)
{
    // No answer, a server fault, a time-out or throttling: the lock may well still be held.
    return httpStatus == 0 || httpStatus >= 500 || httpStatus == 408 || httpStatus == 429;
}

// The journal is updated before any signal, because a handler of success or error may start a new
// lock that reads it. A 204 removes the entry yet is reported through error().
bool UnlockEncryptFolderApiJob::finished()
{
    const int status = httpStatus();
    qCInfo(lcCseJob) << "unlock folder finished with code" << status << " for:" << path() << " for fileId: " << _fileId;
    // Until the server has released the lock, its token is the only way to release it later.
    if (!keepsToken(status) && _journal)
        _journal->deleteE2EeLockedFolder(_fileId);
    Q_EMIT done();
    if (status == httpOk) {
        Q_EMIT success(_fileId);
    } else {
        qCInfo(lcCseJob) << "error unlocking file" << path() << errorString() << status;
        qCInfo(lcCseJob) << "Full Error Log" << reply()->readAll();
        Q_EMIT error(_fileId, status, errorString());
    }
    return true;
}

// ---- the metadata document

GetMetadataApiJob::GetMetadataApiJob(const AccountPtr &account, const QByteArray &fileId, QObject *parent)
    : E2eeApiJob(account, apiPath("meta-data/", fileId), parent)
    , _fileId(fileId)
{
}

void GetMetadataApiJob::start()
{
    // Status 0 marks a request that was refused or got no answer; this signal carries no message
    // to tell them apart.
    if (!isValidFileId(_fileId))
        return refuseFileId(_fileId, [this] { Q_EMIT error(_fileId, 0); });
    qCInfo(lcCseJob) << "Requesting the metadata for the fileId" << _fileId << "as encrypted";
    sendApiRequest("GET", jsonFormat());
}

// A 200 whose body is not JSON still emits jsonReceived, with a null document, so receivers have
// to check the content.
bool GetMetadataApiJob::finished()
{
    const int status = httpStatus();
    if (status != httpOk) {
        qCInfo(lcCseJob) << "error requesting the metadata" << path() << errorString() << status;
        Q_EMIT error(_fileId, status);
        return true;
    }
    const QJsonDocument json = QJsonDocument::fromJson(reply()->readAll());
    qCInfo(lcCseJob) << "metadata received for file id" << _fileId << json.toJson(QJsonDocument::Compact);
    Q_EMIT jsonReceived(json, status);
    return true;
}

StoreMetaDataApiJob::StoreMetaDataApiJob(const AccountPtr &account, const QByteArray &fileId,
                                         const QByteArray &b64Metadata, QObject *parent)
    : E2eeApiJob(account, apiPath("meta-data/", fileId), parent)
    , _fileId(fileId)
    , _b64Metadata(b64Metadata)
{
}

void StoreMetaDataApiJob::start()
{
    if (!isValidFileId(_fileId))
        return refuseFileId(_fileId, [this] { Q_EMIT error(_fileId, 0); });
    qCInfo(lcCseJob) << "sending the metadata for the fileId" << _fileId << "as encrypted";
    // Unlike the update, this request carries no lock token.
    sendApiRequest("POST", jsonFormat(), formRequest(), bodyDevice("metaData=" + formValue(_b64Metadata)));
}

bool StoreMetaDataApiJob::finished()
{
    const int status = httpStatus();
    if (status != httpOk) {
        qCInfo(lcCseJob) << "error sending the metadata" << path() << errorString() << status;
        Q_EMIT error(_fileId, status);
        return true;
    }
    qCInfo(lcCseJob) << "Metadata submited to the server successfully";
    Q_EMIT success(_fileId);
    return true;
}

// The token is sent as given, so it has to be the plain one from LockEncryptFolderApiJob::success,
// not the encrypted copy in the journal.
UpdateMetadataApiJob::UpdateMetadataApiJob(const AccountPtr &account, const QByteArray &fileId,
                                           const QByteArray &b64Metadata, const QByteArray &lockedToken, QObject *parent)
    : E2eeApiJob(account, apiPath("meta-data/", fileId), parent)
    , _fileId(fileId)
    , _b64Metadata(b64Metadata)
    , _token(lockedToken)
{
}

void UpdateMetadataApiJob::start()
{
    if (!isValidFileId(_fileId))
        return refuseFileId(_fileId, [this] { Q_EMIT error(_fileId, 0); });
    qCInfo(lcCseJob) << "updating the metadata for the fileId" << _fileId << "as encrypted";
    // The server reads the token from the URL, so it travels there as well as in the body.
    QUrlQuery query = jsonFormat();
    // Encoded beforehand because QUrlQuery leaves a "+" as it is, and a server may read that as a
    // blank: "a+b" has to travel as "a%2Bb".
    query.addQueryItem(QString::fromLatin1(Protocol::e2eTokenHeader), QString::fromUtf8(formValue(_token)));
    sendApiRequest("PUT", query, formRequest(),
                   bodyDevice("metaData=" + formValue(_b64Metadata) + '&' + Protocol::e2eTokenHeader + '=' + formValue(_token)));
}

// Neither outcome touches the folder's lock or its journal entry; releasing them is left to an
// unlock job.
bool UpdateMetadataApiJob::finished()
{
    const int status = httpStatus();
    if (status != httpOk) {
        qCInfo(lcCseJob) << "error updating the metadata" << path() << errorString() << status;
        Q_EMIT error(_fileId, status);
        return true;
    }
    qCInfo(lcCseJob) << "Metadata submited to the server successfully";
    Q_EMIT success(_fileId);
    return true;
}

DeleteMetadataApiJob::DeleteMetadataApiJob(const AccountPtr &account, const QByteArray &fileId, QObject *parent)
    : E2eeApiJob(account, apiPath("meta-data/", fileId), parent)
    , _fileId(fileId)
{
}

void DeleteMetadataApiJob::start()
{
    if (!isValidFileId(_fileId))
        return refuseFileId(_fileId, [this] { Q_EMIT error(_fileId, 0); });
    qCInfo(lcCseJob) << "Starting the request to remove the metadata.";
    sendApiRequest("DELETE", QUrlQuery());
}

// Metadata that is already gone is not treated as success: a 404 reaches the caller as an error
// with that status.
bool DeleteMetadataApiJob::finished()
{
    const int status = httpStatus();
    if (status != httpOk) {
        qCInfo(lcCseJob) << "error removing metadata for" << path() << errorString() << status;
        qCInfo(lcCseJob) << "Full Error Log" << reply()->readAll();
        Q_EMIT error(_fileId, status);
        return true;
    }
    Q_EMIT success(_fileId);
    return true;
}

} // namespace SKV
