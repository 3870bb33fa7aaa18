// SPDX-License-Identifier: GPL-2.0-or-later
// The wizard's advanced setup page with an account of the in-process test server logged in:
// who and where, the proposed local folder, remote size and free space, the three ways to sync,
// the resolution of a non-empty folder, and "Connect".
#include "accountfixture.h"
#include "configfile.h"
#include "folderfixture.h"
#include "plugin.h"
#include "screenshot.h"
#include "scriptedprompt.h"
#include "selectivesyncdialog.h"
#include "skarveladvancedsetuppage.h"
#include "skarvelwizard.h"
#include "theme.h"
#include "wizardpageid.h"

#include <QBuffer>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTextDocument>
#include <QTreeWidget>

using namespace SKV;
using namespace SKV::Test;

namespace {

const QString alice = QStringLiteral("alice");

// Encodes a solid 32 by 32 picture in memory. PNG is lossless, so showsUserServerAndAvatar can
// compare the middle of the shown icon with exactly this colour.
QByteArray avatarPng()
{
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(QColor(200, 30, 30));
    QByteArray bytes;
    // The buffer writes through the pointer into bytes, so once save() returns the encoded picture
    // is there without reading it back.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The suffix test plug-in under its real name in a private search folder.
class SuffixPluginFolder
{
public:
    // Saves the search paths before changing them, so the destructor can put them back. An
    // instance has to exist before the page looks for the plug-in, which is why
    // choosesVirtualFiles declares it ahead of PageSetup.
    SuffixPluginFolder()
        : _oldPaths(QCoreApplication::libraryPaths())
    {
        // The loader looks plug-ins up by name, so the copy takes the name from pluginFileName,
        // wrapped in the usual "lib" and ".so" of a shared library.
        const QString target = _dir.path() + QStringLiteral("/lib")
            + pluginFileName(QStringLiteral("vfs"), QStringLiteral("suffix")) + QStringLiteral(".so");
        QFile::copy(QStringLiteral(testvfs_suffix_FILE), target);
        // The private folder is added behind the existing paths instead of replacing them, so Qt's
        // own plug-ins can still be found.
        QCoreApplication::setLibraryPaths(_oldPaths + QStringList { _dir.path() });
    }
    ~SuffixPluginFolder() { QCoreApplication::setLibraryPaths(_oldPaths); }

private:
    QStringList _oldPaths;
    // Deleted after the destructor body has run, when the search paths no longer name it.
    QTemporaryDir _dir;
};

// A wizard on the advanced page for alice of the test server, with a folder manager.
struct PageSetup
{
    TestServer server;
    AccountPtr account;
    std::unique_ptr<FolderMan> manager = std::make_unique<FolderMan>();
    ScriptedPrompt prompt;
    std::unique_ptr<SkarvelWizard> wizard;

    // Brings up the server with its content first, then the account, then the wizard, because each
    // step uses the one before: the account needs the running server, and the wizard needs the
    // account and the server's address.
    PageSetup()
    {
        server.addUser(alice, QStringLiteral("secret"), QStringLiteral("Alice A"));
        server.start();
        FileTree *tree = server.tree(alice);
        FileTree::Error error;
        tree->makePath(QStringLiteral("A"));
        tree->makePath(QStringLiteral("B"));
        // The sizes are picked up by later checks: 2 MB in A and 8 MB in B give "(10 MB)" for the
        // whole tree, and "(2 MB)" once B is left out.
        tree->writeFile(QStringLiteral("A/a.bin"), QByteArray(2 * 1024 * 1024, 'a'), 1700000000, &error);
        tree->writeFile(QStringLiteral("B/b.bin"), QByteArray(8 * 1024 * 1024, 'b'), 1700000000, &error);
        server.addStaticFile(QStringLiteral("/remote.php/dav/avatars/alice/32.png"), avatarPng(), "image/png");

        account = makeAccount(server, alice, QStringLiteral("secret"));
        account->setServerVersion(QStringLiteral("28.0.0"));
        account->setDavDisplayName(QStringLiteral("Alice A"));
        wizard = std::make_unique<SkarvelWizard>();
        wizard->setAccount(account);
        wizard->setField(QStringLiteral("SKUrl"), server.url().toString());
        // This is a starting value that the page may replace. If the folder already exists,
        // proposesLocalFolder expects "Vantora2" here after the page has opened.
        wizard->setProperty("localFolder", QString(QDir::homePath() + QStringLiteral("/Vantora")));
        wizard->setRemoteFolder(QStringLiteral("/"));
    }
    // Member order alone would destroy the prompt between wizard and manager. Resetting both here
    // keeps the scripted prompt in place until the manager is gone, and still takes the wizard
    // down before the manager.
    ~PageSetup()
    {
        wizard.reset();
        manager.reset();
    }

    SkarvelAdvancedSetupPage *page() const { return qobject_cast<SkarvelAdvancedSetupPage *>(wizard->page(AdvancedSetupPageId)); }
    // Finds a widget of the page by object name and type, and gives null if there is none. text()
    // and the tests use the result directly, so the names must match those on the page.
    template <typename T = QWidget>
    T *child(const char *name) const { return page()->findChild<T *>(QLatin1String(name)); }
    QString text(const char *name) const { return child<QLabel>(name)->text(); }

    // Shows the page as the driver does after the login; waits for the size answer.
    void open()
    {
        // restart() goes to the start page, so the start id has to be set first; otherwise the
        // wizard would begin at its ordinary first page.
        wizard->setStartId(AdvancedSetupPageId);
        wizard->restart();
        // Two waits are needed. The first sees the request reach the server, the second sees the
        // page's network jobs disappear, which means the answer was handled. The second alone
        // could succeed before a job exists.
        QVERIFY(QTest::qWaitFor([this] { return !server.requests("PROPFIND").isEmpty(); }, 5000));
        QVERIFY(QTest::qWaitFor([this] { return page()->findChildren<AbstractNetworkJob *>().isEmpty(); }, 5000));
    }

    // The advanced page ends the wizard, so its "Connect" is the wizard's finish button under
    // another text.
    QAbstractButton *connectButton() const { return wizard->button(QWizard::FinishButton); }

    // Opens "Choose what to sync" and waits for its listing.
    SelectiveSyncDialog *chooseWhatToSync(const char *button = "bSelectiveSync")
    {
        // A closed dialog goes with the next event loop run.
        if (!QTest::qWaitFor([this] { return !page()->findChild<SelectiveSyncDialog *>(); }, 5000))
            return nullptr;
        // The button is a parameter because the dialog can be opened in two ways, by the push
        // button or by the radio button "rSelectiveSync". If the click opens no dialog, the null
        // result goes back to the caller, which checks it.
        child<QAbstractButton>(button)->click();
        auto dialog = page()->findChild<SelectiveSyncDialog *>();
        // The listing comes from the server after the dialog has opened. setChecked() reads
        // top-level item 0, so the dialog is not handed out before that item exists.
        if (dialog && !QTest::qWaitFor([dialog] { return dialog->findChild<QTreeWidget *>()->topLevelItemCount() > 0; }, 5000))
            return nullptr;
        return dialog;
    }
};

// Sets the check box of a folder below the root item. The listing must have arrived, as
// chooseWhatToSync() ensures, and the name must be in the tree, since the found item is used
// unchecked.
void setChecked(SelectiveSyncDialog *dialog, const QString &name, Qt::CheckState state)
{
    QTreeWidgetItem *root = dialog->findChild<QTreeWidget *>()->topLevelItem(0);
    findFirstChild(root, name)->setCheckState(0, state);
}

// Turns rich text into what the user reads, so a folder name such as "/R<&D" can be compared
// without depending on how the label escapes it.
QString plainText(const QString &richText)
{
    QTextDocument document;
    document.setHtml(richText);
    return document.toPlainText();
}

// Creates the folder with missing parents and returns the path, so the call can stand inside an
// expression. An existing folder is no error for mkpath().
QString makeFolder(const QString &path)
{
    QDir().mkpath(path);
    return path;
}

} // namespace

// Each test builds its own server, account and wizard with PageSetup. What they share is the
// process, the home folder and the configuration file, and init() resets those before every test
// function and data row.
class TestAdvancedSetupPage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // forcedPresetConnectsThroughConnect switches this on and leaves it on. Without the reset,
        // tests that run after it would connect by themselves.
        Theme::instance()->setForceOverrideServerUrl(false);
        QFile::remove(ConfigFile().configFile());
        // Deletes the entire home folder, so HOME has to point to a directory made for the tests
        // before this program runs. The next line creates it again, empty.
        QDir(QDir::homePath()).removeRecursively();
        QDir().mkpath(QDir::homePath());
    }

    void showsUserServerAndAvatar()
    {
        PageSetup setup;
        setup.open();
        QCOMPARE(setup.text("userNameLabel"), QStringLiteral("Alice A"));
        QCOMPARE(setup.text("serverAddressLabel"), setup.server.url().toString().mid(7));
        // The avatar can still be on its way when open() returns, so both the request and the
        // painted picture are polled for.
        QTRY_VERIFY(!setup.server.requests("GET", QStringLiteral("/remote.php/dav/avatars/alice/32.png")).isEmpty());
        // Round: the corners stay transparent, the middle has the picture.
        QTRY_COMPARE(setup.child<QLabel>("lServerIcon")->pixmap(Qt::ReturnByValue).toImage().pixelColor(16, 16), QColor(200, 30, 30));
        // The corner is about 22.6 pixels from the middle at (16, 16), outside the circle with
        // radius 16, so nothing of the picture may be painted there.
        QCOMPARE(setup.child<QLabel>("lServerIcon")->pixmap(Qt::ReturnByValue).toImage().pixelColor(0, 0).alpha(), 0);
        QCOMPARE(setup.connectButton()->text(), QStringLiteral("Connect"));
    }

    // A default name that is taken gets a number, so "Vantora" becomes "Vantora2". A preset from
    // the configuration is used as it stands, even if the folder exists.
    void proposesLocalFolder_data()
    {
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("preset");
        QTest::addColumn<QString>("proposed");
        QTest::newRow("new folder") << QStringList() << QString() << "Vantora";
        QTest::newRow("taken") << QStringList { "Vantora" } << QString() << "Vantora2";
        QTest::newRow("preset may exist") << QStringList { "Mine" } << "Mine" << "Mine";
    }

    void proposesLocalFolder()
    {
        QFETCH(QStringList, existing);
        QFETCH(QString, preset);
        QFETCH(QString, proposed);
        // Folders and preset are in place before PageSetup creates the wizard, so they count no
        // matter when the page works out its proposal.
        for (const QString &name : existing)
            makeFolder(QDir::homePath() + QLatin1Char('/') + name);
        if (!preset.isEmpty())
            ConfigFile().setOverrideLocalDir(QDir::homePath() + QLatin1Char('/') + preset);

        PageSetup setup;
        setup.open();
        QCOMPARE(setup.page()->localFolder(), QDir::homePath() + QLatin1Char('/') + proposed);
        // PageSetup stored ".../Vantora" in this property. In the row "taken" it must have
        // followed the page to "Vantora2", or wizard and page would disagree on the folder.
        QCOMPARE(setup.wizard->property("localFolder").toString(), setup.page()->localFolder());
        QVERIFY(setup.page()->isComplete());
    }

    // Status 0 stands for no fault, so the real listing answers. With 500 the size stays unknown
    // and the label has to be empty instead of showing a wrong number.
    void showsRemoteSize_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("label");
        QTest::newRow("answered") << 0 << "(10 MB)";
        QTest::newRow("failed") << 500 << "";
    }

    void showsRemoteSize()
    {
        QFETCH(int, status);
        QFETCH(QString, label);
        PageSetup setup;
        // The fault has to be registered before open(), which sends the size request and waits for
        // its end.
        if (status)
            setup.server.addFault(statusFault("PROPFIND", AccountPaths::davRoot, status));
        setup.open();
        // The first PROPFIND is the size request. Depth 0 asks about the folder itself without
        // listing its content, so the server must be asked for its size property by name.
        const HttpRequest request = setup.server.requests("PROPFIND").first();
        QCOMPARE(request.header("Depth"), QByteArray("0"));
        QVERIFY(request.body.contains("size"));
        QCOMPARE(setup.text("lSyncEverythingSizeLabel"), label);
        QCOMPARE(setup.child<QRadioButton>("rSyncEverything")->text(), QStringLiteral("Synchronize everything from server"));
        // With the remote root and no content in the local folder there is nothing to explain, so
        // the label stays empty. namesTheRemoteFolderLiterally covers the case of a subfolder.
        QVERIFY(setup.text("syncModeLabel").isEmpty());
    }

    void namesTheRemoteFolderLiterally()
    {
        PageSetup setup;
        // Replaces the "/" set by PageSetup while the page is not open yet. The characters "<" and
        // "&" have a meaning in rich text, so an unescaped name would come out damaged in the
        // label.
        setup.wizard->setRemoteFolder(QStringLiteral("/R<&D"));
        setup.open();
        QCOMPARE(setup.child<QRadioButton>("rSyncEverything")->text(), QStringLiteral("Sync the folder \"/R<&D\""));
        const QString status = plainText(setup.text("syncModeLabel"));
        // Compares the beginning because the local folder's path follows, which differs with the
        // home folder.
        QVERIFY2(status.startsWith(Theme::instance()->appName() + QStringLiteral(" folder \"/R<&D\" is synced to local folder")),
                 qPrintable(status));
    }

    // The entry also says what to create: nothing if empty, a folder if it ends in a slash, a file
    // otherwise. Hidden entries alone do not make the folder count as non-empty.
    void offersResolutionForNonEmptyFolder_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("shown");
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("hidden entries only") << ".hidden" << false;
        QTest::newRow("visible file") << "notes.txt" << true;
        QTest::newRow("visible folder") << "sub/" << true;
    }

    void offersResolutionForNonEmptyFolder()
    {
        QFETCH(QString, entry);
        QFETCH(bool, shown);
        const QString chosen = makeFolder(QDir::homePath() + QStringLiteral("/Chosen"));
        if (entry.endsWith(QLatin1Char('/'))) {
            makeFolder(chosen + QLatin1Char('/') + entry);
        } else if (!entry.isEmpty()) {
            // Opening for writing is enough to create the file. It stays empty, since its presence
            // is what matters.
            QFile file(chosen + QLatin1Char('/') + entry);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }

        PageSetup setup;
        setup.open();
        // The answer is queued before the click, because the click is what asks for the directory.
        setup.prompt.answerDirectory(QStringLiteral("local-sync-folder"), chosen);
        setup.child<QAbstractButton>("pbSelectLocalFolder")->click();
        QCOMPARE(setup.page()->localFolder(), chosen);

        // isHidden() reads the widget's own state and not whether its window is on screen, so the
        // check does not need a visible wizard.
        for (const char *name : { "syncModeLabel", "rKeepLocal", "cbSyncFromScratch" })
            QCOMPARE(setup.child(name)->isHidden(), !shown);
        QCOMPARE(setup.text("syncModeLabel").contains(QStringLiteral("Warning: The local folder is not empty. Pick a resolution!")), shown);
        // Keeping the local files is preselected, so the page is complete at once even when the
        // warning asks for a resolution.
        QVERIFY(setup.child<QRadioButton>("rKeepLocal")->isChecked());
        QVERIFY(setup.page()->isComplete());
    }

    // Too little space warns but lets the user go on.
    void warnsAboutFreeSpace()
    {
        PageSetup setup;
        // Status 207 is the regular WebDAV multi-status answer. The fault mechanism is used here
        // to replace a successful reply, not to make the request fail.
        ServerFault fault = statusFault("PROPFIND", AccountPaths::davRoot, 207);
        fault.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/xml; charset=utf-8")));
        fault.times = 1; // the size request only, not the listings
        // The size of 10 to the power of 18 bytes is about 931 million GB, far beyond a usual
        // disk, yet it fits a signed 64-bit number, whose limit is about 9.2 times 10 to the power
        // of 18.
        fault.body = "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\" xmlns:sk=\"http://skarvel.org/ns\">"
                     "<d:response><d:href>/remote.php/dav/files/alice/</d:href><d:propstat><d:prop>"
                     "<sk:size>1000000000000000000</sk:size></d:prop><d:status>HTTP/1.1 200 OK</d:status>"
                     "</d:propstat></d:response></d:multistatus>";
        setup.server.addFault(fault);
        setup.open();
        QVERIFY(setup.text("lSyncEverythingSizeLabel").endsWith(QLatin1String("GB)")));
        QCOMPARE(setup.text("errorLabel"), QStringLiteral("There isn't enough free space in the local folder!"));
        QVERIFY(!setup.child("errorLabel")->isHidden());
        QVERIFY(setup.page()->isComplete());
        QVERIFY(setup.text("lFreeSpace").endsWith(QLatin1String(" free space")));

        // Selected folders require nothing up front.
        setup.child<QAbstractButton>("rSyncEverything")->click();
        // Clicking the choice that is already active must not clear the warning, as the whole tree
        // is still what would be fetched.
        QVERIFY(!setup.child("errorLabel")->isHidden());
        auto dialog = setup.chooseWhatToSync();
        QVERIFY(dialog);
        // Leaving out B turns "everything" into a selection. The listing shown here comes from the
        // real tree, because the prepared reply was used up by the size request.
        setChecked(dialog, QStringLiteral("B"), Qt::Unchecked);
        dialog->accept();
        QVERIFY(setup.child("errorLabel")->isHidden());
    }

    void driverErrorOutlivesLateSizeAnswer()
    {
        PageSetup setup;
        // The size answer comes after the driver reported a folder error.
        setup.server.addFault(ServerFault::on("PROPFIND", setup.server.davPath(alice)).deliver(ReplyDelivery::Mode::Normal, 200).hits(1));
        // open() would wait for the size answer, and the error has to be reported before that.
        // Start and restart are therefore done by hand.
        setup.wizard->setStartId(AdvancedSetupPageId);
        setup.wizard->restart();
        const QString driverError = QStringLiteral("Could not create local folder");
        setup.wizard->displayError(driverError, false, false);
        // A filled size label proves that the late answer was handled. Without this wait the
        // checks below could pass before the answer had a chance to remove the error.
        QTRY_VERIFY_WITH_TIMEOUT(!setup.text("lSyncEverythingSizeLabel").isEmpty(), 5000);
        QVERIFY(!setup.child("errorLabel")->isHidden());
        QCOMPARE(setup.text("errorLabel"), driverError);
    }

    void choosesWhatToSync()
    {
        PageSetup setup;
        setup.open();
        auto selective = setup.child<QRadioButton>("rSelectiveSync");
        auto everything = setup.child<QRadioButton>("rSyncEverything");

        // Cancelled: nothing changes, and the selective choice does not check itself.
        auto dialog = setup.chooseWhatToSync("rSelectiveSync");
        QVERIFY(dialog);
        // Cancelling must restore the old choice although the dialog was opened through the radio
        // button itself.
        dialog->reject();
        QVERIFY(everything->isChecked());
        QVERIFY(!selective->isChecked());

        dialog = setup.chooseWhatToSync();
        QVERIFY(dialog);
        setChecked(dialog, QStringLiteral("B"), Qt::Unchecked);
        dialog->accept();
        QVERIFY(selective->isChecked());
        // Entries of the list are folder paths with a trailing slash and no leading one, so folder
        // B appears as "B/".
        QCOMPARE(setup.page()->selectiveSyncBlacklist(), QStringList { "B/" });
        QCOMPARE(setup.text("lSelectiveSyncSizeLabel"), QStringLiteral("(2 MB)"));
        // Once folders were picked by hand, the question about big new folders no longer applies.
        // connectWithSelectionStoresNoQuestions checks what this means for the stored settings.
        QVERIFY(!setup.page()->isConfirmBigFolderChecked());

        dialog = setup.chooseWhatToSync();
        QVERIFY(dialog);
        // The second dialog has to start from the earlier selection. Otherwise accepting it
        // unchanged would bring B back.
        QCOMPARE(dialog->oldBlackList(), QStringList { "B/" });
        // With B checked again nothing is left out, so the page goes back to "everything" and
        // drops both the list and the partial size.
        setChecked(dialog, QStringLiteral("B"), Qt::Checked);
        dialog->accept();
        QVERIFY(everything->isChecked());
        QVERIFY(setup.page()->selectiveSyncBlacklist().isEmpty());
        QVERIFY(setup.text("lSelectiveSyncSizeLabel").isEmpty());
        QTRY_VERIFY(!setup.page()->findChild<SelectiveSyncDialog *>());
    }

    void choosesVirtualFiles()
    {
        SuffixPluginFolder plugins;
        // Set before PageSetup, like the plug-in folder above, so that both are in effect when the
        // page decides whether to offer virtual files.
        ConfigFile().setValue(QStringLiteral("showExperimentalOptions"), true);
        PageSetup setup;
        setup.open();
        auto virtualFiles = setup.child<QRadioButton>("rVirtualFileSync");
        QVERIFY(!virtualFiles->isHidden());
        QVERIFY(virtualFiles->text().endsWith(QLatin1String("(experimental)")));

        // Makes a selection first, so the checks at the end can show that switching to virtual
        // files discards it.
        auto dialog = setup.chooseWhatToSync();
        QVERIFY(dialog);
        setChecked(dialog, QStringLiteral("A"), Qt::Unchecked);
        dialog->accept();
        QCOMPARE(setup.page()->selectiveSyncBlacklist(), QStringList { "A/" });

        setup.prompt.answer(QStringLiteral("experimental-vfs"), QStringLiteral("Enable experimental placeholder mode"));
        virtualFiles->click();
        QVERIFY(!virtualFiles->isChecked()); // only once the question is answered
        QTRY_VERIFY(virtualFiles->isChecked());
        // Checking the radio button after the answer must not raise the question a second time.
        QCOMPARE(setup.prompt.asked().count(QStringLiteral("experimental-vfs")), 1);
        QVERIFY(setup.page()->useVirtualFileSync());
        QVERIFY(setup.page()->selectiveSyncBlacklist().isEmpty());
        QVERIFY(setup.text("lSelectiveSyncSizeLabel").isEmpty());
        ConfigFile().setValue(QStringLiteral("showExperimentalOptions"), false);
    }

    void connectHandsFoldersToDriver()
    {
        PageSetup setup;
        setup.open();
        // No driver is connected to the wizard here. The spy records the request, and the test
        // plays the driver's part by calling displayError() and successfulStep().
        QSignalSpy create(setup.wizard.get(), &SkarvelWizard::createLocalAndRemoteFolders);
        setup.child<QCheckBox>("confCheckBoxSize")->setChecked(true);
        setup.child<QSpinBox>("confSpinBox")->setValue(123);
        setup.child<QCheckBox>("confCheckBoxExternal")->setChecked(false);

        setup.connectButton()->click();
        QCOMPARE(create.size(), 1);
        QCOMPARE(create.first().value(0).toString(), QDir::homePath() + QStringLiteral("/Vantora"));
        QCOMPARE(create.first().value(1).toString(), QStringLiteral("/"));
        // While the driver works, the page counts as incomplete. That disables the button and
        // prevents a second request for the same folders.
        QVERIFY(!setup.page()->isComplete());
        QVERIFY(!setup.connectButton()->isEnabled());
        ConfigFile cfg;
        // The settings are stored when "Connect" is pressed, before the driver reports a result.
        QCOMPARE(cfg.newBigFolderSizeLimit(), qMakePair(true, qint64(123)));
        QVERIFY(!cfg.confirmExternalStorage());

        // The driver failed: a second press asks again.
        setup.wizard->displayError(QStringLiteral("Could not create the folder"), false);
        QCOMPARE(setup.text("errorLabel"), QStringLiteral("Could not create the folder"));
        QVERIFY(setup.connectButton()->isEnabled());
        setup.connectButton()->click();
        QCOMPARE(create.size(), 2);

        // Created: the next press ends the wizard.
        setup.wizard->successfulStep();
        QVERIFY(setup.page()->isComplete());
        setup.connectButton()->click();
        // The count staying at 2 shows that this press did not ask the driver again; it accepted
        // the wizard instead.
        QCOMPARE(create.size(), 2);
        QCOMPARE(setup.wizard->result(), int(QDialog::Accepted));
    }

    void connectWithSelectionStoresNoQuestions()
    {
        ConfigFile cfg;
        // The stored values are the opposite of what gets ticked below: limit off against on,
        // external storage asked against not asked. If "Connect" wrote the settings, both final
        // checks would notice.
        cfg.setNewBigFolderSizeLimit(false, 7);
        cfg.setConfirmExternalStorage(true);
        PageSetup setup;
        setup.open();
        auto dialog = setup.chooseWhatToSync();
        QVERIFY(dialog);
        setChecked(dialog, QStringLiteral("A"), Qt::Unchecked);
        dialog->accept();
        setup.child<QCheckBox>("confCheckBoxSize")->setChecked(true);
        setup.child<QCheckBox>("confCheckBoxExternal")->setChecked(false);
        QSignalSpy create(setup.wizard.get(), &SkarvelWizard::createLocalAndRemoteFolders);
        setup.connectButton()->click();
        QCOMPARE(create.size(), 1);
        QCOMPARE(cfg.newBigFolderSizeLimit(), qMakePair(false, qint64(7)));
        QVERIFY(cfg.confirmExternalStorage());
    }

    // Being inside a synced folder, or being one of another account, blocks the page. The same
    // folder for the same account only brings up the message and leaves "Connect" usable. The link
    // row shows that paths are compared after links are resolved.
    void checksFolderAgainstSyncFolders_data()
    {
        QTest::addColumn<QString>("chosen"); // below the existing sync folder "Synced"
        QTest::addColumn<QString>("user"); // of the existing folder's account
        QTest::addColumn<bool>("complete");
        QTest::addColumn<QString>("error");
        QTest::newRow("inside") << "Synced/inner" << "alice" << false
                                << "is already contained in a folder used in a folder sync connection";
        QTest::newRow("same account") << "Synced" << "" << true << "There is already a sync from the server to this local folder.";
        QTest::newRow("same folder, other account") << "Synced" << "bob" << false
                                                    << "is already contained in a folder used in a folder sync connection";
        QTest::newRow("link to it, other account") << "SyncedLink" << "bob" << false
                                                   << "is already contained in a folder used in a folder sync connection";
    }

    void checksFolderAgainstSyncFolders()
    {
        QFETCH(QString, chosen);
        QFETCH(QString, user);
        QFETCH(bool, complete);
        QFETCH(QString, error);
        PageSetup setup;
        // Without credentials the folder's account has the wizard's address and no user, as the
        // wizard here, where no login page chose one.
        AccountPtr existing = Account::create();
        existing->setUrl(setup.server.url());
        // A named user gets a full account with credentials, which then differs from the wizard's.
        // An empty name keeps the bare account created above.
        if (!user.isEmpty())
            existing = makeAccount(setup.server, user, QStringLiteral("secret"));
        AccountStatePtr state(new AccountState(existing));
        // No connection check: without credentials it would wait out its whole budget, holding
        // the account state past the end of the test.
        state->setState(AccountState::SignedOut);
        const QString synced = makeFolder(QDir::homePath() + QStringLiteral("/Synced"));
        makeFolder(QDir::homePath() + QStringLiteral("/Synced/inner"));
        QFile::link(synced, QDir::homePath() + QStringLiteral("/SyncedLink"));
        FolderDefinition definition;
        definition.alias = QStringLiteral("existing");
        definition.localPath = FolderDefinition::prepareLocalPath(synced);
        definition.journalPath = QStringLiteral(".sync_test.db");
        definition.targetPath = QStringLiteral("/");
        // The folder has to be known to the manager before the page opens and checks its proposal
        // against the existing ones.
        QVERIFY(setup.manager->addFolder(state.data(), definition));

        setup.open();
        setup.prompt.answerDirectory(QStringLiteral("local-sync-folder"), QDir::homePath() + QLatin1Char('/') + chosen);
        setup.child<QAbstractButton>("pbSelectLocalFolder")->click();
        QCOMPARE(setup.page()->isComplete(), complete);
        QCOMPARE(setup.connectButton()->isEnabled(), complete);
        QVERIFY2(setup.text("errorLabel").contains(error), qPrintable(setup.text("errorLabel")));
        // The picture has one fixed name, so it is taken in one row; other rows would overwrite
        // it.
        if (QByteArray(QTest::currentDataTag()) == "same folder, other account")
            QVERIFY(saveScreenshot(setup.wizard.get(), QStringLiteral("wizard-advanced-folder-of-another-account")));
    }

    // A forced preset connects by itself, through "Connect", and the presets go once the wizard is accepted.
    void forcedPresetConnectsThroughConnect()
    {
        // Has to be on before the page opens, since it makes the page connect without a click.
        // init() turns it off again for the next test.
        Theme::instance()->setForceOverrideServerUrl(true);
        const QString preset = makeFolder(QDir::homePath() + QStringLiteral("/Preset"));
        PageSetup setup;
        ConfigFile cfg;
        cfg.setOverrideLocalDir(preset);
        cfg.setOverrideServerUrl(setup.server.url().toString());
        QSignalSpy create(setup.wizard.get(), &SkarvelWizard::createLocalAndRemoteFolders);
        setup.open();
        // Nothing was clicked up to here. The request has to come from the page itself and must
        // carry the preset, not the ".../Vantora" that PageSetup stored in the wizard.
        QTRY_COMPARE(create.size(), 1);
        QCOMPARE(create.first().first().toString(), preset);
        // Asking the driver is not yet the end: the wizard is still undecided, and the preset
        // stays stored until the wizard is accepted.
        QCOMPARE(setup.wizard->result(), 0);
        QCOMPARE(cfg.overrideLocalDir(), preset);

        setup.wizard->successfulStep();
        setup.connectButton()->click();
        QCOMPARE(setup.wizard->result(), int(QDialog::Accepted));
        // After the successful step the press closes the wizard and sends no further request, so
        // the automatic one remains the single one.
        QCOMPARE(create.size(), 1);
        QVERIFY(cfg.overrideLocalDir().isEmpty());
        QVERIFY(cfg.overrideServerUrl().isEmpty());
    }

    void screenshots()
    {
        PageSetup setup;
        setup.open();
        QTRY_VERIFY(!setup.server.requests("GET", QStringLiteral("/remote.php/dav/avatars/alice/32.png")).isEmpty());
        QVERIFY(saveScreenshot(setup.wizard.get(), QStringLiteral("wizard-advanced")));
        // isVisible() also needs the window to be shown, unlike the isHidden() checks in the other
        // tests. Passing the name to QVERIFY2 tells which widget failed.
        for (const char *name : { "userNameLabel", "serverAddressLabel", "rSyncEverything", "rSelectiveSync", "bSelectiveSync" })
            QVERIFY2(setup.child(name)->isVisible(), name);
        for (const char *name : { "lLocal", "syncLogoLabel" })
            QVERIFY2(!setup.child<QLabel>(name)->pixmap(Qt::ReturnByValue).isNull(), name);
        QVERIFY(setup.connectButton()->isVisible());

        const QString chosen = makeFolder(QDir::homePath() + QStringLiteral("/Chosen"));
        QFile file(chosen + QStringLiteral("/notes.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        setup.prompt.answerDirectory(QStringLiteral("local-sync-folder"), chosen);
        setup.child<QAbstractButton>("pbSelectLocalFolder")->click();
        QVERIFY(setup.child("cbSyncFromScratch")->isVisible());
        QVERIFY(saveScreenshot(setup.wizard.get(), QStringLiteral("wizard-advanced-nonempty")));
    }
};

// Creates the QApplication that the widgets need and runs the slots. The moc file is included
// below because the class with Q_OBJECT is defined in this source file.
QTEST_MAIN(TestAdvancedSetupPage)
#include "testadvancedsetuppage.moc"
