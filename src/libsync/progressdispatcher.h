// SPDX-License-Identifier: GPL-2.0-or-later
// The process-wide relay of sync progress, finished items and errors to the tray and settings
// views, plus the texts that describe an item's result or action. The dispatcher is created on
// first use and lives until the process ends; the folder layer emits through it.
#pragma once

#include "progressinfo.h"
#include "syncfileitem.h"

#include <QObject>
#include <QString>
#include <QStringList>

namespace SKV {

namespace Progress {

    // Past tense, for a finished item ("Downloaded", "Moved to …").
    QString asResultString(const SyncFileItem &item);
    // Present tense, for an item in progress ("uploading"); empty when nothing is done.
    QString asActionString(const SyncFileItem &item);
    // Every status except NoStatus and Success.
    bool isWarningKind(SyncFileItem::Status status);
    bool isIgnoredKind(SyncFileItem::Status status);

} // namespace Progress

class ProgressDispatcher : public QObject
{
    Q_OBJECT

public:
    static ProgressDispatcher *instance();

    explicit ProgressDispatcher(QObject *parent = nullptr);
    ~ProgressDispatcher() override;

    // folder is the folder's alias; an empty one reports nothing.
    void setProgressInfo(const QString &folder, const ProgressInfo &progress);

Q_SIGNALS:
    void progressInfo(const QString &folder, const SKV::ProgressInfo &progress);
    void itemCompleted(const QString &folder, const SKV::SyncFileItemPtr &item, SKV::ErrorCategory category);
    void syncError(const QString &folder, const QString &message, SKV::ErrorCategory category);
    void addErrorToGui(const QString &folder, SKV::SyncFileItem::Status status, const QString &errorMessage,
                       const QString &subject, SKV::ErrorCategory category);
    void folderConflicts(const QString &folder, const QStringList &conflictPaths);
};

} // namespace SKV
