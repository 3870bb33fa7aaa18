// SPDX-License-Identifier: GPL-2.0-or-later
// Reads the ETag of one remote folder with a depth-0 PROPFIND, together with the server's
// date. Used by the remote-change poll and discovery; the job deletes itself after reporting.
#pragma once

#include "abstractnetworkjob.h"
#include "httperror.h"

#include <QDateTime>

namespace SKV {

class RequestEtagJob : public AbstractNetworkJob
{
    Q_OBJECT

public:
    explicit RequestEtagJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    void start() override;

Q_SIGNALS:
    void etagRetrieved(const QByteArray &etag, const QDateTime &time);
    void finishedWithResult(const SKV::HttpResult<QByteArray> &etag);

private:
    bool finished() override;
};

} // namespace SKV
