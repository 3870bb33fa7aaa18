// SPDX-License-Identifier: GPL-2.0-or-later
#include "progressinfo.h"

#include <QtGlobal>

#include <cmath>
#include <limits>

namespace SKV {

namespace {

    // Best rates assumed before a run has shown any.
    constexpr double initialMaxFilesPerSecond = 10.0;
    // These are starting values for the maxima. updateEstimates() only raises them, so a slow run
    // is still measured against at least 10 files and 2,000,000 bytes per second.
    constexpr double initialMaxBytesPerSecond = 2000000.0;

    // Each tick keeps this share of the initial damping; the steady weight of the old rate.
    constexpr double smoothingDecay = 0.7;
    constexpr double steadySmoothing = 0.9;

    // Between these fractions of the best file rate, and above/below these fractions of the
    // best byte rate, the estimate slides toward the optimistic one.
    constexpr double fastFilesLow = 0.5;
    constexpr double fastFilesHigh = 0.8;
    constexpr double slowBytesLow = 0.01;
    constexpr double slowBytesHigh = 0.1;

    // An estimate more than this many times the optimistic one is not shown as trustworthy.
    constexpr quint64 trustFactor = 100;

    double clamp01(double value)
    {
        return qBound(0.0, value, 1.0);
    }

    // A stalled transfer's rate decays toward zero; its estimate saturates instead of wrapping.
    quint64 toMsecs(double msecs)
    {
        // The largest quint64 has no exact double and rounds up to 2^64. The test below must
        // therefore use >=, because casting a double that does not fit is undefined.
        constexpr double limit = static_cast<double>(std::numeric_limits<quint64>::max());
        // Written as a negation so that NaN, which fails every comparison, also gives 0.
        if (!(msecs > 0))
            return 0;
        if (msecs >= limit)
            return std::numeric_limits<quint64>::max();
        return static_cast<quint64>(msecs);
    }

} // namespace

ProgressInfo::Estimate ProgressInfo::Progress::estimates() const
{
    Estimate est;
    est.estimatedBandwidth = static_cast<qint64>(_progressPerSec);
    // A rate of zero skips the division and keeps the default estimate. The quotient is rounded to
    // whole seconds before scaling: 1000 left at 300 per second is 3.33, so 3000 ms.
    if (_progressPerSec != 0)
        est.estimatedEta = toMsecs(std::round(static_cast<double>(_total - _completed) / _progressPerSec) * 1000.0);
    return est;
}

// Takes the progress since the previous call as the new sample, so the rate is per second only if
// ticks come once a second. While _initialSmoothing is 1 the old rate weighs nothing and the
// sample counts in full. The next ticks give the old rate 0.9 * (1 - 0.7) = 0.27, then 0.9 * (1 -
// 0.49) = 0.459, rising toward 0.9.
void ProgressInfo::Progress::update()
{
    const double smoothing = steadySmoothing * (1.0 - _initialSmoothing);
    _initialSmoothing *= smoothingDecay;
    _progressPerSec = smoothing * _progressPerSec + (1.0 - smoothing) * static_cast<double>(_completed - _prevCompleted);
    _prevCompleted = _completed;
}

// Clamps to _total, so the total has to be set first. If progress moves back, say from 500 to 100,
// _prevCompleted follows to 100 and the next sample is 0 instead of -400.
void ProgressInfo::Progress::setCompleted(qint64 completed)
{
    _completed = qMin(completed, _total);
    _prevCompleted = qMin(_prevCompleted, _completed);
}

ProgressInfo::ProgressInfo()
{
    _updateEstimatesTimer.setInterval(defaultEstimateInterval);
    connect(&_updateEstimatesTimer, &QTimer::timeout, this, &ProgressInfo::updateEstimates);
    reset();
}

// Also forgets the best rates of the previous run and stops the timer, so startEstimateUpdates()
// has to be called again before rates are measured.
void ProgressInfo::reset()
{
    _status = Starting;
    _currentItems.clear();
    _lastCompletedItem = SyncFileItem();
    _currentDiscoveredRemoteFolder.clear();
    _remoteFolderWaitsForServer = false;
    _currentDiscoveredLocalFolder.clear();
    _sizeProgress = Progress();
    _fileProgress = Progress();
    _totalSizeOfCompletedJobs = 0;
    _maxFilesPerSecond = initialMaxFilesPerSecond;
    _maxBytesPerSecond = initialMaxBytesPerSecond;
    _updateEstimatesTimer.stop();
}

void ProgressInfo::startEstimateUpdates()
{
    _updateEstimatesTimer.start();
}

// Totals, running items and completions all pass through this test, which keeps the completed
// counts comparable with the totals. An instruction not listed counts as work.
bool ProgressInfo::isPropagated(const SyncFileItem &item)
{
    switch (item._instruction) {
    case FsWalkEnums::FSWALK_INSTRUCTION_NONE:
    case FsWalkEnums::FSWALK_INSTRUCTION_UPDATE_METADATA:
    case FsWalkEnums::FSWALK_INSTRUCTION_IGNORE:
    case FsWalkEnums::FSWALK_INSTRUCTION_ERROR:
        return false;
    default:
        return true;
    }
}

// Decides whether an item's bytes count. Virtual files, renames and removals move no file content,
// so they advance the item count alone.
bool ProgressInfo::isSizeDependent(const SyncFileItem &item)
{
    if (item.isDirectory())
        return false;
    if (item._type == FsWalkEnums::ItemTypeVirtualFile || item._type == FsWalkEnums::ItemTypeVirtualFileDehydration)
        return false;
    switch (item._instruction) {
    case FsWalkEnums::FSWALK_INSTRUCTION_CONFLICT:
    case FsWalkEnums::FSWALK_INSTRUCTION_SYNC:
    case FsWalkEnums::FSWALK_INSTRUCTION_NEW:
    case FsWalkEnums::FSWALK_INSTRUCTION_TYPE_CHANGE:
        return true;
    default:
        return false;
    }
}

// Has to run for an item before its progress is reported, because setCompleted() cuts progress
// down to the totals known so far.
void ProgressInfo::adjustTotalsForFile(const SyncFileItem &item)
{
    if (!isPropagated(item))
        return;
    _fileProgress._total += item._affectedItemCount;
    if (isSizeDependent(item))
        _sizeProgress._total += item._size;
}

void ProgressInfo::setProgressItem(const SyncFileItem &item, qint64 completed)
{
    if (!isPropagated(item))
        return;
    ProgressItem &entry = _currentItems[item._file];
    entry._item = item;
    entry._progress._total = item._size;
    // Comes after the total is set, since the value is clamped to it. The entry is reused between
    // reports, so its smoothed rate survives.
    entry._progress.setCompleted(completed);
    recomputeCompletedSize();
    // An empty last item tells readers that the latest change was progress, not a completion.
    _lastCompletedItem = SyncFileItem();
}

void ProgressInfo::setProgressComplete(const SyncFileItem &item)
{
    if (!isPropagated(item))
        return;
    // Must happen before the recount below. A 100-byte file that had reached 80 would otherwise
    // count as 180, once as running and once as completed.
    _currentItems.remove(item._file);
    _fileProgress.setCompleted(_fileProgress._completed + item._affectedItemCount);
    if (isSizeDependent(item))
        _totalSizeOfCompletedJobs += item._size;
    recomputeCompletedSize();
    _lastCompletedItem = item;
}

// Sums afresh instead of adding differences, so a transfer that starts over takes its earlier
// bytes back out.
void ProgressInfo::recomputeCompletedSize()
{
    qint64 completed = _totalSizeOfCompletedJobs;
    for (const ProgressItem &entry : qAsConst(_currentItems)) {
        if (isSizeDependent(entry._item))
            completed += entry._progress._completed;
    }
    _sizeProgress.setCompleted(completed);
}

ProgressInfo::Estimate ProgressInfo::totalProgress() const
{
    const Estimate file = _fileProgress.estimates();
    // Nothing to transfer (a run of deletions, say): only the item count says anything.
    if (_sizeProgress._total == 0)
        return file;

    Estimate size = _sizeProgress.estimates();
    // Rises from 0 to 1 as the file rate goes from 50% to 80% of the best one. With a best rate of
    // 10 files per second, 5 gives 0 and 8 gives 1.
    const double nearMaxFps = clamp01((_fileProgress._progressPerSec - fastFilesLow * _maxFilesPerSecond)
                                      / ((fastFilesHigh - fastFilesLow) * _maxFilesPerSecond));
    // High when few bytes flow. Together with a high file rate this means many small files, where
    // the byte rate alone would make the remaining time look far too long. At a best rate of
    // 2,000,000, a current 110,000 gives 0.5; with nearMaxFps at 1, estimates of 60 s and 20 s
    // blend to 40 s.
    const double slowTransfer = 1.0
        - clamp01((_sizeProgress._progressPerSec - slowBytesLow * _maxBytesPerSecond)
                  / ((slowBytesHigh - slowBytesLow) * _maxBytesPerSecond));
    const double beOptimistic = nearMaxFps * slowTransfer;
    size.estimatedEta = toMsecs((1.0 - beOptimistic) * static_cast<double>(size.estimatedEta)
                                + beOptimistic * static_cast<double>(optimisticEta()));
    return size;
}

// Adds the time for the files to the time for the bytes, both at the best rates. With the starting
// values, 50 files and 10,000,000 bytes left give 5 s + 5 s = 10,000 ms. The divisors start
// positive and do not shrink during a run.
quint64 ProgressInfo::optimisticEta() const
{
    const double msecs = static_cast<double>(_fileProgress.remaining()) / _maxFilesPerSecond * 1000.0
        + static_cast<double>(_sizeProgress.remaining()) / _maxBytesPerSecond * 1000.0;
    return toMsecs(msecs);
}

bool ProgressInfo::trustEta() const
{
    // Before a tick has measured any rate the estimate reads 0, which means unknown, not done.
    const Progress &basis = _sizeProgress._total > 0 ? _sizeProgress : _fileProgress;
    if (basis.remaining() > 0 && !(basis._progressPerSec > 0))
        return false;
    // With an optimistic estimate of 10 s, an estimate below 1000 s is trusted.
    return totalProgress().estimatedEta < trustFactor * optimisticEta();
}

ProgressInfo::Estimate ProgressInfo::fileProgress(const SyncFileItem &item) const
{
    // value() inserts nothing, so an item that is not running gets the estimate of a default
    // Progress.
    return _currentItems.value(item._file)._progress.estimates();
}

void ProgressInfo::updateEstimates()
{
    _sizeProgress.update();
    _fileProgress.update();
    for (ProgressItem &entry : _currentItems)
        entry._progress.update();
    // The maxima are raised after the rates are refreshed, so this tick's rate is included and the
    // current rate cannot exceed the best one in totalProgress().
    _maxFilesPerSecond = qMax(_fileProgress._progressPerSec, _maxFilesPerSecond);
    _maxBytesPerSecond = qMax(_sizeProgress._progressPerSec, _maxBytesPerSecond);
}

} // namespace SKV
