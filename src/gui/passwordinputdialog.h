// SPDX-License-Identifier: GPL-2.0-or-later
// Asks for the password of a share, with an optional description and error line; the caller
// owns it.
#pragma once

#include <QDialog>

class QLineEdit;

namespace SKV {

class PasswordInputDialog : public QDialog
{
    Q_OBJECT
public:
    PasswordInputDialog(const QString &description, const QString &error, QWidget *parent = nullptr);

    QString password() const;

private:
    QLineEdit *_password;
};

} // namespace SKV
