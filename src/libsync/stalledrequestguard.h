// SPDX-License-Identifier: GPL-2.0-or-later
// Ends requests that an access manager neither sends nor fails. After a burst of connection
// failures (connections reset as they open, as while a proxy restarts) Qt's HTTP connection of a
// manager can keep requests queued for good, and queue later ones behind them. Once a manager
// has had a connection failure, each of its requests made before one is answered again that
// stays unanswered and silent for quietMsec is timed out as its job would time out, and the
// manager is reported stalled so that its owner renews it. The account owns its guard and tells it of its managers and requests.
#pragma once

#include <QNetworkReply>
#include <QObject>

class QNetworkAccessManager;

namespace SKV {

class StalledRequestGuard : public QObject
{
    Q_OBJECT
public:
    // Tests shorten it.
    static int quietMsec;

    explicit StalledRequestGuard(QObject *parent = nullptr);

    void watch(QNetworkAccessManager *manager);
    void track(QNetworkReply *reply);

    // A failure of the connection itself, not an answer of the server.
    static bool isConnectionFailure(QNetworkReply::NetworkError error);

Q_SIGNALS:
    void managerStalled(QNetworkAccessManager *manager);

private:
    void onFinished(QNetworkReply *reply);
    void sweep(QNetworkAccessManager *manager);
};

} // namespace SKV
