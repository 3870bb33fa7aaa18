// SPDX-License-Identifier: GPL-2.0-or-later
#include "e2eendpoint.h"

#include "filetree.h"
#include "testserver.h"
#include "webdavhandler.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>

#include <algorithm>
#include <functional>
#include <type_traits>

namespace SKV {
namespace Test {

namespace {
// Plays the server side of end-to-end encryption: it keeps certificates and private keys by user,
// and locks and metadata by folder id. Requests under basePath enter handle, which answers the key
// calls and passes folder calls to handleFolder; WebDAV writes enter guardedDav, which checks the
// same locks before WebDavHandler runs. Both entries drop expired locks first, so neither acts on
// a stale one. Lock keys must have the form canonicalId gives, because lockAllows looks them up by
// decimal numericId. Certificates are signed by a CA that the openssl program makes on first need.
constexpr int processTimeoutMs = 60000;
constexpr int tokenLength = 32;
const QString davRoot = QStringLiteral("/remote.php/dav/files/");

// Reads one field of a form-encoded body. QUrlQuery keeps a plus sign as it is instead of making
// it a space, which matters for base64 text. A missing field and an empty one both come back
// empty.
QByteArray formValue(const HttpRequest &request, const QString &name)
{
    return QUrlQuery(QString::fromUtf8(request.body)).queryItemValue(name, QUrl::FullyDecoded).toUtf8();
}

// Searches depth first and accepts the full fileId or the bare number, since handleFolder passes
// an id already reduced by canonicalId. The tree keeps ownership of the node; null means no match.
FileTree::Node *findById(FileTree::Node *node, const QByteArray &fileId)
{
    if (node->fileId == fileId || QByteArray::number(node->numericId) == fileId)
        return node;
    for (auto &child : node->children) {
        if (FileTree::Node *found = findById(child.second.get(), fileId))
            return found;
    }
    return nullptr;
}

QByteArray newToken()
{
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QByteArray token;
    // sizeof counts the terminating zero, so 63 - 1 leaves 62 characters and indexes 0 to 61.
    // Without the subtraction a token could contain a zero byte.
    for (int i = 0; i < tokenLength; ++i)
        token += alphabet[QRandomGenerator::global()->bounded(int(sizeof(alphabet) - 1))];
    return token;
}

// Replaces the file's whole content and reports a short write as failure.
bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}
} // namespace

// The handlers capture this, so the endpoint must be alive whenever the server answers a request
// that reaches them.
E2eEndpoint::E2eEndpoint(TestServer *server)
    : _server(server)
{
    _server->capabilities().insert(QStringLiteral("end-to-end-encryption"),
                                   QJsonObject{{QStringLiteral("enabled"), true}, {QStringLiteral("api-version"), QStringLiteral("1.2")}});
    _clock.start();
    _server->addRoute("*", QLatin1String(basePath), true,
                      [this](const HttpRequest &request, const QString &user) { return handle(request, user); });
    _server->addControlArea(QStringLiteral("e2e"), [this](const HttpRequest &request) { return control(request); });
    // Only these methods get the lock check here; reading requests such as GET and PROPFIND are
    // not routed through guardedDav.
    for (const QByteArray method : {"PUT", "MKCOL", "MOVE", "DELETE"}) {
        _server->addRoute(method, davRoot, true,
                          [this](const HttpRequest &request, const QString &user) { return guardedDav(request, user); });
    }
}

// Reduces the id first, so that the lock lands under the key that handleFolder and lockAllows use.
// An empty token leaves an entry that counts as unlocked.
void E2eEndpoint::setLockToken(const QByteArray &fileId, const QByteArray &token)
{
    takeLock(canonicalId(fileId), token);
}

// Expects an id in canonical form. Both maps are written together, so that expireLocks finds a
// start time for the lock; taking a lock again restarts its time.
void E2eEndpoint::takeLock(const QByteArray &fileId, const QByteArray &token)
{
    _locks.insert(fileId, token);
    _lockTakenMs.insert(fileId, _clock.elapsed());
}

// Makes locks older without waiting by moving their start back: one taken at 500 ms and aged by
// 2000 ms then starts at -1500. They are removed only at the next expireLocks.
void E2eEndpoint::ageLocks(std::chrono::milliseconds age)
{
    for (qint64 &taken : _lockTakenMs)
        taken -= age.count();
}

// Removes locks that have reached the timeout: with 1000 ms, a lock taken at 400 survives at 1399
// and goes at 1400. A timeout of 0 ends every lock at the next request.
void E2eEndpoint::expireLocks()
{
    const qint64 now = _clock.elapsed();
    for (auto it = _locks.begin(); it != _locks.end();) {
        // A lock without a start time counts as taken just now, with age 0.
        if (now - _lockTakenMs.value(it.key(), now) >= _lockTimeout.count()) {
            _lockTakenMs.remove(it.key());
            it = _locks.erase(it);
        } else {
            ++it;
        }
    }
}

// Sets the lock timeout, in seconds that may be fractional: 1.5 becomes 1500 ms. Bad input leaves
// the old value in place. Locks already held follow the new timeout too, because only their start
// times are stored.
HttpResponse E2eEndpoint::control(const HttpRequest &request)
{
    const QJsonObject settings = QJsonDocument::fromJson(request.body).object();
    const QJsonValue seconds = settings.value(QStringLiteral("lockTimeoutSeconds"));
    if (request.method != "PUT" || !seconds.isDouble() || seconds.toDouble() < 0)
        return TestServer::jsonReply(400, QJsonDocument(QJsonObject{{QStringLiteral("error"), QStringLiteral("expected PUT {\"lockTimeoutSeconds\": n}")}}));
    _lockTimeout = std::chrono::milliseconds(qint64(seconds.toDouble() * 1000));
    return TestServer::jsonReply(200, QJsonDocument(QJsonObject()));
}

bool E2eEndpoint::lockAllows(const HttpRequest &request, const QString &user, const QString &relPath) const
{
    FileTree *tree = _server->tree(user);
    QStringList parts = FileTree::split(relPath);
    // Without a tree, or for the user's root itself, no folder above could be locked, so the check
    // passes.
    if (!tree || parts.isEmpty())
        return true;
    // The item's own name is dropped, so only its parents count: "a/b/c.txt" looks at "a/b", then
    // "a". A change to an encrypted folder itself is thus judged by the folders above it.
    parts.removeLast();
    // The nearest encrypted folder above the item decides.
    for (; !parts.isEmpty(); parts.removeLast()) {
        const FileTree::Node *node = tree->find(parts.join(QLatin1Char('/')));
        if (!node || !node->encrypted)
            continue;
        const QByteArray held = _locks.value(QByteArray::number(node->numericId));
        // An encrypted folder that nobody has locked lets the request through; a locked one wants
        // its exact token in the header. Encrypted folders further up are not consulted.
        return held.isEmpty() || request.header("e2e-token") == held;
    }
    return true;
}

HttpResponse E2eEndpoint::guardedDav(const HttpRequest &request, const QString &user)
{
    expireLocks();
    // For "/remote.php/dav/files/alice/docs/a.txt" this leaves "alice/docs/a.txt", and the first
    // slash, at 5, parts the user from the relative path "docs/a.txt".
    const QString rest = request.path.mid(davRoot.size());
    const int slash = rest.indexOf(QLatin1Char('/'));
    const QString relPath = slash < 0 ? QString() : rest.mid(slash + 1);
    const QString userBase = davRoot + user + QLatin1Char('/');
    const QString destination = QUrl(QString::fromUtf8(request.header("Destination"))).path();
    // A MOVE changes two places, so both source and destination must pass. Without a Destination
    // header the path is empty, fails the prefix test and skips the second check.
    const bool allowed = lockAllows(request, user, relPath)
        && (!destination.startsWith(userBase) || lockAllows(request, user, destination.mid(userBase.size())));
    if (!allowed)
        return WebDavHandler::error(423, QStringLiteral("The encrypted folder is locked"), "OCA\\DAV\\Connector\\Sabre\\Exception\\FileLocked");
    // With no slash, left(0) is empty and differs from the user, so a path that stops at the user
    // name is refused as well.
    if (rest.left(qMax(0, slash)) != user || FileTree::split(relPath).contains(QStringLiteral("..")) || FileTree::split(relPath).contains(QStringLiteral(".")))
        return WebDavHandler::error(403, QStringLiteral("Not your files"), "Sabre\\DAV\\Exception\\Forbidden");
    return WebDavHandler::handle(request, _server->tree(user), davRoot + user, relPath);
}

// Wraps data in the OCS envelope, with the same status in the HTTP reply and in "statuscode". For
// anything but 200 the data is replaced by an empty array.
HttpResponse E2eEndpoint::reply(int status, const QJsonValue &data) const
{
    const bool ok = status == 200;
    const QJsonObject meta{{QStringLiteral("status"), ok ? QStringLiteral("ok") : QStringLiteral("failure")},
                           {QStringLiteral("statuscode"), status},
                           {QStringLiteral("message"), ok ? QStringLiteral("OK") : QString()}};
    const QJsonObject envelope{{QStringLiteral("ocs"), QJsonObject{{QStringLiteral("meta"), meta},
                                                                  {QStringLiteral("data"), ok ? data : QJsonValue(QJsonArray())}}}};
    return TestServer::jsonReply(status, QJsonDocument(envelope));
}

// Blocks until openssl ends or a minute has passed. A program that fails to start, times out,
// crashes or exits with a nonzero code sets ok to false; whatever it printed is still returned, so
// a caller that passes no ok sees just the output.
QByteArray E2eEndpoint::runOpenssl(const QStringList &arguments, bool *ok) const
{
    QProcess process;
    process.start(QStringLiteral("openssl"), arguments);
    const bool finished = process.waitForFinished(processTimeoutMs);
    if (ok)
        *ok = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return process.readAllStandardOutput();
}

// Creates the CA's key and self-signed certificate once. After a failure _caMade stays false, so
// the next caller tries again.
bool E2eEndpoint::ensureCa()
{
    if (_caMade)
        return true;
    bool ok = false;
    runOpenssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", _caDir.filePath(QStringLiteral("ca.key")), "-out",
                _caDir.filePath(QStringLiteral("ca.crt")), "-subj", "/CN=Vantora Test CA", "-days", "3650"},
               &ok);
    _caMade = ok;
    return ok;
}

