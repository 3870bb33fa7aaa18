// SPDX-License-Identifier: GPL-2.0-or-later
// Start-up of the program with a large configuration: 5 accounts x 4 folders, each folder's
// journal holding 25,000 files that match its local tree and the standalone test server (in its
// own process, not measured). The program runs headless in a private session with its own
// keychain and must reach "all folders idle" (every first run finished with nothing to do, the
// queue empty) in little more time than the library's nothing-to-do runs over the same folders,
// measured here as well with the exclude list the program's folders use. Then files changed in
// one folder must be seen by the watcher, and the next run must start after the folder's
// self-schedule and upload all of them.
//
// The program waits on purpose: a folder announces the end of a run 200 ms late, and the folder
// manager pauses before each run (100 ms before the first, longer after longer runs). The ratio
// leaves these waits out; the table shows them and the raw time too.
// Usage: startup [--files N] [--changed N] [--timeout S] [--program-log FILE] [--program FILE]
// (--program times another build of the program, such as an earlier one, against this one's library runs)
#include "benchtree.h"
#include "enginerun.h"
#include "filesystem.h"
#include "programprocess.h"
#include "logger.h"
#include "syncjournaldb.h"
#include "syncfixture.h"
#include "syncjournalfilerecord.h"
#include "testserver.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTextStream>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

using namespace SKV;
using namespace SKV::Bench;
using SKV::Test::FileTree;
using SKV::Test::TestServer;

namespace {

constexpr int accountCount = 5;
constexpr int foldersPerAccount = 4;
// Runs with nothing to do read metadata only; small contents keep the server's tree small.
constexpr int fileSize = 20;
constexpr qint64 pastMtime = 1700000000;
constexpr int serverStartMs = 10 * 60 * 1000;
constexpr int setupTimeoutMs = 60000;
int runTimeoutMs = 30 * 60 * 1000;
QString programLogFile;
QString programFile = QStringLiteral(VANTORA_PROGRAM);
// After the last first run, how long no further run may start for the queue to count as empty.
constexpr int quietAfterIdleMs = 5000;
constexpr double ratioTarget = 1.3;
constexpr double memoryTargetMb = 400;
// The folder's own wait after a change before it asks for a run.
constexpr int selfScheduleMs = 2000;
// A folder announces the end of a run this long after it.
constexpr double finishedDelayMs = 200;

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

bool fail(const QString &why)
{
    out() << "startup: " << why << Qt::endl;
    return false;
}

int failed(const QString &why)
{
    fail(why);
    return 1;
}

QString randomSecret()
{
    return QString::number(QRandomGenerator::system()->generate64(), 36)
        + QString::number(QRandomGenerator::system()->generate64(), 36);
}

// The pause the folder manager leaves after a run of this length before the next one starts.
double designedPauseMs(double lastRunMs)
{
    return std::min(60000.0, std::max(100.0, std::sqrt(lastRunMs) / 20.0 * 1000.0));
}

// Peak memory (MB) of another process, from /proc.
double processPeakMb(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024;
    }
    return -1;
}

struct AccountSpec
{
    QString user;
    QString password;
    QString appPassword;
};

struct FolderSpec
{
    int account = 0;
    QString remoteFolder; // "F<n>" on the server
    QString localPath; // as the configuration holds it
    QString targetPath;
    QString journalPath; // relative to the local path

    QString journalFile() const { return QDir(localPath).filePath(journalPath); }
    QString watchedPath() const { return QDir::cleanPath(localPath); }
};

// The standalone test server, started from a saved state.
class ServerProcess
{
public:
    bool start(const QString &stateFile)
    {
        _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        _process.start(QStringLiteral(VANTORA_TESTSERVER_BIN), {QStringLiteral("--state"), stateFile});
        if (!_process.waitForStarted() || !_process.waitForReadyRead(serverStartMs))
            return failed(QStringLiteral("the test server did not start"));
        _url = QUrl(QString::fromUtf8(_process.readLine().trimmed()));
        _url.setPath(QString());
        return _url.isValid() || fail(QStringLiteral("the test server gave no address"));
    }

    ~ServerProcess()
    {
        _process.terminate();
        _process.waitForFinished();
    }

