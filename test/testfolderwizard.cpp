// SPDX-License-Identifier: GPL-2.0-or-later
// The add-folder wizard under the offscreen platform, for alice of the test server whose files
// hold A, A/B, AB and B: the local folder page, the remote folder page and the selective-sync page.
#include "account.h"
#include "configfile.h"
#include "darkpalette.h"
#include "folderfixture.h"
#include "folderwizard.h"
#include "lscoljob.h"
#include "formatwarningswizardpage.h"
#include "screenshot.h"
#include "scriptedprompt.h"
#include "selectivesyncdialog.h"
#include "suffixpluginfolder.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest>

using namespace SKV;
using namespace SKV::Test;
using namespace std::chrono_literals;

namespace {

// Milliseconds of real time a wait for the server may take. The pauses of the wizard itself run on
// the fixture's clock instead.
constexpr int timeout = 5000;
const QString alice = QStringLiteral("alice");

// Makes formatWarnings() callable from outside, for the test of the format itself and for building
// the text expected in warnsAboutOverlaps().
class WarningFormatter : public FormatWarningsWizardPage
{
public:
    using FormatWarningsWizardPage::formatWarnings;
};

// The item of a folder path such as "A/B" below the root item; null when not in the tree.
QTreeWidgetItem *itemAt(QTreeWidget *tree, const QString &path)
{
    // An empty path gives the root item, and empty parts are skipped, so "/A/N" and "A/N" find the
    // same item.
    QTreeWidgetItem *item = tree->topLevelItem(0);
    for (const QString &part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (!item)
            return nullptr;
        item = findFirstChild(item, part);
    }
    return item;
}

// A null item gives an empty list, the same as an item without children, so a test that expects no
// children should know that the item exists.
QStringList childNames(QTreeWidgetItem *item)
{
    QStringList names;
    for (int i = 0; item && i < item->childCount(); ++i)
        names.append(item->child(i)->text(0));
    return names;
}

} // namespace

// A wizard for alice with the fixture's folder manager.
struct WizardSetup
{
    // Declared first and therefore destroyed last: the wizard works with the account and the
    // folder manager in here and has to go before them.
    FolderFixture f;
    ScriptedPrompt prompt;
    std::unique_ptr<FolderWizard> wizard;

    // Fills the server before a wizard is opened. "AB" is there because it begins like "A" without
    // lying below it.
    WizardSetup()
    {
        FileTree &tree = *f.server.tree(alice);
        tree.makePath(QStringLiteral("A/B"));
        tree.makePath(QStringLiteral("AB"));
        tree.makePath(QStringLiteral("B"));
    }

    // Can be called again for a fresh wizard, which works out its start values anew. The former
    // wizard is deleted, and pointers to its widgets must not be used after that.
    void open()
    {
        wizard = std::make_unique<FolderWizard>(f.account);
        wizard->show();
    }

    template <typename T>
    T *child(const char *name) const
    {
        // Searches the whole wizard by object name and gives null if nothing matches. A name used
        // on several pages, such as "warnLabel", has to be looked up from its page instead.
        return wizard->findChild<T *>(QLatin1String(name));
    }

    QTreeWidget *tree() const { return child<QTreeWidget>("folderTreeWidget"); }
    QString warning() const { return child<QWidget>("FolderWizardTargetPage")->findChild<QLabel *>(QStringLiteral("warnLabel"))->text(); }
    // Asks whether the frame itself was hidden, which does not depend on its page being on screen.
    bool warningShown() const { return !child<QWidget>("warnFrame")->isHidden(); }
    // Counts from the start of the server, so tests take the number before an action and compare
    // the difference.
    int propfinds() const { return f.server.requests("PROPFIND").size(); }
    // Every listing job of the remote page has reported (they release themselves after that).
    bool listingsDone() const { return wizard->page(FolderWizard::Page_Target)->findChildren<LsColJob *>().isEmpty(); }
    // The path is appended as it is, so it goes without a leading slash, as in "A/B"; an empty one
    // gives the root.
    QString davPath(const QString &path) const { return f.server.davPath(alice) + path; }

    // Opens the wizard on the remote page with the root listed.
    bool openRemotePage()
    {
        // Gives false at once if the wizard did not turn the page, and otherwise waits for the
        // three folders A, AB and B to be listed.
        open();
        wizard->next();
        return wizard->currentId() == FolderWizard::Page_Target
            && QTest::qWaitFor([this] { return tree()->topLevelItem(0) && tree()->topLevelItem(0)->childCount() == 3; }, timeout);
    }