namespace {
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QJsonObject toJson(const QHash<QString, QByteArray> &map)
{
    QJsonObject json;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        json.insert(it.key(), QString::fromLatin1(it.value()));
    return json;
}

// Metadata is read as UTF-8, unlike the Latin-1 values of the overload above; fromJson must use
// the same encodings for a saved map to come back unchanged.
QJsonObject toJson(const QHash<QByteArray, QByteArray> &map)
{
    QJsonObject json;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        json.insert(QString::fromLatin1(it.key()), QString::fromUtf8(it.value()));
    return json;
}

// The key type selects the encoding: QString keys go with Latin-1 values, QByteArray keys with
// UTF-8 ones. A value that is missing or not an object gives an empty map.
template<typename Key>
QHash<Key, QByteArray> fromJson(const QJsonValue &value)
{
    QHash<Key, QByteArray> map;
    const QJsonObject json = value.toObject();
    for (auto it = json.begin(); it != json.end(); ++it) {
        if constexpr (std::is_same_v<Key, QString>)
            map.insert(it.key(), it.value().toString().toLatin1());
        else
            map.insert(it.key().toLatin1(), it.value().toString().toUtf8());
    }
    return map;
}
} // namespace

// The CA files are included only once they exist. Lock start times and the timeout are not saved.
QJsonObject E2eEndpoint::saveState() const
{
    QJsonObject state{{QStringLiteral("serial"), _serial}, {QStringLiteral("certificates"), toJson(_certificates)},
                      {QStringLiteral("privateKeys"), toJson(_privateKeys)}, {QStringLiteral("locks"), toJson(_locks)},
                      {QStringLiteral("metadata"), toJson(_metadata)}};
    if (_caMade) {
        state.insert(QStringLiteral("caKey"), QString::fromLatin1(readFile(_caDir.filePath(QStringLiteral("ca.key")))));
        state.insert(QStringLiteral("caCertificate"), QString::fromLatin1(readFile(_caDir.filePath(QStringLiteral("ca.crt")))));
    }
    return state;
}

