// SPDX-License-Identifier: GPL-2.0-or-later
// Asks the server whether an upload it accepted for later completion has finished, and keeps
// asking until it has; the outcome lands in the shared item. Created by the upload job or the
// poll clean-up; releases itself after finishedSignal.
#pragma once

#include "abstractnetworkjob.h"
#include "syncfileitem.h"

namespace SKV {

Q_DECLARE_LOGGING_CATEGORY(lcPollJob)

class SyncJournalDb;

class PollJob : public AbstractNetworkJob
{
    Q_OBJECT

public:
    PollJob(const AccountPtr &account, const QString &path, const SyncFileItemPtr &item, SyncJournalDb *journal,
            const QString &localPath, QObject *parent = nullptr);

    void start() override;

    // Tests shorten the time-out and the waits between polls.
    static void setIntervalsForTests(int timeoutMsec, int afterErrorMsec, int whileRunningMsec);

    SyncJournalDb *_journal;
    QString _localPath;
    SyncFileItemPtr _item;

Q_SIGNALS:
    void finishedSignal();

protected:
    bool finished() override;

private:
    bool finishWithError();
    bool finishWithReply(const QByteArray &body);
    void removePollInfo();
    void pollAgainIn(int msec);
};

} // namespace SKV
