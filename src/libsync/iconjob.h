// SPDX-License-Identifier: GPL-2.0-or-later
// Downloads an icon image by absolute URL with the account's credentials, outside the job
// framework (no time-out); follows redirects itself so that the login never leaves the account's
// origin. Used by profile hovercards; deletes itself once it reported.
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

private:
    void get(const QUrl &url);

    AccountPtr _account;
    int _redirectCount = 0;
};

} // namespace SKV
