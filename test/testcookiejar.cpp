// SPDX-License-Identifier: GPL-2.0-or-later
#include "cookiejar.h"
#include "testutils.h"

#include <QDataStream>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace SKV;

namespace {
// The host equals the domain that makeCookie sets and the root path covers its cookie path, so
// cookies built there match this URL.
const QUrl serverUrl(QStringLiteral("https://cloud.example/"));

// Without an expiry the result is a session cookie. The value is derived from the name, so a test
// can tell that both were stored together: "persistent" carries "value-of-persistent".
QNetworkCookie makeCookie(const QByteArray &name, const QDateTime &expiry = QDateTime())
{
    QNetworkCookie cookie(name, "value-of-" + name);
    cookie.setDomain(QStringLiteral("cloud.example"));
    cookie.setPath(QStringLiteral("/"));
    if (expiry.isValid())
        cookie.setExpirationDate(expiry);
    return cookie;
}

// Builds a jar file by hand: two big-endian quint32 numbers, then each entry as a QByteArray with
// its own length prefix. The count is passed apart from the entries so that a test can announce
// more entries than it writes.
QByteArray fileWith(quint32 format, const QList<QByteArray> &entries, quint32 count)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream << format << count;
    for (const QByteArray &entry : entries)
        stream << entry;
    return bytes;
}

// Keeps the order of the list, so comparing the result also checks the order of the cookies.
QStringList names(const QList<QNetworkCookie> &cookies)
{
    QStringList list;
    for (const auto &c : cookies)
        list << QString::fromUtf8(c.name());
    return list;
}
} // namespace

// Each test works on jars of its own, but all share one temporary folder, so every test needs its
// own file name there.
class TestCookieJar : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    QDateTime _tomorrow = QDateTime::currentDateTimeUtc().addDays(1);

private Q_SLOTS:
    void testEmptyJarBytes()
    {
        CookieJar jar;
        // Neither "new" nor "new/folder" exists yet, so saving has to create the missing parent
        // folders.
        const QString path = _dir.filePath(QStringLiteral("new/folder/cookies0.db"));
        QVERIFY(jar.save(path));
        // Format 0x17, which is 23, then a count of 0. The explicit length 8 is needed because the
        // literal starts with a zero byte, where a plain C string would end.
        QCOMPARE(Test::readFile(path), QByteArray("\x00\x00\x00\x17\x00\x00\x00\x00", 8));
        // Cookies are session secrets: the file is for its owner only.
        QCOMPARE(QFileInfo(path).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
    }

    void testSaveKeepsOnlyPersistentCookies()
    {
        CookieJar jar;
        jar.setAllCookies({makeCookie("session"), makeCookie("persistent", _tomorrow),
                           makeCookie("expired", QDateTime::currentDateTimeUtc().addSecs(-60))});
        const QString path = _dir.filePath(QStringLiteral("persistent.db"));
        QVERIFY(jar.save(path));
        // The count follows the four format bytes: one of the three cookies was written.
        QCOMPARE(Test::readFile(path).mid(4, 4), QByteArray("\x00\x00\x00\x01", 4));

        CookieJar restored;
        // "before" has not expired, so its absence afterwards shows that restoring replaces the
        // contents instead of merging.
        restored.setAllCookies({makeCookie("before", _tomorrow)});
        QVERIFY(restored.restore(path));
        QCOMPARE(names(restored.allCookies()), QStringList{QStringLiteral("persistent")});
        QCOMPARE(restored.allCookies().first().value(), QByteArray("value-of-persistent"));
    }

    void testExpiredSinceSavingIsNotRestored()
    {
        // The file is put together by hand because save() leaves expired cookies out and could not
        // produce this one.
        const QNetworkCookie stale = makeCookie("stale", QDateTime::currentDateTimeUtc().addSecs(-5));
        const QString path = _dir.filePath(QStringLiteral("stale.db"));
        QVERIFY(Test::writeFile(path, fileWith(23, {stale.toRawForm(), makeCookie("fresh", _tomorrow).toRawForm()}, 2)));
        CookieJar jar;
        QVERIFY(jar.restore(path));
        QCOMPARE(names(jar.allCookies()), QStringList{QStringLiteral("fresh")});
    }

    void testDamagedFiles_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("expected");
        const QByteArray a = makeCookie("a", QDateTime::currentDateTimeUtc().addDays(1)).toRawForm();
        const QByteArray b = makeCookie("b", QDateTime::currentDateTimeUtc().addDays(1)).toRawForm();
        const QByteArray whole = fileWith(23, {a, b}, 2);
        // Five missing bytes leave the length prefix of the second entry larger than the data
        // behind it, while the first entry is intact.
        QTest::newRow("truncated in the second entry") << whole.left(whole.size() - 5) << QStringList{"a"};
        // Five entries are announced and one is there: reading ends with the data and keeps what
        // it got.
        QTest::newRow("count larger than entries") << fileWith(23, {a}, 5) << QStringList{"a"};
        QTest::newRow("other format") << fileWith(22, {a}, 1) << QStringList();
        // "=;;" is a complete entry in the stream but yields no cookie, so reading goes on to b.
        QTest::newRow("unparsable entry skipped") << fileWith(23, {QByteArray("=;;"), b}, 2) << QStringList{"b"};
    }

    void testDamagedFiles()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, expected);
        const QString path = _dir.filePath(QStringLiteral("damaged.db"));
        QVERIFY(Test::writeFile(path, content));
        CookieJar jar;
        // No row expects "old", so the earlier contents must go even when the file yields nothing.
        jar.setAllCookies({makeCookie("old", _tomorrow)});
        // Damage still counts as a successful restore; a missing file is what returns false and
        // leaves the jar unchanged.
        QVERIFY(jar.restore(path));
        QCOMPARE(names(jar.allCookies()), expected);
    }

    void testMissingFileLeavesJarAlone()
    {
        CookieJar jar;
        jar.setAllCookies({makeCookie("kept", _tomorrow)});
        QVERIFY(!jar.restore(_dir.filePath(QStringLiteral("missing.db"))));
        QCOMPARE(names(jar.allCookies()), QStringList{QStringLiteral("kept")});
    }

    void testUnwritableTarget()
    {
        CookieJar jar;
        // The target is an existing folder, which cannot be opened as a file for writing.
        QVERIFY(!jar.save(_dir.path()));
    }

    void testSetCookiesSignalsOnlyWhenAccepted()
    {
        CookieJar jar;
        QSignalSpy spy(&jar, &CookieJar::newCookiesForUrl);
        QVERIFY(jar.setCookiesFromUrl({makeCookie("sid", _tomorrow)}, serverUrl));
        QCOMPARE(spy.count(), 1);
        // The domain does not match the host of serverUrl, so nothing is accepted: the call
        // returns false and the signal count stays at 1.
        QNetworkCookie foreign = makeCookie("foreign", _tomorrow);
        foreign.setDomain(QStringLiteral("other.example"));
        QVERIFY(!jar.setCookiesFromUrl({foreign}, serverUrl));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(names(jar.cookiesForUrl(serverUrl)), QStringList{QStringLiteral("sid")});
    }

    void testClearSessionCookies()
    {
        CookieJar jar;
        jar.setAllCookies({makeCookie("session"), makeCookie("persistent", _tomorrow)});
        jar.clearSessionCookies();
        QCOMPARE(names(jar.allCookies()), QStringList{QStringLiteral("persistent")});
    }
};

QTEST_GUILESS_MAIN(TestCookieJar)
#include "testcookiejar.moc"
