// SPDX-License-Identifier: GPL-2.0-or-later
// Makes the disk look full to SQLite: while a test holds one of these, every write to a database
// file below the given path (its journal and WAL included) fails with SQLITE_FULL, as on a disk
// that filled up, and SQLite's own handling of that runs as it would. Installed as SQLite's
// default file layer, so it must exist before the journal is opened; one at a time.
#pragma once

#include <QByteArray>
#include <QString>

namespace SKV {
namespace Test {

class FullDisk
{
public:
    explicit FullDisk(const QString &pathPrefix);
    ~FullDisk();
    FullDisk(const FullDisk &) = delete;
    FullDisk &operator=(const FullDisk &) = delete;

    void setFull(bool full);
    // Writes refused so far.
    int refusedWrites() const;
};

} // namespace Test
} // namespace SKV
