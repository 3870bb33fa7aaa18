// SPDX-License-Identifier: GPL-2.0-or-later
#include "clientsideencryption.h"

#include "account.h"
#include "clientsideencryptionjobs.h"
#include "creds/abstractcredentials.h"
#include "encryptionhelper.h"
#include "jsonapijob.h"
#include "keychainjob.h"
#include "passphraseprompt.h"
#include "theme.h"
#include "utility.h"
#include "wordlist.h"

#include <QJsonObject>
#include <QRegularExpression>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace SKV {

namespace {

constexpr int httpOk = 200;
constexpr int httpNotFound = 404;
constexpr int rsaKeyBits = 2048;
constexpr int mnemonicWordCount = 12;
// Used only when wrapping a key. Unwrapping takes the salt out of the stored text with
// extractPrivateKeySalt().
constexpr int privateKeySaltSize = 40;
constexpr int keyCheckBytes = 64;
// Name of the dynamic property that carries the account from readEntry() to accountOf(); both must
// use the same one.
const char accountProperty[] = "account";

// The fixed part of the signing request's subject; only the common name carries the user.
const struct
{
    const char *field;
    const char *value;
} csrSubject[] = {{"C", "DE"}, {"ST", "Berlin"}, {"L", "Berlin"}, {"O", "Vantora"}};

// A missing member yields an empty object at each step, so a malformed reply shows up in the
// callers as an empty string, not as a failure here.
QJsonObject ocsData(const QJsonDocument &json)
{
    return json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject();
}

// The passphrase behind a mnemonic: the words run together, lower case.
QString passphraseOf(const QString &mnemonic)
{
    // "Apple  River" and "apple river" both give "appleriver". encryptPrivateKey() and
    // decryptPrivateKey() derive their password from this form, so a change here would lock out
    // keys that are already stored.
    return ClientSideEncryption::normalizedMnemonic(mnemonic).remove(QLatin1Char(' '));
}

void writePemToBio(BIO *bio, const QByteArray &pem)
{
    BIO_write(bio, pem.constData(), pem.size());
}

} // namespace

ClientSideEncryption::ClientSideEncryption() = default;

// The public key is not counted, which is why forgetSensitiveData() clears it separately.
bool ClientSideEncryption::sensitiveDataRemaining() const
{
    return !_privateKey.isEmpty() || !_certificate.isNull() || !_mnemonic.isEmpty();
}

// Lower-cases the text and leaves one space between words, so "  Apple\tRiver " becomes "apple
// river". Text made only of white space becomes empty, which mnemonicKeyFetched() treats as a
// missing mnemonic.
QString ClientSideEncryption::normalizedMnemonic(const QString &text)
{
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
    return text.toLower().split(whiteSpace, Qt::SkipEmptyParts).join(QLatin1Char(' '));
}

// Starts one sequence of asynchronous steps. The keychain is read first, in the order certificate,
// private key, mnemonic; the first entry that is missing or unusable sends the sequence to the
// server instead. There the certificate is fetched, or a key pair is generated, and then checked
// against the server's key before the private key is unlocked or stored. Each path finishes in
// endSequence(), and a call made while a sequence runs starts nothing new.
void ClientSideEncryption::initialize(const AccountPtr &account)
{
    if (_sequenceRunning) {
        qCInfo(lcCse) << "Initialization already running; its end answers this call too";
        return;
    }
    _sequenceRunning = true;
    _certificateRestarts = 0;
    qCInfo(lcCse) << "Initializing";
    if (!account->capabilities().clientSideEncryptionAvailable()) {
        qCInfo(lcCse) << "No Client side encryption available on server.";
        endSequence();
        return;
    }
    fetchFromKeyChain(account);
}

void ClientSideEncryption::endSequence(bool isNewMnemonicGenerated)
{
    if (!_sequenceRunning)
        return;
    // Cleared before the signal, so that a slot connected to initializationFinished() can call
    // initialize() again at once.
    _sequenceRunning = false;
    // Any end but one that reads the keys again later: the keychain answered, or is not needed.
    if (!_keychainRetry.isScheduled())
        _keychainRetry.reset();
    Q_EMIT initializationFinished(isNewMnemonicGenerated);
}

