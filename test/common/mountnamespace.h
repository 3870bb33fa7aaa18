// SPDX-License-Identifier: GPL-2.0-or-later
// Real mounts for tests, made in a mount namespace of the calling process's own, so that
// nothing mounted reaches the machine. Meant for a child process (see childprocess.h): the
// namespace is entered before any thread starts. Stateless.
#pragma once

#include <QString>

namespace SKV {
namespace Test {

// As root directly, else inside a new user namespace; false where neither is allowed.
bool enterMountNamespace();
bool bindMount(const QString &from, const QString &to);
bool unmount(const QString &mountPoint);
// A small tmpfs: a disk of its own device number.
bool mountTmpfs(const QString &at);

} // namespace Test
} // namespace SKV
