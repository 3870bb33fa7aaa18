// SPDX-License-Identifier: GPL-2.0-or-later
#include "emptyfileconfirmation.h"

#include "syncfileitem.h"
#include "syncjournaldb.h"

#include <QLoggingCategory>
#include <QTimer>

namespace SKV {

// Holds back the upload of a file seen empty until a second look agrees. isNeeded() decides from
// the item's size and the journal's record; start() stamps the file, and a single timer later
// compares a fresh stamp with the first and emits either confirmed or changed. The delay and the
// hook are static, so all instances share them.
Q_LOGGING_CATEGORY(lcEmptyFileConfirmation, "corvane.sync.propagator.upload.empty", QtInfoMsg)

namespace {
// A writer that truncates and then writes shows the file empty for a fraction of a second, more
// on a busy machine; a second is well past that.
std::chrono::milliseconds &delay()
{
    static std::chrono::milliseconds current(1000);
    return current;
}

std::function<void(const QString &)> &waitHook()
{
    static std::function<void(const QString &)> hook;
    return hook;
}
} // namespace

bool EmptyFileConfirmation::isNeeded(SyncJournalDb *journal, const SyncFileItem &item)
{
    if (item._size != 0)
        return false;
    if (!journal)
        return true;
    SyncJournalFileRecord record;
    if (!journal->getFileRecord(item._file, &record))
        return true;
    // A file without a record has no synced data to lose, and a recorded size of 0 means empty
    // replaces empty: neither has to wait.
    return record.isValid() && record._fileSize > 0;
}

EmptyFileConfirmation::EmptyFileConfirmation(const QString &path, QObject *parent)
    : QObject(parent)
    , _path(path)
{
}

void EmptyFileConfirmation::start()
{
    _stamp = FileStamp::of(_path);
    qCInfo(lcEmptyFileConfirmation) << _path << "was seen empty while its last synced copy was not; looking again in"
                                    << delay().count() << "ms";
    // Called after the stamp is taken, so that a write made by the hook counts as a change.
    if (waitHook())
        waitHook()(_path);
    // Deleting this object during the wait cancels the second look, and neither signal is emitted.
    QTimer::singleShot(delay(), this, [this] {
        const FileStamp now = FileStamp::of(_path);
        // An equal stamp alone is not enough: a file that already held data when start() stamped
        // it would match too.
        if (now.size == 0 && now == _stamp) {
            Q_EMIT confirmed();
            return;
        }
        qCInfo(lcEmptyFileConfirmation) << _path << "was written meanwhile: it waits for the next run";
        Q_EMIT changed();
    });
}

void EmptyFileConfirmation::setDelayForTests(std::chrono::milliseconds newDelay)
{
    delay() = newDelay;
}

void EmptyFileConfirmation::setWaitHookForTests(std::function<void(const QString &)> hook)
{
    waitHook() = std::move(hook);
}

} // namespace SKV
