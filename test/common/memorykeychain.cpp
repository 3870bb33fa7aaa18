// SPDX-License-Identifier: GPL-2.0-or-later
#include "memorykeychain.h"

#include <QPointer>
#include <QTimer>

#include <utility>

namespace SKV {
namespace Test {

// Answers keychain jobs from a hash in memory, as the installed Keychain instance. run() logs the
// call at once, then parks the job while held or hands it to a timer. Both ways end in carryOut(),
// which looks at scripted errors before it touches the stored values. Errors and values are
// therefore read when the job is answered, and a test can still change them after run().
MemoryKeychain::MemoryKeychain(QObject *parent)
    : QObject(parent)
{
    Keychain::setInstance(this);
}

MemoryKeychain::~MemoryKeychain() = default;

void MemoryKeychain::run(KeychainJob *job)
{
    _calls.append({job->operation(), job->service(), job->key()});
    // Either side may go away while the answer is pending.
    QPointer<KeychainJob> guarded(job);
    if (_held) {
        _waiting.append(guarded);
        return;
    }
    // With this as context, the timer call is dropped if the keychain is destroyed first. Even a
    // delay of 0 passes through the event loop, so run() returns before the job completes.
    QTimer::singleShot(_delay, this, [this, guarded] {
        if (guarded)
            carryOut(guarded);
    });
}

void MemoryKeychain::release()
{
    _held = false;
    // The member is emptied before any job completes, because a completion may start new jobs.
    // Those go to the timer, or into the emptied member if held again, never into the list being
    // walked.
    const auto waiting = std::exchange(_waiting, {});
    for (const QPointer<KeychainJob> &job : waiting) {
        if (job)
            carryOut(job);
    }
}

void MemoryKeychain::scriptError(KeychainJob::Operation operation, KeychainJob::Error error,
                                 const QString &text, int times)
{
    for (int i = 0; i < times; ++i)
        _errors.enqueue({operation, error, text});
}

bool MemoryKeychain::contains(const QString &service, const QString &key) const
{
    return _values.contains({service, key});
}

QByteArray MemoryKeychain::value(const QString &service, const QString &key) const
{
    return _values.value({service, key});
}

void MemoryKeychain::setValue(const QString &service, const QString &key, const QByteArray &value)
{
    _values.insert({service, key}, value);
}

void MemoryKeychain::carryOut(KeychainJob *job)
{
    // Takes the oldest entry of the job's own kind, skipping other kinds. Read scripted with
    // NoError and then with an error lets the first read through and fails the second.
    for (int i = 0; i < _errors.size(); ++i) {
        if (_errors.at(i).operation != job->operation())
            continue;
        const ScriptedError scripted = _errors.takeAt(i);
        if (scripted.error == KeychainJob::NoError)
            break;
        job->complete(scripted.error, scripted.text);
        return;
    }

    const Entry entry{job->service(), job->key()};
    switch (job->operation()) {
    case KeychainJob::Read:
        if (!_values.contains(entry))
            return job->complete(KeychainJob::EntryNotFound, QStringLiteral("Entry not found"));
        return job->complete(KeychainJob::NoError, QString(), _values.value(entry));
    case KeychainJob::Write:
        _values.insert(entry, job->binaryData());
        return job->complete(KeychainJob::NoError, QString());
    case KeychainJob::Delete:
        if (_values.remove(entry) == 0)
            return job->complete(KeychainJob::EntryNotFound, QStringLiteral("Entry not found"));
        return job->complete(KeychainJob::NoError, QString());
    }
}

} // namespace Test
} // namespace SKV