    QUrl url(const QString &path = QString()) const
    {
        QUrl url = _url;
        url.setPath(path);
        return url;
    }

private:
    QProcess _process;
    QUrl _url;
};

// Requests to the server, waited for one batch at a time.
class Requests
{
public:
    struct Reply
    {
        int status = 0;
        QByteArray body;
    };

    QVector<Reply> send(const QVector<QNetworkRequest> &requests, const QByteArray &method)
    {
        QVector<Reply> replies(requests.size());
        int pending = requests.size();
        QEventLoop loop;
        for (int i = 0; i < requests.size(); ++i) {
            QNetworkReply *reply = _nam.sendCustomRequest(requests[i], method);
            QObject::connect(reply, &QNetworkReply::finished, &loop, [&, i, reply] {
                replies[i].status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                replies[i].body = reply->readAll();
                reply->deleteLater();
                if (--pending == 0)
                    loop.quit();
            });
        }
        if (pending > 0)
            loop.exec();
        return replies;
    }

    Reply send(const QNetworkRequest &request, const QByteArray &method) { return send(QVector<QNetworkRequest>{request}, method).first(); }

private:
    QNetworkAccessManager _nam;
};

QNetworkRequest basicAuth(QNetworkRequest request, const AccountSpec &account)
{
    request.setRawHeader("Authorization",
                         "Basic " + (account.user + QLatin1Char(':') + account.appPassword).toUtf8().toBase64());
    return request;
}

// ---- Seeding (not timed) -----------------------------------------------------------------

// Users and their trees, built in this process and handed to the server process as a state file.
bool seedServer(TestServer &seed, const std::vector<AccountSpec> &accounts, int files, const QString &stateFile)
{
    for (const AccountSpec &account : accounts) {
        seed.addUser(account.user, account.password, account.user);
        seed.setAppPasswords(account.user, {account.appPassword});
        FileTree *tree = seed.tree(account.user);
        for (int f = 0; f < foldersPerAccount; ++f) {
            const QString root = QStringLiteral("F%1/").arg(f);
            QString lastParent;
            for (int i = 0; i < files; ++i) {
                const QString path = root + smallFilePath(i);
                const QString parent = path.section(QLatin1Char('/'), 0, -2);
                if (parent != lastParent && !tree->makePath(parent))
                    return fail(QStringLiteral("cannot make %1 on the server").arg(parent));
                lastParent = parent;
                FileTree::Error error = FileTree::Error::None;
                if (!tree->writeFile(path, smallFileContent(i, fileSize), pastMtime, &error))
                    return fail(QStringLiteral("cannot write %1 on the server").arg(path));
            }
        }
    }
    QFile file(stateFile);
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFile::ReadOwner | QFile::WriteOwner))
        return fail(QStringLiteral("cannot write %1").arg(stateFile));
    file.write(QJsonDocument(seed.saveState()).toJson(QJsonDocument::Compact));
    return file.flush() || fail(QStringLiteral("cannot write %1").arg(stateFile));
}

// Runs the program to its end; false when it failed or took too long.
bool runToEnd(const QStringList &arguments, const QByteArray &input, QByteArray *output)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(VANTORA_PROGRAM), arguments);
    process.write(input);
    process.closeWriteChannel();
    const bool ended = process.waitForFinished(setupTimeoutMs);
    if (!ended)
        process.kill();
    *output = process.readAll();
    return ended && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Each account is set up through the program's own command line, its app password through