QString ClientSideEncryption::keychainUnansweredText()
{
    return tr("The keychain did not answer (it may be locked or busy); the encryption keys are read from it again shortly.");
}

// Returns true when it has ended the sequence, and the caller must then return without going on to
// the server. An unanswered read is not a missing entry: treating it as one could ask the user for
// the mnemonic, or generate keys, although the keychain holds a full set.
bool ClientSideEncryption::endedUnanswered(const AccountPtr &account, const KeychainJob *job)
{
    if (!KeychainReadRetry::leftUnanswered(job))
        return false;
    qCWarning(lcCse) << "The keychain did not answer a read of the keys:" << job->errorString();
    // Keys read before stay; a set this read left half read is not used.
    if (_privateKey.isEmpty() || _mnemonic.isEmpty()) {
        clearKeys();
        const QWeakPointer<Account> weak = account.toWeakRef();
        // Has to be scheduled before endSequence() below, which resets a retry that is not
        // scheduled. The weak pointer keeps a waiting retry from holding the account alive; if the
        // account is gone by then, nothing happens.
        _keychainRetry.schedule([this, weak] {
            if (const AccountPtr account = weak.toStrongRef())
                initialize(account);
        });
    }
    endSequence();
    return true;
}

// Drops the certificate and both keys together, so that no half of a mismatched set is left
// behind. The mnemonic is not touched.
void ClientSideEncryption::clearKeys()
{
    _certificate = QSslCertificate();
    _publicKey = QSslKey();
    _privateKey.clear();
}

// ---- keychain

QString ClientSideEncryption::entryKey(const AccountPtr &account, Entry entry)
{
    // The three suffixes keep the entries of one user apart. Reads, writes and deletions all build
    // their key here, so changing a suffix would make entries already stored unreachable.
    const char *suffix = entry == Entry::Certificate ? "_e2e-certificate"
        : entry == Entry::PrivateKey                 ? "_e2e-private"
                                                     : "_e2e-mnemonic";
    const QString user = account->credentials() ? account->credentials()->user() : QString();
    return AbstractCredentials::keychainKey(account->keychainUrl().toString(), user + QLatin1String(suffix), account->id());
}

// Returns null once the account has been destroyed, as the job holds only a weak pointer. The
// fetch handlers check for this first and end the sequence.
AccountPtr ClientSideEncryption::accountOf(const KeychainJob *job)
{
    return job->property(accountProperty).value<QWeakPointer<Account>>().toStrongRef();
}

void ClientSideEncryption::readEntry(const AccountPtr &account, Entry entry, void (ClientSideEncryption::*handler)(KeychainJob *))
{
    // A keychain that never answers must keep neither the job nor the account alive: the job
    // goes with this object (and so with its account), and holds the account only weakly.
    auto job = new KeychainJob(KeychainJob::Read, Theme::instance()->appName(), entryKey(account, entry), this);
    job->setInsecureFallback(false);
    job->setProperty(accountProperty, QVariant::fromValue(account.toWeakRef()));
    connect(job, &KeychainJob::finished, this, handler);
    job->start();
}

void ClientSideEncryption::writeEntry(const AccountPtr &account, Entry entry, const QByteArray &data)
{
    // As a child of this object the job is destroyed with it, even if the write has not finished.
    auto job = new KeychainJob(KeychainJob::Write, Theme::instance()->appName(), entryKey(account, entry), this);
    job->setInsecureFallback(false);
    job->setBinaryData(data);
    connect(job, &KeychainJob::finished, this, [entry](KeychainJob *) {
        qCInfo(lcCse) << (entry == Entry::Certificate ? "Certificate" : entry == Entry::PrivateKey ? "Private key" : "Mnemonic")
                      << "stored in keychain";
    });
    job->start();
}

// Returns the job unstarted, so that the caller can connect its handler first. Unlike the read and
// write jobs it has no parent, so destroying this object does not cut a deletion short.
KeychainJob *ClientSideEncryption::deleteEntry(const AccountPtr &account, Entry entry)
{
    auto job = new KeychainJob(KeychainJob::Delete, Theme::instance()->appName(), entryKey(account, entry));
    job->setInsecureFallback(false);
    return job;
}

void ClientSideEncryption::fetchFromKeyChain(const AccountPtr &account)
{
    readEntry(account, Entry::Certificate, &ClientSideEncryption::publicKeyFetched);
}

