// SPDX-License-Identifier: GPL-2.0-or-later
#include "foldermetadata.h"

#include "account.h"
#include "clientsideencryption.h"
#include "encryptionhelper.h"

#include <QCryptographicHash>
#include <QJsonDocument>

#include <algorithm>

namespace SKV {

namespace {
// Reads and writes the metadata document of an encrypted folder. Reading unwraps the metadata key
// with the account's private key, decrypts the entries with it and compares a checksum over the
// mnemonic, the entry names and the wrapped key. Writing reverses these steps with the public key.
// A successful read also replaces the metadata key with a fresh random one, so the next document
// is written under a different key than the one read. The constructors cannot return a failure;
// isMetadataSetup() tells whether the object is usable.
constexpr char folderMimeType[] = "httpd/unix-directory";
constexpr char legacyFolderMimeType[] = "inode/directory";

// Maps the legacy folder type to the current one, so that hasEntryLengths() has a single folder
// type to test. Other types pass through as UTF-8.
QByteArray normalizedMimeType(const QString &mimetype)
{
    const QByteArray type = mimetype.toUtf8();
    return type == legacyFolderMimeType ? QByteArray(folderMimeType) : type;
}

// The key must have the exact size, while the IV only has to be present. A folder may omit its
// tag, but a tag of another length is refused for folders too.
bool hasEntryLengths(const EncryptedFile &file)
{
    // A folder has no encrypted content, so its entry need not carry a tag.
    const bool tagOk = file.authenticationTag.size() == EncryptionHelper::tagSize
        || (file.mimetype == folderMimeType && file.authenticationTag.isEmpty());
    return file.key.size() == EncryptionHelper::symmetricKeySize && tagOk && !file.initializationVector.isEmpty();
}
} // namespace

FolderMetadata::FolderMetadata(const AccountPtr &account)
    : _account(account)
{
    qCInfo(lcCseMetadata) << "Setupping Empty Metadata";
    setupEmptyMetadata();
}

FolderMetadata::FolderMetadata(const AccountPtr &account, RequiredMetadataVersion requiredMetadataVersion, const QByteArray &metadata,
                               int statusCode)
    : _account(account)
    , _requiredMetadataVersion(requiredMetadataVersion)
{
    // Status 404 wins over whatever text came with it. With the default status of -1, the text
    // alone decides.
    if (metadata.isEmpty() || statusCode == 404) {
        qCInfo(lcCseMetadata) << "Setupping Empty Metadata";
        setupEmptyMetadata();
        return;
    }
    qCInfo(lcCseMetadata) << "Setting up existing metadata";
    setupExistingMetadata(metadata);
}

// The name comes out of a decrypted document and is later used as a local path component, so it
// must not lead elsewhere: "a/b" and ".." are refused, "..a" is accepted. A NUL would cut the path
// short in C calls.
bool FolderMetadata::isValidFileName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") && !name.contains(QLatin1Char('/'))
        && !name.contains(QChar(0));
}

// Without random bytes the key stays empty and isMetadataSetup() stays false.
void FolderMetadata::setupEmptyMetadata()
{
    qCDebug(lcCse) << "Settint up empty metadata";
    _metadataKey = EncryptionHelper::generateRandom(EncryptionHelper::symmetricKeySize);
    _isMetadataSetup = !_metadataKey.isEmpty();
}

