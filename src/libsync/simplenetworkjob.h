// SPDX-License-Identifier: GPL-2.0-or-later
// Any verb on an absolute URL, reporting the raw reply; the account wraps ad-hoc requests in
// one. The job releases itself after finishedSignal.
#pragma once

#include "abstractnetworkjob.h"

#include <QNetworkRequest>

namespace SKV {

class SimpleNetworkJob : public AbstractNetworkJob
{
    Q_OBJECT

public:
    explicit SimpleNetworkJob(AccountPtr account, QObject *parent = nullptr);

    QNetworkReply *startRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req = QNetworkRequest(),
                                QIODevice *requestBody = nullptr);

Q_SIGNALS:
    void finishedSignal(QNetworkReply *reply);

private:
    bool finished() override;
};

} // namespace SKV
