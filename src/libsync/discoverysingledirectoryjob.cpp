// SPDX-License-Identifier: GPL-2.0-or-later
#include "discoverysingledirectoryjob.h"

#include "account.h"
#include "checksums.h"
#include "discoveryphase.h"
#include "filesystem.h"
#include "lscoljob.h"
#include "lscolxmlparser.h"
#include "protocolconstants.h"
#include "silentrequestguard.h"
#include "utility.h"

#include <QCoreApplication>
#include <QNetworkReply>
#include <QTimer>

namespace SKV {

namespace {

// The listing that start() requests comes in entry by entry: the folder's own entry sets the job's
// flags and ids, while a child becomes a RemoteInfo in _results or a refused name. Whatever needs
// the complete listing waits for its end: the check that the own entry came, the change of mount
// permissions and, for an encrypted folder, the metadata that gives children their plain names.
// Success and failure both leave through emitFinished(), a failure as an HttpError whose code is
// the server's or one of the job's own. setIsRootPath() has to precede start(), which builds the
// property list.
QByteArray skProperty(const char *name)
{
    return QByteArray(Protocol::skNamespace) + ':' + name;
}

QByteArray cvProperty(const char *name)
{
    return QByteArray(Protocol::cvNamespace) + ':' + name;
}

// The charset is part of the match: "text/xml; charset=utf-8" is accepted, with or without quotes
// around utf-8, but a bare "text/xml" is not. Further parameters may follow, since the form only
// has to occur somewhere in the header.
bool isXmlContentType(const QByteArray &contentType)
{
    static const QByteArray accepted[] = {
        "application/xml; charset=utf-8",
        "application/xml; charset=\"utf-8\"",
        "text/xml; charset=utf-8",
        "text/xml; charset=\"utf-8\"",
    };
    for (const auto &form : accepted) {
        if (contentType.contains(form))
            return true;
    }
    return false;
}

QString notXmlMessage()
{
    return QCoreApplication::translate("SKV::DiscoverySingleDirectoryJob", "Server error: PROPFIND reply is not XML formatted!");
}

qint64 parseUnsigned(const QString &text)
{
    bool ok = false;
    const qulonglong value = text.toULongLong(&ok);
    return ok ? qint64(value) : 0;
}

} // namespace

// "." and ".." would name the folder itself or its parent, and a NUL would end the path early in C
// file functions. A name cut from a listing path holds no "/" any more, so that test matters for
// the names from encrypted metadata, where "a/b" would reach into another folder.
bool isAcceptableServerName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

// A property missing from the map leaves its field as the caller set it. QMap iterates in key
// order, so "permissions" is applied before "share-types", which builds on it.
void propertyMapToRemoteInfo(const QMap<QString, QString> &map, RemoteInfo &result)
{
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        const QString &property = it.key();
        const QString &value = it.value();
        if (property == QLatin1String("resourcetype")) {
            result.isDirectory = value.contains(QLatin1String("collection"));
        } else if (property == QLatin1String("getlastmodified")) {
            const auto date = QDateTime::fromString(value, Qt::RFC2822Date);
            // An unreadable date and one before 1970 both end as 0, so modtime is never negative
            // here.
            const qint64 seconds = date.isValid() ? date.toSecsSinceEpoch() : 0;
            result.modtime = seconds > 0 ? seconds : 0;
        } else if (property == QLatin1String("getcontentlength")) {
            bool ok = false;
            const qint64 size = value.toLongLong(&ok);
            result.size = (ok && size >= 0) ? size : 0;
        } else if (property == QLatin1String("getetag")) {
            result.etag = Utility::normalizeEtag(value.toUtf8());
        } else if (property == QLatin1String("id")) {
            result.fileId = value.toUtf8();
        } else if (property == QLatin1String("downloadURL")) {
            result.directDownloadUrl = value;
        } else if (property == QLatin1String("dDC")) {
            result.directDownloadCookies = value;
        } else if (property == QLatin1String("permissions")) {
            result.remotePerm = RemotePermissions::fromServerString(value);
        } else if (property == QLatin1String("checksums")) {
            result.checksumHeader = findBestChecksum(value.toUtf8());
        } else if (property == QLatin1String("share-types") && !value.isEmpty()) {
            // Null permissions mean that the server sent none. Adding the shared flag to them
            // would make them look like real permissions that grant nothing else, so the share
            // type is dropped.
            if (result.remotePerm.isNull()) {
                qCWarning(lcDiscovery) << "Server returned a share type, but no permissions?";
                continue;
            }
            result.remotePerm.setPermission(RemotePermissions::IsShared);
            result.sharedByMe = true;
        } else if (property == QLatin1String("is-encrypted") && value == QLatin1String("1")) {
            result.e2eEncrypted = true;
        } else if (property == QLatin1String("lock")) {
            // Only "1" locks; other values, the empty one included, unlock. Without the property
            // the record keeps its default.
            result.locked = value == QLatin1String("1") ? SyncFileItem::LockedItem : SyncFileItem::UnlockedItem;
        } else if (property == QLatin1String("lock-owner-displayname")) {
            result.lockOwnerDisplayName = value;
        } else if (property == QLatin1String("lock-owner")) {
            result.lockOwnerId = value;
        } else if (property == QLatin1String("lock-owner-type")) {
            bool ok = false;
            const uint type = value.toUInt(&ok);
            result.lockOwnerType = ok ? SyncFileItem::LockOwnerType(type) : SyncFileItem::UserLock;
        } else if (property == QLatin1String("lock-time")) {
            result.lockTime = parseUnsigned(value);
        } else if (property == QLatin1String("lock-timeout")) {
            result.lockTimeout = parseUnsigned(value);
        } else if (property == QLatin1String("lock-owner-editor")) {
            result.lockEditorApp = value;
        }
    }

