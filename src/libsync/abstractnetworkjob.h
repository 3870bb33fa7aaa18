// SPDX-License-Identifier: GPL-2.0-or-later
// Base of every request sent to a server: sends through the account, owns the reply, times
// out after inactivity, follows redirects and hands failed logins to the credentials. A job
// deletes itself after finished() returns true; its caller never waits on it.
#pragma once

#include "accountfwd.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>
#include <QUrl>

class QHttpMultiPart;

namespace SKV {

Q_DECLARE_LOGGING_CATEGORY(lcNetworkJob)
Q_DECLARE_LOGGING_CATEGORY(lcEtagJob)
Q_DECLARE_LOGGING_CATEGORY(lcLsColJob)
Q_DECLARE_LOGGING_CATEGORY(lcCheckServerJob)
Q_DECLARE_LOGGING_CATEGORY(lcPropfindJob)
Q_DECLARE_LOGGING_CATEGORY(lcAvatarJob)
Q_DECLARE_LOGGING_CATEGORY(lcMkColJob)
Q_DECLARE_LOGGING_CATEGORY(lcProppatchJob)
Q_DECLARE_LOGGING_CATEGORY(lcJsonApiJob)
Q_DECLARE_LOGGING_CATEGORY(lcSimpleApiJob)
Q_DECLARE_LOGGING_CATEGORY(lcDetermineAuthTypeJob)
Q_DECLARE_LOGGING_CATEGORY(lcSimpleFileJob)

class AbstractNetworkJob : public QObject
{
    Q_OBJECT

public:
    AbstractNetworkJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);
    ~AbstractNetworkJob() override;

    // Seconds; 0 means the default. Set from "SKARVEL_TIMEOUT" when the library loads.
    static int httpTimeout;

    AccountPtr account() const { return _account; }
    QString path() const { return _path; }
    void setPath(const QString &path);

    void setReply(QNetworkReply *reply);
    QNetworkReply *reply() const { return _reply; }

    void setIgnoreCredentialFailure(bool ignore);
    bool ignoreCredentialFailure() const { return _ignoreCredentialFailure; }
    void setFollowRedirects(bool follow);
    bool followRedirects() const { return _followRedirects; }
    // The server may take long before it answers (assembling an upload's chunks, moving or
    // deleting a folder): only the job's own time-out ends the wait, not a silence of its
    // connection while the server answers others.
    void setServerMayTakeLong();
    // The request goes on a connection of its own, not on one the account keeps.
    void setFreshConnection() { _freshConnection = true; }

    // The raw "Date" header of the last reply; empty when no reply came (a dropped connection).
    QByteArray responseTimestamp();
    QByteArray requestId();
    qint64 timeoutMsec() const { return _timer.interval(); }
    bool timedOut() const { return _timedout; }
    int maxRedirects() const;

    // The error text with the message of an XML error body appended; hands the body back.
    QString errorStringParsingBody(QByteArray *body = nullptr);
    QString errorStringParsingBodyException(const QByteArray &body) const;
    QString replyStatusString();

    // Sends the current request again; only for jobs that have a reply.
    void retry();

    // Ends the reply's job as its time-out would, soon (a reply without a job is aborted). False,
    // and nothing done, while the job's time-out is paused.
    static bool timeOutNow(QNetworkReply *reply);
    // True while the time-out of the reply's job is paused (it waits for the user).
    static bool isTimeoutPaused(const QNetworkReply *reply);

public Q_SLOTS:
    virtual void start();
    void setTimeout(qint64 msec);
    void resetTimeout();

public:
    virtual QString errorString() const;

Q_SIGNALS:
    void networkError(QNetworkReply *reply);
    void networkActivity();
    void redirected(QNetworkReply *reply, const QUrl &targetUrl, int redirectCount);

protected:
    virtual void newReplyHook(QNetworkReply *) {}
    // True lets the job be deleted; false keeps it (it sent a further request itself).
    virtual bool finished() = 0;
    virtual void onTimedOut();

    QNetworkReply *sendRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req = QNetworkRequest(),
                               QIODevice *requestBody = nullptr);
    QNetworkReply *sendRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, const QByteArray &requestBody);
    QNetworkReply *sendRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, QHttpMultiPart *requestBody);

    // Requests that carry file bodies go through the account's transfer managers.
    void setTransferRequest(bool transfer) { _transferRequest = transfer; }

    QUrl makeAccountUrl(const QString &relativePath) const;
    QUrl makeDavUrl(const QString &relativePath) const;

    int _redirectCount = 0;
    int _http2ResendCount = 0;

private Q_SLOTS:
    void slotFinished();
    void slotTimeout();

private:
    void adoptRequest(QNetworkReply *reply);
    void addTimer(QNetworkReply *reply);
    void setupConnections(QNetworkReply *reply);
    // True when the reply was resent over HTTP/2 and the job goes on with the new one.
    bool resendAfterHttp2Failure(QNetworkReply *reply, const QByteArray &verb);
    // True when the redirect was followed and the job goes on with the new reply.
    bool followRedirect(QNetworkReply *reply, const QByteArray &verb);
    void rewindRequestBody();

    QByteArray _responseTimestamp;
    bool _timedout = false;
    bool _followRedirects = true;
    bool _transferRequest = false;
    bool _freshConnection = false;
    bool _serverMayTakeLong = false;
    AccountPtr _account;
    bool _ignoreCredentialFailure = false;
    QPointer<QNetworkReply> _reply;
    QString _path;
    QTimer _timer;
    QPointer<QIODevice> _requestBody;
    quint64 _silenceMark = 0; // the server's answers so far when the current request went out
};

// Stops a job's time-out while its reply waits for the user; the timer restarts, with its
// full interval, when the pauser goes.
class NetworkJobTimeoutPauser
{
public:
    explicit NetworkJobTimeoutPauser(QNetworkReply *reply);
    ~NetworkJobTimeoutPauser();

private:
    QPointer<QTimer> _timer;
};

// User-facing text of a failed reply.
QString networkReplyErrorString(const QNetworkReply &reply);

// The message (or else the exception) of a server's XML error body; empty for other bodies.
QString extractErrorMessage(const QByteArray &errorResponse);
QString extractException(const QByteArray &errorResponse);
QString errorMessage(const QString &baseError, const QByteArray &body);

} // namespace SKV
