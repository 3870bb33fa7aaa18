// SPDX-License-Identifier: GPL-2.0-or-later
#include "skarveloauthcredspage.h"

#include "account.h"
#include "creds/credentialsfactory.h"
#include "creds/httpcredentialsgui.h"
#include "skarvelwizard.h"
#include "theme.h"
#include "ui_skarveloauthcredspage.h"
#include "wizardcommon.h"
#include "wizardpageid.h"

#include <QClipboard>
#include <QGuiApplication>

namespace SKV {

// Runs the browser login in four steps: initializePage() gives the account fresh "http"
// credentials and starts an OAuth object, slotOpenBrowser() sends the user to the browser,
// asyncAuthResult() stores user and tokens and emits connectToSKUrl(), and getCredentials() later
// builds the credentials from the stored values. The wizard confirms through setConnected() and
// moves on itself, as Next stays off here. The OAuth object lives from initializePage() to
// cleanupPage(), so slots that use it test the pointer first.
SkarvelOAuthCredsPage::SkarvelOAuthCredsPage()
    : AbstractCredentialsWizardPage()
    , _ui(std::make_unique<Ui_SkarvelOAuthCredsPage>())
{
    _ui->setupUi(this);
    _ui->topLabel->hide();
    _ui->bottomLabel->hide();

    const Theme *theme = Theme::instance();
    WizardCommon::setupCustomMedia(theme->customMedia(Theme::SKSetupTop), _ui->topLabel);
    WizardCommon::setupCustomMedia(theme->customMedia(Theme::SKSetupBottom), _ui->bottomLabel);
    WizardCommon::initErrorLabel(_ui->errorLabel);

    setTitle(WizardCommon::titleTemplate().arg(tr("Connect to %1").arg(theme->appNameGUI())));
    setSubTitle(WizardCommon::subTitleTemplate().arg(tr("Log in in your browser")));

    connect(_ui->openLinkButton, &QCommandLinkButton::clicked, this, &SkarvelOAuthCredsPage::slotOpenBrowser);
    connect(_ui->copyLinkButton, &QCommandLinkButton::clicked, this, &SkarvelOAuthCredsPage::slotCopyLinkToClipboard);
}

SkarvelOAuthCredsPage::~SkarvelOAuthCredsPage() = default;

void SkarvelOAuthCredsPage::initializePage()
{
    auto *skarvelWizard = qobject_cast<SkarvelWizard *>(wizard());
    Q_ASSERT(skarvelWizard);
    const AccountPtr account = skarvelWizard->account();
    account->setCredentials(CredentialsFactory::create(QStringLiteral("http")));
    _asyncAuth = std::make_unique<OAuth>(account.data(), this);
    // Queued, because the NotSupported branch calls back(), which runs cleanupPage() and deletes
    // the OAuth object; a direct call would delete it while its own signal is still being
    // delivered.
    connect(_asyncAuth.get(), &OAuth::result, this, &SkarvelOAuthCredsPage::asyncAuthResult, Qt::QueuedConnection);
    _asyncAuth->start();
}

void SkarvelOAuthCredsPage::asyncAuthResult(OAuth::Result result, const QString &user, const QString &token,
                                            const QString &refreshToken)
{
    auto *skarvelWizard = qobject_cast<SkarvelWizard *>(wizard());
    Q_ASSERT(skarvelWizard);
    switch (result) {
    case OAuth::NotSupported:
        // No browser or no local listener: log in with user name and password instead.
        skarvelWizard->back();
        // Has to follow back(): the wizard's setAuthType() ends in next(), which leaves from the
        // current page. From the setup page, with its type now Basic, that leads to the password
        // page.
        skarvelWizard->setAuthType(DetermineAuthTypeJob::Basic);
        break;
    case OAuth::Error:
        _ui->errorLabel->show();
        wizard()->show();
        break;
    case OAuth::LoggedIn:
        _token = token;
        _user = user;
        _refreshToken = refreshToken;
        // Comes after the three assignments, since a receiver may call getCredentials() at once
        // and that reads them.
        Q_EMIT connectToSKUrl(skarvelWizard->account()->url().toString());
        break;
    }
}

void SkarvelOAuthCredsPage::cleanupPage()
{
    // The base's reset to placeholder credentials is not wanted here; the listener goes.
    wizard()->show();
    _asyncAuth.reset();
}

int SkarvelOAuthCredsPage::nextId() const
{
    return AdvancedSetupPageId;
}

void SkarvelOAuthCredsPage::setConnected()
{
    wizard()->show();
}

AbstractCredentials *SkarvelOAuthCredsPage::getCredentials() const
{
    auto *skarvelWizard = qobject_cast<SkarvelWizard *>(wizard());
    Q_ASSERT(skarvelWizard);
    // Makes a new object on each call and keeps no pointer to it. The certificate bundle and its
    // password are those the setup page stored in the wizard.
    return new HttpCredentialsGui(_user, _token, _refreshToken, skarvelWizard->_clientCertBundle,
                                  skarvelWizard->_clientCertPassword);
}

bool SkarvelOAuthCredsPage::isComplete() const
{
    // The page moves on only when the wizard's check with the token succeeded.
    return false;
}

void SkarvelOAuthCredsPage::slotOpenBrowser()
{
    _ui->errorLabel->hide();
    auto *skarvelWizard = qobject_cast<SkarvelWizard *>(wizard());
    if (skarvelWizard && skarvelWizard->account())
        skarvelWizard->account()->clearCookieJar();
    if (_asyncAuth)
        _asyncAuth->openBrowser();
}

void SkarvelOAuthCredsPage::slotCopyLinkToClipboard()
{
    // toEncoded() yields plain ASCII with percent escapes, so the Latin-1 conversion loses
    // nothing.
    if (_asyncAuth)
        QGuiApplication::clipboard()->setText(QString::fromLatin1(_asyncAuth->authorisationLink().toEncoded()));
}

} // namespace SKV
