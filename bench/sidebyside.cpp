// SPDX-License-Identifier: GPL-2.0-or-later
// The project's first sync side by side with `rclone copy`, both against the standalone test
// server in its own process: 10,000 files of 4 KiB and one 1 GiB file, each way. Every transfer
// runs a few times, alternating the two programs; the table gives the best time, the spread
// and the ratio of the best times. Without rclone on the PATH only the project's side runs.
// Downloads also run through the program itself, end to end as a user runs it: the account set
// up through its command line, then the program started headless, timed from its start until
// the folder announces the end of the run that brought every file.
// After every run, untimed, each file that arrived is checked against its source (size and
// SHA-1, downloads on disk, uploads fetched back from the server); a mismatch fails the bench.
// The bench runs itself in a private session (home, bus and keychain of its own).
// Usage: sidebyside [--runs N] [--only small-down,small-up,big-down,big-up] [--no-rclone] [--no-program]
#include "benchtree.h"
#include "enginerun.h"
#include "filesystem.h"
#include "programprocess.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>


#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

using namespace SKV;
using namespace SKV::Bench;

namespace {

const QString user = QStringLiteral("alice");
const QString password = QStringLiteral("secret");
constexpr qint64 pastMtime = 1700000000;
constexpr int bigWriteBlock = 1 << 20;
constexpr int serverStartMs = 10000;
constexpr int runTimeoutMs = 30 * 60 * 1000;

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

// Size and SHA-1 (hex) of each file, by path relative to its folder.
using Manifest = QMap<QString, QPair<qint64, QByteArray>>;

// The standalone test server in its own process, so that only the client is measured here.
class ServerProcess
{
public:
    bool start(QString *error)
    {
        // The server keeps every byte in memory; huge pages make its fresh memory cheap.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("GLIBC_TUNABLES"), QStringLiteral("glibc.malloc.hugetlb=1"));
        _process.setProcessEnvironment(env);
        _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        _process.start(QStringLiteral(VANTORA_TESTSERVER_BIN), {QStringLiteral("--user"), user + QLatin1Char(':') + password});
        if (!_process.waitForStarted() || !_process.waitForReadyRead(serverStartMs)) {
            *error = QStringLiteral("the test server did not start");
            return false;
        }
        _url = QUrl(QString::fromUtf8(_process.readLine().trimmed()));
        return _url.isValid();
    }

    ~ServerProcess()
    {
        _process.terminate();
        _process.waitForFinished();
    }

    QUrl url(const QString &path) const
    {
        QUrl url = _url;
        url.setPath(path);
        return url;
    }
    QUrl davUrl() const { return url(QStringLiteral("/remote.php/dav/files/") + user + QLatin1Char('/')); }

private:
    QProcess _process;
    QUrl _url;
};

// Requests to the server's control endpoint and its capabilities, waited for one batch at a time.
class ServerControl
{
public:
    explicit ServerControl(const ServerProcess &server)
        : _server(server)
    {
    }

    // Sends the requests at once (the network manager keeps a few connections busy) and waits for all.
    bool send(const QVector<QPair<QByteArray, QString>> &requests, const QVector<QIODevice *> &bodies = {})
    {
        int pending = requests.size();
        bool ok = true;
        QEventLoop loop;
        for (int i = 0; i < requests.size(); ++i) {
            QNetworkRequest request(_server.url(QStringLiteral("/_control/") + requests[i].second));
            request.setRawHeader("X-SK-Mtime", QByteArray::number(pastMtime));
            QIODevice *body = i < bodies.size() ? bodies[i] : nullptr;
            QNetworkReply *reply = _nam.sendCustomRequest(request, requests[i].first, body);
            QObject::connect(reply, &QNetworkReply::finished, &loop, [&, reply] {
                const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                if (reply->error() != QNetworkReply::NoError || status >= 300) {
                    out() << "control request failed: " << reply->url().path() << ' ' << status << Qt::endl;
                    ok = false;
                }
                reply->deleteLater();
                if (--pending == 0)
                    loop.quit();
            });
        }
        if (pending > 0)
            loop.exec();
        return ok;
    }
    bool send(const QByteArray &method, const QString &path) { return send({{method, path}}); }

