// SPDX-License-Identifier: GPL-2.0-or-later
#include "keychainjob.h"

#include "keychain.h"

#include <QEventLoop>
#include <QMetaObject>

namespace SKV {

// Runs one keychain operation: start() clears the last outcome and hands the job to the installed
// keychain, complete() stores the result and emits finished(), and exec() wraps both in a local
// event loop.
KeychainJob::KeychainJob(Operation operation, const QString &service, const QString &key,
                         QObject *parent)
    : QObject(parent)
    , _operation(operation)
    , _service(service)
    , _key(key)
{
}

void KeychainJob::start()
{
    _error = NoError;
    _errorString.clear();
    // A write keeps its data, since that is the value to store.
    if (_operation != Write)
        _data.clear();

    Keychain *keychain = Keychain::instance();
    if (!keychain) {
        QMetaObject::invokeMethod(
            this, [this] { complete(NoBackendAvailable, tr("No keychain service available")); },
            Qt::QueuedConnection);
        return;
    }
    keychain->run(this);
}

bool KeychainJob::exec()
{
    _autoDelete = false;
    bool done = false;
    QEventLoop loop;
    connect(this, &KeychainJob::finished, &loop, [&done, &loop] {
        done = true;
        loop.quit();
    });
    start();
    // Skipped when finished() already came inside start(): quit() has no effect on a loop that is
    // not running yet, so exec() would wait forever.
    if (!done)
        loop.exec();
    return _error == NoError;
}

void KeychainJob::complete(Error error, const QString &errorString, const QByteArray &data)
{
    _error = error;
    _errorString = errorString;
    if (_operation == Read)
        _data = data;
    Q_EMIT finished(this);
    if (_autoDelete)
        deleteLater();
}

} // namespace SKV
