// SPDX-License-Identifier: GPL-2.0-or-later
#include "propfindjob.h"

#include "davpropertybody.h"

#include <QBuffer>
#include <QDomDocument>
#include <QNetworkRequest>

namespace SKV {

namespace {

// Elements of a local name anywhere in the document, in document order, whatever the namespace.
QList<QDomElement> elementsByLocalName(const QDomDocument &document, const QString &localName)
{
    // Walks the tree without recursion. For a root a with children b and c it visits a, then b,
    // then c as the sibling of b, and then climbs back to a and stops.
    QList<QDomElement> result;
    QDomElement element = document.documentElement();
    while (!element.isNull()) {
        if (element.localName() == localName)
            result.append(element);
        QDomElement next = element.firstChildElement();
        // Depth first: a child, else the next sibling of this element or of its nearest ancestor.
        for (QDomElement up = element; next.isNull() && !up.isNull(); up = up.parentNode().toElement())
            next = up.nextSiblingElement();
        // Null once the climb has passed the root: the root's parent is the document, which
        // toElement() turns into a null element, and that ends the loop.
        element = next;
    }
    return result;
}

} // namespace

PropfindJob::PropfindJob(const AccountPtr &account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
}

void PropfindJob::start()
{
    if (_properties.isEmpty())
        qCWarning(lcPropfindJob) << "Propfind with no properties!";

    QNetworkRequest request;
    request.setPriority(QNetworkRequest::HighPriority);
    // Limits the answer to the item itself. Replies for children would be merged into the same map
    // and overwrite its values.
    request.setRawHeader("Depth", "0");

    QByteArray lines;
    for (const QByteArray &property : qAsConst(_properties))
        lines += DavPropertyBody::propfindLine(property, false);
    // A child of the job, so the body stays available after start() returns, while the request is
    // still being sent.
    auto buffer = new QBuffer(this);
    buffer->setData(DavPropertyBody::propfindBody(lines, false));
    buffer->open(QIODevice::ReadOnly);
    sendRequest("PROPFIND", makeDavUrl(path()), request, buffer);
    AbstractNetworkJob::start();
}

bool PropfindJob::finished()
{
    qCInfo(lcPropfindJob) << "PROPFIND of" << reply()->request().url() << "FINISHED WITH STATUS" << replyStatusString();

    const int httpCode = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Only 207 carries the property XML, so even a plain 200 is reported as an error. Without any
    // HTTP status the code is 0 and ends here too.
    if (httpCode != 207) {
        const QString location = httpCode == 302 ? QString::fromUtf8(reply()->rawHeader("Location")) : QString();
        qCWarning(lcPropfindJob) << "*not* successful, http result code is" << httpCode << location;
        Q_EMIT finishedWithError(reply());
        return true;
    }

    QDomDocument document;
    QString errorMessage;
    int errorLine = 0;
    int errorColumn = 0;
    // The second argument turns on namespace processing. Without it localName() is empty and the
    // searches by local name would find nothing. A 207 whose body does not parse is reported as an
    // error.
    if (!document.setContent(reply()->readAll(), true, &errorMessage, &errorLine, &errorColumn)) {
        qCWarning(lcPropfindJob) << "XML parser error: " << errorMessage << errorLine << errorColumn;
        Q_EMIT finishedWithError(reply());
        return true;
    }
    Q_EMIT result(processPropfindDomDocument(document));
    return true;
}

// Merges the children of each prop element into one map keyed by local name. The namespace is
// dropped, so two properties that differ only in it share a key, and the one later in the document
// wins.
QVariantMap PropfindJob::processPropfindDomDocument(const QDomDocument &document)
{
    QVariantMap values;
    if (!document.hasChildNodes())
        return values;
    for (const QDomElement &prop : elementsByLocalName(document, QStringLiteral("prop"))) {
        for (QDomElement child = prop.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
            const QString name = child.localName();
            // Both tag helpers search the whole document rather than this child, which fits a
            // reply that describes a single item.
            if (name == QLatin1String("tags"))
                values.insert(name, processTagsInPropfindDomDocument(document));
            else if (name == QLatin1String("system-tags"))
                values.insert(name, processSystemTagsInPropfindDomDocument(document));
            else
                values.insert(name, child.text());
        }
    }
    return values;
}

// Returns the tag texts in document order, duplicates included; the list is empty when there are
// none.
QStringList PropfindJob::processTagsInPropfindDomDocument(const QDomDocument &document)
{
    QStringList tags;
    for (const QDomElement &tag : elementsByLocalName(document, QStringLiteral("tag")))
        tags.append(tag.text());
    return tags;
}

// Turns each system-tag element into a map with its text under "tag" and its attributes under
// their local names. An element with the text Work and an attribute oc:id of 5 gives tag = Work
// and id = 5.
QVariantList PropfindJob::processSystemTagsInPropfindDomDocument(const QDomDocument &document)
{
    QVariantList tags;
    for (const QDomElement &tag : elementsByLocalName(document, QStringLiteral("system-tag"))) {
        QVariantMap entry;
        entry.insert(QStringLiteral("tag"), tag.text());
        const QDomNamedNodeMap attributes = tag.attributes();
        for (int i = 0; i < attributes.size(); ++i) {
            const QDomAttr attribute = attributes.item(i).toAttr();
            // Falls back to the full name for an attribute that has no local name, which would
            // otherwise be stored under an empty key.
            const QString name = attribute.localName().isEmpty() ? attribute.name() : attribute.localName();
            entry.insert(name, attribute.value());
        }
        tags.append(entry);
    }
    return tags;
}

} // namespace SKV
