// SPDX-License-Identifier: GPL-2.0-or-later
// The whole road of a new user, headless, under the real keychain: server address, an
// untrusted certificate, a wrong and a right password, what to sync, and the first sync.
#include "creds/abstractcredentials.h"
#include "account.h"
#include "accountmanager.h"
#include "accountstate.h"
#include "configfile.h"
#include "desktopkeychain.h"
#include "folder.h"
#include "folderman.h"
#include "keychainjob.h"
#include "screenshot.h"
#include "scriptedprompt.h"
#include "selectivesyncdialog.h"
#include "skarvelsetupwizard.h"
#include "skarvelwizard.h"
#include "testserver.h"
#include "theme.h"
#include "wizardpageid.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

using namespace SKV;
using namespace SKV::Test;

// Stands for the tray: switches syncing back on when the set-up ends.
class WizardReceiver : public QObject
{
    Q_OBJECT
public:
    QList<int> results;
public Q_SLOTS:
    void wizardDone(int result)
    {
        results << result;
        FolderMan::instance()->setSyncEnabled(true);
        FolderMan::instance()->scheduleAllFolders();
    }
};

namespace {

const QString alice = QStringLiteral("alice");
const QString password = QStringLiteral("secret");

QString errorText(QWizard *wizard)
{
    auto *label = wizard->currentPage()->findChild<QLabel *>(QStringLiteral("errorLabel"));
    return label && !label->isHidden() ? label->text() : QString();
}

QLineEdit *lineEdit(QWizard *wizard, const char *name)
{
    return wizard->currentPage()->findChild<QLineEdit *>(QLatin1String(name));
}

QByteArray keychainEntry(const QString &key)
{
    KeychainJob read(KeychainJob::Read, Theme::instance()->appName(), key);
    read.exec();
    return read.binaryData();
}

} // namespace

