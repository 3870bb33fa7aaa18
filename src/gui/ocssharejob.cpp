// SPDX-License-Identifier: GPL-2.0-or-later
#include "ocssharejob.h"

#include "protocolconstants.h"

namespace SKV {

namespace {
constexpr int ocsForbidden = 403;
constexpr int ocsNotFound = 404;
constexpr int linkShareType = 3;
const QString dateFormat = QStringLiteral("yyyy-MM-dd");

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}
} // namespace

const QString OcsShareJob::_pathForSharesRequest = QLatin1String(Protocol::ocsSharesPath);

OcsShareJob::OcsShareJob(const AccountPtr &account)
    : OcsJob(account)
{
    setPath(_pathForSharesRequest);
    connect(this, &OcsJob::jobFinished, this, &OcsShareJob::jobDone);
}

void OcsShareJob::getShares(const QString &path, const QMap<QString, QString> &params)
{
    setVerb("GET");
    addParam(QStringLiteral("path"), path);
    addParam(QStringLiteral("reshares"), boolText(true));
    for (auto it = params.cbegin(); it != params.cend(); ++it)
        addParam(it.key(), it.value());
    addPassStatusCode(ocsNotFound);
    start();
}

void OcsShareJob::getSharedWithMe()
{
    setVerb("GET");
    addParam(QStringLiteral("shared_with_me"), boolText(true));
    start();
}

void OcsShareJob::getShare(const QString &shareId)
{
    appendPath(shareId);
    setVerb("GET");
    addPassStatusCode(ocsNotFound);
    start();
}

void OcsShareJob::deleteShare(const QString &shareId)
{
    appendPath(shareId);
    setVerb("DELETE");
    addPassStatusCode(ocsNotFound);
    start();
}

void OcsShareJob::sendChange(const QString &shareId, const QString &name, const QString &sent, const QVariant &value)
{
    appendPath(shareId);
    setVerb("PUT");
    addParam(name, sent);
    _value = value;
    start();
}

void OcsShareJob::setExpireDate(const QString &shareId, const QDate &date)
{
    sendChange(shareId, QStringLiteral("expireDate"), date.isValid() ? date.toString(dateFormat) : QString(), date);
}

void OcsShareJob::setPassword(const QString &shareId, const QString &password)
{
    sendChange(shareId, QStringLiteral("password"), password, password);
}

void OcsShareJob::setNote(const QString &shareId, const QString &note)
{
    sendChange(shareId, QStringLiteral("note"), note, note);
}

void OcsShareJob::setPublicUpload(const QString &shareId, bool publicUpload)
{
    sendChange(shareId, QStringLiteral("publicUpload"), boolText(publicUpload), publicUpload);
}

void OcsShareJob::setName(const QString &shareId, const QString &name)
{
    sendChange(shareId, QStringLiteral("name"), name, name);
}

void OcsShareJob::setPermissions(const QString &shareId, SharePermissions permissions)
{
    const int bits = int(permissions);
    sendChange(shareId, QStringLiteral("permissions"), QString::number(bits), bits);
}

void OcsShareJob::setLabel(const QString &shareId, const QString &label)
{
    sendChange(shareId, QStringLiteral("label"), label, label);
}

void OcsShareJob::setHideDownload(const QString &shareId, bool hideDownload)
{
    sendChange(shareId, QStringLiteral("hideDownload"), boolText(hideDownload), hideDownload);
}

void OcsShareJob::createLink(const QString &path, const QString &name, const QString &password, const QString &permissions)
{
    setVerb("POST");
    addParam(QStringLiteral("path"), path);
    addParam(QStringLiteral("shareType"), QString::number(linkShareType));
    if (!permissions.isEmpty())
        addParam(QStringLiteral("permissions"), permissions);
    if (!name.isEmpty())
        addParam(QStringLiteral("name"), name);
    if (!password.isEmpty())
        addParam(QStringLiteral("password"), password);
    addPassStatusCode(ocsForbidden);
    start();
}

void OcsShareJob::createLinkShare(const QString &path, const QString &name, const QString &password)
{
    createLink(path, name, password, QString());
}

void OcsShareJob::createSecureFileDropLinkShare(const QString &path, const QString &name, const QString &password)
{
    createLink(path, name, password, QString::number(SharePermissionCreate));
}

void OcsShareJob::createShare(const QString &path, int shareType, const QString &shareWith, SharePermissions permissions,
                              const QString &password)
{
    Q_UNUSED(permissions)
    setVerb("POST");
    addParam(QStringLiteral("path"), path);
    addParam(QStringLiteral("shareType"), QString::number(shareType));
    addParam(QStringLiteral("shareWith"), shareWith);
    if (!password.isEmpty())
        addParam(QStringLiteral("password"), password);
    start();
}

void OcsShareJob::jobDone(QJsonDocument reply)
{
    Q_EMIT shareJobFinished(reply, _value);
}

} // namespace SKV
