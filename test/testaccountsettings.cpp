// SPDX-License-Identifier: GPL-2.0-or-later
// The account page over real folders and the in-process test server: the connection message,
// the quota line, the cursor over the folder list, the selective-sync bar and the notice of
// folders left unsynced, and end-to-end encryption against the server's encryption endpoint.
#include "accountsettings.h"
#include "clientsideencryption.h"
#include "configfile.h"
#include "darkpalette.h"
#include "e2eendpoint.h"
#include "e2ekeys.h"
#include "encryptfolderjob.h"
#include "folderfixture.h"
#include "folderstatusdelegate.h"
#include "folderstatusmodel.h"
#include "folderstatusview.h"
#include "folderwizard.h"
#include "httpcredentialsgui.h"
#include "keychainreadretry.h"
#include "ignorelisttablewidget.h"
#include "suffixpluginfolder.h"
#include "urlrecorder.h"
#include "vfs.h"
#include "logcapture.h"
#include "memorykeychain.h"
#include "productconstants.h"
#include "protocolconstants.h"
#include "screenshot.h"
#include "scriptedprompt.h"
#include "sslbutton.h"
#include "theme.h"

#include <KMessageWidget>

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QMenu>
#include <QSettings>
#include <QTableWidget>
#include <QTimer>
#include <QToolTip>
#include <QDialog>
#include <QHoverEvent>
#include <QLabel>
#include <QFontInfo>
#include <QLineEdit>
#include <QProgressBar>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>

using namespace SKV;
using namespace SKV::Test;

namespace {

// Drives the account settings page against real folders, an in-process server and a keychain in
// memory, and reads back what the user would see. The tests build a PageSetup, prepare server,
// journal or configuration, and then open the page. User actions arrive as clicks, keys, signals
// or slots called by name; results are read from labels, the message bar, the folder model and the
// sync journal. Much of the work ends later in the event loop, so many checks wait for it.
// Question boxes are answered by a scripted prompt.
const QString alice = QStringLiteral("alice");
using ListType = SyncJournalDb::SelectiveSyncListType;

// Parses the label's rich text and gives the words as they are shown: tags are gone and an escaped
// ampersand is a plain one again. A test that cares about a link or about escaping reads
// label->text() instead.
QString plainText(const QLabel *label)
{
    QTextDocument document;
    document.setHtml(label->text());
    return document.toPlainText();
}

// Keeps the order of the bar's actions. The tests compare the whole list, so a missing, extra or
// moved button fails them.
QStringList actionTexts(KMessageWidget *bar)
{
    QStringList texts;
    for (QAction *action : bar->actions())
        texts << action->text();
    return texts;
}

// Makes an empty file, or empties one that exists; the directory around it has to be there. A
// failing QVERIFY2 marks the test as failed but leaves only this helper, and the caller goes on.
void writeFile(const QString &path)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
}

