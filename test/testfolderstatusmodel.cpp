// SPDX-License-Identifier: GPL-2.0-or-later
// The folder status model over real folders and journals: rows and roles, check marks, listing
// subfolders from the in-process test server, applying selective sync, progress and state texts.
#include "accountfixture.h"
#include "blacklisttime.h"
#include "capabilities.h"
#include "clientsideencryption.h"
#include "e2ekeys.h"
#include "folderfixture.h"
#include "folderstatusdelegate.h"
#include "folderstatusmodel.h"
#include "progressdispatcher.h"
#include "sqldatabase.h"
#include "sqlquery.h"
#include "suffixpluginfolder.h"
#include "theme.h"
#include "utility.h"

#include <QAbstractItemModelTester>
#include <QFileIconProvider>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

using namespace SKV;
using namespace SKV::Test;
using namespace std::chrono_literals;

namespace {

// The server user whose file tree the tests fill and whose DAV paths they build.
const QString alice = QStringLiteral("alice");
using Role = FolderStatusDelegate::datarole;

// QIcon has no equality operator, so icons are compared by the pixels they render at 32 by 32. A
// role that returns nothing gives a null image, which differs from a rendered icon.
QImage imageOf(const QVariant &icon)
{
    return icon.value<QIcon>().pixmap(32, 32).toImage();
}

// The account page's part: a shown widget that owns the model.
struct ModelSetup : FolderFixture
{
    QWidget page;
    // Belongs to the page once the constructor has set the parent, and is deleted with it, before
    // the fixture's folders and account state go.
    FolderStatusModel *model = new FolderStatusModel;
    Folder *folder = nullptr;

    // Without the default folder a test can first fill the server or add folders of its own, and
    // then has to call rebuild() itself.
    explicit ModelSetup(bool withFolder = true)
    {
        model->setParent(&page);
        // Progress reports are dropped while the page is hidden, so the progress tests depend on
        // this.
        page.show();
        if (withFolder)
            folder = add(QStringLiteral("f"), QStringLiteral("/"));
        rebuild();
    }

    // Adds a folder whose local directory is named by the alias. The model does not list it until
    // rebuild() is called. A null result is possible to check for, as the virtual files test does.
    Folder *add(const QString &alias, const QString &remote, Vfs::Mode mode = Vfs::Off)
    {
        FolderDefinition def = definition(alias, localPath(alias));
        def.targetPath = remote;
        def.virtualFilesMode = mode;
        // With this set, listings leave out server folders whose names start with a dot.
        def.ignoreHiddenFiles = true;
        QDir().mkpath(def.localPath);
        return addFolder(def);
    }

    // Hands the model its account once more, which makes it build the rows from the folders as
    // they are now. Subfolders listed before are gone afterwards and must be listed again.
    void rebuild() { model->setAccountState(state.data()); }
    // Creates the folders on the server only, missing parents included. Nothing appears locally
    // until a run, nor in the model until a listing.
    void seed(const QStringList &folders)
    {
        for (const QString &path : folders)
            server.tree(alice)->makePath(path);
    }
    // An empty path means the folder's own row. A subfolder whose parent has not been listed gives
    // an invalid index, so tests list from the top down.
    QModelIndex at(const QString &path, Folder *in = nullptr) const { return model->indexForPath(in ? in : folder, path); }

    // Lists a row and waits until its children or its error label are in.
    bool list(const QModelIndex &index)
    {
        // The listing inserts and removes rows while the event loop runs, so a plain index could
        // go stale during the wait.
        const QPersistentModelIndex row(index);
        model->fetchMore(row);
        return QTest::qWaitFor([&] {
            const auto *info = model->infoForIndex(row);
            // A failed listing ends the wait as well, so true means that it is over, not that it
            // went well. After five seconds without either the result is false.
            return info && (info->_fetched || info->_hasError);
        }, 5000);
    }
    bool list(const QString &path) { return list(at(path)); }

    QStringList names(const QModelIndex &parent) const
    {
        QStringList result;
        // Covers the direct children only. At the top level the add row is included and gives an
        // empty string.
        for (int row = 0; row < model->rowCount(parent); ++row)
            result << model->index(row, 0, parent).data(Role::HeaderRole).toString();
        return result;
    }
    QStringList journalList(SyncJournalDb::SelectiveSyncListType type, Folder *in = nullptr) const
    {
        bool ok = false;
        QStringList result = (in ? in : folder)->journalDb()->getSelectiveSyncList(type, &ok);
        // Sorted so that a comparison does not depend on the order in which the journal returns
        // the paths.
        result.sort();
        return result;
    }
    void setList(SyncJournalDb::SelectiveSyncListType type, const QStringList &paths, Folder *in = nullptr)
    {
        (in ? in : folder)->journalDb()->setSelectiveSyncList(type, paths);
    }
    // The path is appended as it is, so it is written without a leading slash.
    QString davPath(const QString &path = QString()) const { return server.davPath(alice) + path; }
};

void enableEncryption(const AccountPtr &account)
{
    // Makes the account look as if its server offered end-to-end encryption. It has to be called
    // before the listing that should ask for the encryption property.
    account->setCapabilities({{QStringLiteral("end-to-end-encryption"),
                               QVariantMap{{QStringLiteral("enabled"), true}, {QStringLiteral("api-version"), QStringLiteral("1.1")}}}});
}

// "path:state" of listed rows, depth first: C checked, P partial, U unchecked; "/" the folder.
QString checkMarks(const FolderStatusModel &model, const QModelIndex &folderIndex)
{
    // Indexed by Qt::CheckState: Unchecked is 0, PartiallyChecked 1 and Checked 2, so the order of
    // the letters matters.
    const char marks[] = {'U', 'P', 'C'};
    QStringList result;
    // A std::function, because the lambda has to call itself by name.
    std::function<void(const QModelIndex &)> walk = [&](const QModelIndex &index) {
        const auto *info = model.infoForIndex(index);
        result << info->_path + QLatin1Char(':') + QLatin1Char(marks[info->_checked]);
        // Counts the listed subfolders instead of the model's rows, so a "fetching" or error label
        // is never taken for a folder.
        for (int row = 0; row < int(info->_subs.size()); ++row)
            walk(model.index(row, 0, index));
    };
    walk(folderIndex);
    return result.join(QLatin1Char(' '));
}

// Makes the test server answer a folder listing of this path with the given status. With NoReply
// the request stays unanswered, and the callers pass 0 as status.
ServerFault fault(const QString &path, int status, ReplyDelivery::Mode mode = ReplyDelivery::Mode::Normal)
{
    ServerFault result;
    result.method = "PROPFIND";
    result.path = path;
    result.status = status;
    result.delivery.mode = mode;
    return result;
}

// The last depth-1 PROPFIND; the folders' own depth-0 checks may come in between.
HttpRequest lastListing(const TestServer &server)
{
    const QVector<HttpRequest> requests = server.requests("PROPFIND");
    // Searches from the newest request back. If nothing was listed the result is an empty request,
    // so a check for a property in its body fails instead of crashing.
    const auto it = std::find_if(requests.rbegin(), requests.rend(),
                                 [](const HttpRequest &request) { return request.header("Depth") == "1"; });
    return it == requests.rend() ? HttpRequest() : *it;
}

// A file as a run would report it. The tests feed such items to ProgressInfo by hand, so that
// texts and percentages can be worked out without any transfer.
SyncFileItem item(const QString &file, qint64 size, SyncFileItem::Direction direction,
                  FsWalkEnums::SyncInstructions instruction = FsWalkEnums::FSWALK_INSTRUCTION_NEW)
{
    SyncFileItem result;
    result._file = file;
    result._size = size;
    result._direction = direction;
    result._instruction = instruction;
    result._type = FsWalkEnums::ItemTypeFile;
    return result;
}

} // namespace

