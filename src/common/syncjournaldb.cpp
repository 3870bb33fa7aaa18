// SPDX-License-Identifier: GPL-2.0-or-later
#include "syncjournaldb.h"

#include "asserts.h"
#include "checksums.h"
#include "envvars.h"
#include "filesystembase.h"
#include "utility.h"
#include "vantoraversion.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>
#include <unistd.h>

#include <tuple>

namespace SKV {

Q_LOGGING_CATEGORY(lcDb, "corvane.sync.database", QtInfoMsg)

namespace {

constexpr char legacyJournalName[] = ".fswalk_journal.db";
// Stored in place of a folder's etag to make the next sync list that folder again. Several SQL
// texts below spell the same word out, so they must change together with this constant.
constexpr char invalidEtag[] = "_invalid_";
// Six bytes of the digest give 12 hexadecimal digits in the file name.
constexpr int journalNameDigestBytes = 6;
constexpr int versionCustom = 1;
constexpr int journalCacheKiB = 64 * 1024;
constexpr std::chrono::milliseconds defaultFileCheckInterval(100);

std::chrono::milliseconds g_fileCheckInterval = defaultFileCheckInterval;

} // namespace

// Taken at the top of an operation. The members are built in the order they are declared, so the
// mutex is held before the scope touches the database's depth counter and clock, and time spent
// waiting for the mutex is not charged to the budget. The mutex has to be recursive because one
// operation may call another that locks, as checkConnect() does with close().
struct SyncJournalDb::OperationLock
{
    explicit OperationLock(SyncJournalDb &journal)
        : lock(journal._mutex)
        , budget(journal._db)
    {
    }
    std::lock_guard<std::recursive_mutex> lock;
    SqlDatabase::BusyBudgetScope budget;
};

namespace {

// Environment switches end up inside PRAGMA statements, so only SQLite's own words pass the
// shared reader; anything else is reported here once and replaced by the default.
void warnAboutIgnoredSwitch(const char *variable, const QByteArray &accepted)
{
    const QByteArray raw = qgetenv(variable).trimmed();
    if (!raw.isEmpty() && raw.compare(accepted, Qt::CaseInsensitive) != 0)
        qCWarning(lcDb) << "Ignoring" << variable << "with unknown value" << raw;
}

// Read once per process: the static is filled on the first call, so a later change of the
// environment has no effect and the warning is not repeated.
const QByteArray &journalModeFromEnvironment()
{
    static const QByteArray mode = [] {
        const QByteArray value = EnvVars::sqliteJournalModeValue();
        warnAboutIgnoredSwitch(EnvVars::sqliteJournalMode, value);
        return value;
    }();
    return mode;
}

const QByteArray &lockingModeFromEnvironment()
{
    static const QByteArray mode = [] {
        const QByteArray value = EnvVars::sqliteLockingModeValue();
        warnAboutIgnoredSwitch(EnvVars::sqliteLockingMode, value);
        return value;
    }();
    return mode;
}

const QByteArray &tempStoreFromEnvironment()
{
    static const QByteArray mode = [] {
        const auto value = EnvVars::sqliteTempStoreValue();
        const QByteArray accepted = value ? *value : QByteArray();
        warnAboutIgnoredSwitch(EnvVars::sqliteTempStore, accepted);
        return accepted;
    }();
    return mode;
}

// Builds the number byte by byte, so the hash is the same on machines of either byte order and the
// input needs no alignment. The bytes 01 02 with a count of 2 give 0x0201.
inline quint64 readLittleEndian(const uchar *bytes, int count)
{
    quint64 value = 0;
    for (int i = 0; i < count; ++i)
        value |= static_cast<quint64>(bytes[i]) << (8 * i);
    return value;
}

// The shift amounts and their order decide the stored keys. Changing one would make the phash
// values in existing journals unfindable, because lookups compute the key anew from the path.
inline void mix64(quint64 &a, quint64 &b, quint64 &c)
{
    a -= b; a -= c; a ^= (c >> 43);
    b -= c; b -= a; b ^= (a << 9);
    c -= a; c -= b; c ^= (b >> 8);
    a -= b; a -= c; a ^= (c >> 38);
    b -= c; b -= a; b ^= (a << 23);
    c -= a; c -= b; c ^= (b >> 5);
    a -= b; a -= c; a ^= (c >> 35);
    b -= c; b -= a; b ^= (a << 49);
    c -= a; c -= b; c ^= (b >> 11);
    a -= b; a -= c; a ^= (c >> 12);
    b -= c; b -= a; b ^= (a << 18);
    c -= a; c -= b; c ^= (b >> 22);
}

// Bob Jenkins' 64-bit hash (lookup8) with level 0: the key of every journal record.
quint64 pathHash(const uchar *k, quint64 length)
{
    quint64 a = 0;
    quint64 b = 0;
    quint64 c = 0x9e3779b97f4a7c13ULL;
    quint64 len = length;
    // Whole blocks of 24 bytes go in as three words. A path of 50 bytes passes here twice and
    // leaves 2 bytes for the loop below.
    while (len >= 24) {
        a += readLittleEndian(k, 8);
        b += readLittleEndian(k + 8, 8);
        c += readLittleEndian(k + 16, 8);
        mix64(a, b, c);
        k += 24;
        len -= 24;
    }
    // The full length goes in, not the remainder, so inputs that differ only in trailing zero
    // bytes still start the last mix differently. For "abc" c grows by 3, the loop makes a
    // 0x636261, and b stays 0.
    c += length;
    for (quint64 i = 0; i < len; ++i) {
        const quint64 byte = k[i];
        // Of the at most 23 bytes left, 0 to 7 fill a, 8 to 15 fill b and 16 to 22 fill c from its
        // second byte on: byte 16 is shifted by 8, byte 22 by 56.
        if (i >= 16)
            c += byte << (8 * (i - 15)); // the lowest byte of c holds the length
        else if (i >= 8)
            b += byte << (8 * (i - 8));
        else
            a += byte << (8 * i);
    }
    mix64(a, b, c);
    return c;
}

// The SQL function parent_hash(path): the key of the folder that holds the path. For "a/b/c" the
// last slash is at index 3, so "a/b" is hashed. A path without a slash hashes zero bytes, the same
// key getPHash() gives for the empty root path. A NULL path gives NULL.
void parentHashFunction(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    // The text is requested before its length, since sqlite3_value_bytes counts the form the value
    // was last converted to.
    const auto *text = sqlite3_value_text(argv[0]);
    const int bytes = sqlite3_value_bytes(argv[0]);
    int parentLength = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        if (text[i] == '/') {
            parentLength = i;
            break;
        }
    }
    sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(pathHash(text, static_cast<quint64>(parentLength))));
}

// The name serves the error message and lets connectOnce() recognise the metadata table; the
// statement itself does not depend on it.
struct TableDefinition
{
    const char *name;
    const char *sql;
};

// CREATE TABLE IF NOT EXISTS leaves a table that is already there as it is. A column added to one
// of these texts therefore reaches existing journals only through an ALTER TABLE step in
// updateMetadataTableStructure() or updateErrorBlacklistTableStructure().
constexpr TableDefinition tableDefinitions[] = {
    { "metadata", "CREATE TABLE IF NOT EXISTS metadata(phash INTEGER(8),pathlen INTEGER,path VARCHAR(4096),inode INTEGER,uid INTEGER,gid INTEGER,mode INTEGER,modtime INTEGER(8),type INTEGER,md5 VARCHAR(32),PRIMARY KEY(phash));" },
    { "key_value_store", "CREATE TABLE IF NOT EXISTS key_value_store(key VARCHAR(4096), value VARCHAR(4096), PRIMARY KEY(key));" },
    { "downloadinfo", "CREATE TABLE IF NOT EXISTS downloadinfo(path VARCHAR(4096),tmpfile VARCHAR(4096),etag VARCHAR(32),errorcount INTEGER,PRIMARY KEY(path));" },
    { "uploadinfo", "CREATE TABLE IF NOT EXISTS uploadinfo(path VARCHAR(4096),chunk INTEGER,transferid INTEGER,errorcount INTEGER,size INTEGER(8),modtime INTEGER(8),contentChecksum TEXT,inode INTEGER,changetime INTEGER,PRIMARY KEY(path));" },
    { "staleuploads", "CREATE TABLE IF NOT EXISTS staleuploads(transferid INTEGER PRIMARY KEY);" },
    { "blacklist", "CREATE TABLE IF NOT EXISTS blacklist (path VARCHAR(4096),lastTryEtag VARCHAR[32],lastTryModtime INTEGER[8],retrycount INTEGER,errorstring VARCHAR[4096],PRIMARY KEY(path));" },
    { "async_poll", "CREATE TABLE IF NOT EXISTS async_poll(path VARCHAR(4096),modtime INTEGER(8),filesize BIGINT,pollpath VARCHAR(4096));" },
    { "selectivesync", "CREATE TABLE IF NOT EXISTS selectivesync (path VARCHAR(4096),type INTEGER);" },
    { "checksumtype", "CREATE TABLE IF NOT EXISTS checksumtype(id INTEGER PRIMARY KEY,name TEXT UNIQUE);" },
    { "datafingerprint", "CREATE TABLE IF NOT EXISTS datafingerprint(fingerprint TEXT UNIQUE);" },
    { "flags", "CREATE TABLE IF NOT EXISTS flags (path TEXT PRIMARY KEY,pinState INTEGER);" },
    { "conflicts", "CREATE TABLE IF NOT EXISTS conflicts(path TEXT PRIMARY KEY,baseFileId TEXT,baseEtag TEXT,baseModtime INTEGER);" },
    { "caseconflicts", "CREATE TABLE IF NOT EXISTS caseconflicts(path TEXT PRIMARY KEY,baseFileId TEXT,baseEtag TEXT,baseModtime INTEGER,basePath TEXT UNIQUE);" },
    { "version", "CREATE TABLE IF NOT EXISTS version(major INTEGER(8),minor INTEGER(8),patch INTEGER(8),custom VARCHAR(256));" },
    { "e2EeLockedFolders", "CREATE TABLE IF NOT EXISTS e2EeLockedFolders(folderId VARCHAR(128) PRIMARY KEY,token VARCHAR(4096));" },
    { "e2ePendingBlobs", "CREATE TABLE IF NOT EXISTS e2ePendingBlobs(blob TEXT PRIMARY KEY,folderId TEXT,path TEXT);" },
};

// The column order is a contract with fillFileRecordFromGetQuery(), which reads by number: path is
// 0, the checksum 9, sharedByMe 21. The left join keeps rows that have no checksum type; the
// joined name is NULL for them, which makes the whole "type:checksum" text NULL and the header
// empty. The odd spelling in lastShareStateFetchedTimestmap is the column's name in the file and
// must stay.
#define GET_FILE_RECORD_QUERY                                                                            \
    "SELECT path, inode, modtime, type, md5, fileid, remotePerm, filesize,"                              \
    "  ignoredChildrenRemote, contentchecksumtype.name || ':' || contentChecksum, e2eMangledName, "      \
    "isE2eEncrypted,   lock, lockOwnerDisplayName, lockOwnerId, lockType, lockOwnerEditor, lockTime, "   \
    "lockTimeout, isShared, lastShareStateFetchedTimestmap, sharedByMe FROM metadata "                   \
    " LEFT JOIN checksumtype as contentchecksumtype ON metadata.contentChecksumTypeId == "               \
    "contentchecksumtype.id"

// Expects the statement to stand on a row of GET_FILE_RECORD_QUERY. Columns added by a later ALTER
// TABLE are NULL in older rows and read as 0 or empty, so a record from before the lock columns
// comes out as unlocked and not shared.
void fillFileRecordFromGetQuery(SyncJournalFileRecord &rec, SqlQuery &query)
{
    rec._path = query.baValue(0);
    rec._inode = static_cast<quint64>(query.int64Value(1));
    rec._modtime = query.int64Value(2);
    rec._type = static_cast<ItemType>(query.intValue(3));
    rec._etag = query.baValue(4);
    rec._fileId = query.baValue(5);
    rec._remotePerm = RemotePermissions::fromDbValue(query.baValue(6));
    rec._fileSize = query.int64Value(7);
    rec._ignoredChildrenRemote = query.intValue(8) > 0;
    rec._checksumHeader = query.baValue(9);
    rec._e2eMangledName = query.baValue(10);
    rec._e2eEncryptionStatus = static_cast<EncryptionStatusEnums::JournalDbEncryptionStatus>(query.intValue(11));
    rec._lockInfo._locked = query.intValue(12) > 0;
    rec._lockInfo._lockOwnerDisplayName = query.stringValue(13);
    rec._lockInfo._lockOwnerId = query.stringValue(14);
    rec._lockInfo._lockOwnerType = query.int64Value(15);
    rec._lockInfo._lockEditorApp = query.stringValue(16);
    rec._lockInfo._lockTime = query.int64Value(17);
    rec._lockInfo._lockTimeout = query.int64Value(18);
    rec._isShared = query.intValue(19) > 0;
    rec._lastShareStateFetchedTimestamp = query.int64Value(20);
    rec._sharedByMe = query.intValue(21) > 0;
}

// A row reached through the parent hash is a real child only when its path says so.
bool isDirectChild(const QByteArray &parent, const QByteArray &child)
{
    // At the root a child is a non-empty path without a slash. For the parent "a", "a/b" passes,
    // while "ab" fails the slash test, "a/b/c" has a second slash, and "a/" is too short.
    if (parent.isEmpty())
        return !child.isEmpty() && child.indexOf('/') < 0;
    return child.size() > parent.size() + 1 && child.startsWith(parent) && child.at(parent.size()) == '/'
        && child.indexOf('/', parent.size() + 1) < 0;
}

// Every directory path from the top down to the path itself: "a/b" gives "a" and "a/b".
QVector<QByteArray> pathAndAncestors(const QByteArray &path)
{
    QVector<QByteArray> result;
    int slash = path.indexOf('/');
    while (slash >= 0) {
        result.append(path.left(slash));
        slash = path.indexOf('/', slash + 1);
    }
    result.append(path);
    return result;
}

} // namespace

// Opens nothing: the file is first touched when an operation calls checkConnect(). The encoded
// name is computed once because ::access() needs it again and again. The journal mode is copied
// into a member since connectOnce() may have to change it for this journal alone.
SyncJournalDb::SyncJournalDb(const QString &dbFilePath, QObject *parent)
    : QObject(parent)
    , _dbFile(dbFilePath)
    , _dbFileEncoded(QFile::encodeName(dbFilePath))
    , _journalMode(journalModeFromEnvironment())
{
    qRegisterMetaType<ConflictRecord>();
}

SyncJournalDb::~SyncJournalDb()
{
    if (isOpen())
        close();
}

