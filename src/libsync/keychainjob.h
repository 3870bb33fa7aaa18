// SPDX-License-Identifier: GPL-2.0-or-later
// One read, write or delete of a value under a service and a key of the desktop keychain.
// Started once, it reports once through finished() and then, unless auto delete is switched
// off, releases itself with deleteLater. Error numbers are those of qt5keychain.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

namespace SKV {

class KeychainJob : public QObject
{
    Q_OBJECT
public:
    enum Operation { Read, Write, Delete };
    Q_ENUM(Operation)

    enum Error {
        NoError = 0,
        EntryNotFound = 1,
        CouldNotDeleteEntry = 2,
        AccessDeniedByUser = 3,
        AccessDenied = 4,
        NoBackendAvailable = 5,
        NotImplemented = 6,
        OtherError = 7,
    };
    Q_ENUM(Error)

    KeychainJob(Operation operation, const QString &service, const QString &key,
                QObject *parent = nullptr);

    Operation operation() const { return _operation; }
    QString service() const { return _service; }
    QString key() const { return _key; }

    bool insecureFallback() const { return _insecureFallback; }
    void setInsecureFallback(bool fallback) { _insecureFallback = fallback; }
    bool autoDelete() const { return _autoDelete; }
    void setAutoDelete(bool autoDelete) { _autoDelete = autoDelete; }

    // The value to write before start(), the value read after finished().
    QByteArray binaryData() const { return _data; }
    void setBinaryData(const QByteArray &data) { _data = data; }
    QString textData() const { return QString::fromUtf8(_data); }
    void setTextData(const QString &text) { _data = text.toUtf8(); }

    Error error() const { return _error; }
    QString errorString() const { return _errorString; }

    // Hands the job to the installed keychain; without one the job fails with
    // NoBackendAvailable. finished() always comes later, from the event loop.
    void start();

    // Starts the job and waits in a local event loop until it has finished; true without an
    // error. Auto delete is switched off for the wait, so the caller still owns the job.
    bool exec();

    // Called by the keychain implementation once the operation is done. A read passes the
    // value found; other operations pass no data.
    void complete(Error error, const QString &errorString, const QByteArray &data = {});

Q_SIGNALS:
    void finished(SKV::KeychainJob *job);

private:
    Operation _operation;
    QString _service;
    QString _key;
    bool _insecureFallback = false;
    bool _autoDelete = true;
    QByteArray _data;
    Error _error = NoError;
    QString _errorString;
};

} // namespace SKV
