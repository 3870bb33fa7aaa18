// SPDX-License-Identifier: GPL-2.0-or-later
#include "folderclashresolver.h"

#include <QFileInfo>

#include <algorithm>

namespace SKV {

QDateTime FolderClashResolver::since(const QString &journalPath)
{
    return QFileInfo(journalPath).birthTime();
}

QHash<QString, QString> FolderClashResolver::leftOut() const
{
    struct Dated
    {
        const Candidate *candidate;
        QDateTime since;
    };
    QVector<Dated> ordered;
    for (const Candidate &candidate : _candidates)
        ordered.append({&candidate, since(candidate.journalPath)});
    // A folder without a journal has never synced: it comes after every one that has.
    std::stable_sort(ordered.begin(), ordered.end(), [](const Dated &a, const Dated &b) {
        if (a.since.isValid() != b.since.isValid())
            return a.since.isValid();
        return a.since.isValid() && a.since < b.since;
    });

    QHash<QString, QString> result;
    QVector<FolderMan::SyncFolderPlace> kept;
    for (const Dated &dated : qAsConst(ordered)) {
        const Candidate &candidate = *dated.candidate;
        const auto clash = FolderMan::checkPathClash(candidate.localPath, candidate.accountUrl, kept);
        // The same folder for the same server and user again is left as it always was.
        if (clash.first == FolderMan::PathValid || clash.first == FolderMan::PathAlreadySyncedFromServer)
            kept.append({candidate.localPath, candidate.accountUrl});
        else
            result.insert(candidate.key, clash.second);
    }
    return result;
}

} // namespace SKV
