// SPDX-License-Identifier: GPL-2.0-or-later
#include "emoji.h"

namespace SKV {

// Writes text and short name but not the custom flag, which reading derives from the text,
// overwriting the target's old flag.
QDataStream &operator<<(QDataStream &out, const Emoji &emoji)
{
    return out << emoji.unicode << emoji.shortname;
}

QDataStream &operator>>(QDataStream &in, Emoji &emoji)
{
    in >> emoji.unicode >> emoji.shortname;
    emoji.isCustom = emoji.unicode.startsWith(QLatin1String("image://"));
    return in;
}

} // namespace SKV
