// SPDX-License-Identifier: GPL-2.0-or-later
// Turns the authentication type stored with an account into a fresh credentials object. The
// caller owns the result until the account takes it over.
#pragma once

#include <QString>

namespace SKV {

class AbstractCredentials;

namespace CredentialsFactory {

AbstractCredentials *create(const QString &type);

} // namespace CredentialsFactory
} // namespace SKV
