// SPDX-License-Identifier: GPL-2.0-or-later
#include "propagatelocalrename.h"
#include "propagateremotemove.h"

#include "discoveryphase.h"
#include "filesystembase.h"
#include "skarvelpropagator.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

namespace SKV {

// Moves a local file or folder to its new place on disk and then makes the journal describe that
// place. start() first works out where the item lies now, renames it, drops the old record, sets
// the pin state, writes the new records and commits last. The helpers return false only after they
// have called done(), so their callers simply return. A folder also has the records below it
// rewritten one by one, and its move is entered in the propagator's _renamedDirectories, through
// which paths taken before the move are translated.
Q_LOGGING_CATEGORY(lcPropagateLocalRename, "corvane.sync.propagator.localrename", QtInfoMsg)

QByteArray localFileIdFromFullId(const QByteArray &id)
{
    constexpr int localIdLength = 8;
    // An id shorter than eight bytes comes back whole: left() does not pad. The twelve bytes
    // "00000123abcd" give "00000123".
    return id.left(localIdLength);
}

PropagateLocalRename::PropagateLocalRename(SkarvelPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateItemJob(propagator, item)
{
    qCDebug(lcPropagateLocalRename) << _item->_file << _item->_renameTarget << _item->_originalFile;
}

bool PropagateLocalRename::deleteOldDbRecord(const QString &fileName)
{
    // Nothing in this record is used afterwards. The read only has to succeed before the delete is
    // tried, and a journal that cannot be read gets its own message.
    SyncJournalFileRecord record;
    if (!propagator()->_journal->getFileRecord(fileName, &record)) {
        qCWarning(lcPropagateLocalRename) << "could not get file from local DB" << fileName;
        done(SyncFileItem::NormalError, tr("could not get file %1 from local DB").arg(fileName),
             ErrorCategory::GenericError);
        return false;
    }
    if (!propagator()->_journal->deleteFileRecord(fileName)) {
        qCWarning(lcPropagateLocalRename) << "could not delete file from local DB" << fileName;
        done(SyncFileItem::NormalError, tr("Could not delete file record %1 from local DB").arg(fileName),
             ErrorCategory::GenericError);
        return false;
    }
    return true;
}

bool PropagateLocalRename::moveRecordBelowFolder(const SyncJournalFileRecord &record)
{
    const QString oldPath = QString::fromUtf8(record._path);
    // The record's path must start with _item->_file, because that many characters are cut off its
    // front. With _file "a/b" and _renameTarget "c", the record "a/b/d.txt" keeps "/d.txt" and
    // becomes "c/d.txt".
    const QString newPath = _item->_renameTarget + oldPath.mid(_item->_file.size());
    if (oldPath == newPath)
        return true;

    // The record is read into memory before it is deleted, since the one for the new path is built
    // from it.
    SyncJournalFileRecord current;
    if (!propagator()->_journal->getFileRecord(oldPath, &current)) {
        qCWarning(lcPropagateLocalRename) << "could not get file from local DB" << oldPath;
        done(SyncFileItem::NormalError, tr("could not get file %1 from local DB").arg(oldPath),
             ErrorCategory::GenericError);
        return false;
    }
    if (!propagator()->_journal->deleteFileRecord(oldPath)) {
        qCWarning(lcPropagateLocalRename) << "could not delete file from local DB" << oldPath;
        done(SyncFileItem::NormalError, tr("Could not delete file record %1 from local DB").arg(oldPath),
             ErrorCategory::GenericError);
        return false;
    }

    // Only the path is replaced; what the item took over from the old record is written back
    // unchanged under the new name.
    const SyncFileItemPtr moved = SyncFileItem::fromSyncJournalFileRecord(current);
    moved->_file = newPath;
    const auto result = propagator()->updateMetadata(*moved);
    if (!result) {
        done(SyncFileItem::FatalError, tr("Error updating metadata: %1").arg(result.error()),
             ErrorCategory::GenericError);
        return false;
    }
    return true;
}

bool PropagateLocalRename::moveFolderRecords()
{
    // Collected first: rewriting records while the query walks them would disturb the walk.
    QVector<SyncJournalFileRecord> below;
    const bool walked = propagator()->_journal->getFilesBelowPath(
        _item->_file.toUtf8(), [&below](const SyncJournalFileRecord &record) { below.append(record); });
    if (!walked) {
        done(SyncFileItem::FatalError, tr("Failed to propagate directory rename in hierarchy"),
             ErrorCategory::GenericError);
        return false;
    }
    // The first failure stops the loop, because moveRecordBelowFolder() has then already ended the
    // job and a second done() must not follow.
    for (const auto &record : std::as_const(below)) {
        if (!moveRecordBelowFolder(record))
            return false;
    }
    return true;
}

void PropagateLocalRename::start()
{
    // An aborted run leaves here without done(), before the disk or the journal has been touched.
    if (propagator()->_abortRequested)
        return;
    // This may be null, so each use below checks it first.
    Vfs *vfs = propagator()->syncOptions()._vfs.data();

    // Translates the path through the folder moves already made in this run. If "a" became "b"
    // earlier, the item "a/x" now lies at "b/x", and that is where the rename has to start.
    const QString previousNameInDb = adjustRenamedPath(propagator()->_renamedDirectories, _item->_file);
    const QString existingFile = propagator()->fullLocalPath(previousNameInDb);
    const QString targetFile = propagator()->fullLocalPath(_item->_renameTarget);
    const QFileInfo originalInfo(propagator()->fullLocalPath(_item->_originalFile));
    // exists() follows links and is false for a link whose target is gone, so isSymLink() is asked
    // as well; otherwise a dangling link would count as moved.
    const bool fileAlreadyMoved = !originalInfo.exists() && !originalInfo.isSymLink();
    PinState pinState = PinState::Unspecified;
    // Has to be read before the rename, while the item can still be found under its previous name.
    if (!fileAlreadyMoved && vfs) {
        if (const auto known = vfs->pinState(previousNameInDb))
            pinState = *known;
    }
    // An unspecified state is no wish to carry along: at its new place the item inherits.
    if (pinState == PinState::Unspecified)
        pinState = PinState::Inherited;

    qCDebug(lcPropagateLocalRename) << _item->_file << _item->_renameTarget << _item->_originalFile
                                    << previousNameInDb
                                    << (fileAlreadyMoved ? "original file has already moved"
                                                         : "original file is still there");

    // With equal names there is nothing to move on the disk, and only the pin state and the
    // records are dealt with.
    if (_item->_file != _item->_renameTarget) {
        propagator()->reportProgress(*_item, 0);
        qCDebug(lcPropagateLocalRename) << "MOVE " << existingFile << " => " << targetFile;

        // A change such as "Foo.txt" to "foo.txt" skips the clash check: where the file system
        // ignores case, the file in the way would be the item itself.
        const bool onlyCaseDiffers = _item->_file.compare(_item->_renameTarget, Qt::CaseInsensitive) == 0;
        if (!onlyCaseDiffers && propagator()->localFileNameClash(_item->_renameTarget)) {
            qCInfo(lcPropagateLocalRename) << "renaming a case clashed file";
            // The propagator's case-clash copy is not available yet; report the clash so the
            // file stays untouched until it is.
            done(SyncFileItem::FileNameClash,
                 tr("File %1 downloaded but it resulted in a local file name clash!")
                     .arg(QDir::toNativeSeparators(_item->_file)),
                 ErrorCategory::GenericError);
            return;
        }

        // From a plain folder into one whose disk went away, the rename would succeed beside it.
        if (waitsForDisk(_item->_renameTarget))
            return;
        // Both paths are announced before the rename, so that listeners know of them by the time
        // the change shows on the disk.
        Q_EMIT propagator()->touchedFile(existingFile);
        Q_EMIT propagator()->touchedFile(targetFile);
        QString renameError;
        // A failed rename returns before any record is changed, so the journal still matches the
        // file at its old place.
        if (!FileSystem::rename(existingFile, targetFile, &renameError)) {
            done(SyncFileItem::NormalError, renameError, ErrorCategory::GenericError);
            return;
        }
    }

    // Must come before the deletes below, because the checksum for the new record is taken from
    // it.
    SyncJournalFileRecord oldRecord;
    const QString oldRecordPath = fileAlreadyMoved ? previousNameInDb : _item->_originalFile;
    if (!propagator()->_journal->getFileRecord(oldRecordPath, &oldRecord)) {
        qCWarning(lcPropagateLocalRename) << "could not get file from local DB" << oldRecordPath;
        done(SyncFileItem::NormalError, tr("could not get file %1 from local DB").arg(_item->_originalFile),
             ErrorCategory::GenericError);
        return;
    }

    // For an item that moved along with a folder, the record under the translated name goes first;
    // the one under the original name is dropped in either case.
    if (fileAlreadyMoved && !deleteOldDbRecord(previousNameInDb))
        return;
    if (!deleteOldDbRecord(_item->_originalFile)) {
        qCWarning(lcPropagateLocalRename) << "could not delete file from local DB" << _item->_originalFile;
        return;
    }

    // Inherited is set here too, which covers both an item without a pin state of its own and one
    // that had already moved.
    if (vfs && !vfs->setPinState(_item->_renameTarget, pinState)) {
        qCWarning(lcPropagateLocalRename) << "Could not set pin state of" << _item->_renameTarget << "to old value"
                                          << pinState;
        done(SyncFileItem::NormalError, tr("Error setting pin state"), ErrorCategory::GenericError);
        return;
    }

    if (!_item->isDirectory()) {
        // Works on a copy, so _item itself stays as it was. A rename leaves the content alone, so
        // the stored checksum still holds; without a valid old record the item's own header is
        // used.
        SyncFileItem newItem(*_item);
        if (oldRecord.isValid())
            newItem._checksumHeader = oldRecord._checksumHeader;
        if (!updateMetadataOrReport(newItem))
            return;
    } else {
        if (!moveFolderRecords())
            return;
        // Entered only once all records below have moved, because paths translated through this
        // map are expected to have their records at the new place.
        propagator()->_renamedDirectories.insert(_item->_file, _item->_renameTarget);
        if (!PropagateRemoteMove::adjustSelectiveSync(propagator()->_journal, _item->_file, _item->_renameTarget)) {
            done(SyncFileItem::FatalError, tr("Failed to rename file"), ErrorCategory::GenericError);
            return;
        }
    }

    // A pin state other than Inherited is applied a second time, now that the records have been
    // written under the new path.
    if (pinState != PinState::Inherited && vfs && !vfs->setPinState(_item->_renameTarget, pinState)) {
        done(SyncFileItem::NormalError, tr("Error setting pin state"), ErrorCategory::GenericError);
        return;
    }

    // Reached only when every step above succeeded; the error paths return without this commit.
    propagator()->_journal->commit(QStringLiteral("localRename"));
    done(SyncFileItem::Success, QString(), ErrorCategory::NoError);
}

} // namespace SKV
