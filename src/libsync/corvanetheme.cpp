// SPDX-License-Identifier: GPL-2.0-or-later
#include "corvanetheme.h"

#include "productconstants.h"

namespace SKV {

// Turns the Latin-1 product constant into the text the setup wizard shows.
CorvaneTheme::CorvaneTheme() = default;

QString CorvaneTheme::wizardUrlHint() const
{
    return QString::fromLatin1(Product::wizardUrlHint);
}

} // namespace SKV
