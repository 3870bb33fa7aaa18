// SPDX-License-Identifier: GPL-2.0-or-later
// Two-way sync end to end: each row starts from a synced folder (both trees and the journal),
// changes either side, runs the real engine against the test server once or twice and checks
// the requests sent, both trees and the statuses of the items.
#include "syncengine.h"

#include "childprocess.h"
#include "chunkeduploads.h"
#include "errorblacklistclock.h"
#include "filesystem.h"
#include "mountnamespace.h"
#include "polljob.h"
#include "productconstants.h"
#include "syncfixture.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "testutils.h"
#include "vfs.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QMetaEnum>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <functional>
#include <iostream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>

using namespace SKV;
using namespace SKV::Test;

namespace {

using Status = SyncFileItem::Status;
using Setup = std::function<void(SyncFixture &)>;

// Rows fill the leading fields by position, from name to requests, and set the others by name
// afterwards. A field inserted before requests would therefore shift the values in the rows.
// testScenario() reads the struct in this order: seed, change, runs, checks.
struct Scenario
{
    QString name;
    // Synced before the changes: "folder/" or "path=content".
    QStringList synced;
    // Called once, after seeding and before the request log is cleared. It may also connect to
    // signals of the server or the engine, whose handlers then act during the runs.
    Setup change;
    // Expected after the runs; a name may hold "*" (conflict copies carry a time).
    QStringList local;
    // Empty with remoteSameAsLocal: the server holds what the disk holds.
    QStringList remote;
    // While this is true, remote is not looked at and local is the expectation for both trees. A
    // row whose sides end up different must set it to false, even if the server is to be empty.
    bool remoteSameAsLocal = true;
    // Item statuses after the first run.
    QMap<QString, Status> statuses;
    // Requests to the files area over all runs, by method.
    QMap<QByteArray, int> requests;
    // Runs beyond the first have to succeed. A row whose second run is meant to fail does that run
    // itself in check.
    int runs = 1;
    bool firstRunSucceeds = true;
    // Another run afterwards has nothing to do.
    bool settled = true;
    // Runs while the first run is under way.
    Setup during;
    // Answer to "remove everything?": true keeps the files.
    bool refuseRemoveAll = false;
    // The value is compared with the direction the engine passes. -2 is a further special value:
    // testScenario() then skips the comparison.
    int askedRemoveAll = -1; // direction asked about, -1: not asked
    // Folders reported as new and too big to sync without asking.
    QStringList bigFolders;
    // Called after the requests, trees and journal were checked and before the settled run, so it
    // may do runs of its own and must leave a settled row with nothing to do.
    Setup check;
    // The folder's virtual files, with the real plug-in of the mode.
    Vfs::Mode vfs = Vfs::Off;
    // The journal matches both sides after the runs (false: a change is left for a later run).
    bool journalAgrees = true;
};

// Gives an empty string for a name at the top, which ends the loop in treeOf(): "d/e/y" leads to
// "d/e", then "d", then nothing.
QString parentOf(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash > 0 ? path.left(slash) : QString();
}

// Turns the short notation of the rows into a tree. "d/e/y=base" gives the file d/e/y and the
// folders d/e and d; "sub/" gives an empty folder; a name without '=' gets the content "x". The
// split is at the first '=', so the content may hold more of them.
SyncFixture::Tree treeOf(const QStringList &spec)
{
    SyncFixture::Tree tree;
    for (const QString &line : spec) {
        const int eq = line.indexOf(QLatin1Char('='));
        QString path = eq < 0 ? line : line.left(eq);
        if (path.endsWith(QLatin1Char('/'))) {
            path.chop(1);
            tree.insert(path, { true, 0, QByteArray() });
        } else {
            tree.insert(path, SyncFixture::fileEntry(eq < 0 ? QByteArray("x") : line.mid(eq + 1).toUtf8()));
        }
        // diff() compares complete trees, folders included, so the parents a row leaves unsaid
        // have to be entries as well.
        for (QString parent = parentOf(path); !parent.isEmpty(); parent = parentOf(parent))
            tree.insert(parent, { true, 0, QByteArray() });
    }
    return tree;
}

// Reads the same notation as treeOf(), with the same default content "x". The two have to stay in
// step: a file listed as just "keep" both before and after a run counts as unchanged because of
// that. Stops at the first entry the fixture cannot create.
bool seed(SyncFixture &f, const QStringList &spec)
{
    for (const QString &line : spec) {
        const int eq = line.indexOf(QLatin1Char('='));
        const QString path = eq < 0 ? line : line.left(eq);
        const bool ok = path.endsWith(QLatin1Char('/'))
            ? f.seedSyncedDir(path.chopped(1))
            : f.seedSynced(path, eq < 0 ? QByteArray("x") : line.mid(eq + 1).toUtf8());
        if (!ok)
            return false;
    }
    return true;
}

// Answers one method on one item of the files area with the given status. Rows that expect the
// same request to succeed later either clear the faults first or pass a count such as 1.
ServerFault failing(const QByteArray &method, const QString &path, int status, int times = -1)
{
    ServerFault fault;
    fault.method = method;
    fault.path = SyncFixture::davPath(path);
    fault.status = status;
    fault.times = times;
    return fault;
}

// Requests whose connection drops before the server acted on them. The network layer sends a
// request again once after such a drop, so one try of the client may take two of them.
ServerFault dropping(const QByteArray &method, const QString &path)
{
    // The error status keeps the server from carrying out the request, and the Drop mode then
    // withholds even that answer. Rows about lost replies build their fault without an error
    // status, so there the server acts before the connection goes.
    ServerFault fault = failing(method, path, 500);
    fault.delivery.mode = ReplyDelivery::Mode::Drop;
    return fault;
}

// What the wall clock does meanwhile: the back-off the journal holds for path is over.
void endBackoff(SyncFixture &f, const QString &path)
{
    // Shifts the last try into the past instead of waiting. With a last try at 1000 and a back-off
    // of 25, the try moves to 974 and its back-off ended at 999. The rest of the entry stays as
    // the engine wrote it.
    SyncJournalErrorBlacklistRecord entry = f.journal().errorBlacklistEntry(path);
    // An entry without a running back-off fails the test, because a row that calls this claims
    // that the engine has set one. The macro returns from this function alone; the caller carries
    // on with the test marked as failed.
    QVERIFY2(entry.isValid() && entry._ignoreDuration > 0, qPrintable(path));
    entry._lastTryTime -= entry._ignoreDuration + 1;
    f.journal().setErrorBlacklistEntry(entry);
}

// Another client's change on the server between the next run's discovery and its propagation.
void beforePropagation(SyncFixture &f, const std::function<void()> &change)
{
    // The connection stays for the life of the engine and the signal comes again in later runs, so
    // a flag limits the change to the first one. It lives on the heap because the handler outlasts
    // this function.
    auto done = QSharedPointer<bool>::create(false);
    QObject::connect(&f.engine(), &SyncEngine::aboutToPropagate, &f.engine(), [change, done](SyncFileItemVector &) {
        if (!std::exchange(*done, true))
            change();
    });
}

// Changes the permissions of a synced item on the server and in its record, as a listing would have.
void setPermissions(SyncFixture &f, const QString &path, const QByteArray &permissions)
{
    // Both sides get the same value, so discovery sees no difference in permissions and the row
    // tests how the engine obeys them, not how it learns them. The path must have been seeded: the
    // server entry is used without a check.
    f.remote().find(path)->permissions = permissions;
    SyncJournalFileRecord record;
    f.journal().getFileRecord(path.toUtf8(), &record);
    record._remotePerm = RemotePermissions::fromServerString(QString::fromUtf8(permissions));
    f.journal().setFileRecord(record);
}

// Counts the requests to the files area since the log was last cleared. PROPFIND is left out
// because the number of listings says nothing about changes made. A method that was not sent has
// no entry, so a silent run gives an empty map.
QMap<QByteArray, int> fileRequests(TestServer &server)
{
    QMap<QByteArray, int> counts;
    const QString filesRoot = SyncFixture::davPath();
    for (const auto &request : server.requests()) {
        if (request.path.startsWith(filesRoot) && request.method != "PROPFIND")
            ++counts[request.method];
    }
    return counts;
}

// Pads the number to four digits and uses it as the content too: number 7 in "big" gives
// "big/f0007=7". As each file has a content of its own, a mix-up between two of them shows in the
// tree comparison.
QStringList manyFiles(const QString &folder, int count)
{
    QStringList files;
    for (int i = 0; i < count; ++i)
        files.append(QStringLiteral("%1/f%2=%3").arg(folder).arg(i, 4, 10, QLatin1Char('0')).arg(i));
    return files;
}

// The server side of chunked and asynchronous uploads, for the row that runs.
ChunkedUploads *chunkedUploads = nullptr;
// Seven chunks of 16 KiB make a file of 114688 bytes, enough to stop an upload in the middle while
// the rows stay quick.
constexpr qint64 chunkSize = 16 * 1024;
constexpr int chunkCount = 7;

// Lower-case letters only, so the content can stand in a "path=content" line without a second '='
// or a line break. The i / 251 term shifts the sequence by one letter every 251 bytes; without it
// the text would repeat every 26 bytes and a misplaced block could go unnoticed. Byte 0 is 'a',
// byte 1 is 'h', byte 251 is 'q'.
QByteArray patterned(int size)
{
    QByteArray content;
    content.reserve(size);
    for (int i = 0; i < size; ++i)
        content.append(char('a' + (i * 7 + i / 251) % 26));
    return content;
}

// Small fixed chunks; with newProtocol the server announces the chunking of upload folders.
// Chunks go one after the other, so that an abort meets a known number of them.
void useChunks(SyncFixture &f, bool newProtocol)
{
    const QString key = newProtocol ? QStringLiteral("chunking") : QStringLiteral("chunkingParallelUploadDisabled");
    const QVariant value = newProtocol ? QVariant(QStringLiteral("1.0")) : QVariant(true);
    f.account()->setCapabilities({ { QStringLiteral("dav"), QVariantMap { { key, value } } } });
    // A copy of the current options is changed and handed back, so the rest of them, the
    // virtual-file plug-in included, stays as the fixture set it.
    SyncOptions options = f.engine().syncOptions();
    // With minimum and maximum equal to the chunk size, there is no room to adapt it to the upload
    // speed. A file of chunkSize * chunkCount bytes then takes exactly seven PUTs, which the rows
    // count.
    options._chunkSize = options._minChunkSize = options._maxChunkSize = chunkSize;
    f.engine().setSyncOptions(options);
}

// Aborts the run the moment the server takes its n-th PUT, before it stores and answers it:
// the server has that chunk, the client never hears so.
void abortAtPut(SyncFixture &f, int n)
{
    // The log already holds the announced request when the signal comes, so the n-th PUT finds a
    // size of n. The count goes on growing in the next run, so that run is not aborted as well.
    QObject::connect(&f.server(), &TestServer::requestReceived, &f.server(), [&f, n](const HttpRequest &request) {
        if (request.method == "PUT" && f.server().requests("PUT").size() == n)
            f.engine().abort();
    });
}

// Aborts the run once the server has taken this many PUTs.
Setup abortAfterPuts(int puts)
{
    // To be used as "during": waits for the PUTs while the run goes on, then stops it. The number
    // is captured by value because the returned function outlives this call.
    return [puts](SyncFixture &f) {
        QTRY_VERIFY(f.server().requests("PUT").size() >= puts);
        f.engine().abort();
    };
}

// Placeholders for new server files, as the folder's default makes them.
bool makePlaceholder(SyncFixture &f, const QString &path, const QByteArray &content)
{
    // The pin state has to be set before the run, since the run decides by it whether the new
    // server file comes down as a placeholder. testScenario() clears the request log after the
    // row's change, so this extra run does not show in the counts.
    return f.engine().syncOptions()._vfs->setPinState(QString(), PinState::Unspecified) && f.writeRemote(path, content)
        && f.runSync();
}

// The attribute the xattr plug-in marks its placeholders with, set on a user's own file.
bool markAsPlaceholder(SyncFixture &f, const QString &path)
{
    // The stored value includes the terminating zero byte, hence the size plus one.
    const QByteArray value(Product::appName);
    return ::setxattr(QFile::encodeName(f.localPath() + path).constData(), "user.corvane.hydrate_exec", value.constData(),
                      size_t(value.size()) + 1, 0) == 0;
}

bool isMarked(SyncFixture &f, const QString &path)
{
    // With a size of 0, getxattr() reports the length of the value without copying it. A file that
    // does not exist also counts as not marked, so a row that uses this relies on the tree
    // comparison to show that the file is there.
    return ::getxattr(QFile::encodeName(f.localPath() + path).constData(), "user.corvane.hydrate_exec", nullptr, 0) >= 0;
}

// ItemTypeSkip stands for "no record", which lets a row check in one comparison that a name is
// gone from the journal.
ItemType recordType(SyncFixture &f, const QString &path)
{
    SyncJournalFileRecord record;
    f.journal().getFileRecord(path, &record);
    return record.isValid() ? record._type : FsWalkEnums::ItemTypeSkip;
}

// Tries the real call on the test folder, since support depends on the file system below it, and
// removes the probe again so that the folder starts clean.
bool supportsUserXattrs(const QString &folder)
{
    const QByteArray path = QFile::encodeName(folder);
    if (::setxattr(path.constData(), "user.vantora.probe", "1", 1, 0) != 0)
        return false;
    ::removexattr(path.constData(), "user.vantora.probe");
    return true;
}

// Names of partial downloads that discovery reported as items. It sits at file scope because one
// callback of the row fills it and another reads it; the row empties it before it connects.
QStringList discoveredPartials;

// The name starts with a dot, so the listing has to include hidden files, and its end is not known
// in advance, hence the pattern. Gives a null string while no partial download exists.
QString partialDownload(const SyncFixture &f)
{
    const QStringList partials = QDir(f.localPath()).entryList({ QStringLiteral(".big.bin.~*") }, QDir::Files | QDir::Hidden);
    return partials.isEmpty() ? QString() : f.localPath() + partials.first();
}

// testScenario_data() calls this for the names and testScenario() calls it again and picks a row
// by index. The list must therefore come out the same, in the same order, on each call, and must
// not depend on anything a row has done.
QVector<Scenario> scenarios()
{
    QVector<Scenario> rows;
    const auto add = [&rows](Scenario row) { rows.append(std::move(row)); };
    const QString movedFolder = QStringLiteral("big");
    const int movedCount = 1000;

    // ---- new, edited and deleted on one side ----------------------------------------------
    add({ QStringLiteral("new local file"), { QStringLiteral("keep") },
          [](SyncFixture &f) { f.writeLocal(QStringLiteral("dir/new.txt"), "fresh"); },
          { QStringLiteral("keep"), QStringLiteral("dir/new.txt=fresh") }, {}, true,
          { { QStringLiteral("dir/new.txt"), Status::Success } }, { { "MKCOL", 1 }, { "PUT", 1 } } });
    // A server file in a new folder needs just the GET: the folder is made on the disk. The
    // mirrored row above needs an MKCOL before its PUT.
    add({ QStringLiteral("new server file"), { QStringLiteral("keep") },
          [](SyncFixture &f) { f.writeRemote(QStringLiteral("dir/new.txt"), "fresh"); },
          { QStringLiteral("keep"), QStringLiteral("dir/new.txt=fresh") }, {}, true,
          { { QStringLiteral("dir/new.txt"), Status::Success } }, { { "GET", 1 } } });
    add({ QStringLiteral("edited local file"), { QStringLiteral("a=old"), QStringLiteral("b") },
          [](SyncFixture &f) { f.writeLocal(QStringLiteral("a"), "new content", SyncFixture::defaultMtime + 10); },
          { QStringLiteral("a=new content"), QStringLiteral("b") }, {}, true,
          { { QStringLiteral("a"), Status::Success } }, { { "PUT", 1 } } });
    add({ QStringLiteral("edited server file"), { QStringLiteral("a=old"), QStringLiteral("b") },
          [](SyncFixture &f) { f.writeRemote(QStringLiteral("a"), "new content", SyncFixture::defaultMtime + 10); },
          { QStringLiteral("a=new content"), QStringLiteral("b") }, {}, true,
          { { QStringLiteral("a"), Status::Success } }, { { "GET", 1 } } });
    // The folder goes with one DELETE of its own and not one for each file, so two requests remove
    // three files. "keep" stays behind so that the run does not look like a removal of everything,
    // a question this row does not expect.
    add({ QStringLiteral("deleted local file and folder"),
          { QStringLiteral("a"), QStringLiteral("d/x"), QStringLiteral("d/y"), QStringLiteral("keep") },
          [](SyncFixture &f) {
              f.removeLocal(QStringLiteral("a"));
              f.removeLocal(QStringLiteral("d"));
          },
          { QStringLiteral("keep") }, {}, true,
          { { QStringLiteral("a"), Status::Success }, { QStringLiteral("d"), Status::Success } }, { { "DELETE", 2 } } });
    add({ QStringLiteral("deleted server file and folder"),
          { QStringLiteral("a"), QStringLiteral("d/x"), QStringLiteral("keep") },
          [](SyncFixture &f) {
              f.removeRemote(QStringLiteral("a"));
              f.removeRemote(QStringLiteral("d"));
          },
          { QStringLiteral("keep") }, {}, true,
          { { QStringLiteral("a"), Status::Success }, { QStringLiteral("d"), Status::Success } }, {} });

    // ---- both sides -----------------------------------------------------------------------
    add({ QStringLiteral("edited on both sides"), { QStringLiteral("a.txt=base"), QStringLiteral("keep") },
          [](SyncFixture &f) {
              f.writeLocal(QStringLiteral("a.txt"), "mine", SyncFixture::defaultMtime + 10);
              f.writeRemote(QStringLiteral("a.txt"), "theirs", SyncFixture::defaultMtime + 20);
          },
          // Conflict copies stay on the disk unless the server asks for them.
          { QStringLiteral("a.txt=theirs"), QStringLiteral("a (conflicted copy *).txt=mine"), QStringLiteral("keep") },
          { QStringLiteral("a.txt=theirs"), QStringLiteral("keep") }, false,
          { { QStringLiteral("a.txt"), Status::Conflict } }, { { "GET", 1 }, { "PUT", 0 } } });
    // An edit on one side outweighs a deletion on the other: the server's version comes back and
    // no DELETE is sent.
    add({ QStringLiteral("deleted locally, edited on the server"), { QStringLiteral("a=base"), QStringLiteral("keep") },
          [](SyncFixture &f) {
              f.removeLocal(QStringLiteral("a"));
              f.writeRemote(QStringLiteral("a"), "theirs", SyncFixture::defaultMtime + 20);
          },
          { QStringLiteral("a=theirs"), QStringLiteral("keep") }, {}, true, {}, { { "GET", 1 }, { "DELETE", 0 } } });
    // The folder cannot go as a whole because d/e/y was edited. The single DELETE takes d/x, the
    // file nobody touched, while d/e/y is downloaded again and its folders stay.
    add({ QStringLiteral("folder deleted locally, a file two levels down edited on the server"),
          { QStringLiteral("d/x"), QStringLiteral("d/e/y=base"), QStringLiteral("keep") },
          [](SyncFixture &f) {
              f.removeLocal(QStringLiteral("d"));
              f.writeRemote(QStringLiteral("d/e/y"), "theirs", SyncFixture::defaultMtime + 20);
          },
          { QStringLiteral("d/e/y=theirs"), QStringLiteral("keep") }, {}, true, {}, { { "GET", 1 }, { "DELETE", 1 } } });
    // The mirror image: d/x disappears locally as the server wished, while the edited d/e/y goes
    // up and brings its folders back to the server.
    add({ QStringLiteral("folder deleted on the server, a file two levels down edited locally"),
          { QStringLiteral("d/x"), QStringLiteral("d/e/y=base"), QStringLiteral("keep") },
          [](SyncFixture &f) {
              f.removeRemote(QStringLiteral("d"));
              f.writeLocal(QStringLiteral("d/e/y"), "mine", SyncFixture::defaultMtime + 20);
          },
          { QStringLiteral("d/e/y=mine"), QStringLiteral("keep") }, {}, true, {}, { { "PUT", 1 } } });
    add({ QStringLiteral("deleted on the server, edited locally"), { QStringLiteral("a=base"), QStringLiteral("keep") },
          [](SyncFixture &f) {
              f.removeRemote(QStringLiteral("a"));
              f.writeLocal(QStringLiteral("a"), "mine", SyncFixture::defaultMtime + 20);
          },
          { QStringLiteral("a=mine"), QStringLiteral("keep") }, {}, true, {}, { { "PUT", 1 } } });
    {
        // Another device's change lands after discovery, as the DELETE arrives: only the version
        // discovery saw goes, and the next run brings the change here.
        struct Race
        {
            QString name;
            QStringList synced;
            QString removed;
            Setup change;
            QStringList after;
            Status status;
            QMap<QByteArray, int> requests;
        };
        // Each entry counts over two runs. For the folder with an added file, the first DELETE
        // aims at d and ends as a soft error; the second run deletes d/x and fetches d/new, which
        // makes two DELETEs and one GET. If the item is already gone on the server, the DELETE has
        // nothing left to do and counts as a success.
        const QVector<Race> races{
            { QStringLiteral("deleted locally while edited on the server meanwhile"), { QStringLiteral("a=base"), QStringLiteral("keep") },
              QStringLiteral("a"), [](SyncFixture &f) { f.writeRemote(QStringLiteral("a"), "theirs", SyncFixture::defaultMtime + 20); },
              { QStringLiteral("a=theirs"), QStringLiteral("keep") }, Status::SoftError, { { "DELETE", 1 }, { "GET", 1 } } },
            { QStringLiteral("folder deleted locally while a file is added in it on the server meanwhile"),
              { QStringLiteral("d/x"), QStringLiteral("keep") }, QStringLiteral("d"),
              [](SyncFixture &f) { f.writeRemote(QStringLiteral("d/new"), "theirs"); },
              { QStringLiteral("d/new=theirs"), QStringLiteral("keep") }, Status::SoftError, { { "DELETE", 2 }, { "GET", 1 } } },
            { QStringLiteral("folder deleted locally while a file deep in it is edited on the server meanwhile"),
              { QStringLiteral("d/x"), QStringLiteral("d/e/y=base"), QStringLiteral("keep") }, QStringLiteral("d"),
              [](SyncFixture &f) { f.writeRemote(QStringLiteral("d/e/y"), "theirs", SyncFixture::defaultMtime + 20); },
              { QStringLiteral("d/e/y=theirs"), QStringLiteral("keep") }, Status::SoftError, { { "DELETE", 2 }, { "GET", 1 } } },
            { QStringLiteral("deleted locally while deleted on the server meanwhile"), { QStringLiteral("a=base"), QStringLiteral("keep") },
              QStringLiteral("a"), [](SyncFixture &f) { f.removeRemote(QStringLiteral("a")); },
              { QStringLiteral("keep") }, Status::Success, { { "DELETE", 1 }, { "GET", 0 } } },
        };
        for (const Race &race : races) {
            // race is captured by value, as the handler runs long after the loop has moved on.
            Scenario row { race.name, race.synced,
                           [race](SyncFixture &f) {
                               f.removeLocal(race.removed);
                               // The signal comes before the server handles the request, so the
                               // change is in place when the DELETE is judged. Only the first
                               // DELETE triggers it, otherwise the second run would meet a fresh
                               // change again.
                               QObject::connect(&f.server(), &TestServer::requestReceived, &f.server(), [&f, race](const HttpRequest &request) {
                                   if (request.method == "DELETE" && f.server().requests("DELETE").size() == 1)
                                       race.change(f);
                               });
                           },
                           race.after, {}, true, { { race.removed, race.status } }, race.requests };
            row.runs = 2;
            // A soft error on the item fails the first run; the row where the item was already
            // gone passes it.
            row.firstRunSucceeds = race.status == Status::Success;
            add(row);
        }
    }
    // The MOVE of x must reach the server before the DELETE of its old folder. In the other order
    // the content would be gone there and would have to be uploaded, which the zero PUTs rule out.
    add({ QStringLiteral("file moved out of a folder deleted locally"),
          { QStringLiteral("d/x=moved"), QStringLiteral("d/e/y"), QStringLiteral("keep") },
          [](SyncFixture &f) {
              f.renameLocal(QStringLiteral("d/x"), QStringLiteral("x"));
              f.removeLocal(QStringLiteral("d"));
          },
          { QStringLiteral("x=moved"), QStringLiteral("keep") }, {}, true,
          { { QStringLiteral("d"), Status::Success }, { QStringLiteral("x"), Status::Success } }, { { "MOVE", 1 }, { "PUT", 0 }, { "GET", 0 } } });

    // ---- renames and moves ----------------------------------------------------------------
    add({ QStringLiteral("renamed local file"), { QStringLiteral("a=content"), QStringLiteral("keep") },
          [](SyncFixture &f) { f.renameLocal(QStringLiteral("a"), QStringLiteral("sub/b")); },
          { QStringLiteral("sub/b=content"), QStringLiteral("keep") }, {}, true,
          { { QStringLiteral("sub/b"), Status::Success } }, { { "MOVE", 1 }, { "PUT", 0 }, { "DELETE", 0 } } });
    add({ QStringLiteral("renamed server file"), { QStringLiteral("a=content"), QStringLiteral("keep") },
          [](SyncFixture &f) { f.renameRemote(QStringLiteral("a"), QStringLiteral("b")); },
          { QStringLiteral("b=content"), QStringLiteral("keep") }, {}, true,
          { { QStringLiteral("b"), Status::Success } }, { { "GET", 0 } } });
    // A thousand files move with one request for their folder, plus one MKCOL for the new parent
    // "moved". Treating the files one by one would show at once in the counts.
    add({ QStringLiteral("moved local folder of 1000 files"),
          manyFiles(movedFolder, movedCount) << QStringLiteral("keep"),
          [=](SyncFixture &f) { f.renameLocal(movedFolder, QStringLiteral("moved/") + movedFolder); },
          manyFiles(QStringLiteral("moved/") + movedFolder, movedCount) << QStringLiteral("keep"), {}, true,
          { { QStringLiteral("moved/big"), Status::Success } },
          { { "MOVE", 1 }, { "MKCOL", 1 }, { "PUT", 0 }, { "DELETE", 0 }, { "GET", 0 } } });
    // In the other direction too the rename is done on the disk: no file is fetched again,
    // although each path below the folder has changed.
    add({ QStringLiteral("moved server folder of 1000 files"),
          manyFiles(movedFolder, movedCount) << QStringLiteral("keep"),
          [=](SyncFixture &f) { f.renameRemote(movedFolder, QStringLiteral("renamed")); },
          manyFiles(QStringLiteral("renamed"), movedCount) << QStringLiteral("keep"), {}, true,
          { { QStringLiteral("renamed"), Status::Success } }, { { "GET", 0 }, { "PUT", 0 }, { "DELETE", 0 } } });

    // ---- type changes -----------------------------------------------------------------------
    {
        // The file goes first; what the folder holds follows in the next run.
        Scenario row { QStringLiteral("local file became a folder"), { QStringLiteral("t=file"), QStringLiteral("keep") },
                       [](SyncFixture &f) {
                           // The file has to go before a folder can take its name. The first run
                           // replaces the file with a folder on the server and the second sends
                           // t/inner. Its PUT is not among the counts; the tree comparison proves
                           // its arrival.
                           f.removeLocal(QStringLiteral("t"));
                           f.writeLocal(QStringLiteral("t/inner"), "in");
                       },
                       { QStringLiteral("t/inner=in"), QStringLiteral("keep") }, {}, true,
                       { { QStringLiteral("t"), Status::Success } }, { { "MKCOL", 1 }, { "DELETE", 1 } } };
        row.runs = 2;
        add(row);
    }
    add({ QStringLiteral("server folder became a file"), { QStringLiteral("t/inner"), QStringLiteral("keep") },
          [](SyncFixture &f) {
              f.removeRemote(QStringLiteral("t"));
              f.writeRemote(QStringLiteral("t"), "file");
          },
          // The local folder is moved aside, never deleted.
          { QStringLiteral("t=file"), QStringLiteral("t (conflicted copy *)/inner"), QStringLiteral("keep") },
          { QStringLiteral("t=file"), QStringLiteral("keep") }, false, {}, { { "GET", 1 } } });

    // ---- permissions --------------------------------------------------------------------------
    {
        Scenario row { QStringLiteral("new local file in a read-only share"),
                       { QStringLiteral("share/doc=base"), QStringLiteral("keep") },
                       [](SyncFixture &f) {
                           setPermissions(f, QStringLiteral("share"), "RGDNV"); // no new files or folders
                           f.writeLocal(QStringLiteral("share/new"), "mine");
                       },
                       { QStringLiteral("share/doc=base"), QStringLiteral("share/new=mine"), QStringLiteral("keep") },
                       { QStringLiteral("share/doc=base"), QStringLiteral("keep") }, false,
                       { { QStringLiteral("share/new"), Status::NormalError } }, { { "PUT", 0 } } };
        row.firstRunSucceeds = false;
        // share/new stays on the disk without a counterpart on the server, so a further run would
        // not be free of work.
        row.settled = false;
        add(row);
    }
    {
        // The server's content comes back under the old name and the user's edit survives as a
        // conflict copy. Nothing is sent, since an upload would be refused.
        Scenario row { QStringLiteral("edited local file without write permission"),
                       { QStringLiteral("ro=base"), QStringLiteral("keep") },
                       [](SyncFixture &f) {
                           setPermissions(f, QStringLiteral("ro"), "RG");
                           f.writeLocal(QStringLiteral("ro"), "mine", SyncFixture::defaultMtime + 10);
                       },
                       { QStringLiteral("ro=base"), QStringLiteral("ro (conflicted copy *)=mine"), QStringLiteral("keep") },
                       { QStringLiteral("ro=base"), QStringLiteral("keep") }, false, {}, { { "PUT", 0 } } };
        row.settled = false;
        add(row);
    }

    // ---- names -----------------------------------------------------------------------------
    {
        // Three names that stay on the side where they are. The folder sub is created on the
        // server although the file inside it is excluded, and the name with a backslash remains on
        // the server without being fetched.
        Scenario row { QStringLiteral("excluded, hidden and invalid names"), { QStringLiteral("keep") },
                       [](SyncFixture &f) {
                           f.engine().setIgnoreHiddenFiles(true);
                           f.writeLocal(QStringLiteral("sub/desktop.ini"), "system");
                           f.writeLocal(QStringLiteral(".hidden"), "secret");
                           f.writeRemote(QStringLiteral("bad\\name"), "remote");
                       },
                       { QStringLiteral("keep"), QStringLiteral("sub/desktop.ini=system"), QStringLiteral(".hidden=secret") },
                       { QStringLiteral("keep"), QStringLiteral("sub/"), QStringLiteral("bad\\name=remote") }, false,
                       { { QStringLiteral(".hidden"), Status::FileIgnored }, { QStringLiteral("bad\\name"), Status::FileNameInvalid } },
                       { { "PUT", 0 }, { "GET", 0 } } };
        add(row);
    }
    {
        Scenario row { QStringLiteral("case clash on the server"), { QStringLiteral("keep") },
                       [](SyncFixture &f) {
                           f.writeRemote(QStringLiteral("Name.txt"), "upper");
                           f.writeRemote(QStringLiteral("name.txt"), "lower");
                       },
                       // A case-sensitive disk holds both.
                       { QStringLiteral("keep"), QStringLiteral("Name.txt=upper"), QStringLiteral("name.txt=lower") }, {},
                       true, {}, { { "GET", 2 } } };
        add(row);
    }

    // ---- selective sync and big folders ---------------------------------------------------------
    {
        // Two reasons not to download: "skipped/" is on the block list, and "huge" holds 3 MiB
        // against a limit of 1 MiB. The second alone is reported as a new big folder, because the
        // first was already decided.
        Scenario row { QStringLiteral("selective sync and a new big folder"), { QStringLiteral("keep") },
                       [](SyncFixture &f) {
                           f.journal().open();
                           f.journal().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlockList,
                                                            { QStringLiteral("skipped/") });
                           f.writeRemote(QStringLiteral("skipped/a"), "a");
                           f.writeRemote(QStringLiteral("huge/b"), QByteArray(3 * 1024 * 1024, 'b'));
                           SyncOptions options = f.engine().syncOptions();
                           options._newBigFolderSizeLimit = 1024 * 1024;
                           f.engine().setSyncOptions(options);
                       },
                       { QStringLiteral("keep") }, {}, false, {}, { { "GET", 0 } } };
        row.bigFolders = QStringList { QStringLiteral("huge") };
        row.remote = QStringList { QStringLiteral("keep"), QStringLiteral("skipped/a=a"),
                                  QStringLiteral("huge/b=") + QString(3 * 1024 * 1024, QLatin1Char('b')) };
        add(row);
    }

