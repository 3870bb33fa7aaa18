// SPDX-License-Identifier: GPL-2.0-or-later
// Shared helper functions of every layer: size and duration texts, the user agent,
// conflict-copy names, URL joining, ETag clean-up, file-name comparison and platform facts.
// Stateless apart from the case-preserving flag fixed at load time and each StopWatch.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

namespace SKV {

Q_DECLARE_LOGGING_CATEGORY(lcUtility)

namespace Utility {

// Sizes and numbers.
QString octetsToString(qint64 octets);
QString compactFormatDouble(double value, int precision, const QString &unit = QString());
quint32 convertSizeToUint(quint64 &size);
qint32 convertSizeToInt(quint64 &size);

// Times and durations.
QString durationToDescriptiveString1(quint64 msecs);
QString durationToDescriptiveString2(quint64 msecs);
QString timeAgoInWords(const QDateTime &dt, const QDateTime &from = QDateTime());
QDateTime qDateTimeFromTime_t(qint64 seconds);
qint64 qDateTimeToTime_t(const QDateTime &dt);

// User agent texts sent to the server.
QByteArray userAgentString();
QByteArray friendlyUserAgentString();

// Conflict and case-clash copies.
QString makeConflictFileName(const QString &fn, const QDateTime &dt, const QString &user);
QString makeCaseClashConflictFileName(const QString &fn, const QDateTime &dt);
bool isConflictFile(const QString &name);
bool isCaseClashConflictFile(const QString &name);
QByteArray conflictFileBaseNameFromPattern(const QByteArray &conflictName);
QString sanitizeForFileName(const QString &name);

// URLs and ETags.
QUrl concatUrlPath(const QUrl &url, const QString &concatPath, const QUrlQuery &query = QUrlQuery());
QByteArray normalizeEtag(QByteArray etag);

// File names.
bool fsCasePreserving();
bool fileNamesEqual(const QString &fn1, const QString &fn2);
void sortFilenames(QStringList &fileNames);
QString fileNameForGuiUse(const QString &name);

// The rest.
QString escape(const QString &text);
QString formatFingerprint(const QByteArray &hex, bool colonSeparated = true);
qint64 freeDiskSpace(const QString &path);
int rand();
void sleep(int seconds);
void usleep(int microseconds);
bool writeRandomFile(const QString &fname, int size = -1);
QString versionOfInstalledBinary(const QString &command = QString());
QString platformName();
QString getCurrentUserName();
bool hasDarkSystray();
bool isPathWindowsDrivePartitionRoot(const QString &path);
constexpr bool isWindows() { return false; }
constexpr bool isMac() { return false; }
constexpr bool isLinux() { return true; }
[[noreturn]] void crash();

// Lap timing of the phases of a sync run.
class StopWatch
{
public:
    void start();
    quint64 stop();
    quint64 addLapTime(const QString &lapName);
    void reset();

    QDateTime startTime() const { return _startTime; }
    QDateTime timeOfLap(const QString &lapName) const;
    quint64 durationOfLap(const QString &lapName) const;

private:
    QMap<QString, quint64> _lapTimes;
    QDateTime _startTime;
    QElapsedTimer _timer;
};

} // namespace Utility
} // namespace SKV
