// SPDX-License-Identifier: GPL-2.0-or-later
// The embedded web login's pure rules, without starting the browser engine: reading the "cv"
// hand-over path, whose server the hand-over may name, the https rule for navigations, the
// Accept-Language value, and how much the wizard grows for the login page.
#include "webenginepage.h"
#include "webview.h"
#include "webviewpage.h"
#include "webviewpageurlschemehandler.h"

#include <QTest>

using namespace SKV;
using Handler = WebViewPageUrlSchemeHandler;

// Checks static functions that turn plain input into a plain result, so no page, window or server
// is needed. The test functions come in pairs: the one ending in _data fills a table, and Qt Test
// runs its partner once for each row, with QTEST comparing the result to the named column. Rows
// are independent and share no state, so a new case needs just a new row.
class TestWebLoginHandOver : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The path is a list of key:value parts joined by "&". The rows fix what happens when parts
    // are encoded, missing, repeated or empty.
    void parseLoginPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::newRow("plain") << "server:https://cloud.example&user:alice&password:pw" << "https://cloud.example" << "alice" << "pw";
        // The two decodings must not run into each other: "p%2Bw+x" becomes "p+w x", so blanks are
        // made from "+" before "%2B" turns into a plus. The server keeps its plus, "x+y", as it is
        // a url and not form text.
        QTest::newRow("plus is a blank, %2B a plus") << "server:https://a.example/x+y&user:al+ice&password:p%2Bw+x"
                                                     << "https://a.example/x+y" << "al ice" << "p+w x";
        QTest::newRow("utf-8 escapes") << "server:http://a.example&user:j%C3%B6rg&password:%26%3A" << "http://a.example" << QString::fromUtf8("jörg") << "&:";
        QTest::newRow("no scheme") << "server:cloud.example:8443&user:a&password:b" << "https://cloud.example:8443" << "a" << "b";
        QTest::newRow("missing server") << "user:a&password:b" << "https://" << "a" << "b";
        // "Server", "USER" and "Password" are ignored as unknown keys, so just the lower-case user
        // part counts.
        QTest::newRow("prefixes are case-sensitive") << "Server:x&USER:a&user:b&Password:c" << "https://" << "b" << "";
        QTest::newRow("a later part wins") << "user:a&user:b&password:1&password:2&server:http://x&server:http://y"
                                          << "http://y" << "b" << "2";
        QTest::newRow("empty parts kept") << "&&user:&password:" << "https://" << "" << "";
    }
    void parseLoginPath()
    {
        QFETCH(QString, path);
        const Handler::Login login = Handler::parseLoginPath(path);
        QTEST(login.server, "server");
        QTEST(login.user, "user");
        QTEST(login.password, "password");
    }

    void handOverOnlyToTheLoginPageOrigin_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("page");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("same origin") << "https://cloud.example" << "https://cloud.example/index.php/login/flow" << true;
        // Host case, an explicit 443 on https and the path play no part in the comparison. Scheme,
        // host and effective port do, as the rows below show.
        QTest::newRow("default port spelled out") << "https://Cloud.example:443/sub" << "https://cloud.example/sub/index.php/login/flow" << true;
        QTest::newRow("http after https") << "http://cloud.example" << "https://cloud.example/index.php/login/flow" << false;
        QTest::newRow("other host") << "https://evil.example" << "https://cloud.example/index.php/login/flow" << false;
        QTest::newRow("other port") << "https://cloud.example:8443" << "https://cloud.example/index.php/login/flow" << false;
        // An empty page url matches no server, so a hand-over is refused before a page has loaded.
        QTest::newRow("no page loaded") << "https://cloud.example" << "" << false;
    }
    void handOverOnlyToTheLoginPageOrigin()
    {
        QFETCH(QString, server);
        QFETCH(QString, page);
        QTEST(Handler::isSameOrigin(QUrl(server), QUrl(page)), "accepted");
    }

    // The enforce column says whether the current page is on https. If so, just https and the "cv"
    // hand-over scheme pass; a data url is refused like http.
    void httpsRule_data()
    {
        QTest::addColumn<bool>("enforce");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("https page to http") << true << "http://cloud.example/x" << false;
        QTest::newRow("https page to https") << true << "https://other.example/" << true;
        QTest::newRow("https page to cv") << true << "cv://login/server:x" << true;
        QTest::newRow("https page to data") << true << "data:text/html,x" << false;
        QTest::newRow("http page to http") << false << "http://cloud.example/x" << true;
    }
    void httpsRule()
    {
        QFETCH(bool, enforce);
        QFETCH(QString, target);
        QTEST(WebEnginePage::isNavigationAllowed(enforce, QUrl(target)), "allowed");
    }

    // English is added as a fallback unless the locale is English already: de_DE gives
    // "de-DE,en,*", en_GB gives "en-GB,*". The C locale counts as plain English.
    void acceptLanguage_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QByteArray>("header");
        QTest::newRow("C") << "C" << QByteArray("en,*");
        QTest::newRow("British") << "en_GB" << QByteArray("en-GB,*");
        QTest::newRow("German") << "de_DE" << QByteArray("de-DE,en,*");
    }
    void acceptLanguage()
    {
        QFETCH(QString, locale);
        QTEST(WebView::acceptLanguage(locale), "header");
    }

    // The start size is 500 x 400. Doubling is tried first, then one and a half times, and the
    // size stays as it is when neither is strictly smaller than the screen.
    void wizardGrowth_data()
    {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<QSize>("grown");
        QTest::newRow("twice fits") << QSize(1920, 1080) << QSize(1000, 800);
        // Doubled, the width of 1000 exceeds 900, but 750 x 600 stays below 900 x 700.
        QTest::newRow("one and a half") << QSize(900, 700) << QSize(750, 600);
        // 750 equals the screen width, and equal does not count as fitting.
        QTest::newRow("touching is too big") << QSize(750, 700) << QSize(500, 400);
        QTest::newRow("nothing fits") << QSize(600, 500) << QSize(500, 400);
    }
    void wizardGrowth()
    {
        QFETCH(QSize, screen);
        QTEST(WebViewPage::enlargedSize(QSize(500, 400), screen), "grown");
    }
};

QTEST_GUILESS_MAIN(TestWebLoginHandOver)
#include "testwebloginhandover.moc"
