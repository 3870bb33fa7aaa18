// SPDX-License-Identifier: GPL-2.0-or-later
// What discovery needs of end-to-end encryption: whether the account holds keys, and the
// plain names of an encrypted folder's children. The discovery phase owns one; until the
// encryption layer exists, NoE2eKeys stands in and every lookup fails.
#pragma once

#include "accountfwd.h"
#include "result.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <functional>

class QObject;

namespace SKV {

class DiscoveryEncryption
{
public:
    struct FolderNames
    {
        // Encrypted name as listed -> plain name.
        QHash<QString, QString> plainNames;
        bool fileDropDetected = false;
        bool metadataNeedsUpdate = false;
    };
    using NamesCallback = std::function<void(const Result<FolderNames, QString> &)>;

    virtual ~DiscoveryEncryption() = default;

    virtual bool hasPublicKey() const = 0;
    virtual bool hasPrivateKey() const = 0;
    // Answers later, on context's thread, and never once context is gone.
    virtual void fetchFolderNames(const AccountPtr &account, const QByteArray &numericFileId, QObject *context,
        const NamesCallback &callback) = 0;
};

class NoE2eKeys : public DiscoveryEncryption
{
public:
    bool hasPublicKey() const override { return false; }
    bool hasPrivateKey() const override { return false; }
    void fetchFolderNames(const AccountPtr &account, const QByteArray &numericFileId, QObject *context,
        const NamesCallback &callback) override;
};

} // namespace SKV
