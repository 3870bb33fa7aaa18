// SPDX-License-Identifier: GPL-2.0-or-later
// The paths the next partial local discovery of a sync folder must look at: touched paths,
// items that failed, and the whole list of a run that failed. Owned by its folder.
#pragma once

#include "syncfileitem.h"

#include <QLoggingCategory>
#include <QObject>
#include <QString>

#include <set>

namespace SKV {

Q_DECLARE_LOGGING_CATEGORY(lcLocalDiscoveryTracker)

class LocalDiscoveryTracker : public QObject
{
    Q_OBJECT

public:
    LocalDiscoveryTracker();

    void addTouchedPath(const QString &relativePath);
    void startSyncFullDiscovery();
    // Moves the touched paths away: read localDiscoveryPaths() first.
    void startSyncPartialDiscovery();
    const std::set<QString> &localDiscoveryPaths() const { return _localDiscoveryPaths; }

public Q_SLOTS:
    void slotItemCompleted(const SKV::SyncFileItemPtr &item);
    void slotSyncFinished(bool success);

private:
    static bool isSuccessful(const SyncFileItem &item);
    void forgetPreviousPath(const QString &path);

    std::set<QString> _localDiscoveryPaths;
    std::set<QString> _previousLocalDiscoveryPaths;
};

} // namespace SKV
