// SPDX-License-Identifier: GPL-2.0-or-later
// The paths the folder watcher reported while a sync run goes on. A stat can catch a file
// between its truncation and its new content (size 0, its old times) and every later stat of the
// run agree; the watcher reports the rewrite. Uploads ask here after reading a file and leave a
// reported one to the next run. The engine owns it and lends it to the run's propagator.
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
