// SPDX-License-Identifier: GPL-2.0-or-later
// One emoji of the status-message picker: its text (or an "image://" address for a custom one)
// and its short name. A value type, stored in variants and in the settings.
#pragma once

#include <QDataStream>
#include <QMetaType>
#include <QString>

namespace SKV {

class Emoji
{
    Q_GADGET
    Q_PROPERTY(QString unicode MEMBER unicode)
    Q_PROPERTY(QString shortname MEMBER shortname)
    Q_PROPERTY(bool isCustom MEMBER isCustom)

public:
    Emoji() = default;
    Emoji(const QString &unicode, const QString &shortname, bool isCustom = false)
        : unicode(unicode)
        , shortname(shortname)
        , isCustom(isCustom)
    {
    }

    // The same emoji whatever its name: only the text counts.
    bool operator==(const Emoji &other) const { return unicode == other.unicode; }
    bool operator!=(const Emoji &other) const { return !(*this == other); }

    QString unicode;
    QString shortname;
    bool isCustom = false;
};

// The text, then the short name; a text beginning with "image://" reads back as custom.
QDataStream &operator<<(QDataStream &out, const Emoji &emoji);
QDataStream &operator>>(QDataStream &in, Emoji &emoji);

} // namespace SKV

Q_DECLARE_METATYPE(SKV::Emoji)
