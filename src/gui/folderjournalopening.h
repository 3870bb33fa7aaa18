// SPDX-License-Identifier: GPL-2.0-or-later
// Opens a folder's journal on a thread of a small shared pool, so that the integrity checks of
// many journals run side by side and off the main thread at start-up. The journal's own lock
// makes its first user wait until the opening is done. The folder owns it, next to its journal.
#pragma once

#include <memory>

namespace SKV {

class SyncJournalDb;

class FolderJournalOpening
{
public:
    explicit FolderJournalOpening(SyncJournalDb *journal);
    // Drops the opening when it has not begun yet, else waits for its end: the journal may go next.
    ~FolderJournalOpening();

    FolderJournalOpening(const FolderJournalOpening &) = delete;
    FolderJournalOpening &operator=(const FolderJournalOpening &) = delete;

private:
    class Task;
    std::unique_ptr<Task> _task;
};

} // namespace SKV
