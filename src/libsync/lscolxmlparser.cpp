// SPDX-License-Identifier: GPL-2.0-or-later
#include "lscolxmlparser.h"

#include "abstractnetworkjob.h"
#include "protocolconstants.h"

#include <QUrl>
#include <QXmlStreamReader>

namespace SKV {

namespace {

// Reads a WebDAV multistatus document in one pass and reports it through signals and the caller's
// hash. parse() keeps the state of the current response: its decoded href, the properties of the
// open propstat and those of a good one. The end of a propstat keeps or drops what was collected,
// and the end of a response reports the entry and resets the state. decodeHref() and isInside()
// vet an href before it serves as a name or key. The sub-folders and the success signal come last,
// after the whole document was read without error.
const QString davNamespace = QString::fromLatin1(Protocol::davNamespace);
const QLatin1String goodStatusPrefix("HTTP/1.1 200");

// The content of a property element as text: nested elements keep their local names as bare
// tags, character data is copied, everything else is dropped. Leaves the reader on the
// property's end element.
QString readPropertyText(QXmlStreamReader &reader)
{
    QString text;
    // The reader enters on the property's own start tag, so an end tag met at depth 0 is the
    // property's. A resourcetype holding an empty collection element gives
    // "<collection></collection>", which is what parse() searches for the word.
    int depth = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            ++depth;
            text += QLatin1Char('<') + reader.name() + QLatin1Char('>');
            break;
        case QXmlStreamReader::Characters:
            text += reader.text();
            break;
        case QXmlStreamReader::EndElement:
            if (depth == 0)
                return text;
            --depth;
            text += QLatin1String("</") + reader.name() + QLatin1Char('>');
            break;
        default:
            break;
        }
    }
    return text;
}

// Whether path is the listed folder itself or lies below it, segment by segment.
bool isInside(const QString &path, const QString &folder)
{
    // Trailing slashes are cut and one is added back for the comparison, so "/dav/a/" holds
    // "/dav/a" and "/dav/a/b" but not "/dav/ab".
    QString base = folder;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    // A folder of "/" is chopped to nothing; every absolute path lies inside it.
    if (base.isEmpty())
        return path.startsWith(QLatin1Char('/'));
    return path == base || path.startsWith(base + QLatin1Char('/'));
}

} // namespace

// Splits before decoding, so an encoded slash can never act as a separator. "/dav//./My%20Docs/"
// has the segments "dav", "." and "My%20Docs" and comes out as "/dav/My Docs/".
Optional<QString> LsColXMLParser::decodeHref(const QString &href)
{
    QStringList segments;
    const auto rawSegments = href.splitRef(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QStringRef &raw : rawSegments) {
        if (raw == QLatin1String("."))
            continue;
        if (raw == QLatin1String(".."))
            return {};
        const QString segment = raw.contains(QLatin1Char('%')) ? QUrl::fromPercentEncoding(raw.toUtf8()) : raw.toString();
        // Tested again on the decoded text: "%2E%2E" passed the checks above and is ".." only now,
        // and "a%2Fb" would be one name that reads as two segments.
        if (segment == QLatin1String(".") || segment == QLatin1String("..") || segment.contains(QLatin1Char('/'))
            || segment.contains(QChar(0)))
            return {};
        segments.append(segment);
    }
    QString path = segments.join(QLatin1Char('/'));
    if (href.startsWith(QLatin1Char('/')))
        path.prepend(QLatin1Char('/'));
    // A final "/." names the folder itself, so "/a/." becomes "/a/". Where no segment is left, the
    // leading slash is already the whole path and gets no second one.
    const bool trailingSlash = href.endsWith(QLatin1Char('/')) || href.endsWith(QLatin1String("/."));
    if (trailingSlash && !segments.isEmpty())
        path += QLatin1Char('/');
    return path;
}

