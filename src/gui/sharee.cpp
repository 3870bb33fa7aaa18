// SPDX-License-Identifier: GPL-2.0-or-later
#include "sharee.h"

#include "theme.h"

namespace SKV {

// Holds a share recipient's display text and an icon URL coloured for the theme's dark or light
// mode. The coloured URL is a stored result: it stays empty until setIsIconColourful(true) builds
// it, and a later theme change or setIconUrl() shows up in it only after another updateIconUrl().
Q_LOGGING_CATEGORY(lcSharing, "corvane.gui.sharing", QtInfoMsg)

namespace {
const QString imageProviderPrefix = QStringLiteral("image://svgimage-custom-color/");

QString iconColour()
{
    return Theme::instance()->darkMode() ? QStringLiteral("white") : QStringLiteral("black");
}
} // namespace

Sharee::Sharee(const QString &shareWith, const QString &displayName, Type type, const QString &iconUrl)
    : _shareWith(shareWith)
    , _displayName(displayName)
    , _type(type)
    , _iconUrl(iconUrl)
{
    if (!_iconUrl.isEmpty()) {
        // The colour part is dropped because updateIconUrl() appends the current one itself.
        _iconUrl.remove(QStringLiteral("/black"));
        _iconUrl.remove(QStringLiteral("/white"));
        _iconColour = iconColour();
    }
    updateIconUrl();
}

QString Sharee::format() const
{
    switch (_type) {
    case Group:
        return _displayName + QStringLiteral(" (group)");
    case Email:
        return _displayName + QStringLiteral(" (email)");
    case Federated:
        return _displayName + QStringLiteral(" (remote)");
    case Coterie:
        return _displayName + QStringLiteral(" (coterie)");
    case Room:
        return _displayName + QStringLiteral(" (conversation)");
    // These types are listed instead of a default label, so a compiler can warn when a new type is
    // not handled.
    case Invalid:
    case User:
    case LookupServerSearch:
    case LookupServerSearchResults:
        break;
    }
    return _displayName;
}

void Sharee::setDisplayName(const QString &displayName)
{
    _displayName = displayName;
}

void Sharee::setType(Type type)
{
    _type = type;
}

void Sharee::setIconUrl(const QString &iconUrl)
{
    _iconUrl = iconUrl;
}

void Sharee::setIsIconColourful(bool colourful)
{
    if (_isIconColourful == colourful)
        return;
    _isIconColourful = colourful;
    updateIconUrl();
}

bool Sharee::updateIconUrl()
{
    // An early return keeps the stored URL, so switching the flag off does not clear it.
    if (_iconUrl.isEmpty() || !_isIconColourful)
        return false;
    const QString previous = _iconUrlColoured;
    _iconColour = iconColour();
    _iconUrlColoured = imageProviderPrefix + _iconUrl + QLatin1Char('/') + _iconColour;
    return _iconUrlColoured != previous;
}

} // namespace SKV
