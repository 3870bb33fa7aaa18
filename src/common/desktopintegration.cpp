// SPDX-License-Identifier: GPL-2.0-or-later
#include "desktopintegration.h"

#include "envvars.h"
#include "protocolconstants.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace SKV {

namespace {

    // Ties the program to a freedesktop session through files of the current user: an autostart
    // entry and a line in the GTK bookmarks, plus a URL scheme handler set through xdg-mime. The
    // presence of the autostart file is the whole launch-on-startup state: setLaunchOnStartup
    // writes or removes it and hasLaunchOnStartup looks for it. The helpers build and escape the
    // text that goes into these files. Callers get no result from the functions that change
    // something; some failures are logged, others pass silently.
    Q_LOGGING_CATEGORY(lcDesktopIntegration, "corvane.sync.utility")

    constexpr const char iconName[] = "Vantora";

    // The running AppImage, when there is one.
    QString appImagePath()
    {
        // The variable alone is not enough: a value that no longer names a file counts as not
        // running from an AppImage.
        const QString path = qEnvironmentVariable(EnvVars::appImage);
        if (path.isEmpty() || !QFileInfo(path).isFile())
            return {};
        return path;
    }

    // String-value escapes of a desktop entry.
    QString escapeDesktopValue(const QString &value)
    {
        QString escaped;
        for (const QChar c : value) {
            switch (c.unicode()) {
            case '\\': escaped += QLatin1String("\\\\"); break;
            case '\n': escaped += QLatin1String("\\n"); break;
            case '\t': escaped += QLatin1String("\\t"); break;
            case '\r': escaped += QLatin1String("\\r"); break;
            default: escaped += c;
            }
        }
        return escaped;
    }

    // One quoted argument of an Exec line: the quoting escapes come first, then the string
    // escapes, and "%" is doubled so that it is no field code.
    QString quotedExecArgument(const QString &argument)
    {
        QString quoted;
        for (const QChar c : argument) {
            if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
                quoted += QLatin1Char('\\');
            if (c == QLatin1Char('%'))
                quoted += QLatin1Char('%');
            quoted += c;
        }
        // A reader undoes the string escapes before the quoting, so the backslashes added in the
        // loop are doubled here: /opt/a$b becomes /opt/a\$b in the loop and /opt/a\\$b in the
        // file. The outer quotes are added last and stay unescaped.
        return QLatin1Char('"') + escapeDesktopValue(quoted) + QLatin1Char('"');
    }

    QByteArray autostartEntry(const QString &guiName, const QString &program)
    {
        // The name is a plain string value and needs only the string escapes, while the program is
        // an Exec argument and needs the quoting too, so that a path with blanks stays one
        // argument. The option stands outside the quotes as an argument of its own.
        const QString entry = QLatin1String("[Desktop Entry]\n")
            + QLatin1String("Name=") + escapeDesktopValue(guiName) + QLatin1Char('\n')
            + QLatin1String("GenericName=File Synchronizer\n")
            + QLatin1String("Exec=") + quotedExecArgument(program) + QLatin1String(" --background\n")
            + QLatin1String("Terminal=false\n")
            + QLatin1String("Icon=") + QLatin1String(iconName) + QLatin1Char('\n')
            + QLatin1String("Categories=Network\n")
            + QLatin1String("Type=Application\n")
            + QLatin1String("StartupNotify=false\n")
            + QLatin1String("X-GNOME-Autostart-enabled=true\n")
            + QLatin1String("X-GNOME-Autostart-Delay=10\n");
        return entry.toUtf8();
    }

    // A bookmark line is "URI [label]"; lines are compared on the URI alone.
    bool hasBookmark(const QByteArray &bookmarks, const QUrl &folderUrl)
    {
        const QList<QByteArray> lines = bookmarks.split('\n');
        for (const QByteArray &line : lines) {
            const int blank = line.indexOf(' ');
            const QByteArray uri = blank < 0 ? line : line.left(blank);
            if (uri.isEmpty())
                continue;
            const QUrl url = QUrl::fromEncoded(uri);
            if (url.adjusted(QUrl::StripTrailingSlash) == folderUrl.adjusted(QUrl::StripTrailingSlash))
                return true;
        }
        return false;
    }

} // namespace

namespace Utility {

QString desktopFileName()
{
    return QLatin1String(desktopEntryId) + QLatin1String(".desktop");
}

QString autostartFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1String("/autostart/")
        + desktopFileName();
}

QString gtkBookmarksFilePath()
{
    return QDir::homePath() + QLatin1String("/.config/gtk-3.0/bookmarks");
}

bool hasLaunchOnStartup(const QString &)
{
    return QFile::exists(autostartFilePath());
}

bool hasSystemLaunchOnStartup(const QString &)
{
    return false;
}

void setLaunchOnStartup(const QString &, const QString &guiName, bool enable)
{
    const QString filePath = autostartFilePath();
    if (!enable) {
        // QFile::remove also fails when the file does not exist, so disabling twice logs this
        // warning.
        if (!QFile::remove(filePath))
            qCWarning(lcDesktopIntegration) << "Could not remove autostart desktop file";
        return;
    }

    const QString folder = QFileInfo(filePath).absolutePath();
    // mkpath succeeds when the folder is already there, so only a real failure stops here.
    if (!QDir().mkpath(folder)) {
        qCWarning(lcDesktopIntegration) << "Could not create autostart folder" << folder;
        return;
    }
    QFile file(filePath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qCWarning(lcDesktopIntegration) << "Could not write auto start entry" << filePath;
        return;
    }
    const QString appImage = appImagePath();
    // Inside an AppImage the executable's own path lies in a temporary mount that is gone after
    // exit, so the entry has to name the AppImage file itself.
    const QString program = appImage.isEmpty() ? QCoreApplication::applicationFilePath() : appImage;
    file.write(autostartEntry(guiName, program));
}

void setupFavLink(const QString &folder)
{
    QFile bookmarks(gtkBookmarksFilePath());
    // ReadWrite creates a missing file but not its folder; where the gtk-3.0 folder does not
    // exist, no bookmark is added.
    if (!bookmarks.open(QIODevice::ReadWrite))
        return;
    const QByteArray contents = bookmarks.readAll();
    const QUrl folderUrl = QUrl::fromLocalFile(folder);
    if (hasBookmark(contents, folderUrl))
        return;

    QByteArray line = folderUrl.toEncoded() + '\n';
    if (!contents.isEmpty() && !contents.endsWith('\n'))
        line.prepend('\n');
    bookmarks.seek(contents.size());
    bookmarks.write(line);
}

void removeFavLink(const QString &)
{
}

void registerUriHandlerForLocalEditing()
{
    if (appImagePath().isEmpty())
        return;
    QProcess process;
    // The arguments are passed as a list without a shell, so they need no quoting.
    process.start(QLatin1String(xdgMimeProgram),
        { QStringLiteral("default"), desktopFileName(),
            QLatin1String("x-scheme-handler/") + QLatin1String(Protocol::editLocallyScheme) });
    // Blocks the caller until xdg-mime ends or the timeout of 30 seconds passes. The outcome is
    // not looked at, and QProcess kills a program still running when it is destroyed.
    process.waitForFinished(xdgMimeTimeoutMsecs);
}

} // namespace Utility
} // namespace SKV
