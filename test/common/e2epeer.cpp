// SPDX-License-Identifier: GPL-2.0-or-later
#include "e2epeer.h"

#include <QProcess>

namespace SKV {
namespace Test {

namespace {
// Runs an external program to its end and hands back its exit code and standard output. Both entry
// points block in run(); a program that does not start, crashes or overruns the limit gives a
// default PeerResult with exit code -1.
constexpr int peerTimeoutMs = 60000;

PeerResult run(const QString &program, const QStringList &arguments, const QByteArray &input)
{
    QProcess process;
    // Error output goes to the test's own, so it never mixes with the result.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    if (!process.waitForStarted(peerTimeoutMs))
        return {};
    process.write(input);
    // Signals end of input; a program reading until then would otherwise hang.
    process.closeWriteChannel();
    if (!process.waitForFinished(peerTimeoutMs) || process.exitStatus() != QProcess::NormalExit)
        return {};
    const QByteArray raw = process.readAllStandardOutput();
    return {process.exitCode(), raw.trimmed(), raw};
}
} // namespace

PeerResult runE2ePeer(const QStringList &arguments)
{
    // Debian's interpreter: the first python3 on a PATH may lack python3-cryptography.
    return run(QStringLiteral("/usr/bin/python3"),
               QStringList{QStringLiteral(VANTORA_TEST_SOURCE_DIR "/common/e2epeer.py")} + arguments, QByteArray());
}

PeerResult runOpenssl(const QStringList &arguments, const QByteArray &input)
{
    return run(QStringLiteral("openssl"), arguments, input);
}

} // namespace Test
} // namespace SKV
