// SPDX-License-Identifier: GPL-2.0-or-later
#include "processdirectoryjob.h"

#include "errorblacklistclock.h"

#include "account.h"
#include "asserts.h"
#include "discoverysingledirectoryjob.h"
#include "discoverysinglelocaldirectoryjob.h"
#include "errorblacklistclock.h"
#include "checksums.h"
#include "computechecksum.h"
#include "excludedfiles.h"
#include "filesystembase.h"
#include "logger.h"
#include "fswalk_vio_local.h"
#include "mountidentity.h"
#include "propagatedownloadfile.h"
#include "protocolconstants.h"
#include "requestetagjob.h"
#include "syncjournaldb.h"
#include "unfinishedencryptionsetups.h"
#include "utility.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMetaEnum>
#include <QTextCodec>
#include <QThreadPool>
#include <QUrl>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <sys/stat.h>

namespace SKV {

// Discovers one folder of a sync run: it joins the server listing, the local listing and the
// journal records by name and decides what is to be done about a name. start() opens the listings,
// and the last one to report calls process(), which leads through processFile() and the remote and
// local analysis to processFileFinalize(). There an item is handed to the discovery phase or
// becomes a subfolder job. The phase object is shared by the whole tree and carries renames,
// deletions and the count of open listings. processSubJobs() drives the tree and ends a folder
// after its children.
Q_LOGGING_CATEGORY(lcDisco, "corvane.sync.discovery", QtInfoMsg)

namespace {

// lstat() looks at the entry itself rather than at what a link points to, so a link to a socket
// does not count as one. A path that cannot be read gives false, and handleExcluded() then words
// its reason for a symbolic link.
bool isSocket(const QString &path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// The IANA MIB number of UTF-8, as QTextCodec::mibEnum() reports it; handleExcluded() skips its
// encoding test for such a locale.
constexpr int utf8Mib = 106;
// Starts with a dot but is exempt from the dot test for hidden names in process(); a hidden flag
// set by the local listing still counts.
constexpr const char recallFileName[] = ".sys.admin#recall#";
// The "Processing" line is written for every item of every run. It is built here as UTF-8 in
// one flat buffer on the stack and handed to the logger as it is, rather than through a QDebug
// stream, QString appends or a UTF-16 round trip, which cost several times more per item; it
// reads the same.
class LineBuffer
{
public:
    LineBuffer() = default;
    // A copy would take over _data, which points into the source's own _inline array until the
    // text outgrows it, so copying is ruled out.
    LineBuffer(const LineBuffer &) = delete;
    LineBuffer &operator=(const LineBuffer &) = delete;

    // Room for size more bytes; done(end) keeps what was written up to end.
    char *room(int size)
    {
        // Pointers got from an earlier room() die when grow() moves the text, so a writer finishes
        // with done() before it asks again. With 2000 bytes held, room(100) exceeds the remaining
        // 48 and moves the text to the heap.
        if (Q_UNLIKELY(size > _capacity - _size))
            grow(size);
        return _data + _size;
    }
    // Takes the end pointer, not a length. Text written into room() counts only once this is
    // called, so reserving too much does no harm.
    void done(char *end) { _size = int(end - _data); }

    void add(char c) { done(put(room(1), c)); }
    void add(QLatin1String text) { add(text.data(), text.size()); }
    void add(const char *data, int size)
    {
        char *out = room(size);
        std::memcpy(out, data, size_t(size));
        done(out + size);
    }
    const char *data() const { return _data; }
    int size() const { return _size; }

    static char *put(char *out, char c)
    {
        *out = c;
        return out + 1;
    }

private:
    // Only very long lines leave the stack.
    Q_NEVER_INLINE void grow(int size)
    {
        // Doubling keeps the copying rare, and the second operand serves a request larger than
        // that: with a capacity of 2048, 2000 bytes held and 5000 asked for, max(4096, 7000) gives
        // 7000.
        _capacity = std::max(_capacity * 2, _size + size);
        auto grown = std::make_unique<char[]>(size_t(_capacity));
        // The old text is copied before _heap is replaced, because after a first growth _data
        // points into the very block that the move assignment frees.
        std::memcpy(grown.get(), _data, size_t(_size));
        _heap = std::move(grown);
        _data = _heap.get();
    }

    static constexpr int inlineCapacity = 2048;
    char _inline[inlineCapacity];
    std::unique_ptr<char[]> _heap;
    char *_data = _inline;
    int _size = 0;
    int _capacity = inlineCapacity;
};

char *putEscape(char *out, char prefix, uint value, int digits)
{
    static const char hex[] = "0123456789abcdef";
    *out++ = '\\';
    *out++ = prefix;
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        *out++ = hex[(value >> shift) & 0xf];
    return out;
}

ushort code(QChar c)
{
    return c.unicode();
}

// Goes through uchar because char may be signed: the byte 0xc3 would otherwise widen to 0xffc3
// instead of 0x00c3.
ushort code(char byte)
{
    return uchar(byte);
}

// The same set as the block test in copyPlainBlocks(): 0x20 to 0x7e without the quote and the
// backslash. The two have to agree, since the loop in appendQuoted() takes over where the block
// copy stops.
bool isPlain(ushort u)
{
    return u >= 0x20 && u < 0x7f && u != '"' && u != '\\';
}

// Copies the leading blocks of the text that are plain throughout, a block at a time where
// the processor allows; returns the number of characters copied. Names, tags and checksums
// are nearly always plain.
template <typename Char>
int copyPlainBlocks(const Char *data, int size, char *out)
{
    int i = 0;
#ifdef __SSE2__
    constexpr bool wide = sizeof(Char) == 2;
    // A register holds sixteen bytes: eight UTF-16 units of a QString or sixteen bytes of a
    // QByteArray.
    constexpr int block = 16 / sizeof(Char);
    const auto splat = [](char c) { return wide ? _mm_set1_epi16(c) : _mm_set1_epi8(c); };
    // Signed: bytes from 0x80 and units from 0x8000 count as negative, below the plain range.
    const auto greater = [](__m128i a, __m128i b) { return wide ? _mm_cmpgt_epi16(a, b) : _mm_cmpgt_epi8(a, b); };
    const auto equal = [](__m128i a, __m128i b) { return wide ? _mm_cmpeq_epi16(a, b) : _mm_cmpeq_epi8(a, b); };
    const __m128i belowPlain = splat(0x1f);
    const __m128i abovePlain = splat(0x7f);
    const __m128i quote = splat('"');
    const __m128i backslash = splat('\\');
    // A tail shorter than a block is left to the caller, so a plain text of 20 bytes gets one
    // block of 16 here and 4 single steps in appendQuoted().
    for (; i + block <= size; i += block) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + i));
        const __m128i plain = _mm_and_si128(greater(chunk, belowPlain), greater(abovePlain, chunk));
        const __m128i special = _mm_or_si128(equal(chunk, quote), equal(chunk, backslash));
        // movemask gives one bit per byte, so 0xffff means that the whole block is plain. One
        // special character leaves the block uncopied, and the caller goes on character by
        // character from its start.
        if (_mm_movemask_epi8(_mm_andnot_si128(special, plain)) != 0xffff)
            break;
        // Plain units are below 0x7f, so packing sixteen bits into eight with saturation loses
        // nothing; the low half of the result holds the eight wanted bytes.
        if constexpr (wide)
            _mm_storel_epi64(reinterpret_cast<__m128i *>(out + i), _mm_packus_epi16(chunk, chunk));
        else
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), chunk);
    }
#else
    // Without SSE2 nothing is copied here, and the caller's loop does the whole text.
    Q_UNUSED(data)
    Q_UNUSED(size)
    Q_UNUSED(out)
#endif
    return i;
}

// Quotes the text: plain ASCII goes over as it is, the rest through escape(out, c), which
// writes at most maxEscaped bytes per character.
template <typename Char, typename Escape>
void appendQuoted(LineBuffer &line, const Char *data, int size, int maxEscaped, Escape escape)
{
    // Reserved once for the worst case, so the loop writes without further checks: a text of 10
    // UTF-16 units gets 10 * 6 + 2 = 62 bytes. done() then keeps just what was written.
    char *out = line.room(size * maxEscaped + 2);
    *out++ = '"';
    int i = 0;
    while (i < size) {
        // Tried again after an escaped character, so a long plain stretch behind it is copied in
        // blocks once more.
        const int copied = copyPlainBlocks(data + i, size - i, out);
        i += copied;
        out += copied;
        for (; i < size && isPlain(code(data[i])); ++i)
            *out++ = char(code(data[i]));
        if (i < size)
            out = escape(out, data[i++]);
    }
    *out++ = '"';
    line.done(out);
}

// Escaped per UTF-16 unit as the line always was. Surrogates are never printable, so every
// character written as it is lies in the Basic Multilingual Plane: two or three bytes of UTF-8.
void appendQuoted(LineBuffer &line, const QString &text)
{
    // Six bytes is the longest form, an escape with four hex digits; the widest unescaped form is
    // three bytes of UTF-8.
    appendQuoted(line, text.constData(), text.size(), 6, [](char *out, QChar c) {
        const ushort u = c.unicode();
        if (u == '"' || u == '\\')
            return LineBuffer::put(LineBuffer::put(out, '\\'), char(u));
        if (u == '\n' || u == '\r' || u == '\t')
            return LineBuffer::put(LineBuffer::put(out, '\\'), u == '\n' ? 'n' : u == '\r' ? 'r' : 't');
        if (u < 0x20 || !c.isPrint())
            return putEscape(out, 'u', u, 4);
        // Worked through: 0x00e9 becomes 0xc3 0xa9, and the euro sign 0x20ac becomes 0xe2 0x82
        // 0xac. Characters of one byte do not get here, as the plain copy or the escapes above
        // took them.
        if (u < 0x800) {
            *out++ = char(0xc0 | (u >> 6));
        } else {
            *out++ = char(0xe0 | (u >> 12));
            *out++ = char(0x80 | ((u >> 6) & 0x3f));
        }
        *out++ = char(0x80 | (u & 0x3f));
        return out;
    });
}

void appendQuoted(LineBuffer &line, const QByteArray &bytes)
{
    // Bytes are not decoded: one outside plain ASCII is shown as an escape with two hex digits,
    // four characters long, which is where the 4 comes from.
    appendQuoted(line, bytes.constData(), bytes.size(), 4, [](char *out, char byte) {
        if (byte == '"' || byte == '\\')
            return LineBuffer::put(LineBuffer::put(out, '\\'), byte);
        return putEscape(out, 'x', uchar(byte), 2);
    });
}

void appendNumber(LineBuffer &line, qint64 value)
{
    // Enough for the longest value: -9223372036854775808 has 19 digits and a sign. to_chars()
    // writes no terminator, so no further byte is needed.
    constexpr int maxDigits = 20;
    char *out = line.room(maxDigits);
    line.done(std::to_chars(out, out + maxDigits, value).ptr);
}

void appendItemType(LineBuffer &out, int type)
{
    // The names of the small values, looked up once rather than three times per item.
    constexpr int namedTypes = 16;
    // Filled on first use. The names stay valid because valueToKey() returns pointers into the
    // enum's static meta data. A value without a key keeps a null data() pointer, which the test
    // below uses to fall through.
    static const std::array<QLatin1String, namedTypes> names = [] {
        const QMetaEnum meta = QMetaEnum::fromType<FsWalkEnums::ItemType>();
        std::array<QLatin1String, namedTypes> result{};
        for (int value = 0; value < namedTypes; ++value) {
            if (const char *key = meta.valueToKey(value))
                result[size_t(value)] = QLatin1String(key);
        }
        return result;
    }();
    static const QMetaEnum meta = QMetaEnum::fromType<FsWalkEnums::ItemType>();
    out.add(QLatin1String("FsWalkEnums::"));
    // Three outcomes: a small named value comes from the table, another named one from the meta
    // enum, and a value without a name is written as a number in the form ItemType(n).
    if (type >= 0 && type < namedTypes && names[size_t(type)].data()) {
        out.add(names[size_t(type)]);
    } else if (const char *key = meta.valueToKey(type)) {
        out.add(QLatin1String(key));
    } else {
        out.add(QLatin1String("ItemType("));
        appendNumber(out, type);
        out.add(')');
    }
}

QLatin1String boolText(bool value)
{
    return value ? QLatin1String("true") : QLatin1String("false");
}

QLatin1String lockText(bool locked)
{
    return locked ? QLatin1String("locked") : QLatin1String("not locked");
}

// " | label: " and the values, each written by append and joined by separator.
template <typename Append, typename First, typename... Rest>
void appendField(LineBuffer &line, const char *label, QLatin1String separator, Append append, const First &first,
                 const Rest &...rest)
{
    line.add(QLatin1String(" | "));
    line.add(QLatin1String(label));
    line.add(QLatin1String(": "));
    // The fold expression after the first value puts the separator before each further one, so
    // three values give a/b/c with none at the end.
    append(line, first);
    ((line.add(separator), append(line, rest)), ...);
}

// The order within a field is journal, local, server. Fields joined by two slashes leave the local
// place empty, as in "abc"//"abd" for an ETag that changed on the server, because the local side
// has no such value.
void processingLine(LineBuffer &line, const QString &path, const SyncJournalFileRecord &dbEntry, const LocalInfo &localEntry,
                    const char *hasLocal, const RemoteInfo &serverEntry, const char *hasServer)
{
    const QLatin1String slash("/");
    const QLatin1String twoSlashes("//");
    const auto text = [](LineBuffer &line, QLatin1String value) { line.add(value); };
    const auto number = [](LineBuffer &line, qint64 value) { appendNumber(line, value); };
    const auto quoted = [](LineBuffer &line, const auto &value) { appendQuoted(line, value); };
    const auto type = [](LineBuffer &line, int value) { appendItemType(line, value); };

    line.add(QLatin1String("Processing "));
    appendQuoted(line, path);
    line.add(QLatin1String(" | (db/local/remote)"));
    appendField(line, "valid", slash, text, boolText(dbEntry.isValid()), QLatin1String(hasLocal), QLatin1String(hasServer));
    appendField(line, "mtime", slash, number, dbEntry._modtime, localEntry.modtime, serverEntry.modtime);
    appendField(line, "size", slash, number, dbEntry._fileSize, localEntry.size, serverEntry.size);
    appendField(line, "etag", twoSlashes, quoted, dbEntry._etag, serverEntry.etag);
    appendField(line, "checksum", twoSlashes, quoted, dbEntry._checksumHeader, serverEntry.checksumHeader);
    appendField(line, "perm", twoSlashes, quoted, dbEntry._remotePerm.toDbValue(), serverEntry.remotePerm.toDbValue());
    appendField(line, "fileid", twoSlashes, quoted, dbEntry._fileId, serverEntry.fileId);
    appendField(line, "type", slash, type, int(dbEntry._type), int(localEntry.type),
                int(serverEntry.isDirectory ? FsWalkEnums::ItemTypeDirectory : FsWalkEnums::ItemTypeFile));
    appendField(line, "e2ee", slash, text, boolText(dbEntry.isE2eEncrypted()), boolText(serverEntry.isE2eEncrypted()));
    appendField(line, "e2eeMangledName", slash, quoted, dbEntry.e2eMangledName(), serverEntry.e2eMangledName);
    appendField(line, "file lock", twoSlashes, text, lockText(dbEntry._lockInfo._locked),
                lockText(serverEntry.locked == SyncFileItem::LockedItem));
}

// Subfolder listings failing with this code or above only skip their folder.
constexpr int firstSkippingHttpCode = 403;
constexpr int firstServerErrorHttpCode = 500;

// An answer proving a path gone; for a rename probe any other failure counts as "exists".
constexpr int httpNotFound = 404;
// Modification times from here on cannot be stored by the server.
constexpr qint64 maxUsableModtime = 4294967295LL;

} // namespace

// The local side is reported as "true" and the server side as "db" whatever the entries hold, so
// an expected text has to contain these words.
QByteArray ProcessDirectoryJob::processingLineForTests(const QString &path, const SyncJournalFileRecord &dbEntry,
                                                       const LocalInfo &localEntry, const RemoteInfo &serverEntry)
{
    LineBuffer line;
    processingLine(line, path, dbEntry, localEntry, "true", serverEntry, "db");
    return QByteArray(line.data(), line.size());
}

// Extends the four views of one path by a child name. They drift apart below a renamed folder:
// after a local move of "old" to "new" the child "x" gets "old/x" as original and server path, and
// "new/x" as local and target path.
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