// The name depends only on user, server address and remote path, so the same sync connection finds
// its journal again after a restart. It is ".sync_", then 12 hexadecimal digits, then ".db".
// localPath is used for the probe alone and does not enter the digest.
QString SyncJournalDb::makeDbName(const QString &localPath, const QUrl &remoteUrl, const QString &remotePath,
                                  const QString &user)
{
    const QString key = QStringLiteral("%1@%2:%3").arg(user, remoteUrl.toString(), remotePath);
    const QByteArray digest = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Md5);
    const QString name = QLatin1String(".sync_") + QString::fromLatin1(digest.left(journalNameDigestBytes).toHex())
        + QLatin1String(".db");

    // Only a probe: an unwritable folder is reported early, the name stays the same.
    QFile probe(QDir(localPath).filePath(name));
    // A journal that is already there is neither opened nor removed; only a file made by the probe
    // itself is taken away again.
    if (!probe.exists()) {
        if (probe.open(QIODevice::ReadWrite)) {
            probe.close();
            probe.remove();
        } else {
            qCWarning(lcDb) << "Could not find a writable database path" << probe.fileName() << probe.errorString();
        }
    }
    return name;
}

// Having no legacy file counts as success. Otherwise the legacy journal wins: a file that already
// has the new name is removed together with its companions before the old one takes its place.
// False means that the caller cannot count on a journal under the new name.
bool SyncJournalDb::maybeMigrateDb(const QString &localPath, const QString &absoluteJournalPath)
{
    const QString oldDbName = localPath + QLatin1String(legacyJournalName);
    if (!QFileInfo::exists(oldDbName))
        return true;
    const QString newDbName = absoluteJournalPath;

    const struct
    {
        QString path;
        const char *message;
    } stale[] = {
        { newDbName, "Database migration: Could not remove db file" },
        { newDbName + QLatin1String("-wal"), "Database migration: Could not remove db WAL file" },
        { newDbName + QLatin1String("-shm"), "Database migration: Could not remove db SHM file" },
    };
    // Removal comes before any rename. A -wal file left over from another database would otherwise
    // lie beside the migrated one, so a file that cannot be removed stops the migration while the
    // legacy journal is still untouched.
    for (const auto &entry : stale) {
        QFile file(entry.path);
        if (file.exists() && !file.remove()) {
            qCWarning(lcDb) << entry.message << entry.path << "due to" << file.errorString();
            return false;
        }
    }

    // The companions move along because committed rows may so far exist only in the -wal file.
    for (const char *suffix : { "", "-wal", "-shm" }) {
        const QString from = oldDbName + QLatin1String(suffix);
        const QString to = newDbName + QLatin1String(suffix);
        QString error;
        if (!FileSystem::rename(from, to, &error)) {
            qCWarning(lcDb) << "Database migration: could not rename" << from << "to" << to << ":" << error;
            return false;
        }
    }

    qCInfo(lcDb) << "Journal successfully migrated from" << oldDbName << "to" << newDbName;
    return true;
}

void SyncJournalDb::setFileCheckInterval(std::chrono::milliseconds interval)
{
    g_fileCheckInterval = interval;
}

std::chrono::milliseconds SyncJournalDb::fileCheckInterval()
{
    return g_fileCheckInterval;
}

// The primary key of the metadata table. SQLite integers are signed, so the 64 hash bits are kept
// and merely read as a signed number; parent_hash() casts in the same way, which lets the two be
// compared in listFilesInPath(). Different paths can share a key, so callers also compare the
// path.
qint64 SyncJournalDb::getPHash(const QByteArray &path)
{
    const quint64 hash = pathHash(reinterpret_cast<const uchar *>(path.constData()), static_cast<quint64>(path.size()));
    return static_cast<qint64>(hash);
}

bool SyncJournalDb::exists()
{
    OperationLock locker(*this);
    return !_dbFile.isEmpty() && QFile::exists(_dbFile);
}

QString SyncJournalDb::databaseFilePath() const
{
    return _dbFile;
}

bool SyncJournalDb::open()
{
    OperationLock locker(*this);
    return checkConnect();
}

bool SyncJournalDb::isOpen()
{
    OperationLock locker(*this);
    return _db.isOpen();
}

// Common end of a failed statement. It returns false in every case, so a caller can return its
// result directly. The close finalizes the statement of the query passed in, and with it replaces
// the error code kept there; whoever needs that code must read it before this call.
bool SyncJournalDb::sqlFail(const QString &log, const SqlQuery &query)
{
    // The first failure tells what is wrong; the statements after it fail on a closed file.
    if (_lastSqlError == SQLITE_OK) {
        // failedStep() and checkConnect() judge the connect attempt by this code, so the follow-up
        // errors of a closed connection must not overwrite it.
        _lastSqlError = query.errorId();
        qCWarning(lcDb) << "The journal" << _dbFile << "cannot be used, closing it:" << log << query.error();
    } else {
        qCDebug(lcDb) << "SQL Error" << log << query.error();
    }
    // Closing a connection rolls back its open transaction. Committing first saves the rows that
    // earlier statements wrote, as far as the file still allows it.
    commitTransaction();
    _db.close();
    return false;
}

// For statements without parameters or results that are not worth a place in the cache. A text
// that could not be prepared takes the same failure path, because exec() returns false without a
// statement.
bool SyncJournalDb::execOneOff(const QByteArray &sql, const QString &failureContext)
{
    SqlQuery query(_db);
    query.prepare(sql);
    if (!query.exec())
        return sqlFail(failureContext, query);
    return true;
}

// The gate in front of the operations: true means an open connection with the current schema. An
// open journal is only tested for the presence of its file. A closed one goes through
// connectOnce(), and a file whose content proves unusable is set aside and replaced, once per
// call.
bool SyncJournalDb::checkConnect()
{
    if (_db.isOpen()) {
        // Runs before every operation, and a system call costs more than a whole lookup from
        // the page cache: the path is looked at again only once the interval has passed.
        if (_fileCheckClock.isValid() && _fileCheckClock.elapsed() < g_fileCheckInterval.count())
            return true;
        // On POSIX systems an open connection goes on working after its file has been deleted.
        // Without this test records would be written to a file that disappears with the process.
        if (::access(_dbFileEncoded.constData(), F_OK) == 0) {
            _fileCheckClock.start();
            return true;
        }
        qCWarning(lcDb) << "Database open, but file" << _dbFile << "does not exist";
        close();
        // Called for its side effect: the loss is logged and vanished() is emitted. The operation
        // fails whatever it returns.
        mayCreateFile();
        return false;
    }

    if (_dbFile.isEmpty()) {
        qCWarning(lcDb) << "Database filename" << _dbFile << "is empty";
        return false;
    }
    // SQLite's create flag would make a missing file without asking, so the question has to be put
    // before the open. An existing file needs no permission.
    if (::access(_dbFileEncoded.constData(), F_OK) != 0 && !mayCreateFile())
        return false;

    _openError.clear();
    const ConnectResult result = connectOnce();
    // In exclusive mode the lock stays with the program that opened the journal first.
    if (result == ConnectResult::Failed && (_db.inUseElsewhere() || SqlDatabase::isBusyCode(_lastSqlError)))
        _openError = tr("Another program uses this folder: it holds the folder's sync database. Quit that program, "
                        "or sync this account to another folder.");
    // The open itself may have replaced a file that failed quick_check. connectOnce() then
    // succeeded on an empty database, and listeners still have to learn where the old one went.
    if (result == ConnectResult::Ok && !_db.movedAside().isEmpty())
        Q_EMIT damagedJournalReplaced(_db.movedAside());
    // Failed and Newer end here, so that a busy, full or newer journal is not replaced. Only
    // Unusable goes on to the replacement below.
    if (result != ConnectResult::Unusable)
        return result == ConnectResult::Ok;

    // Kept for whoever wants to look at it; a new journal costs only a full discovery.
    closeAfterFailedConnect();
    const QString aside = SqlDatabase::moveAside(_dbFile);
    if (aside.isEmpty())
        return false;
    qCWarning(lcDb) << "The journal could not be brought to the current schema; it was kept as" << aside
                    << "and a new one was started";
    // Called once more, not in a loop: if even a new file cannot be set up, the old content was
    // not the cause.
    if (connectOnce() == ConnectResult::Ok) {
        Q_EMIT damagedJournalReplaced(aside);
        return true;
    }
    closeAfterFailedConnect();
    return false;
}

// The callback is asked from mayCreateFile(), with the journal's lock held, while the file is
// missing and this object has not had it open yet. An empty function means that creation is
// allowed.
void SyncJournalDb::setCreationCheck(std::function<bool()> mayCreate)
{
    OperationLock locker(*this);
    _mayCreate = std::move(mayCreate);
}

// Two rules meet here. A journal this object has had open is not created a second time, since its
// loss means the folder changed underneath; and a first creation can be vetoed by the callback.
// vanished() goes out once per loss, because _fileVanished is cleared only when connectOnce() has
// the file open again.
bool SyncJournalDb::mayCreateFile()
{
    if (_hadFile) {
        if (!_fileVanished) {
            _fileVanished = true;
            qCWarning(lcDb) << "The journal" << _dbFile << "is gone; it is not made anew while the program runs";
            Q_EMIT vanished();
        }
        return false;
    }
    if (_mayCreate && !_mayCreate()) {
        qCWarning(lcDb) << "The journal" << _dbFile << "is not created: its folder is not where it was synced";
        return false;
    }
    return true;
}

void SyncJournalDb::closeAfterFailedConnect()
{
    if (!_db.isOpen())
        return;
    commitTransaction();
    // Set by hand, since a failed commit can leave the mark at 1. startTransaction() would then
    // skip BEGIN on the next connection.
    _transaction = 0;
    _db.close();
}

// Belongs after sqlFail(), which records the first error of the attempt. The mask reduces an
// extended code to its primary one: SQLITE_CONSTRAINT_UNIQUE is 2067, and 2067 & 0xff is 19,
// SQLITE_CONSTRAINT. SQLITE_CORRUPT thus leads to a replacement of the file, SQLITE_FULL only to a
// later try.
SyncJournalDb::ConnectResult SyncJournalDb::failedStep() const
{
    // Errors of the file's content or schema; a busy, locked, full or unreadable file is not
    // broken and must not be replaced.
    switch (_lastSqlError & 0xff) {
    case SQLITE_ERROR:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_MISMATCH:
    case SQLITE_CONSTRAINT:
    case SQLITE_SCHEMA:
    case SQLITE_FORMAT:
        return ConnectResult::Unusable;
    default:
        return ConnectResult::Failed;
    }
}

SyncJournalDb::ConnectResult SyncJournalDb::connectOnce()
{
    // Forgets the error of an earlier connection, or sqlFail() would keep the old code and
    // failedStep() would judge this attempt by it.
    _lastSqlError = SQLITE_OK;
    if (!_db.openOrCreateReadWrite(_dbFile)) {
        qCWarning(lcDb) << "Error opening the db:" << _db.error();
        return ConnectResult::Failed;
    }

    if (!QFile::exists(_dbFile)) {
        qCWarning(lcDb) << "Database file" << _dbFile << "does not exist";
        return ConnectResult::Failed;
    }
    // From now on a missing file counts as lost rather than as not yet created, which changes the
    // answer of mayCreateFile().
    _hadFile = true;
    _fileVanished = false;
    _fileCheckClock.start();
    // Ids belong to the file; a rebuilt or replaced file numbers its types anew.
    _checksumTypeCache.clear();

    {
        SqlQuery pragma(_db);
        pragma.prepare("SELECT sqlite_version();");
        if (!pragma.exec() || !pragma.next().hasData) {
            sqlFail(QStringLiteral("SELECT sqlite_version()"), pragma);
            return failedStep();
        }
        qCInfo(lcDb) << "sqlite3 version" << pragma.stringValue(0);
    }

    const auto runPragma = [this](const QByteArray &sql, const QString &context, const char *logText) {
        SqlQuery pragma(_db);
        pragma.prepare(sql);
        if (!pragma.exec() || !pragma.next().ok)
            return sqlFail(context, pragma);
        if (logText)
            qCInfo(lcDb) << logText << pragma.stringValue(0);
        return true;
    };

    if (!runPragma("PRAGMA locking_mode=" + lockingModeFromEnvironment() + ';',
                   QStringLiteral("Set PRAGMA locking_mode"), "sqlite3 locking_mode="))
        return failedStep();
    if (!runPragma("PRAGMA journal_mode=" + _journalMode + ';', QStringLiteral("Set PRAGMA journal_mode"),
                   "sqlite3 journal_mode="))
        return failedStep();

    const QByteArray tempStore = tempStoreFromEnvironment();
    if (!tempStore.isEmpty()) {
        if (!runPragma("PRAGMA temp_store = " + tempStore + ';', QStringLiteral("Set PRAGMA temp_store"), nullptr))
            return failedStep();
        qCInfo(lcDb) << "sqlite3 with temp_store =" << tempStore;
    }

    // With a write-ahead log, NORMAL may lose the latest commits in a power failure but keeps the
    // file consistent. The rollback journal modes need FULL for that.
    const QByteArray synchronousMode = _journalMode.compare("wal", Qt::CaseInsensitive) == 0 ? "NORMAL" : "FULL";
    if (!runPragma("PRAGMA synchronous = " + synchronousMode + ';', QStringLiteral("Set PRAGMA synchronous"), nullptr))
        return failedStep();
    qCInfo(lcDb) << "sqlite3 synchronous=" << synchronousMode;

    // Lookups by path touch random pages of a large table and a sync writes thousands of rows
    // in one transaction; a larger page cache (filled only as needed) spares a read per page.
    // No memory mapping: an I/O error on a mapped page would end the process.
    if (!runPragma("PRAGMA cache_size = -" + QByteArray::number(journalCacheKiB) + ';',
                   QStringLiteral("Set PRAGMA cache_size"), nullptr))
        return failedStep();

    // SQLite's LIKE ignores the case of ASCII letters unless told otherwise; file paths that
    // differ only in case must not match each other.
    if (!runPragma("PRAGMA case_sensitive_like = ON;", QStringLiteral("Set PRAGMA case_sensitivity"), nullptr))
        return failedStep();

    // Functions belong to a connection, not to the file, so this is repeated on each connect. It
    // has to come before statements that write to metadata, whose index calls parent_hash(path).
    // The deterministic flag is required as well: SQLite refuses other functions in an index.
    sqlite3_create_function(_db.sqliteDb(), "parent_hash", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                            parentHashFunction, nullptr, nullptr);

    // Stands before startTransaction(), because BEGIN IMMEDIATE fails inside a running
    // transaction.
    takeExclusiveLockNow();

    // One transaction around the CREATE statements means one commit to disk instead of one for
    // each table.
    startTransaction();

    for (const auto &table : tableDefinitions) {
        SqlQuery createQuery(_db);
        createQuery.prepare(table.sql);
        if (createQuery.exec())
            continue;
        const bool isMetadata = qstrcmp(table.name, "metadata") == 0;
        // The write-ahead log needs shared memory beside the database, which some file systems,
        // network shares among them, cannot map. This shows first at the first table, so only
        // metadata is tested.
        if (isMetadata && createQuery.errorId() == SQLITE_IOERR
            && sqlite3_extended_errcode(_db.sqliteDb()) == SQLITE_IOERR_SHMMAP
            && _journalMode.compare("DELETE", Qt::CaseInsensitive) != 0) {
            qCWarning(lcDb) << "IO error SHMMAP on table creation, attempting with DELETE journal mode";
            // The change lasts for the life of this object. It also bounds the recursion: the
            // nested connectOnce() finds DELETE set, fails the condition above and cannot come
            // back here.
            _journalMode = "DELETE";
            commitTransaction();
            createQuery.finish();
            _db.close();
            return connectOnce();
        }
        sqlFail(QStringLiteral("Create table ") + QLatin1String(table.name), createQuery);
        return failedStep();
    }

    bool forceRemoteDiscovery = false;
    bool newerVersion = false;
    // Asked before updateDatabaseStructure() runs, so that no column is added to a file written by
    // a newer version.
    if (!checkVersion(&forceRemoteDiscovery, &newerVersion)) {
        if (!newerVersion)
            return failedStep();
        // Its schema may hold what this version cannot keep: leave the file as it is.
        closeAfterFailedConnect();
        _openError = tr("The journal of this folder was written by a newer version of Vantora");
        return ConnectResult::Newer;
    }

    commitInternal(QStringLiteral("checkConnect"));

    if (!updateDatabaseStructure() || !hasBaseColumns()) {
        qCWarning(lcDb) << "Failed to update the database structure!";
        // Without an SQL error the tables could be read but have the wrong shape, for example no
        // phash column. Trying again cannot change that, so the file is given up for a new one.
        const ConnectResult result = _lastSqlError == SQLITE_OK ? ConnectResult::Unusable : failedStep();
        closeAfterFailedConnect();
        return result;
    }

    if (forceRemoteDiscovery)
        forceRemoteDiscoveryNextSyncLocked();

    const auto prepareAtConnect = [this](PreparedSqlQueryManager::Key key, const QByteArray &sql,
                                         const QString &context) {
        const auto query = _queryManager.get(key, sql, _db);
        if (!query) {
            sqlFail(context, *query);
            return false;
        }
        return true;
    };
    QByteArray blacklistQuery = "SELECT lastTryEtag, lastTryModtime, retrycount, errorstring, lastTryTime, "
                                "ignoreDuration, renameTarget, errorCategory, requestId FROM blacklist WHERE path=?1";
    // Where this holds, a lookup of "A.txt" also finds the entry stored for "a.txt". The index
    // made in updateErrorBlacklistTableStructure() has the same collation, so SQLite can use it
    // for this comparison.
    if (Utility::fsCasePreserving())
        blacklistQuery += " COLLATE NOCASE";
    // deleteByPath(), errorBlacklistEntry() and the stale-entry cleanups fetch these three by key
    // alone, without the SQL text. That works only if each connect has prepared them, so they must
    // not be dropped from here.
    if (!prepareAtConnect(PreparedSqlQueryManager::DeleteDownloadInfoQuery, "DELETE FROM downloadinfo WHERE path=?1",
                          QStringLiteral("prepare _deleteDownloadInfoQuery"))
        || !prepareAtConnect(PreparedSqlQueryManager::DeleteUploadInfoQuery, "DELETE FROM uploadinfo WHERE path=?1",
                             QStringLiteral("prepare _deleteUploadInfoQuery"))
        || !prepareAtConnect(PreparedSqlQueryManager::GetErrorBlacklistQuery, blacklistQuery,
                             QStringLiteral("prepare _getErrorBlacklistQuery")))
        return failedStep();

    // The false leaves no transaction open after connecting: writes are committed one by one until
    // a caller starts a transaction.
    commitInternal(QStringLiteral("checkConnect End"), false);

    // While this is set, record lookups answer "nothing there" without asking SQLite.
    // setFileRecord() clears it with the first row. A failed count returns -1, which leaves the
    // flag false and the lookups on the normal path.
    _metadataTableIsEmpty = getFileRecordCount() == 0;

    for (const char *suffix : { "", "-wal", "-shm", "-journal" })
        FileSystem::setFileHidden(_dbFile + QLatin1String(suffix), true);
    return ConnectResult::Ok;
}