    // The capabilities document as the server announces it to a client.
    QVariantMap capabilities()
    {
        QNetworkRequest request(_server.url(QStringLiteral("/ocs/v1.php/cloud/capabilities")));
        request.setRawHeader("OCS-APIREQUEST", "true");
        QUrl url = request.url();
        url.setQuery(QStringLiteral("format=json"));
        request.setUrl(url);
        QNetworkReply *reply = _nam.get(request);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        const QJsonObject document = QJsonDocument::fromJson(reply->readAll()).object();
        reply->deleteLater();
        return document.value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject()
            .value(QStringLiteral("capabilities")).toObject().toVariantMap();
    }

    // The server's copies of the named files below a remote folder, fetched through WebDAV and
    // hashed as they stream in; a file that cannot be fetched is left out.
    Manifest fetch(const QString &remoteFolder, const QStringList &paths)
    {
        constexpr int inFlight = 64;
        Manifest manifest;
        QEventLoop loop;
        int next = 0;
        int running = 0;
        std::function<void()> startMore = [&] {
            for (; running < inFlight && next < paths.size(); ++next, ++running) {
                const QString path = paths[next];
                QUrl url = _server.davUrl();
                url.setPath(url.path() + remoteFolder + QLatin1Char('/') + path);
                QNetworkRequest request(url);
                request.setRawHeader("Authorization", "Basic " + (user + QLatin1Char(':') + password).toUtf8().toBase64());
                QNetworkReply *reply = _nam.get(request);
                auto hash = std::make_shared<QCryptographicHash>(QCryptographicHash::Sha1);
                auto size = std::make_shared<qint64>(0);
                QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, hash, size] {
                    const QByteArray data = reply->readAll();
                    *size += data.size();
                    hash->addData(data);
                });
                QObject::connect(reply, &QNetworkReply::finished, &loop, [&, reply, hash, size, path] {
                    const QByteArray rest = reply->readAll();
                    *size += rest.size();
                    hash->addData(rest);
                    if (reply->error() == QNetworkReply::NoError)
                        manifest.insert(path, {*size, hash->result().toHex()});
                    reply->deleteLater();
                    --running;
                    startMore();
                    if (running == 0)
                        loop.quit();
                });
            }
        };
        startMore();
        if (running > 0)
            loop.exec();
        return manifest;
    }

private:
    const ServerProcess &_server;
    QNetworkAccessManager _nam;
};

bool writeLocalFile(const QString &path, const QByteArray &content)
{
    if (!QDir().mkpath(QFileInfo(path).path()))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return false;
    file.close();
    return FileSystem::setModTime(path, pastMtime);
}

bool writeBigLocalFile(const QString &path)
{
    if (!QDir().mkpath(QFileInfo(path).path()))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(bigWriteBlock, Qt::Uninitialized);
    for (qint64 index = 0; index * block.size() < bigFileSize; ++index) {
        fillBigFileBlock(block, index);
        if (file.write(block) != block.size())
            return false;
    }
    file.close();
    return FileSystem::setModTime(path, pastMtime);
}


Manifest localManifest(const QString &folder)
{
    Manifest manifest;
    const QDir root(folder);
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        QCryptographicHash hash(QCryptographicHash::Sha1);
        if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
            continue;
        manifest.insert(root.relativeFilePath(file.fileName()), {file.size(), hash.result().toHex()});
    }
    return manifest;
}

// Empty when actual holds exactly the expected files, else the first differences.
QString compareManifests(const Manifest &expected, const Manifest &actual)
{
    QStringList problems;
    for (auto it = expected.cbegin(); it != expected.cend() && problems.size() < 5; ++it) {
        const auto found = actual.constFind(it.key());
        if (found == actual.cend())
            problems << it.key() + QStringLiteral(" is missing");
        else if (found->first != it->first)
            problems << QStringLiteral("%1 has %2 bytes instead of %3").arg(it.key()).arg(found->first).arg(it->first);
        else if (found->second != it->second)
            problems << it.key() + QStringLiteral(" has other content");
    }
    for (auto it = actual.cbegin(); it != actual.cend() && problems.size() < 5; ++it) {
        if (!expected.contains(it.key()))
            problems << it.key() + QStringLiteral(" should not be there");
    }
    return problems.join(QStringLiteral("; "));
}

