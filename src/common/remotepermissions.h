// SPDX-License-Identifier: GPL-2.0-or-later
// What the server lets the user do with an item, as a bit set with a "known" bit
// so that "the server said nothing" differs from "the server allows nothing".
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace SKV {

class RemotePermissions
{
public:
    enum Permissions {
        CanWrite = 1,             // W
        CanDelete = 2,            // D
        CanRename = 3,            // N
        CanMove = 4,              // V
        CanAddFile = 5,           // C
        CanAddSubDirectories = 6, // K
        CanReshare = 7,           // R
        IsShared = 8,             // S
        IsMounted = 9,            // M
        HasLowercaseM = 10,       // m
        PermissionsCount = HasLowercaseM
    };

    RemotePermissions() = default;

    static RemotePermissions fromServerString(const QString &value);
    static RemotePermissions fromDbValue(const QByteArray &value);

    QByteArray toDbValue() const;
    QString toString() const;

    bool isNull() const { return !(_value & notNullMask); }
    bool hasPermission(Permissions p) const { return _value & (1 << p); }
    void setPermission(Permissions p) { _value |= (1 << p) | notNullMask; }
    void unsetPermission(Permissions p) { _value &= ~(1 << p); }

    friend bool operator==(RemotePermissions a, RemotePermissions b) { return a._value == b._value; }
    friend bool operator!=(RemotePermissions a, RemotePermissions b) { return !(a == b); }

private:
    template <typename Char>
    static RemotePermissions fromLetters(const Char *letters, int size);

    static constexpr quint16 notNullMask = 0x1;
    quint16 _value = 0;
};

} // namespace SKV