bool SyncJournalDb::hasBaseColumns()
{
    // Columns the table is created with are never added later; a table of that name made by
    // someone else may lack them.
    const auto columns = tableColumns("metadata");
    for (const char *name : { "phash", "pathlen", "path", "inode", "modtime", "type", "md5" }) {
        if (!columns.contains(name)) {
            qCWarning(lcDb) << "The metadata table lacks the column" << name;
            return false;
        }
    }
    return true;
}

namespace {
// Deletes one path per statement run; stops at the first failure. Reports how many went.
bool deleteBatch(SqlQuery &query, const QStringList &entries, const QString &name, int *deleted = nullptr)
{
    if (deleted)
        *deleted = 0;
    if (entries.isEmpty())
        return true;
    qCDebug(lcDb) << "Removing stale" << name << "entries:" << entries.join(QStringLiteral(", "));
    for (const auto &entry : entries) {
        // SQLite refuses new values for a statement that was stepped and not reset, so each round
        // starts with a reset, the first one included.
        query.reset_and_clear_bindings();
        query.bindValue(1, entry);
        if (!query.exec())
            return false;
        if (deleted)
            ++*deleted;
    }
    return true;
}
} // namespace

// True when the file carries the running version or has just been given it. False with
// *newerVersion set means a file from a newer program; false without it means an SQL error that
// sqlFail() has recorded. The flags are only set here, never cleared, so the caller has to pass
// them in as false.
bool SyncJournalDb::checkVersion(bool *forceRemoteDiscovery, bool *newerVersion)
{
    SqlQuery query(_db);
    query.prepare("SELECT major, minor, patch FROM version;");
    if (query.exec() && query.next().hasData) {
        const int major = query.intValue(0);
        const int minor = query.intValue(1);
        const int patch = query.intValue(2);
        if (major == 1 && minor == 8 && (patch == 0 || patch == 1)) {
            qCInfo(lcDb) << "possibleUpgradeFromFerrow_1_8_0_or_1 detected!";
            *forceRemoteDiscovery = true;
        }
        if (major == 2 && minor <= 2) {
            qCInfo(lcDb) << "upgrade form client < 2.3.0 detected! forcing remote discovery";
            *forceRemoteDiscovery = true;
        }
        if (major == SKV::Version::major && minor == SKV::Version::minor && patch == SKV::Version::patch)
            return true;
        // Tuples compare from the left, so (2, 0, 0) is greater than (1, 9, 9): minor and patch
        // count only when the numbers before them are equal.
        if (std::make_tuple(major, minor, patch) > std::make_tuple(SKV::Version::major, SKV::Version::minor, SKV::Version::patch)) {
            qCWarning(lcDb) << "The journal was written by version" << major << minor << patch;
            *newerVersion = true;
            return false;
        }
        SqlQuery update(_db);
        update.prepare("UPDATE version SET major=?1, minor=?2, patch =?3, custom=?4 "
                       "WHERE major=?5 AND minor=?6 AND patch=?7;");
        update.bindValue(1, SKV::Version::major);
        update.bindValue(2, SKV::Version::minor);
        update.bindValue(3, SKV::Version::patch);
        update.bindValue(4, versionCustom);
        update.bindValue(5, major);
        update.bindValue(6, minor);
        update.bindValue(7, patch);
        if (!update.exec())
            return sqlFail(QStringLiteral("Update version"), update);
        return true;
    }

    *forceRemoteDiscovery = true;
    // Without a version row nothing is known about who filled the tables. The journal gets the
    // current version, and the flag makes connectOnce() invalidate the folder etags.
    SqlQuery insert(_db);
    insert.prepare("INSERT INTO version VALUES (?1, ?2, ?3, ?4);");
    insert.bindValue(1, SKV::Version::major);
    insert.bindValue(2, SKV::Version::minor);
    insert.bindValue(3, SKV::Version::patch);
    insert.bindValue(4, versionCustom);
    if (!insert.exec())
        return sqlFail(QStringLiteral("Update version"), insert);
    return true;
}

bool SyncJournalDb::updateDatabaseStructure()
{
    if (!updateMetadataTableStructure())
        return false;
    return updateErrorBlacklistTableStructure();
}

// Adds what later versions need to a file made by an earlier one. Columns are looked up by name,
// so running it on a current file changes nothing. After a failed step the others still run; they
// fail on the closed connection, and the result stays false.
bool SyncJournalDb::updateMetadataTableStructure()
{
    const auto columns = tableColumns("metadata");
    // A table has at least one column, so an empty list means that it could not be read. Going on
    // would try to add columns that may well be there.
    if (columns.isEmpty())
        return false;
    bool re = true;

    // Tests against the list read at the start of the method, which is enough because each name is
    // asked for once. The commit after a column keeps it, so an interrupted upgrade goes on with
    // the missing ones at the next connect. Name and type are pasted into the text, since SQL
    // takes no parameters there.
    const auto addColumn = [&](const QByteArray &name, const QByteArray &type, bool withIndex) {
        if (columns.contains(name))
            return;
        SqlQuery query(_db);
        query.prepare("ALTER TABLE metadata ADD COLUMN " + name + ' ' + type + ';');
        if (!query.exec()) {
            sqlFail(QStringLiteral("updateMetadataTableStructure: add %1 column").arg(QString::fromUtf8(name)), query);
            re = false;
        }
        if (withIndex) {
            query.prepare("CREATE INDEX metadata_" + name + " ON metadata(" + name + ");");
            if (!query.exec()) {
                sqlFail(QStringLiteral("updateMetadataTableStructure: create index %1").arg(QString::fromUtf8(name)),
                        query);
                re = false;
            }
        }
        commitInternal(QStringLiteral("update database structure: add %1 column").arg(QString::fromUtf8(name)));
    };
    const auto runStep = [&](const QByteArray &sql, const QString &context) {
        SqlQuery query(_db);
        query.prepare(sql);
        if (!query.exec()) {
            sqlFail(context, query);
            re = false;
        }
        commitInternal(context);
    };

    addColumn("fileid", "VARCHAR(128)", true);
    addColumn("remotePerm", "VARCHAR(128)", false);
    addColumn("filesize", "BIGINT", false);

    // Serves getFileRecordByInode(); without it each lookup would scan the whole table.
    runStep("CREATE INDEX IF NOT EXISTS metadata_inode ON metadata(inode);",
            QStringLiteral("updateMetadataTableStructure: create index inode"));
    // Serves the range comparisons on path with which subtrees are listed, changed and deleted.
    // The primary key is no help there, because hashes of neighbouring paths are not neighbours.
    runStep("CREATE INDEX IF NOT EXISTS metadata_path ON metadata(path);",
            QStringLiteral("updateMetadataTableStructure: create index path"));
    // An index over an expression: SQLite stores parent_hash(path) for each row and keeps it
    // current when rows change. It is used only where a query contains the same expression, as
    // listFilesInPath() does, so the two must be changed together.
    runStep("CREATE INDEX IF NOT EXISTS metadata_parent ON metadata(parent_hash(path));",
            QStringLiteral("updateMetadataTableStructure: create index parent"));

    addColumn("ignoredChildrenRemote", "INT", false);
    addColumn("contentChecksum", "TEXT", false);
    addColumn("contentChecksumTypeId", "INTEGER", false);
    addColumn("e2eMangledName", "TEXT", false);
    addColumn("isE2eEncrypted", "INTEGER", false);
    addColumn("isShared", "INTEGER", false);
    addColumn("lastShareStateFetchedTimestmap", "INTEGER", false);
    addColumn("sharedByMe", "INTEGER", false);

    const auto uploadInfoColumns = tableColumns("uploadinfo");
    if (uploadInfoColumns.isEmpty())
        return false;
    if (!uploadInfoColumns.contains("contentChecksum"))
        runStep("ALTER TABLE uploadinfo ADD COLUMN contentChecksum TEXT;",
                QStringLiteral("updateMetadataTableStructure: add contentChecksum column"));
    if (!uploadInfoColumns.contains("inode"))
        runStep("ALTER TABLE uploadinfo ADD COLUMN inode INTEGER;",
                QStringLiteral("updateMetadataTableStructure: add uploadinfo inode column"));
    if (!uploadInfoColumns.contains("changetime"))
        runStep("ALTER TABLE uploadinfo ADD COLUMN changetime INTEGER;",
                QStringLiteral("updateMetadataTableStructure: add uploadinfo changetime column"));

    const auto conflictsColumns = tableColumns("conflicts");
    if (conflictsColumns.isEmpty())
        return false;
    if (!conflictsColumns.contains("basePath"))
        runStep("ALTER TABLE conflicts ADD COLUMN basePath TEXT;",
                QStringLiteral("updateMetadataTableStructure: add basePath column"));

    runStep("CREATE INDEX IF NOT EXISTS metadata_e2e_id ON metadata(e2eMangledName);",
            QStringLiteral("updateMetadataTableStructure: create index e2eMangledName"));

    addColumn("lock", "INTEGER", false);
    addColumn("lockType", "INTEGER", false);
    addColumn("lockOwnerDisplayName", "TEXT", false);
    addColumn("lockOwnerId", "TEXT", false);
    addColumn("lockOwnerEditor", "TEXT", false);
    addColumn("lockTime", "INTEGER", false);
    addColumn("lockTimeout", "INTEGER", false);

    return re;
}

bool SyncJournalDb::updateErrorBlacklistTableStructure()
{
    const auto columns = tableColumns("blacklist");
    if (columns.isEmpty())
        return false;
    bool re = true;

    const auto run = [&](const QByteArray &sql, const QString &context) {
        SqlQuery query(_db);
        query.prepare(sql);
        if (!query.exec()) {
            sqlFail(context, query);
            re = false;
        }
    };

    // lastTryTime stands for both columns here. They are added together and committed together, so
    // one is not expected without the other.
    if (!columns.contains("lastTryTime")) {
        run("ALTER TABLE blacklist ADD COLUMN lastTryTime INTEGER(8);",
            QStringLiteral("updateBlacklistTableStructure: Add lastTryTime fileid"));
        run("ALTER TABLE blacklist ADD COLUMN ignoreDuration INTEGER(8);",
            QStringLiteral("updateBlacklistTableStructure: Add ignoreDuration fileid"));
        commitInternal(QStringLiteral("update database structure: add lastTryTime, ignoreDuration cols"));
    }
    if (!columns.contains("renameTarget")) {
        run("ALTER TABLE blacklist ADD COLUMN renameTarget VARCHAR(4096);",
            QStringLiteral("updateBlacklistTableStructure: Add renameTarget"));
        commitInternal(QStringLiteral("update database structure: add renameTarget col"));
    }
    if (!columns.contains("errorCategory")) {
        run("ALTER TABLE blacklist ADD COLUMN errorCategory INTEGER(8);",
            QStringLiteral("updateBlacklistTableStructure: Add errorCategory"));
        commitInternal(QStringLiteral("update database structure: add errorCategory col"));
    }
    if (!columns.contains("requestId")) {
        run("ALTER TABLE blacklist ADD COLUMN requestId VARCHAR(36);",
            QStringLiteral("updateBlacklistTableStructure: Add requestId"));
        commitInternal(QStringLiteral("update database structure: add requestId col"));
    }
    run("CREATE INDEX IF NOT EXISTS blacklist_index ON blacklist(path collate nocase);",
        QStringLiteral("updateErrorBlacklistTableStructure: create index blacklit"));
    commitInternal(QStringLiteral("update database structure: blacklist index"));
    return re;
}

