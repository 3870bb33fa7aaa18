// SPDX-License-Identifier: GPL-2.0-or-later
// The activity list of one account in the tray: server activities fetched page by page,
// notifications, sync results, synced files, errors and the ignored-files summary in one flat
// list, and what a click or a button on a row asks for. The tray user object owns its model.
#pragma once

#include "activity.h"

#include <QAbstractListModel>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QPointer>
#include <QSet>
#include <QVector>

#include <chrono>
#include <memory>

namespace SKV {

Q_DECLARE_LOGGING_CATEGORY(lcActivity)

class AccountState;
class CaseClashFilenameDialog;
class ConflictDialog;
class DateTimeProvider;
class Folder;
class InvalidFilenameDialog;

class ActivityListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(quint32 maxActionButtons READ maxActionButtons CONSTANT)
    Q_PROPERTY(SKV::AccountState *accountState READ accountState WRITE setAccountState NOTIFY accountStateChanged)
    Q_PROPERTY(bool hasSyncConflicts READ hasSyncConflicts NOTIFY hasSyncConflictsChanged)
    Q_PROPERTY(SKV::ActivityList allConflicts READ allConflicts NOTIFY allConflictsChanged)

public:
    enum DataRole {
        DarkIconRole = Qt::UserRole + 1,
        LightIconRole,
        AccountRole,
        ObjectTypeRole,
        ObjectIdRole,
        ObjectNameRole,
        ActionsLinksRole,
        ActionsLinksContextMenuRole,
        ActionsLinksForActionButtonsRole,
        ActionTextRole,
        ActionTextColorRole,
        ActionRole,
        MessageRole,
        DisplayPathRole,
        PathRole,
        OpenablePathRole,
        DisplayLocationRole,
        LinkRole,
        PointInTimeRole,
        AccountConnectedRole,
        DisplayActions,
        ShowFileDetailsRole,
        ShareableRole,
        DismissableRole,
        IsCurrentUserFileActivityRole,
        ThumbnailRole,
        ParleyNotificationConversationTokenRole,
        ParleyNotificationMessageIdRole,
        ParleyNotificationMessageSentRole,
        ParleyNotificationUserAvatarRole,
        ActivityIndexRole,
        ActivityRole,
        ParleyNotificationReplyErrorRole,
    };
    Q_ENUM(DataRole)

    enum ErrorType {
        SyncError = 0,
        NetworkError = 1,
    };
    Q_ENUM(ErrorType)

    // Why a file is not synced: excluded (ignore list, symbolic link), or kept on this computer
    // in a folder the user chose not to sync. Each kind has a summary row of its own.
    enum class IgnoredKind {
        Excluded,
        KeptInUnsyncedFolder,
    };

    explicit ActivityListModel(QObject *parent = nullptr);
    ActivityListModel(AccountState *accountState, QObject *parent = nullptr);
    ~ActivityListModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    void fetchMore(const QModelIndex &parent) override;
    bool canFetchMore(const QModelIndex &parent) const override;
    QHash<int, QByteArray> roleNames() const override;

    // "Now" for row ages and the age limit; tests fix it.
    void setDateTimeProvider(std::unique_ptr<DateTimeProvider> provider);

    bool currentlyFetching() const { return _currentlyFetching; }
    AccountState *accountState() const { return _accountState; }
    ActivityList errorsList() const { return _notificationErrorsLists; }
    QString replyMessageSent(const Activity &activity) const;
    // The row's entry; a default entry for a row outside the list.
    Activity activityAt(int row) const;
    // The row of the entry equal to the activity (same kind, id and account); -1 when gone.
    int rowOf(const Activity &activity) const { return _finalList.indexOf(activity); }
    // The row of the chat notification of that conversation and message: the given row when
    // it is that one, else the first such row; -1 when there is none.
    int rowOfChatMessage(int row, const QString &conversationToken, const QString &messageId) const;
    // Puts the activity in place of the equal row, keeping the reply sent from it; false
    // when no row is equal.
    bool replaceActivity(const Activity &activity);
    bool hasSyncConflicts() const { return _hasSyncConflicts; }
    ActivityList allConflicts() const;
    bool canFetchActivities() const;

