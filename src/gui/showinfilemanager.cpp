// SPDX-License-Identifier: GPL-2.0-or-later
#include "showinfilemanager.h"

#include "processrunner.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QUrl>

#include <chrono>

namespace SKV {

namespace {

// Passed to both helper runs below, xdg-mime and dolphin --help. 30000 ms is half a minute for
// each.
constexpr std::chrono::milliseconds helperTimeout(30000);

// Keeps what was found out about the desktop between calls, since finding it takes a helper
// process. The two bool flags record that a question was asked, apart from its answer: an empty
// defaultManager with defaultManagerKnown set means the search found nothing and is not repeated.
struct FileManagerLookup
{
    bool defaultManagerKnown = false;
    QString defaultManager; // the desktop-entry file, or empty
    bool dolphinChecked = false;
    bool dolphinCanSelect = false;
    QString displayName;
};

// The one shared instance, built at first use. It is returned by reference so that what a caller
// writes stays for the next call; nothing locks it, so callers must stay on one thread.
FileManagerLookup &lookup()
{
    static FileManagerLookup value;
    return value;
}

// The user's own data folder goes first, so a desktop entry there wins over a system-wide one of
// the same name. With both variables unset the order is ~/.local/share, /usr/local/share,
// /usr/share.
QStringList xdgDataDirs()
{
    QStringList dirs;
    const QString dataDirs = QFile::decodeName(qgetenv("XDG_DATA_DIRS"));
    if (dataDirs.isEmpty())
        dirs = QStringList{QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")};
    else
        dirs = dataDirs.split(QLatin1Char(':')); // an empty part stands for the root folder
    QString dataHome = QFile::decodeName(qgetenv("XDG_DATA_HOME"));
    if (dataHome.isEmpty())
        dataHome = QDir::homePath() + QLatin1String("/.local/share");
    dirs.prepend(dataHome);
    return dirs;
}

// xdg-mime answers with a bare file name such as org.gnome.Nautilus.desktop, so the entry still
// has to be searched for in the data folders. The first existing file is returned; no answer or no
// such file gives an empty string.
QString findDefaultFileManager()
{
    const ProcessRunner::Result result = ProcessRunner::instance()->run(
        QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("inode/directory")},
        helperTimeout);
    const QString fileName = QString::fromUtf8(result.output).trimmed();
    if (fileName.isEmpty())
        return QString();
    for (const QString &dir : xdgDataDirs()) {
        for (const char *sub : {"/applications/", "/applications/kde4/"}) {
            const QString candidate = dir + QLatin1String(sub) + fileName;
            if (QFileInfo::exists(candidate))
                return QFileInfo(candidate).absoluteFilePath();
        }
    }
    return QString();
}

// Looks for the option in the program's own help text instead of comparing versions. Output
// without the text, empty output included, counts as no.
bool checkDolphinCanSelect()
{
    const ProcessRunner::Result result =
        ProcessRunner::instance()->run(QStringLiteral("dolphin"), {QStringLiteral("--help")}, helperTimeout);
    return result.output.contains("--select");
}

} // namespace

void resetFileManagerLookup()
{
    lookup() = FileManagerLookup();
}

void showInFileManager(const QString &localPath)
{
    FileManagerLookup &known = lookup();
    if (!known.defaultManagerKnown) {
        known.defaultManager = findDefaultFileManager();
        known.defaultManagerKnown = true;
    }
    QSettings desktopFile(known.defaultManager, QSettings::IniFormat);
    const QString command = known.defaultManager.isEmpty()
        ? QString()
        : desktopFile.value(QStringLiteral("Desktop Entry/Exec")).toString();

    // The folder is the parent of the path: /a/b.txt gives /a, and a folder /a/b also gives /a, so
    // that it is shown inside its parent.
    const QFileInfo info(localPath);
    const QString fileToShow = info.absoluteFilePath();
    const QString folderToOpen = info.absoluteDir().absolutePath();

    // Desktop entries are split at single spaces only: two in a row give an empty argument.
    QStringList arguments = command.isEmpty() ? QStringList() : command.split(QLatin1Char(' '));
    QString program;
    // The first word is the program and the rest its arguments: "dolphin %u" becomes dolphin with
    // %u, then --select %u, and at the end --select /a/b.txt.
    if (!arguments.isEmpty())
        program = arguments.takeFirst();
    bool canSelect = false;
    const QString select = QStringLiteral("--select");
    if (program.contains(QLatin1String("konqueror")) && !arguments.contains(select)) {
        arguments.prepend(select);
        canSelect = true;
    }
    if (program.contains(QLatin1String("dolphin"))) {
        if (!known.dolphinChecked) {
            known.dolphinCanSelect = checkDolphinCanSelect();
            known.dolphinChecked = true;
        }
        if (known.dolphinCanSelect && !arguments.contains(select)) {
            arguments.prepend(select);
            canSelect = true;
        }
    }
    // These two select a file given as a plain argument, so no option is added.
    if (program.contains(QLatin1String("nautilus")) || program.contains(QLatin1String("nemo")))
        canSelect = true;

    if (known.displayName.isEmpty()) {
        const QString language = qApp ? qApp->property("ui_lang").toString() : QString();
        known.displayName = desktopFile.value(QStringLiteral("Desktop Entry/Name[%1]").arg(language)).toString();
        if (known.displayName.isEmpty())
            known.displayName = desktopFile.value(QStringLiteral("Desktop Entry/Name")).toString();
    }

    // Only an argument that is a field code as a whole is replaced; a code inside a longer word
    // stays as it is.
    for (QString &argument : arguments) {
        if (argument == QLatin1String("%c"))
            argument = known.displayName;
        else if (argument == QLatin1String("%u") || argument == QLatin1String("%U") || argument == QLatin1String("%f")
                 || argument == QLatin1String("%F"))
            argument = fileToShow;
    }
    // This one code becomes two arguments: %i with the icon "folder" turns into --icon folder. The
    // value is written first because the insertion moves it one place on.
    const int icon = arguments.indexOf(QStringLiteral("%i"));
    if (icon >= 0) {
        arguments[icon] = desktopFile.value(QStringLiteral("Desktop Entry/Icon")).toString();
        arguments.insert(icon, QStringLiteral("--icon"));
    }
    if (arguments.isEmpty())
        arguments.append(fileToShow);

    // Without a known way to select, the arguments built above are dropped and the desktop opens
    // the folder.
    if (program.isEmpty() || !canSelect) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(folderToOpen));
        return;
    }
    ProcessRunner::instance()->startDetached(program, arguments);
}

} // namespace SKV
