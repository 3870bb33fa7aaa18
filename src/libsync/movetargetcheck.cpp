// SPDX-License-Identifier: GPL-2.0-or-later
#include "movetargetcheck.h"

#include "propfindjob.h"
#include "protocolconstants.h"
#include "syncfileitem.h"

#include <QDir>
#include <QLoggingCategory>

namespace SKV {

// Asks the server for the ETag and id of whatever lies at the target and reports the verdict as
// one of four signals. A listing goes through holdsItem, which compares it with the journal's
// values; an error is split into "nothing there" and "could not tell". Either way the object then
// deletes itself, so it serves one start() only.
Q_LOGGING_CATEGORY(lcMoveTargetCheck, "corvane.sync.propagator.remotemove.targetcheck", QtInfoMsg)

namespace {
constexpr int httpNotFound = 404;
}

MoveTargetCheck::MoveTargetCheck(const AccountPtr &account, const QString &path, const Moved &moved, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _path(QDir::cleanPath(path))
    , _moved(moved)
{
}

void MoveTargetCheck::start()
{
    auto job = new PropfindJob(_account, _path, this);
    job->setProperties({"getetag", QByteArray(Protocol::skNamespace) + ":id"});
    connect(job, &PropfindJob::result, this, [this](const QVariantMap &values) {
        QMap<QString, QString> properties;
        for (auto it = values.begin(); it != values.end(); ++it)
            properties.insert(it.key(), it.value().toString());
        if (holdsItem(properties, _moved)) {
            qCInfo(lcMoveTargetCheck) << _path << "already holds the moved item";
            Q_EMIT holdsMove();
        } else {
            Q_EMIT holdsOther();
        }
        // Deferred, because the job whose signal is being handled is a child and would be
        // destroyed with this object.
        deleteLater();
    });
    connect(job, &PropfindJob::finishedWithError, this, [this, job](QNetworkReply *reply) {
        // Without a reply the code is 0, so a lost connection ends in checkFailed and is not
        // mistaken for a missing target.
        const int httpCode = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
        if (httpCode == httpNotFound)
            Q_EMIT targetMissing();
        else
            Q_EMIT checkFailed(reply ? reply->error() : QNetworkReply::UnknownNetworkError, httpCode, job->errorString());
        deleteLater();
    });
    job->start();
}

bool MoveTargetCheck::holdsItem(const QMap<QString, QString> &properties, const Moved &moved)
{
    const SyncFileItemPtr target = SyncFileItem::fromProperties(QString(), properties);
    // When both ids are known they decide alone: a different id means another item, even if the
    // ETags are equal.
    if (!moved.fileId.isEmpty() && !target->_fileId.isEmpty())
        return target->_fileId == moved.fileId;
    // An empty stored ETag matches nothing; otherwise two unknown values would count as the same
    // item.
    return !moved.etag.isEmpty() && target->_etag == moved.etag;
}

} // namespace SKV
