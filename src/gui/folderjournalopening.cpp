// SPDX-License-Identifier: GPL-2.0-or-later
#include "folderjournalopening.h"

#include "syncjournaldb.h"

#include <QRunnable>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <algorithm>

namespace SKV {

namespace {

// Enough to check several journals at once without crowding out the runs' own threads.
constexpr int maxOpeningThreads = 4;

struct OpeningPool : QThreadPool
{
    OpeningPool() { setMaxThreadCount(std::max(1, std::min(maxOpeningThreads, QThread::idealThreadCount() / 2))); }
};
Q_GLOBAL_STATIC(OpeningPool, openingPool)

} // namespace

class FolderJournalOpening::Task : public QRunnable
{
public:
    explicit Task(SyncJournalDb *journal)
        : _journal(journal)
    {
        setAutoDelete(false);
    }

    void run() override
    {
        // The journal's lock is held throughout: a user on another thread waits for the end.
        _journal->open();
        _done.release();
    }

    void waitForEnd() { _done.acquire(); }

private:
    SyncJournalDb *_journal;
    QSemaphore _done;
};

FolderJournalOpening::FolderJournalOpening(SyncJournalDb *journal)
    : _task(std::make_unique<Task>(journal))
{
    openingPool()->start(_task.get());
}

FolderJournalOpening::~FolderJournalOpening()
{
    if (!openingPool()->tryTake(_task.get()))
        _task->waitForEnd();
}

} // namespace SKV
