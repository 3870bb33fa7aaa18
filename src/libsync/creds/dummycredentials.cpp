// SPDX-License-Identifier: GPL-2.0-or-later
#include "dummycredentials.h"

#include "accessmanager.h"

namespace SKV {

// Answers the whole credentials interface without a server or keychain: it is ready at once,
// accepts every reply, and reports fetched() and asked() from inside the call that requests them.
// Callers must therefore connect to these signals before they call.
QString DummyCredentials::authType() const
{
    return QStringLiteral("dummy");
}

QString DummyCredentials::user() const
{
    return _user;
}

QString DummyCredentials::password() const
{
    return _password;
}

QNetworkAccessManager *DummyCredentials::createQNAM() const
{
    return new AccessManager;
}

bool DummyCredentials::ready() const
{
    return true;
}

bool DummyCredentials::stillValid(QNetworkReply *)
{
    return true;
}

void DummyCredentials::fetchFromKeychain()
{
    // Set first, so that a slot run by the signal already sees wasFetched() as true.
    _wasFetched = true;
    Q_EMIT fetched();
}

void DummyCredentials::askFromUser()
{
    Q_EMIT asked();
}

void DummyCredentials::persist()
{
}

void DummyCredentials::invalidateToken()
{
}

void DummyCredentials::forgetSensitiveData()
{
}

} // namespace SKV
