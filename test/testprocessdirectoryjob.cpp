// SPDX-License-Identifier: GPL-2.0-or-later
// What discovery decides for each name: a journal, a local tree and a server tree go in,
// the discovered items come out.
#include "checksums.h"
#include "computechecksum.h"
#include "discoveryharness.h"
#include "fswalk_file_stat.h"
#include "fswalk_vio_local.h"
#include "logger.h"
#include "processdirectoryjob.h"
#include "vfs.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <unistd.h>

using namespace SKV;
using namespace SKV::Test;

namespace {

using Setup = std::function<void(DiscoveryHarness &)>;

// Used both by SuffixVfs and by the rows that build placeholder names: the server's "n" is
// "n.vantora" locally.
const QString suffix = QStringLiteral(".vantora");

// Placeholders carry a file-name suffix; the folder's pin state leaves new files virtual.
class SuffixVfs : public VfsOff
{
public:
    Mode mode() const override { return WithSuffix; }
    QString fileSuffix() const override { return suffix; }
    bool isDehydratedPlaceholder(const QString &filePath) override { return filePath.endsWith(suffix); }
    // Changes the type of plain files with the suffix and returns true for them. A folder whose
    // name ends in the suffix keeps its type, and false tells the caller that nothing was changed.
    bool statTypeVirtualFile(fswalk_file_stat_s *entry, const QByteArray *) override
    {
        if (entry->type != FsWalkEnums::ItemTypeFile || !entry->path.endsWith(suffix.toUtf8()))
            return false;
        entry->type = FsWalkEnums::ItemTypeVirtualFile;
        return true;
    }
    Optional<PinState> pinState(const QString &) override { return PinState::Unspecified; }
};

// How the "Processing" line has always quoted a name: per UTF-16 unit, escaping what does not print.
QString quotedText(const QString &text)
{
    QString out = QStringLiteral("\"");
    for (const QChar c : text) {
        const ushort u = c.unicode();
        // Quotes and backslashes are printable, so they need their own branch ahead of the general
        // test, or the closing quote would be ambiguous.
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            out += QStringLiteral("\\") + c;
        else if (u == '\n' || u == '\r' || u == '\t')
            out += QStringLiteral("\\") + QLatin1Char(u == '\n' ? 'n' : u == '\r' ? 'r' : 't');
        else if (u < 0x20 || !c.isPrint())
            out += QStringLiteral("\\u%1").arg(u, 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out + QLatin1Char('"');
}

// ... and bytes: only printable ASCII as it is.
QString quotedBytes(const QByteArray &bytes)
{
    QString out = QStringLiteral("\"");
    for (const char byte : bytes) {
        // Where char is signed, a byte such as 0xc3 is negative. The cast makes the range test and
        // the hex output work on 195 instead.
        const uchar u = uchar(byte);
        // Unlike quotedText there are no short forms for tab or newline: a newline byte comes out
        // as \x0a.
        if (byte == '"' || byte == '\\')
            out += QStringLiteral("\\") + QLatin1Char(byte);
        else if (u >= 0x20 && u < 0x7f)
            out += QLatin1Char(byte);
        else
            out += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
    }
    return out + QLatin1Char('"');
}

// "SYNC Down File -> b" for FSWALK_INSTRUCTION_SYNC, SyncFileItem::Down, ItemTypeFile.
QString brief(const QString &description)
{
    // remove() edits the string in place, so it works on a copy of the caller's text.
    QString text = description;
    return text.remove(QStringLiteral("FSWALK_INSTRUCTION_")).remove(QStringLiteral("ItemType"));
}

// Each expectation is "path=brief description"; "path=" asks for no item at that path.
void compareItems(const DiscoveryHarness::Outcome &outcome, const QStringList &expected)
{
    // Checks the named paths and no others. An additional item passes unnoticed unless the row
    // lists its path with nothing behind the equals sign.
    for (const QString &line : expected) {
        // Splits at the first equals sign: "f=SYNC Down File" gives the path "f" and the wanted
        // text "SYNC Down File". A path in these rows therefore cannot contain an equals sign
        // itself.
        const int eq = line.indexOf(QLatin1Char('='));
        const QString path = line.left(eq);
        const QString want = line.mid(eq + 1);
        // A path without an item yields an empty string, which is what "path=" compares against.
        const QString got = outcome.items.contains(path) ? brief(outcome.items.value(path)) : QString();
        QVERIFY2(got == want, qPrintable(QStringLiteral("%1: got \"%2\", want \"%3\"").arg(path, got, want)));
    }
}

// Deletes on disk and leaves the journal record in place. That leftover record is how discovery
// can tell a local deletion from a file that was never there.
void removeLocal(DiscoveryHarness &h, const QString &path)
{
    const QString full = h.localPath() + path;
    if (QFileInfo(full).isDir())
        QDir(full).removeRecursively();
    else
        QFile::remove(full);
}

// A rename within one file system keeps inode, size and time, which is what the local rename rows
// build on. The journal still knows the old path.
void renameLocal(DiscoveryHarness &h, const QString &from, const QString &to)
{
    // QFile::rename does not create folders, so the target's parent is made first. For a parent
    // that exists this changes nothing.
    QDir().mkpath(QFileInfo(h.localPath() + to).path());
    QVERIFY(QFile::rename(h.localPath() + from, h.localPath() + to));
}

void moveRemote(DiscoveryHarness &h, const QString &from, const QString &to)
{
    bool replaced = false;
    FileTree::Error error = FileTree::Error::None;
    // The outcome comes back through the error argument. Checking it keeps a row from running
    // against a server tree in which nothing moved.
    h.remote().move(from, to, false, &replaced, &error);
    QCOMPARE(error, FileTree::Error::None);
}

// Changes one record by reading it, applying the callback and writing it back. The path must have
// a record already.
void updateRecord(DiscoveryHarness &h, const QString &path, const std::function<void(SyncJournalFileRecord &)> &change)
{
    SyncJournalFileRecord record;
    // Both tests are needed: getFileRecord also returns true when there is no such record and then
    // leaves an invalid one, as testStaleRecordIsDropped shows.
    QVERIFY(h.journal().getFileRecord(path, &record) && record.isValid());
    change(record);
    QVERIFY(h.journal().setFileRecord(record));
}

// A listing of the root whose children are given as their property XML.
QByteArray listing(const QByteArray &davPath, const QList<QPair<QByteArray, QByteArray>> &children)
{
    // Declares the three namespace prefixes that the property snippets use. A snippet with another
    // prefix would make the XML invalid.
    QByteArray body = "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\" xmlns:sk=\"http://skarvel.org/ns\""
                      " xmlns:cv=\"http://corvane.org/ns\">";
    // Appends one response to the body, which it captures by reference. Names and properties go in
    // as they are, so callers have to pass text that is already valid XML.
    auto response = [&](const QByteArray &href, const QByteArray &props) {
        body += "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop>" + props
            + "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
    };
    // The folder itself comes first, followed by its children, as in a PROPFIND of depth 1.
    response(davPath, "<d:resourcetype><d:collection/></d:resourcetype><d:getetag>\"root\"</d:getetag>"
                      "<sk:permissions>RDNVCK</sk:permissions>");
    // The child name is put straight behind the folder's path, so davPath has to end in a slash.
    for (const auto &child : children)
        response(davPath + child.first, child.second);
    return body + "</d:multistatus>";
}

// An entry with size, time, etag, id and permissions, enough to be accepted as a new file.
// testServerLocks appends lock properties to it, and testMissingServerData sets it beside an entry
// that lacks some of these.
const QByteArray completeFileProps = "<d:resourcetype/><d:getcontentlength>1</d:getcontentlength>"
                                     "<d:getlastmodified>Sun, 13 Dec 2026 10:00:00 GMT</d:getlastmodified>"
                                     "<d:getetag>\"e1\"</d:getetag><sk:id>00000042vantora</sk:id>"
                                     "<sk:permissions>RGDNVW</sk:permissions>";

// Registers the fixed listing as the answer to a PROPFIND of the root. Call it before run(), since
// the server's own tree does not contain these entries.
void serveRootListing(DiscoveryHarness &h, const QList<QPair<QByteArray, QByteArray>> &children)
{
    const QByteArray dav = h.server().davPath(QStringLiteral("alice")).toUtf8();
    ServerFault fault;
    fault.method = "PROPFIND";
    fault.path = QString::fromUtf8(dav);
    fault.status = 207;
    fault.body = listing(dav, children);
    fault.headers = { { "Content-Type", "application/xml; charset=utf-8" } };
    h.server().addFault(fault);
}

} // namespace

// QTest needs Setup as a metatype to keep it in a data column and fetch it again. The macro has to
// stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Setup)

class TestProcessDirectoryJob : public QObject
{
    Q_OBJECT

    void addRow(const char *name, bool suffixVfs, const Setup &setup, const QStringList &expected)
    {
        // QTest matches streamed values to columns by position, so this order has to stay the same
        // as in addColumns().
        QTest::newRow(name) << suffixVfs << setup << expected;
    }

    void addColumns()
    {
        QTest::addColumn<bool>("suffixVfs");
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<QStringList>("expected");
    }

    // Shared body of the table tests: set up both trees and the journal, run discovery once,
    // compare the items. The _data function of the calling test must have used addColumns().
    void runRow()
    {
        QFETCH(bool, suffixVfs);
        QFETCH(Setup, setup);
        QFETCH(QStringList, expected);

        // A harness per row, so nothing one row leaves in a tree or the journal reaches the next.
        DiscoveryHarness h;
        QVERIFY(h.isReady());
        setup(h);
        // The callback gets the phase so that it can adjust the options. Rows without the flag
        // keep the virtual file setting the harness provides.
        const auto outcome = h.run([&](DiscoveryPhase &phase) {
            if (suffixVfs)
                phase._syncOptions._vfs = QSharedPointer<Vfs>(new SuffixVfs);
        });
        // Checked before the items, because a run that broke off could lack items for reasons
        // unrelated to the row. The fatal error becomes the failure message.
        QVERIFY2(outcome.finished, qPrintable(outcome.fatalError));
        compareItems(outcome, expected);
    }

private Q_SLOTS:
    void testServerSide_data()
    {
        addColumns();
        // Puts f in sync on both sides and in the journal before the row's own change. The inner
        // lambda copies the row's function, since the rows run after this _data function has
        // returned.
        auto seeded = [](const Setup &then) {
            return Setup([then](DiscoveryHarness &h) {
                h.seedSynced(QStringLiteral("f"));
                then(h);
            });
        };
        // The baseline: with nothing changed after seeding, the item is NONE. The seeded rows
        // below differ from this one by their own change alone.
        addRow("unchanged", false, seeded([](DiscoveryHarness &) {}), { "f=NONE None File" });
        addRow("new on the server", false, [](DiscoveryHarness &h) { h.writeRemote(QStringLiteral("n")); }, { "n=NEW Down File" });
        addRow("etag changed", false, seeded([](DiscoveryHarness &h) { h.writeRemote(QStringLiteral("f"), "yy", 2000); }),
            { "f=SYNC Down File" });
        // The server's new content wins over the local deletion. Compare A4 in testLocalSide_data,
        // where the server copy is unchanged and the deletion goes up.
        addRow("etag changed, deleted locally", false, seeded([](DiscoveryHarness &h) {
            h.writeRemote(QStringLiteral("f"), "yy", 2000);
            removeLocal(h, QStringLiteral("f"));
        }),
            { "f=NEW Down File" });
        // Edits the node in place instead of writing the file again, so the content stays the same
        // and no download is wanted, just new metadata.
        addRow("only the time changed", false, seeded([](DiscoveryHarness &h) { h.remote().find(QStringLiteral("f"))->mtime = 2000; }),
            { "f=UPDATE_METADATA Down File" });
        addRow("permissions changed", false,
            seeded([](DiscoveryHarness &h) { h.remote().find(QStringLiteral("f"))->permissions = "RGDNV"; }),
            { "f=UPDATE_METADATA Down File" });
        addRow("file id changed", false,
            seeded([](DiscoveryHarness &h) { h.remote().find(QStringLiteral("f"))->fileId = "00000999vantora"; }),
            { "f=UPDATE_METADATA Down File" });
        addRow("file became a folder", false, seeded([](DiscoveryHarness &h) {
            h.remote().remove(QStringLiteral("f"));
            h.remote().makePath(QStringLiteral("f"));
        }),
            { "f=TYPE_CHANGE Down Directory" });
        // Neither side changed. The type stored in the journal is by itself enough to ask for the
        // download.
        addRow("placeholder asked for", false, seeded([](DiscoveryHarness &h) {
            updateRecord(h, QStringLiteral("f"), [](SyncJournalFileRecord &r) { r._type = FsWalkEnums::ItemTypeVirtualFileDownload; });
        }),
            { "f=SYNC Down VirtualFileDownload" });
        // The server lists "n" but the item carries the local name "n.vantora". The second
        // expectation makes sure that no item appears under the plain name too.
        addRow("new file becomes a placeholder", true, [](DiscoveryHarness &h) { h.writeRemote(QStringLiteral("n")); },
            { "n.vantora=NEW Down VirtualFile", "n=" });
        // Stays a real file although the same virtual file setting turned "n" into a placeholder
        // in the row above.
        addRow("shortcut files are never placeholders", true, [](DiscoveryHarness &h) { h.writeRemote(QStringLiteral("l.lnk")); },
            { "l.lnk=NEW Down File" });
    }

    void testServerSide() { runRow(); }

    void testLocalSide_data()
    {
        addColumns();
        auto seeded = [](const Setup &then) {
            return Setup([then](DiscoveryHarness &h) {
                h.seedSynced(QStringLiteral("f"));
                then(h);
            });
        };
        // A: nothing local.
        addRow("A4 deleted locally", false, seeded([](DiscoveryHarness &h) { removeLocal(h, QStringLiteral("f")); }),
            { "f=REMOVE Up File" });
        // The record is written by hand because there must be no local file behind it. Etag and id
        // match the server, so this looks like A4 except for the type, and the placeholder is
        // created again instead of the server file being deleted.
        addRow("A3 deleted placeholder comes back", true, [](DiscoveryHarness &h) {
            h.writeRemote(QStringLiteral("p"));
            SyncJournalFileRecord record;
            record._path = "p" + suffix.toUtf8();
            record._type = FsWalkEnums::ItemTypeVirtualFile;
            record._etag = h.remote().find(QStringLiteral("p"))->etag;
            record._fileId = h.remote().find(QStringLiteral("p"))->fileId;
            record._remotePerm = RemotePermissions::fromServerString(QStringLiteral("RGDNVW"));
            record._modtime = 1000;
            record._fileSize = 1;
            QVERIFY(h.journal().setFileRecord(record));
        },
            { "p.vantora=NEW Down VirtualFile" });
        // B: local entry and journal record.
        addRow("B2 new inode", false, seeded([](DiscoveryHarness &h) {
            // Read before the replacement, so the row can prove that its own precondition, a
            // different inode, holds.
            const quint64 before = h.localInode(QStringLiteral("f"));
            // Saved the way editors do: a new file put in place of the old one.
            h.writeLocal(QStringLiteral("f.new"));
            // The plain rename replaces an existing target, which QFile::rename refuses to do.
            // Both files exist until this call, so they cannot share an inode.
            QVERIFY(::rename(QFile::encodeName(h.localPath() + "f.new").constData(), QFile::encodeName(h.localPath() + "f").constData()) == 0);
            QVERIFY(h.localInode(QStringLiteral("f")) != before);
        }),
            { "f=UPDATE_METADATA Down File" });
        addRow("B2 deleted on the server", false, seeded([](DiscoveryHarness &h) { h.remote().remove(QStringLiteral("f")); }),
            { "f=REMOVE Down File" });
        // Adding the suffix by hand asks for the content to be dropped: f becomes f.vantora with
        // the dehydration type, not a deletion plus a new file.
        addRow("B1 file renamed to its placeholder name", true, seeded([](DiscoveryHarness &h) {
            renameLocal(h, QStringLiteral("f"), QStringLiteral("f") + suffix);
        }),
            { "f.vantora=SYNC Down VirtualFileDehydration -> f.vantora" });
        // The reverse of B1: the journal knows the placeholder p.vantora, while the disk has it as
        // p. Taking the suffix away asks for the content, so the item is a download.
        addRow("B3 placeholder renamed to drop its suffix", true, [](DiscoveryHarness &h) {
            h.writeRemote(QStringLiteral("p"), "content");
            h.writeLocal(QStringLiteral("p"), "-", 1000);
            SyncJournalFileRecord record;
            record._path = "p" + suffix.toUtf8();
            record._type = FsWalkEnums::ItemTypeVirtualFile;
            record._etag = h.remote().find(QStringLiteral("p"))->etag;
            record._fileId = h.remote().find(QStringLiteral("p"))->fileId;
            record._remotePerm = RemotePermissions::fromServerString(QStringLiteral("RGDNVW"));
            record._modtime = 1000;
            record._fileSize = 7;
            // Ties the local file p to the record of p.vantora, so the inode can be read only
            // after writeLocal has created the file. The size 7 above is the length of "content".
            record._inode = h.localInode(QStringLiteral("p"));
            QVERIFY(h.journal().setFileRecord(record));
        },
            { "p=SYNC Down VirtualFileDownload" });
        // Six bytes at time 2000 against seven bytes at time 3000, so the two versions cannot pass
        // as equal. testConflicts covers the case where they are.
        addRow("B4 changed on both sides", false, seeded([](DiscoveryHarness &h) {
            h.writeRemote(QStringLiteral("f"), "server", 2000);
            h.writeLocal(QStringLiteral("f"), "local!!", 3000);
        }),
            { "f=CONFLICT None File" });
        addRow("B5 file replaced by a folder", false, seeded([](DiscoveryHarness &h) {
            removeLocal(h, QStringLiteral("f"));
            h.makeLocalDir(QStringLiteral("f"));
        }),
            { "f=TYPE_CHANGE Up Directory" });
        addRow("B7 edited locally", false, seeded([](DiscoveryHarness &h) { h.writeLocal(QStringLiteral("f"), "edited", 2000); }),
            { "f=SYNC Up File" });
        // The edit outweighs the server's deletion. The file goes up as NEW and not SYNC, since
        // the server has nothing left to update.
        addRow("B7 edited locally, deleted on the server", false, seeded([](DiscoveryHarness &h) {
            h.writeLocal(QStringLiteral("f"), "edited", 2000);
            h.remote().remove(QStringLiteral("f"));
        }),
            { "f=NEW Up File" });
        // C: local entry without journal record.
        addRow("C1 placeholder of a new server file", true, [](DiscoveryHarness &h) {
            h.writeRemote(QStringLiteral("n"));
            h.writeLocal(QStringLiteral("n") + suffix, QByteArray(1, Vfs::placeholderContent));
        },
            { "n.vantora=UPDATE_METADATA Down VirtualFile" });
        // Content, size and time agree on both sides, so a journal entry is enough and nothing is
        // transferred.
        addRow("C2 new on both sides, equal", false, [](DiscoveryHarness &h) {
            h.writeRemote(QStringLiteral("n"), "same", 1000);
            h.writeLocal(QStringLiteral("n"), "same", 1000);
        },
            { "n=UPDATE_METADATA Down File" });
        // The times are equal but the sizes are not, 6 against 5 bytes, and that is enough for a
        // conflict.
        addRow("C2 new on both sides, different", false, [](DiscoveryHarness &h) {
            h.writeRemote(QStringLiteral("n"), "server", 1000);
            h.writeLocal(QStringLiteral("n"), "local", 1000);
        },
            { "n=CONFLICT None File" });
        addRow("C3 new locally", false, [](DiscoveryHarness &h) { h.writeLocal(QStringLiteral("n")); }, { "n=NEW Up File" });
        // With no server file and no record there is no content to fetch, so the placeholder is
        // removed locally and must not be uploaded as a file.
        addRow("C3 placeholder without anything behind it is wiped", true,
            [](DiscoveryHarness &h) { h.writeLocal(QStringLiteral("n") + suffix, QByteArray(1, Vfs::placeholderContent)); },
            { "n.vantora=REMOVE Down VirtualFile" });
    }

    void testLocalSide() { runRow(); }

    // Local side not listed: the journal stands in for it.
    void testUnlistedLocalFolder()
    {
        DiscoveryHarness h;
        QVERIFY(h.isReady());
        h.seedSynced(QStringLiteral("d/a"));
        h.seedSynced(QStringLiteral("d/gone"));
        // The local d/gone stays on disk. Its removal has to be concluded from the journal and the
        // server alone.
        h.remote().remove(QStringLiteral("d/gone"));
        const auto outcome = h.run([](DiscoveryPhase &phase) {
            // Just the root, whose path is empty, is listed on disk. For "d" this returns false.
            phase._shouldDiscoverLocally = [](const QString &path) { return path.isEmpty(); };
        });
        QVERIFY(outcome.finished);
        compareItems(outcome, { "d/gone=REMOVE Down File", "d/a=NONE None File" });
    }

    // A local look that fails for another reason than absence (a mount whose daemon died, an
    // I/O error) decides nothing: no removal, no download below, the item shows the error.
    void testLocalErrorsDecideNothing_data()
    {
        QTest::addColumn<QByteArray>("call");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("errorItem");
        QTest::addColumn<QStringList>("expected");
        // Expected whenever "sub" cannot be read: no items below it, not even for the new server
        // file, while f beside it is handled as usual.
        const QStringList untouched { "sub/a=", "sub/b=", "sub/new=", "f=NONE None File" };
        QTest::newRow("lstat of a folder, not connected") << QByteArray("lstat") << "sub" << int(ENOTCONN) << "sub" << untouched;
        QTest::newRow("lstat of a folder, stale handle") << QByteArray("lstat") << "sub" << int(ESTALE) << "sub" << untouched;
        QTest::newRow("opendir of a folder, I/O error") << QByteArray("opendir") << "sub" << int(EIO) << "sub" << untouched;
        QTest::newRow("readdir of a folder, not connected") << QByteArray("readdir") << "sub" << int(ENOTCONN) << "sub" << untouched;
        // An error on a single file stays with that file. Its neighbours are processed, including
        // the download of sub/new.
        QTest::newRow("lstat of a file, I/O error") << QByteArray("lstat") << "f" << int(EIO) << "f"
                                                    << QStringList { "f=IGNORE None File", "sub/a=NONE None File", "sub/new=NEW Down File" };
        // ENOENT is the one error that means real absence, so the deletion is passed on. The empty
        // errorItem skips the checks of an error item.
        QTest::newRow("lstat of a file that is gone") << QByteArray("lstat") << "f" << int(ENOENT) << QString()
                                                      << QStringList { "f=REMOVE Up File" };
    }

    void testLocalErrorsDecideNothing()
    {
        QFETCH(QByteArray, call);
        QFETCH(QString, path);
        QFETCH(int, error);
        QFETCH(QString, errorItem);
        QFETCH(QStringList, expected);

        DiscoveryHarness h;
        QVERIFY(h.isReady());
        h.seedSynced(QStringLiteral("f"));
        h.seedSynced(QStringLiteral("sub/a"));
        h.seedSynced(QStringLiteral("sub/b"));
        h.writeRemote(QStringLiteral("sub/new"));
        // The hook receives the path as encoded bytes, so the comparison value is encoded in the
        // same way.
        const QByteArray failing = QFile::encodeName(h.localPath() + path);
        // Fails one call on one path: a nonzero result is the errno to report, and 0 lets the call
        // go through. Values are captured by copy, so the hook holds no references to this
        // function's locals.
        fswalk_vio_local_set_fault_hook([=](const QByteArray &p, const char *c) { return p == failing && call == c ? error : 0; });
        const auto outcome = h.run();
        // The hook is global. It is cleared before the first check, because a failing check
        // returns at once and would leave it active for the following tests.
        fswalk_vio_local_set_fault_hook({});

        QVERIFY2(outcome.finished, qPrintable(outcome.fatalError));
        compareItems(outcome, expected);
        if (!errorItem.isEmpty()) {
            const SyncFileItemPtr item = outcome.itemPtrs.value(errorItem);
            QVERIFY(item);
            QCOMPARE(item->_instruction, FsWalkEnums::FSWALK_INSTRUCTION_IGNORE);
            QCOMPARE(item->_status, SyncFileItem::NormalError);
            // The system's own text for the error has to be part of the message, so the user can
            // see why the entry was skipped.
            QVERIFY2(item->_errorString.contains(QString::fromLocal8Bit(strerror(error))), qPrintable(item->_errorString));
        }
        // compareItems looks at named paths only, so this goes through the whole result: unless
        // the error was ENOENT, no item may be a removal.
        for (auto it = outcome.items.cbegin(); it != outcome.items.cend(); ++it)
            QVERIFY2(error == ENOENT || !it.value().contains(QStringLiteral("REMOVE")), qPrintable(it.key() + it.value()));
    }

    void testStaleRecordIsDropped()
    {
        DiscoveryHarness h;
        QVERIFY(h.isReady());
        h.seedSynced(QStringLiteral("s/t"));
        // The folder disappears from both sides and only the journal still knows it. There is
        // nothing to transfer, so the run must give no items and yet clear the record.
        h.remote().remove(QStringLiteral("s"));
        removeLocal(h, QStringLiteral("s"));
        const auto outcome = h.run();
        QVERIFY(outcome.finished);
        QVERIFY(outcome.items.isEmpty());
        SyncJournalFileRecord record;
        QVERIFY(h.journal().getFileRecord(QStringLiteral("s/t"), &record));
        // A successful read with an invalid record means that the path is no longer in the
        // journal.
        QVERIFY(!record.isValid());
    }

    void testMailFile_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("newContent");
        QTest::addColumn<QString>("expected");
        // Four bytes before and after with the same SHA1, so the newer time alone does not cause
        // an upload. The extension must match regardless of case.
        QTest::newRow("touched, capital extension") << "m.EML" << QByteArray("mail") << "m.EML=UPDATE_METADATA Up File";
        QTest::newRow("different size") << "m.eml" << QByteArray("longer mail") << "m.eml=SYNC Up File";
        // The same touch with the same checksum in the journal, but the name is not a mail file,
        // so it is uploaded.
        QTest::newRow("other files are uploaded") << "m.txt" << QByteArray("mail") << "m.txt=SYNC Up File";
    }

    void testMailFile()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, newContent);
        QFETCH(QString, expected);
        DiscoveryHarness h;
        QVERIFY(h.isReady());
        h.seedSynced(name, "mail", 1000);
        // Taken from the seeded content and stored before writeLocal replaces the file, so the
        // journal describes the old state.
        const QByteArray sha1 = ComputeChecksum::computeNowOnFile(h.localPath() + name, "SHA1");
        updateRecord(h, name, [&](SyncJournalFileRecord &r) { r._checksumHeader = makeChecksumHeader("SHA1", sha1); });
        h.writeLocal(name, newContent, 2000);
        const auto outcome = h.run();
        compareItems(outcome, { expected });
    }

    void testInvalidLocalTime_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("error");
        // With the size still 1 the file counts as unchanged and the time 0 is ignored. With 3
        // bytes it would have to be uploaded with that time, which is refused.
        QTest::newRow("same size") << QByteArray("x") << "f=UPDATE_METADATA Down File" << QString();
        QTest::newRow("size changed") << QByteArray("xyz") << "f=ERROR Up File"
                                      << "Cannot sync due to invalid modification time";
    }

    void testInvalidLocalTime()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, expected);
        QFETCH(QString, error);
        DiscoveryHarness h;
        QVERIFY(h.isReady());
        h.seedSynced(QStringLiteral("f"), "x", 1000);
        // The last argument is the modification time, and 0 is the value treated as invalid here.
        h.writeLocal(QStringLiteral("f"), content, 0);
        const auto outcome = h.run();
        compareItems(outcome, { expected });
        const SyncFileItemPtr item = outcome.itemPtrs.value(QStringLiteral("f"));
        QCOMPARE(item->_errorString, error);
        if (error.isEmpty())
            QCOMPARE(item->_modtime, qint64(1000)); // the journal's time is kept
    }

    void testServerRenames_data()
    {
        addColumns();
        auto seeded = [](const Setup &then) {
            return Setup([then](DiscoveryHarness &h) {
                h.seedSynced(QStringLiteral("a"));
                then(h);
            });
        };
        // Names decide which path is handled first. Here the old name "a" comes before "b". A
        // rename is reported once, under its old path with the new one behind the arrow, so "b"
        // has no item.
        addRow("old path listed first", false, seeded([](DiscoveryHarness &h) { moveRemote(h, QStringLiteral("a"), QStringLiteral("b")); }),
            { "a=RENAME Down File -> b", "b=" });
        // The new name "a" comes first, before the fate of "z" is known from the order of work, so
        // the server is asked about the old path.
        addRow("old path probed on the server", false, [](DiscoveryHarness &h) {
            h.seedSynced(QStringLiteral("z"));
            moveRemote(h, QStringLiteral("z"), QStringLiteral("a"));
        },
            { "z=RENAME Down File -> a", "a=" });
        // The child is reported under its new path e/f, because its folder has moved already.
        // Nothing may remain for d/f.
        addRow("folder", false, [](DiscoveryHarness &h) {
            h.seedSynced(QStringLiteral("d/f"));
            moveRemote(h, QStringLiteral("d"), QStringLiteral("e"));
        },
            { "d=RENAME Down Directory -> e", "e/f=RENAME Down File -> e/f", "d/f=" });
        // The new content no longer matches the recorded state, so the pair is a removal and a
        // separate download.
        addRow("content changed meanwhile", false, seeded([](DiscoveryHarness &h) {
            moveRemote(h, QStringLiteral("a"), QStringLiteral("b"));
            h.writeRemote(QStringLiteral("b"), "changed", 2000);
        }),
            { "a=REMOVE Down File", "b=NEW Down File" });
        // Renaming would carry the local edit away with the old name. Instead the edited a goes up
        // as a new file and b comes down beside it.
        addRow("old file edited locally", false, seeded([](DiscoveryHarness &h) {
            moveRemote(h, QStringLiteral("a"), QStringLiteral("b"));
            h.writeLocal(QStringLiteral("a"), "edited", 2000);
        }),
            { "a=NEW Up File", "b=NEW Down File" });
        // "a" carries the id and etag of z and so looks like a renamed z. Since z is still there,
        // it has to be a new file.
        addRow("old path still on the server", false, [](DiscoveryHarness &h) {
            h.seedSynced(QStringLiteral("z"));
            h.writeRemote(QStringLiteral("a"));
            FileTree::Node *copy = h.remote().find(QStringLiteral("a"));
            copy->fileId = h.remote().find(QStringLiteral("z"))->fileId;
            copy->etag = h.remote().find(QStringLiteral("z"))->etag;
        },
            { "a=NEW Down File", "z=NONE None File" });
        // Both b and c match the record of a. The record can be used for one rename only, so b
        // takes it and c is downloaded as new.
        addRow("old path already renamed", false, seeded([](DiscoveryHarness &h) {
            moveRemote(h, QStringLiteral("a"), QStringLiteral("b"));
            h.writeRemote(QStringLiteral("c"));
            FileTree::Node *twin = h.remote().find(QStringLiteral("c"));
            twin->fileId = h.remote().find(QStringLiteral("b"))->fileId;
            twin->etag = h.remote().find(QStringLiteral("b"))->etag;
        }),
            { "a=RENAME Down File -> b", "c=NEW Down File" });
        addRow("encrypted", false, seeded([](DiscoveryHarness &h) {
            // The mangled name in the journal marks the file as encrypted, and that alone rules
            // out the rename seen in the first row.
            updateRecord(h, QStringLiteral("a"), [](SyncJournalFileRecord &r) { r._e2eMangledName = "8f2e"; });
            moveRemote(h, QStringLiteral("a"), QStringLiteral("b"));
        }),
            { "a=REMOVE Down File", "b=NEW Down File" });
        // The fault covers just the path of z, so the root listing still works. Without a clear
        // answer that z is gone the rename is not made, and the result is a download of a and a
        // local removal of z.
        addRow("probe failing counts as exists", false, [](DiscoveryHarness &h) {
            h.seedSynced(QStringLiteral("z"));
            moveRemote(h, QStringLiteral("z"), QStringLiteral("a"));
            ServerFault fault;
            fault.method = "PROPFIND";
            fault.path = h.server().davPath(QStringLiteral("alice")) + QStringLiteral("z");
            fault.status = 500;
            h.server().addFault(fault);
        },
            { "a=NEW Down File", "z=REMOVE Down File" });
    }

    void testServerRenames() { runRow(); }

    void testLocalRenames_data()
    {
        addColumns();
        // "z" renamed to "a" locally, then whatever else the row needs.
        auto renamedToA = [](const Setup &then) {
            // The row's function runs before the rename, so it still finds the local file under
            // "z", and an edit made there moves along to "a".
            return Setup([then](DiscoveryHarness &h) {
                h.seedSynced(QStringLiteral("z"));
                then(h);
                renameLocal(h, QStringLiteral("z"), QStringLiteral("a"));
            });
        };
        addRow("old path listed first", false, [](DiscoveryHarness &h) {
            h.seedSynced(QStringLiteral("a"));
            renameLocal(h, QStringLiteral("a"), QStringLiteral("b"));
        },
            { "a=RENAME Up File -> b", "b=" });
        // As with the server renames, the new name sorts before the old one. The item is still
        // filed under the old path z.
        addRow("old path probed on the server", false, renamedToA([](DiscoveryHarness &) {}), { "z=RENAME Up File -> a", "a=" });
        addRow("moved into a folder", false, [](DiscoveryHarness &h) {
            h.seedSynced(QStringLiteral("z"));
            h.seedSyncedDir(QStringLiteral("d"));
            renameLocal(h, QStringLiteral("z"), QStringLiteral("d/z"));
        },
            { "z=RENAME Up File -> d/z" });
        // A rename would put the old state over the server's change. Uploading a and downloading z
        // keeps both versions.
        addRow("server copy changed meanwhile", false,
            renamedToA([](DiscoveryHarness &h) { h.writeRemote(QStringLiteral("z"), "changed", 2000); }),
            { "a=NEW Up File", "z=NEW Down File" });
        // A folder differs from a file here: the new child z/g on the server does not undo the
        // folder's rename.
        addRow("folder keeps its rename when the server changed", false, [](DiscoveryHarness &h) {
            h.seedSynced(QStringLiteral("z/f"));
            h.writeRemote(QStringLiteral("z/g"));
            renameLocal(h, QStringLiteral("z"), QStringLiteral("a"));
        },
            { "z=RENAME Up Directory -> a" });
        // A hard link gives "a" the inode of z, so it resembles a rename. As z still exists
        // locally, "a" is a new file.
        addRow("old path still present", false, [](DiscoveryHarness &h) {
            h.seedSynced(QStringLiteral("z"));
            QVERIFY(::link(QFile::encodeName(h.localPath() + "z").constData(), QFile::encodeName(h.localPath() + "a").constData()) == 0);
        },
            { "a=NEW Up File", "z=NONE None File" });
        // The size no longer fits the record, so inode equality is not enough, and the rename
        // splits into an upload and a removal.
        addRow("old file edited", false, renamedToA([](DiscoveryHarness &h) { h.writeLocal(QStringLiteral("z"), "edited", 2000); }),
            { "a=NEW Up File", "z=REMOVE Up File" });
        addRow("encrypted", false, renamedToA([](DiscoveryHarness &h) {
            // This marks the file through its encryption status, whereas the row in
            // testServerRenames_data uses the mangled name.
            updateRecord(h, QStringLiteral("z"), [](SyncJournalFileRecord &r) {
                r._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::Encrypted;
            });
        }),
            { "a=NEW Up File", "z=REMOVE Up File" });
    }

    void testLocalRenames() { runRow(); }

    void testPermissions_data()
    {
        addColumns();
        // Sets the permissions on the server and then records them as synced. Without the second
        // step the journal would differ from the server, and the row would test a permission
        // change as well as its local one.
        auto withPermissions = [](DiscoveryHarness &h, const QString &path, const QByteArray &perms) {
            h.remote().find(path)->permissions = perms;
            h.recordSynced(path);
        };
        // The permissions lack W, so the edit may not go up. The direction is Down: the server
        // copy is brought back and the local version is treated as a conflict.
        addRow("read-only file edited", false, [=](DiscoveryHarness &h) {
            h.seedSynced(QStringLiteral("f"));
            withPermissions(h, QStringLiteral("f"), "RGDNV");
            h.writeLocal(QStringLiteral("f"), "edited", 2000);
        },
            { "f=CONFLICT Down File" });
        addRow("file without D deleted", false, [=](DiscoveryHarness &h) {
            h.seedSynced(QStringLiteral("f"));
            withPermissions(h, QStringLiteral("f"), "RGNVW");
            removeLocal(h, QStringLiteral("f"));
        },
            { "f=NEW Down File" });
        // The folder lacks D, so it is restored. Its child comes back with it, although nothing
        // forbids deleting the child itself.
        addRow("folder without D deleted", false, [=](DiscoveryHarness &h) {
            h.seedSynced(QStringLiteral("d/f"));
            withPermissions(h, QStringLiteral("d"), "RGNVCK");
            removeLocal(h, QStringLiteral("d"));
        },
            { "d=NEW Down Directory", "d/f=NEW Down File" });
        // C is about files and K about folders. Here K is present, which does not help a new file.
        addRow("new file where C is missing", false, [=](DiscoveryHarness &h) {
            h.seedSyncedDir(QStringLiteral("P"));
            withPermissions(h, QStringLiteral("P"), "RGDNVK");
            h.writeLocal(QStringLiteral("P/n"));
        },
            { "P/n=ERROR Up File" });
        addRow("new folder where K is missing", false, [=](DiscoveryHarness &h) {
            h.seedSyncedDir(QStringLiteral("P"));
            withPermissions(h, QStringLiteral("P"), "RGDNVC");
            // The parent of x is refused, so x gets no item of its own. An error for the folder is
            // enough.
            h.writeLocal(QStringLiteral("P/sub/x"));
        },
            { "P/sub=ERROR Up Directory", "P/sub/x=" });
        // Without N the rename is carried out as an upload of d/b plus a removal of d/a, which
        // other permissions still allow.
        addRow("rename in place needs N", false, [=](DiscoveryHarness &h) {
            h.seedSynced(QStringLiteral("d/a"));
            withPermissions(h, QStringLiteral("d/a"), "RGDVW");
            renameLocal(h, QStringLiteral("d/a"), QStringLiteral("d/b"));
        },
            { "d/a=REMOVE Up File", "d/b=NEW Up File" });
        // V is missing, yet the file stays in its folder, so N is enough.
        addRow("rename in place with N", false, [=](DiscoveryHarness &h) {
            h.seedSynced(QStringLiteral("d/a"));
            withPermissions(h, QStringLiteral("d/a"), "RGDNW");
            renameLocal(h, QStringLiteral("d/a"), QStringLiteral("d/b"));
        },
            { "d/a=RENAME Up File -> d/b" });
        // The same permissions as in the row above, but now the folder changes and V is needed.
        addRow("move needs V", false, [=](DiscoveryHarness &h) {
            h.seedSynced(QStringLiteral("d/a"));
            h.seedSyncedDir(QStringLiteral("e"));
            withPermissions(h, QStringLiteral("d/a"), "RGDNW");
            renameLocal(h, QStringLiteral("d/a"), QStringLiteral("e/a"));
        },
            { "d/a=REMOVE Up File", "e/a=NEW Up File" });
        // The root refuses new files, so x is an error and d/x is brought back. d/xy merely begins
        // with the same characters, and its real deletion must not be taken for part of the
        // restored path.
        addRow("move to a folder without C restores the source", false, [=](DiscoveryHarness &h) {
            h.seedSynced(QStringLiteral("d/x"));
            h.seedSynced(QStringLiteral("d/xy"));
            h.remote().root()->permissions = "RGDNVK";
            renameLocal(h, QStringLiteral("d/x"), QStringLiteral("x"));
            removeLocal(h, QStringLiteral("d/xy"));
        },
            { "x=ERROR Up File", "d/x=NEW Down File", "d/xy=REMOVE Up File" });
    }

    void testPermissions() { runRow(); }

    void testPermissionTexts()
    {
        DiscoveryHarness h;
        QVERIFY(h.isReady());
        h.seedSynced(QStringLiteral("ro"));
        h.remote().find(QStringLiteral("ro"))->permissions = "RGDNV";
        // As in testPermissions_data, recording after the permission change leaves the local edit
        // as the sole difference.
        h.recordSynced(QStringLiteral("ro"));
        h.writeLocal(QStringLiteral("ro"), "edited", 2000);
        h.seedSynced(QStringLiteral("nd"));
        h.remote().find(QStringLiteral("nd"))->permissions = "RGNVW";
        h.recordSynced(QStringLiteral("nd"));
        removeLocal(h, QStringLiteral("nd"));
        h.seedSyncedDir(QStringLiteral("P"));
        // Neither C nor K, so one folder produces both texts, for the new file P/n and for the new
        // subfolder P/sub.
        h.remote().find(QStringLiteral("P"))->permissions = "RGDNV";
        h.recordSynced(QStringLiteral("P"));
        h.writeLocal(QStringLiteral("P/n"));
        h.makeLocalDir(QStringLiteral("P/sub"));

        const auto outcome = h.run();
        const auto ro = outcome.itemPtrs.value(QStringLiteral("ro"));
        QVERIFY(ro->_isRestoration);
        QCOMPARE(ro->_errorString, QStringLiteral("Not allowed to upload this file because it is read-only on the server, restoring"));
        // The item describes the server's copy now.
        QCOMPARE(ro->_size, qint64(1));
        QCOMPARE(ro->_modtime, qint64(1000));
        const auto nd = outcome.itemPtrs.value(QStringLiteral("nd"));
        QVERIFY(nd->_isRestoration);
        QCOMPARE(nd->_errorString, QStringLiteral("Not allowed to remove, restoring"));
        QCOMPARE(outcome.itemPtrs.value(QStringLiteral("P/n"))->_errorString,
            QStringLiteral("Not allowed because you don't have permission to add files in that folder"));
        QCOMPARE(outcome.itemPtrs.value(QStringLiteral("P/sub"))->_errorString,
            QStringLiteral("Not allowed because you don't have permission to add subfolders to that folder"));
    }

    void testForbiddenDeleteText()
    {
        DiscoveryHarness h;
        QVERIFY(h.isReady());
        h.seedSynced(QStringLiteral("d/x"));
        // The same forbidden move as in testPermissions_data, made to check the text: the source
        // must say it was moved, not that removing it is forbidden.
        h.remote().root()->permissions = "RGDNVK";
        renameLocal(h, QStringLiteral("d/x"), QStringLiteral("x"));
        const auto outcome = h.run();
        const auto restored = outcome.itemPtrs.value(QStringLiteral("d/x"));
        QVERIFY(restored && restored->_isRestoration);
        QCOMPARE(restored->_errorString, QStringLiteral("Moved to invalid target, restoring"));
    }

    void testConflicts_data()
    {
        QTest::addColumn<QByteArray>("serverChecksum");
        QTest::addColumn<bool>("uploadRecord");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no server checksum, equal") << QByteArray() << false << "f=UPDATE_METADATA Down File";
        // The server's checksum is not the SHA1 of "new", so it does not confirm that the files
        // are equal, and no upload record explains it either.
        QTest::newRow("server checksum, no upload record") << QByteArray("SHA1:abc") << false << "f=CONFLICT None File";
        // The record shows that this client sent the very content the server now has, so there is
        // no conflict and nothing left to transfer.
        QTest::newRow("upload record with the server's checksum") << QByteArray("SHA1:abc") << true << "f=NONE Up File";
    }

    void testConflicts()
    {
        QFETCH(QByteArray, serverChecksum);
        QFETCH(bool, uploadRecord);
        QFETCH(QString, expected);
        DiscoveryHarness h;
        QVERIFY(h.isReady());
        h.seedSynced(QStringLiteral("f"), "old", 1000);
        // Both sides hold the same new content, as after an upload whose reply was lost.
        h.writeRemote(QStringLiteral("f"), "new", 2000);
        // Set on the node after writeRemote, so it belongs to the new version of the file.
        h.remote().find(QStringLiteral("f"))->checksums = serverChecksum;
        h.writeLocal(QStringLiteral("f"), "new", 2000);
        if (uploadRecord) {
            SyncJournalDb::UploadInfo info;
            info._valid = true;
            info._contentChecksum = serverChecksum;
            // Time and size repeat those of the local file, 2000 and the three bytes of "new", so
            // the record fits the file it is about.
            info._modtime = 2000;
            info._size = 3;
            h.journal().setUploadInfo(QStringLiteral("f"), info);
        }
        const auto outcome = h.run();
        compareItems(outcome, { expected });
        // NONE alone would leave the old etag in the journal, and the next run would see a change
        // again. Discovery therefore has to store the server's etag and checksum itself.
        if (uploadRecord) {
            SyncJournalFileRecord record;
            QVERIFY(h.journal().getFileRecord(QStringLiteral("f"), &record));
            QCOMPARE(record._etag, h.remote().find(QStringLiteral("f"))->etag);
            QCOMPARE(record._checksumHeader, serverChecksum);
        }
    }

    void testFolderAdjustments_data()
    {
        addColumns();
        // Deleting d on the server would destroy the changed d/f. The child's change turns the
        // folder's deletion into a download of both.
        addRow("deleted folder with a changed child comes back", false, [](DiscoveryHarness &h) {
            h.seedSynced(QStringLiteral("d/f"));
            h.writeRemote(QStringLiteral("d/f"), "changed", 2000);
            removeLocal(h, QStringLiteral("d"));
        },
            { "d=NEW Down Directory", "d/f=NEW Down File" });
        // The local file d blocks the folder that has to come back for d/f, so the result is a
        // conflict with the folder as the wanted side.
        addRow("file replacing a folder with a changed child", false, [](DiscoveryHarness &h) {
            h.seedSynced(QStringLiteral("d/f"));
            h.writeRemote(QStringLiteral("d/f"), "changed", 2000);
            removeLocal(h, QStringLiteral("d"));
            h.writeLocal(QStringLiteral("d"), "file", 3000);
        },
            { "d=CONFLICT Down Directory" });
        // x.tmp is excluded and stays on disk, so the folder cannot be removed although the server
        // has dropped it. Just the synced child goes.
        addRow("ignored children keep a folder", false, [](DiscoveryHarness &h) {
            h.seedSynced(QStringLiteral("d/f"));
            h.writeLocal(QStringLiteral("d/x.tmp"));
            h.remote().remove(QStringLiteral("d"));
            h.excludes().addManualExclude(QStringLiteral("*.tmp"));
            // Follows addManualExclude so that the pattern is in force before the run.
            h.excludes().reloadExcludeFiles();
        },
            { "d=NONE Down Directory", "d/f=REMOVE Down File" });
    }

    void testFolderAdjustments() { runRow(); }

    void testServerLocks_data()
    {
        QTest::addColumn<qint64>("lockAgeSecs");
        QTest::addColumn<qint64>("timeoutSecs");
        QTest::addColumn<qint64>("lastSyncAgoSecs");
        QTest::addColumn<qint64>("wait"); // 0: no follow-up
        // Two seconds remain, but the wait is 5, so a short remainder is raised to that value.
        QTest::newRow("expires in 2 s") << qint64(0) << qint64(2) << qint64(0) << qint64(5);
        // Locked 10 s ago for 110 s leaves 100 s, and the follow-up comes one second after the
        // lock ends, at 101.
        QTest::newRow("expires in 100 s") << qint64(10) << qint64(110) << qint64(0) << qint64(101);
        // The lock ended 90 s ago and the last run was 200 s ago, so no run has seen the file
        // unlocked and one is due soon.
        QTest::newRow("expired since the last run") << qint64(100) << qint64(10) << qint64(200) << qint64(5);
        // The lock ended 90 s ago as well, but a run 30 s ago came after that, so no follow-up is
        // needed.
        QTest::newRow("expired before the last run") << qint64(100) << qint64(10) << qint64(30) << qint64(0);
    }

    void testServerLocks()
    {
        QFETCH(qint64, lockAgeSecs);
        QFETCH(qint64, timeoutSecs);
        QFETCH(qint64, lastSyncAgoSecs);
        QFETCH(qint64, wait);
        DiscoveryHarness h;
        QVERIFY(h.isReady());
        // Read once, so the lock time and the last run are offset from the same moment.
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        h.lastSyncTimestamp = now - lastSyncAgoSecs;
        serveRootListing(h, { { "locked", completeFileProps + "<cv:lock>1</cv:lock><cv:lock-time>" + QByteArray::number(now - lockAgeSecs)
                                      + "</cv:lock-time><cv:lock-timeout>" + QByteArray::number(timeoutSecs) + "</cv:lock-timeout>" } });
        const auto outcome = h.run();
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.anotherSyncNeeded, wait > 0);
        QCOMPARE(outcome.scheduledSyncs.contains(QStringLiteral("locked")), wait > 0);
        if (wait > 0)
            QVERIFY(qAbs(outcome.scheduledSyncs.value(QStringLiteral("locked")) - wait) <= 1);
    }

    void testUnlockedFileIsUnscheduled()
    {
        DiscoveryHarness h;
        QVERIFY(h.isReady());
        h.seedSynced(QStringLiteral("f"));
        // The journal says locked while the server's listing shows no lock, so a follow-up planned
        // earlier has to be cancelled.
        updateRecord(h, QStringLiteral("f"), [](SyncJournalFileRecord &r) { r._lockInfo._locked = true; });
        const auto outcome = h.run();
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.unscheduledSyncs, QStringList { QStringLiteral("f") });
        QVERIFY(outcome.scheduledSyncs.isEmpty());
    }

    // Every item's "Processing" line: the name quoted and escaped, then each side's values.
    void testProcessingLine()
    {
        // A message handler is a plain function pointer, so the lambda cannot capture anything and
        // needs a static list. It is cleared because statics outlive a call.
        static QStringList lines;
        lines.clear();
        const QtMessageHandler previous = Logger::installMessageHandler([](QtMsgType, const QMessageLogContext &context, const QString &message) {
            // The category can be null for messages logged without one, hence the test before
            // comparing.
            if (context.category && qstrcmp(context.category, "corvane.sync.discovery") == 0 && message.startsWith(QLatin1String("Processing ")))
                lines << message;
        });
        DiscoveryHarness h;
        QVERIFY(h.isReady());
        h.seedSynced(QStringLiteral("say \"h\u00e9\\\".txt"), "abc", 1234567890);
        const auto outcome = h.run();
        // Put back ahead of the checks, since a failing one returns and would leave this handler
        // in place.
        Logger::installMessageHandler(previous);
        QVERIFY(outcome.finished);
        QCOMPARE(lines.size(), 1);
        const QString line = lines.first();
        // The accented letter is printable and stays, while the quotes and the backslash of the
        // name are escaped. The sizes are the three bytes of "abc".
        QVERIFY2(line.startsWith(QStringLiteral("Processing \"say \\\"h\u00e9\\\\\\\".txt\" | (db/local/remote) | valid: true/true/true"
                                                " | mtime: 1234567890/1234567890/1234567890 | size: 3/3/3 | etag: \"")),
                 qPrintable(line));
        // Some values do not exist for the local side. Their middle place stays empty, which gives
        // the double slash.
        QVERIFY2(line.endsWith(QStringLiteral(" | type: FsWalkEnums::ItemTypeFile/FsWalkEnums::ItemTypeFile/FsWalkEnums::ItemTypeFile"
                                              " | e2ee: false/false | e2eeMangledName: \"\"/\"\" | file lock: not locked//not locked")),
                 qPrintable(line));
        QVERIFY2(line.contains(QRegularExpression(QStringLiteral(" \\| perm: \"[A-Z]+\"//\"[A-Z]+\" \\| fileid: \"[0-9a-z]+\"//\"[0-9a-z]+\" "))),
                 qPrintable(line));
    }

    // Built as UTF-8, the line has the very bytes of the text line the logger used to convert.
    void testProcessingLineBytes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");

        // A string literal cannot name a lone surrogate, so the two halves are built from numbers
        // and joined at run time.
        const QChar highSurrogate(0xd83d);
        const QChar lowSurrogate(0xde00);
        QTest::newRow("ascii") << QStringLiteral("dir/file name-1.txt") << QByteArray("abc123");
        QTest::newRow("quotes and backslashes") << QStringLiteral("say \"hi\" \\ \\\\") << QByteArray("\"W/\\\"e\\\"\"");
        QTest::newRow("controls") << QStringLiteral("a\u0001b\u001fc\u007fd\u0085e\u00ad") << QByteArray("\x01\x1f\x7f", 3);
        QTest::newRow("tab newline return") << QStringLiteral("a\tb\nc\rd") << QByteArray("a\tb\nc\rd");
        QTest::newRow("latin-1") << QStringLiteral("caf\u00e9 \u00f1\u00fc\u00a0\u00ff") << QByteArray("caf\xc3\xa9");
        // The length is given because of the zero byte in the middle, where a plain C string would
        // end.
        QTest::newRow("cjk and others") << QStringLiteral("\u4e2d\u6587 \u0416 \u20ac \ufb01 \uffe5") << QByteArray("\x80\xff\0z", 4);
        QTest::newRow("non-printing bmp") << QStringLiteral("\ufeff \ue000 \u200b \ufffe \u0378") << QByteArray();
        QTest::newRow("emoji") << QStringLiteral("smile \U0001F600.txt") << QByteArray("\xf0\x9f\x98\x80");
        QTest::newRow("unpaired high surrogate") << QString(QStringLiteral("a") + highSurrogate + QLatin1Char('b')) << QByteArray("\xed\xa0\x80");
        QTest::newRow("unpaired low surrogate at end") << QString(QStringLiteral("a") + lowSurrogate) << QByteArray("x");
        QTest::newRow("reversed pair") << QString(lowSurrogate) + highSurrogate << QByteArray("x");
        // Longer than the line's room on the stack.
        QTest::newRow("long") << QString(1500, QChar(0x4e2d)) + QString(1000, QChar(0x01)) << QByteArray(3000, '\xff');
    }
    void testProcessingLineBytes()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        // The three sides get different times and sizes, 11, 12, -13 and 21, 22, 23, so a swapped
        // column shows in the result.
        SyncJournalFileRecord db;
        db._path = "db/path";
        db._modtime = 11;
        db._fileSize = 21;
        db._type = FsWalkEnums::ItemTypeFile;
        db._etag = bytes;
        db._checksumHeader = "SHA1:" + bytes;
        db._fileId = bytes + bytes;
        // An unpaired surrogate does not survive the conversion to UTF-8. The expected text
        // therefore reads this name back from the record instead of using the original.
        db._e2eMangledName = name.toUtf8();
        LocalInfo local;
        local.name = name;
        local.modtime = 12;
        local.size = 22;
        local.type = FsWalkEnums::ItemTypeFile;
        RemoteInfo server;
        server.name = name;
        server.modtime = -13;
        server.size = 23;
        server.isDirectory = true;
        server.etag = bytes + "!";
        // left() and right() return the whole array when it is shorter, so rows with few or no
        // bytes work too.
        server.checksumHeader = bytes.left(3);
        server.fileId = bytes.right(2);
        server.e2eMangledName = name;
        server.locked = SyncFileItem::LockedItem;

        const QString typeName = QStringLiteral("FsWalkEnums::ItemType");
        // The server side reads "db" for valid here, while an entry from a real listing reads
        // "true" in testProcessingLine. Names go through quotedText and byte values through
        // quotedBytes.
        const QString expected = QStringLiteral("Processing ") + quotedText(name) + QStringLiteral(" | (db/local/remote)")
            + QStringLiteral(" | valid: true/true/db | mtime: 11/12/-13 | size: 21/22/23")
            + QStringLiteral(" | etag: ") + quotedBytes(db._etag) + QStringLiteral("//") + quotedBytes(server.etag)
            + QStringLiteral(" | checksum: ") + quotedBytes(db._checksumHeader) + QStringLiteral("//") + quotedBytes(server.checksumHeader)
            + QStringLiteral(" | perm: ") + quotedBytes(db._remotePerm.toDbValue()) + QStringLiteral("//")
            + quotedBytes(server.remotePerm.toDbValue()) + QStringLiteral(" | fileid: ") + quotedBytes(db._fileId)
            + QStringLiteral("//") + quotedBytes(server.fileId) + QStringLiteral(" | type: ") + typeName + QStringLiteral("File/")
            + typeName + QStringLiteral("File/") + typeName + QStringLiteral("Directory | e2ee: false/false | e2eeMangledName: ")
            + quotedText(db.e2eMangledName()) + QStringLiteral("/") + quotedText(name)
            + QStringLiteral(" | file lock: not locked//locked");
        // quotedText has escaped surrogates already, so this conversion has nothing it could not
        // represent.
        QCOMPARE(ProcessDirectoryJob::processingLineForTests(name, db, local, server), expected.toUtf8());
    }

    // While the logger's handler is installed the line goes to the log file directly; a handler
    // installed after it receives the same text.
    void testProcessingLineInLogFile()
    {
        static QStringList lines;
        lines.clear();
        DiscoveryHarness h;
        QVERIFY(h.isReady());
        // The tab is written as an escape in the line, so it cannot be mistaken for the tab that
        // separates the log prefix from the message.
        h.seedSynced(QStringLiteral("tab\there \u4e2d \U0001F600 \"q\" caf\u00e9.txt"), "abc", 1234567890);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("discovery.log"));
        // The logger's first use installs its handler in place of the test library's.
        const QtMessageHandler testLibrary = Logger::installMessageHandler(nullptr);
        Logger *logger = Logger::instance();
        QVERIFY(Logger::installedHandlerIsOurs());
        // The first run goes to this file and the second to the handler installed below. The
        // harness is unchanged between them, so both must give the same text.
        logger->setLogFile(path);
        QVERIFY(h.run().finished);
        logger->setLogFile(QString());

        const QtMessageHandler ours = Logger::installMessageHandler([](QtMsgType, const QMessageLogContext &context, const QString &message) {
            if (qstrcmp(context.category, "corvane.sync.discovery") == 0 && message.startsWith(QLatin1String("Processing ")))
                lines << message;
        });
        QVERIFY(!Logger::installedHandlerIsOurs());
        QVERIFY(h.run().finished);
        // Restored in reverse order: first the logger's handler, to check that it is recognised
        // again, then the test library's. The comparisons follow once that is done.
        Logger::installMessageHandler(ours);
        QVERIFY(Logger::installedHandlerIsOurs());
        Logger::installMessageHandler(testLibrary);
        QCOMPARE(lines.size(), 1);

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QByteArrayList processing;
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (line.contains(" ]:\tProcessing "))
                processing << line;
        }
        QCOMPARE(processing.size(), 1);
        QVERIFY2(processing.first().contains(" [ info corvane.sync.discovery "), processing.first().constData());
        // The prefix ends in four characters, a space, a bracket, a colon and a tab. Skipping them
        // leaves the bare message to compare with what the handler received.
        QCOMPARE(processing.first().mid(processing.first().indexOf(" ]:\t") + 4), lines.first().toUtf8());
    }

    void testMissingServerData()
    {
        DiscoveryHarness h;
        QVERIFY(h.isReady());
        // The first entry lacks size and permissions and must become an error that names both. The
        // complete one beside it is still downloaded, so one bad entry does not stop the folder.
        serveRootListing(h, { { "bare", "<d:resourcetype/><d:getetag>\"e1\"</d:getetag><sk:id>00000042vantora</sk:id>" },
                                { "good", completeFileProps } });
        const auto outcome = h.run();
        QVERIFY(outcome.finished);
        compareItems(outcome, { "bare=ERROR None File", "good=NEW Down File" });
        QCOMPARE(outcome.itemPtrs.value(QStringLiteral("bare"))->_errorString, QStringLiteral("Server reported no size, permission"));
    }
};

// No test here needs a window, so a core application without a display is enough.
QTEST_GUILESS_MAIN(TestProcessDirectoryJob)
#include "testprocessdirectoryjob.moc"