// One first sync of the project between a local folder and a remote folder; seconds, or -1.
double runVantora(const ServerProcess &server, const QVariantMap &capabilities, const QString &localDir,
                  const QString &remoteFolder, QString *error)
{
    QTemporaryDir journalDir;
    const EngineRun run = runEngine(server.url(QString()), capabilities, user, password, localDir, remoteFolder,
                                    journalDir.filePath(QStringLiteral(".sync_bench.db")), runTimeoutMs);
    out() << "  Vantora used " << QString::number(run.cpuSeconds, 'f', 2) << " s of CPU" << Qt::endl;
    *error = run.error;
    if (!run.success && error->isEmpty())
        *error = QStringLiteral("the run did not succeed");
    return run.success ? run.seconds : -1;
}

// The program as a user runs it, against the server: set up from the command line, then started
// headless; followed through its file-manager socket.
class ProgramRun
{
public:
    // Seconds from the start until the folder reported the end of a run with every expected file
    // in place and nothing left to sync, or -1.
    double run(const ServerProcess &server, const QString &localDir, const QString &remoteFolder, int expectedFiles,
               QString *error)
    {
        if (!setUp(server, localDir, remoteFolder, error))
            return -1;
        _root = QDir::cleanPath(localDir);
        _expectedFiles = expectedFiles;
        QElapsedTimer clock;
        clock.start();
        _process.setStandardOutputFile(QProcess::nullDevice());
        _process.setStandardErrorFile(QProcess::nullDevice());
        _process.start(QStringLiteral(VANTORA_PROGRAM), {QStringLiteral("--confdir"), _configDir.path(), QStringLiteral("--background")});
        const QString socketPath = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) + QStringLiteral("/Vantora/socket");
        double idleAt = -1;
        while (idleAt < 0 && clock.elapsed() < runTimeoutMs && _process.state() != QProcess::NotRunning) {
            if (_socket.state() != QLocalSocket::ConnectedState) {
                _socket.abort();
                _socket.connectToServer(socketPath);
                if (!_socket.waitForConnected(100))
                    continue;
            }
            if (!_socket.canReadLine() && !_socket.waitForReadyRead(100))
                continue;
            const double now = clock.nsecsElapsed() / 1e9;
            while (_socket.canReadLine()) {
                const QString line = QString::fromUtf8(_socket.readLine()).trimmed();
                if (line == QStringLiteral("UPDATE_VIEW:") + _root)
                    _lastUpdate = now;
                else if (line.startsWith(QStringLiteral("STATUS:OK")) && line.endsWith(QLatin1Char(':') + _root) && _askedAt >= 0)
                    idleAt = _askedAt;
            }
            // A run began or ended: once every file is there, ask whether the folder is idle.
            if (idleAt < 0 && _lastUpdate > _askedAt && filesInPlace() == _expectedFiles) {
                _askedAt = _lastUpdate;
                _socket.write(("RETRIEVE_FOLDER_STATUS:" + _root + QLatin1Char('\n')).toUtf8());
                _socket.flush();
            }
        }
        _cpuSeconds = processCpuSeconds();
        stop();
        if (idleAt < 0)
            *error = QStringLiteral("the program did not bring every file (%1 of %2 on disk)").arg(filesInPlace()).arg(expectedFiles);
        return idleAt;
    }

    double cpuSeconds() const { return _cpuSeconds; }

private:
    bool setUp(const ServerProcess &server, const QString &localDir, const QString &remoteFolder, QString *error)
    {
        QProcess setUp;
        setUp.setProcessChannelMode(QProcess::MergedChannels);
        setUp.start(QStringLiteral(VANTORA_PROGRAM),
                    {QStringLiteral("--confdir"), _configDir.path(), QStringLiteral("--serverurl"), server.url(QString()).toString(),
                     QStringLiteral("--userid"), user, QStringLiteral("--apppassword"), QStringLiteral("-"),
                     QStringLiteral("--localdirpath"), localDir, QStringLiteral("--remotedirpath"), remoteFolder});
        setUp.write(password.toUtf8() + '\n');
        setUp.closeWriteChannel();
        if (!setUp.waitForFinished(serverStartMs * 6) || setUp.exitStatus() != QProcess::NormalExit || setUp.exitCode() != 0) {
            *error = QStringLiteral("setting up the account failed: ") + QString::fromUtf8(setUp.readAll().right(500));
            return false;
        }
        return true;
    }

    // Files below the folder other than its own hidden ones (journal, partial downloads).
    int filesInPlace() const
    {
        int files = 0;
        QDirIterator it(_root, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            ++files;
        }
        return files;
    }

    double processCpuSeconds() const { return Bench::processCpuSeconds(_process.processId()); }

    void stop()
    {
        _socket.abort();
        Bench::stopProcess(_process);
    }

    QTemporaryDir _configDir;
    QProcess _process;
    QLocalSocket _socket;
    QString _root;
    int _expectedFiles = 0;
    double _lastUpdate = -1;
    double _askedAt = -1; // the announcement after which the folder was last asked
    double _cpuSeconds = 0;
};

