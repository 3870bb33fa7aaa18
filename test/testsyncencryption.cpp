// SPDX-License-Identifier: GPL-2.0-or-later
// Sync runs over end-to-end encrypted folders with the test server's encryption API: uploads,
// folder creation, downloads and deletes under the folder lock, checked with the Python peer.
#include "account.h"
#include "bulkuploadendpoint.h"
#include "chunkeduploads.h"
#include "clientsideencryption.h"
#include "clientsideencryptionjobs.h"
#include "e2eendpoint.h"
#include "e2ekeys.h"
#include "e2epeer.h"
#include "emptyfileconfirmation.h"
#include "encryptedsyncfixture.h"
#include "encryptionhelper.h"
#include "errorblacklistclock.h"
#include "protocolconstants.h"
#include "propagateuploadencrypted.h"
#include "refillingwriter.h"
#include "syncfilestatustracker.h"
#include "syncfixture.h"
#include "testutils.h"

#include <QDir>
#include <QJsonArray>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace SKV;
using namespace SKV::Test;

namespace {
// The pattern is anchored at both ends, so it takes 32 lower-case hex digits:
// "0123456789abcdef0123456789abcdef" passes, "a.txt" does not. Tests hand it the result of
// encryptedNameOf() directly, and an empty string fails too, so a missing or doubled metadata
// entry is caught by the same check as a clear name.
const QRegularExpression encryptedNamePattern(QStringLiteral("^[0-9a-f]{32}$"));

// Builds one entry in the form the peer takes in its "files" array, where the encrypted name is a
// field. Metadata read back through the fixture is keyed by that name instead, so code that sends
// read entries back has to put the field in again. The binary values travel as hex: 16 bytes
// become 32 characters.
QJsonObject peerEntry(const QString &encryptedName, const QString &filename, const QByteArray &key, const QByteArray &iv, const QByteArray &tag)
{
    return QJsonObject{{QStringLiteral("encryptedName"), encryptedName}, {QStringLiteral("filename"), filename},
                       {QStringLiteral("key"), QString::fromLatin1(key.toHex())}, {QStringLiteral("iv"), QString::fromLatin1(iv.toHex())},
                       {QStringLiteral("tag"), QString::fromLatin1(tag.toHex())}};
}

// The one encrypted name in a folder's metadata for a plain name; empty when there is none or several.
QString encryptedNameOf(const QJsonObject &metadata, const QString &filename)
{
    // The matches are gathered rather than returned at the first hit, so that a file left with two
    // entries after an edit is noticed: two names give size 2 and therefore an empty result, which
    // the callers' checks reject.
    QStringList names;
    // Metadata without "files" gives an empty object here; the loop then does nothing and the
    // result is empty, the same as for an unknown name.
    const QJsonObject files = metadata.value(QStringLiteral("files")).toObject();
    for (auto it = files.begin(); it != files.end(); ++it) {
        if (it.value()[QStringLiteral("filename")].toString() == filename)
            names << it.key();
    }
    return names.size() == 1 ? names.first() : QString();
}

// The plain tree as the peer reads it below the server folder "enc": path -> content, empty for folders.
void addPeerPlainTree(EncryptedSyncFixture &fixture, const QString &serverPath, const QString &plainPath, QMap<QString, QByteArray> *tree)
{
    // The folder goes into the tree before its metadata is read, so an empty folder, or one whose
    // metadata yields no files, still shows up in a comparison instead of vanishing silently.
    tree->insert(plainPath, QByteArray());
    const QJsonObject files = fixture.peerMetadata(serverPath).value(QStringLiteral("files")).toObject();
    for (auto it = files.begin(); it != files.end(); ++it) {
        const QJsonObject entry = it.value().toObject();
        // Two paths grow side by side: the server path takes the encrypted key, the plain path
        // takes the file name from the entry. A folder "sub" stored under "ab12" is read at
        // "enc/ab12" on the server and recorded as "enc/sub" in the tree.
        const QString path = plainPath + QLatin1Char('/') + entry.value(QStringLiteral("filename")).toString();
        // The mimetype in the parent's entry decides between folder and file. A folder is followed
        // with its own metadata, since a parent's document names its direct children and not what
        // lies below them.
        if (entry.value(QStringLiteral("mimetype")).toString() == QLatin1String("httpd/unix-directory"))
            addPeerPlainTree(fixture, serverPath + QLatin1Char('/') + it.key(), path, tree);
        else
            tree->insert(path, fixture.peerDecrypt(serverPath, it.key(), entry));
    }
}

// Gives the server's state as another client would decrypt it, starting at "enc", whose own name
// is the same on both sides. Because the map is keyed by plain path, the random encrypted names
// have no influence on a comparison with an expected tree.
QMap<QString, QByteArray> peerPlainTree(EncryptedSyncFixture &fixture)
{
    QMap<QString, QByteArray> tree;
    addPeerPlainTree(fixture, QStringLiteral("enc"), QStringLiteral("enc"), &tree);
    return tree;
}

// Turns a path map into the shape localTree() returns, so that one expected map can be checked
// against the peer's view and the local folder alike. An empty value stands for a folder, which
// means a zero-length file cannot be expressed: "enc/sub" with no bytes is a folder,
// "enc/sub/a.txt" with "mine" is a file. Tests using it must give their files content.
SyncFixture::Tree treeOf(const QMap<QString, QByteArray> &plain)
{
    SyncFixture::Tree tree;
    for (auto it = plain.begin(); it != plain.end(); ++it)
        tree.insert(it.key(), it.value().isEmpty() ? SyncFixture::Entry{true, 0, {}} : SyncFixture::fileEntry(it.value()));
    return tree;
}

// The server path of a sub-folder of "enc" by its plain name.
QString serverPathOf(EncryptedSyncFixture &fixture, const QString &name)
{
    // Looks one level deep, in the metadata of "enc" itself; a folder nested further down is not
    // found by this.
    const QString encrypted = encryptedNameOf(fixture.peerMetadata(QStringLiteral("enc")), name);
    // The missing case is kept apart because joining an empty name would give "enc/", which is the
    // top folder and would lead a caller to act on the wrong one.
    return encrypted.isEmpty() ? QString() : QStringLiteral("enc/") + encrypted;
}

// Another device's removal of the sub-folder "sub" of "enc", as it makes it: the folder goes
// and the metadata of "enc" no longer names it. With a new name, the entry names that folder
// instead (one made anew). Returns the old server path, empty on failure.
QString replaceSubAsPeer(EncryptedSyncFixture &fixture, const QString &newServerName = QString())
{
    // The old path has to be looked up before the metadata is replaced below, as the name "sub"
    // then leads to the new folder or to nothing.
    const QString oldSub = serverPathOf(fixture, QStringLiteral("sub"));
    if (oldSub.isEmpty())
        return {};
    QJsonArray files;
    const QJsonObject known = fixture.peerMetadata(QStringLiteral("enc")).value(QStringLiteral("files")).toObject();
    for (auto it = known.begin(); it != known.end(); ++it) {
        // The metadata is keyed by the bare encrypted name, so the last path segment is compared:
        // "enc/ab12" gives "ab12".
        const bool isSub = it.key() == oldSub.section(QLatin1Char('/'), -1);
        // Without a new name the entry is left out of the rebuilt list, which is how the other
        // device's metadata forgets the folder.
        if (isSub && newServerName.isEmpty())
            continue;
        // The entry is copied with its remaining fields and just gets a name put in. For "sub"
        // that is the new server name, so the plain name and mimetype stay while the target
        // changes; the others get their own key back, which the array form needs.
        QJsonObject entry = it.value().toObject();
        entry.insert(QStringLiteral("encryptedName"), isSub ? newServerName : it.key());
        files.append(entry);
    }
    // The metadata switches before the old folder is removed, so at no moment does the document
    // name a folder that is already gone.
    fixture.endpoint.setMetadata(fixture.fileId(QStringLiteral("enc")), peerMetadata(QJsonObject{{QStringLiteral("files"), files}}));
    // The old path doubles as the success value, so callers can test the result for emptiness. A
    // failed removal is reported as empty although the metadata has been switched by then.
    return fixture.sync.removeRemote(oldSub) ? oldSub : QString();
}

// The peer's encryption of a file's content; returns the tag, empty on failure.
QByteArray peerSeal(const QByteArray &content, const QByteArray &key, const QByteArray &iv, QByteArray *sealed)
{
    // Both the clear and the sealed file live in this directory, which QTemporaryDir deletes when
    // the function returns; the sealed bytes must therefore be read into the caller's buffer
    // before that.
    QTemporaryDir dir;
    if (!writeFile(dir.filePath(QStringLiteral("plain")), content))
        return {};
    // The peer works on files and takes the key and IV as hex arguments. The sealed content goes
    // to a file of its own, while the tag comes back on its output.
    const PeerResult result = runE2ePeer({QStringLiteral("encrypt-file"), QString::fromLatin1(key.toHex()), QString::fromLatin1(iv.toHex()),
                                          dir.filePath(QStringLiteral("plain")), dir.filePath(QStringLiteral("sealed"))});
    // On a failed peer run the caller's buffer is left as it was, so callers have to look at the
    // returned tag before they use the sealed bytes.
    if (result.exitCode != 0)
        return {};
    *sealed = readFile(dir.filePath(QStringLiteral("sealed")));
    // The tag is printed as hex. QByteArray::fromHex() skips characters that are not hex digits,
    // so a line end after the tag does no harm.
    return QByteArray::fromHex(result.output);
}

// Another device's write into an encrypted server folder, made as that device makes it: the
// content under a new blob that the folder's metadata names instead of any earlier entry of the
// name, whose blob goes. False on failure.
bool writeAsPeer(EncryptedSyncFixture &fixture, const QString &serverFolder, const QString &filename, const QByteArray &content)
{
    // The stored document is replaced as a whole, so every entry that should survive has to be
    // collected here and sent back together with the new one.
    QJsonArray files;
    QString replaced;
    const QJsonObject known = fixture.peerMetadata(serverFolder).value(QStringLiteral("files")).toObject();
    for (auto it = known.begin(); it != known.end(); ++it) {
        QJsonObject entry = it.value().toObject();
        // An earlier entry of the same plain name is dropped from the list and its blob
        // remembered. Carrying it over would leave two entries for one name, which
        // encryptedNameOf() reports as empty.
        if (entry.value(QStringLiteral("filename")).toString() == filename) {
            replaced = it.key();
            continue;
        }
        // Entries that stay get their map key back as the "encryptedName" field, because the peer
        // reads an array and the key would otherwise be lost.
        entry.insert(QStringLiteral("encryptedName"), it.key());
        files.append(entry);
    }
    // Unlike the client's own edit, which the upload test shows keeping the file's key, this write
    // takes a new key along with the new IV. Both are 16 bytes.
    const QByteArray key = EncryptionHelper::generateRandom(16);
    const QByteArray iv = EncryptionHelper::generateRandom(16);
    QByteArray sealed;
    const QByteArray tag = peerSeal(content, key, iv, &sealed);
    // A random name keeps the new blob apart from the old one, so both can exist until the
    // metadata has switched over.
    const QString name = QString::fromLatin1(EncryptionHelper::generateRandomFilename());
    files.append(peerEntry(name, filename, key, iv, tag));
    const QByteArray document = peerMetadata(QJsonObject{{QStringLiteral("files"), files}});
    // Sealing and building the document are checked before the server is touched, and
    // short-circuit evaluation keeps the blob from being written when either came back empty. The
    // blob is stored before the metadata, so the document does not name something that is not
    // there yet.
    if (tag.isEmpty() || document.isEmpty() || !fixture.sync.writeRemote(serverFolder + QLatin1Char('/') + name, sealed))
        return false;
    fixture.endpoint.setMetadata(fixture.fileId(serverFolder), document);
    // The old blob goes last, once nothing names it. For a file that had no earlier entry there is
    // nothing to remove and the write counts as done.
    return replaced.isEmpty() || fixture.sync.removeRemote(serverFolder + QLatin1Char('/') + replaced);
}

// Another device's write as this one asks for its first lock, after discovery; *written tells it came.
void writeAsPeerAtFirstLock(EncryptedSyncFixture &fixture, const QString &serverFolder, const QString &filename, bool *written)
{
    // The handler fires in later runs, after this function has returned. The strings are therefore
    // captured by copy, while the fixture and the bool behind the pointer belong to the caller and
    // must outlive the requests.
    QObject::connect(&fixture.sync.server(), &TestServer::requestReceived, &fixture.sync.server(),
                     [&fixture, serverFolder, filename, written](const HttpRequest &request) {
                         // The flag is raised before the write, so further lock requests, from the
                         // same run or a later one, leave the server alone. Exactly one foreign
                         // change lands, at the moment when discovery is over and propagation is
                         // about to act on what it saw.
                         if (*written || request.method != "POST" || !request.path.contains(QLatin1String("/lock/")))
                             return;
                         *written = true;
                         // A failing QVERIFY inside the lambda records the failure but returns
                         // from the lambda alone; the test function goes on, which is why callers
                         // check the flag and the result themselves.
                         QVERIFY(writeAsPeer(fixture, serverFolder, filename, "theirs"));
                     });
}

// The encryption API requests of the propagation: discovery's metadata reads come before the first lock.
QStringList fromFirstLock(const QStringList &requests)
{
    // Discovery reads metadata a varying number of times, so comparing the full list would be
    // brittle. From {"GET meta-data", "POST lock", "GET meta-data"} the first entry is cut and the
    // list starts at "POST lock".
    const int first = requests.indexOf(QStringLiteral("POST lock"));
    // Without a lock request the list comes back uncut, so a test that expects no lock sees
    // whatever else was sent.
    return first < 0 ? requests : QStringList(requests.mid(first));
}

// Requests that named a clear path (as their own or as their destination).
int requestsNaming(SyncFixture &sync, const QString &clearPath)
{
    // The Destination header is looked at as well because a MOVE names its target there and not in
    // its path. A request that matches in both places counts once, since the two conditions are
    // joined by an "or" before they are added.
    int count = 0;
    for (const HttpRequest &request : sync.server().requests())
        count += request.path.endsWith(clearPath) || QString::fromUtf8(request.header("Destination")).endsWith(clearPath);
    return count;
}

// Renders requests as short lines such as "PUT token enc/ab12": the method, the word "token" when
// a lock token was sent, and the last two path segments. That way one list comparison checks the
// order, the target and the use of the lock together.
QStringList requestsOf(SyncFixture &sync, const QString &pathPart)
{
    QStringList lines;
    for (const HttpRequest &request : sync.server().requests()) {
        if (request.path.contains(pathPart))
            lines << QString::fromLatin1(request.method) + QLatin1Char(' ')
                    + (request.header("e2e-token").isEmpty() ? QString() : QStringLiteral("token "))
                    + request.path.section(QLatin1Char('/'), -2);
    }
    return lines;
}
} // namespace