    // ---- server faults ----------------------------------------------------------------------------
    {
        // The announced checksum does not belong to the content sent, so the download is thrown
        // away after its one GET and the old local file stays untouched.
        Scenario row { QStringLiteral("checksum mismatch on download"), { QStringLiteral("a=old"), QStringLiteral("keep") },
                       [](SyncFixture &f) {
                           f.writeRemote(QStringLiteral("a"), "new content", SyncFixture::defaultMtime + 10);
                           f.remote().find(QStringLiteral("a"))->checksums = "SHA1:0000000000000000000000000000000000000000";
                       },
                       { QStringLiteral("a=old"), QStringLiteral("keep") },
                       { QStringLiteral("a=new content"), QStringLiteral("keep") }, false,
                       { { QStringLiteral("a"), Status::SoftError } }, { { "GET", 1 } } };
        row.firstRunSucceeds = false;
        row.settled = false;
        add(row);
    }
    {
        Scenario row { QStringLiteral("quota too small for an upload"), { QStringLiteral("keep") },
                       [](SyncFixture &f) {
                           f.writeLocal(QStringLiteral("big"), QByteArray(100, 'q'));
                           f.server().addFault(failing("PUT", QStringLiteral("big"), 507));
                       },
                       { QStringLiteral("keep"), QStringLiteral("big=") + QString(100, QLatin1Char('q')) },
                       { QStringLiteral("keep") }, false, {}, {} };
        row.firstRunSucceeds = false;
        row.settled = false;
        // A full server is not a fault of this one file: the item gets a detail error, the journal
        // entry a category of its own, and the run a single general message for the uploads
        // concerned.
        row.check = [](SyncFixture &f) {
            QCOMPARE(f.completedItem(QStringLiteral("big"))->_status, Status::DetailError);
            QCOMPARE(f.journal().errorBlacklistEntry(QStringLiteral("big"))._errorCategory,
                     SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage);
            QVERIFY(f.syncErrors().contains(QStringLiteral("There is insufficient space available on the server for some uploads.")));
        };
        add(row);
    }
    {
        Scenario row { QStringLiteral("file locked on the server"), { QStringLiteral("a=old"), QStringLiteral("keep") },
                       [](SyncFixture &f) {
                           f.writeLocal(QStringLiteral("a"), "mine", SyncFixture::defaultMtime + 10);
                           f.server().addFault(failing("PUT", QStringLiteral("a"), 423));
                       },
                       { QStringLiteral("a=mine"), QStringLiteral("keep") },
                       { QStringLiteral("a=old"), QStringLiteral("keep") }, false,
                       { { QStringLiteral("a"), Status::FileLocked } }, { { "PUT", 1 } } };
        // The lock shows on the item; it does not fail the run.
        row.settled = false;
        add(row);
    }
    {
        // The probe reports as many free bytes as the file has, 1000 against 1000, and the
        // download is still held back. It stops before the GET, so nothing half-written is left on
        // the disk.
        Scenario row { QStringLiteral("low disk space"), { QStringLiteral("keep") },
                       [](SyncFixture &f) {
                           f.writeRemote(QStringLiteral("big"), QByteArray(1000, 'd'));
                           f.engine().setFreeSpaceProbe([](const QString &) -> qint64 { return 1000; });
                       },
                       { QStringLiteral("keep") }, { QStringLiteral("keep"), QStringLiteral("big=") + QString(1000, QLatin1Char('d')) },
                       false, {}, { { "GET", 0 } } };
        row.firstRunSucceeds = false;
        row.settled = false;
        add(row);
    }

