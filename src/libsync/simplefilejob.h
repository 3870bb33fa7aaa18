// SPDX-License-Identifier: GPL-2.0-or-later
// Any verb on a path below the user's WebDAV files URL, reporting the raw reply; base of the
// delete jobs. The job releases itself after finishedSignal.
#pragma once

#include "abstractnetworkjob.h"

#include <QNetworkRequest>

namespace SKV {

class SimpleFileJob : public AbstractNetworkJob
{
    Q_OBJECT

public:
    explicit SimpleFileJob(AccountPtr account, const QString &filePath, QObject *parent = nullptr);

    QNetworkReply *startRequest(const QByteArray &verb, QNetworkRequest req = QNetworkRequest(),
                                QIODevice *requestBody = nullptr);
    QNetworkReply *startRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req = QNetworkRequest(),
                                QIODevice *requestBody = nullptr);

Q_SIGNALS:
    void finishedSignal(QNetworkReply *reply);

protected:
    bool finished() override;

private:
    QByteArray _verb;
};

} // namespace SKV
