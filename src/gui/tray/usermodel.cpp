// SPDX-License-Identifier: GPL-2.0-or-later
#include "usermodel.h"

#include "accountapp.h"
#include "accountmanager.h"
#include "configfile.h"
#include "guiutility.h"
#include "user.h"
#include "userprompt.h"
#include "userstatusconnector.h"

#include <QDesktopServices>

namespace SKV {

// Keeps one row per account for the tray's account list and tracks which user is current. Rows
// come from the account manager, through buildUserList at the start and on each added account, and
// leave through removeRow. An id in this class is mostly a row number, so it changes when a row
// above it goes. The current user is recorded twice, as _currentUserId and as a flag on the user,
// and setCurrentUserId keeps the two in step. The remaining methods look up a user by id or pass a
// request on to the current one.
UserModel *UserModel::instance()
{
    static auto *model = new UserModel;
    return model;
}

// Accounts that are already loaded send no accountAdded signal any more, so they are taken over
// here by hand.
UserModel::UserModel()
{
    AccountManager *accounts = AccountManager::instance();
    if (!accounts->accounts().isEmpty())
        buildUserList();
    connect(accounts, &AccountManager::accountAdded, this, &UserModel::buildUserList);
    connect(accounts, &AccountManager::accountRemoved, this, &UserModel::slotAccountRemoved);
}

// Goes through all accounts each time, also when just one was added; addUser skips those already
// listed. The first user is made current once, on the first call that finds any.
void UserModel::buildUserList()
{
    for (AccountStatePtr state : AccountManager::instance()->accounts())
        addUser(state, false);
    if (_init && !_users.isEmpty()) {
        _users.first()->setCurrentUser(true);
        _init = false;
    }
}

void UserModel::addUser(AccountStatePtr &user, const bool &isCurrent)
{
    const bool listed = std::any_of(_users.cbegin(), _users.cend(),
                                    [&user](const User *u) { return u->account() == user->account(); });
    if (listed)
        return;

    beginInsertRows(QModelIndex(), _users.size(), _users.size());
    auto *newUser = new User(user, isCurrent);
    // The row a user occupies changes when rows above it go.
    const auto notifyRow = [this, newUser](const QVector<int> &roles) {
        // A removed user stays alive and can still send signals. It is no longer in the list then,
        // so indexOf gives -1 and nothing is reported.
        const int row = _users.indexOf(newUser);
        if (row >= 0)
            Q_EMIT dataChanged(index(row), index(row), roles);
    };
    connect(newUser, &User::avatarChanged, this, [notifyRow] { notifyRow({AvatarRole}); });
    connect(newUser, &User::statusChanged, this,
            [notifyRow] { notifyRow({StatusIconRole, StatusEmojiRole, StatusMessageRole}); });
    connect(newUser, &User::desktopNotificationsAllowedChanged, this,
            [notifyRow] { notifyRow({DesktopNotificationsAllowedRole}); });
    connect(newUser, &User::accountStateChanged, this, [notifyRow] { notifyRow({IsConnectedRole, NeedsSignInRole}); });
    _users.append(newUser);
    // Needs the user in the list already, since setCurrentUserId ignores an id without a row. The
    // first user becomes current even when not asked for.
    if (isCurrent || _currentUserId < 0)
        setCurrentUserId(_users.size() - 1);
    endInsertRows();

    newUser->setNotificationRefreshInterval(ConfigFile().notificationRefreshInterval());
    Q_EMIT currentUserChanged();
}

int UserModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : _users.size();
}

