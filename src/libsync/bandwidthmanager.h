// SPDX-License-Identifier: GPL-2.0-or-later
// Throttles the uploads and downloads of one sync run, by an absolute rate or by a share of
// what the link achieves. The propagator owns its manager; transfers register while they run.
#pragma once

#include "bandwidthbudget.h"

#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QTimer>

namespace SKV {

Q_DECLARE_LOGGING_CATEGORY(lcBandwidthManager)

class GETFileJob;
class SkarvelPropagator;
class UploadDevice;

class BandwidthManager : public QObject
{
    Q_OBJECT

public:
    static constexpr int switchingIntervalMsec = 10000;
    static constexpr int absoluteLimitIntervalMsec = 1000;
    static constexpr qint64 relativeMeasuringMsec = 2000;
    static constexpr int idleWaitMsec = 1000;
    static constexpr qint64 minRelativePercent = 10;
    static constexpr qint64 maxRelativePercent = 90;
    // Held back from a relative download quota so the network layer's own buffers fit in.
    static constexpr double downloadQuotaSlack = 20480;

    explicit BandwidthManager(SkarvelPropagator *propagator);
    ~BandwidthManager() override;

    bool usingAbsoluteUploadLimit() const { return _activeUploadLimit > 0; }
    bool usingRelativeUploadLimit() const { return _activeUploadLimit < 0; }
    bool usingAbsoluteDownloadLimit() const { return _activeDownloadLimit > 0; }
    bool usingRelativeDownloadLimit() const { return _activeDownloadLimit < 0; }

    // Length of the delay phase that follows a measuring phase under a relative limit.
    static qint64 relativeDelayPhaseMsec(qint64 limit);

public Q_SLOTS:
    void registerUploadDevice(SKV::UploadDevice *device);
    void unregisterUploadDevice(QObject *device);
    // to takes from's place in the lists and in a measuring under way (the next part of the same
    // request); from is no longer among the transfers.
    void replaceUploadDevice(SKV::UploadDevice *from, SKV::UploadDevice *to);
    void registerDownloadJob(SKV::GETFileJob *job);
    void unregisterDownloadJob(QObject *job);
    // Quota a transfer was given and did not use when it ended: other transfers of the same
    // round may use it. Called after the transfer unregistered.
    void returnUploadQuota(qint64 unused);
    void returnDownloadQuota(qint64 unused);

    void switchingTimerExpired();
    void absoluteLimitTimerExpired();
    void relativeUploadMeasuringTimerExpired();
    void relativeUploadDelayTimerExpired();
    void relativeDownloadMeasuringTimerExpired();
    void relativeDownloadDelayTimerExpired();

private:
    // Hands a measuring phase left open to the next transfer, if one waits.
    void measureNextUploadIfNoneIs();
    void measureNextDownloadIfNoneIs();

    QTimer _switchingTimer;
    SkarvelPropagator *_propagator;
    QTimer _absoluteLimitTimer;

    QList<UploadDevice *> _absoluteUploadDevices;
    QList<UploadDevice *> _relativeUploadDevices;
    QTimer _relativeUploadMeasuringTimer;
    QTimer _relativeUploadDelayTimer;
    UploadDevice *_measuredUploadDevice = nullptr;
    qint64 _uploadProgressAtMeasuringStart = 0;
    // Bytes moved in the current measuring phase by measured transfers that ended in it.
    qint64 _uploadMeasuredBefore = 0;
    // The phase has no measured transfer (the last one ended, or none came yet, as at the start of
    // a run): the next one, even a new one, is measured at once for the rest of the phase.
    bool _uploadMeasuringLeftOpen = true;
    qint64 _activeUploadLimit = 0;
    BandwidthBudget _uploadBudget;

    QList<GETFileJob *> _downloadJobs;
    QTimer _relativeDownloadMeasuringTimer;
    QTimer _relativeDownloadDelayTimer;
    GETFileJob *_measuredDownloadJob = nullptr;
    qint64 _downloadProgressAtMeasuringStart = 0;
    qint64 _downloadMeasuredBefore = 0;
    bool _downloadMeasuringLeftOpen = true;
    qint64 _activeDownloadLimit = 0;
    BandwidthBudget _downloadBudget;
};

} // namespace SKV
