// SPDX-License-Identifier: GPL-2.0-or-later
// Asks for the user name and password that a proxy wants. The proxy authentication handler
// owns the one dialog and shows it through the prompts seam.
#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;

namespace SKV {

class ProxyAuthDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ProxyAuthDialog(QWidget *parent = nullptr);

    void setProxyAddress(const QString &address);
    QString username() const;
    QString password() const;
    // Empties both fields and puts the focus on the user name.
    void reset();

private:
    QLabel *_proxyAddress;
    QLineEdit *_usernameEdit;
    QLineEdit *_passwordEdit;
};

} // namespace SKV