void ClientSideEncryption::publicKeyFetched(KeychainJob *job)
{
    const AccountPtr account = accountOf(job);
    if (!account)
        return endSequence();
    if (endedUnanswered(account, job))
        return;
    // Reached only after endedUnanswered() has ruled out a silent keychain, so an error or empty
    // data here means there is no usable entry and the server is asked.
    if (job->error() != KeychainJob::NoError || job->binaryData().isEmpty()) {
        qCInfo(lcCse) << "Certificate not in the keychain; asking the server";
        getPublicKeyFromServer(account);
        return;
    }
    _certificate = QSslCertificate(job->binaryData(), QSsl::Pem);
    if (_certificate.isNull()) {
        qCInfo(lcCse) << "The keychain's certificate is not PEM; asking the server";
        getPublicKeyFromServer(account);
        return;
    }
    _publicKey = _certificate.publicKey();
    qCInfo(lcCse) << "Public key fetched from keychain";
    readEntry(account, Entry::PrivateKey, &ClientSideEncryption::privateKeyFetched);
}

void ClientSideEncryption::privateKeyFetched(KeychainJob *job)
{
    const AccountPtr account = accountOf(job);
    if (!account)
        return endSequence();
    if (endedUnanswered(account, job))
        return;
    if (job->error() != KeychainJob::NoError || job->binaryData().isEmpty()) {
        // The server will supply the certificate anew. _privateKey is left alone: a key still in
        // memory from an earlier sequence is tested against the new certificate in
        // fetchAndValidatePublicKeyFromServer().
        _certificate = QSslCertificate();
        _publicKey = QSslKey();
        qCInfo(lcCse) << "Private key not in the keychain; asking the server";
        getPublicKeyFromServer(account);
        return;
    }
    _privateKey = job->binaryData();
    qCInfo(lcCse) << "Private key fetched from keychain";
    readEntry(account, Entry::Mnemonic, &ClientSideEncryption::mnemonicKeyFetched);
}

void ClientSideEncryption::mnemonicKeyFetched(KeychainJob *job)
{
    const AccountPtr account = accountOf(job);
    if (!account)
        return endSequence();
    if (endedUnanswered(account, job))
        return;
    const QString mnemonic = normalizedMnemonic(job->textData());
    // The set is used only as a whole. Without a mnemonic the certificate and private key just
    // read are dropped too, and the server path starts from nothing.
    if (job->error() != KeychainJob::NoError || mnemonic.isEmpty()) {
        clearKeys();
        qCInfo(lcCse) << "Mnemonic not in the keychain; asking the server";
        getPublicKeyFromServer(account);
        return;
    }
    // A set that does not belong together is not used.
    if (!checkPublicKeyValidity(account)) {
        clearKeys();
        qCInfo(lcCse) << "The keychain's private key does not match its certificate; asking the server";
        getPublicKeyFromServer(account);
        return;
    }
    // Assigned last, after the key check. During a first read an empty _mnemonic therefore tells
    // endedUnanswered() that the set is incomplete.
    _mnemonic = mnemonic;
    qCInfo(lcCse) << "Mnemonic fetched from keychain";
    endSequence();
}

void ClientSideEncryption::writePrivateKey(const AccountPtr &account)
{
    writeEntry(account, Entry::PrivateKey, _privateKey);
}

void ClientSideEncryption::writeCertificate(const AccountPtr &account)
{
    writeEntry(account, Entry::Certificate, _certificate.toPem());
}

void ClientSideEncryption::writeMnemonic(const AccountPtr &account)
{
    writeEntry(account, Entry::Mnemonic, _mnemonic.toUtf8());
}