// rclone with a WebDAV remote "vt" described by environment variables and a config file in a
// private folder; the password reaches it obscured, through the environment only.
class Rclone
{
public:
    bool setUp(const ServerProcess &server, QString *error)
    {
        _program = QStandardPaths::findExecutable(QStringLiteral("rclone"));
        if (_program.isEmpty()) {
            *error = QStringLiteral("rclone is not installed");
            return false;
        }
        QProcess obscure;
        obscure.start(_program, {QStringLiteral("obscure"), QStringLiteral("-")});
        obscure.write(password.toUtf8());
        obscure.closeWriteChannel();
        if (!obscure.waitForFinished() || obscure.exitCode() != 0) {
            *error = QStringLiteral("rclone obscure failed");
            return false;
        }
        const QString obscured = QString::fromUtf8(obscure.readAllStandardOutput().trimmed());

        QFile config(_configDir.filePath(QStringLiteral("rclone.conf")));
        if (!_configDir.isValid() || !config.open(QIODevice::WriteOnly)) {
            *error = QStringLiteral("cannot write the rclone configuration");
            return false;
        }
        config.close();
        _env = QProcessEnvironment::systemEnvironment();
        _env.insert(QStringLiteral("RCLONE_CONFIG"), config.fileName());
        _env.insert(QStringLiteral("RCLONE_CONFIG_VT_TYPE"), QStringLiteral("webdav"));
        _env.insert(QStringLiteral("RCLONE_CONFIG_VT_URL"), server.davUrl().toString());
        _env.insert(QStringLiteral("RCLONE_CONFIG_VT_VENDOR"), QStringLiteral("other"));
        _env.insert(QStringLiteral("RCLONE_CONFIG_VT_USER"), user);
        _env.insert(QStringLiteral("RCLONE_CONFIG_VT_PASS"), obscured);
        _env.insert(QStringLiteral("RCLONE_CACHE_DIR"), _configDir.filePath(QStringLiteral("cache")));
        return true;
    }

    QString version()
    {
        QProcess process;
        process.start(_program, {QStringLiteral("version")});
        process.waitForFinished();
        return QString::fromUtf8(process.readAllStandardOutput()).section(QLatin1Char('\n'), 0, 0);
    }

    // `rclone copy from to`; seconds, or -1.
    double copy(const QString &from, const QString &to, QString *error)
    {
        QProcess process;
        process.setProcessEnvironment(_env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        QElapsedTimer timer;
        timer.start();
        process.start(_program, {QStringLiteral("copy"), from, to});
        if (!process.waitForFinished(runTimeoutMs) || process.exitCode() != 0) {
            *error = QStringLiteral("rclone copy failed: ") + QString::fromUtf8(process.readAll().right(500));
            return -1;
        }
        return timer.nsecsElapsed() / 1e9;
    }

private:
    QString _program;
    QTemporaryDir _configDir;
    QProcessEnvironment _env;
};

struct Times
{
    std::vector<double> seconds;
    QString error;

