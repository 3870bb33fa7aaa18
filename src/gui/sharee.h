// SPDX-License-Identifier: GPL-2.0-or-later
// A recipient of a share, or a candidate recipient found by the server's sharee search. A plain
// value handed around as ShareePtr: one object may be held by a model row, a share and the
// share model's list at once, and lives as long as any of them.
#pragma once

#include <QLoggingCategory>
#include <QMetaType>
#include <QObject>
#include <QSharedPointer>
#include <QString>

namespace SKV {

// The category of the share manager and the share model.
Q_DECLARE_LOGGING_CATEGORY(lcSharing)

class Sharee
{
    Q_GADGET
    Q_PROPERTY(QString format READ format)
    Q_PROPERTY(QString shareWith MEMBER _shareWith)
    Q_PROPERTY(QString displayName MEMBER _displayName)
    Q_PROPERTY(QString iconUrlColoured MEMBER _iconUrlColoured)
    Q_PROPERTY(Type type MEMBER _type)

public:
    // 0 to 10 are the server's share type numbers; 999 and 1000 mark the search model's
    // closing row only.
    enum Type {
        Invalid = -1,
        User = 0,
        Group = 1,
        Email = 4,
        Federated = 6,
        Coterie = 7,
        Room = 10,
        LookupServerSearch = 999,
        LookupServerSearchResults = 1000,
    };
    Q_ENUM(Type)

    Sharee() = default;
    // iconUrl names a theme SVG; a "/black" or "/white" colour in it is dropped.
    Sharee(const QString &shareWith, const QString &displayName, Type type, const QString &iconUrl = QString());

    // The display name with the suffix of the type, e.g. "Ann (group)".
    QString format() const;
    QString shareWith() const { return _shareWith; }
    QString displayName() const { return _displayName; }
    Type type() const { return _type; }
    QString iconUrl() const { return _iconUrl; }
    QString iconUrlColoured() const { return _iconUrlColoured; }

    void setDisplayName(const QString &displayName);
    void setType(Type type);
    // The coloured URL follows at the next updateIconUrl().
    void setIconUrl(const QString &iconUrl);
    void setIsIconColourful(bool colourful);

    // Rebuilds the coloured icon URL for the current palette; true when it changed.
    bool updateIconUrl();

private:
    QString _shareWith;
    QString _displayName;
    QString _iconUrlColoured;
    QString _iconColour;
    Type _type = Invalid;
    QString _iconUrl;
    bool _isIconColourful = false;
};

using ShareePtr = QSharedPointer<Sharee>;

} // namespace SKV

Q_DECLARE_METATYPE(SKV::Sharee)
Q_DECLARE_METATYPE(SKV::ShareePtr)
