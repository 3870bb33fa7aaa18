// SPDX-License-Identifier: GPL-2.0-or-later
// Progress of one sync run: phase, totals, items in transfer and smoothed rates with time
// estimates. The sync engine owns one and resets it at every run start; listeners copy what
// they keep, since it is handed out by reference.
#pragma once

#include "syncfileitem.h"

#include <QHash>
#include <QObject>
#include <QTimer>

#include <chrono>

namespace SKV {

class ProgressInfo : public QObject
{
    Q_OBJECT

public:
    enum Status {
        Starting = 0,
        Discovery = 1,
        Reconcile = 2,
        Propagation = 3,
        Done = 4,
    };
    Q_ENUM(Status)

    struct Estimate
    {
        // Amount per second, truncated toward zero.
        qint64 estimatedBandwidth = 0;
        // Milliseconds remaining.
        quint64 estimatedEta = 0;
    };

    // One amount (bytes or items) with its rate, smoothed once per estimate tick.
    class Progress
    {
    public:
        Estimate estimates() const;
        qint64 completed() const { return _completed; }
        qint64 remaining() const { return _total - _completed; }
        // One estimate tick: folds the amount done since the last tick into the rate.
        void update();
        // Clamped to the total; never lets the next rate sample go negative.
        void setCompleted(qint64 completed);

    private:
        friend class ProgressInfo;

        double _progressPerSec = 0;
        qint64 _prevCompleted = 0;
        // Damps the first ticks so a single fast second does not dominate.
        double _initialSmoothing = 1.0;
        qint64 _completed = 0;
        qint64 _total = 0;
    };

    struct ProgressItem
    {
        SyncFileItem _item;
        Progress _progress;
    };

    static constexpr std::chrono::milliseconds defaultEstimateInterval { 1000 };

    ProgressInfo();

    void reset();
    Status status() const { return _status; }

    void startEstimateUpdates();
    bool isUpdatingEstimates() const { return _updateEstimatesTimer.isActive(); }
    // Tests shorten the tick; the rates are per tick, so this changes only how often they move.
    void setEstimateInterval(std::chrono::milliseconds interval) { _updateEstimatesTimer.setInterval(interval); }

    static bool isSizeDependent(const SyncFileItem &item);
    // Whether propagation touches the item at all; the others keep their state through the run.
    static bool isPropagated(const SyncFileItem &item);

    void adjustTotalsForFile(const SyncFileItem &item);

    qint64 totalFiles() const { return _fileProgress._total; }
    qint64 completedFiles() const { return _fileProgress._completed; }
    // The ordinal of the item being worked on.
    qint64 currentFile() const { return completedFiles() + _currentItems.size(); }
    qint64 totalSize() const { return _sizeProgress._total; }
    qint64 completedSize() const { return _sizeProgress._completed; }

    void setProgressItem(const SyncFileItem &item, qint64 completed);
    void setProgressComplete(const SyncFileItem &item);

    Estimate totalProgress() const;
    // Remaining time if files and bytes went at the best rates seen in this run.
    quint64 optimisticEta() const;
    bool trustEta() const;
    Estimate fileProgress(const SyncFileItem &item) const;

    // The engine sets the phase and the folder discovery is listing directly.
    Status _status = Starting;
    QString _currentDiscoveredRemoteFolder;
    QString _currentDiscoveredLocalFolder;
    // The server has not begun to answer the listing of the current remote folder for long.
    bool _remoteFolderWaitsForServer = false;

    QHash<QString, ProgressItem> _currentItems;
    SyncFileItem _lastCompletedItem;

public Q_SLOTS:
    void updateEstimates();

private:
    void recomputeCompletedSize();

    QTimer _updateEstimatesTimer;
    Progress _sizeProgress;
    Progress _fileProgress;
    qint64 _totalSizeOfCompletedJobs = 0;
    double _maxFilesPerSecond = 0;
    double _maxBytesPerSecond = 0;
};

} // namespace SKV
