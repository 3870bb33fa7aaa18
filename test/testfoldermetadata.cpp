// SPDX-License-Identifier: GPL-2.0-or-later
// The encrypted folder metadata's reader and writer, checked against the Python peer's
// documents both ways.
#include "account.h"
#include "clientsideencryption.h"
#include "e2ekeys.h"
#include "encryptionhelper.h"
#include "foldermetadata.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace SKV;
using namespace SKV::Test;

namespace {
// These 32 hex digits decode to 16 bytes. The same text serves as key, IV and tag, and cutting it
// to 30 digits gives a 15-byte value for the rows about wrong lengths.
const QString hex16 = QStringLiteral("00112233445566778899aabbccddeeff");

// Describes one file for the peer to encrypt, with values that are valid unless a caller overrides
// them through with().
QJsonObject entry(const QString &encryptedName, const QString &filename, const QString &mimetype = QStringLiteral("text/plain"))
{
    return QJsonObject{{QStringLiteral("encryptedName"), encryptedName}, {QStringLiteral("filename"), filename},
                       {QStringLiteral("key"), hex16}, {QStringLiteral("iv"), hex16}, {QStringLiteral("tag"), hex16},
                       {QStringLiteral("mimetype"), mimetype}};
}

// Takes the object by value, so the caller's copy stays as it was. Since insert() replaces an
// existing member, this can override "tag" as well as add a new one such as "broken".
QJsonObject with(QJsonObject object, const QString &key, const QJsonValue &value)
{
    object.insert(key, value);
    return object;
}

// Builds the description that peerMetadata() turns into a document. The keys argument counts only
// when legacy is true, and an empty list then stands for the keys "0" and "1".
QJsonObject spec(const QJsonArray &files, bool legacy = false, const QJsonArray &keys = {})
{
    QJsonObject result{{QStringLiteral("files"), files}, {QStringLiteral("legacy"), legacy}};
    if (legacy)
        result.insert(QStringLiteral("keys"), keys.isEmpty() ? QJsonArray{QStringLiteral("0"), QStringLiteral("1")} : keys);
    return result;
}

// Sorts the names so that comparisons don't depend on the order in which files() returns them.
// QString compares by code unit, so "dir" comes before "ä b.txt": d is U+0064 and ä is U+00E4.
QStringList namesOf(const FolderMetadata &metadata)
{
    QStringList names;
    const auto files = metadata.files();
    for (const EncryptedFile &file : files)
        names << file.filename;
    names.sort();
    return names;
}

// Edits the document's text: the checksum, or an encrypted name.
QByteArray edited(const QByteArray &document, const std::function<void(QJsonObject &)> &edit)
{
    // QJsonObject keeps its members sorted by key and toJson() indents, so parsing and writing
    // again can change the text even when the edit does nothing.
    QJsonObject object = QJsonDocument::fromJson(document).object();
    edit(object);
    return QJsonDocument(object).toJson();
}
} // namespace

// The tests share one account, whose end-to-end keys come from E2eKeys. Documents come from the
// peer through peerMetadata(), and what FolderMetadata writes goes back to it through
// peerReadMetadata(), so neither direction is judged by our own code alone.
class TestFolderMetadata : public QObject
{
    Q_OBJECT

    AccountPtr _account;

    // Wraps the bare document in a server reply and reads it with status 200. Replies with another
    // status or no body have to be built by hand, as emptyReplies() does.
    FolderMetadata read(const QByteArray &document, FolderMetadata::RequiredMetadataVersion version = FolderMetadata::RequireV1_2)
    {
        return FolderMetadata(_account, version, metadataReply(document), 200);
    }

private Q_SLOTS:
    // If the shared keys are unusable, QVERIFY returns here and Qt Test runs none of the test
    // functions, so they never see a null account.
    void initTestCase()
    {
        QVERIFY(E2eKeys::shared().isValid());
        _account = Account::create();
        _account->setCapabilities(QVariantMap{{QStringLiteral("end-to-end-encryption"),
                                               QVariantMap{{QStringLiteral("enabled"), true}, {QStringLiteral("api-version"), QStringLiteral("1.2")}}}});
        E2eKeys::shared().install(_account);
    }