    // ---- interrupted transfers, resumed in the next run --------------------------------------
    {
        // 256 KiB in pieces of 8192 bytes every 5 ms are 32 pieces and take some 160 ms, long
        // enough to abort in the middle. The fault holds for one GET, so the resumed transfer runs
        // at full speed.
        const QByteArray content = patterned(256 * 1024);
        Scenario row { QStringLiteral("interrupted download resumed"), { QStringLiteral("keep") },
                       [content](SyncFixture &f) {
                           f.writeRemote(QStringLiteral("big.bin"), content);
                           ServerFault slow;
                           slow.method = "GET";
                           slow.path = SyncFixture::davPath(QStringLiteral("big.bin"));
                           slow.delivery.mode = ReplyDelivery::Mode::Drip;
                           slow.delivery.dripBytes = 8192;
                           slow.delivery.dripIntervalMs = 5;
                           slow.times = 1;
                           f.server().addFault(slow);
                           discoveredPartials.clear();
                           QObject::connect(&f.engine(), &SyncEngine::itemDiscovered, &f.engine(), [](const SyncFileItemPtr &item) {
                               if (item->_file.startsWith(QLatin1String(".big.bin.~")))
                                   discoveredPartials.append(item->_file);
                           });
                       },
                       { QStringLiteral("keep"), QStringLiteral("big.bin=") + QString::fromLatin1(content) }, {}, true, {},
                       { { "GET", 2 } } };
        // Waits for bytes in the partial file, not just for the file, because an empty one would
        // give the next run nothing to resume from.
        row.during = [](SyncFixture &f) {
            QTRY_VERIFY(!partialDownload(f).isEmpty() && QFileInfo(partialDownload(f)).size() > 0);
            f.engine().abort();
        };
        row.firstRunSucceeds = false;
        row.runs = 2;
        // The second GET must ask for a range that does not begin at byte 0, otherwise the part
        // already on the disk was fetched twice. The partial file itself must not turn up as an
        // item of the sync.
        row.check = [](SyncFixture &f) {
            const auto gets = f.server().requests("GET", SyncFixture::davPath(QStringLiteral("big.bin")));
            QCOMPARE(gets.size(), 2);
            QVERIFY(gets.last().header("Range").startsWith("bytes="));
            QVERIFY(!gets.last().header("Range").startsWith("bytes=0-"));
            QCOMPARE(discoveredPartials, QStringList());
        };
        add(row);
    }
    for (const bool newProtocol : { true, false }) {
        const QByteArray content = patterned(int(chunkSize) * chunkCount);
        Scenario row { newProtocol ? QStringLiteral("interrupted chunked upload resumed") : QStringLiteral("interrupted old-protocol chunked upload resumed"),
                       { QStringLiteral("keep") },
                       [content, newProtocol](SyncFixture &f) {
                           useChunks(f, newProtocol);
                           f.writeLocal(QStringLiteral("big.bin"), content);
                           abortAtPut(f, 3);
                       },
                       { QStringLiteral("keep"), QStringLiteral("big.bin=") + QString::fromLatin1(content) }, {}, true, {}, {} };
        row.firstRunSucceeds = false;
        row.runs = 2;
        // The abort comes at the third PUT, so the server holds three chunks and the client knows
        // of two. With the new protocol four more are sent, 3 + 4 = 7; with the old one the third
        // goes again, 3 + 5 = 8.
        row.check = [newProtocol](SyncFixture &f) {
            // Chunks whose answer came are not sent again. The new protocol asks the server
            // which chunks it holds; the old one sends the chunk in flight once more.
            QCOMPARE(f.server().requests("PUT").size(), newProtocol ? chunkCount : chunkCount + 1);
        };
        add(row);
    }
    {
        // A plain WebDAV server keeps each old-protocol chunk as a file of its own and answers the
        // last one with that file's ETag: the file is not on the server, so nothing is recorded,
        // the chunks go again, and the local file survives every later run.
        const QByteArray content = patterned(int(chunkSize) * chunkCount);
        Scenario row { QStringLiteral("old-protocol chunks a server never joins"), { QStringLiteral("keep") },
                       [content](SyncFixture &f) {
                           useChunks(f, false);
                           // chunkedUploads points to the object testScenario() made for this row,
                           // and is set before the change is called.
                           chunkedUploads->setChunksAsPlainFiles(true);
                           f.writeLocal(QStringLiteral("big.bin"), content);
                       },
                       { QStringLiteral("keep"), QStringLiteral("big.bin=") + QString::fromLatin1(content) },
                       { QStringLiteral("keep") }, false,
                       { { QStringLiteral("big.bin"), Status::NormalError } },
                       { { "PUT", chunkCount }, { "DELETE", chunkCount } } };
        row.firstRunSucceeds = false;
        row.settled = false;
        // The lack of a journal record is the heart of it: with a record and no file on the
        // server, the next run would take the file for deleted there and remove the local one.
        row.check = [content](SyncFixture &f) {
            QCOMPARE(f.completedItem(QStringLiteral("big.bin"))->_errorString,
                     QStringLiteral("The server did not assemble the uploaded chunks"));
            SyncJournalFileRecord record;
            QVERIFY(f.journal().getFileRecord(QStringLiteral("big.bin"), &record));
            QVERIFY(!record.isValid());
            // Later runs, the failure's block expired each time, never take the local copy.
            for (int run = 0; run < 2; ++run) {
                // Not every pass needs to find an entry, so this is done by hand; endBackoff()
                // would fail the test without one.
                SyncJournalErrorBlacklistRecord entry = f.journal().errorBlacklistEntry(QStringLiteral("big.bin"));
                if (entry.isValid()) {
                    entry._lastTryTime -= entry._ignoreDuration + 1;
                    f.journal().setErrorBlacklistEntry(entry);
                }
                QVERIFY(!f.runSync());
                QCOMPARE(f.localTree().value(QStringLiteral("big.bin")), SyncFixture::fileEntry(content));
                QCOMPARE(SyncFixture::diff(treeOf({ QStringLiteral("keep") }), f.remoteTree()), QString());
            }
        };
        add(row);
    }
    {
        // An edit of the same size: the target the server lists is still the old file.
        const QByteArray before = patterned(int(chunkSize) * chunkCount);
        QByteArray after = before;
        // A capital letter does not occur in the generated content, so the two versions differ
        // while their sizes agree. A check of the size alone could not tell that the edit has not
        // arrived.
        after[0] = 'X';
        Scenario row { QStringLiteral("old-protocol chunks a server never joins, edit of the same size"),
                       { QStringLiteral("big.bin=") + QString::fromLatin1(before) },
                       [after](SyncFixture &f) {
                           useChunks(f, false);
                           chunkedUploads->setChunksAsPlainFiles(true);
                           f.writeLocal(QStringLiteral("big.bin"), after, SyncFixture::defaultMtime + 10);
                       },
                       { QStringLiteral("big.bin=") + QString::fromLatin1(after) },
                       { QStringLiteral("big.bin=") + QString::fromLatin1(before) }, false,
                       { { QStringLiteral("big.bin"), Status::NormalError } },
                       { { "PUT", chunkCount }, { "DELETE", chunkCount } } };
        row.firstRunSucceeds = false;
        row.settled = false;
        add(row);
    }
    {
        // The server stored the file but its answer never came: the next run records it
        // without sending it again.
        Scenario row { QStringLiteral("first upload whose answer was lost"), { QStringLiteral("keep") },
                       [](SyncFixture &f) {
                           // Without an error status the server stores the file and then stays
                           // silent. One PUT over both runs shows that the second recognised its
                           // own upload on the server.
                           f.writeLocal(QStringLiteral("lost.txt"), "content");
                           ServerFault fault;
                           fault.method = "PUT";
                           fault.path = SyncFixture::davPath(QStringLiteral("lost.txt"));
                           fault.delivery.mode = ReplyDelivery::Mode::NoReply;
                           fault.times = 1;
                           f.server().addFault(fault);
                       },
                       { QStringLiteral("keep"), QStringLiteral("lost.txt=content") }, {}, true, {}, { { "PUT", 1 } } };
        row.during = abortAfterPuts(1);
        row.firstRunSucceeds = false;
        row.runs = 2;
        add(row);
    }
    {
        Scenario row { QStringLiteral("asynchronous completion with polls"), { QStringLiteral("keep") },
                       [](SyncFixture &f) {
                           chunkedUploads->setAsynchronous(true);
                           f.writeLocal(QStringLiteral("up.txt"), "later");
                       },
                       { QStringLiteral("keep"), QStringLiteral("up.txt=later") }, {}, true,
                       { { QStringLiteral("up.txt"), Status::Success } }, { { "PUT", 1 } } };
        // The upload is answered before it is finished, so the outcome has to be asked for with
        // GETs to the poll address. Once it is known, the journal must hold no pending poll, or a
        // later run would take it up again.
        row.check = [](SyncFixture &f) {
            int polls = 0;
            for (const auto &request : f.server().requests("GET"))
                polls += request.path.startsWith(ChunkedUploads::pollPrefix()) ? 1 : 0;
            QVERIFY(polls >= 1);
            QVERIFY(f.journal().getPollInfos().isEmpty());
        };
        add(row);
    }
    {
        Scenario row { QStringLiteral("file changing during upload"), { QStringLiteral("keep") },
                       [](SyncFixture &f) {
                           // The first PUT carries the first version; the handler rewrites the
                           // file at that moment, for the first PUT only, so that the second run
                           // finds a file that holds still.
                           f.writeLocal(QStringLiteral("up.txt"), "first version");
                           // The file changes while its upload is on the way.
                           QObject::connect(&f.server(), &TestServer::requestReceived, &f.server(), [&f](const HttpRequest &request) {
                               if (request.method == "PUT" && request.path == SyncFixture::davPath(QStringLiteral("up.txt"))
                                   && f.server().requests("PUT").size() == 1)
                                   f.writeLocal(QStringLiteral("up.txt"), "second, longer version", SyncFixture::defaultMtime + 50);
                           });
                       },
                       { QStringLiteral("keep"), QStringLiteral("up.txt=second, longer version") }, {}, true,
                       // The server holds the first version, but the file is not synced: the next run
                       // sends the new content, without a conflict.
                       { { QStringLiteral("up.txt"), Status::FileChanging } }, { { "PUT", 2 } } };
        row.runs = 2;
        add(row);
    }

