// SPDX-License-Identifier: GPL-2.0-or-later
// The requests of the server's share API: list, create, change and delete the shares of the
// user's items. One job serves one request; it hands the reply document through untouched,
// with the value that a change sent, and deletes itself after reporting.
#pragma once

#include "ocsjob.h"
#include "sharepermissions.h"

#include <QDate>
#include <QMap>
#include <QVariant>

namespace SKV {

class OcsShareJob : public OcsJob
{
    Q_OBJECT

public:
    explicit OcsShareJob(const AccountPtr &account);

    // The shares of an item, reshares included; an entry of params replaces a fixed
    // parameter of the same name. OCS 404 (no such item) passes as success.
    void getShares(const QString &path = QString(), const QMap<QString, QString> &params = QMap<QString, QString>());
    void getSharedWithMe();
    // One share by id; OCS 404 (no such share) passes as success.
    void getShare(const QString &shareId);
    // OCS 404 passes as success: a share that is not there is deleted, for instance by this
    // same request sent again after its reply was lost.
    void deleteShare(const QString &shareId);

    // An invalid date clears the expiry date.
    void setExpireDate(const QString &shareId, const QDate &date);
    // An empty password removes it.
    void setPassword(const QString &shareId, const QString &password);
    void setNote(const QString &shareId, const QString &note);
    void setPublicUpload(const QString &shareId, bool publicUpload);
    void setName(const QString &shareId, const QString &name);
    void setPermissions(const QString &shareId, SharePermissions permissions);
    void setLabel(const QString &shareId, const QString &label);
    void setHideDownload(const QString &shareId, bool hideDownload);

    // OCS 403 (for example a password the server enforces) passes as success; the receiver
    // reads the code from the document.
    void createLinkShare(const QString &path, const QString &name, const QString &password);
    void createSecureFileDropLinkShare(const QString &path, const QString &name, const QString &password);
    // shareType is the server's share type number. The server applies its own permissions
    // and reports them in its reply; the permissions given here are not sent.
    void createShare(const QString &path, int shareType, const QString &shareWith, SharePermissions permissions,
                     const QString &password = QString());

    static const QString _pathForSharesRequest;

Q_SIGNALS:
    // value is what a change sent (a date, a string, a bool, or an int for permissions);
    // an invalid QVariant for every other request.
    void shareJobFinished(QJsonDocument reply, QVariant value);

private Q_SLOTS:
    void jobDone(QJsonDocument reply);

private:
    void sendChange(const QString &shareId, const QString &name, const QString &sent, const QVariant &value);
    void createLink(const QString &path, const QString &name, const QString &password, const QString &permissions);

    QVariant _value;
};

} // namespace SKV
