// SPDX-License-Identifier: GPL-2.0-or-later
// What discovery needs of end-to-end encryption: whether the account holds keys, and the
// plain names of an encrypted folder's children. The discovery phase owns one: AccountE2eKeys
// when the account offers encryption, else NoE2eKeys, whose every lookup fails.
#pragma once

#include "accountfwd.h"
#include "result.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>

#include <functional>

class QObject;

namespace SKV {

class SyncJournalDb;

class DiscoveryEncryption
{
public:
    struct FolderNames
    {
        // Encrypted name as listed -> plain name.
        QHash<QString, QString> plainNames;
        // Encrypted name -> plain name of the folder's children that the journal knows but the
        // metadata lacks (an older metadata, or a delete that wrote the metadata first).
        QHash<QString, QString> journalOnlyNames;
        // Names of the folder's children that the journal knows as plain files: sent in clear
        // before the folder was known here to be encrypted.
        QSet<QString> clearNames;
        bool fileDropDetected = false;
        bool metadataNeedsUpdate = false;
        // Not empty: the folder is flagged but its first metadata is missing (a set-up that was
        // cut); it holds nothing that can be named, and waits. The text says for what.
        QString setupWaitText;
    };
    using NamesCallback = std::function<void(const Result<FolderNames, QString> &)>;

    virtual ~DiscoveryEncryption() = default;

    virtual bool hasPublicKey() const = 0;
    virtual bool hasPrivateKey() const = 0;
    // Answers later, on context's thread, and never once context is gone. folderPath is the
    // folder's journal path, whose record decides which metadata versions are accepted.
    virtual void fetchFolderNames(const AccountPtr &account, const QByteArray &numericFileId, const QString &folderPath,
        QObject *context, const NamesCallback &callback) = 0;
};

class NoE2eKeys : public DiscoveryEncryption
{
public:
    bool hasPublicKey() const override { return false; }
    bool hasPrivateKey() const override { return false; }
    void fetchFolderNames(const AccountPtr &account, const QByteArray &numericFileId, const QString &folderPath,
        QObject *context, const NamesCallback &callback) override;
};

// The account's key holder and the server's folder metadata.
class AccountE2eKeys : public DiscoveryEncryption
{
public:
    AccountE2eKeys(const AccountPtr &account, SyncJournalDb *journal);

    bool hasPublicKey() const override;
    bool hasPrivateKey() const override;
    void fetchFolderNames(const AccountPtr &account, const QByteArray &numericFileId, const QString &folderPath,
        QObject *context, const NamesCallback &callback) override;

private:
    void requestNames(const AccountPtr &account, const QByteArray &numericFileId, const QString &folderPath,
        QObject *context, const NamesCallback &callback, bool mayFinishSetup);
    void setupUnfinished(const AccountPtr &account, const QByteArray &numericFileId, const QString &folderPath,
        QObject *context, const NamesCallback &callback, bool mayFinishSetup);

    AccountPtr _account;
    SyncJournalDb *_journal;
};

} // namespace SKV