    // For folders "size" goes to sizeOfFolder, apart from the content length in size. It is read
    // after the loop because it depends on isDirectory.
    if (result.isDirectory && map.contains(QStringLiteral("size"))) {
        bool ok = false;
        const qint64 size = map.value(QStringLiteral("size")).toLongLong(&ok);
        result.sizeOfFolder = ok ? size : 0;
    }
}

DiscoverySingleDirectoryJob::DiscoverySingleDirectoryJob(const AccountPtr &account, const QString &path, QObject *parent)
    : QObject(parent)
    , _subPath(path)
    , _account(account)
    , _encryption(QSharedPointer<NoE2eKeys>::create())
{
}

// "fileid" is requested for every entry but read only from the folder's own one, in
// takeOwnEntry(), where it becomes the id for fetching encrypted metadata. The optional properties
// follow the server's version and capabilities.
QList<QByteArray> DiscoverySingleDirectoryJob::properties() const
{
    QList<QByteArray> props {
        "resourcetype",
        "getlastmodified",
        "getcontentlength",
        "getetag",
        skProperty("size"),
        skProperty("id"),
        skProperty("fileid"),
        skProperty("downloadURL"),
        skProperty("dDC"),
        skProperty("permissions"),
        skProperty("checksums"),
    };
    // The fingerprint is asked for at the root alone, so _dataFingerprint stays empty for
    // subfolders.
    if (_isRootPath)
        props << skProperty("data-fingerprint");
    if (_account->serverVersionInt() >= Account::makeServerVersion(10, 0, 0))
        props << skProperty("share-types");
    const Capabilities &caps = _account->capabilities();
    if (caps.clientSideEncryptionAvailable())
        props << cvProperty("is-encrypted");
    if (caps.filesLockAvailable()) {
        for (const char *name : { "lock", "lock-owner-displayname", "lock-owner", "lock-owner-type", "lock-owner-editor",
                 "lock-time", "lock-timeout" })
            props << cvProperty(name);
    }
    return props;
}

