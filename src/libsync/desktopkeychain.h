// SPDX-License-Identifier: GPL-2.0-or-later
// The keychain of the user's desktop (the Secret Service, reached through qt5keychain) behind
// the project's keychain interface. The program creates one at start and installs it; each
// keychain job becomes one qt5keychain job that reports back through the event loop.
#pragma once

#include "keychain.h"

#include <QLoggingCategory>
#include <QObject>

namespace QKeychain {
class Job;
}

namespace SKV {

Q_DECLARE_LOGGING_CATEGORY(lcDesktopKeychain)

class DesktopKeychain : public QObject, public Keychain
{
    Q_OBJECT
public:
    explicit DesktopKeychain(QObject *parent = nullptr);
    ~DesktopKeychain() override;

    void run(KeychainJob *job) override;

private:
    QKeychain::Job *createBackendJob(KeychainJob *job);
};

} // namespace SKV
