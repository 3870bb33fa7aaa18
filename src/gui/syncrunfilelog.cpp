// SPDX-License-Identifier: GPL-2.0-or-later
#include "syncrunfilelog.h"

#include "filesystembase.h"

#include <QDateTime>
#include <QDir>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QStandardPaths>

namespace SKV {

// Appends the course of a folder's sync runs to a text file. A run begins with start, which picks
// the file, rotates a large one and opens it; logItem and logLap then add lines, and finish closes
// it. Everything passes through writeLine, which drops its text while the stream has no device, so
// calls outside a run or after a failed open write nothing.
Q_LOGGING_CATEGORY(lcSyncRunFileLog, "corvane.gui.syncrunfilelog", QtInfoMsg)

namespace {
const QString header = QStringLiteral(
    "# timestamp | duration | file | instruction | dir | modtime | etag | size | fileId | status | "
    "errorString | http result code | other size | other modtime | X-Request-ID");

QString firstLine(const QString &fileName)
{
    // The newline is cut off so that the result can be compared with a folder path. A file that
    // cannot be opened gives an empty string.
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    return QString::fromUtf8(file.readLine()).remove(QLatin1Char('\n'));
}

// Only the time of day of a reply's "Date" header.
QString shortTimeStamp(const QByteArray &stamp)
{
    // "Tue, 15 Nov 1994 08:12:31 GMT" becomes "08:12:31". Text of six characters or fewer, or
    // without such a time, comes back whole.
    const QString text = QString::fromLatin1(stamp);
    if (text.length() <= 6)
        return text;
    static const QRegularExpression timeOfDay(QStringLiteral("\\d\\d:\\d\\d:\\d\\d"));
    const auto match = timeOfDay.match(text);
    return match.hasMatch() ? match.captured(0) : text;
}
} // namespace

SyncRunFileLog::SyncRunFileLog() = default;
SyncRunFileLog::~SyncRunFileLog() = default;

QString SyncRunFileLog::dateTimeStr(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODate);
}

QString SyncRunFileLog::chooseFile(const QString &dir, const QString &folderPath)
{
    // "/home/u/Docs/" splits into "", "home", "u", "Docs" and "", so n is 5 and the first base is
    // part 3, "Docs".
    const QStringList parts = folderPath.split(QLatin1Char('/'));
    const int n = parts.size();
    QString base = n >= 2 ? parts.at(n - 2) : folderPath;
    int widened = 0;
    for (;;) {
        const QString candidate = dir + QLatin1Char('/') + base + QStringLiteral("_sync.log");
        // A name fits if it is free or its first line is this folder's path, so a folder finds its
        // own log again and two folders with the same last name do not share one.
        if (!QFile::exists(candidate) || firstLine(candidate) == folderPath)
            return candidate;
        ++widened;
        // For "/home/u/Docs/" the tries go "Docs", "u_Docs", "home_u_Docs", "_home_u_Docs"; then
        // the parts are used up and each round appends "_1".
        const int partIndex = n - 2 - widened;
        if (partIndex >= 0)
            base = parts.at(partIndex) + QLatin1Char('_') + base;
        else
            base += QStringLiteral("_1");
    }
}

void SyncRunFileLog::start(const QString &folderPath)
{
    // The stream holds a plain pointer to the file, so it lets go before the file is destroyed.
    // finish keeps the same order.
    _out.setDevice(nullptr);
    _file.reset();

    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // The data folder's parents may not exist yet on a fresh home.
    QDir().mkpath(dir);
    const QString fileName = chooseFile(dir, folderPath);
    _fileName = fileName;

    bool exists = QFile::exists(fileName);
    if (exists && QFileInfo(fileName).size() > rotateSize) {
        const QString old = fileName + QStringLiteral(".1");
        // A rename does not overwrite, so the older ".1" goes first; one earlier log is kept.
        // Clearing the flag makes the new file get its heading.
        QFile::remove(old);
        QFile::rename(fileName, old);
        exists = false;
    }

    // Started before the open can fail, so clockTimes has running timers to read even when there
    // is no file.
    _totalDuration.start();
    _lapDuration.start();
    _file = std::make_unique<QFile>(fileName);
    if (!_file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        qCWarning(lcSyncRunFileLog) << "cannot write the sync log" << fileName << _file->errorString();
        _file.reset();
        return;
    }
    _out.setDevice(_file.get());

    if (!exists) {
        // This must be the first line, because chooseFile recognises the folder's log by it.
        writeLine(folderPath);
        writeLine(header);
        FileSystem::setFileHidden(fileName, true);
    }

    writeLine(QStringLiteral("#=#=#=# Syncrun started ") + dateTimeStr(QDateTime::currentDateTimeUtc()));
}

void SyncRunFileLog::logItem(const SyncFileItem &item)
{
    if (item._direction == SyncFileItem::None || item._instruction == FsWalkEnums::FSWALK_INSTRUCTION_IGNORE)
        return;

    const QString file = item._instruction == FsWalkEnums::FSWALK_INSTRUCTION_RENAME
        ? item._file + QStringLiteral(" -> ") + item._renameTarget
        : item.destination();
    // The order must match the 15 columns of the header. The duration stays empty but keeps its
    // place.
    const QStringList columns = {
        shortTimeStamp(item._responseTimeStamp),
        QString(),
        file,
        QString::number(item._instruction),
        QString::number(item._direction),
        QString::number(item._modtime),
        QString::fromUtf8(item._etag),
        QString::number(item._size),
        QString::fromUtf8(item._fileId),
        QString::number(item._status),
        item._errorString,
        QString::number(item._httpErrorCode),
        QString::number(item._previousSize),
        QString::number(item._previousModtime),
        QString::fromUtf8(item._requestId),
    };
    writeLine(columns.join(QLatin1Char('|')) + QLatin1Char('|'));
}

QString SyncRunFileLog::clockTimes() const
{
    return QStringLiteral(" (last step: %1 msec, total: %2 msec)")
        .arg(_lapDuration.elapsed())
        .arg(_totalDuration.elapsed());
}

void SyncRunFileLog::logLap(const QString &name)
{
    writeLine(QStringLiteral("#=#=#=#=# ") + name + QLatin1Char(' ')
              + dateTimeStr(QDateTime::currentDateTimeUtc()) + clockTimes());
    // Restarted after the line is written, so the next lap counts from here while the total runs
    // on.
    _lapDuration.start();
}

void SyncRunFileLog::finish()
{
    writeLine(QStringLiteral("#=#=#=# Syncrun finished ") + dateTimeStr(QDateTime::currentDateTimeUtc())
              + clockTimes());
    _out.setDevice(nullptr);
    _file.reset();
}

void SyncRunFileLog::writeLine(const QString &line)
{
    if (!_out.device())
        return;
    _out << line << '\n';
    // Flushed per line, so what was logged is already handed over if the program ends in mid-run.
    _out.flush();
}

} // namespace SKV
