// SPDX-License-Identifier: GPL-2.0-or-later
#include "hovercard.h"

namespace SKV {

// Builds hovercard actions, either blank or from a moved-in title and URLs; the icon pixmap starts
// null.
HovercardAction::HovercardAction() = default;

HovercardAction::HovercardAction(QString title, QUrl iconUrl, QUrl link)
    : _title(std::move(title))
    , _iconUrl(std::move(iconUrl))
    , _link(std::move(link))
{
}

} // namespace SKV
