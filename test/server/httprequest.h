// SPDX-License-Identifier: GPL-2.0-or-later
// One parsed HTTP request as the test server sees it. Made by HttpParser, handed by value
// to the server's routes and kept in the request log.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrlQuery>

namespace SKV {
namespace Test {

struct HttpRequest
{
    using Header = QPair<QByteArray, QByteArray>;

    QByteArray method;
    QByteArray target; // raw request target, percent-encoded, with query
    QString path; // decoded path without query
    QUrlQuery query;
    QByteArray version;
    QList<Header> headers; // in arrival order, names as sent
    QByteArray body;
    QHostAddress peer;
    quint16 peerPort = 0; // tells the connections apart

    // First value of a header, names compared without regard to case; null when absent.
    QByteArray header(const QByteArray &name) const
    {
        for (const auto &h : headers) {
            if (h.first.compare(name, Qt::CaseInsensitive) == 0)
                return h.second;
        }
        return {};
    }
    bool hasHeader(const QByteArray &name) const { return !header(name).isNull(); }
};

} // namespace Test
} // namespace SKV
