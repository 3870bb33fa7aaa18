// SPDX-License-Identifier: GPL-2.0-or-later
#include "propagatedownloadfile.h"

#include "account.h"
#include "asserts.h"
#include "capabilities.h"
#include "downloadchecksum.h"
#include "checksums.h"
#include "computechecksum.h"
#include "envvars.h"
#include "filesystem.h"
#include "filesystembase.h"
#include "getfilejob.h"
#include "propagatedownloadencrypted.h"
#include "protocolconstants.h"
#include "simplefilejob.h"
#include "skarvelpropagator.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QDateTime>
#include <QDir>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>
#include <unistd.h>

namespace SKV {

// Brings one file from the server to disk, or puts a placeholder in its place. start() settles
// encryption, then startAfterIsEncryptedIsChecked() chooses between placeholder work, a local
// checksum comparison and startDownload(). A finished transfer passes size and checksum checks, is
// decrypted if needed and is renamed over its target in downloadFinished(); updateMetadata() then
// records it. The steps are chained by asynchronous callbacks and share _item, _tmpFile,
// _resumeStart and _tmpFileCreated. The journal's download row ties a partial file to its ETag, so
// that a later run can resume it.
Q_LOGGING_CATEGORY(lcPropagateDownload, "corvane.sync.propagator.download", QtInfoMsg)

using namespace FsWalkEnums;

namespace {

// With the leading dot, the ".~" and up to 8 hexadecimal digits, a temporary name has at most 1 +
// 242 + 2 + 8 = 253 bytes, which fits the 255-byte name limit of common file systems.
constexpr int maxTmpNameBytes = 242;
// In hexadecimal this is 7ffffffe, so the random part has no more than the 8 digits that
// isDownloadTmpFileName() accepts.
constexpr quint32 maxTmpRandom = 2147483646;
constexpr const char recallInfix[] = "_.sys.admin#recall#-";
// Name of a property on the network reply. When a cancelled reply carries it, handleGetError()
// shows its text and ends the item with a soft error.
constexpr const char softErrorProperty[] = "skarvel-custom-soft-error-string";
constexpr int httpNotFound = 404;
constexpr int httpLocked = 423;
constexpr int httpRangeNotSatisfiable = 416;
constexpr int httpBadRequest = 400;

// The longest prefix of name whose UTF-8 form has at most maxBytes, cut between characters.
QString truncatedToUtf8Bytes(const QString &name, int maxBytes)
{
    QString result;
    int bytes = 0;
    for (int i = 0; i < name.size(); ++i) {
        // QString holds UTF-16, where some characters take two units. Both are measured and copied
        // together, since half a pair has no UTF-8 form of its own. An emoji of 4 bytes still fits
        // when 4 bytes are left; with 3 left the loop stops before it.
        const bool pair = name.at(i).isHighSurrogate() && i + 1 < name.size() && name.at(i + 1).isLowSurrogate();
        const QString character = name.mid(i, pair ? 2 : 1);
        const int size = character.toUtf8().size();
        if (bytes + size > maxBytes)
            break;
        bytes += size;
        result += character;
        if (pair)
            ++i;
    }
    return result;
}

QString nativePath(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

bool isRecallFile(const QString &file)
{
    // The slash is part of the comparison, so a name that merely ends in the recall name does not
    // match.
    const QString name = QString::fromLatin1(PropagateDownloadFile::recallFileName);
    return file == name || file.endsWith(QLatin1Char('/') + name);
}

} // namespace

// Keeps the temporary file in the target's folder, so the final rename does not leave that folder.
// "a/b.txt" with the random value 31 gives "a/.b.txt.~1f". isDownloadTmpFileName() recognises
// exactly this form, so the two must change together.
QString createDownloadTmpFileName(const QString &previous)
{
    const int slash = previous.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash < 0 ? QString() : previous.left(slash + 1);
    const QString name = truncatedToUtf8Bytes(previous.mid(slash + 1), maxTmpNameBytes);
    // The bound given to bounded() is exclusive, so values run from 0 to maxTmpRandom. Zero still
    // prints as one digit, which the pattern below needs.
    const quint32 random = QRandomGenerator::global()->bounded(maxTmpRandom + 1);
    return folder + QLatin1Char('.') + name + QStringLiteral(".~") + QString::number(random, 16);
}

bool isDownloadTmpFileName(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral("^\\..+\\.~[0-9a-f]{1,8}$"));
    // Cheap tests first: discovery asks this for every name.
    return name.startsWith(QLatin1Char('.')) && name.contains(QLatin1String(".~")) && pattern.match(name).hasMatch();
}

// Puts the marker and a UTC time stamp in front of the extension: "a/b.txt" becomes "a/b", marker,
// stamp, ".txt". In "a/.profile" the slash is at 1 and the dot at 2, so 2 <= 1 + 1 holds and the
// stamp goes to the end. The same test catches "a.d/file", whose dot belongs to the folder.
QString recallCopyName(const QString &path)
{
    const QString stamp = QString::fromLatin1(recallInfix)
        + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    // No extension, or a name that only starts with a dot: append.
    if (dot <= slash + 1)
        return path + stamp;
    return path.left(dot) + stamp + path.mid(dot);
}

// Reads one path per line, relative to the recall file's folder, and puts a copy of each named
// file beside it under a recall name. The original stays where it is. A line that fails a check is
// skipped and the rest are still handled.
void handleRecallFile(const QString &filePath, const QString &folderPath, SyncJournalDb &journal)
{
    qCDebug(lcPropagateDownload) << "handleRecallFile: " << filePath;
    FileSystem::setFileHidden(filePath, true);

    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcPropagateDownload) << "Could not open recall file" << file.errorString();
        return;
    }
    const QString recallDir = QFileInfo(filePath).path();
    const QString root = QDir::cleanPath(folderPath);
    // Both prefixes end in a slash so that the comparison stops at a folder boundary: "/s/ab/x"
    // does not start with "/s/a/".
    const QString rootPrefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    const QString dirPrefix = recallDir.endsWith(QLatin1Char('/')) ? recallDir : recallDir + QLatin1Char('/');

    while (!file.atEnd()) {
        QByteArray line = file.readLine();
        // Takes off both "\n" and "\r\n" endings; a blank line is then empty and is skipped below.
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            continue;
        // cleanPath() resolves ".." before the prefixes are compared. In folder "/s/a", the line
        // "../x.txt" becomes "/s/x.txt", which does not start with "/s/a/" and is ignored.
        const QString fpath = QDir::cleanPath(dirPrefix + QString::fromUtf8(line));
        // Only files below the recall file's own folder, inside the sync folder.
        if (!fpath.startsWith(rootPrefix) || !fpath.startsWith(dirPrefix)) {
            qCWarning(lcPropagateDownload) << "Ignoring recall of " << fpath;
            continue;
        }
        const QString relative = fpath.mid(rootPrefix.size());
        SyncJournalFileRecord record;
        // Only files the journal knows are recalled. A failed lookup and a missing record are
        // treated alike.
        if (!journal.getFileRecord(relative, &record) || !record.isValid()) {
            qCWarning(lcPropagateDownload) << "No db entry for recall of" << fpath;
            continue;
        }
        qCInfo(lcPropagateDownload) << "Recalling" << fpath << "Checksum:" << record._checksumHeader;
        const QString target = recallCopyName(fpath);
        qCDebug(lcPropagateDownload) << "Copy recall file: " << fpath << " -> " << target;
        // QFile::copy() does not overwrite, so a copy made within the same second under the same
        // name has to go first.
        QFile::remove(target);
        QFile::copy(fpath, target);
    }
}

