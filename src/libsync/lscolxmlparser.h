// SPDX-License-Identifier: GPL-2.0-or-later
// Streaming reader of a WebDAV multi-status listing: reports each listed entry with the
// properties of its good propstat blocks, the sub-folders, and sizes and file ids per path.
// Owned by whoever lists (normally an LsColJob, for the duration of one reply).
#pragma once

#include "result.h"

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

class QNetworkReply;

namespace SKV {

struct ExtraFolderInfo
{
    QByteArray fileId;
    qint64 size = -1;
};

class LsColXMLParser : public QObject
{
    Q_OBJECT

public:
    LsColXMLParser() = default;

    // False for malformed XML, a document without multistatus, or an href outside expectedPath.
    // Entries already parsed at that point have been reported.
    bool parse(const QByteArray &xml, QHash<QString, ExtraFolderInfo> *sizes, const QString &expectedPath);
    // Why the last parse failed: the line and what was wrong there.
    QString errorString() const { return _errorString; }

    // The decoded path of an href with "//" and "." segments dropped; no value when a segment
    // is "..", or decodes to "." or "..", or to a text holding "/" or NUL.
    static Optional<QString> decodeHref(const QString &href);

Q_SIGNALS:
    void directoryListingSubfolders(const QStringList &items);
    void directoryListingIterated(const QString &name, const QMap<QString, QString> &properties);
    void finishedWithError(QNetworkReply *reply);
    void finishedWithoutError();

private:
    QString _errorString;
};

} // namespace SKV