// Deletes the three entries from the keychain and clears each value in memory only once its
// deletion has succeeded. The work is asynchronous: sensitiveDataForgotten() marks its end, not
// the return of this method.
void ClientSideEncryption::forgetSensitiveData(const AccountPtr &account)
{
    _keychainRetry.reset();
    _publicKey = QSslKey();
    if (!sensitiveDataRemaining()) {
        // With nothing held in memory, the check emits sensitiveDataForgotten() right away, before
        // this method returns.
        _forgetting = true;
        checkAllSensitiveDataDeleted();
        return;
    }
    _forgetting = true;
    const struct
    {
        Entry entry;
        void (ClientSideEncryption::*handler)(KeychainJob *);
    } deletions[] = {{Entry::PrivateKey, &ClientSideEncryption::handlePrivateKeyDeleted},
                     {Entry::Certificate, &ClientSideEncryption::handleCertificateDeleted},
                     {Entry::Mnemonic, &ClientSideEncryption::handleMnemonicDeleted}};
    // The deletions run independently and may finish in any order. Each handler calls
    // checkAllSensitiveDataDeleted(), so the last one to succeed reports the end.
    for (const auto &deletion : deletions) {
        KeychainJob *job = deleteEntry(account, deletion.entry);
        connect(job, &KeychainJob::finished, this, deletion.handler);
        job->start();
    }
}

namespace {
// Entry-not-found counts as deleted; any other error leaves the item in place.
bool deletionFailed(const KeychainJob *job, const char *item)
{
    if (job->error() == KeychainJob::NoError || job->error() == KeychainJob::EntryNotFound)
        return false;
    qCWarning(lcCse) << "Could not delete the" << item << "from the keychain:" << job->errorString();
    return true;
}
} // namespace

void ClientSideEncryption::handlePrivateKeyDeleted(KeychainJob *job)
{
    // After a failed deletion the value stays in memory, so sensitiveDataRemaining() stays true
    // and sensitiveDataForgotten() is held back. The other two handlers work the same way.
    if (deletionFailed(job, "private key"))
        return;
    _privateKey.clear();
    Q_EMIT privateKeyDeleted();
    checkAllSensitiveDataDeleted();
}

void ClientSideEncryption::handleCertificateDeleted(KeychainJob *job)
{
    if (deletionFailed(job, "certificate"))
        return;
    _certificate = QSslCertificate();
    Q_EMIT certificateDeleted();
    checkAllSensitiveDataDeleted();
}

void ClientSideEncryption::handleMnemonicDeleted(KeychainJob *job)
{
    if (deletionFailed(job, "mnemonic"))
        return;
    _mnemonic.clear();
    Q_EMIT mnemonicDeleted();
    checkAllSensitiveDataDeleted();
}

void ClientSideEncryption::checkAllSensitiveDataDeleted()
{
    if (sensitiveDataRemaining()) {
        qCDebug(lcCse) << "Some sensitive data remains: private key" << !_privateKey.isEmpty() << "certificate"
                       << !_certificate.isNull() << "mnemonic" << !_mnemonic.isEmpty();
        return;
    }
    // Only a pass begun by forgetSensitiveData() may report, and resetting the flag below limits
    // it to one signal per pass.
    if (!_forgetting)
        return;
    _forgetting = false;
    Q_EMIT sensitiveDataForgotten();
}

// ---- server

void ClientSideEncryption::getPublicKeyFromServer(const AccountPtr &account)
{
    qCInfo(lcCse) << "Retrieving public key from server";
    auto job = new JsonApiJob(account, e2eeBaseUrl() + QStringLiteral("public-key"), this);
    // The handler holds the account by strong pointer, unlike the keychain jobs, so the account
    // lives at least as long as the request.
    connect(job, &JsonApiJob::jsonReceived, this, [this, account](const QJsonDocument &json, int status) {
        if (status == httpOk) {
            // The reply maps user names to certificates. If the user is absent, pem is empty and
            // the certificate null; checkServerPublicKeyValidity() then rejects it and the restart
            // limit applies.
            const QString pem = ocsData(json).value(QStringLiteral("public-keys")).toObject().value(account->davUser()).toString();
            _certificate = QSslCertificate(pem.toLatin1(), QSsl::Pem);
            _publicKey = _certificate.publicKey();
            qCInfo(lcCse) << "Public key fetched from server";
            fetchAndValidatePublicKeyFromServer(account);
        } else if (status == httpNotFound) {
            qCInfo(lcCse) << "No public key on the server";
            // Only a 404 shows that the user has no key yet. Any other status, such as 500, leaves
            // that open and must not lead to a new pair.
            if (!account->e2eEncryptionKeysGenerationAllowed()) {
                qCInfo(lcCse) << "User did not allow E2E keys generation.";
                endSequence();
                return;
            }
            generateKeyPair(account);
        } else {
            qCInfo(lcCse) << "Error while requesting public key:" << status;
            endSequence();
        }
    });
    job->start();
}