// Each test builds its own ModelSetup, so journals, server contents and faults do not carry over.
// The usual course is to seed the server, list rows, change something, then read roles or the
// journal.
class TestFolderStatusModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void noFoldersOnlyAddRow()
    {
        ModelSetup setup(false);
        QCOMPARE(setup.model->rowCount(), 1);
        const QModelIndex add = setup.model->index(0);
        QCOMPARE(setup.model->classify(add), FolderStatusModel::AddButton);
        QVERIFY(!setup.model->hasChildren(add));
        // Only folders and subfolders have an info; for the add row callers get null and must
        // check for it.
        QVERIFY(!setup.model->infoForIndex(add));
    }

    void rowsSortedAndModelConsistent()
    {
        ModelSetup setup(false);
        setup.seed({QStringLiteral("beta/z"), QStringLiteral("Alpha/x"), QStringLiteral("Alpha/y")});
        // The aliases run in a different order from the remote names, so that sorting by alias
        // would be noticed.
        Folder *beta = setup.add(QStringLiteral("a1"), QStringLiteral("/beta"));
        Folder *root = setup.add(QStringLiteral("a2"), QStringLiteral("/"));
        Folder *alpha = setup.add(QStringLiteral("a3"), QStringLiteral("/Alpha"));
        Q_UNUSED(root)
        setup.rebuild();
        // By the shown names; the whole server's folder goes by its local folder's name.
        QCOMPARE(setup.names({}), (QStringList{QStringLiteral("a2"), QStringLiteral("Alpha"), QStringLiteral("beta"), QString()}));

        // The tester walks (and lists) the tree and follows every change from here on.
        setup.server.addFault(fault(setup.davPath(QStringLiteral("beta/z")), 500));
        QAbstractItemModelTester tester(setup.model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QVERIFY(setup.list(setup.at({}, alpha)));
        QVERIFY(setup.list(setup.at({}, beta)));
        // The server refuses this listing, so the row gets an error label as its only child;
        // list() counts that as finished.
        QVERIFY(setup.list(setup.at(QStringLiteral("z"), beta)));
        QCOMPARE(setup.model->rowCount(setup.at({}, alpha)), 2);
        const QModelIndex label = setup.model->index(0, 0, setup.at(QStringLiteral("z"), beta));
        QCOMPARE(setup.model->classify(label), FolderStatusModel::FetchLabel);
        // A label has no folder info of its own, so finding its parent is a case apart from that
        // of subfolders.
        QCOMPARE(setup.model->parent(label), setup.at(QStringLiteral("z"), beta));
        // The first tester saw the tree grow; a new one walks it in its final state, with
        // subfolders and a label present.
        QAbstractItemModelTester again(setup.model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    }

    // A folder in the home folder shows its whole path, as one elsewhere does: two folders of
    // one name (one per account) are told apart.
    void folderInTheHomeFolderShowsItsPath()
    {
        ModelSetup setup(false);
        // This directory does not come from localPath(), so the test creates it and removes it at
        // the end.
        const QString home = QDir::homePath() + QStringLiteral("/Vantora");
        QDir().mkpath(home);
        FolderDefinition def = setup.definition(QStringLiteral("home"), home + QLatin1Char('/'));
        def.targetPath = QStringLiteral("/");
        Folder *folder = setup.addFolder(def);
        QVERIFY(folder);
        setup.rebuild();
        const QModelIndex row = setup.model->index(0, 0);
        QCOMPARE(row.data(Role::HeaderRole).toString(), QStringLiteral("Vantora"));
        // The shown path is complete but without the trailing slash the definition was given.
        QCOMPARE(row.data(Role::LocalPathRole).toString(), home);
        QDir(home).removeRecursively();
    }

    void rootRoles_data()
    {
        QTest::addColumn<bool>("paused");
        QTest::addColumn<bool>("connected");
        QTest::newRow("connected") << false << true;
        QTest::newRow("paused") << true << true;
        QTest::newRow("disconnected") << false << false;
    }

    // Reads every role of an idle folder's row in three states, so that a role with a wrong
    // default shows up. The account state is changed after the model was built, and the row has to
    // follow without a rebuild.
    void rootRoles()
    {
        QFETCH(bool, paused);
        QFETCH(bool, connected);
        ModelSetup setup;
        setup.folder->setSyncPaused(paused);
        if (!connected)
            setup.state->setState(AccountState::Disconnected);
        const QModelIndex row = setup.at({});
        const Theme *theme = Theme::instance();

        QCOMPARE(row.data(Role::AliasRole).toString(), QStringLiteral("f"));
        QCOMPARE(row.data(Role::HeaderRole).toString(), QStringLiteral("f"));
        QCOMPARE(row.data(Role::LocalPathRole).toString(), setup.folder->shortGuiLocalPath());
        QCOMPARE(row.data(Role::RemotePathRole).toString(), QStringLiteral("/"));
        QCOMPARE(row.data(Role::ConflictMessagesRole).toStringList(), QStringList());
        QCOMPARE(row.data(Role::ErrorMessagesRole).toStringList(), QStringList());
        QCOMPARE(row.data(Role::InfoMessagesRole).toStringList(), QStringList());
        QCOMPARE(row.data(Role::PausedRole).toBool(), paused);
        QCOMPARE(row.data(Role::ConnectedRole).toBool(), connected);
        QCOMPARE(row.data(Role::OverallPercentRole).toInt(), 0);
        QCOMPARE(row.data(Role::OverallStringRole).toString(), QString());
        QCOMPARE(row.data(Role::ItemStringRole).toString(), QString());
        QCOMPARE(row.data(Role::WarningCountRole).toInt(), 0);
        QCOMPARE(row.data(Role::SyncRunningRole).toBool(), false);
        QCOMPARE(row.data(Role::SyncDateRole).toDateTime(), setup.folder->syncResult().syncTime());
        QCOMPARE(row.data(Role::SyncTextRole).toString(),
                 paused ? QStringLiteral("Sync is paused") : QStringLiteral("Synchronizing with local folder"));
        // The delegate draws this row from its own roles. A display text or check state here would
        // make the standard item painting add to it.
        QVERIFY(!row.data(Qt::DisplayRole).isValid());
        QVERIFY(!row.data(Qt::CheckStateRole).isValid());
        // A folder's row can be neither selected nor checked; only the subfolders below it can.
        QCOMPARE(setup.model->flags(row), Qt::ItemIsEnabled);

        const SyncResult::Status status = setup.folder->syncResult().status();
        // Being disconnected hides the sync status in the tool tip, as the last status says little
        // without a connection.
        const QString header = connected ? theme->statusHeaderText(status) : QStringLiteral("Signed out");
        QCOMPARE(row.data(Qt::ToolTipRole).toString(), header + QLatin1Char('\n') + setup.folder->path());
        // The connection is looked at first, then the pause, and only then the sync result; a
        // folder that is both offline and paused shows the offline icon.
        const QIcon expected = !connected ? theme->folderOfflineIcon() : paused ? theme->folderDisabledIcon()
                                                                                : theme->syncStateIcon(status);
        QCOMPARE(imageOf(row.data(Role::StatusIconRole)), imageOf(expected));

        const QModelIndex add = setup.model->index(1);
        QCOMPARE(add.data(Role::AddButtonRole).toBool(), true);
        QCOMPARE(add.data(Qt::ToolTipRole).toString(), connected ? QStringLiteral("Click this button to add a folder to synchronize.")
                                                                 : QStringLiteral("You need to be connected to add a folder"));
        // Without a connection the add row loses ItemIsEnabled and its tool tip gives the reason.
        QCOMPARE(setup.model->flags(add), connected ? Qt::ItemNeverHasChildren | Qt::ItemIsEnabled : Qt::ItemNeverHasChildren);
    }

    // A file skipped until its back-off ends leaves the row in warning, saying when it is tried
    // again; an ignored symlink waits for nobody and leaves the row green.
    void folderRowOfAFileWaitingForItsRetry()
    {
        ModelSetup setup;
        // Ties the wall clock to the fixture's clock, starting at noon, so that the time of the
        // next try can be checked as a fixed text.
        const BlacklistTime wallClock(setup.clock, QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC));
        QVERIFY(QFile::link(setup.dir.path(), setup.localPath(QStringLiteral("f")) + QStringLiteral("link")));
        QVERIFY(runFolder(setup.folder));
        // The ignored link alone turns the result into a Problem, yet the icon below must stay the
        // one for success: the row cannot simply show the status icon.
        QCOMPARE(setup.folder->syncResult().status(), SyncResult::Problem);
        const QModelIndex row = setup.at({});
        const Theme *theme = Theme::instance();
        QCOMPARE(imageOf(row.data(Role::StatusIconRole)), imageOf(theme->syncStateIcon(SyncResult::Success)));

        // The watcher's report comes before the run: one during the run leaves the file to the
        // run after.
        QSignalSpy reported(setup.folder, &Folder::watchedFileChangedExternally);
        // The path steps out of writeLocal()'s own base directory into this folder's.
        setup.writeLocal(QStringLiteral("../f/f.txt"));
        QTRY_VERIFY(!reported.isEmpty());
        ServerFault put = statusFault("PUT", setup.davPath(QStringLiteral("f.txt")), 500);
        // One failure is enough: it makes the second run end in an error and starts the file's
        // back-off.
        put.times = 1;
        setup.server.addFault(put);
        setup.folder->prepareToSync();
        QVERIFY(runFolder(setup.folder));
        QCOMPARE(setup.folder->syncResult().status(), SyncResult::Error);
        setup.folder->prepareToSync();
        // No time has passed on the test's clock, so the back-off still holds and the file is not
        // even tried.
        QVERIFY(runFolder(setup.folder)); // skips the file

        // The back-off after the first failure is 25 seconds, counted from 12:00:00.
        const QString retry = QStringLiteral("1 file(s) not synced yet, next try at 12:00:25");
        // The status is a Problem just as with the link before, but now something is waiting, so
        // the icon changes to the warning.
        QCOMPARE(imageOf(row.data(Role::StatusIconRole)), imageOf(theme->syncStateIcon(SyncResult::Problem)));
        QCOMPARE(row.data(Role::InfoMessagesRole).toStringList(), QStringList{retry});
        // The retry text takes the place of the usual status header in the tool tip.
        QCOMPARE(row.data(Qt::ToolTipRole).toString(), retry + QLatin1Char('\n') + setup.folder->path());
    }

    // A journal found damaged is replaced by a new one: the folder says so on its row, once the
    // journal has been opened again; a journal of a newer version is not called damaged.
    void damagedJournalIsToldOnTheFolder_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("replaced");
        // The three kinds are an unreadable file, a readable database whose tables do not fit, and
        // a sound journal with a higher version. Only the first two may be replaced.
        QTest::newRow("fails the integrity check") << "garbage" << true;
        QTest::newRow("cannot reach the current schema") << "foreign metadata table" << true;
        QTest::newRow("written by a newer version") << "newer version" << false;
    }

    void damagedJournalIsToldOnTheFolder()
    {
        QFETCH(QString, kind);
        QFETCH(bool, replaced);
        ModelSetup setup;
        SyncJournalDb *journal = setup.folder->journalDb();
        bool ok = false;
        // The first read opens the journal and creates its file, which is needed before the file
        // can be spoilt.
        journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlockList, &ok);
        QVERIFY(ok);
        const QString db = journal->databaseFilePath();
        // Closed so that the file can be changed from outside and the next read has to open it
        // anew.
        journal->close();
        // Runs one statement over a connection of its own. The query is finished before the
        // database is closed, as an open statement would still hold on to it. False means that
        // opening or executing failed.
        const auto runSql = [&db](const QByteArray &sql) {
            SqlDatabase other;
            if (!other.openOrCreateReadWrite(db))
                return false;
            SqlQuery query(sql, other);
            const bool done = query.exec();
            query.finish();
            other.close();
            return done;
        };
        if (kind == QLatin1String("garbage")) {
            QFile file(db);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // Overwrites the whole database with bytes that are no SQLite file.
            file.write(QByteArray(8192, 'x'));
        } else if (kind == QLatin1String("foreign metadata table")) {
            QVERIFY(QFile::remove(db));
            // A valid database, so it passes the integrity check, but its metadata table lacks the
            // columns the journal expects.
            QVERIFY(runSql("CREATE TABLE metadata(name TEXT PRIMARY KEY, value TEXT);"));
        } else {
            // Changes the version number alone; all tables stay as the journal wrote them.
            QVERIFY(runSql("UPDATE version SET major=99;"));
        }
        QSignalSpy changed(setup.folder, &Folder::syncStateChange);
        // Reading opens the journal again, and that is when the damage is found. The value of ok
        // is not checked, since the outcome differs between the three kinds.
        journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlockList, &ok);
        // The damaged file is kept beside the new one under its old name plus a suffix. The Hidden
        // filter lets names that begin with a dot match.
        const QStringList kept = QDir(setup.localPath(QStringLiteral("f")))
                                     .entryList({QFileInfo(db).fileName() + QStringLiteral(".broken-*")}, QDir::Files | QDir::Hidden);
        QCOMPARE(kept.size(), replaced ? 1 : 0);
        if (!replaced) {
            QCOMPARE(setup.at({}).data(Role::InfoMessagesRole).toStringList(), QStringList());
            return;
        }
        // The folder reports the change through the event loop, hence the wait. The count of one
        // also proves that a single replacement is told once.
        QTRY_COMPARE(changed.size(), 1);
        const QString notice = QStringLiteral("The sync journal of this folder was damaged and has been replaced by a new "
                                              "one; no file was lost. The damaged journal is kept as %1.")
                                   .arg(kept.first());
        QCOMPARE(setup.at({}).data(Role::InfoMessagesRole).toStringList(), QStringList{notice});
        // Told once: the new journal opens without a word.
        journal->close();
        journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlockList, &ok);
        QVERIFY(ok);
        // Gives a second report the chance to arrive; without it the count below would prove
        // nothing.
        QCoreApplication::processEvents();
        QCOMPARE(changed.size(), 1);
    }

    void folderRowTitle_data()
    {
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("title");
        // The title never shows the alias, which is "0" in this test. A remote folder below
        // another keeps its whole path, without the leading slash.
        QTest::newRow("whole server: the local folder") << "/" << "Sync";
        QTest::newRow("remote folder") << "/Photos" << "Photos";
        QTest::newRow("deeper remote folder") << "/Photos/2026" << "Photos/2026";
    }
    void folderRowTitle()
    {
        QFETCH(QString, remote);
        QFETCH(QString, title);
        ModelSetup setup(false);
        FolderDefinition def = setup.definition(QStringLiteral("0"), setup.localPath(QStringLiteral("Sync")));
        def.targetPath = remote;
        QVERIFY(QDir().mkpath(def.localPath));
        setup.folder = setup.addFolder(def);
        QVERIFY(setup.folder);
        // The folder was added after the constructor had built the rows, so they are made again.
        setup.rebuild();
        QCOMPARE(setup.model->index(0).data(Role::HeaderRole).toString(), title);
    }

    void pausingChangesTheRowsText()
    {
        ModelSetup setup;
        // The text is computed when it is asked for; the signal is what makes a view ask again, so
        // both are checked.
        QSignalSpy changed(setup.model, &QAbstractItemModel::dataChanged);
        setup.folder->setSyncPaused(true);
        QVERIFY(!changed.isEmpty());
        QCOMPARE(setup.model->index(0).data(Role::SyncTextRole).toString(), QStringLiteral("Sync is paused"));
        setup.folder->setSyncPaused(false);
        QCOMPARE(setup.model->index(0).data(Role::SyncTextRole).toString(), QStringLiteral("Synchronizing with local folder"));
    }

    void subFolderRoles()
    {
        ModelSetup setup;
        setup.seed({QStringLiteral("Docs")});
        FileTree::Error error;
        // 2048 bytes, so that the size in the row's text is exactly 2 KB. The server counts the
        // file in the size of its folder.
        setup.server.tree(alice)->writeFile(QStringLiteral("Docs/a.bin"), QByteArray(2048, 'a'), 1700000000, &error);
        QVERIFY(setup.list(QString()));

        const QModelIndex docs = setup.at(QStringLiteral("Docs"));
        QVERIFY(docs.isValid());
        QCOMPARE(setup.model->classify(docs), FolderStatusModel::SubFolder);
        QCOMPARE(docs.data(Qt::DisplayRole).toString(), QStringLiteral("Docs (2 KB)"));
        // The tool tip is marked as rich text, which lets Qt wrap a long name.
        QCOMPARE(docs.data(Qt::ToolTipRole).toString(), QStringLiteral("<qt>Docs (2 KB)</qt>"));
        QCOMPARE(docs.data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
        // The file id comes from the listing's reply, so it is compared with the server's own
        // number for the folder.
        QCOMPARE(docs.data(FolderStatusModel::FileIdRole).toByteArray(),
                 QByteArray::number(setup.server.tree(alice)->find(QStringLiteral("Docs"))->numericId));
        QCOMPARE(docs.data(Role::LocalPathRole).toString(), setup.folder->path() + QStringLiteral("Docs/"));
        // A text colour is only returned for rows needing attention; a normal row leaves it to the
        // palette.
        QVERIFY(!docs.data(Qt::ForegroundRole).isValid());
        QVERIFY(!docs.data(Qt::EditRole).isValid());
        QCOMPARE(setup.model->flags(docs), Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    }

    // A listing that gives no size shows the name alone.
    void subFolderWithoutSize()
    {
        ModelSetup setup;
        // One folder entry that names the resource type but no size. It also closes the response
        // element, which is why the body below opens one before each path.
        const QByteArray folderEntry = "<d:propstat><d:prop><d:resourcetype><d:collection/></d:resourcetype></d:prop>"
                                       "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
        ServerFault reply = fault(setup.davPath(), 207);
        // The first entry is the listed folder itself, as a depth-1 listing returns it, and must
        // not become a row. Only "Plain" is a child.
        reply.body = "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>" + setup.davPath().toUtf8()
            + "</d:href>" + folderEntry + "<d:response><d:href>" + setup.davPath(QStringLiteral("Plain/")).toUtf8()
            + "</d:href>" + folderEntry + "</d:multistatus>";
        reply.headers = {{"Content-Type", "application/xml; charset=utf-8"}};
        setup.server.addFault(reply);
        QVERIFY(setup.list(QString()));
        QCOMPARE(setup.at(QStringLiteral("Plain")).data(Qt::DisplayRole).toString(), QStringLiteral("Plain"));
    }

    void virtualFilesRows()
    {
        // Must exist before the folder is added, since the suffix mode needs its plugin to be
        // found at that moment.
        SuffixPluginFolder plugins(QStringLiteral(testvfs_suffix_FILE));
        ModelSetup setup(false);
        setup.seed({QStringLiteral("Docs")});
        setup.folder = setup.add(QStringLiteral("v"), QStringLiteral("/"), Vfs::WithSuffix);
        QVERIFY(setup.folder);
        setup.rebuild();
        const QModelIndex row = setup.at({});
        QCOMPARE(row.data(Role::InfoMessagesRole).toStringList(), QStringList{QStringLiteral("Virtual file support is enabled.")});
        QCOMPARE(row.data(Role::SyncTextRole).toString(), QStringLiteral("Synchronizing VirtualFiles with local folder"));
        QVERIFY(setup.list(row));
        const QModelIndex docs = setup.at(QStringLiteral("Docs"));
        // With virtual files there is no choosing of subfolders: the row is neither checkable nor
        // has a check state.
        QVERIFY(!(setup.model->flags(docs) & Qt::ItemIsUserCheckable));
        QVERIFY(!docs.data(Qt::CheckStateRole).isValid());
    }

    void checkStates_data()
    {
        // Each change is "path:U" to uncheck or "path:C" to check, applied in order; the expected
        // text has the form checkMarks() returns.
        QTest::addColumn<QStringList>("changes");
        QTest::addColumn<QString>("expected");
        // Unchecking A/A1 makes A partial, because A/A2 is still checked, and the partial state
        // goes on up to the folder itself.
        QTest::newRow("unchecking a child makes the parent partial") << QStringList{"A/A1:U"}
                                                                       << "/:P A/:P A/A1/:U A/A2/:C A/A2/A21/:C B/:C";
        // With A/A1 back, all children of A are checked, so A and then the folder become checked
        // again.
        QTest::newRow("checking it back checks the parent when all siblings are")
            << QStringList{"A/A1:U", "A/A1:C"} << "/:C A/:C A/A1/:C A/A2/:C A/A2/A21/:C B/:C";
        // The first change makes A/A2 partial. Checking it then checks A21 below, while A stays
        // partial because of A/A1.
        QTest::newRow("checking a partial folder checks its descendants")
            << QStringList{"A/A2/A21:U", "A/A1:U", "A/A2:C"} << "/:P A/:P A/A1/:U A/A2/:C A/A2/A21/:C B/:C";
        // The change goes down to every listed descendant, but upwards the folder only becomes
        // partial, as B is still checked.
        QTest::newRow("unchecking a folder unchecks its descendants")
            << QStringList{"A:U"} << "/:P A/:U A/A1/:U A/A2/:U A/A2/A21/:U B/:C";
        // A keeps its own files in sync even with all its subfolders unchecked, so it must not
        // turn unchecked by itself.
        QTest::newRow("unchecking every child leaves the parent partial")
            << QStringList{"A/A1:U", "A/A2:U"} << "/:P A/:P A/A1/:U A/A2/:U A/A2/A21/:U B/:C";
    }

    void checkStates()
    {
        QFETCH(QStringList, changes);
        QFETCH(QString, expected);
        ModelSetup setup;
        setup.seed({QStringLiteral("A/A1"), QStringLiteral("A/A2/A21"), QStringLiteral("B")});
        QVERIFY(setup.list(QString()));
        QVERIFY(!setup.at(QStringLiteral("A/A2")).isValid()); // not listed yet
        // The parent has to be listed before its child can be, or at() would give an invalid
        // index.
        QVERIFY(setup.list(QStringLiteral("A")));
        QVERIFY(setup.list(QStringLiteral("A/A2")));
        // A path is found with or without its trailing slash; the journal's lists use the slash
        // and callers may not.
        QCOMPARE(setup.at(QStringLiteral("A/A2/")), setup.at(QStringLiteral("A/A2")));
        QCOMPARE(setup.at(QStringLiteral("A/A2/A21")).data(Role::LocalPathRole).toString(),
                 setup.folder->path() + QStringLiteral("A/A2/A21/"));

        QSignalSpy dirty(setup.model, &FolderStatusModel::dirtyChanged);
        for (const QString &change : changes) {
            const QStringList parts = change.split(QLatin1Char(':'));
            // Only "U" unchecks; anything else after the colon checks.
            const Qt::CheckState state = parts[1] == QLatin1String("U") ? Qt::Unchecked : Qt::Checked;
            QVERIFY(setup.model->setData(setup.at(parts[0]), state, Qt::CheckStateRole));
        }
        QCOMPARE(checkMarks(*setup.model, setup.at({})), expected);
        QVERIFY(setup.model->isDirty());
        // A lower bound only: a change may signal more than once, but none may pass in silence.
        QVERIFY(dirty.count() >= changes.size());
    }

    void fetchLabelOnlyForSlowListings()
    {
        ModelSetup setup;
        setup.seed({QStringLiteral("Slow/x"), QStringLiteral("Quick/y")});
        QVERIFY(setup.list(QString()));

        // Added after the first listing, so that only the request for "Slow" is left hanging.
        setup.server.addFault(fault(setup.davPath(QStringLiteral("Slow")), 0, ReplyDelivery::Mode::NoReply));
        // Cleared so that the count below sees this listing alone.
        setup.server.clearRequests();
        const QPersistentModelIndex slow = setup.at(QStringLiteral("Slow"));
        setup.model->fetchMore(slow);
        // The request must really be on its way before the test's clock is moved.
        QTRY_COMPARE_WITH_TIMEOUT(setup.server.requests("PROPFIND").size(), 1, 5000);
        // After half a second there is no label yet; the next half second brings it. The delay
        // therefore lies above 500 ms and at most at 1000 ms, which spares quick listings a
        // flicker.
        setup.clock.advance(500ms);
        QCOMPARE(setup.model->rowCount(slow), 0);
        setup.clock.advance(500ms);
        QCOMPARE(setup.model->rowCount(slow), 1);
        const QModelIndex label = setup.model->index(0, 0, slow);
        QCOMPARE(setup.model->classify(label), FolderStatusModel::FetchLabel);
        QCOMPARE(label.data().toString(), QStringLiteral("Fetching folder list from server …"));
        // The label is marked as never having children, so that a view draws no expander and does
        // not try to list it.
        QCOMPARE(setup.model->flags(label), Qt::ItemIsEnabled | Qt::ItemNeverHasChildren);

        const QPersistentModelIndex quick = setup.at(QStringLiteral("Quick"));
        QVERIFY(setup.list(quick));
        // The time for a label passes after the answer is in. The single row must still be the
        // real subfolder.
        setup.clock.advance(1000ms);
        QCOMPARE(setup.model->rowCount(quick), 1);
        QCOMPARE(setup.model->classify(setup.model->index(0, 0, quick)), FolderStatusModel::SubFolder);
    }

    void failedListings()
    {
        ModelSetup setup;
        setup.seed({QStringLiteral("Gone"), QStringLiteral("Broken/x")});
        QVERIFY(setup.list(QString()));

        // Removed on the server after the row was made, so the model asks for a folder that no
        // longer exists.
        QCOMPARE(setup.server.tree(alice)->remove(QStringLiteral("Gone")), FileTree::Error::None);
        const QPersistentModelIndex gone = setup.at(QStringLiteral("Gone"));
        QVERIFY(setup.list(gone));
        QVERIFY(!setup.model->hasChildren(gone));
        // A vanished folder simply has no children; it gets no error label, unlike the refused
        // listing below.
        QCOMPARE(setup.model->rowCount(gone), 0);

        setup.server.addFault(fault(setup.davPath(QStringLiteral("Broken")), 500));
        const QPersistentModelIndex broken = setup.at(QStringLiteral("Broken"));
        QVERIFY(setup.list(broken));
        QCOMPARE(setup.model->rowCount(broken), 1);
        const QString text = setup.model->index(0, 0, broken).data().toString();
        QVERIFY2(text.startsWith(QStringLiteral("Error while loading the list of folders from the server.\n")), qPrintable(text));
        // The fixed sentence is followed by the error itself, so the text must be longer than that
        // sentence.
        QVERIFY(text.size() > QStringLiteral("Error while loading the list of folders from the server.\n").size());
        // After an error the model offers nothing more to fetch, otherwise a view would send the
        // failing request again and again.
        QVERIFY(!setup.model->canFetchMore(broken));

        setup.server.clearFaults();
        // The way to try again: it drops the label and starts a new listing of the row.
        setup.model->resetAndFetch(broken);
        QTRY_COMPARE_WITH_TIMEOUT(setup.model->infoForIndex(broken)->_fetched, true, 5000);
        // Still one row, but now the subfolder instead of the label, as the next line shows.
        QCOMPARE(setup.model->rowCount(broken), 1);
        QCOMPARE(setup.model->classify(setup.model->index(0, 0, broken)), FolderStatusModel::SubFolder);
    }

    void listingMarksExternalAndEncryptedFolders()
    {
        ModelSetup setup;
        FileTree *tree = setup.server.tree(alice);
        // These permissions are what makes the model show the network icon for "Ext".
        tree->makePath(QStringLiteral("Ext"))->permissions = "RGDNVCKM";
        tree->makePath(QStringLiteral("Sec"))->encrypted = true;
        tree->makePath(QStringLiteral(".hidden"));
        QVERIFY(setup.list(QString()));
        const HttpRequest listing = lastListing(setup.server);
        for (const QByteArray property : {"resourcetype", "size", "permissions", "fileid"})
            QVERIFY2(listing.body.contains(property), property.constData());
        // The encryption property is only asked for if the server announces the feature, so "Sec"
        // looks like a plain folder at first.
        QVERIFY(!listing.body.contains("is-encrypted"));
        QCOMPARE(setup.model->rowCount(setup.at({})), 2); // the hidden folder is excluded
        QCOMPARE(imageOf(setup.at(QStringLiteral("Ext")).data(Qt::DecorationRole)),
                 imageOf(QFileIconProvider().icon(QFileIconProvider::Network)));
        QCOMPARE(imageOf(setup.at(QStringLiteral("Sec")).data(Qt::DecorationRole)),
                 imageOf(QFileIconProvider().icon(QFileIconProvider::Folder)));

        // The capability works for listings sent after it, so the folder has to be fetched again.
        enableEncryption(setup.account);
        setup.model->resetAndFetch(setup.at({}));
        // The reset removed the row, so its return means that the new listing is in.
        QTRY_VERIFY_WITH_TIMEOUT(setup.at(QStringLiteral("Sec")).isValid(), 5000);
        QVERIFY(lastListing(setup.server).body.contains("is-encrypted"));
        QCOMPARE(imageOf(setup.at(QStringLiteral("Sec")).data(Qt::DecorationRole)),
                 imageOf(QIcon(QStringLiteral(":/client/theme/lock-https.svg"))));
        // An empty folder shows a size of zero; this differs from a listing that gives no size at
        // all.
        QCOMPARE(setup.at(QStringLiteral("Sec")).data(Qt::DisplayRole).toString(), QStringLiteral("Sec (0 B)"));
    }

    void folderThisAccountCannotDecrypt()
    {
        ModelSetup setup;
        setup.server.tree(alice)->makePath(QStringLiteral("Sec"))->encrypted = true;
        // Needed before the listing, or the model would not learn that the folder is encrypted.
        enableEncryption(setup.account);
        QVERIFY(E2eKeys::shared().isValid());
        // The account gets a public key without the private one, which is the state in which
        // encrypted folders cannot be read.
        setup.account->e2e()->_publicKey = QSslKey(E2eKeys::shared().publicKey(), QSsl::Rsa, QSsl::Pem, QSsl::PublicKey);
        setup.account->e2e()->_privateKey.clear();
        QVERIFY(setup.list(QString()));

        const QModelIndex sec = setup.at(QStringLiteral("Sec"));
        QCOMPARE(sec.data().toString(), QStringLiteral("Sec (0 B) - Could not decrypt!"));
        QCOMPARE(sec.data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::red));
        QCOMPARE(imageOf(sec.data(Qt::DecorationRole)), imageOf(QIcon(QStringLiteral(":/client/theme/lock-broken.svg"))));

        // An unchecked folder will not be synced, so the warning text and the red colour no longer
        // apply and go away at once.
        QVERIFY(setup.model->setData(sec, Qt::Unchecked, Qt::CheckStateRole));
        QCOMPARE(sec.data().toString(), QStringLiteral("Sec (0 B)"));
        QVERIFY(!sec.data(Qt::ForegroundRole).isValid());
    }

    void blockListGivesCheckStates()
    {
        ModelSetup setup;
        setup.seed({QStringLiteral("A/x"), QStringLiteral("B/B1"), QStringLiteral("B/B2"), QStringLiteral("C")});
        // A is listed itself, so it and its child are unchecked. B only contains a listed path and
        // becomes partial, as does the folder. C is not touched by the list.
        setup.setList(SyncJournalDb::SelectiveSyncBlockList, {QStringLiteral("A/"), QStringLiteral("B/B1/")});
        QVERIFY(setup.list(QString()));
        QVERIFY(setup.list(QStringLiteral("A")));
        QVERIFY(setup.list(QStringLiteral("B")));
        QCOMPARE(checkMarks(*setup.model, setup.at({})), QStringLiteral("/:P A/:U A/x/:U B/:P B/B1/:U B/B2/:C C/:C"));

        // A lone slash blocks everything: all subfolders are unchecked, while the folder's own row
        // stays partial.
        setup.setList(SyncJournalDb::SelectiveSyncBlockList, {QStringLiteral("/")});
        // The check states are set when rows are listed, so a list changed in the journal shows
        // only after a rebuild and a new listing.
        setup.rebuild();
        QVERIFY(setup.list(QString()));
        QCOMPARE(checkMarks(*setup.model, setup.at({})), QStringLiteral("/:P A/:U B/:U C/:U"));
    }

    void undecidedFolders()
    {
        ModelSetup setup;
        setup.seed({QStringLiteral("B/B1/deep"), QStringLiteral("C")});
        // One path that lies two levels down and one the server does not have.
        setup.setList(SyncJournalDb::SelectiveSyncUndecidedList, {QStringLiteral("B/B1/"), QStringLiteral("Gone/")});
        QSignalSpy expand(setup.model, &FolderStatusModel::suggestExpand);
        QSignalSpy dirty(setup.model, &FolderStatusModel::dirtyChanged);

        QVERIFY(setup.list(QString()));
        // B is suggested for expanding because the folder awaiting a decision is below it. B
        // itself is decided and so keeps its normal colour.
        QCOMPARE(expand.size(), 1);
        QCOMPARE(expand.first().first().toModelIndex(), setup.at(QStringLiteral("B")));
        QVERIFY(!setup.at(QStringLiteral("B")).data(Qt::ForegroundRole).isValid());
        // Listing the root shows that "Gone" no longer exists, and its entry is dropped from the
        // journal. The other one has to stay until the user decides.
        QCOMPARE(setup.journalList(SyncJournalDb::SelectiveSyncUndecidedList), QStringList{QStringLiteral("B/B1/")});
        QCOMPARE(dirty.size(), 1);

        QVERIFY(setup.list(QStringLiteral("B")));
        QCOMPARE(setup.at(QStringLiteral("B/B1")).data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::red));
        // Showing the red row is not a decision, so the entry is still there.
        QCOMPARE(setup.journalList(SyncJournalDb::SelectiveSyncUndecidedList), QStringList{QStringLiteral("B/B1/")});
    }

    void applyUncheckAndRecheck()
    {
        ModelSetup setup;
        setup.seed({QStringLiteral("A"), QStringLiteral("B")});
        setup.writeRemote(QStringLiteral("A/a.txt"));
        // Brings the file to the local side first, so that its removal and return can be seen
        // later.
        QVERIFY(runFolder(setup.folder));
        QVERIFY(QFile::exists(setup.localPath(QStringLiteral("f")) + QStringLiteral("A/a.txt")));

        QVERIFY(setup.list(QString()));
        setup.model->setData(setup.at(QStringLiteral("A")), Qt::Unchecked, Qt::CheckStateRole);
        // Writes the choice to the journal, schedules the folder and rebuilds the rows, which is
        // why the tree has to be listed again further down.
        setup.model->slotApplySelectiveSync();
        QCOMPARE(setup.journalList(SyncJournalDb::SelectiveSyncBlockList), QStringList{QStringLiteral("A/")});
        QVERIFY(setup.manager->scheduleQueue().contains(setup.folder));
        QVERIFY(!setup.model->isDirty());
        QCOMPARE(setup.model->rowCount(setup.at({})), 0); // rebuilt: nothing listed

        QVERIFY(runFolder(setup.folder));
        // A run with A on the block list removes the local copy.
        QVERIFY(!QFile::exists(setup.localPath(QStringLiteral("f")) + QStringLiteral("A")));

        QVERIFY(setup.list(QString()));
        QCOMPARE(setup.at(QStringLiteral("A")).data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
        setup.model->setData(setup.at(QStringLiteral("A")), Qt::Checked, Qt::CheckStateRole);
        setup.model->slotApplySelectiveSync();
        QCOMPARE(setup.journalList(SyncJournalDb::SelectiveSyncBlockList), QStringList());
        // Checking a folder again moves it from the block list to the allow list instead of only
        // deleting the entry.
        QCOMPARE(setup.journalList(SyncJournalDb::SelectiveSyncAllowList), QStringList{QStringLiteral("A/")});
        QVERIFY(runFolder(setup.folder));
        QVERIFY(QFile::exists(setup.localPath(QStringLiteral("f")) + QStringLiteral("A/a.txt")));
    }

    void applyStopsABusyFolder()
    {
        ModelSetup setup;
        setup.seed({QStringLiteral("A"), QStringLiteral("B")});
        QVERIFY(setup.list(QString()));
        // Added after the model's listing. The run's own request for the same path then gets no
        // answer, which keeps the folder busy for as long as the test needs.
        setup.server.addFault(fault(setup.davPath(), 0, ReplyDelivery::Mode::NoReply));
        setup.folder->startSync();
        QTRY_VERIFY_WITH_TIMEOUT(setup.folder->isBusy(), 5000);

        setup.model->setData(setup.at(QStringLiteral("B")), Qt::Unchecked, Qt::CheckStateRole);
        setup.model->slotApplySelectiveSync();
        // Applying has to end the hanging run, as it would otherwise go on with the old lists.
        QTRY_VERIFY_WITH_TIMEOUT(!setup.folder->isBusy(), 5000);
        QCOMPARE(setup.journalList(SyncJournalDb::SelectiveSyncBlockList), QStringList{QStringLiteral("B/")});
        // Stopping is not enough: the folder must be queued again to sync with the new choice.
        QVERIFY(setup.manager->scheduleQueue().contains(setup.folder));
    }

    void applyWithoutChanges()
    {
        ModelSetup setup(false);
        setup.seed({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("G")});
        setup.folder = setup.add(QStringLiteral("f"), QStringLiteral("/"));
        // Its rows are never listed in this test, in contrast to the first folder's.
        Folder *unlisted = setup.add(QStringLiteral("g"), QStringLiteral("/G"));
        setup.rebuild();
        setup.setList(SyncJournalDb::SelectiveSyncBlockList, {QStringLiteral("B/")});
        setup.setList(SyncJournalDb::SelectiveSyncUndecidedList, {QStringLiteral("B/")});
        setup.setList(SyncJournalDb::SelectiveSyncUndecidedList, {QStringLiteral("big/")}, unlisted);
        QVERIFY(setup.list(QString()));

        // The user looked at the rows and changed nothing. For the listed folder this counts as a
        // decision: the undecided entry goes and the block list stays as it was.
        setup.model->slotApplySelectiveSync();
        QCOMPARE(setup.journalList(SyncJournalDb::SelectiveSyncBlockList), QStringList{QStringLiteral("B/")});
        QCOMPARE(setup.journalList(SyncJournalDb::SelectiveSyncAllowList), QStringList());
        QCOMPARE(setup.journalList(SyncJournalDb::SelectiveSyncUndecidedList), QStringList());
        // The block list is the same as before, so there is no reason for a run.
        QVERIFY(setup.manager->scheduleQueue().isEmpty());
        // The folder whose rows were never listed keeps its pending decision.
        QCOMPARE(setup.journalList(SyncJournalDb::SelectiveSyncUndecidedList, unlisted), QStringList{QStringLiteral("big/")});
    }

    void pendingBigFolders_data()
    {
        QTest::addColumn<bool>("syncAll");
        QTest::newRow("synchronize all") << true;
        QTest::newRow("synchronize none") << false;
    }

    void pendingBigFolders()
    {
        QFETCH(bool, syncAll);
        ModelSetup setup;
        setup.seed({QStringLiteral("big"), QStringLiteral("small")});
        Folder *other = setup.add(QStringLiteral("g"), QStringLiteral("/G"));
        setup.rebuild();
        // A new big folder is on both lists: blocked for now and waiting for the decision.
        for (Folder *folder : {setup.folder, other}) {
            setup.setList(SyncJournalDb::SelectiveSyncBlockList, {QStringLiteral("big/")}, folder);
            setup.setList(SyncJournalDb::SelectiveSyncUndecidedList, {QStringLiteral("big/")}, folder);
        }
        QVERIFY(setup.list(QString()));
        // A change that is never applied. Deciding on the big folders must discard it, so "small/"
        // may not turn up in the block list afterwards.
        setup.model->setData(setup.at(QStringLiteral("small")), Qt::Unchecked, Qt::CheckStateRole);

        if (syncAll)
            setup.model->slotSyncAllPendingBigFolders();
        else
            setup.model->slotSyncNoPendingBigFolders();

        for (Folder *folder : {setup.folder, other}) {
            // Both slots work on the journals of all the account's folders here, even on the one
            // whose rows were not listed.
            QCOMPARE(setup.journalList(SyncJournalDb::SelectiveSyncUndecidedList, folder), QStringList());
            QCOMPARE(setup.journalList(SyncJournalDb::SelectiveSyncBlockList, folder), syncAll ? QStringList() : QStringList{"big/"});
            QCOMPARE(setup.journalList(SyncJournalDb::SelectiveSyncAllowList, folder), syncAll ? QStringList{"big/"} : QStringList());
            // Refusing leaves the blocked folders as they are, so only accepting needs a run.
            QCOMPARE(setup.manager->scheduleQueue().contains(folder), syncAll);
        }
        QVERIFY(!setup.model->isDirty());
        // The rows were rebuilt, which is also how the unapplied change was lost.
        QCOMPARE(setup.model->rowCount(setup.at({})), 0);
    }

    void newBigFolderRelistsAndExpands()
    {
        ModelSetup setup;
        setup.seed({QStringLiteral("A")});
        QSignalSpy expand(setup.model, &FolderStatusModel::suggestExpand);
        QSignalSpy dirty(setup.model, &FolderStatusModel::dirtyChanged);
        // Emitted by hand in place of a run that finds such a folder.
        Q_EMIT setup.folder->newBigFolderDiscovered(QStringLiteral("A/"));
        QCOMPARE(expand.size(), 1);
        QCOMPARE(expand.first().first().toModelIndex(), setup.at({}));
        QCOMPARE(dirty.size(), 1);
        // Nothing in this test asks for the listing; the model has to start it by itself after the
        // signal.
        QTRY_VERIFY_WITH_TIMEOUT(setup.at(QStringLiteral("A")).isValid(), 5000);
    }

    void progressTexts()
    {
        ModelSetup setup;
        // This index stays good for the whole test, as reports change the folder's data but not
        // the row.
        const QModelIndex row = setup.at({});
        // Sends a made-up report the way the folder does during a run, so that no sync takes place
        // and each text depends on the report alone.
        const auto report = [&](ProgressInfo &progress) { Q_EMIT setup.folder->progressInfo(progress); };
        const auto overall = [&] { return row.data(Role::OverallStringRole).toString(); };
        const auto itemLine = [&] { return row.data(Role::ItemStringRole).toString(); };

        ProgressInfo discovery;
        discovery._status = ProgressInfo::Discovery;
        discovery._currentDiscoveredRemoteFolder = QStringLiteral("Docs");
        report(discovery);
        QCOMPARE(overall(), QStringLiteral("Checking for changes in remote \"Docs\""));
        discovery._remoteFolderWaitsForServer = true; // a big listing the server takes long over
        report(discovery);
        QCOMPARE(overall(), QStringLiteral("Waiting for the server to list \"Docs\" …"));
        discovery._remoteFolderWaitsForServer = false;
        // The remote name is emptied before the local one is set, so that each report names one
        // folder only.
        discovery._currentDiscoveredRemoteFolder.clear();
        discovery._currentDiscoveredLocalFolder = QStringLiteral("Pics");
        report(discovery);
        QCOMPARE(overall(), QStringLiteral("Checking for changes in local \"Pics\""));

        ProgressInfo reconcile;
        reconcile._status = ProgressInfo::Reconcile;
        report(reconcile);
        QCOMPARE(overall(), QStringLiteral("Reconciling changes"));

        // One download, no rate yet.
        ProgressInfo one;
        one._status = ProgressInfo::Propagation;
        const SyncFileItem a = item(QStringLiteral("dir/a.bin"), 2048, SyncFileItem::Down);
        // First the file is added to the totals, then its progress is set. 1024 of 2048 bytes give
        // the 50 percent checked below.
        one.adjustTotalsForFile(a);
        one.setProgressItem(a, 1024);
        report(one);
        QCOMPARE(itemLine(), QStringLiteral("downloading dir/a.bin (1 KB of 2 KB)"));
        QCOMPARE(overall(), QStringLiteral("1 KB of 2 KB, file 1 of 1"));
        QCOMPARE(row.data(Role::OverallPercentRole).toInt(), 50);
        QCOMPARE(row.data(Qt::ToolTipRole).toString(), itemLine());

        // Two downloads with rates: both names and the summed rate.
        ProgressInfo two;
        two._status = ProgressInfo::Propagation;
        const SyncFileItem b = item(QStringLiteral("b.bin"), 4096, SyncFileItem::Down);
        for (const SyncFileItem &file : {a, b})
            two.adjustTotalsForFile(file);
        two.setProgressItem(a, 1024);
        two.setProgressItem(b, 1024);
        // Turns the progress so far into rates: 1 KB/s for each file, together the 2 KB/s in the
        // text.
        two.updateEstimates();
        QStringList names;
        // The running items are kept in a container without a fixed order, so the expected names
        // are collected from it in the order it gives. Only the last part of each path is shown:
        // "dir/a.bin" becomes "a.bin".
        for (const auto &entry : qAsConst(two._currentItems))
            names << QStringLiteral("\"%1\"").arg(entry._item._file.section(QLatin1Char('/'), -1));
        report(two);
        QCOMPARE(itemLine(), QStringLiteral("Syncing %1, ↓ 2 KB/s").arg(names.join(QStringLiteral(", "))));

        // No sizes: files are counted.
        ProgressInfo removals;
        removals._status = ProgressInfo::Propagation;
        QVector<SyncFileItem> removed;
        for (int i = 0; i < 5; ++i) {
            // Deletions carry no bytes, so percentage and text have to rest on the number of
            // files.
            removed << item(QStringLiteral("old%1").arg(i), 0, SyncFileItem::Down, FsWalkEnums::FSWALK_INSTRUCTION_REMOVE);
            removals.adjustTotalsForFile(removed.last());
        }
        removals.setProgressComplete(removed[0]);
        removals.setProgressComplete(removed[1]);
        // Two of five are done and the third is in progress: the text counts the current file, "3
        // of 5", while the percentage counts finished ones, 2 / 5 = 40.
        removals.setProgressItem(removed[2], 0);
        report(removals);
        QCOMPARE(overall(), QStringLiteral("file 3 of 5"));
        QCOMPARE(itemLine(), QStringLiteral("deleting old2"));
        QCOMPARE(row.data(Role::OverallPercentRole).toInt(), 40);

        // A run with nothing to do has totals of zero; it must give an empty text and 0 percent
        // without dividing by them.
        ProgressInfo nothing;
        nothing._status = ProgressInfo::Propagation;
        report(nothing);
        QCOMPARE(overall(), QString());
        QCOMPARE(row.data(Role::OverallPercentRole).toInt(), 0);
    }

    void remainingTimeOnlyWhenTrusted()
    {
        ModelSetup setup;
        const QModelIndex row = setup.at({});
        const auto overall = [&] { return row.data(Role::OverallStringRole).toString(); };
        // Ten million bytes read as 9.5 MB and the one million done as 977 KB, since units go by
        // 1024.
        const SyncFileItem big = item(QStringLiteral("big.bin"), 10 * 1000 * 1000, SyncFileItem::Down);

        // No rate measured yet: no estimate.
        ProgressInfo fresh;
        fresh._status = ProgressInfo::Propagation;
        fresh.adjustTotalsForFile(big);
        fresh.setProgressItem(big, 1000 * 1000);
        QVERIFY(!fresh.trustEta());
        Q_EMIT setup.folder->progressInfo(fresh);
        QCOMPARE(overall(), QStringLiteral("977 KB of 9.5 MB, file 1 of 1"));

        ProgressInfo measured;
        measured._status = ProgressInfo::Propagation;
        measured.adjustTotalsForFile(big);
        measured.setProgressItem(big, 1000 * 1000);
        // The only difference from the report above: a measured rate makes the estimate
        // trustworthy.
        measured.updateEstimates();
        QVERIFY(measured.trustEta());
        const quint64 eta = measured.totalProgress().estimatedEta;
        QVERIFY(eta > 0);
        Q_EMIT setup.folder->progressInfo(measured);
        // The expected time is formatted from the report's own estimate, so the check does not
        // depend on its exact value.
        QCOMPARE(overall(), QStringLiteral("%1 left, 977 KB of 9.5 MB, file 1 of 1").arg(Utility::durationToDescriptiveString1(eta)));

        // Once an estimate was shown, a zero one reads as nearly done, until a new run starts.
        ProgressInfo nearlyDone;
        nearlyDone._status = ProgressInfo::Propagation;
        nearlyDone.adjustTotalsForFile(big);
        // One byte is missing, so the run is not over but the estimate rounds down to zero.
        nearlyDone.setProgressItem(big, 10 * 1000 * 1000 - 1);
        nearlyDone.updateEstimates();
        QVERIFY(nearlyDone.trustEta());
        QCOMPARE(nearlyDone.totalProgress().estimatedEta, quint64(0));
        Q_EMIT setup.folder->progressInfo(nearlyDone);
        // This wording depends on the report before it, which showed an estimate; the order of the
        // reports in this test matters.
        QCOMPARE(overall(), QStringLiteral("A few seconds left, 9.5 MB of 9.5 MB, file 1 of 1"));
        // A report in its initial state marks a new run and makes the model forget that an
        // estimate was shown, so the same report now gives no time.
        ProgressInfo starting;
        Q_EMIT setup.folder->progressInfo(starting);
        Q_EMIT setup.folder->progressInfo(nearlyDone);
        QCOMPARE(overall(), QStringLiteral("9.5 MB of 9.5 MB, file 1 of 1"));
    }

    void hiddenPageDropsReports()
    {
        ModelSetup setup;
        // The model looks at whether its parent widget is visible. A page nobody sees neither
        // signals changes nor stores the text.
        setup.page.hide();
        QSignalSpy changed(setup.model, &QAbstractItemModel::dataChanged);
        ProgressInfo reconcile;
        reconcile._status = ProgressInfo::Reconcile;
        Q_EMIT setup.folder->progressInfo(reconcile);
        QCOMPARE(changed.size(), 0);
        QCOMPARE(setup.at({}).data(Role::OverallStringRole).toString(), QString());
    }

    void waitingAndPreparingTexts()
    {
        // The remote folders are created before the sync folders that point to them are added.
        ModelSetup setup(false);
        setup.seed({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
        Folder *first = setup.add(QStringLiteral("a"), QStringLiteral("/A"));
        Folder *second = setup.add(QStringLiteral("b"), QStringLiteral("/B"));
        Folder *running = setup.add(QStringLiteral("c"), QStringLiteral("/C"));
        setup.rebuild();
        const auto overall = [&](Folder *folder) { return setup.at({}, folder).data(Role::OverallStringRole).toString(); };

        // Leaves the run of "c" without an answer, so that it keeps its place while the others
        // wait.
        setup.server.addFault(fault(setup.davPath(QStringLiteral("C")), 0, ReplyDelivery::Mode::NoReply));
        running->startSync();
        // Read at once after the start, before the run itself has begun; the next line waits for
        // that.
        QCOMPARE(overall(running), QStringLiteral("Preparing to sync …"));
        QTRY_VERIFY_WITH_TIMEOUT(running->isSyncRunning(), 5000);

        setup.manager->scheduleFolder(first);
        setup.manager->scheduleFolder(second);
        // The running folder counts as one ahead of the first. The second also waits for the
        // first, which makes two.
        QCOMPARE(overall(first), QStringLiteral("Waiting for 1 other folder(s) …"));
        QCOMPARE(overall(second), QStringLiteral("Waiting for 2 other folder(s) …"));

        second->setSyncPaused(true);
        // A paused folder is no longer waiting, so the text has to go.
        QCOMPARE(overall(second), QString());
        // Ends the hanging run before the fixture is taken down.
        running->slotTerminateSync();
    }

    void runThatAddsAFolderRelists()
    {
        ModelSetup setup;
        setup.seed({QStringLiteral("A")});
        QVERIFY(setup.list(QString()));
        // Created after the listing, so the rows shown are out of date until the run finds the new
        // folder.
        setup.seed({QStringLiteral("New")});
        QVERIFY(runFolder(setup.folder));
        QVERIFY(setup.folder->syncResult().folderStructureWasChanged());
        // The test does not list again: the changed folder structure has to make the model do so
        // when the run ends.
        QTRY_VERIFY_WITH_TIMEOUT(setup.at(QStringLiteral("New")).isValid(), 5000);
    }
};

// Provides the QApplication needed for the page and the icons; the moc output below belongs to the
// class defined in this source file.
QTEST_MAIN(TestFolderStatusModel)
#include "testfolderstatusmodel.moc"
