// SPDX-License-Identifier: GPL-2.0-or-later
#include "ocsshareejob.h"

#include "protocolconstants.h"

namespace SKV {

OcsShareeJob::OcsShareeJob(const AccountPtr &account)
    : OcsJob(account)
{
    setPath(QLatin1String(Protocol::ocsShareesPath));
    connect(this, &OcsJob::jobFinished, this, &OcsShareeJob::jobDone);
}

void OcsShareeJob::getSharees(const QString &search, const QString &itemType, int page, int perPage, bool lookup)
{
    setVerb("GET");
    addParam(QStringLiteral("search"), search);
    addParam(QStringLiteral("itemType"), itemType);
    addParam(QStringLiteral("page"), QString::number(page));
    addParam(QStringLiteral("perPage"), QString::number(perPage));
    addParam(QStringLiteral("lookup"), lookup ? QStringLiteral("true") : QStringLiteral("false"));
    start();
}

void OcsShareeJob::jobDone(QJsonDocument reply)
{
    Q_EMIT shareeJobFinished(reply);
}

} // namespace SKV
