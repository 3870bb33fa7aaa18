// SPDX-License-Identifier: GPL-2.0-or-later
// Posts one reply into a chat conversation from the tray and reports the text the server
// stored. Lives for one request; the tray user object is its parent.
#pragma once

#include <QJsonDocument>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>

namespace SKV {

Q_DECLARE_LOGGING_CATEGORY(lcParleyReply)

class AccountState;
class JsonApiJob;

class ParleyReply : public QObject
{
    Q_OBJECT

public:
    explicit ParleyReply(AccountState *accountState, QObject *parent = nullptr);

    void sendReplyMessage(const QString &conversationToken, const QString &message, const QString &replyTo);

Q_SIGNALS:
    // Only for a stored reply, with the text the server stored.
    void replyMessageSent(const QString &message);
    // The server refused the reply or could not be reached; the row keeps its reply field.
    void replyMessageFailed();

private:
    void slotReplyAnswered(const QJsonDocument &json, int statusCode);

    AccountState *_accountState = nullptr;
    QPointer<JsonApiJob> _job;
};

} // namespace SKV
