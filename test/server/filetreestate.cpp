// SPDX-License-Identifier: GPL-2.0-or-later
// Saving and restoring a FileTree as JSON, for the standalone server's data folder.
#include "filetree.h"

#include <QJsonArray>

namespace SKV {
namespace Test {

namespace {

// Turns a whole tree into one JSON document and back by recursing through the folders. Loading
// builds a separate set of nodes, checks each entry and collects the highest id; the first bad
// entry sets the error text, and null results carry it up through the recursion. Only a complete
// tree replaces _root, so a failed load changes nothing. The observer is not called in either
// direction.
QJsonObject nodeToJson(const FileTree::Node &node)
{
    QJsonObject json;
    json.insert(QStringLiteral("name"), node.name);
    json.insert(QStringLiteral("dir"), node.isDir);
    json.insert(QStringLiteral("mtime"), node.mtime);
    json.insert(QStringLiteral("etag"), QString::fromLatin1(node.etag));
    json.insert(QStringLiteral("id"), node.numericId);
    json.insert(QStringLiteral("fileId"), QString::fromLatin1(node.fileId));
    json.insert(QStringLiteral("permissions"), QString::fromLatin1(node.permissions));
    json.insert(QStringLiteral("checksums"), QString::fromLatin1(node.checksums));
    // Written only when set; a missing key reads back as false.
    if (node.encrypted)
        json.insert(QStringLiteral("encrypted"), true);
    if (node.isDir) {
        QJsonArray children;
        for (const auto &child : node.children)
            children.append(nodeToJson(*child.second));
        json.insert(QStringLiteral("children"), children);
    } else {
        // JSON strings hold text, so the bytes go in as base64. Content kept on disk is read in
        // here, which makes the document independent of that file.
        json.insert(QStringLiteral("content"), QString::fromLatin1(node.content.toByteArray().toBase64()));
    }
    return json;
}

// A slash would make the entry unreachable, as paths are split there, and "." and ".." are names
// that parentFor refuses too.
bool isPlainName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

std::unique_ptr<FileTree::Node> nodeFromJson(const QJsonObject &json, FileTree::Node *parent, qint64 *maxId, QString *error)
{
    auto node = std::make_unique<FileTree::Node>();
    node->name = json.value(QLatin1String("name")).toString();
    node->isDir = json.value(QLatin1String("dir")).toBool();
    // Set before any check, so that path() can name the entry in the error messages below.
    node->parent = parent;
    node->mtime = qint64(json.value(QLatin1String("mtime")).toDouble());
    node->etag = json.value(QLatin1String("etag")).toString().toLatin1();
    node->numericId = qint64(json.value(QLatin1String("id")).toDouble());
    node->fileId = json.value(QLatin1String("fileId")).toString().toLatin1();
    node->permissions = json.value(QLatin1String("permissions")).toString().toLatin1();
    node->checksums = json.value(QLatin1String("checksums")).toString().toLatin1();
    node->encrypted = json.value(QLatin1String("encrypted")).toBool();
    // Missing keys read as empty or 0, so this also catches entries without an ETag, file id or
    // numeric id. Only the root may have an empty name.
    if ((parent && !isPlainName(node->name)) || node->etag.isEmpty() || node->fileId.isEmpty() || node->numericId <= 0) {
        *error = QStringLiteral("bad entry \"%1\"").arg(node->name);
        return nullptr;
    }
    *maxId = std::max(*maxId, node->numericId);
    if (!node->isDir) {
        const QJsonValue content = json.value(QLatin1String("content"));
        // An empty file still has an empty string here; a missing or non-string value fails the
        // whole load.
        if (!content.isString()) {
            *error = QStringLiteral("file \"%1\" has no content").arg(node->path());
            return nullptr;
        }
        node->content = FileContent(QByteArray::fromBase64(content.toString().toLatin1()));
        return node;
    }
    for (const QJsonValue &childValue : json.value(QLatin1String("children")).toArray()) {
        // The child keeps a plain pointer to this node. It stays valid when the unique_ptr is
        // moved later, since that moves the ownership and not the node.
        auto child = nodeFromJson(childValue.toObject(), node.get(), maxId, error);
        if (!child)
            return nullptr;
        // Children come as an array, which can repeat a name; without this check the later entry
        // would silently replace the earlier one.
        if (node->children.count(child->name)) {
            *error = QStringLiteral("\"%1\" appears twice").arg(child->path());
            return nullptr;
        }
        const QString name = child->name;
        node->children[name] = std::move(child);
    }
    return node;
}

} // namespace

QJsonObject FileTree::toJson() const
{
    QJsonObject json;
    json.insert(QStringLiteral("nextId"), _nextId);
    json.insert(QStringLiteral("dataFingerprint"), QString::fromLatin1(dataFingerprint));
    json.insert(QStringLiteral("root"), nodeToJson(*_root));
    return json;
}

bool FileTree::fromJson(const QJsonObject &json, QString *error)
{
    const QJsonObject rootJson = json.value(QLatin1String("root")).toObject();
    if (rootJson.isEmpty() || !rootJson.value(QLatin1String("dir")).toBool()) {
        *error = QStringLiteral("no root folder");
        return false;
    }
    qint64 maxId = 0;
    auto root = nodeFromJson(rootJson, nullptr, &maxId, error);
    if (!root)
        return false;
    // Frees the old nodes, so pointers obtained from the tree before a successful load must not be
    // used afterwards.
    _root = std::move(root);
    // The stored value keeps ids of removed items from being reused: with highest id 7 and nextId
    // 10 the result is 10. If nextId is missing or too low, say 5, the highest id decides and
    // gives 8.
    _nextId = std::max(maxId + 1, qint64(json.value(QLatin1String("nextId")).toDouble()));
    dataFingerprint = json.value(QLatin1String("dataFingerprint")).toString().toLatin1();
    return true;
}

} // namespace Test
} // namespace SKV