void DiscoverySingleDirectoryJob::start()
{
    auto *job = new LsColJob(_account, _subPath, this);
    job->setProperties(properties());
    connect(job, &LsColJob::directoryListingIterated, this, &DiscoverySingleDirectoryJob::directoryListingIteratedSlot);
    connect(job, &LsColJob::finishedWithError, this, &DiscoverySingleDirectoryJob::lsJobFinishedWithErrorSlot);
    connect(job, &LsColJob::finishedWithoutError, this, &DiscoverySingleDirectoryJob::lsJobFinishedWithoutErrorSlot);
    job->start();
    _listingJob = job;
    // A listing the server takes long over (a big folder, slow storage) is said to wait for it.
    QTimer::singleShot(SilentRequestGuard::silenceMsec, job, [this, job] {
        if (job->reply() && !job->reply()->isFinished()
            && !job->reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
            Q_EMIT waitingForServer();
    });
}

void DiscoverySingleDirectoryJob::abort()
{
    // Does nothing while there is no listing job or no reply yet.
    if (_listingJob && _listingJob->reply())
        _listingJob->reply()->abort();
}

QString DiscoverySingleDirectoryJob::ownPath() const
{
    // Normalised like the listing's hrefs, so the folder's own entry is found wherever it stands.
    if (!_listingJob || !_listingJob->reply())
        return QString();
    const QString requested = _listingJob->reply()->request().url().path(QUrl::FullyEncoded);
    const Optional<QString> decoded = LsColXMLParser::decodeHref(requested);
    QString path = decoded ? *decoded : QString();
    // The size test keeps a lone "/" from becoming empty. For example, "/dav/Photos/" becomes
    // "/dav/Photos".
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

void DiscoverySingleDirectoryJob::directoryListingIteratedSlot(const QString &path, const QMap<QString, QString> &map)
{
    // Worked out at the first entry rather than in start(), because it is taken from the reply's
    // request.
    if (_ownPath.isNull())
        _ownPath = ownPath();
    // The own entry is recognised by its path, not by coming first, so a server may list it after
    // some children.
    if (path == _ownPath && !_ownEntrySeen) {
        _ownEntrySeen = true;
        takeOwnEntry(map);
        return;
    }
    if (path == _ownPath) {
        qCWarning(lcDiscovery) << "The listing of" << _subPath << "holds the folder itself twice";
        return;
    }

    RemoteInfo result;
    result.name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    // -1 marks a size the server did not send: a file without a content length keeps it, while an
    // unreadable length becomes 0. Folders are set to 0 below.
    result.size = -1;
    propertyMapToRemoteInfo(map, result);
    if (result.isDirectory)
        result.size = 0;
    // A refused name is remembered instead of dropped, so that the owner can learn through
    // refusedNames() that the server has a child which the listing leaves out.
    if (isAcceptableServerName(result.name))
        _results.append(std::move(result));
    else
        _refusedNames.append(result.name);
}

void DiscoverySingleDirectoryJob::takeOwnEntry(const QMap<QString, QString> &map)
{
    if (map.contains(QStringLiteral("permissions"))) {
        const auto perms = RemotePermissions::fromServerString(map.value(QStringLiteral("permissions")));
        // Emitted while the listing is still being read, thus before finished().
        Q_EMIT firstDirectoryPermissions(perms);
        _isExternalStorage = perms.hasPermission(RemotePermissions::IsMounted);
    }
    if (map.contains(QStringLiteral("data-fingerprint"))) {
        _dataFingerprint = map.value(QStringLiteral("data-fingerprint")).toUtf8();
        if (_dataFingerprint.isEmpty())
            _dataFingerprint = "[empty]"; // the server knows fingerprints but has none set
    }
    if (map.contains(QStringLiteral("fileid")))
        _numericFileId = map.value(QStringLiteral("fileid")).toUtf8();
    if (map.contains(QStringLiteral("id")))
        _fileId = map.value(QStringLiteral("id")).toUtf8();
    if (map.value(QStringLiteral("is-encrypted")) == QLatin1String("1"))
        _isE2eEncryptedFolder = true;
    if (map.contains(QStringLiteral("getetag")))
        _firstEtag = parseEtag(map.value(QStringLiteral("getetag")).toUtf8().constData());
}

void DiscoverySingleDirectoryJob::markNestedMounts()
{
    // Inside external storage only the mount point itself keeps 'M'.
    if (!_isExternalStorage)
        return;
    // Runs after the last entry, since _isExternalStorage is known only once the own entry was
    // seen and children may precede it. Example: in a mounted folder a child with IsMounted ends
    // with HasLowercaseM instead; other children stay unchanged.
    for (RemoteInfo &result : _results) {
        if (!result.remotePerm.hasPermission(RemotePermissions::IsMounted))
            continue;
        result.remotePerm.unsetPermission(RemotePermissions::IsMounted);
        result.remotePerm.setPermission(RemotePermissions::HasLowercaseM);
    }
}

void DiscoverySingleDirectoryJob::lsJobFinishedWithoutErrorSlot()
{
    if (!_ownEntrySeen) {
        // Taking such a listing as the folder's content would delete a child that stood in its place.
        qCWarning(lcDiscovery) << "The listing of" << _subPath << "lacks the folder's own entry" << _ownPath;
        emitFinished(HttpError { incompleteListingCode, tr("The server's listing of %1 did not include the folder itself").arg(_subPath) });
        return;
    }
    markNestedMounts();
    const QByteArray timestamp = _listingJob ? _listingJob->responseTimestamp() : QByteArray();
    // The ETag goes out before finished(), and for an encrypted folder before its metadata is even
    // requested, so receiving it does not mean that the folder's listing succeeded.
    Q_EMIT etag(_firstEtag, QDateTime::fromString(QString::fromUtf8(timestamp), Qt::RFC2822Date));
    if (_isE2eEncryptedFolder) {
        fetchE2eMetadata();
        return;
    }
    emitFinished(_results);
}

void DiscoverySingleDirectoryJob::lsJobFinishedWithErrorSlot(QNetworkReply *reply)
{
    // Without a reply the code is 0 and the error unknown. The message is then refined step by
    // step, later findings winning: network error text, wrong content type, parse error, time-out.
    const int code = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    QString message = reply ? reply->errorString() : QString();
    const auto networkError = reply ? reply->error() : QNetworkReply::UnknownNetworkError;
    qCWarning(lcDiscovery) << "LSCOL job error" << message << code << networkError;
    const QByteArray contentType = reply ? reply->header(QNetworkRequest::ContentTypeHeader).toByteArray() : QByteArray();
    // The transfer itself succeeded here, so the reply's error text would say nothing useful; the
    // content type shows that something other than a listing answered.
    if (networkError == QNetworkReply::NoError && !isXmlContentType(contentType))
        message = notXmlMessage();
    // sender() gives the listing job only because this slot is invoked by that job's signal; on a
    // direct call it would be null and both refinements below would be skipped.
    const auto job = qobject_cast<LsColJob *>(sender());
    if (job && !job->parseError().isEmpty())
        message = job->parseError();
    if (job && job->timedOut()) {
        // A cut for silence is a guess: the server may be building a big listing.
        const QString unanswered = SilentRequestGuard::wasCutForSilence(reply)
            ? tr("Waiting for the server to list \"%1\": no answer within %2 s, it is asked again with more time")
                  .arg(_subPath.mid(_subPath.startsWith(QLatin1Char('/')) ? 1 : 0),
                       QString::number(SilentRequestGuard::silenceMsec / 1000))
            : job->errorString();
        emitFinished(HttpError { unansweredListingCode, unanswered });
        return;
    }
    emitFinished(HttpError { code, message });
}

void DiscoverySingleDirectoryJob::fetchE2eMetadata()
{
    // finished() is held back until the callback runs, and each of its three branches ends in
    // emitFinished() exactly once.
    _encryption->fetchFolderNames(_account, _numericFileId, _journalPath, this,
        [this](const Result<DiscoveryEncryption::FolderNames, QString> &names) {
            if (!names) {
                // Without the plain names the children cannot be matched with local files; an
                // empty listing here would turn into local deletions, so the folder waits.
                qCWarning(lcDiscovery) << "E2EE Metadata job error." << _numericFileId << names.error();
                emitFinished(HttpError { e2eMetadataUnavailableCode, names.error() });
                return;
            }
            if (!names->setupWaitText.isEmpty()) {
                qCInfo(lcDiscovery) << "The encrypted folder" << _subPath << "has no metadata yet; it waits";
                emitFinished(HttpError { e2eSetupUnfinishedCode, names->setupWaitText });
                return;
            }
            qCDebug(lcDiscovery) << "Metadata received, applying it to the result list";
            applyE2eNames(*names);
            emitFinished(_results);
        });
}

// Replaces the server's names in _results by plain ones. Each child is looked up in plainNames,
// then journalOnlyNames; one found in neither is kept as it is during a file drop, otherwise set
// aside as a clear copy or an unnamed blob.
void DiscoverySingleDirectoryJob::applyE2eNames(const DiscoveryEncryption::FolderNames &names)
{
    _isFileDropDetected = names.fileDropDetected;
    _metadataNeedsUpdate = names.metadataNeedsUpdate;
    // With _subPath "/Secret/" base becomes "Secret" and prefix "Secret/"; for the root "/" both
    // are empty, so no path starts with a slash.
    QString base = _subPath.mid(1);
    if (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    const QString prefix = base.isEmpty() ? QString() : base + QLatin1Char('/');
    QVector<RemoteInfo> kept;
    kept.reserve(_results.size());
    for (auto &info : _results) {
        auto it = names.plainNames.constFind(info.name);
        if (it == names.plainNames.constEnd()) {
            it = names.journalOnlyNames.constFind(info.name);
            // Such an entry keeps its server name and is not marked as encrypted. This test comes
            // before the one for clear names, so during a file drop _clearCopies stays empty.
            if (it == names.journalOnlyNames.constEnd() && names.fileDropDetected) {
                kept.append(std::move(info)); // the file drop's entries are moved into the metadata first
                continue;
            }
            if (it == names.journalOnlyNames.constEnd() && names.clearNames.contains(info.name)) {
                qCWarning(lcDiscovery) << prefix + info.name << "was sent in clear into the encrypted folder";
                _clearCopies.append(std::move(info));
                continue;
            }
            if (it == names.journalOnlyNames.constEnd()) {
                // Nobody can read an item that no metadata describes (an upload of another
                // client in progress, or a leftover): it is no download and no local file.
                qCInfo(lcDiscovery) << "Skipping" << prefix + info.name << "which the folder's metadata does not list";
                _unnamedBlobs.append(info.name);
                continue;
            }
            // Its blob is still on the server: it stays what the journal knows, so that it is
            // neither deleted locally nor downloaded, and a local removal removes the blob.
            qCWarning(lcDiscovery) << "The metadata of" << _subPath << "lacks" << *it << "whose encrypted copy is still on the server";
        }
        // The check is repeated because the plain name comes from the metadata; the one in
        // directoryListingIteratedSlot() saw only the encrypted name.
        if (!isAcceptableServerName(*it)) {
            _refusedNames.append(*it);
            continue;
        }
        info.e2eEncrypted = true;
        // Must precede the next assignment, which overwrites the encrypted name. Example: "a1b2"
        // in "/Secret" with the plain name "plan.txt" gives e2eMangledName "Secret/a1b2" and name
        // "plan.txt".
        info.e2eMangledName = prefix + info.name;
        info.name = *it;
        kept.append(std::move(info));
    }
    _results = std::move(kept);
}

void DiscoverySingleDirectoryJob::emitFinished(const HttpResult<QVector<RemoteInfo>> &result)
{
    // Deletion is deferred to the event loop, so slots called directly by finished() can still
    // read refusedNames(), unnamedBlobs(), clearCopies() and the flags. Code that runs later must
    // have copied what it needs.
    Q_EMIT finished(result);
    deleteLater();
}

} // namespace SKV
