// SPDX-License-Identifier: GPL-2.0-or-later
#include "httpconnection.h"
#include "throttle.h"

#include <QTcpSocket>
#include <QTimer>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace {
// A client that writes a request's head and its body separately (Qt does) holds the body until
// the head is acknowledged, and the kernel's delayed ACK adds up to 40 ms to every such request.
// Linux clears the option once used, so it is set again on every read.
void quickAck(QTcpSocket *socket)
{
#ifdef TCP_QUICKACK
    const int one = 1;
    ::setsockopt(int(socket->socketDescriptor()), IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
#endif
}
} // namespace

namespace SKV {
namespace Test {

namespace {
constexpr int smallBodyBytes = 16 * 1024;
// A first request head longer than this is not waited for; the parser refuses it anyway.
constexpr int maxOfferedHead = 64 * 1024;
// Reading a large upload in bounded pieces lets the socket reuse its buffer instead of mapping
// fresh memory for whatever arrived, and copying it once more, on every read.
constexpr qint64 socketReadBufferBytes = 1024 * 1024;
}

HttpConnection::HttpConnection(QTcpSocket *socket, QObject *parent)
    : QObject(parent)
    , _socket(socket)
{
    _socket->setParent(this);
    _socket->setReadBufferSize(socketReadBufferBytes);
    listen();
    if (_socket->bytesAvailable() > 0)
        QTimer::singleShot(0, this, &HttpConnection::onReadyRead);
}

void HttpConnection::listen()
{
    connect(_socket, &QTcpSocket::readyRead, this, &HttpConnection::onReadyRead);
    connect(_socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
}

QByteArray HttpConnection::reasonPhrase(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 423: return "Locked";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 507: return "Insufficient Storage";
    default: return "Status";
    }
}

void HttpConnection::onReadyRead()
{
    quickAck(_socket);
    if (_socketTaker) {
        // The head of the first request decides who serves the connection.
        const QByteArray head = _socket->peek(_socket->bytesAvailable());
        if (!head.contains("\r\n\r\n") && head.size() < maxOfferedHead)
            return;
        if (offerSocket(head))
            return;
    }
    _parser.feed(_socket->readAll());
    processBuffered();
}

bool HttpConnection::offerSocket(const QByteArray &head)
{
    const SocketTaker taker = std::move(_socketTaker);
    _socketTaker = nullptr;
    // The taker may read the socket at once; this connection must not read along.
    _socket->disconnect(this);
    if (!taker(_socket, head)) {
        listen();
        return false;
    }
    // The taker has made the socket its own.
    _socket = nullptr;
    deleteLater();
    return true;
}

void HttpConnection::processBuffered()
{
    while (!_busy) {
        HttpRequest request;
        const auto status = _parser.next(&request);
        if (_parser.takeContinueRequest())
            _socket->write("HTTP/1.1 100 Continue\r\n\r\n");
        if (status == HttpParser::Status::NeedMore)
            return;
        if (status == HttpParser::Status::Error) {
            _busy = true;
            writeNow(HttpResponse::make(_parser.errorStatus(), _parser.errorText()), false, true);
            return;
        }
        request.peer = _socket->peerAddress();
        request.peerPort = _socket->peerPort();
        _busy = true;
        Q_EMIT requestReady(this, request);
    }
}

void HttpConnection::respond(const HttpRequest &request, const HttpResponse &response, const ReplyDelivery &delivery)
{
    const QByteArray connectionHeader = request.header("Connection").toLower();
    const bool close = connectionHeader == "close" || (request.version == "HTTP/1.0" && connectionHeader != "keep-alive");
    const bool headOnly = request.method == "HEAD";

    QPointer<HttpConnection> self(this);
    auto deliver = [self, response, delivery, headOnly, close]() {
        if (!self)
            return;
        switch (delivery.mode) {
        case ReplyDelivery::Mode::Normal:
        case ReplyDelivery::Mode::Hold: // the server holds it back and hands it over as normal
            self->writeNow(response, headOnly, close);
            return;
        case ReplyDelivery::Mode::Drop:
            self->_socket->abort();
            return;
        case ReplyDelivery::Mode::NoReply:
            return; // the connection stays open and silent
        case ReplyDelivery::Mode::Truncate: {
            // The head announces the whole body; only its start is sent before the close.
            HttpResponse head = response;
            head.body.clear();
            head.setHeader("Content-Length", QByteArray::number(response.body.size()));
            self->writeNow(head, true, false, false);
            self->_busy = true;
            if (!headOnly)
                self->_socket->write(response.body.left(delivery.truncateBytes));
            self->_socket->disconnectFromHost();
            return;
        }
        case ReplyDelivery::Mode::Drip: {
            HttpResponse head = response;
            head.body.clear();
            head.setHeader("Content-Length", QByteArray::number(response.body.size()));
            self->writeNow(head, true, false, false); // the body follows in drips
            self->_busy = true;
            self->_dripBody = headOnly ? QByteArray() : response.body;
            self->_dripPos = 0;
            self->_dripDelivery = delivery;
            self->_dripClose = close;
            self->dripNext();
            return;
        }
        }
    };
    if (delivery.delayMs > 0)
        QTimer::singleShot(delivery.delayMs, this, deliver);
    else
        deliver();
}

void HttpConnection::dripNext()
{
    if (_dripPos >= _dripBody.size()) {
        _dripBody.clear();
        finishReply(_dripClose);
        return;
    }
    const int n = qMax(1, _dripDelivery.dripBytes);
    _socket->write(_dripBody.constData() + _dripPos, qMin(n, _dripBody.size() - _dripPos));
    _dripPos += n;
    QTimer::singleShot(_dripDelivery.dripIntervalMs, this, &HttpConnection::dripNext);
}

void HttpConnection::writeNow(const HttpResponse &response, bool headOnly, bool close, bool finish)
{
    QByteArray head;
    head.reserve(512);
    head += "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    bool hasLength = false;
    for (const auto &h : response.headers) {
        hasLength = hasLength || h.first.compare("Content-Length", Qt::CaseInsensitive) == 0;
        head += h.first + ": " + h.second + "\r\n";
    }
    if (!hasLength)
        head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    if (close)
        head += "Connection: close\r\n";
    head += "\r\n";
    // Small bodies go out with the head in one write; big ones are not copied into it.
    if (!headOnly && response.body.size() <= smallBodyBytes) {
        head += response.body;
        _socket->write(head);
    } else {
        _socket->write(head);
        if (!headOnly) {
            // Sent in slices as the socket drains, so a big body is not copied whole.
            auto throttle = new Throttle(_socket, response.body, _bodyRate ? *_bodyRate : 0, this);
            connect(throttle, &Throttle::done, this, [this, throttle, close, finish] {
                throttle->deleteLater();
                if (finish)
                    finishReply(close);
            });
            throttle->start();
            return;
        }
    }
    if (finish)
        finishReply(close);
}

void HttpConnection::finishReply(bool close)
{
    _busy = false;
    _dripPos = 0;
    if (close) {
        _socket->disconnectFromHost();
        return;
    }
    // Handle requests that arrived while this one was answered.
    QTimer::singleShot(0, this, &HttpConnection::processBuffered);
}

} // namespace Test
} // namespace SKV
