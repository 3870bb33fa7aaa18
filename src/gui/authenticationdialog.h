// SPDX-License-Identifier: GPL-2.0-or-later
// A plain user-name-and-password prompt for a realm at a host; the caller owns it.
#pragma once

#include <QDialog>

class QLineEdit;

namespace SKV {

class AuthenticationDialog : public QDialog
{
    Q_OBJECT
public:
    AuthenticationDialog(const QString &realm, const QString &domain, QWidget *parent = nullptr);

    QString user() const;
    QString password() const;

private:
    QLineEdit *_user;
    QLineEdit *_password;
};

} // namespace SKV
