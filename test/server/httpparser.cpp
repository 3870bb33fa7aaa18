// SPDX-License-Identifier: GPL-2.0-or-later
#include "httpparser.h"

#include <QUrl>

#include <limits>

#include <sys/mman.h>

namespace SKV {
namespace Test {

namespace {
const QByteArray crlf("\r\n");
const QByteArray headEnd("\r\n\r\n");

// A body this large is mapped in huge pages where the kernel allows it: one fault per 2 MiB
// instead of per 4 KiB, which is most of the cost of taking in a large upload.
constexpr int hugeBodyBytes = 8 << 20;

// The advice is only a hint: the result of madvise is ignored, and the body works the same on
// ordinary pages.
void adviseHugePages(QByteArray &body)
{
#ifdef MADV_HUGEPAGE
    // The capacity counts, not the size: the body has just been reserved and is still mostly
    // empty.
    if (body.capacity() < hugeBodyBytes)
        return;
    constexpr quintptr huge = quintptr(2) << 20;
    // The start is rounded up and the end down to 2 MiB borders, so that memory beside the buffer
    // is never advised. A buffer from 3 MiB to 12 MiB gives the range 4 MiB to 12 MiB.
    const quintptr start = (quintptr(body.data()) + huge - 1) & ~(huge - 1);
    const quintptr end = (quintptr(body.data()) + quintptr(body.capacity())) & ~(huge - 1);
    if (end > start)
        ::madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE);
#else
    Q_UNUSED(body)
#endif
}
}

// Only stores the bytes. The caller then runs next() until it returns NeedMore, since one read can
// hold several requests.
void HttpParser::feed(const QByteArray &data)
{
    _buffer.append(data);
}

bool HttpParser::takeContinueRequest()
{
    // Reading clears the flag, so the interim reply is written once per request. HttpConnection
    // asks right after every next(), before it hands out the request, which keeps "100 Continue"
    // ahead of the final reply.
    const bool pending = _continuePending;
    _continuePending = false;
    return pending;
}

// Keeps the status and text for the error reply. The position is not moved on to a following
// message, so the input cannot be picked up again; HttpConnection closes the connection after the
// reply.
HttpParser::Status HttpParser::fail(int status, const QByteArray &text)
{
    _errorStatus = status;
    _errorText = text;
    return Status::Error;
}

void HttpParser::compact()
{
    // Drop consumed bytes in one go, not per request, so pipelined input is not shifted each time.
    if (_pos == _buffer.size()) {
        _buffer.clear();
        _pos = 0;
    } else if (_pos > 64 * 1024 && _pos > _buffer.size() / 2) {
        // Moves the unread rest to the front only when that rest is smaller than what is dropped:
        // with 100 KiB of 150 KiB consumed, 50 KiB move; with 100 KiB of 300 KiB, nothing does.
        // _pos indexes _buffer, so both must change together.
        _buffer.remove(0, _pos);
        _pos = 0;
    }
}

// Reads the head from _pos up to end, the index of the blank-line marker, into _current. _pos
// moves past the head only on success; false becomes a 400 in next().
bool HttpParser::parseHead(int end)
{
    const char *data = _buffer.constData();
    int lineEnd = _buffer.indexOf(crlf, _pos);
    // A view into _buffer without a copy, valid only while the buffer is unchanged. The fields
    // kept in _current are therefore built as copies of their own.
    const QByteArray requestLine = QByteArray::fromRawData(data + _pos, lineEnd - _pos);
    const int sp1 = requestLine.indexOf(' ');
    // The line is split at its first and last space, so "GET /a b HTTP/1.1" gives the target "/a
    // b". A line with fewer than two spaces or an empty method is refused.
    const int sp2 = requestLine.lastIndexOf(' ');
    if (sp1 <= 0 || sp2 <= sp1)
        return false;
    _current = HttpRequest();
    _current.method = QByteArray(data + _pos, sp1);
    _current.target = QByteArray(data + _pos + sp1 + 1, sp2 - sp1 - 1);
    _current.version = QByteArray(data + _pos + sp2 + 1, requestLine.size() - sp2 - 1);
    if (!_current.version.startsWith("HTTP/1.") || _current.target.isEmpty())
        return false;

    // The query is cut off before decoding, so an encoded question mark stays in the path:
    // "/a%3Fb?x=1" gives the path "/a?b" and the query "x=1".
    const int q = _current.target.indexOf('?');
    const QByteArray rawPath = q < 0 ? _current.target : _current.target.left(q);
    _current.path = QUrl::fromPercentEncoding(rawPath);
    if (q >= 0)
        _current.query = QUrlQuery(QString::fromUtf8(_current.target.mid(q + 1)));

    int lineStart = lineEnd + 2;
    // The last header line ends at end itself, so the search for its line break always succeeds.
    // Without headers lineStart is already end + 2 and the loop is skipped.
    while (lineStart < end + 2) {
        lineEnd = _buffer.indexOf(crlf, lineStart);
        const int colon = _buffer.indexOf(':', lineStart);
        // The search for the colon runs on past this line, so one found in a later header or in
        // the body must not count.
        if (colon < 0 || colon > lineEnd)
            return false;
        _current.headers.append({QByteArray(data + lineStart, colon - lineStart).trimmed(),
                                 QByteArray(data + colon + 1, lineEnd - colon - 1).trimmed()});
        lineStart = lineEnd + 2;
    }
    _pos = end + 4;
    return true;
}

HttpParser::Status HttpParser::next(HttpRequest *request)
{
    // A break leaves only the switch and goes round again in the new state. _state, _remaining and
    // _current survive a NeedMore, so the next call resumes in mid-message.
    for (;;) {
        switch (_state) {
        case State::Head: {
            const int end = _buffer.indexOf(headEnd, _pos);
            if (end < 0) {
                if (_buffer.size() - _pos > maxHeaderBytes)
                    return fail(431, "Request Header Fields Too Large");
                compact();
                return Status::NeedMore;
            }
            // The limit is checked again because an overlong head can arrive complete, with its
            // end already in the buffer.
            if (end - _pos > maxHeaderBytes)
                return fail(431, "Request Header Fields Too Large");
            if (!parseHead(end))
                return fail(400, "Bad Request");
            const QByteArray transferEncoding = _current.header("Transfer-Encoding").toLower();
            const QByteArray length = _current.header("Content-Length");
            // Chunked coding is looked at first and so wins over a Content-Length sent along with
            // it.
            if (transferEncoding.contains("chunked")) {
                _state = State::ChunkSize;
            } else if (!length.isEmpty()) {
                bool ok = false;
                _remaining = length.toLongLong(&ok);
                if (!ok || _remaining < 0)
                    return fail(400, "Bad Content-Length");
                // QByteArray is indexed with int here. This bound keeps the casts of _remaining in
                // the Body state exact: 2147483646 is accepted, 2147483647 gets 413.
                if (_remaining > std::numeric_limits<int>::max() - 1)
                    return fail(413, "Request body too large");
                _state = State::Body;
            } else {
                _remaining = 0;
                _state = State::Body;
            }
            const bool bodyPending = _state == State::ChunkSize || _remaining > 0;
            if (bodyPending && _current.header("Expect").toLower() == "100-continue")
                _continuePending = true;
            break;
        }
        // A request without a body passes through here with _remaining at 0 and completes in the
        // same call.
        case State::Body: {
            const qint64 available = _buffer.size() - _pos;
            if (available < _remaining) {
                // Move what has arrived into the body sized for all of it, so a large upload is
                // copied once and the input buffer never grows to the body's size. Its pages are
                // mapped as the bytes arrive, not all before reading on.
                if (_current.body.capacity() < _current.body.size() + _remaining) {
                    _current.body.reserve(int(_current.body.size() + _remaining));
                    adviseHugePages(_current.body);
                }
                // With a length of 100 and 60 bytes buffered, 60 are moved and 40 remain. If 50
                // more arrive, 40 finish this body and 10 stay in the buffer for the next request.
                _current.body.append(_buffer.constData() + _pos, int(available));
                _remaining -= available;
                _pos = _buffer.size();
                compact();
                return Status::NeedMore;
            }
            if (_remaining > 0)
                _current.body.append(_buffer.constData() + _pos, int(_remaining));
            _pos += int(_remaining);
            _remaining = 0;
            _state = State::Head;
            *request = std::move(_current);
            _current = HttpRequest();
            compact();
            return Status::Complete;
        }
        case State::ChunkSize: {
            const int lineEnd = _buffer.indexOf(crlf, _pos);
            if (lineEnd < 0) {
                compact();
                return Status::NeedMore;
            }
            // A chunk extension after the semicolon is cut off and the rest read as hexadecimal:
            // "1a;x=y" announces 26 bytes.
            QByteArray sizeText = _buffer.mid(_pos, lineEnd - _pos);
            const int ext = sizeText.indexOf(';');
            if (ext >= 0)
                sizeText.truncate(ext);
            bool ok = false;
            _remaining = sizeText.trimmed().toLongLong(&ok, 16);
            if (!ok || _remaining < 0)
                return fail(400, "Bad chunk size");
            _pos = lineEnd + 2;
            _state = _remaining == 0 ? State::Trailer : State::ChunkData;
            break;
        }
        case State::ChunkData: {
            // Unlike a plain body, a chunk is taken over only once it has arrived whole; until
            // then it waits in _buffer.
            if (_buffer.size() - _pos < _remaining) {
                compact();
                return Status::NeedMore;
            }
            _current.body.append(_buffer.constData() + _pos, int(_remaining));
            _pos += int(_remaining);
            _state = State::ChunkEnd;
            break;
        }
        case State::ChunkEnd: {
            if (_buffer.size() - _pos < 2) {
                compact();
                return Status::NeedMore;
            }
            if (_buffer.at(_pos) != '\r' || _buffer.at(_pos + 1) != '\n')
                return fail(400, "Bad chunk end");
            _pos += 2;
            _state = State::ChunkSize;
            break;
        }
        case State::Trailer: {
            // Trailer fields are skipped; an empty line ends the message.
            const int lineEnd = _buffer.indexOf(crlf, _pos);
            if (lineEnd < 0) {
                compact();
                return Status::NeedMore;
            }
            // An empty line means the line break sits right at _pos. After a final "0" chunk
            // without trailer fields that is true at once.
            const bool last = lineEnd == _pos;
            _pos = lineEnd + 2;
            if (!last)
                break;
            _state = State::Head;
            *request = std::move(_current);
            _current = HttpRequest();
            compact();
            return Status::Complete;
        }
        }
    }
}

} // namespace Test
} // namespace SKV
