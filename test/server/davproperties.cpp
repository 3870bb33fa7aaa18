// SPDX-License-Identifier: GPL-2.0-or-later
#include "davproperties.h"
#include "webdavhandler.h"

#include "protocolconstants.h"

#include <QVarLengthArray>
#include <QXmlStreamReader>

namespace SKV {
namespace Test {

namespace {
// Turns a property request into a list of names and writes the multistatus XML that answers it.
// parseRequest() yields pairs of namespace and local name; appendResponse() asks value() for each
// and sorts them into a 200 block and a 404 block. The append methods add to a buffer the caller
// owns, which has to begin with multistatusStart(), where the prefixes are declared, and close
// with multistatusEnd().
const QByteArray dav(Protocol::davNamespace);
const QByteArray sk(Protocol::skNamespace);
const QByteArray cv(Protocol::cvNamespace);
const QByteArray ocs(Protocol::ocsNamespace);

// Share permissions of the family's OCS API: read 1, update 2, create 4, delete 8, share 16.
constexpr int sharePermissionsFile = 1 | 2 | 16;
// A folder reports 31 and a file 19, which lacks create (4) and delete (8).
constexpr int sharePermissionsFolder = 1 | 2 | 4 | 8 | 16;

// The prefixes must match the declarations in multistatusStart(). An empty result marks a foreign
// namespace, which the element then has to declare itself.
QByteArray prefixFor(const QByteArray &ns)
{
    if (ns == dav)
        return "d";
    if (ns == sk)
        return "sk";
    if (ns == cv)
        return "cv";
    if (ns == ocs)
        return "ocs";
    return {};
}

QByteArray escaped(const QByteArray &text)
{
    // Most values need no escaping, and returning the shared array spares two conversions for
    // each.
    if (text.indexOf('&') < 0 && text.indexOf('<') < 0 && text.indexOf('>') < 0)
        return text;
    return QString::fromUtf8(text).toHtmlEscaped().toUtf8();
}
// Plain tags become one element each. For a system tag the entry "tag" is the text and the other
// entries become attributes: tag=x with a=1 gives an element with attribute a="1" and text x.
// Without tags nothing is added, and the property comes out as an empty element.
void appendTags(QByteArray *out, const QByteArray &property, const FileTree::Tags &tags)
{
    if (property == "tags") {
        for (const QString &tag : tags.tags)
            *out += "<cv:tag>" + escaped(tag.toUtf8()) + "</cv:tag>";
        return;
    }
    for (const auto &systemTag : tags.systemTags) {
        *out += "<cv:system-tag";
        for (auto it = systemTag.cbegin(); it != systemTag.cend(); ++it) {
            if (it.key() != QLatin1String("tag"))
                *out += ' ' + it.key().toUtf8() + "=\"" + it.value().toHtmlEscaped().toUtf8() + '"';
        }
        *out += '>' + escaped(systemTag.value(QStringLiteral("tag")).toUtf8()) + "</cv:system-tag>";
    }
}
} // namespace

// The answer to an empty body or allprop. Tags, system-tags, privatelink and data-fingerprint are
// missing here, so value() is asked for them only when a client names them.
QVector<DavProperties::Name> DavProperties::allKnown()
{
    return {{dav, "resourcetype"}, {dav, "getlastmodified"}, {dav, "getcontentlength"}, {dav, "getetag"},
        {dav, "getcontenttype"}, {sk, "size"}, {sk, "id"}, {sk, "fileid"}, {sk, "permissions"}, {sk, "checksums"},
        {sk, "share-types"}, {cv, "is-encrypted"}, {cv, "lock"}, {ocs, "share-permissions"}};
}

// Returns false only for malformed XML; *names may then be partly filled. A well-formed body with
// neither prop nor allprop gives true and an empty list.
bool DavProperties::parseRequest(const QByteArray &body, QVector<Name> *names)
{
    names->clear();
    if (body.trimmed().isEmpty()) {
        *names = allKnown();
        return true;
    }
    QXmlStreamReader reader(body);
    int depth = 0;
    int propDepth = -1;
    bool allprop = false;
    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            const QByteArray ns = reader.namespaceUri().toUtf8();
            const QByteArray local = reader.name().toUtf8();
            // Only direct children of prop are names: with propfind at depth 1 and prop at 2,
            // elements at 3 are taken and anything nested deeper is not.
            if (propDepth >= 0 && depth == propDepth + 1)
                names->append({ns, local});
            else if (ns == dav && local == "prop")
                propDepth = depth;
            else if (ns == dav && local == "allprop")
                allprop = true;
        } else if (token == QXmlStreamReader::EndElement) {
            // Compared before depth goes down, as the end tag belongs to the same depth as its
            // start tag.
            if (depth == propDepth)
                propDepth = -1;
            --depth;
        }
    }
    if (reader.hasError())
        return false;
    // allprop wins over names collected from a prop in the same body.
    if (allprop)
        *names = allKnown();
    return true;
}

QByteArray DavProperties::multistatusStart()
{
    return QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:multistatus xmlns:d=\"DAV:\" xmlns:sk=\"") + sk
        + "\" xmlns:cv=\"" + cv + "\" xmlns:ocs=\"" + ocs + "\">";
}

QByteArray DavProperties::multistatusEnd()
{
    return "</d:multistatus>\n";
}

// A name from an unknown namespace gets the prefix x, declared on the element itself, so the
// client gets back exactly the name it asked for.
void DavProperties::appendEmptyElement(QByteArray *out, const Name &name)
{
    const QByteArray prefix = prefixFor(name.first);
    if (!prefix.isEmpty()) {
        *out += '<' + prefix + ':' + name.second + "/>";
        return;
    }
    *out += "<x:" + name.second + " xmlns:x=\"" + escaped(name.first) + "\"/>";
}

