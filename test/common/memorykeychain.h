// SPDX-License-Identifier: GPL-2.0-or-later
// An in-memory keychain for tests: installs itself on construction (and uninstalls on
// destruction), keeps values per service and key, and can be scripted to fail operations with
// keychain error codes or to answer after a delay. Records every call for assertions.
#pragma once

#include "keychain.h"
#include "keychainjob.h"

#include <QHash>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QQueue>
#include <QVector>

namespace SKV {
namespace Test {

class MemoryKeychain : public QObject, public Keychain
{
    Q_OBJECT
public:
    struct Call
    {
        KeychainJob::Operation operation;
        QString service;
        QString key;
    };

    explicit MemoryKeychain(QObject *parent = nullptr);
    ~MemoryKeychain() override;

    void run(KeychainJob *job) override;

    // The next `times` operations of this kind fail with the error (no value is touched);
    // NoError lets them through as usual, so that a later one can be scripted.
    void scriptError(KeychainJob::Operation operation, KeychainJob::Error error,
                     const QString &text = QString(), int times = 1);
    // Answers come after this many milliseconds (0: on the next event loop pass).
    void setDelay(int milliseconds) { _delay = milliseconds; }
    // While held, answers wait until release(), so a test can act while a job is pending.
    void hold() { _held = true; }
    void release();

    bool contains(const QString &service, const QString &key) const;
    QByteArray value(const QString &service, const QString &key) const;
    void setValue(const QString &service, const QString &key, const QByteArray &value);

    const QVector<Call> &calls() const { return _calls; }

private:
    using Entry = QPair<QString, QString>;
    struct ScriptedError
    {
        KeychainJob::Operation operation;
        KeychainJob::Error error;
        QString text;
    };

    void carryOut(KeychainJob *job);

    QHash<Entry, QByteArray> _values;
    QQueue<ScriptedError> _errors;
    QVector<Call> _calls;
    int _delay = 0;
    bool _held = false;
    QVector<QPointer<KeychainJob>> _waiting;
};

} // namespace Test
} // namespace SKV
