// SPDX-License-Identifier: GPL-2.0-or-later
#include "foldercasesensitivity.h"

#include "mountidentity.h"
#include "mounttable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <sys/stat.h>

namespace SKV {

using Answer = CaseSensitivityProbe::Answer;

// Works out one case answer for a folder tree from the separate answers of its mounts. The key
// joins the mount id with the mount's identity, and an id of 0 gives an empty key, meaning the
// place cannot be judged. A pass of update() collects the paths, takes or probes an answer for
// each key, then replaces both the cache and the combined answer.
QString FolderCaseSensitivity::mountKey(const QString &folder)
{
    const quint64 id = MountTable::lastingMountId(folder);
    if (id == 0)
        return QString();
    return QString::number(id) + QLatin1Char(' ') + MountIdentity::of(folder);
}

void FolderCaseSensitivity::update(const QString &folderPath)
{
    QStringList folders{folderPath};
    const QString canonical = QFileInfo(folderPath).canonicalFilePath();
    if (!canonical.isEmpty()) {
        for (const MountTable::Mount &mount : MountTable::read().below(canonical))
            folders.append(mount.mountPoint);
    }

    QHash<QString, Answer> stillMounted;
    bool anyUnknown = false;
    bool anyInsensitive = false;
    for (const QString &folder : qAsConst(folders)) {
        struct stat info;
        const QString key = mountKey(folder);
        if (key.isEmpty() || ::stat(QFile::encodeName(folder).constData(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            // Only the root failing here makes the result unknown; a mount point that vanished
            // after the table was read is passed over.
            anyUnknown = anyUnknown || folder == folderPath;
            continue;
        }
        Answer answer = stillMounted.value(key, _known.value(key, Answer::Unknown));
        if (answer == Answer::Unknown)
            answer = CaseSensitivityProbe::probe(folder);
        // Unknown is not kept, so the next update() probes that mount again.
        if (answer != Answer::Unknown)
            stillMounted.insert(key, answer);
        anyUnknown = anyUnknown || answer == Answer::Unknown;
        anyInsensitive = anyInsensitive || answer == Answer::CaseInsensitive;
    }
    _known = stillMounted;
    _answer = anyInsensitive ? Answer::CaseInsensitive : anyUnknown ? Answer::Unknown : Answer::CaseSensitive;
}

} // namespace SKV
