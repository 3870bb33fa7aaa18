// SPDX-License-Identifier: GPL-2.0-or-later
// The program ends with status 1 when its account settings cannot be read: it tries once
// more after 5 s (on the manual clock) and gives up. The configuration file here is a folder.
#include "application.h"
#include "manualclock.h"
#include "theme.h"

#include <QDir>
#include <QTemporaryDir>

#include <cstdio>

using namespace SKV;
using namespace std::chrono_literals;

int main(int argc, char *argv[])
{
    Q_UNUSED(argc)
    QTemporaryDir confDir;
    if (!QDir(confDir.path()).mkdir(Theme::instance()->configFileName()))
        return 2;

    Test::ManualClock clock;
    const QByteArray confPath = confDir.path().toLocal8Bit();
    char confOption[] = "--confdir";
    char *appArgv[] = {argv[0], confOption, const_cast<char *>(confPath.constData()), nullptr};
    int appArgc = 3;
    Application app(appArgc, appArgv);
    const int status = app.exec();

    // The one pause of start-up is the one before the second attempt.
    const bool ok = status == 1 && clock.sleepCount() == 1 && clock.slept() == 5000ms;
    std::printf("status %d, slept %d times for %lld ms\n", status, clock.sleepCount(),
                static_cast<long long>(clock.slept().count()));
    return ok ? 0 : 1;
}
