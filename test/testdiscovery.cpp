// SPDX-License-Identifier: GPL-2.0-or-later
#include "account.h"
#include "discoveryharness.h"
#include "discoverysingledirectoryjob.h"
#include "processdirectoryjob.h"
#include "utility.h"

#include <QFile>
#include <QSignalSpy>
#include <QLocalServer>
#include <QTest>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTextCodec>
#include <QThreadPool>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

using namespace SKV;
using namespace SKV::Test;

namespace {

// The form that DiscoveryHarness::describe gives an item: instruction, direction, type. This is
// the text for an entry that is left alone and has neither a direction nor a file type.
const QString ignoreText = QStringLiteral("FSWALK_INSTRUCTION_IGNORE None ItemTypeSkip");

QByteArray multistatus(const QByteArray &davPath, const QList<QByteArray> &childHrefs)
{
    QByteArray body = "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\" xmlns:sk=\"http://skarvel.org/ns\">";
    auto response = [&](const QByteArray &href, bool dir) {
        body += "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop><d:resourcetype>"
            + QByteArray(dir ? "<d:collection/>" : "") + "</d:resourcetype><d:getetag>\"e1\"</d:getetag>"
            + "<d:getcontentlength>0</d:getcontentlength><sk:id>00000001vantora</sk:id>"
            + "<d:getlastmodified>Sun, 13 Dec 2026 10:00:00 GMT</d:getlastmodified>"
            + "<sk:permissions>RDNVCKW</sk:permissions></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
    };
    // The folder's own entry comes first and is the one collection in the reply; the children are
    // all plain files of length 0 that share an etag and an id.
    response(davPath, true);
    for (const auto &href : childHrefs)
        response(href, false);
    return body + "</d:multistatus>";
}

ServerFault replyWith(const QString &path, int status, const QByteArray &body, const QByteArray &contentType)
{
    ServerFault fault;
    // Bound to PROPFIND, so other requests to the same path are still answered by the server
    // itself.
    fault.method = "PROPFIND";
    fault.path = path;
    fault.status = status;
    fault.body = body;
    fault.headers = { { "Content-Type", contentType } };
    return fault;
}

// Encryption with keys whose folder metadata names the children as given.
class FixedNames : public DiscoveryEncryption
{
public:
    bool hasPublicKey() const override { return true; }
    bool hasPrivateKey() const override { return true; }
    void fetchFolderNames(const AccountPtr &, const QByteArray &, const QString &, QObject *context, const NamesCallback &callback) override
    {
        // The names are copied before the timer starts, so a later change to the member cannot
        // alter an answer under way. The callback runs from the event loop, as a network answer
        // would, and is dropped if the context object dies first.
        const FolderNames result = names;
        QTimer::singleShot(0, context, [callback, result] { callback(result); });
    }
    // To be filled before the run: server name to plain name.
    FolderNames names;
};

} // namespace

