// SPDX-License-Identifier: GPL-2.0-or-later
#include "abstractnetworkjob.h"
#include "bandwidthmanager.h"
#include "bulkpropagatorjob.h"
#include "bulkuploadendpoint.h"
#include "credsfixture.h"
#include "emptyfileconfirmation.h"
#include "filepermissions.h"
#include "filesystem.h"
#include "itemjobfixture.h"
#include "memorykeychain.h"
#include "oauthtokenendpoint.h"
#include "refillingwriter.h"
#include "fixedclock.h"
#include "skarvelpropagator.h"
#include "syncjournaldb.h"
#include "theme.h"
#include "testutils.h"
#include "watcherreports.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QTest>

#include <functional>
#include <memory>

using namespace SKV;
using namespace SKV::Test;

namespace {
// Path of the bulk endpoint, used both to find its POST requests in the server's log and to place
// faults on it.
const QString davRoot = QStringLiteral("/remote.php/dav/bulk");
// Taken once at program start, in whole seconds. It is old enough that a file carrying it does not
// count as still being written, unlike the one-second-old file in testLocalChangeBeforeSending.
const qint64 anHourAgo = QDateTime::currentSecsSinceEpoch() - 3600;
} // namespace

// Runs an action when the watched object gets its n-th child, in the child's constructor.
class ChildAddedHook : public QObject
{
public:
    ChildAddedHook(int n, std::function<void()> action)
        : _left(n)
        , _action(std::move(action))
    {
    }
    // True once the count has come down to zero. Tests check it because a hook that never ran
    // would let them pass without having changed anything.
    bool fired() const { return _left == 0; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The short circuit lets the count drop only on ChildAdded and stop at zero, so the action
        // runs once. With n = 3 the first two children lower it to 1, the third runs the action,
        // and later ones are ignored. The child is not fully constructed at that moment, so the
        // action must not touch it.
        if (event->type() == QEvent::ChildAdded && _left > 0 && --_left == 0)
            _action();
        // The event is passed on and not swallowed, so the watched job behaves as it would without
        // the hook.
        return QObject::eventFilter(watched, event);
    }

private:
    int _left;
    std::function<void()> _action;
};

// Runs BulkPropagatorJob against the test server and compares what is left behind. makeFile()
// writes a local file and returns the item discovery would have made of it, run() feeds the items
// to one job, and the endpoint records the parts received and answers for them. The tests then
// look at the item, the server's tree, the journal and the bulk blacklist, which should agree. The
// fixture and endpoint are shared, so init() has to empty both before a test.
class TestBulkPropagatorJob : public QObject
{
    Q_OBJECT

    ItemJobFixture _f;
    // Registered on the fixture's server and declared after the fixture, so it is gone before that
    // server is.
    std::unique_ptr<BulkUploadEndpoint> _endpoint;

    FileTree *tree() { return _f.tree(); }
    QString localPath(const QString &path) const { return _f.local(path); }

    // Creates the file and a matching item for a new upload. Tests that need a changed file switch
    // the instruction to SYNC and set the etag afterwards. A file that cannot be written gives a
    // null item.
    SyncFileItemPtr makeFile(const QString &path, const QByteArray &content, qint64 mtime = anHourAgo)
    {
        const QString full = localPath(path);
        // Makes the local parent folders only; a test that uploads into a folder has to create it
        // in the server's tree itself.
        QDir().mkpath(QFileInfo(full).path());
        QFile file(full);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            return {};
        // Closed before the time is set, since the buffered write would otherwise reach the disk
        // later and give the file a fresh modification time.
        file.close();
        FileSystem::setModTime(full, mtime);
        auto item = SyncFileItemPtr::create();
        item->_file = path;
        item->_originalFile = path;
        item->_type = FsWalkEnums::ItemTypeFile;
        item->_direction = SyncFileItem::Up;
        item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_NEW;
        item->_size = content.size();
        // Equal to the time on disk, so the job sees an unchanged file unless a test alters one
        // side.
        item->_modtime = mtime;
        return item;
    }

