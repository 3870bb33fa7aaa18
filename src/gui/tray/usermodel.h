// SPDX-License-Identifier: GPL-2.0-or-later
// The process-wide list of tray users, one row per account, with the current user; the QML
// singleton "UserModel". Users are created without parent and never destroyed by the model.
#pragma once

#include "accountstate.h"

#include <QAbstractListModel>
#include <QImage>
#include <QList>

#include <memory>

namespace SKV {

class AccountApp;
class ActivityListModel;
class User;
class UserStatusConnector;

class UserModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(SKV::User *currentUser READ currentUser NOTIFY currentUserChanged)
    Q_PROPERTY(int currentUserId READ currentUserId WRITE setCurrentUserId NOTIFY currentUserChanged)

public:
    enum UserRoles {
        NameRole = Qt::UserRole + 1,
        ServerRole,
        ServerHasUserStatusRole,
        StatusIconRole,
        StatusEmojiRole,
        StatusMessageRole,
        DesktopNotificationsAllowedRole,
        AvatarRole,
        IsCurrentUserRole,
        IsConnectedRole,
        IdRole,
        NeedsSignInRole, // the account menu offers "Log in" instead of "Log out"
    };
    Q_ENUM(UserRoles)

    static UserModel *instance();

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    Q_INVOKABLE int numUsers() const { return _users.size(); }
    Q_INVOKABLE QString currentUserServer() const;
    Q_INVOKABLE bool isUserConnected(int id) const;
    Q_INVOKABLE std::shared_ptr<SKV::UserStatusConnector> userStatusConnector(int id) const;

    int currentUserId() const { return _currentUserId; }
    int currentUserIndex() const { return _currentUserId; }
    User *currentUser() const;
    // Null without a current user.
    ActivityListModel *currentActivityModel() const;
    QList<AccountApp *> appList() const;
    QImage avatarById(int id) const;
    // The row of the account's user; -1 when none.
    int findUserIdForAccount(AccountState *account) const;
    void addUser(AccountStatePtr &user, const bool &isCurrent = false);
    // The user at a row; null out of range.
    User *user(int id) const;

public Q_SLOTS:
    void buildUserList();
    void fetchCurrentActivityModel();
    void openCurrentAccountLocalFolder();
    void openCurrentAccountParley();
    void openCurrentAccountServer();
    void openCurrentAccountFolderFromTrayInfo(const QString &fullRemotePath);
    void setCurrentUserId(int id);
    void login(int id);
    void logout(int id);
    // Asks first; the account goes only when the user confirms.
    void removeAccount(int id);

Q_SIGNALS:
    void addAccount();
    void currentUserChanged();

private:
    UserModel();
    bool isValidId(int id) const { return id >= 0 && id < _users.size(); }
    // Takes the row out and keeps a current user where the rules want one.
    void removeRow(int id);
    void slotAccountRemoved(AccountState *account);

    QList<User *> _users;
    int _currentUserId = -1;
    bool _init = true;
};

} // namespace SKV
