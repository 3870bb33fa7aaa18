// SPDX-License-Identifier: GPL-2.0-or-later
// The folder manager's scheduling: when the next queued folder starts, and the restart of the
// program once no sync and no remote check is running.
#include "folderman.h"
#include "guiconstants.h"
#include "processrunner.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <algorithm>
#include <cmath>

namespace SKV {

Q_DECLARE_LOGGING_CATEGORY(lcFolderMan)

namespace {
using std::chrono::milliseconds;

// Consecutive runs are spaced by a pause growing with the square root of the last run's length.
constexpr milliseconds minimumSyncDelay{100};
constexpr milliseconds maximumSyncDelay{60000};
constexpr double pauseDivisor = 20.0;

// The account set-up options take a value each; the app password is among them.
const QStringList accountSetupOptions = {
    QStringLiteral("--serverurl"),     QStringLiteral("--userid"),        QStringLiteral("--apppassword"),
    QStringLiteral("--localdirpath"), QStringLiteral("--remotedirpath"), QStringLiteral("--isvfsenabled"),
};
} // namespace

milliseconds FolderMan::scheduledSyncDelay(const std::optional<LastRun> &lastRun)
{
    milliseconds delay = minimumSyncDelay;
    milliseconds sinceLast{0};
    if (lastRun) {
        sinceLast = lastRun->sinceLastSync;
        const double seconds = std::sqrt(static_cast<double>(lastRun->lastSyncDuration.count())) / pauseDivisor;
        const milliseconds pause{static_cast<qint64>(seconds * 1000.0)};
        delay = std::max(delay, pause);
    }
    delay = std::min(delay, maximumSyncDelay);
    // A pause that has already passed still leaves 1 ms; only an immediate start gives 0.
    return std::max(milliseconds(1), delay - sinceLast);
}

milliseconds FolderMan::failedSyncRetryDelay(milliseconds failingFor, bool serverAnswered)
{
    // Trying once a minute costs little while nothing answers, and finds the server soon after it is back.
    const milliseconds longest = serverAnswered ? GuiConstants::failedSyncMaxRetryDelay : GuiConstants::failedSyncRetryDelay;
    return std::clamp(failingFor, GuiConstants::failedSyncFirstRetryDelay, longest);
}

milliseconds FolderMan::followUpSyncDelay(milliseconds askingFor, bool fileStillChanging)
{
    if (fileStillChanging)
        return GuiConstants::failedSyncFirstRetryDelay;
    return failedSyncRetryDelay(askingFor, true);
}

QStringList FolderMan::restartArguments(const QStringList &arguments)
{
    QStringList result;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (i > 0 && accountSetupOptions.contains(argument)) {
            // Its value is the next argument unless that is another option.
            if (i + 1 < arguments.size() && !arguments.at(i + 1).startsWith(QLatin1String("--")))
                ++i;
            continue;
        }
        result.append(argument);
    }
    return result;
}

void FolderMan::restartApplication()
{
    qCInfo(lcFolderMan) << "Restarting application NOW, PID" << QCoreApplication::applicationPid() << "is ending.";
    QCoreApplication::quit();
    QStringList arguments = restartArguments(QCoreApplication::arguments());
    if (!arguments.isEmpty())
        arguments.removeFirst();
    ProcessRunner::instance()->startDetached(QCoreApplication::applicationFilePath(), arguments);
}

} // namespace SKV
