// SPDX-License-Identifier: GPL-2.0-or-later
// Journal fixtures: records with every field set, and the sqlite3 tool for looking at (or
// preparing) a journal file from outside, as another program would.
#pragma once

#include "syncjournalfilerecord.h"

#include <QByteArray>
#include <QString>

namespace SKV {
namespace Test {

// A record of the given path and type with every other field set to a distinct value.
SyncJournalFileRecord fullRecord(const QByteArray &path, ItemType type = FsWalkEnums::ItemTypeFile);

// Runs the sqlite3 tool on a database file; returns its standard output, or a null array
// (with the error printed) when it fails.
QByteArray sqliteTool(const QString &dbFile, const QByteArray &sql);

} // namespace Test
} // namespace SKV