// Each early return leaves _isMetadataSetup false and _metadataKey empty, so encryptedMetadata()
// then yields nothing.
void FolderMetadata::setupExistingMetadata(const QByteArray &metadata)
{
    const QJsonDocument reply = QJsonDocument::fromJson(metadata);
    // The document is JSON text stored as a string inside the JSON reply, hence the second parse.
    // A missing or mistyped level yields an empty object, which ends at the test for a missing
    // key.
    const QString documentText = reply.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toObject()
                                     .value(QLatin1String("meta-data")).toString();
    const QJsonObject document = QJsonDocument::fromJson(documentText.toUtf8()).object();
    const QJsonObject keySection = document.value(QLatin1String("metadata")).toObject();

    QByteArray metadataKey;
    // Kept in its wrapped form because the checksum covers this text and not the unwrapped key.
    const QByteArray wrappedKey = keySection.value(QLatin1String("metadataKey")).toString().toUtf8();
    if (!wrappedKey.isEmpty())
        metadataKey = unwrapKey(wrappedKey);

    bool migrated = false;
    if (metadataKey.isEmpty() && _requiredMetadataVersion == AllowLegacy) {
        qCDebug(lcCse) << "Migrating from v1.1 to v1.2";
        migrated = true;
        const QJsonObject keys = keySection.value(QLatin1String("metadataKeys")).toObject();
        if (keys.isEmpty()) {
            qCDebug(lcCse) << "Could not migrate. No metadata keys found!";
            return;
        }
        QStringList numbers = keys.keys();
        std::sort(numbers.begin(), numbers.end());
        metadataKey = unwrapKey(keys.value(numbers.last()).toString().toUtf8());
    }
    if (metadataKey.isEmpty()) {
        qCDebug(lcCse) << "Could not setup existing metadata with missing metadataKeys!";
        return;
    }

    _fileDrop = document.value(QLatin1String("filedrop")).toObject();
    // moveFromFileDropToFiles() takes entries out of _fileDrop; this copy lets fileDrop() still
    // return what the document held when it was read.
    _fileDropAsRead = _fileDrop;

    // QJsonObject iterates its members in ascending order of their names.
    const QJsonObject files = document.value(QLatin1String("files")).toObject();
    for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
        const QJsonObject entry = it.value().toObject();
        // The decrypted part carries the file key, plain name and MIME type; the tag and IV stand
        // beside it in the clear.
        const QByteArray json = decryptJsonObject(entry.value(QLatin1String("encrypted")).toString().toUtf8(), metadataKey);
        const EncryptedFile file = entryFromJson(json, it.key(), entry);
        // A skipped entry also drops out of the checksum, which hashes the names found in _files.
        if (file.filename.isEmpty()) {
            qCWarning(lcCse) << "skipping encrypted file" << it.key() << "metadata has an empty file name";
            continue;
        }
        _files.push_back(file);
    }

    // The check has to follow the loop, because computeMetadataKeyChecksum() takes the entry names
    // from _files.
    if (!migrated) {
        const QByteArray stored = keySection.value(QLatin1String("checksum")).toString().toUtf8();
        if (!checkMetadataKeyChecksum(wrappedKey, stored)) {
            qCInfo(lcCseMetadata) << "checksum comparison failed"
                                  << "server value" << stored << "client value" << computeMetadataKeyChecksum(wrappedKey);
            _files.clear();
            return;
        }
    }

    // The key that was read has served its purpose. The entries hold their own file keys, so a new
    // metadata key does not affect the file contents.
    _metadataKey = EncryptionHelper::generateRandom(EncryptionHelper::symmetricKeySize);
    _isMetadataSetup = !_metadataKey.isEmpty();
    _encryptedMetadataNeedUpdate = migrated;
}

// Serves both the files section and the file drop. Text that is not valid JSON parses to an empty
// object, so it ends up without a name as well.
EncryptedFile FolderMetadata::entryFromJson(const QByteArray &json, const QString &encryptedName, const QJsonObject &entry)
{
    const QJsonObject plain = QJsonDocument::fromJson(json).object();
    EncryptedFile file;
    file.encryptedName = encryptedName;
    file.authenticationTag = QByteArray::fromBase64(entry.value(QLatin1String("authenticationTag")).toString().toLatin1());
    file.initializationVector = QByteArray::fromBase64(entry.value(QLatin1String("initializationVector")).toString().toLatin1());
    file.key = QByteArray::fromBase64(plain.value(QLatin1String("key")).toString().toLatin1());
    file.mimetype = normalizedMimeType(plain.value(QLatin1String("mimetype")).toString());
    // Assigned to the entry last, since hasEntryLengths() looks at the tag, IV, key and MIME type
    // set above.
    const QString filename = plain.value(QLatin1String("filename")).toString();
    // A name that cannot be one local path component, or key material of the wrong size, makes
    // the entry unusable; it is left out like an entry without a name.
    if (isValidFileName(filename) && hasEntryLengths(file))
        file.filename = filename;
    else if (!filename.isEmpty())
        qCWarning(lcCse) << "Refusing a metadata entry with an unusable name or key material" << encryptedName;
    return file;
}

