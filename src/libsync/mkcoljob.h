// SPDX-License-Identifier: GPL-2.0-or-later
// Creates one remote collection (MKCOL), optionally with extra headers and at an absolute URL.
// Used by propagation, chunked uploads and the wizards; the job deletes itself after reporting.
#pragma once

#include "abstractnetworkjob.h"

#include <QMap>

namespace SKV {

class MkColJob : public AbstractNetworkJob
{
    Q_OBJECT

public:
    using ExtraHeaders = QMap<QByteArray, QByteArray>;

    explicit MkColJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);
    explicit MkColJob(const AccountPtr &account, const QString &path, const ExtraHeaders &extraHeaders, QObject *parent = nullptr);
    // Creates the collection at an absolute URL; the job's path is empty.
    explicit MkColJob(const AccountPtr &account, const QUrl &url, const ExtraHeaders &extraHeaders, QObject *parent = nullptr);

    void start() override;

Q_SIGNALS:
    void finishedWithError(QNetworkReply *reply);
    void finishedWithoutError();

private:
    bool finished() override;

    QUrl _url;
    ExtraHeaders _extraHeaders;
};

} // namespace SKV
