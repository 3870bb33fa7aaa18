// SPDX-License-Identifier: GPL-2.0-or-later
// The file-details window's QML views against the test server: header and pages, the sharing
// page with its search, rows, errors and password dialog, the share details page and its date
// field, and the small input controls. Rendered offscreen; any unexpected QML warning fails.
#include "darkpalette.h"
#include "folderfixture.h"
#include "protocolconstants.h"
#include "screenshot.h"
#include "sharemodel.h"
#include "sharingapi.h"
#include "sharingreplies.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "systray.h"
#include "trayqml.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QJsonArray>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

using namespace SKV;
using namespace SKV::Test;
using namespace std::chrono_literals;

namespace {

const QString alice = QStringLiteral("alice");
// The date field's spin box counts whole days since 1970, so dateField() divides milliseconds by
// this.
constexpr qint64 dayMs = 24 * 60 * 60 * 1000;

// Along the visual tree, overlays and delegates included.
void collect(QQuickItem *item, const std::function<bool(QQuickItem *)> &match, QList<QQuickItem *> *found)
{
    // Depth first, with the item itself before its children, so the order found is the order of
    // the tree and the root may match too.
    if (match(item))
        found->append(item);
    for (QQuickItem *child : item->childItems())
        collect(child, match, found);
}

// A name can occur many times, as every delegate of a list carries the same names inside; this
// returns them all.
QList<QQuickItem *> itemsNamed(QQuickItem *root, const QString &name)
{
    QList<QQuickItem *> found;
    collect(root, [&name](QQuickItem *item) { return item->objectName() == name; }, &found);
    return found;
}

// The first match below the given root, or null. Names repeat between rows and pages, so pass the
// row or page that is meant: "submitButton", for one, exists in several input fields.
QQuickItem *item(QQuickItem *root, const QString &name)
{
    const QList<QQuickItem *> found = itemsNamed(root, name);
    return found.isEmpty() ? nullptr : found.first();
}

QList<QQuickItem *> itemsOfType(QQuickItem *root, const char *qmlType)
{
    QList<QQuickItem *> found;
    // The engine names the class of a type written in QML after the type, then "_QMLTYPE_" and a
    // number that can differ from run to run. Matching up to the marker leaves the number out and
    // keeps "ShareDelegate" apart from "ShareeDelegate".
    const QByteArray prefix = QByteArray(qmlType) + "_QMLTYPE_";
    collect(root, [&prefix](QQuickItem *item) { return QByteArray(item->metaObject()->className()).startsWith(prefix); }, &found);
    return found;
}

// QtTest types into widgets only; a window gets its keys one by one.
void typeText(QWindow *window, const char *text)
{
    // Each byte becomes one key, so the text has to be plain ASCII. The keys go to whichever item
    // has the focus in the window.
    for (const char *c = text; *c; ++c)
        QTest::keyClick(window, *c);
}

// Visible, on every level up to the root.
bool shown(QQuickItem *item)
{
    // Null counts as not shown, so a control inside a loader that made nothing can be asked for in
    // the same way as a hidden one.
    return item && item->isVisible();
}

// What a click does, without aiming the mouse at a control that may lie outside the view.
void press(QObject *button)
{
    // Emitting "clicked" does not change the checked state, so a checkable control is toggled
    // first and its handler finds the new value. Both calls run at once and also reach a disabled
    // control, which a mouse would not; no focus moves either.
    if (button->property("checkable").toBool())
        QMetaObject::invokeMethod(button, "toggle");
    QMetaObject::invokeMethod(button, "clicked");
}

// In these tests type 0 is a user, 1 a group, 3 a link and 7 a coterie. An empty recipient leaves
// "share_with" out entirely, as a link has none.
QJsonObject shareJson(int type, const QString &path, const QString &shareWith = QString())
{
    QJsonObject share{{QStringLiteral("share_type"), type}, {QStringLiteral("path"), path}};
    if (!shareWith.isEmpty())
        share.insert(QStringLiteral("share_with"), shareWith);
    return share;
}

QVariantMap sharingCapabilities(const QVariantMap &extra = {})
{
    QVariantMap sharing{{QStringLiteral("api_enabled"), true}, {QStringLiteral("public"), QVariantMap{{QStringLiteral("enabled"), true}}}};
    // An entry of extra replaces the whole entry of that name, it is not merged into it: whoever
    // passes "public" must repeat its "enabled" flag.
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        sharing.insert(it.key(), it.value());
    return {{QStringLiteral("files_sharing"), sharing}};
}

// The group decides where the server lists the candidate. "users" is the ordinary case; the global
// search test puts one under "lookup".
QJsonObject candidate(const QString &label, int type, const QString &shareWith, const QString &group = QStringLiteral("users"))
{
    return {{QStringLiteral("group"), group}, {QStringLiteral("label"), label}, {QStringLiteral("shareType"), type},
            {QStringLiteral("shareWith"), shareWith}};
}

} // namespace

