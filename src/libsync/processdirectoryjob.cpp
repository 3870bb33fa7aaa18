// SPDX-License-Identifier: GPL-2.0-or-later
#include "processdirectoryjob.h"

#include "account.h"
#include "asserts.h"
#include "discoverysingledirectoryjob.h"
#include "discoverysinglelocaldirectoryjob.h"
#include "excludedfiles.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTextCodec>
#include <QThreadPool>
#include <QUrl>

namespace SKV {

Q_LOGGING_CATEGORY(lcDisco, "corvane.sync.discovery", QtInfoMsg)

namespace {

constexpr int utf8Mib = 106;
constexpr const char recallFileName[] = ".sys.admin#recall#";
// Subfolder listings failing with this code or above only skip their folder.
constexpr int firstSkippingHttpCode = 403;

bool isModifying(FsWalkEnums::SyncInstructions instruction)
{
    return instruction != FsWalkEnums::FSWALK_INSTRUCTION_NONE && instruction != FsWalkEnums::FSWALK_INSTRUCTION_IGNORE
        && instruction != FsWalkEnums::FSWALK_INSTRUCTION_UPDATE_METADATA;
}

} // namespace

ProcessDirectoryJob::PathTuple ProcessDirectoryJob::PathTuple::addName(const QString &name) const
{
    PathTuple result;
    result._original = pathAppend(_original, name);
    auto buildString = [&](const QString &other) {
        // Share the string in the common case where nothing was renamed.
        return other == _original ? result._original : pathAppend(other, name);
    };
    result._target = buildString(_target);
    result._server = buildString(_server);
    result._local = buildString(_local);
    return result;
}

ProcessDirectoryJob::ProcessDirectoryJob(DiscoveryPhase *phase, PinState basePinState, qint64 lastSyncTimestamp, QObject *parent)
    : QObject(parent)
    , _lastSyncTimestamp(lastSyncTimestamp)
    , _phase(phase)
{
    computePinState(basePinState);
}

ProcessDirectoryJob::ProcessDirectoryJob(const PathTuple &path, const SyncFileItemPtr &dirItem, QueryMode queryLocal,
    QueryMode queryServer, qint64 lastSyncTimestamp, ProcessDirectoryJob *parent)
    : QObject(parent)
    , _dirItem(dirItem)
    , _lastSyncTimestamp(lastSyncTimestamp)
    , _queryServer(queryServer)
    , _queryLocal(queryLocal)
    , _phase(parent->_phase)
    , _currentFolder(path)
{
    computePinState(parent->_pinState);
}

ProcessDirectoryJob::ProcessDirectoryJob(DiscoveryPhase *phase, PinState basePinState, const PathTuple &path,
    const SyncFileItemPtr &dirItem, QueryMode queryLocal, qint64 lastSyncTimestamp, QObject *parent)
    : QObject(parent)
    , _dirItem(dirItem)
    , _lastSyncTimestamp(lastSyncTimestamp)
    , _queryLocal(queryLocal)
    , _phase(phase)
    , _currentFolder(path)
{
    computePinState(basePinState);
}

void ProcessDirectoryJob::computePinState(PinState parentState)
{
    _pinState = parentState;
    if (_queryLocal == ParentDontExist || !_phase->_syncOptions._vfs)
        return;
    if (!QFileInfo::exists(_phase->_localDir + _currentFolder._local))
        return;
    if (auto state = _phase->_syncOptions._vfs->pinState(_currentFolder._local))
        _pinState = *state;
}

bool ProcessDirectoryJob::isVfsWithSuffix() const
{
    return _phase->_syncOptions._vfs && _phase->_syncOptions._vfs->mode() == Vfs::WithSuffix;
}

void ProcessDirectoryJob::addVirtualFileSuffix(QString &str) const
{
    str.append(_phase->_syncOptions._vfs->fileSuffix());
}

bool ProcessDirectoryJob::hasVirtualFileSuffix(const QString &str) const
{
    return isVfsWithSuffix() && str.endsWith(_phase->_syncOptions._vfs->fileSuffix());
}

void ProcessDirectoryJob::chopVirtualFileSuffix(QString &str) const
{
    if (!isVfsWithSuffix())
        return;
    const bool hasSuffix = hasVirtualFileSuffix(str);
    SKV_ASSERT(hasSuffix);
    if (hasSuffix)
        str.chop(_phase->_syncOptions._vfs->fileSuffix().size());
}

bool ProcessDirectoryJob::shouldNarrowLocalQuery() const
{
    if (_queryLocal != NormalQuery || !_phase->_shouldDiscoverLocally)
        return false;
    return !_phase->_shouldDiscoverLocally(_currentFolder._local)
        && (_currentFolder._local == _currentFolder._original || !_phase->_shouldDiscoverLocally(_currentFolder._original))
        && !_phase->isInSelectiveSyncBlackList(_currentFolder._original);
}

int ProcessDirectoryJob::listingsNeeded() const
{
    const bool local = _queryLocal == NormalQuery && !shouldNarrowLocalQuery();
    return (_queryServer == NormalQuery ? 1 : 0) + (local ? 1 : 0);
}

void ProcessDirectoryJob::start(int capacity)
{
    qCInfo(lcDisco) << "STARTING" << _currentFolder._server << _queryServer << _currentFolder._local << _queryLocal;

    if (_queryServer == NormalQuery) {
        _serverJob = startAsyncServerQuery();
        --capacity;
    } else {
        _serverQueryDone = true;
    }

    if (shouldNarrowLocalQuery()) {
        _queryLocal = ParentNotChanged;
        qCDebug(lcDisco) << "adjusted discovery policy" << _currentFolder._server << _queryServer << _currentFolder._local
                         << _queryLocal;
    }

    if (_queryLocal == NormalQuery) {
        if (capacity > 0)
            startAsyncLocalQuery();
        else
            _localListingDeferred = true;
    } else {
        _localQueryDone = true;
    }

    if (_localQueryDone && _serverQueryDone)
        process();
}

DiscoverySingleDirectoryJob *ProcessDirectoryJob::startAsyncServerQuery()
{
    auto *serverJob = new DiscoverySingleDirectoryJob(_phase->_account, _phase->_remoteFolder + _currentFolder._server, this);
    serverJob->setEncryption(_phase->_encryption);
    if (!_dirItem)
        serverJob->setIsRootPath();
    connect(serverJob, &DiscoverySingleDirectoryJob::etag, this, &ProcessDirectoryJob::etag);
    listingStarted(_serverListingInFlight);
    connect(serverJob, &DiscoverySingleDirectoryJob::firstDirectoryPermissions, this,
        [this](RemotePermissions perms) { _folderPermissions = perms; });
    connect(serverJob, &DiscoverySingleDirectoryJob::finished, this,
        [this, serverJob](const HttpResult<QVector<RemoteInfo>> &result) {
            if (_dirItem) {
                _dirItem->_isFileDropDetected = serverJob->isFileDropDetected();
                _dirItem->_isEncryptedMetadataNeedUpdate = serverJob->encryptedMetadataNeedUpdate();
                qCInfo(lcDisco) << "serverJob has finished for folder:" << _dirItem->_file;
            }
            if (serverJob->_dataFingerprint.size() && _phase->_dataFingerprint.isEmpty())
                _phase->_dataFingerprint = serverJob->_dataFingerprint;
            serverListingFinished(result, serverJob->refusedNames());
        });
    serverJob->start();
    return serverJob;
}

void ProcessDirectoryJob::listingStarted(bool &inFlight)
{
    inFlight = true;
    ++_phase->_currentlyActiveJobs;
    ++_pendingAsyncJobs;
}

bool ProcessDirectoryJob::listingDone(bool &inFlight)
{
    if (!inFlight)
        return false; // the job was skipped or aborted before this listing reported
    inFlight = false;
    --_phase->_currentlyActiveJobs;
    --_pendingAsyncJobs;
    return true;
}

void ProcessDirectoryJob::abortServerListing()
{
    if (!_serverJob)
        return;
    _serverJob->disconnect(this);
    _serverJob->abort();
    listingDone(_serverListingInFlight);
}

void ProcessDirectoryJob::serverListingFinished(const HttpResult<QVector<RemoteInfo>> &result, const QStringList &refusedNames)
{
    if (!listingDone(_serverListingInFlight))
        return;

    if (!result) {
        const HttpError &error = result.error();
        qCWarning(lcDisco) << "Server error in directory" << _currentFolder._server << error.code;
        if (_dirItem && error.code >= firstSkippingHttpCode) {
            skipDirectory(error.message);
            return;
        }
        Q_EMIT _phase->fatalError(tr("Server replied with an error while reading directory \"%1\" : %2")
                                      .arg(_currentFolder._server, error.message),
            ErrorCategory::NetworkError);
        return;
    }

    _serverEntries = *result;
    _serverQueryDone = true;
    reportRefusedServerNames(refusedNames);
    if (_localListingDeferred) {
        _localListingDeferred = false;
        startAsyncLocalQuery();
        return;
    }
    if (_localQueryDone)
        process();
}

void ProcessDirectoryJob::reportRefusedServerNames(const QStringList &names)
{
    for (const QString &name : names) {
        // The name is never used as a path: the item carries it encoded.
        const QString safeName = QString::fromLatin1(QUrl::toPercentEncoding(name, QByteArray(), "./"));
        auto item = SyncFileItemPtr::create();
        item->_file = PathTuple::pathAppend(_currentFolder._target, safeName);
        item->_originalFile = item->_file;
        item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_IGNORE;
        item->_status = SyncFileItem::NormalError;
        item->_errorString = tr("The server reported an invalid file name \"%1\".").arg(safeName);
        _childIgnored = true;
        Q_EMIT _phase->itemDiscovered(item);
    }
}

void ProcessDirectoryJob::startAsyncLocalQuery()
{
    const QString localPath = _phase->_localDir + _currentFolder._local;
    auto *localJob = new DiscoverySingleLocalDirectoryJob(_phase->_account, localPath, _phase->_syncOptions._vfs);
    localJob->setRelativePath(_currentFolder._local);
    listingStarted(_localListingInFlight);

    connect(localJob, &DiscoverySingleLocalDirectoryJob::itemDiscovered, _phase, &DiscoveryPhase::itemDiscovered);
    connect(localJob, &DiscoverySingleLocalDirectoryJob::childIgnored, this, [this](bool b) { _childIgnored = b; });
    connect(localJob, &DiscoverySingleLocalDirectoryJob::finishedFatalError, this, [this](const QString &msg) {
        if (!listingDone(_localListingInFlight))
            return;
        abortServerListing();
        Q_EMIT _phase->fatalError(msg, ErrorCategory::NetworkError);
    });
    connect(localJob, &DiscoverySingleLocalDirectoryJob::finishedNonFatalError, this, [this](const QString &msg) {
        if (!listingDone(_localListingInFlight))
            return;
        if (_dirItem) {
            skipDirectory(msg);
            return;
        }
        Q_EMIT _phase->fatalError(msg, ErrorCategory::GenericError);
    });
    connect(localJob, &DiscoverySingleLocalDirectoryJob::finished, this, [this](const QVector<LocalInfo> &results) {
        if (!listingDone(_localListingInFlight))
            return;
        _localEntries = results;
        _localQueryDone = true;
        if (_serverQueryDone)
            process();
    });

    QThreadPool::globalInstance()->start(localJob);
}

void ProcessDirectoryJob::skipDirectory(const QString &errorString)
{
    _dirItem->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_IGNORE;
    _dirItem->_errorString = errorString;
    // The other listing will not be heard of again; give its slot back now.
    abortServerListing();
    listingDone(_localListingInFlight);
    _localListingDeferred = false;
    _pendingAsyncJobs = -1;
    Q_EMIT finished();
}

void ProcessDirectoryJob::process()
{
    SKV_ASSERT(_localQueryDone && _serverQueryDone);

    EntriesMap entries;
    for (auto &e : _serverEntries) {
        const QString name = e.name;
        entries[name].serverEntry = std::move(e);
    }
    _serverEntries.clear();

    {
        const QString pathU8 = _currentFolder._original;
        const int prefixLength = pathU8.isEmpty() ? 0 : pathU8.size() + 1;
        auto dbCallback = [&](const SyncJournalFileRecord &rec) {
            QString name = rec.path().mid(prefixLength);
            if (rec.isVirtualFile() && isVfsWithSuffix())
                chopVirtualFileSuffix(name);
            auto &dbEntry = entries[name].dbEntry;
            dbEntry = rec;
            setupDbPinStateActions(dbEntry);
        };
        if (!_phase->_statedb->listFilesInPath(pathU8.toUtf8(), dbCallback)) {
            dbError();
            return;
        }
    }

    for (auto &e : _localEntries) {
        const QString name = e.name;
        entries[name].localEntry = std::move(e);
    }
    if (isVfsWithSuffix()) {
        // A second pass, so the result does not depend on the listing order.
        for (const auto &e : qAsConst(_localEntries)) {
            if (!e.isVirtualFile)
                continue;
            const QString name = e.name;
            QString nonVirtualName = name;
            chopVirtualFileSuffix(nonVirtualName);
            auto &suffixed = entries[name];
            const bool hasOtherData = suffixed.serverEntry.isValid() || suffixed.dbEntry.isValid();
            auto &nonSuffixed = entries[nonVirtualName];
            if (!nonSuffixed.localEntry.isValid()) {
                std::swap(nonSuffixed.localEntry, suffixed.localEntry);
                if (!hasOtherData)
                    entries.erase(name);
            } else if (!hasOtherData) {
                suffixed.nameOverride = nonVirtualName;
            }
        }
    }
    _localEntries.clear();

    for (const auto &f : entries) {
        const auto &e = f.second;
        PathTuple path = _currentFolder.addName(e.nameOverride.isEmpty() ? f.first : e.nameOverride);

        if (!_phase->_listExclusiveFiles.isEmpty() && !_phase->_listExclusiveFiles.contains(path._server)) {
            qCInfo(lcDisco) << "Skipping a file:" << path._server << "as it is not listed in the _listExclusiveFiles";
            continue;
        }

        if (isVfsWithSuffix()) {
            if (e.dbEntry.isValid())
                path._original = e.dbEntry.path();
            else if (e.localEntry.isVirtualFile)
                path._original = PathTuple::pathAppend(_currentFolder._original, e.localEntry.name);
            if (e.localEntry.isValid())
                path._local = PathTuple::pathAppend(_currentFolder._local, e.localEntry.name);
            else if (e.dbEntry.isVirtualFile())
                addVirtualFileSuffix(path._local);
        }

        if (!e.serverEntry.e2eMangledName.isEmpty()) {
            const int remoteFolderLength = _phase->_remoteFolder.size() - 1;
            path._server = e.serverEntry.e2eMangledName.mid(remoteFolderLength);
        }

        const bool isHidden = e.localEntry.isHidden
            || (!f.first.isEmpty() && f.first.startsWith(QLatin1Char('.')) && f.first != QLatin1String(recallFileName));
        if (handleExcluded(path._target, e, entries, isHidden))
            continue;

        const bool isEncryptedFolderButE2eIsNotSetup = e.serverEntry.isValid() && e.serverEntry.isE2eEncrypted()
            && _phase->_encryption && _phase->_encryption->hasPublicKey() && !_phase->_encryption->hasPrivateKey();
        if (isEncryptedFolderButE2eIsNotSetup)
            checkAndUpdateSelectiveSyncListsForE2eeFolders(path._server + QLatin1Char('/'));

        if (_queryServer == InBlackList || _phase->isInSelectiveSyncBlackList(path._original)
            || isEncryptedFolderButE2eIsNotSetup) {
            processBlacklisted(path, e.localEntry, e.dbEntry);
            continue;
        }

        RemoteInfo serverEntry = e.serverEntry;
        serverEntry.etag = Utility::normalizeEtag(serverEntry.etag);
        processFile(std::move(path), e.localEntry, serverEntry, e.dbEntry);
    }
    _phase->_listExclusiveFiles.clear();
    _phase->scheduleMoreJobsLater();
}

void ProcessDirectoryJob::checkAndUpdateSelectiveSyncListsForE2eeFolders(const QString &path)
{
    const QString pathWithSlash = path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
    for (auto type : { SyncJournalDb::SelectiveSyncBlockList, SyncJournalDb::SelectiveSyncEncryptedBlockList }) {
        bool ok = false;
        QStringList list = _phase->_statedb->getSelectiveSyncList(type, &ok);
        if (!list.contains(pathWithSlash))
            list.append(pathWithSlash);
        list.sort();
        _phase->_statedb->setSelectiveSyncList(type, list);
    }
}

bool ProcessDirectoryJob::handleExcluded(const QString &path, const Entries &entries, const EntriesMap &allEntries, bool isHidden)
{
    const bool isDirectory = entries.localEntry.isDirectory || entries.serverEntry.isDirectory;
    ExclusionResult excluded = _phase->_excludes
        ? _phase->_excludes->traversalPatternMatch(path, isDirectory ? FsWalkEnums::ItemTypeDirectory : FsWalkEnums::ItemTypeFile)
        : NotExcluded;

    const QString localName = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    if (excluded == NotExcluded) {
        const bool leading = localName.startsWith(QLatin1Char(' '));
        const bool trailing = localName.endsWith(QLatin1Char(' '));
        if (leading && trailing)
            excluded = ExcludedLeadingTrailingSpace;
        else if (trailing)
            excluded = ExcludedTrailingSpace;
        else if (leading)
            excluded = ExcludedLeadingSpace;
    }

    const bool isSpaceKind = excluded == ExcludedLeadingTrailingSpace || excluded == ExcludedTrailingSpace
        || excluded == ExcludedLeadingSpace;
    if (isSpaceKind
        && (entries.serverEntry.isValid() || entries.dbEntry.isValid()
            || _phase->_leadingAndTrailingSpacesFilesAllowed.contains(_phase->_localDir + path)))
        excluded = NotExcluded;

    bool isInvalidPattern = false;
    if (excluded == NotExcluded && _phase->matchesInvalidFilenamePattern(path)) {
        excluded = ExcludedInvalidName;
        isInvalidPattern = true;
    }
    if (excluded == NotExcluded && _phase->_ignoreHiddenFiles && isHidden)
        excluded = ExcludedHidden;
    if (excluded == NotExcluded && !entries.localEntry.name.isEmpty()
        && _phase->_serverBlacklistedFiles.contains(entries.localEntry.name))
        excluded = ExcludedServerBlacklist;

    QTextCodec *localeCodec = QTextCodec::codecForLocale();
    if (localeCodec->mibEnum() != utf8Mib) {
        QTextCodec::ConverterState state(QTextCodec::ConvertInvalidToNull);
        const QByteArray encoded = localeCodec->fromUnicode(path.constData(), path.size(), &state);
        if (encoded.contains('\0')) {
            qCWarning(lcDisco) << "Cannot encode " << path << " to local encoding " << localeCodec->name();
            excluded = ExcludedCannotEncode;
        }
    }

    if (excluded == NotExcluded && !entries.localEntry.isSymLink)
        return false;
    if (excluded == ExcludedSilently || excluded == ExcludedRemovable) {
        Q_EMIT _phase->silentlyExcluded(path);
        return true;
    }

    auto item = SyncFileItemPtr::create();
    item->_file = path;
    item->_originalFile = path;
    item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_IGNORE;

    if (excluded == ExcludedCaseClashCopy && canRemoveCaseClashConflictedCopy(path, allEntries)) {
        item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_REMOVE;
        item->_direction = SyncFileItem::Down;
        Q_EMIT _phase->itemDiscovered(item);
        return true;
    }

    if (entries.localEntry.isSymLink) {
        item->_errorString = tr("Symbolic links are not supported in syncing.");
    } else {
        switch (excluded) {
        case NotExcluded:
        case ExcludedSilently:
        case ExcludedRemovable:
            SKV_ASSERT(false);
            break;
        case ExcludedByList:
            item->_errorString = tr("File is listed on the ignore list.");
            break;
        case ExcludedInvalidName:
            item->_status = SyncFileItem::FileNameInvalid;
            if (path.endsWith(QLatin1Char('.'))) {
                item->_errorString = tr("File names ending with a period are not supported on this file system.");
            } else {
                QChar invalid;
                for (QChar c : QStringLiteral("\\:?*\"<>|")) {
                    if (path.contains(c)) {
                        invalid = c;
                        break;
                    }
                }
                if (!invalid.isNull())
                    item->_errorString = tr("File names containing the character \"%1\" are not supported on this file system.").arg(invalid);
                else if (isInvalidPattern)
                    item->_errorString = tr("File name contains at least one invalid character");
                else
                    item->_errorString = tr("The file name is a reserved name on this file system.");
            }
            break;
        case ExcludedTrailingSpace:
            item->_errorString = tr("Filename contains trailing spaces.");
            item->_status = SyncFileItem::FileNameInvalid;
            break;
        case ExcludedLeadingSpace:
            item->_errorString = tr("Filename contains leading spaces.");
            item->_status = SyncFileItem::FileNameInvalid;
            break;
        case ExcludedLeadingTrailingSpace:
            item->_errorString = tr("Filename contains leading and trailing spaces.");
            item->_status = SyncFileItem::FileNameInvalid;
            break;
        case ExcludedNameTooLong:
            item->_errorString = tr("Filename is too long.");
            item->_status = SyncFileItem::FileNameInvalid;
            break;
        case ExcludedHidden:
            item->_errorString = tr("File/Folder is ignored because it's hidden.");
            break;
        case ExcludedStatFailed:
            item->_errorString = tr("Stat failed.");
            break;
        case ExcludedConflictCopy:
            item->_errorString = tr("Conflict: Server version downloaded, local copy renamed and not uploaded.");
            item->_status = SyncFileItem::Conflict;
            break;
        case ExcludedCaseClashCopy:
            item->_errorString = tr("Case Clash Conflict: Server file downloaded and renamed to avoid clash.");
            item->_status = SyncFileItem::FileNameClash;
            break;
        case ExcludedCannotEncode:
            item->_errorString = tr("The filename cannot be encoded on your file system.");
            break;
        case ExcludedServerBlacklist:
            item->_errorString = tr("The filename is blacklisted on the server.");
            break;
        }
    }

    _childIgnored = true;
    Q_EMIT _phase->itemDiscovered(item);
    return true;
}

bool ProcessDirectoryJob::canRemoveCaseClashConflictedCopy(const QString &path, const EntriesMap &allEntries)
{
    const ConflictRecord record = _phase->_statedb->caseConflictRecordByPath(path);
    if (!record.isValid()) {
        // Without a record the original is unknown; the copy may hold the only version of
        // the user's data, so it stays.
        return false;
    }
    const QString base = QString::fromUtf8(record.initialBasePath);
    const QString originalName = base.mid(base.lastIndexOf(QLatin1Char('/')) + 1);

    if (allEntries.find(originalName) == allEntries.end()) {
        qCDebug(lcDisco) << "original entry:" << originalName << "is no longer on the server, remove conflicted copy:" << path;
        return true;
    }

    int clashes = 0;
    for (const auto &entry : allEntries) {
        if (entry.first.compare(originalName, Qt::CaseInsensitive) == 0 && entry.second.serverEntry.isValid()
            && ++clashes >= 2)
            return false;
    }
    qCDebug(lcDisco) << "original entry:" << originalName
                     << "is present on the server, but there is no case-clas conflict anymore, remove conflicted copy:" << path;
    _phase->_anotherSyncNeeded = true;
    return true;
}

void ProcessDirectoryJob::processFile(PathTuple path, const LocalInfo &localEntry, const RemoteInfo &serverEntry,
    const SyncJournalFileRecord &dbEntry)
{
    const char *hasServer = serverEntry.isValid() ? "true" : _queryServer == ParentNotChanged ? "db" : "false";
    const char *hasLocal = localEntry.isValid() ? "true" : _queryLocal == ParentNotChanged ? "db" : "false";
    qCInfo(lcDisco).nospace() << "Processing " << path._original << " | (db/local/remote)"
                              << " | valid: " << dbEntry.isValid() << "/" << hasLocal << "/" << hasServer
                              << " | mtime: " << dbEntry._modtime << "/" << localEntry.modtime << "/" << serverEntry.modtime
                              << " | size: " << dbEntry._fileSize << "/" << localEntry.size << "/" << serverEntry.size
                              << " | etag: " << dbEntry._etag << "//" << serverEntry.etag
                              << " | checksum: " << dbEntry._checksumHeader << "//" << serverEntry.checksumHeader
                              << " | perm: " << dbEntry._remotePerm.toString() << "//" << serverEntry.remotePerm.toString()
                              << " | fileid: " << dbEntry._fileId << "//" << serverEntry.fileId
                              << " | type: " << dbEntry._type << "/" << localEntry.type << "/"
                              << (serverEntry.isDirectory ? FsWalkEnums::ItemTypeDirectory : FsWalkEnums::ItemTypeFile)
                              << " | e2ee: " << dbEntry.isE2eEncrypted() << "/" << serverEntry.isE2eEncrypted()
                              << " | e2eeMangledName: " << dbEntry.e2eMangledName() << "/" << serverEntry.e2eMangledName
                              << " | file lock: " << (dbEntry._lockInfo._locked ? "locked" : "not locked") << "//"
                              << (serverEntry.locked == SyncFileItem::LockedItem ? "locked" : "not locked");

    if (localEntry.isValid() && !serverEntry.isValid() && !dbEntry.isValid() && localEntry.modtime < _lastSyncTimestamp) {
        qCWarning(lcDisco) << "File" << path._original
                           << "was modified before the last sync run and is not in the sync journal and server";
    }

    if (_phase->isRenamed(path._original)) {
        qCDebug(lcDisco) << "Ignoring renamed";
        return;
    }

    auto item = SyncFileItem::fromSyncJournalFileRecord(dbEntry);
    item->_file = path._target;
    item->_originalFile = path._original;
    item->_previousSize = dbEntry._fileSize;
    item->_previousModtime = dbEntry._modtime;

    if (dbEntry._type == FsWalkEnums::ItemTypeVirtualFile && localEntry.type == FsWalkEnums::ItemTypeFile
        && dbEntry._modtime == localEntry.modtime)
        item->_type = FsWalkEnums::ItemTypeFile; // hydrated outside the client
    if (item->_type == FsWalkEnums::ItemTypeVirtualFileDownload)
        item->_type = FsWalkEnums::ItemTypeVirtualFile;
    if (item->_type == FsWalkEnums::ItemTypeVirtualFileDehydration)
        item->_type = FsWalkEnums::ItemTypeFile;

    if (isVfsWithSuffix()
        && (hasVirtualFileSuffix(serverEntry.name)
            || (localEntry.isVirtualFile && !dbEntry.isVirtualFile() && hasVirtualFileSuffix(dbEntry.path())))) {
        item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_IGNORE;
        item->_errorString = tr("File has extension reserved for virtual files.");
        _childIgnored = true;
        Q_EMIT _phase->itemDiscovered(item);
        return;
    }

    if (serverEntry.isValid()) {
        processFileAnalyzeRemoteInfo(item, path, localEntry, serverEntry, dbEntry);
        return;
    }

    if (_queryServer == ParentNotChanged && dbEntry.isValid()
        && (dbEntry._type == FsWalkEnums::ItemTypeVirtualFileDownload || localEntry.type == FsWalkEnums::ItemTypeVirtualFileDownload)
        && (localEntry.isValid() || _queryLocal == ParentNotChanged)) {
        item->_direction = SyncFileItem::Down;
        item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_SYNC;
        item->_type = FsWalkEnums::ItemTypeVirtualFileDownload;
    }

    processFileAnalyzeLocalInfo(item, path, localEntry, serverEntry, dbEntry, _queryServer);
}

// The reconciliation rules below decide new, changed and removed entries in their plainest
// form; renames, conflicts, placeholders and permissions are decided elsewhere later.
void ProcessDirectoryJob::processFileAnalyzeRemoteInfo(const SyncFileItemPtr &item, PathTuple path, const LocalInfo &localEntry,
    const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry)
{
    item->_checksumHeader = serverEntry.checksumHeader;
    item->_fileId = serverEntry.fileId;
    item->_remotePerm = serverEntry.remotePerm;
    item->_isShared = serverEntry.remotePerm.hasPermission(RemotePermissions::IsShared) || serverEntry.sharedByMe;
    item->_sharedByMe = serverEntry.sharedByMe;
    item->_type = serverEntry.isDirectory ? FsWalkEnums::ItemTypeDirectory : FsWalkEnums::ItemTypeFile;
    item->_etag = serverEntry.etag;
    item->_directDownloadUrl = serverEntry.directDownloadUrl;
    item->_directDownloadCookies = serverEntry.directDownloadCookies;
    item->_locked = serverEntry.locked;
    item->_lockOwnerDisplayName = serverEntry.lockOwnerDisplayName;
    item->_lockOwnerId = serverEntry.lockOwnerId;
    item->_lockOwnerType = serverEntry.lockOwnerType;
    item->_lockEditorApp = serverEntry.lockEditorApp;
    item->_lockTime = serverEntry.lockTime;
    item->_lockTimeout = serverEntry.lockTimeout;

    if (!dbEntry.isValid()) {
        item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_NEW;
        item->_direction = SyncFileItem::Down;
        item->_modtime = serverEntry.modtime;
        item->_size = serverEntry.size;
        if (serverEntry.isDirectory) {
            ++_pendingAsyncJobs;
            QPointer<ProcessDirectoryJob> self(this);
            _phase->checkSelectiveSyncNewFolder(path._server, serverEntry.remotePerm,
                [=](bool heldBack) {
                    if (!self)
                        return;
                    --_pendingAsyncJobs;
                    if (!heldBack)
                        processFileAnalyzeLocalInfo(item, path, localEntry, serverEntry, dbEntry, _queryServer);
                    _phase->scheduleMoreJobsLater();
                });
            return;
        }
    } else if (dbEntry._etag != serverEntry.etag) {
        item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_SYNC;
        item->_direction = SyncFileItem::Down;
        item->_modtime = serverEntry.modtime;
        item->_size = serverEntry.size;
    }

    const QueryMode recurseQueryServer =
        dbEntry.isValid() && dbEntry._etag == serverEntry.etag ? ParentNotChanged : NormalQuery;
    processFileAnalyzeLocalInfo(item, path, localEntry, serverEntry, dbEntry, recurseQueryServer);
}

void ProcessDirectoryJob::processFileAnalyzeLocalInfo(const SyncFileItemPtr &item, PathTuple path, const LocalInfo &localEntry,
    const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry, QueryMode recurseQueryServer)
{
    const bool noServerEntry = _queryServer == ParentNotChanged ? !dbEntry.isValid() : !serverEntry.isValid();
    if (noServerEntry)
        recurseQueryServer = ParentDontExist;

    const bool localUnknown = _queryLocal == ParentNotChanged;
    if (!localUnknown && localEntry.isValid()) {
        item->_inode = localEntry.inode;
        if (item->_instruction == FsWalkEnums::FSWALK_INSTRUCTION_NONE) {
            if (!dbEntry.isValid()) {
                item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_NEW;
                item->_direction = SyncFileItem::Up;
            } else if (noServerEntry) {
                item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_REMOVE;
                item->_direction = SyncFileItem::Down;
            } else if (!localEntry.isDirectory && (dbEntry._modtime != localEntry.modtime || dbEntry._fileSize != localEntry.size)) {
                item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_SYNC;
                item->_direction = SyncFileItem::Up;
            }
            if (item->_direction == SyncFileItem::Up) {
                item->_type = localEntry.isDirectory ? FsWalkEnums::ItemTypeDirectory : FsWalkEnums::ItemTypeFile;
                item->_modtime = localEntry.modtime;
                item->_size = localEntry.size;
            }
        }
    } else if (!localUnknown && dbEntry.isValid() && item->_instruction == FsWalkEnums::FSWALK_INSTRUCTION_NONE) {
        item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_REMOVE;
        item->_direction = noServerEntry ? SyncFileItem::None : SyncFileItem::Up;
    }

    if (isModifying(item->_instruction))
        _childModified = true;

    bool recurse = item->isDirectory() || localEntry.isDirectory || serverEntry.isDirectory;
    if (item->_instruction == FsWalkEnums::FSWALK_INSTRUCTION_CONFLICT && !item->isDirectory())
        recurse = false;
    if (_queryLocal != NormalQuery && _queryServer != NormalQuery)
        recurse = false;

    QueryMode recurseQueryLocal = ParentDontExist;
    if (_queryLocal == ParentNotChanged)
        recurseQueryLocal = ParentNotChanged;
    else if (localEntry.isDirectory || item->_instruction == FsWalkEnums::FSWALK_INSTRUCTION_RENAME)
        recurseQueryLocal = NormalQuery;

    processFileFinalize(item, path, recurse, recurseQueryLocal, recurseQueryServer);
}

void ProcessDirectoryJob::processFileFinalize(const SyncFileItemPtr &item, PathTuple path, bool recurse,
    QueryMode recurseQueryLocal, QueryMode recurseQueryServer)
{
    if (isVfsWithSuffix()) {
        if (item->_type == FsWalkEnums::ItemTypeVirtualFile) {
            addVirtualFileSuffix(path._target);
            if (item->_instruction == FsWalkEnums::FSWALK_INSTRUCTION_RENAME)
                addVirtualFileSuffix(item->_renameTarget);
            else
                addVirtualFileSuffix(item->_file);
        }
        if (item->_type == FsWalkEnums::ItemTypeVirtualFileDehydration
            && item->_instruction == FsWalkEnums::FSWALK_INSTRUCTION_SYNC && item->_renameTarget.isEmpty()) {
            item->_renameTarget = item->_file;
            addVirtualFileSuffix(item->_renameTarget);
        }
    }

    if (path._original != path._target
        && (item->_instruction == FsWalkEnums::FSWALK_INSTRUCTION_UPDATE_METADATA
            || item->_instruction == FsWalkEnums::FSWALK_INSTRUCTION_NONE)) {
        SKV_ASSERT(_dirItem && _dirItem->_instruction == FsWalkEnums::FSWALK_INSTRUCTION_RENAME);
        item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_RENAME;
        item->_renameTarget = path._target;
        if (_dirItem)
            item->_direction = _dirItem->_direction;
    }

    qCDebug(lcDisco) << "Discovered" << item->_file << item->_instruction << item->_direction << item->_type;

    if (item->isDirectory() && item->_instruction == FsWalkEnums::FSWALK_INSTRUCTION_SYNC)
        item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_UPDATE_METADATA;
    const bool removed = item->_instruction == FsWalkEnums::FSWALK_INSTRUCTION_REMOVE;

    if (!recurse) {
        if (removed || (item->_type == FsWalkEnums::ItemTypeVirtualFile && item->_instruction == FsWalkEnums::FSWALK_INSTRUCTION_NEW))
            _phase->_deletedItems[path._original] = item;
        Q_EMIT _phase->itemDiscovered(item);
        return;
    }

    auto *job = new ProcessDirectoryJob(path, item, recurseQueryLocal, recurseQueryServer, _lastSyncTimestamp, this);
    job->setInsideEncryptedTree(isInsideEncryptedTree() || item->isEncrypted());
    if (removed) {
        job->setParent(_phase);
        _phase->enqueueDirectoryToDelete(path._original, job);
        return;
    }
    queueSubJob(job);
}

void ProcessDirectoryJob::queueSubJob(ProcessDirectoryJob *job)
{
    connect(job, &ProcessDirectoryJob::finished, this, &ProcessDirectoryJob::subJobFinished);
    _queuedJobs.enqueue(job);
}

void ProcessDirectoryJob::processBlacklisted(const PathTuple &path, const LocalInfo &localEntry, const SyncJournalFileRecord &dbEntry)
{
    if (!localEntry.isValid())
        return;

    auto item = SyncFileItem::fromSyncJournalFileRecord(dbEntry);
    item->_file = path._target;
    item->_originalFile = path._original;
    item->_inode = localEntry.inode;
    item->_isSelectiveSync = true;
    const bool unchanged = localEntry.isDirectory ? dbEntry.isDirectory()
                                                  : (dbEntry._modtime == localEntry.modtime && dbEntry._fileSize == localEntry.size);
    if (dbEntry.isValid() && unchanged) {
        item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_REMOVE;
        item->_direction = SyncFileItem::Down;
    } else {
        item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_IGNORE;
        item->_status = SyncFileItem::FileIgnored;
        item->_errorString = tr("Ignored because of the \"choose what to sync\" blacklist");
        qCInfo(lcDisco) << item->_errorString << item->_file << "direction" << item->_direction;
        _childIgnored = true;
    }
    qCInfo(lcDisco) << "Discovered (blacklisted) " << item->_file << item->_instruction << item->_direction << item->isDirectory();

    if (item->isDirectory() && item->_instruction != FsWalkEnums::FSWALK_INSTRUCTION_IGNORE) {
        queueSubJob(new ProcessDirectoryJob(path, item, NormalQuery, InBlackList, _lastSyncTimestamp, this));
        return;
    }
    Q_EMIT _phase->itemDiscovered(item);
}

void ProcessDirectoryJob::setupDbPinStateActions(SyncJournalFileRecord &record)
{
    if (!isVfsWithSuffix())
        return;
    auto pin = _phase->_statedb->internalPinStates().rawForPath(record._path);
    PinState state = (!pin || *pin == PinState::Inherited) ? _pinState : *pin;
    if (record._type == FsWalkEnums::ItemTypeFile && state == PinState::OnlineOnly)
        record._type = FsWalkEnums::ItemTypeVirtualFileDehydration;
    if (record._type == FsWalkEnums::ItemTypeVirtualFile && state == PinState::AlwaysLocal)
        record._type = FsWalkEnums::ItemTypeVirtualFileDownload;
}

int ProcessDirectoryJob::processSubJobs(int n)
{
    if (_queuedJobs.isEmpty() && _runningJobs.isEmpty() && _pendingAsyncJobs == 0) {
        _pendingAsyncJobs = -1;
        if (_dirItem) {
            if (_childModified && _dirItem->_instruction == FsWalkEnums::FSWALK_INSTRUCTION_REMOVE) {
                // Something below changed: the folder comes back instead.
                _dirItem->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_NEW;
                _dirItem->_direction = _dirItem->_direction == SyncFileItem::Up ? SyncFileItem::Down : SyncFileItem::Up;
            }
            if (_childModified && _dirItem->_instruction == FsWalkEnums::FSWALK_INSTRUCTION_TYPE_CHANGE && !_dirItem->isDirectory()) {
                // A folder replaced by a file may only go when nothing below it changed.
                _dirItem->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_CONFLICT;
                if (_dirItem->_direction == SyncFileItem::Up) {
                    _dirItem->_type = FsWalkEnums::ItemTypeDirectory;
                    _dirItem->_direction = SyncFileItem::Down;
                }
            }
            if (_childIgnored && _dirItem->_instruction == FsWalkEnums::FSWALK_INSTRUCTION_REMOVE) {
                qCInfo(lcDisco) << "Child ignored for a folder to remove" << _dirItem->_file << "direction" << _dirItem->_direction;
                _dirItem->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_NONE;
            }
        }
        Q_EMIT finished();
        return 0;
    }

    int used = 0;
    // A copy: a job may finish, and leave the list, while it is being asked.
    const auto runningJobs = _runningJobs;
    for (ProcessDirectoryJob *running : runningJobs) {
        used += running->processSubJobs(n - used);
        if (used >= n)
            return used;
    }

    while (used < n && !_queuedJobs.isEmpty()) {
        ProcessDirectoryJob *job = _queuedJobs.dequeue();
        _runningJobs.append(job);
        const int needed = qMin(job->listingsNeeded(), n - used);
        job->start(n - used);
        used += needed;
    }
    return used;
}

void ProcessDirectoryJob::subJobFinished()
{
    auto *job = qobject_cast<ProcessDirectoryJob *>(sender());
    SKV_ASSERT(job);
    if (!job)
        return;

    _childIgnored |= job->_childIgnored;
    _childModified |= job->_childModified;

    if (job->_dirItem)
        Q_EMIT _phase->itemDiscovered(job->_dirItem);

    const int count = _runningJobs.removeAll(job);
    SKV_ASSERT(count == 1);
    job->deleteLater();
    _phase->scheduleMoreJobsLater();
}

void ProcessDirectoryJob::dbError()
{
    Q_EMIT _phase->fatalError(tr("Error while reading the database"), ErrorCategory::GenericError);
}

} // namespace SKV