    // ---- trees arriving whole ------------------------------------------------------------------
    {
        // The watcher reports only the top of a tree moved in; discovery reads all below it.
        Scenario row { QStringLiteral("tree moved into the top, found through the watcher"), { QStringLiteral("keep") },
                       [](SyncFixture &f) {
                           // The tree is built beside the sync folder and not inside it, then
                           // renamed into place in one step, just as a move by the user would
                           // bring it in.
                           const QString outside = f.localPath() + QStringLiteral("../Photos");
                           for (const QString &file : { QStringLiteral("a.jpg"), QStringLiteral("inner/b.jpg"), QStringLiteral("inner/deeper/c.jpg") }) {
                               QVERIFY(writeFile(outside + QLatin1Char('/') + file, file.toUtf8()));
                               QVERIFY(FileSystem::setModTime(outside + QLatin1Char('/') + file, SyncFixture::defaultMtime));
                           }
                           QVERIFY(QDir().rename(outside, f.localPath() + QStringLiteral("Photos")));
                           // Discovery reads the disk for the listed path and trusts the journal
                           // for the others. The three folders and three files below Photos must
                           // be found from that single entry.
                           f.engine().setLocalDiscoveryOptions(LocalDiscoveryEnums::DatabaseAndFilesystem, { QStringLiteral("Photos") });
                       },
                       { QStringLiteral("keep"), QStringLiteral("Photos/a.jpg=a.jpg"), QStringLiteral("Photos/inner/b.jpg=inner/b.jpg"),
                         QStringLiteral("Photos/inner/deeper/c.jpg=inner/deeper/c.jpg") },
                       {}, true, { { QStringLiteral("Photos/inner/deeper/c.jpg"), Status::Success } },
                       { { "MKCOL", 3 }, { "PUT", 3 } } };
        add(row);
    }

    // ---- virtual files: placeholders that are not, or no longer, ours ---------------------------
    for (const Vfs::Mode mode : { Vfs::WithSuffix, Vfs::XAttr }) {
        // The two modes tell a placeholder apart in different ways, by an added ending of the name
        // or by an extended attribute on the unchanged name, so the file to write to differs while
        // the outcome has to be the same.
        const bool suffix = mode == Vfs::WithSuffix;
        const QString placeholder = suffix ? QStringLiteral("doc.txt.vantora") : QStringLiteral("doc.txt");
        const QString modeName = suffix ? QStringLiteral(" (suffix)") : QStringLiteral(" (xattr)");
        {
            // Written to in place: the mark goes, and the edit goes up like any other.
            Scenario row { QStringLiteral("placeholder written in place") + modeName, { QStringLiteral("keep") },
                           [placeholder](SyncFixture &f) {
                               QVERIFY(makePlaceholder(f, QStringLiteral("doc.txt"), "server text"));
                               QVERIFY(f.writeLocal(placeholder, "my own, longer text", SyncFixture::defaultMtime + 100));
                           },
                           { QStringLiteral("keep"), QStringLiteral("doc.txt=my own, longer text") }, {}, true,
                           { { QStringLiteral("doc.txt"), Status::Success } }, { { "PUT", 1 }, { "GET", 0 } } };
            row.vfs = mode;
            // The journal must hold a plain file under the plain name and nothing under the name
            // with the ending. A record left under that name would make the next run look for a
            // placeholder that no longer exists.
            row.check = [](SyncFixture &f) {
                QCOMPARE(recordType(f, QStringLiteral("doc.txt")), FsWalkEnums::ItemTypeFile);
                QCOMPARE(recordType(f, QStringLiteral("doc.txt.vantora")), FsWalkEnums::ItemTypeSkip);
                QVERIFY(!isMarked(f, QStringLiteral("doc.txt")));
            };
            add(row);
        }
        {
            // ...and when the server changed too, both versions stay.
            Scenario row { QStringLiteral("placeholder written in place, server changed too") + modeName, { QStringLiteral("keep") },
                           [placeholder](SyncFixture &f) {
                               QVERIFY(makePlaceholder(f, QStringLiteral("doc.txt"), "server text"));
                               QVERIFY(f.writeLocal(placeholder, "my own, longer text", SyncFixture::defaultMtime + 100));
                               QVERIFY(f.writeRemote(QStringLiteral("doc.txt"), "their new text", SyncFixture::defaultMtime + 200));
                           },
                           { QStringLiteral("keep"), QStringLiteral("doc.txt=their new text"),
                             QStringLiteral("doc (conflicted copy *).txt=my own, longer text") },
                           { QStringLiteral("keep"), QStringLiteral("doc.txt=their new text") }, false,
                           { { QStringLiteral("doc.txt"), Status::Conflict } }, { { "PUT", 0 }, { "GET", 1 } } };
            row.vfs = mode;
            add(row);
        }
    }
    {
        // The ending alone does not make a placeholder. With real content and no journal record
        // the file is the user's own and goes up under its full name.
        Scenario row { QStringLiteral("user file named like a placeholder (suffix)"), { QStringLiteral("keep") },
                       [](SyncFixture &f) { QVERIFY(f.writeLocal(QStringLiteral("notes.vantora"), "a real file")); },
                       { QStringLiteral("keep"), QStringLiteral("notes.vantora=a real file") }, {}, true,
                       { { QStringLiteral("notes.vantora"), Status::Success } }, { { "PUT", 1 } } };
        row.vfs = Vfs::WithSuffix;
        add(row);
    }
    {
        Scenario row { QStringLiteral("user file carrying the placeholder mark (xattr)"), { QStringLiteral("keep") },
                       [](SyncFixture &f) {
                           QVERIFY(f.writeLocal(QStringLiteral("notes.txt"), "a real file"));
                           QVERIFY(markAsPlaceholder(f, QStringLiteral("notes.txt")));
                       },
                       { QStringLiteral("keep"), QStringLiteral("notes.txt=a real file") }, {}, true,
                       { { QStringLiteral("notes.txt"), Status::Success } }, { { "PUT", 1 } } };
        row.vfs = Vfs::XAttr;
        // The upload has to take the mark off as well, or the file would later pass for a
        // placeholder although it holds content.
        row.check = [](SyncFixture &f) { QVERIFY(!isMarked(f, QStringLiteral("notes.txt"))); };
        add(row);
    }

    // ---- everything deleted, server restore ---------------------------------------------------
    {
        // There is no "keep" here, so the deletion empties the folder and the engine has to ask.
        // The answer true keeps the files: the run ends without success, no DELETE is sent and the
        // server tree stays complete.
        Scenario row { QStringLiteral("everything deleted locally, removal refused"),
                       { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("d/c") },
                       [](SyncFixture &f) {
                           f.removeLocal(QStringLiteral("a"));
                           f.removeLocal(QStringLiteral("b"));
                           f.removeLocal(QStringLiteral("d"));
                       },
                       {}, { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("d/c") }, false, {},
                       { { "DELETE", 0 } } };
        row.refuseRemoveAll = true;
        row.askedRemoveAll = SyncFileItem::Up;
        row.firstRunSucceeds = false;
        row.settled = false;
        add(row);
    }
    {
        Scenario row { QStringLiteral("everything deleted on the server, removal accepted"),
                       { QStringLiteral("a"), QStringLiteral("b") },
                       [](SyncFixture &f) {
                           f.removeRemote(QStringLiteral("a"));
                           f.removeRemote(QStringLiteral("b"));
                       },
                       {}, {}, true, {}, {} };
        // The direction is Down because the deletion would be carried out on the local disk.
        // refuseRemoveAll keeps its default, so the answer lets the removal go on.
        row.askedRemoveAll = SyncFileItem::Down;
        add(row);
    }
    {
        // Different fingerprints in the journal and on the server say that the server's data was
        // replaced. An older file or a vanished one is then no sign of a user's action, so local
        // content is kept instead of being overwritten or deleted.
        Scenario row { QStringLiteral("server restored from a backup"), { QStringLiteral("a=newer"), QStringLiteral("gone") },
                       [](SyncFixture &f) {
                           f.journal().open();
                           f.journal().setDataFingerprint("before");
                           f.remote().dataFingerprint = "after";
                           f.writeRemote(QStringLiteral("a"), "older", SyncFixture::defaultMtime - 100);
                           f.removeRemote(QStringLiteral("gone"));
                       },
                       // Nothing local is lost: the edit is kept as a conflict copy, the removed file comes back.
                       { QStringLiteral("a=older"), QStringLiteral("a (conflicted copy *)=newer"), QStringLiteral("gone") },
                       { QStringLiteral("a=older"), QStringLiteral("gone") }, false, {}, { { "DELETE", 0 } } };
        row.askedRemoveAll = -2; // whatever is asked, the answer is to go on
        add(row);
    }

    // ---- failures and their expiry -------------------------------------------------------------
    {
        Scenario row { QStringLiteral("failed upload blacklisted, then retried"), { QStringLiteral("keep") },
                       [](SyncFixture &f) {
                           f.writeLocal(QStringLiteral("up"), "data");
                           f.server().addFault(failing("PUT", QStringLiteral("up"), 403));
                       },
                       { QStringLiteral("keep"), QStringLiteral("up=data") }, { QStringLiteral("keep") }, false,
                       { { QStringLiteral("up"), Status::NormalError } }, { { "PUT", 1 } } };
        row.firstRunSucceeds = false;
        row.settled = false;
        // Three steps: within the back-off the file is skipped without a PUT; then the back-off is
        // ended by hand and the fault removed; then the upload succeeds and its journal entry
        // disappears. The result of the middle run is left unchecked, as its item status says
        // enough.
        row.check = [](SyncFixture &f) {
            // The second run skips it.
            f.server().clearRequests();
            f.runSync();
            QCOMPARE(f.completedItem(QStringLiteral("up"))->_status, Status::BlacklistedError);
            QCOMPARE(f.server().requests("PUT").size(), 0);
            // Once the entry has expired, it is tried again and now succeeds.
            SyncJournalErrorBlacklistRecord entry = f.journal().errorBlacklistEntry(QStringLiteral("up"));
            QVERIFY(entry.isValid());
            entry._lastTryTime -= entry._ignoreDuration + 1;
            f.journal().setErrorBlacklistEntry(entry);
            f.server().clearFaults();
            QVERIFY(f.runSync());
            QCOMPARE(f.completedItem(QStringLiteral("up"))->_status, Status::Success);
            QVERIFY(!f.journal().errorBlacklistEntry(QStringLiteral("up")).isValid());
            QCOMPARE(f.localTree(), f.remoteTree());
        };
        add(row);
    }

