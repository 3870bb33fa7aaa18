// SPDX-License-Identifier: GPL-2.0-or-later
#include "cleanuppollsjob.h"

#include "polljob.h"
#include "skarvelpropagator.h"
#include "vfs.h"

#include <QTimer>

namespace SKV {

// Finishes uploads whose outcome the server still had to report, by polling the entries saved in
// the journal one at a time. start() takes the next entry and launches a PollJob, and
// slotPollFinished() records the result and calls start() again until the list is empty. An
// ordinary file error is logged and skipped, while a fatal or database error ends the run through
// aborted(). The job deletes itself after either closing signal.
Q_LOGGING_CATEGORY(lcCleanupPolls, "corvane.sync.propagator.cleanuppolls", QtInfoMsg)

namespace {
QString &failureForTests()
{
    static QString failure;
    return failure;
}
}

// Static state shared by all jobs: it stays in force until an empty string is set.
void CleanupPollsJob::setFailureForTests(const QString &error)
{
    failureForTests() = error;
}

// The poll list is a snapshot, so entries added to the journal later are not handled. A null vfs
// is replaced by VfsOff.
CleanupPollsJob::CleanupPollsJob(AccountPtr account, SyncJournalDb *journal, const QString &localPath,
                                 const QSharedPointer<Vfs> &vfs, QObject *parent)
    : QObject(parent)
    , _pollInfos(journal->getPollInfos())
    , _account(std::move(account))
    , _journal(journal)
    , _localPath(localPath)
    , _vfs(vfs ? vfs : QSharedPointer<Vfs>(new VfsOff))
{
}

void CleanupPollsJob::start()
{
    if (!failureForTests().isEmpty()) {
        const QString error = failureForTests();
        // Deferred to the event loop, so aborted() is not emitted inside start(). With this as
        // context, the call is dropped if the job is destroyed first.
        QTimer::singleShot(0, this, [this, error] { abortWith(error); });
        return;
    }
    if (_pollInfos.isEmpty()) {
        // Emitted directly, so receivers have to be connected before start() is called.
        Q_EMIT finished();
        deleteLater();
        return;
    }

    const SyncJournalDb::PollInfo info = _pollInfos.takeFirst();
    SyncFileItemPtr item(new SyncFileItem);
    item->_file = info._file;
    item->_modtime = info._modtime;
    item->_size = info._fileSize;
    auto job = new PollJob(_account, info._url, item, _journal, _localPath, this);
    connect(job, &PollJob::finishedSignal, this, &CleanupPollsJob::slotPollFinished);
    job->start();
}

void CleanupPollsJob::slotPollFinished()
{
    auto job = qobject_cast<PollJob *>(sender());
    Q_ASSERT(job);
    const SyncFileItemPtr item = job->_item;
    if (item->_status == SyncFileItem::FatalError) {
        abortWith(item->_errorString);
        return;
    }
    if (item->_status != SyncFileItem::Success) {
        qCWarning(lcCleanupPolls) << "There was an error with file" << item->_file << item->_errorString;
    } else {
        const auto result = SkarvelPropagator::staticUpdateMetadata(*item, _localPath, _vfs.data(), _journal);
        if (!result) {
            qCWarning(lcCleanupPolls) << "database error" << result.error();
            item->_status = SyncFileItem::FatalError;
            item->_errorString = tr("Error writing metadata to the database");
            abortWith(item->_errorString);
            return;
        }
        // Reached only once the metadata is written; after a failure the stored upload info stays
        // as it was.
        _journal->setUploadInfo(item->_file, SyncJournalDb::UploadInfo());
    }
    start();
}

void CleanupPollsJob::abortWith(const QString &error)
{
    Q_EMIT aborted(error, ErrorCategory::GenericError);
    deleteLater();
}

} // namespace SKV
