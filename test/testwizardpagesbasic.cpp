// SPDX-License-Identifier: GPL-2.0-or-later
// The user-name-and-password page inside the real wizard window: what it fills in, when it asks
// the driver to check, how it shows the driver's answer, and what it hands over.
#include "account.h"
#include "creds/credentialsfactory.h"
#include "creds/httpcredentialsgui.h"
#include "qprogressindicator.h"
#include "screenshot.h"
#include "skarvelhttpcredspage.h"
#include "skarvelwizard.h"
#include "wizardpageid.h"

#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

using namespace SKV;
using namespace SKV::Test;

namespace {
const char accessForbidden[] = "Access forbidden by server. To verify that you have proper access, "
                               "<a href=\"https://cloud.example/\">click here</a> to access the service "
                               "with your browser.";

// A wizard showing the basic page for the given address; the account has placeholder
// credentials unless the test gives it others.
struct BasicPageFixture
{
    explicit BasicPageFixture(const QString &address, AbstractCredentials *credentials = nullptr,
                              const QString &serverVersion = QStringLiteral("27.0.0"))
    {
        account->setUrl(QUrl(QStringLiteral("https://cloud.example/")));
        account->setServerVersion(serverVersion);
        account->setCredentials(credentials ? credentials : CredentialsFactory::create(QStringLiteral("dummy")));
        wizard.setAccount(account);
        wizard.setField(QStringLiteral("SKUrl"), address);
        wizard.setStartId(HttpCredsPageId);
        wizard.restart();
        page = qobject_cast<SkarvelHttpCredsPage *>(wizard.currentPage());
    }

    template<typename T>
    T *child(const char *name) const { return page->findChild<T *>(QLatin1String(name)); }
    QString user() const { return child<QLineEdit>("leUsername")->text(); }
    QString password() const { return child<QLineEdit>("lePassword")->text(); }
    QLabel *errorLabel() const { return child<QLabel>("errorLabel"); }
    QProgressIndicator *spinner() const { return page->findChild<QProgressIndicator *>(); }

    void type(const QString &user, const QString &password) const
    {
        child<QLineEdit>("leUsername")->setText(user);
        child<QLineEdit>("lePassword")->setText(password);
    }

    AccountPtr account = Account::create();
    SkarvelWizard wizard;
    SkarvelHttpCredsPage *page = nullptr;
};
} // namespace

