// SPDX-License-Identifier: GPL-2.0-or-later
#include "skarvelsetuppage.h"

#include "ui_skarvelsetuppage.h"
#include "wizardpageid.h"

namespace SKV {

SkarvelSetupPage::SkarvelSetupPage(QWidget *parent)
    : QWizardPage()
    , _ui(new Ui::SkarvelSetupPage)
{
    Q_UNUSED(parent)
    _ui->setupUi(this);
    registerField(QStringLiteral("SKUrl*"), _ui->leUrl);
}

SkarvelSetupPage::~SkarvelSetupPage() = default;

void SkarvelSetupPage::initializePage()
{
}

bool SkarvelSetupPage::validatePage()
{
    return _authTypeKnown;
}

bool SkarvelSetupPage::isComplete() const
{
    return !_ui->leUrl->text().isEmpty() && !_checking;
}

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

void SkarvelSetupPage::setServerUrl(const QString &url)
{
    _skServer = url;
    _ui->leUrl->setText(url);
}

void SkarvelSetupPage::setAuthType(DetermineAuthTypeJob::AuthType type)
{
    _authTypeKnown = true;
    _authType = type;
}

QString SkarvelSetupPage::url() const
{
    return _ui->leUrl->text().simplified();
}

void SkarvelSetupPage::setErrorString(const QString &err, bool retryHTTPonly, bool offerPlainHttp)
{
    Q_UNUSED(retryHTTPonly)
    Q_UNUSED(offerPlainHttp)
    _ui->errorLabel->setText(err);
    _checking = false;
    Q_EMIT completeChanged();
}

void SkarvelSetupPage::startSpinner()
{
}

void SkarvelSetupPage::stopSpinner()
{
}

void SkarvelSetupPage::slotCertificateAccepted()
{
}

void SkarvelSetupPage::slotStyleChanged()
{
}

void SkarvelSetupPage::slotUrlChanged(const QString &text)
{
    Q_UNUSED(text)
}

void SkarvelSetupPage::slotUrlEditFinished()
{
}

void SkarvelSetupPage::setupCustomization()
{
}

void SkarvelSetupPage::customizeStyle()
{
}

} // namespace SKV
