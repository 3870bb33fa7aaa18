// SPDX-License-Identifier: GPL-2.0-or-later
#include "casesensitivityprobe.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTemporaryFile>

#include <sys/stat.h>

namespace SKV {

Q_LOGGING_CATEGORY(lcCaseProbe, "corvane.sync.caseprobe", QtInfoMsg)

namespace {
// Hidden, and ending in one of the default list's temporary-file patterns, so that a run that
// happens to list the folder meanwhile leaves it alone. The letters give it a second spelling.
constexpr char probeTemplate[] = ".Vantora-Case-Probe-XXXXXX.tmp";

bool statPath(const QString &path, struct stat *result)
{
    return ::stat(QFile::encodeName(path).constData(), result) == 0;
}
} // namespace

CaseSensitivityProbe::Answer CaseSensitivityProbe::probe(const QString &folderPath)
{
    QTemporaryFile file(QDir(folderPath).filePath(QLatin1String(probeTemplate)));
    if (!file.open()) {
        qCWarning(lcCaseProbe) << "Could not probe the case sensitivity of" << folderPath << ":" << file.errorString();
        return Answer::Unknown;
    }
    const QString name = file.fileName();
    const QString otherCase = QFileInfo(name).dir().filePath(QFileInfo(name).fileName().toLower());

    struct stat created;
    struct stat found;
    if (!statPath(name, &created)) {
        qCWarning(lcCaseProbe) << "Could not probe the case sensitivity of" << folderPath;
        return Answer::Unknown;
    }
    // Another file that happens to carry the other spelling is not the one created.
    const bool insensitive =
        statPath(otherCase, &found) && found.st_dev == created.st_dev && found.st_ino == created.st_ino;
    qCInfo(lcCaseProbe) << "The file system of" << folderPath << "is"
                        << (insensitive ? "case-insensitive" : "case-sensitive");
    return insensitive ? Answer::CaseInsensitive : Answer::CaseSensitive;
}

} // namespace SKV
