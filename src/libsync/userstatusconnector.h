// SPDX-License-Identifier: GPL-2.0-or-later
// The user's online status and status message, and the abstract per-account service that
// fetches and changes them. The account owns the current connector through a shared pointer.
#pragma once

#include "result.h"

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVector>

namespace SKV {

// Defines a user's status as a plain value and the interface of the service that fetches and
// changes it. UserStatus holds what is shown, with an optional ClearAt for the message. The
// connector's requests return nothing; statuses and errors travel through its signals, while
// userStatus() answers at once with a copy.
enum class ClearAtType { Period = 0, EndOf = 1, Timestamp = 2 };

// When a status message clears itself.
struct ClearAt
{
    // A default ClearAt is a Period of 0. Setting _type does not reset the other fields, so a
    // reused object keeps their old values.
    ClearAtType _type = ClearAtType::Period;
    quint64 _timestamp = 0;
    int _period = 0;
    QString _endof;
};

class UserStatus
{
    // A gadget has properties but is no QObject, so it stays copyable and has no change signals: a
    // view sees a change only when it is given the new value. The predefined flag and the clear
    // time are not properties and can be reached only from C++.
    Q_GADGET
    Q_PROPERTY(QString id MEMBER _id)
    Q_PROPERTY(QString message MEMBER _message)
    Q_PROPERTY(QString icon MEMBER _icon)
    Q_PROPERTY(OnlineStatus state MEMBER _state)

public:
    // A new state also needs a row in the text table and a case in stateIcon(); without them it is
    // written and shown as online.
    enum class OnlineStatus : quint8 { Online = 0, DoNotDisturb = 1, Away = 2, Offline = 3, Invisible = 4 };
    Q_ENUM(OnlineStatus)

    UserStatus();
    UserStatus(const QString &id, const QString &message, const QString &icon, OnlineStatus state,
               bool messagePredefined, const Optional<ClearAt> &clearAt = {});

    QString id() const { return _id; }
    QString message() const { return _message; }
    QString icon() const { return _icon; }
    OnlineStatus state() const { return _state; }
    bool messagePredefined() const { return _messagePredefined; }
    // Returns a copy, so a change to it takes effect only through setClearAt().
    Optional<ClearAt> clearAt() const { return _clearAt; }

    void setId(const QString &id) { _id = id; }
    void setMessage(const QString &message) { _message = message; }
    void setIcon(const QString &icon) { _icon = icon; }
    void setState(OnlineStatus state) { _state = state; }
    void setMessagePredefined(bool value) { _messagePredefined = value; }
    void setClearAt(const Optional<ClearAt> &clearAt) { _clearAt = clearAt; }

    // Depends on the state alone; the message and the status's own icon play no part.
    QUrl stateIcon() const;

    // Server texts of the states: read ignoring case, anything unknown is Online.
    static OnlineStatus stateFromText(const QString &text);
    static QString stateToText(OnlineStatus state);

private:
    QString _id;
    QString _message;
    QString _icon;
    // The same state that stateFromText() gives for an unknown text.
    OnlineStatus _state = OnlineStatus::Online;
    bool _messagePredefined = false;
    Optional<ClearAt> _clearAt;
};

// Subclasses supply the requests and emit the signals; this base keeps no status of its own.
class UserStatusConnector : public QObject
{
    Q_OBJECT

public:
    // The error signal carries this code and nothing else, so the code alone has to tell a
    // receiver what failed.
    enum class Error {
        CouldNotFetchUserStatus = 0,
        CouldNotFetchPredefinedUserStatuses = 1,
        UserStatusNotSupported = 2,
        EmojisNotSupported = 3,
        CouldNotSetUserStatus = 4,
        CouldNotClearMessage = 5,
    };
    Q_ENUM(Error)

    explicit UserStatusConnector(QObject *parent = nullptr);
    ~UserStatusConnector() override;

    virtual void fetchUserStatus() = 0;
    virtual void fetchPredefinedStatuses() = 0;
    virtual void setUserStatus(const UserStatus &userStatus) = 0;
    virtual void clearMessage() = 0;
    virtual UserStatus userStatus() const = 0;

Q_SIGNALS:
    // Types are written with their namespace here and in the signals below so that they match the
    // names registered in the constructor.
    void userStatusFetched(const SKV::UserStatus &userStatus);
    void predefinedStatusesFetched(const QVector<SKV::UserStatus> &statuses);
    void userStatusSet();
    void serverUserStatusChanged();
    void messageCleared();
    void error(SKV::UserStatusConnector::Error error);
};

} // namespace SKV

// Lets these types be stored in a QVariant. The macro specialises a Qt template, so it must stand
// outside the namespace and after the full definitions.
Q_DECLARE_METATYPE(SKV::ClearAt)
Q_DECLARE_METATYPE(SKV::UserStatus)
Q_DECLARE_METATYPE(SKV::UserStatusConnector::Error)
