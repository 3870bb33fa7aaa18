// SPDX-License-Identifier: GPL-2.0-or-later
#include "polljob.h"

#include "account.h"
#include "filesystem.h"
#include "protocolconstants.h"
#include "skarvelpropagator.h"
#include "syncjournaldb.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

namespace SKV {

// Polls a server URL until a delayed upload is finished and writes the outcome into the sync item.
// start() sends a GET, and finished() sorts the reply into failure, still running or done. While
// the work runs, or after a passing network failure, a timer calls start() again on the same job;
// otherwise finishedSignal is emitted once. The poll record in the journal is removed when the
// outcome is final and kept when a later run should ask again.
Q_LOGGING_CATEGORY(lcPollJob, "corvane.sync.networkjob.poll", QtInfoMsg)

namespace {
// Variables rather than constants, so that setIntervalsForTests() can change them; they hold for
// all jobs in the process.
int pollTimeoutMsec = Protocol::pollTimeoutMsec;
int retryAfterErrorMsec = Protocol::pollRetryAfterErrorMsec;
int retryWhileRunningMsec = Protocol::pollRetryWhileRunningMsec;
constexpr int firstHttpErrorCode = 400;
constexpr int httpServiceUnavailable = 503;
}

void PollJob::setIntervalsForTests(int timeout, int afterErrorMsec, int whileRunningMsec)
{
    pollTimeoutMsec = timeout;
    retryAfterErrorMsec = afterErrorMsec;
    retryWhileRunningMsec = whileRunningMsec;
}

PollJob::PollJob(const AccountPtr &account, const QString &path, const SyncFileItemPtr &item, SyncJournalDb *journal,
                 const QString &localPath, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
    , _journal(journal)
    , _localPath(localPath)
    , _item(item)
{
}

void PollJob::start()
{
    setTimeout(pollTimeoutMsec);
    // Only scheme and authority come from the account, since the polled path starts at the
    // server's root. A path "x" gets a slash in front, "/x" stays as it is.
    const QUrl accountUrl = account()->url();
    const QString separator = path().startsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/");
    const QUrl url = QUrl::fromUserInput(accountUrl.scheme() + QLatin1String("://") + accountUrl.authority() + separator + path());
    QNetworkReply *reply = sendRequest("GET", url);
    // Progress of the reply restarts the time-out, so a slow but live answer is not cut off.
    connect(reply, &QNetworkReply::downloadProgress, this, &AbstractNetworkJob::resetTimeout, Qt::UniqueConnection);
    AbstractNetworkJob::start();
}

bool PollJob::finished()
{
    if (reply()->error() != QNetworkReply::NoError)
        return finishWithError();
    return finishWithReply(reply()->readAll().trimmed());
}

bool PollJob::finishWithError()
{
    QNetworkReply *r = reply();
    const int httpStatus = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    _item->_httpErrorCode = httpStatus;
    _item->_requestId = requestId();
    _item->_status = classifyError(r->error(), httpStatus);
    _item->_errorString = errorString();
    qCWarning(lcPollJob) << "Poll of" << _item->_file << "failed:" << httpStatus << _item->_errorString;

    const bool fatal = _item->_status == SyncFileItem::FatalError;
    // A poll that got no answer in its time is not sent again at once: the next run asks.
    if (!fatal && httpStatus < firstHttpErrorCode && !timedOut()) {
        // Reached without an HTTP status too, when the connection failed and the status reads 0,
        // which is below 400. A 404 ends the job and its record, a 503 ends just the job.
        pollAgainIn(retryAfterErrorMsec);
        return false;
    }
    // A fatal error, an overloaded server or no answer leaves the record for the next run.
    if (!fatal && httpStatus != httpServiceUnavailable && !timedOut())
        removePollInfo();
    Q_EMIT finishedSignal();
    return true;
}

bool PollJob::finishWithReply(const QByteArray &body)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        qCWarning(lcPollJob) << "Invalid poll reply for" << _item->_file << parseError.errorString();
        // The poll record stays, so the upload can still be asked about in a later run.
        _item->_errorString = tr("Invalid JSON reply from the poll URL");
        _item->_status = SyncFileItem::NormalError;
        Q_EMIT finishedSignal();
        return true;
    }

    const QJsonObject status = document.object();
    const QString state = status.value(QStringLiteral("status")).toString();
    if (state == QLatin1String("init") || state == QLatin1String("started")) {
        pollAgainIn(retryWhileRunningMsec);
        return false;
    }

    _item->_responseTimeStamp = responseTimestamp();
    _item->_httpErrorCode = status.value(QStringLiteral("errorCode")).toInt();
    // A state other than "finished" counts as failed from here on, an empty one included.
    if (state == QLatin1String("finished")) {
        _item->_status = SyncFileItem::Success;
        _item->_fileId = status.value(QStringLiteral("fileId")).toString().toUtf8();
        _item->_etag = parseEtag(status.value(QStringLiteral("ETag")).toString().toUtf8().constData());
    } else {
        _item->_status = classifyError(QNetworkReply::UnknownContentError, _item->_httpErrorCode);
        _item->_errorString = status.value(QStringLiteral("errorMessage")).toString();
    }
    removePollInfo();
    Q_EMIT finishedSignal();
    return true;
}

void PollJob::removePollInfo()
{
    SyncJournalDb::PollInfo info;
    info._file = _item->_file;
    _journal->setPollInfo(info);
    _journal->commit(QStringLiteral("remove poll info"));
}

void PollJob::pollAgainIn(int msec)
{
    QTimer::singleShot(msec, this, &PollJob::start);
}

} // namespace SKV
