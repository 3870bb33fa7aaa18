// SPDX-License-Identifier: GPL-2.0-or-later
// The program's entry: prepares the process and the toolkit, hands the command line to an
// instance that already runs, or builds the application and runs its event loop.
#include "accountsetupcommandlinemanager.h"
#include "application.h"
#include "desktopsession.h"
#include "guiconstants.h"
#include "logger.h"
#include "privateruntimedir.h"
#include "productconstants.h"
#include "qtlocalpeer.h"
#include "theme.h"
#include "webview.h"

#include <QFile>
#include <QFileInfo>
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

// Until the logger takes over, only warnings reach the terminal, as plain lines.
void earlyMessageHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtDebugMsg || type == QtInfoMsg)
        return;
    std::fprintf(stderr, "%s: %s\n", Product::appName, qUtf8Printable(message));
}

// Without XDG_RUNTIME_DIR the toolkit complains on every start and falls back to a shared
// folder; a private one of our own replaces it.
void ensureRuntimeFolder()
{
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        return;
    const QString folder = SharedTools::privateRuntimeDir(QLatin1String(Product::appName) + QLatin1String("-runtime"));
    if (!folder.isEmpty())
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(folder));
}

void printLine(const QString &text)
{
    std::fprintf(stderr, "%s\n", qUtf8Printable(text));
    std::fflush(stderr);
}

int handOverToRunningInstance(Application &app)
{
    const QString appName = Theme::instance()->appNameGUI();
    const qint64 pid = app.runningInstancePid();
    qCInfo(lcApplication) << "Already running, exiting...";
    // The app password must never travel to another process, and a set-up in a running
    // instance would end that instance.
    if (AccountSetupCommandLineManager::instance()->hasSetupOptions()) {
        printLine(QStringLiteral("%1 is already running for this user (pid %2); stop it first (%3 --quit), then set up "
                                 "the account from the command line.")
                      .arg(appName)
                      .arg(pid)
                      .arg(QFileInfo(QCoreApplication::applicationFilePath()).fileName()));
        return 1;
    }
    if (app.isSessionRestored()) {
        qCInfo(lcApplication) << "Session was restored, don't notify app!";
        return -1;
    }
    const int timeout = static_cast<int>(GuiConstants::instanceMessageTimeout.count());
    const QStringList args = app.argumentsToForward();
    const QString message = args.size() > 1 ? Application::optionsMessage(args) : QStringLiteral("MSG_SHOWMAINDIALOG");
    if (app.sendMessage(message, timeout))
        return 0;

    const QString socket = app.runningInstanceSocket();
    if (QFile::encodeName(socket).size() > SharedTools::QtLocalPeer::maxSocketPathLength()) {
        printLine(QStringLiteral("%1 is already running for this user (pid %2), but cannot be reached: its socket path "
                                 "%3 is %4 bytes long, more than the %5 a Unix socket path may have. Start both with "
                                 "XDG_RUNTIME_DIR set to a shorter folder.")
                      .arg(appName)
                      .arg(pid)
                      .arg(socket)
                      .arg(QFile::encodeName(socket).size())
                      .arg(SharedTools::QtLocalPeer::maxSocketPathLength()));
    } else {
        printLine(QStringLiteral("%1 is already running for this user (pid %2), but did not answer within %3 ms.")
                      .arg(appName)
                      .arg(pid)
                      .arg(timeout));
    }
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    Logger::installMessageHandler(earlyMessageHandler);
    ensureRuntimeFolder();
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
    // Without a display there is no GPU context: a window that a request opens anyway (file
    // details from the socket, a call) renders in software instead of ending the program.
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.startsWith("offscreen") || platform.startsWith("minimal"))
        QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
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
        qCInfo(lcApplication) << "Running as root: the web engine runs without its sandbox";
    app.installQuitSignalHandlers();
    app.waitForSystemTray();
    return app.exec();
}
