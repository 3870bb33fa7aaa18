// SPDX-License-Identifier: GPL-2.0-or-later
// Stands in for a new window or tab of the login browser: it loads nothing, hands the address
// to the desktop browser and then deletes itself.
#pragma once

#include <QWebEnginePage>

namespace SKV {

class ExternalWebEnginePage : public QWebEnginePage
{
    Q_OBJECT
public:
    explicit ExternalWebEnginePage(QWebEngineProfile *profile, QObject *parent = nullptr);

protected:
    bool acceptNavigationRequest(const QUrl &url, QWebEnginePage::NavigationType type, bool isMainFrame) override;
};

} // namespace SKV