// standard input into the session's keychain; the other folders are added to its configuration.
bool setUpAccounts(const ServerProcess &server, const std::vector<AccountSpec> &accounts, const QString &configDir,
                   const QString &syncRoot, std::vector<FolderSpec> *folders)
{
    for (const AccountSpec &account : accounts) {
        const QString local = QStringLiteral("%1/%2/F0").arg(syncRoot, account.user);
        QByteArray output;
        if (!runToEnd({QStringLiteral("--confdir"), configDir, QStringLiteral("--serverurl"), server.url().toString(),
                       QStringLiteral("--userid"), account.user, QStringLiteral("--apppassword"), QStringLiteral("-"),
                       QStringLiteral("--localdirpath"), local, QStringLiteral("--remotedirpath"), QStringLiteral("/F0")},
                      account.appPassword.toUtf8() + '\n', &output)) {
            return fail(QStringLiteral("setting up %1 failed: %2").arg(account.user, QString::fromUtf8(output.right(2000))));
        }
    }

    QSettings settings(configDir + QStringLiteral("/Vantora.cfg"), QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("Accounts"));
    const QStringList ids = settings.childGroups();
    for (int a = 0; a < int(accounts.size()); ++a) {
        QString id;
        for (const QString &candidate : ids) {
            if (settings.value(candidate + QStringLiteral("/dav_user")).toString() == accounts[a].user)
                id = candidate;
        }
        if (id.isEmpty())
            return fail(QStringLiteral("the configuration has no account %1").arg(accounts[a].user));
        settings.beginGroup(id + QStringLiteral("/Folders"));
        const QStringList aliases = settings.childGroups();
        if (aliases.size() != 1)
            return fail(QStringLiteral("the configuration has no single folder for %1").arg(accounts[a].user));
        settings.beginGroup(aliases.first());
        QVariantMap first;
        for (const QString &key : settings.childKeys())
            first.insert(key, settings.value(key));
        settings.endGroup();

        for (int f = 0; f < foldersPerAccount; ++f) {
            FolderSpec folder;
            folder.account = a;
            folder.remoteFolder = QStringLiteral("F%1").arg(f);
            folder.localPath = first.value(QStringLiteral("localPath")).toString();
            folder.localPath.replace(QRegularExpression(QStringLiteral("F0/?$")), QStringLiteral("F%1/").arg(f));
            folder.targetPath = first.value(QStringLiteral("targetPath")).toString();
            folder.targetPath.replace(QStringLiteral("F0"), folder.remoteFolder);
            // The journal's name depends on a writable folder being there.
            if (!QDir().mkpath(folder.localPath))
                return fail(QStringLiteral("cannot make %1").arg(folder.localPath));
            folder.journalPath = SyncJournalDb::makeDbName(folder.localPath, server.url(), folder.targetPath, accounts[a].user);
            if (f == 0) {
                // The name the program chose must be the one computed here for the others.
                if (folder.journalPath != first.value(QStringLiteral("journalPath")).toString())
                    return fail(QStringLiteral("unexpected journal name %1").arg(first.value(QStringLiteral("journalPath")).toString()));
            } else {
                QVariantMap values = first;
                values.insert(QStringLiteral("localPath"), folder.localPath);
                values.insert(QStringLiteral("targetPath"), folder.targetPath);
                values.insert(QStringLiteral("journalPath"), folder.journalPath);
                settings.beginGroup(QStringLiteral("%1F%2").arg(aliases.first()).arg(f));
                for (auto it = values.cbegin(); it != values.cend(); ++it)
                    settings.setValue(it.key(), it.value());
                settings.endGroup();
            }
            folders->push_back(folder);
        }
        settings.endGroup();
    }
    settings.endGroup();
    settings.sync();
    return settings.status() == QSettings::NoError || fail(QStringLiteral("cannot write the configuration"));
}

bool recordNode(SyncJournalDb &journal, const FileTree::Node &node, const QString &localRoot, int rootPrefix)
{
    const QString relative = node.path().mid(rootPrefix);
    return bool(journal.setFileRecord(syncedRecord(node, relative, localRoot + relative)));
}

bool writeLocal(const FileTree::Node &folder, const QString &localRoot, int rootPrefix)
{
    for (const auto &child : folder.children) {
        const FileTree::Node &node = *child.second;
        const QString local = localRoot + node.path().mid(rootPrefix);
        if (node.isDir) {
            if (!QDir().mkpath(local) || !writeLocal(node, localRoot, rootPrefix))
                return false;
            continue;
        }
        QFile file(local);
        const QByteArray content = node.content.toByteArray();
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            return false;
        file.close();
        if (!FileSystem::setModTime(local, node.mtime))
            return false;
    }
    return true;
}

bool recordBelow(SyncJournalDb &journal, const FileTree::Node &folder, const QString &localRoot, int rootPrefix)
{
    for (const auto &child : folder.children) {
        if (!recordNode(journal, *child.second, localRoot, rootPrefix)
            || (child.second->isDir && !recordBelow(journal, *child.second, localRoot, rootPrefix)))
            return false;
    }
    return true;
}