QVector<QByteArray> SyncJournalDb::tableColumns(const QByteArray &table)
{
    QVector<QByteArray> columns;
    // Only called while connecting: connecting again from here would recurse without end.
    if (!_db.isOpen())
        return columns;
    SqlQuery query("PRAGMA table_info('" + table + "');", _db);
    if (!query.exec())
        return columns;
    while (query.next().hasData)
        columns.append(query.baValue(1));
    qCDebug(lcDb) << "Columns in the current journal:" << columns;
    return columns;
}

void SyncJournalDb::takeExclusiveLockNow()
{
    // SQLite holds the locks of the exclusive mode only from the first write on. Until then the
    // write-ahead log stays shared (the integrity check has already read the file) and every
    // statement takes and drops a file lock: several system calls per lookup for a session that
    // only reads. A write transaction at connect takes the lock for good. Another program
    // holding the file only delays that until the first write, as before.
    if (lockingModeFromEnvironment().compare("EXCLUSIVE", Qt::CaseInsensitive) != 0)
        return;
    // IMMEDIATE reserves the write lock at once. A plain BEGIN would take no lock before the first
    // statement, and a failure could not be told here.
    SqlQuery begin(_db);
    begin.prepare("BEGIN IMMEDIATE;");
    if (!begin.exec()) {
        qCInfo(lcDb) << "Could not take the journal's lock yet:" << begin.error();
        return;
    }
    if (_journalMode.compare("wal", Qt::CaseInsensitive) == 0)
        writeOneLogPage();
    SqlQuery commit(_db);
    commit.prepare("COMMIT;");
    if (!commit.exec()) {
        qCWarning(lcDb) << "Could not take the journal's lock:" << commit.error();
        // A COMMIT that fails can leave the transaction open, and the BEGIN that follows in
        // connectOnce() would then fail too.
        SqlQuery rollback(_db);
        rollback.prepare("ROLLBACK;");
        rollback.exec();
    }
}

void SyncJournalDb::writeOneLogPage()
{
    // While the write-ahead log is empty SQLite asks the file system for the file's size at the
    // start of every statement. Writing a header field back with its own value puts the first
    // page into the log; nothing in the file changes.
    SqlQuery read(_db);
    // The value read here is any number an earlier program stored, and it must go back unchanged.
    // If it cannot be read, nothing is written.
    read.prepare("PRAGMA user_version;");
    if (!read.exec() || !read.next().hasData)
        return;
    const QByteArray value = QByteArray::number(read.int64Value(0));
    read.finish();
    SqlQuery write(_db);
    write.prepare("PRAGMA user_version = " + value + ';');
    if (write.exec())
        write.next();
}

// Expects the lock and an open connection. It does not call checkConnect() itself, because
// connectOnce() uses it before the connect is complete. Type 2 is a directory: with an etag that
// cannot match the server's, the folder is listed again.
void SyncJournalDb::forceRemoteDiscoveryNextSyncLocked()
{
    qCInfo(lcDb) << "Forcing remote re-discovery by deleting folder Etags";
    execOneOff("UPDATE metadata SET md5='_invalid_' WHERE type=2;",
               QStringLiteral("forceRemoteDiscoveryNextSyncLocked"));
}

// _transaction mirrors SQLite's state: 0 for none, 1 for an open one. SQLite does not nest BEGIN,
// so a second call joins the transaction already running. When BEGIN fails the mark stays 0 and
// the statements that follow commit on their own.
void SyncJournalDb::startTransaction()
{
    if (_transaction != 0) {
        qCDebug(lcDb) << "Database Transaction is running, not starting another one!";
        return;
    }
    if (!_db.transaction()) {
        qCWarning(lcDb) << "ERROR starting transaction:" << _db.error();
        return;
    }
    _transaction = 1;
}

// Having nothing to commit counts as success, so sqlFail() and close() can call this without
// asking first.
bool SyncJournalDb::commitTransaction()
{
    if (_transaction != 1) {
        qCDebug(lcDb) << "No database Transaction to commit";
        return true;
    }
    if (!_db.commit()) {
        qCWarning(lcDb) << "ERROR committing to the database:" << _db.error();
        // A full disk or an I/O error rolls the whole transaction back and leaves the connection
        // failing every later write, even once there is space again: the next operation opens
        // the file anew. A busy file keeps the transaction open for the next try.
        if (_db.isOpen() && sqlite3_get_autocommit(_db.sqliteDb())) {
            // A nonzero autocommit state says that SQLite has already ended the transaction, so
            // the mark has to go as well. Otherwise the next commit would be tried on a
            // transaction that no longer exists.
            _transaction = 0;
            _db.close();
        }
        return false;
    }
    _transaction = 0;
    return true;
}

// The result tells about the commit only. If the new transaction cannot be started, that is logged
// and the work goes on without one.
bool SyncJournalDb::commitInternal(const QString &context, bool startTrans)
{
    qCDebug(lcDb) << "Transaction commit" << context << (startTrans ? "and starting new transaction" : "");
    const bool committed = commitTransaction();
    if (startTrans)
        startTransaction();
    return committed;
}

bool SyncJournalDb::commit(const QString &context, bool startTrans)
{
    OperationLock locker(*this);
    return commitInternal(context, startTrans);
}

// Saves the work of a running transaction and opens the next one; with none running it just opens
// one. Writes made after this call stay uncommitted until the next commit, and a killed process
// loses them.
void SyncJournalDb::commitIfNeededAndStartNewTransaction(const QString &context)
{
    OperationLock locker(*this);
    if (_transaction == 1)
        commitInternal(context, true);
    else
        startTransaction();
}

// Copies the content of the write-ahead log into the main file, so that the log can be reused from
// its start instead of growing. On a connection that is not open the prepare fails and the call
// does nothing.
void SyncJournalDb::walCheckpoint()
{
    OperationLock locker(*this);
    QElapsedTimer timer;
    timer.start();
    SqlQuery pragma(_db);
    if (pragma.prepare("PRAGMA wal_checkpoint(FULL);", true) != 0)
        return;
    if (pragma.exec() && pragma.next().ok)
        qCDebug(lcDb) << "took" << timer.elapsed() << "msec";
}

// Not final: the next operation that calls checkConnect() opens the file again. Running work is
// committed first, as closing the connection would roll it back.
void SyncJournalDb::close()
{
    OperationLock locker(*this);
    qCInfo(lcDb) << "Closing DB" << _dbFile;
    commitTransaction();
    // A failed commit leaves nothing to commit on a new connection.
    _transaction = 0;
    _db.close();
    _etagStorageFilter.clear();
    // The flag describes the file just closed. Left set, it would make lookups report an empty
    // journal before a new connection had counted its rows.
    _metadataTableIsEmpty = false;
}

// ---- File records ----

// Reads the one row a lookup can match. With a subject, a failing statement is logged and
// closes the journal, so that the next operation reopens it; the subject is only formatted then.
template <typename Value, typename Subject>
bool SyncJournalDb::readSingleRecord(PreparedSqlQueryManager::Key key, const QByteArray &sql, const Value &value,
                                     const char *failureText, const Subject &subject, SyncJournalFileRecord *rec)
{
    const auto query = _queryManager.get(key, sql, _db);
    if (!query)
        return false;
    query->bindValue(1, value);
    // A null text marks a lookup whose failure leaves the connection open, as
    // getFileRecordByInode() wants it.
    const bool closeOnFailure = failureText != nullptr;
    if (!query->exec()) {
        if (closeOnFailure)
            close();
        return false;
    }
    const auto next = query->next();
    if (!next.ok) {
        if (closeOnFailure) {
            qCWarning(lcDb) << failureText << subject << "Error:" << query->error();
            close();
        }
        return false;
    }
    // A missing row is still a success. The caller has cleared rec->_path beforehand, and it stays
    // empty then, which is how "no such record" is told.
    if (next.hasData)
        fillFileRecordFromGetQuery(*rec, *query);
    return true;
}

// True means that the question was answered, not that a record exists: an empty rec->_path then
// says there is none. False means that the journal could not be read, so a caller must not take
// the file for unknown. An empty filename has no record.
bool SyncJournalDb::getFileRecord(const QByteArray &filename, SyncJournalFileRecord *rec)
{
    OperationLock locker(*this);
    rec->_path.clear();
    // Needs no connection and no look at the file, which matters during a first sync with its many
    // lookups in an empty table.
    if (_metadataTableIsEmpty)
        return true;
    if (!checkConnect())
        return false;
    if (filename.isEmpty())
        return true;

    if (!readSingleRecord(PreparedSqlQueryManager::GetFileRecordQuery,
                          QByteArrayLiteral(GET_FILE_RECORD_QUERY " WHERE phash=?1"), getPHash(filename),
                          "No journal entry found for", filename, rec))
        return false;
    if (rec->isValid() && rec->_path != filename) {
        // Two paths share a hash: never hand out the other path's record.
        qCWarning(lcDb) << "hash collision" << filename << rec->_path;
        rec->_path.clear();
    }
    return true;
}

// Answers like getFileRecord(): true with an empty path when no row has the name. The column has
// an index but no uniqueness rule, and only the first row found is read.
bool SyncJournalDb::getFileRecordByE2eMangledName(const QString &mangledName, SyncJournalFileRecord *rec)
{
    OperationLock locker(*this);
    rec->_path.clear();
    if (_metadataTableIsEmpty)
        return true;
    if (!checkConnect())
        return false;
    if (mangledName.isEmpty())
        return true;
    return readSingleRecord(PreparedSqlQueryManager::GetFileRecordByMangledNameQuery,
                            QByteArrayLiteral(GET_FILE_RECORD_QUERY " WHERE e2eMangledName=?1"), mangledName,
                            "No journal entry found for mangled name", mangledName, rec);
}

// Inode 0 means unknown and matches nothing. avoidRenamesOnNextSync() relies on that: it writes 0
// into rows that must no longer be found this way. The unsigned number is bound with its 64 bits
// read as signed, and setFileRecord() stores it in the same form.
bool SyncJournalDb::getFileRecordByInode(quint64 inode, SyncJournalFileRecord *rec)
{
    OperationLock locker(*this);
    rec->_path.clear();
    if (inode == 0 || _metadataTableIsEmpty)
        return true;
    if (!checkConnect())
        return false;
    return readSingleRecord(PreparedSqlQueryManager::GetFileRecordByInodeQuery,
                            QByteArrayLiteral(GET_FILE_RECORD_QUERY " WHERE inode=?1"), inode, nullptr,
                            QByteArray(), rec);
}

namespace {
// Steps through a prepared listing and hands each row to the callback.
bool deliverRows(SqlQuery &query, const std::function<bool(const SyncJournalFileRecord &)> &accept,
                 const SyncJournalDb::RecordCallback &rowCallback)
{
    // The callback runs while the statement is active and the caller holds the journal's lock.
    // Rows are handed over as they are read, so false may follow after some of them were
    // delivered; the caller then has a partial listing. An empty accept lets all rows pass.
    if (!query.exec())
        return false;
    for (;;) {
        const auto next = query.next();
        if (!next.ok)
            return false;
        if (!next.hasData)
            return true;
        SyncJournalFileRecord rec;
        fillFileRecordFromGetQuery(rec, query);
        if (!accept || accept(rec))
            rowCallback(rec);
    }
}
} // namespace

// The file id is not unique in the table, so the callback may run more than once. Ids emptied by
// avoidRenamesOnNextSync() cannot be found, since an empty id returns before the query.
bool SyncJournalDb::getFileRecordsByFileId(const QByteArray &fileId, const RecordCallback &rowCallback)
{
    OperationLock locker(*this);
    if (fileId.isEmpty() || _metadataTableIsEmpty)
        return true;
    if (!checkConnect())
        return false;

    const auto query = _queryManager.get(PreparedSqlQueryManager::GetFileRecordsByFileIdQuery,
                                         QByteArrayLiteral(GET_FILE_RECORD_QUERY " WHERE fileid=?1"), _db);
    if (!query)
        return false;
    query->bindValue(1, fileId);
    return deliverRows(*query, {}, rowCallback);
}

bool SyncJournalDb::getFilesBelowPath(const QByteArray &path, const RecordCallback &rowCallback)
{
    OperationLock locker(*this);
    if (_metadataTableIsEmpty)
        return true;
    if (!checkConnect())
        return false;

    if (path.isEmpty()) {
        // The slash added for sorting keeps a folder next to its content. Plain order would give
        // "a", "a-b", "a/b", because '-' sorts before '/'; with the slash it is "a-b", "a", "a/b".
        const auto query = _queryManager.get(PreparedSqlQueryManager::GetAllFilesQuery,
                                             QByteArrayLiteral(GET_FILE_RECORD_QUERY " ORDER BY path||'/' ASC"), _db);
        if (!query)
            return false;
        return deliverRows(*query, {}, rowCallback);
    }

    // '0' is the character right after '/', so the range from "a/" to "a0" holds exactly the paths
    // that begin with "a/". "a" itself, "ab" and "a-b" lie outside. Unlike a LIKE pattern this can
    // use an index and needs no escaping of '%' or '_'. The second range finds content by its
    // mangled path.
    const auto query = _queryManager.get(PreparedSqlQueryManager::GetFilesBelowPathQuery,
        QByteArrayLiteral(GET_FILE_RECORD_QUERY
                          " WHERE (path > (?1||'/') AND path < (?1||'0')) OR "
                          "(e2eMangledName > (?1||'/') AND e2eMangledName < (?1||'0')) ORDER BY path||'/' ASC"),
        _db);
    if (!query)
        return false;
    query->bindValue(1, path);
    return deliverRows(*query, {}, rowCallback);
}

bool SyncJournalDb::listFilesInPath(const QByteArray &path, const RecordCallback &rowCallback)
{
    OperationLock locker(*this);
    if (_metadataTableIsEmpty)
        return true;
    if (!checkConnect())
        return false;

    const auto query = _queryManager.get(PreparedSqlQueryManager::ListFilesInPathQuery,
        QByteArrayLiteral(GET_FILE_RECORD_QUERY " WHERE parent_hash(path) = ?1 ORDER BY path||'/' ASC"), _db);
    if (!query)
        return false;
    // The key of the folder itself equals parent_hash() of its children, so one index lookup finds
    // them. For the root both are the hash of zero bytes. Deeper descendants have another parent
    // and do not appear.
    query->bindValue(1, getPHash(path));
    const auto accept = [&path](const SyncJournalFileRecord &rec) {
        if (isDirectChild(path, rec._path))
            return true;
        qCWarning(lcDb) << "hash collision" << path << rec.path();
        return false;
    };
    return deliverRows(*query, accept, rowCallback);
}

// Counts on the connection as it is and does not open one, so connectOnce() can call it. -1 means
// that the number is unknown, which differs from an empty table.
int SyncJournalDb::getFileRecordCount()
{
    OperationLock locker(*this);
    SqlQuery query(_db);
    query.prepare("SELECT COUNT(*) FROM metadata");
    if (!query.exec() || !query.next().hasData)
        return -1;
    return query.intValue(0);
}