bool E2eEndpoint::restoreState(const QJsonObject &state)
{
    const QByteArray caKey = state.value(QStringLiteral("caKey")).toString().toLatin1();
    const QByteArray caCertificate = state.value(QStringLiteral("caCertificate")).toString().toLatin1();
    // The CA comes first, so a failed write returns before the maps or the serial change. A state
    // without a key leaves the present CA in place.
    if (!caKey.isEmpty()) {
        QFile key(_caDir.filePath(QStringLiteral("ca.key")));
        // Permissions are narrowed before the key is written, so its bytes never lie in a file
        // with wider ones.
        if (!key.open(QIODevice::WriteOnly) || !key.setPermissions(QFile::ReadOwner | QFile::WriteOwner) || key.write(caKey) != caKey.size()
            || !writeFile(_caDir.filePath(QStringLiteral("ca.crt")), caCertificate))
            return false;
        _caMade = true;
    }
    // Takes the larger number, so the counter never goes back: with 7 here and 4 saved it stays 7,
    // and serials already used are not issued again.
    _serial = qMax(_serial, state.value(QStringLiteral("serial")).toInt(1));
    _certificates = fromJson<QString>(state.value(QStringLiteral("certificates")));
    _privateKeys = fromJson<QString>(state.value(QStringLiteral("privateKeys")));
    _locks = fromJson<QByteArray>(state.value(QStringLiteral("locks")));
    _lockTakenMs.clear(); // a restored lock runs from now
    for (auto it = _locks.cbegin(); it != _locks.cend(); ++it)
        _lockTakenMs.insert(it.key(), _clock.elapsed());
    _metadata = fromJson<QByteArray>(state.value(QStringLiteral("metadata")));
    return true;
}

