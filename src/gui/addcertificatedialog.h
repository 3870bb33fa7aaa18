// SPDX-License-Identifier: GPL-2.0-or-later
// Asks for a TLS client certificate bundle (PKCS#12) and its password. The setup wizard reads
// and checks the bundle itself and shows its errors here; the dialog opens no file.
#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;

namespace SKV {

class AddCertificateDialog : public QDialog
{
    Q_OBJECT
public:
    explicit AddCertificateDialog(QWidget *parent = nullptr);
    ~AddCertificateDialog() override;

    QString getCertificatePath() const;
    QString getCertificatePasswd() const;
    void showErrorMessage(const QString &message);
    void reinit();

private Q_SLOTS:
    void on_pushButtonBrowseCertificate_clicked();

private:
    QLineEdit *_certificatePath;
    QLineEdit *_certificatePassword;
    QLabel *_errorLabel;
};

} // namespace SKV
