// SPDX-License-Identifier: GPL-2.0-or-later
// Records what an OCS job of the program reports, in order, and waits until the job has
// deleted itself. For tests that link Vantora_gui.
#pragma once

#include "ocsjob.h"

#include <QJsonDocument>
#include <QPointer>
#include <QStringList>
#include <QTest>

namespace SKV {
namespace Test {

struct OcsJobRecorder
{
    QStringList reports; // "finished", "error" and "etag" in the order emitted
    int statusCode = -1;
    QString message;
    QJsonDocument json;
    QByteArray etag;
    int etagStatusCode = -1;
    QPointer<QObject> job;

    void watch(OcsJob *ocsJob)
    {
        job = ocsJob;
        QObject::connect(ocsJob, &OcsJob::jobFinished, ocsJob, [this](const QJsonDocument &reply, int code) {
            reports.append(QStringLiteral("finished"));
            json = reply;
            statusCode = code;
        });
        QObject::connect(ocsJob, &OcsJob::ocsError, ocsJob, [this](int code, const QString &text) {
            reports.append(QStringLiteral("error"));
            statusCode = code;
            message = text;
        });
        QObject::connect(ocsJob, &OcsJob::etagResponseHeaderReceived, ocsJob, [this](const QByteArray &value, int code) {
            reports.append(QStringLiteral("etag"));
            etag = value;
            etagStatusCode = code;
        });
    }

    // True once the job is gone; it deletes itself after its one report.
    bool waitForDeletion(int timeoutMs = 5000)
    {
        return QTest::qWaitFor([this] { return job.isNull(); }, timeoutMs);
    }
};

} // namespace Test
} // namespace SKV
