// SPDX-License-Identifier: GPL-2.0-or-later
// vantora-testserver: the test server as a program for end-to-end runs. Prints its URL on
// the first line of standard output and serves until it is terminated. With a data folder it
// keeps users and files between runs; SIGINT and SIGTERM end it with status 0 at any time,
// also while it is still loading.
#include "bulkuploadendpoint.h"
#include "chunkeduploads.h"
#include "datafolderstore.h"
#include "demosite.h"
#include "e2eendpoint.h"
#include "oauthtokenendpoint.h"
#include "pushserver.h"
#include "sharingapi.h"
#include "testserver.h"

#include "productconstants.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QTextStream>
#include <QTimer>

#include <csignal>
#include <memory>
#include <unistd.h>

using SKV::Test::TestCertificates;
using SKV::Test::TestServer;

namespace {

// What an older server kept in its data folder; imported once.
const QString oldStateFileName = QStringLiteral("state.json");

// Read end and write end of the pipe that carries a signal into the event loop; -1 until main()
// has created it.
int signalPipe[2] = {-1, -1};

// Runs in signal context, where only async-signal-safe calls such as write() are allowed. Saving
// and quitting are left to the notifier at the end of main().
void onQuitSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

// True when no group or other bit is set: mode 600 passes, 640 fails on the group's read bit.
bool ownerOnly(const QString &path)
{
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
        | QFile::WriteOther | QFile::ExeOther;
    return (QFileInfo(path).permissions() & others) == 0;
}

// {"users":[{"user","password","displayName","appPasswords":[]}], "groups":[{"id","displayName",
// "members":[]}]}, readable by its owner only: passwords never go on a command line.
bool readUsersFile(const QString &path, TestServer *server, QVector<SKV::Test::DemoSite::Group> *groups, QString *error)
{
    QFile file(path);
    // Opened before the permissions are looked at, so that a missing file is reported as
    // unreadable and not as wrongly protected.
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    if (!ownerOnly(path)) {
        *error = QStringLiteral("%1 must be readable by its owner only (chmod 600)").arg(path);
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    // object() is empty when the document's root is not an object, so this one test also refuses a
    // file that holds a bare array.
    if (parseError.error != QJsonParseError::NoError || !document.object().value(QLatin1String("users")).isArray()) {
        *error = QStringLiteral("%1 is not a users file").arg(path);
        return false;
    }
    for (const QJsonValue &value : document.object().value(QLatin1String("users")).toArray()) {
        const QJsonObject user = value.toObject();
        const QString name = user.value(QLatin1String("user")).toString();
        const QString password = user.value(QLatin1String("password")).toString();
        // Users listed before the faulty entry are already on the server by now. That has no
        // effect, since main() ends on false.
        if (name.isEmpty() || password.isEmpty()) {
            *error = QStringLiteral("%1: every user needs a name and a password").arg(path);
            return false;
        }
        server->addUser(name, password, user.value(QLatin1String("displayName")).toString());
        QStringList appPasswords;
        for (const QJsonValue &appPassword : user.value(QLatin1String("appPasswords")).toArray())
            appPasswords.append(appPassword.toString());
        server->setAppPasswords(name, appPasswords);
    }
    // The groups are optional: a missing key reads as an empty array and the loop does nothing.
    for (const QJsonValue &value : document.object().value(QLatin1String("groups")).toArray()) {
        const QJsonObject group = value.toObject();
        QStringList members;
        for (const QJsonValue &member : group.value(QLatin1String("members")).toArray())
            members.append(member.toString());
        const QString id = group.value(QLatin1String("id")).toString();
        if (id.isEmpty()) {
            *error = QStringLiteral("%1: every group needs an id").arg(path);
            return false;
        }
        // The id stands in when displayName is absent or not a string; an empty string is kept as
        // it is.
        groups->append({id, group.value(QLatin1String("displayName")).toString(id), members});
    }
    return true;
}

// Users and trees from a saved state; a state that cannot be read stops the server, which must
// never serve an empty tree in place of the user's files.
bool restoreStateFile(const QString &path, TestServer *server, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        *error = QStringLiteral("%1 is damaged: %2").arg(path, parseError.errorString());
        return false;
    }
    QString stateError;
    // The file can be valid JSON and still not be a valid state, so the server's own error is
    // reported under the file's name.
    if (!server->restoreState(document.object(), &stateError)) {
        *error = QStringLiteral("%1 is damaged: %2").arg(path, stateError);
        return false;
    }
    return true;
}

// Opens the data folder; a folder an older server wrote is imported once.
bool openDataFolder(const QString &folder, SKV::Test::DataFolderStore *store, TestServer *server, QString *error)
{
    // The store must be open before the server is asked for its users: users found there mean that
    // the folder is already in use, and the old file is then left alone.
    if (!store->open(folder, error))
        return false;
    const QString oldState = QDir(folder).filePath(oldStateFileName);
    if (!server->userNames().isEmpty() || !QFileInfo::exists(oldState))
        return true;
    // The imported state is flushed to the store before the old file is removed. If either step
    // fails, the old file is still there and the program ends with the error.
    if (!restoreStateFile(oldState, server, error) || !store->flush(error))
        return false;
    // The result is not checked: a file that stays behind is skipped on the next start, as long as
    // the store then has users.
    QFile::remove(oldState);
    return true;
}

} // namespace

