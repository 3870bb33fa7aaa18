// SPDX-License-Identifier: GPL-2.0-or-later
#include "userstatusselectormodel.h"

#include "theme.h"
#include "usermodel.h"

#include <QLoggingCategory>

#include <cmath>

namespace SKV {

// Holds an editable copy of one user's status and exchanges it with the server through a
// UserStatusConnector. setUserIndex or the injecting constructor supplies the connector; init then
// connects its signals and requests the status and the predefined list, whose replies fill the
// copy. Edits of message, emoji and clear time stay local until setUserStatus, whereas
// setOnlineStatus submits at once. Success ends in finished, failure in an error message. The
// clear time is translated both ways, from a menu stage to a rule and from a rule to readable
// text.
Q_LOGGING_CATEGORY(lcUserStatusDialogModel, "corvane.gui.userstatusdialogmodel", QtInfoMsg)

namespace {
// Shown while no icon is set; it is not stored in _userStatus and so is not submitted as the
// user's choice.
const QString placeholderEmoji = QStringLiteral("😀");
constexpr int halfHourSecs = 30 * 60;
constexpr int oneHourSecs = 60 * 60;
constexpr int fourHoursSecs = 4 * 60 * 60;
constexpr qint64 minuteSecs = 60;
constexpr qint64 hourSecs = 60 * 60;
constexpr qint64 daySecs = 24 * 60 * 60;

// The order of the entries in clearStageTypes. A new stage has to be added here as well as to the
// two switches below, or it is not offered.
const UserStatusSelectorModel::ClearStageType clearStages[] = {
    UserStatusSelectorModel::ClearStageType::DontClear, UserStatusSelectorModel::ClearStageType::HalfHour,
    UserStatusSelectorModel::ClearStageType::OneHour,   UserStatusSelectorModel::ClearStageType::FourHour,
    UserStatusSelectorModel::ClearStageType::Today,     UserStatusSelectorModel::ClearStageType::Week,
};

// Serves the menu and clearAtReadable alike, so a chosen "day" rule reads the same as the entry it
// came from.
QString clearStageText(UserStatusSelectorModel::ClearStageType stage)
{
    switch (stage) {
    case UserStatusSelectorModel::ClearStageType::DontClear:
        return UserStatusSelectorModel::tr("Don't clear");
    case UserStatusSelectorModel::ClearStageType::HalfHour:
        return UserStatusSelectorModel::tr("30 minutes");
    case UserStatusSelectorModel::ClearStageType::OneHour:
        return UserStatusSelectorModel::tr("1 hour");
    case UserStatusSelectorModel::ClearStageType::FourHour:
        return UserStatusSelectorModel::tr("4 hours");
    case UserStatusSelectorModel::ClearStageType::Today:
        return UserStatusSelectorModel::tr("Today");
    case UserStatusSelectorModel::ClearStageType::Week:
        return UserStatusSelectorModel::tr("This week");
    }
    return {};
}

// Only the type and its matching field are set, here and in endOf, so readers must check _type
// before using a value.
ClearAt periodOf(int seconds)
{
    ClearAt clearAt;
    clearAt._type = ClearAtType::Period;
    clearAt._period = seconds;
    return clearAt;
}

// clearAtReadable compares the word literally and knows just "day" and "week".
ClearAt endOf(const QString &word)
{
    ClearAt clearAt;
    clearAt._type = ClearAtType::EndOf;
    clearAt._endof = word;
    return clearAt;
}

// An empty Optional means that the status is not cleared. The hour stages become periods counted
// in seconds, for example 1800 for HalfHour, while Today and Week become words and carry no
// number.
Optional<ClearAt> clearStageRule(UserStatusSelectorModel::ClearStageType stage)
{
    switch (stage) {
    case UserStatusSelectorModel::ClearStageType::DontClear:
        return {};
    case UserStatusSelectorModel::ClearStageType::HalfHour:
        return periodOf(halfHourSecs);
    case UserStatusSelectorModel::ClearStageType::OneHour:
        return periodOf(oneHourSecs);
    case UserStatusSelectorModel::ClearStageType::FourHour:
        return periodOf(fourHoursSecs);
    case UserStatusSelectorModel::ClearStageType::Today:
        return endOf(QStringLiteral("day"));
    case UserStatusSelectorModel::ClearStageType::Week:
        return endOf(QStringLiteral("week"));
    }
    return {};
}

} // namespace

// Starts without a connector, so setters that submit return early until setUserIndex provides one.
UserStatusSelectorModel::UserStatusSelectorModel(QObject *parent)
    : QObject(parent)
    , _dateTimeProvider(std::make_unique<DateTimeProvider>())
{
}

// Takes the connector and the clock from the caller, so the remaining time in clearAtReadable can
// be computed against a chosen date. A null connector only logs a warning in init.
UserStatusSelectorModel::UserStatusSelectorModel(std::shared_ptr<UserStatusConnector> userStatusConnector,
                                                 std::unique_ptr<DateTimeProvider> dateTimeProvider, QObject *parent)
    : QObject(parent)
    , _userStatusConnector(std::move(userStatusConnector))
    , _dateTimeProvider(std::move(dateTimeProvider))
{
    init();
}

UserStatusSelectorModel::~UserStatusSelectorModel()
{
    reset();
}

void UserStatusSelectorModel::setUserIndex(int userIndex)
{
    // A negative index leaves the present connector and its connections in place.
    if (userIndex < 0) {
        qCWarning(lcUserStatusDialogModel) << "Invalid user index: " << userIndex;
        return;
    }
    // The old connector is let go before the new one is looked up; otherwise its late replies
    // would write another user's status into this model. Setting the same index again connects and
    // fetches anew.
    reset();
    _userIndex = userIndex;
    Q_EMIT userIndexChanged();
    _userStatusConnector = UserModel::instance()->userStatusConnector(userIndex);
    init();
}

void UserStatusSelectorModel::init()
{
    if (!_userStatusConnector) {
        qCWarning(lcUserStatusDialogModel) << "No user status connector set";
        return;
    }
    UserStatusConnector *connector = _userStatusConnector.get();
    // The handles are kept so that reset can cut these connections and no others.
    _connections = {
        connect(connector, &UserStatusConnector::userStatusFetched, this, &UserStatusSelectorModel::onUserStatusFetched),
        connect(connector, &UserStatusConnector::predefinedStatusesFetched, this,
                &UserStatusSelectorModel::onPredefinedStatusesFetched),
        connect(connector, &UserStatusConnector::error, this, &UserStatusSelectorModel::onError),
        connect(connector, &UserStatusConnector::userStatusSet, this, &UserStatusSelectorModel::onUserStatusSet),
        connect(connector, &UserStatusConnector::messageCleared, this, &UserStatusSelectorModel::onMessageCleared),
    };
    // The requests follow the connects, so a reply or error that arrives during the call is still
    // received.
    _userStatusConnector->fetchUserStatus();
    _userStatusConnector->fetchPredefinedStatuses();
}

void UserStatusSelectorModel::reset()
{
    if (_userStatusConnector) {
        for (const QMetaObject::Connection &connection : qAsConst(_connections))
            disconnect(connection);
        _connections.clear();
    }
    // Drops this model's share of the connector; others may hold it further, which is why the
    // connections are cut explicitly above. The null pointer also turns the submitting setters
    // into no-ops.
    _userStatusConnector.reset();
}

void UserStatusSelectorModel::onUserStatusFetched(const UserStatus &userStatus)
{
    _userStatus.setState(userStatus.state());
    _userStatus.setMessage(userStatus.message());
    _userStatus.setMessagePredefined(userStatus.messagePredefined());
    _userStatus.setId(userStatus.id());
    _userStatus.setClearAt(userStatus.clearAt());
    // A fetched status without an icon leaves the icon already held here.
    if (!userStatus.icon().isEmpty())
        _userStatus.setIcon(userStatus.icon());
    Q_EMIT userStatusChanged();
    Q_EMIT clearAtDisplayStringChanged();
}

void UserStatusSelectorModel::onPredefinedStatusesFetched(const QVector<UserStatus> &statuses)
{
    _predefinedStatuses = statuses;
    Q_EMIT predefinedStatusesChanged();
}

QString UserStatusSelectorModel::userStatusEmoji() const
{
    return _userStatus.icon().isEmpty() ? placeholderEmoji : _userStatus.icon();
}

void UserStatusSelectorModel::setOnlineStatus(UserStatus::OnlineStatus status)
{
    // Choosing the state already held sends no request.
    if (!_userStatusConnector || status == _userStatus.state())
        return;
    _userStatus.setState(status);
    // The whole local copy is handed over, so message, emoji and clear time edits made before this
    // call go along with the new state.
    _userStatusConnector->setUserStatus(_userStatus);
    Q_EMIT userStatusChanged();
}

void UserStatusSelectorModel::setUserStatusMessage(const QString &message)
{
    _userStatus.setMessage(message);
    // A typed message no longer matches a predefined one, so the flag is dropped; the id keeps its
    // value. Choosing an emoji does the same.
    _userStatus.setMessagePredefined(false);
    Q_EMIT userStatusChanged();
}

void UserStatusSelectorModel::setUserStatusEmoji(const QString &emoji)
{
    _userStatus.setIcon(emoji);
    _userStatus.setMessagePredefined(false);
    Q_EMIT userStatusChanged();
}

// Replaces message, icon and clear time together but leaves the online state as it is. Nothing is
// sent before setUserStatus.
void UserStatusSelectorModel::setPredefinedStatus(const UserStatus &userStatus)
{
    _userStatus.setMessagePredefined(true);
    _userStatus.setId(userStatus.id());
    _userStatus.setMessage(userStatus.message());
    _userStatus.setIcon(userStatus.icon());
    _userStatus.setClearAt(userStatus.clearAt());
    Q_EMIT userStatusChanged();
    Q_EMIT clearAtDisplayStringChanged();
}

void UserStatusSelectorModel::setClearAt(ClearStageType clearStageType)
{
    // Replaces the earlier rule, including a timestamp fetched from the server; DontClear stores
    // an empty Optional.
    _userStatus.setClearAt(clearStageRule(clearStageType));
    Q_EMIT clearAtDisplayStringChanged();
}

void UserStatusSelectorModel::setUserStatus()
{
    if (!_userStatusConnector)
        return;
    // Removes the message of an earlier attempt, so an error shown afterwards belongs to this
    // request or a later one.
    clearError();
    _userStatusConnector->setUserStatus(_userStatus);
}

void UserStatusSelectorModel::clearUserStatus()
{
    if (!_userStatusConnector)
        return;
    clearError();
    // The local copy stays unchanged here; messageCleared leads to finished, and a failure to
    // onError.
    _userStatusConnector->clearMessage();
}

void UserStatusSelectorModel::onUserStatusSet()
{
    Q_EMIT finished();
}

void UserStatusSelectorModel::onMessageCleared()
{
    Q_EMIT finished();
}

// Each case sets a text of its own and leaves _userStatus untouched, so edits survive a failed
// submit and can be sent again. finished is not emitted here.
void UserStatusSelectorModel::onError(UserStatusConnector::Error error)
{
    qCWarning(lcUserStatusDialogModel) << "Error:" << error;
    switch (error) {
    case UserStatusConnector::Error::CouldNotFetchUserStatus:
        setError(tr("Could not fetch status. Make sure you are connected to the server."));
        return;
    case UserStatusConnector::Error::CouldNotFetchPredefinedUserStatuses:
        setError(tr("Could not fetch predefined statuses. Make sure you are connected to the server."));
        return;
    case UserStatusConnector::Error::UserStatusNotSupported:
        setError(tr("Status feature is not supported. You will not be able to set your status."));
        return;
    case UserStatusConnector::Error::EmojisNotSupported:
        setError(tr("Emojis are not supported. Some status functionality may not work."));
        return;
    case UserStatusConnector::Error::CouldNotSetUserStatus:
        setError(tr("Could not set status. Make sure you are connected to the server."));
        return;
    case UserStatusConnector::Error::CouldNotClearMessage:
        setError(tr("Could not clear status message. Make sure you are connected to the server."));
        return;
    }
}

void UserStatusSelectorModel::setError(const QString &reason)
{
    _errorMessage = reason;
    // Emitted even when the text is the same, so clearing an already empty message also notifies.
    Q_EMIT errorMessageChanged();
}

void UserStatusSelectorModel::clearError()
{
    setError(QString());
}

// Each entry pairs the translated text with the enum value, which the view can hand back to
// setClearAt.
QVariantList UserStatusSelectorModel::clearStageTypes() const
{
    QVariantList stages;
    for (const ClearStageType stage : clearStages) {
        stages.append(QVariantMap{{QStringLiteral("display"), clearStageText(stage)},
                                  {QStringLiteral("clearStageType"), QVariant::fromValue(stage)}});
    }
    return stages;
}

QString UserStatusSelectorModel::clearAtReadable(const UserStatus &status) const
{
    return clearAtReadable(status.clearAt());
}

// Reverses clearStageRule for words, but not for periods: those are worded by length, so 1800
// gives "30 minutes". An empty Optional or an unknown word reads as "Don't clear".
QString UserStatusSelectorModel::clearAtReadable(const Optional<ClearAt> &clearAt) const
{
    if (!clearAt)
        return clearStageText(ClearStageType::DontClear);
    switch (clearAt->_type) {
    case ClearAtType::EndOf:
        if (clearAt->_endof == QLatin1String("day"))
            return clearStageText(ClearStageType::Today);
        if (clearAt->_endof == QLatin1String("week"))
            return clearStageText(ClearStageType::Week);
        return clearStageText(ClearStageType::DontClear);
    case ClearAtType::Timestamp:
        // The difference is signed, so a timestamp in the past turns negative and reads as "Less
        // than a minute". With now at 1000 and a timestamp of 4600, 3600 seconds remain and the
        // text is "1 hour".
        return readableDuration(qint64(clearAt->_timestamp) - _dateTimeProvider->currentDateTime().toSecsSinceEpoch());
    case ClearAtType::Period:
        return readableDuration(clearAt->_period);
    }
    return clearStageText(ClearStageType::DontClear);
}

// Rounds up within the unit picked by the limits, so the text does not understate the time left:
// 61 s gives "2 minutes" and 3601 s gives "2 hours". The unit is picked before rounding, so 3599 s
// gives "60 minutes" and 86399 s gives "24 hours".
QString UserStatusSelectorModel::readableDuration(qint64 seconds) const
{
    const auto roundedUp = [seconds](qint64 unit) { return int(std::ceil(double(seconds) / double(unit))); };
    if (seconds < minuteSecs)
        return tr("Less than a minute");
    if (seconds < hourSecs) {
        const int minutes = roundedUp(minuteSecs);
        // Singular and plural are separate strings for translation; "1 minute" appears at exactly
        // 60 s.
        return minutes == 1 ? tr("1 minute") : tr("%1 minutes").arg(minutes);
    }
    if (seconds < daySecs) {
        const int hours = roundedUp(hourSecs);
        return hours == 1 ? tr("1 hour") : tr("%1 hours").arg(hours);
    }
    // Days have no upper limit: 90000 s gives "2 days", and a week gives "7 days".
    const int days = roundedUp(daySecs);
    return days == 1 ? tr("1 day") : tr("%1 days").arg(days);
}

// Like the other three icons, asked from the theme on each call and independent of the user's
// status.
QUrl UserStatusSelectorModel::onlineIcon() const
{
    return Theme::instance()->statusOnlineImageSource();
}

QUrl UserStatusSelectorModel::awayIcon() const
{
    return Theme::instance()->statusAwayImageSource();
}

QUrl UserStatusSelectorModel::dndIcon() const
{
    return Theme::instance()->statusDoNotDisturbImageSource();
}

QUrl UserStatusSelectorModel::invisibleIcon() const
{
    return Theme::instance()->statusInvisibleImageSource();
}

} // namespace SKV