class TestWizardRoad : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void newUserSetsUpAnAccount()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"), "needs the keychain test environment");
        DesktopKeychain keychain;
        Keychain::setInstance(&keychain);
        const auto restoreKeychain = qScopeGuard([] { Keychain::setInstance(nullptr); });
        QString error;
        const TestCertificates certs = TestCertificates::generate(&error);
        QVERIFY2(certs.isValid(), qPrintable(error));
        TestServer server;
        server.setTls(certs);
        server.addUser(alice, password);
        FileTree::Error treeError;
        server.tree(alice)->makePath(QStringLiteral("A"));
        server.tree(alice)->makePath(QStringLiteral("B"));
        for (const QString &path : {QStringLiteral("A/a1.txt"), QStringLiteral("A/a2.txt"), QStringLiteral("B/b.txt")})
            server.tree(alice)->writeFile(path, path.toUtf8(), 1700000000, &treeError);
        // The plain GET of the base asks for a password: the login is Basic.
        ServerFault basic;
        basic.method = "GET";
        basic.path = QStringLiteral("/");
        basic.status = 401;
        basic.headers.append(qMakePair(QByteArray("WWW-Authenticate"), QByteArray("Basic realm=\"Vantora\"")));
        server.addFault(basic);
        QVERIFY(server.start());

        // A GTK desktop has its settings folder; the bookmark goes into it.
        QVERIFY(QDir().mkpath(QDir::homePath() + QStringLiteral("/.config/gtk-3.0")));
        FolderMan folderMan;
        ScriptedPrompt prompt;
        prompt.answerDialog(QStringLiteral("untrusted-certificate"), [](QDialog &dialog) {
            dialog.findChild<QCheckBox *>(QStringLiteral("_cbTrustConnect"))->click();
            dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
            return true;
        });
        WizardReceiver receiver;

        SkarvelSetupWizard::runWizard(&receiver, SLOT(wizardDone(int)));
        QPointer<SkarvelSetupWizard> driver = SkarvelSetupWizard::runningInstance();
        QVERIFY(driver);
        QPointer<SkarvelWizard> wizard = driver->wizard();
        QCOMPARE(wizard->currentId(), int(ServerSetupPageId));

        // Server address; the certificate is asked about once.
        lineEdit(wizard, "leUrl")->setText(server.url().toString());
        wizard->next();
        QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), int(HttpCredsPageId), 10000);
        QCOMPARE(prompt.asked().count(QStringLiteral("untrusted-certificate")), 1);

        // A wrong password stays on the page with the error.
        lineEdit(wizard, "leUsername")->setText(alice);
        lineEdit(wizard, "lePassword")->setText(QStringLiteral("wrong"));
        wizard->next();
        QTRY_VERIFY2(errorText(wizard).contains(QStringLiteral("Access forbidden by server. To verify that you have proper access, <a href=")),
                     qPrintable(errorText(wizard)));
        QCOMPARE(wizard->currentId(), int(HttpCredsPageId));
        QVERIFY(saveScreenshot(wizard.data(), QStringLiteral("wizard-basic-credentials")));

        lineEdit(wizard, "lePassword")->setText(password);
        wizard->next();
        QTRY_COMPARE(wizard->currentId(), int(AdvancedSetupPageId));

        // Everything but B.
        wizard->currentPage()->findChild<QPushButton *>(QStringLiteral("bSelectiveSync"))->click();
        QPointer<SelectiveSyncDialog> chooser = wizard->findChild<SelectiveSyncDialog *>();
        QVERIFY(chooser);
        QTreeWidget *tree = chooser->findChild<QTreeWidget *>();
        const auto folderB = [tree]() -> QTreeWidgetItem * {
            QTreeWidgetItem *root = tree->topLevelItem(0);
            for (int i = 0; root && i < root->childCount(); ++i) {
                if (root->child(i)->text(0) == QLatin1String("B"))
                    return root->child(i);
            }
            return nullptr;
        };
        QTRY_VERIFY_WITH_TIMEOUT(folderB(), 15000);
        folderB()->setCheckState(0, Qt::Unchecked);
        chooser->accept();
        const QString localFolder = QDir::cleanPath(wizard->localFolder());

        wizard->button(QWizard::FinishButton)->click();
        QTRY_COMPARE(receiver.results, QList<int>{1});
        QTRY_VERIFY(!driver);
        QTRY_VERIFY(!wizard);
        QVERIFY(!SkarvelSetupWizard::runningInstance());

        // What was stored.
        QCOMPARE(AccountManager::instance()->accounts().size(), 1);
        AccountPtr account = AccountManager::instance()->accounts().first()->account();
        QSettings cfg(ConfigFile().configFile(), QSettings::IniFormat);
        cfg.beginGroup(QStringLiteral("Accounts/") + account->id());
        QCOMPARE(cfg.value(QStringLiteral("url")).toUrl(), server.url());
        QCOMPARE(cfg.value(QStringLiteral("dav_user")).toString(), alice);
        cfg.beginGroup(QStringLiteral("Folders"));
        QCOMPARE(cfg.childGroups().size(), 1);
        QCOMPARE(cfg.value(cfg.childGroups().first() + QStringLiteral("/targetPath")).toString(), QStringLiteral("/"));
        QFile cfgFile(ConfigFile().configFile());
        QVERIFY(cfgFile.open(QIODevice::ReadOnly));
        QVERIFY(!cfgFile.readAll().contains(password.toUtf8()));
        QTRY_COMPARE(keychainEntry(AbstractCredentials::keychainKey(server.url().toString(), alice, account->id())), password.toUtf8());
        QVERIFY(account->approvedCerts().contains(certs.ca));

        QCOMPARE(folderMan.map().size(), 1);
        Folder *folder = folderMan.map().first();
        bool ok = false;
        QCOMPARE(folder->journalDb()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlockList, &ok), QStringList{QStringLiteral("B/")});
        QFile bookmarks(QDir::homePath() + QStringLiteral("/.config/gtk-3.0/bookmarks"));
        QVERIFY(bookmarks.open(QIODevice::ReadOnly));
        QVERIFY(bookmarks.readAll().contains(QUrl::fromLocalFile(localFolder).toEncoded()));

        // The first sync brings A and leaves B on the server; it starts once the account is
        // connected.
        QTRY_VERIFY_WITH_TIMEOUT(AccountManager::instance()->accounts().first()->isConnected(), 15000);
        folderMan.scheduleFolderForImmediateSync(folder);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(localFolder + QStringLiteral("/A/a2.txt")), 20000);
        QTRY_VERIFY(!folder->isBusy());
        QVERIFY(QFile::exists(localFolder + QStringLiteral("/A/a1.txt")));
        QVERIFY(!QFile::exists(localFolder + QStringLiteral("/B")));
        for (const HttpRequest &request : server.requests("GET"))
            QVERIFY2(!request.path.contains(QStringLiteral("/B/")), qPrintable(request.path));
    }
};

QTEST_MAIN(TestWizardRoad)
#include "testwizardroad.moc"
