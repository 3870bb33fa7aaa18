// SPDX-License-Identifier: GPL-2.0-or-later
// Names, namespaces, headers, time-outs and intervals of the server protocol, in one
// place so that the client and the project's test server cannot drift apart.
#pragma once

namespace SKV {
namespace Protocol {

// WebDAV property namespaces and their prefixes.
constexpr const char davNamespace[] = "DAV:";
constexpr const char skNamespace[] = "http://skarvel.org/ns";
constexpr const char cvNamespace[] = "http://corvane.org/ns";
constexpr const char ocsNamespace[] = "http://open-collaboration-services.org/ns";

// Pages the product links to.
constexpr const char productHost[] = "https://vantora.example";

// URL scheme of the links that open a server file for local editing.
constexpr const char editLocallyScheme[] = "cv";

} // namespace Protocol
} // namespace SKV