// The content goes in unchanged and may hold child elements, so callers must have escaped any text
// in it.
void DavProperties::appendElement(QByteArray *out, const Name &name, const QByteArray &content)
{
    if (content.isEmpty()) {
        appendEmptyElement(out, name);
        return;
    }
    const QByteArray prefix = prefixFor(name.first);
    *out += '<' + prefix + ':' + name.second + '>' + content + "</" + prefix + ':' + name.second + '>';
}

// True means the property exists, even with empty *out, and puts it in the 200 block; false puts
// it in the 404 block. *out is ready XML.
bool DavProperties::value(const Name &name, const FileTree::Node *node, const FileTree &tree, QByteArray *out)
{
    const QByteArray &local = name.second;
    out->clear();
    // Overrides win over the real values. The check for an empty table spares working out the
    // node's path for each property of a big listing.
    if (!tree.propertyOverrides.isEmpty()) {
        const QHash<QByteArray, QByteArray> overrides = tree.propertyOverrides.value(node->path());
        const auto found = overrides.constFind(name.first + ' ' + local);
        if (found != overrides.cend()) {
            *out = escaped(*found);
            // A null override makes the property missing, while an empty one reports it as present
            // without a value.
            return !found->isNull();
        }
    }
    if (name.first == dav) {
        if (local == "resourcetype") {
            *out = node->isDir ? "<d:collection/>" : "";
            return true;
        }
        if (local == "getlastmodified") {
            *out = WebDavHandler::httpDate(node->mtime);
            return true;
        }
        if (local == "getetag") {
            *out = escaped(WebDavHandler::quotedEtag(node));
            return true;
        }
        // A folder has no length or content type, so both fall through to the 404 block.
        if (local == "getcontentlength" && !node->isDir) {
            *out = QByteArray::number(node->content.size());
            return true;
        }
        if (local == "getcontenttype" && !node->isDir) {
            *out = "application/octet-stream";
            return true;
        }
        return false;
    }
    if (name.first == sk) {
        if (local == "size") {
            *out = QByteArray::number(node->size());
            return true;
        }
        if (local == "id") {
            *out = escaped(node->fileId);
            return true;
        }
        if (local == "fileid") {
            *out = QByteArray::number(node->numericId);
            return true;
        }
        if (local == "permissions") {
            *out = escaped(node->permissions);
            return true;
        }
        if (local == "checksums") {
            // Without a checksum the property is still found, only empty.
            if (!node->checksums.isEmpty())
                *out = "<sk:checksum>" + escaped(node->checksums) + "</sk:checksum>";
            return true;
        }
        if (local == "share-types")
            return true;
        if (local == "privatelink" && !tree.serverUrl.isEmpty()) {
            *out = escaped(tree.serverUrl + "/index.php/f/" + QByteArray::number(node->numericId));
            return true;
        }
        // Only the root, the node without a parent, carries the fingerprint.
        if (local == "data-fingerprint" && !node->parent) {
            *out = escaped(tree.dataFingerprint);
            return true;
        }
        return false;
    }
    if (name.first == cv) {
        if (local == "is-encrypted") {
            *out = node->encrypted ? "1" : "0";
            return true;
        }
        if (local == "lock") {
            *out = "0";
            return true;
        }
        if (local == "tags" || local == "system-tags") {
            appendTags(out, local, tree.tags.value(node->path()));
            return true;
        }
        return false;
    }
    if (name.first == ocs && local == "share-permissions") {
        *out = QByteArray::number(node->isDir ? sharePermissionsFolder : sharePermissionsFile);
        return true;
    }
    return false;
}

void DavProperties::appendResponse(QByteArray *out, const QByteArray &href, const FileTree::Node *node,
    const FileTree &tree, const QVector<Name> &names)
{
    // Written straight into the output with no per-item buffers: big listings call this per child.
    static const QByteArray okBlockStart("<d:propstat><d:prop>");
    *out += "<d:response><d:href>" + href + "</d:href>";
    const int blockStart = out->size();
    *out += okBlockStart;
    // Keeps positions in names rather than copies, and up to 32 of them without a heap allocation.
    QVarLengthArray<int, 32> missing;
    QByteArray content;
    for (int i = 0; i < names.size(); ++i) {
        if (value(names[i], node, tree, &content))
            appendElement(out, names[i], content);
        else
            missing.append(i);
    }
    // If nothing was found, the 200 block just begun is cut off again. With an empty name list it
    // stays, empty, so that the response still has a propstat.
    if (out->size() == blockStart + okBlockStart.size() && !missing.isEmpty())
        out->truncate(blockStart);
    else
        *out += "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>";
    if (!missing.isEmpty()) {
        *out += okBlockStart;
        for (int i : missing)
            appendEmptyElement(out, names[i]);
        *out += "</d:prop><d:status>HTTP/1.1 404 Not Found</d:status></d:propstat>";
    }
    *out += "</d:response>";
}

// Gives all names the same status, without values. The status line is inserted as it is, so it
// must be complete, such as HTTP/1.1 200 OK.
void DavProperties::appendStatusResponse(QByteArray *out, const QByteArray &href, const QVector<Name> &names, const QByteArray &statusLine)
{
    *out += "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop>";
    for (const Name &name : names)
        appendEmptyElement(out, name);
    *out += "</d:prop><d:status>" + statusLine + "</d:status></d:propstat></d:response>";
}

} // namespace Test
} // namespace SKV
