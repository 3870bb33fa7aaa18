// SPDX-License-Identifier: GPL-2.0-or-later
// Resolves a case clash on the user's request: renames the server file that clashed to a name
// the user chose, then drops the local tagged copy and its journal record so that the next run
// fetches the file under its new name. The file-name dialog owns one solver.
#pragma once

#include "accountfwd.h"

#include <QLoggingCategory>
#include <QObject>
#include <QString>
#include <QVariantMap>

class QNetworkReply;

namespace SKV {

Q_DECLARE_LOGGING_CATEGORY(lcCaseClashConflictSolver)

class SyncJournalDb;

class CaseClashConflictSolver : public QObject
{
    Q_OBJECT

    Q_PROPERTY(bool allowedToRename READ allowedToRename NOTIFY allowedToRenameChanged)
    Q_PROPERTY(QString errorString READ errorString NOTIFY errorStringChanged)

public:
    // targetFilePath and conflictFilePath are absolute and start with localPath; remotePath is
    // "/" for a folder synced at the server root. The journal is not owned.
    explicit CaseClashConflictSolver(const QString &targetFilePath, const QString &conflictFilePath,
                                     const QString &remotePath, const QString &localPath, AccountPtr account,
                                     SyncJournalDb *journal, QObject *parent = nullptr);

    bool allowedToRename() const { return _allowedToRename; }
    QString errorString() const { return _errorString; }

public Q_SLOTS:
    void checkIfAllowedToRename();
    // newFilename: the new path relative to the sync folder, in the target's folder.
    void solveConflict(const QString &newFilename);

Q_SIGNALS:
    void allowedToRenameChanged();
    void errorStringChanged();
    void done();
    void failed();

private Q_SLOTS:
    void onPropfindPermissionSuccess(const QVariantMap &values);
    void onPropfindPermissionError(QNetworkReply *reply);
    void onRemoteDestinationFileAlreadyExists();
    void onRemoteDestinationFileDoesNotExist(QNetworkReply *reply);
    void onRemoteSourceFileAlreadyExists();
    void onRemoteSourceFileDoesNotExist();
    void onMoveJobFinished(QNetworkReply *reply);

private:
    void onCheckIfAllowedToRenameComplete(const QVariantMap &values, QNetworkReply *reply);
    void processLeadingOrTrailingSpacesError(const QString &fileName);
    bool isNewNameInTargetFolder() const;
    void setAllowedToRename(bool allowed);
    void setErrorString(const QString &errorString);
    QString remoteTargetFilePath() const;
    QString remoteNewFilename() const;
    QString relativeTargetFilePath() const;
    QString relativeConflictFilePath() const;

    AccountPtr _account;
    QString _targetFilePath;
    QString _conflictFilePath;
    QString _newFilename;
    QString _remotePath;
    QString _localPath;
    QString _errorString;
    SyncJournalDb *_journal = nullptr;
    bool _allowedToRename = false;
};

} // namespace SKV