// Inserts the record or updates the row of the same path; the text of a returned error can be
// shown to the user. It works on a copy because the etag may have to be replaced before it is
// stored.
Result<void, QString> SyncJournalDb::setFileRecord(const SyncJournalFileRecord &_record)
{
    SyncJournalFileRecord record = _record;
    OperationLock locker(*this);

    // Holds the folders, with a slash at the end, given to schedulePathForRemoteDiscovery(). With
    // "a/b/" in it, the records "a" and "a/b" lose their etag, since "a/" and "a/b/" are prefixes
    // of the entry. "a/b/c" keeps its own. Without this the running sync would store a valid etag
    // and undo the request.
    if (!_etagStorageFilter.isEmpty()) {
        const QByteArray prefix = record._path + '/';
        for (const auto &entry : qAsConst(_etagStorageFilter)) {
            if (entry.startsWith(prefix)) {
                qCInfo(lcDb) << "Filtered writing the etag of" << prefix << "because it is a prefix of" << entry;
                record._etag = invalidEtag;
                break;
            }
        }
    }

    qCInfo(lcDb) << "Updating file record for path:" << record.path() << "inode:" << record._inode
                 << "modtime:" << record._modtime << "type:" << record._type << "etag:" << record._etag
                 << "fileId:" << record._fileId << "remotePerm:" << record._remotePerm.toString()
                 << "fileSize:" << record._fileSize << "checksum:" << record._checksumHeader
                 << "e2eMangledName:" << record.e2eMangledName() << "isE2eEncrypted:" << record.isE2eEncrypted()
                 << "lock:" << (record._lockInfo._locked ? "true" : "false")
                 << "lock owner type:" << record._lockInfo._lockOwnerType
                 << "lock owner:" << record._lockInfo._lockOwnerDisplayName
                 << "lock owner id:" << record._lockInfo._lockOwnerId
                 << "lock editor:" << record._lockInfo._lockEditorApp << "sharedByMe:" << record._sharedByMe
                 << "isShared:" << record._isShared
                 << "lastShareStateFetchedTimestamp:" << record._lastShareStateFetchedTimestamp;

    const qint64 phash = getPHash(record._path);
    if (!checkConnect()) {
        qCWarning(lcDb) << "Failed to connect database.";
        return tr("Failed to connect database.");
    }

    QByteArray checksumType;
    QByteArray checksum;
    parseChecksumHeader(record._checksumHeader, &checksumType, &checksum);
    // 0 when the record has no checksum or the type could not be stored. No row of checksumtype is
    // expected under that id, so the record reads back without a checksum header.
    const int contentChecksumTypeId = mapChecksumType(checksumType);

    // An existing row of another path under the same hash is never replaced.
    const auto query = _queryManager.get(PreparedSqlQueryManager::SetFileRecordQuery,
        QByteArrayLiteral(
            "INSERT INTO metadata (phash, pathlen, path, inode, uid, gid, mode, modtime, type, md5, fileid, "
            "remotePerm, filesize, ignoredChildrenRemote, contentChecksum, contentChecksumTypeId, e2eMangledName, "
            "isE2eEncrypted, lock, lockType, lockOwnerDisplayName, lockOwnerId, lockOwnerEditor, lockTime, "
            "lockTimeout, isShared, lastShareStateFetchedTimestmap, sharedByMe) "
            "VALUES (?1 , ?2, ?3 , ?4 , ?5 , ?6 , ?7,  ?8 , ?9 , ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, "
            "?20, ?21, ?22, ?23, ?24, ?25, ?26, ?27, ?28) "
            "ON CONFLICT(phash) DO UPDATE SET pathlen=excluded.pathlen, inode=excluded.inode, uid=excluded.uid, "
            "gid=excluded.gid, mode=excluded.mode, modtime=excluded.modtime, type=excluded.type, md5=excluded.md5, "
            "fileid=excluded.fileid, remotePerm=excluded.remotePerm, filesize=excluded.filesize, "
            "ignoredChildrenRemote=excluded.ignoredChildrenRemote, contentChecksum=excluded.contentChecksum, "
            "contentChecksumTypeId=excluded.contentChecksumTypeId, e2eMangledName=excluded.e2eMangledName, "
            "isE2eEncrypted=excluded.isE2eEncrypted, lock=excluded.lock, lockType=excluded.lockType, "
            "lockOwnerDisplayName=excluded.lockOwnerDisplayName, lockOwnerId=excluded.lockOwnerId, "
            "lockOwnerEditor=excluded.lockOwnerEditor, lockTime=excluded.lockTime, "
            "lockTimeout=excluded.lockTimeout, isShared=excluded.isShared, "
            "lastShareStateFetchedTimestmap=excluded.lastShareStateFetchedTimestmap, "
            "sharedByMe=excluded.sharedByMe WHERE metadata.path == excluded.path;"),
        _db);
    if (!query)
        return query->error();

    query->bindValue(1, phash);
    query->bindValue(2, record._path.size());
    query->bindValue(3, record._path);
    query->bindValue(4, record._inode);
    // uid, gid and mode exist in the table but are not used by the record; they are written as 0.
    query->bindValue(5, 0);
    query->bindValue(6, 0);
    query->bindValue(7, 0);
    query->bindValue(8, record._modtime);
    query->bindValue(9, record._type);
    query->bindValue(10, record._etag.isNull() ? QByteArray("") : record._etag);
    query->bindValue(11, record._fileId.isNull() ? QByteArray("") : record._fileId);
    query->bindValue(12, record._remotePerm.toDbValue());
    query->bindValue(13, record._fileSize);
    query->bindValue(14, record._ignoredChildrenRemote ? 1 : 0);
    query->bindValue(15, checksum);
    query->bindValue(16, contentChecksumTypeId);
    query->bindValue(17, record._e2eMangledName);
    query->bindValue(18, static_cast<int>(record._e2eEncryptionStatus));
    query->bindValue(19, record._lockInfo._locked ? 1 : 0);
    query->bindValue(20, record._lockInfo._lockOwnerType);
    query->bindValue(21, record._lockInfo._lockOwnerDisplayName);
    query->bindValue(22, record._lockInfo._lockOwnerId);
    query->bindValue(23, record._lockInfo._lockEditorApp);
    query->bindValue(24, record._lockInfo._lockTime);
    query->bindValue(25, record._lockInfo._lockTimeout);
    query->bindValue(26, record._isShared ? 1 : 0);
    query->bindValue(27, record._lastShareStateFetchedTimestamp);
    query->bindValue(28, record._sharedByMe ? 1 : 0);

    if (!query->exec())
        return query->error();
    // The update part runs only when the stored path equals the new one. A new or matching row
    // counts as 1 changed row. Another path under the same phash gives 0, and this count is the
    // only sign of it, because the statement itself succeeds.
    if (query->numRowsAffected() == 0) {
        qCWarning(lcDb) << "hash collision: refusing to replace the record of another path with" << record.path();
        return tr("The journal holds another path with the same key as %1.").arg(record.path());
    }
    _metadataTableIsEmpty = false;
    return {};
}

// Hash and path must both match, so the row of another path with the same hash survives. Deleting
// a path that has no record succeeds as well. With recursively set, a second statement removes
// what lies below; neither of the two covers the other's rows.
bool SyncJournalDb::deleteFileRecord(const QString &filename, bool recursively)
{
    OperationLock locker(*this);
    if (!checkConnect()) {
        qCWarning(lcDb) << "Failed to connect database.";
        return false;
    }

    const QByteArray path = filename.toUtf8();
    {
        const auto query = _queryManager.get(PreparedSqlQueryManager::DeleteFileRecordByHashQuery,
                                             QByteArrayLiteral("DELETE FROM metadata WHERE phash=?1 AND path=?2"), _db);
        if (!query)
            return false;
        query->bindValue(1, getPHash(path));
        query->bindValue(2, path);
        if (!query->exec())
            return false;
    }
    if (!recursively)
        return true;

    // For "a" this takes the paths between "a/" and "a0", which leaves "a" to the statement above
    // and does not touch "ab".
    const auto query = _queryManager.get(PreparedSqlQueryManager::DeleteFileRecordsBelowPathQuery,
        QByteArrayLiteral("DELETE FROM metadata WHERE (path > (?1||'/') AND path < (?1||'0'))"), _db);
    if (!query)
        return false;
    query->bindValue(1, filename);
    return query->exec();
}

// Changes an existing record only: for an unknown path no row matches and the result is still
// true. The type is stored as the number that mapChecksumType() gives it, so it has to be mapped
// before the update.
bool SyncJournalDb::updateFileRecordChecksum(const QString &filename, const QByteArray &contentChecksum,
                                             const QByteArray &contentChecksumType)
{
    OperationLock locker(*this);
    qCInfo(lcDb) << "Updating file checksum" << filename << contentChecksum << contentChecksumType;
    const QByteArray path = filename.toUtf8();
    if (!checkConnect()) {
        qCWarning(lcDb) << "Failed to connect database.";
        return false;
    }
    const int checksumTypeId = mapChecksumType(contentChecksumType);
    const auto query = _queryManager.get(PreparedSqlQueryManager::SetFileRecordChecksumQuery,
        QByteArrayLiteral("UPDATE metadata SET contentChecksum = ?2, contentChecksumTypeId = ?3 "
                          "WHERE phash == ?1 AND path == ?4;"),
        _db);
    if (!query)
        return false;
    query->bindValue(1, getPHash(path));
    query->bindValue(2, contentChecksum);
    query->bindValue(3, checksumTypeId);
    query->bindValue(4, path);
    return query->exec();
}

// Writes only inode, times, size and lock data. Etag, file id, permissions and checksum keep their
// stored values, so the call does not hide a change on the server. As in
// updateFileRecordChecksum(), a path without a record is no error.
bool SyncJournalDb::updateLocalMetadata(const QString &filename, qint64 modtime, qint64 size, quint64 inode,
                                        const SyncJournalFileLockInfo &lockInfo)
{
    OperationLock locker(*this);
    qCInfo(lcDb) << "Updating local metadata for:" << filename << modtime << size << inode;
    const QByteArray path = filename.toUtf8();
    if (!checkConnect()) {
        qCWarning(lcDb) << "Failed to connect database.";
        return false;
    }
    const auto query = _queryManager.get(PreparedSqlQueryManager::SetFileRecordLocalMetadataQuery,
        QByteArrayLiteral("UPDATE metadata SET inode=?2, modtime=?3, filesize=?4, lock=?5, lockType=?6, "
                          "lockOwnerDisplayName=?7, lockOwnerId=?8, lockOwnerEditor = ?9, lockTime=?10, "
                          "lockTimeout=?11 WHERE phash == ?1 AND path == ?12;"),
        _db);
    if (!query)
        return false;
    query->bindValue(1, getPHash(path));
    query->bindValue(2, inode);
    query->bindValue(3, modtime);
    query->bindValue(4, size);
    query->bindValue(5, lockInfo._locked ? 1 : 0);
    query->bindValue(6, lockInfo._lockOwnerType);
    query->bindValue(7, lockInfo._lockOwnerDisplayName);
    query->bindValue(8, lockInfo._lockOwnerId);
    query->bindValue(9, lockInfo._lockEditorApp);
    query->bindValue(10, lockInfo._lockTime);
    query->bindValue(11, lockInfo._lockTimeout);
    query->bindValue(12, path);
    return query->exec();
}

void SyncJournalDb::clearFileTable()
{
    OperationLock locker(*this);
    execOneOff("DELETE FROM metadata;", QStringLiteral("clearFileTable"));
}

// Works in two steps: virtual files below the path change from type 4 to 5, then folder etags are
// invalidated so that the next sync comes by and sees them. An empty path stands for the whole
// tree. The path's own row is not among the files changed, only what lies below it.
void SyncJournalDb::markVirtualFileForDownloadRecursively(const QByteArray &path)
{
    OperationLock locker(*this);
    if (!checkConnect())
        return;

    static_assert(FsWalkEnums::ItemTypeVirtualFile == 4 && FsWalkEnums::ItemTypeVirtualFileDownload == 5 && FsWalkEnums::ItemTypeDirectory == 2,
                  "the statements below spell the item types out");
    SqlQuery query(_db);
    query.prepare("UPDATE metadata SET type=5 WHERE ((path > (?1||'/') AND path < (?1||'0')) OR ?1 == '') "
                  "AND type=4;");
    query.bindValue(1, path);
    if (!query.exec()) {
        sqlFail(QStringLiteral("markVirtualFileForDownloadRecursively UPDATE metadata SET type=5 path: %1")
                    .arg(QString::fromUtf8(path)),
                query);
        return;
    }

    // Besides the folders below, the path itself and its ancestors must lose their etag, or the
    // discovery would stop higher up at a folder that looks unchanged. For "a/b" the last range
    // picks the row "a", because "a/b" lies between "a/" and "a0". prepare() finalizes the first
    // statement.
    query.prepare("UPDATE metadata SET md5='_invalid_' WHERE ((path > (?1||'/') AND path < (?1||'0')) OR ?1 == '' "
                  "OR (?1 == path OR (?1 > (path||'/') AND ?1 < (path||'0')))) AND type == 2;");
    query.bindValue(1, path);
    if (!query.exec()) {
        sqlFail(QStringLiteral("markVirtualFileForDownloadRecursively UPDATE metadata SET md5='_invalid_' path: %1")
                    .arg(QString::fromUtf8(path)),
                query);
    }
}

namespace {
Optional<SyncJournalDb::HasHydratedDehydrated> subtreeHydration(SqlQuery &query);
}

// Tells whether the path or something below it has its content on disk, is only a placeholder, or
// both. No value means that the journal could not be read. A subtree without files gives a result
// with both flags false.
Optional<SyncJournalDb::HasHydratedDehydrated> SyncJournalDb::hasHydratedOrDehydratedFiles(const QByteArray &filename)
{
    OperationLock locker(*this);
    if (!checkConnect())
        return {};

    // The whole table for the root; otherwise the path and its subtree, which the path index serves.
    if (filename.isEmpty()) {
        SqlQuery query("SELECT DISTINCT type FROM metadata;", _db);
        return subtreeHydration(query);
    }
    const auto query = _queryManager.get(PreparedSqlQueryManager::GetSubtreeItemTypesQuery,
        QByteArrayLiteral("SELECT DISTINCT type FROM metadata WHERE path == ?1 OR (path > (?1||'/') AND "
                          "path < (?1||'0'));"),
        _db);
    if (!query)
        return {};
    query->bindValue(1, filename);
    return subtreeHydration(*query);
}

