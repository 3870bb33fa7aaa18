// SPDX-License-Identifier: GPL-2.0-or-later
#include "unfinishedencryptionsetups.h"

#include "errorblacklistclock.h"
#include "syncjournaldb.h"

#include <QCoreApplication>

namespace SKV {

namespace {
// Keeps up to three values per folder in the journal's key-value store: a mark that the set-up
// began here, the time of the next look and the length of the last wait. noteStillUnfinished()
// writes the wait and the time, secondsToNextLook() turns the time into seconds left, and
// noteFinished() clears all three. The keys are built from canonicalId(), so that different
// spellings of one folder id reach the same entries.
QString begunKey(const QByteArray &id)
{
    return QStringLiteral("e2eSetupBegunHere/") + QString::fromLatin1(id);
}
QString nextLookKey(const QByteArray &id)
{
    return QStringLiteral("e2eSetupNextLook/") + QString::fromLatin1(id);
}
QString gapKey(const QByteArray &id)
{
    return QStringLiteral("e2eSetupLookGap/") + QString::fromLatin1(id);
}
} // namespace

QByteArray UnfinishedEncryptionSetups::canonicalId(const QByteArray &fileId)
{
    int digits = 0;
    while (digits < fileId.size() && fileId.at(digits) >= '0' && fileId.at(digits) <= '9')
        ++digits;
    // Only the leading digits count, and the conversion drops their zeros: "007x9" gives "7". An
    // id that starts with no digit is returned unchanged.
    return digits == 0 ? fileId : QByteArray::number(fileId.left(digits).toLongLong());
}

void UnfinishedEncryptionSetups::noteBegun(SyncJournalDb *journal, const QByteArray &fileId)
{
    if (!journal || fileId.isEmpty())
        return;
    journal->keyValueStoreSet(begunKey(canonicalId(fileId)), 1);
    // On disk before the flag is asked for: a kill right after it must not lose who finishes.
    journal->commit(QStringLiteral("encryption set-up begun"));
}

bool UnfinishedEncryptionSetups::begunHere(SyncJournalDb *journal, const QByteArray &fileId)
{
    return journal && !fileId.isEmpty() && journal->keyValueStoreGetInt(begunKey(canonicalId(fileId)), 0) == 1;
}

void UnfinishedEncryptionSetups::noteFinished(SyncJournalDb *journal, const QByteArray &fileId)
{
    if (!journal || fileId.isEmpty())
        return;
    const QByteArray id = canonicalId(fileId);
    // Looked up first, so that a folder with nothing noted costs no delete.
    if (journal->keyValueStoreGetInt(begunKey(id), 0) != 0)
        journal->keyValueStoreDelete(begunKey(id));
    // The gap is written only along with the next look, so one test covers both keys.
    if (journal->keyValueStoreGetInt(nextLookKey(id), 0) != 0) {
        journal->keyValueStoreDelete(nextLookKey(id));
        journal->keyValueStoreDelete(gapKey(id));
    }
}

qint64 UnfinishedEncryptionSetups::secondsToNextLook(SyncJournalDb *journal, const QByteArray &fileId)
{
    if (!journal || fileId.isEmpty())
        return 0;
    // A folder never noted reads as 0, which is always past, so it is due at once. A time 40
    // seconds ahead gives 40; one 5000 seconds ahead exceeds the 900 allowed and gives 0.
    const qint64 next = journal->keyValueStoreGetInt(nextLookKey(canonicalId(fileId)), 0);
    const qint64 now = ErrorBlacklistClock::nowSecs();
    // A next look further off than the longest wait was stamped by a clock that has gone back since.
    return next <= now || next - now > longestLookSecs ? 0 : next - now;
}

bool UnfinishedEncryptionSetups::isLookDue(SyncJournalDb *journal, const QByteArray &fileId)
{
    return secondsToNextLook(journal, fileId) == 0;
}

qint64 UnfinishedEncryptionSetups::noteStillUnfinished(SyncJournalDb *journal, const QByteArray &fileId)
{
    // Nothing can be noted here, but the caller still gets a usable wait.
    if (!journal || fileId.isEmpty())
        return firstLookSecs;
    const QByteArray id = canonicalId(fileId);
    const qint64 last = journal->keyValueStoreGetInt(gapKey(id), 0);
    // Successive looks wait 60, 120, 240 and 480 seconds, then 900, because 960 is capped; from
    // there the wait stays at 900.
    const qint64 gap = last <= 0 ? firstLookSecs : qMin<qint64>(last * 2, longestLookSecs);
    journal->keyValueStoreSet(gapKey(id), gap);
    journal->keyValueStoreSet(nextLookKey(id), ErrorBlacklistClock::nowSecs() + gap);
    return gap;
}

QString UnfinishedEncryptionSetups::waitingText(const QString &path, bool begunHere)
{
    if (begunHere)
        return QCoreApplication::translate("SKV::UnfinishedEncryptionSetups",
                                           "The encrypted folder \"%1\" waits for its set-up to finish: this device finishes it "
                                           "as soon as it can take the folder's lock.")
            .arg(path);
    return QCoreApplication::translate("SKV::UnfinishedEncryptionSetups",
                                       "The encrypted folder \"%1\" waits for its set-up to finish on the device that made it.")
        .arg(path);
}

} // namespace SKV
