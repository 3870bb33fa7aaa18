// SPDX-License-Identifier: GPL-2.0-or-later
// Finishes the uploads that earlier runs left to the server's asynchronous completion: polls
// each stored record in turn and records the outcome in the journal. Started by the engine
// before discovery, with the engine as parent; releases itself after reporting.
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
    // A non-empty text makes the next jobs report it through aborted() without polling,
    // for tests of the callers.
    static void setFailureForTests(const QString &error);

    CleanupPollsJob(AccountPtr account, SyncJournalDb *journal, const QString &localPath,
                    const QSharedPointer<Vfs> &vfs, QObject *parent = nullptr);

    void start();

Q_SIGNALS:
    void finished();
    void aborted(const QString &error, SKV::ErrorCategory category);

private Q_SLOTS:
    void slotPollFinished();

private:
    void abortWith(const QString &error);

    QVector<SyncJournalDb::PollInfo> _pollInfos;
    AccountPtr _account;
    SyncJournalDb *_journal;
    QString _localPath;
    QSharedPointer<Vfs> _vfs;
};

} // namespace SKV