// Both the existing and the newly issued certificate pass through here. It must be signed by the
// server's key and name this user before any private key is fetched, unlocked or uploaded for it.
void ClientSideEncryption::fetchAndValidatePublicKeyFromServer(const AccountPtr &account)
{
    qCInfo(lcCse) << "Retrieving the server's public key";
    auto job = new JsonApiJob(account, e2eeBaseUrl() + QStringLiteral("server-key"), this);
    connect(job, &JsonApiJob::jsonReceived, this, [this, account](const QJsonDocument &json, int status) {
        if (status != httpOk) {
            qCInfo(lcCse) << "Error while requesting the server's public key:" << status;
            endSequence();
            return;
        }
        const QByteArray serverKey = ocsData(json).value(QStringLiteral("public-key")).toString().toLatin1();
        if (!checkServerPublicKeyValidity(serverKey) || !certificateNamesUser(account)) {
            qCInfo(lcCse) << "Error invalid server public key";
            clearKeys();
            // Bounds the loop between this method and getPublicKeyFromServer(). The counter starts
            // at 0 in initialize(), so with a limit of 2 the third failed check ends the sequence.
            if (_certificateRestarts >= maxCertificateRestarts) {
                qCInfo(lcCse) << "The server's certificate never verified; giving up";
                endSequence();
                return;
            }
            ++_certificateRestarts;
            getPublicKeyFromServer(account);
            return;
        }
        qCInfo(lcCse) << "Server public key is valid";
        // An empty key means the certificate was already on the server, so its private key should
        // be fetched from there. A key in memory comes from generateKeyPair() or from an earlier
        // sequence whose upload failed, and still has to be wrapped and stored.
        if (_privateKey.isEmpty()) {
            getPrivateKeyFromServer(account);
            return;
        }
        // A key left from earlier is wrapped and stored only when it belongs to the certificate.
        if (!checkPublicKeyValidity(account)) {
            _privateKey.clear();
            getPrivateKeyFromServer(account);
            return;
        }
        encryptPrivateKey(account);
    });
    job->start();
}

// A 404 ends the sequence with the certificate loaded but no private key. No new pair is
// generated, because the server already has a certificate for this user.
void ClientSideEncryption::getPrivateKeyFromServer(const AccountPtr &account)
{
    qCInfo(lcCse) << "Retrieving private key from server";
    auto job = new JsonApiJob(account, e2eeBaseUrl() + QStringLiteral("private-key"), this);
    connect(job, &JsonApiJob::jsonReceived, this, [this, account](const QJsonDocument &json, int status) {
        if (status == httpOk) {
            const QByteArray key = ocsData(json).value(QStringLiteral("private-key")).toString().toLatin1();
            qCInfo(lcCse) << "Found private key on the server";
            decryptPrivateKey(account, key);
            return;
        }
        if (status == httpNotFound)
            qCInfo(lcCse) << "No private key on the server: setup is incomplete.";
        else
            qCInfo(lcCse) << "Error while requesting private key:" << status;
        endSequence();
    });
    job->start();
}

QString ClientSideEncryption::passphraseLabel(const QString &user, const QString &accountName)
{
    // The dialog's label has a buddy, so a single "&" would turn into a shortcut underline.
    const auto shown = [](const QString &text) { return Utility::escape(QString(text).replace(QLatin1Char('&'), QStringLiteral("&&"))); };
    // The placeholders start at %2; arg() fills the lowest numbers first, so the user goes to %2
    // and the account to %3. Passing both in one call keeps a "%3" inside a user name from being
    // replaced. Ampersands are doubled before escaping, so those the escaping adds are not
    // doubled.
    return tr("Please enter your end-to-end encryption mnemonic (twelve words):<br><br>Username: %2<br>Account: %3<br>").arg(shown(user), shown(accountName));
}

// Names the words that cannot be right, to point the user at typing mistakes. If all the words are
// known but wrong or out of order, only the general sentence is returned.
QString ClientSideEncryption::mnemonicErrorText(const QString &typed)
{
    const QString failed = tr("These words did not unlock your key.");
    const QStringList unknown = WordList::unknownWords(typed.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts));
    if (unknown.isEmpty())
        return failed;
    //: %1 lists the typed words that are not mnemonic words, separated by commas
    return failed + QLatin1Char(' ') + tr("Not in the word list: %1.").arg(unknown.join(QStringLiteral(", ")));
}

