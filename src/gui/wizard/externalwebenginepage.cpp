// SPDX-License-Identifier: GPL-2.0-or-later
#include "externalwebenginepage.h"

#include "guiutility.h"

namespace SKV {

// Answers each navigation request with a refusal after passing the address on.
ExternalWebEnginePage::ExternalWebEnginePage(QWebEngineProfile *profile, QObject *parent)
    : QWebEnginePage(profile, parent)
{
}

bool ExternalWebEnginePage::acceptNavigationRequest(const QUrl &url, QWebEnginePage::NavigationType type, bool isMainFrame)
{
    Q_UNUSED(type)
    Q_UNUSED(isMainFrame)
    Utility::openBrowser(url);
    // Deferred, because the engine is still inside this call on the page.
    deleteLater();
    return false;
}

} // namespace SKV
