// SPDX-License-Identifier: GPL-2.0-or-later
#include "parleyreply.h"

#include "account.h"
#include "accountstate.h"
#include "jsonapijob.h"
#include "urlpathsegment.h"

#include <QJsonObject>
#include <QUrlQuery>

namespace SKV {

// Posts one chat reply and reports the outcome through replyMessageSent() or replyMessageFailed().
// sendReplyMessage() builds the request from the conversation token, the text and the message
// answered; slotReplyAnswered() judges the status code and reads the message text out of the JSON.
// The object deletes itself after either outcome, so it must live on the heap and serve a single
// reply.
Q_LOGGING_CATEGORY(lcParleyReply, "corvane.gui.parleyreply", QtInfoMsg)

namespace {
const QString chatPath = QStringLiteral("ocs/v2.php/apps/confab/api/v1/chat");
constexpr int successStatusCode = 200;
} // namespace

ParleyReply::ParleyReply(AccountState *accountState, QObject *parent)
    : QObject(parent)
    , _accountState(accountState)
{
}

void ParleyReply::sendReplyMessage(const QString &conversationToken, const QString &message, const QString &replyTo)
{
    // The token comes from the server: it stays one segment of the chat path.
    const Optional<QByteArray> token = encodedPathSegment(conversationToken);
    // This failure is emitted before the call returns, so a caller has to connect to the signals
    // before calling sendReplyMessage().
    if (!token || !_accountState) {
        qCWarning(lcParleyReply) << "No conversation to reply to:" << conversationToken;
        Q_EMIT replyMessageFailed();
        deleteLater();
        return;
    }
    _job = new JsonApiJob(_accountState->account(), chatPath, this);
    _job->setEncodedPathSuffix(*token);
    connect(_job, &JsonApiJob::jsonReceived, this, &ParleyReply::slotReplyAnswered);

    // Encoded here: the URL layer would leave a "+" in the text, which the server reads as a space.
    QUrlQuery params;
    // A text of "1+1" goes into the query as "1%2B1".
    params.addQueryItem(QStringLiteral("message"), QString::fromLatin1(QUrl::toPercentEncoding(message)));
    params.addQueryItem(QStringLiteral("replyTo"), QString::fromLatin1(QUrl::toPercentEncoding(replyTo)));
    _job->addQueryParams(params);
    _job->setVerb(SimpleApiJob::Verb::Post);
    _job->start();
}

void ParleyReply::slotReplyAnswered(const QJsonDocument &json, int statusCode)
{
    // Deletion waits for the event loop, so the signals below still come from a live object.
    deleteLater();
    if (statusCode != successStatusCode) {
        qCWarning(lcParleyReply) << "Status code" << statusCode;
        Q_EMIT replyMessageFailed();
        return;
    }
    // A missing level yields an empty object or string, so the signal then carries an empty text.
    const QString message = json.object()
                                .value(QLatin1String("ocs"))
                                .toObject()
                                .value(QLatin1String("data"))
                                .toObject()
                                .value(QLatin1String("message"))
                                .toString();
    Q_EMIT replyMessageSent(message);
}

} // namespace SKV
