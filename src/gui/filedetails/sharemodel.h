// SPDX-License-Identifier: GPL-2.0-or-later
// The shares of one synchronised item for the sharing page of the file-details window: the
// user's own shares on the server, a row offering a public link (or a secure file drop link on
// an encrypted top-level folder) while there is none, and the item's internal link. Created by
// QML with its two inputs bound; each change of an input restarts it. Owns its share manager.
#pragma once

#include "accountstate.h"
#include "datetimeprovider.h"
#include "folder.h"
#include "sharemanager.h"

#include <QAbstractListModel>
#include <QHash>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QSet>
#include <QVariantList>
#include <QVector>

#include <memory>

class QNetworkReply;

namespace SKV {

Q_DECLARE_LOGGING_CATEGORY(lcShareModel)

class ShareModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(SKV::AccountState *accountState READ accountState WRITE setAccountState NOTIFY accountStateChanged)
    Q_PROPERTY(QString localPath READ localPath WRITE setLocalPath NOTIFY localPathChanged)
    Q_PROPERTY(bool accountConnected READ accountConnected NOTIFY accountConnectedChanged)
    Q_PROPERTY(bool sharingEnabled READ sharingEnabled NOTIFY sharingEnabledChanged)
    Q_PROPERTY(bool publicLinkSharesEnabled READ publicLinkSharesEnabled NOTIFY publicLinkSharesEnabledChanged)
    Q_PROPERTY(bool userGroupSharingEnabled READ userGroupSharingEnabled NOTIFY userGroupSharingEnabledChanged)
    Q_PROPERTY(bool canShare READ canShare NOTIFY sharePermissionsChanged)
    Q_PROPERTY(bool fetchOngoing READ fetchOngoing NOTIFY fetchOngoingChanged)
    Q_PROPERTY(bool hasInitialShareFetchCompleted READ hasInitialShareFetchCompleted NOTIFY hasInitialShareFetchCompletedChanged)
    Q_PROPERTY(QVariantList sharees READ sharees NOTIFY shareesChanged)
    // Why the item's encryption rules sharing out; empty while it does not.
    Q_PROPERTY(QString encryptionSharingNotice READ encryptionSharingNotice NOTIFY sharedItemTypeChanged)

public:
    enum Roles {
        ShareRole = Qt::UserRole + 1,
        ShareTypeRole,
        ShareIdRole,
        IconUrlRole,
        AvatarUrlRole,
        LinkRole,
        LinkShareNameRole,
        LinkShareLabelRole,
        NoteEnabledRole,
        NoteRole,
        ExpireDateEnabledRole,
        ExpireDateEnforcedRole,
        ExpireDateRole,
        EnforcedMaximumExpireDateRole,
        PasswordProtectEnabledRole,
        PasswordRole,
        PasswordEnforcedRole,
        EditingAllowedRole,
        CurrentPermissionModeRole,
        SharedItemTypeRole,
        IsSharePermissionsChangeInProgress,
        HideDownloadEnabledRole,
        IsHideDownloadEnabledChangeInProgress,
        // Whether the share's kind takes an expiry date and a note; a coterie share does not.
        ExpireDateAndNoteSupportedRole,
    };
    Q_ENUM(Roles)

    enum ShareType {
        ShareTypeUser = Share::TypeUser,
        ShareTypeGroup = Share::TypeGroup,
        ShareTypeLink = Share::TypeLink,
        ShareTypeEmail = Share::TypeEmail,
        ShareTypeRemote = Share::TypeRemote,
        ShareTypeCoterie = Share::TypeCoterie,
        ShareTypeRoom = Share::TypeRoom,
        ShareTypePlaceholderLink = Share::TypePlaceholderLink,
        ShareTypeInternalLink = Share::TypeInternalLink,
        ShareTypeSecureFileDropPlaceholderLink = Share::TypeSecureFileDropPlaceholderLink,
    };
    Q_ENUM(ShareType)

    enum SharedItemType {
        SharedItemTypeUndefined = -1,
        SharedItemTypeFile,
        SharedItemTypeFolder,
        SharedItemTypeEncryptedFile,
        SharedItemTypeEncryptedFolder,
        SharedItemTypeEncryptedTopLevelFolder,
    };
    Q_ENUM(SharedItemType)

    enum SharePermissionsMode {
        ModeViewOnly,
        ModeUploadAndEditing,
        ModeFileDropOnly,
    };
    Q_ENUM(SharePermissionsMode)

    static constexpr int propfindTimeoutMs = 10000;

