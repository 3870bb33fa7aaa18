// SPDX-License-Identifier: GPL-2.0-or-later
// A folder's plain-text record of its sync runs in the application's data folder: one line per
// synced item, framed by start, lap and finish lines. Written only, never read back except for
// the first line that says whose file it is. The folder owns one.
#pragma once

#include "syncfileitem.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>

#include <memory>

namespace SKV {

class SyncRunFileLog
{
public:
    // Above this size a log moves to its ".1" name at the next start.
    static constexpr qint64 rotateSize = 10 * 1024 * 1024;

    SyncRunFileLog();
    ~SyncRunFileLog();

    void start(const QString &folderPath);
    void logItem(const SyncFileItem &item);
    void logLap(const QString &name);
    void finish();

    // The file the last start chose, for callers that show it.
    QString fileName() const { return _fileName; }

private:
    static QString dateTimeStr(const QDateTime &time);
    static QString chooseFile(const QString &dir, const QString &folderPath);
    void writeLine(const QString &line);
    QString clockTimes() const;

    QString _fileName;
    std::unique_ptr<QFile> _file;
    QTextStream _out;
    QElapsedTimer _totalDuration;
    QElapsedTimer _lapDuration;
};

} // namespace SKV
