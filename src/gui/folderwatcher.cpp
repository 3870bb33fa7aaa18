// SPDX-License-Identifier: GPL-2.0-or-later
#include "folderwatcher.h"

#include "filesystem.h"
#include "filesystembase.h"
#include "folder.h"
#include "folderwatcherprivate.h"
#include "utility.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace SKV {

Q_LOGGING_CATEGORY(lcFolderWatcher, "corvane.gui.folderwatcher", QtInfoMsg)

namespace {

using namespace std::chrono_literals;

// An identical path set within this window is one burst (a write, then an attribute change).
constexpr auto repeatWindow = 999ms;
// How long the self-test waits for the event of its own file.
constexpr auto notificationTestTimeout = 5000ms;
// Retry of the self-test while the back-end is not ready yet.
constexpr auto notReadyRetry = 1000ms;
// Directories watched between looks at the clock when watches are set up in slices of the
// event loop.
constexpr int watchBatchSize = 8;
// Tries to get an inotify instance when others used them all up: soon at first, then seldom.
constexpr std::chrono::milliseconds firstStartRetry = 5000ms;
constexpr std::chrono::milliseconds longestStartRetry = 300000ms;

// File-name prefixes of office lock files.
const QStringList &lockFilePatterns()
{
    static const QStringList patterns = {QStringLiteral(".~lock."), QStringLiteral("~$")};
    return patterns;
}

} // namespace

FolderWatcher::FolderWatcher(Folder *folder)
    : QObject(folder)
    , _folder(folder)
    , _startRetryDelay(firstStartRetry)
{
}

FolderWatcher::~FolderWatcher() = default;

void FolderWatcher::init(const QString &root)
{
    _root = root;
    _batchSize = 0;
    start();
}

void FolderWatcher::initInBatches(const QString &root)
{
    _root = root;
    _batchSize = watchBatchSize;
    start();
}

void FolderWatcher::start()
{
    _d = std::make_unique<FolderWatcherPrivate>(this, _root, _batchSize);
    _timer.start();
    if (_d->isStarted())
        return;
    // Runs read the whole tree meanwhile (not reliable); a watcher that starts later says so.
    qCWarning(lcFolderWatcher) << "Trying to watch" << _root << "again in" << _startRetryDelay.count() << "ms";
    Clock::instance()->singleShot(_startRetryDelay, this, [this] {
        start();
        if (!_d->isStarted())
            return;
        qCInfo(lcFolderWatcher) << "Watching" << _root << "now";
        _startRetryDelay = firstStartRetry;
        Q_EMIT lostChanges();
    });
    _startRetryDelay = std::min(_startRetryDelay * 2, longestStartRetry);
}

bool FolderWatcher::isReliable() const
{
    return _isReliable && _d && _d->isStarted();
}

void FolderWatcher::rewatch(const QString &path)
{
    if (_d)
        _d->rewatch(path);
}

bool FolderWatcher::isReady() const
{
    return _d && _d->isReady();
}

void FolderWatcher::completeSetup()
{
    if (_d)
        _d->completeSetup();
}

bool FolderWatcher::pathIsIgnored(const QString &path) const
{
    if (path.isEmpty())
        return true;
    if (!_exclusionTest)
        return false;
    // Conflict copies are always reported, whatever the rules say.
    return _exclusionTest(path) && !Utility::isConflictFile(path);
}

void FolderWatcher::startNotificatonTest(const QString &path)
{
    Q_ASSERT(_testNotificationPath.isEmpty());
    _testNotificationPath = path;
    startNotificationTestWhenReady();
}

void FolderWatcher::startNotificationTestWhenReady()
{
    if (!_d || !_d->isReady()) {
        Clock::instance()->singleShot(notReadyRetry, this, [this] { startNotificationTestWhenReady(); });
        return;
    }

    const QString path = _testNotificationPath;
    if (QFile::exists(path)) {
        const qint64 mtime = FileSystem::getModTime(path);
        FileSystem::setModTime(path, mtime + 1);
    } else {
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Append);
    }
    FileSystem::setFileHidden(path, true);

    Clock::instance()->singleShot(notificationTestTimeout, this, [this] {
        if (!_testNotificationPath.isEmpty())
            Q_EMIT becameUnreliable(tr("The watcher did not receive a test notification."));
        _testNotificationPath.clear();
    });
}

