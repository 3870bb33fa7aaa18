// SPDX-License-Identifier: GPL-2.0-or-later
// Property names of WebDAV request bodies: a bare name is a DAV property, otherwise the
// namespace URI comes before the last ":". Shared by the PROPFIND, listing and PROPPATCH jobs.
#pragma once

#include <QByteArray>

namespace SKV {
namespace DavPropertyBody {

struct Name
{
    QByteArray ns; // empty for the DAV namespace
    QByteArray local;
};

Name split(const QByteArray &property);

// One PROPFIND property line, ending with a line feed. With useSkPrefix the server's own
// namespace is written with the "sk" prefix declared on the root element.
QByteArray propfindLine(const QByteArray &property, bool useSkPrefix);

// The PROPFIND body around the property lines; with useSkPrefix the root declares "sk".
QByteArray propfindBody(const QByteArray &propertyLines, bool useSkPrefix);

} // namespace DavPropertyBody
} // namespace SKV
