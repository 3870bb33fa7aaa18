// SPDX-License-Identifier: GPL-2.0-or-later
// Putting server-given ids (user ids, share ids) into URL paths as exactly one segment, so
// that a "/" or ".." inside an id can never point a request somewhere else.
#pragma once

#include "result.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace SKV {

// The id percent-encoded as one path segment; no value for an empty id, "." and "..".
Optional<QByteArray> encodedPathSegment(const QString &id);

// The URL with an already percent-encoded relative path appended after one "/".
QUrl appendEncodedPath(const QUrl &url, const QByteArray &encodedPath);

} // namespace SKV