// sizes may be null; then the signals alone carry the results. A false return comes without
// directoryListingSubfolders or finishedWithoutError, but sizes may already hold entries.
bool LsColXMLParser::parse(const QByteArray &xml, QHash<QString, ExtraFolderInfo> *sizes, const QString &expectedPath)
{
    QXmlStreamReader reader(xml);
    // Lets the prefix "d" resolve to the DAV namespace even in a reply that does not declare it.
    reader.addExtraNamespaceDeclaration(QXmlStreamNamespaceDeclaration(QStringLiteral("d"), davNamespace));

    QStringList folders;
    QString currentHref;
    bool currentRejected = false;
    // Properties wait here until their propstat ends, because the status that decides whether they
    // count may come after the prop element.
    QMap<QString, QString> tmpProperties;
    QMap<QString, QString> goodProperties;
    bool goodPropstat = false;
    bool insidePropstat = false;
    bool insideProp = false;
    bool insideMultiStatus = false;

    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType type = reader.readNext();
        if (type != QXmlStreamReader::StartElement && type != QXmlStreamReader::EndElement)
            continue;
        const QStringRef name = reader.name();
        const bool isDav = reader.namespaceUri() == davNamespace;

        if (type == QXmlStreamReader::StartElement && isDav) {
            if (name == QLatin1String("href")) {
                const QString text = reader.readElementText();
                const Optional<QString> decoded = decodeHref(text);
                // A name that cannot be accepted costs only this entry, whereas an href outside
                // the listed folder, below, ends the whole parse.
                if (!decoded) {
                    qCWarning(lcLsColJob) << "Refusing listed entry with invalid name" << text;
                    currentRejected = true;
                    currentHref.clear();
                    continue;
                }
                if (!isInside(*decoded, expectedPath)) {
                    qCWarning(lcLsColJob) << "Invalid href" << *decoded << "expected starting with" << expectedPath;
                    _errorString = tr("Line %1: the entry \"%2\" is not inside the listed folder \"%3\"")
                                       .arg(reader.lineNumber())
                                       .arg(text, expectedPath);
                    return false;
                }
                currentHref = *decoded;
                continue;
            }
            if (name == QLatin1String("response"))
                continue;
            if (name == QLatin1String("propstat")) {
                insidePropstat = true;
                continue;
            }
            if (name == QLatin1String("status") && insidePropstat) {
                goodPropstat = reader.readElementText().startsWith(goodStatusPrefix);
                continue;
            }
            if (name == QLatin1String("prop")) {
                insideProp = true;
                continue;
            }
            if (name == QLatin1String("multistatus")) {
                insideMultiStatus = true;
                continue;
            }
        }

        // Apart from the DAV names handled above, elements directly inside prop arrive here
        // whatever their namespace. Nested ones do not, as the reader is moved to the property's
        // end tag first.
        if (type == QXmlStreamReader::StartElement && insidePropstat && insideProp) {
            // The href of a refused entry is empty, so its size or file id would otherwise be
            // stored under an empty key.
            if (currentRejected) {
                reader.skipCurrentElement();
                continue;
            }
            // Copied before readPropertyText() moves the reader on, since name only refers to the
            // reader's current token.
            const QString propertyName = name.toString();
            const QString text = readPropertyText(reader);
            // A folder's href still has the trailing slash the server sent, here and in the keys
            // of sizes. It is cut at the end of the response, so "/dav/a/" in this list is
            // reported as "/dav/a" by directoryListingIterated.
            if (propertyName == QLatin1String("resourcetype") && text.contains(QLatin1String("collection"))) {
                folders.append(currentHref);
            } else if (propertyName == QLatin1String("size")) {
                bool ok = false;
                // Empty or non-numeric text clears ok, and the entry's size is left as it was, -1
                // by default.
                const qint64 size = text.toLongLong(&ok);
                if (ok && sizes)
                    (*sizes)[currentHref].size = size;
            } else if (propertyName == QLatin1String("fileid")) {
                if (sizes)
                    (*sizes)[currentHref].fileId = text.toUtf8();
            }
            tmpProperties.insert(propertyName, text);
            continue;
        }

        if (type == QXmlStreamReader::EndElement && isDav) {
            if (name == QLatin1String("response")) {
                if (currentHref.endsWith(QLatin1Char('/')))
                    currentHref.chop(1);
                if (!currentRejected)
                    Q_EMIT directoryListingIterated(currentHref, goodProperties);
                currentHref.clear();
                currentRejected = false;
                goodProperties.clear();
            } else if (name == QLatin1String("propstat")) {
                insidePropstat = false;
                // With a 200 block holding the size and a 404 block holding the file id, the first
                // sets goodProperties and the second leaves them alone. Clearing after either
                // keeps one block's properties out of the next.
                if (goodPropstat)
                    goodProperties = tmpProperties;
                tmpProperties.clear();
                goodPropstat = false;
            } else if (name == QLatin1String("prop")) {
                insideProp = false;
            }
        }
    }

    if (reader.hasError()) {
        qCWarning(lcLsColJob) << "ERROR" << reader.errorString() << xml;
        _errorString = tr("Line %1, column %2: %3").arg(reader.lineNumber()).arg(reader.columnNumber()).arg(reader.errorString());
        return false;
    }
    // Well-formed XML of another kind gets this far without an error and would otherwise pass for
    // an empty folder.
    if (!insideMultiStatus) {
        qCWarning(lcLsColJob) << "ERROR no WebDAV response?" << xml;
        _errorString = tr("The reply holds no WebDAV multistatus element");
        return false;
    }
    Q_EMIT directoryListingSubfolders(folders);
    Q_EMIT finishedWithoutError();
    return true;
}

} // namespace SKV
