// SPDX-License-Identifier: GPL-2.0-or-later
// Remembers local files that a run could not process because another program held them locked,
// checks them on a timer and reports each one once it is free, so its folder syncs again.
// The folder manager owns the one instance.
#pragma once

#include "clock.h"

#include <QObject>
#include <QSet>
#include <QString>

#include <chrono>

namespace SKV {

class LockWatcher : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds defaultCheckInterval{20000};

    explicit LockWatcher(QObject *parent = nullptr);

    void addFile(const QString &path);
    void setCheckInterval(std::chrono::milliseconds interval);
    bool contains(const QString &path) const { return _watchedPaths.contains(path); }

Q_SIGNALS:
    void fileUnlocked(const QString &path);

private Q_SLOTS:
    void checkFiles();

private:
    QSet<QString> _watchedPaths;
    Timer *_timer;
};

} // namespace SKV
