// SPDX-License-Identifier: GPL-2.0-or-later
#include "logger.h"

#include "productconstants.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMetaMethod>
#include <QRegularExpression>
#include <QtGlobal>

#include <zlib.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SKV {

namespace {

    constexpr qint64 linesPerLogFile = 50000;
    constexpr int crashLogLines = 20;
    // Queued lines beyond this make the logging thread wait for the writer rather than grow
    // without bound or drop lines.
    constexpr size_t maxQueuedBytes = 4 * 1024 * 1024;
    // The writer takes lines in batches of about this size, or what came within the interval,
    // so that a busy logger costs one write and one wake-up per batch rather than per line. A
    // wake-up costs the logging thread tens of microseconds on some machines: batches are large.
    constexpr size_t writerBatchBytes = 512 * 1024;
    constexpr unsigned long writerIntervalMs = 100;
    constexpr qint64 compressionBlockSize = 1024 * 1024;
    constexpr int temporaryFolderExpireHours = 4;
    constexpr int secondsPerHour = 3600;
    constexpr const char logFileTimeFormat[] = "yyyyMMdd_HHmm";
    constexpr const char logFileSuffix[] = "_corvane.log";
    constexpr const char logFileFilter[] = "*corvane.log.*";
    constexpr const char olderLogFileFilter[] = "*skarvel.log.*";
    constexpr const char compressedSuffix[] = ".gz";
    constexpr const char debugRule[] = "corvane.*.debug=true";
    constexpr const char messagePattern[] =
        "%{time yyyy-MM-dd hh:mm:ss:zzz} [ %{type} %{category} %{file}:%{line} "
        "]%{if-debug}\t[ %{function} ]%{endif}:\t%{message}";

    // Counts every message since start; only touched under the logger's mutex.
    qint64 lineCounter = 0;

    void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        Logger::instance()->doLog(type, context, message);
    }

    // Appends the text as UTF-8; log text is nearly always ASCII, which is copied as it is,
    // eight characters at a time where the processor allows.
    void appendUtf8(QByteArray &out, const QString &text)
    {
        const int size = text.size();
        const int start = out.size();
        out.resize(start + size);
        const ushort *in = text.utf16();
        char *target = out.data() + start;
        int i = 0;
#ifdef __SSE2__
        const __m128i nonAscii = _mm_set1_epi16(short(0xff80));
        const __m128i zero = _mm_setzero_si128();
        for (; i + 8 <= size; i += 8) {
            const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
            if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(chunk, nonAscii), zero)) != 0xffff)
                break;
            _mm_storel_epi64(reinterpret_cast<__m128i *>(target + i), _mm_packus_epi16(chunk, chunk));
        }
