// SPDX-License-Identifier: GPL-2.0-or-later
// One log line per HTTP request and one per response, paired by the request id, with
// credentials, cookies and secret body fields redacted. Stateless; the access manager calls it.
#pragma once

#include <QByteArray>
#include <QLoggingCategory>
#include <QNetworkAccessManager>

class QIODevice;
class QNetworkReply;
class QNetworkRequest;

namespace SKV {

Q_DECLARE_LOGGING_CATEGORY(lcHttpLogger)

namespace HttpLogger {

// Logs the request and hooks the reply so that its response is logged when it finishes;
// does nothing while the category's info level is off.
void logRequest(QNetworkReply *reply, QNetworkAccessManager::Operation operation, QIODevice *outgoingData);

QByteArray requestVerb(QNetworkAccessManager::Operation operation, const QNetworkRequest &request);
QByteArray requestVerb(const QNetworkReply &reply);

// Exposed for tests: the value shown for a header, and a body with secret fields masked.
QByteArray redactedHeaderValue(const QByteArray &name, const QByteArray &value);
QByteArray redactedBody(const QByteArray &body);
// The URL as text with the value of a lock token query item and an edit-locally token redacted.
QString redactedUrl(const QUrl &url);
// A request path with an edit-locally token redacted.
QString redactedPath(const QString &path);
// The edit-locally token a request path carries; empty when none.
QString pathSecret(const QString &path);

// Bodies above this size are shown up to it, followed by a count of what was left out.
constexpr qint64 bodyLimit = 1024 * 1024;

} // namespace HttpLogger
} // namespace SKV
