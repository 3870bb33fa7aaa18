// SPDX-License-Identifier: GPL-2.0-or-later
#include "discoveryharness.h"

#include "netfixture.h"
#include "processdirectoryjob.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaEnum>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>

namespace SKV {
namespace Test {

namespace {
// Builds a state of server tree, local folder and journal, runs a DiscoveryPhase over it and
// collects what its signals report in an Outcome. Tests seed the three places first and then call
// run(). The seed functions write the server and local sides before recordSynced(), which reads
// both to build the journal record. A change made after that on one side only is what the
// discovery then has to find.
constexpr int discoveryTimeoutMs = 10000;

// Works for enums registered with Qt's meta-object system; a value without a key gives an empty
// string.
template <typename E>
QString enumName(E value)
{
    return QString::fromLatin1(QMetaEnum::fromType<E>().valueToKey(value));
}
} // namespace

DiscoveryHarness::DiscoveryHarness()
{
    // Short-circuits at the first failure, but construction goes on regardless, so a test checks
    // isReady() before it uses the harness. The server has to be started before makeAccount() is
    // given it.
    _ready = startServer(_server) && _local.isValid() && _dbDir.isValid();
    _account = makeAccount(_server, QStringLiteral("alice"), QStringLiteral("secret"));
    _journal = std::make_unique<SyncJournalDb>(_dbDir.filePath(QStringLiteral("journal.db")));
    _excludes = std::make_unique<ExcludedFiles>(localPath());
}

DiscoveryHarness::~DiscoveryHarness() = default;

void DiscoveryHarness::writeRemote(const QString &path, const QByteArray &content, qint64 mtime)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash > 0)
        remote().makePath(path.left(slash));
    FileTree::Error error = FileTree::Error::None;
    remote().writeFile(path, content, mtime, &error);
}

void DiscoveryHarness::writeLocal(const QString &path, const QByteArray &content, qint64 mtime)
{
    const QString full = localPath() + path;
    QDir().mkpath(QFileInfo(full).path());
    QFile file(full);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(content);
    file.flush(); // a later flush would stamp the current time
    file.setFileTime(QDateTime::fromSecsSinceEpoch(mtime), QFileDevice::FileModificationTime);
}

void DiscoveryHarness::makeLocalDir(const QString &path)
{
    QDir().mkpath(localPath() + path);
}

// The ETag, file id, permissions and checksum come from the server node; time, size and inode come
// from the local file. Without a server node the record is typed as a file and its server fields
// keep their defaults.
void DiscoveryHarness::recordSynced(const QString &path)
{
    const FileTree::Node *node = remote().find(path);
    SyncJournalFileRecord record;
    record._path = path.toUtf8();
    record._type = node && node->isDir ? FsWalkEnums::ItemTypeDirectory : FsWalkEnums::ItemTypeFile;
    if (node) {
        record._etag = node->etag;
        record._fileId = node->fileId;
        record._remotePerm = RemotePermissions::fromServerString(QString::fromUtf8(node->permissions));
    }
    const QFileInfo info(localPath() + path);
    record._modtime = info.lastModified().toSecsSinceEpoch();
    record._fileSize = info.isDir() ? 0 : info.size();
    record._inode = localInode(path);
    if (node)
        record._checksumHeader = node->checksums;
    _journal->setFileRecord(record);
}

// Works from the deepest folder up: for "a/b/c.txt" it records "a/b", then "a". Stopping at slash
// > 0 leaves out an empty root path and keeps slash - 1 from becoming -1, which lastIndexOf()
// takes as the end of the string.
void DiscoveryHarness::recordAncestors(const QString &path)
{
    // Any change below a folder gives it a new ETag, so the folders are recorded last.
    for (int slash = path.lastIndexOf(QLatin1Char('/')); slash > 0; slash = path.lastIndexOf(QLatin1Char('/'), slash - 1))
        recordSynced(path.left(slash));
}

void DiscoveryHarness::seedSyncedDir(const QString &path)
{
    remote().makePath(path);
    makeLocalDir(path);
    recordSynced(path);
    recordAncestors(path);
}

void DiscoveryHarness::seedSynced(const QString &path, const QByteArray &content, qint64 mtime)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash > 0)
        makeLocalDir(path.left(slash));
    // Both sides have to exist before recordSynced() reads them.
    writeRemote(path, content, mtime);
    writeLocal(path, content, mtime);
    recordSynced(path);
    recordAncestors(path);
}

// lstat() gives a symbolic link's own inode, not its target's. 0 means that the path could not be
// read.
quint64 DiscoveryHarness::localInode(const QString &path) const
{
    struct stat buf;
    if (::lstat(QFile::encodeName(localPath() + path).constData(), &buf) != 0)
        return 0;
    return buf.st_ino;
}

QString DiscoveryHarness::describe(const SyncFileItem &item)
{
    QString text = enumName(item._instruction) + QLatin1Char(' ') + enumName(item._direction) + QLatin1Char(' ')
        + enumName(item._type);
    if (!item._renameTarget.isEmpty())
        text += QStringLiteral(" -> ") + item._renameTarget;
    return text;
}

DiscoveryHarness::Outcome DiscoveryHarness::run(const std::function<void(DiscoveryPhase &)> &configure)
{
    Outcome outcome;
    auto phase = std::make_unique<DiscoveryPhase>();
    phase->_localDir = localPath();
    phase->_remoteFolder = QStringLiteral("/");
    phase->_statedb = _journal.get();
    phase->_account = _account;
    phase->_excludes = _excludes.get();
    // Called after the defaults are set, so that a test can replace any of them.
    if (configure)
        configure(*phase);

    // Both maps are keyed by path, so a second item for the same path replaces the first.
    QObject::connect(phase.get(), &DiscoveryPhase::itemDiscovered, [&](const SyncFileItemPtr &item) {
        outcome.items.insert(item->_file, describe(*item));
        outcome.itemPtrs.insert(item->_file, item);
    });
    QObject::connect(phase.get(), &DiscoveryPhase::silentlyExcluded,
        [&](const QString &path) { outcome.silentlyExcluded.append(path); });
    QObject::connect(phase.get(), &DiscoveryPhase::fatalError,
        [&](const QString &error, ErrorCategory) { outcome.fatalError = error; });
    QObject::connect(phase.get(), &DiscoveryPhase::finished, [&] { outcome.finished = true; });

    // Samples the number of running jobs on each turn of the event loop and keeps the peak; a rise
    // and fall within one turn goes unseen. Declared after phase, so it is destroyed before the
    // object its slot reads.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        outcome.maxActiveListings = qMax(outcome.maxActiveListings, phase->_currentlyActiveJobs);
    });
    watch.start(0);

    auto *root = new ProcessDirectoryJob(phase.get(), PinState::AlwaysLocal, lastSyncTimestamp, phase.get());
    phase->startJob(root);
    (void)QTest::qWaitFor([&] { return outcome.finished || !outcome.fatalError.isEmpty(); }, discoveryTimeoutMs);
    // The wait ends on finished, on a fatal error or after discoveryTimeoutMs. After a timeout,
    // finished is false and fatalError is empty, which tells it from the other two. The values
    // below are taken as they stand at that moment.
    outcome.activeListingsAtEnd = phase->_currentlyActiveJobs;
    outcome.anotherSyncNeeded = phase->_anotherSyncNeeded;
    outcome.foldersWaitingForKeys = phase->_foldersWaitingForKeys;
    outcome.scheduledSyncs = phase->_filesNeedingScheduledSync;
    outcome.unscheduledSyncs = phase->_filesToUnschedule;
    return outcome;
}

} // namespace Test
} // namespace SKV
