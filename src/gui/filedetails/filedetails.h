// SPDX-License-Identifier: GPL-2.0-or-later
// What the file-details header shows of one local item: name, size, change time, icon, folder
// flag, server lock and server tags. Created by the QML page, which it outlives never; it owns
// its watcher, its lock timer and its tag model.
#pragma once

#include "syncjournalfilerecord.h"

#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QObject>

#include <memory>

namespace SKV {

class DateTimeProvider;
class FileTagModel;
class Folder;
class Timer;

class FileDetails : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString localPath READ localPath WRITE setLocalPath NOTIFY localPathChanged)
    Q_PROPERTY(QString name READ name NOTIFY fileChanged)
    Q_PROPERTY(QString sizeString READ sizeString NOTIFY fileChanged)
    Q_PROPERTY(QString lastChangedString READ lastChangedString NOTIFY lastChangedStringChanged)
    Q_PROPERTY(QString iconUrl READ iconUrl NOTIFY fileChanged)
    Q_PROPERTY(QString lockExpireString READ lockExpireString NOTIFY lockExpireStringChanged)
    Q_PROPERTY(bool isFolder READ isFolder NOTIFY isFolderChanged)
    Q_PROPERTY(SKV::FileTagModel *fileTagModel READ fileTagModel NOTIFY fileTagModelChanged)

public:
    explicit FileDetails(QObject *parent = nullptr);
    ~FileDetails() override;

    QString localPath() const { return _localPath; }
    QString name() const;
    QString sizeString() const;
    QString lastChangedString() const;
    QString iconUrl() const;
    QString lockExpireString() const { return _lockExpireString; }
    bool isFolder() const { return _fileInfo.isDir(); }
    FileTagModel *fileTagModel() const { return _fileTagModel.get(); }

    // Where "now" comes from for the change-time and lock texts; not owned, null: system time.
    void setDateTimeProvider(const DateTimeProvider *provider) { _dateTimeProvider = provider; }

public Q_SLOTS:
    void setLocalPath(const QString &localPath);

Q_SIGNALS:
    void localPathChanged();
    void fileChanged();
    // With every fileChanged, and once a minute while a path is shown: "n minutes ago" moves on.
    void lastChangedStringChanged();
    void lockExpireStringChanged();
    void isFolderChanged();
    void fileTagModelChanged();

private Q_SLOTS:
    void refreshFileDetails();
    void updateLockExpireString();
    void updateFileTagModel(const SKV::Folder *folder);

private:
    QDateTime now() const;
    QString relativePath(const Folder *folder) const;

    QString _localPath;
    QFileInfo _fileInfo;
    QFileSystemWatcher _fileWatcher;
    SyncJournalFileRecord _fileRecord;
    SyncJournalFileLockInfo _lockInfo;
    QString _lockExpireString;
    Timer *_lockTimer; // a child
    Timer *_lastChangedTimer; // a child
    std::unique_ptr<FileTagModel> _fileTagModel;
    const DateTimeProvider *_dateTimeProvider = nullptr;
};

} // namespace SKV