    // A transfer whose connection drops has no HTTP status; its back-off says nothing about the
    // item and ends with the next run that reaches the server.
    for (const bool up : { true, false }) {
        const QString path = up ? QStringLiteral("up") : QStringLiteral("down");
        const QByteArray method = up ? "PUT" : "GET";
        // The file exists on one side before the transfer and on both after it. The two lists swap
        // their places as local and remote expectation with the direction.
        const QStringList withFile { QStringLiteral("keep"), path + QStringLiteral("=data") };
        const QStringList without { QStringLiteral("keep") };
        Scenario row { QStringLiteral("%1 dropped, tried again by the next run that reaches the server")
                           .arg(QString::fromLatin1(method)),
                       { QStringLiteral("keep") },
                       [=](SyncFixture &f) {
                           if (up)
                               f.writeLocal(path, "data");
                           else
                               f.writeRemote(path, "data");
                           f.server().addFault(dropping(method, path));
                       },
                       up ? withFile : without, up ? without : withFile, false,
                       { { path, Status::NormalError } }, {} };
        row.firstRunSucceeds = false;
        // The back-off is shown to be still running, and the next run retries all the same. That
        // is the point of the row, so endBackoff() must not be called here.
        row.check = [=](SyncFixture &f) {
            const SyncJournalErrorBlacklistRecord entry = f.journal().errorBlacklistEntry(path);
            QVERIFY(entry.isValid());
            QVERIFY(entry.retryTime() > ErrorBlacklistClock::nowSecs());
            f.server().clearFaults();
            QVERIFY(f.runSync());
            QCOMPARE(f.completedItem(path)->_status, Status::Success);
            QCOMPARE(SyncFixture::diff(treeOf(withFile), f.localTree()), QString());
            QCOMPARE(SyncFixture::diff(treeOf(withFile), f.remoteTree()), QString());
            QVERIFY(!f.journal().errorBlacklistEntry(path).isValid());
        };
        add(row);
    }
    // A MOVE that failed on the way keeps the user's name; the next run, once the back-off has
    // ended, carries the rename over (it stays a rename: nothing is uploaded or deleted). A
    // dropped connection's back-off ends as soon as a run reaches the server again.
    struct FailedMove
    {
        QString how;
        ServerFault fault;
        // True if a run straight after the failure still leaves the rename alone, so that the
        // check has to end the back-off itself.
        bool heldByBackoff;
    };
    const QList<FailedMove> failedMoves {
        { QStringLiteral("answered 500"), failing("MOVE", QStringLiteral("a"), 500), true },
        { QStringLiteral("dropped before the server moved it"), dropping("MOVE", QStringLiteral("a")), false },
    };
    for (const FailedMove &failed : failedMoves) {
        // Copied out of the loop variable so that the callbacks own their values.
        const ServerFault fault = failed.fault;
        const bool held = failed.heldByBackoff;
        Scenario row { QStringLiteral("rename whose MOVEs were %1, carried over by the next run").arg(failed.how),
                       { QStringLiteral("a=data") },
                       [fault](SyncFixture &f) {
                           f.renameLocal(QStringLiteral("a"), QStringLiteral("b"));
                           f.server().addFault(fault);
                       },
                       { QStringLiteral("b=data") }, { QStringLiteral("a=data") }, false,
                       { { QStringLiteral("b"), Status::NormalError } }, {} };
        row.firstRunSucceeds = false;
        // The journal entry is kept under the old name a, the one the server knows. The log is
        // cleared before the held run, so a single MOVE at the end also proves that the run within
        // the back-off sent none.
        row.check = [held](SyncFixture &f) {
            QVERIFY(f.journal().errorBlacklistEntry(QStringLiteral("a")).isValid());
            f.server().clearRequests();
            f.server().clearFaults();
            if (held) {
                f.runSync(); // within the back-off: nothing happens
                QCOMPARE(SyncFixture::diff(treeOf({ QStringLiteral("b=data") }), f.localTree()), QString());
                endBackoff(f, QStringLiteral("a"));
            }
            QVERIFY(f.runSync());
            QCOMPARE(SyncFixture::diff(treeOf({ QStringLiteral("b=data") }), f.localTree()), QString());
            QCOMPARE(SyncFixture::diff(treeOf({ QStringLiteral("b=data") }), f.remoteTree()), QString());
            const auto requests = fileRequests(f.server());
            QCOMPARE(requests.value("MOVE"), 1);
            QCOMPARE(requests.value("PUT") + requests.value("GET") + requests.value("DELETE"), 0);
            QCOMPARE(f.journalDisagreement(), QString());
        };
        add(row);
    }
    // The server moved the item and the connection dropped before its reply: the network
    // layer's own resend finds the source gone (404) and the target holding the item.
    for (const bool folder : { false, true }) {
        const QString from = folder ? QStringLiteral("d") : QStringLiteral("a");
        const QString to = folder ? QStringLiteral("e") : QStringLiteral("b");
        const QString content = QLatin1String(folder ? "/f=data" : "=data");
        // Two MOVEs are expected although the client started one: the first was carried out, and
        // the second is the network layer's repeat. The rename still counts as a success, without
        // an upload of what is already there.
        Scenario row { QStringLiteral("%1 rename whose MOVE reply was lost").arg(folder ? "folder" : "file"),
                       { from + content },
                       [from, to](SyncFixture &f) {
                           f.renameLocal(from, to);
                           f.server().addFault(ServerFault::on("MOVE", SyncFixture::davPath(from))
                                                   .deliver(ReplyDelivery::Mode::Drop)
                                                   .hits(1));
                       },
                       { to + content }, {}, true,
                       { { to, Status::Success } }, { { "MOVE", 2 }, { "PUT", 0 }, { "DELETE", 0 }, { "GET", 0 } } };
        row.check = [from](SyncFixture &f) { QVERIFY(!f.journal().errorBlacklistEntry(from).isValid()); };
        add(row);
    }
    // Another client removed the source on the server after discovery and before the MOVE: the
    // user's item keeps its new name and the next run uploads it, nothing is removed locally.
    for (const bool folder : { false, true }) {
        const QString from = folder ? QStringLiteral("d") : QStringLiteral("a");
        const QString to = folder ? QStringLiteral("e") : QStringLiteral("b");
        const QStringList synced = folder ? QStringList { QStringLiteral("d/f=data"), QStringLiteral("d/sub/g=more") }
                                          : QStringList { QStringLiteral("a=data") };
        const QStringList renamed = folder ? QStringList { QStringLiteral("e/f=data"), QStringLiteral("e/sub/g=more") }
                                           : QStringList { QStringLiteral("b=data") };
        // The file costs one PUT. The folder costs an MKCOL for e and one for e/sub, and a PUT for
        // each of its two files. The single MOVE is the failed attempt of the first run.
        Scenario row { QStringLiteral("%1 rename whose source the server lost meanwhile").arg(folder ? "folder" : "file"),
                       synced,
                       [from, to](SyncFixture &f) {
                           f.renameLocal(from, to);
                           // The removal has to come after discovery. If discovery saw it, no MOVE
                           // would be sent and the row would test something else.
                           beforePropagation(f, [&f, from] { QVERIFY(f.removeRemote(from)); });
                       },
                       renamed, {}, true, { { to, Status::SoftError } },
                       { { "MOVE", 1 }, { "PUT", folder ? 2 : 1 }, { "MKCOL", folder ? 2 : 0 }, { "DELETE", 0 }, { "GET", 0 } } };
        row.firstRunSucceeds = false;
        row.runs = 2;
        row.check = [from](SyncFixture &f) { QVERIFY(!f.journal().errorBlacklistEntry(from).isValid()); };
        add(row);
    }
    {
        // As above, and another item took the target name: the rename is undone and the user's
        // file goes up again under its old name.
        Scenario row { QStringLiteral("rename whose source the server lost while another item took the target"),
                       { QStringLiteral("a=data") },
                       [](SyncFixture &f) {
                           f.renameLocal(QStringLiteral("a"), QStringLiteral("b"));
                           beforePropagation(f, [&f] {
                               QVERIFY(f.removeRemote(QStringLiteral("a")));
                               QVERIFY(f.writeRemote(QStringLiteral("b"), "theirs"));
                           });
                       },
                       { QStringLiteral("a=data"), QStringLiteral("b=theirs") }, {}, true,
                       { { QStringLiteral("b"), Status::NormalError } },
                       { { "MOVE", 1 }, { "PUT", 1 }, { "GET", 1 }, { "DELETE", 0 } } };
        row.firstRunSucceeds = false;
        row.runs = 2;
        add(row);
    }
    // The MOVE's reply was lost and the look at its target failed: nothing is known, so the
    // user's name stays and a later run finds the move done.
    {
        Scenario row { QStringLiteral("rename whose MOVE reply was lost and target check failed"),
                       { QStringLiteral("a=data") },
                       [](SyncFixture &f) {
                           f.renameLocal(QStringLiteral("a"), QStringLiteral("b"));
                           f.server().addFault(ServerFault::on("MOVE", SyncFixture::davPath(QStringLiteral("a")))
                                                   .deliver(ReplyDelivery::Mode::Drop)
                                                   .hits(1));
                           f.server().addFault(failing("PROPFIND", QStringLiteral("b"), 500, 1));
                       },
                       { QStringLiteral("b=data") }, {}, true, { { QStringLiteral("b"), Status::NormalError } },
                       { { "MOVE", 2 } } };
        row.firstRunSucceeds = false;
        row.journalAgrees = false; // the record keeps the old name until the move is confirmed
        // The message must not speak of a refusal, since the server has in fact done the move.
        // Once the back-off is over, the next run finds b in place and needs neither an upload nor
        // a deletion.
        row.check = [](SyncFixture &f) {
            QVERIFY(!f.completedItem(QStringLiteral("b"))->_errorString.contains(QStringLiteral("refused")));
            f.server().clearRequests();
            endBackoff(f, QStringLiteral("a"));
            QVERIFY(f.runSync());
            QCOMPARE(SyncFixture::diff(treeOf({ QStringLiteral("b=data") }), f.localTree()), QString());
            QCOMPARE(SyncFixture::diff(treeOf({ QStringLiteral("b=data") }), f.remoteTree()), QString());
            const auto requests = fileRequests(f.server());
            QCOMPARE(requests.value("PUT") + requests.value("DELETE"), 0);
            QCOMPARE(f.journalDisagreement(), QString());
        };
        add(row);
    }
    // The server did a MOVE whose reply never came, the run ended, and the user renamed the item
    // once more: the next run finds the first move done and carries the second over as a rename.
    for (const bool folder : { false, true }) {
        const QString content = QLatin1String(folder ? "/f=data" : "=data");
        // The first MOVE took a to b on the server, the second takes b to c. A client that
        // believed the first had failed would look for a and end up uploading c as new.
        Scenario row { QStringLiteral("%1 renamed again after a MOVE done but never answered").arg(folder ? "folder" : "file"),
                       { QStringLiteral("a") + content },
                       [](SyncFixture &f) {
                           f.renameLocal(QStringLiteral("a"), QStringLiteral("b"));
                           f.server().addFault(ServerFault::on("MOVE", SyncFixture::davPath(QStringLiteral("a")))
                                                   .deliver(ReplyDelivery::Mode::NoReply)
                                                   .hits(1));
                       },
                       { QStringLiteral("c") + content }, {}, true, {},
                       { { "MOVE", 2 }, { "PUT", 0 }, { "MKCOL", 0 }, { "DELETE", 0 }, { "GET", 0 } } };
        // The second rename is made before the abort, so it is on the disk by the time the next
        // run reads it, while the journal still knows the item as a.
        row.during = [](SyncFixture &f) {
            QTRY_COMPARE(f.server().requests("MOVE").size(), 1);
            QVERIFY(f.renameLocal(QStringLiteral("b"), QStringLiteral("c")));
            f.engine().abort();
        };
        row.firstRunSucceeds = false;
        row.runs = 2;
        add(row);
    }
    {
        // As above, and the next run cannot read the target: it decides nothing and stops; the
        // run after it finds the move done.
        Scenario row { QStringLiteral("file renamed again after an unanswered MOVE whose target could not be read"),
                       { QStringLiteral("a=data") },
                       [](SyncFixture &f) {
                           f.renameLocal(QStringLiteral("a"), QStringLiteral("b"));
                           f.server().addFault(ServerFault::on("MOVE", SyncFixture::davPath(QStringLiteral("a")))
                                                   .deliver(ReplyDelivery::Mode::NoReply)
                                                   .hits(1));
                       },
                       { QStringLiteral("c=data") }, { QStringLiteral("b=data") }, false, {}, { { "MOVE", 1 } } };
        row.during = [](SyncFixture &f) {
            QTRY_COMPARE(f.server().requests("MOVE").size(), 1);
            QVERIFY(f.renameLocal(QStringLiteral("b"), QStringLiteral("c")));
            f.engine().abort();
        };
        row.firstRunSucceeds = false;
        row.journalAgrees = false;
        // The failing PROPFIND is set for one use. The first run here must stop with one message
        // and without a request that changes anything; the one after it can read b and sends the
        // single MOVE to c.
        row.check = [](SyncFixture &f) {
            f.server().addFault(failing("PROPFIND", QStringLiteral("b"), 500, 1));
            f.server().clearRequests();
            QVERIFY(!f.runSync());
            QCOMPARE(f.syncErrors().size(), 1);
            QVERIFY2(f.syncErrors().first().contains(QStringLiteral("Could not find out")), qPrintable(f.syncErrors().first()));
            QCOMPARE(fileRequests(f.server()), (QMap<QByteArray, int>()));
            QVERIFY(f.runSync());
            QCOMPARE(SyncFixture::diff(treeOf({ QStringLiteral("c=data") }), f.localTree()), QString());
            QCOMPARE(SyncFixture::diff(treeOf({ QStringLiteral("c=data") }), f.remoteTree()), QString());
            const auto requests = fileRequests(f.server());
            QCOMPARE(requests.value("MOVE"), 1);
            QCOMPARE(requests.value("PUT") + requests.value("GET") + requests.value("DELETE"), 0);
        };
        add(row);
    }
    // A folder renamed in the same run as an edit and a removal inside it, whose own requests
    // fail or are cut off by the run's end: the records below the folder move with it, so the
    // next run still sends the edit and the removal instead of taking both sides as new.
    for (const bool cutOff : { false, true }) {
        // The edit and the removal happen under the old folder name and the faults are set on the
        // new one, because the MOVE of the folder goes first and the requests inside it use the
        // new path.
        Scenario row { QStringLiteral("edit and removal inside a renamed folder whose requests %1")
                           .arg(cutOff ? "the run's end cut off" : "were answered 500"),
                       { QStringLiteral("d/x=old"), QStringLiteral("d/y=gone"), QStringLiteral("d/z=kept") },
                       [cutOff](SyncFixture &f) {
                           QVERIFY(f.writeLocal(QStringLiteral("d/x"), "edited", SyncFixture::defaultMtime + 60));
                           QVERIFY(f.removeLocal(QStringLiteral("d/y")));
                           QVERIFY(f.renameLocal(QStringLiteral("d"), QStringLiteral("d2")));
                           for (const auto &request : { qMakePair(QByteArray("PUT"), QStringLiteral("d2/x")),
                                                        qMakePair(QByteArray("DELETE"), QStringLiteral("d2/y")) }) {
                               ServerFault fault = failing(request.first, request.second, 500, 1);
                               // The error status keeps the server from acting, and without a
                               // reply the client waits until the run is aborted. Both variants so
                               // leave the server with the old d2/x and with d2/y.
                               if (cutOff)
                                   fault.delivery.mode = ReplyDelivery::Mode::NoReply;
                               f.server().addFault(fault);
                           }
                       },
                       { QStringLiteral("d2/x=edited"), QStringLiteral("d2/z=kept") },
                       { QStringLiteral("d2/x=old"), QStringLiteral("d2/y=gone"), QStringLiteral("d2/z=kept") }, false,
                       {}, { { "MOVE", 1 } } };
        if (cutOff) {
            // Waits for both requests before it aborts, so that neither of them is still unsent
            // when the run ends.
            row.during = [](SyncFixture &f) {
                QTRY_VERIFY(!f.server().requests("PUT").isEmpty() && !f.server().requests("DELETE").isEmpty());
                f.engine().abort();
            };
        }
        row.firstRunSucceeds = false;
        row.journalAgrees = false;
        row.check = [cutOff](SyncFixture &f) {
            // Requests answered with 500 leave a back-off under the new names. Those cut off by
            // the abort leave none, and endBackoff() would fail there.
            if (!cutOff) {
                endBackoff(f, QStringLiteral("d2/x"));
                endBackoff(f, QStringLiteral("d2/y"));
            }
            f.server().clearRequests();
            QVERIFY(f.runSync());
            QCOMPARE(SyncFixture::diff(treeOf({ QStringLiteral("d2/x=edited"), QStringLiteral("d2/z=kept") }), f.localTree()),
                     QString());
            QCOMPARE(SyncFixture::diff(treeOf({ QStringLiteral("d2/x=edited"), QStringLiteral("d2/z=kept") }), f.remoteTree()),
                     QString());
            const auto requests = fileRequests(f.server());
            // Exactly the two outstanding changes: one PUT for the edit, one DELETE for the
            // removal. A GET would mean that d2/y came back or that the server's old d2/x was
            // fetched.
            QCOMPARE(requests.value("PUT"), 1);
            QCOMPARE(requests.value("DELETE"), 1);
            QCOMPARE(requests.value("GET"), 0);
            QCOMPARE(f.journalDisagreement(SyncFixture::Etags::FolderEtagsMayLag), QString());
        };
        add(row);
    }
    // The user renames the item again while its MOVE is on the wire (its reply held back, or
    // lost and the MOVE sent again): the next run carries the second rename over as a rename.
    for (const bool folder : { false, true }) {
        for (const bool lost : { false, true }) {
            const QString content = QLatin1String(folder ? "/f=data" : "=data");
            // With the reply held back there are two MOVEs, old to mid and mid to final. With the
            // reply lost the network layer repeats the first one, which makes three.
            Scenario row { QStringLiteral("%1 renamed again while its MOVE%2 was on the wire")
                               .arg(folder ? "folder" : "file", lost ? " (reply lost)" : ""),
                           { QStringLiteral("old") + content },
                           [lost](SyncFixture &f) {
                               f.renameLocal(QStringLiteral("old"), QStringLiteral("mid"));
                               f.server().addFault(ServerFault::on("MOVE", SyncFixture::davPath(QStringLiteral("old")))
                                                       .deliver(lost ? ReplyDelivery::Mode::Drop : ReplyDelivery::Mode::Hold,
                                                                lost ? 300 : 0)
                                                       .hits(1));
                           },
                           { QStringLiteral("final") + content }, {}, true,
                           { { QStringLiteral("mid"), Status::Success } },
                           { { "MOVE", lost ? 3 : 2 }, { "PUT", 0 }, { "DELETE", 0 }, { "GET", 0 } } };
            // The user's second rename has to fall into the time when the server knows of the
            // first MOVE but the client has no answer yet. A held reply is then released; a
            // dropped one needs nothing, as the connection is gone already.
            row.during = [lost](SyncFixture &f) {
                QTRY_COMPARE(f.server().requests("MOVE").size(), 1);
                QVERIFY(f.renameLocal(QStringLiteral("mid"), QStringLiteral("final")));
                if (!lost)
                    f.server().releaseHeldReplies();
            };
            row.runs = 2;
            add(row);
        }
    }
    {
        // The server has done a rename whose source a back-off still holds back (a run that
        // took a lost reply for a refusal left it so): the run goes on, and the rename comes
        // down once the back-off ends.
        Scenario row { QStringLiteral("server rename of an item on back-off"), { QStringLiteral("a=data") },
                       [](SyncFixture &f) {
                           // The entry is written by hand to stand for an earlier failed rename
                           // from a to b. Its time and ETag are copied from the journal record so
                           // that it describes the item as it is now, and 3600 seconds cannot run
                           // out during the test.
                           SyncJournalFileRecord record;
                           f.journal().getFileRecord(QStringLiteral("a"), &record);
                           SyncJournalErrorBlacklistRecord entry;
                           entry._file = QStringLiteral("a");
                           entry._renameTarget = QStringLiteral("b");
                           entry._errorString = QStringLiteral("refused");
                           entry._lastTryModtime = record._modtime;
                           entry._lastTryEtag = record._etag;
                           entry._lastTryTime = QDateTime::currentSecsSinceEpoch();
                           entry._ignoreDuration = 3600;
                           entry._retryCount = 1;
                           f.journal().setErrorBlacklistEntry(entry);
                           f.renameRemote(QStringLiteral("a"), QStringLiteral("b"));
                       },
                       { QStringLiteral("a=data") }, { QStringLiteral("b=data") }, false,
                       { { QStringLiteral("b"), Status::BlacklistedError } }, {} };
        row.firstRunSucceeds = false; // an item was held back
        // A held-back item is not an error of the run, so no message may appear. The same journal
        // entry, once expired, lets the server's rename come down to the disk.
        row.check = [](SyncFixture &f) {
            QCOMPARE(f.syncErrors(), QStringList());
            endBackoff(f, QStringLiteral("a"));
            QVERIFY(f.runSync());
            QCOMPARE(SyncFixture::diff(treeOf({ QStringLiteral("b=data") }), f.localTree()), QString());
            QCOMPARE(SyncFixture::diff(treeOf({ QStringLiteral("b=data") }), f.remoteTree()), QString());
        };
        add(row);
    }
    {
        // The server refuses the move: the local name goes back to the one the server keeps.
        Scenario row { QStringLiteral("rename refused by the server, undone"), { QStringLiteral("a=data") },
                       [](SyncFixture &f) {
                           f.renameLocal(QStringLiteral("a"), QStringLiteral("b"));
                           f.server().addFault(failing("MOVE", QStringLiteral("a"), 403));
                       },
                       { QStringLiteral("a=data") }, {}, true,
                       { { QStringLiteral("b"), Status::NormalError } }, { { "MOVE", 1 } } };
        row.firstRunSucceeds = false;
        // Later runs that find nothing to do still say why the file has its old name, until it changes.
        row.check = [](SyncFixture &f) {
            for (int run = 0; run < 2; ++run) {
                QVERIFY(f.runSync());
                const SyncFileItemPtr note = f.completedItem(QStringLiteral("a"));
                QVERIFY(note);
                QCOMPARE(note->_status, Status::BlacklistedError);
                QVERIFY2(note->_errorString.contains(QStringLiteral("\"b\" (403")), qPrintable(note->_errorString));
                QVERIFY(note->_errorString.contains(QStringLiteral("old name again")));
            }
            QVERIFY(f.writeLocal(QStringLiteral("a"), "edited", SyncFixture::defaultMtime + 60));
            QVERIFY(f.runSync());
            QCOMPARE(f.completedItem(QStringLiteral("a"))->_status, Status::Success);
            QVERIFY(f.runSync());
            QVERIFY(!f.completedItem(QStringLiteral("a")));
        };
        add(row);
    }

