// SPDX-License-Identifier: GPL-2.0-or-later
#include "propagatelocalmkdir.h"

#include "filesystembase.h"
#include "skarvelpropagator.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

namespace SKV {

Q_LOGGING_CATEGORY(lcPropagateLocalMkdir, "corvane.sync.propagator.localmkdir", QtInfoMsg)

namespace {
// Marks a folder record as unfinished: it matches no server ETag until the folder job
// writes the real one after the whole content is through.
const QByteArray invalidEtag = QByteArrayLiteral("_invalid_");
}

void PropagateLocalMkdir::start()
{
    if (propagator()->_abortRequested)
        return;
    startLocalMkdir();
}

void PropagateLocalMkdir::startLocalMkdir()
{
    // The folders on the way would be made on the disk beneath one that went away.
    if (waitsForDisk(_item->_file))
        return;
    QString target = QDir::toNativeSeparators(QDir::cleanPath(propagator()->fullLocalPath(_item->_file)));
    const QFileInfo info(target);

    if (info.exists() && !info.isDir()) {
        QString removeError;
        if (_deleteExistingFile) {
            if (!FileSystem::remove(target, &removeError)) {
                done(SyncFileItem::NormalError, tr("could not delete file %1, error: %2").arg(target, removeError),
                     ErrorCategory::GenericError);
                return;
            }
        } else if (_item->_instruction == FsWalkEnums::FSWALK_INSTRUCTION_CONFLICT) {
            // The propagator records the copy and may queue its upload beside this folder.
            if (!propagator()->createConflict(_item, _associatedComposite, &removeError)) {
                done(SyncFileItem::SoftError, removeError, ErrorCategory::GenericError);
                return;
            }
        }
    }

    if (propagator()->syncOptions()._fsCasePreserving && propagator()->localFileNameClash(_item->_file)) {
        qCWarning(lcPropagateLocalMkdir) << "New folder to create locally already exists with different case:"
                                         << _item->_file;
        done(SyncFileItem::FileNameClash,
             tr("Folder %1 cannot be created because of a local file or folder name clash!").arg(target),
             ErrorCategory::GenericError);
        return;
    }

    Q_EMIT propagator()->touchedFile(target);
    if (!QDir(propagator()->localPath()).mkpath(_item->_file)) {
        done(SyncFileItem::NormalError, tr("Could not create folder %1").arg(target), ErrorCategory::GenericError);
        return;
    }

    SyncFileItem unfinished = *_item;
    unfinished._etag = invalidEtag;
    if (!updateMetadataOrReport(unfinished))
        return;

    propagator()->_journal->commit(QStringLiteral("localMkdir"));
    const bool conflict = _item->_instruction == FsWalkEnums::FSWALK_INSTRUCTION_CONFLICT;
    done(conflict ? SyncFileItem::Conflict : SyncFileItem::Success, QString(), ErrorCategory::NoError);
}

} // namespace SKV
