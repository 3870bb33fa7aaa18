// SPDX-License-Identifier: GPL-2.0-or-later
#include "childprocess.h"

#include <QCoreApplication>
#include <QProcess>

namespace SKV {
namespace Test {

namespace {
const char childFlag[] = "--child";
// A bound, not a wait: a child normally ends at once, but a sanitizer build that unwinds every
// allocation's stack, on a loaded machine, needs a minute or more.
constexpr int childTimeoutMs = 180000;
} // namespace

bool isChildRun(int argc, char *argv[])
{
    return argc > 1 && qstrcmp(argv[1], childFlag) == 0;
}

QByteArray runSelfAsChild(const QList<QPair<QString, QString>> &environment)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const auto &variable : environment) {
        if (variable.second.isNull())
            env.remove(variable.first);
        else
            env.insert(variable.first, variable.second);
    }
    QProcess child;
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(childFlag)});
    if (!child.waitForFinished(childTimeoutMs)) {
        qWarning("The child did not end within %d s", childTimeoutMs / 1000);
        child.kill();
        child.waitForFinished();
        return QByteArray();
    }
    return child.readAllStandardOutput().trimmed();
}

} // namespace Test
} // namespace SKV
