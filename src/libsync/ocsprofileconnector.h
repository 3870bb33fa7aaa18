// SPDX-License-Identifier: GPL-2.0-or-later
// Fetches the hovercard of one user and then its action icons, rendered from SVG and cached
// process-wide by icon URL. Owned by whoever shows the profile menu.
#pragma once

#include "accountfwd.h"
#include "hovercard.h"

#include <QJsonDocument>
#include <QLoggingCategory>
#include <QObject>

namespace SKV {

Q_DECLARE_LOGGING_CATEGORY(lcOcsProfileConnector)

class OcsProfileConnector : public QObject
{
    Q_OBJECT
public:
    explicit OcsProfileConnector(AccountPtr account, QObject *parent = nullptr);

    void fetchHovercard(const QString &userId);
    const Hovercard &hovercard() const;

    // Only web and mail links are offered for opening.
    static bool isAllowedLink(const QUrl &link);

Q_SIGNALS:
    void error();
    void hovercardFetched();
    void iconLoaded(std::size_t hovercardActionIndex);

private:
    void onHovercardFetched(const QJsonDocument &json, int statusCode);
    void fetchIcons();
    void startFetchIconJob(std::size_t hovercardActionIndex);
    void loadHovercardActionIcon(std::size_t hovercardActionIndex, const QByteArray &iconData);
    void setHovercardActionIcon(std::size_t index, const QPixmap &pixmap);

    AccountPtr _account;
    Hovercard _currentHovercard;
};

} // namespace SKV
