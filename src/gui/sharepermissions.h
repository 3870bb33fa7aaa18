// SPDX-License-Identifier: GPL-2.0-or-later
// The permission bits of a share as the server's share API numbers them. Requests send them
// as one decimal number; the share objects keep them as a flag set.
#pragma once

#include <QFlags>

namespace SKV {

enum SharePermission {
    SharePermissionRead = 1,
    SharePermissionUpdate = 2,
    SharePermissionCreate = 4,
    SharePermissionDelete = 8,
    SharePermissionShare = 16,
    // No explicit permissions: the server's default applies. Compared as a whole value.
    SharePermissionDefault = 1 << 30
};
Q_DECLARE_FLAGS(SharePermissions, SharePermission)
Q_DECLARE_OPERATORS_FOR_FLAGS(SharePermissions)

} // namespace SKV