    static constexpr quint32 maxActionButtons() { return 3; }
    // Rows' ages ("now", "5m") are redrawn this often; they count in minutes.
    static constexpr std::chrono::milliseconds ageRefreshInterval{60000};
    static QVariantList convertLinksToActionButtons(const Activity &activity);
    static QVariant convertLinkToActionButton(const ActivityLink &activityLink);
    static QVariantList convertLinksToMenuEntries(const Activity &activity);

public Q_SLOTS:
    void slotRefreshActivity();
    void slotRefreshActivityInitial();
    void slotTriggerDefaultAction(int activityIndex);
    void slotTriggerAction(int activityIndex, int actionIndex);
    void slotTriggerDismiss(int activityIndex);

    void addNotificationToActivityList(const SKV::Activity &activity);
    void addErrorToActivityList(const SKV::Activity &activity, SKV::ActivityListModel::ErrorType type);
    void addIgnoredFileToList(const SKV::Activity &newActivity, IgnoredKind kind = IgnoredKind::Excluded);
    void addSyncFileItemToActivityList(const SKV::Activity &activity);
    void removeActivityFromActivityList(int row);
    void removeActivityFromActivityList(const SKV::Activity &activity);

    void setAccountState(SKV::AccountState *state);
    void setReplyMessageSent(int activityIndex, const QString &message);
    void setReplyError(int activityIndex, const QString &error);

Q_SIGNALS:
    void accountStateChanged();
    void hasSyncConflictsChanged();
    void allConflictsChanged();
    void activityJobStatusCode(int statusCode);
    void sendNotificationRequest(const QString &accountName, const QString &link, const QByteArray &verb, int row);

protected Q_SLOTS:
    void activitiesReceived(const QJsonDocument &json, int statusCode);
    void setAndRefreshCurrentlyFetching(bool value);
    void setDoneFetching(bool value) { _doneFetching = value; }
    void setHideOldActivities(bool value) { _hideOldActivities = value; }
    void setDisplayActions(bool value) { _displayActions = value; }
    virtual void startFetchJob();

protected:
    QDateTime currentDateTime() const;
    const ActivityList &finalList() const { return _finalList; }
    // Drops every row and forgets which server activities were shown, so another file's
    // activities can be loaded in their place.
    void clearActivities();

private Q_SLOTS:
    void addEntriesToActivityList(const SKV::ActivityList &activityList);
    void dropRowsOfRemovedFolders(const QMap<QString, SKV::Folder *> &folders);

private:
    // Where a row's file lies on disk; looked up once per row, as views read every role often.
    struct RowPaths {
        bool known = false;
        QString localPath;
        QString displayPath;
        QString openablePath; // canonical; checked for existence on each read
    };

    void ingestActivities(const QJsonArray &activities);
    void appendMoreActivitiesAvailableEntry();
    void insertOrRemoveDummyFetchingActivity();
    void triggerCaseClashAction(const Activity &activity);
    void displaySingleConflictDialog(const Activity &activity);
    void setHasSyncConflicts(bool conflictsFound);
    void updateHasSyncConflicts();
    const RowPaths &rowPaths(int row) const;
    RowPaths computeRowPaths(const Activity &activity) const;
    void insertRows(int first, const ActivityList &rows);
    void refreshAges();

    AccountState *_accountState = nullptr;
    std::unique_ptr<DateTimeProvider> _dateTimeProvider;

    ActivityList _finalList;
    mutable QVector<RowPaths> _pathCache; // parallel to _finalList
    ActivityList _activityLists;
    QSet<qint64> _presentedActivities;
    ActivityList _notificationErrorsLists;
    // The user declined the server's certificate: the account's network errors come from that.
    bool certificateDeclined() const;

    struct IgnoredSummary
    {
        ActivityList files;
        Activity row;
    };
    IgnoredSummary _ignoredSummaries[2]; // by IgnoredKind
    Activity _dummyFetchingActivities;

    bool _displayActions = true;
    int _currentItem = 0;
    int _maxActivities = 100;
    int _maxActivitiesDays = 30;
    bool _showMoreActivitiesAvailableEntry = false;
    bool _currentlyFetching = false;
    bool _doneFetching = false;
    bool _hideOldActivities = true;
    bool _hasSyncConflicts = false;

    QPointer<ConflictDialog> _currentConflictDialog;
    QPointer<InvalidFilenameDialog> _currentInvalidFilenameDialog;
    QPointer<CaseClashFilenameDialog> _currentCaseClashFilenameDialog;
};

} // namespace SKV