// The local tree and the journal of a folder exactly as a finished sync leaves them.
bool seedFolder(TestServer &seed, const AccountSpec &account, const FolderSpec &folder)
{
    const FileTree::Node *root = seed.tree(account.user)->find(folder.remoteFolder);
    if (!root)
        return fail(QStringLiteral("%1 is missing on the server").arg(folder.remoteFolder));
    const int prefix = folder.remoteFolder.size() + 1;
    if (!QDir().mkpath(folder.localPath) || !writeLocal(*root, folder.localPath, prefix))
        return fail(QStringLiteral("cannot write the local tree %1").arg(folder.localPath));
    SyncJournalDb journal(folder.journalFile());
    if (!journal.open())
        return fail(QStringLiteral("cannot open the journal %1").arg(folder.journalFile()));
    // One transaction: a commit per record would take minutes.
    journal.commitIfNeededAndStartNewTransaction(QStringLiteral("seeding"));
    const bool recorded = recordBelow(journal, *root, folder.localPath, prefix);
    journal.commit(QStringLiteral("seeded"), false);
    journal.close();
    return recorded || fail(QStringLiteral("cannot fill the journal %1").arg(folder.journalFile()));
}

// ---- The library's runs ------------------------------------------------------------------

struct LibraryPass
{
    double seconds = 0;
    double cpuSeconds = 0;
    std::vector<double> runs;
};

QVariantMap fetchCapabilities(const ServerProcess &server, const AccountSpec &account)
{
    QUrl url = server.url(QStringLiteral("/ocs/v1.php/cloud/capabilities"));
    url.setQuery(QStringLiteral("format=json"));
    QNetworkRequest request = basicAuth(QNetworkRequest(url), account);
    request.setRawHeader("OCS-APIREQUEST", "true");
    Requests requests;
    const QJsonObject document = QJsonDocument::fromJson(requests.send(request, "GET").body).object();
    return document.value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject()
        .value(QStringLiteral("capabilities")).toObject().toVariantMap();
}

// The exclude list the program's folders read (copied there from the installed list when the
// first folder was made): the library's runs match names against the same patterns.
QString programExcludeList;

// One run of the sync engine over a folder; its length in ms, or -1.
double libraryRun(const ServerProcess &server, const QVariantMap &capabilities, const AccountSpec &spec,
                  const FolderSpec &folder, QString *error)
{
    const EngineRun run = runEngine(server.url(), capabilities, spec.user, spec.appPassword, folder.localPath,
                                    folder.targetPath, folder.journalFile(), runTimeoutMs, {programExcludeList});
    *error = run.error;
    if (run.success && run.items > 0)
        *error = QStringLiteral("the run over %1 found %2 items to sync").arg(folder.localPath).arg(run.items);
    else if (!run.success && error->isEmpty())
        *error = QStringLiteral("the run over %1 did not succeed").arg(folder.localPath);
    return error->isEmpty() ? run.seconds * 1000 : -1;
}

bool libraryPass(const ServerProcess &server, const QVariantMap &capabilities, const std::vector<AccountSpec> &accounts,
                 const std::vector<FolderSpec> &folders, LibraryPass *pass)
{
    const double cpuBefore = ownCpuSeconds();
    for (const FolderSpec &folder : folders) {
        QString error;
        const double ms = libraryRun(server, capabilities, accounts[folder.account], folder, &error);
        if (ms < 0)
            return fail(error);
        pass->runs.push_back(ms);
        pass->seconds += ms / 1000;
    }
    pass->cpuSeconds = ownCpuSeconds() - cpuBefore;
    return true;
}

// ---- The program -------------------------------------------------------------------------

// The program as a file manager sees it: through its socket, whose "UPDATE_VIEW" for a folder
// comes when a run is prepared and again when it has ended. No log file is written unless asked
// for, so the program works as it does for a user. Times are ms since its start.
class ProgramRun : public QObject
{
public:
    struct Run
    {
        double started = -1;
        double finished = -1; // the end of the run; the folder announces it 200 ms later
    };