// The root job of a run. It has no _dirItem and an empty path; other methods test _dirItem to tell
// the root, whose failures cannot be put on a folder item.
ProcessDirectoryJob::ProcessDirectoryJob(DiscoveryPhase *phase, PinState basePinState, qint64 lastSyncTimestamp, QObject *parent)
    : QObject(parent)
    , _lastSyncTimestamp(lastSyncTimestamp)
    , _phase(phase)
{
    computePinState(basePinState);
}

// A subfolder job takes the phase and the pin state from its parent. Path and phase have to be set
// before the body runs, because computePinState() looks the folder up through them.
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

// Starts a tree at a given folder without a parent job, so the phase and the pin state to inherit
// are passed in.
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

// Starts from the parent's state and lets the folder's own pin replace it when the virtual file
// system reports one. A folder that is not on the disk, or has no local counterpart in this run,
// keeps the parent's state without a lookup.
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

// Without suffix mode the string is left alone, so callers need not test the mode. With it the
// string has to end in the suffix; one that does not trips the assertion and is kept whole.
void ProcessDirectoryJob::chopVirtualFileSuffix(QString &str) const
{
    if (!isVfsWithSuffix())
        return;
    const bool hasSuffix = hasVirtualFileSuffix(str);
    SKV_ASSERT(hasSuffix);
    if (hasSuffix)
        str.chop(_phase->_syncOptions._vfs->fileSuffix().size());
}

// True when a partial local discovery may take this folder from the journal instead of reading the
// disk. The present and the former path are both asked, since a renamed folder may be noted under
// either. A blacklisted folder is read anyway, because processBlacklisted() does nothing without a
// local entry.
bool ProcessDirectoryJob::shouldNarrowLocalQuery() const
{
    if (_queryLocal != NormalQuery || !_phase->_shouldDiscoverLocally)
        return false;
    return !_phase->_shouldDiscoverLocally(_currentFolder._local)
        && (_currentFolder._local == _currentFolder._original || !_phase->_shouldDiscoverLocally(_currentFolder._original))
        && !_phase->isInSelectiveSyncBlackList(_currentFolder._original);
}

// Asked before start(), which may itself narrow _queryLocal. Gives 0, 1 or 2 with the same
// narrowing test as start(), so that the slots counted by processSubJobs() fit the listings
// opened.
int ProcessDirectoryJob::listingsNeeded() const
{
    const bool local = _queryLocal == NormalQuery && !shouldNarrowLocalQuery();
    return (_queryServer == NormalQuery ? 1 : 0) + (local ? 1 : 0);
}

// capacity is the number of listings that may be opened now. The server listing takes the first
// slot; with none left the local one is put off. With a capacity of 1 and both sides to list, the
// server is asked first and the disk is read after its answer.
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
        // Putting it off relies on a server listing in flight, whose answer starts it.
        // processSubJobs() starts jobs with at least one free slot, so a job without a server
        // listing reads its disk at once.
        if (capacity > 0)
            startAsyncLocalQuery();
        else
            _localListingDeferred = true;
    } else {
        _localQueryDone = true;
    }

    // With neither side listed no signal will come, so the folder is processed right away from the
    // journal.
    if (_localQueryDone && _serverQueryDone)
        process();
}

DiscoverySingleDirectoryJob *ProcessDirectoryJob::startAsyncServerQuery()
{
    auto *serverJob = new DiscoverySingleDirectoryJob(_phase->_account, _phase->_remoteFolder + _currentFolder._server, this);
    serverJob->setEncryption(_phase->_encryption);
    serverJob->setJournalPath(_currentFolder._original);
    // A job without an item is the root of the run.
    if (!_dirItem)
        serverJob->setIsRootPath();
    connect(serverJob, &DiscoverySingleDirectoryJob::etag, this, &ProcessDirectoryJob::etag);
    connect(serverJob, &DiscoverySingleDirectoryJob::waitingForServer, this,
            [this] { Q_EMIT _phase->waitingForServerListing(_currentFolder._original); });
    // Counted before start(), so that a listing that reports at once finds its flag set;
    // listingDone() would otherwise take the answer for a stale one.
    listingStarted(_serverListingInFlight);
    // Kept for destinationPermissions(), which prefers them to the permissions in the folder's
    // item.
    connect(serverJob, &DiscoverySingleDirectoryJob::firstDirectoryPermissions, this,
        [this](RemotePermissions perms) { _folderPermissions = perms; });
    connect(serverJob, &DiscoverySingleDirectoryJob::finished, this,
        [this, serverJob](const HttpResult<QVector<RemoteInfo>> &result) {
            if (_dirItem) {
                _dirItem->_isFileDropDetected = serverJob->isFileDropDetected();
                _dirItem->_isEncryptedMetadataNeedUpdate = serverJob->encryptedMetadataNeedUpdate();
                qCInfo(lcDisco) << "serverJob has finished for folder:" << _dirItem->_file;
            }
            // The first fingerprint seen in the run stays; later listings do not replace it.
            if (serverJob->_dataFingerprint.size() && _phase->_dataFingerprint.isEmpty())
                _phase->_dataFingerprint = serverJob->_dataFingerprint;
            // Taken over before serverListingFinished(), since that may run process() at once,
            // which needs the encryption mark for the subfolders. _clearCopies has to be filled by
            // then for replaceClearCopies().
            if (result && serverJob->isE2eEncrypted()) {
                takeServerEncryptionFlag();
                noteUnnamedBlobs(serverJob->unnamedBlobs());
                _clearCopies = serverJob->clearCopies();
            }
            serverListingFinished(result, serverJob->refusedNames());
        });
    serverJob->start();
    return serverJob;
}

// The listing itself says that the folder is encrypted, which may be news to both the item and the
// journal. The mark is passed on to subfolder jobs and keeps isLocalMove() from taking a new name
// in here for a move. An encryption status the item already has is kept.
void ProcessDirectoryJob::takeServerEncryptionFlag()
{
    if (!_dirItem)
        return;
    _insideEncryptedTree = true;
    if (!_dirItem->isEncrypted())
        _dirItem->_encryptionStatus = EncryptionStatusEnums::ItemEncryptionStatus::Encrypted;
    recordEncryptedOnServer(_currentFolder._original);
}

bool ProcessDirectoryJob::recordEncryptedOnServer(const QString &path)
{
    // What goes up into the folder, or comes down from it, asks the folder's record whether the
    // folder is encrypted: a record older than the flag would send clear names and bytes there.
    SyncJournalFileRecord record;
    // False for a record that is unreadable, absent, not a folder's or already flagged. True means
    // that the record was behind the server, even if writing it failed; analyzeKnownServerEntry()
    // then lists the folder in spite of an equal ETag.
    if (!_phase->_statedb->getFileRecord(path, &record) || !record.isValid() || !record.isDirectory() || record.isE2eEncrypted())
        return false;
    qCInfo(lcDisco) << "The server marks" << path << "as encrypted; its record said it is not";
    record._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::Encrypted;
    const auto result = _phase->_statedb->setFileRecord(record);
    if (!result)
        qCWarning(lcDisco) << "Could not record" << path << "as encrypted" << result.error();
    return true;
}

// Deals with files that lie in clear in an encrypted folder on the server. It runs after
// _serverEntries is filled and before process(), since it either hands the copies back to that
// list or drops them from this run.
void ProcessDirectoryJob::replaceClearCopies()
{
    if (_clearCopies.isEmpty())
        return;
    if (_queryLocal != NormalQuery || !_dirItem) {
        // Only a run that reads the local folder can send its files anew: until then they stay
        // what they were, neither removed here nor fetched.
        for (RemoteInfo &copy : _clearCopies)
            _serverEntries.append(std::move(copy));
        _clearCopies.clear();
        return;
    }
    // The local file goes up anew as a blob: without its record it is a new file. The clear
    // copy is noted for removal, which happens under the folder's lock once the metadata does
    // not name it and no record points at it.
    SyncJournalDb *journal = _phase->_statedb;
    for (const RemoteInfo &copy : qAsConst(_clearCopies)) {
        const QString &name = copy.name;
        const QString path = PathTuple::pathAppend(_currentFolder._original, name);
        qCInfo(lcDisco) << "Replacing the clear copy of" << path << "in the encrypted folder by a blob";
        // Noted before the record is deleted, so a failure in the second step still leaves the
        // clear copy on the list of what has to go.
        journal->addE2ePendingBlob({PathTuple::pathAppend(_currentFolder._server, name).toUtf8(), _dirItem->_fileId, path.toUtf8()});
        if (!journal->deleteFileRecord(path))
            qCWarning(lcDisco) << "Could not forget the record of" << path;
    }
    _clearCopies.clear();
}

// Remembers, under a key of its own for the folder, since when the server has held blobs that the
// metadata does not name. An empty list deletes the key, so a later case starts its time anew.
void ProcessDirectoryJob::noteUnnamedBlobs(const QStringList &names)
{
    SyncJournalDb *journal = _phase->_statedb;
    const QString key = QStringLiteral("e2eUnnamedBlobsSince/") + _currentFolder._original;
    if (names.isEmpty()) {
        journal->keyValueStoreDelete(key);
        return;
    }
    // Another client's metadata write may not change the folder's ETag: the folder is listed
    // again until its metadata names these blobs or they are gone.
    journal->schedulePathForRemoteDiscovery(_currentFolder._original);
    const qint64 now = ErrorBlacklistClock::nowSecs();
    qint64 since = journal->keyValueStoreGetInt(key, 0);
    // Zero stands for no time stored, and a time ahead of now comes from a clock that was set
    // back; both let the wait begin now.
    if (since <= 0 || since > now) {
        journal->keyValueStoreSet(key, now);
        since = now;
    }
    // Within the follow-up time another run is asked for. After it the folder is still scheduled
    // for discovery but no longer causes runs of its own.
    if (now - since < Protocol::unnamedBlobFollowUpSecs) {
        qCInfo(lcDisco) << _currentFolder._original << "lists" << names.size() << "blobs its metadata does not name; looking again";
        _phase->_anotherSyncNeeded = true;
    }
}

// Three things are set together here and undone together in listingDone(): the flag of this
// listing, the phase's count of open listings, and this job's own count, which keeps
// processSubJobs() from ending the folder.
void ProcessDirectoryJob::listingStarted(bool &inFlight)
{
    inFlight = true;
    ++_phase->_currentlyActiveJobs;
    ++_pendingAsyncJobs;
}

// True once for each started listing. A caller that gets false must leave the job alone, because
// the counts were already given back and the job may have emitted finished().
bool ProcessDirectoryJob::listingDone(bool &inFlight)
{
    if (!inFlight)
        return false; // the job was skipped or aborted before this listing reported
    inFlight = false;
    --_phase->_currentlyActiveJobs;
    --_pendingAsyncJobs;
    return true;
}

// Disconnects first, so that abort() cannot bring a result back into this job, and then returns
// the slot that the missing answer would have returned. If the listing has already reported,
// listingDone() counts nothing twice.
void ProcessDirectoryJob::abortServerListing()
{
    if (!_serverJob)
        return;
    _serverJob->disconnect(this);
    _serverJob->abort();
    listingDone(_serverListingInFlight);
}

// Takes the listing or sorts its failure: an unfinished encryption setup waits, a code from 403 up
// skips the subfolder, and the rest, or a failure at the root, ends the run through fatalError().
// So a 401 is fatal, while a 404 or 503 in a subfolder leaves the rest of the tree to sync.
void ProcessDirectoryJob::serverListingFinished(const HttpResult<QVector<RemoteInfo>> &result, const QStringList &refusedNames)
{
    if (!listingDone(_serverListingInFlight))
        return;

    if (!result) {
        const HttpError &error = result.error();
        qCWarning(lcDisco) << "Server error in directory" << _currentFolder._server << error.code;
        if (_dirItem && error.code == DiscoverySingleDirectoryJob::e2eSetupUnfinishedCode) {
            waitForEncryptionSetup(error.message);
            return;
        }
        if (_dirItem && error.code >= firstSkippingHttpCode) {
            // A server failure leaves this part of the tree unsynced: the run must say so.
            if (error.code >= firstServerErrorHttpCode)
                _dirItem->_status = SyncFileItem::NormalError;
            // Named by the parent's listing, gone at its own: the folder changes on the server
            // right now. What was reported below it locally waits for the next run, not for the
            // next full local discovery.
            if (error.code == httpNotFound)
                _dirItem->_status = SyncFileItem::FileChanging;
            skipDirectory(error.message);
            return;
        }
        Q_EMIT _phase->fatalError(tr("Server replied with an error while reading directory \"%1\" : %2")
                                      .arg(_currentFolder._server, error.message),
            ErrorCategory::NetworkError);
        return;
    }

    // The entries come first, because replaceClearCopies() may append to them, and both steps have
    // to be done before process() empties the list.
    _serverEntries = *result;
    replaceClearCopies();
    _serverQueryDone = true;
    reportRefusedServerNames(refusedNames);
    // The slot that the server listing just gave back serves the local listing that was put off;
    // process() follows when that one reports.
    if (_localListingDeferred) {
        _localListingDeferred = false;
        startAsyncLocalQuery();
        return;
    }
    if (_localQueryDone)
        process();
}

void ProcessDirectoryJob::waitForEncryptionSetup(const QString &reason)
{
    // Nothing below it can be named yet: it is neither listed nor changed, and looked at again
    // when its wait is over. Its parents keep no ETag of this run, so that it is listed then.
    _dirItem->_status = SyncFileItem::FileLocked;
    _phase->_statedb->schedulePathForRemoteDiscovery(_currentFolder._original);
    const qint64 wait = UnfinishedEncryptionSetups::secondsToNextLook(_phase->_statedb, _dirItem->_fileId);
    // The wait has a floor of firstLookSecs, so that a setup due at once does not start runs back
    // to back.
    _phase->_filesNeedingScheduledSync.insert(_currentFolder._original, qMax<qint64>(wait, UnfinishedEncryptionSetups::firstLookSecs));
    _phase->_anotherSyncNeeded = true;
    skipDirectory(reason);
}

void ProcessDirectoryJob::reportRefusedServerNames(const QStringList &names)
{
    // Dots and slashes are encoded as well: "../x" becomes "%2E%2E%2Fx", which is a single path
    // component and cannot lead out of the folder.
    for (const QString &name : names) {
        // The name is never used as a path: the item carries it encoded.
        const QString safeName = QString::fromLatin1(QUrl::toPercentEncoding(name, QByteArray(), "./"));
        auto item = SyncFileItemPtr::create();
        item->_file = PathTuple::pathAppend(_currentFolder._target, safeName);
        item->_originalFile = item->_file;
        item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_IGNORE;
        item->_status = SyncFileItem::NormalError;
        item->_errorString = tr("The server reported an invalid file name \"%1\".").arg(safeName);
        // Something in this folder stays unsynced, so processSubJobs() will not let the folder be
        // removed.
        _childIgnored = true;
        Q_EMIT _phase->itemDiscovered(item);
    }
}

// Reads the disk on a pool thread and takes the outcome back by signals on this job's thread. The
// local job gets no parent because the pool runs it, and an outcome that arrives after the folder
// was skipped is stopped by listingDone().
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
        // Nothing will process this folder any more, so the server listing is given up together
        // with its slot.
        abortServerListing();
        Q_EMIT _phase->fatalError(msg, ErrorCategory::NetworkError);
    });
    connect(localJob, &DiscoverySingleLocalDirectoryJob::finishedNonFatalError, this, [this](const QString &msg) {
        if (!listingDone(_localListingInFlight))
            return;
        if (_dirItem) {
            // Unread is not empty: the folder keeps its records and shows why it waits.
            _dirItem->_status = SyncFileItem::NormalError;
            skipDirectory(msg);
            return;
        }
        Q_EMIT _phase->fatalError(msg, ErrorCategory::GenericError);
    });
    connect(localJob, &DiscoverySingleLocalDirectoryJob::finished, this, [this, localPath](const QVector<LocalInfo> &results) {
        if (!listingDone(_localListingInFlight))
            return;
        // Unmounted between the parent's look and this listing: what was listed is the folder
        // beneath the mount, not the disk.
        if (_dirItem && _phase->_mountPoints.isRecorded(_currentFolder._original) && !MountIdentity::isMountPoint(localPath)) {
            _dirItem->_status = SyncFileItem::NormalError;
            skipDirectory(MountPoints::notMountedText(_currentFolder._local));
            return;
        }
        _localEntries = results;
        _localQueryDone = true;
        if (_serverQueryDone)
            process();
    });

    QThreadPool::globalInstance()->start(localJob);
}

