// SPDX-License-Identifier: GPL-2.0-or-later
// The login-flow-v2 panel against the test server, with the countdown on the manual clock:
// what the status line, the links and the error line show in each state, the copied-link
// notice, the finished login, and that one flow runs at a time.
#include "configfile.h"
#include "credsfixture.h"
#include "flow2authwidget.h"
#include "linklabel.h"
#include "loginbrowser.h"
#include "loginflowv2.h"
#include "manualclock.h"
#include "protocolconstants.h"
#include "screenshot.h"
#include "testserver.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

using namespace SKV;
using namespace SKV::Test;
using namespace std::chrono_literals;

namespace {
// Checks a login panel by reading its labels, links and error line while a manual clock steps the
// countdown. Tests of a whole flow call startAuth, directly or through started, and then click,
// poll or advance the clock. Tests of the display alone call slotStatusChanged or slotAuthResult
// and need no server. The server lives for the whole run, while init puts a new clock and a new
// account in place before each test.
const QChar ellipsis(0x2026);

// Builds the countdown text to compare with, so waiting(29) ends in " (29)". The ellipsis is one
// character, U+2026, and three dots would not match.
QString waiting(int seconds)
{
    return QStringLiteral("Waiting for authorization") + ellipsis + QStringLiteral(" (%1)").arg(seconds);
}
} // namespace

class TestFlow2AuthWidget : public QObject
{
    Q_OBJECT

    TestServer _server;
    // Held by pointer so that init can destroy one clock before it makes the next.
    std::unique_ptr<ManualClock> _clock;
    // The tests hand the raw pointer to startAuth, so this member keeps the account alive while a
    // panel uses it.
    AccountPtr _account;

    // Gives null when no child label has this name. The helpers below use the result directly, so
    // the names must match the object names in the panel.
    static QLabel *label(QWidget &w, const char *name) { return w.findChild<QLabel *>(QLatin1String(name)); }
    static QString status(QWidget &w) { return label(w, "statusLabel")->text(); }
    // True only when both links are enabled. A false result leaves open which one is disabled, so
    // the notice test checks each label on its own.
    static bool linksEnabled(QWidget &w)
    {
        const bool copy = label(w, "copyLinkLabel")->isEnabled();
        const bool open = label(w, "openLinkLabel")->isEnabled();
        return copy && open;
    }
    // Asks for isHidden because the panel need not be on screen: isVisible is false for every
    // child of a window that is not shown.
    static bool errorShown(QWidget &w) { return !label(w, "errorLabel")->isHidden(); }
    static void click(QWidget &w, const char *name) { QTest::mouseClick(label(w, name), Qt::LeftButton); }

    // Starts the flow and waits for the countdown.
    void started(Flow2AuthWidget &widget)
    {
        widget.startAuth(_account.data());
        // The 30 is the poll interval from init, 30000 ms in seconds. It stays there until a test
        // advances the clock.
        QTRY_COMPARE(status(widget), waiting(30));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The spies store the signal's arguments as variants, which needs the result type known to
        // the meta-object system.
        qRegisterMetaType<Flow2Auth::Result>();
        _server.addUser(QStringLiteral("alice"), QStringLiteral("secret"));
        QVERIFY(_server.start());
    }

    void init()
    {
        // Without this reset the new clock would be made while the old one is still alive, as the
        // assignment frees the old one last.
        _clock.reset();
        _clock = std::make_unique<ManualClock>();
        _server.clearRequests();
        // Takes back the user that the finished-login test sets, so that it does not carry over.
        _server.setLoginFlowUser(QString());
        _account = makeCredentialsAccount(_server.url(), {}, new TestHttpCredentials(QStringLiteral("alice"), QStringLiteral("secret")));
        ConfigFile().setRemotePollInterval(30000ms);
    }

