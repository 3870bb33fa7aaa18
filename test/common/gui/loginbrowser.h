// SPDX-License-Identifier: GPL-2.0-or-later
// The browser of the login tests: takes the URLs the program opens through the URL seam and
// visits them without credentials, following redirects (also to the loopback listener of a
// browser login). Records what it opened and the last page it got.
#pragma once

#include <QDesktopServices>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QUrl>

namespace SKV {
namespace Test {

class LoginBrowser : public QObject
{
    Q_OBJECT
public:
    // follow false: only record the URLs, like a browser the user never looks at.
    explicit LoginBrowser(bool follow = true)
        : _follow(follow)
    {
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open");
    }
    ~LoginBrowser() override
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    }

    QList<QUrl> opened;
    int lastStatus = 0;
    QByteArray lastBody;
    QByteArray lastLocation;

public Q_SLOTS:
    void open(const QUrl &url)
    {
        opened.append(url);
        if (_follow)
            visit(url);
    }

    void visit(QUrl url)
    {
        // The listener is on the IPv4 loopback address only.
        if (url.host() == QLatin1String("localhost"))
            url.setHost(QStringLiteral("127.0.0.1"));
        QNetworkReply *reply = _network.get(QNetworkRequest(url));
        connect(reply, &QNetworkReply::finished, this, [this, reply] {
            reply->deleteLater();
            lastStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            lastBody = reply->readAll();
            lastLocation = reply->rawHeader("Location");
            if (lastStatus == 303 && !lastLocation.isEmpty() && _hops++ < 3)
                visit(QUrl::fromEncoded(lastLocation));
        });
    }

private:
    bool _follow;
    int _hops = 0;
    QNetworkAccessManager _network;
};

} // namespace Test
} // namespace SKV
