// SPDX-License-Identifier: GPL-2.0-or-later
#include "foldercasesensitivity.h"

#include "mountsbelow.h"

#include <QFile>
#include <QStringList>

#include <sys/stat.h>

namespace SKV {

using Answer = CaseSensitivityProbe::Answer;

void FolderCaseSensitivity::update(const QString &folderPath)
{
    QStringList folders{folderPath};
    const MountsBelow below(folderPath);
    for (const MountsBelow::Mount &mount : below.mounts())
        folders.append(mount.mountPoint);

    bool anyUnknown = false;
    bool anyInsensitive = false;
    for (const QString &folder : qAsConst(folders)) {
        struct stat info;
        if (::stat(QFile::encodeName(folder).constData(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            anyUnknown = anyUnknown || folder == folderPath;
            continue;
        }
        Answer answer = _known.value(info.st_dev, Answer::Unknown);
        if (answer == Answer::Unknown) {
            answer = CaseSensitivityProbe::probe(folder);
            if (answer != Answer::Unknown)
                _known.insert(info.st_dev, answer);
        }
        anyUnknown = anyUnknown || answer == Answer::Unknown;
        anyInsensitive = anyInsensitive || answer == Answer::CaseInsensitive;
    }
    _answer = anyInsensitive ? Answer::CaseInsensitive : anyUnknown ? Answer::Unknown : Answer::CaseSensitive;
}

} // namespace SKV
