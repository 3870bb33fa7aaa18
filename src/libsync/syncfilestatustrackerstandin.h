// SPDX-License-Identifier: GPL-2.0-or-later
// Stand-in for the per-file status tracker until it lands: keeps the paths discovery excluded
// without an item. Owned by its engine.
#pragma once

#include <QObject>
#include <QSet>
#include <QString>

namespace SKV {

class SyncEngine;

class SyncFileStatusTracker : public QObject
{
    Q_OBJECT

public:
    explicit SyncFileStatusTracker(SyncEngine *syncEngine);

    const QSet<QString> &silentlyExcluded() const { return _silentlyExcluded; }

public Q_SLOTS:
    void slotAddSilentlyExcluded(const QString &folderPath) { _silentlyExcluded.insert(folderPath); }

private:
    SyncEngine *_syncEngine;
    QSet<QString> _silentlyExcluded;
};

} // namespace SKV
