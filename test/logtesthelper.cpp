// SPDX-License-Identifier: GPL-2.0-or-later
// Runs one scenario in a fresh process and prints what the parent test checks:
//   env              the once-read switches, before and after the environment changes
//   rotate DIR HOURS the first rotation of a process into DIR, expiring after HOURS
//   fatal FILE       logs 30 lines to FILE, then a fatal message
//   stdout           logs one line to the log file "-"
//   exit FILE N      logs N lines to FILE and ends normally without closing the log
#include "envvars.h"
#include "logger.h"

#include <QCoreApplication>
#include <QTextStream>

using namespace SKV;

namespace {

template <typename T>
QString text(const Optional<T> &value)
{
    return value ? QVariant::fromValue(*value).toString() : QStringLiteral("unset");
}

void printOnceValues(QTextStream &out)
{
    out << "blacklistTimeMin=" << EnvVars::blacklistTimeMinSecs() << '\n'
        << "blacklistTimeMax=" << EnvVars::blacklistTimeMaxSecs() << '\n'
        << "freeSpace=" << EnvVars::freeSpaceLimitBytes() << '\n'
        << "criticalFreeSpace=" << EnvVars::criticalFreeSpaceLimitBytes() << '\n'
        << "http2=" << EnvVars::http2Allowed() << '\n'
        << "uploadConflictFiles=" << text(EnvVars::uploadConflictFilesOverride()) << '\n'
        << "chunkingNg=" << text(EnvVars::chunkingNgOverride()) << '\n'
        << "checksumUploadDisabled=" << EnvVars::checksumUploadDisabled() << '\n'
        << "checksumComputationsDisabled=" << EnvVars::checksumComputationsDisabled() << '\n'
        << "fullLocalDiscoveryInterval=" << text(EnvVars::fullLocalDiscoveryIntervalOverride()) << '\n'
        << "sqliteJournalMode=" << EnvVars::sqliteJournalModeValue() << '\n'
        << "sqliteLockingMode=" << EnvVars::sqliteLockingModeValue() << '\n'
        << "sqliteTempStore=" << text(EnvVars::sqliteTempStoreValue()) << '\n'
        << "--\n";
}

int onceValues()
{
    QTextStream out(stdout);
    printOnceValues(out);
    for (const char *name : { EnvVars::blacklistTimeMin, EnvVars::blacklistTimeMax, EnvVars::freeSpaceBytes,
             EnvVars::criticalFreeSpaceBytes, EnvVars::http2Enabled, EnvVars::uploadConflictFiles,
             EnvVars::chunkingNg, EnvVars::disableChecksumUpload, EnvVars::disableChecksumComputations,
             EnvVars::fullLocalDiscoveryInterval, EnvVars::sqliteJournalMode, EnvVars::sqliteLockingMode,
             EnvVars::sqliteTempStore })
        qputenv(name, "1");
    printOnceValues(out);
    return 0;
}

int rotate(const QString &dir, int expireHours)
{
    Logger *logger = Logger::instance();
    logger->setLogDir(dir);
    logger->setLogExpire(expireHours);
    logger->enterNextLogFile();
    logger->waitForCompression();
    QTextStream(stdout) << logger->logFile() << '\n';
    return 0;
}

int fatal(const QString &file)
{
    Logger::instance()->setLogFile(file);
    for (int i = 1; i <= 30; ++i)
        qInfo("crash line %d", i);
    qFatal("fatal end");
    return 0;
}

int toStandardOutput()
{
    Logger::instance()->setLogFile(QStringLiteral("-"));
    qInfo("to standard output");
    Logger::instance()->setLogFile(QString());
    return 0;
}

int exitWithLinesQueued(const QString &file, int count)
{
    Logger::instance()->setLogFile(file);
    for (int i = 1; i <= count; ++i)
        qInfo("exit line %d", i);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString mode = args.value(1);
    if (mode == QLatin1String("env"))
        return onceValues();
    if (mode == QLatin1String("rotate") && args.size() == 4)
        return rotate(args.at(2), args.at(3).toInt());
    if (mode == QLatin1String("fatal") && args.size() == 3)
        return fatal(args.at(2));
    if (mode == QLatin1String("stdout"))
        return toStandardOutput();
    if (mode == QLatin1String("exit") && args.size() == 4)
        return exitWithLinesQueued(args.at(2), args.at(3).toInt());
    return 2;
}
