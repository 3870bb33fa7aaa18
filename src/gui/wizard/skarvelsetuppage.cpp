// SPDX-License-Identifier: GPL-2.0-or-later
#include "skarvelsetuppage.h"

#include "account.h"
#include "addcertificatedialog.h"
#include "qprogressindicator.h"
#include "skarvelconnectionmethoddialog.h"
#include "skarvelwizard.h"
#include "theme.h"
#include "ui_skarvelsetuppage.h"
#include "userprompt.h"
#include "wizardcommon.h"
#include "wizardpageid.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QFile>
#include <QPushButton>
#include <QSslCertificate>
#include <QSslKey>
#include <QTimer>
#include <QUrl>

namespace SKV {

namespace {
// Drives the address step as two passes of validatePage(). The first completes and tests the
// address, emits determineAuthType() and returns false, so the wizard stays here. The answer
// arrives either as setAuthType(), after which a second pass returns true and nextId() maps the
// stored type to a page, or as setErrorString(), which ends the check or starts another.
// _authTypeKnown tells the passes apart and is cleared when the address text changes; _checking
// keeps Next off while an answer is pending.
constexpr QLatin1String indexPhp("index.php");
}

// The parent is kept as _skarvelWizard and not passed to the base class: wizard() stays null until
// the wizard adds the page with setPage(), yet slotUrlChanged() already runs in this constructor.
SkarvelSetupPage::SkarvelSetupPage(QWidget *parent)
    : QWizardPage()
    , _ui(new Ui::SkarvelSetupPage)
    , _progressIndi(new QProgressIndicator(this))
    , _skarvelWizard(qobject_cast<SkarvelWizard *>(parent))
    , _addCertDial(new AddCertificateDialog(this))
{
    _ui->setupUi(this);
    WizardCommon::setHeadingFont(_ui->serverAddressLabel);

    const Theme *theme = Theme::instance();
    //: %1 will be replaced with the application name
    _ui->serverAddressDescriptionLabel->setText(
        tr("The link to your %1 web interface when you open it in the browser.").arg(theme->appNameGUI()));

    // The postfix and hint apply only without a preset server address. A preset one stays editable
    // unless the theme forces it, which locks the field.
    if (theme->overrideServerUrl().isEmpty()) {
        _ui->leUrl->setPostfix(theme->wizardUrlPostfix());
        if (!theme->wizardUrlHint().isEmpty())
            _ui->leUrl->setPlaceholderText(theme->wizardUrlHint());
    } else if (theme->forceOverrideServerUrl()) {
        _ui->leUrl->setEnabled(false);
    }

    // The asterisk marks the field as mandatory, but isComplete() is overridden and decides alone
    // when Next is on. SkarvelWizard::skUrl() reads the field under this name.
    registerField(QStringLiteral("SKUrl*"), _ui->leUrl);

    QSizePolicy spinnerPolicy = _progressIndi->sizePolicy();
    // A hidden spinner keeps its room, so the page does not jump when a check starts or ends.
    spinnerPolicy.setRetainSizeWhenHidden(true);
    _progressIndi->setSizePolicy(spinnerPolicy);
    _ui->progressLayout->addWidget(_progressIndi);
    stopSpinner();

    setupCustomization();

    slotUrlChanged(QString());

    connect(_ui->leUrl, &QLineEdit::textChanged, this, &SkarvelSetupPage::slotUrlChanged);
    connect(_ui->leUrl, &QLineEdit::editingFinished, this, &SkarvelSetupPage::slotUrlEditFinished);
    connect(_addCertDial, &QDialog::accepted, this, &SkarvelSetupPage::slotCertificateAccepted);
}

SkarvelSetupPage::~SkarvelSetupPage() = default;

void SkarvelSetupPage::setupCustomization()
{
    WizardCommon::setupTopAndBottomMedia(_ui->topLabel, _ui->bottomLabel);

    // Text and background are set as a pair; with only one of them fixed, a dark palette could
    // leave the address unreadable.
    QPalette pal = _ui->leUrl->palette();
    pal.setColor(QPalette::Text, Qt::black);
    pal.setColor(QPalette::Base, Qt::white);
    _ui->leUrl->setPalette(pal);
}

void SkarvelSetupPage::initializePage()
{
    customizeStyle();
    WizardCommon::initErrorLabel(_ui->errorLabel);

    // Forgets the answer of an earlier run, so validatePage() asks the server again.
    _authTypeKnown = false;
    _checking = false;

    QAbstractButton *nextButton = wizard() ? wizard()->button(QWizard::NextButton) : nullptr;
    if (auto *pushButton = qobject_cast<QPushButton *>(nextButton))
        pushButton->setDefault(true);
    _ui->leUrl->setFocus();

    const Theme *theme = Theme::instance();
    if (theme->overrideServerUrl().isEmpty())
        return;
    if (!theme->forceOverrideServerUrl()) {
        // Only a confirmation is left to the user; the wizard focuses the page after this.
        if (nextButton)
            QTimer::singleShot(0, nextButton, [nextButton] { nextButton->setFocus(); });
        return;
    }
    // With a forced address there is nothing to enter: the check starts right here, and its false
    // result is ignored because the page change comes later from the wizard's setAuthType(). As a
    // commit page it shows the Commit button in place of Next, hence the same label, and the next
    // page cannot go back to it.
    setCommitPage(true);
    setButtonText(QWizard::CommitButton, tr("&Next >"));
    validatePage();
    // The wizard shows the page after this; hide it once that happened.
    QTimer::singleShot(0, this, [this] { setVisible(false); });
}

// Runs on each change of the text, typed or set by code. Whatever login type was found belonged to
// the old address, so it is dropped and the next validatePage() checks anew.
void SkarvelSetupPage::slotUrlChanged(const QString &text)
{
    if (_skarvelWizard) {
        if (auto *nextButton = qobject_cast<QPushButton *>(_skarvelWizard->button(QWizard::NextButton)))
            nextButton->setDefault(true);
    }
    _authTypeKnown = false;

    // The address of the web interface is often pasted with these endings.
    QString newText = text;
    if (text.endsWith(indexPhp))
        newText.chop(indexPhp.size());
    if (_skarvelWizard && _skarvelWizard->account()) {
        QString davPath = _skarvelWizard->account()->davPath();
        if (text.endsWith(davPath))
            newText.chop(davPath.length());
        // The DAV path is also matched without its final slash: for a path "x/dav/", a text ending
        // in "x/dav" loses those 5 characters.
        if (davPath.endsWith(QLatin1Char('/'))) {
            davPath.chop(1);
            if (text.endsWith(davPath))
                newText.chop(davPath.length());
        }
    }
    // setText() enters this slot again with the shorter text. That ends as soon as no ending
    // matches, because then nothing is set.
    if (newText != text)
        _ui->leUrl->setText(newText);
}

void SkarvelSetupPage::slotUrlEditFinished()
{
    const QString url = _ui->leUrl->fullText();
    if (!url.isEmpty() && QUrl(url).isRelative())
        _ui->leUrl->setFullText(QStringLiteral("https://") + url);
}

bool SkarvelSetupPage::isComplete() const
{
    return !_ui->leUrl->text().isEmpty() && !_checking;
}

bool SkarvelSetupPage::validatePage()
{
    // Second pass, reached through the next() call in the wizard's setAuthType(). The flag stays
    // set, so a user who comes back and leaves the address as it was moves on without a new check.
    if (_authTypeKnown) {
        stopSpinner();
        _checking = false;
        Q_EMIT completeChanged();
        return true;
    }

    // Next can be triggered without the field having lost focus, so the scheme is completed here
    // too before the address is read.
    slotUrlEditFinished();
    const QString u = url();
    const QUrl qurl(u);
    if (!qurl.isValid() || qurl.host(QUrl::FullyDecoded).isEmpty()) {
        setErrorString(tr("Server address does not seem to be valid"), false);
        return false;
    }

    setErrorString(QString(), false);
    // Set only after the setErrorString() call above, which resets _checking and stops the
    // spinner; the other way round the check would run with Next on.
    _checking = true;
    startSpinner();
    Q_EMIT completeChanged();
    Q_EMIT determineAuthType(u);
    return false;
}

// Must agree with the switch in SkarvelWizard::setAuthType(): that one picks the page asked for
// credentials, this one the page shown. Both send Basic and NoAuthType to the password page.
int SkarvelSetupPage::nextId() const
{
    switch (_authType) {
    case DetermineAuthTypeJob::WebViewFlow:
        return WebViewPageId;
    case DetermineAuthTypeJob::OAuth:
        return OAuthCredsPageId;
    case DetermineAuthTypeJob::LoginFlowV2:
        return Flow2AuthCredsPageId;
    case DetermineAuthTypeJob::NoAuthType:
    case DetermineAuthTypeJob::Basic:
        break;
    }
    return HttpCredsPageId;
}

// A changed text passes through slotUrlChanged(), which forgets the login type, so call this
// before setAuthType() and not after it.
void SkarvelSetupPage::setServerUrl(const QString &url)
{
    _skServer = url;
    if (_skServer.isEmpty()) {
        _ui->leUrl->clear();
        return;
    }
    _ui->leUrl->setText(_skServer);
}

void SkarvelSetupPage::setAuthType(DetermineAuthTypeJob::AuthType type)
{
    _authTypeKnown = true;
    _authType = type;
    stopSpinner();
}

QString SkarvelSetupPage::url() const
{
    return _ui->leUrl->fullText().simplified();
}

// An empty err clears the label and ends the check. Otherwise the error is shown, after the
// connection-method question if the address is https and retryHTTPonly is set.
void SkarvelSetupPage::setErrorString(const QString &err, bool retryHTTPonly, bool offerPlainHttp)
{
    if (err.isEmpty()) {
        _ui->errorLabel->setVisible(false);
    } else {
        bool recheckStarted = false;
        QUrl url(_ui->leUrl->fullText());
        if (retryHTTPonly && url.scheme() == QLatin1String("https")) {
            SkarvelConnectionMethodDialog dialog;
            // A user name or password typed into the address is kept out of the dialog.
            dialog.setUrl(url.adjusted(QUrl::RemoveUserInfo));
            dialog.setPlainHttpOffered(offerPlainHttp);
            const int method = UserPrompt::instance()->execDialog(dialog, QStringLiteral("connection-method"));
            switch (method) {
            case SkarvelConnectionMethodDialog::RetryWithoutTls:
                if (!offerPlainHttp)
                    break;
                url.setScheme(QStringLiteral("http"));
                _ui->leUrl->setFullText(url.toString());
                // The new check runs while this error stays on show.
                if (wizard())
                    wizard()->next();
                // next() runs validatePage(), which sets _checking if the http address passed its
                // test and clears it if not. So a rejected address takes the normal way out below,
                // with Next on again.
                recheckStarted = _checking;
                break;
            case SkarvelConnectionMethodDialog::UseClientCertificate:
                _addCertDial->show();
                break;
            default:
                break;
            }
        }
        _ui->errorLabel->setVisible(true);
        _ui->errorLabel->setText(err);
        // Keeps Next off and the spinner turning while the check started above runs.
        if (recheckStarted)
            return;
    }
    _checking = false;
    Q_EMIT completeChanged();
    stopSpinner();
}

void SkarvelSetupPage::startSpinner()
{
    _ui->progressLayout->setEnabled(true);
    _progressIndi->setVisible(true);
    _progressIndi->startAnimation();
}

void SkarvelSetupPage::stopSpinner()
{
    _ui->progressLayout->setEnabled(false);
    _progressIndi->setVisible(false);
    _progressIndi->stopAnimation();
}

void SkarvelSetupPage::slotCertificateAccepted()
{
    QFile certFile(_addCertDial->getCertificatePath());
    QByteArray bundle;
    // An unreadable file leaves the bundle empty; the import then fails and the user gets the same
    // message as for a wrong password.
    if (certFile.open(QIODevice::ReadOnly))
        bundle = certFile.readAll();
    const QByteArray password = _addCertDial->getCertificatePasswd().toLocal8Bit();

    QBuffer buffer(&bundle);
    buffer.open(QIODevice::ReadOnly);
    QSslKey key;
    QSslCertificate certificate;
    QList<QSslCertificate> caCertificates;
    if (_skarvelWizard && QSslCertificate::importPkcs12(&buffer, &key, &certificate, &caCertificates, password)) {
        // Written only after a successful import, so a failed attempt leaves an earlier
        // certificate in the wizard untouched.
        _skarvelWizard->_clientSslKey = key;
        _skarvelWizard->_clientSslCertificate = certificate;
        _skarvelWizard->_clientSslCaCertificates = caCertificates;
        _skarvelWizard->_clientCertBundle = bundle;
        _skarvelWizard->_clientCertPassword = password;
        _addCertDial->reinit();
        // While the login type is unknown this starts a new check of the same address, without the
        // user pressing Next.
        validatePage();
        return;
    }
    _addCertDial->showErrorMessage(tr("Could not load certificate. Maybe wrong password?"));
    _addCertDial->show();
}

void SkarvelSetupPage::slotStyleChanged()
{
    customizeStyle();
}

void SkarvelSetupPage::customizeStyle()
{
    _ui->logoLabel->setPixmap(Theme::instance()->wizardApplicationLogo());
    const bool darkBackground = Theme::isDarkColor(palette().color(QPalette::Window));
    _progressIndi->setColor(darkBackground ? Qt::white : Qt::black);
    WizardCommon::customizeHintLabel(_ui->serverAddressDescriptionLabel);
}

} // namespace SKV
