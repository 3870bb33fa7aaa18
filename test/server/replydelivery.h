// SPDX-License-Identifier: GPL-2.0-or-later
// How a reply leaves the test server: at once, late, in a slow drip, never, not at all
// (connection dropped), cut short (the connection closes partway through the body), or once
// the test releases it. Scripted faults set it; HttpConnection carries it out.
#pragma once

namespace SKV {
namespace Test {

struct ReplyDelivery
{
    // Hold: kept by the server until TestServer::releaseHeldReplies(), then sent as Normal.
    enum class Mode { Normal, Drop, NoReply, Drip, Truncate, Hold };

    Mode mode = Mode::Normal;
    int delayMs = 0; // before the reply (or the drop) starts
    int dripBytes = 1; // per tick in Drip mode
    int dripIntervalMs = 10;
    int truncateBytes = 0; // body bytes sent in Truncate mode before the connection closes
};

} // namespace Test
} // namespace SKV