    void add(double s) { seconds.push_back(s); }
    bool valid() const { return error.isEmpty() && !seconds.empty(); }
    double best() const { return *std::min_element(seconds.begin(), seconds.end()); }
    double worst() const { return *std::max_element(seconds.begin(), seconds.end()); }
};

struct Transfer
{
    QString name;
    QString unit; // "files/s" or "MiB/s"
    double amount; // files or MiB
    Times vantora;
    Times rclone;
    Times program; // the whole program, downloads only
};

QString describe(const Transfer &transfer, const Times &times)
{
    if (!times.valid())
        return times.error.isEmpty() ? QStringLiteral("not run") : times.error;
    const double best = times.best();
    return QStringLiteral("%1 s (%2 %3), runs %4-%5 s")
        .arg(best, 0, 'f', 2)
        .arg(transfer.amount / best, 0, 'f', 0)
        .arg(transfer.unit)
        .arg(best, 0, 'f', 2)
        .arg(times.worst(), 0, 'f', 2);
}

class SideBySide
{
public:
    SideBySide(int runs, bool withRclone, bool withProgram)
        : _runs(runs)
        , _withRclone(withRclone)
        , _withProgram(withProgram)
    {
    }

    bool setUp(QString *error)
    {
        if (!_work.isValid() || !_server.start(error))
            return false;
        _capabilities = _control.capabilities();
        if (_capabilities.isEmpty()) {
            *error = QStringLiteral("no capabilities from the test server");
            return false;
        }
        if (_withRclone && !_rclone.setUp(_server, error)) {
            out() << "without rclone: " << *error << Qt::endl;
            _withRclone = false;
            error->clear();
        } else if (_withRclone) {
            out() << "rclone: " << _rclone.version() << ", WebDAV remote, vendor \"other\", default options" << Qt::endl;
        }
        return true;
    }

    bool seedSmall()
    {
        out() << "seeding 10,000 files on the server and locally..." << Qt::endl;
        QVector<QPair<QByteArray, QString>> requests;
        std::vector<std::unique_ptr<QBuffer>> buffers;
        QVector<QIODevice *> bodies;
        for (int i = 0; i < smallFileCount; ++i) {
            const QByteArray content = smallFileContent(i);
            requests.append({"PUT", QStringLiteral("files/%1/small/%2").arg(user, smallFilePath(i))});
            buffers.push_back(std::make_unique<QBuffer>());
            buffers.back()->setData(content);
            buffers.back()->open(QIODevice::ReadOnly);
            bodies.append(buffers.back().get());
            if (!writeLocalFile(localPath(QStringLiteral("small-up/") + smallFilePath(i)), content))
                return false;
        }
        return _control.send(requests, bodies);
    }

    bool seedBig()
    {
        out() << "seeding the 1 GiB file on the server and locally..." << Qt::endl;
        const QString local = localPath(QStringLiteral("big-up/big.bin"));
        if (!writeBigLocalFile(local))
            return false;
        QFile file(local);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        return _control.send({{"PUT", QStringLiteral("files/%1/big/big.bin").arg(user)}}, {&file});
    }

    // From the server: the remote folder into a fresh local folder each run. expected describes
    // the server's files, the same as the local folder the uploads start from.
    Transfer download(const QString &name, const QString &unit, double amount, const QString &remote, const Manifest &expected)
    {
        Transfer transfer {name, unit, amount, {}, {}, {}};
        for (int run = 0; run < _runs; ++run) {
            const QString target = localPath(QStringLiteral("down-%1").arg(run));
            QDir().mkpath(target);
            QString error;
            const double seconds = runVantora(_server, _capabilities, target + QLatin1Char('/'), QLatin1Char('/') + remote, &error);
            record(transfer.vantora, seconds, error, checkDownload(target, expected));
            if (_withProgram) {
                const QString programTarget = target + QStringLiteral("-program");
                QDir().mkpath(programTarget);
                ProgramRun program;
                const double programSeconds = program.run(_server, programTarget, QLatin1Char('/') + remote, expected.size(), &error);
                out() << "  the program used " << QString::number(program.cpuSeconds(), 'f', 2) << " s of CPU" << Qt::endl;
                // The program keeps its journal and its sync log in the folder; they are no files of the transfer.
                const QStringList own {QStringLiteral(".sync_*.db*"), QStringLiteral(".corvanesync.log")};
                for (const QString &file : QDir(programTarget).entryList(own, QDir::Files | QDir::Hidden))
                    QFile::remove(programTarget + QLatin1Char('/') + file);
                record(transfer.program, programSeconds, error, checkDownload(programTarget, expected));
            }
            if (_withRclone) {
                const QString rcloneTarget = target + QStringLiteral("-rclone");
                const double rcloneSeconds = _rclone.copy(QStringLiteral("vt:") + remote, rcloneTarget, &error);
                record(transfer.rclone, rcloneSeconds, error, checkDownload(rcloneTarget, expected));
            }
            _control.send("DELETE", QStringLiteral("log"));
        }
        return transfer;
    }