// Asks for the mnemonic until it unlocks the key or the user cancels; there is no limit on
// attempts. Each round offers the previous text again with an error, so a single wrong word can be
// corrected.
void ClientSideEncryption::decryptPrivateKey(const AccountPtr &account, const QByteArray &key)
{
    if (!account->askUserForMnemonic()) {
        qCInfo(lcCse) << "Not allowed to ask for the mnemonic";
        endSequence();
        return;
    }
    const QString user = account->credentials() ? account->credentials()->user() : QString();
    const QString title = tr("Enter your mnemonic");
    const QString label = passphraseLabel(user, account->displayName());
    const QByteArray salt = EncryptionHelper::extractPrivateKeySalt(key);

    QString previous;
    QString error;
    while (true) {
        QString typed;
        if (!PassphrasePrompt::instance()->ask(title, label, previous, error, &typed)) {
            qCInfo(lcCse) << "Passphrase prompt cancelled";
            // Cancelling leaves neither a rejected mnemonic nor a private key in memory. The
            // certificate and public key stay.
            _mnemonic.clear();
            _privateKey.clear();
            break;
        }
        previous = typed;
        _mnemonic = normalizedMnemonic(typed);
        const QByteArray pass = EncryptionHelper::generatePassword(passphraseOf(_mnemonic), salt);
        _privateKey = pass.isEmpty() ? QByteArray() : EncryptionHelper::decryptPrivateKey(pass, key);
        // Decryption alone is not enough: the key must also belong to the certificate before the
        // three entries are written to the keychain.
        if (!_privateKey.isEmpty() && checkPublicKeyValidity(account)) {
            qCInfo(lcCse) << "Private key unlocked";
            writePrivateKey(account);
            writeCertificate(account);
            writeMnemonic(account);
            break;
        }
        qCInfo(lcCse) << "The passphrase did not unlock the private key";
        _privateKey.clear();
        error = mnemonicErrorText(typed);
    }
    endSequence();
}

// Tests that the two keys form a pair by encrypting random bytes with the public key and
// decrypting them with the private one. The 64 bytes become 88 base64 characters, which fit in one
// block of a 2048-bit RSA key (256 bytes).
bool ClientSideEncryption::checkPublicKeyValidity(const AccountPtr &account) const
{
    Q_UNUSED(account)
    const QByteArray data = EncryptionHelper::generateRandom(keyCheckBytes);
    // Random data must not be empty: a failed decryption that returns nothing would otherwise
    // compare equal to it and pass.
    if (data.isEmpty() || _publicKey.isNull() || _privateKey.isEmpty())
        return false;
    MemoryBio publicBio;
    writePemToBio(publicBio, _publicKey.toPem());
    const PKey publicKey = PKey::fromPemPublicKey(publicBio);
    const QByteArray encrypted = EncryptionHelper::encryptStringAsymmetric(static_cast<EVP_PKEY *>(publicKey), data.toBase64());

    MemoryBio privateBio;
    writePemToBio(privateBio, _privateKey);
    const PKey privateKey = PKey::fromPemPrivateKey(privateBio);
    const QByteArray decrypted = QByteArray::fromBase64(
        EncryptionHelper::decryptStringAsymmetric(static_cast<EVP_PKEY *>(privateKey), QByteArray::fromBase64(encrypted)));
    if (decrypted != data) {
        qCInfo(lcCse) << "invalid private key";
        return false;
    }
    return true;
}

// Checks that _certificate was signed with the given server key. This covers the signature only;
// whose certificate it is gets checked by certificateNamesUser().
bool ClientSideEncryption::checkServerPublicKeyValidity(const QByteArray &serverPublicKeyString) const
{
    MemoryBio serverBio;
    writePemToBio(serverBio, serverPublicKeyString);
    const PKey serverKey = PKey::fromPemPublicKey(serverBio);

    MemoryBio certificateBio;
    writePemToBio(certificateBio, _certificate.toPem());
    const X509Cert certificate = X509Cert::fromPem(certificateBio);
    if (!certificate) {
        qCInfo(lcCse) << "Client certificate is invalid. Could not check it against the server public key";
        return false;
    }
    // X509_verify() returns 1 for a good signature, 0 for a bad one and a negative number on
    // error, so only 1 is accepted.
    const bool verified = serverKey && X509_verify(certificate, serverKey) == 1;
    // OpenSSL keeps errors in a queue per thread. Emptying it keeps a failed verification out of
    // what sendSignRequestCSR() logs later.
    ERR_clear_error();
    return verified;
}

