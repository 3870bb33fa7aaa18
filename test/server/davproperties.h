// SPDX-License-Identifier: GPL-2.0-or-later
// Builds the multi-status bodies of the test server: which properties an item has, their
// values, and the 404 block for properties it does not know. Used by WebDavHandler.
#pragma once

#include "filetree.h"

#include <QByteArray>
#include <QPair>
#include <QVector>

namespace SKV {
namespace Test {

class DavProperties
{
public:
    using Name = QPair<QByteArray, QByteArray>; // namespace URI, local name

    // The properties named in a PROPFIND body; an empty body or allprop gives every known one.
    static bool parseRequest(const QByteArray &body, QVector<Name> *names);

    static QByteArray multistatusStart();
    static QByteArray multistatusEnd();

    // One <d:response> element for a node; href is already percent-encoded.
    static void appendResponse(QByteArray *out, const QByteArray &href, const FileTree::Node *node,
        const FileTree &tree, const QVector<Name> &names);

    // One <d:response> reporting each name with the same status, for PROPPATCH.
    static void appendStatusResponse(QByteArray *out, const QByteArray &href, const QVector<Name> &names, const QByteArray &statusLine);

    static QVector<Name> allKnown();

private:
    static bool value(const Name &name, const FileTree::Node *node, const FileTree &tree, QByteArray *out);
    static void appendEmptyElement(QByteArray *out, const Name &name);
    static void appendElement(QByteArray *out, const Name &name, const QByteArray &content);
};

} // namespace Test
} // namespace SKV
