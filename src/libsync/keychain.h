// SPDX-License-Identifier: GPL-2.0-or-later
// The one way into the desktop keychain: an abstract store that carries out read, write and
// delete jobs asynchronously. The program installs one implementation at start (tests install
// an in-memory one); the process keeps it until it is replaced, and does not own it.
#pragma once

#include <QObject>

namespace SKV {

class KeychainJob;

class Keychain
{
public:
    virtual ~Keychain();

    // The installed keychain, or null while none is installed.
    static Keychain *instance();
    // Installs the keychain every later job uses; null uninstalls it. Not owned.
    static void setInstance(Keychain *keychain);

    // Carries the job out. The implementation must report through KeychainJob::complete()
    // later, from the event loop, and never within this call.
    virtual void run(KeychainJob *job) = 0;
};

} // namespace SKV
