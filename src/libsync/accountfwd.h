// SPDX-License-Identifier: GPL-2.0-or-later
// The shared pointer every job and connector holds on its account.
#pragma once

#include <QSharedPointer>

namespace SKV {

class Account;
using AccountPtr = QSharedPointer<Account>;

} // namespace SKV