    // Qt Test calls this before each test function and each data row. The keys are installed again
    // because looselyTypedMnemonicGivesTheSameChecksum() overwrites the mnemonic on the shared
    // account.
    void init()
    {
        E2eKeys::shared().install(_account);
    }

    void reader_data()
    {
        QTest::addColumn<QByteArray>("document");
        // The required version travels as a plain int, and reader() casts it back to the enum.
        QTest::addColumn<int>("version");
        QTest::addColumn<bool>("setup");
        QTest::addColumn<bool>("needsUpdate");
        QTest::addColumn<QStringList>("names");

        const QJsonArray two{entry(QStringLiteral("e1"), QStringLiteral("ä b.txt")), entry(QStringLiteral("e2"), QStringLiteral("dir"), QStringLiteral("inode/directory"))};
        const QByteArray good = peerMetadata(spec(two));
        // Has to be in the sorted order that namesOf() produces, not in the order of the entries
        // above.
        const QStringList goodNames{QStringLiteral("dir"), QStringLiteral("ä b.txt")};
        const int legacyOk = FolderMetadata::AllowLegacy;
        const int v12 = FolderMetadata::RequireV1_2;
        QTest::newRow("version 1.2") << good << v12 << true << false << goodNames;
        QTest::newRow("version 1.2, legacy allowed") << good << legacyOk << true << false << goodNames;
        QTest::newRow("checksum differs") << edited(good, [](QJsonObject &d) {
            QJsonObject m = d[QStringLiteral("metadata")].toObject();
            m[QStringLiteral("checksum")] = QString(64, QLatin1Char('0'));
            // toObject() returned a copy, so the changed object has to be stored back or the edit
            // would be lost.
            d[QStringLiteral("metadata")] = m;
        }) << v12 << false << false << QStringList();
        // The same digits in another letter case are refused, so the checksum is compared exactly.
        QTest::newRow("upper-case checksum") << edited(good, [](QJsonObject &d) {
            QJsonObject m = d[QStringLiteral("metadata")].toObject();
            m[QStringLiteral("checksum")] = m[QStringLiteral("checksum")].toString().toUpper();
            d[QStringLiteral("metadata")] = m;
        }) << v12 << false << false << QStringList();
        QTest::newRow("encrypted name renamed") << edited(good, [](QJsonObject &d) {
            QJsonObject files = d[QStringLiteral("files")].toObject();
            // take() removes "e1" and hands over its value, which goes back unchanged under "e3".
            // Only the name differs, yet the whole document must be refused.
            files[QStringLiteral("e3")] = files.take(QStringLiteral("e1"));
            d[QStringLiteral("files")] = files;
        }) << v12 << false << false << QStringList();
        // The empty edit still passes the document through Qt's sorting and indenting, so this row
        // shows that the reader doesn't depend on the peer's member order or spacing.
        QTest::newRow("members reordered") << edited(good, [](QJsonObject &) {}) << v12 << true << false << goodNames;

        // As text "10" sorts before "2", as numbers after it, so choosing the last key gives a
        // different answer under each order.
        const QByteArray legacy = peerMetadata(spec(two, true, {QStringLiteral("10"), QStringLiteral("2")}));
        QTest::newRow("older form, key \"2\" sorts after \"10\"") << legacy << legacyOk << true << true << goodNames;
        QTest::newRow("older form refused") << legacy << v12 << false << false << QStringList();

        // One bad entry makes a version 1.2 document fail as a whole, even where the older form is
        // allowed. In the older form only that entry is dropped and "a" survives.
        const QJsonArray oneBroken{entry(QStringLiteral("e1"), QStringLiteral("a")), with(entry(QStringLiteral("e2"), QStringLiteral("b")), QStringLiteral("broken"), true)};
        QTest::newRow("undecryptable entry, version 1.2") << peerMetadata(spec(oneBroken)) << legacyOk << false << false << QStringList();
        QTest::newRow("undecryptable entry, older form") << peerMetadata(spec(oneBroken, true)) << legacyOk << true << true << QStringList{QStringLiteral("a")};

        QJsonArray hostile{entry(QStringLiteral("e0"), QStringLiteral("ok"))};
        // Names that could leave the folder, name the folder itself, or be empty or cut short at a
        // NUL. None may reach the list of files.
        const QStringList badNames{QStringLiteral("../x"), QStringLiteral("a/b"), QStringLiteral("."), QStringLiteral(".."), QString(), QStringLiteral("nul\u0000x")};
        // Gives each entry its own encrypted name, n0 to n5, because the document keys its files
        // by that name and equal ones would collide.
        for (int i = 0; i < badNames.size(); ++i)
            hostile.append(entry(QStringLiteral("n%1").arg(i), badNames.at(i)));
        hostile.append(with(entry(QStringLiteral("k"), QStringLiteral("short key")), QStringLiteral("key"), hex16.left(30)));
        hostile.append(with(entry(QStringLiteral("t"), QStringLiteral("short tag")), QStringLiteral("tag"), hex16.left(30)));
        // A folder's entry needs no tag: only its name and key are ever used.
        hostile.append(with(entry(QStringLiteral("d"), QStringLiteral("folder"), QStringLiteral("httpd/unix-directory")), QStringLiteral("tag"), QString()));
        // Of the ten entries only "ok" and the folder without a tag survive. The older form skips
        // the rest one by one and still counts as set up.
        QTest::newRow("unusable names and lengths skipped") << peerMetadata(spec(hostile, true)) << legacyOk << true << true
                                                            << QStringList{QStringLiteral("folder"), QStringLiteral("ok")};
        QTest::newRow("unusable names fail version 1.2") << peerMetadata(spec(hostile)) << v12 << false << false << QStringList();

        // The body is broken but not empty, since an empty body is accepted as new metadata in
        // emptyReplies().
        QTest::newRow("not JSON") << QByteArray("{") << legacyOk << false << false << QStringList();
    }