#endif
        while (i < size && in[i] < 0x80) {
            target[i] = char(in[i]);
            ++i;
        }
        if (i < size) {
            out.resize(start + i);
            out += text.midRef(i).toUtf8();
        }
    }

    // The message pattern's output up to the message, as UTF-8, into line, with room for
    // messageSize more bytes. Not for debug lines, whose function names Qt tidies up: Qt formats
    // the local time anew for each line, which makes the C library look at the time-zone file
    // each time. The date and time to the second are formatted once a second per thread.
    void formatHead(QtMsgType type, const QMessageLogContext &context, int messageSize, QByteArray &line)
    {
        // Plain characters: lines logged while the program ends, after the thread's objects
        // are gone, still find them.
        thread_local qint64 cachedSecond = -1;
        thread_local char cachedTimeText[32];
        thread_local int cachedTimeSize = 0;
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const qint64 second = now / 1000;
        if (second != cachedSecond) {
            cachedSecond = second;
            const QByteArray text =
                QDateTime::fromSecsSinceEpoch(second).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss:")).toUtf8();
            cachedTimeSize = std::min(text.size(), int(sizeof cachedTimeText));
            std::memcpy(cachedTimeText, text.constData(), size_t(cachedTimeSize));
        }
        const QLatin1String cachedTime(cachedTimeText, cachedTimeSize);
        static const char *const typeNames[] = {"debug", "warning", "critical", "fatal", "info"};
        const char *typeName = type >= QtDebugMsg && type <= QtInfoMsg ? typeNames[type] : "debug";
        const char *category = context.category ? context.category : "";
        const char *file = context.file ? context.file : "unknown";
        const int categorySize = int(qstrlen(category));
        const int fileSize = int(qstrlen(file));
        const int typeSize = int(qstrlen(typeName));
        char number[16];
        const int numberSize = int(std::to_chars(number, number + sizeof number, context.line).ptr - number);
        // The head has a known length: written in one go rather than piece by piece.
        const int headSize = cachedTime.size() + 3 + 3 + typeSize + 1 + categorySize + 1 + fileSize + 1 + numberSize + 4;
        line.reserve(headSize + messageSize + 1);
        line.resize(headSize);
        char *out = line.data();
        const auto put = [&out](const char *data, int size) {
            std::memcpy(out, data, size_t(size));
            out += size;
        };
        const int millis = int(now % 1000);
        const char millisText[3] = {char('0' + millis / 100), char('0' + millis / 10 % 10), char('0' + millis % 10)};
        put(cachedTime.data(), cachedTime.size());
        put(millisText, 3);
        put(" [ ", 3);
        put(typeName, typeSize);
        put(" ", 1);
        put(category, categorySize);
        put(" ", 1);
        put(file, fileSize);
        put(":", 1);
        put(number, numberSize);
        put(" ]:\t", 4);
    }

    // The message pattern's output followed by a line end, as UTF-8, into line.
    void formatLine(QtMsgType type, const QMessageLogContext &context, const QString &message, QByteArray &line)
    {
        if (type == QtDebugMsg) {
            appendUtf8(line, qFormatLogMessage(type, context, message));
        } else {
            formatHead(type, context, message.size(), line);
            appendUtf8(line, message);
        }
        line += '\n';
    }

    bool compressLog(const QString &sourcePath, const QString &targetPath)
    {
        QFile source(sourcePath);
        if (!source.open(QIODevice::ReadOnly))
            return false;
        // Owner-only like the log it compresses.
        const int fd = ::open(QFile::encodeName(targetPath).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        gzFile target = gzdopen(fd, "wb");
        if (!target) {
            ::close(fd);
            return false;
        }
        while (!source.atEnd()) {
            const QByteArray block = source.read(compressionBlockSize);
            const int written = gzwrite(target, block.constData(), static_cast<unsigned>(block.size()));
            if (written != block.size()) {
                gzclose(target);
                return false;
            }
        }
        return gzclose(target) == Z_OK;
    }

    // A failed write loses the rest, as a full disk would; the log has no one to report to.
    void writeAll(int fd, const char *data, size_t size)
    {
        size_t done = 0;
        while (done < size) {
            const ssize_t n = ::write(fd, data + done, size - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
    }

    // Writes the whole buffer to a file in the private folder, never following a link.
    void writePrivateFile(const QString &path, const QByteArray &data)
    {
        const int fd = ::open(QFile::encodeName(path).constData(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return;
        writeAll(fd, data.constData(), static_cast<size_t>(data.size()));
        ::close(fd);
    }

    // Log lines name files and servers: a new log file is the owner's alone from its first byte.
    bool createPrivateFile(const QString &path)
    {
        const QByteArray native = QFile::encodeName(path);
        const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        // A device or pipe given as the log file keeps its mode. Nothing may be logged here:
        // the caller holds the logger's mutex.
        struct stat info;
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
            (void)::fchmod(fd, 0600);
        ::close(fd);
        return true;
    }

} // namespace

std::atomic<bool> Logger::_ourHandlerInstalled { false };

QtMessageHandler Logger::installMessageHandler(QtMessageHandler handler)
{
    // Installs from several threads at once keep the flag in step with the handler.
    static QBasicMutex mutex;
    QMutexLocker lock(&mutex);
    // Cleared before another handler takes over and set once ours has: a line handed to the
    // logger directly meanwhile is one it would have received anyway.
    if (handler != messageHandler)
        _ourHandlerInstalled.store(false, std::memory_order_release);
    const QtMessageHandler previous = qInstallMessageHandler(handler);
    if (handler == messageHandler)
        _ourHandlerInstalled.store(true, std::memory_order_release);
    return previous;
}

Logger *Logger::instance()
{
    static Logger logger;
    return &logger;
}

Logger::Logger()
{
    qSetMessagePattern(QString::fromLatin1(messagePattern));
    _crashLog.resize(crashLogLines);
    // One thread keeps the compressions in order and off the logging threads.
    _compressionPool.setMaxThreadCount(1);
    installMessageHandler(messageHandler);
}

Logger::~Logger()
{
    installMessageHandler(nullptr);
    {
        QMutexLocker lock(&_mutex);
        _stopWriter = true;
        _queueFilled.wakeAll();
        _writerDone.wakeAll();
    }
    // The writer empties the queue before it ends: a normal exit keeps every line.
    if (_writer.joinable())
        _writer.join();
    _compressionPool.waitForDone();
    QMutexLocker lock(&_mutex);
    drainNoLock();
    _logFile.close();
}

void Logger::doLog(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    QByteArray line;
    formatLine(type, context, message, line);
    logLine(type, line);
}

void Logger::doLogUtf8(QtMsgType type, const QMessageLogContext &context, const char *data, int size)
{
    QByteArray line;
    if (type == QtDebugMsg) {
        formatLine(type, context, QString::fromUtf8(data, size), line);
    } else {
        formatHead(type, context, size, line);
        line.append(data, size);
        line += '\n';
    }
    logLine(type, line);
}

void Logger::logLine(QtMsgType type, const QByteArray &line)
{
    {
        QMutexLocker lock(&_mutex);
        waitForQueueNoLock();
        if (lineCounter >= linesPerLogFile) {
            lineCounter = 0;
            if (_logDirectory.isEmpty()) {
                // A fixed log file has no successor; keep writing it rather than fall silent.
                dumpCrashLog();
                drainNoLock();
            } else {
                closeNoLock();
                enterNextLogFileNoLock();
            }
        }
        ++lineCounter;
        _crashLogIndex = (_crashLogIndex + 1) % crashLogLines;
        _crashLog[_crashLogIndex] = line;
        if (_logFd != -1) {
            const bool wasEmpty = _queued.empty();
            _queued.append(line.constData(), static_cast<size_t>(line.size()));
            // Without the writer (at exit) the line goes out at once.
            if (_doFileFlush || _stopWriter) {
                drainNoLock();
            } else if (_writerAsleep && (wasEmpty || _queued.size() >= writerBatchBytes)) {
                _writerAsleep = false;
                _queueFilled.wakeOne();
            }
        }
        if (type == QtFatalMsg)
            closeNoLock();
    }
    emitPendingGuiMessages();
    // Nobody may be listening; the line is made text again only for a listener.
    static const QMetaMethod logWindowLogSignal = QMetaMethod::fromSignal(&Logger::logWindowLog);
    if (isSignalConnected(logWindowLogSignal))
        Q_EMIT logWindowLog(QString::fromUtf8(line.constData(), line.size() - 1));
}

bool Logger::isLoggingToFile() const
{
    QMutexLocker lock(&_mutex);
    return _logFile.isOpen();
}

QString Logger::logFile() const
{
    QMutexLocker lock(&_mutex);
    return _logFile.fileName();
}

void Logger::setLogFile(const QString &name)
{
    {
        QMutexLocker lock(&_mutex);
        setLogFileNoLock(name);
    }
    emitPendingGuiMessages();
}

void Logger::enterNextLogFile()
{
    {
        QMutexLocker lock(&_mutex);
        enterNextLogFileNoLock();
    }
    emitPendingGuiMessages();
}

void Logger::setLogExpire(int expireHours)
{
    QMutexLocker lock(&_mutex);
    _logExpire = expireHours;
}

void Logger::setLogDir(const QString &dir)
{
    QMutexLocker lock(&_mutex);
    _logDirectory = dir;
}

QString Logger::logDir() const
{
    QMutexLocker lock(&_mutex);
    return _logDirectory;
}

void Logger::setLogFlush(bool flush)
{
    QMutexLocker lock(&_mutex);
    _doFileFlush = flush;
}

void Logger::setLogDebug(bool debug)
{
    const QSet<QString> rules = { QString::fromLatin1(debugRule) };
    if (debug)
        addLogRule(rules);
    else
        removeLogRule(rules);
    _logDebug = debug;
}

void Logger::setLogRules(const QSet<QString> &rules)
{
    _logRules = rules;
    QString text;
    for (const QString &rule : rules)
        text += rule + QLatin1Char('\n');
    qDebug() << text;
    QLoggingCategory::setFilterRules(text);
}

void Logger::addLogRule(const QSet<QString> &rules)
{
    setLogRules(_logRules + rules);
}

void Logger::removeLogRule(const QSet<QString> &rules)
{
    setLogRules(QSet<QString>(_logRules).subtract(rules));
}

QString Logger::privateTempFolderPath()
{
    const QString path = QDir::tempPath() + QLatin1Char('/') + QLatin1String(Product::appName) + QLatin1Char('-')
        + QString::number(::getuid());
    const QByteArray nativePath = QFile::encodeName(path);
    if (::mkdir(nativePath.constData(), 0700) != 0 && errno != EEXIST)
        return {};
    struct stat info;
    if (::lstat(nativePath.constData(), &info) != 0)
        return {};
    // Someone else's folder, or a link planted in the shared temporary folder, is never used.
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        return {};
    if ((info.st_mode & 077) != 0 && ::chmod(nativePath.constData(), 0700) != 0)
        return {};
    return path;
}

QString Logger::crashLogFilePath()
{
    const QString folder = privateTempFolderPath();
    if (folder.isEmpty())
        return {};
    return folder + QLatin1Char('/') + QLatin1String(Product::appName) + QLatin1String("-crash.log");
}

QString Logger::temporaryFolderLogDirPath() const
{
    const QString folder = privateTempFolderPath();
    if (folder.isEmpty())
        return {};
    return folder + QLatin1Char('/') + QLatin1String(Product::appName) + QLatin1String("-logdir");
}

void Logger::setupTemporaryFolderLogDir()
{
    const QString path = temporaryFolderLogDirPath();
    if (path.isEmpty() || !QDir().mkpath(path))
        return;
    setLogDebug(true);
    setLogExpire(temporaryFolderExpireHours);
    setLogDir(path);
    _temporaryFolderLogDir = true;
}

void Logger::disableTemporaryFolderLogDir()
{
    if (!_temporaryFolderLogDir)
        return;
    enterNextLogFile();
    setLogDir(QString());
    setLogDebug(false);
    setLogFile(QString());
    _temporaryFolderLogDir = false;
}

void Logger::postGuiLog(const QString &title, const QString &message)
{
    Q_EMIT guiLog(title, message);
}

void Logger::postOptionalGuiLog(const QString &title, const QString &message)
{
    Q_EMIT optionalGuiLog(title, message);
}

void Logger::postGuiMessage(const QString &title, const QString &message)
{
    Q_EMIT guiMessage(title, message);
}

void Logger::waitForCompression()
{
    _compressionPool.waitForDone();
}

void Logger::flush()
{
    QMutexLocker lock(&_mutex);
    drainNoLock();
}

void Logger::waitForQueueNoLock()
{
    while (_draining || (_queued.size() >= maxQueuedBytes && !_stopWriter))
        _writerDone.wait(&_mutex);
}

void Logger::drainNoLock()
{
    while (_draining)
        _writerDone.wait(&_mutex);
    if (_writing) {
        // The writer takes no new batch while this thread drains, and no line is queued meanwhile.
        _draining = true;
        while (_writing)
            _writerDone.wait(&_mutex);
        _draining = false;
        _writerDone.wakeAll();
    }
    if (_logFd != -1 && !_queued.empty())
        writeAll(_logFd, _queued.data(), _queued.size());
    _queued.clear();
}

void Logger::startWriterNoLock()
{
    if (_writer.joinable())
        return;
    _writer = std::thread([this] { writerLoop(); });
}

void Logger::writerLoop()
{
    QMutexLocker lock(&_mutex);
    for (;;) {
        if (_queued.empty() && !_stopWriter) {
            _writerAsleep = true;
            _queueFilled.wait(&_mutex);
            _writerAsleep = false;
            continue;
        }
        if (_queued.size() < writerBatchBytes && !_stopWriter && !_draining) {
            // More lines may follow; a full batch or the end wakes the writer earlier.
            _writerAsleep = true;
            _queueFilled.wait(&_mutex, writerIntervalMs);
            _writerAsleep = false;
        }
        if (_draining) {
            // The draining thread writes the queue itself.
            _writerDone.wait(&_mutex);
            continue;
        }
        if (_queued.empty()) {
            if (_stopWriter)
                return;
            continue;
        }
        _batch.swap(_queued);
        _queued.clear();
        const int fd = _logFd;
        _writing = true;
        _writerDone.wakeAll();
        lock.unlock();
        // The file stays open while a batch is out: closing it drains first, which waits here.
        writeAll(fd, _batch.data(), _batch.size());
        lock.relock();
        _writing = false;
        _writerDone.wakeAll();
    }
}

void Logger::closeNoLock()
{
    dumpCrashLog();
    if (!_logFile.isOpen())
        return;
    drainNoLock();
    _logFd = -1;
    _logFile.close();
}

void Logger::dumpCrashLog()
{
    const QString path = crashLogFilePath();
    if (path.isEmpty())
        return;
    QByteArray data;
    for (int i = 1; i <= crashLogLines; ++i) {
        // Lines end in a line end already; slots never filled stay empty lines.
        const QByteArray &line = _crashLog[(_crashLogIndex + i) % crashLogLines];
        data += line.isEmpty() ? QByteArray("\n") : line;
    }
    writePrivateFile(path, data);
}

void Logger::setLogFileNoLock(const QString &name)
{
    if (_logFile.isOpen()) {
        drainNoLock();
        _logFd = -1;
        _logFile.close();
    }
    if (name.isEmpty())
        return;

    bool opened = false;
    if (name == QLatin1String("-")) {
        opened = _logFile.open(stdout, QIODevice::WriteOnly, QFileDevice::DontCloseHandle);
    } else {
        _logFile.setFileName(name);
        opened = createPrivateFile(name) && _logFile.open(QIODevice::WriteOnly | QIODevice::Truncate);
    }
    if (!opened) {
        _pendingGuiMessages.append({ tr("Error"),
            tr("<nobr>File \"%1\"<br/>cannot be opened for writing.<br/><br/>"
               "The log output <b>cannot</b> be saved!</nobr>")
                .arg(name) });
        _hasPendingGuiMessages.store(true);
        return;
    }
    _logFd = _logFile.handle();
    startWriterNoLock();
}

void Logger::enterNextLogFileNoLock()
{
    if (_logDirectory.isEmpty())
        return;

    QDir dir(_logDirectory);
    if (!dir.exists() && dir.mkpath(QStringLiteral(".")))
        QFile::setPermissions(_logDirectory, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    const QDateTime now = QDateTime::currentDateTime();
    QString newLogName = now.toString(QLatin1String(logFileTimeFormat)) + QLatin1String(logFileSuffix);

    const QStringList files =
        dir.entryList({ QString::fromLatin1(olderLogFileFilter) }, QDir::Files, QDir::Name)
        + dir.entryList({ QString::fromLatin1(logFileFilter) }, QDir::Files, QDir::Name);

    static const QRegularExpression numbered(
        QRegularExpression::anchoredPattern(QStringLiteral(R"(.*(corvane|skarvel)\.log\.(\d+).*)")));
    int highest = -1;
    for (const QString &file : files) {
        if (_logExpire > 0) {
            const QFileInfo info(dir.absoluteFilePath(file));
            if (info.lastModified().addSecs(static_cast<qint64>(_logExpire) * secondsPerHour) < now)
                dir.remove(file);
        }
        const QRegularExpressionMatch match = numbered.match(file);
        if (file.startsWith(newLogName) && match.hasMatch())
            highest = qMax(highest, match.captured(2).toInt());
    }
    newLogName += QLatin1Char('.') + QString::number(highest + 1);

    const QString previousLog = _logFile.fileName();
    setLogFileNoLock(dir.absoluteFilePath(newLogName));

    QString logToCompress = previousLog;
    if (logToCompress.isEmpty() && !files.isEmpty() && !files.last().endsWith(QLatin1String(compressedSuffix)))
        logToCompress = dir.absoluteFilePath(files.last());
    if (!logToCompress.isEmpty())
        compressInBackground(logToCompress);
}

void Logger::compressInBackground(const QString &path)
{
    // Compression takes long enough to stall every logging thread, so it runs on its own.
    _compressionPool.start([path] {
        const QString target = path + QLatin1String(compressedSuffix);
        if (compressLog(path, target))
            QFile::remove(path);
        else
            QFile::remove(target);
    });
}

void Logger::emitPendingGuiMessages()
{
    if (!_hasPendingGuiMessages.load())
        return;
    QVector<GuiMessage> pending;
    {
        QMutexLocker lock(&_mutex);
        pending.swap(_pendingGuiMessages);
        _hasPendingGuiMessages.store(false);
    }
    for (const GuiMessage &notice : qAsConst(pending))
        postGuiMessage(notice.title, notice.message);
}

} // namespace SKV
