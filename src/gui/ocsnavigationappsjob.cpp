// SPDX-License-Identifier: GPL-2.0-or-later
#include "ocsnavigationappsjob.h"

#include "protocolconstants.h"

namespace SKV {

OcsNavigationAppsJob::OcsNavigationAppsJob(const AccountPtr &account)
    : OcsJob(account)
{
    setPath(QLatin1String(Protocol::navigationAppsPath));
    connect(this, &OcsJob::jobFinished, this, &OcsNavigationAppsJob::jobDone);
}

void OcsNavigationAppsJob::getNavigationApps()
{
    setVerb("GET");
    addParam(QStringLiteral("absolute"), QStringLiteral("true"));
    start();
}

void OcsNavigationAppsJob::jobDone(const QJsonDocument &reply, int statusCode)
{
    Q_EMIT appsJobFinished(reply, statusCode);
}

} // namespace SKV
