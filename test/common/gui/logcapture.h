// SPDX-License-Identifier: GPL-2.0-or-later
// Records the log lines of the program's categories while it lives, so that tests can check
// what a class reported (the places not built yet only log).
#pragma once

#include <QStringList>

namespace SKV {
namespace Test {

class LogCapture
{
public:
    LogCapture();
    ~LogCapture();

    QStringList lines() const;
    // How many lines contain the text.
    int count(const QString &text) const;
    void clear();
};

} // namespace Test
} // namespace SKV
