// SPDX-License-Identifier: GPL-2.0-or-later
#include "cleanuppollsjobstandin.h"

#include <QTimer>

namespace SKV {

namespace {
    // A function-local static holds the text, so all jobs share it. It stays set until
    // setFailureForTests() stores another, and an empty text turns the failure off.
    QString &failureForTests()
    {
        static QString failure;
        return failure;
    }
}

void CleanupPollsJob::setFailureForTests(const QString &error)
{
    failureForTests() = error;
}

CleanupPollsJob::CleanupPollsJob(AccountPtr account, SyncJournalDb *journal, const QString &localPath,
                                 const QSharedPointer<Vfs> &vfs, QObject *parent)
    : QObject(parent)
    , _pollInfos(journal->getPollInfos())
    , _account(std::move(account))
    , _journal(journal)
    , _localPath(localPath)
    , _vfs(vfs)
{
}

void CleanupPollsJob::start()
{
    // The work waits for the event loop, so the caller can still connect to the signals after
    // start() returns. With this as context, it is dropped if the job is destroyed first.
    QTimer::singleShot(0, this, [this] {
        if (!failureForTests().isEmpty()) {
            Q_EMIT aborted(failureForTests(), ErrorCategory::GenericError);
            deleteLater();
            return;
        }
        for (auto info : qAsConst(_pollInfos)) {
            info._url.clear();
            _journal->setPollInfo(info);
        }
        Q_EMIT finished();
        deleteLater();
    });
}

} // namespace SKV
