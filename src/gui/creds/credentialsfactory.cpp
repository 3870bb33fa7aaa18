// SPDX-License-Identifier: GPL-2.0-or-later
#include "credentialsfactory.h"

#include "creds/dummycredentials.h"
#include "httpcredentialsgui.h"
#include "webflowcredentials.h"

#include <QLoggingCategory>

namespace SKV {

// Maps a stored type name to a new credentials object and falls back to dummy credentials, so the
// caller gets an object for any name.
Q_LOGGING_CATEGORY(lcGuiCredentials, "corvane.gui.credentials", QtInfoMsg)

AbstractCredentials *CredentialsFactory::create(const QString &type)
{
    // The names are stored in the configuration: compared exactly.
    if (type.isEmpty() || type == QLatin1String("http"))
        return new HttpCredentialsGui;
    if (type == QLatin1String("dummy"))
        return new DummyCredentials;
    if (type == QLatin1String("webflow"))
        return new WebFlowCredentials;
    // A name in another case, such as "Webflow", ends up here too.
    qCWarning(lcGuiCredentials, "Unknown credentials type: %s", qPrintable(type));
    return new DummyCredentials;
}

} // namespace SKV
