// SPDX-License-Identifier: GPL-2.0-or-later
// The process-wide sink of every log message: formats lines, keeps the last ones for the
// crash log, writes the rotating log files and relays notices to the GUI. One instance lives
// for the whole process; messages come from any thread and are serialised by one mutex. The
// caller formats its line and queues it; a writer thread of the logger puts the queue into the
// file, so a thread that logs much does not wait for the disk.
#pragma once

#include <QFile>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QVector>
#include <QWaitCondition>

#include <atomic>
#include <string>
#include <thread>

namespace SKV {

class Logger : public QObject
{
    Q_OBJECT
public:
    static Logger *instance();
    ~Logger() override;

    void doLog(QtMsgType type, const QMessageLogContext &context, const QString &message);
    // Logs a message that is UTF-8 already, as doLog logs the same text: spares a caller that
    // builds long lines as bytes both conversions.
    void doLogUtf8(QtMsgType type, const QMessageLogContext &context, const char *data, int size);

    // Every message handler of the program and its tests is installed through here rather
    // than by qInstallMessageHandler, so that it is known whether the logger's own is the
    // installed one. Returns the previous handler. Does not create the logger.
    static QtMessageHandler installMessageHandler(QtMessageHandler handler);
    // Whether messages go to the logger, so that a caller may hand it a line directly
    // (doLogUtf8) without bypassing a handler installed after it. Does not create the logger.
    static bool installedHandlerIsOurs() { return _ourHandlerInstalled.load(std::memory_order_acquire); }

    bool isLoggingToFile() const;
    QString logFile() const;
    void setLogFile(const QString &name);

    void setLogExpire(int expireHours);
    void setLogDir(const QString &dir);
    QString logDir() const;
    void setLogFlush(bool flush);
    void setLogDebug(bool debug);
    bool logDebug() const { return _logDebug; }

    void setLogRules(const QSet<QString> &rules);
    void addLogRule(const QSet<QString> &rules);
    void removeLogRule(const QSet<QString> &rules);

    // The per-user private folder (0700, owned by the user) that holds the crash log and the
    // temporary log folder; empty when it cannot be made safe.
    static QString privateTempFolderPath();
    static QString crashLogFilePath();
    QString temporaryFolderLogDirPath() const;
    void setupTemporaryFolderLogDir();
    void disableTemporaryFolderLogDir();
    bool isLoggingToTemporaryFolder() const { return _temporaryFolderLogDir; }

    void postGuiLog(const QString &title, const QString &message);
    void postOptionalGuiLog(const QString &title, const QString &message);
    void postGuiMessage(const QString &title, const QString &message);

    // Blocks until every compression of a previous log file has finished.
    void waitForCompression();
    // Blocks until every line logged so far is in the log file.
    void flush();

public Q_SLOTS:
    void enterNextLogFile();

Q_SIGNALS:
    void logWindowLog(const QString &line);
    void guiLog(const QString &title, const QString &message);
    void guiMessage(const QString &title, const QString &message);
    void optionalGuiLog(const QString &title, const QString &message);

private:
    struct GuiMessage
    {
        QString title;
        QString message;
    };

    Logger();

    // Everything after the line is formatted: rotation, crash log, queue, listeners.
    void logLine(QtMsgType type, const QByteArray &line);
    void closeNoLock();
    void dumpCrashLog();
    void setLogFileNoLock(const QString &name);
    void enterNextLogFileNoLock();
    void compressInBackground(const QString &path);
    // Notices raised while the mutex is held are sent once it is released, so that a
    // receiver that logs cannot wait for the mutex its own sender holds.
    void emitPendingGuiMessages();

    // Waits while another thread drains the queue or the queue is full.
    void waitForQueueNoLock();
    // Puts every queued line into the file from the calling thread, after the writer thread
    // has finished the batch it holds; the file may then be switched or closed.
    void drainNoLock();
    void startWriterNoLock();
    void writerLoop();

    QFile _logFile;
    bool _doFileFlush = false;
    int _logExpire = 0;
    bool _logDebug = false;
    mutable QMutex _mutex;
    QString _logDirectory;
    std::atomic<bool> _temporaryFolderLogDir { false };
    QSet<QString> _logRules;
    QVector<QByteArray> _crashLog; // UTF-8 lines, each with its line end
    int _crashLogIndex = 0;
    QVector<GuiMessage> _pendingGuiMessages;
    std::atomic<bool> _hasPendingGuiMessages { false };
    QThreadPool _compressionPool;

    // Lines for the open log file that the writer thread has not taken yet.
    std::string _queued;
    // The writer's batch, kept to reuse its memory.
    std::string _batch;
    int _logFd = -1;
    bool _writing = false; // the writer thread is writing a batch outside the mutex
    bool _writerAsleep = false;
    bool _draining = false;
    bool _stopWriter = false;
    QWaitCondition _queueFilled; // the writer waits for lines
    QWaitCondition _writerDone; // callers wait for space and for the writer to finish a batch
    std::thread _writer;

    static std::atomic<bool> _ourHandlerInstalled;
};

} // namespace SKV