// Ends the job early with its own item set to ignore. It needs a _dirItem, so callers deal with
// the root themselves. The parent hands the item on in subJobFinished().
void ProcessDirectoryJob::skipDirectory(const QString &errorString)
{
    _dirItem->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_IGNORE;
    _dirItem->_errorString = errorString;
    // The other listing will not be heard of again; give its slot back now.
    abortServerListing();
    listingDone(_localListingInFlight);
    _localListingDeferred = false;
    // -1 marks a job that is over: processSubJobs() tests for 0 and so cannot emit finished() a
    // second time.
    _pendingAsyncJobs = -1;
    Q_EMIT finished();
}

// Joins the three sources in one map by name and then takes the names in turn. The journal goes in
// before the disk, because telling a placeholder from an ordinary file needs the record of the
// same name.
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
        // Cuts the folder and its slash off a record's path: for the folder "docs" the prefix is
        // 5, and "docs/a.txt" becomes "a.txt". At the root nothing is cut.
        const int prefixLength = pathU8.isEmpty() ? 0 : pathU8.size() + 1;
        auto dbCallback = [&](const SyncJournalFileRecord &rec) {
            QString name = rec.path().mid(prefixLength);
            // The journal keeps a placeholder's path with the suffix, while the server lists the
            // plain name; without the chop the two would not meet under one key.
            if (rec.isVirtualFile() && isVfsWithSuffix())
                chopVirtualFileSuffix(name);
            auto &dbEntry = entries[name].dbEntry;
            dbEntry = rec;
            // May change the type of the record in the map, not in the journal, to ask for a
            // download or for freeing the file's space.
            setupDbPinStateActions(dbEntry);
        };
        if (!_phase->_statedb->listFilesInPath(pathU8.toUtf8(), dbCallback)) {
            dbError();
            return;
        }
    }

    QStringList virtualFileNames;
    for (auto &e : _localEntries) {
        // Two corrections to what the listing says: a marked file that is not our placeholder
        // becomes an ordinary one, and an unmarked file with placeholder content becomes virtual.
        // The first may rewrite the journal; if that fails, nothing in this folder is decided.
        if (e.isVirtualFile && !isOwnPlaceholder(e, entries) && !takeAsOrdinaryFile(e, entries)) {
            dbError();
            return;
        }
        if (!e.isVirtualFile && isUnmarkedPlaceholder(e, entries)) {
            e.isVirtualFile = true;
            e.type = FsWalkEnums::ItemTypeVirtualFile;
        }
        // Read after takeAsOrdinaryFile(), which may have changed the name.
        const QString name = e.name;
        if (e.isVirtualFile)
            virtualFileNames.append(name);
        entries[name].localEntry = std::move(e);
    }
    if (isVfsWithSuffix()) {
        // A second pass, so the result does not depend on the listing order.
        for (const QString &name : qAsConst(virtualFileNames)) {
            // With a suffix ".v", say, the local "a.v" moves to the key "a", where the server and
            // journal entries are. If "a" is on the disk as well, "a.v" keeps an entry of its own
            // and, having no other data, is given the path of "a" through nameOverride.
            QString nonVirtualName = name;
            chopVirtualFileSuffix(nonVirtualName);
            auto &suffixed = entries[name];
            const bool hasOtherData = suffixed.serverEntry.isValid() || suffixed.dbEntry.isValid();
            auto &nonSuffixed = entries[nonVirtualName];
            if (!nonSuffixed.localEntry.isValid()) {
                std::swap(nonSuffixed.localEntry, suffixed.localEntry);
                // An entry left without any source would otherwise go through processFile() as
                // well.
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

        // In suffix mode the paths in the journal and on the disk may carry the suffix while the
        // target does not, so both are rebuilt from the entry that holds the stored name. A
        // placeholder missing from the disk gets the suffix added, as that is where its file would
        // be.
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
            // The cut is one shorter than the remote folder, because the mangled name comes
            // without the leading slash: under "/docs/", 6 characters, the name "docs/d/x" loses 5
            // and becomes "d/x".
            const int remoteFolderLength = _phase->_remoteFolder.size() - 1;
            path._server = e.serverEntry.e2eMangledName.mid(remoteFolderLength);
        }

        const bool isHidden = e.localEntry.isHidden
            || (!f.first.isEmpty() && f.first.startsWith(QLatin1Char('.')) && f.first != QLatin1String(recallFileName));
        // The order of the tests counts: exclusion, then what cannot be read, then selective sync,
        // then missing keys. A name stopped by one of them does not reach processFile(), so
        // nothing is deleted or transferred on incomplete knowledge.
        if (handleExcluded(path._target, e, entries, isHidden))
            continue;

        if (waitsUnread(path, e))
            continue;

        if (_queryServer == InBlackList || _phase->isInSelectiveSyncBlackList(path._original)) {
            processBlacklisted(path, e.localEntry, e.dbEntry);
            continue;
        }

        // Without this device's private key (still being read from the keychain, or not entered
        // yet) nobody can tell what the folder holds: it waits as it is, lists and files untouched.
        const bool encrypted = e.serverEntry.isValid() ? e.serverEntry.isE2eEncrypted()
                                                       : _queryServer == ParentNotChanged && e.dbEntry.isValid() && e.dbEntry.isE2eEncrypted();
        // Where the server side was not listed, the flag comes from the journal record. Having no
        // encryption object counts as having no private key.
        const bool isEncryptedFolderButE2eIsNotSetup = encrypted && !(_phase->_encryption && _phase->_encryption->hasPrivateKey());
        if (isEncryptedFolderButE2eIsNotSetup) {
            processWaitingForKeys(path);
            continue;
        }

        RemoteInfo serverEntry = e.serverEntry;
        serverEntry.etag = Utility::normalizeEtag(serverEntry.etag);
        processFile(std::move(path), e.localEntry, serverEntry, e.dbEntry);
    }
    _phase->_listExclusiveFiles.clear();
    // Subfolder jobs were just queued up to here. The phase has to go on, which also lets a folder
    // without subfolders reach its end in processSubJobs().
    _phase->scheduleMoreJobsLater();
}

// Takes the name with or without the suffix, since the map holds records under the plain name. The
// pointer leads into the map, so a write through it changes what process() goes on with. Null
// means no record or one of an ordinary file.
SyncJournalFileRecord *ProcessDirectoryJob::virtualRecordOf(const QString &name, EntriesMap &entries) const
{
    QString key = name;
    if (hasVirtualFileSuffix(key))
        chopVirtualFileSuffix(key);
    const auto it = entries.find(key);
    if (it == entries.end() || !it->second.dbEntry.isVirtualFile())
        return nullptr;
    return &it->second.dbEntry;
}

// Decides whether a file marked as virtual is a placeholder the client wrote and nobody changed.
// Placeholders are one byte long, so a larger file is content, except for the unchanged renamed
// file below. Under a virtual record a matching time is enough; otherwise the byte itself has to
// be ours.
bool ProcessDirectoryJob::isOwnPlaceholder(const LocalInfo &local, EntriesMap &entries) const
{
    const QString fullPath = _phase->_localDir + PathTuple::pathAppend(_currentFolder._local, local.name);
    const bool placeholderSized = local.size == 1;
    if (const SyncJournalFileRecord *record = virtualRecordOf(local.name, entries))
        return placeholderSized && (record->_modtime == local.modtime || Vfs::holdsPlaceholderContent(fullPath));

    if (hasVirtualFileSuffix(local.name)) {
        // A file synced as "x" and renamed to "x<suffix>" unchanged: the user asks to free its space.
        QString key = local.name;
        // With a suffix ".v", a record "a" of time 500 and size 2000 and a local "a.v" with the
        // same two values give true, and analyzeKnownLocalEntry() then frees the space. Another
        // time or size makes it the user's own file.
        chopVirtualFileSuffix(key);
        const auto base = entries.find(key);
        // Our own content is the placeholder the folder held before the file came down (a disk
        // that comes back with it), never a new file named with the suffix.
        if (base != entries.end() && base->second.dbEntry.isValid())
            return (base->second.dbEntry._modtime == local.modtime && base->second.dbEntry._fileSize == local.size)
                || (placeholderSized && Vfs::holdsPlaceholderContent(fullPath));
    }
    // Synced as an ordinary file under this very name: our own content under the mark is still
    // a placeholder (a disk that held placeholders came back), never the file's content to upload.
    const auto same = entries.find(local.name);
    // In suffix mode a record under this very name belongs to an ordinary file whose name happens
    // to end in the suffix, hence false.
    if (same != entries.end() && same->second.dbEntry.isValid())
        return !isVfsWithSuffix() && placeholderSized && Vfs::holdsPlaceholderContent(fullPath);
    // Without a record (a journal lost, say) only our own content is a placeholder: removing it loses nothing.
    return placeholderSized && Vfs::holdsPlaceholderContent(fullPath);
}

// The cheap tests come first, so the content is looked at just for a one-byte file that the
// journal knows as virtual.
bool ProcessDirectoryJob::isUnmarkedPlaceholder(const LocalInfo &local, EntriesMap &entries) const
{
    // The suffix marks placeholders by name; only an attribute can get lost on the way.
    if (!activeVfs() || isVfsWithSuffix() || local.isDirectory || local.size != 1 || !virtualRecordOf(local.name, entries))
        return false;
    return Vfs::holdsPlaceholderContent(_phase->_localDir + PathTuple::pathAppend(_currentFolder._local, local.name));
}

// False means that the journal could not be written, and process() then gives up the folder. True
// also covers the early ways out, where no record has to change.
bool ProcessDirectoryJob::takeAsOrdinaryFile(LocalInfo &local, EntriesMap &entries)
{
    const QString relativePath = PathTuple::pathAppend(_currentFolder._local, local.name);
    qCInfo(lcDisco) << "Not an unchanged placeholder of ours, taking it as an ordinary file:" << relativePath;
    local.isVirtualFile = false;
    local.type = FsWalkEnums::ItemTypeFile;

    SyncJournalFileRecord *record = virtualRecordOf(local.name, entries);
    // A suffix is part of the user's name unless the file was our placeholder.
    if (!record && isVfsWithSuffix())
        return true;
    // The result is the full path the file has afterwards, so its new name is the part behind the
    // last slash. An empty result leaves name and record as they were.
    const QString unmarked = _phase->_syncOptions._vfs->unmarkPlaceholder(_phase->_localDir + relativePath);
    if (unmarked.isEmpty() || !record)
        return true;
    local.name = unmarked.mid(unmarked.lastIndexOf(QLatin1Char('/')) + 1);

    // The record now stands for an ordinary file whose local copy changed: the edit goes up,
    // or becomes a conflict copy when the server changed too.
    SyncJournalFileRecord edited = *record;
    edited._type = FsWalkEnums::ItemTypeFile;
    edited._path = PathTuple::pathAppend(_currentFolder._original, local.name).toUtf8();
    // In suffix mode the path changes, for instance from "d/a.v" to "d/a". The record under the
    // old path is deleted before the new one is written, so that one file does not end up with
    // two.
    if (edited._path != record->_path && !_phase->_statedb->deleteFileRecord(record->path()))
        return false;
    if (!_phase->_statedb->setFileRecord(edited))
        return false;
    *record = edited;
    keepWrittenPlaceholderLocal(relativePath, PathTuple::pathAppend(_currentFolder._local, local.name));
    return true;
}

void ProcessDirectoryJob::keepWrittenPlaceholderLocal(const QString &placeholderPath, const QString &filePath)
{
    Vfs *vfs = _phase->_syncOptions._vfs.data();
    // A pin asked for under the placeholder's name is the user's wish for the file.
    if (placeholderPath != filePath) {
        // The pin is moved: set on the file first and then reset to inherited under the
        // placeholder's name, where it would otherwise stay behind.
        const auto asked = _phase->_statedb->internalPinStates().rawForPath(placeholderPath.toUtf8());
        if (asked && *asked != PinState::Inherited) {
            vfs->setPinState(filePath, *asked);
            vfs->setPinState(placeholderPath, PinState::Inherited);
        }
    }
    // The user works on the file: like a new local file, it is not freed again behind their back.
    const auto pin = vfs->pinState(filePath);
    // Otherwise setupDbPinStateActions() would meet an ordinary file pinned online-only in a later
    // run and ask for its space to be freed.
    if (pin && *pin == PinState::OnlineOnly && !vfs->setPinState(filePath, PinState::Unspecified))
        qCWarning(lcDisco) << "Could not set pin state of" << filePath << "to unspecified";
}

// True keeps process() from deciding about this name: the entry could not be read, or a folder
// that stands for a mounted disk has no disk. Its missing contents would otherwise look like local
// deletions.
bool ProcessDirectoryJob::waitsUnread(const PathTuple &path, const Entries &entries)
{
    const LocalInfo &local = entries.localEntry;
    QString reason;
    bool waitsForDisk = false;
    if (local.statError != 0) {
        reason = tr("Could not read %1: %2").arg(path._local, QString::fromLocal8Bit(strerror(local.statError)));
    } else if (local.isDirectory || entries.dbEntry.isDirectory()) {
        const QString fullPath = _phase->_localDir + path._local;
        bool isMountPoint = local.isMountPoint;
        // Not listed: the disk tells whether the mount is there.
        if (_queryLocal == ParentNotChanged && !local.isValid() && _phase->_mountPoints.isRecorded(path._original))
            isMountPoint = MountIdentity::isMountPoint(fullPath);
        const QString whyWaits = _phase->_mountPoints.whyWaits(path._original, fullPath, path._local, isMountPoint,
                                                               entries.dbEntry.isValid());
        if (!whyWaits.isEmpty()) {
            // Two ways out come before waiting: the folder was unticked in selective sync, or it
            // is gone on both sides. In the second case no reason is set and the name goes on as
            // usual.
            if (givesUpItsDisk(path, entries))
                return true;
            if (!isGoneOnBothSides(path, entries, isMountPoint)) {
                // With virtual files there is no selective sync to untick it in.
                reason = activeVfs() ? whyWaits : MountPoints::withWayOut(whyWaits);
                waitsForDisk = true;
            }
        }
        else if (isMountPoint)
            _phase->_mountedDisks.note(path._local);
    }
    if (reason.isEmpty())
        return false;

    auto item = SyncFileItem::fromSyncJournalFileRecord(entries.dbEntry);
    item->_file = path._target;
    item->_originalFile = path._original;
    if (!entries.dbEntry.isValid())
        item->_type = entries.serverEntry.isDirectory ? FsWalkEnums::ItemTypeDirectory : FsWalkEnums::ItemTypeFile;
    item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_IGNORE;
    // A disk that is away is waited for, not failed (a failed run is tried again within
    // seconds): the mount table watcher starts the run that finds it back.
    item->_status = waitsForDisk ? SyncFileItem::FileIgnored : SyncFileItem::NormalError;
    item->_errorString = reason;
    if (waitsForDisk)
        _phase->_foldersWaitingForDisk.append(path._original);
    qCWarning(lcDisco) << "Waiting, nothing decided:" << reason;
    // Keeps the parent folder from being removed while something below it waits.
    _childIgnored = true;
    Q_EMIT _phase->itemDiscovered(item);
    return true;
}

bool ProcessDirectoryJob::givesUpItsDisk(const PathTuple &path, const Entries &entries)
{
    if (_queryServer != InBlackList && !_phase->isInSelectiveSyncBlackList(path._original))
        return false;
    // Unticked: the user gives up the disk. Its records stand for files that are not here and
    // the server keeps; whatever the place holds now is left alone, and ticked again the
    // folder syncs as an ordinary one.
    qCInfo(lcDisco) << "The waiting folder" << path._original << "was unticked: its disk and records are forgotten";
    _phase->_mountPoints.forget(path._original);
    if (!_phase->_statedb->deleteFileRecord(path._original, true))
        qCWarning(lcDisco) << "Could not forget the records below" << path._original;
    // With its old record an unchanged folder would be marked for removal; an empty record makes
    // processBlacklisted() ignore what lies here.
    processBlacklisted(path, entries.localEntry, SyncJournalFileRecord());
    return true;
}

