// SPDX-License-Identifier: GPL-2.0-or-later
// Fails the running test function on any QML or JavaScript warning it did not allow: the
// warnings of the watched engines and the "qml" and "js" log categories, while the guard lives.
// One guard at a time; declare it at the top of a test function.
#pragma once

#include <QObject>
#include <QRegularExpression>
#include <QStringList>
#include <QVector>

#include <memory>

class QQmlEngine;

namespace SKV {
namespace Test {

class QmlWarningGuard
{
public:
    explicit QmlWarningGuard(QQmlEngine *engine = nullptr);
    // Fails the test function with the warnings nobody allowed, unless it failed already.
    ~QmlWarningGuard();

    void watch(QQmlEngine *engine);
    // A warning the test expects; it is counted instead of failing the test.
    void allow(const QRegularExpression &pattern);
    int count(const QRegularExpression &pattern) const;
    QStringList unexpected() const;

private:
    static void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);
    // Records one warning; the caller holds the guards' lock.
    void record(const QString &warning);

    QVector<QRegularExpression> _allowed;
    QStringList _seen;
    std::unique_ptr<QObject> _context; // ends the engine connections with the guard
};

} // namespace Test
} // namespace SKV
