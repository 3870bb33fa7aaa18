// SPDX-License-Identifier: GPL-2.0-or-later
// The chat data of a chat, call or room notification: which conversation and message a reply
// goes to, the reply sent from the tray (or why it failed) and the sender's avatar.
#pragma once

#include <QMetaType>
#include <QString>

namespace SKV {

class ParleyNotificationData
{
    Q_GADGET
    Q_PROPERTY(QString conversationToken MEMBER conversationToken)
    Q_PROPERTY(QString messageId MEMBER messageId)
    Q_PROPERTY(QString messageSent MEMBER messageSent)
    Q_PROPERTY(QString userAvatar MEMBER userAvatar)
    Q_PROPERTY(QString replyError MEMBER replyError)

public:
    QString conversationToken;
    QString messageId;
    QString messageSent;
    QString userAvatar;
    QString replyError; // the last reply the server refused; empty once one is sent

    friend bool operator==(const ParleyNotificationData &a, const ParleyNotificationData &b)
    {
        return a.conversationToken == b.conversationToken && a.messageId == b.messageId && a.messageSent == b.messageSent
            && a.userAvatar == b.userAvatar && a.replyError == b.replyError;
    }
    friend bool operator!=(const ParleyNotificationData &a, const ParleyNotificationData &b) { return !(a == b); }
};

} // namespace SKV

Q_DECLARE_METATYPE(SKV::ParleyNotificationData)
