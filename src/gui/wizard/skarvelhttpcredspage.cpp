// SPDX-License-Identifier: GPL-2.0-or-later
#include "skarvelhttpcredspage.h"

#include "account.h"
#include "creds/httpcredentialsgui.h"
#include "qprogressindicator.h"
#include "skarvelwizard.h"
#include "theme.h"
#include "ui_skarvelhttpcredspage.h"
#include "wizardcommon.h"
#include "wizardpageid.h"

namespace SKV {

namespace {
// Collects a user name and password and has them checked in a two-step exchange with the driver.
// initializePage prefills the form from existing credentials or from an address such as
// user:password@host, then strips that part from the address field and the account. The first
// validatePage emits connectToSKUrl and holds the wizard; the driver answers through setConnected
// or setErrorString. _connected carries a success over to the next validatePage, which lets the
// wizard on.
const char urlField[] = "SKUrl";

// The address with "user:password@" taken out of its authority; anything else stays as typed.
QString withoutUserInfo(const QString &address)
{
    const int schemeEnd = address.indexOf(QLatin1String("://"));
    const int authorityStart = schemeEnd < 0 ? 0 : schemeEnd + 3;
    int authorityEnd = authorityStart;
    while (authorityEnd < address.size() && !QStringLiteral("/?#").contains(address.at(authorityEnd)))
        ++authorityEnd;
    const int at = address.lastIndexOf(QLatin1Char('@'), authorityEnd - 1);
    if (authorityEnd == authorityStart || at < authorityStart)
        return address;
    return address.left(authorityStart) + address.mid(at + 1);
}

// The address as a URL; a typed address may lack its scheme.
QUrl addressUrl(const QString &address)
{
    if (address.contains(QLatin1String("://")))
        return QUrl(address);
    // Without a scheme in front, QUrl would read "ann:pw@host" as scheme "ann" and find no user
    // name.
    return QUrl(QStringLiteral("https://") + address);
}
} // namespace

// The parent is cast once here, and initializePage and validatePage use the result unchecked, so
// the page needs a SkarvelWizard as its parent.
SkarvelHttpCredsPage::SkarvelHttpCredsPage(QWidget *parent)
    : AbstractCredentialsWizardPage(parent)
    , _ui(new Ui_SkarvelHttpCredsPage)
    , _progressIndi(new QProgressIndicator(this))
    , _skarvelWizard(qobject_cast<SkarvelWizard *>(parent))
{
    _ui->setupUi(this);

    // The asterisk makes a field mandatory: the page counts as complete only once the value
    // differs from the one at registration, so register before filling in any text.
    registerField(QStringLiteral("SKUser*"), _ui->leUsername);
    registerField(QStringLiteral("SKPasswd*"), _ui->lePassword);

    const Theme *theme = Theme::instance();
    switch (theme->userIDType()) {
    case Theme::UserIDUserName:
        break;
    case Theme::UserIDEmail:
        _ui->usernameLabel->setText(tr("&Email"));
        break;
    case Theme::UserIDCustom:
        _ui->usernameLabel->setText(theme->customUserID());
        break;
    }
    _ui->leUsername->setPlaceholderText(theme->userIDHint());

    setTitle(WizardCommon::titleTemplate().arg(tr("Connect to %1").arg(theme->appNameGUI())));
    setSubTitle(WizardCommon::subTitleTemplate().arg(tr("Enter user credentials")));

    _ui->resultLayout->addWidget(_progressIndi);
    stopSpinner();
    setupCustomization();

    // The spinner follows the palette, so that it stays visible on a dark window.
    if (_skarvelWizard)
        connect(_skarvelWizard, &SkarvelWizard::styleChanged, this, &SkarvelHttpCredsPage::slotStyleChanged);
}

SkarvelHttpCredsPage::~SkarvelHttpCredsPage() = default;

void SkarvelHttpCredsPage::setupCustomization()
{
    WizardCommon::setupTopAndBottomMedia(_ui->topLabel, _ui->bottomLabel);
}

// Prefilling must come before the stripping, because fillFromAddress reads the user info from the
// same account URL and address field that are cleaned afterwards.
void SkarvelHttpCredsPage::initializePage()
{
    WizardCommon::initErrorLabel(_ui->errorLabel);

    const AccountPtr account = _skarvelWizard->account();
    if (auto *httpCreds = qobject_cast<HttpCredentials *>(account->credentials())) {
        const QString user = httpCreds->fetchUser();
        if (!user.isEmpty())
            _ui->leUsername->setText(user);
    } else {
        fillFromAddress();
    }
    // User info typed in the address ends here: it must not reach the driver, logs or the
    // stored account.
    const QString address = field(QLatin1String(urlField)).toString();
    const QString cleanAddress = withoutUserInfo(address);
    if (cleanAddress != address)
        setField(QLatin1String(urlField), cleanAddress);
    if (!account->url().userInfo().isEmpty())
        account->setUrl(account->url().adjusted(QUrl::RemoveUserInfo));

    const QString appPasswordText = HttpCredentialsGui::requestAppPasswordText(account.data());
    _ui->tokenLabel->setText(appPasswordText);
    _ui->tokenLabel->setVisible(!appPasswordText.isEmpty());
    _ui->leUsername->setFocus();
}

void SkarvelHttpCredsPage::fillFromAddress()
{
    QUrl url = _skarvelWizard->account()->url();
    if (url.userName().isEmpty())
        url = addressUrl(_skarvelWizard->skUrl());

    // Decoding turns "p%40w" back into "p@w", the form a user would type. An empty part leaves its
    // line edit as it is.
    const QString user = url.userName(QUrl::FullyDecoded);
    if (!user.isEmpty())
        _ui->leUsername->setText(user);
    const QString password = url.password(QUrl::FullyDecoded);
    if (!password.isEmpty())
        _ui->lePassword->setText(password);
}

void SkarvelHttpCredsPage::cleanupPage()
{
    _ui->leUsername->clear();
    _ui->lePassword->clear();
}

bool SkarvelHttpCredsPage::validatePage()
{
    if (_ui->leUsername->text().isEmpty() || _ui->lePassword->text().isEmpty())
        return false;

    // Consumes the success reported by setConnected, so coming back to this page and pressing Next
    // starts a new check.
    if (_connected) {
        _connected = false;
        Q_EMIT completeChanged();
        stopSpinner();
        return true;
    }

    _ui->errorLabel->hide();
    // The spinner starts before the signal goes out, because a directly connected driver may
    // answer during the emit, and its answer stops the spinner.
    startSpinner();
    // Emptied before the check, so that cookies from an earlier attempt play no part in it.
    _skarvelWizard->account()->clearCookieJar();
    Q_EMIT completeChanged();
    Q_EMIT connectToSKUrl(field(QLatin1String(urlField)).toString().simplified());
    return false;
}

int SkarvelHttpCredsPage::nextId() const
{
    return AdvancedSetupPageId;
}

// Only records the success and does not move the wizard; that takes another validatePage call.
void SkarvelHttpCredsPage::setConnected()
{
    _connected = true;
    stopSpinner();
}

void SkarvelHttpCredsPage::setErrorString(const QString &err)
{
    if (err.isEmpty()) {
        _ui->errorLabel->setVisible(false);
    } else {
        _ui->errorLabel->setVisible(true);
        _ui->errorLabel->setText(err);
    }
    Q_EMIT completeChanged();
    stopSpinner();
}

// Builds a new object on each call from the current form text and the wizard's client certificate,
// and keeps no pointer to it. Call it before cleanupPage clears the form.
AbstractCredentials *SkarvelHttpCredsPage::getCredentials() const
{
    return new HttpCredentialsGui(_ui->leUsername->text(), _ui->lePassword->text(),
                                  _skarvelWizard->_clientCertBundle, _skarvelWizard->_clientCertPassword);
}

void SkarvelHttpCredsPage::slotStyleChanged()
{
    _progressIndi->setColor(QGuiApplication::palette().color(QPalette::Text));
}

void SkarvelHttpCredsPage::startSpinner()
{
    _ui->resultLayout->setEnabled(true);
    _progressIndi->setVisible(true);
    _progressIndi->startAnimation();
}

void SkarvelHttpCredsPage::stopSpinner()
{
    // A disabled layout ignores changes to its widgets, so it is switched off before the spinner
    // is hidden, and startSpinner enables it before showing the spinner.
    _ui->resultLayout->setEnabled(false);
    _progressIndi->setVisible(false);
    _progressIndi->stopAnimation();
}

} // namespace SKV
