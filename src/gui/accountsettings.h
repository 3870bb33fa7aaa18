// SPDX-License-Identifier: GPL-2.0-or-later
// The settings window's page for one account.
#pragma once

#include <QPointer>
#include <QWidget>

namespace SKV {

class AccountState;

class AccountSettings : public QWidget
{
    Q_OBJECT
public:
    explicit AccountSettings(AccountState *accountState, QWidget *parent = nullptr);

    AccountState *accountsState() const { return _accountState; }

Q_SIGNALS:
    void folderChanged();
    void openFolderAlias(const QString &alias);
    void showIssuesList(SKV::AccountState *accountState);

public Q_SLOTS:
    void slotStyleChanged();

private:
    QPointer<AccountState> _accountState;
};

} // namespace SKV
