// SPDX-License-Identifier: GPL-2.0-or-later
// One "copy public link" request of the file-manager socket: reuses the link share that this
// program made earlier (known by its name) or creates one, and reports its URL or an error.
// The socket server creates it as its child; it deletes itself after reporting.
#pragma once

#include "accountfwd.h"
#include "sharemanager.h"

#include <QLoggingCategory>
#include <QObject>
#include <QString>

namespace SKV {

Q_DECLARE_LOGGING_CATEGORY(lcPublicLink)

class GetOrCreatePublicLinkShare : public QObject
{
    Q_OBJECT
public:
    GetOrCreatePublicLinkShare(const AccountPtr &account, const QString &serverPath, bool isSecureFileDropOnlyFolder,
                               QObject *parent);

    void run();

    // The name that marks the shares this program made; it follows the interface language.
    static QString shareName();

Q_SIGNALS:
    void done(const QString &link);
    void error(const QString &message);

private Q_SLOTS:
    void sharesFetched(const QList<SKV::SharePtr> &shares);
    void linkShareCreated(const QSharedPointer<SKV::LinkShare> &share);
    void linkShareRequiresPassword(const QString &message);
    void serverError(int code, const QString &message);

private:
    void success(const QString &link);

    AccountPtr _account;
    ShareManager _shareManager;
    QString _serverPath;
    bool _isSecureFileDropOnlyFolder;
};

} // namespace SKV
