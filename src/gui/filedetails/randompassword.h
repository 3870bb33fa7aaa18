// SPDX-License-Identifier: GPL-2.0-or-later
// Passwords the program makes up for new public links and for switching a share's password
// protection on.
#pragma once

#include <QString>

namespace SKV {

// 16 characters drawn uniformly from the system's cryptographic source over upper- and
// lower-case letters, digits and "!#%+-.:=?@_", holding at least one of each of the four.
QString createRandomPassword();

} // namespace SKV
