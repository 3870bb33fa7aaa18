// SPDX-License-Identifier: GPL-2.0-or-later
#include "remotepermissions.h"

#include <cstring>

namespace SKV {

namespace {
// Position n of this string is bit n; position 0 (the blank) only marks the set as known.
constexpr char letters[] = " WDNVCKRSMm";
}

template <typename Char>
RemotePermissions RemotePermissions::fromLetters(const Char *text, int size)
{
    RemotePermissions perm;
    perm._value = notNullMask;
    for (int i = 0; i < size; ++i) {
        const auto c = static_cast<unsigned>(text[i]);
        if (c == 0 || c > 127)
            continue;
        if (const char *found = std::strchr(letters, static_cast<char>(c)))
            perm._value |= 1 << (found - letters);
    }
    return perm;
}

RemotePermissions RemotePermissions::fromServerString(const QString &value)
{
    return fromLetters(value.utf16(), value.size());
}

RemotePermissions RemotePermissions::fromDbValue(const QByteArray &value)
{
    if (value.isEmpty())
        return {};
    return fromLetters(value.constData(), value.size());
}

QByteArray RemotePermissions::toDbValue() const
{
    QByteArray result;
    if (isNull())
        return result;
    result.reserve(PermissionsCount);
    for (int bit = 1; bit <= PermissionsCount; ++bit) {
        if (_value & (1 << bit))
            result.append(letters[bit]);
    }
    // A known set without permissions must not read back as null.
    if (result.isEmpty())
        result = " ";
    return result;
}

QString RemotePermissions::toString() const
{
    return QString::fromLatin1(toDbValue());
}

} // namespace SKV
