// SPDX-License-Identifier: GPL-2.0-or-later
// The independent peers of the encryption tests: test/common/e2epeer.py under Debian's
// /usr/bin/python3 with python3-cryptography, and the openssl command line.
#pragma once

#include <QByteArray>
#include <QStringList>

namespace SKV {
namespace Test {

struct PeerResult
{
    int exitCode = -1;
    QByteArray output; // standard output without surrounding white space
    QByteArray raw; // standard output as written
};

// Runs e2epeer.py with the command and its arguments.
PeerResult runE2ePeer(const QStringList &arguments);

// Runs the openssl command line; input goes to its standard input.
PeerResult runOpenssl(const QStringList &arguments, const QByteArray &input = QByteArray());

} // namespace Test
} // namespace SKV