    explicit ShareModel(QObject *parent = nullptr);
    ~ShareModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    AccountState *accountState() const { return _accountState; }
    QString localPath() const { return _localPath; }
    bool accountConnected() const;
    bool sharingEnabled() const;
    bool publicLinkSharesEnabled() const;
    bool userGroupSharingEnabled() const;
    bool canShare() const { return _maxSharingPermissions.testFlag(SharePermissionShare); }
    bool fetchOngoing() const { return _fetchOngoing; }
    bool hasInitialShareFetchCompleted() const { return _hasInitialShareFetchCompleted; }
    QVariantList sharees() const;
    QString encryptionSharingNotice() const;

    // "Today" for the enforced maximum expiry date; the system clock unless a test sets another.
    void setDateTimeProvider(std::unique_ptr<DateTimeProvider> provider);

public Q_SLOTS:
    void setAccountState(SKV::AccountState *accountState);
    void setLocalPath(const QString &localPath);

    // Editing: each change shows in the rows once the server has confirmed it. A "FromQml"
    // twin takes the share or sharee as a variant; one that holds none does nothing.
    void createNewLinkShare();
    // After requestPasswordForLinkShare: the kind of link that was refused, with a password.
    void createNewLinkShareWithPassword(const QString &password);
    void createNewUserGroupShare(const SKV::ShareePtr &sharee);
    void createNewUserGroupShareFromQml(const QVariant &sharee);
    void createNewUserGroupShareWithPassword(const SKV::ShareePtr &sharee, const QString &password);
    void createNewUserGroupShareWithPasswordFromQml(const QVariant &sharee, const QString &password);
    void deleteShare(const SKV::SharePtr &share);
    void deleteShareFromQml(const QVariant &share);
    void toggleShareAllowEditing(const SKV::SharePtr &share, bool enable);
    void toggleShareAllowEditingFromQml(const QVariant &share, bool enable);
    void toggleShareAllowResharing(const SKV::SharePtr &share, bool enable);
    void toggleShareAllowResharingFromQml(const QVariant &share, bool enable);
    void toggleHideDownloadFromQml(const QVariant &share, bool enable);
    void toggleSharePasswordProtect(const SKV::SharePtr &share, bool enable);
    void toggleSharePasswordProtectFromQml(const QVariant &share, bool enable);
    void toggleShareExpirationDate(const SKV::SharePtr &share, bool enable);
    void toggleShareExpirationDateFromQml(const QVariant &share, bool enable);
    // Opens or closes the note editor of a share; only setShareNote sends a note.
    void toggleShareNoteToRecipient(const SKV::SharePtr &share, bool enable);
    void toggleShareNoteToRecipientFromQml(const QVariant &share, bool enable);
    void changePermissionModeFromQml(const QVariant &share, SKV::ShareModel::SharePermissionsMode permissionMode);
    void setLinkShareLabel(const QSharedPointer<SKV::LinkShare> &linkShare, const QString &label);
    void setLinkShareLabelFromQml(const QVariant &linkShare, const QString &label);
    // milliseconds since the epoch; the UTC calendar date of that instant is used.
    void setShareExpireDate(const SKV::SharePtr &share, qint64 milliseconds);
    // A value that is not a number sends nothing.
    void setShareExpireDateFromQml(const QVariant &share, const QVariant &milliseconds);
    void setSharePassword(const SKV::SharePtr &share, const QString &password);
    void setSharePasswordFromQml(const QVariant &share, const QString &password);
    void setShareNote(const SKV::SharePtr &share, const QString &note);
    void setShareNoteFromQml(const QVariant &share, const QString &note);

Q_SIGNALS:
    void accountStateChanged();
    void localPathChanged();
    void accountConnectedChanged();
    void sharingEnabledChanged();
    void publicLinkSharesEnabledChanged();
    void userGroupSharingEnabledChanged();
    void sharePermissionsChanged();
    void fetchOngoingChanged();
    void hasInitialShareFetchCompletedChanged();
    void shareesChanged();
    void sharedItemTypeChanged();

    void sharesChanged();
    void internalLinkReady();
    void serverError(int code, const QString &message);
    // A change of one share was refused or got no reply; the row shows what the model holds.
    // Also reported as serverError.
    void shareError(const QString &shareId, int code, const QString &message);
    void passwordSetError(const QString &shareId, int code, const QString &message);
    // The server took a password (or its removal) for the share.
    void passwordSet(const QString &shareId);
    // The share is gone from the server: unshared here, or found gone when read again.
    void shareDeleted(const QString &shareId);
    void requestPasswordForLinkShare();
    void requestPasswordForEmailSharee(const SKV::ShareePtr &sharee);

private Q_SLOTS:
    void updateData();
    void resetData();
    void initShareManager();
    void slotPropfindReceived(const QVariantMap &result);
    void slotSharesFetched(const QList<SKV::SharePtr> &shares);
    void slotAddShare(const SKV::SharePtr &share);
    void slotRemoveShareWithId(const QString &shareId);
    void slotServerError(int code, const QString &message);
    void slotShareError(const QString &shareId, int code, const QString &message);
    void slotAddSharee(const SKV::ShareePtr &sharee);
    void slotRemoveSharee(const SKV::ShareePtr &sharee);
    void handleLinkShare();
    void handlePlaceholderLinkShare();
    void handleSecureFileDropLinkShare();
    void setupInternalLinkShare();
    void setSharePermissionChangeInProgress(const QString &shareId, bool isInProgress);
    void setHideDownloadEnabledChangeInProgress(const QString &shareId, bool isInProgress);

