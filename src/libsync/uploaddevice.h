// SPDX-License-Identifier: GPL-2.0-or-later
// The body of one upload request: a read-only window of a local file that hands out its bytes
// under the bandwidth limits. Owned by the PUTFileJob that sends it.
#pragma once

#include "bandwidthmanager.h"

#include <QFile>
#include <QIODevice>
#include <QLoggingCategory>
#include <QPointer>

#include <memory>

namespace SKV {

class BackgroundChecksum;

class UploadDevice : public QIODevice
{
    Q_OBJECT

public:
    // When the device joins the bandwidth manager's transfers: at once, or when its first byte
    // is read (a part of a multi-file body, whose parts are sent one after another). Such a part
    // keeps its place at its end: the body passes it on to the next part.
    enum class Registration { AtCreation, AtFirstRead };

    // bandwidthManager may be null: no limits apply then.
    UploadDevice(const QString &fileName, qint64 start, qint64 size, BandwidthManager *bandwidthManager,
                 Registration registration = Registration::AtCreation);
    ~UploadDevice() override;

    bool open(QIODevice::OpenMode mode) override;
    void close() override;

    qint64 writeData(const char *, qint64) override;
    qint64 readData(char *data, qint64 maxlen) override;
    bool atEnd() const override { return _read >= _size; }
    qint64 size() const override { return _size; }
    qint64 bytesAvailable() const override { return _size - _read + QIODevice::bytesAvailable(); }
    bool isSequential() const override { return false; }
    bool seek(qint64 pos) override;

    bool isBandwidthLimited() const { return _bandwidthLimited; }
    bool isChoked() const { return _choked; }
    qint64 bandwidthQuota() const { return _bandwidthQuota; }
    void giveBandwidthQuota(qint64 bwq);
    void setBandwidthLimited(bool b);
    void setChoked(bool b);
    // The next part of the same request takes this device's place among the bandwidth manager's
    // transfers, with its switches and what is left of its quota: parts of one request share one
    // place, so a request of many small files waits for one turn, not one per file.
    void passBandwidthPlaceTo(UploadDevice *next);
    // Feeds the file's bytes to checksum as they are first read, each byte once and in file
    // order: a re-read after a seek adds nothing, and a gap before the window is never filled.
    void hashWhileReading(std::shared_ptr<BackgroundChecksum> checksum) { _checksum = std::move(checksum); }
    // open() reads the whole window at once: a write to the file after that cannot reach the
    // request. For a request small enough to be held in memory.
    void setReadWholeOnOpen(bool enabled) { _readWholeOnOpen = enabled; }
    // The window as open() read it; empty unless read whole.
    const QByteArray &wholeContent() const { return _whole; }

    // Read by the bandwidth manager to measure the transfer.
    qint64 _read = 0;
    qint64 _readWithProgress = 0;

public Q_SLOTS:
    void slotJobUploadProgress(qint64 sent, qint64 total);

private:
    void registerWithBandwidthManager();
    void unregisterFromBandwidthManager();

    QFile _file;
    qint64 _start = 0;
    qint64 _size = 0;
    QPointer<BandwidthManager> _bandwidthManager;
    Registration _registration;
    // Among the manager's transfers now. A device that left (sent, closed) joins again at its
    // next read, as after a rewind for a request sent again.
    bool _registered = false;
    qint64 _bandwidthQuota = 0;
    bool _bandwidthLimited = false;
    bool _choked = false;
    std::shared_ptr<BackgroundChecksum> _checksum;
    bool _readWholeOnOpen = false;
    QByteArray _whole; // the window, when read on open
    bool _wholeRead = false;
};

} // namespace SKV
