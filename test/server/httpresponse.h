// SPDX-License-Identifier: GPL-2.0-or-later
// One HTTP response built by a route of the test server and written by HttpConnection.
// Content-Length is added when the response is written.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

namespace SKV {
namespace Test {

struct HttpResponse
{
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    void setHeader(const QByteArray &name, const QByteArray &value)
    {
        for (auto &h : headers) {
            if (h.first.compare(name, Qt::CaseInsensitive) == 0) {
                h.second = value;
                return;
            }
        }
        headers.append({name, value});
    }
    QByteArray header(const QByteArray &name) const
    {
        for (const auto &h : headers) {
            if (h.first.compare(name, Qt::CaseInsensitive) == 0)
                return h.second;
        }
        return {};
    }

    static HttpResponse make(int status, const QByteArray &body = {}, const QByteArray &contentType = "text/plain; charset=utf-8")
    {
        HttpResponse r;
        r.status = status;
        r.body = body;
        if (!body.isEmpty())
            r.setHeader("Content-Type", contentType);
        return r;
    }
};

} // namespace Test
} // namespace SKV
