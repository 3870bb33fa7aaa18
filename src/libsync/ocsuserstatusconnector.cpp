// SPDX-License-Identifier: GPL-2.0-or-later
#include "ocsuserstatusconnector.h"

#include "account.h"
#include "jsonapijob.h"
#include "protocolconstants.h"

#include <QJsonArray>
#include <QJsonObject>

namespace SKV {

// Reads, sets and clears the user's status through JSON requests and keeps the last known status
// in _userStatus. Each public call gets a job from makeJob, connects it to a handler and starts
// it; the handler checks the status code, updates _userStatus where the reply allows it and emits
// a success or error signal. Online state and message are set by separate requests, and after a
// message is set the whole status is fetched again. Clear times are kept as a period, the end of a
// day or week, or a timestamp, and are turned into a timestamp when sent.
Q_LOGGING_CATEGORY(lcOcsUserStatusConnector, "corvane.gui.ocsuserstatusconnector", QtInfoMsg)

namespace {
constexpr int ocsOk = Protocol::ocsV2Ok;

QString basePath()
{
    return QLatin1String(Protocol::userStatusBasePath);
}

QString userStatusPath()
{
    return basePath() + QLatin1String("/user_status");
}

// The meaning of "time" depends on "type": {"type":"period","time":1800} gives a period of 1800
// seconds, {"type":"end-of","time":"week"} a named end. A missing type counts as a period, and a
// missing time as 0 or "day". An unknown type is logged and returns the ClearAt as it was
// constructed.
ClearAt jsonToClearAt(const QJsonObject &clearAtObject)
{
    ClearAt clearAt;
    const QString type = clearAtObject.value(QStringLiteral("type")).toString(QStringLiteral("period"));
    if (type == QLatin1String("period")) {
        clearAt._type = ClearAtType::Period;
        clearAt._period = clearAtObject.value(QStringLiteral("time")).toInt();
    } else if (type == QLatin1String("end-of")) {
        clearAt._type = ClearAtType::EndOf;
        clearAt._endof = clearAtObject.value(QStringLiteral("time")).toString(QStringLiteral("day"));
    } else {
        qCWarning(lcOcsUserStatusConnector) << "Can not handle clear type value" << type;
    }
    return clearAt;
}

// The entry's own fields cover only id, message, icon and clear time, so the state is set to
// Online. The true marks the message as predefined, which later makes setUserStatusMessage send
// its id instead of its text.
UserStatus jsonToPredefinedStatus(const QJsonObject &object)
{
    Optional<ClearAt> clearAt;
    const QJsonValue clearAtValue = object.value(QStringLiteral("clearAt"));
    if (clearAtValue.isObject())
        clearAt = jsonToClearAt(clearAtValue.toObject());
    return UserStatus(object.value(QStringLiteral("id")).toString(QStringLiteral("no-id")),
                      object.value(QStringLiteral("message")).toString(QStringLiteral("No message")),
                      object.value(QStringLiteral("icon")).toString(QStringLiteral("no-icon")),
                      UserStatus::OnlineStatus::Online, true, clearAt);
}

UserStatus jsonExtractUserStatus(const QJsonDocument &json)
{
    const QJsonValue data = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data"));
    // A reply whose data is not an object stands for a user without a status and is read as online
    // with no message. The "false" strings are not JSON booleans, so toBool(false) below falls
    // back to false for them.
    const QJsonObject object = data.isObject()
        ? data.toObject()
        : QJsonObject{{QStringLiteral("icon"), QString()}, {QStringLiteral("message"), QString()},
                      {QStringLiteral("status"), QStringLiteral("online")},
                      {QStringLiteral("messageIsPredefined"), QStringLiteral("false")},
                      {QStringLiteral("statusIsUserDefined"), QStringLiteral("false")}};

    Optional<ClearAt> clearAt;
    const QJsonValue clearAtValue = object.value(QStringLiteral("clearAt"));
    // An absent or null clearAt means the status does not expire, which the empty Optional
    // expresses.
    if (!clearAtValue.isUndefined() && !clearAtValue.isNull()) {
        ClearAt fixed;
        fixed._type = ClearAtType::Timestamp;
        // JSON numbers are doubles in Qt, whole ones included; a value of another type becomes 0.
        fixed._timestamp = clearAtValue.isDouble() ? static_cast<quint64>(clearAtValue.toDouble()) : 0;
        clearAt = fixed;
    }

    return UserStatus(object.value(QStringLiteral("messageId")).toString(),
                      object.value(QStringLiteral("message")).toString().trimmed(),
                      object.value(QStringLiteral("icon")).toString().trimmed(),
                      UserStatus::stateFromText(object.value(QStringLiteral("status")).toString()),
                      object.value(QStringLiteral("messageIsPredefined")).toBool(false), clearAt);
}

// Gives the first second after the named day or week, counted in local time because midnight
// depends on the user's time zone.
quint64 endOfToTimestamp(const QString &endof, const QDateTime &now)
{
    const QDate today = now.toLocalTime().date();
    if (endof == QLatin1String("day"))
        return static_cast<quint64>(QDateTime(today.addDays(1), QTime(0, 0)).toSecsSinceEpoch());
    if (endof == QLatin1String("week")) {
        // Qt counts Monday as 1 and Sunday as 7, so this is the way to the next Monday: 5 days
        // from a Wednesday (8 - 3), 1 from a Sunday and a full 7 from a Monday.
        const int daysToMonday = 8 - today.dayOfWeek();
        return static_cast<quint64>(QDateTime(today.addDays(daysToMonday), QTime(0, 0)).toSecsSinceEpoch());
    }
    // An unknown name falls back to the present moment, so the status would end at once.
    qCWarning(lcOcsUserStatusConnector) << "Can not handle clear at endof day type" << endof;
    return static_cast<quint64>(now.toSecsSinceEpoch());
}
} // namespace

// The account must not be null. It is held weakly because it owns this connector, and a strong
// reference back would keep both alive. The capabilities are read once here, so a later change in
// them does not reach this object.
OcsUserStatusConnector::OcsUserStatusConnector(AccountPtr account, QObject *parent)
    : UserStatusConnector(parent)
    , _account(account.toWeakRef())
    , _dateTimeProvider(std::make_unique<DateTimeProvider>())
{
    _userStatusSupported = account->capabilities().userStatus();
    _userStatusEmojisSupported = account->capabilities().userStatusSupportsEmoji();
}

OcsUserStatusConnector::~OcsUserStatusConnector()
{
    // The jobs are not children: one may hold the last reference to the account, which owns
    // this connector, and a parent would delete it a second time from inside its own
    // destructor. Deferred, they still go with the connector.
    // Held as QObject: a job may be half destroyed here, and a typed pointer would downcast it.
    for (const QPointer<QObject> &job : qAsConst(_jobs)) {
        // The QPointer is null for a job that has already been destroyed.
        if (job)
            job->deleteLater();
    }
}

// Replaces the clock that clear times are counted from, so a fixed time can be used. It must not
// be null: clearAtValue uses it without a check.
void OcsUserStatusConnector::setDateTimeProvider(std::unique_ptr<DateTimeProvider> provider)
{
    _dateTimeProvider = std::move(provider);
}

// Creates a job without a parent and lists it in _jobs, from where the destructor releases it.
// Returns null once the account is gone, so callers must check before they connect or start it.
JsonApiJob *OcsUserStatusConnector::makeJob(const QString &path)
{
    const AccountPtr account = _account.toStrongRef();
    if (!account) {
        qCWarning(lcOcsUserStatusConnector) << "The account is gone; not requesting" << path;
        return nullptr;
    }
    auto job = new JsonApiJob(account, path);
    // Drops the entries of jobs destroyed since the last call, so the list does not grow with each
    // request.
    _jobs.removeAll(nullptr);
    _jobs.append(job);
    return job;
}

void OcsUserStatusConnector::fetchUserStatus()
{
    qCDebug(lcOcsUserStatusConnector) << "Try to fetch user status";
    if (!_userStatusSupported) {
        qCDebug(lcOcsUserStatusConnector) << "User status not supported";
        Q_EMIT error(Error::UserStatusNotSupported);
        return;
    }
    startFetchUserStatusJob();
}

void OcsUserStatusConnector::startFetchUserStatusJob()
{
    // While a fetch is running, a further call starts nothing and emits nothing itself; the
    // signals of the running job answer both.
    if (_getUserStatusJob) {
        qCDebug(lcOcsUserStatusConnector) << "Get user status job is already running.";
        return;
    }
    _getUserStatusJob = makeJob(userStatusPath());
    if (!_getUserStatusJob)
        return;
    connect(_getUserStatusJob, &JsonApiJob::jsonReceived, this, &OcsUserStatusConnector::onUserStatusFetched);
    _getUserStatusJob->start();
}

void OcsUserStatusConnector::onUserStatusFetched(const QJsonDocument &json, int statusCode)
{
    logResponse(QStringLiteral("user status fetched"), json, statusCode);
    if (statusCode != ocsOk) {
        qCInfo(lcOcsUserStatusConnector) << "Slot fetch UserStatus finished with status code" << statusCode;
        Q_EMIT error(Error::CouldNotFetchUserStatus);
        return;
    }
    // Taken before _userStatus is overwritten, as it is needed for the comparison below.
    // serverUserStatusChanged reports a new online state only; a new message alone is announced by
    // userStatusFetched.
    const auto oldState = _userStatus.state();
    _userStatus = jsonExtractUserStatus(json);
    Q_EMIT userStatusFetched(_userStatus);
    if (oldState != _userStatus.state())
        Q_EMIT serverUserStatusChanged();
}

void OcsUserStatusConnector::fetchPredefinedStatuses()
{
    if (!_userStatusSupported) {
        Q_EMIT error(Error::UserStatusNotSupported);
        return;
    }
    startFetchPredefinedStatuses();
}

void OcsUserStatusConnector::startFetchPredefinedStatuses()
{
    if (_getPredefinedStausesJob) {
        qCDebug(lcOcsUserStatusConnector) << "Get predefined statuses job is already running";
        return;
    }
    _getPredefinedStausesJob = makeJob(basePath() + QLatin1String("/predefined_statuses"));
    if (!_getPredefinedStausesJob)
        return;
    connect(_getPredefinedStausesJob, &JsonApiJob::jsonReceived, this, &OcsUserStatusConnector::onPredefinedStatusesFetched);
    _getPredefinedStausesJob->start();
}

void OcsUserStatusConnector::onPredefinedStatusesFetched(const QJsonDocument &json, int statusCode)
{
    logResponse(QStringLiteral("predefined statuses"), json, statusCode);
    if (statusCode != ocsOk) {
        qCInfo(lcOcsUserStatusConnector) << "Slot predefined user statuses finished with status code" << statusCode;
        Q_EMIT error(Error::CouldNotFetchPredefinedUserStatuses);
        return;
    }
    const QJsonValue data = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data"));
    if (!data.isArray())
        return;
    QVector<UserStatus> statuses;
    for (const QJsonValue &element : data.toArray()) {
        // Entries that are not objects are skipped; an empty array still leads to a signal with an
        // empty list.
        if (element.isObject())
            statuses.append(jsonToPredefinedStatus(element.toObject()));
    }
    Q_EMIT predefinedStatusesFetched(statuses);
}

void OcsUserStatusConnector::setUserStatus(const UserStatus &userStatus)
{
    if (!_userStatusSupported) {
        Q_EMIT error(Error::UserStatusNotSupported);
        return;
    }
    // State and message count as one change: while either request is pending, a new one is dropped
    // without a signal, so that two changes do not mix.
    if (_setOnlineStatusJob || _setMessageJob) {
        qCDebug(lcOcsUserStatusConnector) << "Set online status job or set message job are already running.";
        return;
    }
    // The state is sent only if it differs from the last known one, the message every time. Going
    // from online to away with a text thus starts two requests, whose replies may come in either
    // order and each emit userStatusSet.
    if (userStatus.state() != _userStatus.state())
        setUserStatusOnlineStatus(userStatus.state());
    setUserStatusMessage(userStatus);
}

void OcsUserStatusConnector::setUserStatusOnlineStatus(UserStatus::OnlineStatus onlineStatus)
{
    _setOnlineStatusJob = makeJob(userStatusPath() + QLatin1String("/status"));
    if (!_setOnlineStatusJob)
        return;
    _setOnlineStatusJob->setVerb(SimpleApiJob::Verb::Put);
    _setOnlineStatusJob->setBody(QJsonDocument(QJsonObject{{QStringLiteral("statusType"), UserStatus::stateToText(onlineStatus)}}));
    connect(_setOnlineStatusJob, &JsonApiJob::jsonReceived, this, &OcsUserStatusConnector::onUserStatusOnlineStatusSet);
    _setOnlineStatusJob->start();
}

void OcsUserStatusConnector::setUserStatusMessage(const UserStatus &userStatus)
{
    // A predefined message is sent by its id alone, a custom one as icon and text, and each has
    // its own path.
    if (userStatus.messagePredefined())
        setUserStatusMessagePredefined(userStatus);
    else
        setUserStatusMessageCustom(userStatus);
}

// Turns a relative clear time into an absolute one at the moment of sending. An empty clear time
// becomes an explicit JSON null rather than a missing field.
QJsonValue OcsUserStatusConnector::clearAtValue(const UserStatus &userStatus) const
{
    const auto clearAt = userStatus.clearAt();
    if (!clearAt)
        return QJsonValue(QJsonValue::Null);
    return static_cast<int>(clearAtToTimestamp(*clearAt, _dateTimeProvider->currentDateTime()));
}

void OcsUserStatusConnector::setUserStatusMessagePredefined(const UserStatus &userStatus)
{
    if (!userStatus.messagePredefined())
        return;
    _setMessageJob = makeJob(userStatusPath() + QLatin1String("/message/predefined"));
    if (!_setMessageJob)
        return;
    _setMessageJob->setVerb(SimpleApiJob::Verb::Put);
    _setMessageJob->setBody(QJsonDocument(QJsonObject{{QStringLiteral("messageId"), userStatus.id()},
                                                      {QStringLiteral("clearAt"), clearAtValue(userStatus)}}));
    connect(_setMessageJob, &JsonApiJob::jsonReceived, this, &OcsUserStatusConnector::onUserStatusMessageSet);
    _setMessageJob->start();
}

void OcsUserStatusConnector::setUserStatusMessageCustom(const UserStatus &userStatus)
{
    if (userStatus.messagePredefined())
        return;
    // A custom status carries an icon, so without emoji support it is refused as a whole, even if
    // its icon is empty. A state request that setUserStatus has already started goes on
    // regardless.
    if (!_userStatusEmojisSupported) {
        Q_EMIT error(Error::EmojisNotSupported);
        return;
    }
    _setMessageJob = makeJob(userStatusPath() + QLatin1String("/message/custom"));
    if (!_setMessageJob)
        return;
    _setMessageJob->setVerb(SimpleApiJob::Verb::Put);
    _setMessageJob->setBody(QJsonDocument(QJsonObject{{QStringLiteral("statusIcon"), userStatus.icon()},
                                                      {QStringLiteral("message"), userStatus.message()},
                                                      {QStringLiteral("clearAt"), clearAtValue(userStatus)}}));
    connect(_setMessageJob, &JsonApiJob::jsonReceived, this, &OcsUserStatusConnector::onUserStatusMessageSet);
    _setMessageJob->start();
}

void OcsUserStatusConnector::onUserStatusOnlineStatusSet(const QJsonDocument &json, int statusCode)
{
    logResponse(QStringLiteral("Online status set"), json, statusCode);
    if (statusCode != ocsOk) {
        Q_EMIT error(Error::CouldNotSetUserStatus);
        return;
    }
    const auto oldState = _userStatus.state();
    // Only the state is taken from the reply. Message, icon and clear time stay untouched, because
    // the message request may be running at the same time and brings its own update.
    _userStatus.setState(jsonExtractUserStatus(json).state());
    Q_EMIT userStatusSet();
    if (oldState != _userStatus.state())
        Q_EMIT serverUserStatusChanged();
}

void OcsUserStatusConnector::onUserStatusMessageSet(const QJsonDocument &json, int statusCode)
{
    logResponse(QStringLiteral("Message set"), json, statusCode);
    if (statusCode != ocsOk) {
        Q_EMIT error(Error::CouldNotSetUserStatus);
        return;
    }
    // The reply to a message request is not parsed; fetching again brings _userStatus in line with
    // the server. userStatusSet does not wait for that fetch, so its receivers may still read the
    // old message from userStatus().
    fetchUserStatus();
    Q_EMIT userStatusSet();
}

void OcsUserStatusConnector::clearMessage()
{
    _clearMessageJob = makeJob(userStatusPath() + QLatin1String("/message"));
    if (!_clearMessageJob)
        return;
    // Predefined and custom messages are cleared through the same path, so the kind of the current
    // one is not looked at.
    _clearMessageJob->setVerb(SimpleApiJob::Verb::Delete);
    connect(_clearMessageJob, &JsonApiJob::jsonReceived, this, &OcsUserStatusConnector::onMessageCleared);
    _clearMessageJob->start();
}

void OcsUserStatusConnector::onMessageCleared(const QJsonDocument &json, int statusCode)
{
    logResponse(QStringLiteral("Message cleared"), json, statusCode);
    if (statusCode != ocsOk) {
        Q_EMIT error(Error::CouldNotClearMessage);
        return;
    }
    // Starting from a fresh UserStatus resets id, message, icon and clear time together. The state
    // is carried over because clearing a message does not change it, which is also why
    // serverUserStatusChanged is not emitted.
    UserStatus cleared;
    cleared.setState(_userStatus.state());
    _userStatus = cleared;
    Q_EMIT messageCleared();
}

UserStatus OcsUserStatusConnector::userStatus() const
{
    return _userStatus;
}

// Gives seconds since the epoch. A period is counted from now: 1800 at 1700000000 gives
// 1700001800. A timestamp is passed through unchanged, whatever now is.
quint64 OcsUserStatusConnector::clearAtToTimestamp(const ClearAt &clearAt, const QDateTime &now)
{
    switch (clearAt._type) {
    case ClearAtType::Period:
        return static_cast<quint64>(now.addSecs(clearAt._period).toSecsSinceEpoch());
    case ClearAtType::EndOf:
        return endOfToTimestamp(clearAt._endof, now);
    case ClearAtType::Timestamp:
        return clearAt._timestamp;
    }
    // Reached only if _type holds none of the values above. As the switch has no default label, a
    // compiler can warn when a new ClearAtType is not handled.
    return static_cast<quint64>(now.toSecsSinceEpoch());
}

// Logs at debug level, which the QtInfoMsg threshold of the category leaves off unless logging
// rules enable it.
void OcsUserStatusConnector::logResponse(const QString &message, const QJsonDocument &json, int statusCode)
{
    qCDebug(lcOcsUserStatusConnector) << "Response from:" << message << "Status:" << statusCode << "Json:" << json;
}

} // namespace SKV
