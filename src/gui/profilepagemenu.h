// SPDX-License-Identifier: GPL-2.0-or-later
// A popup of another user's profile actions (their hovercard): one entry per action, opened
// in the browser when chosen. The widget owns its menu and the connector that fetches the card.
#pragma once

#include "accountfwd.h"
#include "ocsprofileconnector.h"

#include <QMenu>
#include <QWidget>

namespace SKV {

class ProfilePageMenu : public QWidget
{
    Q_OBJECT
public:
    ProfilePageMenu(AccountPtr account, const QString &shareWithUserId, QWidget *parent = nullptr);
    ~ProfilePageMenu() override;

    // Shows the menu at a point in global coordinates and returns once it closes.
    void exec(const QPoint &globalPosition);

private:
    friend class TestProfilePageMenu;

    void onHovercardFetched();
    void onIconLoaded(const std::size_t &hovercardActionIndex);

    OcsProfileConnector _profileConnector;
    QMenu _menu;
};

} // namespace SKV