class TestDiscovery : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void testPropfindProperties_data()
    {
        QTest::addColumn<bool>("root");
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("e2e");
        QTest::addColumn<bool>("locking");
        QTest::addColumn<QStringList>("extra");

        // Rows that test something else use 9.1.0, since from version 10 on share-types would be
        // added to their list too.
        const QStringList none;
        QTest::newRow("plain folder, old server") << false << "9.1.0" << false << false << none;
        QTest::newRow("root") << true << "9.1.0" << false << false << QStringList { "data-fingerprint" };
        QTest::newRow("shares from 10") << false << "10.0.0" << false << false << QStringList { "share-types" };
        QTest::newRow("encryption") << false << "9.1.0" << true << false << QStringList { "is-encrypted" };
        QTest::newRow("locking") << false << "9.1.0" << false << true
                                 << QStringList { "lock", "lock-owner-displayname", "lock-owner", "lock-owner-type",
                                        "lock-owner-editor", "lock-time", "lock-timeout" };
    }

    void testPropfindProperties()
    {
        QFETCH(bool, root);
        QFETCH(QString, version);
        QFETCH(bool, e2e);
        QFETCH(bool, locking);
        QFETCH(QStringList, extra);

        DiscoveryHarness h;
        QVERIFY(h.isReady());
        h.account()->setServerVersion(version);
        QVariantMap caps;
        if (e2e)
            caps.insert(QStringLiteral("end-to-end-encryption"), QVariantMap { { QStringLiteral("enabled"), true }, { QStringLiteral("api-version"), QStringLiteral("1.1") } });
        if (locking)
            caps.insert(QStringLiteral("files"), QVariantMap { { QStringLiteral("locking"), QStringLiteral("1.0") } });
        h.account()->setCapabilities(caps);

        DiscoverySingleDirectoryJob job(h.account(), QStringLiteral("/"));
        if (root)
            job.setIsRootPath();
        QStringList names;
        for (const QByteArray &p : job.properties())
            names << QString::fromUtf8(p.mid(p.lastIndexOf(':') + 1));
        const QStringList always { "resourcetype", "getlastmodified", "getcontentlength", "getetag", "size", "id", "fileid",
            "downloadURL", "dDC", "permissions", "checksums" };
        // Lists are compared, so the order counts as well: the extra properties follow the fixed
        // ones.
        QCOMPARE(names, always + extra);
        // The "sk" properties go out in the server's own namespace, the family's in its own.
        QVERIFY(job.properties().contains(QByteArray("http://skarvel.org/ns:fileid")));
        if (e2e)
            QVERIFY(job.properties().contains(QByteArray("http://corvane.org/ns:is-encrypted")));
    }

    void testPropertyMapping()
    {
        RemoteInfo file;
        // Preset to a value no real length has. The map below brings no getcontentlength, so -1
        // must still be there afterwards.
        file.size = -1;
        // Mostly values that cannot be used: a date that does not parse gives time 0, and "yes"
        // and "true" do not switch on the lock or the encryption. The owner type "2" is valid and
        // gives TokenLock.
        propertyMapToRemoteInfo({ { "getlastmodified", "not a date" }, { "share-types", "<share-type>0</share-type>" },
                                    { "lock", "yes" }, { "lock-owner-type", "2" }, { "is-encrypted", "true" } },
            file);
        QCOMPARE(file.size, qint64(-1)); // missing length stays visible to the analyses
        QCOMPARE(file.modtime, qint64(0));
        QVERIFY(file.remotePerm.isNull()); // share types without permissions change nothing
        QVERIFY(!file.sharedByMe);
        QCOMPARE(file.locked, SyncFileItem::UnlockedItem);
        QCOMPARE(file.lockOwnerType, SyncFileItem::TokenLock);
        QVERIFY(!file.e2eEncrypted);

        RemoteInfo folder;
        // 3000000000 is more than a signed 32-bit number can hold (2147483647), so the folder size
        // has to be read as 64 bits. The negative length becomes 0, and the owner type "x" falls
        // back to UserLock.
        propertyMapToRemoteInfo({ { "resourcetype", "<collection></collection>" }, { "size", "3000000000" },
                                    { "getcontentlength", "-5" }, { "permissions", "RDNVCK" }, { "share-types", "<x>1</x>" },
                                    { "getlastmodified", "Sun, 13 Dec 2026 10:00:00 GMT" }, { "lock-owner-type", "x" } },
            folder);
        QVERIFY(folder.isDirectory);
        QCOMPARE(folder.sizeOfFolder, qint64(3000000000));
        QCOMPARE(folder.size, qint64(0));
        // Unlike the first map, this one has permissions next to the share types, so the share is
        // noticed and also shows up as IsShared in the permissions.
        QVERIFY(folder.sharedByMe);
        QVERIFY(folder.remotePerm.hasPermission(RemotePermissions::IsShared));
        QCOMPARE(folder.modtime, QDateTime(QDate(2026, 12, 13), QTime(10, 0), Qt::UTC).toSecsSinceEpoch());
        QCOMPARE(folder.lockOwnerType, SyncFileItem::UserLock);
    }

    void testServerListing()
    {
        DiscoveryHarness h;
        QVERIFY(h.isReady());
        h.remote().makePath(QStringLiteral("A/sub"));
        h.writeRemote(QStringLiteral("A/f.txt"), "hello", 2000);
        h.remote().dataFingerprint = "";

        QByteArray fingerprint;
        const auto outcome = h.run([&](DiscoveryPhase &) {});
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.items.value("A"), QStringLiteral("FSWALK_INSTRUCTION_NEW Down ItemTypeDirectory"));
        QCOMPARE(outcome.items.value("A/sub"), QStringLiteral("FSWALK_INSTRUCTION_NEW Down ItemTypeDirectory"));
        QCOMPARE(outcome.items.value("A/f.txt"), QStringLiteral("FSWALK_INSTRUCTION_NEW Down ItemTypeFile"));
        QCOMPARE(outcome.itemPtrs.value("A/f.txt")->_size, qint64(5));
        // Every listing that was started must have been counted down again; a count left over
        // would take a slot from later listings.
        QCOMPARE(outcome.activeListingsAtEnd, 0);
        Q_UNUSED(fingerprint)
    }

    void testListingFailures_data()
    {
        QTest::addColumn<QString>("failingPath");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QString>("fatal"); // empty: the run finishes and "A" is skipped
        QTest::addColumn<QString>("itemError");

        const QString notXml = QStringLiteral("Server error: PROPFIND reply is not XML formatted!");
        // A refused or missing subfolder costs just that folder. The same 404 on the root, or a
        // reply that is not XML on any level, ends the whole run, because then nothing can be said
        // about what the server holds.
        QTest::newRow("subfolder 404") << "A" << 404 << QByteArray("text/plain") << QString() << QString("*");
        QTest::newRow("subfolder 403") << "A" << 403 << QByteArray("text/plain") << QString() << QString("*");
        QTest::newRow("root 404") << "" << 404 << QByteArray("text/plain") << QString("Server replied with an error while reading directory") << QString();
        QTest::newRow("root not xml") << "" << 207 << QByteArray("text/html") << notXml << QString();
        QTest::newRow("subfolder not xml") << "A" << 207 << QByteArray("text/html") << notXml << QString();
    }

    void testListingFailures()
    {
        QFETCH(QString, failingPath);
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);
        QFETCH(QString, fatal);
        QFETCH(QString, itemError);

        DiscoveryHarness h;
        QVERIFY(h.isReady());
        h.remote().makePath(QStringLiteral("A"));
        h.writeRemote(QStringLiteral("A/f"), "x", 1000);
        // The folder name is appended directly, so this relies on davPath ending in a slash. An
        // empty name means the root.
        h.server().addFault(replyWith(h.server().davPath("alice") + failingPath, status, "<html/>", contentType));

        const auto outcome = h.run();
        // A failed run has no items worth checking, so these rows end with the message.
        if (!fatal.isEmpty()) {
            QVERIFY2(outcome.fatalError.contains(fatal), qPrintable(outcome.fatalError));
            return;
        }
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.items.value("A"), QStringLiteral("FSWALK_INSTRUCTION_IGNORE Down ItemTypeDirectory"));
        QVERIFY(!outcome.itemPtrs.value("A")->_errorString.isEmpty());
        // The file exists on the server, but its folder could not be listed, so it must not turn
        // up.
        QVERIFY(!outcome.items.contains("A/f"));
    }

    void testOwnEntryOfListing_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<int>("placement");
        // Stored as int, so that the enum needs no registration as a test data type; the test
        // casts it back.
        QTest::newRow("last in a folder") << "A" << int(FileTree::OwnEntry::Last);
        QTest::newRow("last at the root") << "" << int(FileTree::OwnEntry::Last);
        QTest::newRow("missing in a folder") << "A" << int(FileTree::OwnEntry::Missing);
        QTest::newRow("missing at the root") << "" << int(FileTree::OwnEntry::Missing);
    }

    // WebDAV fixes no order of a listing; a child must never be taken for the folder itself.
    void testOwnEntryOfListing()
    {
        QFETCH(QString, folder);
        QFETCH(int, placement);
        const QString prefix = folder.isEmpty() ? QString() : folder + QLatin1Char('/');
        DiscoveryHarness h;
        QVERIFY(h.isReady());
        // Both files are known to journal, server and local side. If one of them were mistaken for
        // the folder itself it would seem to be missing on the server, and its local copy would be
        // up for removal.
        h.seedSynced(prefix + QStringLiteral("a.txt"));
        h.seedSynced(prefix + QStringLiteral("b.txt"));
        h.writeRemote(prefix + QStringLiteral("c.txt")); // the folder changed, so it is listed
        // Keyed by the folder's path in the tree, with the empty string for the root.
        h.remote().listingOwnEntry.insert(folder, FileTree::OwnEntry(placement));

        const auto outcome = h.run();
        const QString message = QStringLiteral("did not include the folder itself");
        // With the entry merely in last place the listing is complete, so the new file is found as
        // usual and the known files are not removed. They may be absent from the items or be there
        // with another instruction.
        if (FileTree::OwnEntry(placement) == FileTree::OwnEntry::Last) {
            QVERIFY(outcome.finished);
            QCOMPARE(outcome.items.value(prefix + QStringLiteral("c.txt")), QStringLiteral("FSWALK_INSTRUCTION_NEW Down ItemTypeFile"));
            for (const QString &kept : { QStringLiteral("a.txt"), QStringLiteral("b.txt") })
                QVERIFY2(!outcome.items.contains(prefix + kept) || outcome.itemPtrs.value(prefix + kept)->_instruction != FsWalkEnums::FSWALK_INSTRUCTION_REMOVE,
                    qPrintable(outcome.items.value(prefix + kept)));
            // The folder itself must not come back as a child of its own.
            QVERIFY(!outcome.items.contains(prefix + (folder.isEmpty() ? QStringLiteral("alice") : folder)));
        } else if (folder.isEmpty()) {
            // Without its own entry a listing cannot be trusted. At the root that ends the run;
            // below it, the next branch expects an ignored folder with the same message.
            QVERIFY2(outcome.fatalError.contains(message), qPrintable(outcome.fatalError));
        } else {
            QVERIFY(outcome.finished);
            const SyncFileItemPtr item = outcome.itemPtrs.value(folder);
            QVERIFY(item);
            QCOMPARE(item->_instruction, FsWalkEnums::FSWALK_INSTRUCTION_IGNORE);
            QCOMPARE(item->_status, SyncFileItem::NormalError);
            QVERIFY2(item->_errorString.contains(message), qPrintable(item->_errorString));
            // The folder is the sole item: neither the synced children nor the new one may be
            // reported from a listing that was refused.
            QCOMPARE(outcome.items.keys(), QStringList { folder });
        }
    }

    // A subfolder the server fails to list is left alone, and the run says so.
    void testServerErrorOfSubfolderIsReported()
    {
        DiscoveryHarness h;
        QVERIFY(h.isReady());
        h.seedSynced(QStringLiteral("A/a.txt"));
        // The new file changes the folder on the server. Otherwise the folder could be taken as
        // unchanged from the journal, and the failing listing would never be asked for.
        h.writeRemote(QStringLiteral("A/new.txt"));
        h.server().addFault(replyWith(h.server().davPath("alice") + QStringLiteral("A"), 503, "<html/>", "text/html"));

        const auto outcome = h.run();
        QVERIFY(outcome.finished);
        const SyncFileItemPtr item = outcome.itemPtrs.value("A");
        QVERIFY(item);
        QCOMPARE(item->_instruction, FsWalkEnums::FSWALK_INSTRUCTION_IGNORE);
        QCOMPARE(item->_status, SyncFileItem::NormalError);
        QVERIFY(!item->_errorString.isEmpty());
        // a.txt is missing here on purpose. Reported as removed, it would cost the user the local
        // copy because of a passing server error.
        QCOMPARE(outcome.items.keys(), QStringList { "A" });
    }

    // A partial download is the client's own file, also when no journal knows of it.
    void testPartialDownloadNamesExcluded_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("excluded");
        // The excluded names begin with a dot and end in ".~" and hexadecimal digits. "draft" has
        // letters that are no such digits, so that file belongs to the user and has to be synced.
        QTest::newRow("partial download") << ".big.bin.~1f2e3d" << true;
        QTest::newRow("partial download in a folder") << "sub/.notes.txt.~7fffffff" << true;
        QTest::newRow("other name with a tilde") << ".notes.~draft" << false;
    }

    void testPartialDownloadNamesExcluded()
    {
        QFETCH(QString, name);
        QFETCH(bool, excluded);
        DiscoveryHarness h;
        QVERIFY(h.isReady());
        h.writeLocal(name, "partial");

        const auto outcome = h.run();
        QVERIFY(outcome.finished);
        // A name is in exactly one of the two places: silently excluded, or among the items.
        QCOMPARE(outcome.silentlyExcluded.contains(name), excluded);
        QCOMPARE(outcome.items.contains(name), !excluded);
    }

    void testHostileServerNames()
    {
        DiscoveryHarness h;
        QVERIFY(h.isReady());
        const QByteArray dav = h.server().davPath("alice").toUtf8();
        // The fault replaces the root's listing, so the server's tree needs none of these names.
        // "%00" becomes a NUL character once the href is decoded, and ".." would lead out of the
        // sync folder.
        h.server().addFault(replyWith(QString::fromUtf8(dav), 207,
            multistatus(dav, { dav + "..", dav + "a%00b", dav + "good" }), "application/xml; charset=utf-8"));

        const auto outcome = h.run();
        QVERIFY(outcome.finished);
        // The harmless neighbour must still come through: bad entries are dropped one by one,
        // without failing the run.
        QCOMPARE(outcome.items.value("good"), QStringLiteral("FSWALK_INSTRUCTION_NEW Down ItemTypeFile"));
        // Whoever refuses them, hostile names never come out as paths.
        for (const QString &path : outcome.items.keys())
            QVERIFY2(!path.contains(QChar(0)) && !path.split(QLatin1Char('/')).contains(QStringLiteral("..")), qPrintable(path));
    }

    void testHostileDecryptedNames()
    {
        DiscoveryHarness h;
        QVERIFY(h.isReady());
        h.account()->setCapabilities({ { QStringLiteral("end-to-end-encryption"), QVariantMap { { QStringLiteral("enabled"), true }, { QStringLiteral("api-version"), QStringLiteral("1.1") } } } });
        for (const char *name : { "E/enc1", "E/enc2", "E/enc3" })
            h.writeRemote(QString::fromLatin1(name));
        // Set after the files are written, since that is what creates the folder E; find() would
        // have nothing to return before.
        h.remote().find(QStringLiteral("E"))->encrypted = true;
        auto names = QSharedPointer<FixedNames>::create();
        // The server's names are harmless here; what they decrypt to is not. The check therefore
        // has to be made on the plain name, after the folder's metadata is known.
        names->names.plainNames = { { "enc1", ".." }, { "enc2", "a/b" }, { "enc3", "plain" } };

        const auto outcome = h.run([&](DiscoveryPhase &phase) { phase._encryption = names; });
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.items.value("E/plain"), QStringLiteral("FSWALK_INSTRUCTION_NEW Down ItemTypeFile"));
        // Refused names are shown percent-encoded, so they stay a single path part: ".." becomes
        // "%2E%2E" and "a/b" becomes "a%2Fb". Shown as they are, they would point to another
        // place.
        QCOMPARE(outcome.items.value("E/%2E%2E"), ignoreText);
        QCOMPARE(outcome.items.value("E/a%2Fb"), ignoreText);
        QCOMPARE(outcome.itemPtrs.value("E/a%2Fb")->_status, SyncFileItem::NormalError);
        // The folder E, the accepted file and the two refused ones.
        QCOMPARE(outcome.items.size(), 4);
    }

    // A listing that cannot be read fails the run with where and what was wrong.
    void testUnreadableListingSaysWhy_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("expected");
        QTest::newRow("href outside the folder") << "outside" << "Line 1: the entry \"/elsewhere/evil\" is not inside";
        QTest::newRow("absolute hrefs") << "absolute" << "Line 1: the entry \"http://";
        // The column depends on the length of the server's path and of the body, so the expected
        // text stops before the number.
        QTest::newRow("truncated body") << "truncated" << "Line 1, column ";
    }
    void testUnreadableListingSaysWhy()
    {
        QFETCH(QString, kind);
        QFETCH(QString, expected);
        DiscoveryHarness h;
        QVERIFY(h.isReady());
        const QByteArray dav = h.server().davPath("alice").toUtf8();
        QByteArray body = multistatus(dav, { dav + "a", dav + "b" });
        // Each kind spoils the listing in one way: a child outside the folder, hrefs with scheme
        // and host where a path is expected, or a body that has lost its last third and so ends
        // inside the XML.
        if (kind == QLatin1String("outside"))
            body = multistatus(dav, { "/elsewhere/evil" });
        else if (kind == QLatin1String("absolute"))
            body = multistatus(h.server().url().toEncoded() + dav, { h.server().url().toEncoded() + dav + "a" });
        else
            body.chop(body.size() / 3);
        // Status and content type are those of a good listing, so the run gets as far as reading
        // the body and fails there, unlike in testListingFailures.
        h.server().addFault(replyWith(QString::fromUtf8(dav), 207, body, "application/xml; charset=utf-8"));

        const auto outcome = h.run();
        QVERIFY2(outcome.fatalError.contains(QStringLiteral("The server's folder listing could not be read: ") + expected),
                 qPrintable(outcome.fatalError));
        if (kind == QLatin1String("truncated"))
            QVERIFY2(outcome.fatalError.contains(QStringLiteral("Premature end of document")), qPrintable(outcome.fatalError));
    }

    void testLocalListing()
    {
        DiscoveryHarness h;
        QVERIFY(h.isReady());
        h.makeLocalDir(QStringLiteral("D"));
        h.writeLocal(QStringLiteral("D/plain"));
        // The byte 0xff occurs in no valid UTF-8 text. The name is put together as bytes and
        // created with open(), because a QString could not carry it to the disk unchanged.
        const QByteArray badName = QFile::encodeName(h.localPath() + "D/") + "bad\xff" + "name";
        const int fd = ::open(badName.constData(), O_CREAT | O_WRONLY, 0644);
        QVERIFY(fd >= 0);
        ::close(fd);
        // QTemporaryDir cannot remove a name it cannot decode.
        const auto removeBadName = qScopeGuard([&] { ::unlink(badName.constData()); });
        QVERIFY(QFile::link(h.localPath() + "D/plain", h.localPath() + "D/link"));
        // Listening creates the socket file. The server object has to live until the run is over,
        // since closing it removes the file again.
        QLocalServer socketFile;
        QVERIFY(socketFile.listen(h.localPath() + "D/socket"));

        const auto outcome = h.run();
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.items.value("D/plain"), QStringLiteral("FSWALK_INSTRUCTION_NEW Up ItemTypeFile"));
        QCOMPARE(outcome.items.value("D/link"), ignoreText);
        QCOMPARE(outcome.itemPtrs.value("D/link")->_errorString, QStringLiteral("Symbolic links are not supported in syncing."));
        QCOMPARE(outcome.items.value("D/socket"), ignoreText);
        QCOMPARE(outcome.itemPtrs.value("D/socket")->_errorString, QStringLiteral("Sockets are not supported in syncing."));
        // The test cannot spell the name as it looks after decoding, so it searches for the part
        // that stays readable. Without a match value(0) is an empty string, and the next check
        // fails instead of reading past the list.
        const QString bad = outcome.items.keys().filter(QStringLiteral("bad")).value(0);
        QVERIFY2(bad.startsWith(QStringLiteral("D/bad")), qPrintable(bad));
        QCOMPARE(outcome.itemPtrs.value(bad)->_errorString, QStringLiteral("Filename encoding is not valid"));
        QCOMPARE(outcome.itemPtrs.value(bad)->_status, SyncFileItem::NormalError);
        // Ignored children keep their folder; nothing below it is removed.
        QCOMPARE(outcome.items.value("D"), QStringLiteral("FSWALK_INSTRUCTION_NEW Up ItemTypeDirectory"));
    }

    void testUnreadableLocalFolder()
    {
        // The superuser can read a folder without any permissions, so the case cannot be set up.
        if (::geteuid() == 0)
            QSKIP("permissions do not bind the superuser");
        DiscoveryHarness h;
        QVERIFY(h.isReady());
        h.writeLocal(QStringLiteral("locked/f"));
        h.writeLocal(QStringLiteral("other"));
        QFile::setPermissions(h.localPath() + "locked", QFileDevice::Permissions());
        const auto outcome = h.run();
        // Given back right after the run and before the checks: a failing check returns at once,
        // and the temporary folder could then not be cleaned up.
        QFile::setPermissions(h.localPath() + "locked", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.itemPtrs.value("locked")->_instruction, FsWalkEnums::FSWALK_INSTRUCTION_IGNORE);
        QCOMPARE(outcome.itemPtrs.value("locked")->_errorString, QStringLiteral("Directory not accessible on client, permission denied"));
        // One unreadable folder must not stop its neighbours from being walked.
        QVERIFY(outcome.items.contains("other"));
    }

    void testExclusionMessages_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("status");

        QTest::newRow("ignore list") << "x.tmp" << "File is listed on the ignore list." << int(SyncFileItem::NoStatus);
        QTest::newRow("hidden") << ".hidden" << "File/Folder is ignored because it's hidden." << int(SyncFileItem::NoStatus);
        // The pattern set in the test also matches the colon and the final period. These rows make
        // sure that the more exact message wins over the general one of the "server pattern" row.
        QTest::newRow("colon") << "a:b" << "File names containing the character \":\" are not supported on this file system."
                               << int(SyncFileItem::FileNameInvalid);
        QTest::newRow("period") << "dot." << "File names ending with a period are not supported on this file system."
                                << int(SyncFileItem::FileNameInvalid);
        QTest::newRow("server pattern") << "forbidden" << "File name contains at least one invalid character"
                                        << int(SyncFileItem::FileNameInvalid);
        QTest::newRow("trailing space") << "t " << "Filename contains trailing spaces." << int(SyncFileItem::FileNameInvalid);
        QTest::newRow("leading space") << " l" << "Filename contains leading spaces." << int(SyncFileItem::FileNameInvalid);
        QTest::newRow("both spaces") << " b " << "Filename contains leading and trailing spaces." << int(SyncFileItem::FileNameInvalid);
        QTest::newRow("conflict copy") << "a (conflicted copy 2026-01-01 000000).txt"
                                       << "Conflict: Server version downloaded, local copy renamed and not uploaded."
                                       << int(SyncFileItem::Conflict);
        QTest::newRow("server blacklist") << "refused.txt" << "The filename is blacklisted on the server." << int(SyncFileItem::NoStatus);
        QTest::newRow("cannot encode") << "\xe6\x97\xa5" << "The filename cannot be encoded on your file system." << int(SyncFileItem::NoStatus);
        // An empty message marks the accepted case. Compare the "leading space" row: the same kind
        // of name is refused there, because its path is not on the list of allowed ones.
        QTest::newRow("accepted leading space") << " ok" << "" << 0;
        // 128 characters, but 256 bytes once encoded: too long for the local file system.
        QTest::newRow("too long in UTF-8") << QString(128, QChar(0xe9)) << "Filename is too long." << int(SyncFileItem::FileNameInvalid);
    }

    void testExclusionMessages()
    {
        QFETCH(QString, name);
        QFETCH(QString, message);
        QFETCH(int, status);

        DiscoveryHarness h;
        QVERIFY(h.isReady());
        // Only a server name can be outside the local encoding; local names come from it.
        const bool otherEncoding = QTest::currentDataTag() == QByteArray("cannot encode");
        // The overlong name also has to come from the server, because the local file system would
        // not let the test create it.
        const bool fromServer = otherEncoding || QTest::currentDataTag() == QByteArray("too long in UTF-8");
        if (fromServer)
            h.writeRemote(name);
        else
            h.writeLocal(name);
        // The exclusions are set first and then reloaded, so that they are in force when the run
        // starts.
        h.excludes().setExcludeConflictFiles(true);
        h.excludes().addManualExclude(QStringLiteral("*.tmp"));
        h.excludes().reloadExcludeFiles();
        // Kept so that it can be put back. The switch to ISO-8859-1 comes after the files are
        // written, so the set-up still uses the real encoding and just the run sees the narrower
        // one.
        QTextCodec *utf8 = QTextCodec::codecForLocale();
        if (otherEncoding)
            QTextCodec::setCodecForLocale(QTextCodec::codecForName("ISO-8859-1"));
        const auto outcome = h.run([&](DiscoveryPhase &phase) {
            phase._ignoreHiddenFiles = true;
            // Three alternatives: a colon anywhere, the word "forbidden", or a period at the end
            // of the name.
            phase._invalidFilenameRx = QRegularExpression(QStringLiteral("[:]|forbidden|\\.$"));
            phase._serverBlacklistedFiles = QStringList { "refused.txt" };
            // This list holds full local paths, not paths relative to the sync folder, hence the
            // prefix.
            phase._leadingAndTrailingSpacesFilesAllowed = QStringList { h.localPath() + " ok" };
        });
        // The codec is global to the process. It is restored before the checks, since a failing
        // one returns and would leave the wrong encoding to all later tests.
        QTextCodec::setCodecForLocale(utf8);

        QVERIFY(outcome.finished);
        if (message.isEmpty()) {
            QCOMPARE(outcome.items.value(name), QStringLiteral("FSWALK_INSTRUCTION_NEW Up ItemTypeFile"));
            return;
        }
        // Looked up by message: under another locale the name reads back differently.
        QCOMPARE(outcome.itemPtrs.size(), 1);
        const SyncFileItemPtr item = outcome.itemPtrs.first();
        QCOMPARE(DiscoveryHarness::describe(*item), ignoreText);
        QCOMPARE(item->_errorString, message);
        QCOMPARE(int(item->_status), status);
    }

    void testCaseClashCopy_data()
    {
        QTest::addColumn<bool>("record");
        QTest::addColumn<QStringList>("serverNames");
        QTest::addColumn<bool>("removed");
        QTest::addColumn<bool>("anotherSync");
        // Without a record nothing tells which file the copy belongs to, so it is kept even though
        // the server has neither name.
        QTest::newRow("no record keeps the copy") << false << QStringList() << false << false;
        QTest::newRow("original gone") << true << QStringList() << true << false;
        // The copy stays while both spellings are on the server. In the next row one is left, so
        // the copy goes, and another sync is asked for; with no spelling left, as in the row
        // above, none is needed.
        QTest::newRow("clash persists") << true << QStringList { "Doc.txt", "doc.txt" } << false << false;
        QTest::newRow("clash resolved") << true << QStringList { "Doc.txt" } << true << true;
    }

    void testCaseClashCopy()
    {
        QFETCH(bool, record);
        QFETCH(QStringList, serverNames);
        QFETCH(bool, removed);
        QFETCH(bool, anotherSync);

        DiscoveryHarness h;
        QVERIFY(h.isReady());
        h.excludes().setExcludeConflictFiles(true);
        h.excludes().reloadExcludeFiles();
        // The fixed time makes the name of the copy the same in every run.
        const QString copy = Utility::makeCaseClashConflictFileName(QStringLiteral("doc.txt"), QDateTime::fromSecsSinceEpoch(0, Qt::UTC));
        h.writeLocal(copy);
        for (const QString &name : serverNames)
            h.writeRemote(name);
        if (record) {
            ConflictRecord clash;
            clash.path = copy.toUtf8();
            // The record names the other spelling, "Doc.txt", while the copy was made from
            // "doc.txt". These two names are what the rows put on the server or leave out.
            clash.initialBasePath = "Doc.txt";
            h.journal().setCaseConflictRecord(clash);
        }

        const auto outcome = h.run();
        QVERIFY(outcome.finished);
        const SyncFileItemPtr item = outcome.itemPtrs.value(copy);
        QVERIFY(item);
        if (removed) {
            // Direction Down means that the local copy is deleted; the server never had it.
            QCOMPARE(DiscoveryHarness::describe(*item), QStringLiteral("FSWALK_INSTRUCTION_REMOVE Down ItemTypeSkip"));
        } else {
            QCOMPARE(DiscoveryHarness::describe(*item), ignoreText);
            QCOMPARE(item->_errorString, QStringLiteral("Case Clash Conflict: Server file downloaded and renamed to avoid clash."));
            QCOMPARE(item->_status, SyncFileItem::FileNameClash);
        }
        // Asked for just in the resolved case, where a spelling remains on the server that had no
        // free place locally while the copy was there.
        QCOMPARE(outcome.anotherSyncNeeded, anotherSync);
    }

    void testSpaceNameKnownToServerSyncs()
    {
        DiscoveryHarness h;
        QVERIFY(h.isReady());
        // The counterpart of the "trailing space" row in testExclusionMessages: there the same
        // name exists just locally and is refused. Once the server has it, it is downloaded like
        // any other.
        h.writeRemote(QStringLiteral("t "), "x", 1000);
        const auto outcome = h.run();
        QCOMPARE(outcome.items.value("t "), QStringLiteral("FSWALK_INSTRUCTION_NEW Down ItemTypeFile"));
    }

    void testHostilePatternIsBounded()
    {
        DiscoveryHarness h;
        QVERIFY(h.isReady());
        const QString name = QString(60, QLatin1Char('a'));
        h.writeLocal(name);
        QElapsedTimer timer;
        timer.start();
        // The pattern can never match, as nothing follows the end of the name. Sixty letters can
        // be split among the nested repeats in 2^59 ways, so trying them all would not end in any
        // useful time.
        const auto outcome = h.run([](DiscoveryPhase &phase) { phase._invalidFilenameRx = QRegularExpression(QStringLiteral("(a+)+$b")); });
        QVERIFY(outcome.finished);
        QVERIFY(timer.elapsed() < 5000);
        // A pattern that gives no match must not cost the user the file: the name counts as
        // accepted.
        QCOMPARE(outcome.items.value(name), QStringLiteral("FSWALK_INSTRUCTION_NEW Up ItemTypeFile"));
    }

    void testSelectiveSyncList_data()
    {
        QTest::addColumn<QStringList>("list");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("listed");
        // Entries end in a slash, and that is what keeps "A/BC" apart from "A/B". The path asked
        // about comes without one, and the folder itself still has to count as listed.
        const QStringList ab { "A/B/" };
        QTest::newRow("root entry") << QStringList { "/" } << "any/thing" << true;
        QTest::newRow("folder itself") << ab << "A/B" << true;
        QTest::newRow("below") << ab << "A/B/c" << true;
        QTest::newRow("longer sibling") << ab << "A/BC" << false;
        QTest::newRow("parent") << ab << "A" << false;
        QTest::newRow("empty list") << QStringList() << "A" << false;
    }

    void testSelectiveSyncList()
    {
        QFETCH(QStringList, list);
        QFETCH(QString, path);
        QFETCH(bool, listed);
        // The list can be asked without a run, so neither server nor harness is needed here.
        DiscoveryPhase phase;
        phase.setSelectiveSyncBlackList(list);
        QCOMPARE(phase.isInSelectiveSyncBlackList(path), listed);
    }

    void testBlockListedFolder()
    {
        DiscoveryHarness h;
        QVERIFY(h.isReady());
        h.writeRemote(QStringLiteral("A/B/f"), "x", 1000);
        // The name begins with that of the blocked folder, so a plain prefix comparison without
        // the slash would wrongly block this one as well.
        h.writeRemote(QStringLiteral("A/BC/f"), "x", 1000);
        h.writeLocal(QStringLiteral("A/B/local"));
        const auto outcome = h.run([](DiscoveryPhase &phase) { phase.setSelectiveSyncBlackList({ "A/B/" }); });
        QVERIFY(outcome.finished);
        QVERIFY(!outcome.items.contains("A/B/f"));
        QVERIFY(outcome.items.contains("A/BC/f"));
        // A blocked local folder that the journal never knew is kept, and not walked.
        QCOMPARE(outcome.itemPtrs.value("A/B")->_instruction, FsWalkEnums::FSWALK_INSTRUCTION_IGNORE);
        QCOMPARE(outcome.itemPtrs.value("A/B")->_status, SyncFileItem::FileIgnored);
        // The local file is left where it is and not reported. Uploading it would fill a folder
        // that the user chose not to sync.
        QVERIFY(!outcome.items.contains("A/B/local"));
    }

    void testNewBigFolder_data()
    {
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<bool>("heldBack");
        // The folder holds 10 bytes. Zero is a real limit that everything exceeds, while a
        // negative value switches the check off; of the other two, 1000 lets the folder through
        // and 3 holds it back.
        QTest::newRow("limit 0 holds every new folder") << qint64(0) << true;
        QTest::newRow("negative limit holds none") << qint64(-1) << false;
        QTest::newRow("below the limit") << qint64(1000) << false;
        QTest::newRow("above the limit") << qint64(3) << true;
    }

    void testNewBigFolder()
    {
        QFETCH(qint64, limit);
        QFETCH(bool, heldBack);
        DiscoveryHarness h;
        QVERIFY(h.isReady());
        h.writeRemote(QStringLiteral("Big/f"), "0123456789", 1000);
        QStringList bigFolders;
        const auto outcome = h.run([&](DiscoveryPhase &phase) {
            phase._syncOptions._newBigFolderSizeLimit = limit;
            // The list is caught by reference, which is fine because it outlives the run that
            // sends the signal.
            QObject::connect(&phase, &DiscoveryPhase::newBigFolder, [&](const QString &f, bool) { bigFolders << f; });
        });
        QVERIFY(outcome.finished);
        QCOMPARE(bigFolders, heldBack ? QStringList { "Big" } : QStringList());
        // A folder held back appears neither itself nor with its content; the signal is the one
        // trace of it.
        QCOMPARE(outcome.items.contains("Big"), !heldBack);
        QCOMPARE(outcome.items.contains("Big/f"), !heldBack);
    }

    void testExternalStorage()
    {
        DiscoveryHarness h;
        QVERIFY(h.isReady());
        h.writeRemote(QStringLiteral("P/Ext/f"), "x", 1000);
        // Nothing but these permissions, with their M, sets the folder apart, so the external flag
        // checked below has to come from them.
        h.remote().find(QStringLiteral("P/Ext"))->permissions = "RDNVCKM";
        QList<QPair<QString, bool>> held;
        const auto outcome = h.run([&](DiscoveryPhase &phase) {
            phase._syncOptions._confirmExternalStorage = true;
            phase.setSelectiveSyncWhiteList({ "P/" }); // a listed parent does not let it through
            QObject::connect(&phase, &DiscoveryPhase::newBigFolder, [&](const QString &f, bool ext) { held.append({ f, ext }); });
        });
        QVERIFY(outcome.finished);
        // The true says that the folder was held back as external storage and not for its size. P
        // itself is not external, so it is not announced.
        QCOMPARE(held, (QList<QPair<QString, bool>> { { "P/Ext", true } }));
        QVERIFY(!outcome.items.contains("P/Ext"));
    }

    void testFailingSubfoldersStayWithinLimit()
    {
        DiscoveryHarness h;
        QVERIFY(h.isReady());
        h.writeRemote(QStringLiteral("a.txt"));
        for (int i = 0; i < 10; ++i) {
            const QString dir = QStringLiteral("d%1").arg(i);
            h.writeRemote(dir + "/f");
            h.writeLocal(dir + "/f");
            // Each folder exists on both sides, so two listings are started for it, and the
            // server's one fails.
            h.server().addFault(replyWith(h.server().davPath("alice") + dir, 404, "", "text/plain"));
        }

        // Once the root is processed, the local listings of the subfolders wait behind a gate,
        // so every failing server listing ends its job while the local one is still out.
        QThreadPool *pool = QThreadPool::globalInstance();
        const int threads = pool->maxThreadCount();
        // With a single thread, one waiting task is enough to hold up all the local listings
        // queued behind it.
        pool->setMaxThreadCount(1);
        QSemaphore gate;
        // Nothing else opens the gate, so the run has to finish while the local listings are still
        // stuck. The order counts: open the gate, let the pool run empty, then restore the thread
        // count. The guard is declared after the semaphore and so runs before the semaphore is
        // destroyed, which the waiting tasks still use.
        const auto openGate = qScopeGuard([&] {
            gate.release();
            pool->waitForDone();
            pool->setMaxThreadCount(threads);
        });

        const auto outcome = h.run([&](DiscoveryPhase &phase) {
            phase._syncOptions._parallelJobs = 2;
            // a.txt is reported while the root is being processed. The root's own local listing is
            // done by then, and the blocking task gets into the pool ahead of those of the
            // subfolders.
            QObject::connect(&phase, &DiscoveryPhase::itemDiscovered, [&](const SyncFileItemPtr &item) {
                if (item->_file == QLatin1String("a.txt"))
                    pool->start([&gate] { gate.acquire(); });
            });
        });
        QVERIFY(outcome.finished);
        // Ten folders against a limit of two. If a job gave back its slot twice, once for the
        // failure and once at its end, the count would drop too far and more than two listings
        // could run together.
        QVERIFY2(outcome.maxActiveListings <= 2, QByteArray::number(outcome.maxActiveListings).constData());
        QCOMPARE(outcome.activeListingsAtEnd, 0);
        for (int i = 0; i < 10; ++i)
            QCOMPARE(outcome.itemPtrs.value(QStringLiteral("d%1").arg(i))->_instruction, FsWalkEnums::FSWALK_INSTRUCTION_IGNORE);
    }

    void testNoParallelismStillRuns()
    {
        DiscoveryHarness h;
        QVERIFY(h.isReady());
        h.writeRemote(QStringLiteral("a/b/f"), "x", 1000);
        h.writeLocal(QStringLiteral("a/b/g"));
        // A limit of 0 must not mean that nothing ever starts: one listing at a time is still
        // allowed, as the maximum of 1 below shows.
        const auto outcome = h.run([](DiscoveryPhase &phase) { phase._syncOptions._parallelJobs = 0; });
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.maxActiveListings, 1);
        QVERIFY(outcome.items.contains("a/b/f"));
        QVERIFY(outcome.items.contains("a/b/g"));
    }

    void testEncryptedFolderWithoutKeysIsSkipped()
    {
        DiscoveryHarness h;
        QVERIFY(h.isReady());
        // The server offers encryption, but the run is given no keys, unlike in
        // testHostileDecryptedNames.
        h.account()->setCapabilities({ { QStringLiteral("end-to-end-encryption"), QVariantMap { { QStringLiteral("enabled"), true }, { QStringLiteral("api-version"), QStringLiteral("1.1") } } } });
        h.writeRemote(QStringLiteral("E/5f3a"), "cipher", 1000);
        h.remote().find(QStringLiteral("E"))->encrypted = true;
        h.writeLocal(QStringLiteral("E/plain.txt"));
        // The journal knows both as synced. Without the keys the server's listing shows just the
        // encrypted names, and plain.txt would look deleted there.
        h.recordSynced(QStringLiteral("E"));
        h.recordSynced(QStringLiteral("E/plain.txt"));
        h.writeRemote(QStringLiteral("E/a9c1"), "cipher"); // changed since
        const auto outcome = h.run();
        QVERIFY(outcome.finished);
        // It waits for the keys: nothing to do for it or below it, and the run says so.
        QVERIFY(!outcome.items.contains("E"));
        QVERIFY(!outcome.items.contains("E/plain.txt"));
        QCOMPARE(outcome.foldersWaitingForKeys, QStringList{QStringLiteral("E")});
    }

    void testAdjustRenamedPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("adjusted");
        // Both renames apply to "A/B/f". The nearer parent has to win, giving "Y/f"; going by the
        // outer one would give "X/B/f", a place the file never moved to.
        QTest::newRow("deepest parent wins") << "A/B/f" << "Y/f";
        QTest::newRow("outer parent") << "A/C/f" << "X/C/f";
        // Just the parents of a path are looked up, so a folder that was itself renamed keeps its
        // name here.
        QTest::newRow("the path itself") << "A" << "A";
    }

    void testAdjustRenamedPath()
    {
        QFETCH(QString, path);
        QFETCH(QString, adjusted);
        QCOMPARE(adjustRenamedPath({ { "A", "X" }, { "A/B", "Y" } }, path), adjusted);
    }
};

QTEST_GUILESS_MAIN(TestDiscovery)
#include "testdiscovery.moc"