// Builds the document from _files and _fileDrop without changing either. It returns the whole
// document or nothing, so callers must test for empty before an upload.
QByteArray FolderMetadata::encryptedMetadata() const
{
    qCDebug(lcCse) << "Generating metadata";
    if (_metadataKey.isEmpty()) {
        qCDebug(lcCse) << "Metadata generation failed! Empty metadata key!";
        return {};
    }
    // Base64 goes inside the encryption; unwrapKey() undoes the two steps in the opposite order.
    const QByteArray wrappedKey = encryptData(_metadataKey.toBase64());
    if (wrappedKey.isEmpty()) {
        qCDebug(lcCse) << "Metadata generation failed! The metadata key could not be wrapped";
        return {};
    }
    const QJsonObject keySection{
        {QStringLiteral("version"), _account->capabilities().clientSideEncryptionVersion()},
        {QStringLiteral("metadataKey"), QString::fromLatin1(wrappedKey)},
        {QStringLiteral("checksum"), QString::fromLatin1(computeMetadataKeyChecksum(wrappedKey))},
    };

    QJsonObject files;
    for (const EncryptedFile &file : _files) {
        const QJsonObject plain{
            {QStringLiteral("key"), QString::fromLatin1(file.key.toBase64())},
            {QStringLiteral("filename"), file.filename},
            {QStringLiteral("mimetype"), QString::fromUtf8(file.mimetype)},
        };
        const QByteArray encrypted = encryptJsonObject(QJsonDocument(plain).toJson(QJsonDocument::Compact), _metadataKey);
        if (encrypted.isEmpty()) {
            // An entry without its encrypted part would break the checksum for every reader.
            qCDebug(lcCse) << "Metadata generation failed!";
            return {};
        }
        files.insert(file.encryptedName, QJsonObject{
                                             {QStringLiteral("encrypted"), QString::fromLatin1(encrypted)},
                                             {QStringLiteral("initializationVector"), QString::fromLatin1(file.initializationVector.toBase64())},
                                             {QStringLiteral("authenticationTag"), QString::fromLatin1(file.authenticationTag.toBase64())},
                                         });
    }

    QJsonObject document{{QStringLiteral("metadata"), keySection}};
    // Empty sections are left out; the reader takes a missing section for an empty one.
    if (!files.isEmpty())
        document.insert(QStringLiteral("files"), files);
    // Drop entries that have not been moved are written back, so they are still there for a later
    // attempt.
    if (!_fileDrop.isEmpty())
        document.insert(QStringLiteral("filedrop"), _fileDrop);
    return QJsonDocument(document).toJson(QJsonDocument::Indented);
}

// Replaces an entry with the same plain name, even if its encrypted name differs. The new entry
// goes to the end, which does not matter to the checksum because that sorts the names.
void FolderMetadata::addEncryptedFile(const EncryptedFile &file)
{
    const auto same = std::find_if(_files.begin(), _files.end(), [&](const EncryptedFile &f) { return f.filename == file.filename; });
    if (same != _files.end())
        _files.erase(same);
    _files.push_back(file);
}

// Matches by plain name alone; an unknown name changes nothing.
void FolderMetadata::removeEncryptedFile(const EncryptedFile &file)
{
    const auto same = std::find_if(_files.begin(), _files.end(), [&](const EncryptedFile &f) { return f.filename == file.filename; });
    if (same != _files.end())
        _files.erase(same);
}

void FolderMetadata::removeAllEncryptedFiles()
{
    _files.clear();
}

bool FolderMetadata::hasFileNamed(const QString &filename) const
{
    return std::any_of(_files.begin(), _files.end(), [&](const EncryptedFile &f) { return f.filename == filename; });
}

