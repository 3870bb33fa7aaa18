// SPDX-License-Identifier: GPL-2.0-or-later
// The folder manager's overall status for the tray: all folders' last results as one status,
// and the tooltip text of a status.
#include "errorblacklistclock.h"
#include "folder.h"
#include "folderman.h"

#include <QLocale>

namespace SKV {

// Reduces the folders' last results to one status and a conflict flag, and words a status for the
// tooltip. The Folder overload turns its list into summaries and hands them to the one here, which
// works on plain values. A single folder mostly shows its own status, while several are counted
// into groups and the groups ranked. Both outputs are set at the start, so a case that matches
// nothing leaves Undefined and no conflicts. nextRetryText words the files held back after errors
// and when they are tried next.
void FolderMan::trayOverallStatus(const QVector<FolderSyncSummary> &folders, SyncResult::Status *status,
                                  bool *unresolvedConflicts)
{
    *status = SyncResult::Undefined;
    *unresolvedConflicts = false;

    if (folders.size() == 1) {
        const FolderSyncSummary &folder = folders.first();
        *unresolvedConflicts = folder.hasUnresolvedConflicts;
        // A pause hides whatever the last run gave, but the conflict flag is already set and
        // stays.
        if (folder.paused) {
            *status = SyncResult::Paused;
            return;
        }
        switch (folder.status) {
        case SyncResult::Undefined:
            // A single folder without any result yet has a problem worth showing.
            *status = SyncResult::Error;
            break;
        case SyncResult::Problem:
            *status = SyncResult::Success;
            break;
        default:
            *status = folder.status;
        }
        return;
    }

    int paused = 0;
    int running = 0;
    int good = 0;
    int errors = 0;
    for (const FolderSyncSummary &folder : folders) {
        if (folder.hasUnresolvedConflicts)
            *unresolvedConflicts = true;
        if (folder.paused) {
            ++paused;
            continue;
        }
        switch (folder.status) {
        case SyncResult::SyncAbortRequested:
        case SyncResult::Paused:
            ++paused;
            break;
        case SyncResult::SyncPrepare:
        case SyncResult::SyncRunning:
            ++running;
            break;
        case SyncResult::Success:
        case SyncResult::Problem:
            ++good;
            break;
        case SyncResult::Error:
        case SyncResult::SetupError:
            ++errors;
            break;
        // Not counted, yet part of folders.size(): one paused folder and one not yet started match
        // none of the rules below, so the status stays Undefined.
        case SyncResult::Undefined:
        case SyncResult::NotYetStarted:
            break;
        }
    }

    // The order decides: one error outranks the rest, and Paused needs every folder paused. One
    // paused, one running and one good folder give SyncRunning. An empty list stays Undefined.
    if (errors > 0)
        *status = SyncResult::Error;
    else if (!folders.isEmpty() && paused == folders.size())
        *status = SyncResult::Paused;
    else if (running > 0)
        *status = SyncResult::SyncRunning;
    else if (good > 0)
        *status = SyncResult::Success;
}

void FolderMan::trayOverallStatus(const QList<Folder *> &folders, SyncResult::Status *status,
                                  bool *unresolvedConflicts)
{
    QVector<FolderSyncSummary> summaries;
    for (Folder *folder : folders) {
        // Null entries are left out before anything is counted, so a list of two with one null
        // follows the single-folder rules.
        if (!folder)
            continue;
        const SyncResult result = folder->syncResult();
        summaries.append({folder->syncPaused(), result.status(), result.hasUnresolvedConflicts()});
    }
    trayOverallStatus(summaries, status, unresolvedConflicts);
}

QString FolderMan::trayTooltipStatusString(SyncResult::Status status, bool hasUnresolvedConflicts, bool paused,
                                           const QString &awaitingRetry, const QStringList &errors)
{
    QString text;
    switch (status) {
    case SyncResult::Undefined:
        text = tr("Undefined state.");
        break;
    case SyncResult::NotYetStarted:
        text = tr("Waiting to start syncing.");
        break;
    case SyncResult::SyncPrepare:
        text = tr("Preparing for sync.");
        break;
    case SyncResult::SyncRunning:
        text = tr("Sync is running.");
        break;
    case SyncResult::SyncAbortRequested:
        text = tr("Sync request was cancelled.");
        break;
    case SyncResult::Success:
    case SyncResult::Problem:
        // Conflicts outrank waiting retries, and those outrank plain success, so the text names
        // what is still open.
        if (hasUnresolvedConflicts)
            text = tr("Sync finished with unresolved conflicts.");
        else if (!awaitingRetry.isEmpty())
            text = awaitingRetry;
        else
            text = tr("Last sync was successful.");
        break;
    case SyncResult::Error: {
        // The user wants to know what went wrong; a run can report the same error more than once.
        QStringList named = errors;
        // The first of each repeated error keeps its place: A, A, B counts as two errors, with A
        // named.
        named.removeDuplicates();
        if (named.isEmpty())
            text = tr("Last sync failed.");
        else if (named.size() == 1)
            text = named.first();
        else
            text = tr("%n errors, the first: %1", nullptr, named.size()).arg(named.first());
        break;
    }
    case SyncResult::SetupError:
        text = tr("Setup error.");
        break;
    case SyncResult::Paused:
        text = tr("Sync is paused.");
        break;
    }
    // Added to whatever the switch chose, except for Paused, whose text says it already.
    if (paused && status != SyncResult::Paused)
        text = tr("%1 (Sync is paused)").arg(text);
    return text;
}

QString FolderMan::nextRetryText(const SyncResult &result)
{
    const int count = result.numItemsAwaitingRetry();
    // The empty string makes trayTooltipStatusString fall through to its plain success text.
    if (count == 0)
        return QString();
    // Both times are made local before their dates are compared. At 23:50, a retry due at 00:20 is
    // on another day and is shown with its date.
    const QDateTime retry = result.nextRetryTime().toLocalTime();
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(ErrorBlacklistClock::nowMSecs()).toLocalTime();
    const QLocale locale;
    // The time of day is enough today; a back-off of hours may end tomorrow.
    const QString when = retry.date() == now.date() ? locale.toString(retry.time(), QLocale::ShortFormat)
                                                    : locale.toString(retry, QLocale::ShortFormat);
    return tr("%n file(s) not synced yet, next try at %1", nullptr, count).arg(when);
}

} // namespace SKV
