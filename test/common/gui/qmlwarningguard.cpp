// SPDX-License-Identifier: GPL-2.0-or-later
#include "qmlwarningguard.h"

#include "logger.h"

#include <QMutex>
#include <QQmlEngine>
#include <QQmlError>
#include <QTest>

#include <algorithm>

namespace SKV {
namespace Test {

namespace {
// Guards current and the lists of the guard it points to, since messages may be logged from other
// threads.
QMutex mutex;
QmlWarningGuard *current = nullptr;
QtMessageHandler previous = nullptr;

bool isQmlCategory(const char *category)
{
    return category && (qstrcmp(category, "qml") == 0 || qstrcmp(category, "js") == 0);
}
} // namespace

void QmlWarningGuard::messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Warnings, critical and fatal messages count. The lock is released before the message is
    // passed on, so a previous handler that logs again does not deadlock.
    if (type != QtDebugMsg && type != QtInfoMsg && isQmlCategory(context.category)) {
        QMutexLocker lock(&mutex);
        if (current)
            current->record(message);
    }
    if (previous)
        previous(type, context, message);
}

QmlWarningGuard::QmlWarningGuard(QQmlEngine *engine)
    : _context(std::make_unique<QObject>())
{
    {
        QMutexLocker lock(&mutex);
        current = this;
    }
    previous = Logger::installMessageHandler(messageHandler);
    if (engine)
        watch(engine);
}

QmlWarningGuard::~QmlWarningGuard()
{
    // The handler goes first, then current is cleared under the lock, so a message still in
    // progress on another thread finds null instead of a dying guard. unexpected() takes the lock
    // itself and must run after it is released.
    Logger::installMessageHandler(previous);
    {
        QMutexLocker lock(&mutex);
        current = nullptr;
    }
    const QStringList warnings = unexpected();
    if (!warnings.isEmpty() && !QTest::currentTestFailed())
        QTest::qFail(qPrintable(QStringLiteral("QML warnings: ") + warnings.join(QLatin1String(" | "))), __FILE__, __LINE__);
}

void QmlWarningGuard::watch(QQmlEngine *engine)
{
    // With _context as receiver the connection ends with the guard, so an engine may outlive it.
    QObject::connect(engine, &QQmlEngine::warnings, _context.get(), [this](const QList<QQmlError> &errors) {
        for (const QQmlError &error : errors) {
            QMutexLocker lock(&mutex);
            record(error.toString());
        }
    });
}

void QmlWarningGuard::allow(const QRegularExpression &pattern)
{
    QMutexLocker lock(&mutex);
    _allowed.append(pattern);
}

int QmlWarningGuard::count(const QRegularExpression &pattern) const
{
    QMutexLocker lock(&mutex);
    int n = 0;
    // Counts allowed warnings too. An unanchored pattern matches anywhere in the text.
    for (const QString &warning : _seen)
        n += warning.contains(pattern) ? 1 : 0;
    return n;
}

QStringList QmlWarningGuard::unexpected() const
{
    QMutexLocker lock(&mutex);
    QStringList result;
    for (const QString &warning : _seen) {
        // Patterns are applied here, not when a warning arrives, so allow() also covers earlier
        // ones. "loop" allows "Main.qml:3: Binding loop".
        const bool allowed = std::any_of(_allowed.cbegin(), _allowed.cend(),
                                         [&warning](const QRegularExpression &pattern) { return warning.contains(pattern); });
        if (!allowed)
            result.append(warning);
    }
    return result;
}

void QmlWarningGuard::record(const QString &warning)
{
    // Must not lock: the mutex is not recursive and the caller already holds it.
    _seen.append(warning);
}

} // namespace Test
} // namespace SKV