// Gives the temporary file the group of the file it is about to replace; otherwise the rename
// would change the group seen by others. A uid of -1 leaves the owner alone. Failure is logged and
// the download goes on, as a user may not be a member of that group.
void preserveGroupOwnership(const QString &fileName, const QFileInfo &existing)
{
    const uint gid = existing.groupId();
    const int result = ::chown(QFile::encodeName(fileName).constData(), uid_t(-1), gid_t(gid));
    if (result != 0) {
        qCWarning(lcPropagateDownload)
            << QStringLiteral("preserveGroupOwnership: chown error %1: setting group %2 failed on file %3")
                   .arg(result)
                   .arg(gid)
                   .arg(fileName);
    }
}

PropagateDownloadFile::PropagateDownloadFile(SkarvelPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateItemJob(propagator, item)
{
}

PropagateDownloadFile::~PropagateDownloadFile() = default;

bool PropagateDownloadFile::isLikelyFinishedQuickly()
{
    return _item->_size < propagator()->smallFileSize();
}

qint64 PropagateDownloadFile::committedDiskSpace() const
{
    if (_state != Running)
        return 0;
    // What is still to be written: of 100 bytes with 40 resumed and 25 received, 35 remain. The
    // bounds keep the result between zero and the file size even if more arrives than was listed.
    return qBound<qint64>(0, _item->_size - _resumeStart - _bytesReceived, _item->_size);
}

// Runs a second time when handleGetError() gives up on a direct download URL, so it resets
// _isEncrypted and looks up the parent folder afresh.
void PropagateDownloadFile::start()
{
    if (propagator()->_abortRequested)
        return;
    _isEncrypted = false;

    const int slash = _item->_file.lastIndexOf(QLatin1Char('/'));
    // A file at the top of the sync folder has no slash, and its parent is looked up under the
    // empty path.
    const QString parentPath = slash < 0 ? QString() : _item->_file.left(slash);
    SyncJournalFileRecord parentRec;
    // A false result means the journal could not be read and ends the item. A folder without a
    // record is no error: the record is then invalid and the file is treated as unencrypted.
    if (!propagator()->_journal->getFileRecord(parentPath, &parentRec)) {
        qCWarning(lcPropagateDownload) << "could not get file from local DB" << parentPath;
        done(SyncFileItem::NormalError, tr("could not get file %1 from local DB").arg(parentPath), ErrorCategory::GenericError);
        return;
    }

    if (propagator()->account()->capabilities().clientSideEncryptionAvailable() && parentRec.isValid()
        && parentRec.isE2eEncrypted()) {
        // The folder's own record decides whether its metadata may still be in the older form.
        const bool migrated = parentRec._e2eEncryptionStatus == EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV1_2;
        _downloadEncryptedHelper = new PropagateDownloadEncrypted(propagator(), parentPath, _item,
            migrated ? FolderMetadata::RequireV1_2 : FolderMetadata::AllowLegacy, this);
        connect(_downloadEncryptedHelper, &PropagateDownloadEncrypted::fileMetadataFound, this, [this] {
            // Set before going on, because startGetJob() chooses the encrypted remote name by this
            // flag and finalizeDownload() decrypts by it.
            _isEncrypted = true;
            startAfterIsEncryptedIsChecked();
        });
        connect(_downloadEncryptedHelper, &PropagateDownloadEncrypted::failed, this, [this] {
            done(SyncFileItem::NormalError,
                 tr("File %1 cannot be downloaded because encryption information is missing.").arg(nativePath(_item->_file)),
                 ErrorCategory::GenericError);
        });
        _downloadEncryptedHelper->start();
        return;
    }
    startAfterIsEncryptedIsChecked();
}

// Decides what the item needs, cheapest outcome first: placeholder work without any transfer, then
// a local checksum comparison, then the download. Where waitsForDisk() answers true, this method
// and the later steps return without calling done() themselves.
void PropagateDownloadFile::startAfterIsEncryptedIsChecked()
{
    if (waitsForDisk(_item->_file))
        return;
    _downloadTimer.start();
    Vfs *vfs = propagator()->syncOptions()._vfs.data();

    if (_item->_type == ItemTypeVirtualFileDehydration) {
        dehydrate();
        return;
    }
    // With virtual files switched off no placeholder can be made, so the item is changed to an
    // ordinary file and downloaded in full.
    if (vfs->mode() == Vfs::Off && _item->_type == ItemTypeVirtualFile) {
        qCWarning(lcPropagateDownload) << "ignored virtual file type of" << _item->_file;
        _item->_type = ItemTypeFile;
    }
    // On a name clash no placeholder is created. The item goes on to startDownload(), which turns
    // it into a real download so that the content can be stored under another name.
    if (_item->_type == ItemTypeVirtualFile && !propagator()->localFileNameClash(_item->_file)) {
        createPlaceholder();
        return;
    }

    // deleteExistingFolder() returns true when it has already ended the item, not when it removed
    // something.
    if (_deleteExistingFolder && deleteExistingFolder())
        return;

    if (_item->_modtime <= 0)
        qCWarning(lcPropagateDownload) << "invalid modified time" << _item->_file << _item->_modtime;

    const QByteArray &header = _item->_checksumHeader;
    const bool collisionSafe = header.startsWith("SHA") || header.startsWith("MD5:");
    // A conflict of equal sizes may be two copies of the same content, which hashing the local
    // file can show without a transfer. For checksum types other than SHA and MD5, the
    // modification times must agree as well before a match is relied on.
    if (_item->_instruction == FsWalkEnums::FSWALK_INSTRUCTION_CONFLICT && _item->_size == _item->_previousSize
        && !header.isEmpty() && (collisionSafe || _item->_modtime == _item->_previousModtime)) {
        qCDebug(lcPropagateDownload) << _item->_file << "may not need download, computing checksum";
        auto computeChecksum = new ComputeChecksum(this);
        computeChecksum->setChecksumType(parseChecksumHeaderType(header));
        connect(computeChecksum, &ComputeChecksum::done, this, &PropagateDownloadFile::conflictChecksumComputed);
        // Local hashing takes a place in the active list like a transfer;
        // conflictChecksumComputed() gives it back.
        propagator()->_activeJobList.append(this);
        computeChecksum->start(propagator()->fullLocalPath(_item->_file));
        return;
    }
    startDownload();
}

void PropagateDownloadFile::applyReadOnlyRule(const QString &fileName)
{
    // Only ever adds the read-only mark. Null permissions mean the server said nothing about them,
    // and the file is then left as it is.
    if (!_item->_remotePerm.isNull() && !_item->_remotePerm.hasPermission(RemotePermissions::CanWrite))
        FileSystem::setFileReadOnly(fileName, true);
}

// Replacing a file by a placeholder discards its local content, so three checks come first: size
// and time against discovery, the content against the journal's checksum, and in
// dehydrateUnchanged() whether a program has the file open for writing.
void PropagateDownloadFile::dehydrate()
{
    const QString fn = propagator()->fullLocalPath(_item->_file);
    if (!FileSystem::verifyFileUnchanged(fn, _item->_previousSize, _item->_previousModtime)) {
        propagator()->_anotherSyncNeeded = true;
        done(SyncFileItem::SoftError, tr("File has changed since discovery"), ErrorCategory::GenericError);
        return;
    }
    // An edit that kept size and time shows only in the content: compare it with the synced one.
    SyncJournalFileRecord record;
    // The journal may already hold the record under a renamed parent folder, so the original path
    // is adjusted before the lookup.
    if (!propagator()->_journal->getFileRecord(propagator()->adjustRenamedPath(_item->_originalFile), &record)) {
        done(SyncFileItem::NormalError, tr("could not get file %1 from local DB").arg(_item->_originalFile));
        return;
    }
    const QByteArray syncedChecksum = record.isValid() ? record._checksumHeader : QByteArray();
    const QByteArray checksumType = parseChecksumHeaderType(syncedChecksum);
    // Without a record, or with a checksum type that cannot be computed, there is nothing to
    // compare with. The size and time check above then has to suffice.
    if (checksumAlgorithmFromType(checksumType) == ChecksumAlgorithm::None) {
        dehydrateUnchanged();
        return;
    }
    auto computeChecksum = new ComputeChecksum(this);
    computeChecksum->setChecksumType(checksumType);
    connect(computeChecksum, &ComputeChecksum::done, this,
            [this, syncedChecksum, record](const QByteArray &type, const QByteArray &checksum) {
                propagator()->_activeJobList.removeOne(this);
                // An empty checksum means the file could not be read. Unread content might be an
                // edit, so the file is kept.
                if (checksum.isEmpty()) {
                    done(SyncFileItem::SoftError, tr("The file %1 could not be read and was not freed up").arg(nativePath(_item->_file)),
                         ErrorCategory::GenericError);
                    return;
                }
                if (makeChecksumHeader(type, checksum) != syncedChecksum) {
                    qCWarning(lcPropagateDownload) << _item->_file << "differs from its synced content, not dehydrated";
                    uploadNextRun(record);
                    done(SyncFileItem::NormalError,
                         tr("The file %1 was changed locally and was not freed up").arg(nativePath(_item->_file)),
                         ErrorCategory::GenericError);
                    return;
                }
                dehydrateUnchanged();
            });
    propagator()->_activeJobList.append(this);
    computeChecksum->start(fn);
}

// Takes the record by value, so the caller's copy keeps its time. A file dated 1000 gets a record
// dated 999; the mismatch is what makes the next run look at the file.
void PropagateDownloadFile::uploadNextRun(SyncJournalFileRecord record)
{
    // The edit kept the file's size and time (written through a mapping, or its time set back):
    // the record's time is moved off the file's, so that the next run takes the edit up instead
    // of taking the file for synced for good.
    record._modtime -= 1;
    if (!propagator()->_journal->setFileRecord(record))
        qCWarning(lcPropagateDownload) << "could not mark" << _item->_file << "for upload";
    propagator()->_anotherSyncNeeded = true;
}

void PropagateDownloadFile::dehydrateUnchanged()
{
    const QString fn = propagator()->fullLocalPath(_item->_file);
    // What another program writes to the file after it was replaced would be lost.
    propagator()->_activeJobList.append(this);
    // The answer comes through a callback, so the job keeps its place in the active list until
    // then. If the file is open for writing, seenLockedFile() is emitted and the item ends with a
    // soft error, leaving the content in place.
    propagator()->openFilesScan()->ask(fn, this, [this, fn](bool openForWriting) {
        propagator()->_activeJobList.removeOne(this);
        if (openForWriting) {
            Q_EMIT propagator()->seenLockedFile(fn);
            done(SyncFileItem::SoftError,
                 tr("The file %1 is open in another program and is freed up once it is closed").arg(nativePath(_item->_file)),
                 ErrorCategory::GenericError);
            return;
        }
        replaceByPlaceholder();
    });
}

// The order matters: the content is replaced first, then the old record is deleted, then
// updateMetadata() writes the new one. If dehydration fails, the journal still describes the full
// file that is on disk.
void PropagateDownloadFile::replaceByPlaceholder()
{
    const QString fn = propagator()->fullLocalPath(_item->_file);
    const auto result = propagator()->syncOptions()._vfs->dehydratePlaceholder(*_item);
    if (!result) {
        done(SyncFileItem::NormalError, result.error());
        return;
    }
    if (!propagator()->_journal->deleteFileRecord(propagator()->adjustRenamedPath(_item->_originalFile))) {
        qCWarning(lcPropagateDownload) << "could not delete file from local DB" << _item->_originalFile;
        done(SyncFileItem::NormalError, tr("Could not delete file record %1 from local DB").arg(_item->_originalFile));
        return;
    }
    updateMetadata(false);
    applyReadOnlyRule(fn);
}

void PropagateDownloadFile::createPlaceholder()
{
    const auto result = propagator()->syncOptions()._vfs->createPlaceholder(*_item);
    if (!result) {
        done(SyncFileItem::NormalError, result.error());
        return;
    }
    updateMetadata(false);
    // Comes after updateMetadata(), which writes the record and ends the item; the read-only mark
    // is put on last.
    applyReadOnlyRule(propagator()->fullLocalPath(_item->_file));
}

// Clears a folder that stands where the file has to go. An empty one is removed; one with content
// is moved aside as a conflict. Returns true only if that failed and the item has been ended.
bool PropagateDownloadFile::deleteExistingFolder()
{
    const QString existingDir = propagator()->fullLocalPath(_item->_file);
    if (!QFileInfo(existingDir).isDir())
        return false;

    QDir dir(existingDir);
    // The listing leaves out hidden entries, but rmdir() refuses a folder that still has any. Such
    // a folder falls through to the conflict handling below and keeps its content.
    if (dir.entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty() && dir.rmdir(existingDir))
        return false;

    QString error;
    if (!propagator()->createConflict(_item, _associatedComposite, &error)) {
        done(SyncFileItem::NormalError, error);
        return true;
    }
    return false;
}

void PropagateDownloadFile::conflictChecksumComputed(const QByteArray &checksumType, const QByteArray &checksum)
{
    propagator()->_activeJobList.removeOne(this);
    // Different content, so it is a real conflict: the server's version is downloaded and
    // downloadFinished() sorts out the two.
    if (makeChecksumHeader(checksumType, checksum) != _item->_checksumHeader) {
        startDownload();
        return;
    }

    qCDebug(lcPropagateDownload) << _item->_file << "remote and local checksum match";
    const QString fn = propagator()->fullLocalPath(_item->_file);
    // The content is the same, so only the time is brought in line with the server. If the server
    // gave no usable time, the file keeps its own.
    if (_item->_modtime > 0 && _item->_modtime != _item->_previousModtime) {
        FileSystem::setModTime(fn, _item->_modtime);
        Q_EMIT propagator()->touchedFile(fn);
    }
    // Read back from disk because a file system may store times more coarsely than asked; the
    // record has to hold what the next run will see there.
    _item->_modtime = FileSystem::getModTime(fn);
    if (_item->_modtime <= 0) {
        // The content matches but the time cannot be recorded; the item must still finish.
        done(SyncFileItem::NormalError,
             tr("File %1 has invalid modified time reported by server. Do not save it.").arg(nativePath(_item->_file)),
             ErrorCategory::GenericError);
        return;
    }
    updateMetadata(false);
}

// Chooses the temporary file, records it in the journal and starts the request. A partial file is
// reused only if its row carries the ETag the item has now. Otherwise the bytes belong to another
// version, and both file and row are dropped.
void PropagateDownloadFile::startDownload()
{
    if (propagator()->_abortRequested)
        return;

    // The content of a clashing name has to be stored under a different one, so a virtual item
    // becomes a real download here. With suffix placeholders the item's name carries the suffix,
    // which is taken off because real content is coming.
    if (propagator()->localFileNameClash(_item->_file)) {
        _item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_CASE_CLASH_CONFLICT;
        qCInfo(lcPropagateDownload) << _item->_file << "setting instruction to" << _item->_instruction;
        if (_item->_type == ItemTypeVirtualFile) {
            _item->_type = ItemTypeVirtualFileDownload;
            qCInfo(lcPropagateDownload) << _item->_file << "setting type to" << _item->_type;
            Vfs *vfs = propagator()->syncOptions()._vfs.data();
            if (vfs->mode() == Vfs::WithSuffix && _item->_file.endsWith(vfs->fileSuffix()))
                _item->_file.chop(vfs->fileSuffix().size());
        }
    }

    propagator()->reportProgress(*_item, 0);

    SyncJournalDb *journal = propagator()->_journal;
    QString tmpFileName;
    QByteArray expectedEtag;
    const SyncJournalDb::DownloadInfo progressInfo = journal->getDownloadInfo(_item->_file);
    if (progressInfo._valid) {
        if (progressInfo._etag != _item->_etag) {
            FileSystem::remove(propagator()->fullLocalPath(progressInfo._tmpfile));
            journal->setDownloadInfo(_item->_file, SyncJournalDb::DownloadInfo());
        } else {
            tmpFileName = progressInfo._tmpfile;
            // Sent along with the request, so that the resumed bytes can be tied to the version
            // the partial file came from.
            expectedEtag = progressInfo._etag;
        }
    }
    const bool freshName = tmpFileName.isEmpty();
    if (freshName)
        tmpFileName = createDownloadTmpFileName(_item->_file);

    _tmpFile.setFileName(propagator()->fullLocalPath(tmpFileName));
    // A new name has nothing on disk yet: the file is created exclusively below.
    _resumeStart = freshName ? 0 : _tmpFile.size();
    // A partial file as long as the whole skips the request. No bytes were hashed on the way in
    // this case, so the validator reads the file from disk.
    if (_resumeStart > 0 && _resumeStart == _item->_size) {
        // Still checked against the server's checksum: a partial file may be damaged.
        qCInfo(lcPropagateDownload) << "File is already complete, no need to download";
        validateTransmission(findBestChecksum(_item->_checksumHeader), _resumeStart);
        return;
    }

    // Recorded, and committed before the file exists: a process ended in between must not leave
    // a partial file that no journal knows of, and that nothing would ever remove. A new file is
    // created only when the body's first bytes come, so that downloads started meanwhile share
    // the commit.
    SyncJournalDb::DownloadInfo pi;
    pi._etag = _item->_etag;
    pi._tmpfile = tmpFileName;
    pi._valid = true;
    journal->setDownloadInfo(_item->_file, pi);
    // Remembers which journal write has to be committed before the file may be created;
    // openTmpFile() passes it to commitResumeRow().
    _resumeRow = propagator()->resumeRowWritten();
    _freshTmpName = freshName;
    _tmpFileCreated = false;
    // A file to be resumed is opened at once, while a new one waits for the first bytes of the
    // body. If opening fails because the disk is awaited, waitsForDisk() has dealt with the item
    // and done() must not follow.
    if (!freshName && !openTmpFile()) {
        if (!waitsForDisk(tmpFileRelativePath()))
            done(SyncFileItem::NormalError, _tmpFile.errorString());
        return;
    }

    const SkarvelPropagator::FreeSpaceState space = propagator()->diskSpaceCheck();
    if (space != SkarvelPropagator::FreeSpaceOk) {
        _tmpFile.close();
        // Only a file that held nothing before this run is removed. Bytes from an earlier run stay
        // for a later resume, once there is space again.
        if (_resumeStart == 0 && _tmpFileCreated)
            FileSystem::remove(_tmpFile.fileName());
        if (space == SkarvelPropagator::FreeSpaceLow) {
            done(SyncFileItem::DetailError, tr("The download would reduce free local disk space below the limit"),
                 ErrorCategory::GenericError);
            Q_EMIT propagator()->insufficientLocalStorage();
        } else {
            done(SyncFileItem::FatalError,
                 tr("Free space on disk is less than %1").arg(Utility::octetsToString(criticalFreeSpaceLimit())),
                 ErrorCategory::GenericError);
        }
        return;
    }

    startGetJob(expectedEtag);
}

QString PropagateDownloadFile::tmpFileRelativePath() const
{
    // Valid only for names below localPath(), which holds because _tmpFile is named through
    // fullLocalPath().
    return _tmpFile.fileName().mid(propagator()->localPath().size());
}

// Called from startDownload() for a resumed file, by the request when the first bytes of a new one
// arrive, and from slotGetFinished() when no byte came. The disk check and the commit of the
// journal row must stay ahead of the open, which may create the file.
bool PropagateDownloadFile::openTmpFile()
{
    // Made only on the disk discovery saw: the caller ends the item as waiting for it.
    if (!propagator()->onDiscoveredDisk(tmpFileRelativePath()))
        return false;
    // Creating the file before this commit could leave a partial file on disk without a journal
    // row to find it by.
    propagator()->commitResumeRow(_resumeRow);
    // Appending needs write permission, which a leftover partial file may lack.
    if (!_freshTmpName && _tmpFile.exists())
        FileSystem::setFileReadOnly(_tmpFile.fileName(), false);
    // A new name is created exclusively: nothing of another download is ever appended to.
    const QIODevice::OpenMode mode = _freshTmpName ? QIODevice::WriteOnly | QIODevice::NewOnly : QIODevice::Append;
    // Unbuffered, so the size on disk matches what was written. committed sizes and the resume
    // position are taken from it.
    if (!_tmpFile.open(mode | QIODevice::Unbuffered)) {
        qCWarning(lcPropagateDownload) << "could not open temporary file" << _tmpFile.fileName();
        return false;
    }
    _tmpFileCreated = true;
    FileSystem::setFileHidden(_tmpFile.fileName(), true);
    return true;
}

bool PropagateDownloadFile::acceptDirectDownloadUrl(const QUrl &url) const
{
    // The download carries the account's cookies; only the account's own server gets them.
    const QUrl account = propagator()->account()->url();
    // Also lets an account on plain http use an https URL, but not the reverse: an https account
    // does not accept an http URL.
    const bool schemeOk = url.scheme() == QLatin1String("https") || url.scheme() == account.scheme();
    const int defaultPort = url.scheme() == QLatin1String("https") ? 443 : 80;
    const int accountDefaultPort = account.scheme() == QLatin1String("https") ? 443 : 80;
    // Ports are compared with defaults filled in: an https URL without a port equals an https
    // account on port 443. For an http account without a port, an https URL without one gives 443
    // against 80 and is refused.
    return url.isValid() && schemeOk && url.host().compare(account.host(), Qt::CaseInsensitive) == 0
        && url.port(defaultPort) == account.port(accountDefaultPort);
}

void PropagateDownloadFile::startGetJob(const QByteArray &expectedEtag)
{
    if (!_item->_directDownloadUrl.isEmpty()) {
        const QUrl url = QUrl::fromUserInput(_item->_directDownloadUrl);
        if (!acceptDirectDownloadUrl(url)) {
            qCWarning(lcPropagateDownload) << "Ignoring direct download URL outside the account's server for"
                                           << _item->_file;
            // Clearing the URL is what sends the request down the ordinary WebDAV path in the next
            // test.
            _item->_directDownloadUrl.clear();
        }
    }

    if (_item->_directDownloadUrl.isEmpty()) {
        const QString path = propagator()->fullRemotePath(_isEncrypted ? _item->_encryptedFileName : _item->_file);
        _job = new GETFileJob(propagator()->account(), path, &_tmpFile, {}, expectedEtag, _resumeStart, this);
    } else {
        qCInfo(lcPropagateDownload) << "directDownloadUrl given for " << _item->_file << _item->_directDownloadUrl;
        QMap<QByteArray, QByteArray> headers;
        if (!_item->_directDownloadCookies.isEmpty())
            headers["Cookie"] = _item->_directDownloadCookies.toUtf8();
        _job = new GETFileJob(propagator()->account(), QUrl::fromUserInput(_item->_directDownloadUrl), &_tmpFile,
                              headers, expectedEtag, _resumeStart, this);
    }
    _checksum.reset();
    _streamedChecksum.clear();
    // Hashing while writing works only for a download from byte 0. A resumed one would lack the
    // bytes already on disk, so its checksum is computed from the file afterwards.
    _streamedType = _resumeStart == 0 ? streamedChecksumType() : QByteArray();
    if (!_streamedType.isEmpty()) {
        // Shared with the request, which adds the bytes while this job reads the result in
        // takeStreamedChecksum().
        _checksum = std::make_shared<DownloadChecksum>(_streamedType, _item->_size);
        _job->hashWhileWriting(_checksum);
    }
    _job->setBandwidthManager(propagator()->bandwidthManager());
    connect(_job.data(), &GETFileJob::finishedSignal, this, &PropagateDownloadFile::slotGetFinished);
    connect(_job.data(), &GETFileJob::downloadProgress, this, &PropagateDownloadFile::slotDownloadProgress);
    // For a new file the request calls back before it writes, which delays creating the file until
    // there is something to put into it.
    if (!_tmpFileCreated)
        _job->openDeviceWith([this] { return openTmpFile(); });
    propagator()->_activeJobList.append(this);
    _job->start();
}

// Removes only the file. A journal row left behind does no harm to the next try: startDownload()
// finds size 0 under that name and begins at byte 0.
void PropagateDownloadFile::deleteTmpFile()
{
    if (_tmpFile.isOpen())
        _tmpFile.close();
    FileSystem::remove(_tmpFile.fileName());
}

// Checks a finished request in a fixed order: network error, completeness against Content-Length,
// empty body, size against the listing, and last the checksum. Each failure ends the item and
// returns. Whether the partial file is kept depends on whether its bytes can still be resumed.
void PropagateDownloadFile::slotGetFinished()
{
    propagator()->_activeJobList.removeOne(this);
    // The place is free for the next transfer while this one is checked and moved into place.
    propagator()->scheduleNextJob();
    GETFileJob *job = _job;
    SKV_ASSERT(job);
    if (!job)
        return;

    QNetworkReply *reply = job->reply();
    _item->_httpErrorCode = quint16(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
    _item->_requestId = job->requestId();

    if (reply->error() != QNetworkReply::NoError) {
        handleGetError(reply);
        return;
    }

    _item->_responseTimeStamp = job->responseTimestamp();
    // Kept because the next lines may overwrite the item's ETag with the one from the reply; the
    // two are compared further down.
    const QByteArray listedEtag = _item->_etag;
    if (!job->etag().isEmpty())
        _item->_etag = parseEtag(job->etag().constData());
    if (job->lastModified() != 0) {
        _item->_modtime = qint64(job->lastModified());
        if (_item->_modtime <= 0)
            qCWarning(lcPropagateDownload) << "invalid modified time" << _item->_file << _item->_modtime;
    }

    if (!_tmpFileCreated && !openTmpFile()) {
        // An empty body: the file is made now.
        if (!waitsForDisk(tmpFileRelativePath()))
            done(SyncFileItem::NormalError, _tmpFile.errorString());
        return;
    }
    _tmpFile.close();
    _tmpFile.flush();
    const qint64 received = _tmpFile.size();

    const QByteArray sizeHeader = reply->rawHeader("Content-Length");
    bool hasSizeHeader = !sizeHeader.isEmpty();
    qint64 bodySize = sizeHeader.toLongLong();
    const QByteArray encoding = reply->rawHeader("Content-Encoding").toLower();
    const bool compressed = encoding == "gzip" || encoding == "deflate";
    // For a compressed body, Content-Length counts compressed bytes while the file holds unpacked
    // ones. Over HTTP/2 the header is therefore disregarded instead of being compared with the
    // file.
    if (compressed
        && reply->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool()) {
        bodySize = 0;
        hasSizeHeader = false;
    }

    if (hasSizeHeader && received > 0 && bodySize == 0) {
        // The length of the body cannot be trusted here, so the partial file goes and the next try
        // starts from byte 0.
        deleteTmpFile();
        done(SyncFileItem::SoftError,
             QStringLiteral("Broken webserver returning empty content length for non-empty file on resume"));
        return;
    }
    // Content-Length covers this request only. After resuming at 40, a length of 60 fits a file of
    // 100 bytes; at 90 bytes, 50 is not 60 and the item ends with a soft error. The partial file
    // and its row stay, so the next run continues from there.
    if (bodySize > 0 && bodySize != received - job->resumeStart()) {
        qCDebug(lcPropagateDownload) << bodySize << received << job->resumeStart();
        if (receivedBody(*job))
            forgetEarlierFailures();
        propagator()->_anotherSyncNeeded = true;
        done(SyncFileItem::SoftError, tr("The file could not be downloaded completely."));
        return;
    }
    if (received == 0 && _item->_size > 0) {
        deleteTmpFile();
        done(SyncFileItem::NormalError,
             tr("The downloaded file is empty, but the server said it should have been %1.")
                 .arg(Utility::octetsToString(_item->_size)));
        return;
    }

    // The server marks the file as a conflict copy. The details are only collected here and reach
    // the journal in downloadFinished(), once the file is in place.
    if (reply->rawHeader(Protocol::conflictHeader) == "1") {
        _serverConflictRecord.path = _item->_file.toUtf8();
        _serverConflictRecord.initialBasePath = reply->rawHeader("SK-ConflictInitialBasePath");
        _serverConflictRecord.baseFileId = reply->rawHeader("SK-ConflictBaseFileId");
        _serverConflictRecord.baseEtag = reply->rawHeader("SK-ConflictBaseEtag");
        const QByteArray baseMtime = reply->rawHeader("SK-ConflictBaseMtime");
        if (!baseMtime.isEmpty())
            _serverConflictRecord.baseModtime = baseMtime.toLongLong();
    }

    // The listing describes this content only while the ETag is the listed one.
    const bool listedContent = job->etag().isEmpty() || _item->_etag == listedEtag;
    if (listedContent && !compressed && received != _item->_size) {
        qCWarning(lcPropagateDownload) << "Received" << received << "bytes of" << _item->_file << "listed with" << _item->_size;
        // The size is taken first: dropping the partial file leaves nothing to measure.
        dropPartialDownload();
        done(SyncFileItem::SoftError,
             tr("The server sent %1 of %2 for the file; it was not saved.")
                 .arg(Utility::octetsToString(received), Utility::octetsToString(_item->_size)));
        return;
    }

    // The reply's own checksum header comes first, then Content-MD5, since both describe the bytes
    // just sent. The checksum from the listing is used only if the ETag shows that the content is
    // still the listed one.
    QByteArray expected = findBestChecksum(reply->rawHeader(Protocol::checksumHeader));
    const QByteArray contentMd5 = reply->rawHeader("Content-MD5");
    if (expected.isEmpty() && !contentMd5.isEmpty())
        expected = "MD5:" + contentMd5;
    if (expected.isEmpty() && listedContent)
        expected = findBestChecksum(_item->_checksumHeader);
    validateTransmission(expected, received);
}

// Drops file and row together, for bytes that must not be resumed. The next run then picks a new
// temporary name.
void PropagateDownloadFile::dropPartialDownload()
{
    deleteTmpFile();
    propagator()->_journal->setDownloadInfo(_item->_file, SyncJournalDb::DownloadInfo());
}

bool PropagateDownloadFile::receivedBody(const GETFileJob &job) const
{
    // Compares with the resume position, so bytes left from an earlier run do not count as
    // progress of this one.
    return _tmpFileCreated && _tmpFile.size() > job.resumeStart();
}

// Decides after a failed request what happens to the partial file, whether a second route is
// tried, and which status is reported. A cut transfer keeps its bytes for resuming.
void PropagateDownloadFile::handleGetError(QNetworkReply *reply)
{
    // The body had nowhere to go: whatever is on the disk that went stays as it is.
    if (!_tmpFileCreated && waitsForDisk(tmpFileRelativePath()))
        return;
    GETFileJob *job = _job;
    const QNetworkReply::NetworkError error = reply->error();
    const int httpCode = _item->_httpErrorCode;
    // A cut after some of the body: the next try resumes further on, like an upload whose
    // chunk was accepted.
    if (receivedBody(*job))
        forgetEarlierFailures();
    // 416 after a resumed request means the server rejects the start position. The partial file
    // and its row are dropped below, so the next run asks for the whole file.
    const bool badRange = job->resumeStart() > 0 && httpCode == httpRangeNotSatisfiable;
    if (badRange) {
        qCInfo(lcPropagateDownload) << _item->_file << "server replied 416 to our range request, trying again without";
        propagator()->_anotherSyncNeeded = true;
    }
    if (httpCode == httpNotFound)
        qCInfo(lcPropagateDownload) << _item->_file << "server replied 404, assuming file was deleted";
    else if (httpCode == httpLocked)
        qCInfo(lcPropagateDownload) << _item->_file << "server replied 423, file is Locked";

    // There is nothing worth resuming if no file was made, if it is empty, if the range was
    // refused or if the file is gone from the server. The row must go as well, or it would name a
    // file that does not exist.
    if (!_tmpFileCreated || (_tmpFile.exists() && _tmpFile.size() == 0) || badRange || httpCode == httpNotFound) {
        deleteTmpFile();
        propagator()->_journal->setDownloadInfo(_item->_file, SyncJournalDb::DownloadInfo());
    }

    // Tried once per item at most: the URL is cleared first, so a second failure cannot come back
    // here. A cancelled request is not retried, as that would undo the abort.
    if (!_item->_directDownloadUrl.isEmpty() && error != QNetworkReply::OperationCanceledError) {
        qCWarning(lcPropagateDownload) << "Direct download of" << _item->_directDownloadUrl
                                       << "failed. Retrying through the server's WebDAV path";
        _item->_directDownloadUrl.clear();
        _tmpFile.close();
        start();
        return;
    }

    const QVariant customSoftError = reply->property(softErrorProperty);
    QString errorText;
    SyncFileItem::Status status = job->errorStatus();
    // The request was cancelled on purpose and the reply says why, so that text replaces the
    // general message about a cancelled operation.
    if (error == QNetworkReply::OperationCanceledError && customSoftError.isValid()) {
        errorText = customSoftError.toString();
        status = SyncFileItem::SoftError;
    } else if (badRange) {
        status = SyncFileItem::SoftError;
    } else if (httpCode == httpNotFound) {
        errorText = tr("File was deleted from server");
        status = SyncFileItem::SoftError;
        // Has the next run ask the server about this path again, so that the deletion is
        // discovered instead of being assumed from this reply.
        propagator()->_journal->schedulePathForRemoteDiscovery(_item->_file);
    }

    if (errorText.isEmpty()) {
        QByteArray errorBody;
        errorText = httpCode >= httpBadRequest ? job->errorStringParsingBody(&errorBody) : job->errorString();
        // A status already chosen above is kept; the reply's body is used for the classification
        // only when none was set.
        if (status == SyncFileItem::NoStatus)
            status = classifyError(error, httpCode, errorBody);
    }
    if (status == SyncFileItem::NoStatus)
        status = classifyError(error, httpCode);
    _tmpFile.close();
    done(status, errorText, errorCategoryFromNetworkError(error));
}

// Picks the type that will most likely be needed: that of the listed checksum, or else the type
// preferred for uploads, which the journal record will use. An empty result turns hashing during
// the transfer off.
QByteArray PropagateDownloadFile::streamedChecksumType() const
{
    if (EnvVars::checksumComputationsDisabled())
        return {};
    QByteArray type = parseChecksumHeaderType(findBestChecksum(_item->_checksumHeader));
    if (type.isEmpty())
        type = propagator()->account()->capabilities().preferredUploadChecksumType();
    return checksumAlgorithmFromType(type) == ChecksumAlgorithm::None ? QByteArray() : type;
}

void PropagateDownloadFile::takeStreamedChecksum(qint64 fileSize)
{
    // A body that was not hashed whole (a restart, a resumed file) is read again instead.
    if (_checksum && _checksum->bytesAdded() == fileSize)
        _streamedChecksum = _checksum->result();
    _checksum.reset();
}

// Compares the temporary file with the expected header. If the checksum computed during the
// transfer covers the whole file and has the expected type, the file is not read a second time.
void PropagateDownloadFile::validateTransmission(const QByteArray &expectedHeader, qint64 fileSize)
{
    takeStreamedChecksum(fileSize);
    auto validator = new ValidateChecksumHeader(this);
    connect(validator, &ValidateChecksumHeader::validated, this, &PropagateDownloadFile::transmissionChecksumValidated);
    connect(validator, &ValidateChecksumHeader::validationFailed, this, &PropagateDownloadFile::slotChecksumFail);
    if (!_streamedChecksum.isEmpty() && parseChecksumHeaderType(expectedHeader).compare(_streamedType, Qt::CaseInsensitive) == 0) {
        validator->startWithComputed(expectedHeader, _streamedType, _streamedChecksum);
        return;
    }
    validator->start(_tmpFile.fileName(), expectedHeader);
}

// A mismatch can also come from an outdated checksum on the server. If the server supports it, it
// is asked to compute the checksum again from its own copy; for other failure reasons the download
// is dropped at once.
void PropagateDownloadFile::slotChecksumFail(const QString &errMsg, const QByteArray &calculatedChecksumType,
                                             const QByteArray &calculatedChecksum,
                                             ValidateChecksumHeader::FailureReason reason)
{
    if (reason != ValidateChecksumHeader::ChecksumMismatch
        || !propagator()->account()->isChecksumRecalculateRequestSupported()) {
        checksumValidateFailedAbortDownload(errMsg);
        return;
    }

    const QByteArray calculatedHeader = calculatedChecksumType + ':' + calculatedChecksum;
    const QString path = propagator()->fullRemotePath(_isEncrypted ? _item->_encryptedFileName : _item->_file);
    auto job = new SimpleFileJob(propagator()->account(), path, this);
    // The header and message are captured by value because the answer arrives after this method
    // has returned.
    connect(job, &SimpleFileJob::finishedSignal, this, [this, calculatedHeader, errMsg](const QNetworkReply *reply) {
        processChecksumRecalculate(reply, calculatedHeader, errMsg);
    });
    qCWarning(lcPropagateDownload) << "Checksum validation has failed for file:" << path
                                   << " Requesting checksum recalculation on the server...";
    QNetworkRequest req;
    req.setRawHeader("X-Recalculate-Hash", calculatedChecksumType);
    job->startRequest("PATCH", req);
}

void PropagateDownloadFile::processChecksumRecalculate(const QNetworkReply *reply, const QByteArray &originalChecksumHeader,
                                                       const QString &errorMessage)
{
    if (reply->error() != QNetworkReply::NoError) {
        qCCritical(lcPropagateDownload) << "Checksum recalculation has failed for file:" << reply->url()
                                        << " Recalculation request has finished with error:" << reply->errorString();
        checksumValidateFailedAbortDownload(errorMessage);
        return;
    }
    const QByteArray received = reply->rawHeader(Protocol::checksumHeader);
    const QList<QByteArray> parts = received.split(':');
    // If the server's new checksum equals ours, the transfer was right and the stored checksum was
    // wrong, so the download goes on. At least two parts are needed because type and value are
    // taken from the first and the last.
    if (received == originalChecksumHeader && parts.size() >= 2) {
        transmissionChecksumValidated(parts.first(), parts.last());
        return;
    }
    qCCritical(lcPropagateDownload) << "Checksum recalculation has failed for file:" << reply->url()
                                    << " Checksum header received is:" << received;
    checksumValidateFailedAbortDownload(errorMessage);
}

void PropagateDownloadFile::checksumValidateFailedAbortDownload(const QString &errMsg)
{
    deleteTmpFile();
    propagator()->_anotherSyncNeeded = true;
    // Once may be damage on the way. A second time the server's copy or its checksum is wrong,
    // and each further try fetches the whole file again: a soft error that comes back waits out
    // the growing back-off of any other error.
    done(SyncFileItem::SoftError, errMsg, ErrorCategory::GenericError);
}

// The record should hold a checksum of the type preferred for uploads. It is taken from the
// validation if the type fits, then from the one computed during the transfer, and only as a last
// resort by reading the temporary file again.
void PropagateDownloadFile::transmissionChecksumValidated(const QByteArray &checksumType, const QByteArray &checksum)
{
    const QByteArray preferred = propagator()->account()->capabilities().preferredUploadChecksumType();
    if (preferred.isEmpty() || preferred == checksumType) {
        contentChecksumComputed(checksumType, checksum);
        return;
    }
    if (!_streamedChecksum.isEmpty() && preferred == _streamedType) {
        contentChecksumComputed(_streamedType, _streamedChecksum);
        return;
    }
    auto computeChecksum = new ComputeChecksum(this);
    computeChecksum->setChecksumType(preferred);
    connect(computeChecksum, &ComputeChecksum::done, this, &PropagateDownloadFile::contentChecksumComputed);
    computeChecksum->start(_tmpFile.fileName());
}

void PropagateDownloadFile::contentChecksumComputed(const QByteArray &checksumType, const QByteArray &checksum)
{
    _item->_checksumHeader = makeChecksumHeader(checksumType, checksum);

    // A record with the same time but another ETag suggests that the server's version changed
    // without new content. Hashing the local file settles it. Conflicts are left out, since
    // downloadFinished() compares both files itself.
    if (_item->_instruction != FsWalkEnums::FSWALK_INSTRUCTION_CONFLICT) {
        const QString fn = propagator()->fullLocalPath(_item->_file);
        SyncJournalFileRecord record;
        if (QFileInfo::exists(fn) && propagator()->_journal->getFileRecord(_item->_file, &record) && record.isValid()
            && record._modtime == _item->_modtime && record._etag != _item->_etag) {
            // The local file may already have the new content; then it stays untouched.
            auto computeChecksum = new ComputeChecksum(this);
            computeChecksum->setChecksumType(checksumType);
            connect(computeChecksum, &ComputeChecksum::done, this,
                    &PropagateDownloadFile::localFileContentChecksumComputed);
            computeChecksum->start(fn);
            return;
        }
    }
    finalizeDownload();
}

void PropagateDownloadFile::localFileContentChecksumComputed(const QByteArray &checksumType, const QByteArray &checksum)
{
    if (!_item->_checksumHeader.isEmpty() && makeChecksumHeader(checksumType, checksum) == _item->_checksumHeader) {
        // The local file already has this content, so the temporary one is discarded and only the
        // journal record is brought up to date with the new ETag.
        deleteTmpFile();
        updateMetadata(false);
        return;
    }
    finalizeDownload();
}

void PropagateDownloadFile::finalizeDownload()
{
    if (_isEncrypted) {
        // After success _tmpFile names the decrypted file, so everything from here on works on
        // plaintext. After failure it still names the encrypted download, which is then removed.
        if (!_downloadEncryptedHelper->decryptFile(_tmpFile)) {
            deleteTmpFile();
            done(SyncFileItem::NormalError, _downloadEncryptedHelper->errorString(), ErrorCategory::GenericError);
            return;
        }
        // The journal keeps the local size; the server's copy is longer by its tag.
        _item->_size = FileSystem::getSize(_tmpFile.fileName());
    }
    downloadFinished();
}

// Prepares the temporary file completely (time, permissions, group, placeholder state) before the
// rename, so that the file appears under its real name in its final state. Conflicts are moved
// aside first, and the old file is checked once more for changes just before it is replaced.
void PropagateDownloadFile::downloadFinished()
{
    SKV_ASSERT(!_tmpFile.isOpen());
    // The body went where the disk was when the file was opened; the disk may be gone since,
    // and a conflict copy or the file itself would be made beside it.
    if (waitsForDisk(tmpFileRelativePath()))
        return;
    const QString fn = propagator()->fullLocalPath(_item->_file);
    const QString invalidMtime =
        tr("File %1 has invalid modified time reported by server. Do not save it.").arg(nativePath(_item->_file));

    if (_item->_modtime <= 0) {
        deleteTmpFile();
        done(SyncFileItem::NormalError, invalidMtime, ErrorCategory::GenericError);
        return;
    }
    FileSystem::setModTime(_tmpFile.fileName(), _item->_modtime);
    // The time is read back because the file system may have rounded it. Recording the requested
    // time instead could make the file look changed in the next run.
    _item->_modtime = FileSystem::getModTime(_tmpFile.fileName());
    if (_item->_modtime <= 0) {
        deleteTmpFile();
        done(SyncFileItem::NormalError, invalidMtime, ErrorCategory::GenericError);
        return;
    }

    if (propagator()->localFileNameClash(_item->_file)) {
        _item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_CASE_CLASH_CONFLICT;
        qCInfo(lcPropagateDownload) << _item->_file << "setting instruction to" << _item->_instruction;
    }
    const bool caseClash = _item->_instruction == FsWalkEnums::FSWALK_INSTRUCTION_CASE_CLASH_CONFLICT;
    const QFileInfo existing(fn);
    // A case clash does not count as a previous file: what is found under this name belongs to
    // another item, and its permissions and group must not be copied.
    bool previousFileExists = existing.exists() && !caseClash;

    Vfs *vfs = propagator()->syncOptions()._vfs.data();
    if (previousFileExists) {
        const QFile::Permissions existingPermissions = existing.permissions();
        if (existingPermissions != _tmpFile.permissions())
            _tmpFile.setPermissions(existingPermissions);
        preserveGroupOwnership(_tmpFile.fileName(), existing);
        const auto result = vfs->convertToPlaceholder(_tmpFile.fileName(), *_item, fn);
        if (!result) {
            done(SyncFileItem::NormalError, result.error());
            return;
        }
    }

    const bool readOnly = !_item->_remotePerm.isNull() && !_item->_remotePerm.hasPermission(RemotePermissions::CanWrite);
    FileSystem::setFileReadOnlyWeak(_tmpFile.fileName(), readOnly);

    // An item marked as a conflict turns out to be none if both files have equal content; the
    // rename then simply replaces the old one. A folder in the way is a conflict in any case.
    const bool isConflict = caseClash
        || (_item->_instruction == FsWalkEnums::FSWALK_INSTRUCTION_CONFLICT
            && (QFileInfo(fn).isDir() || !FileSystem::fileEquals(fn, _tmpFile.fileName())));

    if (isConflict && caseClash) {
        qCInfo(lcPropagateDownload) << "downloading case clashed file" << _item->_file;
        const Optional<QString> error = propagator()->createCaseClashConflict(_item, _tmpFile.fileName());
        if (error) {
            done(SyncFileItem::SoftError, *error);
        } else {
            done(SyncFileItem::FileNameClash,
                 tr("File %1 downloaded but it resulted in a local file name clash!").arg(nativePath(_item->_file)));
        }
        return;
    }
    if (isConflict) {
        QString error;
        if (!propagator()->createConflict(_item, _associatedComposite, &error)) {
            done(SyncFileItem::SoftError, error, ErrorCategory::GenericError);
            return;
        }
        // createConflict() has moved the old file away, so the check for changes below has nothing
        // left to compare.
        previousFileExists = false;
    }

    const bool virtualDownload = _item->_type == ItemTypeVirtualFileDownload && vfs->mode() != Vfs::WindowsCfApi;
    // The old file may be a placeholder, which is not compared by size and time. What matters is
    // whether anyone has written data into it.
    if (virtualDownload && !replacesOnlyPlaceholders(previousFileExists ? fn : QString())) {
        // Written to in place since discovery: the next run takes it as an edit.
        propagator()->_anotherSyncNeeded = true;
        dropPartialDownload();
        done(SyncFileItem::SoftError, tr("The placeholder %1 holds data of its own; it was not replaced").arg(nativePath(_item->_file)),
             ErrorCategory::GenericError);
        return;
    }
    // Done as late as possible, since the user may have saved the file during the transfer. The
    // temporary file and its row stay, so the bytes need not be fetched again.
    if (!virtualDownload && previousFileExists
        && !FileSystem::verifyFileUnchanged(fn, _item->_previousSize, _item->_previousModtime)) {
        propagator()->_anotherSyncNeeded = true;
        done(SyncFileItem::SoftError, tr("File has changed since discovery"), ErrorCategory::GenericError);
        return;
    }

    // Announced before the rename, so that the change is already known as our own when it happens.
    Q_EMIT propagator()->touchedFile(fn);
    QString renameError;
    if (!FileSystem::uncheckedRenameReplace(_tmpFile.fileName(), fn, &renameError)) {
        qCWarning(lcPropagateDownload) << QStringLiteral("Rename failed: %1 => %2").arg(_tmpFile.fileName(), fn);
        // A locked file is reported through seenLockedFile(); for other causes another run is
        // requested instead.
        if (FileSystem::isFileLocked(fn))
            Q_EMIT propagator()->seenLockedFile(fn);
        else
            propagator()->_anotherSyncNeeded = true;
        done(SyncFileItem::SoftError, renameError, ErrorCategory::GenericError);
        return;
    }

    // The file becomes read-only if someone else holds the lock, or if the lock is not a user
    // lock. The account's own user lock leaves it writable.
    if (_item->_locked == SyncFileItem::LockedItem
        && (_item->_lockOwnerType != SyncFileItem::UserLock
            || _item->_lockOwnerId != propagator()->account()->davUser())) {
        qCInfo(lcPropagateDownload) << "file is locked: making it read only" << _item->_file;
        FileSystem::setFileReadOnly(fn, true);
    }

    // The temporary file was marked hidden in openTmpFile(), and that mark must not stay on the
    // finished file.
    FileSystem::setFileHidden(fn, false);
    _item->_size = FileSystem::getSize(fn);

    if (_serverConflictRecord.isValid())
        propagator()->_journal->setConflictRecord(_serverConflictRecord);

    if (vfs->mode() == Vfs::WithSuffix) {
        if (_item->_type == ItemTypeVirtualFileDownload) {
            finishVirtualFileDownload(fn);
            // finishVirtualFileDownload() has no return value. It calls done() on failure, and the
            // finished state is how that shows here; going on would report the item twice.
            if (_state == Finished)
                return;
        }
        const Optional<PinState> pin = vfs->pinState(_item->_file);
        // The content is now on disk, which contradicts a wish to keep the file online only, so
        // that pin is lifted.
        if (pin && *pin == PinState::OnlineOnly && !vfs->setPinState(_item->_file, PinState::Unspecified))
            qCWarning(lcPropagateDownload) << "Could not set pin state of" << _item->_file << "to unspecified";
    }

    updateMetadata(isConflict);
}

// Collects the files this download would overwrite or remove: the one under the real name, if any,
// and with suffix placeholders the one carrying the suffix. A path without a file passes, and so
// does an empty list.
bool PropagateDownloadFile::replacesOnlyPlaceholders(const QString &replacedFile) const
{
    Vfs *vfs = propagator()->syncOptions()._vfs.data();
    QStringList replaced;
    if (!replacedFile.isEmpty())
        replaced.append(replacedFile);
    if (vfs->mode() == Vfs::WithSuffix)
        replaced.append(propagator()->fullLocalPath(_item->_file + vfs->fileSuffix()));
    return std::all_of(replaced.cbegin(), replaced.cend(), [](const QString &path) {
        return !FileSystem::fileExists(path) || Vfs::holdsPlaceholderContent(path);
    });
}

// Cleans up after a suffix placeholder whose content has arrived under the real name: removes the
// placeholder and its record, then moves its pin state over to the real file.
void PropagateDownloadFile::finishVirtualFileDownload(const QString &fn)
{
    Vfs *vfs = propagator()->syncOptions()._vfs.data();
    const QString virtualFile = _item->_file + vfs->fileSuffix();
    qCDebug(lcPropagateDownload) << "Download of previous virtual file finished" << virtualFile;
    const QString placeholder = propagator()->fullLocalPath(virtualFile);
    // Our own removal: the watcher must not take it for the user's.
    Q_EMIT propagator()->touchedFile(placeholder);
    FileSystem::remove(placeholder);
    Q_UNUSED(fn)

    SyncJournalDb *journal = propagator()->_journal;
    if (!journal->deleteFileRecord(virtualFile)) {
        qCWarning(lcPropagateDownload) << "could not delete file from local DB" << virtualFile;
        done(SyncFileItem::NormalError, tr("Could not delete file record %1 from local DB").arg(virtualFile));
        return;
    }
    // Reads the pin set on this very path. Only an explicit one is moved; an inherited one needs
    // no move, as the real file lies in the same folder.
    const Optional<PinState> pin = journal->internalPinStates().rawForPath(virtualFile.toUtf8());
    if (pin && *pin != PinState::Inherited) {
        if (!vfs->setPinState(_item->_file, *pin))
            qCWarning(lcPropagateDownload) << "Could not set pin state of" << _item->_file;
        if (!vfs->setPinState(virtualFile, PinState::Inherited))
            qCWarning(lcPropagateDownload) << "Could not set pin state of" << virtualFile << " to inherited";
    }
}

// Common end of the successful paths, with or without a transfer. It writes the file's record
// first, then clears the download row, then ends the item. If the record cannot be written,
// updateMetadataOrReport() has reported it and the row stays.
void PropagateDownloadFile::updateMetadata(bool isConflict)
{
    if (!updateMetadataOrReport(*_item))
        return;

    SyncJournalDb *journal = propagator()->_journal;
    journal->setDownloadInfo(_item->_file, SyncJournalDb::DownloadInfo());
    // The file is in place already; a record lost with the process only makes the next run
    // compare the file with the server's. Records of downloads finishing together share a commit.
    propagator()->commitJournalSoon(QStringLiteral("download file start2"));

    done(isConflict ? SyncFileItem::Conflict : SyncFileItem::Success);

    // Comes after done(), so the item is already finished when the copies are made, and a recall
    // that fails does not change its status. Recall files that came through a share are not acted
    // on.
    if (!_item->_remotePerm.hasPermission(RemotePermissions::IsShared) && isRecallFile(_item->_file))
        handleRecallFile(propagator()->fullLocalPath(_item->_file), propagator()->localPath(), *journal);

    const qint64 duration = _downloadTimer.elapsed();
    // Uses the same limit for small files as the scheduling does; a large file may take long
    // without that being worth a warning.
    if (isLikelyFinishedQuickly() && duration > slowDownloadWarningMsec) {
        qCWarning(lcPropagateDownload) << "WARNING: Unexpectedly slow connection, took" << duration << "msec for"
                                       << _item->_size - _resumeStart << "bytes for" << _item->_file;
    }
}

void PropagateDownloadFile::slotDownloadProgress(qint64 received, qint64 total)
{
    Q_UNUSED(total)
    if (!_job)
        return;
    _bytesReceived = received;
    // The count covers this request only. After resuming at 40 bytes, 25 received are reported as
    // 65, so the shown progress does not fall back.
    propagator()->reportProgress(*_item, _resumeStart + received);
}

// Cancels the running request, if there is one; a partial file with content stays for resuming.
// There is nothing further to wait for, so an asynchronous abort is confirmed at once.
void PropagateDownloadFile::abort(PropagatorJob::AbortType abortType)
{
    if (_job && _job->reply())
        _job->reply()->abort();
    if (abortType == AbortType::Asynchronous)
        Q_EMIT abortFinished();
}

} // namespace SKV
