// SPDX-License-Identifier: GPL-2.0-or-later
#include "propagatelocalremove.h"

#include "knownlocalremover.h"
#include "skarvelpropagator.h"
#include "syncjournaldb.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

namespace SKV {

Q_LOGGING_CATEGORY(lcPropagateLocalRemove, "corvane.sync.propagator.localremove", QtInfoMsg)

bool PropagateLocalRemove::forgetRemoved(const KnownLocalRemover &remover)
{
    // The folders left in place keep their records: the next run lists them again, and what
    // they hold goes up or is removed then. A changed file is new to the next run.
    bool ok = true;
    for (const auto &entry : remover.removed())
        ok = propagator()->_journal->deleteFileRecord(entry.first, entry.second) && ok;
    for (const QString &changed : remover.changedFiles())
        ok = propagator()->_journal->deleteFileRecord(changed, false) && ok;
    return ok;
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

    // Below a folder moved earlier in the run the record moved along.
    const QString recordPath = propagator()->adjustRenamedPath(_item->_originalFile);
    KnownLocalRemover remover(propagator()->_journal, propagator()->syncOptions()._vfs.data(), propagator()->localPath(), _moveToTrash);
    const QFileInfo info(target);
    bool removed = true;
    if (_item->isDirectory()) {
        if (info.isDir() && !info.isSymLink())
            removed = remover.removeFolder(_item->_file, recordPath);
        else if (info.isSymLink())
            removed = remover.removeFile(_item->_file, recordPath);
    } else if (info.exists() || info.isSymLink()) {
        removed = remover.removeFile(_item->_file, recordPath);
    }
    propagator()->reportProgress(*_item, 0);

    const bool partly = !removed || !remover.kept().isEmpty();
    const bool forgotten = partly ? forgetRemoved(remover) : propagator()->_journal->deleteFileRecord(recordPath, _item->isDirectory());
    if (!forgotten) {
        qCWarning(lcPropagateLocalRemove) << "could not delete file from local DB" << recordPath;
        done(SyncFileItem::NormalError, tr("Could not delete file record %1 from local DB").arg(recordPath),
             ErrorCategory::GenericError);
        return;
    }
    propagator()->_journal->commit(QStringLiteral("Local remove"));
    if (!removed) {
        done(SyncFileItem::NormalError, remover.errors().join(QStringLiteral(", ")), ErrorCategory::GenericError);
        return;
    }
    if (!remover.kept().isEmpty()) {
        done(SyncFileItem::FileChanging, tr("Kept: it changed here since the last sync, and goes up in the next one."),
             ErrorCategory::NoError);
        return;
    }
    done(SyncFileItem::Success, QString(), ErrorCategory::NoError);
}

} // namespace SKV