    void reader()
    {
        QFETCH(QByteArray, document);
        QFETCH(int, version);
        QFETCH(bool, setup);
        QFETCH(bool, needsUpdate);
        QFETCH(QStringList, names);
        // An empty document would mean the peer or an edit produced nothing, and the rows that
        // expect a refusal could then pass for the wrong reason.
        QVERIFY(!document.isEmpty());
        const FolderMetadata metadata = read(document, FolderMetadata::RequiredMetadataVersion(version));
        QCOMPARE(metadata.isMetadataSetup(), setup);
        QCOMPARE(metadata.encryptedMetadataNeedUpdate(), needsUpdate);
        // Refused documents expect an empty list here, so a failed read must not leave some of its
        // entries behind.
        QCOMPARE(namesOf(metadata), names);
        // Metadata that failed to load must write nothing, otherwise a caller could replace the
        // folder's real metadata with an empty document.
        QCOMPARE(metadata.encryptedMetadata().isEmpty(), !setup);
    }

    void readerTakesEntryFields()
    {
        const FolderMetadata metadata = read(peerMetadata(spec({entry(QStringLiteral("e2"), QStringLiteral("dir"), QStringLiteral("inode/directory"))})));
        QCOMPARE(metadata.files().size(), 1);
        const EncryptedFile file = metadata.files().first();
        QCOMPARE(file.encryptedName, QStringLiteral("e2"));
        QCOMPARE(file.key.toHex(), hex16.toLatin1());
        QCOMPARE(file.initializationVector.toHex(), hex16.toLatin1());
        QCOMPARE(file.authenticationTag.toHex(), hex16.toLatin1());
        // The peer wrote "inode/directory"; the reader turns it into the one folder type used on
        // our side.
        QCOMPARE(file.mimetype, QByteArray("httpd/unix-directory"));
    }

