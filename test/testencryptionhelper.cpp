// SPDX-License-Identifier: GPL-2.0-or-later
// The encryption primitives and the encrypted file format, against fixed vectors and against
// the independent peers (test/common/e2epeer.py and the openssl command line).
#include "e2epeer.h"
#include "encryptionhelper.h"
#include "messagerecorder.h"
#include "testutils.h"

#include <QRegularExpression>
#include <QSslKey>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCodec>

#include <openssl/pem.h>

using namespace SKV;
using namespace SKV::Test;
using namespace SKV::EncryptionHelper;

namespace {

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

const QByteArray key0f = hex("000102030405060708090a0b0c0d0e0f");
const QByteArray iv1f = hex("101112131415161718191a1b1c1d1e1f");

QByteArray patterned(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char((i * 7 + i / 251) & 0xff);
    return data;
}

QByteArray flipByte(QByteArray data, int index)
{
    data[index] = char(data.at(index) ^ 0x01);
    return data;
}

// The same encrypted string with one byte of its sealed field changed.
QByteArray flipSealed(const QByteArray &encrypted, int index)
{
    QList<QByteArray> parts = splitCipherParts(encrypted);
    QByteArray sealed = QByteArray::fromBase64(parts.at(0));
    parts[0] = flipByte(sealed, index < 0 ? sealed.size() + index : index).toBase64();
    return parts.join('|');
}

} // namespace

