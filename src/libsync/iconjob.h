// SPDX-License-Identifier: GPL-2.0-or-later
// Downloads an icon image by absolute URL with the account's credentials, outside the job
// framework (no time-out). Used by profile hovercards; deletes itself once its reply finished.
#pragma once

#include "accountfwd.h"

#include <QByteArray>
#include <QNetworkReply>
#include <QObject>
#include <QUrl>

namespace SKV {

class IconJob : public QObject
{
    Q_OBJECT

public:
    // Sends the request at once.
    explicit IconJob(AccountPtr account, const QUrl &url, QObject *parent = nullptr);

Q_SIGNALS:
    void jobFinished(const QByteArray &iconData);
    void error(QNetworkReply::NetworkError errorType);

private Q_SLOTS:
    void finished();
};

} // namespace SKV
