// SPDX-License-Identifier: GPL-2.0-or-later
#include "authenticationdialog.h"
#include "dialogbuttons.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace SKV {

// Prompts for a user name and password for a realm at a domain. The owner reads the answers
// through user() and password(), which return the fields' current text.
AuthenticationDialog::AuthenticationDialog(const QString &realm, const QString &domain, QWidget *parent)
    : QDialog(parent)
    , _user(new QLineEdit(this))
    , _password(new QLineEdit(this))
{
    setWindowTitle(tr("Authentication Required"));
    auto *layout = new QVBoxLayout(this);
    // Both values go into one arg() call, so a realm that itself contains "%2" is not expanded
    // again.
    auto *label = new QLabel(tr("Enter username and password for \"%1\" at %2.").arg(realm, domain), this);
    // Without this, QLabel would guess the format and could render markup contained in the realm.
    label->setTextFormat(Qt::PlainText);
    layout->addWidget(label);

    auto *form = new QFormLayout;
    form->addRow(tr("&Username:"), _user);
    form->addRow(tr("&Password:"), _password);
    _password->setEchoMode(QLineEdit::Password);
    layout->addLayout(form);

    layout->addWidget(okCancelButtons(this));
}

QString AuthenticationDialog::user() const
{
    return _user->text();
}

QString AuthenticationDialog::password() const
{
    return _password->text();
}

} // namespace SKV