QVariant UserModel::data(const QModelIndex &index, int role) const
{
    if (index.row() < 0 || index.row() >= _users.size())
        return {};
    const User *user = _users.at(index.row());
    switch (role) {
    case NameRole:
        return user->name();
    case ServerRole:
        return user->server(true);
    case ServerHasUserStatusRole:
        return user->serverHasUserStatus();
    case StatusIconRole:
        return user->statusIcon();
    case StatusEmojiRole:
        return user->statusEmoji();
    case StatusMessageRole:
        return user->statusMessage();
    case DesktopNotificationsAllowedRole:
        return user->isDesktopNotificationsAllowed();
    case AvatarRole:
        return user->avatarUrl();
    case IsCurrentUserRole:
        return user->isCurrentUser();
    case IsConnectedRole:
        return user->isConnected();
    // The id handed to views is the row, which the methods taking an id expect back.
    case IdRole:
        return index.row();
    case NeedsSignInRole:
        return user->accountState()->needsSignIn();
    default:
        return {};
    }
}

QHash<int, QByteArray> UserModel::roleNames() const
{
    return {
        {NameRole, "name"},
        {ServerRole, "server"},
        {ServerHasUserStatusRole, "serverHasUserStatus"},
        {StatusIconRole, "statusIcon"},
        {StatusEmojiRole, "statusEmoji"},
        {StatusMessageRole, "statusMessage"},
        {DesktopNotificationsAllowedRole, "desktopNotificationsAllowed"},
        {AvatarRole, "avatar"},
        {IsCurrentUserRole, "isCurrentUser"},
        {IsConnectedRole, "isConnected"},
        {IdRole, "id"},
        {NeedsSignInRole, "needsSignIn"},
    };
}

QString UserModel::currentUserServer() const
{
    const User *user = currentUser();
    return user ? user->server(true) : QString();
}

bool UserModel::isUserConnected(int id) const
{
    return isValidId(id) && _users.at(id)->isConnected();
}

// Gives null for an invalid id, so callers have to check the result.
std::shared_ptr<UserStatusConnector> UserModel::userStatusConnector(int id) const
{
    if (!isValidId(id))
        return nullptr;
    return _users.at(id)->account()->userStatusConnector();
}

User *UserModel::user(int id) const
{
    return isValidId(id) ? _users.at(id) : nullptr;
}

// Null while no user is current, because user() rejects the -1 that _currentUserId then holds.
User *UserModel::currentUser() const
{
    return user(_currentUserId);
}

ActivityListModel *UserModel::currentActivityModel() const
{
    const User *user = currentUser();
    return user ? user->getActivityModel() : nullptr;
}

QList<AccountApp *> UserModel::appList() const
{
    const User *user = currentUser();
    return user ? user->appList() : QList<AccountApp *>();
}

// The id here is the account's own id, not a row as elsewhere in this class. An unknown one gives
// a null image.
QImage UserModel::avatarById(int id) const
{
    const QString accountId = QString::number(id);
    for (const User *user : _users) {
        if (user->account()->id() == accountId)
            return user->avatar();
    }
    return {};
}

// Translates an account into its row, with -1 for a missing account or one that is not listed.
int UserModel::findUserIdForAccount(AccountState *account) const
{
    if (!account || !account->account())
        return -1;
    const QString accountId = account->account()->id();
    for (int row = 0; row < _users.size(); ++row) {
        if (_users.at(row)->account()->id() == accountId)
            return row;
    }
    return -1;
}

// A valid id selects that user, a negative one leaves no user current, and an id past the end is
// ignored. currentUserChanged is sent only if the index or the flagged user really changed.
void UserModel::setCurrentUserId(int id)
{
    if (isValidId(id)) {
        const bool moveFlag = !_users.at(id)->isCurrentUser();
        if (moveFlag) {
            for (User *user : qAsConst(_users))
                user->setCurrentUser(false);
            _users.at(id)->setCurrentUser(true);
        }
        // The same index can stand for another user after a removal. With A, B, C and B current at
        // 1, removing B puts C at 1: the index is unchanged, but the flag moves and listeners must
        // hear of it.
        if (id == _currentUserId) {
            if (moveFlag)
                Q_EMIT currentUserChanged();
            return;
        }
        _currentUserId = id;
        Q_EMIT currentUserChanged();
        return;
    }
    if (id < 0 && id != _currentUserId) {
        for (User *user : qAsConst(_users))
            user->setCurrentUser(false);
        _currentUserId = id;
        Q_EMIT currentUserChanged();
    }
}

