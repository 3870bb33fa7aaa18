// SPDX-License-Identifier: GPL-2.0-or-later
#include "notificationconfirmjob.h"

#include "account.h"

#include <QRegularExpression>

namespace SKV {

Q_LOGGING_CATEGORY(lcNotificationsJob, "corvane.gui.notifications", QtInfoMsg)

namespace {
constexpr int httpDefaultPort = 80;
constexpr int httpsDefaultPort = 443;
const QByteArray apiRequestHeader = QByteArrayLiteral("Ocs-APIREQUEST");
const QByteArray formContentType = QByteArrayLiteral("application/x-www-form-urlencoded");

int effectivePort(const QUrl &url)
{
    return url.port(url.scheme() == QLatin1String("https") ? httpsDefaultPort : httpDefaultPort);
}
} // namespace

NotificationConfirmJob::NotificationConfirmJob(const AccountPtr &account)
    : AbstractNetworkJob(account, QString())
{
    // A refused action says nothing about the account's login.
    setIgnoreCredentialFailure(true);
}

void NotificationConfirmJob::setLinkAndVerb(const QUrl &link, const QByteArray &verb)
{
    _link = link;
    _verb = verb;
}

bool NotificationConfirmJob::isAccountOrigin(const QUrl &link) const
{
    const QUrl accountUrl = account()->url();
    return link.scheme().compare(accountUrl.scheme(), Qt::CaseInsensitive) == 0
        && link.host().compare(accountUrl.host(), Qt::CaseInsensitive) == 0 && effectivePort(link) == effectivePort(accountUrl);
}

void NotificationConfirmJob::start()
{
    if (!_link.isValid()) {
        qCWarning(lcNotificationsJob) << "Attempt to trigger invalid URL: " << _link.toString();
        deleteLater();
        return;
    }
    // The account's credentials go with the request, so it never leaves the account's server.
    if (!isAccountOrigin(_link)) {
        qCWarning(lcNotificationsJob) << "Refusing to trigger a URL outside the account's server: " << _link.toString();
        deleteLater();
        return;
    }

    QNetworkRequest request;
    request.setRawHeader(apiRequestHeader, "true");
    request.setRawHeader("Content-Type", formContentType);
    sendRequest(_verb, _link, request);
    AbstractNetworkJob::start();
}

bool NotificationConfirmJob::finished()
{
    static const QRegularExpression statusCodeElement(QStringLiteral("<statuscode>(\\d+)</statuscode>"));

    const QString replyText = QString::fromUtf8(reply()->readAll());
    int replyCode = 0;
    if (replyText.contains(QLatin1String("<?xml version=\"1.0\"?>"))) {
        const QRegularExpressionMatch match = statusCodeElement.match(replyText);
        if (match.hasMatch())
            replyCode = match.captured(1).toInt();
    }
    Q_EMIT jobFinished(replyText, replyCode);
    return true;
}

} // namespace SKV