    void emptyReplies()
    {
        // No reply at all, an empty body with 200, and a 404 must all start as new, usable
        // metadata. The 404 does so although its body isn't empty.
        for (const FolderMetadata &metadata : {FolderMetadata(_account), FolderMetadata(_account, FolderMetadata::RequireV1_2, QByteArray(), 200),
                                               FolderMetadata(_account, FolderMetadata::RequireV1_2, "{\"ocs\":{}}", 404)}) {
            QVERIFY(metadata.isMetadataSetup());
            QVERIFY(metadata.files().isEmpty());
            const QByteArray document = metadata.encryptedMetadata();
            // With no entries, neither "files" nor "filedrop" is written, not even as an empty
            // object.
            QCOMPARE(QJsonDocument::fromJson(document).object().keys(), QStringList{QStringLiteral("metadata")});
            const QJsonObject peer = peerReadMetadata(document);
            QCOMPARE(peer.value(QStringLiteral("checksumOk")).toBool(), true);
            QCOMPARE(peer.value(QStringLiteral("version")).toDouble(), 1.2);
        }
    }

    void peerReadsWhatIsWritten()
    {
        FolderMetadata metadata(_account);
        EncryptedFile file;
        file.encryptedName = QString::fromLatin1(EncryptionHelper::generateRandomFilename());
        file.filename = QStringLiteral("Résumé ✓.txt");
        file.key = EncryptionHelper::generateRandom(16);
        file.initializationVector = EncryptionHelper::generateRandom(16);
        file.authenticationTag = EncryptionHelper::generateRandom(16);
        file.mimetype = "text/plain";
        metadata.addEncryptedFile(file);
        // Copies the file so that key, IV and tag are already filled in, then changes only what
        // makes it a separate folder entry.
        EncryptedFile folder = file;
        folder.encryptedName = QStringLiteral("0123");
        folder.filename = QStringLiteral("sub");
        folder.mimetype = "httpd/unix-directory";
        metadata.addEncryptedFile(folder);

        const QByteArray document = metadata.encryptedMetadata();
        const QJsonObject peer = peerReadMetadata(document);
        QCOMPARE(peer.value(QStringLiteral("checksumOk")).toBool(), true);
        // This local hides the member function read() for the rest of the test, which is why the
        // calls below go through this->.
        const QJsonObject read = peer.value(QStringLiteral("files")).toObject().value(file.encryptedName).toObject();
        QCOMPARE(read.value(QStringLiteral("filename")).toString(), file.filename);
        QCOMPARE(read.value(QStringLiteral("key")).toString().toLatin1(), file.key.toHex());
        QCOMPARE(read.value(QStringLiteral("iv")).toString().toLatin1(), file.initializationVector.toHex());
        QCOMPARE(read.value(QStringLiteral("tag")).toString().toLatin1(), file.authenticationTag.toHex());
        QCOMPARE(peer.value(QStringLiteral("files")).toObject().value(QStringLiteral("0123")).toObject().value(QStringLiteral("mimetype")).toString(),
                 QStringLiteral("httpd/unix-directory"));

        // Read back, the metadata key is new each time, and written again it still checks out.
        const FolderMetadata first = this->read(document);
        const FolderMetadata second = this->read(document);
        QCOMPARE(namesOf(first), (QStringList{QStringLiteral("Résumé ✓.txt"), QStringLiteral("sub")}));
        const QByteArray again = first.encryptedMetadata();
        QVERIFY(QJsonDocument::fromJson(again)[QStringLiteral("metadata")][QStringLiteral("metadataKey")]
                != QJsonDocument::fromJson(second.encryptedMetadata())[QStringLiteral("metadata")][QStringLiteral("metadataKey")]);
        QCOMPARE(peerReadMetadata(again).value(QStringLiteral("checksumOk")).toBool(), true);
    }