// The server side must have been asked: under ParentNotChanged an absent entry says nothing. The
// local side is gone when the listing lacks the name or, in a folder that was not listed, when
// lstat() reports ENOENT. Another error, such as a denied access, is not taken for absence.
bool ProcessDirectoryJob::isGoneOnBothSides(const PathTuple &path, const Entries &entries, bool isMountPoint)
{
    // Gone on both sides: nothing is left to wait for, and the records go as any others.
    const bool serverListed = _queryServer == NormalQuery || _queryServer == ParentDontExist;
    if (!serverListed || entries.serverEntry.isValid() || isMountPoint)
        return false;
    bool localGone = _queryLocal == ParentDontExist || (_queryLocal == NormalQuery && !entries.localEntry.isValid());
    if (_queryLocal == ParentNotChanged) {
        struct stat info {};
        localGone = ::lstat(QFile::encodeName(_phase->_localDir + path._local).constData(), &info) != 0 && errno == ENOENT;
    }
    if (!localGone)
        return false;
    qCInfo(lcDisco) << "The waiting folder" << path._original << "is gone on both sides: its disk is forgotten";
    _phase->_mountPoints.forget(path._original);
    return true;
}

void ProcessDirectoryJob::processWaitingForKeys(const PathTuple &path)
{
    // No item: the folder reports it as waiting for the mnemonic, and nothing here is to be done.
    qCInfo(lcDisco) << "The encrypted folder" << path._original << "waits for this device's private key";
    // Listed again once the keys are there: its parents keep no ETag of this run.
    _phase->_statedb->schedulePathForRemoteDiscovery(path._original);
    _phase->_foldersWaitingForKeys.append(path._original);
    // A child that cannot be judged keeps its parent from being removed.
    _childIgnored = true;
}

