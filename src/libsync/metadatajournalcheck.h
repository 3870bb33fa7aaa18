// SPDX-License-Identifier: GPL-2.0-or-later
// Compares an encrypted folder's metadata with what the journal knows of the folder: files whose
// encrypted copy is still on the server but which the metadata lacks, as after an older metadata
// was put back. Metadata written without them would leave them unreadable for good, so the jobs
// that change the metadata ask this first. Stateless; used by those jobs.
#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

namespace SKV {

class FolderMetadata;
class SyncJournalDb;

class MetadataJournalCheck
{
public:
    // Plain names of the children of folderPath (a journal path) that the journal knows under an
    // encrypted name among listedNames (the server's listing), the metadata lacks, and that are
    // still below localRoot (one removed locally is a delete on its way); except is left out.
    static QStringList missingFiles(SyncJournalDb *journal, const QString &localRoot, const QString &folderPath,
                                    const FolderMetadata &metadata, const QSet<QString> &listedNames, const QString &except = QString());
    // The encrypted name the journal knows for path, when it is among listedNames; else empty.
    static QString listedEncryptedName(SyncJournalDb *journal, const QString &path, const QSet<QString> &listedNames);
    static QString mismatchText(const QString &folderPath, const QStringList &missing);
    // The last path component of a listed href, decoded.
    static QString listedName(const QString &href);
};

} // namespace SKV
