// SPDX-License-Identifier: GPL-2.0-or-later
#include "filedetails.h"

#include "accountstate.h"
#include "clock.h"
#include "datetimeprovider.h"
#include "filetagmodel.h"
#include "folder.h"
#include "folderman.h"
#include "utility.h"

#include <QLoggingCategory>

namespace SKV {

// Gathers what is shown of one path from two places: the disk, through a cached QFileInfo, and the
// sync folder's journal, which supplies the lock. setLocalPath() loads both and rebuilds the tag
// model. After that the file watcher refreshes only the disk part, while two timers keep the texts
// that depend on the current time moving. The lock is read from the journal only when a path is
// set.
Q_LOGGING_CATEGORY(lcFileDetails, "corvane.gui.filedetails", QtInfoMsg)

namespace {
// The lock text counts whole minutes, so with this interval it trails the change of a minute by
// about six seconds at most.
constexpr std::chrono::milliseconds lockTimerInterval{6000};
// The change-time text counts minutes at the finest once it is past the first one.
constexpr std::chrono::milliseconds lastChangedTimerInterval{60000};
constexpr qint64 secsInMinute = 60;
constexpr qint64 secsInHour = 3600;
constexpr qint64 secsInDay = 86400;
constexpr qint64 secsInMonth = 2592000; // 30 days
// This is 360 days, so a file changed 364 days ago already reads as one year old.
constexpr qint64 secsInYear = 31104000; // twelve 30-day months
constexpr qint64 SECONDS_PER_MINUTE = 60;
} // namespace

FileDetails::FileDetails(QObject *parent)
    : QObject(parent)
    , _lockTimer(Clock::instance()->createTimer(this))
    , _lastChangedTimer(Clock::instance()->createTimer(this))
{
    // Neither timer starts here: the lock timer waits for a locked item, the other for the first
    // path.
    _lockTimer->setInterval(lockTimerInterval);
    connect(_lockTimer, &Timer::timeout, this, &FileDetails::updateLockExpireString);
    _lastChangedTimer->setInterval(lastChangedTimerInterval);
    connect(_lastChangedTimer, &Timer::timeout, this, &FileDetails::lastChangedStringChanged);
    connect(&_fileWatcher, &QFileSystemWatcher::fileChanged, this, &FileDetails::refreshFileDetails);
    connect(&_fileWatcher, &QFileSystemWatcher::directoryChanged, this, &FileDetails::refreshFileDetails);
}

FileDetails::~FileDetails() = default;

QDateTime FileDetails::now() const
{
    return _dateTimeProvider ? _dateTimeProvider->currentDateTime() : QDateTime::currentDateTime();
}

void FileDetails::setLocalPath(const QString &localPath)
{
    // An empty path is ignored, and the item set before stays on show.
    if (localPath.isEmpty())
        return;

    if (!_localPath.isEmpty())
        _fileWatcher.removePath(_localPath);
    // The path has to be stored before the journal lookup and the tag model, because
    // relativePath() cuts its result from _localPath.
    _localPath = localPath;
    _fileInfo = QFileInfo(localPath);
    _fileWatcher.addPath(localPath);

    // Each path starts afresh: a path the journal does not know must not show the last one's lock.
    _fileRecord = SyncJournalFileRecord();
    // Without a folder manager or a matching folder, the record stays empty, so no lock is shown
    // and the tag model is dropped.
    Folder *folder = FolderMan::instance() ? FolderMan::instance()->folderForPath(localPath) : nullptr;
    if (!folder) {
        qCWarning(lcFileDetails) << "No sync folder holds" << localPath << "- showing what the disk tells only";
    } else if (!folder->journalDb()->getFileRecord(relativePath(folder), &_fileRecord)) {
        qCWarning(lcFileDetails) << "Invalid file record for path:" << localPath << "will not load file details.";
    }
    // The lock is copied before the text is built, since updateLockExpireString() reads only
    // _lockInfo.
    _lockInfo = _fileRecord._lockInfo;
    updateLockExpireString();
    updateFileTagModel(folder);

    if (!_lastChangedTimer->isActive())
        _lastChangedTimer->start();

    Q_EMIT localPathChanged();
    Q_EMIT fileChanged();
    Q_EMIT lastChangedStringChanged();
    Q_EMIT isFolderChanged();
}

QString FileDetails::relativePath(const Folder *folder) const
{
    // The extra one skips the slash after the folder's path: with the folder "/home/a/Sync",
    // "/home/a/Sync/doc/x.txt" gives "doc/x.txt". For the folder itself the result is empty.
    return _localPath.mid(folder->cleanPath().size() + 1);
}

void FileDetails::refreshFileDetails()
{
    // QFileInfo caches what it has read, so without this the signals would make the view read the
    // old size and time again.
    _fileInfo.refresh();
    Q_EMIT fileChanged();
    Q_EMIT lastChangedStringChanged();
    Q_EMIT isFolderChanged();
}

void FileDetails::updateLockExpireString()
{
    if (!_lockInfo._locked) {
        _lockTimer->stop();
        _lockExpireString.clear();
        Q_EMIT lockExpireStringChanged();
        return;
    }
    if (!_lockTimer->isActive())
        _lockTimer->start();
    // Lock time and timeout are in seconds. A lock taken at 1000 with a timeout of 1800 expires at
    // 2800; at 2650 there are 150 seconds left, shown as 2 minutes. Once past expiry the text
    // stays at 0 minutes for as long as _locked is set.
    const QDateTime expiry = QDateTime::fromSecsSinceEpoch(_lockInfo._lockTime + _lockInfo._lockTimeout);
    const qint64 secondsLeft = now().secsTo(expiry);
    const int minutes = secondsLeft > 0 ? int(secondsLeft / SECONDS_PER_MINUTE) : 0;
    //: remaining time before lock expires
    _lockExpireString = tr("Locked by %1 - Expires in %2 minute(s)", "", minutes)
                            .arg(_lockInfo._lockOwnerDisplayName, QString::number(minutes));
    Q_EMIT lockExpireStringChanged();
}

void FileDetails::updateFileTagModel(const Folder *folder)
{
    if (!folder) {
        _fileTagModel.reset();
        Q_EMIT fileTagModelChanged();
        return;
    }
    // A folder without an account state gives the tag model a null account.
    const AccountPtr account = folder->accountState() ? folder->accountState()->account() : AccountPtr();
    const QString serverRelativePath = folder->remotePathTrailingSlash() + relativePath(folder);
    _fileTagModel = std::make_unique<FileTagModel>(serverRelativePath, account);
    Q_EMIT fileTagModelChanged();
}

QString FileDetails::name() const
{
    return _fileInfo.fileName();
}

QString FileDetails::sizeString() const
{
    // The units the rest of the program shows.
    return Utility::octetsToString(_fileInfo.size());
}

QString FileDetails::iconUrl() const
{
    return QStringLiteral("image://tray-image-provider/:/fileicon") + _localPath;
}

QString FileDetails::lastChangedString() const
{
    // A file without a valid change time, such as a missing one, reads as "0 second(s) ago".
    const QDateTime modified = _fileInfo.lastModified();
    // A time in the future counts as just now.
    const qint64 s = modified.isValid() ? qMax<qint64>(0, modified.secsTo(now())) : 0;
    // The first limit above the age picks the unit, and the division rounds down: 59 seconds stay
    // seconds, 60 become 1 minute, and 7199 are still 1 hour. The number passed to tr() beside the
    // text selects the plural form of the translation.
    if (s < secsInMinute) {
        //: seconds elapsed since file last modified
        return tr("%1 second(s) ago", "", int(s)).arg(s);
    }
    if (s < secsInHour) {
        //: minutes elapsed since file last modified
        return tr("%1 minute(s) ago", "", int(s / secsInMinute)).arg(s / secsInMinute);
    }
    if (s < secsInDay) {
        //: hours elapsed since file last modified
        return tr("%1 hour(s) ago", "", int(s / secsInHour)).arg(s / secsInHour);
    }
    if (s < secsInMonth) {
        //: days elapsed since file last modified
        return tr("%1 day(s) ago", "", int(s / secsInDay)).arg(s / secsInDay);
    }
    if (s < secsInYear) {
        //: months elapsed since file last modified
        return tr("%1 month(s) ago", "", int(s / secsInMonth)).arg(s / secsInMonth);
    }
    //: years elapsed since file last modified
    return tr("%1 year(s) ago", "", int(s / secsInYear)).arg(s / secsInYear);
}

} // namespace SKV
