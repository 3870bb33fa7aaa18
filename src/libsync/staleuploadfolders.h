// SPDX-License-Identifier: GPL-2.0-or-later
// Removes the server's upload folders of chunked transfers that were given up. The journal
// remembers each folder before its DELETE goes out and forgets it once the server confirms it
// gone, so a DELETE that fails is sent again by a later run: at once, then after growing pauses,
// and after maxTries refusals the folder is given up and forgotten (the server clears old upload
// folders itself). The tries are counted for as long as the program runs. The DELETEs belong to
// the caller's parent object, which must not outlive the journal.
#pragma once

#include "accountfwd.h"

#include <QUrl>

class QObject;

namespace SKV {

class SyncJournalDb;

class StaleUploadFolders
{
public:
    static constexpr int maxTries = 5;
    // The pause after the second failed try, in seconds; each later one is growthFactor longer.
    static constexpr qint64 firstPauseSecs = 60;
    static constexpr int growthFactor = 5;

    static QUrl folderUrl(const AccountPtr &account, uint transferId);
    // Remembers the folder of the transfer and sends its DELETE.
    static void remove(const AccountPtr &account, SyncJournalDb *journal, uint transferId, QObject *parent);
    // Sends the DELETE of every remembered folder again whose pause has ended.
    static void retryAll(const AccountPtr &account, SyncJournalDb *journal, QObject *parent);
    // How long to wait after the given number of failed tries, in seconds.
    static qint64 pauseAfter(int failedTries);

private:
    static void sendDelete(const AccountPtr &account, SyncJournalDb *journal, uint transferId, QObject *parent);
};

} // namespace SKV
