// SPDX-License-Identifier: GPL-2.0-or-later
#include "metadatajournalcheck.h"

#include "foldermetadata.h"
#include "syncjournaldb.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QUrl>

namespace SKV {

namespace {
// Finds files that the server still stores and the journal knows but an encrypted folder's
// metadata lacks, and words the message for that case. A journal record holds the encrypted path,
// whose last component is compared with the names in the server's listing; listedName() brings an
// href to the same bare form. missingFiles() goes through a whole folder, listedEncryptedName()
// looks up a single path. Nothing is kept between calls, and a null journal counts as knowing
// nothing.
QString encryptedNameOf(const SyncJournalFileRecord &record)
{
    return QString::fromUtf8(record._e2eMangledName).section(QLatin1Char('/'), -1);
}
} // namespace

QStringList MetadataJournalCheck::missingFiles(SyncJournalDb *journal, const QString &localRoot, const QString &folderPath,
                                               const FolderMetadata &metadata, const QSet<QString> &listedNames, const QString &except)
{
    QStringList missing;
    if (!journal)
        return missing;
    QSet<QString> described;
    QSet<QString> namedFiles;
    const auto files = metadata.files();
    for (const EncryptedFile &file : files) {
        described.insert(file.encryptedName);
        namedFiles.insert(file.filename);
    }
    journal->listFilesInPath(folderPath.toUtf8(), [&](const SyncJournalFileRecord &record) {
        const QString encryptedName = encryptedNameOf(record);
        // Leaves the lambda only, so the listing goes on with the next record. A record without an
        // encrypted name has nothing to be matched by.
        if (encryptedName.isEmpty() || record.path() == except)
            return;
        // Named under another blob, the file was written anew; its old blob is on its way out.
        const QString plainName = record.path().section(QLatin1Char('/'), -1);
        // If the journal knows "a.txt" as blob "x1" and the metadata now describes "a.txt" as
        // "x2", it is not missing although "x1" is still listed. The disk is asked last, only for
        // files that pass the set lookups.
        if (listedNames.contains(encryptedName) && !described.contains(encryptedName) && !namedFiles.contains(plainName)
            && QFileInfo::exists(localRoot + record.path()))
            missing.append(plainName);
    });
    return missing;
}

QString MetadataJournalCheck::listedEncryptedName(SyncJournalDb *journal, const QString &path, const QSet<QString> &listedNames)
{
    SyncJournalFileRecord record;
    if (!journal || !journal->getFileRecord(path, &record) || !record.isValid())
        return {};
    const QString encryptedName = encryptedNameOf(record);
    return listedNames.contains(encryptedName) ? encryptedName : QString();
}

QString MetadataJournalCheck::mismatchText(const QString &folderPath, const QStringList &missing)
{
    // Both names go in through one arg() call, so a folder name that itself contains "%2" is not
    // substituted again. An empty list gives an empty example name.
    return QCoreApplication::translate("SKV::MetadataJournalCheck",
                                       "The metadata of the encrypted folder \"%1\" lacks %n file(s) still stored on the server "
                                       "(such as \"%2\"): an older version of it was restored, or another device has not finished "
                                       "deleting them. The folder is left unchanged on the server until its metadata lists them "
                                       "again; saving such a file again here, or deleting it, lets the folder go on.",
                                       nullptr, int(missing.size()))
        .arg(folderPath, missing.value(0));
}

QString MetadataJournalCheck::listedName(const QString &href)
{
    QString path = QUrl::fromPercentEncoding(href.toUtf8());
    // Without this a folder's href would give an empty name: "/dav/x1/" has nothing after its last
    // slash, but "/dav/x1" gives "x1".
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path.section(QLatin1Char('/'), -1);
}

} // namespace SKV
