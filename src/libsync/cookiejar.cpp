// SPDX-License-Identifier: GPL-2.0-or-later
#include "cookiejar.h"

#include "httplogger.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace SKV {

// Keeps an account's cookies in memory through QNetworkCookieJar and copies the lasting ones to
// and from a file. save() filters the jar through removeExpired() and writes the rest with the
// stream operator; restore() reads them with its counterpart, filters again, since cookies may
// have run out in between, and replaces the jar's whole content. The two operators must agree on
// the layout: format number, count, then one raw form per cookie.
Q_LOGGING_CATEGORY(lcCookieJar, "corvane.sync.cookiejar", QtInfoMsg)

namespace {
constexpr quint32 cookieFileFormat = 23;

QStringList cookieNames(const QList<QNetworkCookie> &cookies)
{
    QStringList names;
    for (const QNetworkCookie &c : cookies)
        names.append(QString::fromUtf8(c.name()));
    return names;
}
} // namespace

QDataStream &operator<<(QDataStream &stream, const QList<QNetworkCookie> &list)
{
    stream << cookieFileFormat;
    stream << quint32(list.size());
    for (const QNetworkCookie &cookie : list)
        stream << cookie.toRawForm();
    return stream;
}

QDataStream &operator>>(QDataStream &stream, QList<QNetworkCookie> &list)
{
    list.clear();

    quint32 format = 0;
    stream >> format;
    if (format != cookieFileFormat)
        return stream;

    quint32 count = 0;
    stream >> count;
    // atEnd() ends the loop when the count promises more than the data holds: a list of five cut
    // off after the second cookie yields those two.
    for (quint32 i = 0; i < count && !stream.atEnd(); ++i) {
        QByteArray raw;
        stream >> raw;
        if (stream.status() != QDataStream::Ok)
            break;
        const QList<QNetworkCookie> parsed = QNetworkCookie::parseCookies(raw);
        if (parsed.isEmpty() && !raw.isEmpty()) {
            // The raw form holds the cookie's value, which must not reach the log.
            qCWarning(lcCookieJar) << "CookieJar: Unable to parse saved cookie:" << raw.size() << "bytes";
        }
        list.append(parsed);
    }
    return stream;
}

CookieJar::CookieJar(QObject *parent)
    : QNetworkCookieJar(parent)
{
}

QList<QNetworkCookie> CookieJar::cookiesForUrl(const QUrl &url) const
{
    const QList<QNetworkCookie> cookies = QNetworkCookieJar::cookiesForUrl(url);
    qCDebug(lcCookieJar) << HttpLogger::redactedUrl(url) << "requests:" << cookieNames(cookies);
    return cookies;
}

// The base class returns true when it took at least one cookie; the signal then carries the full
// list, refused cookies included.
bool CookieJar::setCookiesFromUrl(const QList<QNetworkCookie> &cookieList, const QUrl &url)
{
    if (!QNetworkCookieJar::setCookiesFromUrl(cookieList, url))
        return false;
    Q_EMIT newCookiesForUrl(cookieList, url);
    return true;
}

void CookieJar::clearSessionCookies()
{
    setAllCookies(removeExpired(allCookies()));
}

bool CookieJar::save(const QString &fileName)
{
    const QFileInfo info(fileName);
    if (!info.dir().exists())
        info.dir().mkpath(QStringLiteral("."));

    qCDebug(lcCookieJar) << fileName;

    // Written aside and renamed, so that a crash never leaves half a file; owner-only,
    // because the cookies are session secrets.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Comes before the first write, so that the cookies do not land in a file that still has the
    // default mode.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QDataStream stream(&file);
    stream << removeExpired(allCookies());
    return file.commit();
}

bool CookieJar::restore(const QString &fileName)
{
    QFile file(fileName);
    if (!file.exists())
        return false;
    if (!file.open(QIODevice::ReadOnly))
        return false;

    QDataStream stream(&file);
    QList<QNetworkCookie> list;
    stream >> list;
    setAllCookies(removeExpired(list));
    return true;
}

QList<QNetworkCookie> CookieJar::removeExpired(const QList<QNetworkCookie> &cookies)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QList<QNetworkCookie> kept;
    for (const QNetworkCookie &cookie : cookies) {
        // A session cookie has no expiration date, so it is sorted out before dates are compared;
        // a cookie that expires exactly now is dropped too.
        if (!cookie.isSessionCookie() && cookie.expirationDate().toUTC() > now)
            kept.append(cookie);
    }
    return kept;
}

} // namespace SKV