// True means there was a file drop, not that an entry was moved. Entries that cannot be decrypted
// or used, or whose name is taken, stay in _fileDrop.
bool FolderMetadata::moveFromFileDropToFiles()
{
    if (_fileDrop.isEmpty())
        return false;

    // The names are copied first because the loop removes members from _fileDrop.
    const QStringList names = _fileDrop.keys();
    for (const QString &name : names) {
        const QJsonObject entry = _fileDrop.value(name).toObject();
        // The decrypted key is still Base64 text. It is decoded below for the length test and once
        // more in decryptDataUsingKey().
        const QByteArray key = decryptData(entry.value(QLatin1String("encryptedKey")).toString().toLatin1());
        // This tag and IV belong to the entry's encrypted JSON; those of the file content are read
        // in entryFromJson().
        const QByteArray tag = entry.value(QLatin1String("encryptedTag")).toString().toLatin1();
        const QByteArray iv = entry.value(QLatin1String("encryptedInitializationVector")).toString().toLatin1();
        if (key.isEmpty() || tag.isEmpty() || iv.isEmpty() || QByteArray::fromBase64(key).size() != EncryptionHelper::symmetricKeySize) {
            qCDebug(lcCseMetadata) << "failed to decrypt filedrop entry" << name;
            continue;
        }
        const QByteArray json = decryptDataUsingKey(entry.value(QLatin1String("encrypted")).toString().toLatin1(), key, tag, iv);
        const EncryptedFile file = entryFromJson(json, name, entry);
        // Never two entries of one name: a dropped file named like an existing one waits.
        if (file.filename.isEmpty() || hasFileNamed(file.filename))
            continue;
        // Adding and removing go together, so that the file is not listed in both sections of the
        // next document.
        _files.push_back(file);
        _fileDrop.remove(name);
    }
    return true;
}

QByteArray FolderMetadata::encryptData(const QByteArray &data) const
{
    return EncryptionHelper::encryptStringAsymmetric(_account->e2e()->_publicKey, data);
}

QByteArray FolderMetadata::decryptData(const QByteArray &data) const
{
    const QByteArray plain = EncryptionHelper::decryptStringAsymmetric(_account->e2e()->_privateKey, data);
    if (plain.isEmpty()) {
        qCDebug(lcCse) << "ERROR. Could not decrypt the metadata key";
        return {};
    }
    return plain;
}

// A key of the wrong length becomes empty as well, so callers need just one test for failure.
QByteArray FolderMetadata::unwrapKey(const QByteArray &wrapped) const
{
    const QByteArray key = QByteArray::fromBase64(decryptData(wrapped));
    if (key.size() != EncryptionHelper::symmetricKeySize) {
        if (!key.isEmpty())
            qCDebug(lcCse) << "The metadata key has the wrong length";
        return {};
    }
    return key;
}

QByteArray FolderMetadata::encryptJsonObject(const QByteArray &obj, const QByteArray &pass) const
{
    return EncryptionHelper::encryptStringSymmetric(pass, obj);
}

QByteArray FolderMetadata::decryptJsonObject(const QByteArray &encryptedJsonBlob, const QByteArray &pass) const
{
    return EncryptionHelper::decryptStringSymmetric(pass, encryptedJsonBlob);
}

QByteArray FolderMetadata::decryptDataUsingKey(const QByteArray &data, const QByteArray &key, const QByteArray &authenticationTag,
                                               const QByteArray &initializationVector) const
{
    // The parts stay in Base64 and are joined as data, IV, tag, although the parameters list the
    // tag first. For "QQ==" the text begins "QQ==|", followed by the IV. Only the key is decoded
    // here.
    const QByteArray text = data + '|' + initializationVector + '|' + authenticationTag;
    const QByteArray plain = EncryptionHelper::decryptStringSymmetric(QByteArray::fromBase64(key), text);
    if (plain.isEmpty())
        qCDebug(lcCse) << "ERROR. Could not decrypt";
    return plain;
}

// Both the reader and the writer pass the wrapped key here. The result is hexadecimal SHA-256 over
// the mnemonic, the sorted encrypted names and that key.
QByteArray FolderMetadata::computeMetadataKeyChecksum(const QByteArray &metadataKey) const
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // remove() edits in place, so it works on a copy and leaves the account's mnemonic with its
    // spaces.
    hash.addData(QString(_account->e2e()->_mnemonic).remove(QLatin1Char(' ')).toUtf8());
    QStringList names;
    names.reserve(_files.size());
    for (const EncryptedFile &file : _files)
        names.push_back(file.encryptedName);
    // Sorting makes the result independent of the order of _files: entries "b" and "a" are hashed
    // as "a", "b".
    std::sort(names.begin(), names.end());
    for (const QString &name : qAsConst(names))
        hash.addData(name.toUtf8());
    hash.addData(metadataKey);
    return hash.result().toHex();
}

bool FolderMetadata::checkMetadataKeyChecksum(const QByteArray &metadataKey, const QByteArray &metadataKeyChecksum) const
{
    return computeMetadataKeyChecksum(metadataKey) == metadataKeyChecksum;
}

} // namespace SKV
