// SPDX-License-Identifier: GPL-2.0-or-later
// Removes the server's upload folders of chunked transfers that were given up. The journal
// remembers each folder before its DELETE goes out and forgets it once the server confirms it
// gone, so a DELETE that fails is sent again by a later run. The DELETEs belong to the caller's
// parent object, which must not outlive the journal.
#pragma once

#include "accountfwd.h"

#include <QUrl>

class QObject;

namespace SKV {

class SyncJournalDb;

class StaleUploadFolders
{
public:
    static QUrl folderUrl(const AccountPtr &account, uint transferId);
    // Remembers the folder of the transfer and sends its DELETE.
    static void remove(const AccountPtr &account, SyncJournalDb *journal, uint transferId, QObject *parent);
    // Sends the DELETE of every remembered folder again.
    static void retryAll(const AccountPtr &account, SyncJournalDb *journal, QObject *parent);

private:
    static void sendDelete(const AccountPtr &account, SyncJournalDb *journal, uint transferId, QObject *parent);
};

} // namespace SKV
