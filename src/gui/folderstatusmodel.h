// SPDX-License-Identifier: GPL-2.0-or-later
// The tree behind an account page's folder list: one row per sync folder of the account with
// its status and live progress, the remote subfolders below it (listed from the server when a
// row is expanded) with selective-sync check marks, and a last row for the add-folder button.
// The account page owns the model; the model owns its listing jobs.
#pragma once

#include "clock.h"

#include <QAbstractItemModel>
#include <QByteArray>
#include <QIcon>
#include <QMap>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QStringList>
#include <QVector>

#include <chrono>
#include <vector>

class QNetworkReply;

namespace SKV {

class AccountState;
class Folder;
class LsColJob;
class ProgressInfo;

class FolderStatusModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    enum { FileIdRole = Qt::UserRole + 1 };

    enum ItemType {
        RootFolder = 0,
        SubFolder = 1,
        AddButton = 2,
        FetchLabel = 3,
    };
    Q_ENUM(ItemType)

    // The pause before a slow listing gets its label row, and how often that is looked at.
    static constexpr std::chrono::milliseconds fetchLabelDelay{800};
    static constexpr std::chrono::milliseconds fetchProgressInterval{1000};
    static constexpr int listingTimeoutMsec = 60000;

    struct SubFolderInfo
    {
        struct Progress
        {
            bool isNull() const { return _progressString.isEmpty() && _warningCount == 0 && _overallSyncString.isEmpty(); }

            QString _progressString;
            QString _overallSyncString;
            int _warningCount = 0;
            int _overallPercent = 0;
        };

        Folder *_folder = nullptr;
        QString _name;
        QString _path; // inside the sync folder, ending with "/"; "/" for a sync-folder row
        QString _e2eMangledPath;
        QVector<int> _pathIdx;
        std::vector<SubFolderInfo> _subs;
        qint64 _size = 0;
        bool _isExternal = false;
        bool _isEncrypted = false;
        bool _fetched = false;
        QPointer<LsColJob> _fetchingJob;
        bool _hasError = false;
        QString _lastErrorString;
        bool _fetchingLabel = false;
        bool _isUndecided = false;
        QByteArray _fileId;
        Qt::CheckState _checked = Qt::Checked;
        bool _isNonDecryptable = false;
        Progress _progress;

        bool hasLabel() const { return _hasError || _fetchingLabel; }
        bool isEncrypted() const { return _isEncrypted; }
        // Drops the children (or the label) of the item at index; the item becomes unlisted.
        void resetSubs(FolderStatusModel *model, QModelIndex index);
    };

    explicit FolderStatusModel(QObject *parent = nullptr);
    ~FolderStatusModel() override;

    QModelIndex index(int row, int column = 0, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    void fetchMore(const QModelIndex &parent) override;
    bool canFetchMore(const QModelIndex &parent) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    void setAccountState(const AccountState *accountState);

    ItemType classify(const QModelIndex &index) const;
    SubFolderInfo *infoForIndex(const QModelIndex &index) const;
    bool isAnyAncestorEncrypted(const QModelIndex &index) const;
    // A listed subfolder row by its path inside the folder ("A/B", "A/B/"); invalid otherwise.
    QModelIndex indexForPath(Folder *folder, const QString &path) const;
    bool isDirty() const { return _isDirty; }

    // Lists a row's subfolders again.
    void resetAndFetch(const QModelIndex &index);

    // The block list that the check marks below root describe; unlisted parts keep oldBlackList.
    QStringList createBlackList(const SubFolderInfo &root, const QStringList &oldBlackList) const;

public Q_SLOTS:
    void slotUpdateFolderState(SKV::Folder *folder);
    void slotApplySelectiveSync();
    void resetFolders();
    void slotSyncAllPendingBigFolders();
    void slotSyncNoPendingBigFolders();
    void slotSetProgress(const SKV::ProgressInfo &progress);
    void e2eInitializationFinished(bool isNewMnemonicGenerated);

Q_SIGNALS:
    // The dirty flag or an undecided list may have changed.
    void dirtyChanged();
    // The view should expand this row.
    void suggestExpand(const QModelIndex &index);

private Q_SLOTS:
    void slotUpdateDirectories(const QStringList &list);
    void slotGatherPermissions(const QString &href, const QMap<QString, QString> &properties);
    void slotGatherEncryptionStatus(const QString &href, const QMap<QString, QString> &properties);
    void slotLscolFinishedWithError(QNetworkReply *reply);
    void slotFolderSyncStateChange(SKV::Folder *folder);
    void slotFolderScheduleQueueChanged();
    void slotNewBigFolder();
    void slotShowFetchProgress();

private:
    QVariant subFolderData(const SubFolderInfo &info, const QModelIndex &index, int role) const;
    QVariant rootFolderData(const SubFolderInfo &info, int role) const;
    QVariant statusIcon(Folder *folder) const;
    void updateCheckState(const QModelIndex &index, int value);
    void gatherProperty(const char *mapName, const QString &key, const QString &href,
                        const QMap<QString, QString> &properties);
    int rowOfFolder(const Folder *folder) const;
    // Reads the row's new children from a finished listing.
    std::vector<SubFolderInfo> childrenFromListing(const SubFolderInfo &parentInfo, const LsColJob *job, const QStringList &list,
                                               const QStringList &blockList, QStringList *pending,
                                               QVector<int> *expandRows) const;
    void computeProgress(const ProgressInfo &progress, SubFolderInfo::Progress *pi);
    void emitProgressChanged(int row);

    std::vector<SubFolderInfo> _folders;
    const AccountState *_accountState = nullptr;
    bool _isDirty = false;
    bool _isSyncRunningForAwhile = false;
    QMap<QPersistentModelIndex, Stopwatch> _fetchingItems;
    // Made once: every painted subfolder row asks for one, and each new icon reads its pictures again.
    const QIcon _folderIcon;
    const QIcon _networkIcon;
    const QIcon _lockIcon;
    const QIcon _brokenLockIcon;
};

} // namespace SKV