namespace {
// DISTINCT leaves at most one row per item type, so the loop stays short however large the subtree
// is. An error in the middle gives no value, since flags gathered up to then could be incomplete.
Optional<SyncJournalDb::HasHydratedDehydrated> subtreeHydration(SqlQuery &query)
{
    if (!query.exec())
        return {};
    SyncJournalDb::HasHydratedDehydrated result;
    for (;;) {
        const auto next = query.next();
        if (!next.ok)
            return {};
        if (!next.hasData)
            break;
        const auto type = static_cast<ItemType>(query.intValue(0));
        // The state on disk counts, not the one asked for: a file marked for dehydration still has
        // its content, and a virtual file marked for download does not have it yet. Directories
        // set neither flag.
        if (type == FsWalkEnums::ItemTypeFile || type == FsWalkEnums::ItemTypeVirtualFileDehydration)
            result.hasHydrated = true;
        if (type == FsWalkEnums::ItemTypeVirtualFile || type == FsWalkEnums::ItemTypeVirtualFileDownload)
            result.hasDehydrated = true;
    }
    return result;
}
} // namespace

// ---- Key-value store ----

bool SyncJournalDb::keyValueStoreSet(const QString &key, const QVariant &value)
{
    OperationLock locker(*this);
    if (!checkConnect())
        return false;
    // The column has text affinity, so a number is stored as its digits: 5 becomes "5".
    // keyValueStoreGetInt() still gets 5, because SQLite converts on reading.
    return execCached(PreparedSqlQueryManager::SetKeyValueStoreQuery,
                      "INSERT OR REPLACE INTO key_value_store (key, value) VALUES(?1, ?2);", key, value);
}

// The default is returned both for an unknown key and for a journal that cannot be read; the
// caller cannot tell the two apart. The row callback is the only place that replaces it.
qint64 SyncJournalDb::keyValueStoreGetInt(const QString &key, qint64 defaultValue)
{
    OperationLock locker(*this);
    qint64 value = defaultValue;
    if (!checkConnect())
        return value;
    readFirstRow(PreparedSqlQueryManager::GetKeyValueStoreQuery, "SELECT value FROM key_value_store WHERE key=?1",
                 [&value](SqlQuery &row) { value = row.int64Value(0); }, key);
    return value;
}

QByteArray SyncJournalDb::keyValueStoreGetBytes(const QString &key)
{
    OperationLock locker(*this);
    QByteArray value;
    if (!checkConnect())
        return value;
    // Key and text are the same as in keyValueStoreGetInt(). Both share one cached statement, so
    // the two texts must stay equal.
    readFirstRow(PreparedSqlQueryManager::GetKeyValueStoreQuery, "SELECT value FROM key_value_store WHERE key=?1",
                 [&value](SqlQuery &row) { value = row.baValue(0); }, key);
    return value;
}

// Deleting a key that is not stored succeeds, as the statement then simply changes no row.
bool SyncJournalDb::keyValueStoreDelete(const QString &key)
{
    OperationLock locker(*this);
    if (!checkConnect())
        return false;
    const auto query = _queryManager.get(PreparedSqlQueryManager::DeleteKeyValueStoreQuery,
        QByteArrayLiteral("DELETE FROM key_value_store WHERE key=?1;"), _db);
    if (!query) {
        qCWarning(lcDb) << "Failed to initOrReset _deleteKeyValueStoreQuery";
        return false;
    }
    query->bindValue(1, key);
    if (!query->exec()) {
        qCWarning(lcDb) << "Failed to exec _deleteKeyValueStoreQuery for key" << key;
        return false;
    }
    return true;
}

// ---- Checksum types ----

int SyncJournalDb::mapChecksumType(const QByteArray &checksumType)
{
    // Expects the lock and an open connection, which the callers have made sure of. 0 stands for
    // "no type" and is also the answer to a failure, so a record is then stored without a usable
    // type rather than not at all.
    if (checksumType.isEmpty())
        return 0;
    const auto cached = _checksumTypeCache.constFind(checksumType);
    if (cached != _checksumTypeCache.constEnd())
        return *cached;

    {
        // The name column is unique, so OR IGNORE leaves a known type as it is and adds a new one.
        // The SELECT below then finds the id in both cases.
        const auto query = _queryManager.get(PreparedSqlQueryManager::InsertChecksumTypeQuery,
            QByteArrayLiteral("INSERT OR IGNORE INTO checksumtype (name) VALUES (?1)"), _db);
        if (!query)
            return 0;
        query->bindValue(1, checksumType);
        if (!query->exec())
            return 0;
    }

    const auto query = _queryManager.get(PreparedSqlQueryManager::GetChecksumTypeIdQuery,
        QByteArrayLiteral("SELECT id FROM checksumtype WHERE name=?1"), _db);
    if (!query)
        return 0;
    query->bindValue(1, checksumType);
    if (!query->exec())
        return 0;
    if (!query->next().hasData) {
        qCWarning(lcDb) << "No checksum type mapping found for" << checksumType;
        return 0;
    }
    const int id = query->intValue(0);
    // Entered only after success: a failed lookup is tried again by the next record instead of
    // being remembered as 0.
    _checksumTypeCache[checksumType] = id;
    return id;
}

QByteArray SyncJournalDb::getChecksumType(int checksumTypeId)
{
    OperationLock locker(*this);
    if (!checkConnect())
        return {};
    const auto query = _queryManager.get(PreparedSqlQueryManager::GetChecksumTypeQuery,
                                         QByteArrayLiteral("SELECT name FROM checksumtype WHERE id=?1"), _db);
    if (!query)
        return {};
    query->bindValue(1, checksumTypeId);
    if (!query->exec())
        return {};
    if (!query->next().hasData) {
        qCWarning(lcDb) << "No checksum type mapping found for" << checksumTypeId;
        return {};
    }
    return query->baValue(0);
}

// ---- Transfer resume ----

SyncJournalDb::DownloadInfo SyncJournalDb::getDownloadInfo(const QString &file)
{
    OperationLock locker(*this);
    DownloadInfo res;
    if (!checkConnect())
        return res;
    readFirstRow(PreparedSqlQueryManager::GetDownloadInfoQuery,
        "SELECT tmpfile, etag, errorcount FROM downloadinfo WHERE path=?1",
        [&res](SqlQuery &row) {
            // _valid is set only here, where a row exists. A path without an entry and a journal
            // that cannot be read both return an info that is not valid, and the download starts
            // from the beginning.
            res._tmpfile = row.stringValue(0);
            res._etag = row.baValue(1);
            res._errorCount = row.intValue(2);
            res._valid = true;
        },
        file);
    return res;
}

namespace {
// Resume rows are deleted through the statements prepared when the journal connects.
void deleteByPath(PreparedSqlQueryManager &manager, PreparedSqlQueryManager::Key key, const QString &file)
{
    const auto query = manager.get(key);
    if (!query)
        return;
    query->bindValue(1, file);
    query->exec();
}
} // namespace

void SyncJournalDb::setDownloadInfo(const QString &file, const DownloadInfo &i)
{
    OperationLock locker(*this);
    if (!checkConnect())
        return;
    // An info that is not valid is the request to forget the path. So getDownloadInfo() and this
    // method agree: what was stored as invalid is read back as invalid.
    if (!i._valid) {
        deleteByPath(_queryManager, PreparedSqlQueryManager::DeleteDownloadInfoQuery, file);
        return;
    }
    execCached(PreparedSqlQueryManager::SetDownloadInfoQuery,
               "INSERT OR REPLACE INTO downloadinfo (path, tmpfile, etag, errorcount) VALUES ( ?1 , ?2, ?3, ?4 )",
               file, i._tmpfile, i._etag, i._errorCount);
}

// Removes the entries whose path is not in keep and returns their data, so that the caller can
// delete the temporary files. The paths are gathered first and deleted after the listing, because
// rows changed under a running SELECT may be skipped or seen twice.
QVector<SyncJournalDb::DownloadInfo> SyncJournalDb::getAndDeleteStaleDownloadInfos(const QSet<QString> &keep)
{
    OperationLock locker(*this);
    QVector<DownloadInfo> stale;
    if (!checkConnect())
        return stale;
    SqlQuery query(_db);
    query.prepare("SELECT tmpfile, etag, errorcount, path FROM downloadinfo");
    if (!query.exec())
        return stale;

    QStringList superfluousPaths;
    while (query.next().hasData) {
        const QString file = query.stringValue(3);
        if (keep.contains(file))
            continue;
        superfluousPaths.append(file);
        DownloadInfo info;
        info._tmpfile = query.stringValue(0);
        info._etag = query.baValue(1);
        info._errorCount = query.intValue(2);
        info._valid = true;
        stale.append(info);
    }

    const auto deleteQuery = _queryManager.get(PreparedSqlQueryManager::DeleteDownloadInfoQuery);
    if (!deleteQuery)
        return {};
    // Rows already gone must still be reported, or their temporary files would be orphaned.
    int deleted = 0;
    deleteBatch(*deleteQuery, superfluousPaths, QStringLiteral("downloadinfo"), &deleted);
    // Both lists were filled in the same order. If the third of five deletions fails, deleted is 2
    // and the first two infos remain: just those whose rows are gone. The others still have their
    // rows and come up again next time.
    stale.resize(deleted);
    return stale;
}

QSet<QString> SyncJournalDb::downloadTemporaryFiles()
{
    OperationLock locker(*this);
    QSet<QString> files;
    if (!checkConnect())
        return files;
    SqlQuery query(_db);
    query.prepare("SELECT tmpfile FROM downloadinfo");
    if (!query.exec())
        return files;
    while (query.next().hasData)
        files.insert(query.stringValue(0));
    return files;
}

// 0 is returned for an empty table and for a journal that cannot be read; in the second case a
// failed count also closes the connection through sqlFail().
int SyncJournalDb::downloadInfoCount()
{
    OperationLock locker(*this);
    if (!checkConnect())
        return 0;
    SqlQuery query(_db);
    query.prepare("SELECT count(*) FROM downloadinfo");
    if (!query.exec() || !query.next().hasData) {
        sqlFail(QStringLiteral("Count number of downloadinfo entries failed"), query);
        return 0;
    }
    return query.intValue(0);
}

SyncJournalDb::UploadInfo SyncJournalDb::getUploadInfo(const QString &file)
{
    OperationLock locker(*this);
    UploadInfo res;
    if (!checkConnect())
        return res;
    readFirstRow(PreparedSqlQueryManager::GetUploadInfoQuery,
        "SELECT chunk, transferid, errorcount, size, modtime, contentChecksum, inode, changetime FROM uploadinfo WHERE path=?1",
        [&res](SqlQuery &row) {
            res._chunk = row.intValue(0);
            // The id is unsigned and may exceed the range of int, 4000000000 for example. It is
            // therefore read as 64 bits and then narrowed, as it was widened when stored.
            res._transferid = static_cast<uint>(row.int64Value(1));
            res._errorCount = row.intValue(2);
            res._size = row.int64Value(3);
            res._modtime = row.int64Value(4);
            res._contentChecksum = row.baValue(5);
            res._inode = static_cast<quint64>(row.int64Value(6));
            res._changeTime = row.int64Value(7);
            res._valid = true;
        },
        file);
    return res;
}

void SyncJournalDb::setUploadInfo(const QString &file, const UploadInfo &i)
{
    OperationLock locker(*this);
    if (!checkConnect())
        return;
    // As with downloads, an info that is not valid deletes the entry. A valid one replaces the
    // whole row, so all fields must be filled in, including those that did not change.
    if (!i._valid) {
        deleteByPath(_queryManager, PreparedSqlQueryManager::DeleteUploadInfoQuery, file);
        return;
    }
    execCached(PreparedSqlQueryManager::SetUploadInfoQuery,
               "INSERT OR REPLACE INTO uploadinfo (path, chunk, transferid, errorcount, size, modtime, "
               "contentChecksum, inode, changetime) VALUES ( ?1 , ?2, ?3 , ?4 ,  ?5, ?6 , ?7, ?8, ?9 )",
               file, i._chunk, i._transferid, i._errorCount, i._size, i._modtime, i._contentChecksum,
               static_cast<qint64>(i._inode), i._changeTime);
}

// Forgets the uploads whose path is not in keep and returns their transfer ids, so that the caller
// can deal with the chunks left on the server. The ids are returned whether or not the rows could
// be deleted.
QVector<uint> SyncJournalDb::deleteStaleUploadInfos(const QSet<QString> &keep)
{
    OperationLock locker(*this);
    QVector<uint> ids;
    if (!checkConnect())
        return ids;
    SqlQuery query(_db);
    query.prepare("SELECT path,transferid FROM uploadinfo");
    if (!query.exec())
        return ids;

    QStringList superfluousPaths;
    while (query.next().hasData) {
        const QString file = query.stringValue(0);
        if (keep.contains(file))
            continue;
        superfluousPaths.append(file);
        ids.append(static_cast<uint>(query.int64Value(1)));
    }

    const auto deleteQuery = _queryManager.get(PreparedSqlQueryManager::DeleteUploadInfoQuery);
    if (deleteQuery)
        deleteBatch(*deleteQuery, superfluousPaths, QStringLiteral("uploadinfo"));
    return ids;
}

// transferid is the primary key, so OR IGNORE makes a second call with the same id harmless. The
// entry stays until removeStaleUploadFolder() is called, also across restarts, once it is
// committed.
void SyncJournalDb::addStaleUploadFolder(uint transferId)
{
    OperationLock locker(*this);
    if (!checkConnect())
        return;
    SqlQuery query("INSERT OR IGNORE INTO staleuploads (transferid) VALUES (?1)", _db);
    query.bindValue(1, static_cast<qint64>(transferId));
    if (!query.exec())
        sqlFail(QStringLiteral("addStaleUploadFolder"), query);
}

QVector<uint> SyncJournalDb::staleUploadFolders()
{
    OperationLock locker(*this);
    QVector<uint> ids;
    if (!checkConnect())
        return ids;
    SqlQuery query("SELECT transferid FROM staleuploads", _db);
    if (!query.exec())
        return ids;
    while (query.next().hasData)
        ids.append(static_cast<uint>(query.int64Value(0)));
    return ids;
}

void SyncJournalDb::removeStaleUploadFolder(uint transferId)
{
    OperationLock locker(*this);
    if (!checkConnect())
        return;
    SqlQuery query("DELETE FROM staleuploads WHERE transferid=?1", _db);
    query.bindValue(1, static_cast<qint64>(transferId));
    if (!query.exec())
        sqlFail(QStringLiteral("removeStaleUploadFolder"), query);
}

QVector<SyncJournalDb::PollInfo> SyncJournalDb::getPollInfos()
{
    OperationLock locker(*this);
    QVector<PollInfo> res;
    if (!checkConnect())
        return res;
    SqlQuery query("SELECT path, modtime, filesize, pollpath FROM async_poll", _db);
    if (!query.exec())
        return res;
    while (query.next().hasData) {
        PollInfo info;
        info._file = query.stringValue(0);
        info._modtime = query.int64Value(1);
        info._fileSize = query.int64Value(2);
        info._url = query.stringValue(3);
        res.append(info);
    }
    return res;
}