    // To the server: the local folder into a fresh remote folder each run.
    Transfer upload(const QString &name, const QString &unit, double amount, const QString &local)
    {
        Transfer transfer {name, unit, amount, {}, {}, {}};
        const Manifest expected = sourceManifest(local);
        for (int run = 0; run < _runs; ++run) {
            const QString remote = QStringLiteral("%1-%2").arg(local).arg(run);
            QString error;
            _control.send("MKCOL", QStringLiteral("files/%1/%2").arg(user, remote));
            const double seconds = runVantora(_server, _capabilities, localPath(local) + QLatin1Char('/'), QLatin1Char('/') + remote, &error);
            record(transfer.vantora, seconds, error, checkUpload(remote, expected));
            _control.send("DELETE", QStringLiteral("files/%1/%2").arg(user, remote));
            _control.send("DELETE", QStringLiteral("log"));
            if (_withRclone) {
                const QString rcloneRemote = remote + QStringLiteral("-rclone");
                _control.send("MKCOL", QStringLiteral("files/%1/%2").arg(user, rcloneRemote));
                const double rcloneSeconds = _rclone.copy(localPath(local), QStringLiteral("vt:") + rcloneRemote, &error);
                record(transfer.rclone, rcloneSeconds, error, checkUpload(rcloneRemote, expected));
                _control.send("DELETE", QStringLiteral("files/%1/%2").arg(user, rcloneRemote));
                _control.send("DELETE", QStringLiteral("log"));
            }
        }
        return transfer;
    }

    void print(const QVector<Transfer> &transfers) const
    {
        out() << Qt::endl << "best of " << _runs << " runs each, wall time of the transfer alone" << Qt::endl;
        for (const Transfer &transfer : transfers) {
            out() << transfer.name << Qt::endl;
            out() << "  Vantora, library:       " << describe(transfer, transfer.vantora) << Qt::endl;
            const bool programRan = transfer.program.valid() || !transfer.program.error.isEmpty();
            if (programRan)
                out() << "  Vantora, whole program: " << describe(transfer, transfer.program) << Qt::endl;
            if (!_withRclone)
                continue;
            out() << "  rclone:                 " << describe(transfer, transfer.rclone) << Qt::endl;
            if (transfer.vantora.valid() && transfer.rclone.valid())
                out() << "  ratio, library:         " << QString::number(transfer.rclone.best() / transfer.vantora.best(), 'f', 2)
                      << "x as fast as rclone" << Qt::endl;
            if (transfer.program.valid() && transfer.rclone.valid())
                out() << "  ratio, whole program:   " << QString::number(transfer.rclone.best() / transfer.program.best(), 'f', 2)
                      << "x as fast as rclone" << Qt::endl;
        }
    }

private:
    QString localPath(const QString &relative) const { return _work.filePath(relative); }

    // Keeps the time of a run whose files were all checked; a failed check is printed at once
    // and marks the whole bench as failed.
    void record(Times &times, double seconds, const QString &error, const QString &mismatch)
    {
        if (seconds < 0) {
            times.error = error;
            return;
        }
        if (!mismatch.isEmpty()) {
            out() << "  MISMATCH: " << mismatch << Qt::endl;
            times.error = QStringLiteral("wrong result: ") + mismatch;
            _verificationFailed = true;
            return;
        }
        out() << "  " << QString::number(seconds, 'f', 2) << " s, every file checked" << Qt::endl;
        times.add(seconds);
    }

    // Compares a downloaded folder with the expected files and removes it.
    static QString checkDownload(const QString &downloaded, const Manifest &expected)
    {
        const QString mismatch = compareManifests(expected, localManifest(downloaded));
        QDir(downloaded).removeRecursively();
        return mismatch;
    }