QByteArray E2eEndpoint::caCertificate()
{
    if (!ensureCa())
        return {};
    QFile file(_caDir.filePath(QStringLiteral("ca.crt")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Takes the public key out of the CA certificate, in PEM form.
QByteArray E2eEndpoint::serverKey()
{
    if (!ensureCa())
        return {};
    return runOpenssl({"x509", "-in", _caDir.filePath(QStringLiteral("ca.crt")), "-noout", "-pubkey"});
}

// Returns a certificate in PEM form, or nothing if the CA, the request file or the name check
// fails. The request file is overwritten by each call.
QByteArray E2eEndpoint::signCsr(const QString &user, const QByteArray &csrPem)
{
    const QString csrFile = _caDir.filePath(QStringLiteral("request.csr"));
    if (!ensureCa() || !writeFile(csrFile, csrPem))
        return {};
    bool ok = false;
    // sep_multiline puts each part of the subject on its own line, so an indented "CN=alice" is
    // trimmed and cut after three characters to "alice". If there are several, the last counts.
    const QByteArray subject = runOpenssl({"req", "-in", csrFile, "-noout", "-verify", "-subject", "-nameopt", "sep_multiline,utf8,sname"}, &ok);
    QString commonName;
    for (const QByteArray &line : subject.split('\n')) {
        if (line.trimmed().startsWith("CN="))
            commonName = QString::fromUtf8(line.trimmed().mid(3));
    }
    // The name must equal the logged-in user exactly, so a request made out to someone else gets
    // no certificate.
    if (!ok || commonName != user)
        return {};
    // The serial advances only for requests that passed the name check, and does so even if this
    // signing run fails.
    return runOpenssl({"x509", "-req", "-in", csrFile, "-CA", _caDir.filePath(QStringLiteral("ca.crt")), "-CAkey",
                       _caDir.filePath(QStringLiteral("ca.key")), "-set_serial", QString::number(_serial++), "-days", "365",
                       "-sha256"});
}

HttpResponse E2eEndpoint::handle(const HttpRequest &request, const QString &user)
{
    expireLocks();
    const QString tail = request.path.mid(int(qstrlen(basePath)));
    const QByteArray &method = request.method;
    if (tail == QLatin1String("public-key") && method == "GET") {
        const QByteArray pem = _certificates.value(user);
        if (pem.isEmpty())
            return reply(404);
        return reply(200, QJsonObject{{QStringLiteral("public-keys"), QJsonObject{{user, QString::fromLatin1(pem)}}}});
    }
    if (tail == QLatin1String("public-key") && method == "POST") {
        // A missing "csr" field, a foreign name and a failed openssl run all end as an empty
        // certificate, hence one 403 for all of them; an earlier certificate then stays.
        const QByteArray certificate = signCsr(user, formValue(request, QStringLiteral("csr")));
        if (certificate.isEmpty())
            return reply(403);
        _certificates.insert(user, certificate);
        return reply(200, QJsonObject{{QStringLiteral("public-key"), QString::fromLatin1(certificate)}});
    }
    if (tail == QLatin1String("server-key") && method == "GET")
        return reply(200, QJsonObject{{QStringLiteral("public-key"), QString::fromLatin1(serverKey())}});
    if (tail == QLatin1String("private-key") && method == "GET") {
        const QByteArray wrapped = _privateKeys.value(user);
        if (wrapped.isEmpty())
            return reply(404);
        return reply(200, QJsonObject{{QStringLiteral("private-key"), QString::fromLatin1(wrapped)}});
    }
    if (tail == QLatin1String("private-key") && method == "POST") {
        const QByteArray wrapped = formValue(request, QStringLiteral("privateKey"));
        // A second POST replaces the stored key. An empty one is stored too, but GET then answers
        // 404 as if there were none.
        _privateKeys.insert(user, wrapped);
        return reply(200, QJsonObject{{QStringLiteral("private-key"), QString::fromLatin1(wrapped)}});
    }
    // "lock/12" splits at 4 into the kind "lock" and the id "12". Requiring a slash beyond
    // position 0 rules out an empty kind.
    const int slash = tail.indexOf(QLatin1Char('/'));
    if (slash > 0)
        return handleFolder(request, user, tail.left(slash), tail.mid(slash + 1).toUtf8());
    return reply(404);
}

QByteArray E2eEndpoint::canonicalId(const QByteArray &fileId)
{
    // Like the real server, the id counts by its leading number: "00000012oc..." and "12" are one folder.
    int digits = 0;
    while (digits < fileId.size() && fileId.at(digits) >= '0' && fileId.at(digits) <= '9')
        ++digits;
    // An id with no leading digits is kept whole, so it still serves as a key of its own.
    return digits == 0 ? fileId : QByteArray::number(fileId.left(digits).toLongLong());
}

HttpResponse E2eEndpoint::handleFolder(const HttpRequest &request, const QString &user, const QString &kind, const QByteArray &rawId)
{
    const QByteArray fileId = canonicalId(rawId);
    const QByteArray &method = request.method;
    if (kind == QLatin1String("encrypted")) {
        FileTree *tree = _server->tree(user);
        FileTree::Node *node = tree ? findById(tree->root(), fileId) : nullptr;
        if (!node || !node->isDir)
            return reply(404);
        // Only an empty folder can be marked as encrypted; unmarking has no such condition.
        if (method == "PUT" && !node->children.empty())
            return reply(403);
        node->encrypted = method == "PUT";
        tree->noteChanged(node);
        return reply(200, QJsonObject());
    }
    if (kind == QLatin1String("lock")) {
        const QByteArray held = _locks.value(fileId);
        const QByteArray token = request.header("e2e-token");
        if (method == "POST") {
            // A caller who sends the held token passes and gets the same token back with its time
            // restarted; anyone else gets 423 until the lock is released or expires.
            if (!held.isEmpty() && held != token)
                return reply(423);
            const QByteArray issued = held.isEmpty() ? newToken() : held;
            takeLock(fileId, issued); // taking it again renews it
            // Tracks the most locks held at one time. Entries with an empty token, which
            // setLockToken can leave, are not counted.
            _maxLocksHeld = std::max(_maxLocksHeld, int(std::count_if(_locks.cbegin(), _locks.cend(), [](const QByteArray &t) { return !t.isEmpty(); })));
            return reply(200, QJsonObject{{QStringLiteral("e2e-token"), QString::fromLatin1(issued)}});
        }
        if (method == "DELETE") {
            // An unlocked folder gives 404 and a wrong token 403, so the two failures can be told
            // apart.
            if (held.isEmpty())
                return reply(404);
            if (held != token)
                return reply(403);
            _locks.remove(fileId);
            _lockTakenMs.remove(fileId);
            return reply(200, QJsonObject());
        }
    }
    if (kind == QLatin1String("meta-data")) {
        const QByteArray document = formValue(request, QStringLiteral("metaData"));
        if (method == "GET") {
            if (!_metadata.contains(fileId))
                return reply(404);
            return reply(200, QJsonObject{{QStringLiteral("meta-data"), QString::fromUtf8(_metadata.value(fileId))}});
        }
        if (method == "POST") {
            // POST only creates: existing metadata is left untouched with 409, and replacing it
            // takes a PUT.
            if (_metadata.contains(fileId))
                return reply(409);
            _metadata.insert(fileId, document);
            return reply(200, QJsonObject{{QStringLiteral("meta-data"), QString::fromUtf8(document)}});
        }
        if (method == "PUT") {
            const QByteArray token = request.query.queryItemValue(QStringLiteral("e2e-token")).toUtf8();
            // The token comes from the query here, not from the header as for locks. The empty
            // test is essential: an unlocked folder also yields an empty held token, which a
            // request without one would match.
            if (token.isEmpty() || token != _locks.value(fileId))
                return reply(403);
            _metadata.insert(fileId, document);
            return reply(200, QJsonObject{{QStringLiteral("meta-data"), QString::fromUtf8(document)}});
        }
        if (method == "DELETE") {
            if (_metadata.remove(fileId) == 0)
                return reply(404);
            return reply(200, QJsonObject());
        }
    }
    // Also reached by known kinds with a method they do not handle, such as GET on "lock".
    return reply(404);
}

} // namespace Test
} // namespace SKV
