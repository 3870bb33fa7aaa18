// SPDX-License-Identifier: GPL-2.0-or-later
#include "encryptedsyncfixture.h"

#include "account.h"
#include "e2ekeys.h"
#include "e2epeer.h"
#include "encryptfolderjob.h"
#include "syncengine.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace SKV {
namespace Test {

// Prepares a sync whose account holds the shared test keys, and carries content between the server
// tree, the encryption endpoint and the Python peer. A test first gets an encrypted folder, either
// planted with metadata the peer wrote or encrypted by the client's own job. It can then read the
// stored metadata and files back through the peer, which checks the client's work without using
// the client's code.
EncryptedSyncFixture::EncryptedSyncFixture()
{
    sync.account()->setCapabilities(sync.server().capabilities().toVariantMap());
    E2eKeys::shared().install(sync.account());
    // The tests empty their one encrypted folder on purpose: the run goes on without asking.
    sync.setEngineSetup([](SyncEngine &engine) {
        // The engine is also the context object, so the connection ends with it.
        QObject::connect(&engine, &SyncEngine::aboutToRemoveAllFiles, &engine,
                         [](SyncFileItem::Direction, const std::function<void(bool)> &carryOn) { carryOn(false); });
    });
}

QString EncryptedSyncFixture::numericId(const QString &path)
{
    // The path must exist on the server, since the node found is dereferenced at once.
    return QString::number(sync.remote().find(path)->numericId);
}

bool EncryptedSyncFixture::makeEncryptedFolder(const QString &path, const QJsonObject &spec, const QByteArray &content)
{
    if (!sync.makeRemoteDir(path))
        return false;
    // A spec without "files" gives an empty array and so a folder without entries. An entry with
    // encryptedName "abc" in folder "enc" becomes the server file "enc/abc".
    const QJsonArray files = spec.value(QStringLiteral("files")).toArray();
    for (const QJsonValue &file : files) {
        if (!sync.writeRemote(path + QLatin1Char('/') + file[QStringLiteral("encryptedName")].toString(), content))
            return false;
    }
    sync.remote().find(path)->encrypted = true;
    // An empty document means that the peer failed, which the return value passes on.
    const QByteArray document = Test::peerMetadata(spec);
    endpoint.setMetadata(fileId(path), document);
    return !document.isEmpty();
}

bool EncryptedSyncFixture::encryptSyncedFolder(const QString &path)
{
    if (!sync.seedSyncedDir(path))
        return false;
    EncryptFolderJob job(sync.account(), &sync.journal(), path, fileId(path));
    // The spy has to be connected before start() to record the signal. Its first argument is the
    // job's status, so a job that ends with an error within the 10 seconds gives false, just as a
    // timeout does.
    QSignalSpy finished(&job, &EncryptFolderJob::finished);
    job.start();
    return finished.wait(10000) && finished.first().first().toInt() == EncryptFolderJob::Success;
}

QJsonObject EncryptedSyncFixture::peerMetadata(const QString &folder)
{
    return peerReadMetadata(endpoint.metadata(fileId(folder)));
}

QByteArray EncryptedSyncFixture::peerDecrypt(const QString &folder, const QString &encryptedName)
{
    // A missing file or failed metadata read yields an empty object along this chain, which the
    // other overload answers with an empty result.
    return peerDecrypt(folder, encryptedName, peerMetadata(folder).value(QStringLiteral("files")).toObject().value(encryptedName).toObject());
}

QByteArray EncryptedSyncFixture::peerDecrypt(const QString &folder, const QString &encryptedName, const QJsonObject &entry)
{
    const FileTree::Node *node = sync.remote().find(folder + QLatin1Char('/') + encryptedName);
    if (entry.isEmpty() || !node)
        return {};
    // Holds the encrypted input and the peer's plain output; both are deleted on return.
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in"));
    const QString out = dir.filePath(QStringLiteral("out"));
    QFile file(in);
    if (!file.open(QIODevice::WriteOnly) || file.write(node->content.toByteArray()) != node->content.size())
        return {};
    // Closing writes out the buffered bytes before the peer opens the file by name.
    file.close();
    // The tag the metadata names must be the file's own.
    if (node->content.toByteArray().right(16).toHex() != entry.value(QStringLiteral("tag")).toString().toLatin1())
        return {};
    const PeerResult result = runE2ePeer({QStringLiteral("decrypt-file"), entry.value(QStringLiteral("key")).toString(),
                                          entry.value(QStringLiteral("iv")).toString(), in, out});
    QFile plain(out);
    if (result.exitCode != 0 || !plain.open(QIODevice::ReadOnly))
        return {};
    // An encrypted empty file also gives an empty array, so emptiness alone does not prove a
    // failure.
    return plain.readAll();
}

QByteArray EncryptedSyncFixture::metadataReply(const QByteArray &document)
{
    // Unlike the free function of the same name, this reply also has the "meta" block with its
    // status.
    const QJsonObject meta{{QStringLiteral("status"), QStringLiteral("ok")}, {QStringLiteral("statuscode"), 200}, {QStringLiteral("message"), QStringLiteral("OK")}};
    const QJsonObject data{{QStringLiteral("meta-data"), QString::fromUtf8(document)}};
    return QJsonDocument(QJsonObject{{QStringLiteral("ocs"), QJsonObject{{QStringLiteral("meta"), meta}, {QStringLiteral("data"), data}}}}).toJson();
}

QStringList EncryptedSyncFixture::apiRequests()
{
    QStringList lines;
    // Requests outside the encryption API are skipped. For a POST to the base path plus "lock/12",
    // the base path is cut off and the part before the next slash kept, giving "POST lock" without
    // the id.
    for (const HttpRequest &request : sync.server().requests()) {
        if (request.path.startsWith(QLatin1String(E2eEndpoint::basePath)))
            lines << QString::fromLatin1(request.method) + QLatin1Char(' ')
                    + request.path.mid(int(qstrlen(E2eEndpoint::basePath))).section(QLatin1Char('/'), 0, 0);
    }
    return lines;
}

void EncryptedSyncFixture::addFault(const QByteArray &method, const QString &path, int status, int times, const QByteArray &body)
{
    ServerFault fault;
    fault.method = method;
    fault.path = path;
    fault.status = status;
    fault.times = times;
    fault.body = body;
    // Only a fault with a body declares a content type, and bodies given here are taken to be
    // JSON.
    if (!body.isEmpty())
        fault.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    sync.server().addFault(fault);
}

} // namespace Test
} // namespace SKV
