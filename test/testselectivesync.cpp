// SPDX-License-Identifier: GPL-2.0-or-later
// The selective-sync tree over the in-process test server: listing, check propagation, block
// lists, size estimates, encrypted folders, and the dialog's sync-folder form.
#include "accountfixture.h"
#include "configfile.h"
#include "folderfixture.h"
#include "lscoljob.h"
#include "screenshot.h"
#include "selectivesyncdialog.h"
#include "syncjournalfilerecord.h"
#include "theme.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

using namespace SKV;
using namespace SKV::Test;

namespace {

const QString alice = QStringLiteral("alice");

// A/ (900 KB, with the empty subfolder A/B), B/ (2 MB) and a 100-byte file at the top.
void seedTree(TestServer &server)
{
    FileTree *tree = server.tree(alice);
    FileTree::Error error;
    tree->makePath(QStringLiteral("A/B"));
    tree->makePath(QStringLiteral("B"));
    tree->writeFile(QStringLiteral("A/a.bin"), QByteArray(900 * 1024, 'a'), 1700000000, &error);
    tree->writeFile(QStringLiteral("B/b.bin"), QByteArray(2 * 1024 * 1024, 'b'), 1700000000, &error);
    tree->writeFile(QStringLiteral("f.txt"), QByteArray(100, 'f'), 1700000000, &error);
}

// These repeat the sizes written by seedTree and must change with them. Together they make 921600
// + 2097152 + 100 = 3018852 bytes, the size expected for the whole tree.
constexpr qint64 sizeA = 900 * 1024;
constexpr qint64 sizeB = 2 * 1024 * 1024;
constexpr qint64 sizeFiles = 100;

// The search goes through all descendants, so the helpers built on it work for the bare widget and
// for the dialog around it.
QTreeWidget *treeOf(QWidget *widget)
{
    return widget->findChild<QTreeWidget *>();
}

// Null while the tree has no items, which is how the tests tell a finished listing from a missing
// one.
QTreeWidgetItem *rootOf(QWidget *widget)
{
    return treeOf(widget)->topLevelItem(0);
}

// The item of a path relative to the shown folder ("" for the root).
QTreeWidgetItem *itemAt(QWidget *widget, const QString &path)
{
    QTreeWidgetItem *item = rootOf(widget);
    if (!path.isEmpty()) {
        // Walks down one name at a time: "A/B" goes from the root to A and then to B. A missing
        // name makes the item null, and the remaining names leave it null.
        for (const QString &name : path.split(QLatin1Char('/'))) {
            item = item ? findFirstChild(item, name) : nullptr;
        }
    }
    return item;
}

// "path:state" for every item below the root, depth first: C checked, P partial, U unchecked.
QString states(QWidget *widget)
{
    QStringList result;
    // A std::function, because the lambda calls itself by name.
    std::function<void(QTreeWidgetItem *, const QString &)> walk = [&](QTreeWidgetItem *item, const QString &path) {
        // Indexed by the value of Qt::CheckState: unchecked is 0, partially checked 1 and checked
        // 2.
        const char marks[] = { 'U', 'P', 'C' };
        result.append(path + QLatin1Char(':') + QLatin1Char(marks[item->checkState(0)]));
        for (int i = 0; i < item->childCount(); ++i) {
            QTreeWidgetItem *child = item->child(i);
            // Children of the root are written without a leading slash, so a fully checked tree
            // with A expanded reads "/:C A:C A/B:C B:C". Without a root item the result is an
            // empty string.
            walk(child, path == QLatin1String("/") ? child->text(0) : path + QLatin1Char('/') + child->text(0));
        }
    };
    if (QTreeWidgetItem *root = rootOf(widget))
        walk(root, QStringLiteral("/"));
    return result.join(QLatin1Char(' '));
}

QString loadingText(QWidget *widget)
{
    return treeOf(widget)->findChild<QLabel *>()->text();
}

// Expands a folder and waits for its listing.
bool expandAndWait(QWidget *widget, const QString &path)
{
    QTreeWidgetItem *item = itemAt(widget, path);
    if (!item)
        return false;
    // Subfolders are loaded only when their parent is expanded, so items below a folder do not
    // exist before this.
    item->setExpanded(true);
    // Success means at least one child, so a folder without subfolders waits the full five seconds
    // and gives false. The item is looked up again on each check, so no pointer is held while
    // events run.
    return QTest::qWaitFor([widget, path] { return itemAt(widget, path)->childCount() > 0; }, 5000);
}

// The first listing is in (a root item) or has failed (a text in place of "Loading").
bool waitForListing(QWidget *widget)
{
    return QTest::qWaitFor([widget] { return rootOf(widget) || !loadingText(widget).startsWith(QLatin1String("Loading")); },
                           5000);
}

// Members are destroyed in reverse order: the widget goes first, then the account it uses, then
// the server.
struct WidgetSetup
{
    TestServer server;
    AccountPtr account;
    std::unique_ptr<SelectiveSyncWidget> widget;