    void looselyTypedMnemonicGivesTheSameChecksum()
    {
        // Upper-cases the mnemonic and turns each single space into a space, a tab and two spaces.
        // Normalizing has to undo both.
        _account->e2e()->_mnemonic = ClientSideEncryption::normalizedMnemonic(QString::fromLatin1(E2eKeys::mnemonic).toUpper().replace(
            QLatin1Char(' '), QStringLiteral(" \t  ")));
        const QByteArray document = FolderMetadata(_account).encryptedMetadata();
        QCOMPARE(_account->e2e()->_mnemonic, QString::fromLatin1(E2eKeys::mnemonic));
        QCOMPARE(peerReadMetadata(document).value(QStringLiteral("checksumOk")).toBool(), true);
    }

    void writerFailsWhole()
    {
        FolderMetadata metadata(_account);
        EncryptedFile file;
        file.encryptedName = QStringLiteral("e1");
        file.filename = QStringLiteral("a");
        metadata.addEncryptedFile(file);
        // The failure switch outlives this test, so it is turned off before the QVERIFY below. A
        // failing check returns at once and would leave the generator broken for later tests.
        EncryptionHelper::setGeneratorFailureForTests(true);
        const QByteArray document = metadata.encryptedMetadata();
        EncryptionHelper::setGeneratorFailureForTests(false);
        // When random data can't be had, the result is empty rather than a document that lacks
        // some of its parts.
        QVERIFY(document.isEmpty());
    }

    void fileDropMove()
    {
        QJsonObject drops = spec({entry(QStringLiteral("e1"), QStringLiteral("existing"))});
        // Only d1 can move: d2 is encrypted with a foreign key, d3 has the name of a file already
        // present, and d4 has a name that leaves the folder.
        drops.insert(QStringLiteral("filedrop"), QJsonArray{entry(QStringLiteral("d1"), QStringLiteral("dropped"), QStringLiteral("inode/directory")),
                                                            with(entry(QStringLiteral("d2"), QStringLiteral("foreign")), QStringLiteral("foreignKey"), true),
                                                            entry(QStringLiteral("d3"), QStringLiteral("existing")),
                                                            entry(QStringLiteral("d4"), QStringLiteral("../escape"))});
        FolderMetadata metadata = read(peerMetadata(drops), FolderMetadata::AllowLegacy);
        QVERIFY(metadata.isMetadataSetup());
        QVERIFY(metadata.isFileDropPresent());
        // Returns true although three of the four drops stay behind; one moved entry is enough.
        QVERIFY(metadata.moveFromFileDropToFiles());
        QCOMPARE(namesOf(metadata), (QStringList{QStringLiteral("dropped"), QStringLiteral("existing")}));
        // The moved entry is appended after the existing file, and its folder type is converted
        // just as for ordinary entries.
        QCOMPARE(metadata.files().last().mimetype, QByteArray("httpd/unix-directory"));
        // fileDrop() still lists d1 after the move. It is missing only from the document written
        // below, so this list can't tell which drops are still waiting.
        QCOMPARE(metadata.fileDrop().keys(), (QStringList{QStringLiteral("d1"), QStringLiteral("d2"), QStringLiteral("d3"), QStringLiteral("d4")}));

        const QJsonObject peer = peerReadMetadata(metadata.encryptedMetadata());
        QCOMPARE(peer.value(QStringLiteral("checksumOk")).toBool(), true);
        // The drops that couldn't be moved are written out again, so they aren't lost when the new
        // document replaces the old one.
        QCOMPARE(peer.value(QStringLiteral("filedrop")).toArray(), (QJsonArray{QStringLiteral("d2"), QStringLiteral("d3"), QStringLiteral("d4")}));
        QCOMPARE(peer.value(QStringLiteral("files")).toObject().keys(), (QStringList{QStringLiteral("d1"), QStringLiteral("e1")}));

        // Without any drops there is nothing to move, and the call reports false.
        FolderMetadata none = read(peerMetadata(spec({})));
        QVERIFY(!none.moveFromFileDropToFiles());
    }
};

// Runs the tests under QCoreApplication, so no display is needed. The moc output is included below
// because the Q_OBJECT class is defined in this source file rather than in a header.
QTEST_GUILESS_MAIN(TestFolderMetadata)
#include "testfoldermetadata.moc"
