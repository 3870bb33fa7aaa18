// SPDX-License-Identifier: GPL-2.0-or-later
// Lists one remote folder with a depth-1 PROPFIND and reports each entry, the sub-folders and
// per-path sizes and file ids. Used by discovery, uploads and the folder pickers; the job
// deletes itself after reporting.
#pragma once

#include "abstractnetworkjob.h"
#include "lscolxmlparser.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QStringList>

namespace SKV {

class LsColJob : public AbstractNetworkJob
{
    Q_OBJECT

public:
    // Lists a path below the account's WebDAV files URL.
    explicit LsColJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);
    // Lists an absolute URL (for example an upload folder); the job's path is empty.
    explicit LsColJob(const AccountPtr &account, const QUrl &url, QObject *parent = nullptr);

    void start() override;

    // Property names: a bare name is a DAV property, else the namespace URI, ":" and the name.
    void setProperties(const QList<QByteArray> &properties) { _properties = properties; }
    QList<QByteArray> properties() const { return _properties; }
    // "1" (the default) lists the folder's entries too; "0" reads only the item itself.
    void setDepth(const QByteArray &depth) { _depth = depth; }

    // Size and file id per listed path; complete once directoryListingSubfolders was emitted.
    QHash<QString, ExtraFolderInfo> extraFolderInfos;

    // Set when a 207 reply could not be read as a listing: where and what was wrong.
    QString parseError() const { return _parseError; }

Q_SIGNALS:
    void directoryListingSubfolders(const QStringList &items);
    void directoryListingIterated(const QString &name, const QMap<QString, QString> &properties);
    void finishedWithError(QNetworkReply *reply);
    void finishedWithoutError();

private:
    bool finished() override;

    QList<QByteArray> _properties;
    QUrl _url;
    QByteArray _depth = "1";
    QString _parseError;
};

} // namespace SKV
