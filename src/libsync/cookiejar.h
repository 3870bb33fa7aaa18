// SPDX-License-Identifier: GPL-2.0-or-later
// The cookies one account's server sets. The account's access manager owns the jar and hands
// it on to the next manager; only persistent, unexpired cookies are written to the cookie file.
#pragma once

#include <QDataStream>
#include <QList>
#include <QLoggingCategory>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QUrl>

namespace SKV {

Q_DECLARE_LOGGING_CATEGORY(lcCookieJar)

class CookieJar : public QNetworkCookieJar
{
    Q_OBJECT

public:
    explicit CookieJar(QObject *parent = nullptr);

    QList<QNetworkCookie> cookiesForUrl(const QUrl &url) const override;
    bool setCookiesFromUrl(const QList<QNetworkCookie> &cookieList, const QUrl &url) override;

    using QNetworkCookieJar::allCookies;
    using QNetworkCookieJar::setAllCookies;

    void clearSessionCookies();

    bool save(const QString &fileName);
    bool restore(const QString &fileName);

Q_SIGNALS:
    void newCookiesForUrl(const QList<QNetworkCookie> &cookieList, const QUrl &url);

private:
    static QList<QNetworkCookie> removeExpired(const QList<QNetworkCookie> &cookies);
};

QDataStream &operator<<(QDataStream &stream, const QList<QNetworkCookie> &list);
QDataStream &operator>>(QDataStream &stream, QList<QNetworkCookie> &list);

} // namespace SKV
