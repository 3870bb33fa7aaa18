// SPDX-License-Identifier: GPL-2.0-or-later
// Tells whether the target of a MOVE already holds the moved file or folder: a MOVE sent again
// after its reply was lost finds its source gone (404) although the server did the move.
// Created by the move job that asks; it releases itself after reporting.
#pragma once

#include "accountfwd.h"

#include <QByteArray>
#include <QMap>
#include <QNetworkReply>
#include <QObject>
#include <QString>

namespace SKV {

class MoveTargetCheck : public QObject
{
    Q_OBJECT

public:
    // What the journal knew of the moved item before the move.
    struct Moved
    {
        QByteArray fileId;
        QByteArray etag;
    };

    // path is below the account's WebDAV root, as the propagator's full remote path gives it.
    MoveTargetCheck(const AccountPtr &account, const QString &path, const Moved &moved, QObject *parent = nullptr);

    void start();

    // Whether a listing of the target (its PROPFIND properties) shows the moved item: the same
    // file id, or the same ETag when there is no id to compare.
    static bool holdsItem(const QMap<QString, QString> &properties, const Moved &moved);

Q_SIGNALS:
    void holdsMove();
    void holdsOther();
    // Nothing is at the target: with the source gone too, the server lost the item.
    void targetMissing();
    // The target could not be read, which says nothing about the move.
    void checkFailed(QNetworkReply::NetworkError error, int httpCode, const QString &errorString);

private:
    AccountPtr _account;
    QString _path;
    Moved _moved;
};

} // namespace SKV
