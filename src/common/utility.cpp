// SPDX-License-Identifier: GPL-2.0-or-later
#include "utility.h"

#include "envvars.h"
#include "vantoraversion.h"

#include <QCollator>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QRandomGenerator>
#include <QSysInfo>
#include <QThread>
#include <QVector>

#include <algorithm>
#include <cstdlib>
#include <sys/statvfs.h>

namespace SKV {

// Turns sizes, times, names, URLs and ETags into the forms that callers need, and times laps. The
// duration texts share one table of units, and both conflict-name builders share one rule for
// where the marker goes. Lasting state is limited to the case flag set at load time, a user agent
// cache for each thread, and the StopWatch objects. A StopWatch starts itself on its first lap, so
// an explicit start is optional.
Q_LOGGING_CATEGORY(lcUtility, "corvane.sync.utility", QtInfoMsg)

namespace Utility {

namespace {

constexpr qint64 kibibyte = 1024;
constexpr qint64 mebibyte = kibibyte * 1024;
constexpr qint64 gibibyte = mebibyte * 1024;
// Above this an MB or GB value has enough digits to be shown without a fraction.
constexpr double roundingThreshold = 9.95;

constexpr int randomFileMaxSize = 102400;
constexpr int versionQueryTimeoutMs = 30000;

// These texts are searched for in names. The literals in the two name builders must contain the
// newer two unchanged, or fresh copies are no longer recognised.
constexpr char conflictMarkerOld[] = "_conflict-";
constexpr char conflictMarker[] = "(conflicted copy";
constexpr char caseClashMarker[] = "(case clash from";
constexpr char conflictTimeFormat[] = "yyyy-MM-dd hhmmss";

struct Period
{
    const char *name;
    quint64 msec;
};

constexpr quint64 secondMs = 1000;
constexpr quint64 minuteMs = 60 * secondMs;
constexpr quint64 hourMs = 60 * minuteMs;
constexpr quint64 dayMs = 24 * hourMs;

// The order from longest to shortest is a rule: largestPeriod takes the first fit, and
// durationToDescriptiveString2 uses the next row as the finer unit. A month counts as 30 days and
// a year as 365.
const Period periods[] = {
    { QT_TRANSLATE_NOOP("Utility", "%n year(s)"), 365 * dayMs },
    { QT_TRANSLATE_NOOP("Utility", "%n month(s)"), 30 * dayMs },
    { QT_TRANSLATE_NOOP("Utility", "%n day(s)"), dayMs },
    { QT_TRANSLATE_NOOP("Utility", "%n hour(s)"), hourMs },
    { QT_TRANSLATE_NOOP("Utility", "%n minute(s)"), minuteMs },
    { QT_TRANSLATE_NOOP("Utility", "%n second(s)"), secondMs },
    { nullptr, 0 },
};
// Index of the seconds row, which must follow any change to the table.
constexpr int lastPeriod = 5;

// The context has to equal the one in the table's QT_TRANSLATE_NOOP entries, or the lookup misses
// the translations. A count of -1 leaves %n alone.
QString tr(const char *text, const char *comment = nullptr, int n = -1)
{
    return QCoreApplication::translate("Utility", text, comment, n);
}

QString periodText(int period, quint64 count)
{
    return tr(periods[period].name, nullptr, static_cast<int>(count));
}

// The largest unit not longer than the duration; seconds when none is.
int largestPeriod(quint64 msecs)
{
    for (int p = 0; p < lastPeriod; ++p) {
        if (periods[p].msec <= msecs)
            return p;
    }
    return lastPeriod;
}

// The last path component of a "/"-separated name.
QStringRef lastComponent(const QString &name)
{
    return name.midRef(name.lastIndexOf(QLatin1Char('/')) + 1);
}

// Where a marker goes: before the extension, or at the end when the last component has none.
int conflictInsertionPoint(const QString &fn)
{
    const int dot = fn.lastIndexOf(QLatin1Char('.'));
    const int componentStart = fn.lastIndexOf(QLatin1Char('/')) + 1;
    // A dot further left belongs to a folder, and one at the start marks a hidden name: "a.d/b"
    // and ".profile" get the marker at the end, "a.tar.gz" before ".gz".
    if (dot <= componentStart)
        return fn.size();
    return dot;
}

// Fixed when the library is loaded: every caller must agree on it for the whole run.
const bool casePreservingFlag = EnvVars::isSet(EnvVars::testCasePreserving)
    && EnvVars::prefixedInt(EnvVars::testCasePreserving) != 0;

} // namespace

// Picks the largest 1024-based unit that fits and formats the number for the locale: 1572864
// becomes 1.5 MB, 1536 is rounded to 2 KB.
QString octetsToString(qint64 octets)
{
    QString text;
    double value = octets;
    bool round = true;
    if (octets >= gibibyte) {
        text = tr("%L1 GB");
        value /= gibibyte;
        round = false;
    } else if (octets >= mebibyte) {
        text = tr("%L1 MB");
        value /= mebibyte;
        round = false;
    } else if (octets < kibibyte) {
        text = tr("%L1 B");
    } else {
        text = tr("%L1 KB");
        value /= kibibyte;
    }
    // The format below keeps two significant digits, so without this a value such as 150 would
    // appear in exponent notation.
    if (value > roundingThreshold)
        round = true;
    if (round)
        return text.arg(qRound64(value));
    return text.arg(value, 0, 'g', 2);
}

QString compactFormatDouble(double value, int precision, const QString &unit)
{
    const QLocale locale = QLocale::system();
    QString text = locale.toString(value, 'f', precision);
    const QString decimalPoint = locale.decimalPoint();
    // Zeros are cut only behind a decimal point; without this test 100 at precision 0 would shrink
    // to 1.
    if (text.contains(decimalPoint)) {
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(decimalPoint))
            text.chop(decimalPoint.size());
    }
    if (unit.isEmpty())
        return text;
    return text + QLatin1Char(' ') + unit;
}

// Clamps the caller's variable along with the result, so both agree: 5000000000 becomes 4294967295
// in each.
quint32 convertSizeToUint(quint64 &size)
{
    size = std::min<quint64>(size, std::numeric_limits<quint32>::max());
    return static_cast<quint32>(size);
}

qint32 convertSizeToInt(quint64 &size)
{
    size = std::min<quint64>(size, std::numeric_limits<qint32>::max());
    return static_cast<qint32>(size);
}

// Rounds to a single unit: 90000 ms is 1.5 minutes and reads as 2 minutes.
QString durationToDescriptiveString1(quint64 msecs)
{
    const int p = largestPeriod(msecs);
    const quint64 amount = qRound64(double(msecs) / double(periods[p].msec));
    return periodText(p, amount);
}

QString durationToDescriptiveString2(quint64 msecs)
{
    const int p = largestPeriod(msecs);
    const QString first = periodText(p, msecs / periods[p].msec);
    // Seconds have no finer unit; going on would divide by the zero length of the null row.
    if (p == lastPeriod)
        return first;
    // For 5400000 ms the first part is 1 hour, 1800000 ms remain, and this gives 30 minutes.
    const quint64 rest = qRound64(double(msecs % periods[p].msec) / double(periods[p + 1].msec));
    if (rest == 0)
        return first;
    return tr("%1 %2").arg(first, periodText(p + 1, rest));
}

// Counts from dt up to from, or up to the current time when from is invalid. Days and hours are
// cut down, minutes are rounded: 47 hours read as 1d, 90 seconds as 2m.
QString timeAgoInWords(const QDateTime &dt, const QDateTime &from)
{
    const QDateTime now = from.isValid() ? from : QDateTime::currentDateTimeUtc();
    const qint64 secs = dt.secsTo(now);
    const qint64 days = secs / qint64(dayMs / secondMs);
    if (days > 0)
        return tr("%nd", "delay in days after an activity", static_cast<int>(days));
    if (secs < 0)
        return tr("in the future");
    const qint64 hours = secs / qint64(hourMs / secondMs);
    if (hours > 0)
        return tr("%nh", "delay in hours after an activity", static_cast<int>(hours));
    const qint64 minutes = qRound64(secs / 60.0);
    if (minutes != 0)
        return tr("%nm", "delay in minutes after an activity", static_cast<int>(minutes));
    // Only 5 to 29 seconds reach this text, as 30 already round to one minute above.
    if (secs > 4)
        return tr("1m", "one minute after activity date and time");
    return tr("now");
}

QDateTime qDateTimeFromTime_t(qint64 seconds)
{
    return QDateTime::fromMSecsSinceEpoch(seconds * 1000);
}

qint64 qDateTimeToTime_t(const QDateTime &dt)
{
    return dt.toMSecsSinceEpoch() / 1000;
}

QByteArray userAgentString()
{
    // Sent with every request; the OS fields read /etc/os-release, so build it once per application name.
    thread_local QString cachedForApp;
    thread_local QByteArray cached;
    const QString appName = QCoreApplication::applicationName();
    if (!cached.isEmpty() && cachedForApp == appName)
        return cached;
    cachedForApp = appName;
    // One arg call fills in all values, so a percent sign inside a value is not taken for a later
    // placeholder.
    cached = QStringLiteral("Mozilla/5.0 (%1) ferrow/%2 (%3, %4-%5 ClientArchitecture: %6 OsArchitecture: %7)")
        .arg(QStringLiteral("Linux"), QString::fromLatin1(Version::full), appName,
             QSysInfo::productType(), QSysInfo::kernelVersion(), QSysInfo::buildCpuArchitecture(),
             QSysInfo::currentCpuArchitecture())
        .toLatin1();
    return cached;
}

QByteArray friendlyUserAgentString()
{
    return QStringLiteral("%1 (Desktop Client - %2)")
        .arg(QSysInfo::machineHostName(), QStringLiteral("Linux"))
        .toUtf8();
}

QString makeConflictFileName(const QString &fn, const QDateTime &dt, const QString &user)
{
    QString marker = QStringLiteral(" (conflicted copy ");
    if (!user.isEmpty()) {
        QString cleanUser = sanitizeForFileName(user);
        // A closing parenthesis in the user name would end the marker early for
        // conflictFileBaseNameFromPattern, which stops at the first one.
        cleanUser.replace(QLatin1Char('('), QLatin1Char('_'));
        cleanUser.replace(QLatin1Char(')'), QLatin1Char('_'));
        marker += cleanUser + QLatin1Char(' ');
    }
    marker += dt.toString(QLatin1String(conflictTimeFormat)) + QLatin1Char(')');
    QString result = fn;
    return result.insert(conflictInsertionPoint(fn), marker);
}

QString makeCaseClashConflictFileName(const QString &fn, const QDateTime &dt)
{
    const QString marker = QStringLiteral(" (case clash from ") + dt.toString(QLatin1String(conflictTimeFormat))
        + QLatin1Char(')');
    QString result = fn;
    return result.insert(conflictInsertionPoint(fn), marker);
}

bool isConflictFile(const QString &name)
{
    const QStringRef bname = lastComponent(name);
    if (bname.contains(QLatin1String(conflictMarkerOld)) || bname.contains(QLatin1String(conflictMarker)))
        return true;
    return isCaseClashConflictFile(name);
}

bool isCaseClashConflictFile(const QString &name)
{
    return lastComponent(name).contains(QLatin1String(caseClashMarker));
}

// Cuts the marker out and joins what lies around it: "a_conflict-1.txt" and "a (conflicted copy
// bob).txt" both give "a.txt". A name with neither marker gives an empty result.
QByteArray conflictFileBaseNameFromPattern(const QByteArray &conflictName)
{
    int markerStart = conflictName.lastIndexOf(conflictMarkerOld);
    int newStart = conflictName.lastIndexOf(conflictMarker);
    // The builder puts a space before the parenthesis; left in place, it would end the base name
    // with a blank.
    if (newStart > 0 && conflictName.at(newStart - 1) == ' ')
        --newStart;
    const bool newForm = newStart > markerStart;
    if (newForm)
        markerStart = newStart;
    if (markerStart < 0)
        return {};

    int markerEnd = conflictName.size();
    const int dot = conflictName.lastIndexOf('.');
    if (dot > markerStart)
        markerEnd = dot;
    // The closing parenthesis bounds the newer form, so a dot in the user name does no harm.
    // Without one, the limit found above stays.
    if (newForm) {
        const int paren = conflictName.indexOf(')', markerStart);
        if (paren >= 0)
            markerEnd = paren + 1;
    }
    return conflictName.left(markerStart) + conflictName.mid(markerEnd);
}

QString sanitizeForFileName(const QString &name)
{
    static const QString invalid = QStringLiteral("/?<>\\:*|\"");
    QVector<uint> kept;
    const QVector<uint> codePoints = name.toUcs4();
    kept.reserve(codePoints.size());
    for (const uint c : codePoints) {
        const auto category = QChar::category(c);
        if (category == QChar::Other_Control || category == QChar::Other_Format)
            continue;
        // The range test comes first because a QChar holds 16 bits and cannot represent larger
        // code points.
        if (c < 0x80 && invalid.contains(QChar(c)))
            continue;
        kept.append(c);
    }
    return QString::fromUcs4(kept.constData(), kept.size());
}

// Adds or drops a slash at the join as needed: "/dav/" with "/a" and "/dav" with "a" both give
// "/dav/a". An empty concatPath leaves the path as it is.
QUrl concatUrlPath(const QUrl &url, const QString &concatPath, const QUrlQuery &query)
{
    QString path = url.path(QUrl::FullyDecoded);
    if (!concatPath.isEmpty()) {
        const bool pathSlash = path.endsWith(QLatin1Char('/'));
        const bool concatSlash = concatPath.startsWith(QLatin1Char('/'));
        if (pathSlash && concatSlash)
            path.chop(1);
        else if (!pathSlash && !concatSlash)
            path += QLatin1Char('/');
        path += concatPath;
    }
    QUrl result = url;
    // Decoded mode takes a percent sign literally, so a file named "50%25" keeps its name.
    result.setPath(path, QUrl::DecodedMode);
    // The query already in url does not survive: an empty query removes it, another replaces it.
    if (query.isEmpty())
        result.setQuery(QString());
    else
        result.setQuery(query);
    return result;
}

// Strips surrounding quotes and a gzip suffix, whether the suffix stands inside the quotes, after
// them or without them; in each case only the bare tag remains.
QByteArray normalizeEtag(QByteArray etag)
{
    static const QByteArray quotedGzip = QByteArrayLiteral("-gzip\"");
    static const QByteArray gzip = QByteArrayLiteral("-gzip");
    if (etag.startsWith('"') && etag.endsWith(quotedGzip)) {
        etag.chop(quotedGzip.size());
        etag.remove(0, 1);
    }
    if (etag.endsWith(gzip))
        etag.chop(gzip.size());
    if (etag.size() >= 2 && etag.startsWith('"') && etag.endsWith('"')) {
        etag.chop(1);
        etag.remove(0, 1);
    }
    etag.squeeze();
    return etag;
}

bool fsCasePreserving()
{
    return casePreservingFlag;
}

bool fileNamesEqual(const QString &fn1, const QString &fn2)
{
    const QString canonical1 = QFileInfo(fn1).canonicalFilePath();
    // A missing file has an empty canonical path. Only the first needs this test, as an empty
    // second path cannot equal a non-empty first.
    if (canonical1.isEmpty())
        return false;
    const QString canonical2 = QFileInfo(fn2).canonicalFilePath();
    const auto cs = fsCasePreserving() ? Qt::CaseInsensitive : Qt::CaseSensitive;
    return canonical1.compare(canonical2, cs) == 0;
}

void sortFilenames(QStringList &fileNames)
{
    // The C locale's collator compares plain code points; digit runs need real collation rules.
    QLocale locale;
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    QCollator collator(locale);
    // Digit runs compare as numbers, so "file2" comes before "file10".
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::sort(fileNames.begin(), fileNames.end(), collator);
}

QString fileNameForGuiUse(const QString &name)
{
    return name;
}

QString escape(const QString &text)
{
    return text.toHtmlEscaped();
}

QString formatFingerprint(const QByteArray &hex, bool colonSeparated)
{
    QByteArray grouped;
    // Integer division drops an odd last digit; "a1b2c3" gives "a1:b2:c3".
    const int pairs = hex.size() / 2;
    for (int i = 0; i < pairs; ++i) {
        if (i > 0)
            grouped.append(colonSeparated ? ':' : ' ');
        grouped.append(hex.mid(i * 2, 2));
    }
    return QString::fromLatin1(grouped);
}

qint64 freeDiskSpace(const QString &path)
{
    struct statvfs stat;
    if (statvfs(QFile::encodeName(path).constData(), &stat) != 0)
        return -1;
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize. Both are
    // widened first so that the product is formed in 64 bits.
    return static_cast<qint64>(stat.f_bavail) * static_cast<qint64>(stat.f_frsize);
}

int rand()
{
    return static_cast<int>(QRandomGenerator::global()->bounded(std::numeric_limits<qint32>::max()));
}

void sleep(int seconds)
{
    QThread::sleep(static_cast<unsigned long>(seconds));
}

void usleep(int microseconds)
{
    QThread::usleep(static_cast<unsigned long>(microseconds));
}

bool writeRandomFile(const QString &fname, int size)
{
    const int count = size == -1 ? rand() % randomFileMaxSize : size;
    QFile file(fname);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    QByteArray content(count, '\0');
    for (int i = 0; i < count; ++i)
        content[i] = static_cast<char>(QRandomGenerator::global()->bounded(128));
    return file.write(content) == content.size();
}

QString versionOfInstalledBinary(const QString &command)
{
    const QString program = command.isEmpty() ? QCoreApplication::arguments().value(0) : command;
    if (program.isEmpty())
        return {};
    QProcess process;
    process.start(program, { QStringLiteral("--version") });
    // Blocks the caller for up to 30 seconds. After a timeout or a failed start, whatever output
    // has arrived is used, possibly none.
    process.waitForFinished(versionQueryTimeoutMs);
    QString output = QString::fromLocal8Bit(process.readAllStandardOutput());
    const int newline = output.indexOf(QLatin1Char('\n'));
    if (newline >= 0)
        output.truncate(newline);
    return output;
}

QString platformName()
{
    return QSysInfo::prettyProductName();
}

QString getCurrentUserName()
{
    return {};
}

bool hasDarkSystray()
{
    return true;
}

bool isPathWindowsDrivePartitionRoot(const QString &)
{
    return false;
}

void crash()
{
    std::abort();
}

void StopWatch::start()
{
    _startTime = QDateTime::currentDateTimeUtc();
    _timer.start();
}

quint64 StopWatch::stop()
{
    addLapTime(QStringLiteral("_STOPWATCH_END"));
    const quint64 duration = _timer.elapsed();
    _timer.invalidate();
    return duration;
}

quint64 StopWatch::addLapTime(const QString &lapName)
{
    // A lap without a running timer starts one and so sets a new start time; earlier laps stay
    // until reset.
    if (!_timer.isValid())
        start();
    const quint64 elapsed = _timer.elapsed();
    _lapTimes[lapName] = elapsed;
    return elapsed;
}

void StopWatch::reset()
{
    _timer.invalidate();
    _startTime = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    _lapTimes.clear();
}

QDateTime StopWatch::timeOfLap(const QString &lapName) const
{
    const quint64 duration = durationOfLap(lapName);
    // A duration of 0 means an unknown lap, but also one taken within the first millisecond; both
    // give an invalid time.
    if (duration == 0)
        return {};
    return _startTime.addMSecs(static_cast<qint64>(duration));
}

quint64 StopWatch::durationOfLap(const QString &lapName) const
{
    return _lapTimes.value(lapName, 0);
}

} // namespace Utility
} // namespace SKV
