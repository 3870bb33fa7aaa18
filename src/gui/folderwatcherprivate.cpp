// SPDX-License-Identifier: GPL-2.0-or-later
#include "folderwatcherprivate.h"

#include "folderwatcher.h"
#include "inotify.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>
#include <QVarLengthArray>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>

namespace SKV {

namespace {

// The journal database and its companion files change on every run.
bool isJournalFileName(const char *name)
{
    static const char *const prefixes[] = {"._sync_", ".fswalk_journal.db", ".sync_"};
    for (const char *prefix : prefixes) {
        if (std::strncmp(name, prefix, std::strlen(prefix)) == 0)
            return true;
    }
    return false;
}

// The watch set-ups of all folders share the event loop in short slices, folders in the order
// they came: other work due meanwhile (a reply from the server, a run's discovery) waits for one
// slice at most, and the first folder to sync is ready first.
class SetupQueue : public QObject
{
public:
    static SetupQueue &instance()
    {
        static SetupQueue queue;
        return queue;
    }

    void add(FolderWatcherPrivate *watcher, int step)
    {
        _watchers.push_back({watcher, step});
        schedule();
    }

    void remove(FolderWatcherPrivate *watcher)
    {
        _watchers.erase(std::remove_if(_watchers.begin(), _watchers.end(),
                                       [watcher](const Entry &entry) { return entry.watcher == watcher; }),
                        _watchers.end());
    }

private:
    static constexpr qint64 sliceNs = 500 * 1000;

    struct Entry
    {
        FolderWatcherPrivate *watcher;
        int step; // directories between looks at the clock
    };

    void schedule()
    {
        if (_scheduled || _watchers.empty())
            return;
        _scheduled = true;
        QTimer::singleShot(0, this, [this] {
            _scheduled = false;
            runSlice();
        });
    }

    void runSlice()
    {
        QElapsedTimer slice;
        slice.start();
        while (!_watchers.empty() && slice.nsecsElapsed() < sliceNs) {
            const Entry front = _watchers.front();
            if (front.watcher->setUpBatch(front.step))
                _watchers.pop_front();
        }
        schedule();
    }

