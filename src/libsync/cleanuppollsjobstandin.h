// SPDX-License-Identifier: GPL-2.0-or-later
// Stand-in for the job that finishes uploads the server completes asynchronously, until the
// propagation code lands: it forgets the stored polls and reports. Releases itself after
// reporting; its parent is the engine that started it.
#pragma once

#include "accountfwd.h"
#include "syncfileitem.h"
#include "syncjournaldb.h"

#include <QObject>
#include <QSharedPointer>

namespace SKV {

class Vfs;

class CleanupPollsJob : public QObject
{
    Q_OBJECT

public:
    // A non-empty text makes the next jobs report it through aborted().
    static void setFailureForTests(const QString &error);

    CleanupPollsJob(AccountPtr account, SyncJournalDb *journal, const QString &localPath,
                    const QSharedPointer<Vfs> &vfs, QObject *parent = nullptr);

    void start();

Q_SIGNALS:
    void finished();
    void aborted(const QString &error, SKV::ErrorCategory category);

private:
    QVector<SyncJournalDb::PollInfo> _pollInfos;
    AccountPtr _account;
    SyncJournalDb *_journal;
    QString _localPath;
    QSharedPointer<Vfs> _vfs;
};

} // namespace SKV
