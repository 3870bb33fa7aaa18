// SPDX-License-Identifier: GPL-2.0-or-later
// One managed account whose server themes the tray with its colours: while it lives, its tray
// user is the current one of the user model (no other account may be configured).
#pragma once

#include "accountmanager.h"
#include "usermodel.h"

#include <QColor>
#include <QUrl>
#include <QVariantMap>

namespace SKV {
namespace Test {

class TrayAccount
{
public:
    explicit TrayAccount(const QColor &header = QColor(0x00, 0x82, 0xc9), const QColor &headerText = Qt::white)
    {
        AccountPtr account = AccountManager::createAccount();
        account->setUrl(QUrl(QStringLiteral("https://tray.example")));
        account->setDavUser(QStringLiteral("tray"));
        state = AccountManager::instance()->addAccount(account);
        setColours(header, headerText);
    }
    ~TrayAccount() { AccountManager::instance()->deleteAccount(state); }
    TrayAccount(const TrayAccount &) = delete;
    TrayAccount &operator=(const TrayAccount &) = delete;

    void setColours(const QColor &header, const QColor &headerText)
    {
        state->account()->setCapabilities({{QStringLiteral("theming"),
                                            QVariantMap{{QStringLiteral("color"), header.name()},
                                                        {QStringLiteral("color-text"), headerText.name()}}}});
    }

    AccountState *state = nullptr;
};

} // namespace Test
} // namespace SKV