void SyncJournalDb::setPollInfo(const PollInfo &info)
{
    OperationLock locker(*this);
    if (!checkConnect())
        return;
    // An empty address means that there is nothing left to poll, and the file's entry is removed.
    // Deleting a file without an entry is no error.
    if (info._url.isEmpty()) {
        qCDebug(lcDb) << "Deleting Poll job" << info._file;
        SqlQuery query("DELETE FROM async_poll WHERE path=?", _db);
        query.bindValue(1, info._file);
        if (!query.exec())
            sqlFail(QStringLiteral("setPollInfo DELETE FROM async_poll"), query);
        return;
    }
    SqlQuery query("INSERT OR REPLACE INTO async_poll (path, modtime, filesize, pollpath) VALUES( ? , ? , ? , ? )", _db);
    query.bindValue(1, info._file);
    query.bindValue(2, info._modtime);
    query.bindValue(3, info._fileSize);
    query.bindValue(4, info._url);
    if (!query.exec())
        sqlFail(QStringLiteral("setPollInfo INSERT OR REPLACE INTO async_poll"), query);
}

// ---- Error blacklist ----

SyncJournalErrorBlacklistRecord SyncJournalDb::errorBlacklistEntry(const QString &file)
{
    SyncJournalErrorBlacklistRecord entry;
    if (file.isEmpty())
        return entry;
    OperationLock locker(*this);
    if (!checkConnect())
        return entry;
    const auto query = _queryManager.get(PreparedSqlQueryManager::GetErrorBlacklistQuery);
    if (!query)
        return entry;
    query->bindValue(1, file);
    if (!query->exec() || !query->next().hasData)
        return entry;
    entry._lastTryEtag = query->baValue(0);
    entry._lastTryModtime = query->int64Value(1);
    entry._retryCount = query->intValue(2);
    entry._errorString = query->stringValue(3);
    entry._lastTryTime = query->int64Value(4);
    entry._ignoreDuration = query->int64Value(5);
    entry._renameTarget = query->stringValue(6);
    entry._errorCategory = static_cast<SyncJournalErrorBlacklistRecord::Category>(query->intValue(7));
    entry._requestId = query->baValue(8);
    // Set only when a row was read. For a file without an entry, or when the journal fails, the
    // returned record has an empty _file. The name is the one asked for, which may differ in case
    // from the stored one.
    entry._file = file;
    return entry;
}

void SyncJournalDb::setErrorBlacklistEntry(const SyncJournalErrorBlacklistRecord &item)
{
    OperationLock locker(*this);
    qCInfo(lcDb) << "Setting blacklist entry for" << item._file << item._retryCount << item._errorString
                 << item._lastTryTime << item._ignoreDuration << item._lastTryModtime << item._lastTryEtag
                 << item._renameTarget << item._errorCategory;
    if (!checkConnect())
        return;
    // The path is the primary key, so an earlier entry is replaced as a whole. The retry count is
    // not added up here: the caller passes the new total.
    execCached(PreparedSqlQueryManager::SetErrorBlacklistQuery,
               "INSERT OR REPLACE INTO blacklist (path, lastTryEtag, lastTryModtime, retrycount, errorstring, "
               "lastTryTime, ignoreDuration, renameTarget, errorCategory, requestId) "
               "VALUES ( ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
               item._file, item._lastTryEtag, item._lastTryModtime, item._retryCount, item._errorString,
               item._lastTryTime, item._ignoreDuration, item._renameTarget, item._errorCategory, item._requestId);
}

void SyncJournalDb::wipeErrorBlacklistEntry(const QString &file)
{
    if (file.isEmpty())
        return;
    OperationLock locker(*this);
    if (!checkConnect())
        return;
    SqlQuery query(_db);
    query.prepare("DELETE FROM blacklist WHERE path=?1");
    query.bindValue(1, file);
    if (!query.exec())
        sqlFail(QStringLiteral("Deletion of blacklist item failed."), query);
}

void SyncJournalDb::wipeErrorBlacklistCategory(SyncJournalErrorBlacklistRecord::Category category)
{
    OperationLock locker(*this);
    if (!checkConnect())
        return;
    SqlQuery query(_db);
    query.prepare("DELETE FROM blacklist WHERE errorCategory=?1");
    query.bindValue(1, category);
    if (!query.exec())
        sqlFail(QStringLiteral("Deletion of blacklist category failed."), query);
}

QStringList SyncJournalDb::errorBlacklistPaths(SyncJournalErrorBlacklistRecord::Category category)
{
    OperationLock locker(*this);
    QStringList paths;
    if (!checkConnect())
        return paths;
    SqlQuery query(_db);
    query.prepare("SELECT path FROM blacklist WHERE errorCategory=?1");
    query.bindValue(1, category);
    if (!query.exec()) {
        sqlFail(QStringLiteral("Listing of blacklist category failed."), query);
        return paths;
    }
    while (query.next().hasData)
        paths.append(query.stringValue(0));
    return paths;
}

// Returns how many entries went, 0 for an empty list and -1 for a failure, so the caller can tell
// the last two apart.
int SyncJournalDb::wipeErrorBlacklist()
{
    OperationLock locker(*this);
    if (!checkConnect())
        return -1;
    SqlQuery query(_db);
    query.prepare("DELETE FROM blacklist");
    if (!query.exec()) {
        sqlFail(QStringLiteral("Deletion of whole blacklist failed"), query);
        return -1;
    }
    return query.numRowsAffected();
}

int SyncJournalDb::errorBlackListEntryCount()
{
    OperationLock locker(*this);
    if (!checkConnect())
        return 0;
    SqlQuery query(_db);
    query.prepare("SELECT count(*) FROM blacklist");
    if (!query.exec() || !query.next().hasData) {
        sqlFail(QStringLiteral("Count number of blacklist entries failed"), query);
        return 0;
    }
    return query.intValue(0);
}

// Entries are compared with keep by their exact path. They are gathered first and deleted after
// the listing, so that the table does not change under the running SELECT. False may mean that
// some entries are already gone; a later call deals with the rest.
bool SyncJournalDb::deleteStaleErrorBlacklistEntries(const QSet<QString> &keep)
{
    OperationLock locker(*this);
    if (!checkConnect())
        return false;
    SqlQuery query(_db);
    query.prepare("SELECT path FROM blacklist");
    if (!query.exec())
        return false;
    QStringList superfluousPaths;
    while (query.next().hasData) {
        const QString file = query.stringValue(0);
        if (!keep.contains(file))
            superfluousPaths.append(file);
    }
    SqlQuery delQuery(_db);
    delQuery.prepare("DELETE FROM blacklist WHERE path = ?");
    return deleteBatch(delQuery, superfluousPaths, QStringLiteral("blacklist"));
}

// ---- Selective sync and discovery forcing ----

QStringList SyncJournalDb::getSelectiveSyncList(SelectiveSyncListType type, bool *ok)
{
    // The pointer is required, because an empty list alone says too little. *ok starts as false
    // and turns true only when the listing has reached its end, so a list broken off by an error
    // is not taken for the whole.
    ENFORCE(ok);
    QStringList result;
    *ok = false;
    OperationLock locker(*this);
    if (!checkConnect())
        return result;
    const auto query = _queryManager.get(PreparedSqlQueryManager::GetSelectiveSyncListQuery,
                                         QByteArrayLiteral("SELECT path FROM selectivesync WHERE type=?1"), _db);
    if (!query)
        return result;
    query->bindValue(1, static_cast<int>(type));
    if (!query->exec())
        return result;
    for (;;) {
        const auto next = query->next();
        if (!next.ok)
            return result;
        if (!next.hasData)
            break;
        QString entry = query->stringValue(0);
        // Entries leave here with a slash at the end, whichever way they were stored. A prefix
        // test with "a/b/" then matches "a/b/c" but not "a/bc".
        if (!entry.endsWith(QLatin1Char('/')))
            entry.append(QLatin1Char('/'));
        result.append(entry);
    }
    *ok = true;
    return result;
}

// Replaces the list of this type and leaves the other types alone. A failed insert is logged and
// the rest is still written.
void SyncJournalDb::setSelectiveSyncList(SelectiveSyncListType type, const QStringList &list)
{
    OperationLock locker(*this);
    if (!checkConnect())
        return;
    // Puts the deletion and the inserts into one transaction, so a process killed in between does
    // not leave a half-written list. If one is running already, they join it, and the commit at
    // the end saves its earlier work too.
    startTransaction();

    SqlQuery delQuery("DELETE FROM selectivesync WHERE type == ?1", _db);
    delQuery.bindValue(1, static_cast<int>(type));
    if (!delQuery.exec())
        qCWarning(lcDb) << "SQL error when deleting selective sync list" << list << delQuery.error();

    SqlQuery insQuery("INSERT INTO selectivesync VALUES (?1, ?2)", _db);
    for (const auto &path : list) {
        insQuery.reset_and_clear_bindings();
        insQuery.bindValue(1, path);
        insQuery.bindValue(2, static_cast<int>(type));
        if (!insQuery.exec())
            qCWarning(lcDb) << "SQL error when inserting into selective sync" << type << path << insQuery.error();
    }
    commitInternal(QStringLiteral("setSelectiveSyncList"));
}

void SyncJournalDb::schedulePathForRemoteDiscovery(const QByteArray &fileName)
{
    OperationLock locker(*this);
    if (!checkConnect())
        return;

    // Stored paths have no slash at the end, so "a/b/" and "a/b" must lead to the same rows. The
    // slash is added again for the filter.
    QByteArray argument = fileName;
    if (argument.endsWith('/'))
        argument.chop(1);

    // The folder and its ancestors by primary key: a comparison against every stored path
    // would scan the whole table.
    SqlQuery query(_db);
    query.prepare("UPDATE metadata SET md5='_invalid_' WHERE phash == ?1 AND path == ?2 AND type == 2;");
    // For "a/b" this changes the rows "a" and "a/b". The ancestors are needed because the
    // discovery walks down from the top and passes over a folder whose etag still matches. Only
    // rows of type 2, directories, are touched.
    for (const auto &path : pathAndAncestors(argument)) {
        query.reset_and_clear_bindings();
        query.bindValue(1, getPHash(path));
        query.bindValue(2, path);
        if (!query.exec()) {
            sqlFail(QStringLiteral("schedulePathForRemoteDiscovery path: %1").arg(QString::fromUtf8(fileName)), query);
            break;
        }
    }

    // Keep the running sync from storing fresh ETags for these folders before they are listed again.
    argument.append('/');
    _etagStorageFilter.append(argument);
}

void SyncJournalDb::forceRemoteDiscoveryNextSync()
{
    OperationLock locker(*this);
    if (!checkConnect())
        return;
    forceRemoteDiscoveryNextSyncLocked();
}

// Empties file id and inode of the path and its subtree. getFileRecordsByFileId() and
// getFileRecordByInode() no longer find these rows, so a moved item cannot be matched with its old
// record and is treated as removed and new. The discovery has to be forced too, or an unchanged
// etag would keep the folder from being looked at.
void SyncJournalDb::avoidRenamesOnNextSync(const QByteArray &path)
{
    {
        OperationLock locker(*this);
        if (!checkConnect())
            return;
        SqlQuery query(_db);
        query.prepare("UPDATE metadata SET fileid = '', inode = '0' WHERE (path == ?1 OR "
                      "(path > (?1||'/') AND path < (?1||'0')))");
        query.bindValue(1, path);
        if (!query.exec())
            sqlFail(QStringLiteral("avoidRenamesOnNextSync path: %1").arg(QString::fromUtf8(path)), query);
    }
    schedulePathForRemoteDiscovery(path);
}

void SyncJournalDb::clearEtagStorageFilter()
{
    _etagStorageFilter.clear();
}

// ---- Data fingerprint and encrypted-folder locks ----

QByteArray SyncJournalDb::dataFingerprint()
{
    OperationLock locker(*this);
    QByteArray fingerprint;
    if (!checkConnect())
        return fingerprint;
    readFirstRow(PreparedSqlQueryManager::GetDataFingerprintQuery, "SELECT fingerprint FROM datafingerprint",
                 [&fingerprint](SqlQuery &row) { fingerprint = row.baValue(0); });
    return fingerprint;
}

void SyncJournalDb::setDataFingerprint(const QByteArray &dataFingerprint)
{
    OperationLock locker(*this);
    if (!checkConnect())
        return;
    // The table is meant to hold a single row, so the old one is deleted before the new one goes
    // in. Both statements are fetched before either runs: if the insert cannot be prepared, the
    // old fingerprint stays.
    const auto deleteQuery = _queryManager.get(PreparedSqlQueryManager::DeleteDataFingerprintQuery,
                                               QByteArrayLiteral("DELETE FROM datafingerprint;"), _db);
    const auto insertQuery = _queryManager.get(PreparedSqlQueryManager::InsertDataFingerprintQuery,
        QByteArrayLiteral("INSERT INTO datafingerprint (fingerprint) VALUES (?1);"), _db);
    if (!deleteQuery || !insertQuery)
        return;
    deleteQuery->exec();
    insertQuery->bindValue(1, dataFingerprint);
    insertQuery->exec();
}

void SyncJournalDb::setE2EeLockedFolder(const QByteArray &folderId, const QByteArray &folderToken)
{
    OperationLock locker(*this);
    if (!checkConnect())
        return;
    // One token per folder: a new lock replaces the token of an earlier one, which cannot be
    // released from here afterwards.
    const bool executed = execCached(PreparedSqlQueryManager::SetE2EeLockedFolderQuery,
        "INSERT OR REPLACE INTO e2EeLockedFolders (folderId, token) VALUES (?1, ?2);", folderId, folderToken);
    SKV_ASSERT(executed);
    // On disk at once: a run killed while it holds the lock finds the token at its next start and
    // releases the lock, which would otherwise stay on the server until it runs out there.
    if (_transaction == 1)
        commitInternal(QStringLiteral("e2ee lock token"), true);
}

QByteArray SyncJournalDb::e2EeLockedFolder(const QByteArray &folderId)
{
    OperationLock locker(*this);
    QByteArray token;
    if (!checkConnect())
        return token;
    readFirstRow(PreparedSqlQueryManager::GetE2EeLockedFolderQuery,
                 "SELECT token FROM e2EeLockedFolders WHERE folderId=?1;",
                 [&token](SqlQuery &row) { token = row.baValue(0); }, folderId);
    return token;
}

QList<QPair<QByteArray, QByteArray>> SyncJournalDb::e2EeLockedFolders()
{
    OperationLock locker(*this);
    QList<QPair<QByteArray, QByteArray>> res;
    if (!checkConnect())
        return res;
    // SELECT * depends on the column order in tableDefinitions: folderId is 0 and token is 1. A
    // column put before them there would change what is returned.
    const auto query = _queryManager.get(PreparedSqlQueryManager::GetE2EeLockedFoldersQuery,
                                         QByteArrayLiteral("SELECT * FROM e2EeLockedFolders"), _db);
    SKV_ASSERT(query);
    if (!query || !query->exec())
        return res;
    while (query->next().hasData)
        res.append({ query->baValue(0), query->baValue(1) });
    return res;
}

void SyncJournalDb::deleteE2EeLockedFolder(const QByteArray &folderId)
{
    OperationLock locker(*this);
    if (!checkConnect())
        return;
    const bool executed = execCached(PreparedSqlQueryManager::DeleteE2EeLockedFolderQuery,
                                     "DELETE FROM e2EeLockedFolders WHERE folderId=?1;", folderId);
    SKV_ASSERT(executed);
}