    explicit ProgramRun(const QString &configDir)
        : _configDir(configDir)
    {
        _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        _process.setStandardOutputFile(QProcess::nullDevice());
        connect(&_socket, &QLocalSocket::readyRead, this, [this] { readLines(); });
    }

    ~ProgramRun() override { stop(); }

    void start()
    {
        QStringList arguments{QStringLiteral("--confdir"), _configDir, QStringLiteral("--background")};
        if (!programLogFile.isEmpty())
            arguments << QStringLiteral("--logfile") << programLogFile;
        _clock.start();
        _process.start(programFile, arguments);
        // The socket appears once the program has set up; until then, keep trying.
        const QString socketPath = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation)
            + QStringLiteral("/Vantora/socket");
        waitFor([&] {
            if (_socket.state() == QLocalSocket::ConnectedState)
                return true;
            _socket.abort();
            _socket.connectToServer(socketPath);
            return _socket.waitForConnected(100);
        }, 60000);
    }

    void stop()
    {
        _socket.abort();
        Bench::stopProcess(_process);
    }

    qint64 pid() const { return _process.processId(); }
    bool running() const { return _process.state() != QProcess::NotRunning; }
    bool connected() const { return _socket.state() == QLocalSocket::ConnectedState; }
    double now() const { return _clock.nsecsElapsed() / 1e6; }

    // Waits until the condition holds or the time is up; false when it did not hold.
    bool waitFor(const std::function<bool()> &condition, int timeoutMs)
    {
        QElapsedTimer timer;
        timer.start();
        while (!condition()) {
            if (!running() || timer.elapsed() > timeoutMs)
                return false;
            QEventLoop loop;
            QTimer::singleShot(20, &loop, &QEventLoop::quit);
            connect(&_socket, &QLocalSocket::readyRead, &loop, &QEventLoop::quit);
            loop.exec();
        }
        return true;
    }

    // Every run of a folder (by its local path without the trailing "/"), in order.
    const std::vector<Run> &runs(const QString &folder) const
    {
        static const std::vector<Run> none;
        const auto it = _runs.find(folder);
        return it == _runs.end() ? none : it->second;
    }
    int startedRuns() const { return _startedRuns; }

private:
    void readLines()
    {
        const double time = now();
        while (_socket.canReadLine()) {
            const QString line = QString::fromUtf8(_socket.readLine()).trimmed();
            if (!line.startsWith(QLatin1String("UPDATE_VIEW:")))
                continue;
            std::vector<Run> &runs = _runs[line.mid(12)];
            if (runs.empty() || runs.back().finished >= 0) {
                runs.push_back(Run{time, -1});
                ++_startedRuns;
            } else {
                runs.back().finished = time;
            }
        }
    }

    QString _configDir;
    QProcess _process;
    QLocalSocket _socket;
    QElapsedTimer _clock;
    std::map<QString, std::vector<Run>> _runs;
    int _startedRuns = 0;
};

// Requests that changed or moved files, from the server's request log.
QStringList transferRequests(Requests &requests, const ServerProcess &server)
{
    const auto reply = requests.send(QNetworkRequest(server.url(QStringLiteral("/_control/log"))), "GET");
    QStringList transfers;
    for (const QJsonValue &value : QJsonDocument::fromJson(reply.body).array()) {
        const QJsonObject entry = value.toObject();
        const QString method = entry.value(QStringLiteral("method")).toString();
        const QString path = entry.value(QStringLiteral("path")).toString();
        const bool files = path.startsWith(QLatin1String("/remote.php/dav/"))
            && !path.startsWith(QLatin1String("/remote.php/dav/avatars/"));
        if (files && method != QLatin1String("PROPFIND"))
            transfers.append(method + QLatin1Char(' ') + path);
    }
    return transfers;
}

QByteArray changedContent(int index)
{
    return QByteArray("changed ") + QByteArray::number(index) + QByteArray(30, 'x');
}

struct Report
{
    bool ok = true;
    void check(bool condition, const QString &what)
    {
        out() << "  " << (condition ? "met:    " : "MISSED: ") << what << Qt::endl;
        ok = ok && condition;
    }
};

QString seconds(double s)
{
    return QString::number(s, 'f', 2) + QStringLiteral(" s");
}

