// SPDX-License-Identifier: GPL-2.0-or-later
#include "proppatchjob.h"

#include "davpropertybody.h"

#include <QBuffer>
#include <QNetworkRequest>
#include <QTimer>

namespace SKV {

namespace {

// Values and namespaces are text content and attribute values; they are escaped, never pasted.
QByteArray escaped(const QByteArray &text)
{
    // Works character by character, so the ampersands it writes are not escaped again: a<b&c
    // becomes a&lt;b&amp;c.
    QByteArray result;
    result.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            result += "&amp;";
            break;
        case '<':
            result += "&lt;";
            break;
        case '>':
            result += "&gt;";
            break;
        // Needed for the xmlns value, which makeBody puts between double quotes; a bare quote
        // would end the attribute early.
        case '"':
            result += "&quot;";
            break;
        default:
            result += c;
        }
    }
    return result;
}

// Element names cannot be escaped, so only plain XML names pass.
bool isPlainName(const QByteArray &name)
{
    if (name.isEmpty())
        return false;
    for (int i = 0; i < name.size(); ++i) {
        const char c = name.at(i);
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        const bool other = (c >= '0' && c <= '9') || c == '-' || c == '.';
        // Digits, '-' and '.' may not come first: a1 passes, while 1a fails at index 0. A colon, a
        // space or a non-ASCII byte fails at any position.
        if (!letter && (i == 0 || !other))
            return false;
    }
    return true;
}

} // namespace

ProppatchJob::ProppatchJob(AccountPtr account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
}

// Builds one element per map entry. A single unacceptable name makes the result empty, so the
// caller sends nothing instead of a partial update. An empty map still gives a body, with no
// properties in it.
Optional<QByteArray> ProppatchJob::makeBody(const QMap<QByteArray, QByteArray> &properties)
{
    QByteArray lines;
    for (auto it = properties.constBegin(); it != properties.constEnd(); ++it) {
        const DavPropertyBody::Name name = DavPropertyBody::split(it.key());
        if (!isPlainName(name.local))
            return {};
        QByteArray line = "    <" + name.local;
        // Declares the namespace on the element itself, so no prefix has to be invented for it.
        if (it.key().contains(':'))
            line += " xmlns=\"" + escaped(name.ns) + "\" ";
        line += '>' + escaped(it.value()) + "</" + name.local + ">\n";
        lines += line;
    }
    const QByteArray body = "<?xml version=\"1.0\" ?>\n<d:propertyupdate xmlns:d=\"DAV:\">\n  <d:set><d:prop>\n" + lines
        + "  </d:prop></d:set>\n</d:propertyupdate>\n";
    return body;
}

void ProppatchJob::start()
{
    if (_properties.isEmpty())
        qCWarning(lcProppatchJob) << "Proppatch with no properties!";
    const Optional<QByteArray> body = makeBody(_properties);
    if (!body) {
        qCWarning(lcProppatchJob) << "Proppatch refused: a property name is not a valid XML name" << _properties.keys();
        // Posted so that the signal does not fire inside start(), where the caller may not have
        // connected yet. No request went out on this path, so the job schedules its own deletion
        // after reporting.
        QTimer::singleShot(0, this, [this] {
            Q_EMIT finishedWithError();
            deleteLater();
        });
        return;
    }
    // Owned by the job, because the request may still read the body after start() has returned.
    auto buffer = new QBuffer(this);
    buffer->setData(*body);
    buffer->open(QIODevice::ReadOnly);
    sendRequest("PROPPATCH", makeDavUrl(path()), QNetworkRequest(), buffer);
    AbstractNetworkJob::start();
}

bool ProppatchJob::finished()
{
    qCInfo(lcProppatchJob) << "PROPPATCH of" << reply()->request().url() << "FINISHED WITH STATUS" << replyStatusString();
    const int httpCode = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Only 207 counts as success. Any other code, including the 0 that results when no HTTP status
    // arrived, is reported as an error.
    if (httpCode == 207) {
        Q_EMIT success();
    } else {
        const QString location = httpCode == 302 ? QString::fromUtf8(reply()->rawHeader("Location")) : QString();
        qCWarning(lcProppatchJob) << "*not* successful, http result code is" << httpCode << location;
        Q_EMIT finishedWithError();
    }
    return true;
}

} // namespace SKV
