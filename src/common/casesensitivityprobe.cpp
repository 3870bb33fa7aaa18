// SPDX-License-Identifier: GPL-2.0-or-later
#include "casesensitivityprobe.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTemporaryFile>
#include <QUuid>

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

bool sameContent(QFile &probe, const QString &otherPath)
{
    QFile other(otherPath);
    if (!probe.seek(0) || !other.open(QIODevice::ReadOnly))
        return false;
    const QByteArray mark = probe.readAll();
    return !mark.isEmpty() && other.readAll() == mark;
}
} // namespace

CaseSensitivityProbe::Answer CaseSensitivityProbe::probe(const QString &folderPath)
{
    QTemporaryFile file(QDir(folderPath).filePath(QLatin1String(probeTemplate)));
    if (!file.open()) {
        qCWarning(lcCaseProbe) << "Could not probe the case sensitivity of" << folderPath << ":" << file.errorString();
        return Answer::Unknown;
    }
    // A mark of this probe only, so that its other spelling can be told from a stray file.
    const QByteArray mark = QUuid::createUuid().toByteArray();
    if (file.write(mark) != mark.size() || !file.flush()) {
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
    // Another file that happens to carry the other spelling is not the one created. Some FUSE
    // file systems (exFAT, FAT) give each spelling an inode of its own: there the content tells.
    bool insensitive = false;
    if (statPath(otherCase, &found)) {
        insensitive = (found.st_dev == created.st_dev && found.st_ino == created.st_ino)
            || sameContent(file, otherCase);
    }
    qCInfo(lcCaseProbe) << "The file system of" << folderPath << "is"
                        << (insensitive ? "case-insensitive" : "case-sensitive");
    return insensitive ? Answer::CaseInsensitive : Answer::CaseSensitive;
}

} // namespace SKV
