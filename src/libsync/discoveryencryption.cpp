// SPDX-License-Identifier: GPL-2.0-or-later
#include "discoveryencryption.h"

#include "account.h"
#include "clientsideencryption.h"
#include "clientsideencryptionjobs.h"
#include "encryptionsetupcompletion.h"
#include "foldermetadata.h"
#include "syncjournaldb.h"
#include "unfinishedencryptionsetups.h"

#include <QCoreApplication>
#include <QSet>
#include <QTimer>

namespace SKV {

namespace {
// Turns an encrypted folder's metadata into a map from server names to plain names and adds what
// the sync journal knows beyond it. fetchFolderNames() first checks whether a folder with an
// unfinished set-up is due for another look, then requestNames() fetches and parses the metadata.
// A 404 leads to setupUnfinished(), which may complete the set-up and call requestNames() again,
// this time with mayFinishSetup false so that the circle ends. The callback receives names, a
// waiting text or an error string.
constexpr int httpNotFound = 404;

QString metadataErrorText()
{
    return QCoreApplication::translate("SKV::DiscoveryEncryption", "The encrypted folder's metadata could not be read");
}
void addJournalOnlyNames(SyncJournalDb *journal, const QString &folderPath, DiscoveryEncryption::FolderNames *names)
{
    // plainNames is keyed by encrypted name, so its plain names are gathered here for a quick
    // lookup per journal record.
    QSet<QString> described;
    for (const QString &plainName : qAsConst(names->plainNames))
        described.insert(plainName);
    journal->listFilesInPath(folderPath.toUtf8(), [names, &described](const SyncJournalFileRecord &record) {
        if (record._e2eMangledName.isEmpty()) {
            // Without a mangled name the journal holds the entry as unencrypted. Folders are
            // passed over, since clearNames lists files alone.
            if (!record.isDirectory())
                names->clearNames.insert(record.path().section(QLatin1Char('/'), -1));
            return;
        }
        // Both paths are cut to their last component: mangled path docs/4f2a with record path
        // docs/a.txt gives the pair 4f2a and a.txt.
        const QString encryptedName = QString::fromUtf8(record._e2eMangledName).section(QLatin1Char('/'), -1);
        const QString plainName = record.path().section(QLatin1Char('/'), -1);
        // A file the metadata names under another blob was written anew: its old blob is on its way out.
        if (encryptedName.isEmpty() || names->plainNames.contains(encryptedName) || described.contains(plainName))
            return;
        names->journalOnlyNames.insert(encryptedName, plainName);
    });
}
} // namespace

void NoE2eKeys::fetchFolderNames(const AccountPtr &, const QByteArray &, const QString &, QObject *context, const NamesCallback &callback)
{
    // The zero timer runs the callback from the event loop, and being bound to context it is
    // dropped when context goes first.
    QTimer::singleShot(0, context, [callback] {
        callback(QCoreApplication::translate("SKV::DiscoveryEncryption", "No end-to-end encryption keys are available"));
    });
}

AccountE2eKeys::AccountE2eKeys(const AccountPtr &account, SyncJournalDb *journal)
    : _account(account)
    , _journal(journal)
{
}

bool AccountE2eKeys::hasPublicKey() const
{
    return !_account->e2e()->_publicKey.isNull();
}

bool AccountE2eKeys::hasPrivateKey() const
{
    return !_account->e2e()->_privateKey.isEmpty();
}

void AccountE2eKeys::fetchFolderNames(const AccountPtr &account, const QByteArray &numericFileId, const QString &folderPath,
    QObject *context, const NamesCallback &callback)
{
    // A folder found without its first metadata lately is asked about again only when its wait is over.
    if (!UnfinishedEncryptionSetups::isLookDue(_journal, numericFileId)) {
        // Waiting is delivered as a successful result with no names, so receivers must look at
        // setupWaitText before they take the folder for empty.
        FolderNames waiting;
        waiting.setupWaitText = UnfinishedEncryptionSetups::waitingText(folderPath, UnfinishedEncryptionSetups::begunHere(_journal, numericFileId));
        QTimer::singleShot(0, context, [callback, waiting] { callback(waiting); });
        return;
    }
    requestNames(account, numericFileId, folderPath, context, callback, true);
}

void AccountE2eKeys::requestNames(const AccountPtr &account, const QByteArray &numericFileId, const QString &folderPath,
    QObject *context, const NamesCallback &callback, bool mayFinishSetup)
{
    // A folder whose metadata was already written in the current form never accepts an older one.
    SyncJournalFileRecord record;
    // Without a journal, or with a record in any other status, legacy metadata is still accepted.
    const bool migrated = _journal && _journal->getFileRecord(folderPath, &record)
        && record._e2eEncryptionStatus == EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV1_2;
    const auto required = migrated ? FolderMetadata::RequireV1_2 : FolderMetadata::AllowLegacy;

    auto job = new GetMetadataApiJob(account, numericFileId);
    SyncJournalDb *journal = _journal;
    QObject::connect(job, &GetMetadataApiJob::jsonReceived, context, [account, required, callback, journal, folderPath, numericFileId](const QJsonDocument &json, int statusCode) {
        const FolderMetadata metadata(account, required, json.toJson(QJsonDocument::Compact), statusCode);
        if (!metadata.isMetadataSetup()) {
            callback(metadataErrorText());
            return;
        }
        UnfinishedEncryptionSetups::noteFinished(journal, numericFileId);
        FolderNames names;
        const auto files = metadata.files();
        for (const EncryptedFile &file : files)
            names.plainNames.insert(file.encryptedName, file.filename);
        // Must come after the loop above: addJournalOnlyNames() compares with the filled
        // plainNames, and run earlier it would report names the metadata does describe.
        if (journal)
            addJournalOnlyNames(journal, folderPath, &names);
        names.fileDropDetected = metadata.isFileDropPresent();
        names.metadataNeedsUpdate = metadata.encryptedMetadataNeedUpdate();
        callback(names);
    });
    // This handler calls setupUnfinished() through the captured this, so the object must live as
    // long as context can receive the answer.
    QObject::connect(job, &GetMetadataApiJob::error, context, [=](const QByteArray &, int httpReturnCode) {
        if (httpReturnCode == httpNotFound) {
            setupUnfinished(account, numericFileId, folderPath, context, callback, mayFinishSetup);
            return;
        }
        callback(QCoreApplication::translate("SKV::DiscoveryEncryption", "The encrypted folder's metadata could not be fetched (HTTP %1)")
                     .arg(httpReturnCode));
    });
    job->start();
}

void AccountE2eKeys::setupUnfinished(const AccountPtr &account, const QByteArray &numericFileId, const QString &folderPath,
    QObject *context, const NamesCallback &callback, bool mayFinishSetup)
{
    // Flagged without metadata: the set-up was cut. Only the device that began it finishes it;
    // any other would guess at what the folder is meant to be.
    const bool begunHere = UnfinishedEncryptionSetups::begunHere(_journal, numericFileId);
    // Captures copies because it may run after this function has returned, when the reference
    // parameters may no longer be valid.
    auto wait = [journal = _journal, numericFileId, folderPath, callback, begunHere] {
        UnfinishedEncryptionSetups::noteStillUnfinished(journal, numericFileId);
        FolderNames waiting;
        waiting.setupWaitText = UnfinishedEncryptionSetups::waitingText(folderPath, begunHere);
        callback(waiting);
    };
    // mayFinishSetup is false on the repeat after a completed set-up; a second 404 then waits
    // instead of starting another completion.
    if (!begunHere || !mayFinishSetup) {
        wait();
        return;
    }
    auto completion = new EncryptionSetupCompletion(account, _journal, numericFileId, context);
    QObject::connect(completion, &EncryptionSetupCompletion::finished, context, [=](bool finishedSetup, int) {
        // The completion is still emitting the signal handled here, so it must not be deleted
        // directly.
        completion->deleteLater();
        if (finishedSetup)
            requestNames(account, numericFileId, folderPath, context, callback, false);
        else
            wait();
    });
    completion->start();
}

} // namespace SKV
