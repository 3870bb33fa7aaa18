// SPDX-License-Identifier: GPL-2.0-or-later
#include "profilepagemenu.h"

#include "guiutility.h"

namespace SKV {

// Fills a popup menu from a hovercard that is fetched as soon as the widget is built. Both signals
// are connected before the fetch starts; one rebuilds the entries, the other replaces single icons
// by index. That index only fits while the menu keeps its entries in the order of the hovercard's
// actions.
ProfilePageMenu::ProfilePageMenu(AccountPtr account, const QString &shareWithUserId, QWidget *parent)
    : QWidget(parent)
    , _profileConnector(account)
{
    connect(&_profileConnector, &OcsProfileConnector::hovercardFetched, this, &ProfilePageMenu::onHovercardFetched);
    connect(&_profileConnector, &OcsProfileConnector::iconLoaded, this, &ProfilePageMenu::onIconLoaded);
    _profileConnector.fetchHovercard(shareWithUserId);
}

ProfilePageMenu::~ProfilePageMenu() = default;

void ProfilePageMenu::exec(const QPoint &globalPosition)
{
    _menu.exec(globalPosition);
}

void ProfilePageMenu::onHovercardFetched()
{
    _menu.clear();
    for (const HovercardAction &hovercardAction : _profileConnector.hovercard()._actions) {
        QAction *action = _menu.addAction(QIcon(hovercardAction._icon), hovercardAction._title);
        // The lambda holds its own copy of the link, so it does not depend on the hovercard still
        // being there when the entry is chosen.
        const QUrl link = hovercardAction._link;
        connect(action, &QAction::triggered, action, [link] { Utility::openBrowser(link); });
    }
}

void ProfilePageMenu::onIconLoaded(const std::size_t &hovercardActionIndex)
{
    const auto &hovercardActions = _profileConnector.hovercard()._actions;
    const QList<QAction *> menuActions = _menu.actions();
    if (hovercardActionIndex >= hovercardActions.size() || hovercardActionIndex >= std::size_t(menuActions.size()))
        return;
    menuActions[int(hovercardActionIndex)]->setIcon(QIcon(hovercardActions[hovercardActionIndex]._icon));
}

} // namespace SKV
