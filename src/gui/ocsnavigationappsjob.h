// SPDX-License-Identifier: GPL-2.0-or-later
// Asks the server for the web apps the user can open. The account state runs one after each
// connect, with the ETag of the list it holds; the job deletes itself after reporting.
#pragma once

#include "ocsjob.h"

namespace SKV {

class OcsNavigationAppsJob : public OcsJob
{
    Q_OBJECT

public:
    explicit OcsNavigationAppsJob(const AccountPtr &account);

    // The caller sets "If-None-Match" here before asking.
    using OcsJob::addRawHeader;

    void getNavigationApps();

Q_SIGNALS:
    // An unchanged list arrives with status 304 and an empty document.
    void appsJobFinished(const QJsonDocument &reply, int statusCode);

private Q_SLOTS:
    void jobDone(const QJsonDocument &reply, int statusCode);
};

} // namespace SKV