int runBench(int files, int changed)
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    const QString root = QDir::tempPath() + QStringLiteral("/startup-bench");
    if (!QDir().mkpath(root) || !QFile::setPermissions(root, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return fail(QStringLiteral("cannot make %1").arg(root));
    const QString configDir = root + QStringLiteral("/config");
    const QString syncRoot = root + QStringLiteral("/sync");
    const QString stateFile = root + QStringLiteral("/server-state.json");

    std::vector<AccountSpec> accounts;
    for (int a = 0; a < accountCount; ++a)
        accounts.push_back({QStringLiteral("user%1").arg(a), randomSecret(), randomSecret()});

    out() << "Start-up: " << accountCount << " accounts x " << foldersPerAccount << " folders x " << files
          << " files" << Qt::endl;
    QElapsedTimer seeding;
    seeding.start();
    auto seed = std::make_unique<TestServer>();
    if (!seedServer(*seed, accounts, files, stateFile))
        return 1;
    ServerProcess server;
    if (!server.start(stateFile))
        return 1;
    std::vector<FolderSpec> folders;
    if (!setUpAccounts(server, accounts, configDir, syncRoot, &folders))
        return 1;
    for (const FolderSpec &folder : folders) {
        if (!seedFolder(*seed, accounts[folder.account], folder))
            return 1;
    }
    seed.reset();
    out() << "  seeded in " << seconds(seeding.elapsed() / 1000.0) << Qt::endl;

    const QVariantMap capabilities = fetchCapabilities(server, accounts.front());
    programExcludeList = configDir + QStringLiteral("/sync-exclude.lst");
    if (!QFile::exists(programExcludeList))
        return fail(QStringLiteral("the program made no exclude list at %1").arg(programExcludeList));
    // The first pass settles what a first run of the library writes into a journal.
    LibraryPass warmUp, before, after;
    if (!libraryPass(server, capabilities, accounts, folders, &warmUp) || !libraryPass(server, capabilities, accounts, folders, &before))
        return 1;
    out() << "  library, nothing to do: " << seconds(warmUp.seconds) << " (first pass), " << seconds(before.seconds)
          << " (second pass, " << seconds(before.cpuSeconds) << " CPU)" << Qt::endl;

    Requests requests;
    requests.send(QNetworkRequest(server.url(QStringLiteral("/_control/log"))), "DELETE");
    ProgramRun program(configDir);
    program.start();
    auto firstRunsDone = [&] {
        for (const FolderSpec &folder : folders) {
            const auto &runs = program.runs(folder.watchedPath());
            if (runs.empty() || runs.front().finished < 0)
                return false;
        }
        return true;
    };
    if (!program.waitFor(firstRunsDone, runTimeoutMs))
        return failed(QStringLiteral("the program did not finish a first run of every folder (%1 runs started%2)")
                          .arg(program.startedRuns()).arg(program.connected() ? QString() : QStringLiteral(", its socket never answered")));
    // The last folder announces its end 200 ms later, with the queue empty.
    const double idleMs = program.now() + finishedDelayMs;
    const double cpuAtIdle = processCpuSeconds(program.pid());
    const double peakAtIdle = processPeakMb(program.pid());
    const int startedAtIdle = program.startedRuns();
    // The queue is empty when no further run starts.
    program.waitFor([] { return false; }, quietAfterIdleMs);
    const int startedAfterIdle = program.startedRuns() - startedAtIdle;
    const QStringList transfers = transferRequests(requests, server);

    // The waits by design: a folder announces the end of its run 200 ms late, and the folder
    // manager leaves a pause after the end of a run before it starts the next one.
    std::vector<ProgramRun::Run> firstRuns;
    for (const FolderSpec &folder : folders)
        firstRuns.push_back(program.runs(folder.watchedPath()).front());
    std::sort(firstRuns.begin(), firstRuns.end(), [](const auto &l, const auto &r) { return l.started < r.started; });
    // Before the first run, too, the folder manager leaves its shortest pause.
    double waitsMs = designedPauseMs(0);
    double runsMs = 0;
    for (size_t i = 0; i < firstRuns.size(); ++i) {
        const double run = firstRuns[i].finished - firstRuns[i].started;
        runsMs += run;
        if (i + 1 < firstRuns.size()) {
            // The pause counts from the end of the run, so it includes the late announcement.
            const double gap = firstRuns[i + 1].started - firstRuns[i].finished;
            waitsMs += std::min(gap, std::max(finishedDelayMs + 1, designedPauseMs(run)));
        } else {
            waitsMs += finishedDelayMs;
        }
    }
    const double firstStartMs = firstRuns.front().started;

    // Files changed in one folder while the program runs.
    const FolderSpec &target = folders.front();
    const QString targetRemote = target.watchedPath();
    const size_t runsBeforeChange = program.runs(targetRemote).size();
    const ProgramRun::Run lastRun = firstRuns.back();
    requests.send(QNetworkRequest(server.url(QStringLiteral("/_control/log"))), "DELETE");
    for (int i = 0; i < changed; ++i) {
        QFile file(target.localPath + smallFilePath(i));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(changedContent(i)) < 0)
            return failed(QStringLiteral("cannot change %1").arg(file.fileName()));
    }
    const double changedAt = program.now();
    const bool changeRunEnded = program.waitFor([&] {
        const auto &runs = program.runs(targetRemote);
        return runs.size() > runsBeforeChange && runs.back().finished >= 0;
    }, runTimeoutMs);
    const ProgramRun::Run changeRun = changeRunEnded ? program.runs(targetRemote).at(runsBeforeChange) : ProgramRun::Run{};
    // On a busy machine writing the files may outlast the folder's own wait: the first run then
    // takes only some of them and a later run the rest. The program is stopped once no further
    // run follows, so that the library's pass after it finds the folder in step.
    if (changeRunEnded) {
        program.waitFor([&] {
            const ProgramRun::Run last = program.runs(targetRemote).back();
            return last.finished >= 0
                && program.now() - last.finished > selfScheduleMs + finishedDelayMs + designedPauseMs(last.finished - last.started);
        }, runTimeoutMs);
    }
    const double peakMb = processPeakMb(program.pid());
    program.stop();

    Report report;
    out() << "Program, from its start:" << Qt::endl;
    out() << "  first run started after " << seconds(firstStartMs / 1000) << "; all folders idle after "
          << seconds(idleMs / 1000) << "; the " << firstRuns.size() << " first runs took " << seconds(runsMs / 1000)
          << ", the waits by design before, between and after them " << seconds(waitsMs / 1000) << Qt::endl;
    out() << "  CPU until idle " << seconds(cpuAtIdle) << ", peak memory " << QString::number(peakAtIdle, 'f', 0)
          << " MB at idle, " << QString::number(peakMb, 'f', 0) << " MB at the end" << Qt::endl;

    if (!libraryPass(server, capabilities, accounts, folders, &after))
        return 1;
    const double library = std::min(before.seconds, after.seconds);
    out() << "  library, nothing to do, after the program: " << seconds(after.seconds) << " (" << seconds(after.cpuSeconds)
          << " CPU)" << Qt::endl;
    // For comparison only: the library logging as the program does, every info line into rotating
    // files in a log folder.
    LibraryPass logging;
    Logger *logger = Logger::instance();
    logger->setLogDir(root + QStringLiteral("/library-logs"));
    logger->enterNextLogFile();
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    const bool logged = libraryPass(server, capabilities, accounts, folders, &logging);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    logger->setLogFile(QString());
    logger->waitForCompression();
    logger->setLogDir(QString());
    if (!logged)
        return 1;
    out() << "  library, nothing to do, logging like the program: " << seconds(logging.seconds) << " ("
          << seconds(logging.cpuSeconds) << " CPU)" << Qt::endl;

    const double programWork = (idleMs - waitsMs) / 1000;
    out() << "Targets:" << Qt::endl;
    report.check(programWork <= ratioTarget * library,
                 QStringLiteral("idle after %1 without the waits = %2 x the library's %3 (<= %4)")
                     .arg(seconds(programWork)).arg(programWork / library, 0, 'f', 2).arg(seconds(library)).arg(ratioTarget));
    out() << "          (" << QString::number(programWork / logging.seconds, 'f', 2)
          << " x the library logging like the program; with the waits " << QString::number(idleMs / 1000 / library, 'f', 2) << " x; CPU "
          << QString::number(cpuAtIdle / std::min(before.cpuSeconds, after.cpuSeconds), 'f', 2) << " x the library's)"
          << Qt::endl;
    report.check(peakMb >= 0 && peakMb < memoryTargetMb, QStringLiteral("peak memory %1 MB (< %2 MB)").arg(peakMb, 0, 'f', 0).arg(memoryTargetMb));
    report.check(transfers.isEmpty() && startedAfterIdle == 0,
                 QStringLiteral("first runs had nothing to do (%1 transfers%2) and the queue stayed empty (%3 runs after)")
                     .arg(transfers.size())
                     .arg(transfers.isEmpty() ? QString() : QStringLiteral(": ") + transfers.mid(0, 3).join(QStringLiteral(", ")))
                     .arg(startedAfterIdle));

    if (!changeRunEnded) {
        report.check(false, QStringLiteral("a run after %1 changed files").arg(changed));
        return report.ok ? 0 : 1;
    }
    const double bound = selfScheduleMs
        + std::max(1.0, designedPauseMs(lastRun.finished - lastRun.started) - (changedAt + selfScheduleMs - lastRun.finished));
    report.check(changeRun.started - changedAt <= bound,
                 QStringLiteral("the run after %1 changed files started %2 ms after the last change (<= %3 ms)")
                     .arg(changed).arg(changeRun.started - changedAt, 0, 'f', 0).arg(bound, 0, 'f', 0));

    QVector<QNetworkRequest> gets;
    for (int i = 0; i < changed; ++i) {
        const QString path = QStringLiteral("/remote.php/dav/files/%1%2/%3")
                                 .arg(accounts[target.account].user, target.targetPath, smallFilePath(i));
        gets.append(basicAuth(QNetworkRequest(server.url(QDir::cleanPath(path))), accounts[target.account]));
    }
    const auto replies = requests.send(gets, "GET");
    int uploaded = 0;
    for (int i = 0; i < changed; ++i)
        uploaded += replies[i].status == 200 && replies[i].body == changedContent(i);
    const int changeRuns = int(program.runs(targetRemote).size() - runsBeforeChange);
    report.check(uploaded == changed, QStringLiteral("that run took %1 ms; %2 uploaded %3 of %4 files")
                                          .arg(changeRun.finished - changeRun.started, 0, 'f', 0)
                                          .arg(changeRuns == 1 ? QStringLiteral("it") : QStringLiteral("the %1 runs after the change").arg(changeRuns))
                                          .arg(uploaded).arg(changed));
    return report.ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (!Bench::inPrivateSession())
        return Bench::runInPrivateSession(VANTORA_TESTENV, argc, argv);
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption filesOption(QStringLiteral("files"), QStringLiteral("Files in each folder (25000)."), QStringLiteral("n"), QStringLiteral("25000"));
    const QCommandLineOption changedOption(QStringLiteral("changed"), QStringLiteral("Files changed in one folder after start-up (1000)."), QStringLiteral("n"), QStringLiteral("1000"));
    const QCommandLineOption timeoutOption(QStringLiteral("timeout"), QStringLiteral("Longest wait for a run, in seconds (1800)."), QStringLiteral("s"), QStringLiteral("1800"));
    const QCommandLineOption logOption(QStringLiteral("program-log"), QStringLiteral("Keep the program's log in this file."), QStringLiteral("file"));
    const QCommandLineOption programOption(QStringLiteral("program"), QStringLiteral("The program to start (this build's)."), QStringLiteral("file"));
    parser.addOptions({filesOption, changedOption, timeoutOption, logOption, programOption});
    parser.process(app);
    const int files = parser.value(filesOption).toInt();
    const int changed = parser.value(changedOption).toInt();
    runTimeoutMs = parser.value(timeoutOption).toInt() * 1000;
    programLogFile = parser.value(logOption);
    if (parser.isSet(programOption))
        programFile = parser.value(programOption);
    if (files < 1 || changed < 1 || changed > files)
        return fail(QStringLiteral("--files and --changed take counts, at most as many changed as there are")), 2;
    return runBench(files, changed);
}
