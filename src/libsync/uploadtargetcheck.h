// SPDX-License-Identifier: GPL-2.0-or-later
// Tells whether the server's file at an upload's target already holds the uploaded content: a
// request sent again after its reply was lost finds its work done and answers as if it failed.
// Created by the upload job that asks; it releases itself after reporting.
#pragma once

#include "accountfwd.h"

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>

namespace SKV {

class UploadTargetCheck : public QObject
{
    Q_OBJECT

public:
    // What the upload sent: its size, the modification time it set and its checksum header
    // (may be empty).
    struct Content
    {
        qint64 size = 0;
        qint64 modtime = 0;
        QByteArray checksumHeader;
    };

    // path is below the account's WebDAV root, as the propagator's full remote path gives it.
    UploadTargetCheck(const AccountPtr &account, const QString &path, const Content &uploaded, QObject *parent = nullptr);

    void start();

    // Whether a listing of the target (its PROPFIND properties) shows the uploaded content:
    // the size and a listed checksum of the type sent. Without such a checksum nothing can
    // tell the upload from another writer's file of the same size and time.
    static bool holdsContent(const QMap<QString, QString> &properties, const Content &uploaded);

Q_SIGNALS:
    // The target holds the content; its ETag and file id as the upload's reply would give them.
    void holdsUpload(const QByteArray &etag, const QByteArray &fileId);
    // The target is missing, differs, or could not be read.
    void lacksUpload();

private:
    AccountPtr _account;
    QString _path;
    Content _uploaded;
};

} // namespace SKV
