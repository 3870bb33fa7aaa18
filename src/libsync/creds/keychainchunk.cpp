// SPDX-License-Identifier: GPL-2.0-or-later
#include "keychainchunk.h"

#include "abstractcredentials.h"
#include "account.h"
#include "protocolconstants.h"
#include "theme.h"

#include <QEventLoop>
#include <QTimer>

namespace SKV {

// Stores, reads and deletes keychain values by wrapping one KeychainJob per operation in an
// asynchronous job. Each start() creates the inner job, whose finished signal leads to a slot that
// records error and data, emits the outer finished() and releases the object. exec() runs the same
// path but blocks in a local event loop and keeps the object alive for its caller. Only reading
// tries again, once, when the keychain backend does not answer. The retry delay is shared by the
// whole process.
Q_LOGGING_CATEGORY(lcKeychainChunk, "corvane.sync.credentials.keychainchunk", QtInfoMsg)

namespace KeychainChunk {

namespace {
constexpr int maxChunks = 10;
std::chrono::milliseconds currentRetryDelay{Protocol::keychainRetryDelayMsec};

// Runs a local event loop until the job has reported; the job may report within start().
template <typename J>
bool runToCompletion(J *job)
{
    // A job may finish inside start(), before the loop runs. quit() has no effect then, so without
    // this flag exec() would wait for a signal that has already passed.
    bool done = false;
    QEventLoop loop;
    QObject::connect(job, &J::finished, &loop, [&done, &loop] {
        done = true;
        loop.quit();
    });
    job->start();
    if (!done)
        loop.exec();
    // Reading the job after its finished signal requires auto delete to be off, which each exec()
    // ensures before calling here.
    return job->error() == KeychainJob::NoError;
}
} // namespace

std::chrono::milliseconds retryDelay()
{
    // Looked up when a retry is scheduled, so a changed delay does not affect a timer already
    // running.
    return currentRetryDelay;
}

void setRetryDelay(std::chrono::milliseconds delay)
{
    currentRetryDelay = delay;
}

Job::Job(QObject *parent)
    : QObject(parent)
    , _serviceName(Theme::instance()->appName())
{
}

Job::~Job() = default;

QString Job::chunkKey(int index) const
{
    // With key "token", index 0 gives "token" and index 2 gives "token.2".
    const QString name = index == 0 ? _key : _key + QLatin1Char('.') + QString::number(index);
    if (!_account)
        return name;
    // During a migration the id is left empty, so the key is built without the account's id and
    // addresses entries stored that way.
    const QString accountId = _keychainMigration ? QString() : _account->id();
    return AbstractCredentials::keychainKey(_account->keychainUrl().toString(), name, accountId);
}

KeychainJob *Job::createKeychainJob(KeychainJob::Operation operation, int index)
{
    // Parented to this job, so an inner job still pending is destroyed together with it.
    auto job = new KeychainJob(operation, _serviceName, chunkKey(index), this);
    job->setInsecureFallback(_insecureFallback);
    return job;
}

void Job::releaseWhenDone()
{
    // Deletion is deferred to the event loop, so the slot that calls this can still return through
    // a live object.
    if (_autoDelete)
        deleteLater();
}

// Write

WriteJob::WriteJob(Account *account, const QString &key, const QByteArray &data, QObject *parent)
    : Job(parent)
{
    _account = account;
    _key = key;
    _chunkBuffer = data;
}

WriteJob::WriteJob(const QString &key, const QByteArray &data, QObject *parent)
    : WriteJob(nullptr, key, data, parent)
{
}

void WriteJob::start()
{
    _error = KeychainJob::NoError;
    _errorString.clear();
    // The null job marks the first pass: there is no result to record yet, only data to send.
    slotWriteJobDone(nullptr);
}

bool WriteJob::exec()
{
    _autoDelete = false;
    const bool ok = runToCompletion(this);
    if (!ok)
        qCWarning(lcKeychainChunk) << "WritePasswordJob failed with" << _errorString;
    return ok;
}

void WriteJob::slotWriteJobDone(KeychainJob *keychainJob)
{
    if (keychainJob) {
        _error = keychainJob->error();
        _errorString = keychainJob->errorString();
        if (_error != KeychainJob::NoError) {
            qCWarning(lcKeychainChunk) << "Error while writing" << keychainJob->key() << "chunk" << _errorString;
            // Dropping the data makes the check below end the job, with the error already
            // recorded.
            _chunkBuffer.clear();
        }
    }

    // Reached on the second pass, after the write has reported, or at once for empty data. In the
    // latter case finished() is emitted within start() and no keychain entry is touched, so
    // receivers must connect before starting.
    if (_chunkBuffer.isEmpty()) {
        Q_EMIT finished(this);
        releaseWhenDone();
        return;
    }

    // The whole value fits one keychain entry here.
    const QByteArray chunk = _chunkBuffer;
    // Emptied before the write starts, so the next call of this slot finds nothing left and
    // finishes. A 3000 byte value is thus one write at index 0, then the finishing pass.
    _chunkBuffer.clear();
    const int index = _chunkCount++;
    if (_chunkCount > maxChunks) {
        qCWarning(lcKeychainChunk) << "Maximum chunk count exceeded while writing" << chunkKey(index) << "chunk"
                                   << index << "cutting off after" << maxChunks << "chunks";
        Q_EMIT finished(this);
        releaseWhenDone();
        return;
    }

    KeychainJob *job = createKeychainJob(KeychainJob::Write, index);
    job->setBinaryData(chunk);
    connect(job, &KeychainJob::finished, this, &WriteJob::slotWriteJobDone);
    job->start();
}

// Read

ReadJob::ReadJob(Account *account, const QString &key, bool keychainMigration, QObject *parent)
    : Job(parent)
{
    _account = account;
    _key = key;
    _keychainMigration = keychainMigration;
}

ReadJob::ReadJob(const QString &key, QObject *parent)
    : ReadJob(nullptr, key, false, parent)
{
}

void ReadJob::start()
{
    // Also runs for the retry, so the second attempt starts from a clean state.
    // _retryOnKeyChainError is deliberately not reset, which limits the job to one retry.
    _chunkCount = 0;
    _chunkBuffer.clear();
    _error = KeychainJob::NoError;
    _errorString.clear();

    KeychainJob *job = createKeychainJob(KeychainJob::Read, 0);
    connect(job, &KeychainJob::finished, this, &ReadJob::slotReadJobDone);
    job->start();
}

bool ReadJob::exec()
{
    _autoDelete = false;
    const bool ok = runToCompletion(this);
    if (ok)
        return true;
    // A failed read leaves no data behind, while error() and errorString() stay available to the
    // caller.
    _chunkCount = 0;
    _chunkBuffer.clear();
    if (_error != KeychainJob::EntryNotFound)
        qCWarning(lcKeychainChunk) << "ReadPasswordJob failed with" << _errorString;
    return false;
}

void ReadJob::slotReadJobDone(KeychainJob *keychainJob)
{
    const KeychainJob::Error error = keychainJob->error();
    const QByteArray data = keychainJob->binaryData();

    if (error == KeychainJob::NoError && !data.isEmpty()) {
        _chunkBuffer.append(data);
        ++_chunkCount;
    } else {
        const bool backendMissing = error == KeychainJob::NoBackendAvailable || error == KeychainJob::OtherError;
        if (!_insecureFallback && _retryOnKeyChainError && backendMissing) {
            qCInfo(lcKeychainChunk) << "Backend unavailable (yet?) Retrying in a few seconds." << keychainJob->errorString();
            _retryOnKeyChainError = false;
            // Returns without emitting finished(), so exec() keeps waiting through the delay. With
            // this job as context, the timer does nothing if the job is destroyed first.
            QTimer::singleShot(retryDelay(), this, &ReadJob::start);
            return;
        }
        _retryOnKeyChainError = false;
        // No chunk has been read yet when the count is 0, so a missing entry is reported as
        // EntryNotFound rather than as an empty value.
        if (error != KeychainJob::EntryNotFound || _chunkCount == 0) {
            _error = error;
            _errorString = keychainJob->errorString();
            qCWarning(lcKeychainChunk) << "Unable to read" << keychainJob->key() << "chunk" << _chunkCount << _errorString;
        }
    }

    Q_EMIT finished(this);
    releaseWhenDone();
}

// Delete

DeleteJob::DeleteJob(Account *account, const QString &key, bool keychainMigration, QObject *parent)
    : Job(parent)
{
    _account = account;
    _key = key;
    _keychainMigration = keychainMigration;
}

DeleteJob::DeleteJob(const QString &key, QObject *parent)
    : DeleteJob(nullptr, key, false, parent)
{
}

void DeleteJob::start()
{
    _chunkCount = 0;
    _error = KeychainJob::NoError;
    _errorString.clear();

    KeychainJob *job = createKeychainJob(KeychainJob::Delete, 0);
    connect(job, &KeychainJob::finished, this, &DeleteJob::slotDeleteJobDone);
    job->start();
}

bool DeleteJob::exec()
{
    _autoDelete = false;
    const bool ok = runToCompletion(this);
    if (ok)
        return true;
    _chunkCount = 0;
    if (_error != KeychainJob::EntryNotFound)
        qCWarning(lcKeychainChunk) << "DeletePasswordJob failed with" << _errorString;
    return false;
}

void DeleteJob::slotDeleteJobDone(KeychainJob *keychainJob)
{
    const KeychainJob::Error error = keychainJob->error();
    if (error == KeychainJob::NoError) {
        // Counting the deleted entry separates success from a missing first entry, which is kept
        // as an error and makes exec() return false.
        ++_chunkCount;
    } else if (error != KeychainJob::EntryNotFound || _chunkCount == 0) {
        _error = error;
        _errorString = keychainJob->errorString();
        qCWarning(lcKeychainChunk) << "Unable to delete" << keychainJob->key() << "chunk" << _chunkCount << _errorString;
    }

    Q_EMIT finished(this);
    releaseWhenDone();
}

} // namespace KeychainChunk
} // namespace SKV
