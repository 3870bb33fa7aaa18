// SPDX-License-Identifier: GPL-2.0-or-later
// Sets WebDAV properties of one path with a PROPPATCH. Part of the library's interface for
// the program; the job deletes itself after reporting.
#pragma once

#include "abstractnetworkjob.h"
#include "result.h"

#include <QMap>

namespace SKV {

class ProppatchJob : public AbstractNetworkJob
{
    Q_OBJECT

public:
    explicit ProppatchJob(AccountPtr account, const QString &path, QObject *parent = nullptr);

    void start() override;

    // Names are bare DAV names or namespace URI, ":" and local name; values are raw text.
    void setProperties(const QMap<QByteArray, QByteArray> &properties) { _properties = properties; }
    QMap<QByteArray, QByteArray> properties() const { return _properties; }

    // The request body; no value when a property name is not a valid XML name.
    static Optional<QByteArray> makeBody(const QMap<QByteArray, QByteArray> &properties);

Q_SIGNALS:
    void success();
    void finishedWithError();

private:
    bool finished() override;

    QMap<QByteArray, QByteArray> _properties;
};

} // namespace SKV
