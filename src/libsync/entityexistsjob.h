// SPDX-License-Identifier: GPL-2.0-or-later
// Checks a path below the account's server URL with a HEAD request and hands the reply to its
// listener, who reads status and error. The job deletes itself after reporting.
#pragma once

#include "abstractnetworkjob.h"

namespace SKV {

class EntityExistsJob : public AbstractNetworkJob
{
    Q_OBJECT

public:
    explicit EntityExistsJob(AccountPtr account, const QString &path, QObject *parent = nullptr);

    void start() override;

Q_SIGNALS:
    void exists(QNetworkReply *reply);

private:
    bool finished() override;
};

} // namespace SKV
