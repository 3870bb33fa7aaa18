// SPDX-License-Identifier: GPL-2.0-or-later
// Read, write and delete one value of the desktop keychain under the program's keychain
// service, account-scoped when an account is given. Values are stored as numbered chunks;
// here one chunk always holds the whole value. A job is created and started by its caller,
// reports once through finished() and then deletes itself unless auto delete is off.
#pragma once

#include "keychainjob.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>

namespace SKV {

Q_DECLARE_LOGGING_CATEGORY(lcKeychainChunk)

class Account;

namespace KeychainChunk {

// Delay before a read that found no keychain is tried once more; tests shorten it.
std::chrono::milliseconds retryDelay();
void setRetryDelay(std::chrono::milliseconds delay);

class Job : public QObject
{
    Q_OBJECT
public:
    explicit Job(QObject *parent = nullptr);
    ~Job() override;

    KeychainJob::Error error() const { return _error; }
    QString errorString() const { return _errorString; }

    QByteArray binaryData() const { return _chunkBuffer; }
    QString textData() const { return QString::fromUtf8(_chunkBuffer); }

    bool insecureFallback() const { return _insecureFallback; }

    bool autoDelete() const { return _autoDelete; }
    void setAutoDelete(bool autoDelete) { _autoDelete = autoDelete; }

protected:
    // Entry name of the given chunk: the key, with ".<index>" from the second chunk on,
    // made account-scoped when there is an account.
    QString chunkKey(int index) const;
    KeychainJob *createKeychainJob(KeychainJob::Operation operation, int index);
    void releaseWhenDone();

    QString _serviceName;
    Account *_account = nullptr;
    QString _key;
    bool _insecureFallback = false;
    bool _autoDelete = true;
    bool _keychainMigration = false;

    KeychainJob::Error _error = KeychainJob::NoError;
    QString _errorString;

    int _chunkCount = 0;
    QByteArray _chunkBuffer;
};

class WriteJob : public Job
{
    Q_OBJECT
public:
    WriteJob(Account *account, const QString &key, const QByteArray &data, QObject *parent = nullptr);
    WriteJob(const QString &key, const QByteArray &data, QObject *parent = nullptr);

    void start();
    // Starts and waits in a local event loop; true without an error. Switches auto delete
    // off, so the caller keeps the job.
    bool exec();

Q_SIGNALS:
    void finished(SKV::KeychainChunk::WriteJob *job);

private Q_SLOTS:
    void slotWriteJobDone(SKV::KeychainJob *keychainJob);
};

class ReadJob : public Job
{
    Q_OBJECT
public:
    ReadJob(Account *account, const QString &key, bool keychainMigration, QObject *parent = nullptr);
    ReadJob(const QString &key, QObject *parent = nullptr);

    void start();
    bool exec();

Q_SIGNALS:
    void finished(SKV::KeychainChunk::ReadJob *job);

private Q_SLOTS:
    void slotReadJobDone(SKV::KeychainJob *keychainJob);

private:
    bool _retryOnKeyChainError = true;
};

class DeleteJob : public Job
{
    Q_OBJECT
public:
    DeleteJob(Account *account, const QString &key, bool keychainMigration, QObject *parent = nullptr);
    DeleteJob(const QString &key, QObject *parent = nullptr);

    void start();
    bool exec();

Q_SIGNALS:
    void finished(SKV::KeychainChunk::DeleteJob *job);

private Q_SLOTS:
    void slotDeleteJobDone(SKV::KeychainJob *keychainJob);
};

} // namespace KeychainChunk
} // namespace SKV
