// SPDX-License-Identifier: GPL-2.0-or-later
// The program's entry: prepares the process and the toolkit, hands the command line to an
// instance that already runs, or builds the application and runs its event loop.
#include "accountsetupcommandlinemanager.h"
#include "application.h"
#include "desktopsession.h"
#include "guiconstants.h"
#include "theme.h"
#include "webview.h"

#include <QJsonArray>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSurfaceFormat>

#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

using namespace SKV;

namespace {

void enableCoreDumps()
{
    if (qEnvironmentVariableIsEmpty("SKARVEL_CORE_DUMP"))
        return;
    struct rlimit limit;
    limit.rlim_cur = RLIM_INFINITY;
    limit.rlim_max = RLIM_INFINITY;
    if (setrlimit(RLIMIT_CORE, &limit) != 0)
        std::fprintf(stderr, "Unable to set core dump limit\n");
    else
        qCInfo(lcApplication) << "Core dumps enabled";
}

int handOverToRunningInstance(Application &app)
{
    qCInfo(lcApplication) << "Already running, exiting...";
    // The app password must never travel to another process, and a set-up in a running
    // instance would end that instance.
    if (AccountSetupCommandLineManager::instance()->hasSetupOptions()) {
        std::fprintf(stderr, "%s\n",
                     qUtf8Printable(QStringLiteral("%1 is already running. Quit it before setting up an account from the command line.")
                                        .arg(Theme::instance()->appNameGUI())));
        return 1;
    }
    if (app.isSessionRestored()) {
        qCInfo(lcApplication) << "Session was restored, don't notify app!";
        return -1;
    }
    const int timeout = static_cast<int>(GuiConstants::instanceMessageTimeout.count());
    const QStringList args = QCoreApplication::arguments();
    const QString message = args.size() > 1 ? Application::optionsMessage(args) : QStringLiteral("MSG_SHOWMAINDIALOG");
    return app.sendMessage(message, timeout) ? 0 : -1;
}

} // namespace

int main(int argc, char **argv)
{
    Application::catchQuitSignals();
    DesktopSession::chooseHeadlessPlatform();
    const bool runningAsRoot = ::geteuid() == 0;
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", Application::chromiumFlags(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"), runningAsRoot));

    // The embedded login browser: its scheme and shared GL contexts must precede the application.
    WebView::registerLoginScheme();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QCoreApplication::setAttribute(Qt::AA_UseOpenGLES);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);

    QSurfaceFormat surfaceFormat = QSurfaceFormat::defaultFormat();
    surfaceFormat.setOption(QSurfaceFormat::ResetNotification);
    QSurfaceFormat::setDefaultFormat(surfaceFormat);
    QQuickWindow::setTextRenderType(QQuickWindow::NativeTextRendering);
    QQuickStyle::setStyle(QStringLiteral("Fusion"));

    Application app(argc, argv);
    std::signal(SIGPIPE, SIG_IGN);

    if (app.giveHelp()) {
        app.showHelp();
        return 0;
    }
    if (app.versionOnly()) {
        app.showVersion();
        return 0;
    }
    enableCoreDumps();

    if (app.isRunning()) {
        // A later start only waits for the running one; a signal may end it at once.
        Application::releaseQuitSignals();
        return handOverToRunningInstance(app);
    }

    if (runningAsRoot)
        qCWarning(lcApplication) << "Running as root: the web engine runs without its sandbox";
    app.installQuitSignalHandlers();
    app.waitForSystemTray();
    return app.exec();
}