void SyncJournalDb::addE2ePendingBlob(const E2ePendingBlob &blob)
{
    OperationLock locker(*this);
    if (!checkConnect())
        return;
    SqlQuery query(_db);
    query.prepare("INSERT OR REPLACE INTO e2ePendingBlobs (blob, folderId, path) VALUES (?1, ?2, ?3);");
    query.bindValue(1, blob.blob);
    query.bindValue(2, blob.folderId);
    query.bindValue(3, blob.path);
    if (!query.exec()) {
        sqlFail(QStringLiteral("addE2ePendingBlob"), query);
        return;
    }
    // On disk before the blob is sent: a run killed after that finds it at its next start.
    if (_transaction == 1)
        commitInternal(QStringLiteral("e2ee pending blob"), true);
}

QVector<SyncJournalDb::E2ePendingBlob> SyncJournalDb::e2ePendingBlobs()
{
    OperationLock locker(*this);
    QVector<E2ePendingBlob> blobs;
    if (!checkConnect())
        return blobs;
    SqlQuery query(_db);
    // Sorted by folder, so that a caller can handle the blobs of one folder together.
    query.prepare("SELECT blob, folderId, path FROM e2ePendingBlobs ORDER BY folderId, blob;");
    if (!query.exec())
        return blobs;
    while (query.next().hasData)
        blobs.append({ query.baValue(0), query.baValue(1), query.baValue(2) });
    return blobs;
}

void SyncJournalDb::deleteE2ePendingBlob(const QByteArray &blob)
{
    OperationLock locker(*this);
    if (!checkConnect())
        return;
    SqlQuery query(_db);
    query.prepare("DELETE FROM e2ePendingBlobs WHERE blob=?1;");
    query.bindValue(1, blob);
    if (!query.exec())
        sqlFail(QStringLiteral("deleteE2ePendingBlob"), query);
}

// ---- Conflict and case-clash records ----

namespace {
// Reads four neighbouring columns: file id, modification time, etag and base path. firstColumn
// lets two layouts share it, 0 for a query on conflicts and 1 for one on caseconflicts, where the
// path comes first. The SELECT texts have to keep this order.
void fillConflictRecord(ConflictRecord &record, SqlQuery &query, int firstColumn)
{
    record.baseFileId = query.baValue(firstColumn);
    record.baseModtime = query.int64Value(firstColumn + 1);
    record.baseEtag = query.baValue(firstColumn + 2);
    record.initialBasePath = query.baValue(firstColumn + 3);
}

void fillCaseClashRecord(ConflictRecord &record, SqlQuery &query)
{
    record.path = query.baValue(0);
    fillConflictRecord(record, query, 1);
}
} // namespace

void SyncJournalDb::setConflictRecord(const ConflictRecord &record)
{
    OperationLock locker(*this);
    if (!checkConnect())
        return;
    const bool executed = execCached(PreparedSqlQueryManager::SetConflictRecordQuery,
        "INSERT OR REPLACE INTO conflicts (path, baseFileId, baseModtime, baseEtag, basePath) "
        "VALUES (?1, ?2, ?3, ?4, ?5);",
        record.path, record.baseFileId, record.baseModtime, record.baseEtag, record.initialBasePath);
    SKV_ASSERT(executed);
}

ConflictRecord SyncJournalDb::conflictRecord(const QByteArray &path)
{
    ConflictRecord entry;
    OperationLock locker(*this);
    if (!checkConnect())
        return entry;
    // The path is filled in from the argument, and only when there is a row. A record that comes
    // back with an empty path therefore means that no conflict is known for it.
    readFirstRow(PreparedSqlQueryManager::GetConflictRecordQuery,
        "SELECT baseFileId, baseModtime, baseEtag, basePath FROM conflicts WHERE path=?1;",
        [&](SqlQuery &row) {
            entry.path = path;
            fillConflictRecord(entry, row, 0);
        },
        path);
    return entry;
}

void SyncJournalDb::deleteConflictRecord(const QByteArray &path)
{
    OperationLock locker(*this);
    if (!checkConnect())
        return;
    const bool executed =
        execCached(PreparedSqlQueryManager::DeleteConflictRecordQuery, "DELETE FROM conflicts WHERE path=?1;", path);
    SKV_ASSERT(executed);
}

QByteArrayList SyncJournalDb::conflictRecordPaths()
{
    OperationLock locker(*this);
    QByteArrayList paths;
    if (!checkConnect())
        return paths;
    SqlQuery query(_db);
    query.prepare("SELECT path FROM conflicts");
    const bool executed = query.exec();
    SKV_ASSERT(executed);
    while (query.next().hasData)
        paths.append(query.baValue(0));
    return paths;
}

// Finds the name of the original file in two ways. A conflict record gives the file id, whose
// current path is looked up, so a rename of the original is followed; if several rows share the
// id, the last one counts. Without a record or a match the name is derived from the pattern of the
// conflict file's name.
QByteArray SyncJournalDb::conflictFileBaseName(const QByteArray &conflictName)
{
    const auto conflict = conflictRecord(conflictName);
    QByteArray result;
    if (conflict.isValid()) {
        const bool found = getFileRecordsByFileId(conflict.baseFileId, [&result](const SyncJournalFileRecord &record) {
            if (!record._path.isEmpty())
                result = record._path;
        });
        if (!found)
            qCWarning(lcDb) << "conflictFileBaseName failed to getFileRecordsByFileId: " << conflictName;
    }
    if (result.isEmpty())
        result = Utility::conflictFileBaseNameFromPattern(conflictName);
    return result;
}

void SyncJournalDb::setCaseConflictRecord(const ConflictRecord &record)
{
    OperationLock locker(*this);
    if (!checkConnect())
        return;
    // basePath is unique in this table, so REPLACE removes not only an earlier row of the same
    // path but also that of another path with the same base path. There is thus one clash file per
    // original.
    const bool executed = execCached(PreparedSqlQueryManager::SetCaseClashConflictRecordQuery,
        "INSERT OR REPLACE INTO caseconflicts (path, baseFileId, baseModtime, baseEtag, basePath) "
        "VALUES (?1, ?2, ?3, ?4, ?5);",
        record.path, record.baseFileId, record.baseModtime, record.baseEtag, record.initialBasePath);
    SKV_ASSERT(executed);
}


// The base path is unique, so at most one row matches. An empty path in the result means that the
// original has no recorded clash.
ConflictRecord SyncJournalDb::caseConflictRecordByBasePath(const QString &baseNamePath)
{
    OperationLock locker(*this);
    ConflictRecord entry;
    if (!checkConnect())
        return entry;
    readFirstRow(PreparedSqlQueryManager::GetCaseClashConflictRecordByBasePathQuery,
                 "SELECT path, baseFileId, baseModtime, baseEtag, basePath FROM caseconflicts WHERE basePath=?1;",
                 [&entry](SqlQuery &row) { fillCaseClashRecord(entry, row); }, baseNamePath);
    return entry;
}

ConflictRecord SyncJournalDb::caseConflictRecordByPath(const QString &path)
{
    OperationLock locker(*this);
    ConflictRecord entry;
    if (!checkConnect())
        return entry;
    readFirstRow(PreparedSqlQueryManager::GetCaseClashConflictRecordByPathQuery,
                 "SELECT path, baseFileId, baseModtime, baseEtag, basePath FROM caseconflicts WHERE path=?1;",
                 [&entry](SqlQuery &row) { fillCaseClashRecord(entry, row); }, path);
    return entry;
}

void SyncJournalDb::deleteCaseClashConflictByPathRecord(const QString &path)
{
    OperationLock locker(*this);
    if (!checkConnect())
        return;
    const bool executed = execCached(PreparedSqlQueryManager::DeleteCaseClashConflictRecordQuery,
                                     "DELETE FROM caseconflicts WHERE path=?1;", path);
    SKV_ASSERT(executed);
}

QByteArrayList SyncJournalDb::caseClashConflictRecordPaths()
{
    OperationLock locker(*this);
    QByteArrayList paths;
    if (!checkConnect())
        return paths;
    const auto query = _queryManager.get(PreparedSqlQueryManager::GetAllCaseClashConflictPathsQuery,
                                         QByteArrayLiteral("SELECT path FROM caseconflicts;"), _db);
    SKV_ASSERT(query);
    if (!query)
        return paths;
    const bool executed = query->exec();
    SKV_ASSERT(executed);
    while (query->next().hasData)
        paths.append(query->baValue(0));
    return paths;
}

// ---- Pin states ----

Optional<PinState> SyncJournalDb::PinStateInterface::rawForPath(const QByteArray &path)
{
    OperationLock locker(*_db);
    if (!_db->checkConnect())
        return {};
    const auto query = _db->_queryManager.get(PreparedSqlQueryManager::GetRawPinStateQuery,
        QByteArrayLiteral("SELECT pinState FROM flags WHERE path == ?1;"), _db->_db);
    SKV_ASSERT(query);
    if (!query)
        return {};
    query->bindValue(1, path);
    query->exec();
    const auto next = query->next();
    if (!next.ok)
        return {};
    // No row means that nothing was set, which is an answer: the state comes from a parent. An
    // empty Optional is kept for a journal that could not be read.
    if (!next.hasData)
        return PinState::Inherited;
    return static_cast<PinState>(query->intValue(0));
}

Optional<PinState> SyncJournalDb::PinStateInterface::effectiveForPath(const QByteArray &path)
{
    OperationLock locker(*_db);
    if (!_db->checkConnect())
        return {};
    // Nearest wish first: the path, its ancestors from the bottom up, then the root. Each is a
    // key lookup; a single statement comparing against every stored path would scan the table.
    QVector<QByteArray> candidates = path.isEmpty() ? QVector<QByteArray>() : pathAndAncestors(path);
    // pathAndAncestors() lists from the top down, so "a/b" gives "a", "a/b". Reversed, with the
    // root added, the search asks "a/b" first, then "a", then the root, and the first hit wins.
    std::reverse(candidates.begin(), candidates.end());
    candidates.append(QByteArray(""));

    // Rows with a pinState of NULL or 0 carry no decision of their own. They are passed over in
    // the query, so that the search goes on to the parent.
    const auto query = _db->_queryManager.get(PreparedSqlQueryManager::GetEffectivePinStateQuery,
        QByteArrayLiteral("SELECT pinState FROM flags WHERE path == ?1 AND pinState is not null AND pinState != 0;"),
        _db->_db);
    SKV_ASSERT(query);
    if (!query)
        return {};
    for (const auto &candidate : qAsConst(candidates)) {
        query->reset_and_clear_bindings();
        query->bindValue(1, candidate);
        query->exec();
        const auto next = query->next();
        if (!next.ok)
            return {};
        if (next.hasData)
            return static_cast<PinState>(query->intValue(0));
    }
    // Nothing was set anywhere up to the root, so the default applies.
    return PinState::AlwaysLocal;
}

// The state shared by the path and all that lies below, or Inherited if the subtree holds
// different ones. With AlwaysLocal on the folder and another state on a single file in it, the
// result is Inherited; rows without a decision of their own do not disturb the agreement.
Optional<PinState> SyncJournalDb::PinStateInterface::effectiveForPathRecursive(const QByteArray &path)
{
    const auto basePin = effectiveForPath(path);
    if (!basePin)
        return {};

    OperationLock locker(*_db);
    if (!_db->checkConnect())
        return {};

    // Compares each distinct state with that of the path and stops at the first that differs. A
    // subtree without rows agrees with it. The reference to basePin is valid because the lambda
    // runs only inside this method.
    const auto subtreeAgrees = [&basePin](SqlQuery &query) -> Optional<PinState> {
        query.exec();
        for (;;) {
            const auto next = query.next();
            if (!next.ok)
                return {};
            if (!next.hasData)
                return *basePin;
            if (static_cast<PinState>(query.intValue(0)) != *basePin)
                return PinState::Inherited;
        }
    };

    // The whole table for the root; otherwise a range over the path key, which the index serves.
    if (path.isEmpty()) {
        SqlQuery query("SELECT DISTINCT pinState FROM flags WHERE pinState is not null and pinState != 0;", _db->_db);
        return subtreeAgrees(query);
    }
    const auto query = _db->_queryManager.get(PreparedSqlQueryManager::GetSubtreePinStatesQuery,
        QByteArrayLiteral("SELECT DISTINCT pinState FROM flags WHERE path > (?1||'/') AND path < (?1||'0') "
                          "AND pinState is not null and pinState != 0;"),
        _db->_db);
    SKV_ASSERT(query);
    if (!query)
        return {};
    query->bindValue(1, path);
    return subtreeAgrees(*query);
}

void SyncJournalDb::PinStateInterface::setForPath(const QByteArray &path, PinState state)
{
    OperationLock locker(*_db);
    if (!_db->checkConnect())
        return;
    _db->execCached(PreparedSqlQueryManager::SetPinStateQuery,
                    "INSERT OR REPLACE INTO flags(path, pinState) VALUES(?1, ?2);", path, state);
}

// Removes the path's own state together with those below, so the whole subtree follows its nearest
// remaining ancestor again. For the root the table is emptied, which brings back the default for
// all paths.
void SyncJournalDb::PinStateInterface::wipeForPathAndBelow(const QByteArray &path)
{
    OperationLock locker(*_db);
    if (!_db->checkConnect())
        return;
    if (path.isEmpty()) {
        SqlQuery query("DELETE FROM flags;", _db->_db);
        query.exec();
        return;
    }
    const auto query = _db->_queryManager.get(PreparedSqlQueryManager::WipePinStatesQuery,
        QByteArrayLiteral("DELETE FROM flags WHERE path == ?1 OR (path > (?1||'/') AND path < (?1||'0'));"),
        _db->_db);
    SKV_ASSERT(query);
    if (!query)
        return;
    query->bindValue(1, path);
    query->exec();
}

// The rows as stored, including those with state 0, in no fixed order. An error in the middle
// gives no value instead of a list that lacks entries.
Optional<QVector<QPair<QByteArray, PinState>>> SyncJournalDb::PinStateInterface::rawList()
{
    OperationLock locker(*_db);
    if (!_db->checkConnect())
        return {};
    SqlQuery query("SELECT path, pinState FROM flags;", _db->_db);
    if (!query.exec()) {
        qCWarning(lcDb) << "SQL Error" << "PinStateInterface::rawList" << query.error();
        _db->close();
        return {};
    }
    QVector<QPair<QByteArray, PinState>> result;
    for (;;) {
        const auto next = query.next();
        if (!next.ok)
            return {};
        if (!next.hasData)
            break;
        result.append({ query.baValue(0), static_cast<PinState>(query.intValue(1)) });
    }
    return result;
}

void SyncJournalDb::deleteStaleFlagsEntries()
{
    OperationLock locker(*this);
    if (!checkConnect())
        return;
    // Drops the states of paths that no longer have a record. The root's row is exempt: its empty
    // path has no metadata record, and without the exception the state set for the whole folder
    // would be lost here.
    execOneOff("DELETE FROM flags WHERE path != '' AND path NOT IN (SELECT path from metadata);",
               QStringLiteral("deleteStaleFlagsEntries"));
}

} // namespace SKV