class TestFileDetailsViews : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderFixture> _f;
    // Depends on the fixture living longer, so cleanup() resets it before _f.
    std::unique_ptr<TrayQml> _qml;
    // Belongs to the current fixture and is set anew by init() for each test.
    Folder *_folder = nullptr;

    SharingApi &store() { return _f->server.sharing(); }
    // The fixture's local path ends with a slash, so relative paths are appended without one.
    QString local(const QString &path) const { return _f->localPath() + path; }

    // The permissions are given as the server's letters. A locked item gets a lock by Bob that
    // starts at the real time and lasts 600 seconds, long enough to be still valid when the header
    // is read.
    void addRecord(const QString &path, bool directory, const char *permissions, bool locked = false)
    {
        SyncJournalFileRecord record;
        record._path = path.toUtf8();
        record._type = directory ? FsWalkEnums::ItemTypeDirectory : FsWalkEnums::ItemTypeFile;
        record._etag = "etag";
        record._fileId = "1";
        record._remotePerm = RemotePermissions::fromServerString(QString::fromLatin1(permissions));
        if (locked) {
            record._lockInfo._locked = true;
            record._lockInfo._lockOwnerDisplayName = QStringLiteral("Bob");
            record._lockInfo._lockTime = QDateTime::currentSecsSinceEpoch();
            record._lockInfo._lockTimeout = 600;
        }
        QVERIFY(_folder->journalDb()->setFileRecord(record));
    }

    // A synced file or folder, on the server, on the disk and in the journal.
    void addItem(const QString &path, bool directory, const char *permissions = "RGDNVW", bool locked = false)
    {
        // The three places have to tell the same story: the server answers for tags and shares,
        // the disk for size and date, the journal for permissions and lock.
        if (directory) {
            _f->server.tree(alice)->makePath(path);
            QVERIFY(QDir().mkpath(local(path)));
        } else {
            _f->writeRemote(path);
            _f->writeLocal(path, "hello");
        }
        addRecord(path, directory, permissions, locked);
    }

    // The window the tray opens for a path, once its sharing page has loaded.
    QQuickWindow *open(const QString &path, bool sharing = true)
    {
        // The window is opened through the tray object, as the program does it, and not built by
        // the test. A wait that runs out here only warns, since a function with a result cannot
        // use QVERIFY; the window is returned all the same.
        if (sharing)
            Systray::instance()->createShareDialog(local(path));
        else
            Systray::instance()->createFileActivityDialog(local(path));
        QQuickWindow *window = nullptr;
        // Both the name and the path have to match, because windows for other items may be open at
        // the same time. No match gives null, which the callers check.
        for (QWindow *candidate : QGuiApplication::topLevelWindows()) {
            if (candidate->objectName() == QLatin1String("fileDetailsWindow") && candidate->property("localPath").toString() == local(path))
                window = qobject_cast<QQuickWindow *>(candidate);
        }
        if (!window)
            return nullptr;
        QQuickItem *view = item(window->contentItem(), QStringLiteral("shareView"));
        ShareModel *model = shareModel(window);
        // Until the item's permissions are in, the page may not yet know that it can share.
        if (!QTest::qWaitFor([view, model] { return !model->fetchOngoing() && (model->hasInitialShareFetchCompleted() || !model->canShare())
                                                    && !view->property("loading").toBool(); }, replyBoundMs))
            qWarning("The sharing page kept loading");
        // The page has to be in place before positions are measured or a picture is taken, and the
        // page number alone does not tell that.
        settle(window);
        // Keys reach the focus item of the active window only.
        window->requestActivate();
        if (!QTest::qWaitForWindowActive(window))
            qWarning("The window did not become active");
        return window;
    }

    // Waits until the swipe view has slid its current page into place.
    static void settle(QQuickWindow *window)
    {
        // The current index changes at once while the page still slides, so this measures the page
        // itself: it has arrived when its left edge is within one pixel of the swipe view's. Index
        // 0 is the activity page, any other the sharing page.
        QQuickItem *pages = item(window->contentItem(), QStringLiteral("swipeView"));
        const QString current = pages->property("currentIndex").toInt() == 0 ? QStringLiteral("fileActivityView") : QStringLiteral("shareView");
        QQuickItem *page = item(window->contentItem(), current);
        if (!QTest::qWaitFor([pages, page] { return qAbs(page->mapToItem(pages, {}).x()) < 1; }, 5000))
            qWarning("The page did not slide into place");
    }

    static ShareModel *shareModel(QQuickWindow *window)
    {
        // The model is the one the page made for itself, reached through its property, so what a
        // test does to it shows on the page.
        return qobject_cast<ShareModel *>(item(window->contentItem(), QStringLiteral("shareView"))->property("shareModel").value<QObject *>());
    }

    // The rows of the share list, top to bottom.
    static QList<QQuickItem *> rows(QQuickWindow *window)
    {
        // The order of the items in the tree follows their creation and not their place, so the
        // rows are sorted by their height in the scene. Hidden and orphaned ones are dropped
        // before.
        QList<QQuickItem *> result = itemsOfType(window->contentItem(), "ShareDelegate");
        // Released rows may linger until their deletion.
        result.erase(std::remove_if(result.begin(), result.end(), [](QQuickItem *row) { return !row->isVisible() || !row->parentItem(); }), result.end());
        std::sort(result.begin(), result.end(), [](QQuickItem *a, QQuickItem *b) { return a->mapToScene({}).y() < b->mapToScene({}).y(); });
        return result;
    }

    static int shareType(QQuickItem *row) { return row->property("shareType").toInt(); }

    // The list view makes a row's delegate a little after the model has the row: on a busy
    // machine that is after the page stopped loading, so the row is waited for.
    static QQuickItem *rowOfType(QQuickWindow *window, int type)
    {
        // Gives the topmost row of the type, or null once the bound has passed. Asking for a type
        // that is not there therefore takes the whole bound, so it is a slow way to prove that a
        // row is gone.
        QQuickItem *found = nullptr;
        const bool seen = QTest::qWaitFor([&] {
            for (QQuickItem *row : rows(window)) {
                if (shareType(row) == type) {
                    found = row;
                    return true;
                }
            }
            return false;
        }, replyBoundMs);
        return seen ? found : nullptr;
    }

    // Opens the details page of a row and waits for the stack to settle.
    static QQuickItem *openDetails(QQuickWindow *window, QQuickItem *row)
    {
        // Depth 2 means that the details page lies on top of the main page, and "busy" ends with
        // the transition. Both are needed: during the slide the depth is already 2 but the
        // controls still move.
        press(item(row, QStringLiteral("shareOptionsButton")));
        QQuickItem *stack = itemsOfType(window->contentItem(), "FileDetailsView").value(0);
        if (!QTest::qWaitFor([stack] { return stack->property("depth").toInt() == 2 && !stack->property("busy").toBool(); }, 5000))
            return nullptr;
        return itemsOfType(window->contentItem(), "ShareDetailsPage").value(0);
    }

    static QVariant roleOf(QQuickItem *page, const char *role)
    {
        return page->property("shareModelData").value<QObject *>()->property(role);
    }

    // Changes the share with a request of its own, past the window's model, so the page cannot
    // know of it until the server next returns the share.
    bool changeElsewhere(const QString &id, const QByteArray &form)
    {
        return changeShareElsewhere(_f->server, alice, QStringLiteral("secret"), id, form);
    }

    // Runs an action and waits for the sharing API's replies it causes.
    bool edit(const std::function<void()> &action, int replies = 1)
    {
        // The counter has to exist before the action, or a quick reply could be missed. For an
        // action that should send nothing, pass 0 and check the server's request list afterwards.
        SharingReplies counted(_f->account);
        action();
        return counted.waitFor(replies);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The style has to be chosen before the first Qt Quick Controls are loaded; later calls
        // have no effect.
        QQuickStyle::setStyle(QStringLiteral("Fusion"));
        // Dates and numbers are compared as text, so the tests must not depend on the locale of
        // the machine.
        QLocale::setDefault(QLocale::c());
        // Lets the pointer travel in a QVariant, as it does between the model, the pages and the
        // signal spies.
        qRegisterMetaType<SharePtr>();
    }

    void init()
    {
        // Every test and every data row gets its own server, account and folder, so shares, faults
        // and counted requests never carry over.
        _f = std::make_unique<FolderFixture>();
        // The recipient of most user shares, who has to exist on the server.
        _f->server.addUser(QStringLiteral("ann"), QStringLiteral("secret-ann"));
        _f->account->setCapabilities(sharingCapabilities());
        _folder = _f->addFolder(_f->definition());
        QVERIFY(_folder);
        _qml = std::make_unique<TrayQml>();
    }

    void cleanup()
    {
        // The windows go first, as their pages and models still use the account and the folder.
        // topLevelWindows() returns a copy of the list, so deleting inside the loop does not
        // disturb it.
        for (QWindow *window : QGuiApplication::topLevelWindows()) {
            if (window->objectName() == QLatin1String("fileDetailsWindow"))
                delete window;
        }
        // dateField() changes the default locale, and a failed check leaves that test early, so it
        // is put back here.
        QLocale::setDefault(QLocale::c());
        _qml.reset();
        _f.reset();
    }

    void sharingWindowHeaderAndRows_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    void sharingWindowHeaderAndRows()
    {
        QFETCH(bool, dark);
        // Held for the whole test, since the window is both made and photographed under it; null
        // in the light row.
        std::unique_ptr<DarkPalette> palette(dark ? new DarkPalette : nullptr);
        addItem(QStringLiteral("report.txt"), false, "RGDNVW", true);
        // Five tags in all, three plain and two system ones, so that the header has to cut them.
        // One contains markup, which must appear as typed.
        _f->server.tree(alice)->tags.insert(QStringLiteral("report.txt"), {{"draft", "<i>x</i>", "q3"}, {{{"tag", "finance"}}, {{"tag", "team"}}}});
        QJsonObject link = shareJson(3, QStringLiteral("/report.txt"));
        // A label with markup: the row has to show the tags as text, "Share link (<b>Team</b>)",
        // and not as bold type.
        link.insert(QStringLiteral("label"), QStringLiteral("<b>Team</b>"));
        store().addShare(alice, link);
        store().addShare(alice, shareJson(0, QStringLiteral("/report.txt"), QStringLiteral("ann")));
        store().addShare(alice, shareJson(1, QStringLiteral("/report.txt"), QStringLiteral("staff")));

        QQuickWindow *window = open(QStringLiteral("report.txt"));
        QVERIFY(window);
        QQuickItem *root = window->contentItem();
        // The tags come from a request of their own, which open() does not wait for.
        QTRY_VERIFY_WITH_TIMEOUT(shown(item(root, QStringLiteral("tagRow"))) && shown(item(root, QStringLiteral("overflowTag"))), replyBoundMs);
        QCOMPARE(window->title(), QStringLiteral("File details of report.txt · ") + Systray::instance()->windowTitle());
        // Page 1 is the sharing page; the window was opened for it and not on the activity page.
        QCOMPARE(item(root, QStringLiteral("swipeView"))->property("currentIndex").toInt(), 1);

        const QString sizeLine = item(root, QStringLiteral("sizeAndChange"))->property("text").toString();
        QVERIFY2(sizeLine.contains(QStringLiteral(" · ")) && sizeLine.endsWith(QStringLiteral(" ago")), qPrintable(sizeLine));
        QVERIFY(item(root, QStringLiteral("lockText"))->property("text").toString().startsWith(QStringLiteral("Locked by Bob")));
        // Two rows that are always there, name and size, plus one for the lock and one for the
        // tags. An item without either has 2, as the next test checks.
        QCOMPARE(item(root, QStringLiteral("headerGrid"))->property("rows").toInt(), 4);
        // Five tags less the three chips shown leaves two.
        QCOMPARE(item(root, QStringLiteral("overflowTag"))->property("text").toString(), QStringLiteral("+2"));
        QStringList chips;
        // The overflow mark is a FileTag as well but has an object name, so the nameless ones are
        // the tags proper.
        for (QQuickItem *tag : itemsOfType(root, "FileTag")) {
            if (tag->objectName().isEmpty() && tag->isVisible())
                chips.append(tag->property("text").toString());
        }
        QCOMPARE(chips, (QStringList{"draft", "<i>x</i>", "q3"}));

        // The shares come in a reply of their own, which may arrive after the tags.
        QTRY_VERIFY_WITH_TIMEOUT(TrayQml::visibleTexts(window).contains(QStringLiteral("Share link (<b>Team</b>)")), replyBoundMs);
        const QStringList texts = TrayQml::visibleTexts(window);
        for (const char *text : {"Activity", "Sharing", "Search for users or groups…", "Share link (<b>Team</b>)", "<i>x</i>"})
            QVERIFY2(texts.contains(QString::fromUtf8(text)), qPrintable(texts.join(QLatin1String(" | "))));
        // The window has a frame to close it with; the button is for the drawer, which
        // drawerView() checks.
        QVERIFY(!item(root, QStringLiteral("closeButton"))->isVisible());

        // Links first, then the people, the internal link last; the user's row shows her
        // avatar, the others an icon disc.
        QList<int> types;
        // Three shares were put on the server, but four rows are expected: the internal link is no
        // share of the server's and comes from the model.
        for (QQuickItem *row : rows(window))
            types.append(shareType(row));
        QCOMPARE(types, (QList<int>{ShareModel::ShareTypeLink, ShareModel::ShareTypeUser, ShareModel::ShareTypeGroup, ShareModel::ShareTypeInternalLink}));
        QVERIFY(!rowOfType(window, ShareModel::ShareTypeUser)->property("avatarUrl").toString().isEmpty());
        QVERIFY(shown(item(rowOfType(window, ShareModel::ShareTypeGroup), QStringLiteral("iconDisc"))));
        QVERIFY(saveScreenshot(window, dark ? QStringLiteral("file-details-sharing-dark") : QStringLiteral("file-details-sharing")));
    }

    void activityPageFirstAndPageSwitches()
    {
        // Two items in one folder, so that a request for the one can be shown not to move the
        // window of the other.
        addItem(QStringLiteral("plain.txt"), false);
        addItem(QStringLiteral("other.txt"), false);
        QQuickWindow *window = open(QStringLiteral("plain.txt"), false);
        QVERIFY(window);
        QQuickItem *root = window->contentItem();
        QQuickItem *pages = item(root, QStringLiteral("swipeView"));
        QCOMPARE(pages->property("currentIndex").toInt(), 0);
        QVERIFY(shown(item(root, QStringLiteral("fileActivityView"))));
        // No tags, no lock: name and size line only.
        QCOMPARE(item(root, QStringLiteral("headerGrid"))->property("rows").toInt(), 2);
        QVERIFY(!item(root, QStringLiteral("lockText"))->isVisible());
        QVERIFY(!item(root, QStringLiteral("tagRow"))->isVisible());
        QVERIFY(TrayQml::visibleTexts(window).contains(QStringLiteral("No activities yet")));
        QVERIFY(saveScreenshot(window, QStringLiteral("file-details-activity")));

        // Every open window hears this signal and has to compare the path: the first one is for
        // other.txt and leaves the page alone, the second is for this window's item and turns to
        // the sharing page at once.
        Q_EMIT Systray::instance()->showFileDetailsPage(local(QStringLiteral("other.txt")), Systray::FileDetailsPage::Sharing);
        QCOMPARE(pages->property("currentIndex").toInt(), 0);
        Q_EMIT Systray::instance()->showFileDetailsPage(local(QStringLiteral("plain.txt")), Systray::FileDetailsPage::Sharing);
        QCOMPARE(pages->property("currentIndex").toInt(), 1);
        QVERIFY(item(root, QStringLiteral("sharingTab"))->property("checked").toBool());
        // A second request for the same path raises the same window on the other page.
        QCOMPARE(open(QStringLiteral("plain.txt"), false), window);
        QCOMPARE(pages->property("currentIndex").toInt(), 0);
        QVERIFY(item(root, QStringLiteral("activityTab"))->property("checked").toBool());
    }

    // Escape closes the window, as it opened and from the sharee search field.
    void escapeCloses_data()
    {
        QTest::addColumn<bool>("sharing");
        QTest::newRow("activity page") << false;
        QTest::newRow("in the sharee field") << true;
    }

    void escapeCloses()
    {
        QFETCH(bool, sharing);
        addItem(QStringLiteral("plain.txt"), false);
        QQuickWindow *window = open(QStringLiteral("plain.txt"), sharing);
        QVERIFY(window);
        // Key events are only meaningful once the window has the focus and some item in it does
        // too; without an active item Escape would have no way up to the window.
        QTRY_COMPARE(QGuiApplication::focusWindow(), window);
        QTRY_VERIFY(window->activeFocusItem());
        if (sharing) {
            QQuickItem *field = item(window->contentItem(), QStringLiteral("shareeSearchField"));
            QVERIFY(field);
            // The search field uses Escape itself to close its suggestions. With none open, the
            // key has to pass through it to the window.
            field->forceActiveFocus();
            QTRY_VERIFY(field->hasActiveFocus());
        }
        QTest::keyClick(window, Qt::Key_Escape);
        QTRY_VERIFY(!window->isVisible());
    }

    void drawerView()
    {
        addItem(QStringLiteral("plain.txt"), false);
        // The same view placed in a plain window, as a drawer would hold it, with the close button
        // on and the backgrounds off.
        std::unique_ptr<QObject> object = _qml->create(
            "import \"qrc:/qml/src/gui/filedetails\"\n"
            "ApplicationWindow { width: 400; height: 500; visible: true; color: \"#f0f0f0\"\n"
            "  property alias view: view\n"
            "  FileDetailsView { id: view; anchors.fill: parent; showCloseButton: true; backgroundsVisible: false }\n"
            "}");
        QVERIFY(object);
        auto *window = qobject_cast<QQuickWindow *>(object.get());
        QObject *view = object->property("view").value<QObject *>();
        // The account comes before the path, so the view has whom to ask when the path arrives.
        view->setProperty("accountState", QVariant::fromValue<QObject *>(_f->state.data()));
        view->setProperty("localPath", local(QStringLiteral("plain.txt")));
        QQuickItem *close = item(window->contentItem(), QStringLiteral("closeButton"));
        QVERIFY(shown(close));
        QCOMPARE(close->property("toolTipText").toString(), QStringLiteral("Dismiss"));
        QTRY_VERIFY_WITH_TIMEOUT(!item(window->contentItem(), QStringLiteral("shareView"))->property("loading").toBool(), replyBoundMs);
        QVERIFY(saveScreenshot(window, QStringLiteral("file-details-drawer")));
        // The view only says that its button was pressed; closing is left to whoever holds it. The
        // signal is declared in QML, so it can be named by a string only.
        QSignalSpy closed(view, SIGNAL(closeButtonClicked()));
        press(close);
        QCOMPARE(closed.size(), 1);
    }

    void roadOnAFolder()
    {
        // Goes through the whole life of shares on one folder: find a person, create a link with a
        // password, set its date and permissions, and remove it. Each part builds on the window
        // state the previous one left.
        addItem(QStringLiteral("Docs"), true, "RGDNVCK");
        store().setShareeCandidates({candidate(QStringLiteral("Ann"), 0, QStringLiteral("ann"))});
        QQuickWindow *window = open(QStringLiteral("Docs"));
        QVERIFY(window);
        QQuickItem *root = window->contentItem();
        QQuickItem *field = item(root, QStringLiteral("shareeSearchField"));
        QObject *popup = field->property("suggestionsPopup").value<QObject *>();
        QQuickItem *list = field->property("suggestionsView").value<QQuickItem *>();

        // Type, let the debounce pass, and the list opens with ann and "Search globally".
        field->forceActiveFocus();
        // The keys start a delay and no request yet; the suggestions come only after the clock
        // below is moved past it.
        typeText(window, "an");
        QCOMPARE(field->property("text").toString(), QStringLiteral("an"));
        // The delay runs on the fixture's clock, so nothing is searched however long the test
        // takes to get here.
        _f->clock.advance(500ms);
        QTRY_COMPARE_WITH_TIMEOUT(list->property("count").toInt(), 2, replyBoundMs);
        QVERIFY(popup->property("visible").toBool());
        // Nothing is selected at first, so Return cannot pick a person the user has not chosen.
        QCOMPARE(list->property("currentIndex").toInt(), -1);
        // With the list open, Escape closes just the list: the typed text stays, and so does the
        // window, which takes the next keys.
        QTest::keyClick(window, Qt::Key_Escape);
        QVERIFY(!popup->property("visible").toBool());
        QCOMPARE(field->property("text").toString(), QStringLiteral("an"));

        // The first Down only opens the list again; the second one selects its first row, index 0.
        QTest::keyClick(window, Qt::Key_Down);
        QVERIFY(popup->property("visible").toBool());
        QTest::keyClick(window, Qt::Key_Down);
        QCOMPARE(list->property("currentIndex").toInt(), 0);
        QTest::keyClick(window, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(rowOfType(window, ShareModel::ShareTypeUser), replyBoundMs);
        QCOMPARE(store().shares(alice).constFirst().value(QStringLiteral("share_with")).toString(), QStringLiteral("ann"));
        // Picking somebody empties the field, ready for the next search.
        QCOMPARE(field->property("text").toString(), QString());

        // A link on a server that wants a password for it: the dialog asks, OK creates it.
        _f->server.capabilities().insert(QStringLiteral("files_sharing"),
            QJsonObject{{QStringLiteral("public"), QJsonObject{{QStringLiteral("password"), QJsonObject{{QStringLiteral("enforced"), true}}}}}});
        // A dialog is a popup and no item of the visual tree, so item() cannot find it and the
        // object tree is searched. Its contents do lie in the visual tree, in the overlay, and are
        // found the usual way.
        QObject *dialog = item(root, QStringLiteral("shareView"))->findChild<QObject *>(QStringLiteral("passwordDialog"));
        QVERIFY(edit([&] { press(item(rowOfType(window, ShareModel::ShareTypePlaceholderLink), QStringLiteral("createLinkButton"))); }));
        QTRY_VERIFY(dialog->property("opened").toBool());
        QQuickItem *passwordField = item(root, QStringLiteral("dialogPasswordField"));
        passwordField->forceActiveFocus();
        QTest::keyClick(window, Qt::Key_Return); // empty: nothing
        QVERIFY(dialog->property("visible").toBool());
        QList<QQuickItem *> okButtons;
        // The standard button has no name of its own, so it is known by its base class and text.
        // Exactly one match is required, to be sure the right button is tested.
        collect(root, [](QQuickItem *candidate) { return candidate->inherits("QQuickAbstractButton") && candidate->property("text").toString() == QLatin1String("OK"); }, &okButtons);
        QCOMPARE(okButtons.size(), 1);
        // The button and the Return key follow the same rule: an empty password does nothing, one
        // typed character is enough to enable them.
        QVERIFY(!okButtons.first()->isEnabled());
        typeText(window, "Link-pw-1");
        QVERIFY(okButtons.first()->isEnabled());
        QTest::keyClick(window, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(rowOfType(window, ShareModel::ShareTypeLink), replyBoundMs);
        // The id is read from the row's own data, so that the server is asked about the link that
        // this window shows.
        const QString linkId = rowOfType(window, ShareModel::ShareTypeLink)->property("shareModelData").value<QObject *>()->property("shareId").toString();
        QCOMPARE(store().sharePassword(alice, linkId), QStringLiteral("Link-pw-1"));

        // Its details page: an expiry date, upload and editing, then away with it.
        QQuickItem *page = openDetails(window, rowOfType(window, ShareModel::ShareTypeLink));
        QVERIFY(page);
        // Ticking the box sets a date on the server by itself, hence one reply before the row with
        // the date field is expected.
        QVERIFY(edit([&] { press(item(page, QStringLiteral("expireDateCheckBox"))); }));
        QTRY_VERIFY(shown(item(page, QStringLiteral("expireDateRow"))));
        const QDate day = QDate::currentDate().addDays(9);
        QQuickItem *date = item(page, QStringLiteral("expireDateTextField"));
        QTRY_VERIFY(date->isEnabled());
        // The field sends a date only while it has the focus; without this line the accepted
        // signal would send nothing.
        date->forceActiveFocus();
        // Written in the same locale and format the field reads, which is the C locale in this
        // test.
        date->setProperty("text", QLocale().toString(day, QLocale::NarrowFormat));
        QVERIFY(edit([&] { QMetaObject::invokeMethod(date, "accepted"); }));
        // The server keeps the day with a time of midnight, whatever the format typed.
        QCOMPARE(store().share(alice, linkId).value(QStringLiteral("expiration")).toString(), day.toString(Qt::ISODate) + QStringLiteral(" 00:00:00"));

        QQuickItem *uploadAndEditing = nullptr;
        for (QQuickItem *radio : itemsOfType(page, "CvRadioButton")) {
            if (radio->property("text").toString() == QLatin1String("Allow upload and editing"))
                uploadAndEditing = radio;
        }
        QVERIFY(uploadAndEditing);
        QVERIFY(edit([&] { press(uploadAndEditing); }));
        // 15 is 1 + 2 + 4 + 8, the four lowest permission bits; the next one, 16, has to stay
        // unset.
        QCOMPARE(store().share(alice, linkId).value(QStringLiteral("permissions")).toInt(), 15);

        // Looked up from the window's root: the details page goes away with its share, while the
        // stack below it remains to be asked.
        QQuickItem *stack = itemsOfType(root, "FileDetailsView").value(0);
        QVERIFY(edit([&] { press(item(page, QStringLiteral("unshareButton"))); }));
        // With the share gone its page is popped without the user's doing, back to the list at
        // depth 1.
        QTRY_COMPARE(stack->property("depth").toInt(), 1);
        QVERIFY(store().share(alice, linkId).isEmpty());
    }

    void searchFieldGlobalSearchAndBlocklist()
    {
        addItem(QStringLiteral("Docs"), true, "RGDNVCK");
        // ann has a share before the search, so she is on the blocklist and must be left out
        // although the server still offers her.
        store().addShare(alice, shareJson(0, QStringLiteral("/Docs"), QStringLiteral("ann")));
        // The last candidate is in the "lookup" group, which the ordinary search does not show: of
        // three candidates only Andy and the "Search globally" row remain.
        store().setShareeCandidates({candidate(QStringLiteral("Ann"), 0, QStringLiteral("ann")), candidate(QStringLiteral("Andy"), 0, QStringLiteral("andy")),
                                     candidate(QStringLiteral("Anna Far"), 6, QStringLiteral("anna@far.example"), QStringLiteral("lookup"))});
        QQuickWindow *window = open(QStringLiteral("Docs"));
        QVERIFY(window);
        QQuickItem *root = window->contentItem();
        QQuickItem *field = item(root, QStringLiteral("shareeSearchField"));
        QObject *popup = field->property("suggestionsPopup").value<QObject *>();
        QQuickItem *list = field->property("suggestionsView").value<QQuickItem *>();

        // A slow search shows the busy indicator where the search icon was.
        _f->server.addFault(ServerFault::on("GET", sharingApiPath() + QStringLiteral("/sharees")).deliver(ReplyDelivery::Mode::Normal, 300).hits(1));
        field->forceActiveFocus();
        typeText(window, "an");
        _f->clock.advance(500ms);
        QTRY_VERIFY(shown(item(root, QStringLiteral("searchBusyIndicator"))));
        QVERIFY(!item(root, QStringLiteral("searchIcon"))->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(list->property("count").toInt(), 2, replyBoundMs);
        QVERIFY(shown(item(root, QStringLiteral("searchIcon"))));
        // ann has the item already.
        QStringList offered = TrayQml::visibleTexts(window).filter(QRegularExpression(QStringLiteral("^(Ann|Andy|Search globally)$")));
        // The expression takes whole texts, so the label of the share row below the list cannot
        // slip in as part of a longer one.
        QCOMPARE(offered, (QStringList{"Andy", "Search globally"}));
        QVERIFY(saveScreenshot(window, QStringLiteral("sharee-search-popup")));

        // The global search keeps the list open and ends in a notice nobody can pick.
        _f->server.clearRequests();
        // The list is already open here, so the first Down selects Andy and the second "Search
        // globally", index 1.
        QTest::keyClick(window, Qt::Key_Down);
        QTest::keyClick(window, Qt::Key_Down);
        QCOMPARE(list->property("currentIndex").toInt(), 1);
        // The keypad's Enter, where the other tests use Return: both have to pick.
        QVERIFY(edit([&] { QTest::keyClick(window, Qt::Key_Enter); }));
        const HttpRequest search = sharingRequests(_f->server, "GET").constLast();
        QVERIFY(search.path.endsWith(QStringLiteral("/sharees")));
        QCOMPARE(search.query.queryItemValue(QStringLiteral("lookup")), QStringLiteral("true"));
        QTRY_COMPARE(list->property("count").toInt(), 3);
        QVERIFY(popup->property("visible").toBool());
        // The lowest delegate by position, since the tree does not keep the rows in order.
        QQuickItem *notice = itemsOfType(list, "ShareeDelegate").value(0);
        for (QQuickItem *row : itemsOfType(list, "ShareeDelegate")) {
            if (row->property("y").toReal() > notice->property("y").toReal())
                notice = row;
        }
        QVERIFY(!notice->isEnabled());
        // Three presses lead to the last of three rows even from no selection at all, and further
        // presses may not run past index 2.
        for (int i = 0; i < 3; ++i)
            QTest::keyClick(window, Qt::Key_Down);
        QCOMPARE(list->property("currentIndex").toInt(), 2);
        // The count before; Return on the selected notice and a click on it must both leave it as
        // it is, and also keep the list open and the text in place.
        const int posts = sharingRequests(_f->server, "POST").size();
        QTest::keyClick(window, Qt::Key_Return);
        // press() emits the click although the row is disabled, so this proves that the handler
        // refuses too, not merely that the mouse is kept out.
        press(notice);
        QVERIFY(popup->property("visible").toBool());
        QCOMPARE(field->property("text").toString(), QStringLiteral("an"));
        QCOMPARE(sharingRequests(_f->server, "POST").size(), posts);
    }

    // A recipient whose avatar cannot be had shows the icon of the share's kind. The tray
    // fetches pictures for the program's own accounts only, which the fixture's is not.
    void failedAvatarShowsTheTypeIcon()
    {
        addItem(QStringLiteral("a.txt"), false);
        store().addShare(alice, shareJson(0, QStringLiteral("/a.txt"), QStringLiteral("ann")));
        QQuickWindow *window = open(QStringLiteral("a.txt"));
        QVERIFY(window);
        QQuickItem *row = rowOfType(window, ShareModel::ShareTypeUser);
        QVERIFY(row);
        // The address is there, so the icon has to come from the failed loading and not from a
        // missing address.
        QVERIFY(!row->property("avatarUrl").toString().isEmpty());
        // Ready with an empty picture or Error, depending on how the provider answered.
        QTRY_VERIFY(QList<int>({1, 3}).contains(item(row, QStringLiteral("avatar"))->property("status").toInt()));
        // Checked together with the icon below: exactly one of the two may be visible, or they
        // would lie on top of each other.
        QVERIFY(!shown(item(row, QStringLiteral("avatar"))));
        QVERIFY(shown(item(row, QStringLiteral("iconDisc"))));
    }

    // The suggestions are as tall as their rows: no empty box hides the share rows below.
    void suggestionsFitTheirRows()
    {
        addItem(QStringLiteral("a.txt"), false);
        QQuickWindow *window = open(QStringLiteral("a.txt"));
        QVERIFY(window);
        QQuickItem *field = item(window->contentItem(), QStringLiteral("shareeSearchField"));
        QObject *popup = field->property("suggestionsPopup").value<QObject *>();
        QQuickItem *list = field->property("suggestionsView").value<QQuickItem *>();
        // Takes the padding off the popup's height and compares the rest with the height of the
        // rows, allowing one pixel for rounding.
        const auto fits = [popup, list] {
            const qreal frame = popup->property("topPadding").toReal() + popup->property("bottomPadding").toReal();
            return qAbs(popup->property("height").toReal() - frame - list->property("contentHeight").toReal()) < 1;
        };
        field->forceActiveFocus();
        // No candidates are set in this test, so the only row is "Search globally".
        typeText(window, "zz");
        _f->clock.advance(500ms);
        QTRY_COMPARE_WITH_TIMEOUT(list->property("count").toInt(), 1, replyBoundMs);
        QVERIFY(popup->property("visible").toBool());
        QTRY_VERIFY(fits());

        QTest::keyClick(window, Qt::Key_Down);
        // The global search replaces that row by the notice, and the height has to fit again after
        // the change.
        QVERIFY(edit([&] { QTest::keyClick(window, Qt::Key_Return); }));
        QTRY_VERIFY(TrayQml::visibleTexts(window).contains(QStringLiteral("No results found")));
        QVERIFY(popup->property("visible").toBool());
        QTRY_VERIFY(fits());
        QVERIFY(saveScreenshot(window, QStringLiteral("sharee-search-no-results")));
    }

    void serverErrorsAccumulate()
    {
        addItem(QStringLiteral("a.txt"), false);
        QQuickWindow *window = open(QStringLiteral("a.txt"));
        QVERIFY(window);
        QQuickItem *box = item(window->contentItem(), QStringLiteral("errorBox"));
        QVERIFY(!box->isVisible());
        ShareModel *model = shareModel(window);
        // Three refusals wait in line for the same address, one hit each, so each press of the
        // button below gets the next message.
        for (const char *message : {"Disk full", "Database locked", "Try later"}) {
            const QByteArray body = "{\"ocs\":{\"meta\":{\"status\":\"failure\",\"statuscode\":500,\"message\":\"" + QByteArray(message) + "\"},\"data\":[]}}";
            _f->server.addFault(ServerFault::on("POST", sharingApiPath() + QStringLiteral("/shares")).answer(500, body).header("Content-Type", "application/json").hits(1));
        }
        QSignalSpy errors(model, &ShareModel::serverError);
        press(item(rowOfType(window, ShareModel::ShareTypePlaceholderLink), QStringLiteral("createLinkButton")));
        QTRY_COMPARE_WITH_TIMEOUT(errors.size(), 1, replyBoundMs);
        // A failed creation has to end the page's loading as well; the button is pressed again
        // right after.
        QVERIFY(!item(window->contentItem(), QStringLiteral("shareView"))->property("loading").toBool());
        press(item(rowOfType(window, ShareModel::ShareTypePlaceholderLink), QStringLiteral("createLinkButton")));
        QTRY_COMPARE_WITH_TIMEOUT(errors.size(), 2, replyBoundMs);
        QVERIFY(box->isVisible());
        // The messages are kept in the order they came, with an empty line between them.
        QCOMPARE(box->property("text").toString(), QStringLiteral("Disk full\n\nDatabase locked"));

        // Closing the box also drops its text: the third error then stands alone and does not
        // follow the first two.
        press(item(box, QStringLiteral("errorBoxCloseButton")));
        QVERIFY(!box->isVisible());
        press(item(rowOfType(window, ShareModel::ShareTypePlaceholderLink), QStringLiteral("createLinkButton")));
        QTRY_COMPARE_WITH_TIMEOUT(errors.size(), 3, replyBoundMs);
        QCOMPARE(box->property("text").toString(), QStringLiteral("Try later"));
        QVERIFY(box->isVisible());
    }

    void passwordDialogCancelAndEmail()
    {
        addItem(QStringLiteral("Docs"), true, "RGDNVCK");
        // Two rules in two places: the account knows that mail shares need a password, while only
        // the server knows it for links. So a link's dialog opens after a reply, which edit()
        // waits for, and the mail recipient's opens without one being awaited.
        _f->account->setCapabilities(sharingCapabilities({{QStringLiteral("sharebymail"),
            QVariantMap{{QStringLiteral("password"), QVariantMap{{QStringLiteral("enforced"), true}}}}}}));
        _f->server.capabilities().insert(QStringLiteral("files_sharing"),
            QJsonObject{{QStringLiteral("public"), QJsonObject{{QStringLiteral("password"), QJsonObject{{QStringLiteral("enforced"), true}}}}}});
        QQuickWindow *window = open(QStringLiteral("Docs"));
        QVERIFY(window);
        // Narrow on purpose: the dialog's title has to fit the window without being cut, which is
        // checked below.
        window->resize(400, 600);
        QQuickItem *view = item(window->contentItem(), QStringLiteral("shareView"));
        QObject *dialog = view->findChild<QObject *>(QStringLiteral("passwordDialog"));

        QVERIFY(edit([&] { press(item(rowOfType(window, ShareModel::ShareTypePlaceholderLink), QStringLiteral("createLinkButton"))); }));
        QTRY_VERIFY(dialog->property("opened").toBool());
        // The page stays busy while the dialog is open, as the share is still being made;
        // cancelling has to end that too.
        QVERIFY(view->property("loading").toBool());
        QQuickItem *passwordField = item(window->contentItem(), QStringLiteral("dialogPasswordField"));
        passwordField->forceActiveFocus();
        typeText(window, "typed");
        QCOMPARE(passwordField->property("text").toString(), QStringLiteral("typed"));
        QCOMPARE(passwordField->property("echoMode").toInt(), 2); // TextInput.Password
        QVERIFY(saveScreenshot(window, QStringLiteral("share-password-dialog")));
        QVERIFY(TrayQml::visibleTexts(window).contains(QStringLiteral("Password required for new share")));
        QList<QQuickItem *> titles;
        collect(window->contentItem(), [](QQuickItem *candidate) {
            return candidate->isVisible() && candidate->property("text").toString() == QLatin1String("Password required for new share");
        }, &titles);
        // One visible item with this text: the title is not drawn twice, by the dialog and by its
        // content.
        QCOMPARE(titles.size(), 1);
        QVERIFY(!titles.first()->property("truncated").toBool());
        // Cancelling leaves nothing behind: the dialog closes, the page stops loading and the
        // server has no share.
        QMetaObject::invokeMethod(dialog, "reject");
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QVERIFY(!view->property("loading").toBool());
        QVERIFY(store().shares(alice).isEmpty());

        // An e-mail recipient needs a password too: the same dialog, and OK creates the share.
        passwordField->setProperty("text", QString());
        const auto sharee = ShareePtr::create(QStringLiteral("e@example.org"), QStringLiteral("E"), Sharee::Email);
        // Emits the field's signal by hand, as picking a suggestion would, and so skips the
        // search. A signal declared in QML takes its argument as a QVariant, which is why the
        // sharee is wrapped.
        QMetaObject::invokeMethod(item(view, QStringLiteral("shareeSearchField")), "shareeSelected", Q_ARG(QVariant, QVariant::fromValue(sharee)));
        QTRY_VERIFY(dialog->property("opened").toBool());
        passwordField->forceActiveFocus();
        typeText(window, "Mail-pw-1");
        // Accepts through the dialog's own function; the way with the Return key is taken in
        // roadOnAFolder().
        QMetaObject::invokeMethod(dialog, "acceptPassword");
        QTRY_VERIFY_WITH_TIMEOUT(rowOfType(window, ShareModel::ShareTypeEmail), replyBoundMs);
        const QJsonObject share = store().shares(alice).constFirst();
        // The password has to arrive with the share that was created, not merely close the dialog.
        QCOMPARE(store().sharePassword(alice, share.value(QStringLiteral("id")).toString()), QStringLiteral("Mail-pw-1"));
    }

    void notPossible()
    {
        addItem(QStringLiteral("noshare.txt"), false, "GDNVW");
        // The journal's letters lack the R that the other items have, and the server's
        // share-permissions answer is lowered as well, so both sources of the permission agree
        // that sharing is not possible.
        _f->server.tree(alice)->propertyOverrides[QStringLiteral("noshare.txt")] = {
            {QByteArray(Protocol::ocsNamespace) + " share-permissions", QByteArray("1")}};
        QQuickWindow *window = open(QStringLiteral("noshare.txt"));
        QVERIFY(window);
        QTRY_VERIFY_WITH_TIMEOUT(shown(item(window->contentItem(), QStringLiteral("sharingNotPossibleLoader"))), replyBoundMs);
        const QStringList texts = TrayQml::visibleTexts(window);
        QVERIFY(texts.contains(QStringLiteral("Sharing is disabled")));
        QVERIFY(texts.contains(QStringLiteral("This item cannot be shared.")));
        // The search field has to give way to the notice, not stand beside it.
        QVERIFY(!shown(item(window->contentItem(), QStringLiteral("shareeSearchField"))));
        QVERIFY(saveScreenshot(window, QStringLiteral("share-view-not-possible")));
    }

    // The notice depends on the place and on the version: items inside an encrypted folder are
    // refused on 26.0.0 too, while the top folder is tested with the older 25.0.2 and gets a text
    // about the server.
    void encryptedItemsSayWhy_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("notice");
        const QString inside = QStringLiteral("Files and folders inside an end-to-end encrypted folder cannot be shared.");
        QTest::newRow("subfolder") << "Enc/Sub" << "26.0.0" << inside;
        QTest::newRow("file") << "Enc/secret.bin" << "26.0.0" << inside;
        QTest::newRow("top folder, old server") << "Enc" << "25.0.2"
                                                << "Sharing an end-to-end encrypted folder needs a newer server version.";
    }

    // An encrypted item that cannot be shared ends the wait and says why.
    void encryptedItemsSayWhy()
    {
        QFETCH(QString, path);
        QFETCH(QString, version);
        QFETCH(QString, notice);
        // Set before the window opens, since the notice is chosen from the version when the page
        // loads.
        _f->account->setServerVersion(version);
        // Creating the subfolder creates "Enc" above it as well, here and on the disk.
        _f->server.tree(alice)->makePath(QStringLiteral("Enc/Sub"));
        QVERIFY(QDir().mkpath(local(QStringLiteral("Enc/Sub"))));
        _f->writeLocal(QStringLiteral("Enc/secret.bin"), "x");
        for (const char *encrypted : {"Enc", "Enc/Sub", "Enc/secret.bin"}) {
            SyncJournalFileRecord record;
            record._path = encrypted;
            record._type = QByteArray(encrypted).endsWith(".bin") ? FsWalkEnums::ItemTypeFile : FsWalkEnums::ItemTypeDirectory;
            record._etag = "etag";
            record._fileId = "1";
            record._remotePerm = RemotePermissions::fromServerString(QStringLiteral("RGDNVCK"));
            record._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV1_2;
            // Only the items below the encrypted folder have a mangled name; the top folder keeps
            // its plain one, so its field stays empty. All three carry the same encryption status.
            record._e2eMangledName = QByteArray(encrypted) == "Enc" ? QByteArray() : QByteArray("6b1f");
            QVERIFY(_folder->journalDb()->setFileRecord(record));
        }

        QQuickWindow *window = open(path);
        QVERIFY(window);
        QQuickItem *view = item(window->contentItem(), QStringLiteral("shareView"));
        // The notice is of use only if the page also stops waiting: no permissions will come that
        // could end the wait later.
        QTRY_VERIFY_WITH_TIMEOUT(!view->property("loading").toBool(), replyBoundMs);
        QVERIFY(shown(item(window->contentItem(), QStringLiteral("sharingNotPossibleLoader"))));
        const QStringList texts = TrayQml::visibleTexts(window);
        QVERIFY2(texts.contains(notice), qPrintable(texts.join(QLatin1String(" | "))));
        if (path == QLatin1String("Enc/Sub"))
            QVERIFY(saveScreenshot(window, QStringLiteral("share-view-encrypted")));
    }

    // The first list has to be visible from top to bottom in just that order, the second not
    // visible at all, whether hidden or never made. Names that stand in neither list are not
    // checked.
    void detailsPageLayouts_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("type");
        QTest::addColumn<QStringList>("shownInOrder");
        QTest::addColumn<QStringList>("hidden");
        QTest::addColumn<QString>("screenshot");
        QTest::newRow("link on a file") << "a.txt" << 3
            << QStringList{"labelRow", "allowEditingCheckBox", "hideDownloadCheckBox", "passwordProtectCheckBox", "expireDateCheckBox",
                           "noteCheckBox", "unshareButton", "addAnotherLinkButton", "copyShareLinkButton"}
            << QStringList{"permissionModeLoader"} << "share-details-link";
        // A folder gets the three-way choice of permissions in place of the file's single box, and
        // a user's share has neither label nor link to copy.
        QTest::newRow("user on a folder") << "Docs" << 0
            << QStringList{"permissionModeLoader", "passwordProtectCheckBox", "expireDateCheckBox", "noteCheckBox", "unshareButton"}
            << QStringList{"labelRow", "allowEditingLoader", "hideDownloadLoader", "addAnotherLinkButton", "copyShareLinkButton"}
            << "share-details-user-folder";
        // A coterie share takes no expiry date and no note: their switches would wait forever.
        QTest::newRow("coterie on a folder") << "Docs" << 7
            << QStringList{"permissionModeLoader", "passwordProtectCheckBox", "unshareButton"}
            << QStringList{"expireDateCheckBox", "expireDateRow", "noteCheckBox", "noteRow", "labelRow", "copyShareLinkButton"}
            << "share-details-coterie";
    }

    void detailsPageLayouts()
    {
        QFETCH(QString, path);
        QFETCH(int, type);
        QFETCH(QStringList, shownInOrder);
        QFETCH(QStringList, hidden);
        QFETCH(QString, screenshot);
        addItem(path, path == QLatin1String("Docs"), path == QLatin1String("Docs") ? "RGDNVCK" : "RGDNVW");
        // A link has no recipient, so its string stays empty and shareJson() leaves the field out.
        const QString recipient = type == 0 ? QStringLiteral("ann") : type == 7 ? QStringLiteral("team-circle") : QString();
        store().addShare(alice, shareJson(type, QLatin1Char('/') + path, recipient));
        QQuickWindow *window = open(path);
        QVERIFY(window);
        // Tall enough for the whole page, so that no control is missed because it would need
        // scrolling.
        window->resize(420, 820);
        // The number serves as the type on the server and as the row's type in the model alike.
        QQuickItem *page = openDetails(window, rowOfType(window, type));
        QVERIFY(page);
        // Below every real position, so the first control always passes; after it each one has to
        // lie strictly lower than the one before.
        qreal previous = -1;
        for (const QString &name : shownInOrder) {
            QQuickItem *control = item(window->contentItem(), name);
            QVERIFY2(shown(control), qPrintable(name));
            const qreal y = control->mapToScene({}).y();
            QVERIFY2(y > previous, qPrintable(name));
            previous = y;
        }
        // A name that is not found at all passes as hidden, so a misspelt name would go unnoticed
        // here.
        for (const QString &name : hidden)
            QVERIFY2(!shown(item(window->contentItem(), name)), qPrintable(name));
        const QStringList texts = TrayQml::visibleTexts(window);
        if (path == QLatin1String("Docs")) {
            for (const char *text : {"View only", "Allow upload and editing", "File drop (upload only)"})
                QVERIFY2(texts.contains(QLatin1String(text)), text);
        } else {
            for (const char *text : {"Allow upload and editing", "Hide download", "Password protect", "Set expiration date",
                                     "Note to recipient", "Unshare", "Add another link", "Copy share link"})
                QVERIFY2(texts.contains(QLatin1String(text)), text);
        }
        QVERIFY(saveScreenshot(window, screenshot));
    }

    void detailsPageWaitsForTheModel()
    {
        addItem(QStringLiteral("a.txt"), false);
        QJsonObject link = shareJson(3, QStringLiteral("/a.txt"));
        link.insert(QStringLiteral("label"), QStringLiteral("Old"));
        const QString id = store().addShare(alice, link);
        QQuickWindow *window = open(QStringLiteral("a.txt"));
        QVERIFY(window);
        window->resize(420, 820);
        QQuickItem *page = openDetails(window, rowOfType(window, ShareModel::ShareTypeLink));
        QVERIFY(page);
        _f->server.clearRequests();
        // Counts the changes sent since the list was emptied; loads are GET requests and do not
        // enter into it.
        const auto changes = [this] { return sharingRequests(_f->server, "PUT").size(); };

        // Unchanged label, empty note, the placeholder: nothing leaves.
        QMetaObject::invokeMethod(item(page, QStringLiteral("linkShareLabelField")), "accepted");
        // Zero replies, because ticking the box only opens the field. The PUT count further down
        // confirms that nothing left.
        QVERIFY(edit([&] { press(item(page, QStringLiteral("noteCheckBox"))); }, 0));
        QTRY_VERIFY(shown(item(page, QStringLiteral("noteRow"))));
        QQuickItem *note = item(page, QStringLiteral("noteField"));
        QCOMPARE(note->property("text").toString(), QString());
        // An empty note equals the one the share has, so finishing it is no change and sends
        // nothing.
        QMetaObject::invokeMethod(note, "editingFinished");
        QCOMPARE(changes(), 0);

        // Password protection shows busy until the model has it, then the masked password.
        QVERIFY(edit([&] {
            // Looked at inside the action, before any reply can be handled: the busy mark and the
            // locked box have to come with the click itself.
            press(item(page, QStringLiteral("passwordProtectCheckBox")));
            QVERIFY(item(page, QStringLiteral("passwordProtectBusyIndicator"))->isVisible());
            QVERIFY(!item(page, QStringLiteral("passwordProtectCheckBox"))->isEnabled());
        }));
        QTRY_VERIFY(!page->property("waitingForPasswordProtectEnabledChange").toBool());
        QVERIFY(shown(item(page, QStringLiteral("passwordRow"))));
        QQuickItem *password = item(page, QStringLiteral("passwordField"));
        QCOMPARE(password->property("echoMode").toInt(), 2);
        const QString made = store().sharePassword(alice, id);
        // Nobody typed a password, so the program made one. The field holds the same text as the
        // server, masked.
        QVERIFY(!made.isEmpty());
        QCOMPARE(password->property("text").toString(), made);
        press(item(page, QStringLiteral("passwordRevealButton")));
        // 0 is the normal echo mode, in which the text can be read; 2 above is the masked one.
        QCOMPARE(password->property("echoMode").toInt(), 0);
        const int before = changes();
        // Accepting the password that is already set is no change, so the count has to stay the
        // same.
        QMetaObject::invokeMethod(password, "accepted");
        QCOMPARE(changes(), before);

        // Permission controls wait for the server's answer.
        _f->server.addFault(ServerFault::on("PUT", sharingApiPath() + QStringLiteral("/shares/") + id).deliver(ReplyDelivery::Mode::Normal, 300).hits(1));
        QQuickItem *editing = item(page, QStringLiteral("allowEditingCheckBox"));
        // The answer is held back 300 ms, which is the time in which the locked control can be
        // seen; it is free again only after the reply.
        QVERIFY(edit([&] {
            press(editing);
            QTRY_VERIFY(!editing->isEnabled());
        }));
        QTRY_VERIFY(editing->isEnabled());
    }

    // Ticking "Note to recipient" asks the server nothing, so the note can be typed at once;
    // the submit button sends it once, also when the field then loses the focus.
    void noteIsTypedAndSentOnce()
    {
        addItem(QStringLiteral("a.txt"), false);
        const QString id = store().addShare(alice, shareJson(3, QStringLiteral("/a.txt")));
        QQuickWindow *window = open(QStringLiteral("a.txt"));
        QVERIFY(window);
        window->resize(420, 820);
        QQuickItem *page = openDetails(window, rowOfType(window, ShareModel::ShareTypeLink));
        QVERIFY(page);
        _f->server.clearRequests();

        QQuickItem *box = item(page, QStringLiteral("noteCheckBox"));
        press(box);
        QTRY_VERIFY(shown(item(page, QStringLiteral("noteRow"))));
        QQuickItem *note = item(page, QStringLiteral("noteField"));
        // Checked right after the row appears: no reply is on its way that could unlock the
        // controls later, so they have to be usable now.
        QVERIFY(box->isEnabled());
        QVERIFY(note->isEnabled());
        QVERIFY(!page->property("waitingForNoteEnabledChange").toBool());

        note->forceActiveFocus();
        QTRY_VERIFY(note->hasActiveFocus());
        typeText(window, "Read by Friday");
        // Searched below the note field, as other fields of the page have a button of the same
        // name.
        QVERIFY(edit([&] { press(item(note, QStringLiteral("submitButton"))); }));
        QTRY_COMPARE(store().share(alice, id).value(QStringLiteral("note")).toString(), QStringLiteral("Read by Friday"));
        // Waits in real time for a second change that ought not to come: the field also finishes
        // editing when it is locked or loses the focus, which could send the same note again.
        QTest::qWait(200);
        QCOMPARE(sharingRequests(_f->server, "PUT").size(), 1);
        QTRY_VERIFY(note->isEnabled());

        // Unticked with a note: the note is cleared on the server; ticked again, it can be typed.
        QVERIFY(edit([&] { press(box); }));
        QTRY_VERIFY(!shown(item(page, QStringLiteral("noteRow"))));
        QCOMPARE(store().share(alice, id).value(QStringLiteral("note")).toString(), QString());
        QTRY_VERIFY(box->isEnabled());
        // Pressed without waiting for a reply: ticking again only opens the field, like the first
        // time.
        press(box);
        QTRY_VERIFY(shown(item(page, QStringLiteral("noteRow"))));
        QVERIFY(note->isEnabled());
    }

    void passwordErrorOnItsOwnPage()
    {
        addItem(QStringLiteral("a.txt"), false);
        const QString a = store().addShare(alice, shareJson(3, QStringLiteral("/a.txt")), QStringLiteral("Old-pw-1"));
        const QString b = store().addShare(alice, shareJson(0, QStringLiteral("/a.txt"), QStringLiteral("ann")), QStringLiteral("Old-pw-2"));
        // Both passwords tried below are shorter than 8 characters, "short" with five and "tiny"
        // with four, so the server refuses them.
        store().setMinimumPasswordLength(8);
        QQuickWindow *window = open(QStringLiteral("a.txt"));
        QVERIFY(window);
        window->resize(420, 820);
        ShareModel *model = shareModel(window);
        QQuickItem *page = openDetails(window, rowOfType(window, ShareModel::ShareTypeLink));
        QVERIFY(page);
        QQuickItem *errorBox = item(page, QStringLiteral("passwordErrorBox"));

        // B's failure leaves A's page alone.
        QVariant shareB;
        // Finds the second share by its id and takes the share object from the model, as QML would
        // pass it.
        for (int row = 0; row < model->rowCount(); ++row) {
            if (model->index(row).data(ShareModel::ShareIdRole).toString() == b)
                shareB = model->index(row).data(ShareModel::ShareRole);
        }
        // Sent straight to the model while the link's page is open, so an error that is not
        // matched to its share would show up on the wrong page.
        QVERIFY(edit([&] { model->setSharePasswordFromQml(shareB, QStringLiteral("short")); }));
        QVERIFY(!errorBox->isVisible());

        QQuickItem *password = item(page, QStringLiteral("passwordField"));
        // The client does not know the old password, so the field shows a row of dots in its
        // place.
        QCOMPARE(password->property("text").toString(), QStringLiteral("●●●●●●●●●●"));
        // The placeholder itself is never sent.
        _f->server.clearRequests();
        QMetaObject::invokeMethod(password, "accepted");
        QVERIFY(sharingRequests(_f->server, "PUT").isEmpty());
        QVERIFY(password->isEnabled());
        // The refused text is taken out of the field again and the dots return, as the old
        // password is still in force on the server.
        password->setProperty("text", QStringLiteral("tiny"));
        QVERIFY(edit([&] { QMetaObject::invokeMethod(password, "accepted"); }));
        QTRY_VERIFY(errorBox->isVisible());
        QCOMPARE(errorBox->property("text").toString(), QStringLiteral("Password needs to be at least 8 characters long"));
        QCOMPARE(password->property("text").toString(), QStringLiteral("●●●●●●●●●●"));
        QVERIFY(password->isEnabled());
        QCOMPARE(store().sharePassword(alice, a), QStringLiteral("Old-pw-1"));

        // Without a message of the server's, the page's own.
        QMetaObject::invokeMethod(page, "showPasswordSetError", Q_ARG(QVariant, QString()));
        // An empty message from the signal must not leave an empty box.
        QCOMPARE(errorBox->property("text").toString(), QStringLiteral("An error occurred setting the share password."));
    }

    // A refused edit shows the server's message (or the status) on the page where it was made,
    // and the control goes back to what the server holds: no spinner left, nothing shown as made.
    void refusedEditsOnTheirPage_data()
    {
        // With an empty body there is no reason to show, so the page names the status itself; the
        // 403 rows carry a message, which is shown as it is.
        const QString status500 = QStringLiteral("The server answered with status 500 and gave no reason.");
        const QString refusal = QStringLiteral("Editing is not allowed here");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("password"); // seeded on the share
        QTest::addColumn<QString>("control"); // "noteField": a note typed and sent
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("errorBox");
        // Empty where no picture is wanted.
        QTest::addColumn<QString>("screenshot");
        QTest::newRow("allow editing, 500") << "a.txt" << 3 << "" << "allowEditingCheckBox" << 500 << status500 << "shareErrorBox" << "";
        QTest::newRow("hide download, 403") << "a.txt" << 3 << "" << "hideDownloadCheckBox" << 403 << refusal << "shareErrorBox"
                                            << "share-details-refused-edit";
        QTest::newRow("folder link to file drop, 500") << "Docs" << 3 << "" << "fileDropButton" << 500 << status500 << "shareErrorBox" << "";
        QTest::newRow("password set, 403") << "a.txt" << 3 << "" << "passwordProtectCheckBox" << 403 << refusal << "passwordErrorBox" << "";
        QTest::newRow("password cleared, 500") << "a.txt" << 3 << "Old-pw-1" << "passwordProtectCheckBox" << 500 << status500 << "passwordErrorBox" << "";
        QTest::newRow("user note, 500") << "Docs" << 0 << "" << "noteField" << 500 << status500 << "shareErrorBox" << "";
        QTest::newRow("user note, 403") << "Docs" << 0 << "" << "noteField" << 403 << refusal << "shareErrorBox" << "share-details-refused-note";
    }

    void refusedEditsOnTheirPage()
    {
        QFETCH(QString, path);
        QFETCH(int, type);
        QFETCH(QString, password);
        QFETCH(QString, control);
        QFETCH(int, status);
        QFETCH(QString, message);
        QFETCH(QString, errorBox);
        QFETCH(QString, screenshot);
        const bool folder = path == QLatin1String("Docs");
        addItem(path, folder, folder ? "RGDNVCK" : "RGDNVW");
        // The password column is seeded with the share, so the same box tests both directions:
        // without one it sets a password, with "Old-pw-1" it clears it.
        const QString id = store().addShare(alice, shareJson(type, QLatin1Char('/') + path, type == 0 ? QStringLiteral("ann") : QString()), password);
        QQuickWindow *window = open(path);
        QVERIFY(window);
        window->resize(420, 820);
        QQuickItem *page = openDetails(window, rowOfType(window, type));
        QVERIFY(page);
        const bool note = control == QLatin1String("noteField");
        // The note's box is ticked before the state is recorded, so the open row belongs to what
        // must still be there after the refusal.
        if (note) {
            press(item(page, QStringLiteral("noteCheckBox")));
            QTRY_VERIFY(shown(item(page, QStringLiteral("noteRow"))));
        }
        // What every switch and choice of the page shows before the edit.
        const QStringList checkables{"allowEditingCheckBox", "hideDownloadCheckBox", "passwordProtectCheckBox", "noteCheckBox",
                                     "expireDateCheckBox", "viewOnlyButton", "uploadAndEditingButton", "fileDropButton"};
        // Only the controls this page has are recorded: a file has no three-way choice and a
        // user's share no download box, and item() gives null for those.
        QVariantMap before;
        for (const QString &name : checkables) {
            if (QQuickItem *checkable = item(page, name))
                before.insert(name, checkable->property("checked"));
        }
        // Compared as a whole after the refusal, so a side effect on any field of the share would
        // be noticed, not only on the edited one.
        const QJsonObject held = store().share(alice, id);
        const QByteArray body = status == 403 ? QByteArray(R"({"ocs":{"meta":{"status":"failure","statuscode":403,"message":"Editing is not allowed here"},"data":[]}})")
                                              : QByteArray();
        // One hit, so that the same edit goes through when it is repeated at the end.
        _f->server.addFault(ServerFault::on("PUT", sharingApiPath() + QStringLiteral("/shares/") + id).answer(status, body).hits(1));

        QQuickItem *edited = item(page, control);
        QVERIFY(edited);
        QVERIFY(edit([&] {
            if (note) {
                // The note is typed and submitted like a user's; the other controls need a press
                // only.
                edited->forceActiveFocus();
                typeText(window, "Read by Friday");
                press(item(edited, QStringLiteral("submitButton")));
            } else {
                press(edited);
            }
        }));
        QQuickItem *box = item(page, errorBox);
        QVERIFY(box);
        QTRY_VERIFY(box->isVisible());
        QCOMPARE(box->property("text").toString(), message);
        QCOMPARE(store().share(alice, id), held);
        QCOMPARE(store().sharePassword(alice, id), password);
        QVERIFY(edited->isEnabled());
        // Every control has to show its old value, the edited one included, although the press had
        // already toggled it.
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            QVERIFY2(item(page, it.key())->property("checked") == it.value(), qPrintable(it.key()));
        // A mark left standing would keep its control locked for good, as no further reply is
        // coming.
        for (const char *mark : {"waitingForPasswordProtectEnabledChange", "waitingForPasswordChange", "waitingForNoteChange", "waitingForNoteEnabledChange"})
            QVERIFY2(!page->property(mark).toBool(), mark);
        QVERIFY(!item(page, QStringLiteral("passwordProtectBusyIndicator"))->isVisible());
        // A typed note is not lost: it stays in the field, to be sent again or changed.
        if (note)
            QCOMPARE(edited->property("text").toString(), QStringLiteral("Read by Friday"));
        if (!screenshot.isEmpty())
            QVERIFY(saveScreenshot(window, screenshot));

        // The next change clears the message; the password's goes once the server took it.
        if (!note && errorBox == QLatin1String("shareErrorBox")) {
            // The repeated edit succeeds, and the old message may not outlive it. The note is left
            // out, because pressing its field would send nothing.
            QVERIFY(edit([&] { press(edited); }));
            QVERIFY(!box->isVisible());
        }
        if (errorBox == QLatin1String("passwordErrorBox")) {
            QVERIFY(edit([&] { press(edited); }));
            // The second try goes through and turns the state round. Without a password at first,
            // the box ends ticked and the server has one; with "Old-pw-1", it ends unticked and
            // the server has none.
            QTRY_COMPARE(edited->property("checked").toBool(), password.isEmpty());
            QCOMPARE(store().sharePassword(alice, id).isEmpty(), !password.isEmpty());
            QVERIFY(!box->isVisible());
        }
    }

    // A refused note, then "Unshare" clicked with the mouse: nothing but the unshare goes to the
    // share, and once it is gone its errors go too.
    void unshareAfterARefusedNote()
    {
        addItem(QStringLiteral("Docs"), true, "RGDNVCK");
        const QString id = store().addShare(alice, shareJson(0, QStringLiteral("/Docs"), QStringLiteral("ann")));
        QQuickWindow *window = open(QStringLiteral("Docs"));
        QVERIFY(window);
        // Higher than in the other tests, because the real mouse click below has to hit a button
        // inside the window; the check on its centre confirms that it does.
        window->resize(420, 1400);
        QQuickItem *page = openDetails(window, rowOfType(window, ShareModel::ShareTypeUser));
        QVERIFY(page);
        press(item(page, QStringLiteral("noteCheckBox")));
        QTRY_VERIFY(shown(item(page, QStringLiteral("noteRow"))));
        // Without a limit on its hits, so any further change to this share would be refused as
        // well and bring back an error.
        _f->server.addFault(ServerFault::on("PUT", sharingApiPath() + QStringLiteral("/shares/") + id).answer(500));
        QQuickItem *note = item(page, QStringLiteral("noteField"));
        note->forceActiveFocus();
        QTRY_VERIFY(note->hasActiveFocus());
        typeText(window, "Read by Friday");
        QVERIFY(edit([&] { press(item(note, QStringLiteral("submitButton"))); }));
        QQuickItem *errors = item(window->contentItem(), QStringLiteral("errorBox"));
        // The refusal shows in the window's box too, not only on the page. This is the text that
        // has to be gone at the end.
        QTRY_VERIFY(!errors->property("text").toString().isEmpty());
        // The field keeps the typed note and the focus.
        QTRY_VERIFY(note->isEnabled());
        // The field now holds an unsent note and the focus, the state in which leaving it would
        // send the note once more.
        note->forceActiveFocus();
        QTRY_VERIFY(note->hasActiveFocus());
        _f->server.clearRequests();

        QQuickItem *unshare = item(page, QStringLiteral("unshareButton"));
        const QPointF centre = unshare->mapToScene(QPointF(unshare->width() / 2, unshare->height() / 2));
        QVERIFY(window->contentItem()->contains(centre));
        // A real click and not press(), because only the mouse takes the focus away from the note
        // before the button reacts.
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
        QTRY_VERIFY_WITH_TIMEOUT(store().shares(alice).isEmpty(), replyBoundMs);
        // The row is either deleted or merely hidden for the moment; both count as gone.
        QTRY_VERIFY(!rowOfType(window, ShareModel::ShareTypeUser) || !shown(rowOfType(window, ShareModel::ShareTypeUser)));
        // Gives a late note the time to reach the server before the requests are read.
        QTest::qWait(200);
        QStringList sent;
        // The model may load the shares again, so GET requests are left out and only changes are
        // listed: one DELETE and no PUT.
        for (const HttpRequest &request : sharingRequests(_f->server)) {
            if (request.method != "GET")
                sent.append(QString::fromLatin1(request.method));
        }
        QCOMPARE(sent, QStringList{QStringLiteral("DELETE")});
        QCOMPARE(errors->property("text").toString(), QString());
        QVERIFY(!errors->isVisible());
    }

    // Another client changed the link meanwhile: after this client's own change, every control
    // shows what the server returned, also one the user had clicked before.
    void pageShowsTheShareAsReturned()
    {
        addItem(QStringLiteral("a.txt"), false);
        const QString id = store().addShare(alice, shareJson(3, QStringLiteral("/a.txt")));
        QQuickWindow *window = open(QStringLiteral("a.txt"));
        QVERIFY(window);
        window->resize(420, 820);
        QQuickItem *page = openDetails(window, rowOfType(window, ShareModel::ShareTypeLink));
        QVERIFY(page);
        QQuickItem *hide = item(page, QStringLiteral("hideDownloadCheckBox"));
        // The user's own click on this box comes first, because a click can cut a control off from
        // the model's value; the last checks show that it still follows.
        QVERIFY(edit([&] { press(hide); }));
        QTRY_VERIFY(hide->isEnabled());
        QVERIFY(hide->property("checked").toBool());

        // Two fields are changed behind the client's back, and the page is not told. It learns of
        // them from the reply to its own next edit, which brings the whole share.
        QVERIFY(changeElsewhere(id, "hideDownload=false&label=Theirs"));
        QQuickItem *editing = item(page, QStringLiteral("allowEditingCheckBox"));
        const bool editingAllowed = editing->property("checked").toBool();
        QVERIFY(edit([&] { press(editing); }));
        QTRY_VERIFY(editing->isEnabled());
        QCOMPARE(editing->property("checked").toBool(), !editingAllowed);
        // Unticked, although the user had ticked it here and never touched it again.
        QVERIFY(!hide->property("checked").toBool());
        QCOMPARE(item(page, QStringLiteral("linkShareLabelField"))->property("text").toString(), QStringLiteral("Theirs"));
    }

    // A failed edit of one share leaves what another share's page waits for alone.
    void otherPagesKeepWaiting()
    {
        addItem(QStringLiteral("a.txt"), false);
        const QString link = store().addShare(alice, shareJson(3, QStringLiteral("/a.txt")));
        const QString user = store().addShare(alice, shareJson(0, QStringLiteral("/a.txt"), QStringLiteral("ann")));
        QQuickWindow *window = open(QStringLiteral("a.txt"));
        QVERIFY(window);
        ShareModel *model = shareModel(window);
        QQuickItem *page = openDetails(window, rowOfType(window, ShareModel::ShareTypeLink));
        QVERIFY(page);
        const QString prefix = sharingApiPath() + QStringLiteral("/shares/");
        // The link's change is held without an answer while the other share's is refused at once,
        // so the two overlap for certain.
        _f->server.addFault(ServerFault::on("PUT", prefix + link).deliver(ReplyDelivery::Mode::Hold).hits(1));
        _f->server.addFault(ServerFault::on("PUT", prefix + user).answer(500).hits(1));
        QQuickItem *label = item(page, QStringLiteral("linkShareLabelField"));
        label->setProperty("text", QStringLiteral("Team"));
        QMetaObject::invokeMethod(label, "accepted");
        QVERIFY(page->property("waitingForLinkShareLabelChange").toBool());
        // The failure below may only start once the link's request has reached the server, or
        // there would be nothing open for it to disturb.
        QTRY_COMPARE_WITH_TIMEOUT(_f->server.heldReplyCount(), 1, replyBoundMs);

        QVariant userShare;
        for (int row = 0; row < model->rowCount(); ++row) {
            if (model->index(row).data(ShareModel::ShareIdRole).toString() == user)
                userShare = model->index(row).data(ShareModel::ShareRole);
        }
        QSignalSpy errors(model, &ShareModel::serverError);
        // Called on the model directly, as the page of the second share is not open.
        model->toggleShareAllowEditingFromQml(userShare, false);
        QTRY_COMPARE_WITH_TIMEOUT(errors.size(), 1, replyBoundMs);
        // The refusal belongs to the user's share: the link's page goes on waiting and shows no
        // error.
        QVERIFY(page->property("waitingForLinkShareLabelChange").toBool());
        QVERIFY(!shown(item(page, QStringLiteral("shareErrorBox"))));

        _f->server.releaseHeldReplies();
        QTRY_VERIFY_WITH_TIMEOUT(!page->property("waitingForLinkShareLabelChange").toBool(), replyBoundMs);
        // The typed label stayed in the field during the wait and is now what the server has.
        QCOMPARE(label->property("text").toString(), QStringLiteral("Team"));
        QCOMPARE(store().share(alice, link).value(QStringLiteral("label")).toString(), QStringLiteral("Team"));
    }

    void dateField_data()
    {
        // The dates lie in the year after the current one, so they are in the future whenever the
        // test runs. The two-digit form is cut from the same number: 2031 gives "31".
        const int nextYear = QDate::currentDate().year() + 1;
        const QString yy = QString::number(nextYear).right(2);
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QDate>("sent"); // null: nothing sent, a message, the model's date shown again
        QTest::newRow("two-digit year") << "en_AU" << QStringLiteral("31/12/") + yy << QDate(nextYear, 12, 31);
        // The locales' own formats have two-digit years; a year typed in full is read as well.
        QTest::newRow("year in full, d/M/yy") << "en_AU" << QStringLiteral("30/11/%1").arg(nextYear) << QDate(nextYear, 11, 30);
        QTest::newRow("year in full, M/d/yy") << "en_US" << QStringLiteral("11/30/%1").arg(nextYear) << QDate(nextYear, 11, 30);
        // In this locale the month comes first, so "2/3" is the third of February and not the
        // second of March.
        QTest::newRow("two-digit year, M/d/yy") << "en_US" << QStringLiteral("2/3/") + yy << QDate(nextYear, 2, 3);
        QTest::newRow("year in full, d MMM yyyy") << "C" << QStringLiteral("30 Nov %1").arg(nextYear) << QDate(nextYear, 11, 30);
        QTest::newRow("no date") << "en_AU" << QStringLiteral("xx") << QDate();
        // The format is right but November has 30 days: such a text has to be refused and not
        // moved on to 1 December.
        QTest::newRow("no such day") << "en_AU" << QStringLiteral("31/11/") + yy << QDate();
        // A day before the earliest one allowed is raised to it, which is tomorrow.
        QTest::newRow("yesterday: tomorrow") << "en_AU" << QLocale(QStringLiteral("en_AU")).toString(QDate::currentDate().addDays(-1), QLocale::NarrowFormat)
                                             << QDate::currentDate().addDays(1);
        // With a limit of 7 days, a date more than two years ahead is lowered to today plus 7.
        QTest::newRow("past the enforced maximum") << "en_AU" << QStringLiteral("1/1/") + QString::number(nextYear + 2).right(2)
                                                   << QDate::currentDate().addDays(7);
    }

    void dateField()
    {
        QFETCH(QString, locale);
        QFETCH(QString, typed);
        QFETCH(QDate, sent);
        // Before the window opens, since the field takes the format from the default locale;
        // cleanup() puts the C locale back.
        QLocale::setDefault(QLocale(locale));
        addItem(QStringLiteral("a.txt"), false);
        // The limit hangs on the row's name: a row that starts with "past" gets it, so renaming
        // one changes what is tested.
        const bool enforced = QString(QTest::currentDataTag()).startsWith(QLatin1String("past"));
        if (enforced) {
            // Replaces the whole "public" entry of the helper, so the enabled flag is repeated
            // here.
            _f->account->setCapabilities(sharingCapabilities({{QStringLiteral("public"), QVariantMap{{QStringLiteral("enabled"), true},
                {QStringLiteral("expire_date"), QVariantMap{{QStringLiteral("enforced"), true}, {QStringLiteral("days"), 7}}}}}}));
        }
        QJsonObject link = shareJson(3, QStringLiteral("/a.txt"));
        // Five days ahead lies inside the enforced limit of seven too, so the start date is valid
        // in every row.
        const QDate start = QDate::currentDate().addDays(5);
        link.insert(QStringLiteral("expiration"), QString(start.toString(Qt::ISODate) + QStringLiteral(" 00:00:00")));
        const QString id = store().addShare(alice, link);
        QQuickWindow *window = open(QStringLiteral("a.txt"));
        QVERIFY(window);
        window->resize(420, 820);
        QQuickItem *page = openDetails(window, rowOfType(window, ShareModel::ShareTypeLink));
        QVERIFY(page);
        QQuickItem *spinBox = item(page, QStringLiteral("expireDateField"));
        QQuickItem *field = item(page, QStringLiteral("expireDateTextField"));
        const QString shownStart = QLocale().toString(start, QLocale::NarrowFormat);
        QCOMPARE(field->property("text").toString(), shownStart);
        // The spin box counts days since 1970 in UTC, and its lowest value is tomorrow: midnight
        // in milliseconds divided by the length of a day.
        QCOMPARE(qint64(spinBox->property("from").toInt()), QDateTime(QDate::currentDate().addDays(1), {}, Qt::UTC).toMSecsSinceEpoch() / dayMs);
        QCOMPARE(page->property("expireDateEnforced").toBool(), enforced);
        // With an enforced expiry the date may be changed but not switched off.
        QCOMPARE(item(page, QStringLiteral("expireDateCheckBox"))->isEnabled(), !enforced);
        _f->server.clearRequests();

        // Without the focus nothing leaves.
        field->setProperty("text", typed);
        // The field has no focus yet. Empty turns of the event loop follow, so that a request sent
        // a little later would be caught as well.
        QMetaObject::invokeMethod(field, "accepted");
        QTest::qWait(0);
        QVERIFY(sharingRequests(_f->server, "PUT").isEmpty());

        field->forceActiveFocus();
        field->setProperty("text", typed);
        QQuickItem *message = item(page, QStringLiteral("expireDateErrorBox"));
        // An unreadable text sends nothing: the field goes back to the share's date, nothing is
        // left waiting, and the message quotes what was typed.
        if (sent.isNull()) {
            QMetaObject::invokeMethod(field, "accepted");
            QCOMPARE(field->property("text").toString(), shownStart);
            QVERIFY(!page->property("waitingForExpireDateChange").toBool());
            QVERIFY(shown(message));
            QVERIFY2(message->property("text").toString().startsWith(QLatin1Char('"') + typed + QStringLiteral("\" is not a date")),
                     qPrintable(message->property("text").toString()));
            QVERIFY(saveScreenshot(window, QStringLiteral("share-details-unreadable-date")));
            // Ends here, as the rest checks a request that this case never makes.
            return;
        }
        QVERIFY(edit([&] { QMetaObject::invokeMethod(field, "accepted"); }));
        QVERIFY(!shown(message));
        // Whatever the locale, the request carries the date in ISO form: "2/3" typed in the en_US
        // row leaves as year-02-03.
        QCOMPARE(SharingApi::decodeForm(sharingRequests(_f->server, "PUT").constFirst().body).value(QStringLiteral("expireDate")),
                 sent.toString(Qt::ISODate));
        QCOMPARE(store().share(alice, id).value(QStringLiteral("expiration")).toString(), sent.toString(Qt::ISODate) + QStringLiteral(" 00:00:00"));
        // The field shows the date that was taken and not the one typed, so a raised or lowered
        // date can be seen.
        QTRY_COMPARE(field->property("text").toString(), QLocale().toString(sent, QLocale::NarrowFormat));
    }

    void copyingLinks()
    {
        addItem(QStringLiteral("a.txt"), false);
        store().addShare(alice, shareJson(3, QStringLiteral("/a.txt")));
        QQuickWindow *window = open(QStringLiteral("a.txt"));
        QVERIFY(window);
        window->resize(420, 820);
        QQuickItem *row = rowOfType(window, ShareModel::ShareTypeLink);
        const QString link = row->property("link").toString();
        QVERIFY(link.startsWith(QLatin1String("http")));

        QQuickItem *copy = item(row, QStringLiteral("copyLinkButton"));
        // Emptied first, so that the text found afterwards can only come from this button.
        QGuiApplication::clipboard()->clear();
        press(copy);
        QCOMPARE(QGuiApplication::clipboard()->text(), link);
        QCOMPARE(copy->property("text").toString(), QStringLiteral("Copied!"));
        // Waited for, as the colour may take a moment to change, while the text is expected at
        // once.
        QTRY_COMPARE(copy->property("bgColor").value<QColor>(), QColor::fromRgbF(0.38, 0.74, 0.38));
        QObject *timer = copy->property("copiedTimer").value<QObject *>();
        QCOMPARE(timer->property("interval").toInt(), 3000);
        QVERIFY(timer->property("running").toBool());
        // Fires the timer's signal by hand instead of waiting the three seconds; the interval is
        // checked separately above.
        QMetaObject::invokeMethod(timer, "triggered");
        // The button in the row has an icon only, so its text goes back to empty; the one on the
        // details page goes back to its label.
        QCOMPARE(copy->property("text").toString(), QString());

        QQuickItem *page = openDetails(window, row);
        QVERIFY(page);
        QQuickItem *footer = item(page, QStringLiteral("copyShareLinkButton"));
        // The first button put the same link there, so the clipboard is emptied again before the
        // second is tested.
        QGuiApplication::clipboard()->clear();
        press(footer);
        QCOMPARE(QGuiApplication::clipboard()->text(), link);
        QCOMPARE(footer->property("text").toString(), QStringLiteral("Share link copied!"));
        QTRY_COMPARE(footer->property("bgColor").value<QColor>(), QColor::fromRgbF(0.38, 0.74, 0.38));
        timer = footer->property("copiedTimer").value<QObject *>();
        QCOMPARE(timer->property("interval").toInt(), 3000);
        QMetaObject::invokeMethod(timer, "triggered");
        QCOMPARE(footer->property("text").toString(), QStringLiteral("Copy share link"));
    }

    void inputControls()
    {
        // The controls on their own, without server data. The window counts the accepted signals
        // in a property, so the test can read how often the field spoke.
        std::unique_ptr<QObject> object = _qml.get()->create(
            "import \"qrc:/qml/src/gui/filedetails\"\n"
            "ApplicationWindow { width: 300; height: 300; visible: true\n"
            "  property alias field: field; property alias edit: edit; property int acceptedCount: 0\n"
            "  Column { width: parent.width\n"
            "    CvInputTextField { id: field; width: parent.width; onAccepted: acceptedCount++ }\n"
            "    CvInputTextEdit { id: edit; width: parent.width }\n"
            "    CvRadioButton { id: radio; objectName: \"radio\"; text: \"Pick\"; checked: true }\n"
            "  }\n"
            "}");
        QVERIFY(object);
        auto *window = qobject_cast<QQuickWindow *>(object.get());
        auto *field = object->property("field").value<QQuickItem *>();
        auto *edit = object->property("edit").value<QQuickItem *>();
        QQuickItem *submit = item(field, QStringLiteral("submitButton"));
        QVERIFY(!submit->isEnabled());
        QCOMPARE(field->property("secondaryColor").value<QColor>(), field->property("palette").value<QPalette>().dark().color());

        // Enter in an empty field still says accepted; the user decides.
        field->forceActiveFocus();
        QTest::keyClick(window, Qt::Key_Return);
        QCOMPARE(object->property("acceptedCount").toInt(), 1);
        QQuickItem *frame = item(field, QStringLiteral("frame"));
        // The frame takes the accent colour with the focus and goes back to the secondary one when
        // the edit below takes the focus over.
        QCOMPARE(frame->property("border").value<QObject *>()->property("color").value<QColor>(), field->property("accentColor").value<QColor>());
        typeText(window, "x");
        QVERIFY(submit->isEnabled());
        // The button says the same as Return, so the count goes from 1 to 2.
        press(submit);
        QCOMPARE(object->property("acceptedCount").toInt(), 2);

        // A long note grows the edit; its button stays in the bottom corner.
        edit->forceActiveFocus();
        QCOMPARE(frame->property("border").value<QObject *>()->property("color").value<QColor>(), field->property("secondaryColor").value<QColor>());
        // The height with no text, to compare with the height for four lines.
        const qreal natural = edit->height();
        edit->setProperty("text", QStringLiteral("one\ntwo\nthree\nfour"));
        QTRY_VERIFY(edit->height() > natural);
        QQuickItem *editSubmit = item(edit, QStringLiteral("submitButton"));
        // One pixel is left between the button and the lower edge at any height, so the button
        // moves down as the edit grows.
        QCOMPARE(editSubmit->y() + editSubmit->height() + 1, edit->height());
        // For the edit the button means editingFinished, where the text field says accepted:
        // Return belongs to the text there.
        QSignalSpy finished(edit, SIGNAL(editingFinished()));
        press(editSubmit);
        QCOMPARE(finished.size(), 1);
        QVERIFY(shown(item(window->contentItem(), QStringLiteral("checkedMark"))));
    }
};

// The application has to exist before the test object and its windows. qExec() returns 0 when
// everything passed and otherwise a number above it, which becomes the exit status.
int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    TestFileDetailsViews test;
    return QTest::qExec(&test, argc, argv);
}

#include "testfiledetailsviews.moc"
