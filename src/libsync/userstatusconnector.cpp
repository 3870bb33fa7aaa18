// SPDX-License-Identifier: GPL-2.0-or-later
#include "userstatusconnector.h"

#include "theme.h"

namespace SKV {

namespace {
// Translates online states to and from their server texts through one table, and picks the theme's
// icon for a state. The connector base adds only the registration of the types its signals carry.
// Texts and states that match nothing fall back to online.
struct StateText
{
    UserStatus::OnlineStatus state;
    const char *text;
};
// Searched in both directions. The texts must be lower case, because stateFromText() lowers its
// input before comparing: "DND" becomes "dnd" and gives DoNotDisturb.
const StateText stateTexts[] = {
    {UserStatus::OnlineStatus::Online, "online"},
    {UserStatus::OnlineStatus::DoNotDisturb, "dnd"},
    {UserStatus::OnlineStatus::Away, "away"},
    {UserStatus::OnlineStatus::Offline, "offline"},
    {UserStatus::OnlineStatus::Invisible, "invisible"},
};
} // namespace

UserStatus::UserStatus() = default;

UserStatus::UserStatus(const QString &id, const QString &message, const QString &icon, OnlineStatus state,
                       bool messagePredefined, const Optional<ClearAt> &clearAt)
    : _id(id)
    , _message(message)
    , _icon(icon)
    , _state(state)
    , _messagePredefined(messagePredefined)
    , _clearAt(clearAt)
{
}

UserStatus::OnlineStatus UserStatus::stateFromText(const QString &text)
{
    const QString lower = text.toLower();
    for (const auto &entry : stateTexts) {
        if (lower == QLatin1String(entry.text))
            return entry.state;
    }
    return OnlineStatus::Online;
}

QString UserStatus::stateToText(OnlineStatus state)
{
    for (const auto &entry : stateTexts) {
        if (entry.state == state)
            return QLatin1String(entry.text);
    }
    // Reached only for a value that has no row in the table.
    return QStringLiteral("online");
}

QUrl UserStatus::stateIcon() const
{
    const Theme *theme = Theme::instance();
    switch (_state) {
    case OnlineStatus::Online:
        return theme->statusOnlineImageSource();
    case OnlineStatus::DoNotDisturb:
        return theme->statusDoNotDisturbImageSource();
    case OnlineStatus::Away:
        return theme->statusAwayImageSource();
    // Both states show the same icon, so the icon alone cannot tell them apart.
    case OnlineStatus::Offline:
    case OnlineStatus::Invisible:
        return theme->statusInvisibleImageSource();
    }
    // Reached only by a value outside the enum. As the switch has no default label, compilers can
    // warn about a state that lacks a case.
    return theme->statusOnlineImageSource();
}

UserStatusConnector::UserStatusConnector(QObject *parent)
    : QObject(parent)
{
    // Queued connections look argument types up by name, so the names are spelled with the
    // namespace as in the signals. Doing it in the base constructor puts it ahead of any signal
    // from a subclass; repeating it for each connector does no harm.
    qRegisterMetaType<UserStatus>("SKV::UserStatus");
    qRegisterMetaType<QVector<UserStatus>>("QVector<SKV::UserStatus>");
    qRegisterMetaType<UserStatusConnector::Error>("SKV::UserStatusConnector::Error");
}

UserStatusConnector::~UserStatusConnector() = default;

} // namespace SKV
