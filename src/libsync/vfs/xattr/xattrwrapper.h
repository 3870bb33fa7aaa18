// SPDX-License-Identifier: GPL-2.0-or-later
// The extended attribute that marks a placeholder of the xattr plug-in. Stateless apart from
// the platform call, which tests may replace to play a file system that refuses attributes.
#pragma once

#include "result.h"

#include <QString>

#include <cstddef>

namespace SKV {
namespace XAttrWrapper {

bool hasCorvanePlaceholderAttributes(const QString &path);
Result<void, QString> addCorvanePlaceholderAttributes(const QString &path);
// A file without the attribute is fine as it is.
Result<void, QString> removeCorvanePlaceholderAttributes(const QString &path);

// The signature of setxattr(2). Null restores the platform's call.
using SetXattrCall = int (*)(const char *path, const char *name, const void *value, size_t size, int flags);
void setSetxattrCall(SetXattrCall call);

} // namespace XAttrWrapper
} // namespace SKV
