// SPDX-License-Identifier: GPL-2.0-or-later
// Settings read once per process are tested in a child: the test executable runs itself again
// with "--child" and a changed environment, and the test compares what the child printed.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace SKV {
namespace Test {

// True when this process was started by runSelfAsChild.
bool isChildRun(int argc, char *argv[]);

// Runs this executable with "--child"; each pair sets a variable (a null value removes it).
// Returns the child's standard output without surrounding white space.
QByteArray runSelfAsChild(const QList<QPair<QString, QString>> &environment);

} // namespace Test
} // namespace SKV