    WidgetSetup()
    {
        startServer(server);
        account = makeAccount(server, alice, QStringLiteral("secret"));
        seedTree(server);
    }

    // Shows the folder and waits until its first listing is in (or has failed).
    bool show(const QString &folder = QString(), const QStringList &oldList = {})
    {
        // A second call replaces the widget, so nothing of an earlier listing is left over.
        widget = std::make_unique<SelectiveSyncWidget>(account);
        widget->setFolderInfo(folder, QStringLiteral("Root"), oldList);
        return waitForListing(widget.get());
    }
};

// Call this before the folder is shown: the capabilities decide whether the listing asks for the
// encryption property.
void enableEncryption(const AccountPtr &account)
{
    account->setCapabilities({ { QStringLiteral("end-to-end-encryption"),
        QVariantMap { { QStringLiteral("enabled"), true }, { QStringLiteral("api-version"), QStringLiteral("1.1") } } } });
}

} // namespace

// The tests build their own server, account and widget or dialog, so they can run in any order.
// They drive the tree as a user would, through check states and expansion, and read back the
// resulting block list, the estimated size and the requests the server received.
class TestSelectiveSync : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void listsTopLevelWithSizes()
    {
        WidgetSetup setup;
        QVERIFY(setup.show());
        QTreeWidgetItem *root = rootOf(setup.widget.get());
        QCOMPARE(root->text(0), QStringLiteral("Root"));
        // Column 1 holds the size twice: the number under UserRole and the readable form as text.
        // The root's number includes the file f.txt, which has no item of its own.
        QCOMPARE(root->data(1, Qt::UserRole).toLongLong(), sizeA + sizeB + sizeFiles);
        // QIcon has no equality operator; equal cache keys show that both are the same icon.
        QCOMPARE(root->icon(0).cacheKey(), Theme::instance()->applicationIcon().cacheKey());
        // A/B is absent because the first listing reaches one level down and A has not been
        // expanded.
        QCOMPARE(states(setup.widget.get()), QStringLiteral("/:C A:C B:C"));
        QCOMPARE(itemAt(setup.widget.get(), QStringLiteral("A"))->text(1), Utility::octetsToString(sizeA));
        QCOMPARE(itemAt(setup.widget.get(), QStringLiteral("B"))->data(0, Qt::UserRole).toString(), QStringLiteral("B"));
        // isHidden also works in a window that was never shown, where isVisible would be false
        // whatever the label's state.
        QVERIFY(treeOf(setup.widget.get())->findChild<QLabel *>()->isHidden());

        const auto propfinds = setup.server.requests("PROPFIND");
        QCOMPARE(propfinds.size(), 1);
        QCOMPARE(propfinds.first().header("Depth"), QByteArray("1"));
        QVERIFY(propfinds.first().body.contains("resourcetype"));
        QVERIFY(propfinds.first().body.contains("size"));
        // The account has no encryption capability here, so the property is not requested.
        QVERIFY(!propfinds.first().body.contains("is-encrypted"));
    }

    // A status of 0 means no fault is set. An existing folder without subfolders and a missing
    // folder give the same text, while a server error gives its own.
    void showsWhyNothingIsListed_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        QTest::newRow("no subfolders") << "A/B" << 0 << "No subfolders currently on the server.";
        QTest::newRow("not found") << "gone" << 0 << "No subfolders currently on the server.";
        QTest::newRow("server error") << "" << 500 << "An error occurred while loading the list of sub folders.";
    }

    void showsWhyNothingIsListed()
    {
        QFETCH(QString, folder);
        QFETCH(int, status);
        QFETCH(QString, text);
        WidgetSetup setup;
        if (status)
            setup.server.addFault(statusFault("PROPFIND", AccountPaths::davRoot, status));
        QVERIFY(setup.show(folder));
        QVERIFY(!rootOf(setup.widget.get()));
        QCOMPARE(loadingText(setup.widget.get()), text);
        QVERIFY(setup.widget->createBlackList().isEmpty());
        // With nothing listed the size is unknown, which is reported as -1 and not as 0.
        QCOMPARE(setup.widget->estimatedSize(), qint64(-1));
    }

    // The user's exclusion list and, with the folder manager ignoring them, hidden folders.
    void leavesOutExcludedAndHiddenFolders()
    {
        ConfigFile cfg;
        // The configuration folder may not exist yet, and QFile does not create missing folders.
        QDir().mkpath(cfg.configPath());
        QFile list(cfg.excludeFile(ConfigFile::UserScope));
        QVERIFY(list.open(QIODevice::WriteOnly));
        // Written and closed before the folder and the widget exist, so the pattern is on disk by
        // the time anything can read it.
        list.write("Excluded\n");
        list.close();

        FolderFixture fixture;
        Folder *folder = fixture.addFolder(fixture.definition());
        QVERIFY(folder);
        for (const char *name : { "Excluded", ".hidden", "Shown" })
            fixture.server.tree(alice)->makePath(QString::fromLatin1(name));

        SelectiveSyncWidget widget(fixture.account);
        fixture.manager->setIgnoreHiddenFiles(false);
        widget.setFolderInfo(QString(), QStringLiteral("Root"));
        QVERIFY(waitForListing(&widget));
        QCOMPARE(states(&widget), QStringLiteral("/:C .hidden:C Shown:C"));

        fixture.manager->setIgnoreHiddenFiles(true);
        // Loads the tree again, so that the changed setting applies to a fresh listing. Excluded
        // stays out in both cases, because its pattern does not depend on that setting.
        widget.setFolderInfo(QString(), QStringLiteral("Root"));
        QVERIFY(waitForListing(&widget));
        QCOMPARE(states(&widget), QStringLiteral("/:C Shown:C"));
        // The list belongs to the user's configuration and not to the fixture, so it would
        // otherwise still apply in later tests.
        QFile::remove(list.fileName());
    }

    void blockList_data()
    {
        QTest::addColumn<QStringList>("oldList");
        QTest::addColumn<QString>("action"); // "expand X", "check X", "uncheck X" or empty
        QTest::addColumn<QString>("states");
        QTest::addColumn<QStringList>("blockList");
        QTest::addColumn<QStringList>("oldListAfter");

        const QStringList none;
        // The entry "/" blocks everything. Once the top level is listed it is replaced by one
        // entry for each folder, in the old list as well. The root ends up partial, not unchecked.
        QTest::newRow("nothing synced") << QStringList { "/" } << "" << "/:P A:U B:U" << QStringList { "A/", "B/" }
                                        << QStringList { "A/", "B/" };
        // A has no child items here; its partial state comes from the old entry "A/B/" alone, and
        // that entry has to survive into the new list.
        QTest::newRow("subfolder blocked, never listed") << QStringList { "A/B/" } << "" << "/:P A:P B:C"
                                                         << QStringList { "A/B/" } << QStringList { "A/B/" };
        QTest::newRow("subfolder blocked, listed") << QStringList { "A/B/" } << "expand A" << "/:P A:P A/B:U B:C"
                                                   << QStringList { "A/B/" } << QStringList { "A/B/" };
        // The trailing space matters: the action splits into the verb "uncheck" and an empty path,
        // which stands for the root.
        QTest::newRow("root unchecked") << none << "uncheck " << "/:P A:U B:U" << QStringList { "A/", "B/" } << none;
        // Checking the last unchecked folder turns the root fully checked and empties the new
        // list, while the old list still says what was blocked before.
        QTest::newRow("last child checked") << QStringList { "A/" } << "check A" << "/:C A:C B:C" << none
                                            << QStringList { "A/" };
        QTest::newRow("child unchecked") << none << "uncheck B" << "/:P A:C B:U" << QStringList { "B/" } << none;
        QTest::newRow("all checked") << none << "" << "/:C A:C B:C" << none << none;
    }

    void blockList()
    {
        QFETCH(QStringList, oldList);
        QFETCH(QString, action);
        QFETCH(QString, states);
        QFETCH(QStringList, blockList);
        QFETCH(QStringList, oldListAfter);

        WidgetSetup setup;
        QVERIFY(setup.show(QString(), oldList));
        SelectiveSyncWidget *widget = setup.widget.get();
        // "uncheck B" gives the verb "uncheck" and the path "B". An empty action gives an empty
        // verb and leaves the tree as it was loaded.
        const QString verb = action.section(QLatin1Char(' '), 0, 0);
        const QString path = action.section(QLatin1Char(' '), 1);
        if (verb == QLatin1String("expand"))
            QVERIFY(expandAndWait(widget, path));
        else if (verb == QLatin1String("check"))
            itemAt(widget, path)->setCheckState(0, Qt::Checked);
        else if (verb == QLatin1String("uncheck"))
            itemAt(widget, path)->setCheckState(0, Qt::Unchecked);

        // The local variable from QFETCH hides the helper of the same name, hence the leading
        // colons.
        QCOMPARE(::states(widget), states);
        QCOMPARE(widget->createBlackList(), blockList);
        QCOMPARE(widget->oldBlackList(), oldListAfter);
    }

    // A folder never listed keeps only its own entries of the old list, not its namesake's.
    void unlistedFolderKeepsOnlyItsOwnEntries()
    {
        // "AB/y/" also begins with "A", so comparing without the slash would credit it to A too
        // and list it twice. Neither folder is expanded, so both entries must come from the old
        // list.
        WidgetSetup setup;
        setup.server.tree(alice)->makePath(QStringLiteral("AB/y"));
        QVERIFY(setup.show(QString(), { "A/B/", "AB/y/" }));
        QCOMPARE(setup.widget->createBlackList(), QStringList({ "A/B/", "AB/y/" }));
    }

    void estimatedSize_data()
    {
        QTest::addColumn<QStringList>("oldList");
        QTest::addColumn<QStringList>("unchecked");
        QTest::addColumn<qint64>("size");

        QTest::newRow("all checked") << QStringList() << QStringList() << sizeA + sizeB + sizeFiles;
        // 3018852 less the 2097152 bytes of B leaves 921700.
        QTest::newRow("one child unchecked") << QStringList() << QStringList { "B" } << sizeA + sizeFiles;
        // The files of the shown folder count once, not again at the partial folder A.
        QTest::newRow("subfolder unchecked") << QStringList() << QStringList { "A/B" } << sizeB + sizeFiles;
        // A is partly blocked and its subfolders were never listed, so the share of its size that
        // would be synced cannot be known.
        QTest::newRow("unlisted partial folder") << QStringList { "A/B/" } << QStringList() << qint64(-1);
    }

    void estimatedSize()
    {
        QFETCH(QStringList, oldList);
        QFETCH(QStringList, unchecked);
        QFETCH(qint64, size);

        WidgetSetup setup;
        QVERIFY(setup.show(QString(), oldList));
        for (const QString &path : unchecked) {
            // For "A/B" the section from 0 to -2 is "A". The parent must be listed first, or there
            // would be no item to uncheck.
            if (path.contains(QLatin1Char('/')))
                QVERIFY(expandAndWait(setup.widget.get(), path.section(QLatin1Char('/'), 0, -2)));
            itemAt(setup.widget.get(), path)->setCheckState(0, Qt::Unchecked);
        }
        QCOMPARE(setup.widget->estimatedSize(), size);
    }

    void sortsSizesAsNumbers()
    {
        WidgetSetup setup;
        QVERIFY(setup.show());
        QTreeWidget *tree = treeOf(setup.widget.get());
        // Compared as text, a size starting with 2 would come before one starting with 9. As
        // numbers, 921600 comes before 2097152, so A leads in ascending order and B in descending
        // order.
        tree->sortByColumn(1, Qt::AscendingOrder);
        QCOMPARE(rootOf(setup.widget.get())->child(0)->text(0), QStringLiteral("A"));
        QCOMPARE(rootOf(setup.widget.get())->child(1)->text(0), QStringLiteral("B"));
        tree->sortByColumn(1, Qt::DescendingOrder);
        QCOMPARE(rootOf(setup.widget.get())->child(0)->text(0), QStringLiteral("B"));
    }

    // An encrypted folder is shown, its subfolders never, also below a shown folder other than the root.
    void hidesInsideOfEncryptedFolders_data()
    {
        QTest::addColumn<QString>("shown");
        QTest::newRow("root") << QString();
        QTest::newRow("subfolder") << QStringLiteral("top");
    }

    void hidesInsideOfEncryptedFolders()
    {
        QFETCH(QString, shown);
        WidgetSetup setup;
        enableEncryption(setup.account);
        const QString base = shown.isEmpty() ? QString() : shown + QLatin1Char('/');
        FileTree *tree = setup.server.tree(alice);
        tree->makePath(base + QStringLiteral("E/inner"));
        // Set before the first listing, so the server already reports the folder as encrypted when
        // the widget asks.
        tree->find(base + QStringLiteral("E"))->encrypted = true;
        tree->makePath(base + QStringLiteral("P/inner"));

        QVERIFY(setup.show(shown));
        QVERIFY(setup.server.requests("PROPFIND").first().body.contains("is-encrypted"));
        QVERIFY(itemAt(setup.widget.get(), QStringLiteral("E")));
        // P is the counterpart: an ordinary folder at the same level does show its subfolder, so
        // the empty E below is not just a listing that failed to work.
        QVERIFY(expandAndWait(setup.widget.get(), QStringLiteral("P")));
        itemAt(setup.widget.get(), QStringLiteral("E"))->setExpanded(true);
        // That no child appears cannot be waited for directly. Once no listing job is left below
        // the widget, a subfolder of E would already have been added.
        QTRY_VERIFY(setup.widget->findChildren<LsColJob *>().isEmpty());
        QCOMPARE(itemAt(setup.widget.get(), QStringLiteral("E"))->childCount(), 0);
        QVERIFY(itemAt(setup.widget.get(), QStringLiteral("P/inner")));
    }

    // Only the leading WebDAV root is cut from listed paths: deeper folders named like it stay.
    void keepsFoldersNamedLikeTheDavRoot()
    {
        WidgetSetup setup;
        // The listed path of Y contains the WebDAV root twice, once in front and once below X.
        // Removing each occurrence would lose the inner folders.
        setup.server.tree(alice)->makePath(QStringLiteral("X/remote.php/dav/files/alice/Y"));
        QVERIFY(setup.show());
        // Each expansion lists a single level, so the parents have to be opened in order before
        // the deepest item exists.
        for (const char *path : { "X", "X/remote.php", "X/remote.php/dav", "X/remote.php/dav/files" })
            QVERIFY2(expandAndWait(setup.widget.get(), QString::fromLatin1(path)), path);
        QTreeWidgetItem *deep = itemAt(setup.widget.get(), QStringLiteral("X/remote.php/dav/files/alice"));
        QVERIFY(deep);
        QCOMPARE(deep->data(0, Qt::UserRole).toString(), QStringLiteral("X/remote.php/dav/files/alice"));
    }

    void pathDialogRendersTree()
    {
        WidgetSetup setup;
        SelectiveSyncDialog dialog(setup.account, QStringLiteral("/"), { "B/" });
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Choose What to Sync"));
        QVERIFY(waitForListing(&dialog));
        QVERIFY(expandAndWait(&dialog, QStringLiteral("A")));
        QCOMPARE(dialog.createBlackList(), QStringList { "B/" });
        // B is blocked and A is complete, its listed subfolder included, so A and the top-level
        // file remain: 921700 bytes.
        QCOMPARE(dialog.estimatedSize(), sizeA + sizeFiles);
        QCOMPARE(rootOf(&dialog)->text(0), QStringLiteral("/"));
        QVERIFY(dialog.findChild<QLabel *>()->text().contains(QStringLiteral("Deselect remote folders")));
        dialog.resize(600, 420);
        QVERIFY(saveScreenshot(&dialog, QStringLiteral("choose-what-to-sync")));
        dialog.accept();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }

    void folderDialogStoresBlockList()
    {
        FolderFixture fixture;
        seedTree(fixture.server);
        Folder *folder = fixture.addFolder(fixture.definition());
        // A full sync first, so that the journal holds a record of B whose etag can be examined
        // after the dialog is accepted.
        QVERIFY(runFolder(folder));
        // Stored after the sync and before the dialog is built, which reads it to show A as
        // unchecked.
        folder->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlockList, { "A/" });

        SelectiveSyncDialog dialog(fixture.account, folder);
        QVERIFY(waitForListing(&dialog));
        QCOMPARE(states(&dialog), QStringLiteral("/:P A:U B:C"));
        QCOMPARE(rootOf(&dialog)->text(0), folder->alias());
        // Swapping the two choices shows that accepting replaces the stored list and does not add
        // to it: "A/" has to disappear as "B/" comes in.
        itemAt(&dialog, QStringLiteral("A"))->setCheckState(0, Qt::Checked);
        itemAt(&dialog, QStringLiteral("B"))->setCheckState(0, Qt::Unchecked);
        dialog.accept();

        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        bool ok = false;
        QCOMPARE(folder->journalDb()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlockList, &ok), QStringList { "B/" });
        SyncJournalFileRecord record;
        QVERIFY(folder->journalDb()->getFileRecord(QStringLiteral("B"), &record));
        // This text matches no etag from the server, so the next sync sees B as changed and does
        // not skip it.
        QCOMPARE(record._etag, QByteArray("_invalid_"));
        // The new choice takes effect through a sync, so accepting has to queue the folder as well
        // as store the list.
        QVERIFY(fixture.manager->scheduleQueue().contains(folder));
    }

    void folderDialogWithUnreadableJournal()
    {
        FolderFixture fixture;
        seedTree(fixture.server);
        Folder *folder = fixture.addFolder(fixture.definition());
        QVERIFY(folder);
        // The journal's folder becomes a plain file: the database cannot be opened any more.
        folder->journalDb()->close();
        QVERIFY(QDir(fixture.localPath()).removeRecursively());
        // The local path ends with a slash; cutting that one character gives the name of the
        // folder itself, which the file then takes over.
        QFile blocker(fixture.localPath().chopped(1));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        SelectiveSyncDialog dialog(fixture.account, folder);
        auto ok = dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok);
        // Without the stored list the dialog cannot know what is blocked, and accepting could
        // overwrite it. The button is therefore disabled from the start, and no listing is
        // requested.
        QVERIFY(!ok->isEnabled());
        QVERIFY(!rootOf(&dialog));
        // No sync has run in this test, so a PROPFIND here could only come from the dialog.
        QVERIFY(fixture.server.requests("PROPFIND").isEmpty());
    }
};

QTEST_MAIN(TestSelectiveSync)
#include "testselectivesync.moc"
