// SPDX-License-Identifier: GPL-2.0-or-later
// Incremental HTTP/1.1 request parser: bytes go in as they arrive, whole requests come out.
// Each HttpConnection owns one. Handles Content-Length and chunked bodies.
#pragma once

#include "httprequest.h"

namespace SKV {
namespace Test {

class HttpParser
{
public:
    enum class Status { NeedMore, Complete, Error };

    void feed(const QByteArray &data);

    // Takes the next complete request out of the buffered bytes.
    Status next(HttpRequest *request);

    // True once for a request that waits for "100 Continue" before it sends its body.
    bool takeContinueRequest();

    // Status code and reason for the error reply after Status::Error.
    int errorStatus() const { return _errorStatus; }
    QByteArray errorText() const { return _errorText; }

    static constexpr int maxHeaderBytes = 64 * 1024;

private:
    enum class State { Head, Body, ChunkSize, ChunkData, ChunkEnd, Trailer };

    Status fail(int status, const QByteArray &text);
    bool parseHead(int end);
    void compact();

    QByteArray _buffer;
    int _pos = 0;
    State _state = State::Head;
    HttpRequest _current;
    qint64 _remaining = 0;
    bool _continuePending = false;
    int _errorStatus = 0;
    QByteArray _errorText;
};

} // namespace Test
} // namespace SKV