    void slotSharePermissionsSet(const QString &shareId);
    void slotSharePasswordSet(const QString &shareId);
    void slotHideDownloadSet(const QString &shareId);
    void slotShareNoteSet(const QString &shareId);
    void slotShareNameSet(const QString &shareId);
    void slotShareLabelSet(const QString &shareId);
    void slotShareExpireDateSet(const QString &shareId);

private:
    AccountPtr account() const;
    bool validCapabilities() const;
    bool isEncryptedItem() const;
    bool isSecureFileDropSupportedFolder() const;

    QString displayStringForShare(const SharePtr &share) const;
    QString iconUrlForShare(const SharePtr &share) const;
    QString avatarUrlForShare(const SharePtr &share) const;
    qint64 enforcedMaxExpireDateForShare(const SharePtr &share) const;
    bool expireDateEnforcedForShare(const SharePtr &share) const;
    bool passwordEnforcedForShare(const SharePtr &share) const;
    SharePermissionsMode permissionMode(const SharePtr &share) const;

    void slotPropfindFailed(QNetworkReply *reply);
    void onAccountStateChanged(AccountState::State state);
    // Adds the placeholder row or removes it, for one kind of placeholder.
    void handlePlaceholder(ShareType placeholderType, const QString &placeholderId, const SharePtr &placeholder, bool mayAdd);
    // The row of a share id; invalid when it has none.
    QModelIndex shareIndex(const QString &shareId) const;
    void notifyRow(const QString &shareId, const QVector<int> &roles);
    // False for no share and for one being unshared: nothing more goes to a share on its way out.
    bool mayChange(const SharePtr &share) const;
    void togglePermission(const SharePtr &share, SharePermission permission, bool enable);
    void setPermissions(const SharePtr &share, Share::Permissions permissions);
    void setExpireDate(const SharePtr &share, const QDate &date);
    void createLinkShare(bool secureFileDrop, const QString &password);
    // A change without a reply may have been made: the share is read again and shown as the
    // server holds it.
    void rereadAfterLostReply(const QString &shareId, int code);
    void slotLinkShareCreated(const QSharedPointer<LinkShare> &share);

    bool _fetchOngoing = false;
    bool _hasInitialShareFetchCompleted = false;
    bool _sharePermissionChangeInProgress = false;
    bool _hideDownloadEnabledChangeInProgress = false;
    SharePtr _placeholderLinkShare;
    SharePtr _internalLinkShare;
    SharePtr _secureFileDropPlaceholderLinkShare;

    QPointer<AccountState> _accountState;
    QPointer<Folder> _folder;
    QString _localPath;
    QString _remotePath;
    Share::Permissions _maxSharingPermissions;
    SharedItemType _sharedItemType = SharedItemTypeUndefined;
    QString _privateLinkUrl;
    QSharedPointer<ShareManager> _manager;

    QVector<SharePtr> _shares;
    QHash<QString, QPersistentModelIndex> _shareIdIndexHash;
    // Passwords set from this model, in memory only.
    QHash<QString, QString> _shareIdRecentPasswordHash;
    QVector<ShareePtr> _sharees;
    // Shares whose note editor is open before they have a note.
    QSet<QString> _noteEditorShareIds;
    // Shares whose unshare was sent and has not been refused.
    QSet<QString> _sharesBeingDeleted;
    // Which share's change set each marker, so its failure clears it.
    QString _permissionChangeShareId;
    QString _hideDownloadChangeShareId;
    // The link creation on its way: its kind, for a retry with a password, and the password
    // made up for it, kept under the new share's id.
    bool _pendingLinkIsSecureFileDrop = false;
    QString _pendingLinkPassword;
    // A creation was sent and has not ended yet.
    bool _creationPending = false;

    std::unique_ptr<DateTimeProvider> _dateTimeProvider;
    // Counts restarts: a PROPFIND reply of an earlier one is dropped.
    quint64 _restart = 0;
};

} // namespace SKV
