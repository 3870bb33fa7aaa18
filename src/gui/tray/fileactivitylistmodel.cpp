// SPDX-License-Identifier: GPL-2.0-or-later
#include "fileactivitylistmodel.h"

#include "accountstate.h"
#include "folder.h"
#include "folderman.h"
#include "jsonapijob.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"

#include <QUrlQuery>

namespace SKV {

// Loads the server activities of one file. A new path or account leads to load(), which finds the
// sync folder and the file's journal record, takes the file id from it and hands over to the base
// class's refresh. startFetchJob() asks the server for that id, and fileActivitiesReceived()
// passes the reply to the base class only if the path is still the one asked for.
Q_LOGGING_CATEGORY(lcFileActivityListModel, "corvane.gui.fileactivitylistmodel", QtInfoMsg)

namespace {
const QString filterPath = QStringLiteral("ocs/v2.php/apps/activity/api/v2/activity/filter");
}

FileActivityListModel::FileActivityListModel(QObject *parent)
    : ActivityListModel(nullptr, parent)
{
    setDisplayActions(false);
    // Path and account can be set in either order: load() returns early while one is missing, and
    // setting the other calls it again.
    connect(this, &ActivityListModel::accountStateChanged, this, &FileActivityListModel::load);
}

void FileActivityListModel::setLocalPath(const QString &localPath)
{
    if (localPath == _localPath)
        return;
    _localPath = localPath;
    Q_EMIT localPathChanged();
    // The list shows one file: the previous file's rows must not stay under the new path.
    _fileId = -1;
    clearActivities();
    load();
}

void FileActivityListModel::load()
{
    if (!accountState() || _localPath.isEmpty() || currentlyFetching())
        return;
    FolderMan *manager = FolderMan::instance();
    Folder *folder = manager ? manager->folderForPath(_localPath) : nullptr;
    if (!folder) {
        qCWarning(lcFileActivityListModel) << "Invalid folder for localPath:" << _localPath
                                           << "will not load activity list model.";
        return;
    }
    // The journal is asked by path relative to the folder, and the 1 skips the slash: with the
    // folder "/home/a/Sync" (12 characters), "/home/a/Sync/docs/x.txt" becomes "docs/x.txt".
    const QString relativePath = _localPath.mid(folder->cleanPath().length() + 1);
    SyncJournalFileRecord record;
    if (!folder->journalDb()->getFileRecord(relativePath, &record) || !record.isValid()) {
        qCWarning(lcFileActivityListModel) << "Invalid file record for path:" << _localPath
                                           << "will not load activity list model.";
        return;
    }
    _fileId = record.numericFileId().toInt();
    slotRefreshActivity();
}

void FileActivityListModel::startFetchJob()
{
    // The id is still -1 when load() found no folder or record for a new path, so nothing is
    // requested for it.
    if (!accountState() || !accountState()->isConnected() || _fileId == -1)
        return;
    setAndRefreshCurrentlyFetching(true);
    // setLocalPath() can change the path while the request runs, so the reply is checked against
    // this copy.
    _fetchedPath = _localPath;

    auto *job = new JsonApiJob(accountState()->account(), filterPath, this);
    connect(job, &JsonApiJob::jsonReceived, this, &FileActivityListModel::fileActivitiesReceived);
    QUrlQuery params;
    params.addQueryItem(QStringLiteral("sort"), QStringLiteral("asc"));
    params.addQueryItem(QStringLiteral("object_type"), QStringLiteral("files"));
    params.addQueryItem(QStringLiteral("object_id"), QString::number(_fileId));
    job->addQueryParams(params);

    setDoneFetching(true);
    setHideOldActivities(true);
    job->start();
}

void FileActivityListModel::fileActivitiesReceived(const QJsonDocument &json, int statusCode)
{
    // A reply for a file no longer shown only ends the fetch.
    if (_fetchedPath != _localPath) {
        setAndRefreshCurrentlyFetching(false);
        return;
    }
    activitiesReceived(json, statusCode);
}

} // namespace SKV
