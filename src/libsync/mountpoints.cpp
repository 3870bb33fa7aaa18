// SPDX-License-Identifier: GPL-2.0-or-later
#include "mountpoints.h"

#include "syncjournaldb.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

namespace SKV {

Q_LOGGING_CATEGORY(lcMountPoints, "corvane.sync.mountpoints", QtInfoMsg)

namespace {
const QString storeKey = QStringLiteral("mountPoints");
} // namespace

void MountPoints::load(SyncJournalDb *journal)
{
    _identities.clear();
    _changed = false;
    const QJsonObject stored = QJsonDocument::fromJson(journal->keyValueStoreGetBytes(storeKey)).object();
    for (auto it = stored.begin(); it != stored.end(); ++it)
        _identities.insert(it.key(), it.value().toString());
}

void MountPoints::save(SyncJournalDb *journal)
{
    if (!_changed)
        return;
    QJsonObject stored;
    for (auto it = _identities.cbegin(); it != _identities.cend(); ++it)
        stored.insert(it.key(), it.value());
    journal->keyValueStoreSet(storeKey, QJsonDocument(stored).toJson(QJsonDocument::Compact));
    _changed = false;
}

bool MountPoints::waitsForMount(const QString &path, bool isMountPoint, const QString &identity, bool hasRecord)
{
    auto known = _identities.constFind(path);
    if (known != _identities.cend() && !hasRecord) {
        // Nothing was synced there: what the folder holds now is new either way.
        _identities.remove(path);
        _changed = true;
        known = _identities.cend();
    }
    if (known == _identities.cend()) {
        if (isMountPoint && !identity.isEmpty()) {
            qCInfo(lcMountPoints) << "Mount point" << path << "holds" << identity;
            _identities.insert(path, identity);
            _changed = true;
        }
        return false;
    }
    if (isMountPoint && identity == *known)
        return false;
    qCWarning(lcMountPoints) << "Mount point" << path << "held" << *known << "and now"
                             << (isMountPoint ? identity : QStringLiteral("nothing")) << "- it waits";
    return true;
}

void MountPoints::forget(const QString &path)
{
    for (auto it = _identities.begin(); it != _identities.end();) {
        if (it.key() == path || it.key().startsWith(path + QLatin1Char('/'))) {
            it = _identities.erase(it);
            _changed = true;
        } else {
            ++it;
        }
    }
}

QString MountPoints::notMountedText(const QString &displayPath)
{
    return QCoreApplication::translate("SKV::MountPoints", "%1 is not mounted; it waits until its disk or share is back")
        .arg(displayPath);
}

QString MountPoints::waitingFolderText(const QString &displayPath)
{
    return notMountedText(displayPath) + QStringLiteral(". ")
        + QCoreApplication::translate("SKV::MountPoints",
                                      "If it is gone for good, untick it in the folder's selective sync; ticked again, "
                                      "it is synced from the server as an ordinary folder.");
}

} // namespace SKV
