// SPDX-License-Identifier: GPL-2.0-or-later
// Room for a large body or file content in the server's memory. Fresh pages are cleared by the
// kernel on first touch, which on virtual machines is slower than receiving the bytes; a large
// buffer has its pages touched by several threads at once before it is filled.
#pragma once

#include <QByteArray>

namespace SKV {
namespace Test {

// Reserves room for at least `capacity` bytes in `buffer` (keeping its content), with the new
// pages already mapped when the room is large.
void reserveTouched(QByteArray &buffer, qint64 capacity);

} // namespace Test
} // namespace SKV
