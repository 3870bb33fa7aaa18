// SPDX-License-Identifier: GPL-2.0-or-later
// A key pair made once per test process with the openssl command line, handed to accounts'
// key holders and kept in a private folder as PEM files for the Python peer.
#pragma once

#include "accountfwd.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace SKV {
namespace Test {

class E2eKeys
{
public:
    static constexpr const char mnemonic[] = "abandon ability able about above absent absorb abstract absurd abuse access accident";

    // False when openssl could not make the keys.
    bool isValid() const;
    QString privateKeyFile() const;
    QByteArray privateKey() const;
    QByteArray publicKey() const;
    // Gives the account's key holder the key pair and the mnemonic.
    void install(const AccountPtr &account) const;

    static const E2eKeys &shared();

private:
    E2eKeys();
    QString _dir;
    QByteArray _privateKey;
    QByteArray _publicKey;
};

// The Python peer's metadata document for a spec (see e2epeer.py), for the shared keys; empty on failure.
QByteArray peerMetadata(const QJsonObject &spec);
// The Python peer's reading of a document: "files", "checksumOk", "filedrop"; empty on failure.
QJsonObject peerReadMetadata(const QByteArray &document);
// A document inside the API reply that the metadata reader takes.
QByteArray metadataReply(const QByteArray &document);

} // namespace Test
} // namespace SKV
