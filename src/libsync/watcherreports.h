// SPDX-License-Identifier: GPL-2.0-or-later
// The paths the folder watcher reported while a sync run goes on. A report is no change by
// itself (indexers open and close files): the bulk upload looks at a reported file's content
// again after the server stored it. The engine owns it and lends it to the run's propagator.
#pragma once

#include <QSet>
#include <QString>

namespace SKV {

class WatcherReports
{
public:
    // A new run: reports from before it were looked at by its discovery.
    void clear();
    void add(const QString &relativePath);
    bool contains(const QString &relativePath) const;

private:
    QSet<QString> _paths;
};

} // namespace SKV
