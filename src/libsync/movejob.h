// SPDX-License-Identifier: GPL-2.0-or-later
// One WebDAV MOVE, for a path below the account's WebDAV URL or for an absolute URL, to an
// absolute server path. Used by the remote move and chunk assembly; releases itself after finishedSignal.
#pragma once

#include "abstractnetworkjob.h"

#include <QMap>

namespace SKV {

class MoveJob : public AbstractNetworkJob
{
    Q_OBJECT

public:
    using ExtraHeaders = QMap<QByteArray, QByteArray>;

    explicit MoveJob(const AccountPtr &account, const QString &path, const QString &destination, QObject *parent = nullptr);
    explicit MoveJob(const AccountPtr &account, const QUrl &url, const QString &destination,
                     const ExtraHeaders &extraHeaders, QObject *parent = nullptr);

    void start() override;
protected:
    bool finished() override;

Q_SIGNALS:
    void finishedSignal();

private:
    const QString _destination;
    const QUrl _url;
    const ExtraHeaders _extraHeaders;
};

} // namespace SKV
