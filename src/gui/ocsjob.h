// SPDX-License-Identifier: GPL-2.0-or-later
// Base of the program's requests to the server's OCS web APIs. A concrete job sets its API
// path, then for its one request the verb, named parameters, extra headers and extra accepted
// status codes, and calls start(). The job reports exactly once, through jobFinished or
// ocsError, and then deletes itself with its reply; no caller keeps a pointer to it.
#pragma once

#include "abstractnetworkjob.h"

#include <QHash>
#include <QJsonDocument>
#include <QNetworkRequest>
#include <QUrlQuery>
#include <QVector>

namespace SKV {

Q_DECLARE_LOGGING_CATEGORY(lcOcs)

class OcsJob : public AbstractNetworkJob
{
    Q_OBJECT

public:
    // The OCS status code at "ocs"/"meta"/"statuscode" (0 when missing or not a whole number)
    // and the message at "ocs"/"meta"/"message".
    static int getJsonReturnCode(const QJsonDocument &json, QString &message);

protected:
    explicit OcsJob(const AccountPtr &account);

    void setVerb(const QByteArray &verb);
    // One value per name; a second call replaces the first.
    void addParam(const QString &name, const QString &value);
    void addPassStatusCode(int code);
    // Appends a server-given id to the path as exactly one segment. An empty id, "." or ".."
    // is refused: start() then sends nothing and reports ocsError(0, "Invalid share id").
    void appendPath(const QString &id);
    void addRawHeader(const QByteArray &name, const QByteArray &value);
    QString getParamValue(const QString &name) const;

protected Q_SLOTS:
    void start() override;

Q_SIGNALS:
    void jobFinished(QJsonDocument reply, int statusCode);
    // The OCS status code and message; the HTTP status and an empty message when the reply
    // held no JSON; 0 when no reply came.
    void ocsError(int statusCode, const QString &message);
    // The successful reply carried an "ETag" header; emitted just before jobFinished.
    void etagResponseHeaderReceived(const QByteArray &value, int statusCode);

private Q_SLOTS:
    bool finished() override;
    void checkRedirect(QNetworkReply *reply, const QUrl &targetUrl, int redirectCount);

private:
    QUrl requestUrl(const QUrlQuery &query = QUrlQuery()) const;
    QStringList paramNames() const;
    // Reports a request that could not be sent, once, after the caller's call has returned.
    void failWithoutSending(const QString &message);
    // What the user is told of a reply that is not JSON.
    QString nonJsonReplyMessage(int httpStatus, const QByteArray &body) const;
    static constexpr int nonJsonExcerptBytes = 80;

    QByteArray _verb;
    QHash<QString, QString> _params;
    QVector<int> _passStatusCodes;
    QNetworkRequest _request;
    // Percent-encoded segments added by appendPath, each with its leading "/". They stay
    // apart from path() so that building the URL cannot decode them back into slashes.
    QByteArray _encodedPathSuffix;
    bool _invalidPath = false;
    bool _redirectRefused = false;
};

} // namespace SKV