    void idleWidgetShowsLinksOnly()
    {
        Flow2AuthWidget widget;
        QVERIFY(label(widget, "statusLabel")->isHidden());
        QVERIFY(!errorShown(widget));
        QVERIFY(linksEnabled(widget));
        QCOMPARE(label(widget, "copyLinkLabel")->text(), QStringLiteral("Copy Link"));
        QCOMPARE(label(widget, "openLinkLabel")->text(), QStringLiteral("Reopen Browser"));
        QVERIFY(!label(widget, "logoLabel")->pixmap(Qt::ReturnByValue).isNull());

        // Without a flow a link only hides the error; setError shows and hides it.
        widget.setError(QStringLiteral("<b>broken</b>"));
        QVERIFY(errorShown(widget));
        click(widget, "openLinkLabel");
        QVERIFY(!errorShown(widget));
        widget.setError(QStringLiteral("again"));
        widget.setError(QString());
        QVERIFY(!errorShown(widget));
        // The click above started nothing: init emptied the request list, so this covers the whole
        // test.
        QVERIFY(_server.requests().isEmpty());
    }

    void countdownAndCopiedLinkNotice()
    {
        // Has to exist before the flow starts. With no URL handler the flow ends in the copy hint,
        // as refusingBrowserShowsTheCopyHint shows.
        LoginBrowser browser(false);
        Flow2AuthWidget widget;
        started(widget);
        QCOMPARE(browser.opened, QList<QUrl>{widget.flow()->authorisationLink()});
        QVERIFY(linksEnabled(widget));
        _clock->advance(1000ms);
        QCOMPARE(status(widget), waiting(29));

        click(widget, "copyLinkLabel");
        QTRY_COMPARE(status(widget), QStringLiteral("Link copied to clipboard."));
        // The clipboard gets the encoded form of the link, so the comparison encodes it too.
        QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromLatin1(widget.flow()->authorisationLink().toEncoded()));
        for (int tick = 0; tick < 3; ++tick) {
            _clock->advance(1000ms);
            QCOMPARE(status(widget), QStringLiteral("Link copied to clipboard."));
            QVERIFY(!label(widget, "copyLinkLabel")->isEnabled());
            QVERIFY(!label(widget, "openLinkLabel")->isEnabled());
        }
        // The notice held for three steps. The fourth brings the countdown back at 26, three below
        // the 29 shown before the click.
        _clock->advance(1000ms);
        QCOMPARE(status(widget), waiting(26));
        QVERIFY(linksEnabled(widget));
    }

    void busyStatusesShowAtOnceAndEndTheNotice_data()
    {
        QTest::addColumn<Flow2Auth::PollStatus>("busy");
        QTest::addColumn<QString>("text");
        // Converted to QString because a value must have exactly the column's type, and a string
        // sum can have another type when string builders are on.
        QTest::newRow("polling") << Flow2Auth::PollNow << QString(QStringLiteral("Polling for authorization") + ellipsis);
        QTest::newRow("fetching") << Flow2Auth::FetchToken << QString(QStringLiteral("Starting authorization") + ellipsis);
    }
    void busyStatusesShowAtOnceAndEndTheNotice()
    {
        QFETCH(Flow2Auth::PollStatus, busy);
        QFETCH(QString, text);
        Flow2AuthWidget widget;
        // The notice outlasts the countdown report of 9, but a busy status replaces it at once.
        // The report of 8 then shows directly, which proves the notice is over and not just
        // covered.
        widget.slotStatusChanged(Flow2Auth::LinkCopied, 0);
        widget.slotStatusChanged(Flow2Auth::PollCountdown, 9);
        QCOMPARE(status(widget), QStringLiteral("Link copied to clipboard."));
        widget.slotStatusChanged(busy, 0);
        QCOMPARE(status(widget), text);
        QVERIFY(!linksEnabled(widget));
        widget.slotStatusChanged(Flow2Auth::PollCountdown, 8);
        QCOMPARE(status(widget), waiting(8));
        QVERIFY(linksEnabled(widget));
    }

    void finishedLoginReportsUserAndAppPassword()
    {
        _server.setLoginFlowUser(QStringLiteral("alice"));
        LoginBrowser browser; // logs in at the page
        Flow2AuthWidget widget;
        QSignalSpy results(&widget, &Flow2AuthWidget::authResult);
        widget.setError(QStringLiteral("old error"));
        started(widget);
        // The poll must come after the login at the page has been answered, or it would ask before
        // there is a result.
        QTRY_COMPARE(browser.lastStatus, 200);
        // Polls by hand, so the test need not move the clock through the 30 seconds.
        widget.slotPollNow();
        QTRY_COMPARE(results.size(), 1);
        QCOMPARE(results.at(0).at(0).value<Flow2Auth::Result>(), Flow2Auth::LoggedIn);
        QCOMPARE(results.at(0).at(2).toString(), QStringLiteral("alice"));
        QCOMPARE(results.at(0).at(3).toString(), _server.loginFlowV2().lastAppPassword());
        QVERIFY(!errorShown(widget));
        QVERIFY(label(widget, "statusLabel")->isHidden());
    }

    void failuresShowTheirText_data()
    {
        QTest::addColumn<Flow2Auth::Result>("result");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("shown");
        QTest::newRow("error") << Flow2Auth::Error << "Error returned from the server: <em>gone</em>"
                               << "Error returned from the server: <em>gone</em>";
        // The error text is empty here, so the hint shown can come only from the result value.
        QTest::newRow("no browser") << Flow2Auth::NotSupported << QString()
                                    << "Unable to open the Browser, please copy the link to your Browser.";
    }
    void failuresShowTheirText()
    {
        QFETCH(Flow2Auth::Result, result);
        QFETCH(QString, error);
        QFETCH(QString, shown);
        Flow2AuthWidget widget;
        QSignalSpy results(&widget, &Flow2AuthWidget::authResult);
        widget.slotAuthResult(result, error, QString(), QString());
        QVERIFY(errorShown(widget));
        QCOMPARE(label(widget, "errorLabel")->text(), shown);
        QCOMPARE(label(widget, "errorLabel")->textFormat(), Qt::RichText);
        QCOMPARE(results.size(), 1);
        // The signal carries the error as it came in, so it stays empty in the "no browser" row
        // although the label shows a hint.
        QCOMPARE(results.at(0).at(1).toString(), error);
    }

    void refusingBrowserShowsTheCopyHint()
    {
        Flow2AuthWidget widget; // no URL handler: the browser does not open
        widget.startAuth(_account.data());
        QTRY_VERIFY(errorShown(widget));
        QCOMPARE(label(widget, "errorLabel")->text(), QStringLiteral("Unable to open the Browser, please copy the link to your Browser."));
    }

    void oneFlowAtATimeAndResetStopsPolling()
    {
        LoginBrowser browser(false);
        Flow2AuthWidget widget;
        widget.startAuth(_account.data());
        started(widget);
        // The second start must leave one flow object. The wait gives the event loop time to
        // remove the first.
        QTRY_COMPARE(widget.findChildren<Flow2Auth *>().size(), 1);

        widget.resetAuth(nullptr);
        QVERIFY(!widget.flow());
        QTRY_VERIFY(widget.findChildren<Flow2Auth *>().isEmpty());
        // Twice the 30-second interval, so a countdown that survived the reset would have run out
        // and polled.
        _clock->advance(60000ms);
        // Requests travel in real time, not on the manual clock, so a stray poll gets a moment to
        // arrive.
        QTest::qWait(20);
        QVERIFY(_server.requests("POST", QLatin1String(Protocol::loginFlowV2PollPath)).isEmpty());
    }

    void screenshot()
    {
        LoginBrowser browser(false);
        Flow2AuthWidget widget;
        // The clock stands still at 30, so the picture shows the same text each time.
        started(widget);
        QVERIFY(saveScreenshot(&widget, QStringLiteral("flow2authwidget")));
    }
};

QTEST_MAIN(TestFlow2AuthWidget)
#include "testflow2authwidget.moc"
