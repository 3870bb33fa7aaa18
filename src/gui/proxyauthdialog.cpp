// SPDX-License-Identifier: GPL-2.0-or-later
#include "proxyauthdialog.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

namespace SKV {

// Lays out a user name and a password field below the address of the proxy, and offers what was
// typed through two getters. The dialog can be shown repeatedly: reset() and setProxyAddress()
// prepare it for the next request, and the getters stay usable after it closes. OK and Cancel only
// set the dialog's result, so the caller must check that before using the fields.
ProxyAuthDialog::ProxyAuthDialog(QWidget *parent)
    : QDialog(parent)
    , _proxyAddress(new QLabel(tr("TextLabel"), this))
    , _usernameEdit(new QLineEdit(this))
    , _passwordEdit(new QLineEdit(this))
{
    setWindowTitle(tr("Proxy authentication required"));
    resize(351, 141);
    _proxyAddress->setObjectName(QStringLiteral("proxyAddress"));
    // The address is shown literally; markup in a host name would otherwise be rendered as rich
    // text.
    _proxyAddress->setTextFormat(Qt::PlainText);
    _usernameEdit->setObjectName(QStringLiteral("usernameEdit"));
    _passwordEdit->setObjectName(QStringLiteral("passwordEdit"));
    _passwordEdit->setEchoMode(QLineEdit::Password);

    auto *layout = new QGridLayout(this);
    layout->addWidget(new QLabel(tr("The proxy server needs a username and password."), this), 0, 0, 1, 2);
    layout->addWidget(new QLabel(tr("Proxy:"), this), 2, 0);
    layout->addWidget(_proxyAddress, 2, 1);
    layout->addWidget(new QLabel(tr("Username:"), this), 3, 0);
    layout->addWidget(_usernameEdit, 3, 1);
    layout->addWidget(new QLabel(tr("Password:"), this), 4, 0);
    layout->addWidget(_passwordEdit, 4, 1);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    layout->addWidget(buttons, 5, 0, 1, 2);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void ProxyAuthDialog::setProxyAddress(const QString &address)
{
    _proxyAddress->setText(address);
}

QString ProxyAuthDialog::username() const
{
    return _usernameEdit->text();
}

QString ProxyAuthDialog::password() const
{
    return _passwordEdit->text();
}

void ProxyAuthDialog::reset()
{
    // A reused dialog would otherwise keep the focus where the last user action left it.
    _usernameEdit->setFocus();
    _usernameEdit->clear();
    _passwordEdit->clear();
}

} // namespace SKV
