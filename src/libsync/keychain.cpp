// SPDX-License-Identifier: GPL-2.0-or-later
#include "keychain.h"

namespace SKV {

namespace {
// Keeps one process-wide pointer that setInstance() replaces and that a dying keychain clears only
// while it is still the installed one.
Keychain *installedKeychain = nullptr;
}

Keychain::~Keychain()
{
    if (installedKeychain == this)
        installedKeychain = nullptr;
}

Keychain *Keychain::instance()
{
    return installedKeychain;
}

void Keychain::setInstance(Keychain *keychain)
{
    installedKeychain = keychain;
}

} // namespace SKV
