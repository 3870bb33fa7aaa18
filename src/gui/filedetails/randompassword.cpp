// SPDX-License-Identifier: GPL-2.0-or-later
#include "randompassword.h"

#include <QRandomGenerator>

#include <algorithm>
#include <array>
#include <limits>

namespace SKV {

namespace {
constexpr int passwordLength = 16;
const std::array<QLatin1String, 4> characterClasses{QLatin1String("ABCDEFGHIJKLMNOPQRSTUVWXYZ"),
                                                    QLatin1String("abcdefghijklmnopqrstuvwxyz"),
                                                    QLatin1String("0123456789"), QLatin1String("!#%+-.:=?@_")};

// A uniform draw below bound: values of the last, incomplete run of bound are drawn again.
quint32 uniformBelow(quint32 bound)
{
    const quint64 range = quint64(std::numeric_limits<quint32>::max()) + 1;
    const quint64 limit = range - range % bound;
    quint32 value = 0;
    do {
        value = QRandomGenerator::system()->generate();
    } while (value >= limit);
    return value % bound;
}

bool holdsEveryClass(const QString &password)
{
    return std::all_of(characterClasses.cbegin(), characterClasses.cend(), [&password](QLatin1String characters) {
        return std::any_of(password.cbegin(), password.cend(), [characters](QChar c) { return characters.contains(c); });
    });
}
} // namespace

QString createRandomPassword()
{
    QString alphabet;
    for (QLatin1String characters : characterClasses)
        alphabet += characters;
    QString password;
    // Drawing again until every class is in keeps each acceptable password equally likely.
    do {
        password.clear();
        for (int i = 0; i < passwordLength; ++i)
            password += alphabet.at(int(uniformBelow(quint32(alphabet.size()))));
    } while (!holdsEveryClass(password));
    return password;
}

} // namespace SKV