class TestWizardPagesBasic : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void addressUserInfoFillsTheFieldsAndIsRemoved_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("addressAfter");

        QTest::newRow("user and password") << "https://bob:p%40ss@cloud.example/" << "bob" << "p@ss"
                                           << "https://cloud.example/";
        QTest::newRow("no scheme") << "bob:pw@cloud.example/sub" << "bob" << "pw" << "cloud.example/sub";
        QTest::newRow("user only") << "https://bob@cloud.example" << "bob" << "" << "https://cloud.example";
        QTest::newRow("no user info") << "https://cloud.example/a@b" << "" << "" << "https://cloud.example/a@b";
    }

    void addressUserInfoFillsTheFieldsAndIsRemoved()
    {
        QFETCH(QString, address);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, addressAfter);

        BasicPageFixture fixture(address);
        QVERIFY(fixture.page);
        QCOMPARE(fixture.user(), user);
        QCOMPARE(fixture.password(), password);
        QCOMPARE(fixture.wizard.field(QStringLiteral("SKUrl")).toString(), addressAfter);
        QVERIFY(fixture.account->url().userInfo().isEmpty());
        QVERIFY(fixture.errorLabel()->isHidden());
    }

    void storedCredentialsGiveOnlyTheUser()
    {
        auto *stored = new HttpCredentialsGui;
        BasicPageFixture fixture(QStringLiteral("https://bob:pw@cloud.example/"), stored);
        fixture.account->setCredentialSetting(QStringLiteral("user"), QStringLiteral("carol"));
        fixture.wizard.restart();

        QCOMPARE(fixture.user(), QStringLiteral("carol"));
        QCOMPARE(fixture.password(), QString());
        QCOMPARE(fixture.wizard.field(QStringLiteral("SKUrl")).toString(), QStringLiteral("https://cloud.example/"));
    }

    void appPasswordHintOnlyForServersThatIssueThem_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("shown");
        QTest::newRow("10") << "10.0.0" << false;
        QTest::newRow("11") << "11.0.0" << true;
        QTest::newRow("27") << "27.0.0" << true;
    }

    void appPasswordHintOnlyForServersThatIssueThem()
    {
        QFETCH(QString, version);
        QFETCH(bool, shown);
        BasicPageFixture fixture(QStringLiteral("https://cloud.example/"), nullptr, version);
        fixture.wizard.show();
        QCOMPARE(fixture.child<QLabel>("tokenLabel")->isVisible(), shown);
    }

    void nextAsksTheDriverOnlyWithBothFields()
    {
        BasicPageFixture fixture(QStringLiteral("https://cloud.example/  "));
        QSignalSpy connectSpy(&fixture.wizard, &SkarvelWizard::connectToSKUrl);

        fixture.type(QStringLiteral("alice"), QString());
        QVERIFY(!fixture.page->validatePage());
        fixture.type(QString(), QStringLiteral("secret"));
        QVERIFY(!fixture.page->validatePage());
        QCOMPARE(connectSpy.count(), 0);

        fixture.type(QStringLiteral(" alice "), QStringLiteral("secret "));
        QVERIFY(!fixture.page->validatePage());
        QCOMPARE(connectSpy.count(), 1);
        QCOMPARE(connectSpy.at(0).at(0).toString(), QStringLiteral("https://cloud.example/"));
        QVERIFY(fixture.spinner()->isAnimated());

        // The credentials carry what was typed, untrimmed.
        std::unique_ptr<AbstractCredentials> credentials(fixture.page->getCredentials());
        QVERIFY(qobject_cast<HttpCredentialsGui *>(credentials.get()));
        QCOMPARE(credentials->user(), QStringLiteral(" alice "));
        QCOMPARE(credentials->password(), QStringLiteral("secret "));

        // Success lets the next validation through once, without asking again.
        fixture.page->setConnected();
        QVERIFY(!fixture.spinner()->isAnimated());
        QVERIFY(fixture.page->validatePage());
        QCOMPARE(connectSpy.count(), 1);
        QVERIFY(!fixture.page->validatePage());
        QCOMPARE(connectSpy.count(), 2);
    }

    void driverErrorsAreShownAndHidden()
    {
        BasicPageFixture fixture(QStringLiteral("https://cloud.example/"));
        fixture.wizard.show();
        fixture.type(QStringLiteral("alice"), QStringLiteral("wrong"));
        fixture.page->validatePage();

        fixture.wizard.displayError(QLatin1String(accessForbidden), false);
        QVERIFY(fixture.errorLabel()->isVisible());
        QCOMPARE(fixture.errorLabel()->text(), QLatin1String(accessForbidden));
        QVERIFY(!fixture.spinner()->isAnimated());
        QCOMPARE(fixture.user(), QStringLiteral("alice"));
        QCOMPARE(fixture.password(), QStringLiteral("wrong"));

        // A new attempt hides the old error.
        fixture.page->validatePage();
        QVERIFY(fixture.errorLabel()->isHidden());
        fixture.page->setErrorString(QString());
        QVERIFY(fixture.errorLabel()->isHidden());
        QVERIFY(!fixture.spinner()->isAnimated());
    }

    void backClearsBothFields()
    {
        BasicPageFixture fixture(QStringLiteral("https://bob:pw@cloud.example/"));
        fixture.page->cleanupPage();
        QCOMPARE(fixture.user(), QString());
        QCOMPARE(fixture.password(), QString());
    }

    void screenshot()
    {
        BasicPageFixture fixture(QStringLiteral("https://cloud.example/"));
        fixture.type(QStringLiteral("alice"), QStringLiteral("wrong"));
        fixture.page->setErrorString(QLatin1String(accessForbidden));
        // The window's own sizing leaves the page less than its hint; give it the room.
        fixture.wizard.resize(fixture.wizard.sizeHint() + QSize(0, 80));

        QVERIFY(saveScreenshot(&fixture.wizard, QStringLiteral("wizard-basic-credentials")));
        QVERIFY(fixture.page->title().contains(QStringLiteral("Connect to Vantora")));
        QVERIFY(fixture.child<QLineEdit>("leUsername")->isVisible());
        QVERIFY(fixture.child<QLineEdit>("lePassword")->isVisible());
        QCOMPARE(fixture.child<QLineEdit>("lePassword")->echoMode(), QLineEdit::Password);
        QVERIFY(fixture.errorLabel()->isVisible());
        QVERIFY(fixture.errorLabel()->text().startsWith(QStringLiteral("Access forbidden by server.")));
    }
};

QTEST_MAIN(TestWizardPagesBasic)
#include "testwizardpagesbasic.moc"
