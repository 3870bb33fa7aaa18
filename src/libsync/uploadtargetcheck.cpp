// SPDX-License-Identifier: GPL-2.0-or-later
#include "uploadtargetcheck.h"

#include "checksums.h"
#include "propfindjob.h"
#include "protocolconstants.h"
#include "syncfileitem.h"

#include <QDir>
#include <QLoggingCategory>

namespace SKV {

// Asks the server what stands at an upload's target and decides whether the uploaded bytes are
// already there. start() sends one PROPFIND, and the reply goes through holdsContent(), which
// compares type, size and checksum. The outcome leaves as holdsUpload or lacksUpload, after which
// the object schedules its own deletion. Whatever stays in doubt, such as a missing checksum, ETag
// or file id, is reported as lacking the upload.
Q_LOGGING_CATEGORY(lcUploadTargetCheck, "corvane.sync.propagator.upload.targetcheck", QtInfoMsg)

namespace {
QByteArray skProperty(const char *name)
{
    return QByteArray(Protocol::skNamespace) + ':' + name;
}

// The checksum of the given type among a listing's space-separated checksum headers; empty if none.
QByteArray checksumOfType(const QString &checksums, const QByteArray &type)
{
    // The first header of the type wins. It is returned whole, type included, so that
    // holdsContent() can compare it with the sent header as it stands.
    for (const QString &header : checksums.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (parseChecksumHeaderType(header.toUtf8()).compare(type, Qt::CaseInsensitive) == 0)
            return header.toUtf8();
    }
    return {};
}
} // namespace

// The path is normalised once here: "a//b/" becomes "a/b".
UploadTargetCheck::UploadTargetCheck(const AccountPtr &account, const QString &path, const Content &uploaded, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _path(QDir::cleanPath(path))
    , _uploaded(uploaded)
{
}

void UploadTargetCheck::start()
{
    auto job = new PropfindJob(_account, _path, this);
    job->setProperties({"resourcetype", "getlastmodified", "getetag", skProperty("size"), skProperty("id"),
                        skProperty("checksums")});
    connect(job, &PropfindJob::result, this, [this](const QVariantMap &values) {
        QMap<QString, QString> properties;
        for (auto it = values.begin(); it != values.end(); ++it)
            properties.insert(it.key(), it.value().toString());
        // The ETag and file id are taken from the same reply as the checksum. A match without
        // either of them still ends in lacksUpload, because holdsUpload has to hand both on.
        const SyncFileItemPtr target = SyncFileItem::fromProperties(_path, properties);
        if (holdsContent(properties, _uploaded) && !target->_etag.isEmpty() && !target->_fileId.isEmpty()) {
            qCInfo(lcUploadTargetCheck) << _path << "already holds the uploaded content";
            Q_EMIT holdsUpload(target->_etag, target->_fileId);
        } else {
            Q_EMIT lacksUpload();
        }
        // Deletion waits for the event loop: this handler runs inside a signal of the job, which
        // is a child of this object and would be destroyed under its own call.
        deleteLater();
    });
    connect(job, &PropfindJob::finishedWithError, this, [this] {
        Q_EMIT lacksUpload();
        deleteLater();
    });
    job->start();
}

bool UploadTargetCheck::holdsContent(const QMap<QString, QString> &properties, const Content &uploaded)
{
    // The item gets an empty path since only its type, size and time are read.
    const SyncFileItemPtr target = SyncFileItem::fromProperties(QString(), properties);
    if (target->_type != FsWalkEnums::ItemTypeFile || target->_size != uploaded.size)
        return false;
    // If the sent header names no type, nothing is looked up and the answer is false, even when
    // size and time agree.
    const QByteArray type = parseChecksumHeaderType(uploaded.checksumHeader);
    const QByteArray listed = type.isEmpty() ? QByteArray() : checksumOfType(properties.value(QStringLiteral("checksums")), type);
    if (listed.isEmpty()) {
        // Another writer's file of the same size and time is not ours: taking it for the upload
        // would lose both versions' difference without a conflict.
        qCInfo(lcUploadTargetCheck) << "No checksum of type" << type << "listed for the target; same time:"
                                    << (target->_modtime == uploaded.modtime) << "- cannot tell it holds the upload";
        return false;
    }
    // Whole headers are compared ignoring case, so the same hex digits in upper and lower case
    // count as equal.
    return listed.compare(uploaded.checksumHeader, Qt::CaseInsensitive) == 0;
}

} // namespace SKV