void UserModel::fetchCurrentActivityModel()
{
    if (User *user = currentUser())
        user->slotRefresh();
}

void UserModel::openCurrentAccountLocalFolder()
{
    if (User *user = currentUser())
        user->openLocalFolder();
}

void UserModel::openCurrentAccountFolderFromTrayInfo(const QString &fullRemotePath)
{
    if (User *user = currentUser())
        user->openFolderLocallyOrInBrowser(fullRemotePath);
}

void UserModel::openCurrentAccountParley()
{
    User *user = currentUser();
    if (!user)
        return;
    if (AccountApp *parley = user->parleyApp()) {
        Utility::openBrowser(parley->url());
        return;
    }
    qCWarning(lcActivity) << "The Parley app is not enabled on" << user->server(true);
}

void UserModel::openCurrentAccountServer()
{
    User *user = currentUser();
    if (!user)
        return;
    QString url = user->server(false);
    // The browser needs a scheme to open the address as a web page, so a bare host gets https.
    if (!url.startsWith(QLatin1String("http://")) && !url.startsWith(QLatin1String("https://")))
        url.prepend(QLatin1String("https://"));
    QDesktopServices::openUrl(QUrl(url));
}

void UserModel::login(int id)
{
    if (isValidId(id))
        _users.at(id)->login();
}

void UserModel::logout(int id)
{
    if (isValidId(id))
        _users.at(id)->logout();
}

void UserModel::removeAccount(int id)
{
    if (!isValidId(id))
        return;
    User *user = _users.at(id);
    UserPrompt::Message question;
    question.name = QStringLiteral("ConfirmAccountRemoval");
    question.kind = UserPrompt::Kind::Question;
    question.title = tr("Confirm Account Removal");
    // The text is HTML, so the user name is escaped to keep characters such as < from being read
    // as markup.
    question.text = tr("<p>Do you really want to remove the connection to the account <i>%1</i>?</p>"
                       "<p><b>Note:</b> This will <b>not</b> delete any files.</p>")
                        .arg(user->name().toHtmlEscaped());
    question.buttons = {{tr("Remove connection"), UserPrompt::Role::Yes}, {tr("Cancel"), UserPrompt::Role::No}};
    // Answers are positions in the button list: 1 is Cancel, and only 0 goes on with the removal.
    question.safeAnswer = 1;
    if (UserPrompt::instance()->ask(question) != 0)
        return;

    // No sign-out first: the removal revokes the app password on the server and needs it for that.
    user->removeAccount();
    // The account manager's removal signal may have taken the row already.
    const int row = _users.indexOf(user);
    if (row >= 0)
        removeRow(row);
}

// Stops after the first match: the removal shifts the rows, and addUser allows one row per
// account.
void UserModel::slotAccountRemoved(AccountState *account)
{
    for (int row = 0; row < _users.size(); ++row) {
        if (_users.at(row)->accountState().data() == account) {
            removeRow(row);
            return;
        }
    }
}

void UserModel::removeRow(int id)
{
    beginRemoveRows(QModelIndex(), id, id);
    // Kept alive: requests the user started may still hold its account state.
    _users.removeAt(id);
    endRemoveRows();

    // The current id is adjusted after the row is gone. With B current at 1, removing A at 0 moves
    // the id to 0 and B stays current. Removing the last row while it is current selects the new
    // last one; removing a row below the current one changes nothing.
    if (_users.size() > 1) {
        if (id < _currentUserId)
            setCurrentUserId(_currentUserId - 1);
        else if (id == _currentUserId)
            setCurrentUserId(qMin(id, _users.size() - 1));
        return;
    }
    // One user left gives 0, so that user becomes current; none left gives -1, which means no
    // current user.
    setCurrentUserId(_users.size() - 1);
}

} // namespace SKV
