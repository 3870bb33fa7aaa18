// SPDX-License-Identifier: GPL-2.0-or-later
#include "userappsmodel.h"

#include "accountapp.h"
#include "guiutility.h"
#include "user.h"
#include "usermodel.h"

namespace SKV {

// Holds the current user's apps as a flat list for the apps menu. buildAppList refills it from the
// user model and has to be called again when the user or the apps change, as nothing here listens
// for that.
UserAppsModel *UserAppsModel::instance()
{
    static auto *model = new UserAppsModel;
    return model;
}

void UserAppsModel::buildAppList()
{
    // An empty list is skipped, since its last row would be -1, not a valid range to remove.
    if (!_apps.isEmpty()) {
        beginRemoveRows(QModelIndex(), 0, _apps.size() - 1);
        _apps.clear();
        endRemoveRows();
    }
    const QList<AccountApp *> apps = UserModel::instance()->appList();
    // Also covers the case of no current user, for which appList is empty, so currentUser() can be
    // used below.
    if (apps.isEmpty())
        return;
    // The chat app has a button of its own.
    const AccountApp *parley = UserModel::instance()->currentUser()->parleyApp();
    for (AccountApp *app : apps) {
        if (parley && app->id() == parley->id())
            continue;
        beginInsertRows(QModelIndex(), _apps.size(), _apps.size());
        _apps.append(app);
        endInsertRows();
    }
}

// A flat list has no rows below an item, hence 0 for a valid parent.
int UserAppsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : _apps.size();
}

QVariant UserAppsModel::data(const QModelIndex &index, int role) const
{
    if (index.row() < 0 || index.row() >= _apps.size())
        return {};
    const AccountApp *app = _apps.at(index.row());
    switch (role) {
    case NameRole:
        return app->name();
    case UrlRole:
        return app->url();
    case IconUrlRole:
        return app->iconUrl().toString();
    default:
        return {};
    }
}

QHash<int, QByteArray> UserAppsModel::roleNames() const
{
    return {{NameRole, "appName"}, {UrlRole, "appUrl"}, {IconUrlRole, "appIconUrl"}};
}

void UserAppsModel::openAppUrl(const QUrl &url)
{
    Utility::openBrowser(url);
}

} // namespace SKV
