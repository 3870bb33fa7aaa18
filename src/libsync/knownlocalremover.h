// SPDX-License-Identifier: GPL-2.0-or-later
// Removes a local file or folder that a server deletion asks to go, but only what the journal
// knows as last synced: an entry it does not know, or a file that no longer matches its record,
// stays with the folders above it. The local remove job makes one for its item.
#pragma once

#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

namespace SKV {

class SyncJournalDb;
class Vfs;

class KnownLocalRemover
{
public:
    // localDir ends with "/". With moveToTrash what goes is moved to the desktop trash.
    KnownLocalRemover(SyncJournalDb *journal, Vfs *vfs, const QString &localDir, bool moveToTrash);

    // localPath: the entry on disk relative to localDir; recordPath: where the journal knows it
    // (below a folder renamed earlier in the run the two differ). False when something that
    // was to go could not be removed; errors() says what.
    bool removeFile(const QString &localPath, const QString &recordPath);
    bool removeFolder(const QString &localPath, const QString &recordPath);

    // Record paths of the files left in place because they no longer match their records.
    const QStringList &changedFiles() const { return _changedFiles; }
    // Local paths of everything left in place on purpose.
    const QStringList &kept() const { return _kept; }
    const QStringList &errors() const { return _errors; }
    // Record paths of what went, deepest first, and whether each was a folder.
    const QVector<QPair<QString, bool>> &removed() const { return _removed; }

private:
    bool mayRemoveFile(const QString &localPath, const QString &recordPath, bool *changed) const;
    bool isKnownFolder(const QString &recordPath) const;
    // Whether everything below the folder may go.
    bool allKnown(const QString &localPath, const QString &recordPath) const;
    bool removeKnownContent(const QString &localPath, const QString &recordPath);
    bool removeEntry(const QString &localPath, const QString &recordPath, bool isFolder);
    void keep(const QString &localPath);

    SyncJournalDb *_journal;
    Vfs *_vfs;
    QString _localDir;
    bool _moveToTrash;
    QStringList _changedFiles;
    QStringList _kept;
    QStringList _errors;
    QVector<QPair<QString, bool>> _removed;
};

} // namespace SKV
