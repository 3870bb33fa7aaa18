// SPDX-License-Identifier: GPL-2.0-or-later
// The metadata of one encrypted folder with 10,000 entries: writing the document (wrap the
// key, encrypt every entry, checksum) and reading it (unwrap, decrypt every entry, checksum).
#include "account.h"
#include "clientsideencryption.h"
#include "encryptionhelper.h"
#include "foldermetadata.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace SKV;

namespace {
// Fills a FolderMetadata with made-up entries and times two directions: encryptedMetadata() on one
// filled object, and the constructor that reads such a document back from a JSON reply. Both use
// one shared account whose RSA key pair comes from the openssl command line. Account and entries
// are made before the timed loops, so key generation is not measured.
constexpr int entryCount = 10000;

AccountPtr benchAccount()
{
    static AccountPtr account = [] {
        AccountPtr a = Account::create();
        a->setCapabilities(QVariantMap{{QStringLiteral("end-to-end-encryption"),
                                        QVariantMap{{QStringLiteral("enabled"), true}, {QStringLiteral("api-version"), QStringLiteral("1.2")}}}});
        // The directory and the key file in it are deleted when this lambda returns; by then the
        // account holds both keys in memory.
        QTemporaryDir dir;
        const QString keyFile = dir.filePath(QStringLiteral("key.pem"));
        // Blocks until openssl ends. If it cannot run, there is no key file and the open below
        // stops the program.
        QProcess::execute(QStringLiteral("openssl"), {"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", keyFile});
        QFile file(keyFile);
        if (!file.open(QIODevice::ReadOnly))
            qFatal("no key pair");
        a->e2e()->_privateKey = file.readAll();
        QProcess pub;
        // The public key is derived from the same private key, so the read benchmark can unwrap
        // what the write wrapped.
        pub.start(QStringLiteral("openssl"), {"pkey", "-in", keyFile, "-pubout"});
        pub.waitForFinished();
        a->e2e()->_publicKey = QSslKey(pub.readAllStandardOutput(), QSsl::Rsa, QSsl::Pem, QSsl::PublicKey);
        a->e2e()->_mnemonic = QStringLiteral("abandon ability able about above absent absorb abstract absurd abuse access accident");
        return a;
    }();
    return account;
}

FolderMetadata filledMetadata()
{
    FolderMetadata metadata(benchAccount());
    for (int i = 0; i < entryCount; ++i) {
        EncryptedFile file;
        file.encryptedName = QString::fromLatin1(EncryptionHelper::generateRandomFilename());
        file.filename = QStringLiteral("file number %1.txt").arg(i);
        file.key = EncryptionHelper::generateRandom(16);
        file.initializationVector = EncryptionHelper::generateRandom(16);
        // No file content is encrypted here, so the tag is 16 random bytes, like the key and the
        // vector.
        file.authenticationTag = EncryptionHelper::generateRandom(16);
        file.mimetype = "text/plain";
        metadata.addEncryptedFile(file);
    }
    return metadata;
}

QByteArray reply(const QByteArray &document)
{
    // The document goes in as one string value, not as nested objects, so quotes inside it are
    // escaped.
    const QJsonObject data{{QStringLiteral("meta-data"), QString::fromUtf8(document)}};
    return QJsonDocument(QJsonObject{{QStringLiteral("ocs"), QJsonObject{{QStringLiteral("data"), data}}}}).toJson(QJsonDocument::Compact);
}

void BM_MetadataWrite(benchmark::State &state)
{
    const FolderMetadata metadata = filledMetadata();
    for (auto _ : state) {
        const QByteArray document = metadata.encryptedMetadata();
        if (document.isEmpty())
            state.SkipWithError("write failed");
        benchmark::DoNotOptimize(document);
    }
    state.counters["entries"] = entryCount;
}

void BM_MetadataRead(benchmark::State &state)
{
    // Reading depends on a working write: this input comes from the same call that
    // BM_MetadataWrite times.
    const QByteArray text = reply(filledMetadata().encryptedMetadata());
    for (auto _ : state) {
        const FolderMetadata metadata(benchAccount(), FolderMetadata::RequireV1_2, text, 200);
        if (!metadata.isMetadataSetup() || metadata.files().size() != entryCount)
            state.SkipWithError("read failed");
    }
    state.counters["entries"] = entryCount;
}
} // namespace

BENCHMARK(BM_MetadataWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MetadataRead)->Unit(benchmark::kMillisecond);
