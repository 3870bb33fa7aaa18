// SPDX-License-Identifier: GPL-2.0-or-later
// One OCS request (GET, POST, PUT or DELETE) to a path below the account's server URL, with
// extra query items, raw headers and an optional body; reports the HTTP status. The job
// deletes itself after reporting.
#pragma once

#include "abstractnetworkjob.h"

#include <QNetworkRequest>
#include <QUrlQuery>

namespace SKV {

class SimpleApiJob : public AbstractNetworkJob
{
    Q_OBJECT

public:
    enum class Verb { Get = 0, Post = 1, Put = 2, Delete = 3 };

    explicit SimpleApiJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    void setVerb(Verb value) { _verb = value; }
    QByteArray verbToString() const;

    // Sent as it is; no content type is set.
    void setBody(const QByteArray &body);
    QByteArray &body() { return _body; }

    // Replaces all additional query items.
    void addQueryParams(const QUrlQuery &params) { _additionalParams = params; }
    QUrlQuery &additionalParams() { return _additionalParams; }

    // Appended to the path after one "/" as it is: server-given ids go in percent-encoded as one
    // segment (encodedPathSegment), which a plain path cannot carry.
    void setEncodedPathSuffix(const QByteArray &suffix) { _encodedPathSuffix = suffix; }

    void addRawHeader(const QByteArray &headerName, const QByteArray &value) { _request.setRawHeader(headerName, value); }
    QNetworkRequest &request() { return _request; }

public Q_SLOTS:
    void start() override;

Q_SIGNALS:
    void resultReceived(int statusCode);

protected:
    bool finished() override;

private:
    QByteArray _body;
    QByteArray _encodedPathSuffix;
    QUrlQuery _additionalParams;
    QNetworkRequest _request;
    Verb _verb = Verb::Get;
};

} // namespace SKV
