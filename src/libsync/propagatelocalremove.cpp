// SPDX-License-Identifier: GPL-2.0-or-later
#include "propagatelocalremove.h"

#include "filesystem.h"
#include "filesystembase.h"
#include "skarvelpropagator.h"
#include "syncjournaldb.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

#include <utility>

namespace SKV {

Q_LOGGING_CATEGORY(lcPropagateLocalRemove, "corvane.sync.propagator.localremove", QtInfoMsg)

bool PropagateLocalRemove::removeRecursively(const QString &relativePath)
{
    const QString absolute = propagator()->fullLocalPath(_item->_file + relativePath);
    QStringList errors;
    QList<QPair<QString, bool>> deleted;
    const bool success = FileSystem::removeRecursively(
        absolute, [&deleted](const QString &path, bool isDir) { deleted.prepend(qMakePair(path, isDir)); }, &errors);
    if (success)
        return true;

    // Only what really went loses its record; the survivors and their parents keep theirs.
    const QString localDir = propagator()->localPath();
    QString lastFolder;
    for (const auto &entry : std::as_const(deleted)) {
        if (!entry.first.startsWith(localDir))
            continue;
        if (!lastFolder.isEmpty() && entry.first.startsWith(lastFolder))
            continue;
        if (entry.second)
            lastFolder = entry.first;
        const QString relative = entry.first.mid(localDir.size());
        if (!propagator()->_journal->deleteFileRecord(relative, entry.second))
            qCWarning(lcPropagateLocalRemove) << "Failed to delete file record from local DB" << relative;
    }
    _error = errors.join(QStringLiteral(", "));
    return false;
}

void PropagateLocalRemove::start()
{
    qCInfo(lcPropagateLocalRemove) << "Start propagate local remove job";
    _moveToTrash = propagator()->syncOptions()._moveToTrash;
    if (propagator()->_abortRequested)
        return;
    // What is not there for the disk having gone is not removed: its records stay.
    if (waitsForDisk(_item->_file))
        return;

    const QString target = propagator()->fullLocalPath(_item->_file);
    qCInfo(lcPropagateLocalRemove) << "Going to delete:" << target;

    if (propagator()->localFileNameClash(_item->_file)) {
        done(SyncFileItem::FileNameClash,
             tr("Could not remove %1 because of a local file name clash").arg(QDir::toNativeSeparators(target)),
             ErrorCategory::GenericError);
        return;
    }

    const QFileInfo info(target);
    QString removeError;
    if (_moveToTrash) {
        if ((info.isDir() || info.isFile()) && !FileSystem::moveToTrash(target, &removeError)) {
            done(SyncFileItem::NormalError, removeError, ErrorCategory::GenericError);
            return;
        }
    } else if (_item->isDirectory()) {
        if (info.isDir() && !removeRecursively(QString())) {
            done(SyncFileItem::NormalError, _error, ErrorCategory::GenericError);
            return;
        }
    } else if (info.exists() || info.isSymLink()) {
        if (!FileSystem::remove(target, &removeError)) {
            done(SyncFileItem::NormalError, removeError, ErrorCategory::GenericError);
            return;
        }
    }

    propagator()->reportProgress(*_item, 0);
    // Below a folder moved earlier in the run the record moved along.
    const QString recordPath = propagator()->adjustRenamedPath(_item->_originalFile);
    if (!propagator()->_journal->deleteFileRecord(recordPath, _item->isDirectory())) {
        qCWarning(lcPropagateLocalRemove) << "could not delete file from local DB" << recordPath;
        done(SyncFileItem::NormalError, tr("Could not delete file record %1 from local DB").arg(recordPath),
             ErrorCategory::GenericError);
        return;
    }
    propagator()->_journal->commit(QStringLiteral("Local remove"));
    done(SyncFileItem::Success, QString(), ErrorCategory::NoError);
}

} // namespace SKV