    std::deque<Entry> _watchers;
    bool _scheduled = false;
};

// A real directory, not a link to one: links are reported but never followed.
bool isPlainDirectory(const QString &path)
{
    const QFileInfo info(path);
    return info.isDir() && !info.isSymLink();
}

// Watched directories are kept without a trailing slash, so that every reported path is
// the directory, one "/" and the entry's name.
QString watchedDirectory(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// A real directory by the entry's type; links are reported but never followed.
bool isDirectoryEntry(DIR *directory, const dirent *entry)
{
    if (entry->d_type != DT_UNKNOWN)
        return entry->d_type == DT_DIR;
    struct stat info {};
    return ::fstatat(::dirfd(directory), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
}

bool isDotEntry(const char *name)
{
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// File systems whose directories count their subdirectories in their link count (two plus one
// per subdirectory); on others the count says nothing (btrfs keeps 1, network mounts vary).
bool countsSubdirectoryLinks(const QString &path)
{
    constexpr long ext234Magic = 0xEF53;
    constexpr long xfsMagic = 0x58465342;
    constexpr long tmpfsMagic = 0x01021994;
    struct statfs info {};
    if (::statfs(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    const long type = static_cast<long>(info.f_type);
    return type == ext234Magic || type == xfsMagic || type == tmpfsMagic;
}

constexpr size_t eventHeaderSize = offsetof(inotify_event, name);
static_assert(eventHeaderSize == 16, "inotify event header");
static_assert(FolderWatcherPrivate::watchMask
                  == (IN_ATTRIB | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE | IN_DELETE
                      | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_ONLYDIR),
              "watch mask");

// What the root's parent tells about the root: it goes or comes under its name.
constexpr uint32_t parentMask = IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_ONLYDIR;
// The root itself moved, removed or unmounted: its watches follow the old tree or none.
constexpr uint32_t rootGoneMask = IN_MOVE_SELF | IN_DELETE_SELF | IN_UNMOUNT;

} // namespace

FolderWatcherPrivate::FolderWatcherPrivate(FolderWatcher *parent, const QString &path, int batchSize)
    : _ready(batchSize <= 0)
    , _parent(parent)
    , _folder(watchedDirectory(path))
{
    Inotify *inotify = Inotify::instance();
    _fd = inotify->init();
    if (_fd == -1) {
        const QString error = QString::fromLocal8Bit(std::strerror(errno));
        qCWarning(lcFolderWatcher).noquote() << QStringLiteral("notify_init() failed: ") + error;
    } else {
        _socket = new QSocketNotifier(_fd, QSocketNotifier::Read, this);
        connect(_socket, &QSocketNotifier::activated, this, &FolderWatcherPrivate::slotReceivedNotification);
    }
    // Also after a failed start: every registration then fails quietly.
    if (batchSize <= 0) {
        slotAddFolderRecursive(_folder);
        watchRootParent();
        return;
    }
    watchRootParent();
    struct stat root {};
    if (countsSubdirectoryLinks(_folder) && ::stat(QFile::encodeName(_folder).constData(), &root) == 0)
        _linkCountDevice = root.st_dev;
    _pendingDirectories.push_back(_folder);
    SetupQueue::instance().add(this, batchSize);
}

void FolderWatcherPrivate::completeSetup()
{
    if (_ready)
        return;
    setUpBatch(std::numeric_limits<int>::max());
    SetupQueue::instance().remove(this);
}

bool FolderWatcherPrivate::setUpBatch(int count)
{
    for (; count > 0 && !_pendingDirectories.empty(); --count) {
        const QString dir = std::move(_pendingDirectories.front());
        _pendingDirectories.pop_front();
        if (_pathToWatch.contains(dir))
            continue;
        // Watched before it is listed: a directory made in it after the listing arrives as an
        // event, one made before is listed. An excluded one is only listed, as at once.
        if (dir == _folder || !_parent->pathIsIgnored(dir))
            inotifyRegisterPath(dir);
        else
            qCDebug(lcFolderWatcher) << "* Not adding" << dir;
        if (hasNoSubdirectories(dir))
            continue;
        if (!listSubdirectories(dir))
            qCDebug(lcFolderWatcher) << "Non existing path coming in: " << dir;
    }
    _ready = _pendingDirectories.empty();
    return _ready;
}

bool FolderWatcherPrivate::hasNoSubdirectories(const QString &dir) const
{
    // Looked at after the watch is set: a subdirectory made later arrives as an event. Most
    // directories of a large tree hold only files, and this spares reading all their names.
    if (!_linkCountDevice)
        return false;
    struct stat info {};
    if (::lstat(QFile::encodeName(dir).constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_dev == *_linkCountDevice && info.st_nlink == 2;
}

bool FolderWatcherPrivate::listSubdirectories(const QString &dir)
{
    DIR *directory = ::opendir(QFile::encodeName(dir).constData());
    if (!directory)
        return false;
    while (const dirent *entry = ::readdir(directory)) {
        if (!isDotEntry(entry->d_name) && isDirectoryEntry(directory, entry))
            _pendingDirectories.push_back(dir + QLatin1Char('/') + QFile::decodeName(entry->d_name));
    }
    ::closedir(directory);
    return true;
}

FolderWatcherPrivate::~FolderWatcherPrivate()
{
    if (!_ready)
        SetupQueue::instance().remove(this);
    delete _socket;
    if (_fd != -1)
        Inotify::instance()->close(_fd);
}

void FolderWatcherPrivate::watchRootParent()
{
    const int slash = _folder.lastIndexOf(QLatin1Char('/'));
    if (_fd == -1 || slash <= 0)
        return;
    _rootName = QFile::encodeName(_folder.mid(slash + 1));
    _parentWatch = Inotify::instance()->addWatch(_fd, QFile::encodeName(_folder.left(slash)), parentMask);
    if (_parentWatch == -1)
        qCWarning(lcFolderWatcher) << "Cannot watch the folder above" << _folder << "- a new folder in its place is"
                                   << "seen only at the next full scan";
}

void FolderWatcherPrivate::handleParentEvent(uint32_t mask, const char *name)
{
    if (mask & IN_IGNORED) {
        _parentWatch = -1;
        return;
    }
    if (_rootName != name)
        return;
    // Gone: the watches follow the moved tree or none. Come: a directory or a link to one,
    // moved back, restored or made anew.
    rootReplaced();
}

void FolderWatcherPrivate::handleSelfEvent(int wd, QString path, uint32_t mask)
{
    if (mask & IN_IGNORED) {
        // The kernel dropped the watch (the directory or its disk is gone): a directory in
        // its place later is watched anew.
        _watchToPath.remove(wd);
        if (_pathToWatch.value(path, -1) == wd)
            _pathToWatch.remove(path);
    }
    if (path == _folder && (mask & (rootGoneMask | IN_IGNORED)))
        rootReplaced();
}

void FolderWatcherPrivate::rootReplaced()
{
    qCInfo(lcFolderWatcher) << "The folder" << _folder << "was moved, removed, replaced or unmounted - watching it anew";
    removeFoldersBelow(_folder);
    if (QFileInfo(_folder).isDir())
        slotAddFolderRecursive(_folder);
    // Whatever changed meanwhile came without events.
    Q_EMIT _parent->lostChanges();
}

void FolderWatcherPrivate::rewatch(const QString &path)
{
    const QString dir = watchedDirectory(path);
    if (dir != _folder && !dir.startsWith(_folder + QLatin1Char('/')))
        return;
    qCInfo(lcFolderWatcher) << "Watching" << dir << "anew";
    removeFoldersBelow(dir);
    if (dir == _folder ? QFileInfo(dir).isDir() : isPlainDirectory(dir))
        slotAddFolderRecursive(dir);
}

void FolderWatcherPrivate::inotifyRegisterPath(const QString &path)
{
    if (path.isEmpty())
        return;

    const int wd = Inotify::instance()->addWatch(_fd, path.toUtf8(), watchMask);
    if (wd > -1) {
        _watchToPath.insert(wd, path);
        _pathToWatch.insert(path, wd);
        return;
    }
    // Out of watches: the tree is no longer covered; other failures lose only that directory.
    if (_parent->_isReliable && (errno == ENOMEM || errno == ENOSPC)) {
        _parent->_isReliable = false;
        Q_EMIT _parent->becameUnreliable(
            FolderWatcher::tr("This problem usually happens when the inotify watches are exhausted. Check the FAQ for details."));
    }
}

void FolderWatcherPrivate::slotAddFolderRecursive(const QString &path)
{
    const QString root = watchedDirectory(path);
    if (_pathToWatch.contains(root))
        return;

    int subdirs = 0;
    qCDebug(lcFolderWatcher) << "(+) Watcher:" << root;

    inotifyRegisterPath(root);

    QStringList allSubfolders;
    if (!findFoldersBelow(root, allSubfolders))
        qCWarning(lcFolderWatcher) << "Could not traverse all sub folders";

    // Each one was just listed as a directory: one that went since only fails its watch.
    for (const QString &subfolderPath : qAsConst(allSubfolders)) {
        if (_pathToWatch.contains(subfolderPath)) {
            qCDebug(lcFolderWatcher) << "    `-> discarded:" << subfolderPath;
            continue;
        }
        ++subdirs;
        if (_parent->pathIsIgnored(subfolderPath)) {
            qCDebug(lcFolderWatcher) << "* Not adding" << subfolderPath;
            continue;
        }
        inotifyRegisterPath(subfolderPath);
    }

    if (subdirs > 0)
        qCDebug(lcFolderWatcher) << "    `-> and" << subdirs << "subdirectories";
}

bool FolderWatcherPrivate::findFoldersBelow(const QString &dir, QStringList &fullList) const
{
    // Plain readdir with the entry types: a large tree is listed without a stat per entry.
    DIR *directory = ::opendir(QFile::encodeName(dir).constData());
    if (!directory) {
        qCDebug(lcFolderWatcher) << "Non existing path coming in: " << dir;
        return false;
    }
    bool ok = true;
    while (const dirent *entry = ::readdir(directory)) {
        if (isDotEntry(entry->d_name) || !isDirectoryEntry(directory, entry))
            continue;
        const QString path = dir + QLatin1Char('/') + QFile::decodeName(entry->d_name);
        fullList.append(path);
        ok = findFoldersBelow(path, fullList) && ok;
    }
    ::closedir(directory);
    return ok;
}

void FolderWatcherPrivate::removeFoldersBelow(const QString &path)
{
    auto it = _pathToWatch.find(path);
    if (it == _pathToWatch.end())
        return;

    const QString pathSlash = path + QLatin1Char('/');
    // The run of keys starting at path holds the directory, everything below it, and
    // siblings whose names merely extend its name ("Photos-2" after "Photos").
    while (it != _pathToWatch.end() && it.key().startsWith(path)) {
        if (it.key() != path && !it.key().startsWith(pathSlash)) {
            ++it;
            continue;
        }
        Inotify::instance()->removeWatch(_fd, it.value());
        _watchToPath.remove(it.value());
        qCDebug(lcFolderWatcher) << "Removed watch for" << it.key();
        it = _pathToWatch.erase(it);
    }
}

void FolderWatcherPrivate::slotReceivedNotification(int fd)
{
    QVarLengthArray<char, 2048> buffer;
    buffer.resize(buffer.capacity());
    ssize_t length = Inotify::instance()->read(fd, buffer.data(), static_cast<size_t>(buffer.size()));
    // The next event does not fit: grow until it does.
    while (length == -1 && errno == EINVAL) {
        buffer.resize(buffer.size() * 2);
        length = Inotify::instance()->read(fd, buffer.data(), static_cast<size_t>(buffer.size()));
    }
    if (length <= 0)
        return;
    processEvents(buffer.constData(), length);
}

void FolderWatcherPrivate::processEvents(const char *buffer, qint64 length)
{
    qint64 offset = 0;
    // A header without a name (an overflow, say) may end the buffer exactly.
    while (offset + static_cast<qint64>(eventHeaderSize) <= length) {
        inotify_event event;
        std::memcpy(&event, buffer + offset, eventHeaderSize);
        const char *name = buffer + offset + eventHeaderSize;
        offset += eventHeaderSize + event.len;
        if (offset > length)
            break;

        if (event.mask & IN_Q_OVERFLOW) {
            qCWarning(lcFolderWatcher) << "The inotify queue overflowed; changes were lost";
            Q_EMIT _parent->lostChanges();
            continue;
        }
        if (event.wd < 0)
            continue;
        if (event.wd == _parentWatch) {
            handleParentEvent(event.mask, event.len == 0 ? "" : name);
            continue;
        }
        const auto dir = _watchToPath.constFind(event.wd);
        if (dir == _watchToPath.constEnd())
            continue;
        // Events about a watched directory itself carry no name.
        if (event.len == 0) {
            handleSelfEvent(event.wd, *dir, event.mask);
            continue;
        }
        if (isJournalFileName(name))
            continue;

        const QString path = *dir + QLatin1Char('/') + QString::fromUtf8(name, static_cast<int>(qstrnlen(name, event.len)));
        _parent->changeDetected(path);

        if ((event.mask & (IN_CREATE | IN_MOVED_TO)) && isPlainDirectory(path) && !_parent->pathIsIgnored(path))
            slotAddFolderRecursive(path);
        if (event.mask & (IN_DELETE | IN_MOVED_FROM))
            removeFoldersBelow(path);
    }
}

} // namespace SKV
