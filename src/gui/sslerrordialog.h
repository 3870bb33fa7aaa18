// SPDX-License-Identifier: GPL-2.0-or-later
// What the user sees when a server's certificate fails verification: the dialog describes
// each certificate the account has not approved yet; the handler, owned by the account, runs
// it through the prompts and tells the account which certificates to approve.
#pragma once

#include "abstractsslerrorhandler.h"
#include "accountfwd.h"

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QSslCertificate>
#include <QSslError>
#include <QVector>

#include <memory>

namespace SKV {

class Ui_SslErrorDialog;
class SslErrorDialog;

class SslDialogErrorHandler : public AbstractSslErrorHandler
{
public:
    SslDialogErrorHandler();
    ~SslDialogErrorHandler() override;

    bool handleErrors(QList<QSslError> errors, const QSslConfiguration &conf, QList<QSslCertificate> *certs,
                      AccountPtr account) override;

private:
    struct OpenQuestion;
    // Questions whose dialog is open; a request that meets the same certificates meanwhile
    // waits for that answer instead of opening a second dialog.
    QVector<std::shared_ptr<OpenQuestion>> _open;
};

class SslErrorDialog : public QDialog
{
    Q_OBJECT
public:
    explicit SslErrorDialog(AccountPtr account, QWidget *parent = nullptr);
    ~SslErrorDialog() override;

    // True when nothing needs to be shown; otherwise fills the text browser and returns false.
    bool checkFailingCertsKnown(const QList<QSslError> &errors);
    // A digest as colon-separated hex pairs, a fixed number of pairs to a line, so that no line
    // breaks in the middle of a pair.
    static QString fingerprintLines(const QByteArray &digest);
    bool trustConnection();
    QList<QSslCertificate> unknownCerts() const { return _unknownCerts; }

private:
    QString certDiv(const QSslCertificate &cert) const;
    void fitToContent();
    QString styleSheet() const;

    bool _allTrusted = false;
    QList<QSslCertificate> _unknownCerts;
    Ui_SslErrorDialog *_ui;
    AccountPtr _account;
};

} // namespace SKV
