// SPDX-License-Identifier: GPL-2.0-or-later
// One edit-locally request: checks the link's token with the server, finds the sync folder
// of the file, syncs that one file, locks it where the server offers locking and opens it in
// the desktop's application. Created without parent; the edit-locally manager's table owns it.
#pragma once

#include "accountstate.h"
#include "syncengine.h"
#include "syncfileitem.h"

#include <QMap>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QVector>

class QNetworkReply;

namespace SKV {

class Folder;

class EditLocallyJob : public QObject
{
    Q_OBJECT
public:
    EditLocallyJob(const QString &userId, const QString &relPath, const QString &token, QObject *parent = nullptr);

    static bool isTokenValid(const QString &token);
    // Not empty, no ".." component, and already in its cleaned form: no ".", doubled or
    // trailing "/".
    static bool isRelPathValid(const QString &relPath);
    static QString prefixSlashToPath(const QString &path);
    // The first folder, in alias order, of the user's account that holds the path and does not
    // exclude it from syncing.
    static Folder *findFolderForFile(const QString &relPath, const QString &userId);
    // Whole minutes until the lock expires; 0 once it has.
    static int fileLockTimeRemainingMinutes(qint64 lockTime, qint64 lockTimeout);
    // Files the desktop would run rather than open: any execute bit, desktop entries, scripts.
    static bool isExecutableFile(const QString &localPath);

Q_SIGNALS:
    void error(const QString &message, const QString &informativeText);
    void finished();
    void callShowError(const QString &message, const QString &informativeText);

public Q_SLOTS:
    void startSetup();
    void startEditLocally();

private Q_SLOTS:
    void fetchRemoteFileParentInfo();
    void startSyncBeforeOpening();
    void startTokenRemoteCheck();
    void proceedWithSetup();
    void findAfolderAndConstructPaths();
    void showError(const QString &message, const QString &informativeText);
    void showErrorNotification(const QString &message, const QString &informativeText) const;
    void showErrorMessageBox(const QString &message, const QString &informativeText) const;
    void remoteTokenCheckResultReceived(int statusCode);
    void slotItemDiscovered(const SKV::SyncFileItemPtr &item);
    void slotItemCompleted(const SKV::SyncFileItemPtr &item);
    void slotLsColJobFinishedWithError(QNetworkReply *reply);
    void slotDirectoryListingIterated(const QString &name, const QMap<QString, QString> &properties);
    void processLocalItem();
    void openFile();
    void lockFile();
    void fileAlreadyLocked();
    void fileLockSuccess(const SKV::SyncFileItemPtr &item);
    void fileLockError(const QString &errorMessage);
    void fileLockProcedureComplete(const QString &notificationTitle, const QString &notificationMessage, bool success);
    void disconnectFolderSignals();

private:
    QString getRelativePathToRemoteRootForFile() const;
    QString getRelativePathParent() const;
    bool isFileParentItemValid() const;
    bool eraseBlacklistRecordForItem();
    bool checkIfFileParentSyncIsNeeded();
    SyncEngine::SingleItemDiscoveryOptions singleItemOptions() const;
    void restartStoppedFolderSync();
    void showLoadingDialog(const QString &fileName);
    void fileOpened(bool opened);

    bool _tokenVerified = false;
    bool _shouldScheduleFolderSyncAfterFileIsOpened = false;
    AccountStatePtr _accountState;
    QString _userId;
    QString _relPath;
    QString _token;
    QString _relativePathToRemoteRoot;
    QString _relPathParent;
    SyncFileItemPtr _fileParentItem;
    QString _fileName;
    QString _localFilePath;
    QPointer<Folder> _folderForFile;
    QMetaObject::Connection _syncTerminatedConnection;
    QVector<QMetaObject::Connection> _folderConnections;
    QMetaObject::Connection _discoveredConnection;
    QMetaObject::Connection _completedConnection;
    QMetaObject::Connection _runFinishedConnection;
};

} // namespace SKV