    // Runs the job over the items until it reports; returns its status. Every item must be
    // reported exactly once.
    SyncFileItem::Status run(const QVector<SyncFileItemPtr> &items, QObject *jobEventFilter = nullptr)
    {
        // The job takes its items as a deque; the caller's vector stays as it was and shares the
        // same item objects, so results can be read from it after the run.
        std::deque<SyncFileItemPtr> queue(items.cbegin(), items.cend());
        auto *job = new BulkPropagatorJob(_f.propagator.data(), queue);
        if (jobEventFilter)
            job->installEventFilter(jobEventFilter);
        // Both spies and the event filter are in place before scheduling, so nothing reported or
        // created early is missed.
        QSignalSpy finished(job, &PropagatorJob::finished);
        QSignalSpy completed(_f.propagator.data(), &SkarvelPropagator::itemCompleted);
        job->scheduleSelfOrChild();
        // The QtTest macros leave the enclosing function with a plain return, which a function
        // with a return value cannot contain. Inside a lambda they only leave the lambda, so run()
        // goes on after a failure and still has to return a status.
        [&] { QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000); }();
        // Another pass of the event loop, so that a surplus report arriving just after the job
        // finished is counted too.
        QTest::qWait(0);
        [&] {
            // The count alone is not enough: for items a, b and c the reports a, a, b also number
            // three. The set of distinct pointers then holds two, and the second comparison fails.
            QCOMPARE(completed.count(), items.size());
            QSet<SyncFileItem *> seen;
            for (const auto &args : completed)
                seen.insert(args.first().value<SyncFileItemPtr>().data());
            QCOMPARE(seen.size(), items.size());
        }();
        // A job that never finished has no arguments to read, so a timeout becomes FatalError,
        // which no test here expects.
        return finished.isEmpty() ? SyncFileItem::FatalError : finished.first().first().value<SyncFileItem::Status>();
    }

    // Parts go in the order their checksums arrived, which the thread pool decides.
    static BulkUploadEndpoint::Part partFor(const QVector<BulkUploadEndpoint::Part> &parts, const QString &path)
    {
        // Looks a part up by its path, with the leading slash the header carries. An unknown path
        // gives a default part with empty headers, which testEmptiedFileConfirmedBeforeSending
        // uses to tell that a file was not sent.
        for (const auto &part : parts) {
            if (QString::fromUtf8(part.header("X-File-Path")) == QLatin1Char('/') + path)
                return part;
        }
        return {};
    }

    static QStringList headerNames(const BulkUploadEndpoint::Part &part)
    {
        // Names keep the order in which the part holds them, and the expected lists are
        // alphabetical, so the comparison covers order as well as presence.
        QStringList names;
        for (const auto &header : part.headers)
            names.append(QString::fromLatin1(header.first));
        return names;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Signal spies keep arguments as QVariant, and run() and the progress check read these
        // types back from there.
        qRegisterMetaType<SyncFileItem>();
        qRegisterMetaType<SyncFileItemPtr>();
        qRegisterMetaType<SyncFileItem::Status>();
        qRegisterMetaType<ErrorCategory>();
        QVERIFY(_f.start());
        _endpoint = std::make_unique<BulkUploadEndpoint>(&_f.server);
        // The wait before an empty file is confirmed would otherwise slow every test that uploads
        // one.
        EmptyFileConfirmation::setDelayForTests(std::chrono::milliseconds(0));
    }

    void init()
    {
        _f.reset();
        // Items that failed in an earlier test were put on this list and would affect a later one
        // using the same name, such as a.txt.
        _f.bulkBlackList.clear();
        _endpoint->clearReceived();
        // Scripted answers are kept by path, so one left over would be given to the next test's
        // file of that name.
        _endpoint->clearEntries();
    }

    void testBatchStoredAndRecorded()
    {
        // The upload of dir/b ü.txt needs its parent on the server, because the job only sends
        // files.
        tree()->makePath(QStringLiteral("dir"));
        // Covers a plain name, a path with a folder, a space and a non-ASCII letter, and an empty
        // file; the sizes are 5, 5000 and 0 bytes.
        const QVector<SyncFileItemPtr> items { makeFile(QStringLiteral("a.txt"), "alpha"),
                                               makeFile(QStringLiteral("dir/b ü.txt"), QByteArray(5000, 'b')),
                                               makeFile(QStringLiteral("c.txt"), "") };
        QSignalSpy progress(_f.propagator.data(), &SkarvelPropagator::progress);

        // NoStatus is how the job reports a batch without failures, while the items themselves end
        // as Success.
        QCOMPARE(run(items), SyncFileItem::NoStatus);

        QCOMPARE(_f.server.requests("POST", davRoot).size(), 1);
        const QVector<BulkUploadEndpoint::Part> parts = _endpoint->received().first();
        QCOMPARE(parts.size(), 3);
        // All three items are new, so their parts carry If-None-Match; a changed file sends
        // If-Match instead, as testItemHeaders shows.
        const QStringList expectedHeaders { "Content-Length", "Content-Type", "If-None-Match", "X-File-MD5", "X-File-Mtime", "X-File-Path" };
        for (const SyncFileItemPtr &item : items)
            QCOMPARE(headerNames(partFor(parts, item->_file)), expectedHeaders);
        const auto big = partFor(parts, items.at(1)->_file);
        QCOMPARE(big.header("X-File-MD5"), QCryptographicHash::hash(QByteArray(5000, 'b'), QCryptographicHash::Md5).toHex());
        QCOMPARE(big.header("Content-Length"), QByteArray("5000"));
        // The time goes out as decimal seconds, and the server's node is checked below for the
        // same value.
        QCOMPARE(big.header("X-File-Mtime"), QByteArray::number(anHourAgo));

        for (const SyncFileItemPtr &item : items) {
            const FileTree::Node *node = tree()->find(item->_file);
            QVERIFY(node);
            QCOMPARE(item->_status, SyncFileItem::Success);
            QCOMPARE(item->_httpErrorCode, quint16(200));
            // Etag and file id in the item, and the etag in the journal, must be the server's own;
            // otherwise the next discovery would take the file for changed.
            QCOMPARE(item->_etag, node->etag);
            QCOMPARE(item->_fileId, node->fileId);
            QCOMPARE(node->mtime, anHourAgo);
            SyncJournalFileRecord record;
            QVERIFY(_f.journal->getFileRecord(item->_file, &record) && record.isValid());
            QCOMPARE(record._etag, node->etag);
            QVERIFY(record._checksumHeader.startsWith("MD5:"));
            // No upload info may remain after a success, as it describes an upload that is not
            // settled yet.
            QVERIFY(!_f.journal->getUploadInfo(item->_file)._valid);
            QVERIFY(!_f.bulkBlackList.contains(item->_file));
        }

        // Progress per item stays within that item's bytes and ends at its size.
        QHash<QString, qint64> last;
        // Later reports overwrite earlier ones, so the hash ends up with the last number of bytes
        // reported for a file.
        for (const auto &args : progress) {
            const auto item = args.at(0).value<SyncFileItem>();
            const qint64 bytes = args.at(1).toLongLong();
            QVERIFY(bytes <= item._size);
            last[item._file] = bytes;
        }
        QCOMPARE(last.value(QStringLiteral("dir/b ü.txt")), qint64(5000));
    }

    void testBatchesOfAHundred()
    {
        // 250 files make two full requests and a remainder: 100, 100 and 50.
        QVector<SyncFileItemPtr> items;
        for (int i = 0; i < 250; ++i)
            items.append(makeFile(QStringLiteral("f%1").arg(i), QByteArray::number(i)));

        QCOMPARE(run(items), SyncFileItem::NoStatus);

        QVector<int> sizes;
        for (const auto &parts : _endpoint->received())
            sizes.append(parts.size());
        QCOMPARE(sizes, (QVector<int> { 100, 100, 50 }));
        // The last file made shows that the short final batch was stored and not just counted.
        QCOMPARE(tree()->find(QStringLiteral("f249"))->content, QByteArray("249"));
    }

    void testItemHeaders()
    {
        auto changed = makeFile(QStringLiteral("changed.txt"), "new");
        // A changed file must replace a known version, so it goes out with If-Match and the etag
        // from discovery.
        changed->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_SYNC;
        changed->_etag = "old-etag";
        FileTree::Error error = FileTree::Error::None;
        // The server's copy gets the very etag the item knows, so that the precondition holds and
        // the content is replaced.
        tree()->writeFile(QStringLiteral("changed.txt"), "old", anHourAgo, &error)->etag = "old-etag";

        auto conflicted = makeFile(QStringLiteral("x (conflicted copy).txt"), "c");
        // The base file id and time in the conflict headers come from this journal record, since
        // the item itself carries neither.
        ConflictRecord conflict;
        conflict.path = conflicted->_file.toUtf8();
        conflict.baseFileId = "00000007id";
        conflict.baseModtime = 1234;
        _f.journal->setConflictRecord(conflict);

        // The SK-Tag header repeats the tail of this name, from .sys.admin on.
        auto recall = makeFile(QStringLiteral("r.sys.admin#recall#"), "r");

        QCOMPARE(run({ changed, conflicted, recall }), SyncFileItem::NoStatus);

        const auto parts = _endpoint->received().first();
        // The item stores the etag bare, and the header adds the quotes that HTTP requires.
        QCOMPARE(partFor(parts, changed->_file).header("If-Match"), QByteArray("\"old-etag\""));
        QCOMPARE(tree()->find(QStringLiteral("changed.txt"))->content, QByteArray("new"));
        const auto conflictPart = partFor(parts, conflicted->_file);
        QCOMPARE(headerNames(conflictPart),
                 (QStringList { "Content-Length", "Content-Type", "If-None-Match", "SK-Conflict", "SK-ConflictBaseFileId",
                                "SK-ConflictBaseMtime", "X-File-MD5", "X-File-Mtime", "X-File-Path" }));
        QCOMPARE(conflictPart.header("SK-ConflictBaseMtime"), QByteArray("1234"));
        QCOMPARE(partFor(parts, recall->_file).header("SK-Tag"), QByteArray(".sys.admin#recall#"));
    }

    void testReplyEntries_data()
    {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("errorText");
        QTest::addColumn<QByteArray>("etag");
        QTest::addColumn<QByteArray>("fileId");

        // Kept as int because the column is declared as int; the test converts the item's status
        // before comparing.
        const int ok = SyncFileItem::Success;
        const int failed = SyncFileItem::NormalError;
        // A refused part is a failed precondition, as a single upload's 412.
        const int refused = SyncFileItem::SoftError;
        // The entry gives the etag in quotes and the item has to hold it without them, as e1.
        QTest::newRow("stored") << QByteArray("{\"error\":false,\"etag\":\"\\\"e1\\\"\",\"fileid\":\"00000099x\",\"permissions\":\"RGDNVWS\"}")
                                << ok << QString() << QByteArray("e1") << QByteArray("00000099x");
        // A refused file keeps the etag and file id it had before, here known and 00000042x, so
        // nothing pretends that the server took the new content.
        QTest::newRow("error entry") << QByteArray("{\"error\":true,\"message\":\"Quota exceeded\"}") << refused
                                     << QStringLiteral("Quota exceeded") << QByteArray("known") << QByteArray("00000042x");
        // Success needs an explicit false under the error key. An etag without that key is still a
        // refusal, and the message is used as the error text.
        QTest::newRow("no error key") << QByteArray("{\"etag\":\"\\\"e1\\\"\",\"message\":\"odd\"}") << refused
                                      << QStringLiteral("odd") << QByteArray("known") << QByteArray("00000042x");
        // The string "false" is no JSON boolean and therefore counts as a refusal. With no message
        // in the entry the error text stays empty.
        QTest::newRow("error not a boolean") << QByteArray("{\"error\":\"false\",\"etag\":\"\\\"e1\\\"\"}") << refused
                                             << QString() << QByteArray("known") << QByteArray("00000042x");
        QTest::newRow("empty fileid keeps the id") << QByteArray("{\"error\":false,\"etag\":\"\\\"e1\\\"\",\"fileid\":\"\"}") << ok
                                                   << QString() << QByteArray("e1") << QByteArray("00000042x");
        // Both spellings of the etag are present with different values, which shows that the SK-
        // form is preferred; the file id is read from its SK- key too.
        QTest::newRow("SK-ETag wins") << QByteArray("{\"error\":false,\"SK-ETag\":\"\\\"sk\\\"\",\"etag\":\"\\\"plain\\\"\",\"SK-FileID\":\"7\"}")
                                      << ok << QString() << QByteArray("sk") << QByteArray("7");
        // An empty object says nothing about the file. It is treated like a missing answer, which
        // is a NormalError and not the SoftError of a refusal.
        QTest::newRow("unanswered") << QByteArray("{}") << failed
                                    << QStringLiteral("The server did not report on the upload of this file")
                                    << QByteArray("known") << QByteArray("00000042x");
    }

    void testReplyEntries()
    {
        QFETCH(QByteArray, entry);
        QFETCH(int, status);
        QFETCH(QString, errorText);
        QFETCH(QByteArray, etag);
        QFETCH(QByteArray, fileId);

        auto scripted = makeFile(QStringLiteral("scripted.txt"), "s");
        scripted->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_SYNC;
        // Known values on the item make it visible whether the reply replaced them or left them
        // alone.
        scripted->_etag = "known";
        scripted->_fileId = "00000042x";
        // Gets the endpoint's ordinary answer in the same request, to show that one bad entry does
        // not spoil its neighbours.
        auto other = makeFile(QStringLiteral("other.txt"), "o");
        _endpoint->setEntry(QStringLiteral("/scripted.txt"), QJsonDocument::fromJson(entry).object());

        const SyncFileItem::Status jobStatus = run({ scripted, other });

        QCOMPARE(int(scripted->_status), status);
        QCOMPARE(other->_status, SyncFileItem::Success);
        // A single failed item turns the status of the whole job into NormalError, even where the
        // item itself has just a SoftError.
        QCOMPARE(jobStatus, status == SyncFileItem::Success ? SyncFileItem::NoStatus : SyncFileItem::NormalError);
        QCOMPARE(scripted->_etag, etag);
        QCOMPARE(scripted->_fileId, fileId);
        if (status == SyncFileItem::Success) {
            QVERIFY(scripted->_errorString.isEmpty());
            QVERIFY(!_f.bulkBlackList.contains(scripted->_file));
            return;
        }
        QCOMPARE(scripted->_errorString, errorText);
        QVERIFY(_f.bulkBlackList.contains(scripted->_file));
        // The refused file is barred from bulk uploads, and the run asks for another sync in which
        // it can go on its own.
        QVERIFY(_f.propagator->_anotherSyncNeeded);
        SyncJournalFileRecord record;
        // The lookup itself succeeds and yields an invalid record: there is no entry for the file,
        // as opposed to a database error.
        QVERIFY(_f.journal->getFileRecord(scripted->_file, &record) && !record.isValid());
    }

    // A new file another client created since discovery is never overwritten by a bulk part.
    void testNewFileTakenOnTheServer()
    {
        auto mine = makeFile(QStringLiteral("taken.txt"), "mine");
        auto other = makeFile(QStringLiteral("free.txt"), "free");
        FileTree::Error error = FileTree::Error::None;
        // Written to the server after the item was made, so the item still says NEW while the
        // target already exists.
        QVERIFY(tree()->writeFile(QStringLiteral("taken.txt"), "theirs", anHourAgo, &error));

        QCOMPARE(run({ mine, other }), SyncFileItem::NormalError);

        // The star matches any existing version, so the server may store the part only where no
        // file is yet.
        QCOMPARE(partFor(_endpoint->received().first(), mine->_file).header("If-None-Match"), QByteArray("*"));
        QCOMPARE(tree()->find(QStringLiteral("taken.txt"))->content, QByteArray("theirs"));
        QCOMPARE(mine->_status, SyncFileItem::SoftError);
        QVERIFY(_f.bulkBlackList.contains(mine->_file));
        QVERIFY(_f.propagator->_anotherSyncNeeded);
        SyncJournalFileRecord record;
        QVERIFY(_f.journal->getFileRecord(mine->_file, &record) && !record.isValid());
        QCOMPARE(other->_status, SyncFileItem::Success);
        QCOMPARE(tree()->find(QStringLiteral("free.txt"))->content, QByteArray("free"));
    }

    void testFailedEntryCountsResumeErrors()
    {
        auto item = makeFile(QStringLiteral("a.txt"), "a");
        // An error without a message, for a file that has no upload info in the journal yet, so
        // the count starts from nothing.
        _endpoint->setEntry(QStringLiteral("/a.txt"), QJsonObject { { QStringLiteral("error"), true } });
        run({ item });
        // The POST itself was answered normally; the 412 is given to the item because its entry
        // was refused.
        QCOMPARE(item->_httpErrorCode, quint16(412));
        // The first failure brings the count to one. It is kept in the journal, so it is not lost
        // with the item when the run ends.
        QCOMPARE(_f.journal->getUploadInfo(item->_file)._errorCount, 1);
    }

    void testReplyNotJson_data()
    {
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("errorText");
        QTest::addColumn<int>("status");
        const int failed = SyncFileItem::NormalError;
        const QByteArray html = "<html><body>Oops</body></html>";
        // A success status with a body that is no JSON: no file is reported on, so both items fail
        // as unanswered ones.
        QTest::newRow("200") << 200 << html << QStringLiteral("The server did not report on the upload of this file") << failed;
        // The HTTP status, not the network layer's error number that reads like a login problem.
        QTest::newRow("500") << 500 << html << QStringLiteral("Server replied \"500 Internal Server Error\" to the upload")
                             << failed;
        // The text inside s:message is appended in brackets, so the user reads the server's own
        // reason next to the status.
        QTest::newRow("503 with the server's message")
            << 503
            << QByteArray("<?xml version=\"1.0\"?><d:error xmlns:d=\"DAV:\" xmlns:s=\"http://sabredav.org/ns\">"
                          "<s:exception>Sabre\\DAV\\Exception\\ServiceUnavailable</s:exception>"
                          "<s:message>System in maintenance mode.</s:message></d:error>")
            << QStringLiteral("Server replied \"503 Service Unavailable\" to the upload (System in maintenance mode.)") << failed;
        // A full server has its own text and status, and the propagator signals it to the rest of
        // the run.
        QTest::newRow("507") << 507 << html << QStringLiteral("The server has no space left for this upload")
                             << int(SyncFileItem::DetailError);
    }

    void testReplyNotJson()
    {
        QFETCH(int, httpStatus);
        QFETCH(QByteArray, body);
        QFETCH(QString, errorText);
        QFETCH(int, status);
        QSignalSpy outOfSpace(_f.propagator.data(), &SkarvelPropagator::insufficientRemoteStorage);
        // The fault answers the POST in place of the endpoint, so neither file is stored and the
        // whole reply is the scripted body.
        ServerFault fault;
        fault.method = "POST";
        fault.path = davRoot;
        fault.status = httpStatus;
        fault.body = body;
        _f.server.addFault(fault);

        const QVector<SyncFileItemPtr> items { makeFile(QStringLiteral("a.txt"), "a"), makeFile(QStringLiteral("b.txt"), "b") };
        QCOMPARE(int(run(items)), status);
        for (const SyncFileItemPtr &item : items) {
            QCOMPARE(int(item->_status), status);
            QCOMPARE(item->_errorString, errorText);
            QVERIFY(_f.bulkBlackList.contains(item->_file));
            // The server's answer stays the item's; a reply that said nothing of it has none.
            QCOMPARE(int(item->_httpErrorCode), httpStatus == 200 ? 0 : httpStatus);
        }
        // The signal belongs to the request, not to the file: two items fail with 507, yet it
        // comes once.
        QCOMPARE(outOfSpace.size(), httpStatus == 507 ? 1 : 0);
    }

    // Changes between discovery and sending fail only the changed file.
    void testLocalChangeBeforeSending_data()
    {
        // The string picks the branch in the test that alters the file, and %1 in the error text
        // is filled in there too.
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("errorText");
        QTest::newRow("removed") << "remove" << int(SyncFileItem::SoftError) << "File Removed (start upload) %1";
        // A file still being written is left for the next run, without an error.
        QTest::newRow("mtime changed") << "touch" << int(SyncFileItem::FileChanging) << QString();
        // The item and the file agree on their time here, so it is the age alone that holds the
        // upload back.
        QTest::newRow("one second old") << "recent" << int(SyncFileItem::FileChanging) << QString();
        // Two seconds old by the whole second discovery saw, 1.4 s by the file's own time.
        QTest::newRow("1.4 seconds old") << "fraction" << int(SyncFileItem::FileChanging) << QString();
        // A writer that empties the file and fills it next; its time put back or in the same second.
        QTest::newRow("emptied since discovery") << "emptied" << int(SyncFileItem::FileChanging) << QString();
        // Opened and closed by another program (an indexer): the watcher's report alone is no change.
        QTest::newRow("opened and closed, reported by the watcher") << "reported" << int(SyncFileItem::Success) << QString();
        // A time slightly ahead of the clock is treated like a fresh write, while one twenty
        // seconds ahead is not, so a file with a wrong clock is not held back forever.
        QTest::newRow("five seconds ahead") << "future5" << int(SyncFileItem::FileChanging) << QString();
        QTest::newRow("twenty seconds ahead") << "future20" << int(SyncFileItem::Success) << QString();
        // The path travels in a part header, where a line break would end the header.
        QTest::newRow("control character") << "control" << int(SyncFileItem::SoftError)
                                           << "The file name %1 cannot be sent in a bulk upload";
    }

    void testLocalChangeBeforeSending()
    {
        QFETCH(QString, change);
        QFETCH(int, status);
        QFETCH(QString, errorText);

        // The propagator judges the file's age by its own clock, so a slow run cannot age it.
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        // The times below are computed from the same now, so now - 1 is one second old however
        // long the test takes to get there.
        _f.propagator->setDateTimeProvider(std::make_unique<FixedClock>(QDateTime::fromSecsSinceEpoch(now, Qt::UTC)));
        QString name = QStringLiteral("changing.txt");
        qint64 mtime = anHourAgo;
        if (change == QLatin1String("recent"))
            mtime = now - 1;
        else if (change == QLatin1String("future5"))
            mtime = now + 5;
        else if (change == QLatin1String("future20"))
            mtime = now + 20;
        else if (change == QLatin1String("control"))
            name = QStringLiteral("bad\nname.txt");
        // Made before the change further down, so the item records what discovery saw and the disk
        // what came after.
        auto changing = makeFile(name, "c", mtime);
        auto reports = std::make_shared<WatcherReports>();
        _f.propagator->setWatcherReports(reports);
        if (change == QLatin1String("reported")) {
            // Opened for writing but closed without a write, so size and time stay as they were
            // and nothing but the report hints at a change.
            QFile opened(localPath(name));
            QVERIFY(opened.open(QIODevice::ReadWrite));
            opened.close();
            reports->add(name);
        }
        // Travels with the altered file in all rows and must succeed, which shows that the check
        // works per file.
        auto steady = makeFile(QStringLiteral("steady.txt"), "s");
        if (change == QLatin1String("remove"))
            QFile::remove(localPath(name));
        else if (change == QLatin1String("touch"))
            FileSystem::setModTime(localPath(name), anHourAgo + 10);
        else if (change == QLatin1String("emptied"))
            QVERIFY(writeFile(localPath(name), QByteArray()) && FileSystem::setModTime(localPath(name), mtime));
        // With now = 1000 the item says 998 and the file 998.6. In whole seconds the two agree, so
        // comparing times finds nothing; only the age at millisecond precision, 1.4 s instead of 2
        // s, shows that the file is too young.
        if (change == QLatin1String("fraction")) {
            changing->_modtime = now - 2;
            QFile file(localPath(name));
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(QDateTime::fromMSecsSinceEpoch((now - 2) * 1000 + 600, Qt::UTC),
                                     QFileDevice::FileModificationTime));
        }

        run({ changing, steady });

        QCOMPARE(int(changing->_status), status);
        QCOMPARE(steady->_status, SyncFileItem::Success);
        if (status == SyncFileItem::Success) {
            QVERIFY(tree()->find(name));
            return;
        }
        // A file still changing is not a failure: no error text, nothing on the server, and a
        // further sync is requested to pick it up.
        if (status == SyncFileItem::FileChanging) {
            QVERIFY(changing->_errorString.isEmpty());
            QVERIFY(!tree()->find(name));
            QVERIFY(_f.propagator->_anotherSyncNeeded);
            // Still fit for a bulk upload next time.
            QVERIFY(!_f.bulkBlackList.contains(name));
            return;
        }
        // The message for a removed file names the full local path, the one for an unusable name
        // the path within the sync folder.
        QCOMPARE(changing->_errorString, errorText.contains(QLatin1String("%1"))
                     ? errorText.arg(change == QLatin1String("remove") ? localPath(name) : name)
                     : errorText);
        QVERIFY(!tree()->find(name));
        QVERIFY(_f.bulkBlackList.contains(name));
        // The request carried the steady file alone; the failed one was dropped before sending and
        // not refused by the server.
        QCOMPARE(_endpoint->received().first().size(), 1);
    }

    // A writer empties the file and fills it next, and discovery saw it empty while the copy last
    // synced held data: the size and the time alone cannot tell that from a file emptied for
    // good. It goes up empty only if it is still empty and untouched a moment later.
    void testEmptiedFileConfirmedBeforeSending_data()
    {
        QTest::addColumn<bool>("refilled");
        QTest::newRow("filled again meanwhile") << true;
        QTest::newRow("emptied for good") << false;
    }

    void testEmptiedFileConfirmedBeforeSending()
    {
        QFETCH(bool, refilled);
        const QString name = QStringLiteral("emptied.txt");
        const QByteArray full(1500, 'f');
        FileTree::Error error = FileTree::Error::None;
        // The server's copy and the journal record below both hold 1500 bytes, which is what makes
        // an empty local file suspicious.
        QVERIFY(tree()->writeFile(name, full, anHourAgo - 60, &error));
        SyncJournalFileRecord previous;
        previous._path = name.toUtf8();
        previous._type = FsWalkEnums::ItemTypeFile;
        previous._etag = tree()->find(name)->etag;
        previous._fileId = tree()->find(name)->fileId;
        previous._fileSize = full.size();
        previous._modtime = anHourAgo - 60;
        QVERIFY(_f.journal->setFileRecord(previous));
        auto item = makeFile(name, QByteArray());
        item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_SYNC;
        // Matches the server's etag, so the precondition would pass and an empty upload would
        // really replace the data. Nothing but the confirmation can prevent that.
        item->_etag = previous._etag;
        auto steady = makeFile(QStringLiteral("steady.txt"), "s");

        std::unique_ptr<RefillingWriter> writer;
        // Writes the content back during the run and gets the item's own modification time, so the
        // time alone would not reveal the refill.
        if (refilled)
            writer = std::make_unique<RefillingWriter>(_f.server, localPath(name), full, anHourAgo);

        run({ item, steady });
        // Ends the writer before the checks, so that nothing changes the file while they run.
        writer.reset();

        QCOMPARE(steady->_status, SyncFileItem::Success);
        QVector<BulkUploadEndpoint::Part> sent;
        // The empty file may go in another request than the steady one, since it has to be
        // confirmed first, so all requests are searched.
        for (const auto &request : _endpoint->received()) {
            const BulkUploadEndpoint::Part part = partFor(request, name);
            if (!part.header("X-File-Path").isEmpty())
                sent.append(part);
        }
        if (refilled) {
            QVERIFY(sent.isEmpty());
            QCOMPARE(item->_status, SyncFileItem::FileChanging);
            QVERIFY(_f.propagator->_anotherSyncNeeded);
            QCOMPARE(tree()->find(name)->content.toByteArray(), full);
            SyncJournalFileRecord record;
            QVERIFY(_f.journal->getFileRecord(name, &record));
            // The record must still describe the 1500 bytes; an updated one would make the next
            // sync believe that the empty state had been agreed on.
            QCOMPARE(record._etag, previous._etag);
            QCOMPARE(record._fileSize, previous._fileSize);
            return;
        }
        // Emptied for good, the file is sent once and with an empty body, and the record's size
        // follows to zero.
        QCOMPARE(sent.size(), 1);
        QVERIFY(sent.first().body.isEmpty());
        QCOMPARE(item->_status, SyncFileItem::Success);
        QCOMPARE(tree()->find(name)->content.toByteArray(), QByteArray());
        SyncJournalFileRecord record;
        QVERIFY(_f.journal->getFileRecord(name, &record));
        QCOMPARE(record._fileSize, qint64(0));
    }

    // The local file changes while its request travels: only a file the server finished counts.
    void testLocalChangeWhileSending_data()
    {
        QTest::addColumn<bool>("remove");
        QTest::addColumn<bool>("serverGivesEtag");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("errorText");
        // With an etag the server has finished the file, so the upload counts although the local
        // file is gone; the removal is left to the next sync.
        QTest::newRow("removed, finished") << true << true << int(SyncFileItem::Success) << QString();
        QTest::newRow("removed, no etag") << true << false << int(SyncFileItem::SoftError)
                                          << QStringLiteral("The local file was removed during sync.");
        // The server holds what was read: the item is not synced, and its record stays as it was.
        QTest::newRow("changed, finished") << false << true << int(SyncFileItem::FileChanging) << QString();
        QTest::newRow("changed, no etag") << false << false << int(SyncFileItem::FileChanging) << QString();
    }

    void testLocalChangeWhileSending()
    {
        QFETCH(bool, remove);
        QFETCH(bool, serverGivesEtag);
        QFETCH(int, status);
        QFETCH(QString, errorText);

        auto item = makeFile(QStringLiteral("moving.txt"), "m");
        // An older record with its own etag and size, so that an unwanted update of the journal
        // would show.
        SyncJournalFileRecord previous;
        previous._path = "moving.txt";
        previous._type = FsWalkEnums::ItemTypeFile;
        previous._etag = "synced";
        previous._fileId = "1";
        previous._fileSize = 3;
        previous._modtime = anHourAgo - 60;
        QVERIFY(_f.journal->setFileRecord(previous));
        // Says that the upload went well but gives no etag, so the job cannot know which version
        // the server now holds.
        if (!serverGivesEtag)
            _endpoint->setEntry(QStringLiteral("/moving.txt"), QJsonObject { { QStringLiteral("error"), false } });
        const QString path = localPath(item->_file);
        // Runs when the server has the request, so the file was already read for its part. From
        // then on a change can no longer affect what is sent.
        QMetaObject::Connection changer = connect(&_f.server, &TestServer::requestReceived, this, [&] {
            if (remove) {
                QFile::remove(path);
                return;
            }
            // Turns m into mmore, which alters both the size and the modification time.
            QFile file(path);
            if (file.open(QIODevice::Append))
                file.write("more");
        });

        run({ item });
        // The lambda refers to local variables of this test, while its context object lives on, so
        // the connection has to end here.
        disconnect(changer);

        QCOMPARE(int(item->_status), status);
        QCOMPARE(item->_errorString, errorText);
        QVERIFY(_f.propagator->_anotherSyncNeeded);
        // The remaining checks concern the journal of a file that changed; the removed rows end
        // here.
        if (status != SyncFileItem::FileChanging)
            return;
        SyncJournalFileRecord record;
        QVERIFY(_f.journal->getFileRecord(QStringLiteral("moving.txt"), &record));
        QCOMPARE(record._etag, previous._etag);
        QCOMPARE(record._fileSize, previous._fileSize);
        // What was sent is named, so the next run sends the file again instead of a conflict.
        const SyncJournalDb::UploadInfo sent = _f.journal->getUploadInfo(QStringLiteral("moving.txt"));
        QVERIFY(sent._valid);
        // The checksum is that of m, the content that was sent, and not of mmore, which is on disk
        // by now.
        QCOMPARE(sent._contentChecksum, "MD5:" + QCryptographicHash::hash("m", QCryptographicHash::Md5).toHex());
        if (serverGivesEtag)
            QCOMPARE(tree()->find(item->_file)->checksums, sent._contentChecksum);
    }

    // The reply to the bulk POST is lost and the network layer sends it again: each file's
    // If-None-Match or If-Match fails on what the first request stored, which is no error.
    // A file whose target holds other content stays refused.
    void testRepeatedPostAfterLostReply_data()
    {
        QTest::addColumn<bool>("changedFile");
        QTest::addColumn<bool>("otherContent");
        QTest::addColumn<int>("status");
        QTest::newRow("new file") << false << false << int(SyncFileItem::Success);
        QTest::newRow("changed file") << true << false << int(SyncFileItem::Success);
        QTest::newRow("changed file, other content on the server") << true << true << int(SyncFileItem::SoftError);
    }

    void testRepeatedPostAfterLostReply()
    {
        QFETCH(bool, changedFile);
        QFETCH(bool, otherContent);
        QFETCH(int, status);
        const QByteArray data = "mine";
        auto item = makeFile(QStringLiteral("lost.txt"), data);
        auto other = makeFile(QStringLiteral("other.txt"), "o");
        FileTree::Error error = FileTree::Error::None;
        if (changedFile) {
            QVERIFY(tree()->writeFile(item->_file, "old", anHourAgo, &error));
            item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_SYNC;
            // The etag of the copy on the server, so the first request passes its If-Match and
            // only the repeated one fails.
            item->_etag = tree()->find(item->_file)->etag;
        }
        if (otherContent) {
            // Another client's write since discovery: the part fails its If-Match at once.
            QVERIFY(tree()->writeFile(item->_file, "them", anHourAgo, &error));
            // The other content has the same length as mine, four bytes, and the same modification
            // time. Size and time therefore agree with the local file, and only the checksum tells
            // that the server holds something else.
            tree()->find(item->_file)->checksums = "MD5:" + QCryptographicHash::hash("them", QCryptographicHash::Md5).toHex();
        } else {
            // The request is carried out but its reply is dropped, once, so the repeated POST
            // meets the files that the first one stored.
            _f.server.addFault(ServerFault::on("POST", davRoot).deliver(ReplyDelivery::Mode::Drop).hits(1));
        }

        run({ item, other });

        QCOMPARE(int(item->_status), status);
        QCOMPARE(other->_status, SyncFileItem::Success);
        // After the refusal the job asks the server once what it holds under this path, and
        // decides from the answer.
        QCOMPARE(_f.server.requests("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/lost.txt")).size(), 1);
        const FileTree::Node *stored = tree()->find(item->_file);
        QVERIFY(stored);
        SyncJournalFileRecord record;
        QVERIFY(_f.journal->getFileRecord(item->_file, &record));
        if (otherContent) {
            QCOMPARE(stored->content, QByteArray("them"));
            QVERIFY(!record.isValid());
            return;
        }
        QCOMPARE(_f.server.requests("POST", davRoot).size(), 2);
        QCOMPARE(stored->content, data);
        // The item must end with the values of the stored file, as if the first reply had arrived.
        QCOMPARE(item->_etag, stored->etag);
        QCOMPARE(item->_fileId, stored->fileId);
        QVERIFY(item->_errorString.isEmpty());
        QVERIFY(!_f.bulkBlackList.contains(item->_file));
        QVERIFY(record.isValid());
        QCOMPARE(record._etag, stored->etag);
    }

    // Small files share the run's upload limit like every other upload: three files of one
    // second's worth each take two rounds after the first.
    void testUploadLimitHoldsForBulk()
    {
        constexpr qint64 limit = 20000;
        const QVector<SyncFileItemPtr> items { makeFile(QStringLiteral("l1.bin"), QByteArray(int(limit), '1')),
                                               makeFile(QStringLiteral("l2.bin"), QByteArray(int(limit), '2')),
                                               makeFile(QStringLiteral("l3.bin"), QByteArray(int(limit), '3')) };
        _f.propagator->_uploadLimit = int(limit);
        // Makes the bandwidth manager take up the new limit now instead of at its next timer tick.
        _f.propagator->bandwidthManager()->switchingTimerExpired();
        QElapsedTimer timer;
        timer.start();

        QCOMPARE(run(items), SyncFileItem::NoStatus);

        const qint64 expectedMs = 2000;
        // The bounds are 1600 and 6000 ms: a little early is tolerated for timer steps, and the
        // upper one leaves room for slow machines while still catching a stalled upload.
        QVERIFY2(timer.elapsed() >= expectedMs * 8 / 10, qPrintable(QString::number(timer.elapsed())));
        QVERIFY2(timer.elapsed() <= expectedMs * 3, qPrintable(QString::number(timer.elapsed())));
        // All three files share one request, so the delay comes from the limit within it and not
        // from several round trips.
        QCOMPARE(_f.server.requests("POST", davRoot).size(), 1);
        for (const SyncFileItemPtr &item : items) {
            QCOMPARE(item->_status, SyncFileItem::Success);
            QCOMPARE(tree()->find(item->_file)->content.size(), int(limit));
        }
        _f.propagator->_uploadLimit = 0;
        _f.propagator->bandwidthManager()->switchingTimerExpired();
    }

    // Stands among the test slots but is not run as a test, because QtTest only calls slots
    // without parameters.
    void setUploadLimit(int limit)
    {
        _f.propagator->_uploadLimit = limit;
        _f.propagator->bandwidthManager()->switchingTimerExpired();
    }

    // Under an upload limit, a POST whose reply is lost is sent again whole by the network layer:
    // each part rejoins the limit when it is read again.
    void testRepeatedPostUnderUploadLimit()
    {
        QVector<SyncFileItemPtr> items;
        for (int i = 0; i < 3; ++i)
            items.append(makeFile(QStringLiteral("limited%1.bin").arg(i), QByteArray(10000, char('a' + i))));
        // The three files add up to 30000 bytes, less than one second's worth, so the limit is
        // active without making the test slow.
        setUploadLimit(50000);
        _f.server.addFault(ServerFault::on("POST", davRoot).deliver(ReplyDelivery::Mode::Drop).hits(1));

        QCOMPARE(run(items), SyncFileItem::NoStatus);

        QCOMPARE(_f.server.requests("POST", davRoot).size(), 2);
        QCOMPARE(_endpoint->received().size(), 2);
        // The repeated request holds all three parts again, so none was left out for having been
        // read before.
        QCOMPARE(_endpoint->received().last().size(), 3);
        for (const SyncFileItemPtr &item : qAsConst(items)) {
            QCOMPARE(item->_status, SyncFileItem::Success);
            QCOMPARE(tree()->find(item->_file)->content.size(), 10000);
        }
    }

    // An OAuth2 account's POST refused for an expired token is sent again after the refresh,
    // with its body, also under an upload limit.
    void testPostRetriedAfterTokenRefreshUnderUploadLimit()
    {
        // Declared first and so destroyed last: the guard below puts the old account back while
        // the keychain and the endpoint still exist.
        MemoryKeychain keychain;
        OAuthTokenEndpoint endpoint(&_f.server, Theme::instance()->oauthClientId(), Theme::instance()->oauthClientSecret());
        // The server does not accept this access token, so the first POST is refused; the refresh
        // token set next is a valid one and makes the retry possible.
        auto creds = new TestHttpCredentials(QStringLiteral("alice"), QStringLiteral("expired-access-token"));
        creds->setRefreshToken(endpoint.issueRefreshToken(QStringLiteral("alice")));
        const AccountPtr basicAccount = _f.account;
        _f.account = makeCredentialsAccount(_f.server.url(), { { QStringLiteral("user"), QStringLiteral("alice") } }, creds);
        // Runs on any exit, a failed comparison included, so later tests get the basic account
        // again. The reset follows the swap to bring the fixture in line with the account.
        const auto restore = qScopeGuard([&] {
            _f.account = basicAccount;
            _f.reset();
        });
        _f.reset();
        QVector<SyncFileItemPtr> items;
        for (int i = 0; i < 2; ++i)
            items.append(makeFile(QStringLiteral("token%1.bin").arg(i), QByteArray(10000, char('t' + i))));
        setUploadLimit(50000);
        // The refused POST logs this warning. QtTest also fails the test if the message never
        // appears, so this checks that a refusal took place.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Stop request: Authentication failed for ")));

        QCOMPARE(run(items), SyncFileItem::NoStatus);

        // One refused request and one with the new token; the full sizes below show that the body
        // was sent again.
        QCOMPARE(_f.server.requests("POST", davRoot).size(), 2);
        for (const SyncFileItemPtr &item : qAsConst(items)) {
            QCOMPARE(item->_status, SyncFileItem::Success);
            QCOMPARE(tree()->find(item->_file)->content.size(), 10000);
        }
    }

    void testUnreadableFileFailsAlone()
    {
        // Some users, root for one, can read a file whatever its permissions, and then there is
        // nothing to test.
        if (!obeyFilePermissions())
            QSKIP("file permissions do not bind here");
        auto locked = makeFile(QStringLiteral("locked.txt"), "l");
        auto readable = makeFile(QStringLiteral("readable.txt"), "r");
        // No permission for anyone, set after the item was made, so reading fails when the job
        // comes to the content.
        QFile::setPermissions(localPath(locked->_file), QFileDevice::Permissions());

        QCOMPARE(run({ locked, readable }), SyncFileItem::NormalError);

        QCOMPARE(locked->_status, SyncFileItem::NormalError);
        QVERIFY(!locked->_errorString.isEmpty());
        QVERIFY(_f.bulkBlackList.contains(locked->_file));
        QCOMPARE(readable->_status, SyncFileItem::Success);
        // The unreadable file never made it into the request, and the readable one was not held up
        // by it.
        QCOMPARE(_endpoint->received().first().size(), 1);
    }

    void testRenameTargetUploadsUnderNewName()
    {
        // The name ends in a space, and the rename target is the same name without it.
        auto item = makeFile(QStringLiteral("trailing.txt "), "t");
        item->_renameTarget = QStringLiteral("trailing.txt");
        QCOMPARE(run({ item }), SyncFileItem::NoStatus);
        // The item itself takes over the new name, so the journal and later messages speak of the
        // file as it is now called on disk and on the server.
        QCOMPARE(item->_file, QStringLiteral("trailing.txt"));
        QVERIFY(QFile::exists(localPath(QStringLiteral("trailing.txt"))));
        QVERIFY(!QFile::exists(localPath(QStringLiteral("trailing.txt "))));
        QVERIFY(tree()->find(QStringLiteral("trailing.txt")));
    }

    // A file rewritten just as its request is made, after its checks and its checksum: the
    // part carries the bytes its checksum names, never the new bytes under the old checksum.
    void testPartSentUnderItsOwnChecksum()
    {
        const QString name = QStringLiteral("rewritten.txt");
        const QVector<SyncFileItemPtr> items { makeFile(name, "old content"), makeFile(QStringLiteral("steady.txt"), "s") };
        // The job's children: one checksum per file, then the request.
        ChildAddedHook rewriteOnRequest(items.size() + 1, [&] {
            // With two items this runs on the third child. The time moves by a minute, so the
            // rewrite can be noticed afterwards.
            QVERIFY(writeFile(localPath(name), "new content") && FileSystem::setModTime(localPath(name), anHourAgo + 60));
        });

        run(items, &rewriteOnRequest);

        // Fails if the job creates fewer children than assumed, in which case the file was never
        // rewritten and the checks below would prove nothing.
        QVERIFY(rewriteOnRequest.fired());
        QCOMPARE(_endpoint->received().size(), 1);
        // The hash is computed from the body that arrived, so a part with new bytes under the old
        // checksum would fail here.
        for (const auto &part : _endpoint->received().first())
            QCOMPARE(part.header("X-File-MD5"), QCryptographicHash::hash(part.body, QCryptographicHash::Md5).toHex());
        QCOMPARE(tree()->find(name)->content, QByteArray("old content"));
        // The new content goes with the next run.
        QVERIFY(_f.propagator->_anotherSyncNeeded);
    }

    // A file renamed before its upload has its stamp taken again after the rename, so only the
    // content read for the part can tell a rewrite since its checksum: it must not go under the
    // old checksum.
    void testRenamedPartComparedWithItsChecksum()
    {
        auto renamed = makeFile(QStringLiteral("renamed.txt "), "old content");
        renamed->_renameTarget = QStringLiteral("renamed.txt");
        const QString target = localPath(QStringLiteral("renamed.txt"));
        bool rewritten = false;
        // The signal announces the paths the propagator touches, and the handler waits for the
        // rename target. The flag keeps it to one rewrite, as the signal may come again for the
        // same path.
        QMetaObject::Connection rewrite = connect(_f.propagator.data(), &SkarvelPropagator::touchedFile, this, [&](const QString &path) {
            if (path != target || rewritten)
                return;
            rewritten = true;
            // Old and new content are both eleven bytes long and the time is put back to the same
            // hour, so neither size nor time gives the rewrite away.
            QVERIFY(writeFile(target, "new content") && FileSystem::setModTime(target, anHourAgo));
        });
        // The handler refers to local variables, so it is disconnected on every way out, including
        // a check that fails early.
        const auto disconnect = qScopeGuard([&rewrite] { QObject::disconnect(rewrite); });

        run({ renamed, makeFile(QStringLiteral("steady.txt"), "s") });

        QVERIFY(rewritten);
        QCOMPARE(renamed->_status, SyncFileItem::FileChanging);
        QVERIFY(!tree()->find(QStringLiteral("renamed.txt")));
        // The renamed file must be absent from the server, and whatever was sent must match its
        // own checksum.
        for (const auto &parts : _endpoint->received()) {
            for (const auto &part : parts)
                QCOMPARE(part.header("X-File-MD5"), QCryptographicHash::hash(part.body, QCryptographicHash::Md5).toHex());
        }
        QVERIFY(_f.propagator->_anotherSyncNeeded);
    }

    // A request that is never answered fails its own item when it times out, with the back-off
    // of an unanswered request; the run goes on, and the files set aside for the bulk upload go.
    void testUnansweredRequestFailsOnlyItsItem()
    {
        // Announces bulk upload support, without which the propagator would not set small files
        // aside.
        _f.account->setCapabilities(QVariantMap { { QStringLiteral("dav"), QVariantMap { { QStringLiteral("bulkupload"), QStringLiteral("1.0") } } } });
        const int timeout = AbstractNetworkJob::httpTimeout;
        // Static and so shared by all network jobs, which is why the guard puts the old value
        // back; otherwise later tests would time out early.
        AbstractNetworkJob::httpTimeout = 1;
        const auto restore = qScopeGuard([this, timeout] {
            AbstractNetworkJob::httpTimeout = timeout;
            _f.account->setCapabilities({});
        });
        SyncOptions options;
        // The big file's 1000 bytes lie above the minimum and below the chunk size of 10000, so it
        // goes as one PUT to its own path, where the fault waits. The small files have one byte.
        options._minChunkSize = 100;
        options._chunkSize = options._maxChunkSize = 10000;
        _f.propagator->setSyncOptions(options);
        ServerFault unanswered = ServerFault::on("PUT", ItemJobFixture::davPath(QStringLiteral("big.bin")));
        unanswered.deliver(ReplyDelivery::Mode::NoReply);
        _f.server.addFault(unanswered);
        const SyncFileItemPtr big = makeFile(QStringLiteral("big.bin"), QByteArray(1000, 'b'));
        SyncFileItemVector items { big };
        for (int i = 0; i < 3; ++i)
            items.append(makeFile(QStringLiteral("small%1").arg(i), "s"));

        QSignalSpy finished(_f.propagator.data(), &SkarvelPropagator::finished);
        // The vector is moved away, so the test keeps its own pointer to the big item and finds
        // the small files by name.
        _f.propagator->start(std::move(items));
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);

        QCOMPARE(big->_status, SyncFileItem::NormalError);
        QCOMPARE(big->_errorString, QStringLiteral("Connection timed out"));
        // An entry in the error blacklist is the back-off: the file is not tried again at once.
        QVERIFY(_f.journal->errorBlacklistEntry(big->_file).isValid());
        for (int i = 0; i < 3; ++i)
            QVERIFY(tree()->find(QStringLiteral("small%1").arg(i)));
    }

    // Set aside by the propagator and sent once its ordinary jobs are done.
    void testThroughThePropagator()
    {
        _f.account->setCapabilities(QVariantMap { { QStringLiteral("dav"), QVariantMap { { QStringLiteral("bulkupload"), QStringLiteral("1.0") } } } });
        SyncFileItemVector items;
        for (int i = 0; i < 3; ++i)
            items.append(makeFile(QStringLiteral("p%1").arg(i), "p"));
        // A name with a control character does not suit a bulk upload. As the capability is set,
        // the refusal checked next can only come from the item.
        items.append(makeFile(QStringLiteral("ctl\u0001.txt"), "p"));
        QVERIFY(!_f.propagator->isDelayedUploadItem(items.last()));
        // Taken out again, so the run has three files and the single request can be checked for
        // exactly three parts.
        items.removeLast();

        QSignalSpy finished(_f.propagator.data(), &SkarvelPropagator::finished);
        _f.propagator->start(std::move(items));
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().toBool(), true);
        // The three files share one request although each was handed to the propagator as an item
        // of its own.
        QCOMPARE(_endpoint->received().size(), 1);
        QCOMPARE(_endpoint->received().first().size(), 3);
        // The account belongs to the fixture and not to this test, so its capabilities are emptied
        // again.
        _f.account->setCapabilities({});
    }
};

// Needs an event loop but no window system, so the test also runs without a display.
QTEST_GUILESS_MAIN(TestBulkPropagatorJob)
#include "testbulkpropagatorjob.moc"
