// SPDX-License-Identifier: GPL-2.0-or-later
// Lists one local directory for a directory job, on the global thread pool. The pool owns
// and deletes it after run(); it reports through queued signals exactly one of finished,
// finishedFatalError or finishedNonFatalError.
#pragma once

#include "accountfwd.h"
#include "localinfo.h"
#include "syncfileitem.h"

#include <QObject>
#include <QRunnable>
#include <QSharedPointer>
#include <QVector>

namespace SKV {

class Vfs;

class DiscoverySingleLocalDirectoryJob : public QObject, public QRunnable
{
    Q_OBJECT
public:
    // Shares the Vfs: a listing may still run after the run that started it was torn down.
    DiscoverySingleLocalDirectoryJob(const AccountPtr &account, const QString &localPath, const QSharedPointer<Vfs> &vfs,
        QObject *parent = nullptr);

    // The directory relative to the sync root, for the paths of ignored items.
    void setRelativePath(const QString &relativePath) { _relativePath = relativePath; }
    void run() override;

Q_SIGNALS:
    void finished(QVector<SKV::LocalInfo> result);
    void finishedFatalError(QString errorString);
    void finishedNonFatalError(QString errorString);
    void itemDiscovered(SKV::SyncFileItemPtr item);
    void childIgnored(bool b);

private:
    QString _localPath;
    QString _relativePath;
    AccountPtr _account;
    QSharedPointer<Vfs> _vfs;
};

} // namespace SKV