    // Fetches what an upload left on the server and compares it with the local source.
    QString checkUpload(const QString &remote, const Manifest &expected)
    {
        return compareManifests(expected, _control.fetch(QLatin1Char('/') + remote, expected.keys()));
    }

public:
    // The files of a local source folder, hashed once.
    Manifest sourceManifest(const QString &local)
    {
        if (!_sources.contains(local))
            _sources.insert(local, localManifest(localPath(local)));
        return _sources.value(local);
    }
    bool verificationFailed() const { return _verificationFailed; }

private:
    int _runs;
    bool _withRclone;
    bool _withProgram;
    QTemporaryDir _work;
    ServerProcess _server;
    ServerControl _control {_server};
    QVariantMap _capabilities;
    Rclone _rclone;
    QMap<QString, Manifest> _sources;
    bool _verificationFailed = false;
};

} // namespace

int main(int argc, char **argv)
{
    if (!Bench::inPrivateSession())
        return Bench::runInPrivateSession(VANTORA_TESTENV, argc, argv);
    QCoreApplication app(argc, argv);
    // Log lines would be measured instead of the transfers.
    QLoggingCategory::setFilterRules(QStringLiteral("corvane.*=false\n*.debug=false\n*.info=false"));
    QCommandLineParser parser;
    const QCommandLineOption runsOption(QStringLiteral("runs"), QStringLiteral("Runs of each transfer."), QStringLiteral("n"), QStringLiteral("3"));
    const QCommandLineOption onlyOption(QStringLiteral("only"), QStringLiteral("Only these transfers, comma-separated."),
                                        QStringLiteral("small-down,small-up,big-down,big-up"));
    const QCommandLineOption noRcloneOption(QStringLiteral("no-rclone"), QStringLiteral("The project's side alone."));
    const QCommandLineOption noProgramOption(QStringLiteral("no-program"), QStringLiteral("The library's runs only, not the program's."));
    parser.addHelpOption();
    parser.addOptions({runsOption, onlyOption, noRcloneOption, noProgramOption});
    parser.process(app);
    const int runs = std::max(1, parser.value(runsOption).toInt());
    const QStringList only = parser.value(onlyOption).split(QLatin1Char(','), Qt::SkipEmptyParts);
    const auto wanted = [&only](const char *transfer) { return only.isEmpty() || only.contains(QLatin1String(transfer)); };

    // Seeded files carry a past time; nothing waits for them to settle.
    SyncEngine::minimumFileAgeForUpload = std::chrono::milliseconds(0);
    SideBySide bench(runs, !parser.isSet(noRcloneOption), !parser.isSet(noProgramOption));
    QString error;
    if (!bench.setUp(&error)) {
        out() << error << Qt::endl;
        return 1;
    }
    QVector<Transfer> transfers;
    if (wanted("small-down") || wanted("small-up")) {
        if (!bench.seedSmall()) {
            out() << "seeding failed" << Qt::endl;
            return 1;
        }
    }
    if (wanted("small-down")) {
        out() << "10,000 x 4 KiB from the server" << Qt::endl;
        transfers.append(bench.download(QStringLiteral("first sync of 10,000 files of 4 KiB from the server"),
                                        QStringLiteral("files/s"), smallFileCount, QStringLiteral("small"),
                                        bench.sourceManifest(QStringLiteral("small-up"))));
    }
    if (wanted("small-up")) {
        out() << "10,000 x 4 KiB to the server" << Qt::endl;
        transfers.append(bench.upload(QStringLiteral("first sync of 10,000 files of 4 KiB to the server"),
                                      QStringLiteral("files/s"), smallFileCount, QStringLiteral("small-up")));
    }
    if (wanted("big-down") || wanted("big-up")) {
        if (!bench.seedBig()) {
            out() << "seeding failed" << Qt::endl;
            return 1;
        }
    }
    const double mib = double(bigFileSize) / (1 << 20);
    if (wanted("big-down")) {
        out() << "1 GiB from the server" << Qt::endl;
        transfers.append(bench.download(QStringLiteral("one 1 GiB file from the server"), QStringLiteral("MiB/s"), mib,
                                        QStringLiteral("big"), bench.sourceManifest(QStringLiteral("big-up"))));
    }
    if (wanted("big-up")) {
        out() << "1 GiB to the server" << Qt::endl;
        transfers.append(bench.upload(QStringLiteral("one 1 GiB file to the server"), QStringLiteral("MiB/s"), mib,
                                      QStringLiteral("big-up")));
    }
    bench.print(transfers);
    if (bench.verificationFailed()) {
        out() << "FAILED: some runs did not move the files they should have (MISMATCH above)" << Qt::endl;
        return 1;
    }
    return 0;
}
