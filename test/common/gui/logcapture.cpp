// SPDX-License-Identifier: GPL-2.0-or-later
#include "logcapture.h"

#include "logger.h"

#include <QLoggingCategory>
#include <QMutex>

namespace SKV {
namespace Test {

namespace {
// Puts a message handler before the current one, which copies each message as "category: message"
// into a list and passes it on; list and previous handler are globals, since a handler is a plain
// function.
QMutex mutex;
QStringList captured;
QtMessageHandler previous = nullptr;

void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    {
        QMutexLocker lock(&mutex);
        captured.append(QString::fromUtf8(context.category ? context.category : "") + QLatin1String(": ") + message);
    }
    // Called after the lock is released, so a previous handler that logs something itself does not
    // deadlock on the mutex.
    if (previous)
        previous(type, context, message);
}
} // namespace

LogCapture::LogCapture()
{
    // Empties the list first, so lines of an earlier capture are not counted.
    clear();
    previous = Logger::installMessageHandler(handler);
}

LogCapture::~LogCapture()
{
    Logger::installMessageHandler(previous);
}

QStringList LogCapture::lines() const
{
    QMutexLocker lock(&mutex);
    return captured;
}

int LogCapture::count(const QString &text) const
{
    QMutexLocker lock(&mutex);
    int n = 0;
    for (const QString &line : qAsConst(captured))
        n += line.contains(text) ? 1 : 0;
    return n;
}

void LogCapture::clear()
{
    QMutexLocker lock(&mutex);
    captured.clear();
}

} // namespace Test
} // namespace SKV