int FolderWatcher::testLinuxWatchCount() const
{
    return _d ? _d->testWatchCount() : 0;
}

void FolderWatcher::changeDetected(const QString &path)
{
    QStringList paths(path);
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink())
        appendSubPaths(path, paths);
    changeDetected(paths);
}

void FolderWatcher::appendSubPaths(const QString &dir, QStringList &list) const
{
    const QStringList entries = QDir(dir).entryList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QString &entry : entries) {
        const QString path = dir + QLatin1Char('/') + entry;
        list.append(path);
        // A link is reported itself; following it could loop back up the tree.
        const QFileInfo info(path);
        if (info.isDir() && !info.isSymLink())
            appendSubPaths(path, list);
    }
}

void FolderWatcher::changeDetected(const QStringList &paths)
{
    const QSet<QString> pathSet(paths.begin(), paths.end());
    if (pathSet == _lastPaths && _timer.elapsed() <= repeatWindow)
        return;
    _lastPaths = pathSet;
    _timer.start();

    QSet<QString> changedPaths;
    QSet<QString> unlockedFiles;
    for (const QString &path : paths) {
        if (!_testNotificationPath.isEmpty() && Utility::fileNamesEqual(path, _testNotificationPath))
            _testNotificationPath.clear();

        if (_unlockWatch) {
            const QString unlockedFile = possiblyAddUnlockedFilePath(path);
            if (!unlockedFile.isEmpty())
                unlockedFiles.insert(unlockedFile);
        }

        if (!pathIsIgnored(path))
            changedPaths.insert(path);
    }

    if (!unlockedFiles.isEmpty())
        Q_EMIT filesLockReleased(unlockedFiles);

    if (changedPaths.isEmpty())
        return;
    qCInfo(lcFolderWatcher) << "Detected changes in paths:" << changedPaths;
    for (const QString &path : qAsConst(changedPaths))
        Q_EMIT pathChanged(path);
}

QString FolderWatcher::possiblyAddUnlockedFilePath(const QString &path) const
{
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return {};

    QString matchedPattern;
    for (const QString &pattern : lockFilePatterns()) {
        if (parts.last().startsWith(pattern)) {
            matchedPattern = pattern;
            break;
        }
    }
    // Only a lock file that is gone releases its file.
    if (matchedPattern.isEmpty() || QFile::exists(path))
        return {};

    // Only the file name is taken apart: a dot or a prefix in a folder name means nothing.
    const QString dir = path.left(path.lastIndexOf(QLatin1Char('/')) + 1);
    QString name = parts.last();
    name.remove(matchedPattern);
    QStringList dotParts = name.split(QLatin1Char('.'));
    if (dotParts.size() < 2)
        return {};

    QString &extension = dotParts.last();
    extension.remove(QRegularExpression(QStringLiteral("[^a-zA-Z0-9]")));
    QString unlockedPath = dir + dotParts.join(QLatin1Char('.'));

    if (!QFile::exists(unlockedPath)) {
        qCDebug(lcFolderWatcher) << "Assumed unlocked file path" << unlockedPath
                                 << "does not exist. Going to try to find matching file";
        QStringList pathParts = unlockedPath.split(QLatin1Char('/'));
        if (pathParts.size() > 1) {
            const QString name = pathParts.takeLast();
            unlockedPath = findMatchingUnlockedFileInDir(pathParts.join(QLatin1Char('/')), name);
        }
    }

    if (unlockedPath.isEmpty() || !QFile::exists(unlockedPath))
        return {};
    return unlockedPath;
}

QString FolderWatcher::findMatchingUnlockedFileInDir(const QString &dirPath, const QString &name) const
{
    const QFileInfoList files = QDir(dirPath).entryInfoList(QDir::Files, QDir::NoSort);
    for (const QFileInfo &file : files) {
        if (file.fileName().contains(name))
            return file.absoluteFilePath();
    }
    return {};
}

} // namespace SKV