// True means that the name is dealt with and goes no further. The first rule that matches gives
// the reason, as later ones test for NotExcluded; the encoding test is the exception and replaces
// an earlier reason. A symbolic link is reported even if no rule matches, but stays silent when a
// silent rule does.
bool ProcessDirectoryJob::handleExcluded(const QString &path, const Entries &entries, const EntriesMap &allEntries, bool isHidden)
{
    const bool isDirectory = entries.localEntry.isDirectory || entries.serverEntry.isDirectory;
    ExclusionResult excluded = _phase->_excludes
        ? _phase->_excludes->traversalPatternMatch(path, isDirectory ? FsWalkEnums::ItemTypeDirectory : FsWalkEnums::ItemTypeFile)
        : NotExcluded;

    const QString localName = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    // Looks at the last path component alone: "a/ b" is caught here, while "d /b" passes, because
    // its folder was judged under its own name.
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
    // A name with outer spaces passes when the server or the journal already knows it, or when its
    // full path is in the allowed set. Otherwise a file that is already synced would be cut off.
    if (isSpaceKind
        && (entries.serverEntry.isValid() || entries.dbEntry.isValid()
            || _phase->_leadingAndTrailingSpacesFilesAllowed.contains(_phase->_localDir + path)))
        excluded = NotExcluded;

    bool isInvalidPattern = false;
    if (excluded == NotExcluded && _phase->matchesInvalidFilenamePattern(path)) {
        excluded = ExcludedInvalidName;
        isInvalidPattern = true;
    }
    // Left out silently while neither the server nor the journal has an entry of that name; if one
    // of them has, it is a real file and is judged as such.
    if (excluded == NotExcluded && !entries.serverEntry.isValid() && !entries.dbEntry.isValid()
        && _phase->_downloadTemporaryFiles.contains(path))
        excluded = ExcludedSilently;
    // Partial downloads are ours whatever the journal says, e.g. after it was lost.
    if (excluded == NotExcluded && isDownloadTmpFileName(localName))
        excluded = ExcludedSilently;
    if (excluded == NotExcluded && _phase->_ignoreHiddenFiles && isHidden)
        excluded = ExcludedHidden;
    if (excluded == NotExcluded && !entries.localEntry.name.isEmpty()
        && _phase->_serverBlacklistedFiles.contains(entries.localEntry.name))
        excluded = ExcludedServerBlacklist;

    QTextCodec *localeCodec = QTextCodec::codecForLocale();
    if (localeCodec->mibEnum() != utf8Mib) {
        QTextCodec::ConverterState state(QTextCodec::ConvertInvalidToNull);
        // ConvertInvalidToNull turns a character that the locale cannot express into a zero byte.
        // A file name has no zero byte of its own, so finding one proves the loss.
        const QByteArray encoded = localeCodec->fromUnicode(path.constData(), path.size(), &state);
        if (encoded.contains('\0')) {
            qCWarning(lcDisco) << "Cannot encode " << path << " to local encoding " << localeCodec->name();
            excluded = ExcludedCannotEncode;
        }
    }

    if (excluded == NotExcluded && !entries.localEntry.isSymLink)
        return false;
    // These two kinds give no item and do not set _childIgnored, so a folder that holds nothing
    // else can still be removed.
    if (excluded == ExcludedSilently || excluded == ExcludedRemovable) {
        Q_EMIT _phase->silentlyExcluded(path);
        return true;
    }

    auto item = SyncFileItemPtr::create();
    item->_file = path;
    item->_originalFile = path;
    item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_IGNORE;

    // A copy that is no longer needed goes from the disk, hence Down. _childIgnored is not set,
    // since the copy does not stay behind.
    if (excluded == ExcludedCaseClashCopy && canRemoveCaseClashConflictedCopy(path, allEntries)) {
        item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_REMOVE;
        item->_direction = SyncFileItem::Down;
        Q_EMIT _phase->itemDiscovered(item);
        return true;
    }

    if (entries.localEntry.isSymLink) {
        // The walk reports sockets like links; the reason names what the entry is.
        item->_errorString = isSocket(_phase->_localDir + path) ? tr("Sockets are not supported in syncing.")
                                                                : tr("Symbolic links are not supported in syncing.");
    } else {
        switch (excluded) {
        case NotExcluded:
        case ExcludedSilently:
        case ExcludedRemovable:
            // Not reached by these three: NotExcluded comes this far just for links, which are
            // handled above, and the two silent kinds have returned.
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
                // Finds the first character of the list, in the order of the list, that occurs
                // anywhere in the path; for "a?b:c" that is the colon.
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

// True when the copy has lost its reason: the original name is absent from the folder's entries,
// or the server now lists fewer than two names that equal it apart from case.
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
    // With both "a.txt" and "A.txt" on the server the count reaches 2 and the copy stays; with one
    // of them left it ends at 1 and the copy can go.
    for (const auto &entry : allEntries) {
        if (entry.first.compare(originalName, Qt::CaseInsensitive) == 0 && entry.second.serverEntry.isValid()
            && ++clashes >= 2)
            return false;
    }
    qCDebug(lcDisco) << "original entry:" << originalName
                     << "is present on the server, but there is no case-clas conflict anymore, remove conflicted copy:" << path;
    // Another run looks at the folder again once the copy is gone.
    _phase->_anotherSyncNeeded = true;
    return true;
}

// Builds the item from the journal record, so fields that nothing overwrites later keep their
// recorded values. An entry listed by the server goes to the remote analysis, another straight to
// the local one. In the log "true", "db" and "false" say that a side was seen, is taken from the
// journal or is absent.
void ProcessDirectoryJob::processFile(PathTuple path, const LocalInfo &localEntry, const RemoteInfo &serverEntry,
    const SyncJournalFileRecord &dbEntry)
{
    const char *hasServer = serverEntry.isValid() ? "true" : _queryServer == ParentNotChanged ? "db" : "false";
    const char *hasLocal = localEntry.isValid() ? "true" : _queryLocal == ParentNotChanged ? "db" : "false";
    if (lcDisco().isInfoEnabled()) {
        LineBuffer line;
        processingLine(line, path._original, dbEntry, localEntry, hasLocal, serverEntry, hasServer);
        const QMessageLogContext context(QT_MESSAGELOG_FILE, QT_MESSAGELOG_LINE, QT_MESSAGELOG_FUNC, lcDisco().categoryName());
        // Straight to the logger as UTF-8 while its handler is the one installed; any other
        // handler gets the text through Qt as from qCInfo.
        if (Logger::installedHandlerIsOurs())
            Logger::instance()->doLogUtf8(QtInfoMsg, context, line.data(), line.size());
        else
            qt_message_output(QtInfoMsg, context, QString::fromUtf8(line.data(), line.size()));
    }

    // Logged as a hint; the file still goes on as a new one.
    if (localEntry.isValid() && !serverEntry.isValid() && !dbEntry.isValid() && localEntry.modtime < _lastSyncTimestamp) {
        qCWarning(lcDisco) << "File" << path._original
                           << "was modified before the last sync run and is not in the sync journal and server";
    }

    // The source of a rename was dealt with under its new name; going on would treat the old one
    // as deleted.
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
    // The two request types are turned back into the state the file is in now. The analysis sets
    // them again when it decides to carry the request out.
    if (item->_type == FsWalkEnums::ItemTypeVirtualFileDownload)
        item->_type = FsWalkEnums::ItemTypeVirtualFile;
    if (item->_type == FsWalkEnums::ItemTypeVirtualFileDehydration)
        item->_type = FsWalkEnums::ItemTypeFile;

    const bool syncedAsOrdinaryFile = dbEntry.isValid() && !dbEntry.isVirtualFile();
    // Two clashes with the suffix are refused: a server file whose own name ends in it, unless it
    // was synced as an ordinary file before, and a local placeholder for which the journal holds
    // an ordinary file under a suffixed path.
    if (isVfsWithSuffix()
        && ((hasVirtualFileSuffix(serverEntry.name) && !syncedAsOrdinaryFile)
            || (localEntry.isVirtualFile && syncedAsOrdinaryFile && hasVirtualFileSuffix(dbEntry.path())))) {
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

    // The server side was not listed, so analyzeKnownServerEntry(), which otherwise serves a
    // requested download, is not reached. The request is put into the item here instead.
    if (_queryServer == ParentNotChanged && dbEntry.isValid()
        && (dbEntry._type == FsWalkEnums::ItemTypeVirtualFileDownload || localEntry.type == FsWalkEnums::ItemTypeVirtualFileDownload)
        && (localEntry.isValid() || _queryLocal == ParentNotChanged)) {
        item->_direction = SyncFileItem::Down;
        item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_SYNC;
        item->_type = FsWalkEnums::ItemTypeVirtualFileDownload;
    }

    processFileAnalyzeLocalInfo(item, path, localEntry, serverEntry, dbEntry, _queryServer);
}

namespace {

using Instruction = FsWalkEnums::SyncInstructions;

bool isAnyOf(Instruction instruction, std::initializer_list<Instruction> list)
{
    return std::find(list.begin(), list.end(), instruction) != list.end();
}

// Local times outside this range cannot be stored on the server.
bool isUnusableModtime(qint64 modtime)
{
    // Usable are the seconds from 1 to 4294967294; zero, negative times and the largest unsigned
    // 32-bit value are not.
    return modtime <= 0 || modtime >= maxUsableModtime;
}

ItemType typeOfLocalEntry(const LocalInfo &localEntry)
{
    return localEntry.isDirectory ? FsWalkEnums::ItemTypeDirectory : FsWalkEnums::ItemTypeFile;
}

qint64 nowMsecs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

// Null both without a virtual file system and with one in mode Off, so callers test a single
// pointer.
Vfs *ProcessDirectoryJob::activeVfs() const
{
    Vfs *vfs = _phase->_syncOptions._vfs.data();
    return vfs && vfs->mode() != Vfs::Off ? vfs : nullptr;
}

// Uses the checksum type named in the given header. On success the item's header holds the
// checksum of the local file, whether or not it equals the given one, so the caller still has to
// compare. On failure the item is left as it was.
bool ProcessDirectoryJob::computeLocalChecksum(const QByteArray &header, const QString &path, const SyncFileItemPtr &item)
{
    const QByteArray type = parseChecksumHeaderType(header);
    if (type.isEmpty())
        return false;
    const QByteArray checksum = ComputeChecksum::computeNowOnFile(path, type);
    if (checksum.isEmpty())
        return false;
    item->_checksumHeader = makeChecksumHeader(type, checksum);
    return true;
}

// Copies what the server says into the item and then splits by whether the journal knows the path.
// _modtime and _size are missing from the first block on purpose of the later steps: for a known
// path they stay the recorded ones until analyzeKnownServerEntry() finds a change.
void ProcessDirectoryJob::processFileAnalyzeRemoteInfo(const SyncFileItemPtr &item, PathTuple path, const LocalInfo &localEntry,
    const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry)
{
    item->_checksumHeader = serverEntry.checksumHeader;
    item->_fileId = serverEntry.fileId;
    item->_remotePerm = serverEntry.remotePerm;
    item->_isShared = serverEntry.remotePerm.hasPermission(RemotePermissions::IsShared) || serverEntry.sharedByMe;
    item->_sharedByMe = serverEntry.sharedByMe;
    item->_lastShareStateFetchedTimestamp = nowMsecs();
    item->_type = serverEntry.isDirectory ? FsWalkEnums::ItemTypeDirectory : FsWalkEnums::ItemTypeFile;
    item->_etag = serverEntry.etag;
    item->_directDownloadUrl = serverEntry.directDownloadUrl;
    item->_directDownloadCookies = serverEntry.directDownloadCookies;
    item->_encryptionStatus = serverEntry.isE2eEncrypted() ? EncryptionStatusEnums::ItemEncryptionStatus::Encrypted
                                                           : EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    item->_encryptedFileName.clear();
    if (!serverEntry.e2eMangledName.isEmpty())
        item->_encryptedFileName = serverEntry.e2eMangledName.mid(qMax(0, _phase->_remoteFolder.size() - 1));
    item->_locked = serverEntry.locked;
    item->_lockOwnerDisplayName = serverEntry.lockOwnerDisplayName;
    item->_lockOwnerId = serverEntry.lockOwnerId;
    item->_lockOwnerType = serverEntry.lockOwnerType;
    item->_lockEditorApp = serverEntry.lockEditorApp;
    item->_lockTime = serverEntry.lockTime;
    item->_lockTimeout = serverEntry.lockTimeout;

    // Comes before the comparisons, which need size, permissions, ETag and file id to mean
    // anything.
    if (reportMissingServerData(item, serverEntry))
        return;
    checkServerLock(path, serverEntry, dbEntry);

    if (dbEntry.isValid()) {
        analyzeKnownServerEntry(item, path, localEntry, serverEntry, dbEntry);
        return;
    }

    item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_NEW;
    item->_direction = SyncFileItem::Down;
    item->_modtime = serverEntry.modtime;
    item->_size = serverEntry.size;

    if (hasCaseClashRecord(item->_file)) {
        item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_IGNORE;
        return;
    }

    // A local entry of the same name rules out a move to this place, so the search by file id is
    // left out and the local analysis compares the two.
    if (localEntry.isValid()) {
        processNewServerEntry(item, path, localEntry, serverEntry, dbEntry);
        return;
    }

    bool waiting = false;
    bool stop = false;
    // Several records can share a file id. checkServerRename() returns true when the search is
    // over, and stop then makes the remaining callbacks do nothing, as the callback itself cannot
    // end the query.
    const bool queryOk = _phase->_statedb->getFileRecordsByFileId(serverEntry.fileId, [&](const SyncJournalFileRecord &base) {
        if (!stop)
            stop = checkServerRename(item, path, localEntry, serverEntry, dbEntry, base, &waiting);
    });
    if (!queryOk) {
        dbError();
        return;
    }
    // The answer to the ETag request goes on with this item; continuing here as well would report
    // it twice.
    if (waiting)
        return;
    // Still NEW, so no record was accepted as the source of a move. After an applied rename the
    // instruction is RENAME, and the local analysis goes on with the changed path.
    if (item->_instruction == FsWalkEnums::FSWALK_INSTRUCTION_NEW) {
        processNewServerEntry(item, path, localEntry, serverEntry, dbEntry);
        return;
    }
    processFileAnalyzeLocalInfo(item, path, localEntry, serverEntry, dbEntry, _queryServer);
}

// A size of -1 stands for a reply without one, so an empty file of size 0 passes. What is missing
// is joined into one message, for instance "size, ETag", and the entry ends as an error with
// neither side touched.
bool ProcessDirectoryJob::reportMissingServerData(const SyncFileItemPtr &item, const RemoteInfo &serverEntry)
{
    QStringList missing;
    if (serverEntry.size == -1)
        missing << tr("size");
    if (serverEntry.remotePerm.isNull())
        missing << tr("permission");
    if (serverEntry.etag.isEmpty())
        missing << QStringLiteral("ETag");
    if (serverEntry.fileId.isEmpty())
        missing << tr("file id");
    if (missing.isEmpty())
        return false;

    item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_ERROR;
    item->_errorString = tr("Server reported no %1").arg(missing.join(QStringLiteral(", ")));
    _childIgnored = true;
    Q_EMIT _phase->itemDiscovered(item);
    return true;
}

// Keeps the lock in the journal in step with the listing. An unlocked entry is compared as an
// empty lock, so the end of a lock is written too, while an equal lock costs no write. Time, size
// and inode are passed back as recorded.
void ProcessDirectoryJob::rememberListedLock(const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry)
{
    SyncJournalFileLockInfo listed;
    listed._locked = serverEntry.locked == SyncFileItem::LockedItem;
    if (listed._locked) {
        listed._lockOwnerDisplayName = serverEntry.lockOwnerDisplayName;
        listed._lockOwnerId = serverEntry.lockOwnerId;
        listed._lockOwnerType = serverEntry.lockOwnerType;
        listed._lockEditorApp = serverEntry.lockEditorApp;
        listed._lockTime = serverEntry.lockTime;
        listed._lockTimeout = serverEntry.lockTimeout;
    }
    const SyncJournalFileLockInfo &known = dbEntry._lockInfo;
    if (!dbEntry.isValid() || dbEntry.isDirectory()
        || (known._locked == listed._locked && known._lockTime == listed._lockTime
            && known._lockTimeout == listed._lockTimeout && known._lockOwnerId == listed._lockOwnerId))
        return;
    // Later runs that do not list the folder take the item from its record: the lock's end
    // then still tells how long a refusal for it lasts.
    if (!_phase->_statedb->updateLocalMetadata(dbEntry.path(), dbEntry._modtime, dbEntry._fileSize, dbEntry._inode, listed))
        qCWarning(lcDisco) << "Could not keep the listed lock of" << dbEntry.path();
}

void ProcessDirectoryJob::checkServerLock(const PathTuple &path, const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry)
{
    rememberListedLock(serverEntry, dbEntry);
    if (serverEntry.locked == SyncFileItem::LockedItem) {
        const qint64 expiry = serverEntry.lockTime + serverEntry.lockTimeout;
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        // A lock that ran out before the last run had its follow-up then; asking again would
        // re-run every few seconds for as long as the server keeps reporting it.
        if (expiry < now && expiry <= _lastSyncTimestamp) {
            qCInfo(lcDisco) << "File:" << path._original << "has a lock that expired before the last sync run";
            return;
        }
        // One second past the end, so that the run finds the lock expired: taken at 1000 for 600
        // seconds and seen at 1500, it ends at 1600 and the wait is 101 seconds, or
        // minLockWaitSecs if that is more.
        const qint64 wait = qMax<qint64>(expiry - now + 1, Protocol::minLockWaitSecs);
        qCDebug(lcDisco) << "File:" << path._original << "is locked." << "Lock expires in:" << wait << "seconds."
                         << "A sync run will be scheduled for around that time.";
        _phase->_anotherSyncNeeded = true;
        _phase->_filesNeedingScheduledSync.insert(path._original, wait);
        return;
    }
    // Locked in the record but no longer on the server, so the run planned for the lock's end is
    // called off.
    if (dbEntry._lockInfo._locked) {
        qCInfo(lcDisco) << "File:" << path._original << "is unlocked and a scheduled sync is no longer needed."
                        << "Will remove scheduled sync if there is one.";
        _phase->_filesToUnschedule.append(path._original);
    }
}

bool ProcessDirectoryJob::hasCaseClashRecord(const QString &file)
{
    const ConflictRecord record = _phase->_statedb->caseConflictRecordByBasePath(file);
    if (!record.isValid() || !record.path.contains("(case clash from"))
        return false;
    qCInfo(lcDisco) << "should ignore" << file << "has already a case clash conflict record" << record.path;
    return true;
}

// Compares the listed entry with its record, one kind of difference after another: type, a
// requested download, ETag, time, then permissions, id or an old size. With no difference the
// instruction stays as it is, and the folder below is normally read from the journal. This keeps
// an unchanged tree cheap, as a folder's ETag stands for its contents.
void ProcessDirectoryJob::analyzeKnownServerEntry(const SyncFileItemPtr &item, const PathTuple &path, const LocalInfo &localEntry,
    const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry)
{
    // A placeholder shows the size of the clear content, while the server's blob also carries the
    // tag. A record that holds the blob's full size is from the older scheme: with a tag of t
    // bytes and a blob of 1000 the item gets 1000 - t.
    const bool isE2ePlaceholder = dbEntry.isVirtualFile() && !dbEntry._e2eMangledName.isEmpty();
    const bool isTaggedPlaceholder = isE2ePlaceholder && serverEntry.size >= Protocol::e2eTagSize;
    const qint64 sizeForItem = isTaggedPlaceholder ? serverEntry.size - Protocol::e2eTagSize : serverEntry.size;
    const bool sizeMigration = isTaggedPlaceholder && dbEntry._fileSize == serverEntry.size;

    // A folder another device encrypted is listed, so that its metadata names what it holds.
    const bool becameEncrypted = serverEntry.isDirectory && serverEntry.isE2eEncrypted() && recordEncryptedOnServer(dbEntry.path());
    auto downWithServerTime = [&] {
        item->_direction = SyncFileItem::Down;
        item->_modtime = serverEntry.modtime;
        item->_size = sizeForItem;
    };

    if (serverEntry.isDirectory != dbEntry.isDirectory()) {
        item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_TYPE_CHANGE;
        downWithServerTime();
    } else if ((dbEntry._type == FsWalkEnums::ItemTypeVirtualFileDownload
                   || localEntry.type == FsWalkEnums::ItemTypeVirtualFileDownload)
        && (localEntry.isValid() || _queryLocal == ParentNotChanged)) {
        // What is fetched is the listed file, which may have changed since the placeholder was made.
        item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_SYNC;
        downWithServerTime();
        item->_type = FsWalkEnums::ItemTypeVirtualFileDownload;
    } else if (dbEntry._etag != serverEntry.etag || becameEncrypted) {
        downWithServerTime();
        // A folder has nothing to transfer itself. Its record is updated, and its contents are
        // listed because _queryServer is passed on at the end.
        if (serverEntry.isDirectory)
            item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_UPDATE_METADATA;
        else if (!localEntry.isValid() && _queryLocal != ParentNotChanged)
            item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_NEW; // deleted locally, changed on the server
        else
            item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_SYNC;
    } else if (dbEntry._modtime != serverEntry.modtime && localEntry.size == dbEntry._fileSize
        && dbEntry._fileSize == serverEntry.size) {
        // Same ETag and same sizes but another time: the content did not change, so just the
        // metadata is taken over.
        item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_UPDATE_METADATA;
        downWithServerTime();
        // A folder whose ETag is the one recorded has nothing new below it, whatever its time says.
        if (serverEntry.isDirectory) {
            processFileAnalyzeLocalInfo(item, path, localEntry, serverEntry, dbEntry, encryptedFolderMigrationMode(serverEntry, dbEntry));
            return;
        }
    } else if (dbEntry._remotePerm != serverEntry.remotePerm || dbEntry._fileId != serverEntry.fileId || sizeMigration) {
        item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_UPDATE_METADATA;
        item->_direction = SyncFileItem::Down;
        if (sizeMigration) {
            qCDebug(lcDisco) << "Migrating the E2EE VFS placeholder " << path._original << " from older version. The old size is "
                             << item->_size << ". The new size is " << sizeForItem;
            item->_size = sizeForItem;
        }
    } else {
        processFileAnalyzeLocalInfo(item, path, localEntry, serverEntry, dbEntry, encryptedFolderMigrationMode(serverEntry, dbEntry));
        return;
    }
    processFileAnalyzeLocalInfo(item, path, localEntry, serverEntry, dbEntry, _queryServer);
}

// Chooses how the server side below an unchanged folder is read, which is normally from the
// journal. An encrypted folder whose records still count the tag in placeholder sizes is listed
// instead, so that analyzeKnownServerEntry() can correct them.
ProcessDirectoryJob::QueryMode ProcessDirectoryJob::encryptedFolderMigrationMode(const RemoteInfo &serverEntry,
    const SyncJournalFileRecord &dbEntry)
{
    if (!activeVfs() || !dbEntry.isDirectory() || !dbEntry.isE2eEncrypted())
        return ParentNotChanged;

    qint64 sum = 0;
    const bool ok = _phase->_statedb->listFilesInPath(dbEntry._path, [&sum](const SyncJournalFileRecord &record) {
        if (record._type == FsWalkEnums::ItemTypeFile || record._type == FsWalkEnums::ItemTypeVirtualFileDehydration)
            sum += record._fileSize + Protocol::e2eTagSize;
        else if (record.isVirtualFile())
            sum += record._fileSize;
    });
    // Ordinary files are recorded without the tag, so it was added; placeholders went in as
    // recorded. With a tag of t, a file of 100 and an old placeholder recorded as 200 + t give 300
    // + 2t, the folder's size on the server. Once the placeholder is corrected to 200 the sum
    // falls short and the folder counts as unchanged.
    if (!ok || sum == 0 || sum != serverEntry.sizeOfFolder)
        return ParentNotChanged;
    qCInfo(lcDisco) << "Migration of E2EE folder " << dbEntry.path()
                    << " from older version to the one, supporting the implicit VFS hydration.";
    return NormalQuery;
}

void ProcessDirectoryJob::processNewServerEntry(const SyncFileItemPtr &item, PathTuple path, const LocalInfo &localEntry,
    const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry)
{
    if (serverEntry.isDirectory) {
        // Counted before the question is asked, so that processSubJobs() does not end this folder
        // while the answer is out.
        ++_pendingAsyncJobs;
        // The answer may come after this job was deleted, hence the guarded pointer. The lambda
        // copies the entries too, because the map they come from lives just as long as process().
        QPointer<ProcessDirectoryJob> self(this);
        _phase->checkSelectiveSyncNewFolder(path._server, serverEntry.remotePerm, [=](bool heldBack) {
            if (!self)
                return;
            --_pendingAsyncJobs;
            // A folder that is held back gets no item from here and is not entered.
            if (!heldBack)
                processFileAnalyzeLocalInfo(item, path, localEntry, serverEntry, dbEntry, _queryServer);
            _phase->scheduleMoreJobsLater();
        });
        return;
    }

    Vfs *vfs = activeVfs();
    // A new file becomes a placeholder unless something speaks for its content: a local file
    // already there, a pin that keeps it local, or its being a link file or an exclude file.
    if (vfs && !localEntry.isValid() && item->_type == FsWalkEnums::ItemTypeFile && !FileSystem::isLnkFile(item->_file)
        && _pinState != PinState::AlwaysLocal && !FileSystem::isExcludeFile(item->_file)) {
        item->_type = FsWalkEnums::ItemTypeVirtualFile;
        if (isVfsWithSuffix())
            addVirtualFileSuffix(path._original);
    }
    // A placeholder never holds the tag, so its size stays the same whichever way it is hydrated.
    if (vfs && !item->_encryptedFileName.isEmpty())
        item->_size = serverEntry.size - Protocol::e2eTagSize;
    processFileAnalyzeLocalInfo(item, path, localEntry, serverEntry, dbEntry, _queryServer);
}

// Tests one record with the new entry's file id as the source of a move. False means that this
// record does not explain the entry and another may be tried. True ends the search: the rename was
// applied, an answer is awaited, or the entry is to be treated as new.
bool ProcessDirectoryJob::checkServerRename(const SyncFileItemPtr &item, PathTuple &path, const LocalInfo &localEntry,
    const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry, const SyncJournalFileRecord &base, bool *waiting)
{
    if (!base.isValid())
        return false;
    if (base._type == FsWalkEnums::ItemTypeVirtualFileDownload) {
        item->_type = FsWalkEnums::ItemTypeVirtualFileDownload;
        return true;
    }
    if (base._type == FsWalkEnums::ItemTypeVirtualFileDehydration)
        return true; // deleted and downloaded anew instead
    if (base.isDirectory() != item->isDirectory()) {
        qCInfo(lcDisco) << "file types different, not a rename";
        return true;
    }
    // A folder's ETag may change with its contents, so this test is for files alone.
    if (!serverEntry.isDirectory && base._etag != serverEntry.etag) {
        qCInfo(lcDisco) << "file etag different, not a rename";
        return true;
    }
    const QString originalPath = base.path();
    if (_phase->isRenamed(originalPath)) {
        qCInfo(lcDisco) << "folder already has a rename entry, skipping";
        return false;
    }
    if (!base._e2eMangledName.isEmpty()) {
        qCWarning(lcDisco) << "Encrypted file can not rename";
        return true;
    }

    // A parent may have been renamed here in this run: the record says "old/x" while the file now
    // lies at "new/x", and that is where the disk has to be asked.
    const QString adjustedOriginalPath = _phase->adjustRenamedPath(originalPath, SyncFileItem::Up);
    const QString localOriginal = _phase->_localDir + adjustedOriginalPath;
    if (!item->isDirectory()) {
        fswalk_file_stat_s stat;
        if (fswalk_vio_local_stat(localOriginal, &stat) != 0) {
            qCInfo(lcDisco) << "Local file does not exist anymore." << adjustedOriginalPath;
            return false;
        }
        // A file edited since the last sync is not moved along, because its content is no longer
        // what the record describes. The new name is fetched on its own instead.
        if (stat.modtime != base._modtime || stat.size != base._fileSize || stat.type == FsWalkEnums::ItemTypeDirectory) {
            qCInfo(lcDisco) << "File has changed locally, not a rename." << originalPath;
            return false;
        }
    } else if (!QFileInfo(localOriginal).isDir()) {
        qCInfo(lcDisco) << "Local directory does not exist anymore." << adjustedOriginalPath;
        return false;
    }

    if (base.isVirtualFile())
        item->_type = FsWalkEnums::ItemTypeVirtualFile;

    // The old path was already found missing in this run and stood as a deletion. Taking that back
    // proves the move, so the server need not be asked.
    if (_phase->findAndCancelDeletedJob(originalPath).first) {
        applyServerRename(item, path, base);
        return true;
    }

    // The old path may still be on the server (a copy, not a move): ask before renaming.
    *waiting = true;
    // From here on the answer finishes the item, and the count keeps the folder open until then.
    // The lambda holds copies of the entries and of path, since process() and its map are gone by
    // that time.
    ++_pendingAsyncJobs;
    auto *job = new RequestEtagJob(_phase->_account, _phase->_remoteFolder + originalPath, this);
    connect(job, &RequestEtagJob::finishedWithResult, this,
        [=](const HttpResult<QByteArray> &etag) mutable {
            --_pendingAsyncJobs;
            _phase->scheduleMoreJobsLater();
            // A 404 is what proves the move; if the old path still answers, the entry is a copy
            // and is treated as new. isRenamed() is asked again because another entry may have
            // claimed the old path while the request was out.
            const bool oldPathGone = !etag && etag.error().code == httpNotFound;
            if (!oldPathGone || _phase->isRenamed(originalPath)) {
                processNewServerEntry(item, path, localEntry, serverEntry, dbEntry);
                return;
            }
            // The old path may have been noted as a deletion in the meantime, which must not be
            // carried out next to the rename.
            _phase->findAndCancelDeletedJob(originalPath);
            applyServerRename(item, path, base);
            processFileFinalize(item, path, item->isDirectory(), NormalQuery, _queryServer);
        });
    job->start();
    return true;
}

// Turns the item into a move on the disk, from where the file lies now, local renames of parents
// included, to the listed path. Time and inode come from the record, as the file itself stays the
// same. The original and local paths go back to the old place, so that a folder's children are
// looked up there in the journal and on the disk.
void ProcessDirectoryJob::applyServerRename(const SyncFileItemPtr &item, PathTuple &path, const SyncJournalFileRecord &base)
{
    const QString originalPath = base.path();
    const QString adjustedOriginalPath = _phase->adjustRenamedPath(originalPath, SyncFileItem::Up);
    _phase->_renamedItemsRemote.insert(originalPath, path._target);

    item->_modtime = base._modtime;
    item->_inode = base._inode;
    item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_RENAME;
    item->_direction = SyncFileItem::Down;
    item->_renameTarget = path._target;
    item->_file = adjustedOriginalPath;
    item->_originalFile = originalPath;
    path._original = originalPath;
    path._local = adjustedOriginalPath;
    qCInfo(lcDisco) << "Rename detected (down) " << item->_file << " -> " << item->_renameTarget;
}

// Second half of the analysis: sets what the server side gave so far against the disk. A missing
// server entry is read by mode: in a folder that was not listed, an entry in the journal counts as
// present on the server. Without a server entry nothing below can be on the server either.
void ProcessDirectoryJob::processFileAnalyzeLocalInfo(const SyncFileItemPtr &item, PathTuple path, const LocalInfo &localEntry,
    const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry, QueryMode recurseQueryServer)
{
    const bool noServerEntry = _queryServer == ParentNotChanged ? !dbEntry.isValid() : !serverEntry.isValid();
    if (noServerEntry)
        recurseQueryServer = ParentDontExist;

    // Read from the instruction that the remote analysis left. An update of metadata is not among
    // them, as it leaves the content alone.
    bool serverModified = isAnyOf(item->_instruction,
        { FsWalkEnums::FSWALK_INSTRUCTION_NEW, FsWalkEnums::FSWALK_INSTRUCTION_SYNC, FsWalkEnums::FSWALK_INSTRUCTION_RENAME,
            FsWalkEnums::FSWALK_INSTRUCTION_TYPE_CHANGE });
    qCDebug(lcDisco) << "File" << item->_file << "- servermodified:" << serverModified << "noServerEntry:" << noServerEntry;

    // A server change of a placeholder only updates the placeholder.
    if (serverModified && item->_type != FsWalkEnums::ItemTypeVirtualFileDownload
        && (localEntry.isVirtualFile || (_queryLocal == ParentNotChanged && dbEntry.isVirtualFile()))) {
        item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_UPDATE_METADATA;
        item->_type = FsWalkEnums::ItemTypeVirtualFile;
        // Cleared so that the placeholder neither ends as a conflict nor marks the parent folder
        // as modified.
        serverModified = false;
    }
    if (dbEntry.isVirtualFile() && (!localEntry.isValid() || localEntry.isVirtualFile)
        && item->_type != FsWalkEnums::ItemTypeVirtualFileDownload)
        item->_type = FsWalkEnums::ItemTypeVirtualFile;
    if (serverModified)
        _childModified = true;

    const LocalContext ctx { item, localEntry, serverEntry, dbEntry, noServerEntry, serverModified };
    if (!localEntry.isValid()) {
        if (!analyzeMissingLocalEntry(ctx, path))
            return;
    } else {
        item->_inode = localEntry.inode;
        // Four cases for an entry on the disk: known to the journal, a placeholder the journal
        // does not know, new on both sides and so a conflict, and new here alone.
        if (dbEntry.isValid()) {
            analyzeKnownLocalEntry(ctx, path);
        } else if (localEntry.isVirtualFile && !noServerEntry) {
            // The server side already made this a placeholder update.
            SKV_ASSERT(item->_instruction == FsWalkEnums::FSWALK_INSTRUCTION_UPDATE_METADATA);
            SKV_ASSERT(item->_type == FsWalkEnums::ItemTypeVirtualFile);
        } else if (serverModified) {
            processFileConflict(item, path, localEntry, serverEntry, dbEntry);
        } else {
            // Finishes the item itself, in some cases after an answer from the server, so
            // finishLocalAnalysis() must not follow here.
            processNewLocalEntry(ctx, path, recurseQueryServer);
            return;
        }
    }
    finishLocalAnalysis(item, path, localEntry, serverEntry, recurseQueryServer);
}

// Decides about a name without a local entry; false means that no item results. Where no branch
// applies the instruction of the remote analysis stands, so a file deleted here but changed on the
// server is fetched again.
bool ProcessDirectoryJob::analyzeMissingLocalEntry(const LocalContext &ctx, const PathTuple &path)
{
    const SyncFileItemPtr &item = ctx.item;
    const SyncJournalFileRecord &dbEntry = ctx.dbEntry;

    if (_queryLocal == ParentNotChanged && dbEntry.isValid()) {
        // Not listed locally: counts as unchanged.
        if (ctx.noServerEntry) {
            // With a valid record this holds just where the server side was not taken from the
            // journal, so the entry is really missing there.
            item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_REMOVE;
            item->_direction = SyncFileItem::Down;
        } else if (dbEntry._type == FsWalkEnums::ItemTypeVirtualFileDehydration) {
            item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_SYNC;
            item->_direction = SyncFileItem::Down;
            item->_type = FsWalkEnums::ItemTypeVirtualFileDehydration;
        }
    } else if (ctx.noServerEntry) {
        qCInfo(lcDisco) << "Stale DB entry";
        // Gone on both sides, so the record is what is left; the flag takes the records below a
        // folder as well. No item is reported, as neither side needs a change.
        if (!_phase->_statedb->deleteFileRecord(path._original, true)) {
            Q_EMIT _phase->fatalError(tr("Error while deleting file record %1 from the database").arg(path._original),
                ErrorCategory::GenericError);
            qCWarning(lcDisco) << "Failed to delete a file record from the local DB" << path._original;
        }
        return false;
    } else if (dbEntry._type == FsWalkEnums::ItemTypeVirtualFile && isVfsWithSuffix()) {
        // Deleting a placeholder never deletes server data: it comes back.
        item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_NEW;
        item->_direction = SyncFileItem::Down;
        item->_type = FsWalkEnums::ItemTypeVirtualFile;
    } else if (!ctx.serverModified && !item->_serverHasIgnoredChildren) {
        // Gone here and unchanged on the server, so the deletion goes up. A folder with children
        // ignored on the server side is kept, since deleting it would take them along.
        item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_REMOVE;
        item->_direction = SyncFileItem::Up;
    }
    return true;
}

// Decides about a name that the disk and the journal both know. Time and size tell whether a file
// changed; its content is read just for mail files. The branches go from placeholders and
// unchanged entries over a lost suffix and conflicts to the changes that are sent.
void ProcessDirectoryJob::analyzeKnownLocalEntry(const LocalContext &ctx, PathTuple &path)
{
    const SyncFileItemPtr &item = ctx.item;
    const LocalInfo &localEntry = ctx.localEntry;
    const SyncJournalFileRecord &dbEntry = ctx.dbEntry;
    const bool typeChange = localEntry.isDirectory != dbEntry.isDirectory();
    const bool unchanged = dbEntry._modtime == localEntry.modtime && dbEntry._fileSize == localEntry.size;

    if (!typeChange && localEntry.isVirtualFile) {
        if (ctx.noServerEntry) {
            item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_REMOVE;
            item->_direction = SyncFileItem::Down;
        } else if (!dbEntry.isVirtualFile() && isVfsWithSuffix()) {
            if (unchanged) {
                qCInfo(lcDisco) << "Base file was renamed to virtual file:" << item->_file;
                item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_SYNC;
                item->_direction = SyncFileItem::Down;
                item->_type = FsWalkEnums::ItemTypeVirtualFileDehydration;
                // File and target both get the suffixed name, because the file already lies there.
                // processFileFinalize() leaves a target that is already set alone.
                addVirtualFileSuffix(item->_file);
                item->_renameTarget = item->_file;
            } else {
                qCInfo(lcDisco) << "Virtual file with non-virtual db entry, ignoring:" << item->_file;
                item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_IGNORE;
            }
        }
    } else if (!typeChange && (unchanged || localEntry.isDirectory)) {
        // A folder gets here whatever its time and size, as its contents are judged one by one in
        // a job of its own.
        if (ctx.noServerEntry) {
            item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_REMOVE;
            item->_direction = SyncFileItem::Down;
        } else if (dbEntry._type == FsWalkEnums::ItemTypeVirtualFileDehydration
            || localEntry.type == FsWalkEnums::ItemTypeVirtualFileDehydration) {
            item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_SYNC;
            item->_direction = SyncFileItem::Down;
            item->_type = FsWalkEnums::ItemTypeVirtualFileDehydration;
        } else if (!ctx.serverModified
            && (dbEntry._inode != localEntry.inode
                || (_phase->_syncOptions._vfs && _phase->_syncOptions._vfs->needsMetadataUpdate(*item)))) {
            // The same file under another inode, after a restore from a backup for instance. The
            // record has to learn the new inode, because processNewLocalEntry() finds moved files
            // by it.
            item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_UPDATE_METADATA;
            item->_direction = SyncFileItem::Down;
        }
    } else if (!typeChange && isVfsWithSuffix() && dbEntry.isVirtualFile() && !localEntry.isVirtualFile
        && dbEntry._inode == localEntry.inode && dbEntry._modtime == localEntry.modtime && localEntry.size == 1) {
        // The placeholder lost its suffix: the user asks for the file.
        item->_direction = SyncFileItem::Down;
        if (ctx.noServerEntry) {
            item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_REMOVE;
            item->_type = FsWalkEnums::ItemTypeFile;
        } else {
            item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_SYNC;
            item->_type = FsWalkEnums::ItemTypeVirtualFileDownload;
            // What lies on the disk is the one-byte placeholder, so that is the size before the
            // download.
            item->_previousSize = 1;
        }
    } else if (ctx.serverModified || (isVfsWithSuffix() && dbEntry.isVirtualFile())) {
        // Changed here as well as on the server or, in suffix mode, changed under a record that
        // still says virtual.
        processFileConflict(item, path, localEntry, ctx.serverEntry, dbEntry);
    } else if (typeChange) {
        item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_TYPE_CHANGE;
        item->_direction = SyncFileItem::Up;
        // The header came from the record or the server and does not describe what goes up now.
        item->_checksumHeader.clear();
        item->_size = localEntry.size;
        item->_modtime = localEntry.modtime;
        item->_type = typeOfLocalEntry(localEntry);
        _childModified = true;
    } else if (dbEntry._modtime > 0 && isUnusableModtime(localEntry.modtime) && dbEntry._fileSize == localEntry.size) {
        // Only the local time is broken: keep the journal's and upload nothing.
        qCDebug(lcDisco) << "Local file has an invalid modification time, keeping the journal's" << item->_file;
        item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_UPDATE_METADATA;
        item->_direction = SyncFileItem::Down;
        item->_size = localEntry.size > 0 ? localEntry.size : dbEntry._fileSize;
        item->_modtime = dbEntry._modtime;
        item->_previousModtime = dbEntry._modtime;
        item->_type = typeOfLocalEntry(localEntry);
        _childModified = true;
    } else {
        // A file edited here and deleted on the server goes up as a new one, so the edit is not
        // lost; otherwise it replaces the server's version.
        item->_instruction = ctx.noServerEntry ? FsWalkEnums::FSWALK_INSTRUCTION_NEW : FsWalkEnums::FSWALK_INSTRUCTION_SYNC;
        item->_direction = SyncFileItem::Up;
        item->_checksumHeader.clear();
        item->_size = localEntry.size;
        item->_modtime = localEntry.modtime;
        _childModified = true;
        checkUnchangedMailFile(item, path, dbEntry, localEntry);
    }
}

void ProcessDirectoryJob::checkUnchangedMailFile(const SyncFileItemPtr &item, const PathTuple &path,
    const SyncJournalFileRecord &dbEntry, const LocalInfo &localEntry)
{
    // Mail programs touch their files without changing them.
    if (!path._original.endsWith(QLatin1String(".eml"), Qt::CaseInsensitive) || dbEntry._fileSize != localEntry.size
        || dbEntry._checksumHeader.isEmpty())
        return;
    // Reading the file comes after the cheap tests. With equal checksums just the metadata is
    // updated; with different ones the upload stands, and the item already holds the fresh
    // checksum.
    if (!computeLocalChecksum(dbEntry._checksumHeader, _phase->_localDir + path._local, item)
        || item->_checksumHeader != dbEntry._checksumHeader)
        return;
    qCInfo(lcDisco) << "NOTE: Checksums are identical, file did not actually change: " << path._local;
    item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_UPDATE_METADATA;
}

// Finds out whether a name unknown to the journal and the server is a new file or the new place of
// a known one. The item is first filled as an upload; then the inode leads to a possible old
// record. A move is applied at once if the old path was already found deleted, else after the
// server has answered.
void ProcessDirectoryJob::processNewLocalEntry(const LocalContext &ctx, PathTuple path, QueryMode recurseQueryServer)
{
    const SyncFileItemPtr &item = ctx.item;
    const LocalInfo &localEntry = ctx.localEntry;

    item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_NEW;
    item->_direction = SyncFileItem::Up;
    item->_checksumHeader.clear();
    item->_size = localEntry.size;
    item->_modtime = localEntry.modtime;
    item->_type = localEntry.isDirectory ? FsWalkEnums::ItemTypeDirectory
        : localEntry.isVirtualFile       ? FsWalkEnums::ItemTypeVirtualFile
                                         : FsWalkEnums::ItemTypeFile;
    _childModified = true;

    if (hasCaseClashRecord(item->_file)) {
        item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_IGNORE;
        return;
    }

    // A move within one file system keeps the inode, which makes it the key of the search. Without
    // a match base stays invalid and isLocalMove() says no.
    SyncJournalFileRecord base;
    if (!_phase->_statedb->getFileRecordByInode(localEntry.inode, &base)) {
        dbError();
        return;
    }

    auto finishAsNew = [&] {
        checkNewLocalPlaceholder(item, path, localEntry);
        finishLocalAnalysis(item, path, localEntry, ctx.serverEntry, recurseQueryServer);
    };

    if (!isLocalMove(item, path, localEntry, base)) {
        if (base.isE2eEncrypted())
            item->_encryptionStatus = EncryptionStatusEnums::fromDbEncryptionStatus(base._e2eEncryptionStatus);
        finishAsNew();
        return;
    }

    const QString originalPath = base.path();
    const MovePermissionResult perms = checkMovePermissions(base._remotePerm, originalPath, item->isDirectory());
    // A move the server would refuse is sent as a new file instead. If the folder takes no new
    // entry either, nothing can arrive there, so keepMoveSource() sees to it that the old place is
    // not deleted on the server.
    if (!perms.sourceOk || !perms.destinationOk) {
        qCInfo(lcDisco) << "Move without permission to rename base file, "
                        << "source:" << perms.sourceOk << ", target:" << perms.destinationOk
                        << ", targetNew:" << perms.destinationNewOk;
        if (!perms.destinationNewOk)
            keepMoveSource(originalPath);
        finishAsNew();
        return;
    }

    const auto deleted = _phase->findAndCancelDeletedJob(originalPath);
    if (deleted.first) {
        // The cancelled deletion comes with an ETag for the old path. If it equals the recorded
        // one, nothing below has changed and the children come from the journal; otherwise they
        // are listed.
        recurseQueryServer = deleted.second == base._etag ? ParentNotChanged : NormalQuery;
        applyLocalRename(item, path, base);
        finishLocalAnalysis(item, path, localEntry, ctx.serverEntry, recurseQueryServer);
        return;
    }

    // The server must confirm that the old path is still what the journal knows.
    ++_pendingAsyncJobs;
    // Has to be the path the server uses now: parents renamed there in this run are taken into
    // account, and the suffix, which exists just on this side, is cut off.
    QString serverOriginalPath = _phase->adjustRenamedPath(originalPath, SyncFileItem::Down);
    if (base.isVirtualFile() && isVfsWithSuffix())
        chopVirtualFileSuffix(serverOriginalPath);
    auto *job = new RequestEtagJob(_phase->_account, _phase->_remoteFolder + serverOriginalPath, this);
    connect(job, &RequestEtagJob::finishedWithResult, this,
        [=](const HttpResult<QByteArray> &etag) mutable {
            if (!etag && etag.error().code != httpNotFound && !_phase->isRenamed(originalPath)) {
                holdUncheckedRename(item, originalPath, etag.error());
                processFileFinalize(item, path, false, NormalQuery, recurseQueryServer);
            } else if (!etag || (*etag != base._etag && !item->isDirectory()) || _phase->isRenamed(originalPath)
                || (isAnyParentBeingRestored(originalPath) && !isRename(originalPath))) {
                qCInfo(lcDisco) << "Can't rename because the etag has changed or the directory is gone or we are "
                                   "restoring one of the file's parents."
                                << originalPath;
                // No move after all, so the item keeps the upload set up before the request. A
                // placeholder has no content to send and needs a decision of its own.
                checkNewLocalPlaceholder(item, path, localEntry);
            } else {
                _phase->findAndCancelDeletedJob(originalPath);
                applyLocalRename(item, path, base);
                // An equal ETag lets a moved folder's children come from the journal; another one
                // means that something below has changed, and the folder is listed.
                recurseQueryServer = *etag == base._etag ? ParentNotChanged : NormalQuery;
            }
            processFileFinalize(item, path, item->isDirectory(), NormalQuery, recurseQueryServer);
            --_pendingAsyncJobs;
            _phase->scheduleMoreJobsLater();
        });
    job->start();
}

// Turns the item into a soft error without a direction and notes the old path in the phase, so
// that a removal of it is not carried out either. Both names stay as they are until a later run
// gets an answer.
void ProcessDirectoryJob::holdUncheckedRename(const SyncFileItemPtr &item, const QString &originalPath, const HttpError &error)
{
    // Without an answer the old path may still be the file or may be gone: treating the item
    // as new would wipe a placeholder here and delete the server's file there.
    qCInfo(lcDisco) << "Could not check the source of a rename, keeping both names" << originalPath << "->" << item->_file
                    << error.code << error.message;
    _phase->keepUncheckedRenameSource(originalPath);
    item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_ERROR;
    item->_direction = SyncFileItem::None;
    item->_status = SyncFileItem::SoftError;
    item->_httpErrorCode = error.code;
    item->_errorString = tr("Could not ask the server whether this was moved from %1; it is tried again later").arg(originalPath);
    _childIgnored = true;
}

void ProcessDirectoryJob::keepMoveSource(const QString &originalPath)
{
    // The old place was already noted as deleted. That is taken back and its records are
    // forgotten, so the next run finds it on the server as something new and fetches it again.
    if (_phase->findAndCancelDeletedJob(originalPath).first) {
        qCInfo(lcDisco) << "Undid remove instruction on source" << originalPath;
        if (!_phase->_statedb->deleteFileRecord(originalPath, true))
            qCWarning(lcDisco) << "Failed to delete a file record from the local DB" << originalPath;
        _phase->_statedb->schedulePathForRemoteDiscovery(originalPath);
        _phase->_anotherSyncNeeded = true;
        return;
    }
    qCInfo(lcDisco) << "Preventing future remove on source" << originalPath;
    // The old place has not been reached yet, so its deletion is forbidden in advance. The slash
    // at the end lets checkRemovePermission() match "a/b" and what lies below it, but not "a/bc".
    _phase->_forbiddenDeletes[originalPath + QLatin1Char('/')] = true;
}

// A matching inode is a hint and no proof, as inodes are used again. So the type has to agree, for
// an ordinary file time and size too, the old path must be gone from the disk, and no other entry
// may have claimed the record. Nothing from or in an encrypted tree is taken for a move.
bool ProcessDirectoryJob::isLocalMove(const SyncFileItemPtr &item, const PathTuple &path, const LocalInfo &localEntry,
    const SyncJournalFileRecord &base)
{
    if (!base.isValid()) {
        qCInfo(lcDisco) << "Not a move, no item in db with inode" << localEntry.inode;
        return false;
    }
    if (base.isE2eEncrypted() || isInsideEncryptedTree())
        return false;
    if (base.isDirectory() != item->isDirectory()) {
        qCInfo(lcDisco) << "Not a move, types don't match" << base._type << item->_type << localEntry.type;
        return false;
    }
    if (!localEntry.isDirectory && !base.isVirtualFile()
        && (base._modtime != localEntry.modtime || base._fileSize != localEntry.size)) {
        qCInfo(lcDisco) << "Not a move, mtime or size differs, "
                        << "modtime:" << base._modtime << localEntry.modtime << ", "
                        << "size:" << base._fileSize << localEntry.size;
        return false;
    }

    const QString originalPath = base.path();
    fswalk_file_stat_s stat;
    // On a disk that keeps but ignores case, "a.txt" still answers after its rename to "A.txt", so
    // the old name seeming to exist does not speak against such a move.
    const bool caseOnlyRename = _phase->_syncOptions._fsCasePreserving && originalPath.compare(path._local, Qt::CaseInsensitive) == 0
        && originalPath != path._local;
    if (fswalk_vio_local_stat(_phase->_localDir + originalPath, &stat) == 0 && !caseOnlyRename) {
        qCInfo(lcDisco) << "Not a move, base file still exists at" << originalPath;
        return false;
    }

    if (!base._checksumHeader.isEmpty() && item->_type == FsWalkEnums::ItemTypeFile && base._type == FsWalkEnums::ItemTypeFile
        && computeLocalChecksum(base._checksumHeader, _phase->_localDir + path._original, item)) {
        qCInfo(lcDisco) << "checking checksum of potential rename " << path._original << item->_checksumHeader
                        << base._checksumHeader;
        if (item->_checksumHeader != base._checksumHeader) {
            qCInfo(lcDisco) << "Not a move, checksums differ";
            return false;
        }
    }

    if (_phase->isRenamed(originalPath)) {
        qCInfo(lcDisco) << "Not a move, base path already renamed";
        return false;
    }
    return true;
}

// Counterpart of applyServerRename() for a move made here: _file is the place on the server and
// _renameTarget the new one. The content is known there already, so ids, permissions, time and
// ETag come from the record. path._local stays on the new place, where a folder's children lie.
void ProcessDirectoryJob::applyLocalRename(const SyncFileItemPtr &item, PathTuple &path, const SyncJournalFileRecord &base)
{
    const QString originalPath = base.path();
    const QString adjustedServerPath = _phase->adjustRenamedPath(originalPath, SyncFileItem::Down);
    _phase->_renamedItemsLocal.insert(originalPath, path._target);

    item->_renameTarget = path._target;
    path._server = adjustedServerPath;
    item->_file = adjustedServerPath;
    path._original = originalPath;
    item->_originalFile = originalPath;
    item->_modtime = base._modtime;
    item->_inode = base._inode;
    item->_fileId = base._fileId;
    item->_remotePerm = base._remotePerm;
    item->_isShared = base._isShared;
    item->_sharedByMe = base._sharedByMe;
    item->_lastShareStateFetchedTimestamp = base._lastShareStateFetchedTimestamp;
    item->_etag = base._etag;
    item->_type = base._type;
    // A pending request to fetch or free the file falls back to its present state, as the item can
    // carry one action and that is the rename.
    if (item->_type == FsWalkEnums::ItemTypeVirtualFileDownload)
        item->_type = FsWalkEnums::ItemTypeVirtualFile;
    if (item->_type == FsWalkEnums::ItemTypeVirtualFileDehydration)
        item->_type = FsWalkEnums::ItemTypeFile;
    item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_RENAME;
    item->_direction = SyncFileItem::Up;
    qCInfo(lcDisco) << "Rename detected (up) " << item->_file << " -> " << item->_renameTarget;
}

// Decides whether a new local entry without a record holds anything to send. A dehydrated file or
// an online-only folder does not and is removed here; a folder with fetched files goes up as
// usual; what remains unclear is left in place and ignored.
void ProcessDirectoryJob::checkNewLocalPlaceholder(const SyncFileItemPtr &item, const PathTuple &path, const LocalInfo &localEntry)
{
    Vfs *vfs = activeVfs();
    if (!vfs)
        return;
    if (!localEntry.isVirtualFile && !(localEntry.isDirectory && vfs->mode() == Vfs::WindowsCfApi))
        return;
    if (item->_instruction != FsWalkEnums::FSWALK_INSTRUCTION_NEW) {
        qCWarning(lcDisco) << "Trying to wipe a virtual item" << path._local << " with item->_instruction" << item->_instruction;
        return;
    }

    const bool isFilePlaceholder = !localEntry.isDirectory && vfs->isDehydratedPlaceholder(_phase->_localDir + path._local);
    // Availability and pin are looked up for folders. For a file the error value stands for no
    // answer, while the Unspecified pin keeps the test below from taking it for an ordinary new
    // folder.
    const Vfs::AvailabilityResult availability =
        localEntry.isDirectory ? vfs->availability(path._local) : Vfs::AvailabilityResult(Vfs::AvailabilityError::ItemNotFound);
    const Optional<PinState> pinState = localEntry.isDirectory ? vfs->pinState(path._local) : Optional<PinState>(PinState::Unspecified);
    if (!isFilePlaceholder && !availability && !pinState)
        return; // an ordinary new folder

    const bool onlineOnlyFolder = availability ? *availability == VfsItemAvailability::OnlineOnly
                                               : (pinState && *pinState == PinState::OnlineOnly);
    if (isFilePlaceholder || onlineOnlyFolder) {
        // Without a journal record there is nothing behind the placeholder to upload.
        if (isFilePlaceholder) {
            qCInfo(lcDisco) << "Wiping virtual file without db entry for" << path._local;
            Q_EMIT _phase->addErrorToGui(SyncFileItem::SoftError,
                tr("Conflict when uploading a file. It's going to get removed!"), path._local, ErrorCategory::GenericError);
        } else {
            qCInfo(lcDisco) << "Wiping virtual folder without db entry for" << path._local;
            if (availability && *availability == VfsItemAvailability::OnlineOnly)
                qCInfo(lcDisco) << "*folderPlaceHolderAvailability:" << *availability;
            if (pinState && *pinState == PinState::OnlineOnly)
                qCInfo(lcDisco) << "*folderPinState:" << *pinState;
            Q_EMIT _phase->addErrorToGui(SyncFileItem::SoftError,
                tr("Conflict when uploading a folder. It's going to get cleared!"), path._local, ErrorCategory::GenericError);
        }
        item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_REMOVE;
        item->_direction = SyncFileItem::Down;
        _childModified = false;
        return;
    }
    if (localEntry.isDirectory && availability) {
        qCInfo(lcDisco) << "Virtual directory without db entry for" << path._local
                        << "but it contains hydrated file(s), so let's keep it and reupload.";
        return;
    }
    qCWarning(lcDisco) << "Virtual file without db entry for" << path._local << "but looks odd, keeping";
    item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_IGNORE;
}

// Settles for an analysed entry whether its folder is entered and how the two sides are read
// there, and stops entries whose time cannot be stored, before processFileFinalize() takes over.
void ProcessDirectoryJob::finishLocalAnalysis(const SyncFileItemPtr &item, const PathTuple &path, const LocalInfo &localEntry,
    const RemoteInfo &serverEntry, QueryMode recurseQueryServer)
{
    bool recurse = item->isDirectory() || localEntry.isDirectory || serverEntry.isDirectory;
    if (item->_instruction == FsWalkEnums::FSWALK_INSTRUCTION_CONFLICT && !item->isDirectory())
        recurse = false; // a file propagated as a conflict has nothing below it
    // Where neither side of this folder was listed nothing new can turn up further down, so the
    // walk ends here.
    if (_queryLocal != NormalQuery && _queryServer != NormalQuery)
        recurse = false;

    // The time is tested where an entry is written to one of the sides. A removal going up passes
    // whatever its time is, or a file with a broken time could not be deleted.
    const bool transfers = item->_direction == SyncFileItem::Down
        || isAnyOf(item->_instruction,
            { FsWalkEnums::FSWALK_INSTRUCTION_CONFLICT, FsWalkEnums::FSWALK_INSTRUCTION_NEW, FsWalkEnums::FSWALK_INSTRUCTION_SYNC });
    if (transfers && isUnusableModtime(item->_modtime)) {
        item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_ERROR;
        item->_errorString = tr("Cannot sync due to invalid modification time");
        item->_status = SyncFileItem::NormalError;
    }

    // A folder moved on the server has no local entry under its new name, yet it is still on the
    // disk at its old place and has to be read there; hence the rename case.
    QueryMode recurseQueryLocal = ParentDontExist;
    if (_queryLocal == ParentNotChanged)
        recurseQueryLocal = ParentNotChanged;
    else if (localEntry.isDirectory || item->_instruction == FsWalkEnums::FSWALK_INSTRUCTION_RENAME)
        recurseQueryLocal = NormalQuery;

    processFileFinalize(item, path, recurse, recurseQueryLocal, recurseQueryServer);
}

// Settles an entry that is new or changed on both sides. Without a checksum from the server, size
// and time decide. With one, it is compared with what the last upload of this path sent, which
// tells an upload whose answer got lost from somebody else's change.
void ProcessDirectoryJob::processFileConflict(const SyncFileItemPtr &item, const PathTuple &path, const LocalInfo &localEntry,
    const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry)
{
    item->_previousSize = localEntry.size;
    item->_previousModtime = localEntry.modtime;

    if (serverEntry.isDirectory && localEntry.isDirectory) {
        item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_UPDATE_METADATA; // folders of one path are the same folder
        return;
    }
    if (dbEntry.isVirtualFile() || localEntry.isVirtualFile)
        item->_type = FsWalkEnums::ItemTypeVirtualFileDownload; // resolved by downloading

    if (serverEntry.checksumHeader.isEmpty()) {
        // An upload of this file the server never confirmed may have met another writer's file
        // of the same size and time: only the content tells them apart.
        const bool unconfirmedUpload = _phase->_statedb->getUploadInfo(path._original)._valid;
        const bool isConflict =
            unconfirmedUpload || serverEntry.size != localEntry.size || serverEntry.modtime != localEntry.modtime;
        qCDebug(lcDisco) << (isConflict ? "FSWALK_INSTRUCTION_CONFLICT: File" : "FSWALK_INSTRUCTION_UPDATE_METADATA: File")
                         << item->_file << "if (serverEntry.checksumHeader.isEmpty())";
        qCDebug(lcDisco) << "server size" << serverEntry.size << "local size" << localEntry.size << "server mtime"
                         << serverEntry.modtime << "local mtime" << localEntry.modtime;
        // Equal size and time with no upload pending are taken for the same file, for instance
        // after the journal was lost; then just the metadata is updated and nothing is
        // transferred.
        item->_instruction = isConflict ? FsWalkEnums::FSWALK_INSTRUCTION_CONFLICT : FsWalkEnums::FSWALK_INSTRUCTION_UPDATE_METADATA;
        item->_direction = isConflict ? SyncFileItem::None : SyncFileItem::Down;
        return;
    }

    const SyncJournalDb::UploadInfo up = _phase->_statedb->getUploadInfo(path._original);
    if (!up._valid || up._contentChecksum != serverEntry.checksumHeader) {
        qCDebug(lcDisco) << "FSWALK_INSTRUCTION_CONFLICT: File" << item->_file
                         << (up._valid ? "upload checksum differs from the server's" : "no valid upload record");
        item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_CONFLICT;
        item->_direction = SyncFileItem::None;
        return;
    }

    // The server already holds what an earlier upload of this file sent.
    const bool uploadMatchesLocal = up._modtime == localEntry.modtime && up._size == localEntry.size;
    qCDebug(lcDisco) << "File" << item->_file << "was uploaded before; local file"
                     << (uploadMatchesLocal ? "unchanged since" : "changed since");
    // The server's copy is our own, so there is no conflict: a local file unchanged since the
    // upload needs nothing more, and a later edit goes up over it.
    item->_instruction = uploadMatchesLocal ? FsWalkEnums::FSWALK_INSTRUCTION_NONE : FsWalkEnums::FSWALK_INSTRUCTION_SYNC;
    item->_direction = SyncFileItem::Up;
    if (!uploadMatchesLocal) {
        // What goes up is the local file as it is now, not the server's copy.
        item->_checksumHeader.clear();
        item->_size = localEntry.size;
        item->_modtime = localEntry.modtime;
        _childModified = true;
    }
    // Needed in both cases: without the server's present ETag in the record, the next comparison
    // would again see a foreign change.
    recordFinishedUpload(item, path, serverEntry);
}

// Brings the record to the state of the server's copy, as the lost answer would have done. Time
// and size are the server's, so an edit made since the upload still differs from the record and
// stays visible.
void ProcessDirectoryJob::recordFinishedUpload(const SyncFileItemPtr &item, const PathTuple &path, const RemoteInfo &serverEntry)
{
    SyncJournalFileRecord record;
    if (!_phase->_statedb->getFileRecord(path._original, &record))
        return;
    // A first upload can reach the server and lose its answer: the file then has no record yet,
    // and without one the next run would send it again.
    if (!record.isValid())
        record._inode = item->_inode;
    record._path = path._original.toUtf8();
    record._etag = serverEntry.etag;
    record._fileId = serverEntry.fileId;
    record._modtime = serverEntry.modtime;
    record._fileSize = serverEntry.size;
    if (serverEntry.isE2eEncrypted()) {
        // The blob's name is the one its metadata gives now; its size counts the tag.
        record._e2eMangledName = serverEntry.e2eMangledName.mid(qMax(0, _phase->_remoteFolder.size() - 1)).toUtf8();
        // The lower bound covers a reported size smaller than the tag.
        record._fileSize = qMax<qint64>(0, serverEntry.size - Protocol::e2eTagSize);
        if (record._e2eEncryptionStatus == EncryptionStatusEnums::JournalDbEncryptionStatus::NotEncrypted)
            record._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV1_2;
    }
    record._remotePerm = serverEntry.remotePerm;
    record._checksumHeader = serverEntry.checksumHeader;
    record._isShared = serverEntry.remotePerm.hasPermission(RemotePermissions::IsShared) || serverEntry.sharedByMe;
    record._sharedByMe = serverEntry.sharedByMe;
    record._lastShareStateFetchedTimestamp = nowMsecs();
    record._type = item->_type;
    const auto result = _phase->_statedb->setFileRecord(record);
    if (!result)
        qCWarning(lcDisco) << "Error when setting the file record to the database" << record._path << result.error();
}

// Common end of the analysis, also reached from the answers to ETag requests. It fits the names to
// suffix mode, applies the permissions and then reports the item or makes a job for the folder; a
// folder's item is reported when its job is done.
void ProcessDirectoryJob::processFileFinalize(const SyncFileItemPtr &item, PathTuple path, bool recurse,
    QueryMode recurseQueryLocal, QueryMode recurseQueryServer)
{
    if (isVfsWithSuffix()) {
        if (item->_type == FsWalkEnums::ItemTypeVirtualFile) {
            addVirtualFileSuffix(path._target);
            // In a rename _file names the old place, so the suffix belongs on the target.
            if (item->_instruction == FsWalkEnums::FSWALK_INSTRUCTION_RENAME)
                addVirtualFileSuffix(item->_renameTarget);
            else
                addVirtualFileSuffix(item->_file);
        }
        if (item->_type == FsWalkEnums::ItemTypeVirtualFileDehydration
            && item->_instruction == FsWalkEnums::FSWALK_INSTRUCTION_SYNC && item->_renameTarget.isEmpty()) {
            // In suffix mode freeing the space also renames the file from "a" to its suffixed
            // name. A target that analyzeKnownLocalEntry() has already set does not get here.
            item->_renameTarget = item->_file;
            addVirtualFileSuffix(item->_renameTarget);
        }
    }

    if (path._original != path._target
        && (item->_instruction == FsWalkEnums::FSWALK_INSTRUCTION_UPDATE_METADATA
            || item->_instruction == FsWalkEnums::FSWALK_INSTRUCTION_NONE)) {
        // An unchanged entry inside a renamed folder moves with it.
        SKV_ASSERT(_dirItem && _dirItem->_instruction == FsWalkEnums::FSWALK_INSTRUCTION_RENAME);
        // With the folder "old" moved to "new", the unchanged "old/x" gets the target "new/x" and
        // the folder's direction, so that its record moves too.
        item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_RENAME;
        item->_renameTarget = path._target;
        if (_dirItem)
            item->_direction = _dirItem->_direction;
    }

    qCDebug(lcDisco) << "Discovered" << item->_file << item->_instruction << item->_direction << item->_type;

    // A folder has no content to transfer, so syncing it comes down to updating its metadata.
    if (item->isDirectory() && item->_instruction == FsWalkEnums::FSWALK_INSTRUCTION_SYNC)
        item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_UPDATE_METADATA;
    // Taken before checkPermissions(), which may turn a removal into a restoration; such a folder
    // still goes the way of a removed one below.
    const bool removed = item->_instruction == FsWalkEnums::FSWALK_INSTRUCTION_REMOVE;

    if (!checkPermissions(item))
        recurse = false;
    else if (item->isDirectory() && item->_isRestoration)
        recurse = true; // the children of a restored folder come back too

    // A placeholder about to be created anew counts as well: its file may be missing because it
    // was moved, and an entry found later can then claim it through findAndCancelDeletedJob().
    const bool leavesOriginal = removed
        || (item->_type == FsWalkEnums::ItemTypeVirtualFile && item->_instruction == FsWalkEnums::FSWALK_INSTRUCTION_NEW);
    if (leavesOriginal && _phase->_uncheckedRenameSources.contains(path._original)) {
        qCInfo(lcDisco) << "Keeping the source of an unchecked rename" << path._original;
        item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_NONE;
        Q_EMIT _phase->itemDiscovered(item);
        return;
    }

    if (!recurse) {
        if (leavesOriginal)
            _phase->_deletedItems[path._original] = item;
        Q_EMIT _phase->itemDiscovered(item);
        return;
    }

    auto *job = new ProcessDirectoryJob(path, item, recurseQueryLocal, recurseQueryServer, _lastSyncTimestamp, this);
    job->setInsideEncryptedTree(isInsideEncryptedTree() || item->isEncrypted());
    if (removed) {
        // A removed folder is not walked yet, because an entry found later may show that it was
        // moved. Its job is handed to the phase, as this job may be deleted before it runs.
        job->setParent(_phase);
        _phase->enqueueDirectoryToDelete(path._original, job);
        return;
    }
    queueSubJob(job);
}

// Looks just at items going up. False tells processFileFinalize() not to enter the folder. A
// refused removal still gives true, because a restored folder has to be entered for its contents
// to come back.
bool ProcessDirectoryJob::checkPermissions(const SyncFileItemPtr &item)
{
    if (item->_direction != SyncFileItem::Up)
        return true;

    switch (item->_instruction) {
    case FsWalkEnums::FSWALK_INSTRUCTION_NEW:
    case FsWalkEnums::FSWALK_INSTRUCTION_TYPE_CHANGE:
        return checkAddPermission(item);
    case FsWalkEnums::FSWALK_INSTRUCTION_SYNC:
        return checkWritePermission(item);
    case FsWalkEnums::FSWALK_INSTRUCTION_REMOVE:
        checkRemovePermission(item);
        return true;
    default:
        return true;
    }
}

// Prefers what this run's listing said about the folder; the item's value serves when no listing
// gave one. Null means unknown, and the callers then let the action pass.
RemotePermissions ProcessDirectoryJob::destinationPermissions() const
{
    if (!_folderPermissions.isNull() || !_dirItem)
        return _folderPermissions;
    return _dirItem->_remotePerm;
}

bool ProcessDirectoryJob::checkAddPermission(const SyncFileItemPtr &item)
{
    const RemotePermissions perms = destinationPermissions();
    if (perms.isNull())
        return true;
    if (item->isDirectory() && !perms.hasPermission(RemotePermissions::CanAddSubDirectories)) {
        qCWarning(lcDisco) << "checkForPermission: ERROR" << item->_file;
        item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_ERROR;
        item->_errorString = tr("Not allowed because you don't have permission to add subfolders to that folder");
        return false;
    }
    if (!item->isDirectory() && !perms.hasPermission(RemotePermissions::CanAddFile)) {
        qCWarning(lcDisco) << "checkForPermission: ERROR" << item->_file;
        item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_ERROR;
        item->_errorString = tr("Not allowed because you don't have permission to add files in that folder");
        return false;
    }
    return true;
}

bool ProcessDirectoryJob::checkWritePermission(const SyncFileItemPtr &item)
{
    const RemotePermissions perms = item->_remotePerm;
    if (perms.isNull() || perms.hasPermission(RemotePermissions::CanWrite))
        return true;
    // The server's copy comes back; propagation keeps the local edit as a conflict copy.
    item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_CONFLICT;
    item->_direction = SyncFileItem::Down;
    item->_isRestoration = true;
    item->_errorString = tr("Not allowed to upload this file because it is read-only on the server, restoring");
    qCWarning(lcDisco) << "checkForPermission: RESTORING" << item->_file << item->_errorString;
    // The item was filled for an upload, with the local file in _size and _modtime. For the way
    // down the roles change: the recorded values become the expected result and the local ones the
    // state before.
    std::swap(item->_size, item->_previousSize);
    std::swap(item->_modtime, item->_previousModtime);
    return false;
}

void ProcessDirectoryJob::checkRemovePermission(const SyncFileItemPtr &item)
{
    auto restore = [&](const QString &text) {
        item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_NEW;
        item->_direction = SyncFileItem::Down;
        item->_isRestoration = true;
        item->_errorString = text;
        qCWarning(lcDisco) << "checkForPermission: RESTORING" << item->_file << item->_errorString;
    };

    const QString key = item->_file + QLatin1Char('/');
    const auto &forbidden = _phase->_forbiddenDeletes;
    // The keys end in a slash and are sorted, so a forbidden parent sorts before what lies below
    // it. For the item "a/b" the key is "a/b/", and with "a/" forbidden the step back from
    // upperBound() reaches "a/", which is its prefix.
    auto it = forbidden.upperBound(key);
    if (it != forbidden.begin() && key.startsWith((--it).key())) {
        restore(tr("Moved to invalid target, restoring"));
        return;
    }

    const RemotePermissions perms = item->_remotePerm;
    if (perms.isNull())
        return;
    // An entry below a folder that is being restored comes back even if it could be deleted by
    // itself; otherwise the folder would return incomplete.
    if (!perms.hasPermission(RemotePermissions::CanDelete) || isAnyParentBeingRestored(item->_file))
        restore(tr("Not allowed to remove, restoring"));
}

// Judges a move in three parts. destinationNewOk tells whether this folder takes a new entry; it
// is kept apart from destinationOk, which is also true for a rename in place, because
// keepMoveSource() depends on it. Unknown permissions count as granted.
ProcessDirectoryJob::MovePermissionResult ProcessDirectoryJob::checkMovePermissions(RemotePermissions sourcePermissions,
    const QString &sourcePath, bool isDirectory)
{
    const RemotePermissions destination = destinationPermissions();
    const bool inPlace = isRename(sourcePath);
    MovePermissionResult result;
    result.destinationNewOk = destination.isNull()
        || destination.hasPermission(isDirectory ? RemotePermissions::CanAddSubDirectories : RemotePermissions::CanAddFile);
    // A rename in place adds nothing to the folder.
    result.destinationOk = inPlace || result.destinationNewOk;
    result.sourceOk = sourcePermissions.isNull()
        || sourcePermissions.hasPermission(inPlace ? RemotePermissions::CanRename : RemotePermissions::CanMove);
    return result;
}

// The added slash keeps "a/bc" from matching a restored "a/b".
bool ProcessDirectoryJob::isAnyParentBeingRestored(const QString &path) const
{
    for (const QString &restored : qAsConst(_phase->_directoriesToRestore)) {
        if (path.startsWith(restored + QLatin1Char('/'))) {
            qCWarning(lcDisco) << "File" << path << " is within the tree that's being restored" << restored;
            return true;
        }
    }
    return false;
}

// True when the source lies directly in this folder: for "docs" the path "docs/a.txt" has its last
// slash at 4, the length of the folder, while "docs/sub/a.txt" has it at 8.
bool ProcessDirectoryJob::isRename(const QString &sourcePath) const
{
    const QString &folder = _currentFolder._original;
    return sourcePath.startsWith(folder) && sourcePath.lastIndexOf(QLatin1Char('/')) == folder.size();
}

void ProcessDirectoryJob::queueSubJob(ProcessDirectoryJob *job)
{
    connect(job, &ProcessDirectoryJob::finished, this, &ProcessDirectoryJob::subJobFinished);
    _queuedJobs.enqueue(job);
}

// For an entry that selective sync leaves out. If it is not on the disk there is nothing to do. A
// file still as recorded is removed here, since the server has it; a changed or unknown one is
// ignored and stays, and _childIgnored then keeps its folder as well.
void ProcessDirectoryJob::processBlacklisted(const PathTuple &path, const LocalInfo &localEntry, const SyncJournalFileRecord &dbEntry)
{
    if (!localEntry.isValid())
        return;

    auto item = SyncFileItem::fromSyncJournalFileRecord(dbEntry);
    item->_file = path._target;
    item->_originalFile = path._original;
    item->_inode = localEntry.inode;
    item->_isSelectiveSync = true;
    // For a folder it is enough that the record is a folder's too, as its contents are checked one
    // by one in its own job.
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
        // This job reads the disk without asking the server and hands the blacklisted state down
        // to the folders below it.
        queueSubJob(new ProcessDirectoryJob(path, item, NormalQuery, InBlackList, _lastSyncTimestamp, this));
        return;
    }
    Q_EMIT _phase->itemDiscovered(item);
}

// Turns a pin that disagrees with the file's state into a request on the record: an ordinary file
// that should be online-only is to be freed, a placeholder that should stay local is to be
// fetched. A missing or inherited pin means the folder's own _pinState.
void ProcessDirectoryJob::setupDbPinStateActions(SyncJournalFileRecord &record)
{
    // Also where the disk is not looked at: a moved item and a run after an upload read the
    // file from the journal, and the pin must reach it there too.
    if (!activeVfs())
        return;
    auto pin = _phase->_statedb->internalPinStates().rawForPath(record._path);
    PinState state = (!pin || *pin == PinState::Inherited) ? _pinState : *pin;
    if (record._type == FsWalkEnums::ItemTypeFile && state == PinState::OnlineOnly)
        record._type = FsWalkEnums::ItemTypeVirtualFileDehydration;
    if (record._type == FsWalkEnums::ItemTypeVirtualFile && state == PinState::AlwaysLocal)
        record._type = FsWalkEnums::ItemTypeVirtualFileDownload;
}

// Drives the tree: may use up to n listings and returns how many it used. Running jobs are asked
// before queued ones are begun, so folders already open are finished first. With nothing queued,
// running or awaited the folder is complete; its item gets its last corrections and finished() is
// emitted.
int ProcessDirectoryJob::processSubJobs(int n)
{
    if (_queuedJobs.isEmpty() && _runningJobs.isEmpty() && _pendingAsyncJobs == 0) {
        _pendingAsyncJobs = -1;
        if (_dirItem) {
            const bool removed = _dirItem->_instruction == FsWalkEnums::FSWALK_INSTRUCTION_REMOVE;
            if (_childModified && _dirItem->_instruction == FsWalkEnums::FSWALK_INSTRUCTION_REMOVE) {
                // Something below changed: the folder comes back instead.
                _dirItem->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_NEW;
                // For a folder deleted here in which a file changed on the server, the removal
                // going up becomes a creation coming down, and the folder returns with that file.
                _dirItem->_direction = _dirItem->_direction == SyncFileItem::Up ? SyncFileItem::Down : SyncFileItem::Up;
            }
            if (_childModified && _dirItem->_instruction == FsWalkEnums::FSWALK_INSTRUCTION_TYPE_CHANGE && !_dirItem->isDirectory()) {
                // A folder replaced by a file may only go when nothing below it changed.
                _dirItem->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_CONFLICT;
                // Up means that the file is on this side and the changed folder on the server, so
                // the item becomes the folder and comes down.
                if (_dirItem->_direction == SyncFileItem::Up) {
                    _dirItem->_type = FsWalkEnums::ItemTypeDirectory;
                    _dirItem->_direction = SyncFileItem::Down;
                }
            }
            if (_childIgnored && _dirItem->_instruction == FsWalkEnums::FSWALK_INSTRUCTION_REMOVE) {
                qCInfo(lcDisco) << "Child ignored for a folder to remove" << _dirItem->_file << "direction" << _dirItem->_direction;
                // Removing the folder would take the ignored entry with it.
                _dirItem->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_NONE;
            }
            // A removed folder's job runs on its own, after its parent's: the parent learns here.
            if (removed && _dirItem->_instruction != FsWalkEnums::FSWALK_INSTRUCTION_REMOVE)
                _phase->keepRemovedAncestors(_currentFolder._original, *_dirItem);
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
        // Worked out before start(), which may change what listingsNeeded() answers. A job that
        // lists nothing costs no slot, so several such folders can be begun in one pass.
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

    // Passed up before the parent itself can end, so a change deep in the tree is known to the
    // folders above when they judge their own removal.
    _childIgnored |= job->_childIgnored;
    _childModified |= job->_childModified;

    // Reported at the end of the folder's job, because processSubJobs() or skipDirectory() may
    // have changed the instruction until then.
    if (job->_dirItem)
        Q_EMIT _phase->itemDiscovered(job->_dirItem);

    const int count = _runningJobs.removeAll(job);
    SKV_ASSERT(count == 1);
    job->deleteLater();
    // A slot may have become free, and this folder may have been waiting for its last child.
    _phase->scheduleMoreJobsLater();
}

// A journal that cannot be read ends the run: going on without its records would make known files
// look new.
void ProcessDirectoryJob::dbError()
{
    Q_EMIT _phase->fatalError(tr("Error while reading the database"), ErrorCategory::GenericError);
}

} // namespace SKV