    {
        // A refused folder rename: its note never holds back what changes inside the folder.
        Scenario row { QStringLiteral("folder rename refused by the server, undone"), { QStringLiteral("d/f=data") },
                       [](SyncFixture &f) {
                           f.renameLocal(QStringLiteral("d"), QStringLiteral("e"));
                           f.server().addFault(failing("MOVE", QStringLiteral("d"), 403));
                       },
                       { QStringLiteral("d/f=data") }, {}, true,
                       { { QStringLiteral("e"), Status::NormalError } }, { { "MOVE", 1 } } };
        row.firstRunSucceeds = false;
        // The note on the folder and the upload of a new file inside it have to appear in the same
        // run. A back-off that covered everything below d would leave d/new behind.
        row.check = [](SyncFixture &f) {
            QVERIFY(f.writeLocal(QStringLiteral("d/new"), "new"));
            QVERIFY(f.runSync());
            QCOMPARE(f.completedItem(QStringLiteral("d/new"))->_status, Status::Success);
            QVERIFY(f.remote().find(QStringLiteral("d/new")));
            const SyncFileItemPtr note = f.completedItem(QStringLiteral("d"));
            QVERIFY(note);
            QVERIFY2(note->_errorString.contains(QStringLiteral("the folder has its old name again")),
                     qPrintable(note->_errorString));
        };
        add(row);
    }

    // ---- abort ------------------------------------------------------------------------------------
    {
        Scenario row { QStringLiteral("abort during propagation, finished by the next run"),
                       { QStringLiteral("held"), QStringLiteral("keep") },
                       [](SyncFixture &f) {
                           // One DELETE over both runs is enough: the server has carried it out,
                           // so the second run finds the file gone on both sides and just has to
                           // bring the journal up to date.
                           f.removeLocal(QStringLiteral("held"));
                           ServerFault fault;
                           fault.method = "DELETE";
                           fault.path = SyncFixture::davPath(QStringLiteral("held"));
                           fault.delivery.mode = ReplyDelivery::Mode::NoReply;
                           fault.times = 1;
                           f.server().addFault(fault);
                       },
                       // The server removed the file before the answer that never came.
                       { QStringLiteral("keep") }, {}, true, {}, { { "DELETE", 1 } } };
        row.during = [](SyncFixture &f) {
            QTRY_COMPARE(f.server().requests("DELETE").size(), 1);
            f.engine().abort();
        };
        row.firstRunSucceeds = false;
        row.runs = 2;
        add(row);
    }
    return rows;
}

