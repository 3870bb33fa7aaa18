// SPDX-License-Identifier: GPL-2.0-or-later
// Page 1 of the account setup wizard: the user types the server address, the page cleans it up,
// asks the driver to check it, shows the spinner and the errors, offers a retry without TLS or
// with a client certificate, and moves on to the login page of the server's login type.
#pragma once

#include "determineauthtypejob.h"

#include <QWizardPage>

#include <memory>

class QProgressIndicator;

namespace SKV {

namespace Ui {
class SkarvelSetupPage;
}

class AddCertificateDialog;
class SkarvelWizard;

class SkarvelSetupPage : public QWizardPage
{
    Q_OBJECT
public:
    explicit SkarvelSetupPage(QWidget *parent = nullptr);
    ~SkarvelSetupPage() override;

    void initializePage() override;
    bool validatePage() override;
    bool isComplete() const override;
    int nextId() const override;

    void setServerUrl(const QString &url);
    void setAuthType(SKV::DetermineAuthTypeJob::AuthType type);
    // The address field's full text (postfix included), simplified.
    QString url() const;

Q_SIGNALS:
    void determineAuthType(const QString &url);

public Q_SLOTS:
    // retryHTTPonly offers the connection-method question for an https address; offerPlainHttp
    // false leaves out its retry over plain http (after TLS failures).
    void setErrorString(const QString &err, bool retryHTTPonly, bool offerPlainHttp = true);
    void startSpinner();
    void stopSpinner();
    void slotCertificateAccepted();
    void slotStyleChanged();

protected Q_SLOTS:
    void slotUrlChanged(const QString &text);
    void slotUrlEditFinished();
    void setupCustomization();

private:
    void customizeStyle();

    std::unique_ptr<Ui::SkarvelSetupPage> _ui;
    QString _skServer;
    bool _authTypeKnown = false;
    bool _checking = false;
    DetermineAuthTypeJob::AuthType _authType = DetermineAuthTypeJob::Basic;
    QProgressIndicator *_progressIndi = nullptr;
    SkarvelWizard *_skarvelWizard = nullptr;
    AddCertificateDialog *_addCertDial = nullptr;
};

} // namespace SKV
