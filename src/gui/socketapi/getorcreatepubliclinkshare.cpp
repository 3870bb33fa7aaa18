// SPDX-License-Identifier: GPL-2.0-or-later
#include "getorcreatepubliclinkshare.h"

#include "userprompt.h"

#include <QCoreApplication>

namespace SKV {

// Runs one asynchronous request for a public link to a server path: run() starts the fetch, and
// the share manager's signals carry it on. The fetched list either yields a link to reuse or leads
// to a create call, whose answer arrives in a later signal. Whichever slot ends the request emits
// done or error and then schedules the object's deletion, so an object serves a single run().
Q_LOGGING_CATEGORY(lcPublicLink, "corvane.gui.socketapi.publiclink", QtInfoMsg)

GetOrCreatePublicLinkShare::GetOrCreatePublicLinkShare(const AccountPtr &account, const QString &serverPath,
                                                       bool isSecureFileDropOnlyFolder, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _shareManager(account)
    , _serverPath(serverPath)
    , _isSecureFileDropOnlyFolder(isSecureFileDropOnlyFolder)
{
    connect(&_shareManager, &ShareManager::sharesFetched, this, &GetOrCreatePublicLinkShare::sharesFetched);
    connect(&_shareManager, &ShareManager::linkShareCreated, this, &GetOrCreatePublicLinkShare::linkShareCreated);
    connect(&_shareManager, &ShareManager::linkShareRequiresPassword, this,
            &GetOrCreatePublicLinkShare::linkShareRequiresPassword);
    connect(&_shareManager, &ShareManager::serverError, this, &GetOrCreatePublicLinkShare::serverError);
}

QString GetOrCreatePublicLinkShare::shareName()
{
    // The translation is looked up under this fixed context, not under the class's own as tr()
    // would do. Another context or text could give another name, and sharesFetched() would then no
    // longer recognise the shares made earlier.
    return QCoreApplication::translate("SKV::SocketApi", "Context menu share");
}

void GetOrCreatePublicLinkShare::run()
{
    qCDebug(lcPublicLink) << "Fetching shares";
    _shareManager.fetchShares(_serverPath);
}

void GetOrCreatePublicLinkShare::sharesFetched(const QList<SharePtr> &shares)
{
    const QString name = shareName();
    for (const SharePtr &share : shares) {
        // The cast gives null for a share that is not a link, so other kinds are skipped even
        // under the same name.
        const auto linkShare = share.objectCast<LinkShare>();
        if (linkShare && linkShare->getName() == name) {
            qCDebug(lcPublicLink) << "Found existing share, reusing";
            success(linkShare->getLink().toString());
            return;
        }
    }

    qCDebug(lcPublicLink) << "Creating new share";
    if (_isSecureFileDropOnlyFolder)
        _shareManager.createSecureFileDropShare(_serverPath, name, QString());
    else
        _shareManager.createLinkShare(_serverPath, name, QString());
}

void GetOrCreatePublicLinkShare::linkShareCreated(const QSharedPointer<LinkShare> &share)
{
    qCDebug(lcPublicLink) << "New share created";
    success(share->getLink().toString());
}

// The caller opens the share dialog, where a protected link can be made.
void GetOrCreatePublicLinkShare::linkShareRequiresPassword(const QString &message)
{
    qCInfo(lcPublicLink) << "Could not create link share:" << message;
    Q_EMIT error(message);
    deleteLater();
}

void GetOrCreatePublicLinkShare::serverError(int code, const QString &message)
{
    qCWarning(lcPublicLink) << "Share fetch/create error" << code << message;
    const QString text = ShareManager::errorText(code, message);
    UserPrompt::instance()->warning(QStringLiteral("public-link-error"), tr("Sharing error"),
                                     tr("Could not retrieve or create the public link share. Error:\n\n%1").arg(text));
    Q_EMIT error(text);
    deleteLater();
}

void GetOrCreatePublicLinkShare::success(const QString &link)
{
    Q_EMIT done(link);
    // Deferred because this runs inside a signal of _shareManager, a member: deleting at once
    // would destroy the sender while it is still emitting.
    deleteLater();
}

} // namespace SKV