// Gives false for a program that does not exist, takes longer than 20 seconds, crashes or reports
// an error. The output is set on success only and trimmed, because losetup ends the device name
// with a line break that must not become part of a path.
bool runProgram(const QString &program, const QStringList &arguments, QString *output = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(20000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return false;
    if (output)
        *output = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    return true;
}

// Returns 0 if the path cannot be read, the same value mountRamfs() takes for "any device".
dev_t deviceOf(const QString &path)
{
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_dev : 0;
}

// A ramfs on the device number given (0: any). The kernel hands a freed anonymous number out
// again, so that a new ramfs soon has the old one's number, its type, source and id alike.
bool mountRamfs(const QString &at, dev_t *device)
{
    // The number is passed both ways: 0 accepts the first mount and stores its number, another
    // value asks for that very number again. A mount with a different number is undone and tried
    // anew, up to 100 times, before the caller is told that it did not work.
    for (int i = 0; i < 100; ++i) {
        if (mount("ramfs", QFile::encodeName(at).constData(), "ramfs", 0, nullptr) != 0)
            return false;
        if (*device == 0 || deviceOf(at) == *device) {
            *device = deviceOf(at);
            return true;
        }
        umount2(QFile::encodeName(at).constData(), 0);
    }
    return false;
}

// exFAT images through exfat-fuse on loop devices, each detached at the end.
class LoopDisks
{
public:
    // Loop devices belong to the whole machine and not to the mount namespace, so the ones still
    // attached would outlive the process if they were not released here.
    ~LoopDisks()
    {
        for (const QString &node : qAsConst(_nodes))
            runProgram(QStringLiteral("losetup"), {QStringLiteral("-d"), node});
    }
    // The mount program is looked for in the two sbin folders, which an ordinary user's PATH often
    // does not contain.
    static bool available()
    {
        return QFileInfo::exists(QStringLiteral("/dev/loop-control")) && QFileInfo::exists(QStringLiteral("/dev/fuse"))
            && !QStandardPaths::findExecutable(QStringLiteral("mount.exfat-fuse"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")}).isEmpty();
    }
    // The file gets its size of 8 MiB before mkfs runs, since the file system is laid out to fit
    // the image it finds.
    bool makeImage(const QString &path)
    {
        QFile image(path);
        return image.open(QIODevice::WriteOnly) && image.resize(8 * 1024 * 1024)
            && runProgram(QStringLiteral("mkfs.exfat"), {path});
    }
    // On the node given, once the last user of it let it go, else on the next free one.
    QString attach(const QString &image, const QString &node = QString())
    {
        // Without a node, losetup picks a free one and prints its name. With a node, the call is
        // repeated for up to five seconds, as the device can stay busy for a moment after an
        // unmount. Gives an empty string on failure and otherwise notes the node for the
        // destructor.
        QString attached;
        if (node.isEmpty()) {
            if (!runProgram(QStringLiteral("losetup"), {QStringLiteral("-f"), QStringLiteral("--show"), image}, &attached))
                return QString();
        } else if (QTest::qWaitFor([&] { return runProgram(QStringLiteral("losetup"), {node, image}); }, 5000)) {
            attached = node;
        }
        if (!attached.isEmpty())
            _nodes.append(attached);
        return attached;
    }
    bool detach(const QString &node)
    {
        // Taken off the list first, so the destructor does not detach a node that something else
        // may have taken since. attach() adds it again if it is reused here.
        _nodes.removeAll(node);
        return runProgram(QStringLiteral("losetup"), {QStringLiteral("-d"), node});
    }
    static bool mountAt(const QString &node, const QString &at)
    {
        // An empty node is the sign of a failed attach(), so the two calls can be nested without a
        // check in between.
        return !node.isEmpty() && runProgram(QStringLiteral("mount.exfat-fuse"), {node, at});
    }

private:
    QStringList _nodes;
};

} // namespace

// The set-up of a child run: files go up at once, and the plug-in CHILD_VFS names (null for "off").
QSharedPointer<Vfs> childVfs()
{
    // A child process returns from main() before the test class starts, so initTestCase() does not
    // run there and its settings have to be made again.
    SyncEngine::minimumFileAgeForUpload = std::chrono::milliseconds(0);
    Test::useDefaultFreeSpaceLimits();
    const QString mode = qEnvironmentVariable("CHILD_VFS");
    return QSharedPointer<Vfs>(mode == QLatin1String("off") ? nullptr
                               : createVfsFromPlugin(mode == QLatin1String("suffix") ? Vfs::WithSuffix : Vfs::XAttr).release());
}

// A child run in a mount namespace of its own: at CHILD_MOUNT_AT ("sub" or the root) a disk of
// kind CHILD_DISK is synced, then goes away, or another disk takes its place (CHILD_MOUNT_OTHER)
// while the server gains a file there, and comes back; then a new local file goes up.
//  - bind: bind mounts of two folders;
//  - ramfs: two ramfs on one device number, the second with other files; it comes back as a
//    third one with the first one's files;
//  - exfat: two exFAT images on one loop device; the first comes back through another one;
//  - over: a plain folder that something is mounted over, then unmounted.
// Prints what the server and the disk saw.
int runMountChild()
{
    const QString kind = qEnvironmentVariable("CHILD_DISK");
    const bool other = qEnvironmentVariableIsSet("CHILD_MOUNT_OTHER");
    const QSharedPointer<Vfs> vfs = childVfs();
    SyncFixture f(vfs);
    QTemporaryDir disk;
    QTemporaryDir otherDisk;
    const QString at = qEnvironmentVariable("CHILD_MOUNT_AT");
    const QString mountPoint = f.localPath() + at;
    // With an empty CHILD_MOUNT_AT the sync folder itself is the mount point, and the paths inside
    // it then need no prefix.
    const QString prefix = at.isEmpty() ? QString() : at + QLatin1Char('/');
    // Shared by the first and the second ramfs: the first call finds 0 and stores its number, the
    // second has to get the same one, so that the number alone cannot tell the two apart.
    dev_t ramfsDevice = 0;
    // Declared after the temporary folders, so it is destroyed before them and the loop devices
    // let go of the images before the files are deleted.
    LoopDisks loops;
    QString firstNode;
    const QString firstImage = disk.filePath(QStringLiteral("first.img"));
    const QString otherImage = disk.filePath(QStringLiteral("other.img"));
    // The defaults serve the "bind" kind; the branches below replace what differs. mountOther
    // reports success without mounting anything when the row has no second disk.
    std::function<bool()> mountFirst = [&] { return Test::bindMount(disk.path(), mountPoint); };
    std::function<bool()> mountOther = [&] { return !other || Test::bindMount(otherDisk.path(), mountPoint); };
    // This is a copy. Assigning to mountFirst later does not change it, so the branches that
    // replace one also set the other.
    std::function<bool()> mountBack = mountFirst;
    if (kind == QLatin1String("ramfs")) {
        mountFirst = [&] { return mountRamfs(mountPoint, &ramfsDevice); };
        mountOther = mountFirst;
        // A ramfs loses its files when it is unmounted, so the returning disk is a new one on
        // whatever number it gets, filled with the same files a and b.
        mountBack = [&] {
            dev_t any = 0;
            return mountRamfs(mountPoint, &any) && f.writeLocal(prefix + QStringLiteral("a"), "a")
                && f.writeLocal(prefix + QStringLiteral("b"), "b");
        };
    } else if (kind == QLatin1String("exfat")) {
        if (!LoopDisks::available() || !loops.makeImage(firstImage) || !loops.makeImage(otherImage)) {
            std::cout << "skip: no exfat-fuse on loop devices here" << std::endl;
            return 0;
        }
        // Stores the node as a side effect, because mountOther has to put the second image on
        // exactly that device.
        mountFirst = [&] { return LoopDisks::mountAt(firstNode = loops.attach(firstImage), mountPoint); };
        mountOther = [&] {
            // The first image must leave the node before the second can take it. The path and
            // number of the device then stay the same while the disk behind them is another one.
            return !other || (loops.detach(firstNode) && LoopDisks::mountAt(loops.attach(otherImage, firstNode), mountPoint));
        };
        // The first node stays taken: the first disk comes back through another one.
        mountBack = [&] { return LoopDisks::mountAt(loops.attach(firstImage), mountPoint); };
    } else if (kind == QLatin1String("over")) {
        // The synced folder is a plain one at first, so there is nothing to mount. mountOther
        // keeps its default and mounts the second folder over it.
        mountFirst = [] { return true; };
        mountBack = mountFirst;
    }
    // A machine that cannot do this kind of mount prints a line beginning with "skip", which the
    // parent process turns into a skipped row. The exit code stays 0, as it is not a failure.
    if (!f.isReady() || !disk.isValid() || !QDir().mkpath(mountPoint) || !mountFirst()) {
        std::cout << "skip: no mount of " << qPrintable(kind) << std::endl;
        return 0;
    }
    // Asks the mounted disk itself, since it may be on another file system than the sync folder
    // and lack user attributes.
    if (vfs && vfs->mode() == Vfs::XAttr && ::setxattr(QFile::encodeName(mountPoint).constData(), "user.vantora.probe", "1", 1, 0) != 0) {
        std::cout << "skip: no user attributes" << std::endl;
        return 0;
    }
    // New server files shall come down with their content. As placeholders in suffix mode they
    // would have another name, and the checks for "/c" below would look for the wrong file.
    if (vfs)
        vfs->setPinState(QString(), PinState::AlwaysLocal);
    // A file beside the mount keeps a run from looking like the removal of everything.
    if (!at.isEmpty())
        f.writeLocal(QStringLiteral("top"), "top");
    // The first run records the disk together with its files. What follows is judged against that,
    // so its success is part of the printed line.
    f.writeLocal(prefix + QStringLiteral("a"), "a");
    f.writeLocal(prefix + QStringLiteral("b"), "b");
    const bool firstRun = f.runSync() && f.remoteTree().contains(prefix + QStringLiteral("b"));

    Test::unmount(mountPoint);
    if (!mountOther()) {
        std::cout << "skip: no other mount of " << qPrintable(kind) << std::endl;
        return 0;
    }
    if (other) {
        // Another disk, with a file of a synced name but other content.
        f.writeLocal(prefix + QStringLiteral("a"), "other a");
        f.writeLocal(prefix + QStringLiteral("x"), "x");
    }
    // A change on the server while the disk is away. It must not be downloaded yet, and must not
    // be forgotten either: it is looked for again after the disk's return.
    f.writeRemote(prefix + QStringLiteral("c"), "c");
    f.server().clearRequests();
    // Two runs, because the second starts from what the first wrote to the journal, and a disk
    // wrongly noted as changed or empty would do its damage there.
    f.runSync();
    f.runSync();
    const auto writes = fileRequests(f.server());
    QString waited = QStringLiteral("0");
    // The message can come as an error of the run or as the text of the item at the mount point,
    // so both are searched. "0" remains if neither explains the wait.
    for (const auto &message : f.syncErrors() + QStringList { f.completedItem(at) ? f.completedItem(at)->_errorString : QString() }) {
        if (message.contains(QStringLiteral("is not mounted")))
            waited = QStringLiteral("unmounted");
        else if (message.contains(QStringLiteral("holds another disk or share")))
            waited = QStringLiteral("other");
        else if (message.contains(QStringLiteral("is mounted over")))
            waited = QStringLiteral("over");
    }
    // At this moment the path shows the bare folder beneath the mount or the other disk, so a file
    // c here was written to the wrong place.
    const bool downloadedWhileAway = QFileInfo::exists(mountPoint + QStringLiteral("/c"));

    // The result is not looked at, since rows without another disk have nothing mounted there now.
    Test::unmount(mountPoint);
    if (!mountBack()) {
        std::cout << "skip: no return of " << qPrintable(kind) << std::endl;
        return 0;
    }
    f.server().clearRequests();
    const bool back = f.runSync() && QFileInfo::exists(mountPoint + QStringLiteral("/c"));
    const auto remote = f.remoteTree();
    // The server must still have a and b, with the first disk's content of a and not "other a". It
    // must have kept c, and x from the other disk must not have reached it.
    const bool kept = remote.contains(prefix + QStringLiteral("a")) && remote.contains(prefix + QStringLiteral("b"))
        && remote.contains(prefix + QStringLiteral("c")) && remote.value(prefix + QStringLiteral("a")) == SyncFixture::fileEntry("a")
        && !remote.contains(prefix + QStringLiteral("x"));
    QStringList counts;
    // Joins method and number, so that two uploads and a deletion would read "DELETE1,PUT2". The
    // expected text is empty: the two runs may list folders but change nothing.
    for (auto it = writes.begin(); it != writes.end(); ++it)
        counts.append(QString::fromLatin1(it.key()) + QString::number(it.value()));
    // Read before the next file is written, so it covers exactly the run in which the disk came
    // back.
    const int deletesAfter = fileRequests(f.server()).value("DELETE");
    f.writeLocal(prefix + QStringLiteral("d"), "d");
    const bool upAfter = f.runSync() && f.remoteTree().contains(prefix + QStringLiteral("d"));
    // mountGoesAway() compares this line as a whole, so names, order and spaces have to be changed
    // in both places together.
    std::cout << "first=" << firstRun << " whileAway=" << qPrintable(counts.join(QLatin1Char(',')))
              << " waited=" << qPrintable(waited) << " downloadedWhileAway=" << downloadedWhileAway << " back=" << back
              << " kept=" << kept << " deletesAfter=" << deletesAfter << " upAfter=" << upAfter << std::endl;
    Test::unmount(mountPoint);
    return 0;
}

// A child run in a mount namespace of its own: the disk of a synced subfolder goes for good
// (CHILD_GONE: "unticked" with its empty mount point left, "unticked, removed" with that folder
// removed too, "both sides" with the folder removed here and on the server). The user's ways
// out: untick the folder, tick it again. Prints what the folder, the journal and the server saw.
int runDiskGoneChild()
{
    SyncEngine::minimumFileAgeForUpload = std::chrono::milliseconds(0);
    Test::useDefaultFreeSpaceLimits();
    SyncFixture f;
    QTemporaryDir disk;
    const QString mountPoint = f.localPath() + QStringLiteral("sub");
    if (!f.isReady() || !disk.isValid() || !QDir().mkpath(mountPoint) || !Test::bindMount(disk.path(), mountPoint)) {
        std::cout << "skip: no bind mount" << std::endl;
        return 0;
    }
    const QString mode = qEnvironmentVariable("CHILD_GONE");
    f.writeLocal(QStringLiteral("top"), "top");
    f.writeLocal(QStringLiteral("sub/a"), "a");
    f.writeLocal(QStringLiteral("sub/b"), "b");
    f.runSync();
    // A function and not a value, because the answer is needed at several moments: after the first
    // run, after the folder has gone and after it was unticked. The name is searched for with its
    // quotation marks, so a longer name that merely contains it does not match.
    const auto recorded = [&f] { return f.journal().keyValueStoreGetBytes(QStringLiteral("mountPoints")).contains("\"sub\""); };
    const bool first = recorded() && f.remoteTree().contains(QStringLiteral("sub/b"));

    Test::unmount(mountPoint);
    // Works on the bare folder, hence after the unmount; rmdir() removes a folder only if it is
    // empty.
    if (mode != QLatin1String("unticked"))
        QDir().rmdir(mountPoint);
    if (mode == QLatin1String("both sides"))
        f.removeRemote(QStringLiteral("sub"));
    else
        f.writeRemote(QStringLiteral("sub/c"), "c");
    f.server().clearRequests();
    f.runSync();
    const SyncFileItemPtr waiting = f.completedItem(QStringLiteral("sub"));
    const QString status = waiting ? QString::fromLatin1(QMetaEnum::fromType<SyncFileItem::Status>().valueToKey(waiting->_status))
                                   : QStringLiteral("none");
    // The message has to tell the user the way out, so the test looks for the word that names it.
    const bool named = waiting && waiting->_errorString.contains(QStringLiteral("untick"));
    // Ends here, as there is nothing left to untick. One record remains, that of the file top, and
    // no request that changes the server may have been sent.
    if (mode == QLatin1String("both sides")) {
        std::cout << "first=" << first << " forgotten=" << !recorded() << " records=" << f.journal().getFileRecordCount() << " requests=" << fileRequests(f.server()).size() << std::endl;
        return 0;
    }

    // This is what unticking does to the journal: the folder goes on the block list and is marked
    // to be listed again, because an unchanged folder would otherwise not be looked at and the new
    // choice would have no effect.
    f.journal().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlockList, { QStringLiteral("sub/") });
    f.journal().schedulePathForRemoteDiscovery(QStringLiteral("sub"));
    f.runSync();
    const bool forgotten = !recorded();

    // Ticking again takes two steps, off the block list and on the allow list, before the folder
    // is marked once more and synced.
    f.journal().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlockList, {});
    f.journal().setSelectiveSyncList(SyncJournalDb::SelectiveSyncAllowList, { QStringLiteral("sub/") });
    f.journal().schedulePathForRemoteDiscovery(QStringLiteral("sub"));
    const bool ticked = f.runSync();
    const QStringList files = { QStringLiteral("sub/a"), QStringLiteral("sub/b"), QStringLiteral("sub/c") };
    // Starts from the success of the run, so a failed run cannot be reported as complete even if
    // the files are there.
    bool down = ticked;
    bool kept = true;
    const auto remote = f.remoteTree();
    for (const QString &file : files) {
        down = down && QFileInfo::exists(f.localPath() + file);
        kept = kept && remote.contains(file);
    }
    // The log was last cleared before the disk's absence was first noticed, so deletes and uploads
    // cover the waiting run, the unticking and the ticking again.
    std::cout << "first=" << first << " status=" << qPrintable(status) << " named=" << named << " forgotten=" << forgotten
              << " down=" << down << " kept=" << kept << " deletes=" << fileRequests(f.server()).value("DELETE")
              << " uploads=" << fileRequests(f.server()).value("PUT") << std::endl;
    return 0;
}

// A child run in a mount namespace of its own: the disk at "sub" (a tmpfs, so a device of its
// own) is unmounted lazily after discovery, before the downloads and hydrations there are
// written and recorded, and comes back for the next runs. Prints what landed beside the disk,
// what was recorded meanwhile and what the server lost.
int runUnmountDuringDownloadsChild()
{
    const QSharedPointer<Vfs> vfs = childVfs();
    SyncFixture f(vfs);
    QTemporaryDir disk;
    const QString mountPoint = f.localPath() + QStringLiteral("sub");
    // The tmpfs is mounted on the temporary folder and then bound to "sub". Taking the binding
    // away leaves the tmpfs alive, so the same disk with its files can be bound again later.
    if (!f.isReady() || !disk.isValid() || !Test::mountTmpfs(disk.path()) || !QDir().mkpath(mountPoint)
        || !Test::bindMount(disk.path(), mountPoint)) {
        std::cout << "skip: no tmpfs" << std::endl;
        return 0;
    }
    // With CHILD_HYDRATE the first run leaves sub/h as a placeholder. The state is changed to
    // AlwaysLocal afterwards, so the next run has to fetch its content at the moment the disk
    // goes.
    if (vfs)
        vfs->setPinState(QString(), qEnvironmentVariableIsSet("CHILD_HYDRATE") ? PinState::OnlineOnly : PinState::AlwaysLocal);
    f.writeLocal(QStringLiteral("top"), "top");
    f.writeLocal(QStringLiteral("sub/a"), "a");
    f.writeRemote(QStringLiteral("sub/h"), "h");
    const bool firstRun = f.runSync() && f.remoteTree().contains(QStringLiteral("sub/a"));

    // Hydrates the placeholder sub/h, downloads sub/b and the folder sub/d/e.
    if (vfs)
        vfs->setPinState(QString(), PinState::AlwaysLocal);
    f.writeRemote(QStringLiteral("sub/b"), "b");
    f.writeRemote(QStringLiteral("sub/d/e"), "e");
    f.server().clearRequests();
    bool unmounted = false;
    // The signal comes after discovery has seen the disk and before the first transfer. The flag
    // stays set, so the disk is not taken away again in the later runs, after it has come back.
    QObject::connect(&f.engine(), &SyncEngine::aboutToPropagate, [&] {
        if (!unmounted)
            unmounted = Test::unmount(mountPoint);
    });
    // The first run loses the disk on its way; the second begins without it.
    f.runSync();
    f.runSync();
    // Hidden and special entries are listed too, because a download starts as a hidden partial
    // file and even that must not be left in the bare folder.
    QStringList beside = QDir(mountPoint).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    QStringList recorded;
    // The names with the ending stand for placeholders in suffix mode. sub/h is not asked for, as
    // the first run has rightly recorded it already.
    for (const char *path : { "sub/b", "sub/b.vantora", "sub/d", "sub/d/e", "sub/d/e.vantora" }) {
        SyncJournalFileRecord record;
        if (f.journal().getFileRecord(QByteArray(path), &record) && record.isValid())
            recorded.append(QString::fromLatin1(path));
    }

    Test::bindMount(disk.path(), mountPoint);
    f.runSync();
    f.runSync();
    const auto remote = f.remoteTree();
    // A placeholder that went up as if it were a user's file would show on the server by its
    // ending.
    QStringList stubs;
    for (auto it = remote.begin(); it != remote.end(); ++it) {
        if (it.key().endsWith(QStringLiteral(".vantora")))
            stubs.append(it.key());
    }
    const bool kept = remote.contains(QStringLiteral("sub/a")) && remote.contains(QStringLiteral("sub/b"))
        && remote.contains(QStringLiteral("sub/h")) && remote.contains(QStringLiteral("sub/d/e"));
    // Looks for the plain names, so in suffix mode this also proves that sub/h was given its
    // content and has lost the ending.
    const bool back = QFileInfo::exists(mountPoint + QStringLiteral("/b")) && QFileInfo::exists(mountPoint + QStringLiteral("/h"))
        && QFileInfo::exists(mountPoint + QStringLiteral("/d/e"));
    std::cout << "first=" << firstRun << " unmounted=" << unmounted << " beside=" << qPrintable(beside.join(QLatin1Char(',')))
              << " recorded=" << qPrintable(recorded.join(QLatin1Char(','))) << " deletes=" << fileRequests(f.server()).value("DELETE")
              << " stubs=" << qPrintable(stubs.join(QLatin1Char(','))) << " kept=" << kept << " back=" << back << std::endl;
    // The binding goes first and the tmpfs second, so that the temporary folder is a plain one
    // again when it is deleted.
    Test::unmount(mountPoint);
    Test::unmount(disk.path());
    return 0;
}

