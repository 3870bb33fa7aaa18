// SPDX-License-Identifier: GPL-2.0-or-later
// The navigation apps of the current tray user, without the chat app, for the tray window's
// apps menu; the QML singleton "UserAppsModel". The apps belong to the user's account state.
#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QUrl>

namespace SKV {

class AccountApp;

class UserAppsModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum UserAppsRoles {
        NameRole = Qt::UserRole + 1,
        UrlRole,
        IconUrlRole,
    };
    Q_ENUM(UserAppsRoles)

    static UserAppsModel *instance();

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void buildAppList();

public Q_SLOTS:
    void openAppUrl(const QUrl &url);

private:
    UserAppsModel() = default;

    QList<AccountApp *> _apps;
};

} // namespace SKV
