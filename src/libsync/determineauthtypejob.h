// SPDX-License-Identifier: GPL-2.0-or-later
// Finds the login procedure a server expects from three unauthenticated probes (server root,
// WebDAV files URL, capabilities) and the known server version. Created by the wizard and the
// credential flows; the job owns its probes and deletes itself after reporting.
#pragma once

#include "accountfwd.h"

#include <QLoggingCategory>
#include <QObject>

namespace SKV {

class DetermineAuthTypeJob : public QObject
{
    Q_OBJECT

public:
    enum AuthType { NoAuthType = 0, WebViewFlow = 1, Basic = 2, OAuth = 3, LoginFlowV2 = 4 };
    Q_ENUM(AuthType)

    explicit DetermineAuthTypeJob(AccountPtr account, QObject *parent = nullptr);

    void start();

Q_SIGNALS:
    void authType(SKV::DetermineAuthTypeJob::AuthType type);

private:
    void checkAllDone();

    AccountPtr _account;
    AuthType _resultGet = NoAuthType;
    AuthType _resultPropfind = NoAuthType;
    AuthType _resultOldFlow = NoAuthType;
    bool _getDone = false;
    bool _propfindDone = false;
    bool _oldFlowDone = false;
};

} // namespace SKV
