// SPDX-License-Identifier: GPL-2.0-or-later
// The lock button of the account page: its icon tells whether the server is reached over TLS, its
// menu (rebuilt on every opening) the server version, the session and the certificate chain.
#pragma once

#include <QPointer>
#include <QSslCertificate>
#include <QToolButton>

class QMenu;

namespace SKV {

class AccountState;

class SslButton : public QToolButton
{
    Q_OBJECT
public:
    explicit SslButton(QWidget *parent = nullptr);

    void updateAccountState(SKV::AccountState *accountState);

    // The submenu of one certificate; position 0 is the root, shown first.
    QMenu *buildCertMenu(QMenu *parent, const QSslCertificate &cert, const QList<QSslCertificate> &userApproved,
                         int position, const QList<QSslCertificate> &systemCaCertificates);

public Q_SLOTS:
    void slotUpdateMenu();

private:
    QPointer<AccountState> _accountState;
    QMenu *_menu;
};

} // namespace SKV