// The server signs certificates for all its users, so a valid signature does not show that this
// one belongs to the account. Exactly one common name is required, equal to the davUser() that
// generateCSR() puts into the request.
bool ClientSideEncryption::certificateNamesUser(const AccountPtr &account) const
{
    const QStringList names = _certificate.subjectInfo(QSslCertificate::CommonName);
    if (names.size() == 1 && names.first() == account->davUser())
        return true;
    qCInfo(lcCse) << "The certificate is not issued for this user";
    return false;
}

// Makes an RSA pair and keeps the private half in _privateKey, while the pair itself moves on to
// generateCSR() and then to the reply handler, which compares it with the issued certificate.
void ClientSideEncryption::generateKeyPair(const AccountPtr &account)
{
    qCInfo(lcCse) << "No public key, generating a pair.";
    PKeyContext context(EVP_PKEY_RSA);
    if (!context || EVP_PKEY_keygen_init(context) <= 0 || EVP_PKEY_CTX_set_rsa_keygen_bits(context, rsaKeyBits) <= 0) {
        qCInfo(lcCse) << "Couldn't initialize the key generator";
        endSequence();
        return;
    }
    PKey keyPair = PKey::generateFrom(context);
    if (!keyPair) {
        qCInfo(lcCse) << "Could not generate the key";
        endSequence();
        return;
    }
    MemoryBio privateBio;
    // No cipher or passphrase is given, so the PEM text is unencrypted. It stays in memory until
    // encryptPrivateKey() wraps it for the server.
    if (PEM_write_bio_PKCS8PrivateKey(privateBio, keyPair, nullptr, nullptr, 0, nullptr, nullptr) <= 0) {
        qCInfo(lcCse) << "Could not read private key from bio.";
        endSequence();
        return;
    }
    _privateKey = readAllFromBio(privateBio);
    qCInfo(lcCse) << "Keys generated correctly, sending to server.";
    generateCSR(account, std::move(keyPair));
}

void ClientSideEncryption::generateCSR(const AccountPtr &account, PKey keyPair)
{
    struct RequestDeleter
    {
        void operator()(X509_REQ *request) const { X509_REQ_free(request); }
    };
    std::unique_ptr<X509_REQ, RequestDeleter> request(X509_REQ_new());
    // Points into the request, which owns the name; it must not be freed here nor used after the
    // request is gone.
    X509_NAME *subject = request ? X509_REQ_get_subject_name(request.get()) : nullptr;
    // Each step below runs only while ok is true, so a null request or subject never reaches
    // OpenSSL and a single test at the end covers every failure. Version 0 is the encoding of
    // version 1, the only one defined for such requests.
    bool ok = request && X509_REQ_set_version(request.get(), 0) == 1;
    for (const auto &entry : csrSubject) {
        ok = ok && X509_NAME_add_entry_by_txt(subject, entry.field, MBSTRING_ASC,
                                              reinterpret_cast<const unsigned char *>(entry.value), -1, -1, 0) == 1;
    }
    const QByteArray commonName = account->davUser().toUtf8();
    // The name is passed as UTF-8 with its size in bytes, as a user name may hold characters
    // outside ASCII.
    ok = ok && X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char *>(commonName.constData()),
                                          commonName.size(), -1, 0) == 1;
    ok = ok && X509_REQ_set_pubkey(request.get(), keyPair) == 1;
    // Signing comes last because the signature covers the subject and the public key. On success
    // the call returns the signature's size, 256 for a 2048-bit key, hence the test for more than
    // 0.
    ok = ok && X509_REQ_sign(request.get(), keyPair, EVP_sha256()) > 0;
    MemoryBio csrBio;
    ok = ok && PEM_write_bio_X509_REQ(csrBio, request.get()) == 1;
    if (!ok) {
        qCInfo(lcCse) << "Could not build the certificate signing request";
        ERR_clear_error();
        endSequence();
        return;
    }
    sendSignRequestCSR(account, std::move(keyPair), readAllFromBio(csrBio));
}

