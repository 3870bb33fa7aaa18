// SPDX-License-Identifier: GPL-2.0-or-later
// An OCS request that asks for the JSON form of the answer and reports the parsed document
// with the OCS status code, which is what listeners judge success by. The job deletes itself
// after reporting.
#pragma once

#include "simpleapijob.h"

#include <QJsonDocument>

namespace SKV {

class JsonApiJob : public SimpleApiJob
{
    Q_OBJECT

public:
    explicit JsonApiJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    // Sends the document as indented JSON with the content type "application/json".
    void setBody(const QJsonDocument &body);

    // The OCS status code of an answer: from "ocs"/"meta"/"statuscode" of a JSON document,
    // from the text of an XML or otherwise unreadable answer, 304 for an empty 304; else 0.
    static int ocsStatusCode(const QByteArray &body, const QJsonDocument &json, int httpStatus);

public Q_SLOTS:
    void start() override;

Q_SIGNALS:
    // statusCode is the OCS status code, or the HTTP status when the request failed.
    void jsonReceived(const QJsonDocument &json, int statusCode);
    void etagResponseHeaderReceived(const QByteArray &value, int statusCode);

protected:
    bool finished() override;
};

} // namespace SKV
