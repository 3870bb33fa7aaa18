// SPDX-License-Identifier: GPL-2.0-or-later
#include "skarvelconnectionmethoddialog.h"

#include "ui_skarvelconnectionmethoddialog.h"
#include "utility.h"

#include <QUrl>

namespace SKV {

// Turns a button click into the dialog's result: each of the three buttons connected here ends the
// dialog through done() with its own Method value, which exec() hands back. Closing the window
// rejects the dialog, giving 0, the value of DialogClosed. setUrl and setPlainHttpOffered shape
// what the user sees, so they belong before exec().
SkarvelConnectionMethodDialog::SkarvelConnectionMethodDialog(QWidget *parent)
    : QDialog(parent, Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
    , _ui(new Ui::SkarvelConnectionMethodDialog)
{
    _ui->setupUi(this);
    connect(_ui->btnNoTLS, &QAbstractButton::clicked, this, &SkarvelConnectionMethodDialog::returnNoTLS);
    connect(_ui->btnClientSideTLS, &QAbstractButton::clicked, this, &SkarvelConnectionMethodDialog::returnClientSideTLS);
    connect(_ui->btnBack, &QAbstractButton::clicked, this, &SkarvelConnectionMethodDialog::returnBack);
}

SkarvelConnectionMethodDialog::~SkarvelConnectionMethodDialog() = default;

void SkarvelConnectionMethodDialog::setUrl(const QUrl &url)
{
    // The label text is HTML, so the address is escaped to keep its characters from being read as
    // markup; toDisplayString also leaves out a password.
    _ui->label->setText(tr("<html><head/><body><p>Failed to connect to the secure server address <em>%1</em>. How do you wish to proceed?</p></body></html>")
                            .arg(Utility::escape(url.toDisplayString())));
}

void SkarvelConnectionMethodDialog::setPlainHttpOffered(bool offered)
{
    _ui->btnNoTLS->setVisible(offered);
}

void SkarvelConnectionMethodDialog::returnNoTLS()
{
    done(RetryWithoutTls);
}

void SkarvelConnectionMethodDialog::returnClientSideTLS()
{
    done(UseClientCertificate);
}

void SkarvelConnectionMethodDialog::returnBack()
{
    done(ChangeUrl);
}

} // namespace SKV