void ClientSideEncryption::sendSignRequestCSR(const AccountPtr &account, PKey keyPair, const QByteArray &csrPem)
{
    auto job = new SignPublicKeyApiJob(account, e2eeBaseUrl() + QStringLiteral("public-key"), this);
    job->setCsr(csrPem);
    // The reply arrives after this method has returned, so the handler shares ownership of the
    // pair to keep it alive until then.
    auto sharedKey = std::make_shared<PKey>(std::move(keyPair));
    connect(job, &SignPublicKeyApiJob::jsonReceived, this, [this, account, sharedKey](const QJsonDocument &json, int status) {
        if (status != httpOk) {
            qCInfo(lcCse) << "Error sending the CSR:" << status;
            endSequence();
            return;
        }
        const QString pem = ocsData(json).value(QStringLiteral("public-key")).toString();
        _certificate = QSslCertificate(pem.toLatin1(), QSsl::Pem);
        _publicKey = _certificate.publicKey();
        MemoryBio certificateBio;
        writePemToBio(certificateBio, pem.toLatin1());
        const X509Cert certificate = X509Cert::fromPem(certificateBio);
        // Confirms that the server certified the key that was sent and not another. The
        // certificate then takes the same checks as one found on the server.
        if (certificate && X509_check_private_key(certificate, *sharedKey) == 1) {
            qCInfo(lcCse) << "received a valid certificate";
            fetchAndValidatePublicKeyFromServer(account);
            return;
        }
        // ERR_get_error() removes one entry per call and returns 0 when the queue is empty, which
        // ends the loop.
        while (const unsigned long error = ERR_get_error())
            qCInfo(lcCse) << ERR_error_string(error, nullptr);
        qCInfo(lcCse) << "The issued certificate does not match the key";
        // The new private key is useless without a matching certificate. The deletions may still
        // be running when endSequence() reports.
        forgetSensitiveData(account);
        endSequence();
    });
    job->start();
}

// Wraps the private key under a new twelve-word mnemonic and uploads it. The keychain is written
// only after the server has accepted the key, so the local entries never hold a mnemonic that the
// server's copy does not match.
void ClientSideEncryption::encryptPrivateKey(const AccountPtr &account)
{
    const QStringList words = WordList::getRandomWords(mnemonicWordCount);
    const QByteArray salt = EncryptionHelper::generateRandom(privateKeySaltSize);
    const QString mnemonic = words.join(QLatin1Char(' ')).toLower();
    const QByteArray pass = words.isEmpty() ? QByteArray() : EncryptionHelper::generatePassword(passphraseOf(mnemonic), salt);
    // Missing words, password or salt all lead to an empty result, so one test below catches each
    // failure before anything is sent.
    const QByteArray wrapped = pass.isEmpty() || salt.isEmpty()
        ? QByteArray()
        : EncryptionHelper::encryptPrivateKey(pass, EncryptionHelper::privateKeyToPem(_privateKey), salt);
    if (wrapped.isEmpty()) {
        qCInfo(lcCse) << "Could not wrap the private key";
        endSequence();
        return;
    }
    // Set only once the key has been wrapped; a failure above leaves the previous value in place.
    _mnemonic = mnemonic;

    auto job = new StorePrivateKeyApiJob(account, e2eeBaseUrl() + QStringLiteral("private-key"), this);
    job->setPrivateKey(wrapped);
    connect(job, &StorePrivateKeyApiJob::jsonReceived, this, [this, account](const QJsonDocument &, int status) {
        if (status != httpOk) {
            qCInfo(lcCse) << "Store private key failed, return code:" << status;
            // Never shown, so never needed: the next start-up stores the key under a fresh one.
            _mnemonic.clear();
            endSequence();
            return;
        }
        qCInfo(lcCse) << "Private key stored encrypted on server.";
        writePrivateKey(account);
        writeCertificate(account);
        writeMnemonic(account);
        // The only end that passes true: the user has not seen this mnemonic yet, and will need it
        // to unlock the key elsewhere.
        endSequence(true);
    });
    job->start();
}

} // namespace SKV
