// SPDX-License-Identifier: GPL-2.0-or-later
// The connection state of one configured account. The account manager owns the states
// through AccountStatePtr; folders and the tray follow stateChanged.
// For now only the state value: the periodic connection checks are not built yet.
#pragma once

#include "accountfwd.h"

#include <QExplicitlySharedDataPointer>
#include <QObject>
#include <QSharedData>

namespace SKV {

class AccountState : public QObject, public QSharedData
{
    Q_OBJECT
public:
    enum State {
        SignedOut,
        Disconnected,
        Connected,
        ServiceUnavailable,
        MaintenanceMode,
        NetworkError,
        ConfigurationError,
        AskingCredentials,
    };
    Q_ENUM(State)

    explicit AccountState(AccountPtr account);
    ~AccountState() override;

    AccountPtr account() const { return _account; }
    State state() const { return _state; }
    bool isConnected() const { return _state == Connected; }

    // The system's network became active again.
    void systemOnlineConfigurationChanged();

Q_SIGNALS:
    void stateChanged(SKV::AccountState::State state);

private:
    AccountPtr _account;
    State _state = Disconnected;
};

using AccountStatePtr = QExplicitlySharedDataPointer<AccountState>;

} // namespace SKV

Q_DECLARE_METATYPE(SKV::AccountState *)
