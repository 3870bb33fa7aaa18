// SPDX-License-Identifier: GPL-2.0-or-later
#include "privatelinkurl.h"

#include "account.h"
#include "propfindjob.h"
#include "protocolconstants.h"

namespace SKV {

// Asks for the private link and the file id in one PROPFIND and passes on the best link it can
// get: the server's own, one built from the returned id, or one built from numericFileId.
void fetchPrivateLinkUrl(const AccountPtr &account, const QString &remotePath, const QByteArray &numericFileId,
    QObject *target, const std::function<void(const QString &url)> &targetFun)
{
    // Stays empty when no id was given, and targetFun then gets the empty string if the server has
    // no answer either.
    QString fallback;
    if (!numericFileId.isEmpty())
        fallback = account->deprecatedPrivateLinkUrl(numericFileId).toString(QUrl::FullyEncoded);

    auto job = new PropfindJob(account, remotePath, target);
    const QByteArray sk = QByteArray(Protocol::skNamespace) + ':';
    job->setProperties({ sk + "fileid", sk + "privatelink" });
    job->setTimeout(Protocol::privateLinkTimeoutMsec);
    // Bound to target, so targetFun is not called once target is gone.
    QObject::connect(job, &PropfindJob::result, target, [=](const QVariantMap &result) {
        const QString privateLink = result.value(QStringLiteral("privatelink")).toString();
        const QByteArray fileId = result.value(QStringLiteral("fileid")).toByteArray();
        if (!privateLink.isEmpty())
            targetFun(privateLink);
        else if (!fileId.isEmpty())
            targetFun(account->deprecatedPrivateLinkUrl(fileId).toString(QUrl::FullyEncoded));
        else
            targetFun(fallback);
    });
    QObject::connect(job, &PropfindJob::finishedWithError, target, [=] { targetFun(fallback); });
    job->start();
}

} // namespace SKV
