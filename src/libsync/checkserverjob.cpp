// SPDX-License-Identifier: GPL-2.0-or-later
#include "checkserverjob.h"

#include "account.h"
#include "protocolconstants.h"
#include "utility.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkRequest>
#include <QSslConfiguration>

namespace SKV {

namespace {

// Fetches the server's status file and turns the answer into one of three signals: found, not
// found or timed out. start() sends the request, slotRedirected() may adjust _serverUrl while it
// runs, and finished() judges the body. A 404 on the first try makes finished() switch to the
// fallback folder and call start() again on the same job, with _subdirFallback preventing a third
// try. TLS details are copied to the account along the way, whatever the verdict on the body.
QString fallbackFolder()
{
    QString folder = QLatin1String(Protocol::statusFallbackFolder);
    // finished() joins the folder with the status path and uses it unmodified, but the server URL
    // is kept without a trailing slash, as in slotRedirected().
    if (folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    return folder;
}

} // namespace

CheckServerJob::CheckServerJob(const AccountPtr &account, QObject *parent)
    : AbstractNetworkJob(account, QLatin1String(Protocol::statusPath), parent)
{
    setIgnoreCredentialFailure(true);
    connect(this, &AbstractNetworkJob::redirected, this, &CheckServerJob::slotRedirected);
}

// Also called by finished() for the retry. _serverUrl is computed afresh each time, so a redirect
// target learned during the first try does not carry over to the fallback folder.
void CheckServerJob::start()
{
    // A status file found only in the fallback folder makes that folder the server URL.
    _serverUrl = _subdirFallback ? Utility::concatUrlPath(account()->url(), fallbackFolder()) : account()->url();
    QNetworkReply *sent = sendRequest("GET", Utility::concatUrlPath(account()->url(), path()));
    if (!sent) {
        // An account without credentials has no access manager to send with.
        qCWarning(lcCheckServerJob) << "No request could be sent to" << account()->url();
        Q_EMIT timeout(_serverUrl);
        deleteLater();
        return;
    }
    // Connected per request, because the retry gets a new reply object.
    connect(sent, &QNetworkReply::metaDataChanged, this, &CheckServerJob::metaDataChangedSlot);
    connect(sent, &QNetworkReply::encrypted, this, &CheckServerJob::encryptedSlot);
    AbstractNetworkJob::start();
}

void CheckServerJob::onTimedOut()
{
    qCWarning(lcCheckServerJob) << "TIMEOUT";
    if (reply() && reply()->isRunning())
        Q_EMIT timeout(reply()->url());
    else if (!reply())
        qCWarning(lcCheckServerJob) << "Timeout even there was no reply?";
    deleteLater();
}

QString CheckServerJob::version(const QJsonObject &info)
{
    return info.value(QStringLiteral("version")).toString();
}

QString CheckServerJob::versionString(const QJsonObject &info)
{
    return info.value(QStringLiteral("versionstring")).toString();
}

// False when the key is missing or its value is not a JSON boolean.
bool CheckServerJob::installed(const QJsonObject &info)
{
    return info.value(QStringLiteral("installed")).toBool();
}

// Copies only what is present, so an empty chain, cipher or ticket does not erase a value recorded
// earlier from the same or a previous reply.
void CheckServerJob::copySslDetailsToAccount(const QSslConfiguration &configuration)
{
    if (!configuration.peerCertificateChain().isEmpty())
        account()->_peerCertificateChain = configuration.peerCertificateChain();
    if (!configuration.sessionCipher().isNull())
        account()->_sessionCipher = configuration.sessionCipher();
    if (!configuration.sessionTicket().isEmpty())
        account()->_sessionTicket = configuration.sessionTicket();
}

void CheckServerJob::metaDataChangedSlot()
{
    account()->setSslConfiguration(reply()->sslConfiguration());
    copySslDetailsToAccount(reply()->sslConfiguration());
}

// Qt emits encrypted() only after a fresh handshake, not for a reused connection, so the other two
// callers of copySslDetailsToAccount() are needed too.
void CheckServerJob::encryptedSlot()
{
    copySslDetailsToAccount(reply()->sslConfiguration());
}

// Accepts a redirect only if it is permanent, still points to a status file, and follows nothing
// but accepted ones. If a temporary redirect came first, _permanentRedirects is still 0 when a 301
// arrives with count 1, and the 301 is ignored.
void CheckServerJob::slotRedirected(QNetworkReply *reply, const QUrl &targetUrl, int redirectCount)
{
    const int httpCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString path = targetUrl.path(QUrl::FullyDecoded);
    const QString statusFile = QLatin1Char('/') + QLatin1String(Protocol::statusPath);
    if ((httpCode != 301 && httpCode != 308) || _permanentRedirects != redirectCount || !path.endsWith(statusFile))
        return;
    _serverUrl = targetUrl;
    // Drops the status file together with its slash: a path of "/cloud" followed by statusFile
    // leaves "/cloud".
    _serverUrl.setPath(path.left(path.size() - statusFile.size()));
    qCInfo(lcCheckServerJob) << "status.php was permanently redirected to" << targetUrl << "new server url is" << _serverUrl;
    ++_permanentRedirects;
}

bool CheckServerJob::finished()
{
    // A timed-out check has reported through timeout() only.
    if (timedOut())
        return true;
    const QSslConfiguration ssl = reply()->sslConfiguration();
    if (reply()->request().url().scheme() == QLatin1String("https") && ssl.sessionTicket().isEmpty()
        && reply()->error() == QNetworkReply::NoError)
        qCWarning(lcCheckServerJob) << "No SSL session identifier / session ticket is used, this might impact sync performance negatively.";
    copySslDetailsToAccount(ssl);

    if (reply()->error() == QNetworkReply::ContentNotFoundError && !_subdirFallback) {
        // Set before start(), which reads it to choose the server URL.
        _subdirFallback = true;
        setPath(QLatin1String(Protocol::statusFallbackFolder) + QLatin1String(Protocol::statusPath));
        start();
        qCInfo(lcCheckServerJob) << "Retrying with" << reply()->url();
        // The job is still needed for the second reply.
        return false;
    }

    // peek() leaves the bytes in the reply, so receivers of instanceNotFound() can still read
    // them.
    const QByteArray body = reply()->peek(Protocol::statusMaxBytes);
    const int httpStatus = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (body.isEmpty() || httpStatus != 200) {
        qCWarning(lcCheckServerJob) << "error: status.php replied " << httpStatus << body;
        Q_EMIT instanceNotFound(reply());
        return true;
    }

    QJsonParseError error;
    const QJsonDocument status = QJsonDocument::fromJson(body, &error);
    // Only logged: an unparsable body gives a null document whose object() is empty, so the check
    // below ends in instanceNotFound().
    if (error.error != QJsonParseError::NoError || status.isNull())
        qCWarning(lcCheckServerJob) << "status.php from server is not valid JSON!" << body << reply()->request().url() << error.errorString();
    qCInfo(lcCheckServerJob) << "status.php returns: " << status << " " << reply()->error() << " Reply: " << reply();
    // The key's presence decides, not its value: a server reporting "installed": false is still
    // found, and receivers can ask installed().
    if (status.object().contains(QStringLiteral("installed"))) {
        Q_EMIT instanceFound(_serverUrl, status.object());
    } else {
        qCWarning(lcCheckServerJob) << "No proper answer on " << reply()->url();
        Q_EMIT instanceNotFound(reply());
    }
    return true;
}

} // namespace SKV