// testScenario() runs the rows of scenarios() in this process. The three tests with disks start
// this same program once more as a child, since mounting needs a namespace of its own, and compare
// the one line it prints.
class TestSyncScenarios : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // The fixture writes files with a past time; nothing waits for files to settle.
        SyncEngine::minimumFileAgeForUpload = std::chrono::milliseconds(0);
        // The row with asynchronous completion waits for real polls, so their intervals are set
        // here for the test run.
        PollJob::setIntervalsForTests(2000, 10, 10);
        Test::useDefaultFreeSpaceLimits();
    }

    // A mount below the folder, or the folder itself, that goes away or is replaced decides
    // nothing: no request for the files there, nothing downloaded onto the disk beneath or onto
    // the other disk, a message that names it; once it is back, what the server gained
    // meanwhile arrives and new files go up. Disks are known by what they are: another one
    // named alike waits, the same one through another device node does not; something mounted
    // over a synced folder is a change of disk, not the removal of its files.
    void mountGoesAway_data()
    {
        QTest::addColumn<QString>("vfs");
        QTest::addColumn<QString>("disk");
        QTest::addColumn<QString>("at");
        QTest::addColumn<bool>("other");
        QTest::addColumn<QString>("waited");
        // The texts are plain C strings; QTestData turns them into QString for a column of that
        // type. The rows with "over" set the flag for another disk because the thing mounted over
        // the folder is that other disk.
        for (const char *vfs : { "off", "suffix", "xattr" }) {
            const QString name = QLatin1String(vfs);
            QTest::newRow(qPrintable(name + QStringLiteral(", subfolder unmounted"))) << name << "bind" << "sub" << false << "unmounted";
            QTest::newRow(qPrintable(name + QStringLiteral(", another disk at the subfolder"))) << name << "bind" << "sub" << true << "other";
            QTest::newRow(qPrintable(name + QStringLiteral(", a disk mounted over the subfolder"))) << name << "over" << "sub" << true << "over";
        }
        QTest::newRow("off, sync folder unmounted") << "off" << "bind" << "" << false << "unmounted";
        QTest::newRow("xattr, sync folder unmounted") << "xattr" << "bind" << "" << false << "unmounted";
        for (const char *vfs : { "off", "suffix" }) {
            const QString name = QLatin1String(vfs);
            QTest::newRow(qPrintable(name + QStringLiteral(", another ramfs on the same device number"))) << name << "ramfs" << "sub" << true << "other";
        }
        // These two rows need the exFAT tools and loop devices, and are skipped where the child
        // reports that they cannot be used.
        QTest::newRow("off, another exFAT on the loop device, the first back on another") << "off" << "exfat" << "sub" << true << "other";
        QTest::newRow("off, the exFAT sync folder back on another loop device") << "off" << "exfat" << "" << false << "unmounted";
    }

    void mountGoesAway()
    {
        QFETCH(QString, vfs);
        QFETCH(QString, disk);
        QFETCH(QString, at);
        QFETCH(bool, other);
        QFETCH(QString, waited);
        const QByteArray output = Test::runSelfAsChild({ { QStringLiteral("CHILD_VFS"), vfs },
                                                         { QStringLiteral("CHILD_DISK"), disk },
                                                         { QStringLiteral("CHILD_MOUNT_AT"), at },
                                                         { QStringLiteral("CHILD_MOUNT_OTHER"), other ? QStringLiteral("1") : QString() } });
        // The child cannot skip a row of its parent, so it says so in its output. This has to be
        // looked at before the comparison, which would count it as a failure.
        if (output.startsWith("skip"))
            QSKIP(output.constData());
        // The reason for the wait is the one thing that differs between the rows; the other values
        // are the same promise for each disk and each virtual-file mode.
        QCOMPARE(output, "first=1 whileAway= waited=" + waited.toUtf8() + " downloadedWhileAway=0 back=1 kept=1 deletesAfter=0 upAfter=1");
    }

    // A subfolder's disk gone for good: the folder waits without failing, and the user's ways
    // out work: unticked, its disk and records are forgotten; ticked again, the server's files
    // come down and nothing is deleted anywhere. Gone on both sides, its disk is forgotten.
    void diskGoneForGood_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QByteArray>("expected");
        // Both ways of unticking must end alike, whether the empty mount point is still there or
        // not: waiting first, then forgotten, then downloaded again without a deletion or an
        // upload.
        const QByteArray wayOut("first=1 status=FileIgnored named=1 forgotten=1 down=1 kept=1 deletes=0 uploads=0");
        QTest::newRow("unticked, mount point left") << "unticked" << wayOut;
        QTest::newRow("unticked, mount point removed") << "unticked, removed" << wayOut;
        QTest::newRow("gone on both sides") << "both sides" << QByteArray("first=1 forgotten=1 records=1 requests=0");
    }

    void diskGoneForGood()
    {
        QFETCH(QString, mode);
        QFETCH(QByteArray, expected);
        const QByteArray output = Test::runSelfAsChild({ { QStringLiteral("CHILD_GONE"), mode } });
        if (output.startsWith("skip"))
            QSKIP(output.constData());
        QCOMPARE(output, expected);
    }

    // A disk unmounted lazily while files are downloaded onto it: nothing lands beside it or is
    // recorded, nothing is deleted on the server, and everything arrives once it is back.
    void unmountDuringDownloads_data()
    {
        QTest::addColumn<QString>("vfs");
        QTest::addColumn<bool>("hydrate");
        // Without virtual files there is no placeholder to fill, so "off" has no hydration row.
        QTest::newRow("off") << "off" << false;
        for (const char *vfs : { "suffix", "xattr" }) {
            QTest::newRow(qPrintable(QStringLiteral("%1, downloads").arg(QLatin1String(vfs)))) << vfs << false;
            QTest::newRow(qPrintable(QStringLiteral("%1, hydration").arg(QLatin1String(vfs)))) << vfs << true;
        }
    }

    void unmountDuringDownloads()
    {
        QFETCH(QString, vfs);
        QFETCH(bool, hydrate);
        // CHILD_CASE is what main() uses to choose this scenario among the child runs.
        const QByteArray output = Test::runSelfAsChild({ { QStringLiteral("CHILD_CASE"), QStringLiteral("unmountDuringDownloads") },
                                                         { QStringLiteral("CHILD_VFS"), vfs },
                                                         { QStringLiteral("CHILD_HYDRATE"), hydrate ? QStringLiteral("1") : QString() } });
        if (output.startsWith("skip"))
            QSKIP(output.constData());
        QCOMPARE(output, QByteArray("first=1 unmounted=1 beside= recorded= deletes=0 stubs= kept=1 back=1"));
    }

    void testScenario_data()
    {
        // Only the index goes into the table, since a Scenario holds functions and is no type a
        // test column could carry as it is.
        QTest::addColumn<int>("index");
        const auto rows = scenarios();
        for (int i = 0; i < rows.size(); ++i)
            QTest::newRow(qPrintable(rows.at(i).name)) << i;
    }

    // Seeds both sides and the journal, applies the change, does the runs and then checks from the
    // outside in: success, questions asked, statuses, requests, trees and journal, before the
    // row's own check and a last run that must find no work.
    void testScenario()
    {
        QFETCH(int, index);
        const Scenario row = scenarios().at(index);

        // release() hands the plug-in over to the shared pointer, which owns it from here on. The
        // fixture receives it at construction, and a null pointer stands for a folder without
        // virtual files.
        const QSharedPointer<Vfs> vfs(row.vfs == Vfs::Off ? nullptr : createVfsFromPlugin(row.vfs).release());
        QVERIFY(row.vfs == Vfs::Off || vfs);
        SyncFixture f(vfs);
        QVERIFY(f.isReady());
        if (row.vfs == Vfs::XAttr && !supportsUserXattrs(f.localPath()))
            QSKIP("TMPDIR has no user extended attributes");
        // Lives as long as this test function, and the pointer at file scope refers to it, so it
        // has to be set before the row's change uses it.
        ChunkedUploads chunked(&f.server());
        chunkedUploads = &chunked;
        QVERIFY(seed(f, row.synced));
        if (row.change)
            row.change(f);
        // Seeding and the change may have caused requests of their own. From here on the log holds
        // just what the counted runs send.
        f.server().clearRequests();

        // Stays -1 if the engine does not ask, which is the default a row expects. The answer is
        // given at once, inside the signal.
        int asked = -1;
        connect(&f.engine(), &SyncEngine::aboutToRemoveAllFiles, this,
                [&](SyncFileItem::Direction direction, const std::function<void(bool)> &answer) {
                    asked = direction;
                    answer(row.refuseRemoveAll);
                });

        QStringList bigFolders;
        connect(&f.engine(), &SyncEngine::newBigFolder, this,
                [&](const QString &folder, bool) { bigFolders.append(folder); });

        // Both branches need one common type, hence the explicit empty function for rows that do
        // nothing during the run.
        const bool firstOk = f.runSync(row.during ? [&] { row.during(f); } : std::function<void()>());
        // Kept apart before the next run, because the expected statuses are those of the first
        // one.
        const auto firstRun = f.completed();
        for (int run = 1; run < row.runs; ++run) {
            const bool ok = f.runSync();
            QVERIFY2(ok, qPrintable(describe(f.completed())));
        }

        // Checked after the later runs and with the items of the first one as the message, so a
        // failure shows which of them went wrong.
        QVERIFY2(firstOk == row.firstRunSucceeds, qPrintable(describe(firstRun)));
        if (row.askedRemoveAll != -2)
            QCOMPARE(asked, row.askedRemoveAll);
        QCOMPARE(bigFolders, row.bigFolders);
        for (auto it = row.statuses.begin(); it != row.statuses.end(); ++it) {
            QVERIFY2(firstRun.contains(it.key()), qPrintable(it.key()));
            const auto &item = *firstRun.value(it.key()).item;
            QVERIFY2(item._status == it.value(), qPrintable(QStringLiteral("%1: %2 %3").arg(it.key()).arg(item._status).arg(item._errorString)));
        }
        const auto requests = fileRequests(f.server());
        // A check that fails in one of the row's callbacks returns from that callback alone.
        // Without this the test would go on with a state the row did not intend and bury the first
        // failure under others.
        if (QTest::currentTestFailed())
            return;
        // Only the methods a row lists are compared. A method with the number 0 must not have been
        // sent, since value() gives 0 for it; one that is not listed may occur any number of
        // times.
        for (auto it = row.requests.begin(); it != row.requests.end(); ++it)
            QVERIFY2(requests.value(it.key()) == it.value(), qPrintable(QStringLiteral("%1 sent %2 times; all: %3; items: %4")
                .arg(QString::fromLatin1(it.key())).arg(requests.value(it.key())).arg(describe(requests)).arg(describe(firstRun))));

        // Names with "*" are passed on as they are; matching them against the real conflict copies
        // is left to diff(), which gets the expected tree first and returns an empty text if
        // nothing differs.
        const auto local = treeOf(row.local);
        QCOMPARE(SyncFixture::diff(local, f.localTree()), QString());
        if (row.remoteSameAsLocal)
            QCOMPARE(SyncFixture::diff(local, f.remoteTree()), QString());
        else
            QCOMPARE(SyncFixture::diff(treeOf(row.remote), f.remoteTree()), QString());

        // Before any further run, which could fill in what the runs failed to record.
        if (row.journalAgrees)
            QCOMPARE(f.journalDisagreement(SyncFixture::Etags::FolderEtagsMayLag), QString());

        if (row.check)
            row.check(f);
        // A sync that repeats its work would look right after one run. This one must succeed and
        // leave only items that isSettled() accepts.
        if (row.settled) {
            QVERIFY(f.runSync());
            QMap<QString, SyncFixture::Completed> work = f.completed();
            // Drops the accepted items while walking: erase() gives the next position, so the
            // iterator is moved on by hand only when the item stays. What is left is real work and
            // goes into the message.
            for (auto it = work.begin(); it != work.end();)
                it = isSettled(*it->item) ? work.erase(it) : it + 1;
            QVERIFY2(work.isEmpty(), qPrintable(describe(work)));
            // Stricter than the comparison before: after one more run the ETags of folders have to
            // agree as well, so no allowance is passed.
            QCOMPARE(f.journalDisagreement(), QString());
        }
    }

private:
    // Ignored names are reported every run; metadata learnt from the listing after an upload
    // (the permissions) is stored by the next run without any transfer.
    static bool isSettled(const SyncFileItem &item)
    {
        return item._instruction == FsWalkEnums::FSWALK_INSTRUCTION_IGNORE
            || item._instruction == FsWalkEnums::FSWALK_INSTRUCTION_UPDATE_METADATA;
    }

    // Used for failure messages, where instruction, status and error text appear as the engine
    // left them, the first two as plain numbers.
    static QString describe(const QMap<QString, SyncFixture::Completed> &completed)
    {
        QStringList lines;
        for (auto it = completed.begin(); it != completed.end(); ++it)
            lines.append(QStringLiteral("%1: instruction %2 status %3 %4").arg(it.key()).arg(it->item->_instruction).arg(it->item->_status).arg(it->item->_errorString));
        return lines.join(QStringLiteral("; "));
    }

    static QString describe(const QMap<QByteArray, int> &requests)
    {
        QStringList counts;
        for (auto it = requests.begin(); it != requests.end(); ++it)
            counts.append(QStringLiteral("%1 %2").arg(QString::fromLatin1(it.key())).arg(it.value()));
        return counts.join(QStringLiteral(", "));
    }
};

int main(int argc, char *argv[])
{
    // Before any thread starts: each thread keeps the namespace it began in.
    const bool child = Test::isChildRun(argc, argv);
    // A normal run stops at the first operand and stays in the namespace it was started in; only a
    // child gets its own, so its mounts do not show up elsewhere.
    const bool inNamespace = child && Test::enterMountNamespace();
    QCoreApplication app(argc, argv);
    // Where the system does not permit a namespace, the child says so in the same "skip" form as
    // its scenarios and ends without mounting anything.
    if (child && !inNamespace) {
        std::cout << "skip: no mounts here" << std::endl;
        return 0;
    }
    // The two special scenarios are told apart by a variable of their own, so they are asked for
    // first. A child without either of them is a mountGoesAway() run.
    if (child && qEnvironmentVariableIsSet("CHILD_GONE"))
        return runDiskGoneChild();
    if (child && qEnvironmentVariable("CHILD_CASE") == QLatin1String("unmountDuringDownloads"))
        return runUnmountDuringDownloadsChild();
    if (child)
        return runMountChild();
    TestSyncScenarios test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "testsyncscenarios.moc"