    bool expand(const QString &path)
    {
        QTreeWidgetItem *item = itemAt(tree(), path);
        if (!item)
            return false;
        // Success means that children were added. For a folder whose listing brings none this
        // waits out the whole timeout and gives false, so such tests expand the item directly.
        const int before = item->childCount();
        item->setExpanded(true);
        return QTest::qWaitFor([item, before] { return item->childCount() > before; }, timeout);
    }

    void type(const QString &text)
    {
        // Sends single key presses, so the page also sees each unfinished text: "/A/B/" passes
        // through "/", "/A" and so on.
        QLineEdit *entry = child<QLineEdit>("folderEntry");
        entry->clear();
        QTest::keyClicks(entry, text);
    }

    // The alias serves as the name of the local folder too, which is made before the manager is
    // asked to add it. Without a state the folder belongs to alice's account.
    Folder *addSyncedFolder(const QString &alias, const QString &remotePath, AccountState *state = nullptr)
    {
        FolderDefinition def = f.definition(alias, f.localPath(alias));
        QDir().mkpath(def.localPath);
        def.targetPath = remotePath;
        return f.manager->addFolder(state ? state : f.state.data(), def);
    }
};

// Drives a real wizard against the test server, with every dialog answered by a script. The tests
// share one home folder and one settings file, so each puts back what it changed there; others
// rely on it. A step that needs the server is followed by a wait, while changes within the page
// are checked at once.
class TestFolderWizard : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void formatsWarnings()
    {
        // No warning gives an empty text, a single one follows the label directly, and two or more
        // become a list.
        WarningFormatter page;
        QCOMPARE(page.formatWarnings({}), QString());
        QCOMPARE(page.formatWarnings({QStringLiteral("one")}), QStringLiteral("<b>Warning:</b> one"));
        QCOMPARE(page.formatWarnings({QStringLiteral("one"), QStringLiteral("two")}),
                 QStringLiteral("<b>Warning:</b> <ul><li>one</li><li>two</li></ul>"));
    }

    void proposesFreeLocalFolder()
    {
        WizardSetup setup;
        setup.open();
        const QString proposed = QDir::homePath() + QStringLiteral("/Vantora");
        QCOMPARE(setup.wizard->field(QStringLiteral("sourceFolder")).toString(), QDir::toNativeSeparators(proposed));
        // With the first proposal taken on disk, a newly opened wizard must move on to the same
        // name with a "2" appended.
        QVERIFY(QDir().mkpath(proposed));
        setup.open();
        QCOMPARE(setup.wizard->field(QStringLiteral("sourceFolder")).toString(), QDir::toNativeSeparators(proposed + QLatin1Char('2')));
        // Home must be left without visible folders, because chooserStartsInFirstSubfolder()
        // requires that at its start.
        QVERIFY(QDir(proposed).removeRecursively());
    }

    void unusableLocalFolderBlocks_data()
    {
        QTest::addColumn<QString>("path"); // below the fixture's folder; "-" for an empty field
        QTest::addColumn<QString>("message");
        QTest::newRow("inside a sync folder") << QStringLiteral("sync/sub") << QStringLiteral("is already contained in a folder used");
        // The empty path stands for the fixture's own folder, in which "sync" lies.
        QTest::newRow("containing one") << QString() << QStringLiteral("already contains a folder used");
        QTest::newRow("synced from this server and user") << QStringLiteral("sync") << QStringLiteral("There is already a sync from the server");
        QTest::newRow("another account's folder") << QStringLiteral("bobs") << QStringLiteral("is already contained in a folder used");
        QTest::newRow("a link to another account's folder") << QStringLiteral("bobslink") << QStringLiteral("is already contained in a folder used");
        QTest::newRow("empty") << QStringLiteral("-") << QStringLiteral("No valid folder selected!");
    }

    // Each row starts from the same set-up: "sync" belongs to alice, "bobs" to bob, and "bobslink"
    // is a link to "bobs".
    void unusableLocalFolderBlocks()
    {
        QFETCH(QString, path);
        QFETCH(QString, message);
        WizardSetup setup;
        QVERIFY(setup.f.addFolder(setup.f.definition()));
        QDir().mkpath(setup.f.localPath() + QStringLiteral("sub"));
        AccountPtr bob = makeAccount(setup.f.server, QStringLiteral("bob"), QStringLiteral("secret"));
        AccountStatePtr bobState(new AccountState(bob));
        // The folder of an account that is signed out still blocks its place on the disk.
        bobState->setState(AccountState::SignedOut);
        QVERIFY(setup.addSyncedFolder(QStringLiteral("bobs"), QStringLiteral("/"), bobState.data()));
        QVERIFY(QFile::link(setup.f.localPath(QStringLiteral("bobs")), setup.f.dir.filePath(QStringLiteral("bobslink"))));
        setup.open();
        auto edit = setup.child<QLineEdit>("localFolderLineEdit");
        // The folder proposed at first is usable, so the button being disabled below comes from
        // the path under test.
        QVERIFY(setup.wizard->button(QWizard::NextButton)->isEnabled());
        edit->setText(path == QLatin1String("-") ? QString() : QDir::toNativeSeparators(setup.f.dir.filePath(path)));

        QVERIFY(!setup.wizard->button(QWizard::NextButton)->isEnabled());
        auto warn = setup.child<QWidget>("FolderWizardSourcePage")->findChild<QLabel *>(QStringLiteral("warnLabel"));
        QVERIFY(!warn->isHidden());
        QVERIFY(warn->text().startsWith(QStringLiteral("<b>Warning:</b> ")));
        // Just a part of the message is compared, as the full text names more than the row gives;
        // on failure the whole text is printed.
        QVERIFY2(warn->text().contains(message), qPrintable(warn->text()));
        if (path == QLatin1String("bobs"))
            QVERIFY(saveScreenshot(setup.wizard.get(), QStringLiteral("folderwizard-folder-of-another-account")));
    }

    // Typed text is turned into an absolute path ending in a slash, with home as the starting
    // point for anything relative.
    void typedPathIsStoredAbsolute_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored"); // below the home folder unless absolute
        QTest::newRow("relative") << QStringLiteral("RelDocs") << QStringLiteral("RelDocs/");
        QTest::newRow("tilde") << QStringLiteral("~/Docs") << QStringLiteral("Docs/");
        // Nothing is left after the tilde, so the expected path is the home folder itself with its
        // slash.
        QTest::newRow("tilde alone") << QStringLiteral("~") << QString();
        // A tilde stands for home only when it is alone or followed by a slash; here it is part of
        // the name.
        QTest::newRow("a name beginning with a tilde") << QStringLiteral("~Docs") << QStringLiteral("~Docs/");
        QTest::newRow("absolute, cleaned") << QStringLiteral("/srv//a/../b") << QStringLiteral("/srv/b/");
    }

    void typedPathIsStoredAbsolute()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        // The column holds the part below home, so "Docs/" is completed with the home path, while
        // "/srv/b/" is taken as it stands.
        const QString expected = stored.startsWith(QLatin1Char('/')) ? stored : QDir::homePath() + QLatin1Char('/') + stored;
        QCOMPARE(FolderDefinition::prepareLocalPath(typed), expected);
    }

    // The page checks the folder that will be stored, not one below the program's working folder.
    void typedPathIsCheckedWhereItWillBe_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("tilde, synced already") << QStringLiteral("~/Synced") << false;
        QTest::newRow("relative, synced already") << QStringLiteral("Synced") << false;
        QTest::newRow("tilde, free") << QStringLiteral("~/Other") << true;
    }

    // The synced folder lies directly in home. A check that took "Synced" relative to the working
    // folder, or "~" as a plain name, would miss it and accept the first two rows.
    void typedPathIsCheckedWhereItWillBe()
    {
        QFETCH(QString, typed);
        QFETCH(bool, accepted);
        WizardSetup setup;
        const QString synced = QDir::homePath() + QStringLiteral("/Synced");
        QVERIFY(QDir().mkpath(synced));
        QVERIFY(setup.f.addFolder(setup.f.definition(QStringLiteral("f"), synced)));
        setup.open();
        setup.child<QLineEdit>("localFolderLineEdit")->setText(typed);
        QCOMPARE(setup.wizard->button(QWizard::NextButton)->isEnabled(), accepted);
        // Removed again so that home is free of visible folders for the tests that follow.
        QVERIFY(QDir(synced).removeRecursively());
    }

    void chooserStartsInFirstSubfolder()
    {
        WizardSetup setup;
        setup.open();
        auto edit = setup.child<QLineEdit>("localFolderLineEdit");
        auto choose = setup.child<QPushButton>("localFolderChooseBtn");
        const QString before = edit->text();

        // Home holds only hidden folders of the test environment, or nothing: the chooser starts there.
        const QStringList visible = QDir::home().entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
        // A precondition, not a result: a folder left in home by another test would become the
        // start folder and spoil the next check.
        QVERIFY(visible.isEmpty());
        // No answer is prepared, so the chooser ends without a choice and the field must keep its
        // text.
        choose->click();
        QCOMPARE(setup.prompt.lastStartFolder(), QDir::homePath());
        QCOMPARE(edit->text(), before);

        const QString b = QDir::homePath() + QStringLiteral("/b"), a = QDir::homePath() + QStringLiteral("/a");
        QVERIFY(QDir().mkpath(b) && QDir().mkpath(a));
        // "b" is made first and also chosen, yet the chooser must start in "a", the first by name.
        // The field then takes the folder chosen, not the one it started in.
        setup.prompt.answerDirectory(QStringLiteral("add-folder-source"), b);
        choose->click();
        QCOMPARE(setup.prompt.lastStartFolder(), a);
        QCOMPARE(edit->text(), QDir::toNativeSeparators(b));
        QVERIFY(QDir(a).removeRecursively() && QDir(b).removeRecursively());
    }

    void warningColourFollowsPalette()
    {
        WizardSetup setup;
        // Looks the label up at each call, because the second open() replaces the wizard and with
        // it the label.
        const auto warnLabel = [&setup] {
            return setup.child<QWidget>("FolderWizardSourcePage")->findChild<QLabel *>(QStringLiteral("warnLabel"));
        };

        setup.open();
        // An empty field is the simplest way to bring up the warning whose colour is read next.
        setup.child<QLineEdit>("localFolderLineEdit")->clear();
        QCOMPARE(warnLabel()->palette().color(QPalette::Window), QColor(255, 255, 192));
        QVERIFY(saveScreenshot(setup.wizard.get(), QStringLiteral("folderwizard-local")));

        // Stays in force until the end of the test. The wizard is opened again so that its colours
        // are worked out under the dark palette.
        DarkPalette dark;
        setup.open();
        setup.child<QLineEdit>("localFolderLineEdit")->clear();
        QCOMPARE(warnLabel()->palette().color(QPalette::Window), QColor(63, 63, 0));
        QVERIFY(saveScreenshot(setup.wizard.get(), QStringLiteral("folderwizard-local-dark")));
    }

    void listsRemoteFolders()
    {
        WizardSetup setup;
        QVERIFY(setup.openRemotePage());
        QTreeWidgetItem *root = setup.tree()->topLevelItem(0);
        QCOMPARE(root->text(0), QStringLiteral("Vantora"));
        QCOMPARE(root->toolTip(0), QStringLiteral("Choose this to sync the entire account"));
        QCOMPARE(childNames(root), (QStringList{QStringLiteral("A"), QStringLiteral("AB"), QStringLiteral("B")}));

        const int before = setup.propfinds();
        // Folders are listed one level at a time: the children of A are asked for when it is
        // expanded, with exactly one request.
        QVERIFY(setup.expand(QStringLiteral("A")));
        QCOMPARE(setup.propfinds(), before + 1);
        QCOMPARE(childNames(itemAt(setup.tree(), QStringLiteral("A"))), QStringList{QStringLiteral("B")});
        // The path kept with an item has no leading slash, unlike the wizard's targetPath, which
        // has one.
        QCOMPARE(itemAt(setup.tree(), QStringLiteral("A/B"))->data(0, Qt::UserRole).toString(), QStringLiteral("A/B"));

        // The same answer again adds nothing.
        const QString rootPath = setup.davPath(QString());
        // Calls the slot by name with folders that are already in the tree. The counts must stay
        // at three below the root and one below A.
        QMetaObject::invokeMethod(setup.wizard->page(FolderWizard::Page_Target), "slotUpdateDirectories",
                                  Q_ARG(QStringList, (QStringList{rootPath, rootPath + QStringLiteral("A/"), rootPath + QStringLiteral("A/B/")})));
        QCOMPARE(childNames(root).size(), 3);
        QCOMPARE(childNames(itemAt(setup.tree(), QStringLiteral("A"))).size(), 1);
    }

    void typedPathIsLookedUpAfterPause()
    {
        WizardSetup setup;
        QVERIFY(setup.openRemotePage());
        QVERIFY(setup.expand(QStringLiteral("A")));

        int before = setup.propfinds();
        setup.type(QStringLiteral("/A/B/"));
        // A path already in the tree is selected while it is typed, with no wait and no request;
        // slashes at either end do not matter.
        QCOMPARE(setup.tree()->currentItem(), itemAt(setup.tree(), QStringLiteral("A/B")));
        // Well past the 500 ms pause, so a lookup still pending from the typing would have been
        // sent by now.
        setup.f.clock.advance(1s);
        QCOMPARE(setup.propfinds(), before);

        // An empty part in the middle is not skipped as it is in itemAt(), so this must not select
        // A/B.
        setup.type(QStringLiteral("A//B"));
        QVERIFY(!setup.tree()->currentItem());

        // This folder is neither in the tree nor on the server, so it has to be looked up, and
        // Next stays disabled meanwhile.
        setup.type(QStringLiteral("/C"));
        QVERIFY(!setup.tree()->currentItem());
        QVERIFY(!setup.wizard->button(QWizard::NextButton)->isEnabled());
        before = setup.propfinds();
        // The pause is exactly 500 ms after the last key: no request at 499, one when the last
        // millisecond has passed.
        setup.f.clock.advance(499ms);
        QCOMPARE(setup.propfinds(), before);
        setup.f.clock.advance(1ms);
        QTRY_COMPARE_WITH_TIMEOUT(setup.propfinds(), before + 1, timeout);
        QCOMPARE(setup.f.server.requests("PROPFIND", setup.davPath(QStringLiteral("C"))).size(), 1);
        // Waits for the answer to be handled, not just sent; otherwise the three checks below
        // would pass before anything could happen. A folder that is not found is no error worth a
        // warning.
        QTRY_VERIFY_WITH_TIMEOUT(setup.listingsDone(), timeout);
        QVERIFY(!setup.warningShown());
        QVERIFY(!setup.tree()->currentItem());
        QVERIFY(!setup.wizard->button(QWizard::NextButton)->isEnabled());
    }

    void listingErrorIsShownLiterally()
    {
        WizardSetup setup;
        QVERIFY(setup.openRemotePage());
        // Set once the root is listed, so it hits the listing of A alone. Read from the XML, the
        // message is "<b>broken</b>".
        setup.f.server.addFault(ServerFault::on("PROPFIND", setup.davPath(QStringLiteral("A")))
                                     .answer(500, "<?xml version=\"1.0\"?><d:error xmlns:d=\"DAV:\" xmlns:s=\"http://sabredav.org/ns\">"
                                                  "<s:message>&lt;b&gt;broken&lt;/b&gt;</s:message></d:error>"));
        // Not done through expand(), which would wait for children that never come.
        itemAt(setup.tree(), QStringLiteral("A"))->setExpanded(true);
        QTRY_VERIFY_WITH_TIMEOUT(setup.warningShown(), timeout);
        QVERIFY2(setup.warning().startsWith(QStringLiteral("Failed to list a folder. Error: ")), qPrintable(setup.warning()));
        // The label interprets markup, so the server's text must reach it escaped again and show
        // its tags as plain characters.
        QVERIFY2(setup.warning().contains(QStringLiteral("&lt;b&gt;broken&lt;/b&gt;")), qPrintable(setup.warning()));
    }

    void createsRemoteFolder_data()
    {
        QTest::addColumn<QString>("parent"); // empty: the root item
        QTest::addColumn<QString>("created");
        QTest::newRow("below the root") << QString() << QStringLiteral("/N");
        QTest::newRow("below A") << QStringLiteral("A") << QStringLiteral("/A/N");
    }

    void createsRemoteFolder()
    {
        QFETCH(QString, parent);
        QFETCH(QString, created);
        WizardSetup setup;
        QVERIFY(setup.openRemotePage());
        setup.tree()->setCurrentItem(itemAt(setup.tree(), parent));
        // Keeps the listing after the creation back until the message was seen.
        setup.f.server.addFault(ServerFault::on("PROPFIND", setup.davPath(QString())).deliver(ReplyDelivery::Mode::Normal, 300).hits(1));
        // The answer has to be ready before the click, since the click asks for the name.
        setup.prompt.answerText(QStringLiteral("create-remote-folder"), QStringLiteral("N"));
        setup.child<QPushButton>("addFolderButton")->click();

        // The leading slash is dropped because davPath() already ends in one: "/A/N" is looked for
        // as "A/N".
        QTRY_COMPARE_WITH_TIMEOUT(setup.f.server.requests("MKCOL", setup.davPath(created.mid(1))).size(), 1, timeout);
        // The label names the root as "/", but a folder by its path without a leading slash, so
        // "A" and not "/A".
        QCOMPARE(setup.prompt.lastTextRequest().label,
                 QStringLiteral("Enter the name of the new folder to be created below \"%1\":").arg(parent.isEmpty() ? QStringLiteral("/") : parent));
        QTRY_COMPARE_WITH_TIMEOUT(setup.warning(), QStringLiteral("Folder was successfully created on Vantora."), timeout);
        QCOMPARE(setup.child<QLineEdit>("folderEntry")->text(), created);
        // The current item is tested for null first: until the new listing arrives, both sides of
        // the comparison can be null and would count as equal.
        QTRY_VERIFY_WITH_TIMEOUT(setup.tree()->currentItem() && setup.tree()->currentItem() == itemAt(setup.tree(), created), timeout);
        QCOMPARE(setup.wizard->property("targetPath").toString(), created);
    }

    // The rows with a status are refused by the server, the others by the wizard before it sends
    // anything.
    void refusedRemoteFolder_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("status"); // of the MKCOL; 0: none is sent
        QTest::addColumn<QString>("warning");
        QTest::newRow("unauthorised") << QStringLiteral("N") << 401 << QStringLiteral("Authentication failed accessing Vantora");
        QTest::newRow("server error") << QStringLiteral("N") << 500
                                      << QStringLiteral("Failed to create the folder on Vantora. Please check manually.");
        QTest::newRow("slash") << QStringLiteral("a/b") << 0 << QStringLiteral("\"a/b\" is not a valid folder name.");
        QTest::newRow("parent") << QStringLiteral("..") << 0 << QStringLiteral("\"..\" is not a valid folder name.");
        // Refused because of the slash. The tag in front shows that the name is escaped when the
        // message repeats it.
        QTest::newRow("markup") << QStringLiteral("<b>/") << 0 << QStringLiteral("\"&lt;b&gt;/\" is not a valid folder name.");
    }

    void refusedRemoteFolder()
    {
        QFETCH(QString, name);
        QFETCH(int, status);
        QFETCH(QString, warning);
        WizardSetup setup;
        QVERIFY(setup.openRemotePage());
        if (status)
            setup.f.server.addFault(ServerFault::on("MKCOL", setup.davPath(QStringLiteral("N"))).answer(status));
        // The fault is bound to the folder "N", the name used by both rows that reach the server.
        setup.prompt.answerText(QStringLiteral("create-remote-folder"), name);
        setup.child<QPushButton>("addFolderButton")->click();
        QTRY_COMPARE_WITH_TIMEOUT(setup.warning(), warning, timeout);
        QVERIFY(setup.warningShown());
        // One request for a refusal by the server, none for an invalid name.
        QCOMPARE(setup.f.server.requests("MKCOL").size(), status ? 1 : 0);
    }

    void encryptedFoldersAreNotEntered()
    {
        WizardSetup setup;
        // Changed on the server before the wizard is opened, so the first listing already tells
        // that A is encrypted.
        setup.f.server.tree(alice)->find(QStringLiteral("A"))->encrypted = true;
        // Set on the account before the listing as well, so that the page knows of encryption when
        // it reads the answer.
        setup.f.account->setCapabilities(
            {{QStringLiteral("end-to-end-encryption"), QVariantMap{{QStringLiteral("enabled"), true}, {QStringLiteral("api-version"), QStringLiteral("1.2")}}}});
        QVERIFY(setup.openRemotePage());
        QCOMPARE(childNames(setup.tree()->topLevelItem(0)), (QStringList{QStringLiteral("A"), QStringLiteral("AB"), QStringLiteral("B")}));
        const int before = setup.propfinds();
        itemAt(setup.tree(), QStringLiteral("A"))->setExpanded(true);
        // The request is still sent when A is expanded. What counts is that its answer, which
        // holds A/B, adds nothing to the tree.
        QTRY_COMPARE_WITH_TIMEOUT(setup.propfinds(), before + 1, timeout);
        QTRY_VERIFY_WITH_TIMEOUT(setup.listingsDone(), timeout);
        QVERIFY(childNames(itemAt(setup.tree(), QStringLiteral("A"))).isEmpty());
        setup.tree()->setCurrentItem(itemAt(setup.tree(), QStringLiteral("A")));
        // No folder may be made inside an encrypted one; for AB the button is enabled again, so it
        // follows the current item.
        QVERIFY(!setup.child<QPushButton>("addFolderButton")->isEnabled());
        setup.tree()->setCurrentItem(itemAt(setup.tree(), QStringLiteral("AB")));
        QVERIFY(setup.child<QPushButton>("addFolderButton")->isEnabled());
    }

    void warnsAboutOverlaps_data()
    {
        QTest::addColumn<QStringList>("synced"); // remote paths of this account's folders
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QStringList>("warnings");
        // The synced path is shown with a slash at its end and the chosen one without, as in "/A/"
        // and "/A/B".
        const auto parentOf = [](const QString &synced, const QString &chosen) {
            return QStringLiteral("You are already syncing <i>%1</i>, which is a parent folder of <i>%2</i>.").arg(synced, chosen);
        };
        const auto subfolderOf = [](const QString &synced, const QString &chosen) {
            return QStringLiteral("You are already syncing <i>%1</i>, which is a subfolder of <i>%2</i>.").arg(synced, chosen);
        };
        const QString same = QStringLiteral("This folder is already being synced.");
        // Two synced folders below the chosen root give two warnings, in the order in which the
        // folders were added.
        QTest::newRow("root") << QStringList{QStringLiteral("/A"), QStringLiteral("/B")} << QString()
                              << QStringList{subfolderOf(QStringLiteral("/A/"), QStringLiteral("/")),
                                             subfolderOf(QStringLiteral("/B/"), QStringLiteral("/"))};
        QTest::newRow("below a synced folder") << QStringList{QStringLiteral("/A")} << QStringLiteral("A/B")
                                               << QStringList{parentOf(QStringLiteral("/A/"), QStringLiteral("/A/B"))};
        QTest::newRow("the same folder") << QStringList{QStringLiteral("/A")} << QStringLiteral("A") << QStringList{same};
        QTest::newRow("the same, with a slash") << QStringList{QStringLiteral("/A/")} << QStringLiteral("A") << QStringList{same};
        QTest::newRow("whole account synced") << QStringList{QStringLiteral("/")} << QString() << QStringList{same};
        // Compared with its closing slash, "/AB/" does not lie below "/A/", so no warning is due.
        // A bare text prefix would give one.
        QTest::newRow("a name beginning alike") << QStringList{QStringLiteral("/AB")} << QStringLiteral("A") << QStringList();
    }

    void warnsAboutOverlaps()
    {
        QFETCH(QStringList, synced);
        QFETCH(QString, chosen);
        QFETCH(QStringList, warnings);
        WizardSetup setup;
        for (int i = 0; i < synced.size(); ++i)
            QVERIFY(setup.addSyncedFolder(QStringLiteral("f%1").arg(i), synced.at(i)));
        // A folder of another account warns nothing.
        AccountPtr other = makeAccount(setup.f.server, QStringLiteral("bob"), QStringLiteral("secret"));
        AccountStatePtr otherState(new AccountState(other));
        // Its path would add a warning to the rows that choose A, A/B or the root, if folders of
        // other accounts were counted.
        QVERIFY(setup.addSyncedFolder(QStringLiteral("other"), QStringLiteral("/A/B"), otherState.data()));

        QVERIFY(setup.openRemotePage());
        // A/B is in the tree only after A was expanded; before that itemAt() would give null.
        if (chosen.contains(QLatin1Char('/')))
            QVERIFY(setup.expand(QStringLiteral("A")));
        setup.tree()->setCurrentItem(itemAt(setup.tree(), chosen));
        // Overlaps are pointed out but do not block: Next stays enabled in every row, unlike an
        // unusable local folder.
        QVERIFY(setup.wizard->button(QWizard::NextButton)->isEnabled());
        QCOMPARE(setup.wizard->property("targetPath").toString(), QLatin1Char('/') + chosen);
        QCOMPARE(setup.warningShown(), !warnings.isEmpty());
        if (!warnings.isEmpty())
            QCOMPARE(setup.warning(), WarningFormatter().formatWarnings(warnings));
        if (warnings.size() > 1) {
            // Rendered at the wizard's own size, every line of the list shows.
            auto label = setup.child<QWidget>("FolderWizardTargetPage")->findChild<QLabel *>(QStringLiteral("warnLabel"));
            // The height a wrapped text needs depends on its width, so the label must be at least
            // as high as its present width asks for. The layout may need a few turns of the event
            // loop, hence the wait.
            QTRY_VERIFY_WITH_TIMEOUT(label->height() >= label->heightForWidth(label->width()), timeout);
            QVERIFY(saveScreenshot(setup.wizard.get(), QStringLiteral("folderwizard-remote")));
        }
    }

    void selectiveSyncHandsBackBlockList()
    {
        WizardSetup setup;
        QVERIFY(setup.openRemotePage());
        setup.wizard->next();
        QCOMPARE(setup.wizard->currentId(), int(FolderWizard::Page_SelectiveSync));
        auto tree = setup.wizard->currentPage()->findChild<QTreeWidget *>();
        QTRY_VERIFY_WITH_TIMEOUT(tree->topLevelItem(0) && tree->topLevelItem(0)->childCount() == 3, timeout);
        QCOMPARE(tree->topLevelItem(0)->text(0), QStringLiteral("Vantora"));
        // Without the experimental option there is no box for virtual files on this page.
        QVERIFY(!setup.wizard->currentPage()->findChild<QCheckBox *>());

        QTreeWidgetItem *b = findFirstChild(tree->topLevelItem(0), QStringLiteral("B"));
        b->setCheckState(0, Qt::Unchecked);
        // Going back and forward again starts the selection afresh. With B still unchecked, the
        // root would not be fully checked.
        setup.wizard->back();
        setup.wizard->next();
        QTRY_VERIFY_WITH_TIMEOUT(tree->topLevelItem(0) && tree->topLevelItem(0)->childCount() == 3, timeout);
        QCOMPARE(tree->topLevelItem(0)->checkState(0), Qt::Checked);

        // Looked up again because the page may have rebuilt its items, so the earlier pointer must
        // not be used.
        b = findFirstChild(tree->topLevelItem(0), QStringLiteral("B"));
        b->setCheckState(0, Qt::Unchecked);
        setup.wizard->accept();
        // The list holds the folders left out, relative to the chosen remote folder and with a
        // slash at the end, hence "B/".
        QCOMPARE(setup.wizard->property("selectiveSyncBlackList").toStringList(), QStringList{QStringLiteral("B/")});
        QCOMPARE(setup.wizard->property("useVirtualFiles").toBool(), false);
        QCOMPARE(setup.wizard->property("targetPath").toString(), QStringLiteral("/"));
    }

    void virtualFilesInsteadOfSelectiveSync()
    {
        // Makes the suffix plugin available for the length of this test; it has to be there before
        // the wizard decides whether to offer the box.
        SuffixPluginFolder plugins(QStringLiteral(testvfs_suffix_FILE));
        ConfigFile().setValue(QStringLiteral("showExperimentalOptions"), true);
        WizardSetup setup;
        QVERIFY(setup.openRemotePage());
        QVERIFY(setup.expand(QStringLiteral("A")));
        // With A as the remote folder, the next page shows A as its top item and B as the single
        // child.
        setup.tree()->setCurrentItem(itemAt(setup.tree(), QStringLiteral("A")));
        setup.wizard->next();
        auto page = setup.wizard->currentPage();
        auto tree = page->findChild<QTreeWidget *>();
        QTRY_VERIFY_WITH_TIMEOUT(tree->topLevelItem(0) && tree->topLevelItem(0)->childCount() == 1, timeout);
        QCOMPARE(tree->topLevelItem(0)->text(0), QStringLiteral("A"));
        auto box = page->findChild<QCheckBox *>();
        QVERIFY(box);
        QCOMPARE(box->text(), QStringLiteral("Use virtual files instead of downloading content immediately (experimental)"));
        QVERIFY(!box->isChecked());

        // Answers the question by the text of the button. After this refusal the box must fall
        // back to unchecked.
        setup.prompt.answer(QStringLiteral("experimental-vfs"), QStringLiteral("Stay safe"));
        box->click();
        QTRY_VERIFY_WITH_TIMEOUT(!box->isChecked(), timeout);
        QCOMPARE(setup.prompt.asked().count(QStringLiteral("experimental-vfs")), 1);

        setup.prompt.answer(QStringLiteral("experimental-vfs"), QStringLiteral("Enable experimental placeholder mode"));
        box->click();
        // The number of questions is checked as well, so that the box cannot end up checked
        // without asking a second time.
        QTRY_COMPARE_WITH_TIMEOUT(setup.prompt.asked().count(QStringLiteral("experimental-vfs")), 2, timeout);
        QVERIFY(box->isChecked());
        // Choosing folders makes no sense with virtual files, so the tree is disabled, either by
        // itself or through the widget around it.
        QVERIFY(!tree->parentWidget()->isEnabled() || !tree->isEnabled());
        QVERIFY(saveScreenshot(setup.wizard.get(), QStringLiteral("folderwizard-selective")));
        setup.wizard->accept();
        QCOMPARE(setup.wizard->property("useVirtualFiles").toBool(), true);
        // The property is not set at all, which a caller can tell from an empty list, meaning that
        // nothing is left out.
        QVERIFY(!setup.wizard->property("selectiveSyncBlackList").isValid());
        // The settings file outlives this test, so the option is turned off again for whatever
        // runs next.
        ConfigFile().setValue(QStringLiteral("showExperimentalOptions"), false);
    }

    void createFolderPromptScreenshot()
    {
        WizardSetup setup;
        ScreenshotPrompt shots;
        // An empty name closes the prompt without creating anything, which the last check confirms
        // by the absence of a MKCOL request.
        shots.answerText(QString());
        QVERIFY(setup.openRemotePage());
        setup.child<QPushButton>("addFolderButton")->click();
        QTRY_VERIFY_WITH_TIMEOUT(shots.lastSaved(), timeout);
        // value() gives an empty text if fewer texts were recorded, so a missing title fails the
        // comparison instead of ending the program.
        QCOMPARE(shots.lastTexts().value(1), QStringLiteral("Create Remote Folder"));
        QVERIFY(setup.f.server.requests("MKCOL").isEmpty());
    }
};

// Makes a full QApplication, which the wizard's widgets need. The moc file is included because the
// class with Q_OBJECT is declared in this source file.
QTEST_MAIN(TestFolderWizard)
#include "testfolderwizard.moc"