// Compares the exact text and returns null when no action has it. Callers trigger the result
// straight away, so the bar has to be in the state that offers the action.
QAction *barAction(KMessageWidget *bar, const QString &text)
{
    for (QAction *action : bar->actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

// A path without an answer counts as Inherited, so a comparison with that value could not tell the
// two apart. The tests here compare with other states.
PinState pinOf(Vfs &vfs, const QString &path)
{
    const auto state = vfs.pinState(path);
    return state ? *state : PinState::Inherited;
}

// Item texts of a menu, "!" before a disabled one.
QStringList menuItems(const QMenu *menu)
{
    QStringList items;
    for (QAction *action : menu->actions())
        items << (action->isEnabled() ? QString() : QStringLiteral("!")) + action->text();
    return items;
}

// Looks at the menu's own entries, not at those of its submenus, and returns null when no text
// matches exactly.
QAction *menuAction(const QMenu *menu, const QString &text)
{
    for (QAction *action : menu->actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

// The bar's text label is as tall as its lines need and lies inside the bar.
void checkTextShownWhole(KMessageWidget *bar)
{
    QLabel *text = nullptr;
    // The label is found by its content, the text it has in common with the bar, so the check does
    // not depend on how the bar names its parts.
    for (QLabel *label : bar->findChildren<QLabel *>()) {
        if (label->text() == bar->text())
            text = label;
    }
    QVERIFY(text);
    // A wrapping label needs a height that depends on its present width, another one needs its
    // size hint. This means something only after the layout has taken in the final text, so the
    // page has to be shown and drawn before.
    const int needed = text->wordWrap() ? text->heightForWidth(text->width()) : text->sizeHint().height();
    QVERIFY2(text->height() >= needed, qPrintable(QStringLiteral("%1 < %2").arg(text->height()).arg(needed)));
    // A label can be tall enough and still hang out of a bar that did not grow with it, so its
    // rectangle is mapped to the bar's coordinates and has to fit there.
    const QRect inBar(text->mapTo(bar, QPoint(0, 0)), text->size());
    QVERIFY2(bar->rect().contains(inBar), qPrintable(QStringLiteral("label bottom %1, bar height %2").arg(inBar.bottom()).arg(bar->height())));
}

// The shown dialog's field holds the words whole: every line inside the field, no word cut at
// a line's end; read-only, selected, monospace.
void checkMnemonicField(const QDialog &dialog, const QString &mnemonic)
{
    auto *field = dialog.findChild<QTextEdit *>(QStringLiteral("lineEdit"));
    QVERIFY(field);
    QCOMPARE(field->toPlainText(), mnemonic);
    QVERIFY(field->isReadOnly());
    QVERIFY(field->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
    // The selection covers the whole text, so a single copy takes all the words. Wrapped lines add
    // nothing to the selected text; separate paragraphs would add a separator and fail here.
    QCOMPARE(field->textCursor().selectedText(), mnemonic);
    QVERIFY(QFontInfo(field->font()).fixedPitch());
    // The size of the laid-out document is held against the viewport, which is the field without
    // its frame and scroll bars. A larger document would mean that some words can be reached only
    // by scrolling.
    const QSizeF used = field->document()->size();
    QVERIFY2(used.width() <= field->viewport()->width() && used.height() <= field->viewport()->height(),
             qPrintable(QStringLiteral("%1x%2 in %3x%4").arg(used.width()).arg(used.height()).arg(field->viewport()->width()).arg(field->viewport()->height())));
    const QStringList words = mnemonic.split(QLatin1Char(' '));
    // The words form one paragraph, so its layout has all the visual lines, and positions in the
    // first block are positions in the mnemonic. A line broken inside "building" would give pieces
    // such as "buil" and "ding", which are not in the word list.
    const QTextLayout *layout = field->document()->firstBlock().layout();
    for (int i = 0; i < layout->lineCount(); ++i) {
        const QTextLine line = layout->lineAt(i);
        for (const QString &word : mnemonic.mid(line.textStart(), line.textLength()).split(QLatin1Char(' '), Qt::SkipEmptyParts))
            QVERIFY2(words.contains(word), qPrintable(word));
    }
    QVERIFY(dialog.rect().contains(field->geometry()));
}

// An account page over a fixture folder "f" (remote "/"), with the in-memory keychain.
struct PageSetup : FolderFixture
{
    // Members are destroyed in reverse order and before the base class, so the page goes first,
    // while the keychain and the fixture's server, account and folders are still there for it.
    MemoryKeychain keychain;
    // Null when the setup is made with false; such a test needs no folder or sets this itself.
    // hangSync and subfolderMenu need it, setList and getList do unless another folder is passed.
    Folder *folder = nullptr;
    std::unique_ptr<AccountSettings> page;

    // The second user lets a test add a folder of another account. The display name differs from
    // the login, so the texts that expect "Alice A" would fail on "alice".
    explicit PageSetup(bool withFolder = true)
    {
        server.addUser(QStringLiteral("bob"), QStringLiteral("secret"));
        account->setDavDisplayName(QStringLiteral("Alice A"));
        if (withFolder)
            folder = add(QStringLiteral("f"));
    }

    Folder *add(const QString &alias, AccountState *owner = nullptr, Vfs::Mode mode = Vfs::Off)
    {
        // Hidden files are ignored from the start; an encryption test switches that off where
        // hidden entries are to count as contents. The local directory is made before the folder
        // is added. Without an owner the folder belongs to the setup's own account.
        FolderDefinition def = definition(alias, localPath(alias));
        def.ignoreHiddenFiles = true;
        def.virtualFilesMode = mode;
        QDir().mkpath(def.localPath);
        return manager->addFolder(owner ? owner : state.data(), def);
    }

    AccountSettings *open()
    {
        // Comes after the preparation the page is to find. The page stays hidden, so tests about
        // visibility, geometry or the quota call show() themselves. The fixed size keeps wrapping
        // and pictures from depending on a default size.
        page = std::make_unique<AccountSettings>(state.data());
        page->resize(700, 560);
        return page.get();
    }

    // Searches at any depth by object name and gives null when name or type does not fit. The
    // strings are the names of the page's widgets, so a widget renamed there has to be renamed
    // here. open() has to come first.
    template<class T> T *child(const char *name) const { return page->findChild<T *>(QLatin1String(name)); }
    QLabel *label(const char *name) const { return child<QLabel>(name); }
    FolderStatusView *list() const { return child<FolderStatusView>("_folderList"); }
    FolderStatusModel *model() const { return qobject_cast<FolderStatusModel *>(list()->model()); }
    KMessageWidget *bar() const { return child<KMessageWidget>("encryptionMessage"); }
    // The page shows the address without user name and password, so the expected texts are built
    // from this form.
    QString url() const { return account->url().toString(QUrl::RemoveUserInfo); }

    // Writes to the folder's sync journal, past the page. Tests that look at the result on the
    // page call it before open() or ask the page for a refresh afterwards.
    void setList(ListType type, const QStringList &paths, Folder *in = nullptr)
    {
        (in ? in : folder)->journalDb()->setSelectiveSyncList(type, paths);
    }
    QStringList getList(ListType type, Folder *in = nullptr)
    {
        bool ok = false;
        return (in ? in : folder)->journalDb()->getSelectiveSyncList(type, &ok);
    }

    // The folder row's context menu, as a right click at the row's centre opens it.
    QMenu *folderMenu(int row = 0)
    {
        // visualRect gives viewport coordinates, and the slot is handed the same. This menu does
        // not block: it is a child of the list when the call returns, and null means that none
        // opened.
        const QPoint pos = list()->visualRect(model()->index(row)).center();
        QMetaObject::invokeMethod(page.get(), "slotCustomContextMenuRequested", Q_ARG(QPoint, pos));
        return list()->findChild<QMenu *>();
    }

    // Opens the subfolder menu (which runs modally), hands it to inspect, then closes it.
    void subfolderMenu(const QString &path, const std::function<void(QMenu *)> &inspect)
    {
        // The row has to be listed already, or there is no valid index for the path; listFolder()
        // sees to that.
        const QModelIndex index = model()->indexForPath(folder, path);
        list()->setCurrentIndex(index);
        QVERIFY(index.isValid());
        bool seen = false;
        QTimer timer; // goes with this call, whatever happens
        timer.setSingleShot(true);
        // Runs inside the menu's own event loop, as the slot called below returns only when the
        // menu is closed. Without close() the test would hang there. Until then inspect may read
        // the entries, trigger one or change the model.
        QObject::connect(&timer, &QTimer::timeout, [&] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            seen = menu != nullptr;
            if (menu) {
                inspect(menu);
                menu->close();
            }
        });
        // Has to start before the slot is called, since nothing after that call runs while the
        // menu is open. With 0 ms it fires once the menu's loop handles events.
        timer.start(0);
        QMetaObject::invokeMethod(page.get(), "slotCustomContextMenuRequested", Q_ARG(QPoint, list()->visualRect(index).center()));
        // If no menu came up, inspect did not run and its checks were skipped in silence; this
        // turns that into a failure.
        QVERIFY(seen);
    }

    // alice's keys made elsewhere: the server holds her certificate and wrapped private key.
    void keysMadeOnAnotherDevice(E2eEndpoint &endpoint)
    {
        // A second account object for the same user plays the other device. The keys it makes go
        // to the server, while the setup's own account holds none of them and can only find their
        // traces there.
        AccountPtr other = makeAccount(server, alice, QStringLiteral("secret"));
        other->setCapabilities(server.capabilities().toVariantMap());
        other->setE2eEncryptionKeysGenerationAllowed(true);
        QSignalSpy made(other->e2e(), &ClientSideEncryption::initializationFinished);
        other->e2e()->initialize(other);
        // Making keys can take longer than the usual 5 seconds of a wait. The signal says that the
        // attempt is over; the certificate on the server proves that it worked.
        QTRY_VERIFY_WITH_TIMEOUT(!made.isEmpty(), 20000);
        QVERIFY(!endpoint.certificate(alice).isEmpty());
    }

    // Keeps the folder's next sync running: its listing gets no answer.
    void hangSync()
    {
        // Swallows the listing the sync waits for, so the run stays open until something stops it.
        // The fault remains on the server, and a test that lets the folder sync again has to call
        // clearFaults() first.
        ServerFault hang;
        hang.method = "PROPFIND";
        hang.path = QStringLiteral("/remote.php/dav/files/alice");
        hang.delivery.mode = ReplyDelivery::Mode::NoReply;
        server.addFault(hang);
        folder->startSync();
        QTRY_VERIFY(folder->isSyncRunning());
    }

    // Waits for the folder's end-of-run report, which comes a moment after the engine's.
    bool waitForSyncFinished(int *finished)
    {
        // The report is delayed by finishedDelay on the fixture's clock, so each round of the wait
        // moves that clock on. The counter is the caller's, connected to syncFinished before the
        // run ends. False means that nothing came within 5 seconds.
        return QTest::qWaitFor([&] {
            clock.advance(Folder::finishedDelay);
            return *finished > 0;
        }, 5000);
    }

    // Lists the folder's row and waits until its children are in.
    bool listFolder()
    {
        // Deals with the first folder row alone. The row is expanded and fetched explicitly, so
        // this works for a hidden page too. The model may be reset while the answer is under way,
        // so the wait asks for the index anew in each round instead of keeping this one.
        const QModelIndex row = model()->index(0);
        list()->expand(row);
        model()->fetchMore(row);
        return QTest::qWaitFor([&] {
            const auto *info = model()->infoForIndex(model()->index(0));
            return info && info->_fetched;
        }, 5000);
    }
};

} // namespace

class TestAccountSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before every test and every data row. Settings written by one of them, such as the
    // big-folder limit or the experimental options, would otherwise change what the next one sees.
    void init() { QFile::remove(ConfigFile().configFile()); }

    void connectionMessage_data()
    {
        // The state travels as an int and is cast back in the test, which spares a metatype for
        // the enum. Only the connected row expects that the folder list can be expanded.
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("expected"); // %1: the server address
        QTest::addColumn<bool>("expandable");
        QTest::newRow("connected") << int(AccountState::Connected) << "Connected to %1 as Alice A." << true;
        QTest::newRow("unavailable") << int(AccountState::ServiceUnavailable) << "Server %1 is temporarily unavailable." << false;
        QTest::newRow("maintenance") << int(AccountState::MaintenanceMode) << "Server %1 is currently in maintenance mode." << false;
        QTest::newRow("signed out") << int(AccountState::SignedOut) << "Signed out from %1 as Alice A." << false;
        QTest::newRow("asking") << int(AccountState::AskingCredentials) << "Connecting to %1 as Alice A …" << false;
        QTest::newRow("disconnected") << int(AccountState::Disconnected) << "No Vantora connection configured." << false;
    }
    void connectionMessage()
    {
        QFETCH(int, state);
        QFETCH(QString, expected);
        QFETCH(bool, expandable);
        PageSetup setup;
        setup.open();
        setup.state->setState(AccountState::State(state));
        QLabel *label = setup.label("connectLabel");
        // The text for the disconnected state has no %1; arg() then leaves it unchanged and prints
        // a warning. The empty style sheet checked next means that the label does not have its red
        // error look.
        QCOMPARE(plainText(label), expected.arg(setup.url()));
        QVERIFY(label->styleSheet().isEmpty());
        QCOMPARE(setup.list()->itemsExpandable(), expandable);
        if (state == AccountState::Connected) {
            // The address is a link as well, which plainText() drops, so the raw text is searched.
            // The check after it pins the address to a form with the port but without user info or
            // a slash at the end.
            QVERIFY2(label->text().contains(QStringLiteral("href=\"%1\"").arg(setup.url())), qPrintable(label->text()));
            QCOMPARE(setup.url(), QStringLiteral("http://127.0.0.1:%1").arg(setup.server.url().port()));
        }
    }

    void askingCredentialsOffersTheBrowserLink()
    {
        PageSetup setup(false);
        UrlRecorder browser;
        auto *creds = new HttpCredentialsGui;
        setup.account->setCredentials(creds);
        // An older server asking for a bearer token: OAuth2 in the browser.
        setup.account->setServerVersion(QStringLiteral("10.0.5"));
        ServerFault bearer;
        bearer.method = "PROPFIND";
        bearer.path = QStringLiteral("/remote.php/dav/files/alice/");
        bearer.status = 401;
        bearer.headers.append(qMakePair(QByteArray("WWW-Authenticate"), QByteArray("Bearer realm=\"Vantora\"")));
        setup.server.addFault(bearer);
        setup.open();
        setup.state->setState(AccountState::AskingCredentials);
        QLabel *label = setup.label("connectLabel");
        QVERIFY(plainText(label).startsWith(QStringLiteral("Connecting to ")));

        creds->askFromUser();
        setup.clock.advance(std::chrono::milliseconds(100)); // the credentials ask a moment later
        QTRY_VERIFY(creds->authorisationLink().isValid());
        QCOMPARE(plainText(label), QStringLiteral("Obtaining authorization from the browser. Click here to re-open the browser."));
        // The link stands in an attribute and so is compared in its escaped form, where the
        // ampersand between two query items is an entity. The label has to follow the credentials
        // although the account state did not change.
        QVERIFY(label->text().contains(QStringLiteral("href='") + creds->authorisationLink().toString(QUrl::FullyEncoded).toHtmlEscaped()));
        setup.server.clearFaults();
    }

    void connectionErrorsShowWhiteOnRedAsPlainText()
    {
        PageSetup setup;
        setup.open();
        QLabel *label = setup.label("connectLabel");

        // The account stays connected with this version, so the label has the normal line as well
        // as the warning, and the red look comes from the warning alone. The slot is called to
        // build the text again.
        setup.account->setServerVersion(QStringLiteral("15.0.2"));
        setup.page->slotAccountStateChanged();
        QVERIFY(plainText(label).startsWith(QStringLiteral("Connected to %1 as Alice A.").arg(setup.url())));
        QVERIFY(plainText(label).contains(QStringLiteral("The server version 15.0.2 is unsupported! Proceed at your own risk.")));
        QVERIFY(label->styleSheet().contains(QStringLiteral("background-color:#bb4d4d")));

        // Error texts come from outside and may hold markup. Read through plainText(), the tags
        // are visible only if the page has escaped them; taken as real markup they would vanish
        // and leave just the bold word.
        setup.state->slotConnectionValidatorResult(ConnectionValidator::Timeout, {QStringLiteral("<b>bold</b> & more")});
        QCOMPARE(setup.state->state(), AccountState::NetworkError);
        QVERIFY2(plainText(label).contains(QStringLiteral("<b>bold</b> & more")), qPrintable(label->text()));
        QVERIFY(plainText(label).startsWith(QStringLiteral("No connection to Vantora at %1.").arg(setup.url())));
        QVERIFY(!setup.list()->itemsExpandable());

        // Back to a clean message once the errors are gone.
        setup.account->setServerVersion(QStringLiteral("28.0.0"));
        // The supported version set just before matters as much as the state: with the old one the
        // label would be red again although the account is connected.
        setup.state->setState(AccountState::Connected);
        QVERIFY(label->styleSheet().isEmpty());
    }

    void leavingConnectedCollapsesTheRows()
    {
        PageSetup setup;
        setup.server.tree(alice)->makePath(QStringLiteral("A"));
        setup.open();
        setup.page->show();
        QVERIFY(setup.listFolder());
        // Makes sure that the row is open; without this the last check would pass on a row that
        // had been closed all along.
        QVERIFY(setup.list()->isExpanded(setup.model()->index(0)));
        setup.state->setState(AccountState::NetworkError);
        QVERIFY(!setup.list()->isExpanded(setup.model()->index(0)));
    }

    void quotaFromTheServerWhileShown()
    {
        PageSetup setup;
        // One megabyte stored of ten in all gives the text "1 MB of 10 MB", and the bar stands at
        // 1 * 100 / 10 = 10.
        setup.server.setQuota(alice, 10 * 1024 * 1024);
        setup.writeRemote(QStringLiteral("big.bin"), QByteArray(1024 * 1024, 'x'));
        setup.open();
        QLabel *label = setup.label("quotaInfoLabel");
        auto *bar = setup.child<QProgressBar>("quotaProgressBar");
        // Gives a request that should not have been sent the time to come back; compared at once,
        // the text would be the first one in any case.
        QTest::qWait(100);
        QCOMPARE(label->text(), QStringLiteral("Storage space: …")); // hidden: nothing fetched
        setup.page->show();
        QTRY_COMPARE(label->text(), QStringLiteral("1 MB of 10 MB in use"));
        QCOMPARE(bar->value(), 10);
        QVERIFY(bar->isVisible());
        QVERIFY(label->toolTip().contains(QStringLiteral("(10%) of 10 MB in use")));
    }

    void quotaValues_data()
    {
        // Zero and -1 count as no information, -2 and -3 as usage without a limit, and none of the
        // four shows the bar. 1005 of 1000 bytes would be 100.5 percent, but the bar stops at 100.
        // 2048 of 4096 gives 50.
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("used");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("bar"); // -1: hidden
        QTest::newRow("over full") << qint64(1000) << qint64(1005) << "1,005 B of 1,000 B in use" << 100;
        QTest::newRow("half") << qint64(4096) << qint64(2048) << "2 KB of 4 KB in use" << 50;
        QTest::newRow("zero") << qint64(0) << qint64(5) << "Currently there is no storage usage information available." << -1;
        QTest::newRow("-1") << qint64(-1) << qint64(5) << "Currently there is no storage usage information available." << -1;
        QTest::newRow("-2") << qint64(-2) << qint64(2048) << "2 KB in use" << -1;
        QTest::newRow("-3") << qint64(-3) << qint64(2048) << "2 KB in use" << -1;
    }
    void quotaValues()
    {
        QFETCH(qint64, total);
        QFETCH(qint64, used);
        QFETCH(QString, text);
        QFETCH(int, bar);
        PageSetup setup(false);
        setup.open();
        setup.page->show();
        // Called directly, so odd totals need no server that reports them. The page is shown
        // before, as a child of a hidden page is not visible, and the checks follow at once,
        // before the event loop could bring other values.
        setup.page->slotUpdateQuota(total, used);
        auto *progress = setup.child<QProgressBar>("quotaProgressBar");
        QCOMPARE(setup.label("quotaInfoLabel")->text(), text);
        QCOMPARE(progress->isVisible(), bar >= 0);
        if (bar >= 0)
            QCOMPARE(progress->value(), bar);
        else
            QVERIFY(setup.label("quotaInfoLabel")->toolTip().isEmpty());
    }

    void pointingHandOnlyOverOptionsAndErrors()
    {
        PageSetup setup;
        setup.open();
        setup.page->show();
        QVERIFY(QTest::qWaitForWindowExposed(setup.page.get()));
        FolderStatusView *list = setup.list();
        const QRect row = list->visualRect(setup.model()->index(0));
        const QRect addRow = list->visualRect(setup.model()->index(1));
        // The rectangles are in viewport coordinates but the event goes to the view itself, so the
        // point is mapped first. sendEvent() returns after the event was handled, so the cursor
        // can be read straight away.
        const auto hoverAt = [list](const QPoint &viewportPoint) {
            const QPoint pos = list->viewport()->mapTo(list, viewportPoint);
            QHoverEvent event(QEvent::HoverMove, pos, pos);
            QApplication::sendEvent(list, &event);
            return list->cursor().shape();
        };
        QCOMPARE(hoverAt(FolderStatusDelegate::optionsButtonRect(row, list->layoutDirection()).center()), Qt::PointingHandCursor);
        QCOMPARE(hoverAt(row.topLeft() + QPoint(5, 5)), Qt::ArrowCursor);
        QCOMPARE(hoverAt(addRow.center()), Qt::ArrowCursor);
    }

    void uncheckingShowsTheBarAndTheButtonsHideIt_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("apply");
        QTest::newRow("connected, apply") << true << true;
        QTest::newRow("connected, cancel") << true << false;
        QTest::newRow("disconnected, cancel") << false << false;
    }
    void uncheckingShowsTheBarAndTheButtonsHideIt()
    {
        QFETCH(bool, connected);
        QFETCH(bool, apply);
        PageSetup setup;
        setup.server.tree(alice)->makePath(QStringLiteral("A"));
        setup.server.tree(alice)->makePath(QStringLiteral("B"));
        setup.open();
        setup.page->show();
        QVERIFY(setup.listFolder());
        auto *status = setup.child<QWidget>("selectiveSyncStatus");
        QVERIFY(!status->isVisible());
        // Signing out comes after the listing, which needs the connection. The rows stay in the
        // model, so A can still be unchecked.
        if (!connected)
            setup.state->setState(AccountState::SignedOut);

        const QModelIndex a = setup.model()->indexForPath(setup.folder, QStringLiteral("A"));
        QVERIFY(setup.model()->setData(a, Qt::Unchecked, Qt::CheckStateRole));
        QVERIFY(status->isVisible());
        // Signed out, the bar appears with its buttons but without this label.
        QCOMPARE(setup.label("selectiveSyncLabel")->isVisible(), connected);
        QVERIFY(setup.child<QPushButton>("selectiveSyncApply")->isEnabled());

        QTest::mouseClick(setup.child<QPushButton>(apply ? "selectiveSyncApply" : "selectiveSyncCancel"), Qt::LeftButton);
        QVERIFY(!status->isVisible());
        QVERIFY(!setup.model()->isDirty());
        // Apply writes the path in the journal's form, with a slash at the end; B was not touched
        // and stays out. Cancel drops the change and the list stays empty. The model is clean
        // again in both cases.
        QCOMPARE(setup.getList(SyncJournalDb::SelectiveSyncBlockList), apply ? QStringList{QStringLiteral("A/")} : QStringList());
    }

    void noticeNamesUndecidedFolders_data()
    {
        QTest::addColumn<bool>("confirmExternal");
        QTest::addColumn<bool>("bigLimit");
        QTest::addColumn<QString>("prefix");
        QTest::newRow("big only") << false << true << "There are folders that were not synchronized because they are too big: ";
        QTest::newRow("big or external") << true << true << "There are folders that were not synchronized because they are too big or external storages: ";
        QTest::newRow("external only") << true << false << "There are folders that were not synchronized because they are external storages: ";
    }
    void noticeNamesUndecidedFolders()
    {
        QFETCH(bool, confirmExternal);
        QFETCH(bool, bigLimit);
        QFETCH(QString, prefix);
        ConfigFile cfg;
        // Written before the page exists. The two settings decide the wording only: the same two
        // folders are named in all three data rows, whatever the settings say.
        cfg.setConfirmExternalStorage(confirmExternal);
        cfg.setNewBigFolderSizeLimit(bigLimit, 500);

        PageSetup setup;
        setup.server.tree(alice)->makePath(QStringLiteral("Big"));
        setup.server.tree(alice)->makePath(QStringLiteral("Ext"));
        setup.setList(SyncJournalDb::SelectiveSyncUndecidedList, {QStringLiteral("Big/"), QStringLiteral("Ext/")});
        // A folder of another account never shows here.
        AccountStatePtr bob(new AccountState(makeAccount(setup.server, QStringLiteral("bob"), QStringLiteral("secret"))));
        Folder *other = setup.add(QStringLiteral("g"), bob.data());
        setup.setList(SyncJournalDb::SelectiveSyncUndecidedList, {QStringLiteral("Other/")}, other);

        setup.open();
        setup.page->show();
        QLabel *notice = setup.label("selectiveSyncNotification");
        QVERIFY(setup.child<QWidget>("bigFolderUi")->isVisible());
        // Rows not listed yet: plain names.
        QCOMPARE(notice->text(), prefix + QStringLiteral("Big, Ext"));

        QVERIFY(setup.listFolder());
        // With the rows listed, the names have become links. The target holds the path and, behind
        // the question mark, the folder's alias, so that the same path in two folders can be told
        // apart.
        QCOMPARE(plainText(notice), prefix + QStringLiteral("Big, Ext"));
        QVERIFY(notice->text().contains(QStringLiteral(" href=\"Ext?folder=f\">Ext</a>")));

        // A link selects its row.
        setup.list()->collapse(setup.model()->index(0));
        // Emitted by hand in place of a click. The folder was collapsed just before, so this also
        // shows that the parent row opens to bring the selected one into view.
        Q_EMIT notice->linkActivated(QStringLiteral("Ext?folder=f"));
        QCOMPARE(setup.list()->currentIndex(), setup.model()->indexForPath(setup.folder, QStringLiteral("Ext")));
        QVERIFY(setup.list()->isExpanded(setup.model()->index(0)));

        // The journal is changed past the page, so the page is told to read it again. With nothing
        // left undecided the whole notice goes, not just its text.
        setup.setList(SyncJournalDb::SelectiveSyncUndecidedList, {});
        QMetaObject::invokeMethod(setup.page.get(), "refreshSelectiveSyncStatus");
        QVERIFY(!setup.child<QWidget>("bigFolderUi")->isVisible());
    }

    void undecidedNameReachesTheLabelEscaped()
    {
        PageSetup setup;
        // A folder's name is outside data. The tags have to be readable in the shown text; taken
        // as markup they would leave a mere x in italics. The slash that ends the journal's path
        // is not shown.
        setup.setList(SyncJournalDb::SelectiveSyncUndecidedList, {QStringLiteral("<i>x</i>/")});
        setup.open();
        QVERIFY(plainText(setup.label("selectiveSyncNotification")).endsWith(QStringLiteral("<i>x</i>")));
    }

    // End-to-end encryption

    void encryptionBarWaitsForAConnectedServerOfferingIt()
    {
        PageSetup setup(false);
        E2eEndpoint endpoint(&setup.server);
        // The capabilities are taken over by hand, after the endpoint is in place. The account
        // starts disconnected, and the hidden bar has its text and action ready, so connecting
        // only has to show it.
        setup.account->setCapabilities(setup.server.capabilities().toVariantMap());
        setup.state->setState(AccountState::Disconnected);
        setup.open();
        setup.page->show();
        KMessageWidget *bar = setup.bar();
        QVERIFY(!bar->isVisible());
        QCOMPARE(bar->text(), QStringLiteral("This account supports end-to-end encryption"));
        QCOMPARE(actionTexts(bar), QStringList{QStringLiteral("Set up encryption")});
        setup.state->setState(AccountState::Connected);
        QVERIFY(bar->isVisible());

        // Without the capability the bar stays hidden.
        PageSetup plain(false);
        plain.open();
        plain.page->show();
        QVERIFY(!plain.bar()->isVisible());
    }

    void anotherDevicesKeyChangesTheText()
    {
        PageSetup setup(false);
        E2eEndpoint endpoint(&setup.server);
        // The keys have to be on the server before the page opens; otherwise it would meet a
        // server without keys and make the ordinary offer.
        setup.keysMadeOnAnotherDevice(endpoint);
        setup.account->setCapabilities(setup.server.capabilities().toVariantMap());
        setup.open();
        setup.page->show();
        QTRY_VERIFY(setup.bar()->text().contains(QStringLiteral("with another device")));
        QCOMPARE(actionTexts(setup.bar()), QStringList{QStringLiteral("Set up encryption")});
        // The longer text arrives while the bar is shown: all its lines show.
        QVERIFY(saveScreenshot(setup.page.get(), QStringLiteral("account-page-e2e-another-device")));
        checkTextShownWhole(setup.bar());
    }

    // A second device leaves the encrypted folder out until the mnemonic is entered: the bar
    // turns into a warning that says so, with the way to enter it, and shows its lines whole.
    void encryptedFoldersWaitingForTheMnemonicTurnTheBarIntoAWarning()
    {
        PageSetup setup;
        E2eEndpoint endpoint(&setup.server);
        setup.keysMadeOnAnotherDevice(endpoint);
        // An encrypted folder next to a plain one shows that the sync leaves out just the first.
        setup.server.tree(alice)->makePath(QStringLiteral("Secret"))->encrypted = true;
        setup.server.tree(alice)->makePath(QStringLiteral("Plain"));
        setup.account->setCapabilities(setup.server.capabilities().toVariantMap());
        setup.open();
        setup.page->show();
        KMessageWidget *bar = setup.bar();
        QTRY_VERIFY(bar->text().contains(QStringLiteral("with another device")));
        // Checked before the sync runs, so that the later change to a warning is known to come
        // from the folder that was left out.
        QCOMPARE(bar->messageType(), KMessageWidget::Information);

        QVERIFY(runFolder(setup.folder));
        // Leaving the encrypted folder out is no failure: the run ends in Success, and the list of
        // waiting folders in its result is what tells the page about it.
        QCOMPARE(setup.folder->syncResult().status(), SyncResult::Success);
        QVERIFY(QFileInfo(setup.folder->path() + QStringLiteral("Plain")).isDir());
        QVERIFY(!QFileInfo::exists(setup.folder->path() + QStringLiteral("Secret")));
        QVERIFY(!setup.folder->syncResult().encryptedFoldersAwaitingMnemonic().isEmpty());
        QTRY_COMPARE(bar->messageType(), KMessageWidget::Warning);
        QVERIFY2(bar->text().contains(QStringLiteral("Encrypted folders are not synced on this device: they wait for your mnemonic.")),
                 qPrintable(bar->text()));
        // The bar shows rich text, so the quotes around the name arrive escaped. The row's message
        // checked next is plain text and has them as they are.
        QVERIFY2(bar->text().contains(QStringLiteral("Not synced: &quot;Secret&quot;.")), qPrintable(bar->text()));
        // The folder's row warns too.
        QTRY_COMPARE(setup.model()->data(setup.model()->index(0), FolderStatusDelegate::InfoMessagesRole).toStringList(),
                     QStringList{QStringLiteral("Not synced until you enter your mnemonic: \"Secret\"")});
        QVERIFY(bar->text().contains(QStringLiteral("with another device")));
        QCOMPARE(actionTexts(bar), QStringList{QStringLiteral("Set up encryption")});
        QVERIFY(bar->isVisible());
        QVERIFY(saveScreenshot(setup.page.get(), QStringLiteral("account-page-e2e-waiting")));
        checkTextShownWhole(bar);

        // With the mnemonic known the bar no longer warns.
        E2eKeys::shared().install(setup.account);
        // The helper has put ready keys into the account. The slot is then called as the end of an
        // initialization would call it, and the bar is compared without waiting.
        QMetaObject::invokeMethod(setup.page.get(), "slotE2eEncryptionInitializationFinished", Q_ARG(bool, false));
        QCOMPARE(bar->messageType(), KMessageWidget::Positive);
        // A change of sync state makes the page look at its folders again. The text must stay as
        // it is, although no sync has run since the one that left the folder out.
        Q_EMIT FolderMan::instance()->folderSyncStateChange(setup.folder);
        QCOMPARE(bar->text(), QStringLiteral("End-to-end encryption has been enabled for this account"));
    }

    // A keychain that did not answer is named on the bar and the folder's row instead of the
    // mnemonic; once a later read gets the keys, the bar says encryption is on.
    void unansweredKeychainIsNamedNotTheMnemonic()
    {
        PageSetup setup;
        E2eEndpoint endpoint(&setup.server);
        // This test needs the keys in the keychain, so it makes them itself instead of using
        // keysMadeOnAnotherDevice(): certificate, private key and mnemonic are copied from this
        // account below.
        AccountPtr other = makeAccount(setup.server, alice, QStringLiteral("secret"));
        other->setCapabilities(setup.server.capabilities().toVariantMap());
        other->setE2eEncryptionKeysGenerationAllowed(true);
        QSignalSpy made(other->e2e(), &ClientSideEncryption::initializationFinished);
        other->e2e()->initialize(other);
        QTRY_VERIFY_WITH_TIMEOUT(!made.isEmpty(), 20000);
        // An entry is found by server address, user name with suffix, and account id. The keys
        // have to be stored under the setup's account, which is to read them, not under the one
        // that made them.
        const auto stored = [&setup](const char *suffix) {
            return AbstractCredentials::keychainKey(setup.account->url().toString(), alice + QLatin1String(suffix), setup.account->id());
        };
        const QString service = Theme::instance()->appName();
        setup.keychain.setValue(service, stored("_e2e-certificate"), other->e2e()->_certificate.toPem());
        setup.keychain.setValue(service, stored("_e2e-private"), other->e2e()->_privateKey);
        setup.keychain.setValue(service, stored("_e2e-mnemonic"), other->e2e()->_mnemonic.toUtf8());
        setup.server.tree(alice)->makePath(QStringLiteral("Secret"))->encrypted = true;
        setup.account->setCapabilities(setup.server.capabilities().toVariantMap());
        // The pause is a static setting and would outlast the test, so it is put back on leaving,
        // also when a failed check returns early. The shorter pause makes the second read come
        // soon.
        const auto restorePause = qScopeGuard([] { KeychainReadRetry::setFirstPause(std::chrono::milliseconds(Protocol::keychainUnansweredFirstRetryMsec)); });
        KeychainReadRetry::setFirstPause(std::chrono::milliseconds(50));

        setup.keychain.scriptError(KeychainJob::Read, KeychainJob::OtherError, QStringLiteral("Timeout was reached"));
        // Held before the page opens, so the read that is to fail gets its answer only when the
        // page is shown.
        setup.keychain.hold();
        setup.open();
        setup.page->show();
        setup.keychain.release();
        ClientSideEncryption *e2e = setup.account->e2e();
        QTRY_VERIFY(e2e->keychainUnanswered());
        setup.keychain.hold(); // the read again waits until the checks are done
        KMessageWidget *bar = setup.bar();
        QTRY_VERIFY2(bar->text().contains(ClientSideEncryption::keychainUnansweredText()), qPrintable(bar->text()));

        QVERIFY(runFolder(setup.folder));
        // The run's result says why the keys were missing, and the bar and the row take their
        // wording from the keychain case. A text about the mnemonic would send the user after the
        // wrong cause, hence the check that the word does not occur.
        QVERIFY(setup.folder->syncResult().keysAwaitKeychain());
        QTRY_COMPARE(bar->messageType(), KMessageWidget::Warning);
        QVERIFY2(bar->text().contains(QStringLiteral("Encrypted folders are not synced on this device: the keychain did not answer.")),
                 qPrintable(bar->text()));
        QVERIFY(!bar->text().contains(QStringLiteral("mnemonic")));
        QTRY_COMPARE(setup.model()->data(setup.model()->index(0), FolderStatusDelegate::InfoMessagesRole).toStringList(),
                     QStringList{QStringLiteral("Not synced until the keychain answers: \"Secret\"")});
        QVERIFY(saveScreenshot(setup.page.get(), QStringLiteral("account-page-e2e-keychain-unanswered")));
        checkTextShownWhole(bar);

        // Made before the release, as the second read, the change of the bar and the scheduling of
        // the folder all follow from that.
        LogCapture log;
        setup.keychain.release();
        QTRY_VERIFY(!e2e->_mnemonic.isEmpty());
        QVERIFY(!e2e->keychainUnanswered());
        QTRY_COMPARE(bar->messageType(), KMessageWidget::Positive);
        QCOMPARE(bar->text(), QStringLiteral("End-to-end encryption has been enabled for this account"));
        QVERIFY(log.count(QStringLiteral("Schedule folder ")) >= 1); // the folder that waited syncs now
    }

    void setUpShowsTheMnemonicOnceThenDisablingForgetsTheKeys()
    {
        PageSetup setup(false);
        E2eEndpoint endpoint(&setup.server);
        setup.account->setCapabilities(setup.server.capabilities().toVariantMap());
        ScriptedPrompt prompt;
        int mnemonicShown = 0;
        QString shownMnemonic;
        QString shownTitle;
        // The answer is registered before the page is used, because the dialog opens in the middle
        // of the set-up. It keeps what the dialog showed, so the text can be compared with the
        // account's mnemonic after the dialog has closed.
        prompt.answerDialog(QStringLiteral("mnemonic"), [&](QDialog &dialog) {
            ++mnemonicShown;
            shownMnemonic = dialog.findChild<QTextEdit *>(QStringLiteral("lineEdit"))->toPlainText();
            shownTitle = dialog.windowTitle();
            dialog.accept();
            return true;
        });
        setup.open();
        setup.page->show();
        KMessageWidget *bar = setup.bar();
        QTRY_VERIFY(bar->isVisible());

        LogCapture log;
        // Real keys are made here, hence the long wait. The dialog has been accepted by the time
        // the bar reports success, so the counter can be compared without waiting.
        barAction(bar, QStringLiteral("Set up encryption"))->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(bar->text(), QStringLiteral("End-to-end encryption has been enabled for this account"), 20000);
        QCOMPARE(mnemonicShown, 1);
        QCOMPARE(shownTitle, QStringLiteral("End-to-end encryption mnemonic"));
        QCOMPARE(shownMnemonic, setup.account->e2e()->_mnemonic);
        QTRY_COMPARE(actionTexts(bar), (QStringList{QStringLiteral("Disable encryption"), QStringLiteral("Display mnemonic")}));
        QCOMPARE(bar->messageType(), KMessageWidget::Positive);
        QVERIFY(!setup.account->askUserForMnemonic());
        // The mnemonic opens the encrypted files and must not turn up in a log. The capture began
        // before the click, so it covers the whole set-up.
        for (const QString &line : log.lines())
            QVERIFY(!line.contains(shownMnemonic));

        // "Display mnemonic" shows it again.
        barAction(bar, QStringLiteral("Display mnemonic"))->trigger();
        QCOMPARE(mnemonicShown, 2);

        // Cancel leaves everything as it was.
        barAction(bar, QStringLiteral("Disable encryption"))->trigger();
        // No answer is scripted for this question yet, and the result is that of a Cancel: the
        // question was asked, and the mnemonic is still there.
        QCOMPARE(prompt.asked().last(), QStringLiteral("disable-encryption"));
        QVERIFY(!setup.account->e2e()->_mnemonic.isEmpty());

        // An encrypted folder's files go with the keys.
        Folder *folder = setup.add(QStringLiteral("f"));
        // A record in the journal is enough to make the folder count as encrypted, so nothing has
        // to be encrypted or synced for real. Its path has no slash at the end; the block list
        // entry expected at the end of the test has one.
        SyncJournalFileRecord record;
        record._path = "Secret";
        record._type = FsWalkEnums::ItemTypeDirectory;
        record._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::Encrypted;
        record._fileId = "id";
        record._etag = "e";
        QVERIFY(folder->journalDb()->setFileRecord(record));

        // Scripted only now, so the same click that changed nothing before goes through this time.
        prompt.answer(QStringLiteral("disable-encryption"), QStringLiteral("OK"));
        barAction(bar, QStringLiteral("Disable encryption"))->trigger();
        QTRY_COMPARE(actionTexts(bar), QStringList{QStringLiteral("Set up encryption")});
        QCOMPARE(bar->text(), QStringLiteral("This account supports end-to-end encryption"));
        QVERIFY(bar->isVisible());
        QVERIFY(setup.account->e2e()->_mnemonic.isEmpty());
        // The next sync removes them.
        QTRY_COMPARE(setup.getList(SyncJournalDb::SelectiveSyncBlockList, folder), QStringList{QStringLiteral("Secret/")});
    }

    void encryptRefusals_data()
    {
        // Each row prepares one reason to refuse and names the box it has to bring up. A hidden
        // file gets the same box as a visible one, but only in a folder that does not ignore
        // hidden files.
        QTest::addColumn<QString>("why");
        QTest::addColumn<QString>("box");
        QTest::newRow("last sync failed") << "failed" << "encrypt-wait-for-sync";
        QTest::newRow("not set up") << "no keys" << "encrypt-set-up-first";
        QTest::newRow("contents") << "file" << "encrypt-folder-not-empty";
        QTest::newRow("hidden contents kept") << "hidden" << "encrypt-folder-not-empty";
    }
    void encryptRefusals()
    {
        QFETCH(QString, why);
        QFETCH(QString, box);
        PageSetup setup;
        setup.server.tree(alice)->makePath(QStringLiteral("A"));
        ScriptedPrompt prompt;
        setup.open();
        QVERIFY(runFolder(setup.folder));
        QCOMPARE(setup.folder->syncResult().status(), SyncResult::Success);
        // The keys are there in all cases but the one about missing keys, so that the other
        // refusals cannot come from that cause.
        if (why != QLatin1String("no keys"))
            E2eKeys::shared().install(setup.account);
        if (why == QLatin1String("failed")) {
            // The sync above has succeeded. Setting the state afterwards is enough to have a
            // failed last run, without making the server fail.
            setup.folder->setSyncState(SyncResult::Error);
        } else if (why == QLatin1String("file")) {
            // Written after the sync, so neither the journal nor the server knows the file. The
            // refusal can rest only on a look at the local directory.
            writeFile(setup.folder->path() + QStringLiteral("A/file.txt"));
        } else if (why == QLatin1String("hidden")) {
            writeFile(setup.folder->path() + QStringLiteral("A/.hidden"));
            setup.folder->setIgnoreHiddenFiles(false);
        }
        QVERIFY(setup.listFolder());
        auto *info = setup.model()->infoForIndex(setup.model()->indexForPath(setup.folder, QStringLiteral("A")));
        QVERIFY(info);
        // Drops the requests of the sync and the listing, so the loop at the end sees just what
        // the refused action sent. The wait of 50 ms before it gives a request that should not
        // exist the time to arrive.
        setup.server.clearRequests();
        QMetaObject::invokeMethod(setup.page.get(), "slotMarkSubfolderEncrypted", Q_ARG(SKV::FolderStatusModel::SubFolderInfo *, info));
        QCOMPARE(prompt.asked(), QStringList{box});
        QTest::qWait(50);
        for (const HttpRequest &request : setup.server.requests())
            QVERIFY2(!request.path.contains(QLatin1String("end_to_end_encryption")), qPrintable(request.path));
    }

    void encryptingAnEmptyFolder_data()
    {
        QTest::addColumn<bool>("fails");
        QTest::addColumn<bool>("fromMenu");
        QTest::newRow("success") << false << false;
        QTest::newRow("server error") << true << false;
        // The rows are listed anew while the menu is open: the action finds the row as it is now.
        QTest::newRow("menu open while listed again") << false << true;
    }
    void encryptingAnEmptyFolder()
    {
        QFETCH(bool, fails);
        QFETCH(bool, fromMenu);
        PageSetup setup;
        E2eEndpoint endpoint(&setup.server);
        setup.server.tree(alice)->makePath(QStringLiteral("A"));
        setup.account->setCapabilities(setup.server.capabilities().toVariantMap());
        ScriptedPrompt prompt;
        E2eKeys::shared().install(setup.account);
        setup.open();
        QVERIFY(runFolder(setup.folder));
        // Hidden entries of a folder that ignores them do not count.
        writeFile(setup.folder->path() + QStringLiteral("A/.hidden"));
        QVERIFY(setup.listFolder());
        const QModelIndex a = setup.model()->indexForPath(setup.folder, QStringLiteral("A"));
        // Belongs to the present listing of the rows. It serves the direct call below, before
        // anything is listed again; the menu case replaces the rows and does not use it from then
        // on.
        auto *info = setup.model()->infoForIndex(a);
        QVERIFY(info && !info->isEncrypted());
        if (fails) {
            ServerFault fault;
            fault.method = "PUT";
            // The server takes the folder by its file id in this path, so the fault hits the
            // marking of A and leaves the other requests alone.
            fault.path = QLatin1String(E2eEndpoint::basePath) + QStringLiteral("encrypted/") + QString::fromLatin1(info->_fileId);
            fault.status = 500;
            setup.server.addFault(fault);
        }
        if (fromMenu) {
            setup.subfolderMenu(QStringLiteral("A"), [&](QMenu *menu) {
                setup.model()->resetAndFetch(setup.model()->index(0));
                QVERIFY(setup.listFolder());
                menuAction(menu, QStringLiteral("Encrypt"))->trigger();
            });
        } else {
            QMetaObject::invokeMethod(setup.page.get(), "slotMarkSubfolderEncrypted", Q_ARG(SKV::FolderStatusModel::SubFolderInfo *, info));
        }
        if (fails) {
            // The call has returned long before the server's answer, so the box is waited for. Its
            // text must not be empty, as the server's refusal has to be explained to the user.
            QTRY_COMPARE(prompt.asked(), QStringList{QStringLiteral("encrypt-folder-error")});
            QCOMPARE(prompt.lastMessage().title, QStringLiteral("Warning"));
            QVERIFY(!prompt.lastMessage().text.isEmpty());
        } else {
            // The row is listed again, now with its lock.
            QTRY_VERIFY_WITH_TIMEOUT(setup.model()->indexForPath(setup.folder, QStringLiteral("A")).isValid()
                                         && setup.model()->infoForIndex(setup.model()->indexForPath(setup.folder, QStringLiteral("A")))->isEncrypted(),
                                     10000);
            QVERIFY(prompt.asked().isEmpty());
        }
        // The job is a child of the page and has to go after success and failure alike, so that
        // none piles up there. The wait also keeps the page from being destroyed under a running
        // job.
        QTRY_VERIFY(setup.page->findChildren<EncryptFolderJob *>().isEmpty());
    }

    void readyEncryptionUnblocksEveryFolder()
    {
        PageSetup setup;
        Folder *second = setup.add(QStringLiteral("g"));
        for (Folder *folder : {setup.folder, second}) {
            // "E/" is on both lists and "Keep/" on the ordinary one alone. When encryption is
            // ready, the first has to leave both lists and the second has to stay.
            setup.setList(SyncJournalDb::SelectiveSyncBlockList, {QStringLiteral("E/"), QStringLiteral("Keep/")}, folder);
            setup.setList(SyncJournalDb::SelectiveSyncEncryptedBlockList, {QStringLiteral("E/")}, folder);
        }
        setup.open();
        // The first folder's sync hangs on its listing.
        ServerFault hang;
        // One folder is busy and the other idle, so both ways are seen: the idle one is changed at
        // once, the busy one only after its run has ended.
        hang.method = "PROPFIND";
        hang.path = QStringLiteral("/remote.php/dav/files/alice");
        hang.delivery.mode = ReplyDelivery::Mode::NoReply;
        setup.server.addFault(hang);
        setup.folder->startSync();
        QTRY_VERIFY(setup.folder->isSyncRunning());
        // Connected before the signal below stops the run, so its end cannot be missed.
        int finished = 0;
        connect(setup.folder, &Folder::syncFinished, this, [&finished] { ++finished; });

        LogCapture log;
        E2eKeys::shared().install(setup.account);
        // Stands for the end of a real set-up, with keys put in place by the helper. The idle
        // folder is compared straight after it, without waiting.
        Q_EMIT setup.account->e2e()->initializationFinished(false);
        QCOMPARE(setup.getList(SyncJournalDb::SelectiveSyncBlockList, second), QStringList{QStringLiteral("Keep/")});
        QVERIFY(setup.getList(SyncJournalDb::SelectiveSyncEncryptedBlockList, second).isEmpty());
        // The busy one waits for its stopped sync; a second change meanwhile is refused.
        QCOMPARE(setup.getList(SyncJournalDb::SelectiveSyncEncryptedBlockList), QStringList{QStringLiteral("E/")});
        // A second request to stop the same run is turned away, and the log line is how the test
        // sees that. The first request stays the one that is carried out when the run ends.
        QMetaObject::invokeMethod(setup.page.get(), "folderTerminateSyncAndUpdateBlackList",
                                  Q_ARG(QStringList, {}), Q_ARG(SKV::Folder *, setup.folder), Q_ARG(QStringList, {}));
        QCOMPARE(log.count(QStringLiteral("is already terminating the sync.")), 1);
        setup.server.clearFaults();
        // The folder reports its end a moment after the engine's.
        QVERIFY(QTest::qWaitFor([&] {
            setup.clock.advance(Folder::finishedDelay);
            return finished == 1;
        }, 5000));
        // The same result as for the idle folder, only later: the encrypted entry has left both
        // lists and the other one is still blocked.
        QCOMPARE(setup.getList(SyncJournalDb::SelectiveSyncBlockList), QStringList{QStringLiteral("Keep/")});
        QVERIFY(setup.getList(SyncJournalDb::SelectiveSyncEncryptedBlockList).isEmpty());
    }

    // Folder actions

    void folderMenu_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QStringList>("items");
        // The labels are named once, so a row reads as the menu from top to bottom; a leading
        // exclamation mark stands for a disabled entry, see menuItems(). The choice of what to
        // sync is missing where the row is expanded or uses virtual files.
        const QString open = QStringLiteral("Open folder"), ignored = QStringLiteral("Edit Ignored Files"),
                      create = QStringLiteral("Create new folder"), choose = QStringLiteral("Choose what to sync"),
                      force = QStringLiteral("Force sync now"), pause = QStringLiteral("Pause sync"),
                      remove = QStringLiteral("Remove folder sync connection");
        QTest::newRow("idle") << "idle" << QStringList{open, ignored, create, choose, force, pause, remove};
        QTest::newRow("paused") << "paused" << QStringList{open, ignored, create, choose, QStringLiteral("Resume sync"), remove};
        QTest::newRow("running") << "running" << QStringList{open, ignored, create, choose, QStringLiteral("Restart sync"), pause, remove};
        QTest::newRow("expanded") << "expanded" << QStringList{open, ignored, create, force, pause, remove};
        QTest::newRow("disconnected") << "disconnected"
                                      << QStringList{open, ignored, create, QLatin1Char('!') + choose, QLatin1Char('!') + force, pause, remove};
        QTest::newRow("no local folder") << "gone" << QStringList{open, ignored, QLatin1Char('!') + create, choose, force, pause, remove};
        QTest::newRow("virtual files") << "vfs"
                                       << QStringList{open, ignored, create, force, pause, remove, QStringLiteral("Availability"),
                                                      QStringLiteral("Disable virtual file support …")};
        QTest::newRow("experimental options") << "experimental"
                                              << QStringList{open, ignored, create, choose, force, pause, remove,
                                                             QStringLiteral("Enable virtual file support (experimental) …")};
    }
    void folderMenu()
    {
        QFETCH(QString, situation);
        QFETCH(QStringList, items);
        SuffixPluginFolder plugins(QStringLiteral(vfs_suffix_FILE));
        if (situation == QLatin1String("experimental")) {
            // Has to be in the config file before the menu is built. init() removes the file again
            // before the next data row.
            QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
            settings.setValue(QStringLiteral("showExperimentalOptions"), true);
        }
        PageSetup setup(false);
        setup.server.tree(alice)->makePath(QStringLiteral("A"));
        // Added here and not by PageSetup, whose constructor adds a folder without virtual files;
        // the mode is part of the definition a folder is added with.
        setup.folder = setup.add(QStringLiteral("f"), nullptr, situation == QLatin1String("vfs") ? Vfs::WithSuffix : Vfs::Off);
        setup.open();
        setup.page->show();
        setup.list()->collapse(setup.model()->index(0)); // a page with one folder opens it
        if (situation == QLatin1String("paused"))
            setup.folder->setSyncPaused(true);
        else if (situation == QLatin1String("running"))
            setup.hangSync();
        else if (situation == QLatin1String("expanded"))
            QVERIFY(setup.listFolder());
        else if (situation == QLatin1String("disconnected"))
            setup.state->setState(AccountState::SignedOut);
        else if (situation == QLatin1String("gone"))
            QVERIFY(QDir(setup.folder->path()).removeRecursively());

        // The situation is confirmed right before the menu opens. An account that had connected
        // again, or a directory that had come back, would give the entries of another row.
        if (situation == QLatin1String("disconnected"))
            QCOMPARE(setup.state->state(), AccountState::SignedOut);
        if (situation == QLatin1String("gone"))
            QVERIFY(!QFileInfo::exists(setup.folder->path()));
        QMenu *menu = setup.folderMenu();
        QVERIFY(menu);
        QVERIFY(menu->isVisible());
        QCOMPARE(menuItems(menu), items);
        if (situation == QLatin1String("vfs")) {
            // The entries of this submenu do not show in the list above, where the submenu appears
            // by its title alone.
            QCOMPARE(menuItems(menuAction(menu, QStringLiteral("Availability"))->menu()),
                     (QStringList{QStringLiteral("Make always available locally"), QStringLiteral("Free up local space")}));
        }
        if (situation == QLatin1String("idle")) {
            QVERIFY(saveScreenshot(menu, QStringLiteral("folder-menu")));
            menu->close();
            // A closed menu is deleted a little later. It has to be gone before the checks that
            // follow, as they look for a menu under the list and would find the old one.
            QTRY_VERIFY(!setup.list()->findChild<QMenu *>());
            // Neither empty space nor the add row opens a menu.
            QMetaObject::invokeMethod(setup.page.get(), "slotCustomContextMenuRequested",
                                      Q_ARG(QPoint, setup.list()->visualRect(setup.model()->index(1)).center()));
            QMetaObject::invokeMethod(setup.page.get(), "slotCustomContextMenuRequested", Q_ARG(QPoint, QPoint(5, 500)));
            QVERIFY(!setup.list()->findChild<QMenu *>());
        }
        setup.server.clearFaults();
    }

    void subfolderMenu()
    {
        SuffixPluginFolder plugins(QStringLiteral(vfs_suffix_FILE));
        // Both kinds of folder share this test because their menus differ in one entry,
        // "Availability"; the rest has to be the same.
        for (const bool virtualFiles : {false, true}) {
            PageSetup setup(false);
            E2eEndpoint endpoint(&setup.server);
            setup.account->setCapabilities(setup.server.capabilities().toVariantMap());
            setup.server.tree(alice)->makePath(QStringLiteral("A"));
            setup.server.tree(alice)->makePath(QStringLiteral("B"));
            setup.folder = setup.add(QStringLiteral("f"), nullptr, virtualFiles ? Vfs::WithSuffix : Vfs::Off);
            // A exists on disk and B on the server alone. The two menus show the difference:
            // opening B and making a folder in it are disabled, as both need the local directory.
            QDir(setup.folder->path()).mkdir(QStringLiteral("A"));
            // The key holder's end lists the rows again: wait for it first.
            QSignalSpy keysLoaded(setup.account->e2e(), &ClientSideEncryption::initializationFinished);
            setup.open();
            setup.page->show();
            QTRY_VERIFY_WITH_TIMEOUT(!keysLoaded.isEmpty(), 20000);
            QVERIFY(setup.listFolder());

            // The lambdas only collect the entries, and the comparison comes after the menus are
            // closed. There a failure ends the test; inside a lambda it would leave just the
            // lambda.
            QStringList present, absent;
            setup.subfolderMenu(QStringLiteral("A"), [&](QMenu *menu) {
                present = menuItems(menu);
                if (!virtualFiles)
                    saveScreenshot(menu, QStringLiteral("subfolder-menu"));
            });
            setup.subfolderMenu(QStringLiteral("B"), [&](QMenu *menu) { absent = menuItems(menu); });
            QStringList expected{QStringLiteral("Open folder"), QStringLiteral("Encrypt"), QStringLiteral("Edit Ignored Files"),
                                 QStringLiteral("Create new folder")};
            if (virtualFiles)
                expected << QStringLiteral("Availability");
            QCOMPARE(present, expected);
            expected[0] = QStringLiteral("!Open folder");
            expected[3] = QStringLiteral("!Create new folder");
            QCOMPARE(absent, expected);

            // No "Encrypt" for an encrypted row.
            setup.model()->infoForIndex(setup.model()->indexForPath(setup.folder, QStringLiteral("A")))->_isEncrypted = true;
            // The flag was set on the row in the model, without a round to the server. The menu is
            // built anew when it opens and so has to follow it.
            setup.subfolderMenu(QStringLiteral("A"), [&](QMenu *menu) { present = menuItems(menu); });
            QVERIFY(!present.contains(QStringLiteral("Encrypt")));
        }
    }

    void clicksOnAFolderRow()
    {
        PageSetup setup;
        setup.server.tree(alice)->makePath(QStringLiteral("A"));
        setup.open();
        setup.page->show();
        QVERIFY(QTest::qWaitForWindowExposed(setup.page.get()));
        FolderStatusView *list = setup.list();
        const QModelIndex row = setup.model()->index(0);
        // The slot is told the row but not the spot, so the mouse pointer is moved there before
        // the call.
        const auto clickAt = [&](const QPoint &viewportPoint) {
            QCursor::setPos(list->viewport()->mapToGlobal(viewportPoint));
            QMetaObject::invokeMethod(setup.page.get(), "slotFolderListClicked", Q_ARG(QModelIndex, row));
        };
        const QRect rect = list->visualRect(row);
        // Read and not assumed, because a page with a single folder may have opened the row by
        // itself. The click has to turn round whatever it finds.
        const bool expanded = list->isExpanded(row);
        clickAt(rect.topLeft() + QPoint(60, 10));
        QCOMPARE(list->isExpanded(row), !expanded);
        // The rectangle is asked for again, since the first click has opened or closed the row and
        // may have moved things. On the options button a click brings the menu instead of toggling
        // the row.
        clickAt(FolderStatusDelegate::optionsButtonRect(list->visualRect(row), setup.page->layoutDirection()).center());
        QVERIFY(list->findChild<QMenu *>());
    }

    void clicksOnTheAddRow()
    {
        PageSetup setup(false);
        setup.open();
        setup.page->show();
        QVERIFY(QTest::qWaitForWindowExposed(setup.page.get()));
        FolderStatusView *list = setup.list();
        const QModelIndex addRow = setup.model()->index(0);
        const QRect rect = list->visualRect(addRow);
        // The row runs across the list, but its button is only as large as the delegate's size
        // hint, counted from the row's top left corner. The first click lands at the far right of
        // the row and so beside the button.
        const QRect button(rect.topLeft(), list->itemDelegate()->sizeHint(QStyleOptionViewItem(), addRow));
        const auto clickAt = [&](const QPoint &viewportPoint) {
            QCursor::setPos(list->viewport()->mapToGlobal(viewportPoint));
            QMetaObject::invokeMethod(setup.page.get(), "slotFolderListClicked", Q_ARG(QModelIndex, addRow));
        };

        // Outside the button nothing happens.
        clickAt(QPoint(rect.right() - 2, rect.center().y()));
        QVERIFY(!setup.page->findChild<FolderWizard *>());

        // Signed out, the same click brings a tool tip in place of the wizard. The check for the
        // missing wizard comes first; the tip may take a moment and is waited for.
        setup.state->setState(AccountState::SignedOut);
        clickAt(button.center());
        QVERIFY(!setup.page->findChild<FolderWizard *>());
        QTRY_COMPARE(QToolTip::text(), QStringLiteral("You need to be connected to add a folder"));

        setup.state->setState(AccountState::Connected);
        clickAt(button.center());
        auto *wizard = setup.page->findChild<FolderWizard *>();
        QVERIFY(wizard);
        QVERIFY(wizard->isVisible());
        QVERIFY(!setup.manager->isSyncEnabled()); // while the wizard is open
        // Turning the wizard down has to switch syncing on again, or all folders would stay idle
        // after a mere look at it.
        wizard->reject();
        QVERIFY(setup.manager->isSyncEnabled());
    }

    void addingAFolder_data()
    {
        QTest::addColumn<bool>("canCreate");
        QTest::newRow("made with its parents") << true;
        QTest::newRow("cannot be made") << false;
    }
    void addingAFolder()
    {
        QFETCH(bool, canCreate);
        PageSetup setup(false);
        ScriptedPrompt prompt;
        // The new folder is to appear in the GTK bookmarks, read at the end. The directory is made
        // and an old file is removed, so an entry found there comes from this run.
        QVERIFY(QDir().mkpath(QDir::homePath() + QStringLiteral("/.config/gtk-3.0")));
        QFile::remove(QDir::homePath() + QStringLiteral("/.config/gtk-3.0/bookmarks"));
        // A plain file where a directory would have to be. Nothing can be made below it, not even
        // by root, for whom missing permissions would be no obstacle.
        QFile blocker(setup.dir.filePath(QStringLiteral("file")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const QString local = canCreate ? setup.dir.filePath(QStringLiteral("new/deep")) : setup.dir.filePath(QStringLiteral("file/deep"));
        setup.open();
        QSignalSpy changed(setup.page.get(), &AccountSettings::folderChanged);

        // This wizard is not shown. Its answers are set as a field and as properties, and its
        // acceptance is emitted by hand, which leaves the pages of the wizard out of the test.
        FolderWizard wizard(setup.account, setup.page.get());
        wizard.setField(QStringLiteral("sourceFolder"), local);
        wizard.setProperty("targetPath", QStringLiteral("/Remote"));
        wizard.setProperty("selectiveSyncBlackList", QStringList{QStringLiteral("Big/")});
        wizard.setProperty("useVirtualFiles", false);
        // The connection is made by name, which also works for a slot that is not public.
        connect(&wizard, SIGNAL(accepted()), setup.page.get(), SLOT(slotFolderWizardAccepted()));
        // Syncing is off while a wizard from the page is open. The test brings that about itself,
        // so it can see that both outcomes switch it on again.
        setup.manager->setSyncEnabled(false);
        Q_EMIT wizard.accepted();

        QVERIFY(setup.manager->isSyncEnabled());
        if (!canCreate) {
            // A directory that cannot be made leaves no traces: there is no folder in the manager
            // and no change is signalled, just the box. The checks after the return need a folder.
            QCOMPARE(prompt.asked(), QStringList{QStringLiteral("folder-creation-failed")});
            QCOMPARE(prompt.lastMessage().title, QStringLiteral("Folder creation failed"));
            QVERIFY(setup.manager->map().isEmpty());
            QVERIFY(changed.isEmpty());
            return;
        }
        QVERIFY(QFileInfo(local).isDir());
        QCOMPARE(setup.manager->map().size(), 1);
        Folder *folder = setup.manager->map().first();
        QCOMPARE(folder->remotePath(), QStringLiteral("/Remote"));
        setup.folder = folder;
        // What was ruled out in the wizard reaches the journal's block list as it was given. The
        // allow list gets the root, written as a single slash.
        QCOMPARE(setup.getList(SyncJournalDb::SelectiveSyncBlockList), QStringList{QStringLiteral("Big/")});
        QCOMPARE(setup.getList(SyncJournalDb::SelectiveSyncAllowList), QStringList{QStringLiteral("/")});
        QCOMPARE(changed.size(), 1);
        QFile bookmarks(QDir::homePath() + QStringLiteral("/.config/gtk-3.0/bookmarks"));
        QVERIFY(bookmarks.open(QIODevice::ReadOnly));
        QVERIFY(bookmarks.readAll().contains(QUrl::fromLocalFile(folder->path()).toEncoded()));
    }

    void rejectingTheWizardTurnsSyncingBackOn()
    {
        PageSetup setup(false);
        setup.open();
        // Puts syncing in the state it has while a wizard is open; otherwise the check would pass
        // without the slot doing anything.
        setup.manager->setSyncEnabled(false);
        QMetaObject::invokeMethod(setup.page.get(), "slotFolderWizardRejected");
        QVERIFY(setup.manager->isSyncEnabled());
    }

    void syncingResumesWhenTheWizardGoesUnanswered()
    {
        // The account goes while its add-folder wizard is open: the page and the wizard go with it.
        PageSetup setup(false);
        setup.open();
        QMetaObject::invokeMethod(setup.page.get(), "slotAddFolder");
        QVERIFY(setup.page->findChild<FolderWizard *>());
        QVERIFY(!setup.manager->isSyncEnabled());
        // Destroying the page takes the wizard along with neither an acceptance nor a rejection.
        // Syncing has to come back all the same, or the other accounts would stay idle as well.
        setup.page.reset();
        QVERIFY(setup.manager->isSyncEnabled());
    }

    void removingAFolderKeepsItsFiles_data()
    {
        QTest::addColumn<QString>("button");
        QTest::newRow("remove") << "Remove Folder Sync Connection";
        QTest::newRow("cancel") << "Cancel";
    }
    void removingAFolderKeepsItsFiles()
    {
        QFETCH(QString, button);
        const bool remove = button != QLatin1String("Cancel");
        PageSetup setup;
        ScriptedPrompt prompt;
        // One synced file gives the folder contents and a journal on disk, so the test can see
        // what a removal keeps and what it deletes.
        setup.writeRemote(QStringLiteral("kept.txt"));
        QVERIFY(runFolder(setup.folder));
        QVERIFY(QFile::exists(setup.folder->path() + QStringLiteral("kept.txt")));
        // Both paths are copied now, because the folder object must not be used any more once it
        // has been removed.
        const QString path = setup.folder->path();
        const QString journal = setup.folder->journalDb()->databaseFilePath();

        setup.open();
        setup.list()->setCurrentIndex(setup.model()->index(0));
        QSignalSpy changed(setup.page.get(), &AccountSettings::folderChanged);
        prompt.answer(QStringLiteral("remove-folder-question"), button);
        QMetaObject::invokeMethod(setup.page.get(), "slotRemoveCurrentFolder");
        QCOMPARE(prompt.lastMessage().title, QStringLiteral("Confirm Folder Sync Connection Removal"));
        // For a cancel the expected 0 is there from the start, so this wait ends at once. The 20
        // ms after it give a removal that should not happen the time to show.
        QTRY_COMPARE(changed.size(), remove ? 1 : 0);
        QTest::qWait(20);
        QCOMPARE(setup.manager->map().isEmpty(), remove);
        QCOMPARE(QFile::exists(journal), !remove);
        QVERIFY(QFile::exists(path + QStringLiteral("kept.txt")));
        QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
        // The folder's settings go with it. The keys are joined to one string, so the group is
        // found at whatever depth it stands.
        QCOMPARE(settings.allKeys().join(QLatin1Char(' ')).contains(QStringLiteral("Folders/f/")), !remove);
        // The model counts the row for adding a folder too: 2 rows with the folder, 1 without.
        QCOMPARE(setup.model()->rowCount(), remove ? 1 : 2);
    }

    void removeQuestionScreenshot()
    {
        PageSetup setup;
        ScreenshotPrompt prompt;
        // Cancel keeps the folder, so the question can be pictured without changing anything,
        // which the last check confirms.
        prompt.answer(QStringLiteral("Cancel"));
        setup.open();
        setup.list()->setCurrentIndex(setup.model()->index(0));
        QMetaObject::invokeMethod(setup.page.get(), "slotRemoveCurrentFolder");
        QTRY_VERIFY(prompt.lastSaved());
        QCOMPARE(setup.manager->map().size(), 1);
    }

    void pausingABusyFolderAsks_data()
    {
        QTest::addColumn<QString>("button");
        QTest::newRow("yes") << "Yes";
        QTest::newRow("no") << "No";
    }
    void pausingABusyFolderAsks()
    {
        QFETCH(QString, button);
        PageSetup setup;
        ScriptedPrompt prompt;
        setup.open();
        setup.list()->setCurrentIndex(setup.model()->index(0));
        // The question is about a sync under way, so the run has to have started before the slot
        // is called. The hanging listing keeps it from ending by itself meanwhile.
        setup.hangSync();
        prompt.answer(QStringLiteral("sync-running"), button);
        QMetaObject::invokeMethod(setup.page.get(), "slotEnableCurrentFolder", Q_ARG(bool, false));
        QCOMPARE(prompt.asked(), QStringList{QStringLiteral("sync-running")});
        // The answer comes in later through the event loop, so right after the call nothing is
        // paused yet. In the No case the 20 ms let it arrive before the folder is looked at.
        QVERIFY(!setup.folder->syncPaused());
        if (button == QLatin1String("Yes")) {
            QTRY_VERIFY(setup.folder->syncPaused());
            QVERIFY(setup.model()->data(setup.model()->index(0), FolderStatusDelegate::PausedRole).toBool());
            QTRY_VERIFY(!setup.folder->isSyncRunning());
        } else {
            QTest::qWait(20);
            QVERIFY(!setup.folder->syncPaused());
            QVERIFY(setup.folder->isSyncRunning());
        }
        setup.server.clearFaults();

        // An idle folder resumes at once.
        if (setup.folder->syncPaused()) {
            // The argument is the same as in the first call, and yet the folder resumes: the slot
            // turns the folder's present state round.
            QMetaObject::invokeMethod(setup.page.get(), "slotEnableCurrentFolder", Q_ARG(bool, false));
            QVERIFY(!setup.folder->syncPaused());
        }
    }

    void syncShortcuts()
    {
        PageSetup setup;
        setup.server.tree(alice)->makePath(QStringLiteral("A"));
        // Brings A into the journal with a real etag, which the last part needs in order to see it
        // replaced.
        QVERIFY(runFolder(setup.folder));
        setup.open();
        setup.page->show();
        QVERIFY(setup.listFolder());
        QVERIFY(setup.manager->scheduleQueue().isEmpty());

        // A subfolder row has no alias: nothing is queued.
        setup.list()->setCurrentIndex(setup.model()->indexForPath(setup.folder, QStringLiteral("A")));
        QTest::keyClick(setup.page.get(), Qt::Key_F6);
        QVERIFY(setup.manager->scheduleQueue().isEmpty());

        setup.list()->setCurrentIndex(setup.model()->index(0));
        QTest::keyClick(setup.page.get(), Qt::Key_F6);
        QCOMPARE(setup.manager->scheduleQueue().size(), 1);

        SyncJournalFileRecord record;
        QVERIFY(setup.folder->journalDb()->getFileRecord(QByteArray("A"), &record) && record.isValid());
        QVERIFY(record._etag != "_invalid_");
        // A failed file is passed over for a time by later syncs. One such entry is put into the
        // journal here; a forced sync has to drop it, so that the file is tried again at once.
        SyncJournalErrorBlacklistRecord failure;
        failure._file = QStringLiteral("A/broken.txt");
        failure._errorString = QStringLiteral("refused");
        failure._retryCount = 1;
        failure._lastTryTime = 1700000000;
        failure._ignoreDuration = 3600;
        setup.folder->journalDb()->setErrorBlacklistEntry(failure);
        QCOMPARE(setup.folder->journalDb()->errorBlackListEntryCount(), 1);
        // With Ctrl the sync is forced. It empties the error list and also marks the stored etag
        // of A as invalid, so the folder no longer matches the server's etag and is looked at
        // again.
        QTest::keyClick(setup.page.get(), Qt::Key_F6, Qt::ControlModifier);
        QCOMPARE(setup.folder->journalDb()->errorBlackListEntryCount(), 0);
        QVERIFY(setup.folder->journalDb()->getFileRecord(QByteArray("A"), &record));
        QCOMPARE(record._etag, QByteArray("_invalid_"));
    }

    void enablingVirtualFiles_data()
    {
        QTest::addColumn<bool>("busy");
        QTest::newRow("idle") << false;
        QTest::newRow("during a sync") << true;
    }
    void enablingVirtualFiles()
    {
        QFETCH(bool, busy);
        SuffixPluginFolder plugins(QStringLiteral(vfs_suffix_FILE));
        PageSetup setup;
        ScriptedPrompt prompt;
        prompt.answer(QStringLiteral("experimental-vfs"), QStringLiteral("Enable experimental placeholder mode"));
        setup.server.tree(alice)->makePath(QStringLiteral("A/B"));
        // A folder and one inside it are blocked. Both are expected to become online-only, so each
        // path is looked up among the pin states below.
        setup.setList(SyncJournalDb::SelectiveSyncBlockList, {QStringLiteral("A/"), QStringLiteral("A/B/")});
        setup.open();
        setup.list()->setCurrentIndex(setup.model()->index(0));
        int finished = 0;
        connect(setup.folder, &Folder::syncFinished, this, [&finished] { ++finished; });
        if (busy)
            setup.hangSync();

        QMetaObject::invokeMethod(setup.page.get(), "slotEnableVfsCurrentFolder");
        QTRY_COMPARE(prompt.asked(), QStringList{QStringLiteral("experimental-vfs")});
        if (busy) {
            // The folder keeps its mode until the running sync has ended: the sync is stopped and
            // the switch waits for its report. Selective sync is no longer offered in between,
            // although virtual files are still off.
            QTRY_VERIFY(!setup.folder->isSyncRunning());
            QVERIFY(!setup.folder->virtualFilesEnabled()); // pending
            QVERIFY(!setup.folder->supportsSelectiveSync());
            setup.server.clearFaults();
            QVERIFY(setup.waitForSyncFinished(&finished));
        }
        QTRY_VERIFY(setup.folder->virtualFilesEnabled());
        QVERIFY(setup.getList(SyncJournalDb::SelectiveSyncBlockList).isEmpty());
        // What was blocked is now kept as online-only, and the block list is empty. The root gets
        // Unspecified, so the rest of the folder is not declared online-only along with the two.
        QCOMPARE(pinOf(setup.folder->vfs(), QStringLiteral("A/")), PinState::OnlineOnly);
        QCOMPARE(pinOf(setup.folder->vfs(), QStringLiteral("A/B/")), PinState::OnlineOnly);
        QCOMPARE(pinOf(setup.folder->vfs(), QString()), PinState::Unspecified);
        QVERIFY(!setup.child<QWidget>("selectiveSyncStatus")->isVisible());
        if (busy) {
            // Runs once: a later end of sync changes nothing.
            setup.setList(SyncJournalDb::SelectiveSyncBlockList, {QStringLiteral("C/")});
            // Emitted by hand as a later sync would do. If the handler from the switch were still
            // connected, it would empty the list once more and "C/" would be lost.
            Q_EMIT setup.folder->syncFinished(SyncResult());
            QCOMPARE(setup.getList(SyncJournalDb::SelectiveSyncBlockList), QStringList{QStringLiteral("C/")});
        }
    }

    void disablingVirtualFiles()
    {
        SuffixPluginFolder plugins(QStringLiteral(vfs_suffix_FILE));
        PageSetup setup(false);
        ScriptedPrompt prompt;
        setup.writeRemote(QStringLiteral("doc.txt"));
        setup.folder = setup.add(QStringLiteral("f"), nullptr, Vfs::WithSuffix);
        // With an online-only root the sync does not download the file but makes a placeholder,
        // named doc.txt with the suffix added. That placeholder has to vanish when the mode is
        // switched off.
        setup.folder->setRootPinState(PinState::OnlineOnly);
        QVERIFY(runFolder(setup.folder));
        const QString placeholder = setup.folder->path() + QStringLiteral("doc.txt") + QLatin1String(Product::virtualFileSuffix);
        QVERIFY(QFile::exists(placeholder));
        setup.open();
        setup.list()->setCurrentIndex(setup.model()->index(0));

        QMetaObject::invokeMethod(setup.page.get(), "slotDisableVfsCurrentFolder");
        // No answer was scripted, so the question stays open after the slot has returned and can
        // be looked at. answerOpen() then gives the answer, and the switch follows in the event
        // loop.
        QVERIFY(prompt.isOpen(QStringLiteral("disable-virtual-files")));
        QCOMPARE(prompt.lastMessage().title, QStringLiteral("Disable virtual file support?"));
        QVERIFY(prompt.answerOpen(QStringLiteral("disable-virtual-files"), QStringLiteral("Disable support")));
        QTRY_VERIFY(!setup.folder->virtualFilesEnabled());
        QVERIFY(!QFile::exists(placeholder));
        QVERIFY(setup.getList(SyncJournalDb::SelectiveSyncBlockList).isEmpty());
    }

    // The question names the menu entry the user knows, not a label no menu shows.
    void disablingVirtualFilesQuestionScreenshot()
    {
        SuffixPluginFolder plugins(QStringLiteral(vfs_suffix_FILE));
        PageSetup setup(false);
        ScreenshotPrompt prompt;
        prompt.answer(QStringLiteral("Cancel"));
        setup.folder = setup.add(QStringLiteral("f"), nullptr, Vfs::WithSuffix);
        setup.open();
        setup.list()->setCurrentIndex(setup.model()->index(0));
        QMetaObject::invokeMethod(setup.page.get(), "slotDisableVfsCurrentFolder");
        QTRY_VERIFY(prompt.lastSaved());
        const QString texts = prompt.lastTexts().join(QLatin1Char('\n'));
        QVERIFY2(texts.contains(QStringLiteral("\"Free up local space\"")), qPrintable(texts));
        QVERIFY2(!texts.contains(QStringLiteral("available online only")), qPrintable(texts));
        QVERIFY(setup.folder->virtualFilesEnabled());
    }

    void availability()
    {
        SuffixPluginFolder plugins(QStringLiteral(vfs_suffix_FILE));
        PageSetup setup(false);
        setup.folder = setup.add(QStringLiteral("f"), nullptr, Vfs::WithSuffix);
        setup.open();
        setup.list()->setCurrentIndex(setup.model()->index(0));
        // The current row is the folder itself, so the state is set on its root, which is read
        // back with an empty path. The second call names a path below the root.
        QMetaObject::invokeMethod(setup.page.get(), "slotSetCurrentFolderAvailability", Q_ARG(SKV::PinState, PinState::AlwaysLocal));
        QCOMPARE(pinOf(setup.folder->vfs(), QString()), PinState::AlwaysLocal);
        // A wrong slot name or argument type makes invokeMethod() return false with a mere
        // warning, so the result is checked.
        QVERIFY(QMetaObject::invokeMethod(setup.page.get(), "slotSetSubFolderAvailability", Q_ARG(SKV::Folder *, setup.folder),
                                  Q_ARG(QString, QStringLiteral("A")), Q_ARG(SKV::PinState, PinState::OnlineOnly)));
        QCOMPARE(pinOf(setup.folder->vfs(), QStringLiteral("A")), PinState::OnlineOnly);
    }

    void perFolderIgnoreList_data()
    {
        QTest::addColumn<bool>("ok");
        QTest::newRow("ok writes") << true;
        QTest::newRow("cancel keeps") << false;
    }
    void perFolderIgnoreList()
    {
        QFETCH(bool, ok);
        PageSetup setup;
        const QString file = setup.folder->path() + QStringLiteral(".sync-exclude.lst");
        {
            // The block around this closes the file, so the line is on disk before the dialog
            // reads it.
            QFile list(file);
            QVERIFY(list.open(QIODevice::WriteOnly));
            list.write("*.tmp\n");
        }
        setup.open();
        setup.list()->setCurrentIndex(setup.model()->index(0));
        QMetaObject::invokeMethod(setup.page.get(), "slotEditCurrentIgnoredFiles");
        // The dialog deletes itself after closing. The pointer then turns null, which the test
        // waits for before it reads the file.
        QPointer<QDialog> dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        // When no modal dialog is active, the window is looked for by object name among the
        // visible top-level ones.
        if (!dialog) {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                if (widget->objectName() == QLatin1String("folderIgnoreDialog") && widget->isVisible())
                    dialog = qobject_cast<QDialog *>(widget);
            }
        }
        QVERIFY(dialog);
        // The folder's path ends in a slash and the title leaves it off.
        QString shownPath = setup.folder->path();
        shownPath.chop(1);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Ignored Files in %1").arg(shownPath));
        auto *table = dialog->findChild<QTableWidget *>();
        QVERIFY(table);
        QCOMPARE(table->rowCount(), 1);
        QCOMPARE(table->item(0, 0)->text(), QStringLiteral("*.tmp"));
        // Edited in both cases, so that Cancel has something to throw away. The file has to hold
        // "*.bak" after Ok and still "*.tmp" after Cancel.
        table->item(0, 0)->setText(QStringLiteral("*.bak"));
        if (ok)
            QVERIFY(saveScreenshot(dialog.data(), QStringLiteral("folder-ignore-dialog")));
        auto *box = dialog->findChild<QDialogButtonBox *>();
        box->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
        QTRY_VERIFY(!dialog); // deleted once closed
        QFile list(file);
        QVERIFY(list.open(QIODevice::ReadOnly));
        QCOMPARE(list.readAll().trimmed(), ok ? QByteArray("*.bak") : QByteArray("*.tmp"));
    }

    void newFolderDialogOpensForTheRow()
    {
        PageSetup setup;
        setup.open();
        setup.list()->setCurrentIndex(setup.model()->index(0));
        QMetaObject::invokeMethod(setup.page.get(), "slotOpenMakeFolderDialog");
        auto *dialog = setup.page->findChild<QDialog *>(QStringLiteral("SKV__FolderCreationDialog"));
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        QVERIFY(dialog->testAttribute(Qt::WA_DeleteOnClose));
        // Pressed without typing, so the dialog's own suggestion is taken. It is "New folder"
        // here, as the directory is still empty.
        dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        QVERIFY(QFileInfo(setup.folder->path() + QStringLiteral("New folder")).isDir());
    }

    void screenshots()
    {
        for (const bool dark : {false, true}) {
            // Declared before the setup, so the page is destroyed while the palette still holds,
            // and the palette goes at the end of the round instead of reaching later tests.
            std::unique_ptr<DarkPalette> palette(dark ? new DarkPalette : nullptr);
            PageSetup setup;
            E2eEndpoint endpoint(&setup.server);
            setup.account->setCapabilities(setup.server.capabilities().toVariantMap());
            setup.server.setQuota(alice, 10 * 1024 * 1024);
            setup.server.tree(alice)->makePath(QStringLiteral("Documents"));
            // Gives the quota line its number: 3 * 1024 * 1024 bytes appear as 3 MB of the 10 set
            // above.
            setup.writeRemote(QStringLiteral("Documents/report.odt"), QByteArray(3 * 1024 * 1024, 'x'));
            setup.server.tree(alice)->makePath(QStringLiteral("Photos"));
            setup.server.tree(alice)->makePath(QStringLiteral("Videos"));
            setup.setList(SyncJournalDb::SelectiveSyncUndecidedList, {QStringLiteral("Videos/")});
            // The key holder's end lists the rows again: wait for it first.
            QSignalSpy keysLoaded(setup.account->e2e(), &ClientSideEncryption::initializationFinished);
            setup.open();
            setup.page->show();
            QTRY_VERIFY_WITH_TIMEOUT(!keysLoaded.isEmpty(), 20000);
            QVERIFY(setup.listFolder());
            QTRY_COMPARE(setup.label("quotaInfoLabel")->text(), QStringLiteral("3 MB of 10 MB in use"));
            // Looked up at each use, because an index kept from before is no longer good once the
            // rows have been listed again.
            const auto photos = [&] { return setup.model()->indexForPath(setup.folder, QStringLiteral("Photos")); };
            setup.model()->setData(photos(), Qt::Unchecked, Qt::CheckStateRole);
            QTRY_COMPARE(photos().data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
            QTRY_VERIFY(setup.bar()->isVisible());
            // This maximum is what a widget has when no limit is set. Waiting for it keeps the
            // picture from catching the bar with its height still limited.
            QTRY_COMPARE(setup.child<QWidget>("selectiveSyncStatus")->maximumHeight(), QWIDGETSIZE_MAX);
            QVERIFY(setup.child<QWidget>("bigFolderUi")->isVisible());
            // Checked once more right before the picture, as a late listing could have set the box
            // back.
            QCOMPARE(photos().data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
            // The notice's link reads on the page's background, light or dark.
            const QString notice = setup.label("selectiveSyncNotification")->text();
            // The colour is written into the link itself as six hex digits. It has to stand out
            // from the page, so a dark page needs a light link and a light page a dark one, hence
            // the negation below.
            const QRegularExpressionMatch link = QRegularExpression(QStringLiteral("<a style='color:(#[0-9a-f]{6});'")).match(notice);
            QVERIFY2(link.hasMatch(), qPrintable(notice));
            QCOMPARE(Theme::isDarkColor(QColor(link.captured(1))), !dark);
            QVERIFY(saveScreenshot(setup.page.get(), dark ? QStringLiteral("account-page-dark") : QStringLiteral("account-page")));
        }
    }

    // The words are the only way back to the encrypted files: all of them show whole in the
    // field's own monospace font, wrapped between words when the line is too long, selected.
    void mnemonicDialogShowsEveryWord_data()
    {
        // The second row takes twelve words of eight letters: 96 letters and 11 spaces, 107
        // characters to wrap.
        QTest::addColumn<QString>("mnemonic");
        QTest::addColumn<QString>("screenshot");
        QTest::newRow("short words") << QString::fromLatin1(E2eKeys::mnemonic) << "mnemonic-dialog";
        QTest::newRow("longest words") << "abstract accident activity actually addicted advanced aircraft alphabet ancestor "
                                          "anything bachelor building" << "mnemonic-dialog-long";
    }
    void mnemonicDialogShowsEveryWord()
    {
        QFETCH(QString, mnemonic);
        QFETCH(QString, screenshot);
        PageSetup setup(false);
        ScriptedPrompt prompt;
        bool saved = false;
        // The checks run inside the answer, because the dialog is closed again when
        // displayMnemonic returns. The picture is taken first, and the field is measured after
        // that, while the dialog is still shown.
        prompt.answerDialog(QStringLiteral("mnemonic"), [&](QDialog &dialog) {
            saved = saveScreenshot(&dialog, screenshot);
            checkMnemonicField(dialog, mnemonic);
            dialog.accept();
            return true;
        });
        setup.open();
        QMetaObject::invokeMethod(setup.page.get(), "displayMnemonic", Q_ARG(QString, mnemonic));
        // Shows that the dialog came up at all; without it the checks inside the answer could be
        // skipped and the test would still pass.
        QVERIFY(saved);
    }
};

// Makes a full QApplication, which the widgets need; a test without widgets gets by with the
// guiless variant.
QTEST_MAIN(TestAccountSettings)
#include "testaccountsettings.moc"
