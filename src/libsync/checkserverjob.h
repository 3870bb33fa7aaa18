// SPDX-License-Identifier: GPL-2.0-or-later
// Tells whether a file server answers at the account URL by fetching its status file, follows
// permanent redirects into a new server URL, tries the fallback folder once, and records the
// TLS connection details on the account. The job deletes itself after reporting.
#pragma once

#include "abstractnetworkjob.h"

#include <QJsonObject>
#include <QUrl>

namespace SKV {

class CheckServerJob : public AbstractNetworkJob
{
    Q_OBJECT

public:
    explicit CheckServerJob(const AccountPtr &account, QObject *parent = nullptr);

    void start() override;

    static QString version(const QJsonObject &info);
    static QString versionString(const QJsonObject &info);
    static bool installed(const QJsonObject &info);

Q_SIGNALS:
    // url is the server URL to use from now on: permanent redirects and the fallback folder included.
    void instanceFound(const QUrl &url, const QJsonObject &info);
    void instanceNotFound(QNetworkReply *reply);
    void timeout(const QUrl &url);

protected:
    bool finished() override;
    void onTimedOut() override;

private Q_SLOTS:
    virtual void metaDataChangedSlot();
    virtual void encryptedSlot();
    void slotRedirected(QNetworkReply *reply, const QUrl &targetUrl, int redirectCount);

private:
    void copySslDetailsToAccount(const QSslConfiguration &configuration);

    bool _subdirFallback = false;
    QUrl _serverUrl;
    int _permanentRedirects = 0;
};

} // namespace SKV
