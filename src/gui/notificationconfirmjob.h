// SPDX-License-Identifier: GPL-2.0-or-later
// Performs one action of a server notification (accept, dismiss and the like): sends the
// server-given verb to the server-given link and reports the answer's body and OCS status
// code. The tray creates one per clicked action; the job deletes itself afterwards.
#pragma once

#include "abstractnetworkjob.h"

#include <QByteArray>
#include <QUrl>

namespace SKV {

Q_DECLARE_LOGGING_CATEGORY(lcNotificationsJob)

class NotificationConfirmJob : public AbstractNetworkJob
{
    Q_OBJECT

public:
    explicit NotificationConfirmJob(const AccountPtr &account);

    // Call before start().
    void setLinkAndVerb(const QUrl &link, const QByteArray &verb);

    // A link that is invalid or leaves the account's origin is refused: no request, no
    // signal, and the job goes away on its own.
    void start() override;

Q_SIGNALS:
    // replyCode is the status code of an XML answer, 0 when none was found.
    void jobFinished(const QString &reply, int replyCode);

private Q_SLOTS:
    bool finished() override;

private:
    bool isAccountOrigin(const QUrl &link) const;

    QByteArray _verb;
    QUrl _link;
};

} // namespace SKV