class TestEncryptionHelper : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    QString _privatePem; // an RSA-2048 key pair and its public half, made with the openssl command line
    QString _publicPem;

    QString path(const QString &name) const { return _dir.filePath(name); }

    PKey loadKey(const QString &file, bool isPrivate)
    {
        MemoryBio bio;
        const QByteArray pem = readFile(file);
        BIO_write(bio, pem.constData(), pem.size());
        return isPrivate ? PKey::fromPemPrivateKey(bio) : PKey::fromPemPublicKey(bio);
    }

    QByteArray encryptFile(const QByteArray &key, const QByteArray &iv, const QByteArray &plain, QByteArray *tag = nullptr)
    {
        writeFile(path(QStringLiteral("plain")), plain);
        QFile in(path(QStringLiteral("plain"))), out(path(QStringLiteral("sealed")));
        QByteArray returned;
        if (!fileEncryption(key, iv, &in, &out, returned))
            return QByteArray("<failed>");
        if (tag)
            *tag = returned;
        return readFile(path(QStringLiteral("sealed")));
    }

    // Decrypts sealed bytes; the plaintext, or null on failure.
    QByteArray decryptFile(const QByteArray &key, const QByteArray &iv, const QByteArray &sealed)
    {
        writeFile(path(QStringLiteral("in")), sealed);
        QFile in(path(QStringLiteral("in"))), out(path(QStringLiteral("out")));
        if (!fileDecryption(key, iv, &in, &out))
            return QByteArray();
        const QByteArray plain = readFile(path(QStringLiteral("out")));
        return plain.isNull() ? QByteArray("") : plain;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("corvane.*.debug=true\ncorvane.e2e.debug=true\ncorvane.metadata.debug=true"));
        QVERIFY(_dir.isValid());
        _privatePem = path(QStringLiteral("private.pem"));
        _publicPem = path(QStringLiteral("public.pem"));
        QCOMPARE(runOpenssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", _privatePem}).exitCode, 0);
        QCOMPARE(runOpenssl({"pkey", "-in", _privatePem, "-pubout", "-out", _publicPem}).exitCode, 0);
        QCOMPARE(runE2ePeer({"pbkdf2", "x", "00", "1"}).exitCode, 0); // the peer runs at all
    }

    void cleanup() { setGeneratorFailureForTests(false); }

    void fixedVectors()
    {
        const QByteArray salt("salt");
        QCOMPARE(generatePassword(QStringLiteral("password"), salt, 1).toHex(),
                 QByteArray("0c60c80f961f0e71f3a9b524af6012062fe037a6e0f0eb94fe8fc46bdc637164"));
        QCOMPARE(generatePassword(QStringLiteral("password"), salt, 2).toHex(),
                 QByteArray("ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957cae93136266537a8d7bf4b76"));
        QCOMPARE(generatePassword(QStringLiteral("password"), salt, 4096).toHex(),
                 QByteArray("4b007901b765489abead49d926f721d065a429c12e463f6c4cd79401085b03db"));

        QCOMPARE(decryptStringSymmetric(key0f, "pNmhxR/1HLUBWk3QtXS8IClOm6v9+P4u|EBESExQVFhcYGRobHB0eHw=="), QByteArray("hello"));
        QCOMPARE(encryptFile(key0f, iv1f, "abc").toHex(), QByteArray("a4fc941dd3a86f9e79e9ae540fd987b60a8a40"));
        // A zero key and IV; a 12-byte IV would give 58e2fccefa7e3061367f1d57a4e7455a.
        QCOMPARE(encryptFile(QByteArray(16, '\0'), QByteArray(16, '\0'), "").toHex(),
                 QByteArray("e823b7f1a1d3f1a0462ebdb2cae3b350"));
    }

    void keyDerivationMatchesPeers_data()
    {
        QTest::addColumn<QString>("passphrase");
        QTest::newRow("mnemonic") << QStringLiteral("abandonabilityablezoo");
        QTest::newRow("non-ascii") << QStringLiteral("gr\u00fc\u00dfe\u20ac");
    }

    void keyDerivationMatchesPeers()
    {
        QFETCH(QString, passphrase);
        const QByteArray salt = hex("00ff10203040506070");
        const QByteArray expected = runE2ePeer({"pbkdf2", passphrase, QString::fromLatin1(salt.toHex()), "1024"}).output;
        QCOMPARE(generatePassword(passphrase, salt).toHex(), expected);

        const PeerResult kdf = runOpenssl({"kdf", "-keylen", "32", "-kdfopt", "digest:SHA1", "-kdfopt",
            "hexpass:" + QString::fromLatin1(passphrase.toUtf8().toHex()), "-kdfopt", "hexsalt:" + QString::fromLatin1(salt.toHex()),
            "-kdfopt", "iter:1024", "PBKDF2"});
        QCOMPARE(kdf.exitCode, 0);
        QCOMPARE(QByteArray(kdf.output).replace(':', "").toLower(), expected);

        // The key does not depend on the locale's 8-bit encoding.
        QTextCodec *previous = QTextCodec::codecForLocale();
        QTextCodec::setCodecForLocale(QTextCodec::codecForName("ISO-8859-1"));
        const QByteArray underLatin1 = generatePassword(passphrase, salt).toHex();
        QTextCodec::setCodecForLocale(previous);
        QCOMPARE(underLatin1, expected);
    }

    void stringsCrossThePeer_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("text") << QByteArray("{\"filename\":\"report.pdf\"}");
        QTest::newRow("binary") << patterned(300);
    }

    void stringsCrossThePeer()
    {
        QFETCH(QByteArray, data);
        const QByteArray key = generateRandom(16);
        const QString keyHex = QString::fromLatin1(key.toHex());

        const QByteArray ours = encryptStringSymmetric(key, data);
        const QList<QByteArray> parts = ours.split('|');
        QCOMPARE(parts.size(), 2);
        QCOMPARE(QByteArray::fromBase64(parts.at(1)).size(), 16);
        QCOMPARE(QByteArray::fromBase64(parts.at(0)).size(), data.toBase64().size() + 16);
        const PeerResult decrypted = runE2ePeer({"decrypt-string", keyHex, QString::fromLatin1(ours)});
        QCOMPARE(decrypted.exitCode, 0);
        QCOMPARE(QByteArray::fromBase64(decrypted.output), data);

        const PeerResult theirs = runE2ePeer({"encrypt-string", keyHex, QString::fromLatin1(data.toBase64())});
        QCOMPARE(theirs.exitCode, 0);
        QCOMPARE(decryptStringSymmetric(key, theirs.output), data);
    }

    void splitting_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QList<QByteArray>>("fields");
        QTest::newRow("bar") << QByteArray("YQ==|Yg==") << QList<QByteArray>{"YQ==", "Yg=="};
        QTest::newRow("old separator") << QByteArray("YWJjfA==ZGVm") << QList<QByteArray>{"YWJj", "ZGVm"};
        QTest::newRow("bar wins") << QByteArray("YWJjfA==|Yg==") << QList<QByteArray>{"YWJjfA==", "Yg=="};
        QTest::newRow("empty fields stay") << QByteArray("a||b|") << QList<QByteArray>{"a", "", "b", ""};
        QTest::newRow("one field") << QByteArray("abc") << QList<QByteArray>{"abc"};
    }

    void splitting()
    {
        QFETCH(QByteArray, input);
        QFETCH(QList<QByteArray>, fields);
        QCOMPARE(splitCipherParts(input), fields);
    }

    void oldSeparatorAndExtraFieldsDecrypt()
    {
        QCOMPARE(decryptStringSymmetric(key0f, "pNmhxR/1HLUBWk3QtXS8IClOm6v9+P4ufA==EBESExQVFhcYGRobHB0eHw=="), QByteArray("hello"));
        const QByteArray encrypted = encryptStringSymmetric(key0f, "payload");
        QCOMPARE(decryptStringSymmetric(key0f, encrypted + "|extra|more"), QByteArray("payload"));
    }

    void tamperedStringsFail_data()
    {
        const QByteArray secret("the secret plaintext");
        const QByteArray good = encryptStringSymmetric(key0f, secret);
        const QList<QByteArray> parts = good.split('|');
        const QByteArray sealed = QByteArray::fromBase64(parts.at(0));
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("message");
        QTest::newRow("flip at start") << key0f << flipSealed(good, 0) << "Tag did not match!";
        QTest::newRow("flip in middle") << key0f << flipSealed(good, 10) << "Tag did not match!";
        QTest::newRow("flip in tag") << key0f << flipSealed(good, -3) << "Tag did not match!";
        QTest::newRow("wrong key") << flipByte(key0f, 5) << good << "Tag did not match!";
        QTest::newRow("wrong iv") << key0f << QByteArray(parts.at(0) + '|' + flipByte(QByteArray::fromBase64(parts.at(1)), 0).toBase64())
                                  << "Tag did not match!";
        QTest::newRow("empty iv") << key0f << QByteArray(parts.at(0) + '|') << "Error setting IV size";
        QTest::newRow("15-byte tag") << key0f << QByteArray(sealed.left(sealed.size() - 1).toBase64() + '|' + parts.at(1))
                                     << "Tag did not match!";
        QTest::newRow("under 16 bytes") << key0f << QByteArray(sealed.left(15).toBase64() + '|' + parts.at(1)) << "Tag did not match!";
        QTest::newRow("one byte") << key0f << QByteArray(sealed.right(1).toBase64() + '|' + parts.at(1)) << "Tag did not match!";
        QTest::newRow("key of 15") << key0f.left(15) << good << "Refusing a key";
        QTest::newRow("key of 17") << QByteArray(key0f + 'x') << good << "Refusing a key";
        QTest::newRow("one field") << key0f << parts.at(0) << "Not enough parts found";
    }

    void tamperedStringsFail()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, input);
        QFETCH(QString, message);
        QStringList messages;
        MessageRecorder recorder(&messages);
        QCOMPARE(decryptStringSymmetric(key, input), QByteArray());
        QVERIFY2(!messages.filter(message).isEmpty(), qPrintable(messages.join('\n')));
    }

    void symmetricEncryptionRefusesBadKeys()
    {
        QCOMPARE(encryptStringSymmetric(key0f.left(15), "x"), QByteArray());
        QCOMPARE(encryptStringSymmetric(QByteArray(17, 'k'), "x"), QByteArray());
        QCOMPARE(encryptPrivateKey(QByteArray(16, 'k'), "pem", "salt"), QByteArray());
        QCOMPARE(decryptPrivateKey(QByteArray(31, 'k'), "a|b|c"), QByteArray());
    }

    void wrappedPrivateKeyCrossesThePeer()
    {
        const QString mnemonic = QStringLiteral("abandonabilityableaboutaboveabsentabsorbabstractabsurdabuseaccessaccident");
        const QByteArray pem = readFile(_privatePem);
        const QByteArray salt = generateRandom(40);
        const QByteArray key = generatePassword(mnemonic, salt);

        const QByteArray wrapped = encryptPrivateKey(key, pem, salt);
        const QList<QByteArray> parts = wrapped.split('|');
        QCOMPARE(parts.size(), 3);
        QCOMPARE(QByteArray::fromBase64(parts.at(1)).size(), 12);
        QCOMPARE(extractPrivateKeySalt(wrapped), salt);
        const PeerResult unwrapped = runE2ePeer({"unwrap-key", mnemonic, QString::fromLatin1(wrapped)});
        QCOMPARE(unwrapped.exitCode, 0);
        QCOMPARE(unwrapped.output, pem.trimmed());

        const PeerResult theirs = runE2ePeer({"wrap-key", mnemonic, QString::fromLatin1(salt.toHex()), _privatePem});
        QCOMPARE(theirs.exitCode, 0);
        QCOMPARE(decryptPrivateKey(generatePassword(mnemonic, extractPrivateKeySalt(theirs.output)), theirs.output), pem);

        // Without its salt field the key still unwraps, but the salt cannot be read.
        const QByteArray noSalt = parts.at(0) + '|' + parts.at(1);
        QCOMPARE(decryptPrivateKey(key, noSalt), pem);
        QStringList messages;
        MessageRecorder recorder(&messages);
        QCOMPARE(extractPrivateKeySalt(noSalt), QByteArray());
        QVERIFY(!messages.filter(QStringLiteral("Not enough parts found")).isEmpty());
    }

    void privateKeyToPemWritesPkcs8()
    {
        const QByteArray traditional = runOpenssl({"pkey", "-in", _privatePem, "-traditional"}).output;
        QVERIFY(traditional.contains("BEGIN RSA PRIVATE KEY"));
        const QByteArray pkcs8 = privateKeyToPem(traditional);
        QVERIFY(pkcs8.startsWith("-----BEGIN PRIVATE KEY-----"));
        QCOMPARE(pkcs8.trimmed(), readFile(_privatePem).trimmed());
        QCOMPARE(privateKeyToPem("not a key"), QByteArray());
    }

    void rsaCrossesThePeers_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("one byte") << QByteArray("k");
        QTest::newRow("metadata key") << QByteArray(QByteArray(16, 'm').toBase64().toBase64());
        QTest::newRow("141 bytes") << patterned(141);
    }

    void rsaCrossesThePeers()
    {
        QFETCH(QByteArray, data);
        const QByteArray privatePem = readFile(_privatePem);
        const PKey publicKey = loadKey(_publicPem, false);
        const PKey privateKey = loadKey(_privatePem, true);
        QVERIFY(publicKey && privateKey);

        // Key pointer: the data unchanged, out through openssl pkeyutl and the Python peer.
        const QByteArray ours = encryptStringAsymmetric(static_cast<EVP_PKEY *>(publicKey), data);
        QCOMPARE(QByteArray::fromBase64(ours).size(), 256);
        const QStringList oaep{"-pkeyopt", "rsa_padding_mode:oaep", "-pkeyopt", "rsa_oaep_md:sha256", "-pkeyopt", "rsa_mgf1_md:sha256"};
        const PeerResult pkeyutl = runOpenssl(QStringList{"pkeyutl", "-decrypt", "-inkey", _privatePem} + oaep,
                                              QByteArray::fromBase64(ours));
        QCOMPARE(pkeyutl.exitCode, 0);
        QCOMPARE(pkeyutl.raw, data);
        QCOMPARE(QByteArray::fromBase64(runE2ePeer({"rsa-decrypt", _privatePem, QString::fromLatin1(ours)}).output), data);

        // And back in.
        const PeerResult theirs = runE2ePeer({"rsa-encrypt", _publicPem, QString::fromLatin1(data.toBase64())});
        QCOMPARE(decryptStringAsymmetric(static_cast<EVP_PKEY *>(privateKey), QByteArray::fromBase64(theirs.output)), data);
        const PeerResult sealed = runOpenssl(QStringList{"pkeyutl", "-encrypt", "-pubin", "-inkey", _publicPem} + oaep, data);
        QCOMPARE(sealed.exitCode, 0);
        QCOMPARE(decryptStringAsymmetric(static_cast<EVP_PKEY *>(privateKey), sealed.raw), data);

        // Certificate-key overload: the base64 text of the data, paired with the PEM overload.
        const QSslKey sslKey(readFile(_publicPem), QSsl::Rsa, QSsl::Pem, QSsl::PublicKey);
        QVERIFY(!sslKey.isNull());
        const QByteArray viaSsl = encryptStringAsymmetric(sslKey, data);
        QCOMPARE(decryptStringAsymmetric(privatePem, viaSsl), data);
        QCOMPARE(QByteArray::fromBase64(runE2ePeer({"rsa-decrypt", _privatePem, QString::fromLatin1(viaSsl)}).output), data.toBase64());
    }

    void rsaFailuresReturnEmpty()
    {
        // A null key used to end the process; now it is an empty answer.
        QCOMPARE(encryptStringAsymmetric(static_cast<EVP_PKEY *>(nullptr), "data"), QByteArray());
        QCOMPARE(decryptStringAsymmetric(static_cast<EVP_PKEY *>(nullptr), "data"), QByteArray());
        QCOMPARE(encryptStringAsymmetric(QSslKey(), "data"), QByteArray());
        QCOMPARE(decryptStringAsymmetric(QByteArray(), "data"), QByteArray());
        const PKey publicKey = loadKey(_publicPem, false);
        QCOMPARE(encryptStringAsymmetric(static_cast<EVP_PKEY *>(publicKey), patterned(191)), QByteArray()); // over the OAEP capacity
        const QByteArray sealed = encryptStringAsymmetric(static_cast<EVP_PKEY *>(publicKey), "data");
        const PKey privateKey = loadKey(_privatePem, true);
        QCOMPARE(decryptStringAsymmetric(static_cast<EVP_PKEY *>(privateKey), flipByte(QByteArray::fromBase64(sealed), 100)), QByteArray());
    }

    void filesCrossThePeer_data()
    {
        QTest::addColumn<int>("size");
        QTest::newRow("0") << 0;
        QTest::newRow("1") << 1;
        QTest::newRow("1024") << 1024;
        QTest::newRow("1025") << 1025;
        QTest::newRow("200001") << 200001;
    }

    void filesCrossThePeer()
    {
        QFETCH(int, size);
        const QByteArray key = generateRandom(16), iv = generateRandom(16), plain = patterned(size);
        const QString keyHex = QString::fromLatin1(key.toHex()), ivHex = QString::fromLatin1(iv.toHex());
        QByteArray tag;
        const QByteArray sealed = encryptFile(key, iv, plain, &tag);
        QCOMPARE(sealed.size(), size + 16);
        QCOMPARE(tag, sealed.right(16));
        QCOMPARE(decryptFile(key, iv, sealed), plain);

        // The peer's AESGCM(key).encrypt(iv, plaintext, None) is the same file.
        const PeerResult theirs = runE2ePeer({"encrypt-file", keyHex, ivHex, path(QStringLiteral("plain")), path(QStringLiteral("theirs"))});
        QCOMPARE(theirs.exitCode, 0);
        QCOMPARE(readFile(path(QStringLiteral("theirs"))), sealed);
        QCOMPARE(theirs.output, tag.toHex());
        const PeerResult decrypted = runE2ePeer({"decrypt-file", keyHex, ivHex, path(QStringLiteral("sealed")), path(QStringLiteral("back"))});
        QCOMPARE(decrypted.exitCode, 0);
        QCOMPARE(readFile(path(QStringLiteral("back"))), plain);
    }

    void tamperedFilesFail_data()
    {
        const QByteArray plain = patterned(3000);
        const QByteArray sealed = encryptFile(key0f, iv1f, plain);
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("iv");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("message");
        QTest::newRow("flip at start") << key0f << iv1f << flipByte(sealed, 0) << "Could finalize decryption";
        QTest::newRow("flip in middle") << key0f << iv1f << flipByte(sealed, 1500) << "Could finalize decryption";
        QTest::newRow("flip in tag") << key0f << iv1f << flipByte(sealed, sealed.size() - 1) << "Could finalize decryption";
        QTest::newRow("wrong key") << flipByte(key0f, 0) << iv1f << sealed << "Could finalize decryption";
        QTest::newRow("wrong iv") << key0f << flipByte(iv1f, 0) << sealed << "Could finalize decryption";
        QTest::newRow("empty iv") << key0f << QByteArray() << sealed << "Could not set iv length";
        QTest::newRow("truncated") << key0f << iv1f << sealed.left(sealed.size() - 1) << "Could finalize decryption";
        QTest::newRow("empty input") << key0f << iv1f << QByteArray() << "Could not set expected e2EeTag";
        QTest::newRow("15 bytes") << key0f << iv1f << sealed.right(15) << "Could not set expected e2EeTag";
        QTest::newRow("key of 15") << key0f.left(15) << iv1f << sealed << "Refusing a key";
        QTest::newRow("key of 17") << QByteArray(key0f + 'x') << iv1f << sealed << "Refusing a key";
    }

    void tamperedFilesFail()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, iv);
        QFETCH(QByteArray, input);
        QFETCH(QString, message);
        QStringList messages;
        MessageRecorder recorder(&messages);
        QCOMPARE(decryptFile(key, iv, input), QByteArray());
        QVERIFY2(!messages.filter(message).isEmpty(), qPrintable(messages.join('\n')));
    }

    void fileEncryptionRefusesBadInput()
    {
        QCOMPARE(encryptFile(key0f.left(15), iv1f, "abc"), QByteArray("<failed>"));
        QCOMPARE(encryptFile(key0f, QByteArray(), "abc"), QByteArray("<failed>"));
        QFile missing(path(QStringLiteral("no/such/file"))), out(path(QStringLiteral("out")));
        QByteArray tag;
        QVERIFY(!fileEncryption(key0f, iv1f, &missing, &out, tag));
    }

    void streamingDecryption_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QList<int>>("chunks"); // sizes of all chunks but the last, which takes the rest
        QTest::newRow("whole") << 5000 << QList<int>{};
        QTest::newRow("1, 1000, rest") << 5000 << QList<int>{1, 1000};
        QTest::newRow("tag alone last") << 5000 << QList<int>{5000};
        QTest::newRow("many small") << 3000 << QList<int>{7, 13, 1024, 1025, 100, 1};
        QTest::newRow("empty file") << 0 << QList<int>{};
        QTest::newRow("large blocks") << 300000 << QList<int>{70000, 1, 100000};
    }

    void streamingDecryption()
    {
        QFETCH(int, size);
        QFETCH(QList<int>, chunks);
        const QByteArray plain = patterned(size);
        const QByteArray sealed = encryptFile(key0f, iv1f, plain);
        StreamingDecryptor decryptor(key0f, iv1f, quint64(sealed.size()));
        QVERIFY(decryptor.isInitialized());

        QByteArray result;
        int at = 0;
        for (int chunk : chunks) {
            const QByteArray part = decryptor.chunkDecryption(sealed.constData() + at, quint64(chunk));
            QCOMPARE(part, plain.mid(at, chunk)); // each call returns its own part
            QVERIFY(!decryptor.isFinished());
            result += part;
            at += chunk;
        }
        result += decryptor.chunkDecryption(sealed.constData() + at, quint64(sealed.size() - at));
        QVERIFY(decryptor.isFinished());
        QCOMPARE(result, plain);

        QStringList messages;
        MessageRecorder recorder(&messages);
        QCOMPARE(decryptor.chunkDecryption(sealed.constData(), 1), QByteArray());
        QVERIFY(!messages.filter(QStringLiteral("Decryption failed. Chunk is out of range!")).isEmpty());
    }

    void streamingFailures()
    {
        const QByteArray sealed = encryptFile(key0f, iv1f, patterned(2000));
        QStringList messages;
        MessageRecorder recorder(&messages);

        StreamingDecryptor shortLast(key0f, iv1f, quint64(sealed.size()));
        QVERIFY(!shortLast.chunkDecryption(sealed.constData(), quint64(sealed.size() - 10)).isEmpty());
        QCOMPARE(shortLast.chunkDecryption(sealed.constData() + sealed.size() - 10, 10), QByteArray());
        QVERIFY(!shortLast.isFinished());
        QVERIFY(!messages.filter(QStringLiteral("Decryption failed. Invalid input size: ")).isEmpty());

        const QByteArray tampered = flipByte(sealed, 500);
        StreamingDecryptor bad(key0f, iv1f, quint64(tampered.size()));
        QCOMPARE(bad.chunkDecryption(tampered.constData(), quint64(tampered.size())), QByteArray());
        QVERIFY(!bad.isFinished());
        QVERIFY(!messages.filter(QStringLiteral("Could finalize decryption")).isEmpty());

        StreamingDecryptor decryptor(key0f, iv1f, quint64(sealed.size()));
        QCOMPARE(decryptor.chunkDecryption(nullptr, 5), QByteArray());
        QCOMPARE(decryptor.chunkDecryption(sealed.constData(), 0), QByteArray());
        QCOMPARE(decryptor.chunkDecryption(sealed.constData(), quint64(sealed.size() + 1)), QByteArray());
        QVERIFY(!messages.filter(QStringLiteral("Decryption failed. Incorrect input!")).isEmpty());
        QVERIFY(!messages.filter(QStringLiteral("Decryption failed. Incorrect chunkSize!")).isEmpty());

        for (const auto &[key, iv, total] : {std::make_tuple(QByteArray(), iv1f, sealed.size()), std::make_tuple(key0f, QByteArray(), sealed.size()),
                                             std::make_tuple(key0f, iv1f, 0), std::make_tuple(key0f.left(15), iv1f, sealed.size())}) {
            StreamingDecryptor uninitialised(key, iv, quint64(total));
            QVERIFY(!uninitialised.isInitialized());
            QCOMPARE(uninitialised.chunkDecryption(sealed.constData(), quint64(sealed.size())), QByteArray());
        }
        QVERIFY(!messages.filter(QStringLiteral("Decryption failed. Decryptor is not initialized!")).isEmpty());
    }

    void randomValues()
    {
        QCOMPARE(generateRandom(0), QByteArray());
        QCOMPARE(generateRandom(40).size(), 40);
        QVERIFY(generateRandom(16) != generateRandom(16));
        const QByteArray name = generateRandomFilename();
        QCOMPARE(name.size(), 32);
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(QString::fromLatin1(name)).hasMatch());
        QVERIFY(name != generateRandomFilename());
    }

    void failsClosedWhenTheGeneratorFails()
    {
        setGeneratorFailureForTests(true);
        QCOMPARE(generateRandom(16), QByteArray());
        QCOMPARE(generatePassword(QStringLiteral("words"), "salt"), QByteArray());
        QCOMPARE(encryptStringSymmetric(key0f, "data"), QByteArray());
        QCOMPARE(encryptPrivateKey(QByteArray(32, 'k'), "pem", "salt"), QByteArray());
    }

    void nothingSecretIsLogged()
    {
        const QByteArray secret("VERY-SECRET-PLAINTEXT");
        const QString mnemonic = QStringLiteral("zebrazerozonezoo");
        const QByteArray pem = readFile(_privatePem);
        QStringList messages;
        {
            MessageRecorder recorder(&messages);
            const QByteArray encrypted = encryptStringSymmetric(key0f, secret);
            decryptStringSymmetric(key0f, encrypted);
            decryptStringSymmetric(key0f, flipSealed(encrypted, 0));
            const QByteArray salt = generateRandom(40);
            const QByteArray key = generatePassword(mnemonic, salt);
            const QByteArray wrapped = encryptPrivateKey(key, pem, salt);
            decryptPrivateKey(key, wrapped);
            extractPrivateKeySalt(wrapped);
            decryptStringAsymmetric(pem, encryptStringAsymmetric(QSslKey(readFile(_publicPem), QSsl::Rsa, QSsl::Pem, QSsl::PublicKey), secret));
            for (const QByteArray &field : encrypted.split('|') + wrapped.split('|')) {
                const QString text = messages.join('\n');
                QVERIFY(!text.contains(QString::fromLatin1(field)));
            }
        }
        const QString text = messages.join('\n');
        QVERIFY(!messages.isEmpty());
        QVERIFY(!text.contains(QString::fromLatin1(secret)));
        QVERIFY(!text.contains(QString::fromLatin1(secret.toBase64())));
        QVERIFY(!text.contains(mnemonic));
        QVERIFY(!text.contains(QStringLiteral("PRIVATE KEY")));
        QVERIFY(!text.contains(QString::fromLatin1(key0f.toHex())));
    }
};

QTEST_GUILESS_MAIN(TestEncryptionHelper)
#include "testencryptionhelper.moc"
