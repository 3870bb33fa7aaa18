// SPDX-License-Identifier: GPL-2.0-or-later
// One account's end-to-end key material: the user's private key, certificate and public key,
// and the mnemonic that protects the private key on the server. Owned by its account
// (Account::e2e()); initialize() fills it from the keychain, from the server unlocked by the
// passphrase, or by generating and storing a new key pair.
#pragma once

#include "accountfwd.h"
#include "keychainreadretry.h"
#include "opensslholders.h"

#include <QObject>
#include <QSslCertificate>
#include <QSslKey>

namespace SKV {

class KeychainJob;

class ClientSideEncryption : public QObject
{
    Q_OBJECT
public:
    using PKey = SKV::PKey;

    // How often a certificate that fails the server-key check sends the sequence back to
    // the certificate request before it ends.
    static constexpr int maxCertificateRestarts = 2;

    ClientSideEncryption();

    QByteArray _privateKey; // unencrypted PEM
    QSslKey _publicKey; // always the certificate's
    QSslCertificate _certificate;
    QString _mnemonic; // words in lower case, separated by single blanks

    bool sensitiveDataRemaining() const;
    // The keychain left the last read of the keys unanswered (busy or locked): they are read again
    // later, and the user is told so rather than asked for the mnemonic.
    bool keychainUnanswered() const { return _keychainRetry.isWaiting(); }
    static QString keychainUnansweredText();

    // Lower case, split at any white space, joined by single blanks.
    static QString normalizedMnemonic(const QString &text);
    // The mnemonic prompt's rich-text label naming the user and the account.
    static QString passphraseLabel(const QString &user, const QString &accountName);
    // Why the typed words did not unlock the key, naming those that are not in the word list.
    static QString mnemonicErrorText(const QString &typed);

Q_SIGNALS:
    // Once per sequence; true only when a new key pair and mnemonic were made and stored.
    void initializationFinished(bool isNewMnemonicGenerated = false);
    // Once per forgetSensitiveData(), when nothing sensitive is left.
    void sensitiveDataForgotten();
    void privateKeyDeleted();
    void certificateDeleted();
    void mnemonicDeleted();

public Q_SLOTS:
    // Starts the start-up sequence, or joins the one running, whose single end answers both.
    void initialize(const SKV::AccountPtr &account);
    void forgetSensitiveData(const SKV::AccountPtr &account);

private Q_SLOTS:
    void generateKeyPair(const SKV::AccountPtr &account);
    void encryptPrivateKey(const SKV::AccountPtr &account);
    void publicKeyFetched(SKV::KeychainJob *job);
    void privateKeyFetched(SKV::KeychainJob *job);
    void mnemonicKeyFetched(SKV::KeychainJob *job);
    void handlePrivateKeyDeleted(SKV::KeychainJob *job);
    void handleCertificateDeleted(SKV::KeychainJob *job);
    void handleMnemonicDeleted(SKV::KeychainJob *job);
    void checkAllSensitiveDataDeleted();
    void getPrivateKeyFromServer(const SKV::AccountPtr &account);
    void getPublicKeyFromServer(const SKV::AccountPtr &account);
    void fetchAndValidatePublicKeyFromServer(const SKV::AccountPtr &account);
    void decryptPrivateKey(const SKV::AccountPtr &account, const QByteArray &key);
    void fetchFromKeyChain(const SKV::AccountPtr &account);
    void writePrivateKey(const SKV::AccountPtr &account);
    void writeCertificate(const SKV::AccountPtr &account);
    void writeMnemonic(const SKV::AccountPtr &account);

private:
    enum class Entry { Certificate, PrivateKey, Mnemonic };

    void generateCSR(const AccountPtr &account, PKey keyPair);
    void sendSignRequestCSR(const AccountPtr &account, PKey keyPair, const QByteArray &csrPem);
    bool checkPublicKeyValidity(const AccountPtr &account) const;
    bool checkServerPublicKeyValidity(const QByteArray &serverPublicKeyString) const;
    bool certificateNamesUser(const AccountPtr &account) const;

    void endSequence(bool isNewMnemonicGenerated = false);
    // Whether the read ended unanswered; then the sequence ends and the keys are read again later.
    bool endedUnanswered(const AccountPtr &account, const KeychainJob *job);
    void clearKeys();
    void readEntry(const AccountPtr &account, Entry entry, void (ClientSideEncryption::*handler)(KeychainJob *));
    void writeEntry(const AccountPtr &account, Entry entry, const QByteArray &data);
    KeychainJob *deleteEntry(const AccountPtr &account, Entry entry);
    static QString entryKey(const AccountPtr &account, Entry entry);
    static AccountPtr accountOf(const KeychainJob *job);

    bool _sequenceRunning = false;
    int _certificateRestarts = 0;
    bool _forgetting = false;
    KeychainReadRetry _keychainRetry;
};

} // namespace SKV
