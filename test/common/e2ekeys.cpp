// SPDX-License-Identifier: GPL-2.0-or-later
#include "e2ekeys.h"

#include "account.h"
#include "clientsideencryption.h"
#include "e2epeer.h"
#include "testutils.h"

#include <QJsonDocument>
#include <QTemporaryFile>
#include <QTemporaryDir>

namespace SKV {
namespace Test {

// Makes an RSA key pair with openssl and uses it to pass metadata documents through the Python
// peer. The constructor runs once, on the first call of shared(); the private key stays on disk as
// well as in memory, because the peer takes it by file name. The peer helpers put their input into
// a temporary file and turn a failed run into an empty result.
E2eKeys::E2eKeys()
{
    // Static, so that key.pem outlasts this constructor and is there for each later peer run; the
    // folder goes when the process exits.
    static QTemporaryDir dir;
    _dir = dir.path();
    const QString keyFile = privateKeyFile();
    // On failure both keys stay empty, which is what isValid() tests.
    if (runOpenssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", keyFile}).exitCode != 0)
        return;
    _privateKey = readFile(keyFile);
    // The untrimmed output keeps the PEM text as openssl wrote it, final newline included.
    _publicKey = runOpenssl({"pkey", "-in", keyFile, "-pubout"}).raw;
}

const E2eKeys &E2eKeys::shared()
{
    static const E2eKeys keys;
    return keys;
}

bool E2eKeys::isValid() const
{
    return !_privateKey.isEmpty() && !_publicKey.isEmpty();
}

QString E2eKeys::privateKeyFile() const
{
    return _dir + QStringLiteral("/key.pem");
}

QByteArray E2eKeys::privateKey() const
{
    return _privateKey;
}

QByteArray E2eKeys::publicKey() const
{
    return _publicKey;
}

void E2eKeys::install(const AccountPtr &account) const
{
    account->e2e()->_privateKey = _privateKey;
    account->e2e()->_publicKey = QSslKey(_publicKey, QSsl::Rsa, QSsl::Pem, QSsl::PublicKey);
    account->e2e()->_mnemonic = QString::fromLatin1(mnemonic);
}

namespace {
PeerResult peerOnFile(const QString &command, const QByteArray &content)
{
    QTemporaryFile file;
    // Without the flush the peer, a separate process, could read a file still missing buffered
    // bytes.
    if (!file.open() || file.write(content) != content.size() || !file.flush())
        return {};
    const E2eKeys &keys = E2eKeys::shared();
    return runE2ePeer({command, keys.privateKeyFile(), QString::fromLatin1(E2eKeys::mnemonic), file.fileName()});
}
} // namespace

QByteArray peerMetadata(const QJsonObject &spec)
{
    const PeerResult result = peerOnFile(QStringLiteral("write-metadata"), QJsonDocument(spec).toJson());
    return result.exitCode == 0 ? result.output : QByteArray();
}

QJsonObject peerReadMetadata(const QByteArray &document)
{
    const PeerResult result = peerOnFile(QStringLiteral("read-metadata"), document);
    return result.exitCode == 0 ? QJsonDocument::fromJson(result.output).object() : QJsonObject();
}

QByteArray metadataReply(const QByteArray &document)
{
    // The document is embedded as a JSON string, not as a nested object, so a reader has to parse
    // it a second time.
    const QJsonObject data{{QStringLiteral("meta-data"), QString::fromUtf8(document)}};
    const QJsonObject ocs{{QStringLiteral("data"), data}};
    return QJsonDocument(QJsonObject{{QStringLiteral("ocs"), ocs}}).toJson(QJsonDocument::Compact);
}

} // namespace Test
} // namespace SKV
