// SPDX-License-Identifier: GPL-2.0-or-later
#include "bandwidthmanager.h"

#include "getfilejob.h"
#include "skarvelpropagator.h"

#include <QtGlobal>

#include "uploaddevice.h"

namespace SKV {

// Limits the speed of registered uploads and downloads by switching them to limited or choked and
// giving them byte quotas. A positive limit is absolute: the budget of each round is split among
// the transfers, and split again when one starts or returns bytes. A negative limit is a
// percentage: in a measuring phase one transfer at a time runs freely, then in a delay phase all
// of them run on a share of what was moved. A timer polls the propagator for changed limits.
// Uploads and downloads keep separate state but go through the same steps.
Q_LOGGING_CATEGORY(lcBandwidthManager, "corvane.sync.bandwidthmanager", QtInfoMsg)

namespace {

enum class LimitMode { None, Absolute, Relative };

// The sign carries the kind of limit: 5000 is absolute, -50 is relative and 0 is no limit.
LimitMode modeOf(qint64 limit)
{
    if (limit > 0)
        return LimitMode::Absolute;
    if (limit < 0)
        return LimitMode::Relative;
    return LimitMode::None;
}

// Limited is set before choked, so a relatively limited transfer waits for its turn.
template <class Transfer>
void applySwitches(Transfer *transfer, qint64 limit)
{
    // No limit clears both switches, an absolute one sets only the first, and a relative one sets
    // both until the transfer is measured or gets its share.
    const LimitMode mode = modeOf(limit);
    transfer->setBandwidthLimited(mode != LimitMode::None);
    transfer->setChoked(mode == LimitMode::Relative);
}

qint64 relativePercent(qint64 limit)
{
    // A limit of -25 becomes 25, which is then held between the two bounds before it serves as a
    // factor and as a divisor.
    return qMax(BandwidthManager::minRelativePercent, qMin(BandwidthManager::maxRelativePercent, -limit));
}

// Moves the first transfer to the end (round robin) and lets it run alone; the rest wait.
template <class Transfer>
Transfer *startMeasuring(QList<Transfer *> &transfers)
{
    // The list must not be empty, since takeFirst() needs an element; both callers check this
    // first.
    qCDebug(lcBandwidthManager) << transfers.count() << "Starting measuring";
    Transfer *measured = transfers.takeFirst();
    transfers.append(measured);
    for (Transfer *transfer : qAsConst(transfers)) {
        transfer->setBandwidthLimited(transfer != measured);
        transfer->setChoked(transfer != measured);
    }
    return measured;
}

template <class Transfer>
void giveEach(const QList<Transfer *> &transfers, qint64 quota)
{
    for (Transfer *transfer : transfers) {
        transfer->giveBandwidthQuota(quota);
        qCDebug(lcBandwidthManager) << "Gave " << quota / 1024.0 << " kB to" << transfer;
    }
}

// Adds to what each transfer holds of the current round.
template <class Transfer>
void topUpEach(const QList<Transfer *> &transfers, qint64 share)
{
    // A negative quota counts as 0, so an overdraft is not taken off the new bytes: a transfer at
    // -10 that gets a share of 50 ends up with 50.
    for (Transfer *transfer : transfers)
        transfer->giveBandwidthQuota(qMax<qint64>(0, transfer->bandwidthQuota()) + share);
}

// A round of an absolute limit (0: none in force): every transfer gets its share of it.
template <class Transfer>
void startRound(BandwidthBudget &budget, const QList<Transfer *> &transfers, qint64 limit)
{
    // The budget is started even without transfers, so that the whole round waits for the first
    // one to register. With a limit of 1000 and 3 transfers each gets 333 and 1 byte stays; with
    // none, all 1000 stay.
    const qint64 quota = budget.startRound(limit, transfers.count());
    if (limit == 0 || transfers.isEmpty())
        return;
    qCDebug(lcBandwidthManager) << "Quota for each transfer:" << quota << transfers.count() << limit;
    giveEach(transfers, quota);
}

// What is left of the round is shared among the transfers, on top of what they hold.
template <class Transfer>
void shareBudget(BandwidthBudget &budget, const QList<Transfer *> &transfers)
{
    // The share is 0 when fewer bytes are left than there are transfers; those bytes then stay in
    // the budget.
    const qint64 share = budget.takeShare(transfers.count());
    if (share > 0)
        topUpEach(transfers, share);
}

// The delay phase: every transfer runs limited on its share of what the measuring moved.
template <class Transfer>
void shareMeasured(const QList<Transfer *> &transfers, double share)
{
    for (Transfer *transfer : transfers) {
        transfer->setBandwidthLimited(true);
        transfer->setChoked(false);
    }
    // The added 1.0 keeps every quota at one byte or more: a share of 100 for 3 transfers gives
    // 33.3 + 1, cut to 34. The list must not be empty because its count is the divisor.
    giveEach(transfers, qint64(share / double(transfers.count()) + 1.0));
}

void logMeasuredSpeed(qint64 difference)
{
    // The integer division comes first, so fewer bytes than the phase has milliseconds show as 0.
    // The result is only logged.
    const qint64 speedKbPerSec = (difference / BandwidthManager::relativeMeasuringMsec) * 1000 / 1024;
    qCDebug(lcBandwidthManager) << difference / 1024 << "kB =>" << speedKbPerSec << "kB/sec on full speed";
}

qint64 downloadProgress(GETFileJob *job)
{
    return job->currentDownloadPosition();
}

qint64 uploadProgress(UploadDevice *device)
{
    // The mean of the device's two counters: 3000 and 1000 count as 2000. Callers use only
    // differences between two such values.
    return (device->_read + device->_readWithProgress) / 2;
}

} // namespace

// The propagator may be null: both limits then start at 0 and switchingTimerExpired() leaves them
// there. Otherwise the current limits are taken over, so that only a later change counts as one.
BandwidthManager::BandwidthManager(SkarvelPropagator *propagator)
    : _propagator(propagator)
    , _activeUploadLimit(propagator ? propagator->_uploadLimit : 0)
    , _activeDownloadLimit(propagator ? propagator->_downloadLimit : 0)
{
    connect(&_switchingTimer, &QTimer::timeout, this, &BandwidthManager::switchingTimerExpired);
    _switchingTimer.setInterval(switchingIntervalMsec);
    _switchingTimer.start();
    // A limit set right after construction takes effect at the next turn of the event loop.
    QMetaObject::invokeMethod(this, &BandwidthManager::switchingTimerExpired, Qt::QueuedConnection);

    connect(&_absoluteLimitTimer, &QTimer::timeout, this, &BandwidthManager::absoluteLimitTimerExpired);
    _absoluteLimitTimer.setInterval(absoluteLimitIntervalMsec);
    _absoluteLimitTimer.start();
    // The first round starts here rather than one interval later, so that a transfer registered
    // right away finds a filled budget.
    absoluteLimitTimerExpired();

    connect(&_relativeUploadMeasuringTimer, &QTimer::timeout, this, &BandwidthManager::relativeUploadMeasuringTimerExpired);
    _relativeUploadMeasuringTimer.setInterval(int(relativeMeasuringMsec));
    _relativeUploadMeasuringTimer.start();
    // Measuring and delay timers fire once; each one's slot starts the other, which makes the two
    // phases alternate.
    _relativeUploadMeasuringTimer.setSingleShot(true);
    connect(&_relativeUploadDelayTimer, &QTimer::timeout, this, &BandwidthManager::relativeUploadDelayTimerExpired);
    _relativeUploadDelayTimer.setSingleShot(true);

    connect(&_relativeDownloadMeasuringTimer, &QTimer::timeout, this, &BandwidthManager::relativeDownloadMeasuringTimerExpired);
    _relativeDownloadMeasuringTimer.setInterval(int(relativeMeasuringMsec));
    _relativeDownloadMeasuringTimer.start();
    _relativeDownloadMeasuringTimer.setSingleShot(true);
    connect(&_relativeDownloadDelayTimer, &QTimer::timeout, this, &BandwidthManager::relativeDownloadDelayTimerExpired);
    _relativeDownloadDelayTimer.setSingleShot(true);
}

BandwidthManager::~BandwidthManager() = default;

qint64 BandwidthManager::relativeDelayPhaseMsec(qint64 limit)
{
    const qint64 percent = relativePercent(limit);
    // With M as the measuring time, 25 percent gives a whole of 4 M and a wait of 3 M, so 7 M is
    // returned; 50 percent gives 3 M and 100 percent gives M. The lower the percentage, the longer
    // the delay phase.
    const double whole = double(relativeMeasuringMsec) * (100.0 / double(percent));
    const double wait = whole - double(relativeMeasuringMsec);
    return qint64(wait + whole);
}

void BandwidthManager::registerUploadDevice(UploadDevice *device)
{
    // The device joins the lists before the budget is split, so that it gets a share too. The
    // switches come before the measuring, which may have to lift the choke again.
    _absoluteUploadDevices.append(device);
    _relativeUploadDevices.append(device);
    connect(device, &QObject::destroyed, this, &BandwidthManager::unregisterUploadDevice, Qt::UniqueConnection);
    applySwitches(device, _activeUploadLimit);
    if (usingAbsoluteUploadLimit())
        shareBudget(_uploadBudget, _absoluteUploadDevices);
    measureNextUploadIfNoneIs();
}

void BandwidthManager::unregisterUploadDevice(QObject *device)
{
    // Compared as addresses only: the object may be half destroyed already.
    auto *asDevice = reinterpret_cast<UploadDevice *>(device);
    _absoluteUploadDevices.removeAll(asDevice);
    _relativeUploadDevices.removeAll(asDevice);
    if (asDevice == _measuredUploadDevice) {
        // The device itself unregisters while still whole: what it moved counts for the phase.
        _uploadMeasuredBefore += uploadProgress(asDevice) - _uploadProgressAtMeasuringStart;
        // This must be cleared before the next device is looked for, because
        // measureNextUploadIfNoneIs() does nothing while one is being measured. It also makes a
        // second call for the same device, such as from its destroyed signal, harmless to the
        // count.
        _measuredUploadDevice = nullptr;
        _uploadProgressAtMeasuringStart = 0;
        _uploadMeasuringLeftOpen = true;
        measureNextUploadIfNoneIs();
    }
}

void BandwidthManager::measureNextUploadIfNoneIs()
{
    // The rest of a measuring phase whose transfer ended goes to the next one, also one that
    // starts later in the phase, or small files would wait a whole cycle each.
    if (!_uploadMeasuringLeftOpen || _measuredUploadDevice || !usingRelativeUploadLimit()
        || _relativeUploadDevices.isEmpty() || !_relativeUploadMeasuringTimer.isActive())
        return;
    // The opening is used up here; it returns when the measured device ends or a new phase begins.
    _uploadMeasuringLeftOpen = false;
    // A phase that measured nothing yet gives its first transfer the whole phase.
    if (_uploadMeasuredBefore == 0)
        _relativeUploadMeasuringTimer.start(int(relativeMeasuringMsec));
    _measuredUploadDevice = startMeasuring(_relativeUploadDevices);
    // Progress adds up over a device's whole life, so the value at the start is kept and only the
    // growth since then counts.
    _uploadProgressAtMeasuringStart = uploadProgress(_measuredUploadDevice);
}

void BandwidthManager::replaceUploadDevice(UploadDevice *from, UploadDevice *to)
{
    const int absoluteIndex = _absoluteUploadDevices.indexOf(from);
    const int relativeIndex = _relativeUploadDevices.indexOf(from);
    // A device that is missing from either list has no place to pass on, so the new one is
    // registered in the ordinary way.
    if (absoluteIndex < 0 || relativeIndex < 0) {
        unregisterUploadDevice(from);
        registerUploadDevice(to);
        return;
    }
    // Taking over the same index keeps the new device's turn in the round robin.
    _absoluteUploadDevices[absoluteIndex] = to;
    _relativeUploadDevices[relativeIndex] = to;
    disconnect(from, &QObject::destroyed, this, &BandwidthManager::unregisterUploadDevice);
    connect(to, &QObject::destroyed, this, &BandwidthManager::unregisterUploadDevice, Qt::UniqueConnection);
    // With a start mark of 100, the old device at 400 and the new one at 50, the mark becomes
    // -250. When the new one reaches 80, the difference is 330: the 300 moved before and the 30
    // since.
    if (from == _measuredUploadDevice) {
        // What from moved in this measuring phase still counts; to's own progress adds to it.
        _uploadProgressAtMeasuringStart += uploadProgress(to) - uploadProgress(from);
        _measuredUploadDevice = to;
    }
}

void BandwidthManager::registerDownloadJob(GETFileJob *job)
{
    // One list serves both kinds of limit here. Measuring reorders it, which does not matter to
    // the equal shares of an absolute limit.
    _downloadJobs.append(job);
    connect(job, &QObject::destroyed, this, &BandwidthManager::unregisterDownloadJob);
    applySwitches(job, _activeDownloadLimit);
    if (usingAbsoluteDownloadLimit())
        shareBudget(_downloadBudget, _downloadJobs);
    measureNextDownloadIfNoneIs();
}

void BandwidthManager::unregisterDownloadJob(QObject *job)
{
    auto *asJob = reinterpret_cast<GETFileJob *>(job);
    _downloadJobs.removeAll(asJob);
    if (asJob == _measuredDownloadJob) {
        // The bytes moved since the start mark are added to the phase's total before the job is
        // forgotten, so that a short download still counts.
        _downloadMeasuredBefore += downloadProgress(asJob) - _downloadProgressAtMeasuringStart;
        _measuredDownloadJob = nullptr;
        _downloadProgressAtMeasuringStart = 0;
        _downloadMeasuringLeftOpen = true;
        measureNextDownloadIfNoneIs();
    }
}

void BandwidthManager::measureNextDownloadIfNoneIs()
{
    // As for uploads: a measuring phase left without its download goes on with the next one.
    if (!_downloadMeasuringLeftOpen || _measuredDownloadJob || !usingRelativeDownloadLimit()
        || _downloadJobs.isEmpty() || !_relativeDownloadMeasuringTimer.isActive())
        return;
    _downloadMeasuringLeftOpen = false;
    if (_downloadMeasuredBefore == 0)
        _relativeDownloadMeasuringTimer.start(int(relativeMeasuringMsec));
    _measuredDownloadJob = startMeasuring(_downloadJobs);
    _downloadProgressAtMeasuringStart = downloadProgress(_measuredDownloadJob);
}

void BandwidthManager::returnUploadQuota(qint64 unused)
{
    if (!usingAbsoluteUploadLimit())
        return;
    // If nothing is left and 300 bytes come back while two devices are registered, each gets 150
    // more. Bytes returned after a new round has begun go into that round, up to its limit.
    _uploadBudget.giveBack(unused);
    shareBudget(_uploadBudget, _absoluteUploadDevices);
}

void BandwidthManager::returnDownloadQuota(qint64 unused)
{
    if (!usingAbsoluteDownloadLimit())
        return;
    _downloadBudget.giveBack(unused);
    shareBudget(_downloadBudget, _downloadJobs);
}

void BandwidthManager::switchingTimerExpired()
{
    // Without a propagator there is nothing to poll, and the limits stay as they are.
    if (!_propagator)
        return;
    bool changed = false;
    const qint64 newUploadLimit = _propagator->_uploadLimit;
    if (newUploadLimit != _activeUploadLimit) {
        qCInfo(lcBandwidthManager) << "Upload Bandwidth limit changed" << _activeUploadLimit << newUploadLimit;
        _activeUploadLimit = newUploadLimit;
        // This list holds the same devices as the absolute one, so one pass reaches them all.
        for (UploadDevice *device : qAsConst(_relativeUploadDevices))
            applySwitches(device, _activeUploadLimit);
        changed = true;
    }
    const qint64 newDownloadLimit = _propagator->_downloadLimit;
    if (newDownloadLimit != _activeDownloadLimit) {
        qCInfo(lcBandwidthManager) << "Download Bandwidth limit changed" << _activeDownloadLimit << newDownloadLimit;
        _activeDownloadLimit = newDownloadLimit;
        for (GETFileJob *job : qAsConst(_downloadJobs))
            applySwitches(job, _activeDownloadLimit);
        changed = true;
    }
    // A new limit starts its rounds now, so that the first one is a whole second.
    if (changed) {
        // Restarting the running timer keeps its old tick from cutting the new round short. Both
        // directions begin a new round, even if only one limit changed.
        _absoluteLimitTimer.start();
        absoluteLimitTimerExpired();
    }
}

void BandwidthManager::absoluteLimitTimerExpired()
{
    // A limit that is not absolute is passed as 0, which empties the budget, so no bytes of an
    // earlier absolute limit remain to be shared. What a round leaves over is not carried into the
    // next.
    startRound(_uploadBudget, _absoluteUploadDevices, usingAbsoluteUploadLimit() ? _activeUploadLimit : 0);
    startRound(_downloadBudget, _downloadJobs, usingAbsoluteDownloadLimit() ? _activeDownloadLimit : 0);
}

void BandwidthManager::relativeUploadDelayTimerExpired()
{
    // The timer has to run before a device is chosen, because measureNextUploadIfNoneIs() refuses
    // to start one while it is inactive.
    _relativeUploadMeasuringTimer.start(int(relativeMeasuringMsec));
    _uploadMeasuredBefore = 0;
    // Without a transfer now, the first one to start is measured at once.
    _uploadMeasuringLeftOpen = true;
    measureNextUploadIfNoneIs();
}

void BandwidthManager::relativeUploadMeasuringTimerExpired()
{
    _uploadMeasuringLeftOpen = false;
    if (!usingRelativeUploadLimit()) {
        // The two timers keep taking turns without a relative limit, so that one set later is
        // picked up without being started by hand.
        _relativeUploadDelayTimer.start(idleWaitMsec);
        return;
    }
    // Every transfer measured in the phase counts, also those that ended in it.
    const qint64 difference = _uploadMeasuredBefore
        + (_measuredUploadDevice ? uploadProgress(_measuredUploadDevice) - _uploadProgressAtMeasuringStart : 0);
    _uploadMeasuredBefore = 0;
    // With a difference of 0, shareMeasured() would give each device a single byte for the whole
    // delay phase.
    if (_relativeUploadDevices.isEmpty() || difference == 0) {
        // Nothing to share out: a new phase, open to the next transfer that starts.
        _measuredUploadDevice = nullptr;
        relativeUploadDelayTimerExpired();
        return;
    }
    qCDebug(lcBandwidthManager) << _relativeUploadDevices.count() << "Starting Delay" << difference;
    logMeasuredSpeed(difference);

    const qint64 percent = relativePercent(_activeUploadLimit);
    const qint64 realWait = relativeDelayPhaseMsec(_activeUploadLimit);
    qCDebug(lcBandwidthManager) << realWait << " msec for " << percent << "%";
    _relativeUploadDelayTimer.start(int(realWait));

    // If 4000000 bytes were moved at 25 percent, 1000000 are shared out, and each of 4 devices
    // gets 250001 for the delay phase.
    shareMeasured(_relativeUploadDevices, double(difference) * (double(percent) / 100.0));
    // The next phase measures another transfer.
    if (_relativeUploadDevices.removeOne(_measuredUploadDevice))
        _relativeUploadDevices.append(_measuredUploadDevice);
    // With no device marked as measured, one that ends during the delay phase neither adds to the
    // count nor opens a measuring phase.
    _measuredUploadDevice = nullptr;
}

void BandwidthManager::relativeDownloadDelayTimerExpired()
{
    _relativeDownloadMeasuringTimer.start(int(relativeMeasuringMsec));
    _downloadMeasuredBefore = 0;
    _downloadMeasuringLeftOpen = true;
    // Does nothing if no download is registered; the phase then stays open and
    // registerDownloadJob() tries again.
    measureNextDownloadIfNoneIs();
}

void BandwidthManager::relativeDownloadMeasuringTimerExpired()
{
    _downloadMeasuringLeftOpen = false;
    if (!usingRelativeDownloadLimit()) {
        _relativeDownloadDelayTimer.start(idleWaitMsec);
        return;
    }
    // If one download moved 300 bytes and ended, and the one now measured has moved 200, the phase
    // counts 500.
    const qint64 difference = _downloadMeasuredBefore
        + (_measuredDownloadJob ? downloadProgress(_measuredDownloadJob) - _downloadProgressAtMeasuringStart : 0);
    _downloadMeasuredBefore = 0;
    if (_downloadJobs.isEmpty() || difference == 0) {
        _measuredDownloadJob = nullptr;
        relativeDownloadDelayTimerExpired();
        return;
    }
    qCDebug(lcBandwidthManager) << _downloadJobs.count() << "Starting Delay" << difference;
    logMeasuredSpeed(difference);

    const qint64 percent = relativePercent(_activeDownloadLimit);
    const qint64 realWait = relativeDelayPhaseMsec(_activeDownloadLimit);
    qCDebug(lcBandwidthManager) << realWait << " msec for " << percent << "%";
    _relativeDownloadDelayTimer.start(int(realWait));

    double share = (double(percent) / 100.0) * double(difference);
    // The slack comes off only when the share is larger, so the result stays above 0; a smaller
    // share is handed out whole. Uploads have no such step.
    if (share > downloadQuotaSlack) {
        qCDebug(lcBandwidthManager) << "ADJUSTING QUOTA FROM " << share << " TO " << share - downloadQuotaSlack;
        share -= downloadQuotaSlack;
    }
    shareMeasured(_downloadJobs, share);
    // The pointer is null if the measured job ended and no other followed; nothing is then found
    // and the order stays.
    if (_downloadJobs.removeOne(_measuredDownloadJob))
        _downloadJobs.append(_measuredDownloadJob);
    _measuredDownloadJob = nullptr;
}

} // namespace SKV
