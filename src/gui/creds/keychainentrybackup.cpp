// SPDX-License-Identifier: GPL-2.0-or-later
#include "keychainentrybackup.h"

#include "keychainjob.h"
#include "theme.h"

#include <memory>

namespace SKV {

namespace {
// Takes a snapshot of keychain entries and can put it back later. Each key starts as Unknown;
// reading turns it into Present with its bytes or into Absent, and restoring writes the first,
// deletes the second and skips what is still Unknown. Reading must therefore be finished before a
// restore, or unanswered keys are passed over. The jobs are built with the insecure fallback
// switched off.
KeychainJob *entryJob(KeychainJob::Operation operation, const QString &key, QObject *parent)
{
    auto *job = new KeychainJob(operation, Theme::instance()->appName(), key, parent);
    job->setInsecureFallback(false);
    return job;
}
} // namespace

KeychainEntryBackup::KeychainEntryBackup(const QStringList &keys, QObject *parent)
    : QObject(parent)
{
    for (const QString &key : keys)
        _entries.insert(key, Entry());
}

void KeychainEntryBackup::read()
{
    QList<KeychainJob *> jobs;
    for (auto it = _entries.begin(); it != _entries.end(); ++it) {
        auto *job = entryJob(KeychainJob::Read, it.key(), this);
        connect(job, &KeychainJob::finished, this, [this, key = it.key()](KeychainJob *done) {
            Entry &entry = _entries[key];
            if (done->error() == KeychainJob::NoError) {
                entry = {Was::Present, done->binaryData()};
            } else if (done->error() == KeychainJob::EntryNotFound) {
                entry.was = Was::Absent;
            }
        });
        jobs.append(job);
    }
    runJobs(jobs, &KeychainEntryBackup::readDone);
}

void KeychainEntryBackup::restore()
{
    QList<KeychainJob *> jobs;
    for (auto it = _entries.cbegin(); it != _entries.cend(); ++it) {
        if (it->was == Was::Unknown)
            continue;
        auto *job = entryJob(it->was == Was::Present ? KeychainJob::Write : KeychainJob::Delete, it.key(), this);
        job->setBinaryData(it->data);
        jobs.append(job);
    }
    runJobs(jobs, &KeychainEntryBackup::restored);
}

void KeychainEntryBackup::runJobs(const QList<KeychainJob *> &jobs, void (KeychainEntryBackup::*done)())
{
    if (jobs.isEmpty()) {
        // Queued, so that the signal arrives after read() or restore() has returned, as a caller
        // that connects late may need.
        QMetaObject::invokeMethod(this, done, Qt::QueuedConnection);
        return;
    }
    // The count is complete before the first job starts, so a quick answer cannot end the run
    // early: three jobs count 3, 2, 1, 0. Failed jobs count too.
    auto pending = std::make_shared<int>(jobs.size());
    for (KeychainJob *job : jobs) {
        // The jobs release themselves after reporting.
        connect(job, &KeychainJob::finished, this, [this, pending, done] {
            if (--*pending == 0)
                Q_EMIT(this->*done)();
        });
        job->start();
    }
}

} // namespace SKV