// The order matters: saved state is loaded first, then come the users from the command line, the
// endpoints and TLS, then listening, and last whatever needs the server's address. Bad option
// values return 2, failures while starting return 1.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vantora-testserver"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The Vantora test server: WebDAV and OCS on 127.0.0.1, with a control endpoint under /_control/."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port to listen on (0: any free port)."), QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption userOption(QStringLiteral("user"), QStringLiteral("A user as name:password; may be repeated."), QStringLiteral("name:password"));
    const QCommandLineOption tlsOption(QStringLiteral("tls"), QStringLiteral("Serve HTTPS with a certificate made at start-up."));
    const QCommandLineOption clientCertOption(QStringLiteral("require-client-cert"), QStringLiteral("With --tls: require a client certificate signed by the test CA."));
    const QCommandLineOption certDirOption(QStringLiteral("cert-dir"), QStringLiteral("With --tls: existing folder that receives ca.pem, client.pem and client.key."), QStringLiteral("folder"));
    const QCommandLineOption pushOption(QStringLiteral("push"), QStringLiteral("Serve push notifications; every change of a user's files is announced."));
    const QCommandLineOption noControlOption(QStringLiteral("no-control"), QStringLiteral("Serve no control endpoint."));
    const QCommandLineOption usersFileOption(QStringLiteral("users-file"), QStringLiteral("Users from a JSON file readable by its owner only."), QStringLiteral("file"));
    const QCommandLineOption dataDirOption(QStringLiteral("data-dir"), QStringLiteral("Keep users and files in this folder between runs."), QStringLiteral("folder"));
    const QCommandLineOption stateOption(QStringLiteral("state"), QStringLiteral("Start from users and files saved in a data folder's state file; nothing is saved."), QStringLiteral("file"));
    const QCommandLineOption loginUserOption(QStringLiteral("login-user"), QStringLiteral("The user whom the browser login pages (login flow v2, OAuth2) let in at once."), QStringLiteral("name"));
    const QCommandLineOption siteOption(QStringLiteral("site"), QStringLiteral("Act as a small real server: file search, activities from the change log, notifications, share recipients, user statuses, avatars and icons."));
    const QCommandLineOption encryptionOption(QStringLiteral("encryption"), QStringLiteral("Serve the end-to-end encryption API and announce it."));
    parser.addOptions({portOption, userOption, tlsOption, clientCertOption, certDirOption, pushOption, noControlOption,
                       usersFileOption, dataDirOption, stateOption, loginUserOption, siteOption, encryptionOption});
    // Ends the program by itself for --help and for unknown options, before anything has been
    // opened.
    parser.process(app);

    QTextStream err(stderr);
    // A signal ends the server whenever it comes; before the event loop runs it waits in the pipe.
    if (::pipe(signalPipe) != 0) {
        err << "cannot create the signal pipe\n";
        return 1;
    }
    // Installed only after the pipe exists, since the handler writes to it, and before the loading
    // below, which may take a while.
    std::signal(SIGINT, onQuitSignal);
    std::signal(SIGTERM, onQuitSignal);

    TestServer server;
    server.setControlEnabled(!parser.isSet(noControlOption));
    const QString dataDir = parser.value(dataDirOption);
    QString error;
    // An empty --data-dir counts as not given, whereas --state counts as soon as it appears.
    if (!dataDir.isEmpty() && parser.isSet(stateOption)) {
        err << "--data-dir and --state exclude each other\n";
        return 2;
    }
    // Declared after the server it points to, so it is destroyed first. The plain pointer below
    // stays null without a data folder, and each later use tests it.
    std::unique_ptr<SKV::Test::DataFolderStore> storeOwner;
    if (!dataDir.isEmpty())
        storeOwner = std::make_unique<SKV::Test::DataFolderStore>(&server);
    SKV::Test::DataFolderStore *store = storeOwner.get();
    // Comes before the users file and --user, because the import of an old state depends on the
    // server still having no users of its own.
    if (store && !openDataFolder(dataDir, store, &server, &error)) {
        err << error << '\n';
        return 1;
    }
    if (parser.isSet(stateOption)) {
        // It holds passwords, like a users file.
        const QString path = parser.value(stateOption);
        // A missing file skips this check and is reported by restoreStateFile() as unreadable.
        if (QFileInfo::exists(path) && !ownerOnly(path)) {
            err << path << " must be readable by its owner only (chmod 600)\n";
            return 1;
        }
        if (!restoreStateFile(path, &server, &error)) {
            err << error << '\n';
            return 1;
        }
    }
    // Filled from the users file but passed on only to the DemoSite, so groups have an effect only
    // together with --site.
    QVector<SKV::Test::DemoSite::Group> groups;
    if (parser.isSet(usersFileOption) && !readUsersFile(parser.value(usersFileOption), &server, &groups, &error)) {
        err << error << '\n';
        return 1;
    }
    // These endpoints are given the server's address and live on main()'s stack after it, so they
    // are destroyed before the server.
    SKV::Test::BulkUploadEndpoint bulkUpload(&server);
    SKV::Test::ChunkedUploads chunkedUploads(&server);
    std::unique_ptr<SKV::Test::OAuthTokenEndpoint> oauth;
    if (parser.isSet(loginUserOption)) {
        // Loopback only: whoever opens a login page is this user at once.
        server.setLoginFlowUser(parser.value(loginUserOption));
        // Created only with --login-user, because its login needs a user to let in.
        oauth = std::make_unique<SKV::Test::OAuthTokenEndpoint>(&server, QLatin1String(SKV::Product::oauthClientId),
                                                                QLatin1String(SKV::Product::oauthClientSecret));
    }
    std::unique_ptr<SKV::Test::E2eEndpoint> encryption;
    if (parser.isSet(encryptionOption)) {
        encryption = std::make_unique<SKV::Test::E2eEndpoint>(&server);
        // Stops here because the endpoint becomes the source of the same document below, and the
        // flush before serving would then store its state over the keys that could not be read.
        if (store && !encryption->restoreState(store->document(QStringLiteral("encryption")))) {
            err << "cannot restore the encryption keys of the data folder\n";
            return 1;
        }
    }
    // Declared out here, not inside the if, because callbacks registered further down refer to it
    // for as long as the event loop runs.
    std::unique_ptr<SKV::Test::DemoSite> site;
    if (parser.isSet(siteOption)) {
        site = std::make_unique<SKV::Test::DemoSite>(&server, groups);
        if (store)
            site->restoreState(store->document(QStringLiteral("site")));
    }
    if (store) {
        // Each part is restored before it is registered as the source of its document. In the
        // reverse order a save in between could replace the stored document with a state that is
        // still empty.
        server.sharing().restoreState(store->document(QStringLiteral("sharing")));
        store->setDocumentSource(QStringLiteral("sharing"), [&server] { return server.sharing().saveState(); });
        if (encryption)
            store->setDocumentSource(QStringLiteral("encryption"), [&encryption] { return encryption->saveState(); });
        if (site)
            store->setDocumentSource(QStringLiteral("site"), [&site] { return site->saveState(); });
    }
    // Handled after the restored state and the users file, so these users are added on top of
    // both.
    for (const QString &entry : parser.values(userOption)) {
        const int colon = entry.indexOf(QLatin1Char(':'));
        // Split at the first colon only, so a password may contain more: "ann:a:b" is user "ann"
        // with password "a:b". A colon at position 0 would leave the name empty and is refused.
        if (colon <= 0) {
            err << "--user expects name:password\n";
            return 2;
        }
        server.addUser(entry.left(colon), entry.mid(colon + 1));
    }
    // TLS has to be set up before the server listens. Without --tls the two options for client
    // certificates and their folder are not looked at.
    if (parser.isSet(tlsOption)) {
        QString error;
        const TestCertificates certificates = TestCertificates::generate(&error);
        if (!certificates.isValid()) {
            err << error << '\n';
            return 1;
        }
        // Written before the URL is printed, so a script that waits for that line finds the files
        // in place.
        if (parser.isSet(certDirOption) && !certificates.writeClientFiles(parser.value(certDirOption), &error)) {
            err << error << '\n';
            return 1;
        }
        server.setTls(certificates, parser.isSet(clientCertOption));
    }
    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    // toUInt() fails on empty, negative and non-numeric text. The upper bound must be tested
    // before the cast to 16 bits, where 65536 would turn into 0 and mean any free port.
    if (!portOk || port > 65535) {
        err << "--port expects a number from 0 to 65535\n";
        return 2;
    }
    if (!server.start(quint16(port))) {
        err << "cannot listen on 127.0.0.1:" << port << ": " << server.errorString() << '\n';
        return 1;
    }
    // The notifications name the server's own address in their icons: known once it listens.
    if (site) {
        site->welcomeUsers();
        site->listApps();
    }
    if (parser.isSet(pushOption)) {
        // The push server exists only from here on, so the site gets its pointer below and not in
        // its constructor.
        SKV::Test::PushServer *push = server.enablePush();
        // Announced once answered, so that a failed request (a wrong password too) tells nobody.
        QObject::connect(&server, &TestServer::requestAnswered, push, [push](const SKV::Test::HttpRequest &request, int status) {
            // An empty name means that there is nobody to notify for this request. Of the rest
            // only a status from 200 to 299 counts: 201 is announced, 401 or 412 is not.
            const QString user = SKV::Test::DemoSite::changedFilesUser(request);
            if (!user.isEmpty() && status >= 200 && status < 300)
                QTimer::singleShot(0, push, [push, user] { push->notify(user, QStringLiteral("notify_file")); });
        });
        if (site)
            site->setPush(push);
    }
    if (store) {
        // Accounts change through requests too (app passwords); files report their own changes.
        QObject::connect(&server, &TestServer::requestReceived, store, [store] { store->scheduleFlush(); });
        // Saves what the options have added and shows before serving that the folder can be
        // written. A failure here ends the start instead of surfacing at shutdown.
        if (!store->flush(&error)) {
            err << "cannot save the server data: " << error << '\n';
            return 1;
        }
    }

    // A byte that the handler wrote during start-up is still in the pipe, so the notifier fires as
    // soon as the event loop runs and the program quits then.
    QSocketNotifier quitNotifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&quitNotifier, &QSocketNotifier::activated, &app, [&] {
        char byte;
        [[maybe_unused]] const auto read = ::read(signalPipe[0], &byte, 1);
        QString saveError;
        // The last save runs here, in the event loop, and not in the signal handler. Without a
        // store there is nothing to save and the status is 0; a failed save turns it into 1.
        const bool saved = !store || store->flush(&saveError);
        if (!saved)
            err << "cannot save the server data: " << saveError << '\n';
        QCoreApplication::exit(saved ? 0 : 1);
    });

    QTextStream out(stdout);
    // Printed once the server is listening, so a reader can connect at once. Qt::endl also
    // flushes, without which the line could sit in the stream's buffer while the event loop runs.
    out << server.url().toString() << '/' << Qt::endl;
    return app.exec();
}
