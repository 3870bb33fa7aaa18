// SPDX-License-Identifier: GPL-2.0-or-later
// One HTTP GET of a file's content into a device the caller opened, resumable from an offset
// and throttled by the run's bandwidth manager. Owned by its download job; it deletes itself
// after finishedSignal, so owners hold it through a guarded pointer.
#pragma once

#include "abstractnetworkjob.h"
#include "bandwidthmanager.h"
#include "syncfileitem.h"

#include <QMap>
#include <QPointer>

#include <ctime>
#include <functional>
#include <memory>

namespace SKV {

Q_DECLARE_LOGGING_CATEGORY(lcGetJob)

class DownloadChecksum;

// The normalised "SK-ETag" header of a reply, else its normalised "ETag" header.
QByteArray getEtagFromReply(QNetworkReply *reply);

class GETFileJob : public AbstractNetworkJob
{
    Q_OBJECT

public:
    // Under a bandwidth limit the reply buffers at most this much beyond what the quota let
    // through, and reads go in small blocks so quotas are met closely.
    static constexpr qint64 limitedReadBufferBytes = 16 * 1024;
    static constexpr qint64 limitedReadBlockBytes = 8192;
    // Without a limit bigger steps keep loopback and fast links busy; memory stays bounded.
    static constexpr qint64 unlimitedReadBufferBytes = 1024 * 1024;
    static constexpr qint64 unlimitedReadBlockBytes = 64 * 1024;

    // Downloads from path below the account's WebDAV root.
    GETFileJob(AccountPtr account, const QString &path, QIODevice *device, const QMap<QByteArray, QByteArray> &headers,
               const QByteArray &expectedEtagForResume, qint64 resumeStart, QObject *parent = nullptr);
    // Downloads from a URL the server handed out.
    GETFileJob(AccountPtr account, const QUrl &url, QIODevice *device, const QMap<QByteArray, QByteArray> &headers,
               const QByteArray &expectedEtagForResume, qint64 resumeStart, QObject *parent = nullptr);
    ~GETFileJob() override;

    QString errorString() const override;

    // Takes effect at start().
    void setBandwidthManager(BandwidthManager *manager);
    void setBandwidthLimited(bool limited);
    void setChoked(bool choked);
    void giveBandwidthQuota(qint64 quota);
    bool isBandwidthLimited() const { return _bandwidthLimited; }
    bool isChoked() const { return _bandwidthChoked; }
    qint64 bandwidthQuota() const { return _bandwidthQuota; }
    qint64 currentDownloadPosition() const;

    void cancel();
    // Feeds the body to checksum as it is written, so that nobody reads the file again to check it.
    void hashWhileWriting(std::shared_ptr<DownloadChecksum> checksum) { _checksum = std::move(checksum); }
    // For a device that is not open yet: called before the body's first bytes are written to it;
    // false when it could not be opened (its error text becomes the job's).
    void openDeviceWith(std::function<bool()> open) { _openDevice = std::move(open); }

    QByteArray etag() const { return _etag; }
    qint64 resumeStart() const { return _resumeStart; }
    time_t lastModified() const { return _lastModified; }
    SyncFileItem::Status errorStatus() const { return _errorStatus; }
    void setErrorString(const QString &text) { _errorString = text; }
    void setErrorStatus(SyncFileItem::Status status) { _errorStatus = status; }

public Q_SLOTS:
    void start() override;

Q_SIGNALS:
    void finishedSignal();
    void downloadProgress(qint64 received, qint64 total);

protected:
    void newReplyHook(QNetworkReply *reply) override;
    bool finished() override;
    void onTimedOut() override;
    virtual qint64 writeToDevice(const QByteArray &data);
    // The accepted response's Content-Length (0 without one); -1 before a response was accepted.
    qint64 responseLength() const { return _responseLength; }

private Q_SLOTS:
    void slotReadyRead();
    void slotMetaDataChanged();

private:
    void failBody(const QString &text, SyncFileItem::Status status);
    bool evaluateResumeOffset(QNetworkReply *reply);
    void unregisterFromManager();
    void readBodyScheduled();
    bool isThrottled() const { return _bandwidthLimited || _bandwidthChoked; }
    void applyReadBufferSize();

    QIODevice *_device;
    std::function<bool()> _openDevice;
    QMap<QByteArray, QByteArray> _headers;
    QString _errorString;
    QByteArray _expectedEtag;
    qint64 _resumeStart;
    SyncFileItem::Status _errorStatus = SyncFileItem::NoStatus;
    QUrl _directDownloadUrl;
    QByteArray _etag;
    bool _bandwidthLimited = false;
    bool _bandwidthChoked = false;
    qint64 _bandwidthQuota = 0;
    QPointer<BandwidthManager> _bandwidthManager;
    bool _finishedEmitted = false;
    time_t _lastModified = 0;
    bool _bodyAccepted = false;
    qint64 _responseLength = -1;
    std::shared_ptr<DownloadChecksum> _checksum;
};

} // namespace SKV
