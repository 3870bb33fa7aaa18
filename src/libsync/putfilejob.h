// SPDX-License-Identifier: GPL-2.0-or-later
// Sends one PUT whose body is read from a device: a whole file or one chunk of it. Created
// and parented by an upload job; releases itself after finishedSignal.
#pragma once

#include "abstractnetworkjob.h"

#include <QElapsedTimer>
#include <QMap>
#include <QPointer>

namespace SKV {

Q_DECLARE_LOGGING_CATEGORY(lcPutJob)

class PUTFileJob : public AbstractNetworkJob
{
    Q_OBJECT

public:
    using Headers = QMap<QByteArray, QByteArray>;

    // The job owns device from now on.
    PUTFileJob(const AccountPtr &account, const QString &path, QIODevice *device, const Headers &headers, int chunk,
               QObject *parent = nullptr);
    PUTFileJob(const AccountPtr &account, const QUrl &url, QIODevice *device, const Headers &headers, int chunk,
               QObject *parent = nullptr);
    ~PUTFileJob() override;

    void start() override;
    QString errorString() const override;

    qint64 msSinceStart() const { return _requestTimer.elapsed(); }
    QIODevice *device() const { return _device; }
    int chunk() const { return _chunk; }

Q_SIGNALS:
    void finishedSignal();
    void uploadProgress(qint64 sent, qint64 total);

protected:
    bool finished() override;

private:
    QPointer<QIODevice> _device;
    Headers _headers;
    QUrl _url;
    QElapsedTimer _requestTimer;
    int _chunk = 0;
};

} // namespace SKV
