// SPDX-License-Identifier: GPL-2.0-or-later
// What reached the sharing API in a test: the requests the test server logged for it, a count
// of the replies the account received from it, and changes made by another client. Other requests of a connected account
// (the navigation apps) come and go meanwhile and are left out. Header only.
#pragma once

#include "account.h"
#include "protocolconstants.h"
#include "testserver.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>

#include <memory>

namespace SKV {
namespace Test {

// How long a test waits for a reply of the loopback server. Replies take milliseconds, yet a
// loaded parallel or sanitized run can keep the process off the CPU for seconds; the waits end
// with the reply, so the wide bound costs a passing run nothing.
constexpr int replyBoundMs = 30000;

inline QString sharingApiPath()
{
    const QString shares = QLatin1Char('/') + QLatin1String(Protocol::ocsSharesPath);
    return shares.left(shares.lastIndexOf(QLatin1Char('/')));
}

// The logged requests of this method below the sharing API.
inline QVector<HttpRequest> sharingRequests(const TestServer &server, const QByteArray &method = "*")
{
    QVector<HttpRequest> result;
    for (const HttpRequest &request : server.requests(method)) {
        if (request.path.startsWith(sharingApiPath()))
            result.append(request);
    }
    return result;
}

// Another client changes a share on the server, as curl would: a form PUT with its own login.
inline bool changeShareElsewhere(const TestServer &server, const QString &user, const QString &password, const QString &id,
                                 const QByteArray &form)
{
    QNetworkAccessManager other;
    QUrl url = server.url();
    url.setPath(sharingApiPath() + QStringLiteral("/shares/") + id);
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Basic " + (user + QLatin1Char(':') + password).toUtf8().toBase64());
    request.setRawHeader("OCS-APIREQUEST", "true");
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/x-www-form-urlencoded"));
    std::unique_ptr<QNetworkReply> reply(other.put(request, form));
    return QTest::qWaitFor([&reply] { return reply->isFinished(); }, replyBoundMs)
        && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
}

class SharingReplies
{
public:
    explicit SharingReplies(const AccountPtr &account)
    {
        QObject::connect(account->networkAccessManager(), &QNetworkAccessManager::finished, &_context, [this](QNetworkReply *reply) {
            if (reply->url().path().contains(sharingApiPath()))
                ++_count;
        });
    }

    int count() const { return _count; }
    // True once count replies have arrived since construction.
    bool waitFor(int count, int timeoutMs = replyBoundMs)
    {
        return QTest::qWaitFor([this, count] { return _count >= count; }, timeoutMs);
    }

private:
    QObject _context;
    int _count = 0;
};

} // namespace Test
} // namespace SKV
