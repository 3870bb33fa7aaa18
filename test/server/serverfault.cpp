// SPDX-License-Identifier: GPL-2.0-or-later
#include "serverfault.h"

#include <QRegularExpression>

namespace SKV {
namespace Test {

namespace {
// Builds scripted faults by chained calls and decides which requests they are for. on() starts a
// fault, and the setters change it in place and return it. matches() tests the method, then the
// chunk number, then the path in the chosen mode. It looks at none of times, every and seen, so
// counting requests is up to the caller.
QString withoutTrailingSlash(QString path)
{
    // Stops at one character, so the root "/" stays "/" instead of becoming empty.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

bool isChunk(const QString &path, int chunk)
{
    // The last segment is compared as a number: "/up/00007" is chunk 7, while "/up/.file" does not
    // parse and is no chunk at all.
    bool ok = false;
    const qint64 number = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1).toLongLong(&ok);
    return ok && number == chunk;
}
} // namespace

ServerFault ServerFault::on(const QByteArray &method, const QString &path)
{
    ServerFault fault;
    fault.method = method;
    fault.path = path;
    return fault;
}

ServerFault &ServerFault::answer(int httpStatus, const QByteArray &replyBody)
{
    status = httpStatus;
    body = replyBody;
    return *this;
}

ServerFault &ServerFault::header(const QByteArray &name, const QByteArray &value)
{
    headers.append({name, value});
    return *this;
}

ServerFault &ServerFault::withHeaders(const QList<QPair<QByteArray, QByteArray>> &all)
{
    headers += all;
    return *this;
}

ServerFault &ServerFault::deliver(const ReplyDelivery &how)
{
    delivery = how;
    return *this;
}

ServerFault &ServerFault::deliver(ReplyDelivery::Mode mode, int delayMs)
{
    delivery.mode = mode;
    delivery.delayMs = delayMs;
    return *this;
}

ServerFault &ServerFault::hits(int count)
{
    times = count;
    return *this;
}

ServerFault &ServerFault::byPrefix()
{
    match = Match::Prefix;
    return *this;
}

ServerFault &ServerFault::byPattern()
{
    match = Match::Pattern;
    return *this;
}

ServerFault &ServerFault::onChunk(int number)
{
    chunk = number;
    return *this;
}

ServerFault &ServerFault::everyNth(int n)
{
    every = n;
    return *this;
}

bool ServerFault::matches(const QByteArray &requestMethod, const QString &requestPath) const
{
    if (method != "*" && method != requestMethod)
        return false;
    const QString actual = withoutTrailingSlash(requestPath);
    if (chunk >= 0 && !isChunk(actual, chunk))
        return false;
    switch (match) {
    case Match::Exact:
        return actual == withoutTrailingSlash(path);
    case Match::Prefix:
        // As given: a prefix "/a/" is below "/a" and leaves "/ab" alone.
        return requestPath.startsWith(path);
    case Match::Pattern:
        return QRegularExpression(QRegularExpression::anchoredPattern(path)).match(actual).hasMatch();
    }
    return false;
}

bool ServerFault::isValid() const
{
    // With every below 1 there is no n-th request to hit, and an expression that does not compile
    // matches nothing.
    return every >= 1 && (match != Match::Pattern || QRegularExpression(path).isValid());
}

} // namespace Test
} // namespace SKV