// Tests follow one pattern: a fresh fixture, a synced encrypted folder "enc", a local or foreign
// change, a run, and then checks from both sides, the client's journal and local tree against what
// the Python peer decrypts from the server. Keys, retry waits, the blacklist clock and the lock
// time-out are shared by the process, so tests that change the clock or the time-out put them back
// with scope guards, which also work when a failed check leaves the function early.
class TestSyncEncryption : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this once before the other slots and skips them if it fails, so unusable keys
    // are reported here instead of in test after test. The two waits are process-wide and stay
    // shortened for the whole program: 50 ms between tries at a refused lock, none before an empty
    // file is confirmed.
    void initTestCase()
    {
        QVERIFY(E2eKeys::shared().isValid());
        PropagateUploadEncrypted::setLockRefusalWait(std::chrono::milliseconds(50));
        EmptyFileConfirmation::setDelayForTests(std::chrono::milliseconds(0));
    }

    // Takes two locks with the real lock job, so that the server and the journal both know them,
    // and then expects a plain sync run to release them. The folders are ordinary remote ones,
    // since the release depends on what the journal holds and not on any encrypted content.
    void runStartReleasesStoredLocks()
    {
        SyncFixture fixture;
        QVERIFY(fixture.isReady());
        E2eEndpoint endpoint(&fixture.server());
        E2eKeys::shared().install(fixture.account());
        QVERIFY(fixture.makeRemoteDir(QStringLiteral("a")));
        QVERIFY(fixture.makeRemoteDir(QStringLiteral("b")));
        // The ids are read from the server's tree because the endpoint files its locks under them,
        // not under paths.
        const QByteArray ids[] = {fixture.remote().find(QStringLiteral("a"))->fileId, fixture.remote().find(QStringLiteral("b"))->fileId};

        // Two locks an earlier run took and never released.
        for (const QByteArray &id : ids) {
            // The job gets the journal and the public key, so a granted lock is recorded there
            // too; the size check after the loop relies on that. No unlock follows, which leaves
            // the state of a run that ended too early.
            auto lock = new LockEncryptFolderApiJob(fixture.account(), id, &fixture.journal(), fixture.account()->e2e()->_publicKey, this);
            // The spy is attached before start(), so the success signal cannot slip by unseen.
            QSignalSpy locked(lock, &LockEncryptFolderApiJob::success);
            lock->start();
            QTRY_COMPARE(locked.count(), 1);
            QVERIFY(!endpoint.lockToken(id).isEmpty());
        }
        QCOMPARE(fixture.journal().e2EeLockedFolders().size(), 2);

        // From here on the recorded requests belong to the run under test; the lock requests made
        // above would otherwise be mixed in.
        fixture.server().clearRequests();
        QVERIFY(fixture.runSync());
        // Polled rather than checked once, because the replies to the releases may arrive after
        // runSync() has returned.
        QTRY_VERIFY(endpoint.lockToken(ids[0]).isEmpty() && endpoint.lockToken(ids[1]).isEmpty());
        QTRY_VERIFY(fixture.journal().e2EeLockedFolders().isEmpty());
        // Exactly two DELETE requests on lock paths are expected, one for each folder. A higher
        // number would mean that a stored lock was released twice.
        int unlocks = 0;
        for (const HttpRequest &request : fixture.server().requests())
            unlocks += request.method == "DELETE" && request.path.contains(QLatin1String("/lock/"));
        QCOMPARE(unlocks, 2);
    }

    // The two rows differ in what the client already has: in one the folder is recorded and
    // present with an unsent file, in the other neither record nor folder exists and the content
    // still has to come down.
    void folderWaitsForThePrivateKey_data()
    {
        QTest::addColumn<bool>("secondDevice");
        QTest::newRow("a start before the keychain gave the private key") << false;
        QTest::newRow("a second device without the key yet") << true;
    }

    // Until the private key is read, an encrypted folder waits as it is: no local file goes, no
    // selective-sync list changes, nothing is sent for it; with the key the next run syncs it.
    void folderWaitsForThePrivateKey()
    {
        QFETCH(bool, secondDevice);
        EncryptedSyncFixture fixture;
        QVERIFY(fixture.sync.isReady());
        QVERIFY(fixture.encryptSyncedFolder(QStringLiteral("enc")));
        // The expected content of the folder, kept alongside the writes. Each file contains its
        // own path, so swapped contents would be noticed in the final comparison.
        QMap<QString, QByteArray> plain{{QStringLiteral("enc"), QByteArray()}};
        for (const char *name : {"enc/k0", "enc/k1", "enc/k2"}) {
            QVERIFY(fixture.sync.writeLocal(QLatin1String(name), name));
            plain.insert(QLatin1String(name), name);
        }
        QVERIFY(fixture.sync.runSync());
        // The second device is imitated on the same fixture: the journal forgets "enc" and the
        // local folder goes, while the server keeps the blobs. In the other case the extra file k3
        // is waiting for upload when the key is missing.
        if (secondDevice) {
            QVERIFY(fixture.sync.journal().deleteFileRecord(QStringLiteral("enc"), true));
            QVERIFY(QDir(fixture.sync.localPath() + QStringLiteral("enc")).removeRecursively());
        } else {
            QVERIFY(fixture.sync.writeLocal(QStringLiteral("enc/k3"), "not uploaded yet"));
            plain.insert(QStringLiteral("enc/k3"), "not uploaded yet");
        }
        // Taken after the change above and before the run without the key. For the second device
        // it lacks "enc", so the comparison also fails if the folder appears before it can be
        // read.
        const SyncFixture::Tree before = fixture.sync.localTree();

        // The public key is read, the private key not yet.
        ClientSideEncryption *keys = fixture.sync.account()->e2e();
        // Just the private key is taken away. With the public key still there, the client can tell
        // that encryption is set up but cannot read metadata, and that is the state under test.
        const QByteArray privateKey = keys->_privateKey;
        keys->_privateKey.clear();
        QVERIFY(!keys->_publicKey.isNull());
        fixture.sync.server().clearRequests();
        // The result is left unchecked because the waiting folder may affect it; what counts is
        // the state that the run leaves behind.
        fixture.sync.runSync();
        QCOMPARE(SyncFixture::diff(before, fixture.sync.localTree()), QString());
        bool ok = false;
        // An entry in either list would outlast this run and could keep the folder excluded after
        // the key has arrived, so both have to stay empty.
        for (auto list : {SyncJournalDb::SelectiveSyncBlockList, SyncJournalDb::SelectiveSyncEncryptedBlockList})
            QCOMPARE(fixture.sync.journal().getSelectiveSyncList(list, &ok), QStringList());
        QCOMPARE(fixture.apiRequests(), QStringList());
        // The engine names the waiting folder instead of reporting it as an error; the list must
        // be empty again once the key is back.
        QCOMPARE(fixture.sync.engine().foldersWaitingForKeys(), QStringList{QStringLiteral("enc")});

        // With the key restored one run has to be enough. For the first row k3 reaches the server,
        // for the second the three files come down, and the same expected map covers both.
        keys->_privateKey = privateKey;
        QVERIFY(fixture.sync.runSync());
        QVERIFY(fixture.sync.engine().foldersWaitingForKeys().isEmpty());
        QCOMPARE(SyncFixture::diff(treeOf(plain), fixture.sync.localTree()), QString());
        QCOMPARE(peerPlainTree(fixture), plain);
    }

    // A lock token stored by an earlier run is sent only with the private key that reads it.
    void storedLockTokenWaitsForThePrivateKey()
    {
        EncryptedSyncFixture fixture;
        QVERIFY(fixture.sync.isReady());
        QVERIFY(fixture.encryptSyncedFolder(QStringLiteral("enc")));
        const QByteArray folderId = fixture.fileId(QStringLiteral("enc"));
        // Two spellings of one folder's id are needed: the endpoint keeps its locks by file id,
        // the journal keeps stored tokens by the numeric id that also appears in the API path.
        const QByteArray numericId = fixture.numericId(QStringLiteral("enc")).toLatin1();
        ClientSideEncryption *keys = fixture.sync.account()->e2e();
        // Both halves of a lock left by an earlier run are set by hand: the server holds the token
        // "held", and the journal holds the same token encrypted with the public key, so reading
        // it back takes the private one.
        fixture.endpoint.setLockToken(folderId, "held");
        fixture.sync.journal().setE2EeLockedFolder(numericId, EncryptionHelper::encryptStringAsymmetric(keys->_publicKey, "held"));
        const QString lockPath = EncryptedSyncFixture::api(QStringLiteral("lock/") + fixture.numericId(QStringLiteral("enc")));

        const QByteArray privateKey = keys->_privateKey;
        keys->_privateKey.clear();
        // Without the private key three things must hold together: no unlock is sent, the journal
        // keeps its record and the server keeps its lock. Dropping the record here would lose the
        // token that the later run needs for the release.
        fixture.sync.runSync();
        QCOMPARE(fixture.sync.server().requests("DELETE", lockPath).size(), 0);
        QCOMPARE(fixture.sync.journal().e2EeLockedFolders().size(), 1);
        QCOMPARE(fixture.endpoint.lockToken(folderId), QByteArray("held"));

        keys->_privateKey = privateKey;
        QVERIFY(fixture.sync.runSync());
        const auto unlocks = fixture.sync.server().requests("DELETE", lockPath);
        // A single unlock is sent, and its header carries the decrypted text "held", which shows
        // that the token came from the journal's encrypted copy.
        QCOMPARE(unlocks.size(), 1);
        QCOMPARE(unlocks.first().header("e2e-token"), QByteArray("held"));
        QVERIFY(fixture.endpoint.lockToken(folderId).isEmpty());
        QVERIFY(fixture.sync.journal().e2EeLockedFolders().isEmpty());
    }

    // Uploads the same file twice. The first half checks names, sizes and the order of requests
    // for a new file; the second half checks the switch from the old blob to the new one, using
    // the name and entry remembered from the first.
    void uploadNewFileThenAgain()
    {
        EncryptedSyncFixture fixture;
        QVERIFY(fixture.sync.isReady());
        QVERIFY(fixture.encryptSyncedFolder(QStringLiteral("enc")));
        QVERIFY(fixture.sync.writeLocal(QStringLiteral("enc/a.txt"), "first content"));
        // Setting up the encrypted folder sent API requests of its own; they are dropped so the
        // lists below start with this upload.
        fixture.sync.server().clearRequests();
        QVERIFY(fixture.sync.runSync());

        QJsonObject metadata = fixture.peerMetadata(QStringLiteral("enc"));
        QVERIFY(metadata.value(QStringLiteral("checksumOk")).toBool());
        const QString name = encryptedNameOf(metadata, QStringLiteral("a.txt"));
        QVERIFY(encryptedNamePattern.match(name).hasMatch());
        const QJsonObject entry = metadata[QStringLiteral("files")].toObject()[name].toObject();
        // Key and IV are hex strings in the peer's output, so 32 characters stand for 16 bytes.
        QCOMPARE(entry[QStringLiteral("key")].toString().size(), 32);
        QCOMPARE(entry[QStringLiteral("iv")].toString().size(), 32);
        QCOMPARE(fixture.peerDecrypt(QStringLiteral("enc"), name), QByteArray("first content"));

        // Lock, metadata read, the file under the lock, the metadata, the unlock.
        QCOMPARE(fromFirstLock(fixture.apiRequests()), (QStringList{"POST lock", "GET meta-data", "PUT meta-data", "DELETE lock"}));
        // The encryption API list does not include the file's own PUT, so it is looked for
        // separately; the word "token" in the line shows that the PUT carried the lock's token.
        QVERIFY(requestsOf(fixture.sync, name).contains(QStringLiteral("PUT token enc/") + name));
        // The two kinds of request are compared by their position in the full request list, the
        // one place where both appear.
        int putIndex = -1;
        int metadataIndex = -1;
        const auto &requests = fixture.sync.server().requests();
        for (int i = 0; i < requests.size(); ++i) {
            if (requests[i].method == "PUT" && requests[i].path.endsWith(name))
                putIndex = i;
            if (requests[i].method == "PUT" && requests[i].path.contains(QLatin1String("meta-data/")))
                metadataIndex = i;
        }
        // The first condition matters: a missing PUT leaves -1, which would still be smaller than
        // the metadata's index. The order itself means that the metadata does not name a blob
        // before it is stored.
        QVERIFY(putIndex >= 0 && putIndex < metadataIndex);

        SyncJournalFileRecord record;
        QVERIFY(fixture.sync.journal().getFileRecord(QStringLiteral("enc/a.txt"), &record));
        // The journal keeps the full server path of the blob, folder included, and not just the
        // encrypted name. The clear path stays the record's key.
        QCOMPARE(record.e2eMangledName(), QStringLiteral("enc/") + name);
        QCOMPARE(int(record._e2eEncryptionStatus), 3);
        // Nothing may remain in the upload's temporary folder after the run; the same check is
        // made for a failed upload in failedPutLeavesMetadata().
        QVERIFY(QDir(PropagateUploadEncrypted::temporaryFolderPath()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());

        // Again: a new blob that the metadata switches to, the same key, a new IV and tag, one
        // entry; the old blob goes once the metadata no longer names it.
        QVERIFY(fixture.sync.writeLocal(QStringLiteral("enc/a.txt"), "second content", SyncFixture::defaultMtime + 10));
        fixture.sync.server().clearRequests();
        // The file now differs in time by ten seconds and in size, 14 bytes against 13, so
        // discovery has a change to find.
        QVERIFY(fixture.sync.runSync());
        metadata = fixture.peerMetadata(QStringLiteral("enc"));
        // One entry and not two: the new blob's entry has to replace the old one in the same
        // metadata write.
        QCOMPARE(metadata[QStringLiteral("files")].toObject().size(), 1);
        const QString newName = encryptedNameOf(metadata, QStringLiteral("a.txt"));
        QVERIFY(encryptedNamePattern.match(newName).hasMatch());
        QVERIFY(newName != name);
        const QJsonObject again = metadata[QStringLiteral("files")].toObject()[newName].toObject();
        // The key stays with the file, which is why the IV has to be new: one pair of key and IV
        // must not serve two contents. The tag differs as a consequence.
        QCOMPARE(again[QStringLiteral("key")], entry[QStringLiteral("key")]);
        QVERIFY(again[QStringLiteral("iv")] != entry[QStringLiteral("iv")]);
        QVERIFY(again[QStringLiteral("tag")] != entry[QStringLiteral("tag")]);
        QCOMPARE(fixture.peerDecrypt(QStringLiteral("enc"), newName), QByteArray("second content"));
        QCOMPARE(int(fixture.sync.remote().find(QStringLiteral("enc"))->children.size()), 1);
        // The whole list is compared, so it also proves the order. The new blob goes up first and
        // the old one is deleted last, both with a token; a reader in between finds a complete
        // copy at every step.
        QCOMPARE(requestsOf(fixture.sync, QStringLiteral("enc/")),
                 (QStringList{QStringLiteral("PUT token enc/") + newName, QStringLiteral("DELETE token enc/") + name}));
        QVERIFY(fixture.sync.journal().getFileRecord(QStringLiteral("enc/a.txt"), &record));
        QCOMPARE(record.e2eMangledName(), QStringLiteral("enc/") + newName);
        // The journal lists blobs that may need cleaning up after a break. After an undisturbed
        // upload and removal nothing may be left on that list.
        QVERIFY(fixture.sync.journal().e2ePendingBlobs().isEmpty());
        // The highest number of locks the endpoint held at one time, counted over both runs; one
        // means that a lock was released before the next was taken.
        QCOMPARE(fixture.endpoint.maxLocksHeld(), 1);
    }

    // A writer empties an encrypted file and fills it next, and discovery saw it empty: it is not
    // encrypted and sent empty while it is filled again, and the server keeps the synced content.
    void emptiedFileConfirmedBeforeSending()
    {
        EncryptedSyncFixture fixture;
        QVERIFY(fixture.sync.isReady());
        QVERIFY(fixture.encryptSyncedFolder(QStringLiteral("enc")));
        const QString file = QStringLiteral("enc/a.txt");
        QVERIFY(fixture.sync.writeLocal(file, "first content"));
        QVERIFY(fixture.sync.runSync());
        // The name of the synced blob is noted because an upload would replace it. Finding the
        // same name after the run proves that no new blob took over.
        const QString name = encryptedNameOf(fixture.peerMetadata(QStringLiteral("enc")), QStringLiteral("a.txt"));

        QVERIFY(fixture.sync.writeLocal(file, QByteArray(), SyncFixture::defaultMtime + 10));
        fixture.sync.server().clearRequests();
        {
            // The writer lives in its own block, so it acts during this one run and is gone before
            // the checks. Its time is later than that of the emptied file, +20 against +10
            // seconds, which makes the refilled file a change of its own.
            RefillingWriter writer(fixture.sync.server(), fixture.sync.localPath() + file, "second content",
                                   SyncFixture::defaultMtime + 20);
            fixture.sync.runSync();
        }
        // The item ends as "changing", not as an error and not as done, and no PUT was sent at
        // all, so the empty state never left the machine.
        QCOMPARE(fixture.sync.completedItem(file)->_status, SyncFileItem::FileChanging);
        QVERIFY(fixture.sync.server().requests("PUT").isEmpty());
        QCOMPARE(encryptedNameOf(fixture.peerMetadata(QStringLiteral("enc")), QStringLiteral("a.txt")), name);
        QCOMPARE(fixture.peerDecrypt(QStringLiteral("enc"), name), QByteArray("first content"));

        // The next run sends what the file holds now.
        QVERIFY(fixture.sync.runSync());
        // The name is looked up again, since an upload stores the content under a new blob.
        const QString newName = encryptedNameOf(fixture.peerMetadata(QStringLiteral("enc")), QStringLiteral("a.txt"));
        QCOMPARE(fixture.peerDecrypt(QStringLiteral("enc"), newName), QByteArray("second content"));
    }

    // Lets a first upload succeed and then refuses the second one's blob. Since the metadata is
    // written after the blob, the refusal must leave the stored document, the old blob, the lock
    // and the temporary folder as if the edit had not been tried.
    void failedPutLeavesMetadata()
    {
        EncryptedSyncFixture fixture;
        QVERIFY(fixture.sync.isReady());
        QVERIFY(fixture.encryptSyncedFolder(QStringLiteral("enc")));
        QVERIFY(fixture.sync.writeLocal(QStringLiteral("enc/a.txt"), "first content"));
        QVERIFY(fixture.sync.runSync());
        const QString name = encryptedNameOf(fixture.peerMetadata(QStringLiteral("enc")), QStringLiteral("a.txt"));
        // The raw stored document is kept and compared byte for byte below. That catches even a
        // rewrite with the same entries, which comparing decrypted content would miss.
        const QByteArray before = fixture.endpoint.metadata(fixture.fileId(QStringLiteral("enc")));

        // The fault is set by prefix because the edit's blob gets a random name that the test
        // cannot know beforehand.
        fixture.sync.server().addFault(ServerFault::on("PUT", SyncFixture::davPath(QStringLiteral("enc/"))).byPrefix().answer(500));
        QVERIFY(fixture.sync.writeLocal(QStringLiteral("enc/a.txt"), "second content", SyncFixture::defaultMtime + 10));
        fixture.sync.runSync();
        // Checked before the next line uses it: without an item for the path that line would
        // dereference a null pointer.
        QVERIFY(fixture.sync.completedItem(QStringLiteral("enc/a.txt")));
        QVERIFY(fixture.sync.completedItem(QStringLiteral("enc/a.txt"))->_status != SyncFileItem::Success);
        QCOMPARE(fixture.endpoint.metadata(fixture.fileId(QStringLiteral("enc"))), before);
        QCOMPARE(fixture.peerDecrypt(QStringLiteral("enc"), name), QByteArray("first content"));
        // The lock has to be released on the failing path too; otherwise the folder would stay
        // closed to other devices until the lock ran out.
        QVERIFY(fixture.endpoint.lockToken(fixture.fileId(QStringLiteral("enc"))).isEmpty());
        QVERIFY(QDir(PropagateUploadEncrypted::temporaryFolderPath()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    }

    // The rows differ in what the server can fall back on: a new file has no earlier version
    // there, a changed file has its first blob, still named by the metadata.
    void metadataStoreFails_data()
    {
        QTest::addColumn<bool>("changed");
        QTest::newRow("new file") << false;
        QTest::newRow("changed file") << true;
    }

    // The content is on the server but the folder's metadata could not name it: the local file
    // stays, the item fails, and the next run brings server copy and metadata back in step.
    void metadataStoreFails()
    {
        QFETCH(bool, changed);
        EncryptedSyncFixture fixture;
        QVERIFY(fixture.sync.isReady());
        QVERIFY(fixture.encryptSyncedFolder(QStringLiteral("enc")));
        if (changed) {
            QVERIFY(fixture.sync.writeLocal(QStringLiteral("enc/a.txt"), "first content"));
            QVERIFY(fixture.sync.runSync());
        }
        const QString metadataPath = EncryptedSyncFixture::api(QStringLiteral("meta-data/") + fixture.numericId(QStringLiteral("enc")));
        // The last argument limits the fault to one request, so the metadata store of the next run
        // goes through without further changes to the set-up.
        fixture.addFault("PUT", metadataPath, 500, 1);
        QVERIFY(fixture.sync.writeLocal(QStringLiteral("enc/a.txt"), "second content", SyncFixture::defaultMtime + 10));
        fixture.sync.runSync();
        const SyncFileItemPtr item = fixture.sync.completedItem(QStringLiteral("enc/a.txt"));
        QVERIFY(item);
        QCOMPARE(item->_status, SyncFileItem::NormalError);
        // The local file holds the sole complete copy of the new content at this point, so the
        // failure must not touch it.
        QCOMPARE(readFile(fixture.sync.localPath() + QStringLiteral("enc/a.txt")), QByteArray("second content"));
        QVERIFY(fixture.endpoint.lockToken(fixture.fileId(QStringLiteral("enc"))).isEmpty());
        // Checked for the new file alone, as a changed file has its earlier blob in the folder by
        // right. The blob just uploaded has to be taken away again after the failed store.
        if (!changed) {
            // No file on the server that no metadata names.
            QVERIFY(fixture.sync.remote().find(QStringLiteral("enc"))->children.empty());
        }

        // The failed item is on the error blacklist and would be held back for a while; wiping the
        // list lets the next run try at once.
        fixture.sync.journal().wipeErrorBlacklist();
        QVERIFY(fixture.sync.runSync());
        const QString name = encryptedNameOf(fixture.peerMetadata(QStringLiteral("enc")), QStringLiteral("a.txt"));
        QCOMPARE(fixture.peerDecrypt(QStringLiteral("enc"), name), QByteArray("second content"));
        QCOMPARE(readFile(fixture.sync.localPath() + QStringLiteral("enc/a.txt")), QByteArray("second content"));
        // One blob remains in both rows: for the changed file this also shows that neither the
        // first version's blob nor one from the failed try stays behind.
        QCOMPARE(int(fixture.sync.remote().find(QStringLiteral("enc"))->children.size()), 1);
    }

    // The rows name the request at which the process dies. In each of them the new blob is already
    // stored, and what differs is whether the metadata names it and whether an older blob exists.
    void killBetweenBlobAndMetadata_data()
    {
        QTest::addColumn<bool>("edit");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("at"); // "metadata" or "old blob"
        QTest::newRow("new file, before its metadata") << false << QByteArray("PUT") << "metadata";
        QTest::newRow("edit, before its metadata") << true << QByteArray("PUT") << "metadata";
        QTest::newRow("edit, before the old blob's removal") << true << QByteArray("DELETE") << "old blob";
    }

    // A kill at any point of an upload leaves the server a copy that its metadata describes, and
    // the next start leaves no blob behind that no metadata names.
    void killBetweenBlobAndMetadata()
    {
        QFETCH(bool, edit);
        QFETCH(QByteArray, method);
        QFETCH(QString, at);
        EncryptedSyncFixture fixture;
        QVERIFY(fixture.sync.isReady());
        QVERIFY(fixture.encryptSyncedFolder(QStringLiteral("enc")));
        // A second file that the test does not change. Its entry shows that the recovery keeps the
        // folder's other entries, and it accounts for one of the two blobs expected at the end.
        QVERIFY(fixture.sync.writeLocal(QStringLiteral("enc/keep.txt"), "kept"));
        if (edit)
            QVERIFY(fixture.sync.writeLocal(QStringLiteral("enc/a.txt"), "first content"));
        QVERIFY(fixture.sync.runSync());
        // Empty in the row for a new file. That does no harm, since the name goes into the kill
        // point just for the row about the old blob, where the file was synced before.
        const QString oldName = encryptedNameOf(fixture.peerMetadata(QStringLiteral("enc")), QStringLiteral("a.txt"));

        QVERIFY(fixture.sync.writeLocal(QStringLiteral("enc/a.txt"), "second content", SyncFixture::defaultMtime + 10));
        // The kill point is a part of the request path. For the metadata the API segment is
        // enough; for the old blob its encrypted name is needed to hit exactly that DELETE.
        const QString killAt = at == QLatin1String("metadata") ? QStringLiteral("meta-data/") : QStringLiteral("enc/") + oldName;
        QVERIFY(fixture.sync.runSyncKilledAt(method, killAt));

        // Whatever the metadata names reads as what it says.
        const QJsonObject files = fixture.peerMetadata(QStringLiteral("enc")).value(QStringLiteral("files")).toObject();
        // The files here have content, so an empty result means that the peer could not decrypt
        // the blob or did not find it.
        for (auto it = files.begin(); it != files.end(); ++it)
            QVERIFY2(!fixture.peerDecrypt(QStringLiteral("enc"), it.key(), it.value().toObject()).isEmpty(), qPrintable(it.key()));
        // Killed before the metadata store, the document still names the old blob, which must be
        // intact. In the row about the old blob's removal the metadata has already moved on, so
        // this check does not apply there.
        if (edit && at == QLatin1String("metadata"))
            QCOMPARE(fixture.peerDecrypt(QStringLiteral("enc"), oldName), QByteArray("first content"));

        // The restarted program ends the upload and removes what the kill left.
        fixture.endpoint.ageLocks(E2eEndpoint::defaultLockTimeout);
        // The killed run had no chance to unlock. The lock was aged by its full time-out above, so
        // the server lets it go and this run can take a new one.
        QVERIFY(fixture.sync.runSync());
        const QString name = encryptedNameOf(fixture.peerMetadata(QStringLiteral("enc")), QStringLiteral("a.txt"));
        QCOMPARE(fixture.peerDecrypt(QStringLiteral("enc"), name), QByteArray("second content"));
        QCOMPARE(readFile(fixture.sync.localPath() + QStringLiteral("enc/a.txt")), QByteArray("second content"));
        // Two blobs, those of keep.txt and a.txt. A third would be one that the kill left and the
        // restart did not remove.
        QCOMPARE(int(fixture.sync.remote().find(QStringLiteral("enc"))->children.size()), 2);
        QVERIFY(fixture.sync.journal().e2ePendingBlobs().isEmpty());
        QVERIFY(fixture.endpoint.lockToken(fixture.fileId(QStringLiteral("enc"))).isEmpty());
        // One more run to see that things have settled: no errors, and exactly the three expected
        // paths, so no conflict copy was made from the interrupted upload.
        QVERIFY(fixture.sync.runSync());
        QVERIFY(fixture.sync.syncErrors().isEmpty());
        QCOMPARE(fixture.sync.localTree().keys(), (QStringList{"enc", "enc/a.txt", "enc/keep.txt"}));
    }

    // Another device lists the folder between a new file's blob and its metadata; the metadata's
    // write leaves the folder's ETag as it is, and the file still comes down.
    void fileWhoseMetadataCameAfterTheListing()
    {
        EncryptedSyncFixture fixture;
        QVERIFY(fixture.sync.isReady());
        // The folder starts with valid metadata that lists no files, so the blob stored below is
        // unnamed although the folder itself is fully set up.
        QVERIFY(fixture.makeEncryptedFolder(QStringLiteral("enc"), QJsonObject{{QStringLiteral("files"), QJsonArray{}}}));
        QVERIFY(fixture.sync.runSync());
        const QByteArray key = EncryptionHelper::generateRandom(16);
        const QByteArray iv = EncryptionHelper::generateRandom(16);
        QByteArray sealed;
        const QByteArray tag = peerSeal("from another device", key, iv, &sealed);
        QVERIFY(!tag.isEmpty());
        const QString name = QStringLiteral("0123456789abcdef0123456789abcdef");
        QVERIFY(fixture.sync.writeRemote(QStringLiteral("enc/") + name, sealed));

        QVERIFY(fixture.sync.runSync());
        // The blob without an entry is not brought down under its hex name, and the engine asks
        // for another run soon instead of treating the listing as final.
        QCOMPARE(fixture.sync.localTree().keys(), QStringList{QStringLiteral("enc")});
        QCOMPARE(fixture.sync.engine().isAnotherSyncNeeded(), SyncEngine::FollowUpNow);

        // The ETag is compared around the metadata write to prove the premise of the test: the
        // listing gives no hint of the change, so the client has to remember by itself that the
        // folder needs another look.
        const QByteArray etag = fixture.sync.remote().find(QStringLiteral("enc"))->etag;
        fixture.endpoint.setMetadata(fixture.fileId(QStringLiteral("enc")),
                                     peerMetadata(QJsonObject{{QStringLiteral("files"), QJsonArray{peerEntry(name, QStringLiteral("note.txt"), key, iv, tag)}}}));
        QCOMPARE(fixture.sync.remote().find(QStringLiteral("enc"))->etag, etag);
        QVERIFY(fixture.sync.runSync());
        QCOMPARE(readFile(fixture.sync.localPath() + QStringLiteral("enc/note.txt")), QByteArray("from another device"));
        // Once the blob has its name and is synced, the reason for extra runs is gone, and the
        // request for a follow-up must end with it.
        QVERIFY(fixture.sync.runSync());
        QCOMPARE(fixture.sync.engine().isAnotherSyncNeeded(), SyncEngine::NoFollowUp);
    }

    // A blob that no metadata names for good (its writer never came back) is looked at again for
    // an hour of runs; after that it asks for no more runs.
    void unnamedBlobStopsAskingForRuns()
    {
        EncryptedSyncFixture fixture;
        QVERIFY(fixture.sync.isReady());
        QVERIFY(fixture.makeEncryptedFolder(QStringLiteral("enc"), QJsonObject{{QStringLiteral("files"), QJsonArray{}}}));
        QVERIFY(fixture.sync.writeRemote(QStringLiteral("enc/0123456789abcdef0123456789abcdef"), "leftover"));
        // The clock is real time plus this offset, which lets the test jump by minutes while time
        // still moves on within a run.
        qint64 offsetMs = 0;
        ErrorBlacklistClock::setSource([&offsetMs] { return QDateTime::currentMSecsSinceEpoch() + offsetMs; });
        // The source holds a reference to the local offset, so it must be cleared before that
        // variable goes. The guard is declared later and is therefore destroyed first, also when a
        // check in the loop returns early.
        const auto restoreClock = qScopeGuard([] { ErrorBlacklistClock::setSource({}); });
        int asking = 0;
        // The loop makes 15 runs, at minutes 0, 5 and so on up to 70. Those at 0 to 55 must ask
        // for a follow-up, which makes 12, and those at 60, 65 and 70 must not; the bound itself
        // already counts as over.
        for (int minute = 0; minute <= 70; minute += 5) {
            offsetMs = qint64(minute) * 60 * 1000;
            QVERIFY(fixture.sync.runSync());
            const bool asks = fixture.sync.engine().isAnotherSyncNeeded() == SyncEngine::FollowUpNow;
            QCOMPARE(asks, minute < 60);
            asking += asks;
        }
        QCOMPARE(asking, 12);
        // Still listed whenever a run comes: the metadata that names it at last is seen.
        QCOMPARE(fixture.sync.localTree().keys(), QStringList{QStringLiteral("enc")});
    }

    // Another device's edit half done (metadata switched, old blob not yet removed): the file is
    // updated once, and a local change in the folder is not refused for it.
    void editOfAnotherDeviceHalfDone()
    {
        EncryptedSyncFixture fixture;
        QVERIFY(fixture.sync.isReady());
        // Both versions of the note share this key and differ in IV and tag, in the same way as
        // the client's own edits in uploadNewFileThenAgain().
        const QByteArray key = EncryptionHelper::generateRandom(16);
        QByteArray oldSealed;
        const QByteArray oldIv = EncryptionHelper::generateRandom(16);
        const QByteArray oldTag = peerSeal("old words", key, oldIv, &oldSealed);
        const QString oldName = QStringLiteral("0123456789abcdef0123456789abcdef");
        QVERIFY(fixture.makeEncryptedFolder(QStringLiteral("enc"),
                                            QJsonObject{{QStringLiteral("files"), QJsonArray{peerEntry(oldName, QStringLiteral("note.txt"), key, oldIv, oldTag)}}},
                                            oldSealed));
        QVERIFY(fixture.sync.runSync());
        QCOMPARE(readFile(fixture.sync.localPath() + QStringLiteral("enc/note.txt")), QByteArray("old words"));

        QByteArray newSealed;
        const QByteArray newIv = EncryptionHelper::generateRandom(16);
        const QByteArray newTag = peerSeal("new words", key, newIv, &newSealed);
        const QString newName = QStringLiteral("fedcba9876543210fedcba9876543210");
        // The new blob is stored beside the old one and the metadata is switched, but the old blob
        // stays. From now on the folder holds a blob that no entry names, though the client knows
        // it from its last run.
        QVERIFY(fixture.sync.writeRemote(QStringLiteral("enc/") + newName, newSealed));
        fixture.endpoint.setMetadata(fixture.fileId(QStringLiteral("enc")),
                                     peerMetadata(QJsonObject{{QStringLiteral("files"), QJsonArray{peerEntry(newName, QStringLiteral("note.txt"), key, newIv, newTag)}}}));
        // The new local file forces a metadata store in the same folder, so the leftover blob must
        // not be mistaken for a file that the metadata has lost, as in olderMetadataLosesNoFile().
        QVERIFY(fixture.sync.writeLocal(QStringLiteral("enc/mine.txt"), "mine"));
        QVERIFY(fixture.sync.runSync());
        QCOMPARE(readFile(fixture.sync.localPath() + QStringLiteral("enc/note.txt")), QByteArray("new words"));
        QCOMPARE(fixture.sync.completedItem(QStringLiteral("enc/mine.txt"))->_status, SyncFileItem::Success);
        QCOMPARE(fixture.sync.localTree().keys(), (QStringList{"enc", "enc/mine.txt", "enc/note.txt"}));
        // Three blobs: the new note, mine.txt and the old note.
        QCOMPARE(fixture.sync.remote().find(QStringLiteral("enc"))->children.size(), size_t(3)); // the old blob is the other's to remove
    }

    // The file changed on the server between discovery and the upload: the upload replaces
    // nothing, and the next run keeps both versions.
    void editChangedOnTheServerMeanwhileIsNotReplaced()
    {
        EncryptedSyncFixture fixture;
        QVERIFY(fixture.sync.isReady());
        QVERIFY(fixture.encryptSyncedFolder(QStringLiteral("enc")));
        QVERIFY(fixture.sync.writeLocal(QStringLiteral("enc/a.txt"), "first content"));
        QVERIFY(fixture.sync.runSync());
        const QByteArray folderId = fixture.fileId(QStringLiteral("enc"));
        const QString name = encryptedNameOf(fixture.peerMetadata(QStringLiteral("enc")), QStringLiteral("a.txt"));
        const QJsonObject entry = fixture.peerMetadata(QStringLiteral("enc"))[QStringLiteral("files")].toObject()[name].toObject();
        // The other device's edit reuses the file's key, which the peer gives as hex text and
        // which is turned back into its 16 bytes here.
        const QByteArray key = QByteArray::fromHex(entry[QStringLiteral("key")].toString().toLatin1());

        // Another device writes its edit as the lock is asked for.
        QByteArray sealed;
        const QByteArray iv = EncryptionHelper::generateRandom(16);
        const QByteArray tag = peerSeal("their content", key, iv, &sealed);
        const QString theirs = QStringLiteral("fedcba9876543210fedcba9876543210");
        bool written = false;
        // The lambda captures the test's locals by reference; it is called inside the sync runs
        // below, while they are all still alive.
        QObject::connect(&fixture.sync.server(), &TestServer::requestReceived, &fixture.sync.server(), [&](const HttpRequest &request) {
            if (written || request.method != "POST" || !request.path.contains(QLatin1String("/lock/")))
                return;
            // Raised before the changes, so the lock requests of the later runs do not repeat the
            // edit and overwrite what those runs did.
            written = true;
            fixture.sync.writeRemote(QStringLiteral("enc/") + theirs, sealed);
            fixture.sync.removeRemote(QStringLiteral("enc/") + name);
            fixture.endpoint.setMetadata(folderId, peerMetadata(QJsonObject{{QStringLiteral("files"), QJsonArray{peerEntry(theirs, QStringLiteral("a.txt"), key, iv, tag)}}}));
        });
        QVERIFY(fixture.sync.writeLocal(QStringLiteral("enc/a.txt"), "my content", SyncFixture::defaultMtime + 10));
        fixture.sync.runSync();
        QVERIFY(written);
        // Not an error that waits: the next run brings their edit and keeps mine as a conflict.
        QCOMPARE(fixture.sync.completedItem(QStringLiteral("enc/a.txt"))->_status, SyncFileItem::SoftError);
        // Their blob still decrypts to their content, so the upload stopped after it had taken the
        // lock and seen that the entry had changed since discovery.
        QCOMPARE(fixture.peerDecrypt(QStringLiteral("enc"), theirs), QByteArray("their content"));
        QVERIFY(fixture.endpoint.lockToken(folderId).isEmpty());

        // The results of these runs are not checked; what matters is where both versions end up
        // once they are done.
        fixture.sync.runSync();
        fixture.sync.runSync();
        const auto local = fixture.sync.localTree();
        // The server's version takes the original name, and the local edit moves to a single
        // conflict copy with its content intact.
        QCOMPARE(readFile(fixture.sync.localPath() + QStringLiteral("enc/a.txt")), QByteArray("their content"));
        QStringList conflicts = local.keys().filter(QStringLiteral("conflicted copy"));
        QCOMPARE(conflicts.size(), 1);
        QCOMPARE(readFile(fixture.sync.localPath() + conflicts.first()), QByteArray("my content"));
    }

    // The refusal and the kind of item are varied against each other, because an upload and a
    // delete both have to report a lock they did not get.
    void lockRefusedFailsTheItemOnly_data()
    {
        QTest::addColumn<bool>("deletion");
        QTest::addColumn<int>("lockStatus");
        QTest::newRow("upload, held elsewhere") << false << 423;
        QTest::newRow("delete, held elsewhere") << true << 423;
        QTest::newRow("upload, lock answered 503") << false << 503;
        QTest::newRow("delete, lock answered 503") << true << 503;
    }

    // A lock not granted fails its item with a reason (one held elsewhere makes it wait); the run
    // goes on with the other files.
    void lockRefusedFailsTheItemOnly()
    {
        QFETCH(bool, deletion);
        QFETCH(int, lockStatus);
        EncryptedSyncFixture fixture;
        QVERIFY(fixture.sync.isReady());
        QVERIFY(fixture.encryptSyncedFolder(QStringLiteral("enc")));
        QVERIFY(fixture.sync.writeLocal(QStringLiteral("enc/a.txt"), "content"));
        if (deletion) {
            QVERIFY(fixture.sync.runSync());
            QVERIFY(fixture.sync.removeLocal(QStringLiteral("enc/a.txt")));
        }
        // This file lies outside the encrypted folder and needs no lock; its success at the end
        // shows that the refusal did not stop the run.
        QVERIFY(fixture.sync.writeLocal(QStringLiteral("plain.txt"), "plain"));
        // For 423 the endpoint really holds a foreign token and refuses by itself. Another status
        // has to be injected as a fault on the lock path.
        if (lockStatus == 423)
            fixture.endpoint.setLockToken(fixture.fileId(QStringLiteral("enc")), "otherclient");
        else
            fixture.addFault("POST", EncryptedSyncFixture::api(QStringLiteral("lock/") + fixture.numericId(QStringLiteral("enc"))), lockStatus);
        fixture.sync.server().clearRequests();
        fixture.sync.runSync();
        const SyncFileItemPtr item = fixture.sync.completedItem(QStringLiteral("enc/a.txt"));
        QVERIFY(item);
        // The two refusals are told apart: a lock held elsewhere is a state to wait out, while 503
        // is an ordinary error that names its status in the text.
        QCOMPARE(item->_status, lockStatus == 423 ? SyncFileItem::FileLocked : SyncFileItem::NormalError);
        QCOMPARE(int(item->_httpErrorCode), lockStatus);
        if (lockStatus == 423)
            QCOMPARE(item->_errorString, PropagateUploadEncrypted::lockedElsewhereText());
        else
            QVERIFY2(item->_errorString.contains(QLatin1String("could not be locked (503)")), qPrintable(item->_errorString));
        // After the refusal nothing else goes to the encryption API: no metadata read, no store
        // and no unlock of a lock that was not granted.
        QCOMPARE(fromFirstLock(fixture.apiRequests()), QStringList{"POST lock"});
        QCOMPARE(fixture.sync.completedItem(QStringLiteral("plain.txt"))->_status, SyncFileItem::Success);
    }

    // After a server error, another client holds the lock three times, then lets it go: each
    // refusal is a short steady wait that leaves the item's error count and back-off alone, and
    // the file goes up at the first try after the lock is free.
    void lockHeldElsewhereIsAWait()
    {
        EncryptedSyncFixture fixture;
        QVERIFY(fixture.sync.isReady());
        QVERIFY(fixture.encryptSyncedFolder(QStringLiteral("enc")));
        const QByteArray folderId = fixture.fileId(QStringLiteral("enc"));
        const QString file = QStringLiteral("enc/a.txt");
        QVERIFY(fixture.sync.writeLocal(file, "content"));
        // The blacklist's clock is frozen at a start value and moves just when the test adds to
        // it, so back-off times can be passed exactly without waiting.
        qint64 now = ErrorBlacklistClock::nowMSecs();
        ErrorBlacklistClock::setSource([&now] { return now; });
        const auto restoreClock = qScopeGuard([] { ErrorBlacklistClock::setSource({}); });
        const QString lockPath = EncryptedSyncFixture::api(QStringLiteral("lock/") + fixture.numericId(QStringLiteral("enc")));

        // A genuine server error first, limited to one request. It sets the retry count to 1, the
        // baseline against which the refusals below are measured.
        fixture.addFault("POST", lockPath, 503, 1);
        fixture.sync.runSync();
        QCOMPARE(fixture.sync.completedItem(file)->_status, SyncFileItem::NormalError);
        SyncJournalErrorBlacklistRecord entry = fixture.sync.journal().errorBlacklistEntry(file);
        QCOMPARE(entry._retryCount, 1);

        fixture.endpoint.setLockToken(folderId, "otherclient");
        for (int refusal = 1; refusal <= 3; ++refusal) {
            // The stored duration is in seconds and the clock in milliseconds, hence the factor.
            // Moving on by exactly this much ends the back-off, so every turn of the loop makes a
            // real try.
            now += entry._ignoreDuration * 1000;
            fixture.sync.runSync();
            const SyncFileItemPtr item = fixture.sync.completedItem(file);
            QVERIFY(item);
            QCOMPARE(item->_status, SyncFileItem::FileLocked);
            QCOMPARE(item->_errorString, PropagateUploadEncrypted::lockedElsewhereText());
            entry = fixture.sync.journal().errorBlacklistEntry(file);
            // The count staying at 1 through three refusals is the point: a count that grew would
            // lengthen the back-off, and the file would go up long after the lock was free.
            QCOMPARE(entry._retryCount, 1);
            QCOMPARE(entry._errorCategory, SyncJournalErrorBlacklistRecord::LockHeldElsewhere);
            // The wait must be above zero, or runs would hammer the server, and at most the fixed
            // retry interval, however often the lock has been refused.
            QVERIFY2(entry._ignoreDuration > 0 && entry._ignoreDuration <= Protocol::e2eLockHeldRetrySecs,
                     qPrintable(QString::number(entry._ignoreDuration)));
        }

        // It waits, neither failed nor excluded: the file manager shows the file and its folder
        // as syncing, also in a run that only waits out the back-off.
        SyncFileStatusTracker &tracker = fixture.sync.engine().syncFileStatusTracker();
        QCOMPARE(tracker.fileStatus(file).toSocketAPIString(), QStringLiteral("SYNC"));
        QCOMPARE(tracker.fileStatus(QStringLiteral("enc")).toSocketAPIString(), QStringLiteral("SYNC"));
        // The clock has not moved since the last refusal, so this run skips the item because of
        // its back-off. The tracker still has to show it as syncing, for the file as well as for
        // its folder.
        fixture.sync.runSync();
        QCOMPARE(fixture.sync.completedItem(file)->_status, SyncFileItem::BlacklistedError);
        QCOMPARE(tracker.fileStatus(file).toSocketAPIString(), QStringLiteral("SYNC"));
        QCOMPARE(tracker.fileStatus(QStringLiteral("enc")).toSocketAPIString(), QStringLiteral("SYNC"));

        fixture.endpoint.ageLocks(E2eEndpoint::defaultLockTimeout);
        // Two things stand in the way of the upload, the foreign lock and the item's own back-off.
        // The lock was aged above and the clock passes the back-off here; with just one of them
        // done the file would still wait.
        now += entry._ignoreDuration * 1000;
        QVERIFY(fixture.sync.runSync());
        QCOMPARE(fixture.sync.completedItem(file)->_status, SyncFileItem::Success);
        QCOMPARE(tracker.fileStatus(file).toSocketAPIString(), QStringLiteral("OK"));
        // Success clears the blacklist entry, including the count from the early 503, so a later
        // failure starts afresh.
        QVERIFY(!fixture.sync.journal().errorBlacklistEntry(file).isValid());
        QVERIFY(!encryptedNameOf(fixture.peerMetadata(QStringLiteral("enc")), QStringLiteral("a.txt")).isEmpty());
    }

    // Each row gives the request that fails and the exact text expected. The 500 in brackets is
    // the status that the fault answers with, so the text must be built from the real reply.
    void failedFolderRequestIsNamed_data()
    {
        QTest::addColumn<bool>("deletion");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("text");
        QTest::newRow("delete, metadata read") << true << QByteArray("GET") << "The metadata of the encrypted folder could not be read (500).";
        QTest::newRow("delete, metadata store") << true << QByteArray("PUT") << "The metadata of the encrypted folder could not be stored (500).";
        QTest::newRow("upload, metadata read") << false << QByteArray("GET") << "The metadata of the encrypted folder could not be read (500).";
    }

    // A request about the encrypted folder that failed is named in the item's error.
    void failedFolderRequestIsNamed()
    {
        QFETCH(bool, deletion);
        QFETCH(QByteArray, method);
        QFETCH(QString, text);
        EncryptedSyncFixture fixture;
        QVERIFY(fixture.sync.isReady());
        QVERIFY(fixture.encryptSyncedFolder(QStringLiteral("enc")));
        QVERIFY(fixture.sync.writeLocal(QStringLiteral("enc/a.txt"), "content"));
        if (deletion) {
            QVERIFY(fixture.sync.runSync());
            QVERIFY(fixture.sync.removeLocal(QStringLiteral("enc/a.txt")));
        }
        const QString metadataPath = EncryptedSyncFixture::api(QStringLiteral("meta-data/") + fixture.numericId(QStringLiteral("enc")));
        // The faults are used up in the order they were added. A status of 0 lets one request
        // through, so discovery reads the metadata normally and the 500 waits for the read made
        // under the lock.
        if (method == "GET" && deletion)
            fixture.addFault("GET", metadataPath, 0, 1); // discovery's read of the folder the upload changed
        fixture.addFault(method, metadataPath, 500, 1);
        fixture.sync.runSync();
        const SyncFileItemPtr item = fixture.sync.completedItem(QStringLiteral("enc/a.txt"));
        QVERIFY(item);
        QCOMPARE(item->_status, SyncFileItem::NormalError);
        QCOMPARE(item->_errorString, text);
        QCOMPARE(item->_httpErrorCode, quint16(500));
        // The lock had been granted before the request failed, so the failing path has to give it
        // back as well.
        QVERIFY(fixture.endpoint.lockToken(fixture.fileId(QStringLiteral("enc"))).isEmpty());
    }

    // The server took the lock, but its reply never came: the folder waits for the server to let
    // the lock run out. The unanswered request ends after its own short wait, and a run asks once
    // for the folder however many files wait. While the lock stays, the folder is asked again at
    // a steady pace, neither hammering the server nor thinning out to hours.
    void lockWhoseReplyWasLostRunsOut()
    {
        EncryptedSyncFixture fixture;
        QVERIFY(fixture.sync.isReady());
        QVERIFY(fixture.encryptSyncedFolder(QStringLiteral("enc")));
        const QByteArray folderId = fixture.fileId(QStringLiteral("enc"));
        // Three files in one folder: each of them needs the lock, which makes it visible whether a
        // run asks once for the folder or once for each file.
        const QStringList files{QStringLiteral("enc/a.txt"), QStringLiteral("enc/b.txt"), QStringLiteral("enc/c.txt")};
        for (const QString &file : files)
            QVERIFY(fixture.sync.writeLocal(file, file.toUtf8()));
        // Time is driven by hand here too, so an hour of one-minute runs passes without waiting.
        qint64 now = ErrorBlacklistClock::nowMSecs();
        ErrorBlacklistClock::setSource([&now] { return now; });
        const auto restoreClock = qScopeGuard([] { ErrorBlacklistClock::setSource({}); });
        const auto restoreTimeout = qScopeGuard([] { E2eeApiJob::setLockRequestTimeout(std::chrono::milliseconds(Protocol::e2eLockRequestTimeoutMsec)); });

        // Only this lock request may end on its time-out; it is the bound the run waits at most.
        E2eeApiJob::setLockRequestTimeout(std::chrono::milliseconds(500));
        const QString lockPath = EncryptedSyncFixture::api(QStringLiteral("lock/") + fixture.numericId(QStringLiteral("enc")));
        // The server handles the request and keeps the lock, but the client gets no answer and so
        // no token. The fault is limited to this one request.
        fixture.sync.server().addFault(ServerFault::on("POST", lockPath).deliver(ReplyDelivery::Mode::NoReply).hits(1));
        fixture.sync.runSync();
        // The normal time-out is put back before the checks, so the runs in the loop below are not
        // bound by the short one.
        E2eeApiJob::setLockRequestTimeout(std::chrono::milliseconds(Protocol::e2eLockRequestTimeoutMsec));
        // The deadlock in three checks: the server holds a lock, the journal has no token to
        // release it with, and one request was made although three files were waiting.
        QVERIFY(!fixture.endpoint.lockToken(folderId).isEmpty());
        QVERIFY(fixture.sync.journal().e2EeLockedFolders().isEmpty());
        QCOMPARE(fixture.sync.server().requests("POST", lockPath).size(), 1);
        for (const QString &file : files) {
            const SyncFileItemPtr item = fixture.sync.completedItem(file);
            QVERIFY(item);
            QCOMPARE(item->_status, SyncFileItem::NormalError);
        }

        // An hour of runs, one a minute, against a lock that the server keeps.
        int lastAsked = 0;
        int longestGap = 0;
        // The lock is not aged in this loop, so every request for it is refused. Requests are
        // counted per minute to find the longest pause between two of them.
        for (int minute = 1; minute <= 60; ++minute) {
            now += 60 * 1000;
            const int before = fixture.sync.server().requests("POST", lockPath).size();
            fixture.sync.runSync();
            // In some runs the item is merely skipped because of its back-off and carries another
            // status; the text is checked just for runs that really asked and were refused.
            if (const SyncFileItemPtr tried = fixture.sync.completedItem(files.first()); tried && tried->_status == SyncFileItem::FileLocked)
                QCOMPARE(tried->_errorString, PropagateUploadEncrypted::lockedElsewhereText());
            // A higher count than before the run means that this run asked for the lock. With
            // requests at minutes 3 and 8, for example, the gap recorded is 5.
            if (fixture.sync.server().requests("POST", lockPath).size() > before) {
                longestGap = qMax(longestGap, minute - lastAsked);
                lastAsked = minute;
            }
        }
        const int lockRequests = fixture.sync.server().requests("POST", lockPath).size();
        // The upper bound guards against asking in every run: sixty runs may produce at most 32
        // requests, the unanswered first one included.
        QVERIFY2(lockRequests <= 32, qPrintable(QString::number(lockRequests)));
        // The gap is in minutes, hence the factor of 60. One extra minute is allowed because runs
        // come once a minute, so a back-off that ends just after a run is not noticed until the
        // next.
        QVERIFY2(longestGap * 60 <= Protocol::e2eLockHeldRetrySecs + 60, qPrintable(QString::number(longestGap)));

        // The server lets the lock run out; the files go up at their next try.
        fixture.endpoint.ageLocks(E2eEndpoint::defaultLockTimeout);
        // A day is far beyond the retry interval, so none of the three files is still held back
        // when the lock has run out.
        now += 24 * 60 * 60 * 1000;
        QVERIFY(fixture.sync.runSync());
        for (const QString &file : files) {
            QCOMPARE(fixture.sync.completedItem(file)->_status, SyncFileItem::Success);
            // The metadata holds names relative to the folder, so the part before the first slash
            // is cut: "enc/a.txt" gives "a.txt".
            QVERIFY(!encryptedNameOf(fixture.peerMetadata(QStringLiteral("enc")), file.section(QLatin1Char('/'), 1)).isEmpty());
        }
        QVERIFY(fixture.endpoint.lockToken(folderId).isEmpty());
    }

    // An unlock whose reply never comes holds the run only for its own short wait; the stored token
    // releases the lock at the next run.
    void unansweredUnlockEndsSoon()
    {
        EncryptedSyncFixture fixture;
        QVERIFY(fixture.sync.isReady());
        QVERIFY(fixture.encryptSyncedFolder(QStringLiteral("enc")));
        const QByteArray folderId = fixture.fileId(QStringLiteral("enc"));
        // One file is enough here: its upload takes the lock and ends with the unlock whose answer
        // gets lost.
        QVERIFY(fixture.sync.writeLocal(QStringLiteral("enc/a.txt"), "content"));
        const QString lockPath = EncryptedSyncFixture::api(QStringLiteral("lock/") + fixture.numericId(QStringLiteral("enc")));
        const auto restoreTimeout = qScopeGuard([] { E2eeApiJob::setLockRequestTimeout(std::chrono::milliseconds(Protocol::e2eLockRequestTimeoutMsec)); });
        E2eeApiJob::setLockRequestTimeout(std::chrono::milliseconds(500));
        // The unlock is left without an answer once. The next DELETE on the same path, sent by the
        // following run, gets a normal reply.
        fixture.sync.server().addFault(ServerFault::on("DELETE", lockPath).deliver(ReplyDelivery::Mode::NoReply).hits(1));
        fixture.sync.runSync();
        E2eeApiJob::setLockRequestTimeout(std::chrono::milliseconds(Protocol::e2eLockRequestTimeoutMsec));
        QVERIFY(fixture.sync.completedItem(QStringLiteral("enc/a.txt")));
        // Without a confirmed unlock the journal must keep the token; it is what lets the next run
        // release the lock instead of waiting for it to run out.
        QCOMPARE(fixture.sync.journal().e2EeLockedFolders().size(), 1);

        fixture.sync.server().clearRequests();
        // This one run has to clear both sides, the server's lock and the journal's record, and it
        // must leave the file named in the metadata.
        QVERIFY(fixture.sync.runSync());
        QVERIFY(fixture.endpoint.lockToken(folderId).isEmpty());
        QVERIFY(fixture.sync.journal().e2EeLockedFolders().isEmpty());
        QVERIFY(!encryptedNameOf(fixture.peerMetadata(QStringLiteral("enc")), QStringLiteral("a.txt")).isEmpty());
    }

    // A stored token whose lock is gone is released at the start of the run, while three uploads
    // into the same folder want locks of their own. The answer to the release is held back so that
    // the two overlap, and the test counts how often the old token is sent.
    void staleLockIsReleasedOncePerRun()
    {
        EncryptedSyncFixture fixture;
        QVERIFY(fixture.sync.isReady());
        QVERIFY(fixture.encryptSyncedFolder(QStringLiteral("enc")));
        const QByteArray folderId = fixture.fileId(QStringLiteral("enc"));
        // A token an earlier run stored; the server no longer holds its lock.
        fixture.sync.journal().setE2EeLockedFolder(
            fixture.numericId(QStringLiteral("enc")).toLatin1(),
            EncryptionHelper::encryptStringAsymmetric(fixture.sync.account()->e2e()->_publicKey, "stale"));
        // Three files give several chances to trigger a second release while the first is still
        // unanswered.
        for (const char *name : {"enc/a.txt", "enc/b.txt", "enc/c.txt"})
            QVERIFY(fixture.sync.writeLocal(QLatin1String(name), name));
        const QString lockPath = EncryptedSyncFixture::api(QStringLiteral("lock/") + fixture.numericId(QStringLiteral("enc")));
        // The release's answer comes late; the run's own locks must not release the same lock again.
        fixture.sync.server().addFault(ServerFault::on("DELETE", lockPath).deliver(ReplyDelivery::Mode::Hold).hits(1));
        fixture.sync.server().clearRequests();
        // The callback sets a timer that lets the held answer go after 300 ms. Without it the
        // release would stay open, since the server does not send a held reply by itself.
        QVERIFY(fixture.sync.runSync([&fixture] {
            QTimer::singleShot(300, &fixture.sync.server(), [&fixture] { fixture.sync.server().releaseHeldReplies(); });
        }));
        int staleReleases = 0;
        // The run's own unlocks go to the same path with other tokens, so the header decides which
        // requests count.
        for (const HttpRequest &request : fixture.sync.server().requests("DELETE", lockPath))
            staleReleases += request.header("e2e-token") == "stale";
        QCOMPARE(staleReleases, 1);
        QVERIFY(fixture.sync.journal().e2EeLockedFolders().isEmpty());
        QVERIFY(fixture.endpoint.lockToken(folderId).isEmpty());
    }

    // Deletes two files in one run and lets the server refuse the first one's blob. Each item has
    // to stand for itself: the failed one keeps blob and entry together, the other loses both, and
    // a later run finishes the rest.
    void blobOfAFailedDeleteIsRemovedLater()
    {
        EncryptedSyncFixture fixture;
        QVERIFY(fixture.sync.isReady());
        QVERIFY(fixture.encryptSyncedFolder(QStringLiteral("enc")));
        QVERIFY(fixture.sync.writeLocal(QStringLiteral("enc/a.txt"), "a"));
        QVERIFY(fixture.sync.writeLocal(QStringLiteral("enc/b.txt"), "b"));
        QVERIFY(fixture.sync.runSync());
        // The blob's path is kept because the metadata will not lead to it any more once the
        // deletion has gone through.
        const QString blob = QStringLiteral("enc/") + encryptedNameOf(fixture.peerMetadata(QStringLiteral("enc")), QStringLiteral("a.txt"));
        QVERIFY(fixture.sync.remote().find(blob));

        // The blob's DELETE fails: the metadata still names it, and the next run deletes both.
        fixture.addFault("DELETE", SyncFixture::davPath(blob), 500, 1);
        QVERIFY(fixture.sync.removeLocal(QStringLiteral("enc/a.txt")));
        QVERIFY(fixture.sync.removeLocal(QStringLiteral("enc/b.txt")));
        fixture.sync.runSync();
        // Blob and entry still belong together. If the entry had gone without the blob, the server
        // would hold content that no metadata names.
        QVERIFY(fixture.sync.remote().find(blob));
        QVERIFY(!encryptedNameOf(fixture.peerMetadata(QStringLiteral("enc")), QStringLiteral("a.txt")).isEmpty());
        QVERIFY(encryptedNameOf(fixture.peerMetadata(QStringLiteral("enc")), QStringLiteral("b.txt")).isEmpty());

        // Clears the back-off of the failed deletion, so that the next run tries it again at once.
        fixture.sync.journal().wipeErrorBlacklist();
        QVERIFY(fixture.sync.runSync());
        QVERIFY(!fixture.sync.remote().find(blob));
        QVERIFY(fixture.sync.remote().find(QStringLiteral("enc"))->children.empty());
        // An item under the blob's encrypted name would mean that the leftover had been taken for
        // a file of its own.
        QVERIFY(!fixture.sync.completedItem(blob));
        QCOMPARE(fixture.sync.localTree().keys(), QStringList{QStringLiteral("enc")});
        QVERIFY(fixture.sync.runSync());
        QVERIFY(fixture.sync.syncErrors().isEmpty());
    }

    // The server's metadata is set back to an earlier state that does not know b.txt. A client
    // that trusted it would delete b.txt locally, or store a new document without it and so make
    // the loss permanent. Both are checked, over two runs.
    void olderMetadataLosesNoFile()
    {
        EncryptedSyncFixture fixture;
        QVERIFY(fixture.sync.isReady());
        QVERIFY(fixture.encryptSyncedFolder(QStringLiteral("enc")));
        const QByteArray folderId = fixture.fileId(QStringLiteral("enc"));
        QVERIFY(fixture.sync.writeLocal(QStringLiteral("enc/a.txt"), "a"));
        QVERIFY(fixture.sync.runSync());
        // The stored document at a moment when the folder held a.txt alone; it is valid in itself,
        // so nothing but the missing entry gives it away.
        const QByteArray older = fixture.endpoint.metadata(folderId);
        QVERIFY(fixture.sync.writeLocal(QStringLiteral("enc/b.txt"), "b"));
        QVERIFY(fixture.sync.runSync());
        const QString blob = QStringLiteral("enc/") + encryptedNameOf(fixture.peerMetadata(QStringLiteral("enc")), QStringLiteral("b.txt"));

        // The server's metadata goes back to the version without b.txt; then a new file is added.
        fixture.endpoint.setMetadata(folderId, older);
        // A new file forces a metadata store, the step at which the lost entry would be made
        // final.
        QVERIFY(fixture.sync.writeLocal(QStringLiteral("enc/c.txt"), "c"));
        fixture.sync.runSync();
        QCOMPARE(readFile(fixture.sync.localPath() + QStringLiteral("enc/b.txt")), QByteArray("b"));
        QVERIFY(fixture.sync.remote().find(blob));
        const SyncFileItemPtr refused = fixture.sync.completedItem(QStringLiteral("enc/c.txt"));
        QVERIFY(refused);
        QCOMPARE(refused->_status, SyncFileItem::NormalError);
        // The message gives the number and a plain name. That name cannot come from the metadata,
        // which lacks the entry, so the client has to know it from its own records.
        QVERIFY2(refused->_errorString.contains(QLatin1String("lacks 1 file(s) still stored on the server (such as \"b.txt\")")),
                 qPrintable(refused->_errorString));
        // The refused upload has to leave the stored document as it was and to release its lock.
        QCOMPARE(fixture.endpoint.metadata(folderId), older);
        QVERIFY(fixture.endpoint.lockToken(folderId).isEmpty());

        // Nor does a later run delete it.
        fixture.sync.journal().wipeErrorBlacklist();
        fixture.sync.runSync();
        QCOMPARE(readFile(fixture.sync.localPath() + QStringLiteral("enc/b.txt")), QByteArray("b"));
        QCOMPARE(fixture.endpoint.metadata(folderId), older);
    }

    void folderCreation_data()
    {
        QTest::addColumn<bool>("metadataRefused");
        QTest::newRow("created") << false;
        QTest::newRow("its first metadata refused") << true;
    }

    // Creates a sub-folder inside an encrypted folder. In the good case the parent's metadata, the
    // folder's flag and its own metadata are checked in turn; in the other case its first metadata
    // is refused and the item's error has to say what state the folder is in.
    void folderCreation()
    {
        QFETCH(bool, metadataRefused);
        EncryptedSyncFixture fixture;
        QVERIFY(fixture.sync.isReady());
        QVERIFY(fixture.encryptSyncedFolder(QStringLiteral("enc")));
        QVERIFY(fixture.sync.makeLocalDir(QStringLiteral("enc/sub")));
        fixture.sync.server().clearRequests();
        // The folder does not exist yet, so its id is worked out: the number after that of "enc",
        // padded to eight digits, plus a fixed suffix. After number 7 the next id starts with
        // "00000008".
        if (metadataRefused) {
            // The new folder is the tree's next id.
            const QByteArray next = QByteArray::number(fixture.sync.remote().find(QStringLiteral("enc"))->numericId + 1).rightJustified(8, '0') + "vantora";
            fixture.addFault("POST", EncryptedSyncFixture::api(QStringLiteral("meta-data/") + QString::fromLatin1(next)), 500);
            fixture.sync.runSync();
            const SyncFileItemPtr item = fixture.sync.completedItem(QStringLiteral("enc/sub"));
            QVERIFY(item);
            QCOMPARE(item->_status, SyncFileItem::NormalError);
            QCOMPARE(item->_errorString, QStringLiteral("The folder \"enc/sub\" is marked as encrypted on the server, but its set-up did not finish: its metadata could not be stored."));
            // The checks below describe a folder that was fully set up and do not apply after the
            // refusal.
            return;
        }
        QVERIFY(fixture.sync.runSync());

        const QJsonObject metadata = fixture.peerMetadata(QStringLiteral("enc"));
        const QString name = encryptedNameOf(metadata, QStringLiteral("sub"));
        QVERIFY(encryptedNamePattern.match(name).hasMatch());
        // This mimetype is what marks the entry as a folder; addPeerPlainTree() relies on the same
        // value to go deeper.
        QCOMPARE(metadata[QStringLiteral("files")][name][QStringLiteral("mimetype")].toString(), QStringLiteral("httpd/unix-directory"));
        // The folder is made under its encrypted name and with the token of the parent's lock,
        // like a file's PUT.
        QVERIFY(requestsOf(fixture.sync, name).contains(QStringLiteral("MKCOL token enc/") + name));
        const FileTree::Node *folder = fixture.sync.remote().find(QStringLiteral("enc/") + name);
        QVERIFY(folder && folder->isDir && folder->encrypted);
        // The new folder needs metadata of its own, with a good checksum, before anything can be
        // put into it; the flag alone would leave it half set up.
        QVERIFY(fixture.peerMetadata(QStringLiteral("enc/") + name).value(QStringLiteral("checksumOk")).toBool());
        SyncJournalFileRecord record;
        QVERIFY(fixture.sync.journal().getFileRecord(QStringLiteral("enc/sub"), &record));
        QCOMPARE(int(record._e2eEncryptionStatus), 3);
    }

    // Besides the good case the rows damage one part of the encryption data at a time, so that a
    // failure can be traced to that part.
    void download_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<bool>("ok");
        QTest::newRow("plain text arrives") << QString() << true;
        QTest::newRow("tag differs from the metadata's") << "tag" << false;
        QTest::newRow("key is not 16 bytes") << "key" << false;
    }

    void download()
    {
        QFETCH(QString, damage);
        QFETCH(bool, ok);
        EncryptedSyncFixture fixture;
        QVERIFY(fixture.sync.isReady());
        const QByteArray key = EncryptionHelper::generateRandom(16);
        const QByteArray iv = EncryptionHelper::generateRandom(16);
        QByteArray sealed;
        QByteArray tag = peerSeal("secret words", key, iv, &sealed);
        QVERIFY(!tag.isEmpty());
        // Flipping the lowest bit of the first byte keeps the tag's length, so the failure has to
        // come from comparing the tag and not from a length check.
        if (damage == QLatin1String("tag"))
            tag[0] = char(tag[0] ^ 1);
        const QString name = QStringLiteral("0123456789abcdef0123456789abcdef");
        QVERIFY(fixture.makeEncryptedFolder(QStringLiteral("enc"),
                                            QJsonObject{{QStringLiteral("files"), QJsonArray{peerEntry(name, QStringLiteral("note.txt"), key, iv, tag)}}},
                                            sealed));
        if (damage == QLatin1String("key")) {
            // Discovery reads the sound entry; the download's own read finds a 24-byte key.
            const QString metadataPath = EncryptedSyncFixture::api(QStringLiteral("meta-data/") + fixture.numericId(QStringLiteral("enc")));
            // 16 bytes plus the first 8 again give 24. The name, IV, tag and blob stay right, so
            // the length of the key is the one thing to object to.
            const QByteArray document = peerMetadata(QJsonObject{{QStringLiteral("files"), QJsonArray{peerEntry(name, QStringLiteral("note.txt"), key + key.left(8), iv, tag)}}});
            QVERIFY(!document.isEmpty());
            // Two faults in a row: the first lets discovery's read pass untouched, the second
            // answers the next read with the document prepared above.
            fixture.addFault("GET", metadataPath, 0, 1);
            fixture.addFault("GET", metadataPath, 200, 1, EncryptedSyncFixture::metadataReply(document));
        }
        fixture.sync.runSync();
        const SyncFileItemPtr item = fixture.sync.completedItem(QStringLiteral("enc/note.txt"));
        QVERIFY(item);
        // Both sides are booleans, so the damaged rows accept any status other than success.
        QCOMPARE(item->_status == SyncFileItem::Success, ok);
        if (ok) {
            QCOMPARE(readFile(fixture.sync.localPath() + QStringLiteral("enc/note.txt")), QByteArray("secret words"));
            QCOMPARE(fixture.sync.localTree().keys(), (QStringList{QStringLiteral("enc"), QStringLiteral("enc/note.txt")}));
        } else {
            // A failed download must leave no trace in the tree, neither the plain name nor the
            // encrypted one.
            QCOMPARE(fixture.sync.localTree().keys(), QStringList{QStringLiteral("enc")});
        }
    }

    // The download reads the metadata again for the key of the file. If that read fails, the item
    // has to end with an error of its own, since without a key the blob cannot be turned into the
    // file.
    void downloadWithoutMetadataFails()
    {
        EncryptedSyncFixture fixture;
        QVERIFY(fixture.sync.isReady());
        const QString name = QStringLiteral("0123456789abcdef0123456789abcdef");
        // Sixteen equal bytes serve as key, IV and tag alike. Nothing is really sealed with them,
        // because the download stops before any content is decrypted.
        const QByteArray key(16, 'k');
        QVERIFY(fixture.makeEncryptedFolder(QStringLiteral("enc"),
                                            QJsonObject{{QStringLiteral("files"), QJsonArray{peerEntry(name, QStringLiteral("note.txt"), key, key, key)}}}));
        // Discovery's read goes through (a fault with no status passes one request); the download's own read fails.
        const QString metadataPath = EncryptedSyncFixture::api(QStringLiteral("meta-data/") + fixture.numericId(QStringLiteral("enc")));
        // The order counts: the faults are used in the order they were added, so the pass-through
        // has to come before the 500.
        fixture.addFault("GET", metadataPath, 0, 1);
        fixture.addFault("GET", metadataPath, 500, 1);
        fixture.sync.runSync();
        const SyncFileItemPtr item = fixture.sync.completedItem(QStringLiteral("enc/note.txt"));
        QVERIFY(item);
        QCOMPARE(item->_status, SyncFileItem::NormalError);
        QCOMPARE(item->_errorString, QStringLiteral("File enc/note.txt cannot be downloaded because encryption information is missing."));
        QCOMPARE(fixture.sync.localTree().keys(), QStringList{QStringLiteral("enc")});
    }

    // The "api" column holds the encryption requests from the first lock on. The full list
    // includes the metadata store; it is missing where the blob's deletion was not confirmed and
    // where there was no entry to take out.
    void deleteOneItem_data()
    {
        QTest::addColumn<QString>("variant");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QStringList>("api");
        const QStringList full{"POST lock", "GET meta-data", "PUT meta-data", "DELETE lock"};
        QTest::newRow("deleted") << QString() << true << full;
        QTest::newRow("already gone: 404") << "404" << true << full;
        // The item goes before its entry: an entry naming nothing hides nothing.
        QTest::newRow("answered 200") << "200" << false << QStringList{"POST lock", "GET meta-data", "DELETE lock"};
        QTest::newRow("no entry in the metadata") << "noentry" << true << QStringList{"POST lock", "GET meta-data", "DELETE lock"};
        QTest::newRow("unlock answered 500") << "unlock" << false << full;
    }

    void deleteOneItem()
    {
        QFETCH(QString, variant);
        QFETCH(bool, ok);
        QFETCH(QStringList, api);
        EncryptedSyncFixture fixture;
        QVERIFY(fixture.sync.isReady());
        QVERIFY(fixture.encryptSyncedFolder(QStringLiteral("enc")));
        QVERIFY(fixture.sync.writeLocal(QStringLiteral("enc/a.txt"), "content"));
        QVERIFY(fixture.sync.runSync());
        const QString name = encryptedNameOf(fixture.peerMetadata(QStringLiteral("enc")), QStringLiteral("a.txt"));
        QVERIFY(!name.isEmpty());
        // The blob is already stored, so its exact path is known, and the fault can be set for
        // this one DELETE rather than by prefix.
        const QString davPath = SyncFixture::davPath(QStringLiteral("enc/") + name);
        if (variant == QLatin1String("404") || variant == QLatin1String("200"))
            fixture.addFault("DELETE", davPath, variant.toInt());
        // Discovery has to see the entry, or there would be no item to delete; it must be gone
        // just for the read that the deletion makes under its lock.
        if (variant == QLatin1String("noentry")) {
            // Discovery still sees the entry; the delete's own read gets the peer's metadata without it.
            const QString metadataPath = EncryptedSyncFixture::api(QStringLiteral("meta-data/") + fixture.numericId(QStringLiteral("enc")));
            const QByteArray document = peerMetadata(QJsonObject{{QStringLiteral("files"), QJsonArray()}});
            QVERIFY(!document.isEmpty());
            fixture.addFault("GET", metadataPath, 0, 1);
            fixture.addFault("GET", metadataPath, 200, 1, EncryptedSyncFixture::metadataReply(document));
        }
        if (variant == QLatin1String("unlock"))
            fixture.addFault("DELETE", EncryptedSyncFixture::api(QStringLiteral("lock/") + fixture.numericId(QStringLiteral("enc"))), 500, 1);

        QVERIFY(fixture.sync.removeLocal(QStringLiteral("enc/a.txt")));
        // The first upload's requests are dropped, so the counts and the list below belong to the
        // deletion alone.
        fixture.sync.server().clearRequests();
        fixture.sync.runSync();
        const SyncFileItemPtr item = fixture.sync.completedItem(QStringLiteral("enc/a.txt"));
        QVERIFY(item);
        QCOMPARE(item->_status == SyncFileItem::Success, ok);
        QCOMPARE(fromFirstLock(fixture.apiRequests()), api);
        // One DELETE for the blob in each variant, even when the metadata has no entry for it. It
        // carries the lock's token and an If-Match header, so the server can refuse to delete a
        // blob that has changed.
        QCOMPARE(fixture.sync.server().requests("DELETE", davPath).size(), 1);
        QVERIFY(!fixture.sync.server().requests("DELETE", davPath).first().header("e2e-token").isEmpty());
        QVERIFY(!fixture.sync.server().requests("DELETE", davPath).first().header("If-Match").isEmpty());
        SyncJournalFileRecord record;
        fixture.sync.journal().getFileRecord(QStringLiteral("enc/a.txt"), &record);
        // Checked where blob and entry are both gone for certain. A 404 counts as such a case,
        // because the blob is then already missing as asked.
        if (variant.isEmpty() || variant == QLatin1String("404")) {
            QVERIFY(!record.isValid());
            QVERIFY(encryptedNameOf(fixture.peerMetadata(QStringLiteral("enc")), QStringLiteral("a.txt")).isEmpty());
        }
        if (variant == QLatin1String("200"))
            QCOMPARE(item->_errorString, QStringLiteral("Wrong HTTP code returned by server. Expected 204, but received \"200 OK\"."));
        // The deletion itself went through and the unlock alone failed, yet the item is reported
        // as failed with the status of the unlock.
        if (variant == QLatin1String("unlock")) {
            QCOMPARE(item->_httpErrorCode, quint16(500));
            QVERIFY(item->_errorString.contains(QLatin1String("Failed to unlock encrypted folder")));
            // The lock is still held; its token stays stored and releases it at the next try.
            const QByteArray folderId = fixture.fileId(QStringLiteral("enc"));
            QVERIFY(!fixture.endpoint.lockToken(folderId).isEmpty());
            QVERIFY(!fixture.sync.journal().e2EeLockedFolders().isEmpty());
            // A new file in the same folder needs the lock, so its success shows that the stored
            // token freed the folder first.
            QVERIFY(fixture.sync.writeLocal(QStringLiteral("enc/b.txt"), "next"));
            fixture.sync.server().clearRequests();
            QVERIFY(fixture.sync.runSync());
            QCOMPARE(fixture.sync.completedItem(QStringLiteral("enc/b.txt"))->_status, SyncFileItem::Success);
            QVERIFY(fixture.endpoint.lockToken(folderId).isEmpty());
            QVERIFY(fixture.sync.journal().e2EeLockedFolders().isEmpty());
            QVERIFY(!encryptedNameOf(fixture.peerMetadata(QStringLiteral("enc")), QStringLiteral("b.txt")).isEmpty());
        }
    }

    // The expected files are written as "path=content"; their folders follow from the paths. In
    // each row the other device's file ends up in "enc/sub", even where that folder was removed or
    // renamed here.
    void removalKeepsAnotherDevicesChange_data()
    {
        QTest::addColumn<QString>("removed");
        QTest::addColumn<QString>("renamedTo");
        QTest::addColumn<QString>("theirs");
        QTest::addColumn<QStringList>("expected");
        const QStringList sub{"enc/sub/a.txt=mine a", "enc/sub/b.txt=mine b"};
        QTest::newRow("folder renamed while a file in it is edited")
            << "enc/sub" << "enc/moved" << "enc/sub/a.txt" << QStringList{"enc/moved/a.txt=mine a", "enc/moved/b.txt=mine b", "enc/sub/a.txt=theirs"};
        QTest::newRow("folder renamed while a file is added in it")
            << "enc/sub" << "enc/moved" << "enc/sub/new.txt" << QStringList{"enc/moved/a.txt=mine a", "enc/moved/b.txt=mine b", "enc/sub/new.txt=theirs"};
        QTest::newRow("folder deleted while a file in it is edited") << "enc/sub" << QString() << "enc/sub/a.txt" << QStringList{"enc/sub/a.txt=theirs"};
        QTest::newRow("file renamed while it is edited")
            << "enc/sub/a.txt" << "enc/sub/c.txt" << "enc/sub/a.txt" << QStringList{"enc/sub/a.txt=theirs", "enc/sub/b.txt=mine b", "enc/sub/c.txt=mine a"};
        QTest::newRow("file deleted while it is edited") << "enc/sub/a.txt" << QString() << "enc/sub/a.txt" << QStringList{"enc/sub/a.txt=theirs", "enc/sub/b.txt=mine b"};
    }

    // A rename inside an encrypted folder uploads the item anew and removes the old one. Another
    // device's change that lands after discovery stays, and the next run brings it here.
    void removalKeepsAnotherDevicesChange()
    {
        QFETCH(QString, removed);
        QFETCH(QString, renamedTo);
        QFETCH(QString, theirs);
        QFETCH(QStringList, expected);
        EncryptedSyncFixture fixture;
        QVERIFY(fixture.sync.isReady());
        QVERIFY(fixture.encryptSyncedFolder(QStringLiteral("enc")));
        QVERIFY(fixture.sync.writeLocal(QStringLiteral("enc/sub/a.txt"), "mine a"));
        QVERIFY(fixture.sync.writeLocal(QStringLiteral("enc/sub/b.txt"), "mine b"));
        QVERIFY(fixture.sync.runSync());
        // The server path is looked up now because the foreign write needs the encrypted folder
        // name, and "sub" may be renamed or gone by the time it happens.
        const QString subOnServer = serverPathOf(fixture, QStringLiteral("sub"));
        QVERIFY(!subOnServer.isEmpty());

        bool written = false;
        // The helper wants the bare file name, so the last segment is cut out: "enc/sub/new.txt"
        // gives "new.txt".
        writeAsPeerAtFirstLock(fixture, subOnServer, theirs.section(QLatin1Char('/'), -1), &written);
        QVERIFY(renamedTo.isEmpty() ? fixture.sync.removeLocal(removed) : fixture.sync.renameLocal(removed, renamedTo));
        fixture.sync.runSync();
        QVERIFY(written);
        // The removal is given up with a soft error, since the server no longer holds what
        // discovery saw; the other device's change is not deleted along with it.
        QCOMPARE(fixture.sync.completedItem(removed)->_status, SyncFileItem::SoftError);
        QVERIFY(fixture.endpoint.lockToken(fixture.fileId(QStringLiteral("enc"))).isEmpty());

        QVERIFY(fixture.sync.runSync());
        // "enc/sub" is in the map from the start, because it survives in every row. Folders such
        // as "enc/moved" are added from the expected lines.
        QMap<QString, QByteArray> plain{{QStringLiteral("enc"), QByteArray()}, {QStringLiteral("enc/sub"), QByteArray()}};
        // Each line is cut at the equals sign. "enc/moved/a.txt=mine a" adds the folder
        // "enc/moved" with an empty value and the file with the content "mine a"; adding the same
        // folder twice has no effect in a map.
        for (const QString &line : expected) {
            const QString path = line.section(QLatin1Char('='), 0, 0);
            plain.insert(path.section(QLatin1Char('/'), 0, -2), QByteArray());
            plain.insert(path, line.section(QLatin1Char('='), 1).toUtf8());
        }
        // The same map is compared with the peer's view and the local tree, so the server and this
        // device must agree on the outcome.
        QCOMPARE(peerPlainTree(fixture), plain);
        QCOMPARE(SyncFixture::diff(treeOf(plain), fixture.sync.localTree()), QString());
    }

    // Another device removed a folder and a third made it anew under a new encrypted name while a
    // file in it was edited here: the edit goes up into the new folder, whose file comes down.
    void editInAFolderMadeAnewElsewhere()
    {
        EncryptedSyncFixture fixture;
        QVERIFY(fixture.sync.isReady());
        QVERIFY(fixture.encryptSyncedFolder(QStringLiteral("enc")));
        QVERIFY(fixture.sync.writeLocal(QStringLiteral("enc/sub/a.txt"), "mine a"));
        QVERIFY(fixture.sync.runSync());

        // The order follows the other devices' work: the new folder and its file exist first, then
        // the entry "sub" in "enc" is pointed at it and the old folder goes. The metadata thus
        // leads to a complete folder from the moment it switches.
        const QString newName = QString::fromLatin1(EncryptionHelper::generateRandomFilename());
        const QString newSub = QStringLiteral("enc/") + newName;
        QVERIFY(fixture.makeEncryptedFolder(newSub, QJsonObject{{QStringLiteral("files"), QJsonArray{}}}));
        QVERIFY(writeAsPeer(fixture, newSub, QStringLiteral("new.txt"), "theirs"));
        // The helper returns the old path, so a non-empty result means that the old folder was
        // found and removed.
        QVERIFY(!replaceSubAsPeer(fixture, newName).isEmpty());

        QVERIFY(fixture.sync.writeLocal(QStringLiteral("enc/sub/a.txt"), "mine, edited"));
        // A single run has to notice that "sub" now has another encrypted name, send the edit
        // there and fetch the file that was already in it. An upload to the remembered path would
        // go to a folder that no longer exists.
        QVERIFY(fixture.sync.runSync());
        const QMap<QString, QByteArray> plain{{QStringLiteral("enc"), QByteArray()},
                                              {QStringLiteral("enc/sub"), QByteArray()},
                                              {QStringLiteral("enc/sub/a.txt"), "mine, edited"},
                                              {QStringLiteral("enc/sub/new.txt"), "theirs"}};
        QCOMPARE(peerPlainTree(fixture), plain);
        QCOMPARE(SyncFixture::diff(treeOf(plain), fixture.sync.localTree()), QString());
    }

    // The rows go through the different ways a local file can reach the server, as each builds its
    // own request and each could carry the clear name.
    void folderEncryptedByAnotherDevice_data()
    {
        QTest::addColumn<QString>("upload");
        QTest::newRow("single PUT") << "put";
        QTest::newRow("bulk POST") << "bulk";
        QTest::newRow("chunked") << "chunked";
        QTest::newRow("moved in") << "move";
    }

    // Another device encrypts a folder that this one holds as plain, and puts a file in it. The
    // flag the server lists wins over the record: the file comes down by its blob, a local file
    // goes up as a blob, and no clear name reaches the encrypted folder.
    void folderEncryptedByAnotherDevice()
    {
        QFETCH(QString, upload);
        EncryptedSyncFixture fixture;
        QVERIFY(fixture.sync.isReady());
        // The helper objects extend the test server for this row and are held here so that they
        // live until the end of the test; in the other rows the pointers stay null.
        std::unique_ptr<BulkUploadEndpoint> bulk;
        if (upload == QLatin1String("bulk")) {
            bulk = std::make_unique<BulkUploadEndpoint>(&fixture.sync.server());
            // The account has to take over the server's capabilities again, because the bulk
            // endpoint was added after the fixture had been set up.
            fixture.sync.account()->setCapabilities(fixture.sync.server().capabilities().toVariantMap());
        }
        std::unique_ptr<ChunkedUploads> chunks;
        if (upload == QLatin1String("chunked")) {
            chunks = std::make_unique<ChunkedUploads>(&fixture.sync.server());
            SyncOptions options = fixture.sync.engine().syncOptions();
            // With the smallest, the largest and the initial size all at 1000 bytes the chunk size
            // cannot move, so the 2500 bytes used in this row are more than two full chunks: 1000,
            // 1000 and 500.
            options._chunkSize = options._minChunkSize = options._maxChunkSize = 1000;
            options._targetChunkUploadDuration = std::chrono::milliseconds(0);
            fixture.sync.engine().setSyncOptions(options);
        }
        const QByteArray mine = upload == QLatin1String("chunked") ? QByteArray(2500, 'm') : QByteArray("mine");
        QVERIFY(fixture.sync.makeRemoteDir(QStringLiteral("enc")));
        // For the move the file has to be in sync before, outside the folder; otherwise the rename
        // below would look like a new file and not like a move.
        if (upload == QLatin1String("move"))
            QVERIFY(fixture.sync.seedSynced(QStringLiteral("mine.txt"), mine));
        // This run records "enc" as a plain folder, which gives the journal the outdated view that
        // the server's flag has to overrule.
        QVERIFY(fixture.sync.runSync());

        FileTree::Node *folder = fixture.sync.remote().find(QStringLiteral("enc"));
        // The flag is set directly in the server's tree, as another device's work. The node is
        // then reported as changed, and the folder gets the metadata without which a flagged
        // folder would count as half set up.
        folder->encrypted = true;
        fixture.sync.remote().noteChanged(folder);
        fixture.endpoint.setMetadata(fixture.fileId(QStringLiteral("enc")), peerMetadata(QJsonObject{{QStringLiteral("files"), QJsonArray{}}}));
        QVERIFY(writeAsPeer(fixture, QStringLiteral("enc"), QStringLiteral("theirs.txt"), "from another device"));
        if (upload == QLatin1String("move"))
            QVERIFY(fixture.sync.renameLocal(QStringLiteral("mine.txt"), QStringLiteral("enc/mine.txt")));
        else
            QVERIFY(fixture.sync.writeLocal(QStringLiteral("enc/mine.txt"), mine));
        // A file that this device sent in clear into the flagged folder, as it used to.
        QVERIFY(fixture.sync.seedSynced(QStringLiteral("enc/early.txt"), "early"));

        // The first two runs may still be settling the switch, and their results are not checked;
        // the third has to succeed.
        fixture.sync.runSync();
        fixture.sync.runSync();
        QVERIFY(fixture.sync.runSync());
        QCOMPARE(readFile(fixture.sync.localPath() + QStringLiteral("enc/theirs.txt")), QByteArray("from another device"));
        const QString name = encryptedNameOf(fixture.peerMetadata(QStringLiteral("enc")), QStringLiteral("mine.txt"));
        QVERIFY(encryptedNamePattern.match(name).hasMatch());
        QCOMPARE(fixture.peerDecrypt(QStringLiteral("enc"), name), mine);
        QCOMPARE(readFile(fixture.sync.localPath() + QStringLiteral("enc/early.txt")), QByteArray("early"));
        const QString early = encryptedNameOf(fixture.peerMetadata(QStringLiteral("enc")), QStringLiteral("early.txt"));
        QCOMPARE(fixture.peerDecrypt(QStringLiteral("enc"), early), QByteArray("early"));
        // Three blobs: theirs.txt, mine.txt and early.txt. The clear copy of early.txt would be a
        // fourth, so it has to be gone as well.
        QCOMPARE(int(fixture.sync.remote().find(QStringLiteral("enc"))->children.size()), 3);
        // Counted over the request paths and the Destination headers, so a MOVE with a clear
        // target is caught too. The server's log was not cleared, which means that the first runs
        // are covered.
        QCOMPARE(requestsNaming(fixture.sync, QStringLiteral("/enc/mine.txt")), 0);
        QVERIFY(!fixture.sync.remote().find(QStringLiteral("mine.txt")));
        for (const auto &child : fixture.sync.remote().find(QStringLiteral("enc"))->children)
            QVERIFY2(encryptedNamePattern.match(child.first).hasMatch(), qPrintable(child.first));
        SyncJournalFileRecord record;
        QVERIFY(fixture.sync.journal().getFileRecord(QStringLiteral("enc"), &record));
        // The journal has to take over the flag, or later runs would go on treating the folder as
        // plain.
        QVERIFY(record.isE2eEncrypted());
        QVERIFY(fixture.sync.syncErrors().isEmpty());
    }

    // Each row cuts the set-up at another point after the flag: before the token arrives, at the
    // metadata store, with the release unanswered as well, or by the death of the process.
    void setupCutAfterTheFlag_data()
    {
        QTest::addColumn<QString>("cut");
        QTest::newRow("lock reply lost") << "lock reply lost";
        QTest::newRow("metadata store failed") << "metadata store failed";
        QTest::newRow("own lock still held") << "own lock still held";
        QTest::newRow("killed after the flag") << "killed after the flag";
    }

    // A new folder's set-up is cut after its flag: the device that made it finishes it as soon as
    // it can take the lock (its own lock is no refusal), waiting quietly until then, and the
    // file put into it goes up. The server never holds a flagged folder without metadata for good.
    void setupCutAfterTheFlag()
    {
        QFETCH(QString, cut);
        EncryptedSyncFixture fixture;
        QVERIFY(fixture.sync.isReady());
        QVERIFY(fixture.encryptSyncedFolder(QStringLiteral("enc")));
        // One write creates both the new sub-folder and a file in it, so the file's upload depends
        // on the set-up that is about to be cut.
        QVERIFY(fixture.sync.writeLocal(QStringLiteral("enc/sub/a.txt"), "mine"));
        qint64 now = ErrorBlacklistClock::nowMSecs();
        ErrorBlacklistClock::setSource([&now] { return now; });
        const auto restoreClock = qScopeGuard([] { ErrorBlacklistClock::setSource({}); });
        const auto restoreTimeout = qScopeGuard([] { E2eeApiJob::setLockRequestTimeout(std::chrono::milliseconds(Protocol::e2eLockRequestTimeoutMsec)); });
        // The new folder is the tree's next id.
        const QByteArray next = QByteArray::number(fixture.sync.remote().find(QStringLiteral("enc"))->numericId + 1);
        // The paths are put together before the folder exists, from its expected id: the number
        // padded to eight digits plus the suffix. If the folder got another id, the faults below
        // would miss it.
        const QString lockPath = EncryptedSyncFixture::api(QStringLiteral("lock/") + QString::fromLatin1(next.rightJustified(8, '0')) + QStringLiteral("vantora"));
        const QString metadataPath = EncryptedSyncFixture::api(QStringLiteral("meta-data/") + QString::fromLatin1(next.rightJustified(8, '0')) + QStringLiteral("vantora"));
        if (cut == QLatin1String("lock reply lost")) {
            // The server grants the lock, the answer never comes: the lock stays until it runs out.
            E2eeApiJob::setLockRequestTimeout(std::chrono::milliseconds(500));
            fixture.sync.server().addFault(ServerFault::on("POST", lockPath).deliver(ReplyDelivery::Mode::NoReply).hits(1));
            fixture.sync.runSync();
        } else if (cut == QLatin1String("metadata store failed")) {
            fixture.addFault("POST", metadataPath, 500, 1);
            fixture.sync.runSync();
        } else if (cut == QLatin1String("own lock still held")) {
            // The store fails and the release is never answered; the next run's release fails too.
            E2eeApiJob::setLockRequestTimeout(std::chrono::milliseconds(500));
            // Three faults build this state: the metadata store is refused, the release after it
            // gets no answer, and the release in the next run is answered with 503. The client
            // then has a token in its journal for a lock that the server still holds.
            fixture.addFault("POST", metadataPath, 500, 1);
            fixture.sync.server().addFault(ServerFault::on("DELETE", lockPath).deliver(ReplyDelivery::Mode::NoReply).hits(1));
            fixture.sync.runSync();
            // The token must be in the journal, as it is what tells the client's own lock from one
            // held elsewhere.
            QCOMPARE(fixture.sync.journal().e2EeLockedFolders().size(), 1);
            fixture.sync.server().addFault(ServerFault::on("DELETE", lockPath).answer(503).hits(1));
        } else {
            // The kill point is matched as a part of the path, so the text is cut to begin at
            // "lock/"; with the id in it, the lock on "enc" does not trigger the kill.
            QVERIFY(fixture.sync.runSyncKilledAt("POST", lockPath.mid(lockPath.indexOf(QLatin1String("lock/")))));
        }
        E2eeApiJob::setLockRequestTimeout(std::chrono::milliseconds(Protocol::e2eLockRequestTimeoutMsec));
        // Here the rows come together again. Whatever the cut, the parent's metadata already names
        // the folder and its flag is set, but it has no metadata of its own.
        const QString sub = serverPathOf(fixture, QStringLiteral("sub"));
        QVERIFY(!sub.isEmpty());
        QVERIFY(fixture.sync.remote().find(sub)->encrypted);
        QVERIFY(fixture.endpoint.metadata(fixture.fileId(sub)).isEmpty());

        // While another holds the lock (the lost reply's), the folder waits, asked a few times an
        // hour however often runs come (one every three minutes here).
        const bool lockHeldElsewhere = cut == QLatin1String("lock reply lost");
        int lockRequests = 0;
        // The loop condition includes the flag, so the other rows skip the loop. For the lost
        // reply it makes 20 runs, at minutes 3 to 60.
        for (int minute = 3; lockHeldElsewhere && minute <= 60; minute += 3) {
            now += 3 * 60 * 1000;
            // The error blacklist is wiped before each run, so it cannot be what limits the number
            // of requests; the pace has to come from the wait for the set-up itself.
            fixture.sync.journal().wipeErrorBlacklist();
            const int before = fixture.sync.server().requests("POST", lockPath).size();
            fixture.sync.runSync();
            lockRequests += fixture.sync.server().requests("POST", lockPath).size() - before;
            QVERIFY2(fixture.sync.syncErrors().isEmpty(), qPrintable(fixture.sync.syncErrors().join(QLatin1Char('\n'))));
            // Not every run brings an item for the folder. Where it comes as ignored, it has to
            // say that it waits, with the status of a lock held elsewhere and not of an error.
            if (const SyncFileItemPtr item = fixture.sync.completedItem(QStringLiteral("enc/sub")); item && item->_instruction == FsWalkEnums::FSWALK_INSTRUCTION_IGNORE) {
                QCOMPARE(item->_status, SyncFileItem::FileLocked);
                QVERIFY2(item->_errorString.contains(QLatin1String("waits for its set-up to finish")), qPrintable(item->_errorString));
            }
        }
        // At most ten requests in twenty runs. For the rows that skip the loop the count is zero
        // and the check holds by itself.
        QVERIFY2(lockRequests <= 10, qPrintable(QString::number(lockRequests)));
        QVERIFY(fixture.endpoint.metadata(fixture.fileId(sub)).isEmpty());

        fixture.endpoint.ageLocks(E2eEndpoint::defaultLockTimeout);
        // With the lock run out, an hour gone and the blacklist empty, nothing holds the set-up
        // back. One run is allowed for finishing it, unchecked, and the next has to succeed.
        now += 60 * 60 * 1000;
        fixture.sync.journal().wipeErrorBlacklist();
        fixture.sync.runSync();
        QVERIFY(fixture.sync.runSync());
        const QMap<QString, QByteArray> plain{{QStringLiteral("enc"), QByteArray()},
                                              {QStringLiteral("enc/sub"), QByteArray()},
                                              {QStringLiteral("enc/sub/a.txt"), "mine"}};
        QCOMPARE(peerPlainTree(fixture), plain);
        // The finished set-up leaves no lock on the server and no token in the journal, and the
        // file did not go up under its clear name in any of the runs.
        QVERIFY(fixture.endpoint.lockToken(fixture.fileId(sub)).isEmpty());
        QVERIFY(fixture.sync.journal().e2EeLockedFolders().isEmpty());
        QCOMPARE(requestsNaming(fixture.sync, QStringLiteral("/enc/sub/a.txt")), 0);
        QVERIFY(fixture.sync.syncErrors().isEmpty());
    }

    // Another device's set-up of a folder was cut after its flag: this device waits quietly for
    // it, asking a few times an hour, never finishes it, and takes its content once it is done.
    void setupCutOnAnotherDeviceIsWaitedFor()
    {
        EncryptedSyncFixture fixture;
        QVERIFY(fixture.sync.isReady());
        // The folder is made straight in the server's tree and flagged without metadata, so this
        // device has no record of having created it.
        QVERIFY(fixture.sync.makeRemoteDir(QStringLiteral("enc")));
        fixture.sync.remote().find(QStringLiteral("enc"))->encrypted = true;
        QVERIFY(fixture.sync.writeLocal(QStringLiteral("plain.txt"), "plain"));
        qint64 now = ErrorBlacklistClock::nowMSecs();
        ErrorBlacklistClock::setSource([&now] { return now; });
        const auto restoreClock = qScopeGuard([] { ErrorBlacklistClock::setSource({}); });
        const QString metadataPath = EncryptedSyncFixture::api(QStringLiteral("meta-data/") + fixture.numericId(QStringLiteral("enc")));

        // Twenty runs, at minutes 0 to 57. A run may pass without an item for the folder, but none
        // may report an error.
        for (int minute = 0; minute < 60; minute += 3) {
            fixture.sync.runSync();
            QVERIFY2(fixture.sync.syncErrors().isEmpty(), qPrintable(fixture.sync.syncErrors().join(QLatin1Char('\n'))));
            if (const SyncFileItemPtr item = fixture.sync.completedItem(QStringLiteral("enc"))) {
                QCOMPARE(item->_status, SyncFileItem::FileLocked);
                QCOMPARE(item->_errorString, QStringLiteral("The encrypted folder \"enc\" waits for its set-up to finish on the device that made it."));
            }
            now += 3 * 60 * 1000;
        }
        // Between three and ten reads in twenty runs: the lower bound shows that the folder is not
        // forgotten, the upper one that it is not asked about in every run.
        const int looks = fixture.sync.server().requests("GET", metadataPath).size();
        QVERIFY2(looks >= 3 && looks <= 10, qPrintable(QString::number(looks)));
        // Finishing a set-up would take a lock and a POST of first metadata. Neither may be sent,
        // since the folder belongs to another device.
        QVERIFY(fixture.sync.server().requests("POST", metadataPath).isEmpty());
        QVERIFY(fixture.apiRequests().filter(QStringLiteral("lock")).isEmpty());
        // The plain file went up meanwhile, so the waiting folder did not hold up the rest of the
        // run.
        QCOMPARE(readFile(fixture.sync.localPath() + QStringLiteral("plain.txt")), QByteArray("plain"));
        QVERIFY(fixture.sync.remote().find(QStringLiteral("plain.txt")));

        // The device that made it finishes it and puts a file in.
        fixture.endpoint.setMetadata(fixture.fileId(QStringLiteral("enc")), peerMetadata(QJsonObject{{QStringLiteral("files"), QJsonArray{}}}));
        QVERIFY(writeAsPeer(fixture, QStringLiteral("enc"), QStringLiteral("theirs.txt"), "theirs"));
        // An hour ahead lies past the pause between two looks, so this run reads the metadata
        // again and finds the folder ready.
        now += 60 * 60 * 1000;
        QVERIFY(fixture.sync.runSync());
        QCOMPARE(readFile(fixture.sync.localPath() + QStringLiteral("enc/theirs.txt")), QByteArray("theirs"));
    }

    // Another device removed a folder here while a file in it was edited. Making it again waits
    // for a lock held elsewhere; the folder above is then listed again, so the next run makes
    // the folder and puts the edit in it, rather than sending it to the folder that is gone.
    void folderMadeAgainAfterALockHeldElsewhere()
    {
        EncryptedSyncFixture fixture;
        QVERIFY(fixture.sync.isReady());
        QVERIFY(fixture.encryptSyncedFolder(QStringLiteral("enc")));
        QVERIFY(fixture.sync.writeLocal(QStringLiteral("enc/sub/a.txt"), "mine a"));
        QVERIFY(fixture.sync.runSync());
        // Called without a new name, so the entry "sub" disappears from the metadata along with
        // the folder. The edit below then has no folder on the server to go to.
        QVERIFY(!replaceSubAsPeer(fixture).isEmpty());
        QVERIFY(fixture.sync.writeLocal(QStringLiteral("enc/sub/a.txt"), "mine, edited"));

        // The lock on "enc" is needed because making "sub" again adds an entry to the metadata of
        // "enc".
        fixture.endpoint.setLockToken(fixture.fileId(QStringLiteral("enc")), "otherclient");
        fixture.sync.runSync();
        QCOMPARE(fixture.sync.completedItem(QStringLiteral("enc/sub"))->_status, SyncFileItem::FileLocked);

        fixture.endpoint.ageLocks(E2eEndpoint::defaultLockTimeout);
        // The lock has run out, and wiping the blacklist removes the back-off. The first run may
        // still leave work to do, so its result is open; the second has to succeed.
        fixture.sync.journal().wipeErrorBlacklist();
        fixture.sync.runSync();
        QVERIFY(fixture.sync.runSync());
        const QMap<QString, QByteArray> plain{{QStringLiteral("enc"), QByteArray()},
                                              {QStringLiteral("enc/sub"), QByteArray()},
                                              {QStringLiteral("enc/sub/a.txt"), "mine, edited"}};
        QCOMPARE(peerPlainTree(fixture), plain);
    }

    // The columns combine what the folder holds with what goes wrong: nothing, a refused deletion
    // of one child, or a file added by another device at the moment of the lock.
    void deleteTopFolder_data()
    {
        QTest::addColumn<bool>("withChildren");
        QTest::addColumn<bool>("nestedFails");
        QTest::addColumn<bool>("theirs");
        QTest::newRow("three children") << true << false << false;
        QTest::newRow("a nested delete fails") << true << true << false;
        QTest::newRow("no children known: no lock") << false << false << false;
        QTest::newRow("another device adds a file as the lock is taken") << true << false << true;
    }

    // Removes the whole encrypted folder and checks the order of requests. The children and the
    // metadata are handled under the lock, and the folder itself goes afterwards without a token.
    // The last two outcomes, a refused child and a foreign file, must leave the folder standing.
    void deleteTopFolder()
    {
        QFETCH(bool, withChildren);
        QFETCH(bool, nestedFails);
        QFETCH(bool, theirs);
        EncryptedSyncFixture fixture;
        QVERIFY(fixture.sync.isReady());
        QVERIFY(fixture.encryptSyncedFolder(QStringLiteral("enc")));
        if (withChildren) {
            for (const char *file : {"enc/a", "enc/b", "enc/c"})
                QVERIFY(fixture.sync.writeLocal(QString::fromLatin1(file), file));
        }
        QVERIFY(fixture.sync.runSync());
        // The folder's time moves on while its ETag stays (setting up encryption may do that a
        // second after the record was made): nothing below it changed, so nothing is read again.
        fixture.sync.remote().find(QStringLiteral("enc"))->mtime += 7;
        // The middle one of three children fails, so both the children before and after it show
        // whether the others are still dealt with.
        if (nestedFails) {
            const QString failing = encryptedNameOf(fixture.peerMetadata(QStringLiteral("enc")), QStringLiteral("b"));
            fixture.addFault("DELETE", SyncFixture::davPath(QStringLiteral("enc/") + failing), 500);
        }

        bool written = false;
        if (theirs)
            writeAsPeerAtFirstLock(fixture, QStringLiteral("enc"), QStringLiteral("new.txt"), &written);

        QVERIFY(fixture.sync.removeLocal(QStringLiteral("enc")));
        fixture.sync.server().clearRequests();
        fixture.sync.runSync();
        const QStringList api = fromFirstLock(fixture.apiRequests());
        const FileTree::Node *folder = fixture.sync.remote().find(QStringLiteral("enc"));
        if (theirs) {
            // Nothing is removed; the next run brings the other device's file here.
            QVERIFY(written);
            // The metadata read under the lock shows the foreign file, so the run releases the
            // lock and stops: no metadata store and no removal of the flag.
            QCOMPARE(api, (QStringList{"POST lock", "GET meta-data", "DELETE lock"}));
            QCOMPARE(fixture.sync.completedItem(QStringLiteral("enc"))->_status, SyncFileItem::SoftError);
            QVERIFY(fixture.sync.runSync());
            // The three files deleted here are not in the map because this row removes them in the
            // next run; what remains is the other device's file, on both sides.
            const QMap<QString, QByteArray> plain{{QStringLiteral("enc"), QByteArray()}, {QStringLiteral("enc/new.txt"), "theirs"}};
            QCOMPARE(peerPlainTree(fixture), plain);
            QCOMPARE(SyncFixture::diff(treeOf(plain), fixture.sync.localTree()), QString());
            return;
        }
        if (!nestedFails) {
            const QStringList underLock{"POST lock", "GET meta-data", "PUT meta-data", "DELETE lock"};
            // The lists are joined into one string, so a mismatch prints both sequences in full.
            // Without known children no lock is taken, and the request that removes the encryption
            // flag is the whole sequence.
            QCOMPARE(api.join(QLatin1String(", ")),
                     ((withChildren ? underLock : QStringList()) + QStringList{"DELETE encrypted"}).join(QLatin1String(", ")));
            QVERIFY(!folder);
            const auto deletes = fixture.sync.server().requests("DELETE");
            // The folder may be addressed with or without a slash at the end. Its DELETE comes
            // last and without a token, because the lock was released before.
            QVERIFY(deletes.last().path == SyncFixture::davPath(QStringLiteral("enc")) || deletes.last().path == SyncFixture::davPath(QStringLiteral("enc/")));
            QVERIFY(deletes.last().header("e2e-token").isEmpty());
            return;
        }
        // The metadata is still stored, without the children that went, but the flag is not
        // removed: the folder has to stay encrypted as long as b is in it.
        QCOMPARE(api, (QStringList{"POST lock", "GET meta-data", "PUT meta-data", "DELETE lock"}));
        QVERIFY(folder && folder->encrypted);
        SyncJournalFileRecord record;
        // The journal follows each child by itself. The record of b stays, so the next run can try
        // again, while that of a is gone with its blob.
        QVERIFY(fixture.sync.journal().getFileRecord(QStringLiteral("enc/b"), &record));
        QVERIFY(record.isValid());
        QVERIFY(fixture.sync.journal().getFileRecord(QStringLiteral("enc/a"), &record));
        QVERIFY(!record.isValid());
    }

    // Another device changes a sub-folder while this one removes the encrypted folder above it:
    // the sub-folder stays on the server, still named in the folder's metadata, and comes back
    // here with the change; the rest goes as asked, here at once and there in the next run.
    void deleteTopFolderKeepsASubFolderChangedElsewhere_data()
    {
        QTest::addColumn<QString>("theirFile");
        QTest::newRow("nobody else: all goes") << QString();
        QTest::newRow("a new file") << QStringLiteral("new.txt");
        QTest::newRow("an edited file") << QStringLiteral("a.txt");
    }

    void deleteTopFolderKeepsASubFolderChangedElsewhere()
    {
        QFETCH(QString, theirFile);
        EncryptedSyncFixture fixture;
        QVERIFY(fixture.sync.isReady());
        QVERIFY(fixture.encryptSyncedFolder(QStringLiteral("enc")));
        QVERIFY(fixture.sync.writeLocal(QStringLiteral("enc/sub/a.txt"), "mine a"));
        QVERIFY(fixture.sync.writeLocal(QStringLiteral("enc/b.txt"), "mine b"));
        QVERIFY(fixture.sync.runSync());
        // The sub-folder's server path is read before anything is removed, as the foreign write
        // has to go into the folder by its encrypted name.
        const QString sub = serverPathOf(fixture, QStringLiteral("sub"));
        QVERIFY(!sub.isEmpty());
        bool written = false;
        if (!theirFile.isEmpty())
            writeAsPeerAtFirstLock(fixture, sub, theirFile, &written);

        QVERIFY(fixture.sync.removeLocal(QStringLiteral("enc")));
        fixture.sync.runSync();
        if (theirFile.isEmpty()) {
            QCOMPARE(fixture.sync.completedItem(QStringLiteral("enc"))->_status, SyncFileItem::Success);
            QVERIFY(!fixture.sync.remote().find(QStringLiteral("enc")));
            return;
        }
        QVERIFY(written);
        QCOMPARE(fixture.sync.completedItem(QStringLiteral("enc"))->_status, SyncFileItem::SoftError);
        // The state right after the first run: b.txt is gone from the server, while the changed
        // sub-folder is left whole, with this device's "mine a" still in it.
        QMap<QString, QByteArray> plain{{QStringLiteral("enc"), QByteArray()}, {QStringLiteral("enc/sub"), QByteArray()},
                                        {QStringLiteral("enc/sub/a.txt"), "mine a"}};
        // In the row with "a.txt" this replaces the value "mine a", as the other device edited
        // that very file; with "new.txt" it adds a second one.
        plain.insert(QStringLiteral("enc/sub/") + theirFile, "theirs");
        QCOMPARE(peerPlainTree(fixture), plain);
        QVERIFY(fixture.sync.remote().find(QStringLiteral("enc"))->encrypted);

        // As with a plain folder, the removal of what nobody else changed stands.
        QVERIFY(fixture.sync.runSync());
        // After the next run the other device's file alone is left in the sub-folder. In the row
        // with "new.txt" the removal of a.txt has caught up; in the other the edited a.txt stays.
        const QMap<QString, QByteArray> after{{QStringLiteral("enc"), QByteArray()}, {QStringLiteral("enc/sub"), QByteArray()},
                                              {QStringLiteral("enc/sub/") + theirFile, "theirs"}};
        QCOMPARE(SyncFixture::diff(treeOf(after), fixture.sync.localTree()), QString());
        QCOMPARE(peerPlainTree(fixture), after);
    }

    // Plays through a longer life of one folder: 20 files in three sub-folders go up, a second
    // device fetches them, an edit and a delete follow, and at the end the peer leaves a file in
    // the "filedrop" part of the metadata. The map "plain" is kept up to date along the way and
    // compared after each step.
    void roundTripThroughTheServer()
    {
        EncryptedSyncFixture fixture;
        QVERIFY(fixture.sync.isReady());
        // Twenty uploads, each working under a folder lock, take longer than the other tests'
        // runs, so the limit is raised to a minute.
        fixture.sync.setSyncTimeout(60000);
        QVERIFY(fixture.encryptSyncedFolder(QStringLiteral("enc")));
        QMap<QString, QByteArray> plain; // what every device must read: path -> content, empty for folders
        plain.insert(QStringLiteral("enc"), QByteArray());
        const QStringList subFolders{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")};
        // The remainder spreads the files over the sub-folders: f0 and f3 go to "one", f1 to
        // "two", f2 to "three". The content repeats the path i + 1 times, so the files differ in
        // both text and length.
        for (int i = 0; i < 20; ++i) {
            const QString folder = QStringLiteral("enc/") + subFolders.at(i % 3);
            const QString path = folder + QStringLiteral("/f%1.txt").arg(i);
            const QByteArray content = path.toUtf8().repeated(i + 1);
            QVERIFY(fixture.sync.writeLocal(path, content));
            plain.insert(folder, QByteArray());
            plain.insert(path, content);
        }
        QVERIFY(fixture.sync.runSync());
        // The second run has nothing new to send and must succeed as well; a state left
        // inconsistent by the first would show here.
        QVERIFY(fixture.sync.runSync());
        QCOMPARE(fixture.endpoint.maxLocksHeld(), 1);

        // The server holds encrypted names only, below the plain top folder, and the peer reads them all.
        const SyncFixture::Tree remote = fixture.sync.remoteTree();
        for (auto it = remote.begin(); it != remote.end(); ++it) {
            const QStringList parts = it.key().split(QLatin1Char('/'));
            // The check starts at the second segment, because the first one is "enc" itself, which
            // keeps its plain name on the server.
            for (int i = 1; i < parts.size(); ++i)
                QVERIFY2(encryptedNamePattern.match(parts.at(i)).hasMatch(), qPrintable(it.key()));
        }
        QCOMPARE(peerPlainTree(fixture), plain);

        // Another device: a fresh local folder and journal, the same keys.
        const auto asAnotherDevice = [&fixture] {
            // Record and folder both have to go before the run. With the record left in place the
            // missing folder would look like a deletion made here, and the run would remove it
            // from the server.
            return fixture.sync.journal().deleteFileRecord(QStringLiteral("enc"), true)
                && QDir(fixture.sync.localPath() + QStringLiteral("enc")).removeRecursively() && fixture.sync.runSync();
        };
        QVERIFY(asAnotherDevice());
        QCOMPARE(SyncFixture::diff(treeOf(plain), fixture.sync.localTree()), QString());

        // An edit and a delete travel up, and the other device sees them.
        QVERIFY(fixture.sync.writeLocal(QStringLiteral("enc/one/f0.txt"), "edited", SyncFixture::defaultMtime + 10));
        QVERIFY(fixture.sync.removeLocal(QStringLiteral("enc/two/f1.txt")));
        QVERIFY(fixture.sync.runSync());
        // The expected map follows the edit and the delete, so the same comparison works for the
        // second device below.
        plain.insert(QStringLiteral("enc/one/f0.txt"), "edited");
        plain.remove(QStringLiteral("enc/two/f1.txt"));
        const QString oneServer = serverPathOf(fixture, QStringLiteral("one"));
        QVERIFY(!oneServer.isEmpty());
        // The edit is also checked on the server by the peer, before the folder is fetched again;
        // a failure here points to the upload, one further down to the download.
        QCOMPARE(fixture.peerDecrypt(oneServer, encryptedNameOf(fixture.peerMetadata(oneServer), QStringLiteral("f0.txt"))), QByteArray("edited"));
        QVERIFY(asAnotherDevice());
        QCOMPARE(SyncFixture::diff(treeOf(plain), fixture.sync.localTree()), QString());

        // A file the peer drops into a sub-folder comes down.
        const QByteArray key = EncryptionHelper::generateRandom(16);
        const QByteArray iv = EncryptionHelper::generateRandom(16);
        QByteArray sealed;
        const QByteArray tag = peerSeal("dropped by the peer", key, iv, &sealed);
        QVERIFY(!tag.isEmpty());
        const QString dropName = QStringLiteral("fedcba9876543210fedcba9876543210");
        QJsonArray files;
        // The present entries are taken over unchanged, each with its key put back as the name
        // field. Left out, the files of "one" would vanish from the metadata along with the drop's
        // arrival.
        const QJsonObject known = fixture.peerMetadata(oneServer).value(QStringLiteral("files")).toObject();
        for (auto it = known.begin(); it != known.end(); ++it) {
            QJsonObject entry = it.value().toObject();
            entry.insert(QStringLiteral("encryptedName"), it.key());
            files.append(entry);
        }
        // The dropped file is listed under "filedrop" and not under "files", so at this point it
        // is not yet one of the folder's regular entries.
        const QByteArray document = peerMetadata(QJsonObject{{QStringLiteral("files"), files},
                                                             {QStringLiteral("filedrop"), QJsonArray{peerEntry(dropName, QStringLiteral("drop.txt"), key, iv, tag)}}});
        QVERIFY(!document.isEmpty());
        fixture.endpoint.setMetadata(fixture.fileId(oneServer), document);
        QVERIFY(fixture.sync.writeRemote(oneServer + QLatin1Char('/') + dropName, sealed));
        // One run takes the drop into the folder's entries, the next one brings it down.
        QVERIFY(fixture.sync.runSync());
        QVERIFY(fixture.sync.runSync());
        QCOMPARE(readFile(fixture.sync.localPath() + QStringLiteral("enc/one/drop.txt")), QByteArray("dropped by the peer"));
        plain.insert(QStringLiteral("enc/one/drop.txt"), "dropped by the peer");
        QCOMPARE(SyncFixture::diff(treeOf(plain), fixture.sync.localTree()), QString());
        // Taken into the folder's own entries.
        const QJsonObject taken = fixture.peerMetadata(oneServer);
        // The drop list is empty and the entry now stands among the files under the same blob
        // name, so the content was taken over without being uploaded again under another name.
        QVERIFY(taken.value(QStringLiteral("filedrop")).toArray().isEmpty());
        QCOMPARE(taken.value(QStringLiteral("files")).toObject().value(dropName).toObject().value(QStringLiteral("filename")).toString(),
                 QStringLiteral("drop.txt"));
    }
};

// The guiless main sets up a QCoreApplication, which gives the jobs and timers their event loop
// without needing a display. The moc file is included below because the class with Q_OBJECT is
// defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestSyncEncryption)
#include "testsyncencryption.moc"
