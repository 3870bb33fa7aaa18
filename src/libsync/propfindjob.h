// SPDX-License-Identifier: GPL-2.0-or-later
// Reads chosen properties of one remote item with a depth-0 PROPFIND and delivers them as a
// map, tags and system tags included. The job deletes itself after reporting.
#pragma once

#include "abstractnetworkjob.h"

#include <QList>
#include <QVariantMap>

class QDomDocument;

namespace SKV {

class PropfindJob : public AbstractNetworkJob
{
    Q_OBJECT

public:
    explicit PropfindJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    void start() override;

    void setProperties(const QList<QByteArray> &properties) { _properties = properties; }
    QList<QByteArray> properties() const { return _properties; }

    static QVariantMap processPropfindDomDocument(const QDomDocument &document);
    static QStringList processTagsInPropfindDomDocument(const QDomDocument &document);
    static QVariantList processSystemTagsInPropfindDomDocument(const QDomDocument &document);

Q_SIGNALS:
    void result(const QVariantMap &values);
    void finishedWithError(QNetworkReply *reply = nullptr);

private:
    bool finished() override;

    QList<QByteArray> _properties;
};

} // namespace SKV
