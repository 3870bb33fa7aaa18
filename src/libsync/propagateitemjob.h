// SPDX-License-Identifier: GPL-2.0-or-later
// The leaf of the job tree: the job that carries out one sync item. Every kind of item job
// derives from it and ends in done(), which reports the item exactly once.
#pragma once

#include "propagatorjob.h"
#include "syncjournalerrorblacklistrecord.h"

#include <QPointer>

namespace SKV {

class SyncJournalDb;

// How long a failing path is left alone, in seconds. The environment may move both bounds;
// the minimum never drops below defaultMin and the maximum never below the minimum.
struct BlacklistBounds
{
    static constexpr qint64 defaultMin = 25;
    static constexpr qint64 defaultMax = 24 * 60 * 60;
    static constexpr qint64 firewallMax = 60 * 60;
    // A lost connection is no fault of the item: its back-off never grows past this.
    static constexpr qint64 connectionFailureMax = 2 * 60;
    static constexpr int growthFactor = 5;

    qint64 min;
    qint64 max;

    static BlacklistBounds fromEnvironment();
    // Read once per process.
    static const BlacklistBounds &current();
};

// The entry that follows `old` after another failure of `item`.
SyncJournalErrorBlacklistRecord createBlacklistEntry(const SyncJournalErrorBlacklistRecord &old,
                                                     const SyncFileItem &item);
// Whether the item's last request ended without any HTTP status: dropped, reset or timed out.
bool requestWentUnanswered(const SyncFileItem &item);
// Records or clears the failing item's entry; may turn its status into BlacklistedError or
// escalate a repeated soft error to NormalError.
void blacklistUpdate(SyncJournalDb *journal, SyncFileItem &item);

class PropagateItemJob : public PropagatorJob
{
    Q_OBJECT

public:
    PropagateItemJob(SkarvelPropagator *propagator, const SyncFileItemPtr &item);
    // Takes every entry of this job off the propagator's active list.
    ~PropagateItemJob() override;

    JobParallelism parallelism() const override { return _parallelism; }
    bool scheduleSelfOrChild() override;

    // Whether a folder above the item is end-to-end encrypted, as the journal knows it.
    bool hasEncryptedAncestor() const;
    // What an item shows whose place lies beside the disk discovery saw there.
    static QString notOnDiscoveredDiskText(const QString &relativePath);

    SyncFileItemPtr _item;

protected:
    // Writes the item's journal record and placeholder metadata; on failure reports the item
    // (fatal for a journal error, soft while the file is in use) and returns false.
    bool updateMetadataOrReport(const SyncFileItem &item);
    // Ends the item, to be tried again, when relativePath no longer lies on the disk discovery
    // saw there (unmounted meanwhile, or the folder moved away): nothing is written or recorded.
    bool waitsForDisk(const QString &relativePath);
    // The transfer got further than before, so the item itself goes through: its earlier
    // failures are forgotten and a further cut starts a fresh back-off.
    void forgetEarlierFailures();

    // Restores what a read-only share refused; null unless a refused change started one. Owned
    // as a child object, so whichever of propagator and job goes first takes it along.
    QPointer<PropagateItemJob> _restoreJob;

protected Q_SLOTS:
    // Ends this item once the restoration finished: a restored item is still a soft error,
    // since the change itself did not happen.
    void slotRestoreJobFinished(SKV::SyncFileItem::Status status);

public Q_SLOTS:
    virtual void done(SKV::SyncFileItem::Status status, const QString &errorString = QString(),
                      SKV::ErrorCategory category = ErrorCategory::NoError);
    virtual void start() = 0;

private:
    void updateBlacklist();

    JobParallelism _parallelism;
};

} // namespace SKV
