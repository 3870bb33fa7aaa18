// SPDX-License-Identifier: GPL-2.0-or-later
// The file manager's context menu over the socket: the entries an item gets from its journal
// record, its parent, the server's capabilities and the folder's virtual files.
#include "account.h"
#include "accountmanager.h"
#include "accountstate.h"
#include "socketcommandfixture.h"
#include "testserver.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QMimeDatabase>
#include <QTest>

using namespace SKV;
using namespace SKV::Test;

namespace {

// Checks the exact reply to GET_MENU_ITEMS, line by line and in order. Each test builds a
// SocketCommandFixture, puts the folder into a state through journal records, capabilities, pin
// states or the account state, sends one or more paths through answer() and compares the reply
// with a list built by menu(). The item table is split in two: testItemMenu_data() names a
// scenario and its entries, and testItemMenu() turns that name into set-up steps, so both must
// change together.
const QChar separator(0x1E);
// Without a journal record the name alone has to mark this file as a conflict copy, so its form
// matters.
const QString conflictName = QStringLiteral("a (conflicted copy 2024-01-01 120000).txt");

// An empty list gives just the BEGIN and END lines, which is how the tests state that nothing is
// offered.
QStringList menu(const QStringList &entries)
{
    QStringList lines { QStringLiteral("GET_MENU_ITEMS:BEGIN") };
    // An entry already holds command, flags and text, so "SHARE::Share options" becomes
    // "MENU_ITEM:SHARE::Share options".
    for (const QString &entry : entries)
        lines.append(QStringLiteral("MENU_ITEM:") + entry);
    lines.append(QStringLiteral("GET_MENU_ITEMS:END"));
    return lines;
}

// The entries of a file whose flags are all the same.
QStringList fileEntries(const QString &flags)
{
    // The flags bring both colons with them: ":d:" gives "ACTIVITY:d:Activity" and "::" gives
    // "ACTIVITY::Activity". The table picks entries by position with at() and mid(), so a change
    // of order here shifts many rows.
    return { QStringLiteral("ACTIVITY%1Activity").arg(flags), QStringLiteral("OPEN_PRIVATE_LINK%1Open in browser").arg(flags),
             QStringLiteral("SHARE%1Share options").arg(flags), QStringLiteral("COPY_PUBLIC_LINK%1Copy public link").arg(flags),
             QStringLiteral("COPY_PRIVATE_LINK%1Copy internal link").arg(flags) };
}

// Works on its own copy of the record, so the lock reaches the journal only when the caller stores
// the result.
SyncJournalFileRecord locked(SyncJournalFileRecord record, const QString &ownerId, qint64 secondsLeft)
{
    record._lockInfo._locked = true;
    // The entries show this display name, not the id; an id other than "alice" becomes Bob.
    record._lockInfo._lockOwnerDisplayName = ownerId == QLatin1String("alice") ? QStringLiteral("Alice") : QStringLiteral("Bob");
    record._lockInfo._lockOwnerId = ownerId;
    record._lockInfo._lockOwnerType = 0;
    // The lock began a minute ago and the timeout counts from that start, so the end is now - 60 +
    // 60 + secondsLeft. A secondsLeft of -600 puts the end ten minutes into the past.
    record._lockInfo._lockTime = QDateTime::currentSecsSinceEpoch() - 60;
    record._lockInfo._lockTimeout = 60 + secondsLeft;
    return record;
}

void setCapabilities(SocketCommandFixture &f, const QVariantMap &caps)
{
    f.account->setCapabilities(caps);
}

} // namespace

class TestSocketApiMenu : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this after each test function and each data row, also when a failed check
    // returned early. The fixture is a local of the test, so it is already destroyed by then.
    void cleanup() { AccountManager::instance()->shutdown(); }

    // An empty scenario means no set-up beyond the fixture. The item is relative to the synced
    // folder, and the expected entries leave out what menu() adds.
    void testItemMenu_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("item");
        QTest::addColumn<QStringList>("expected");

        const QStringList disabled = fileEntries(QStringLiteral(":d:"));
        const QStringList enabled = fileEntries(QStringLiteral("::"));
        QTest::newRow("never synced") << "" << "new.txt" << disabled;
        // The extra entries are enabled although the file's own entries are disabled, because they
        // act on the local file that cannot be uploaded here.
        QTest::newRow("never synced, parent without C")
            << "readonly" << "ro/new.txt"
            << disabled + QStringList { QStringLiteral("MOVE_ITEM::Move and upload …"), QStringLiteral("DELETE_ITEM::Delete") };
        // The item lies directly in the folder root and no record is stored for a parent, which
        // must count as a parent that permits new files.
        QTest::newRow("conflict copy, parent with C")
            << "" << conflictName << disabled + QStringList { QStringLiteral("RESOLVE_CONFLICT::Resolve conflict …") };
        // The explicit QString keeps the value's type equal to the column's even where operator+
        // yields a QStringBuilder expression.
        QTest::newRow("conflict copy, parent without C")
            << "readonly" << QString(QStringLiteral("ro/") + conflictName)
            << disabled + QStringList { QStringLiteral("MOVE_ITEM::Move, rename and upload …"), QStringLiteral("DELETE_ITEM::Delete local changes") };
        // The record enables the file entries and takes "upload" out of the move text, but the
        // delete text stays the same as for the unsynced copy.
        QTest::newRow("synced conflict copy, parent without C")
            << "synced conflict" << QString(QStringLiteral("ro/") + conflictName)
            << enabled + QStringList { QStringLiteral("MOVE_ITEM::Move and rename …"), QStringLiteral("DELETE_ITEM::Delete local changes") };

        QTest::newRow("locked by another user")
            << "locked bob" << "a.txt"
            << QStringList { QStringLiteral("LOCKED_FILE_OWNER:d:Locked by Bob"), QStringLiteral("LOCKED_FILE_DATE:d:Expires in 30 minutes") } + enabled;
        // The time left stops at 0 instead of going to -10 minutes, and the owner is still listed.
        QTest::newRow("lock expired")
            << "expired bob" << "a.txt"
            << QStringList { QStringLiteral("LOCKED_FILE_OWNER:d:Locked by Bob"), QStringLiteral("LOCKED_FILE_DATE:d:Expires in 0 minutes") } + enabled;
        // Only the owner of the lock gets UNLOCK_FILE. It sits between the browser and share
        // entries, so the rest continues with mid(2).
        QStringList byUser { QStringLiteral("LOCKED_FILE_OWNER:d:Locked by Alice"), QStringLiteral("LOCKED_FILE_DATE:d:Expires in 5 minutes"),
                             enabled.at(0), enabled.at(1), QStringLiteral("UNLOCK_FILE::Unlock file") };
        QTest::newRow("locked by the user") << "locked alice" << "a.txt" << byUser + enabled.mid(2);
        QTest::newRow("unlocked, locking offered")
            << "lockable" << "a.txt" << enabled.mid(0, 2) + QStringList { QStringLiteral("LOCK_FILE::Lock file") } + enabled.mid(2);

        // Here the secure file drop link stands in place of both ordinary link entries, and there
        // is no ACTIVITY entry.
        QTest::newRow("encrypted root with secure file drop")
            << "encrypted" << "enc"
            << QStringList { QStringLiteral("OPEN_PRIVATE_LINK:d:Open in browser"), QStringLiteral("SHARE::Share options"),
                             QStringLiteral("COPY_SECUREFILEDROP_LINK::Copy secure file drop link") };
        const QStringList directory { QStringLiteral("OPEN_PRIVATE_LINK::Open in browser"), QStringLiteral("SHARE::Share options"),
                                      QStringLiteral("COPY_PUBLIC_LINK::Copy public link"), QStringLiteral("COPY_PRIVATE_LINK::Copy internal link") };
        // This directory has no encryption status of its own; lying below "enc" is enough to
        // withhold ENCRYPT, which the plain directory in the next row gets.
        QTest::newRow("directory inside an encrypted folder") << "encrypted" << "enc/sub" << directory;
        QTest::newRow("plain directory") << "encrypted" << "plain"
                                         << QStringList { directory.at(0), QStringLiteral("ENCRYPT::Encrypt") } + directory.mid(1);

        // One disabled notice replaces both SHARE and COPY_PUBLIC_LINK, while the internal link at
        // position 4 remains.
        QTest::newRow("file without R")
            << "no reshare" << "a.txt"
            << QStringList { enabled.at(0), enabled.at(1), QStringLiteral("DISABLED:d:Resharing this file is not allowed"), enabled.at(4) };
        QTest::newRow("shared with the user")
            << "received" << "a.txt" << enabled.mid(0, 2) + QStringList { QStringLiteral("LEAVESHARE::Leave this share") } + enabled.mid(2);
        // EDIT takes the place of OPEN_PRIVATE_LINK instead of being added to it.
        QTest::newRow("file with a direct editor")
            << "editor" << "doc.md" << QStringList { enabled.at(0), QStringLiteral("EDIT::Edit") } + enabled.mid(2);
    }

    void testItemMenu()
    {
        QFETCH(QString, scenario);
        QFETCH(QString, item);
        QFETCH(QStringList, expected);

        SocketCommandFixture f;
        if (scenario == QLatin1String("readonly") || scenario == QLatin1String("synced conflict"))
            QVERIFY(f.storeRecord(QStringLiteral("ro"), true, QStringLiteral("WDNVKR")));
        if (scenario == QLatin1String("synced conflict"))
            QVERIFY(f.storeRecord(item));
        // The prefix "lock" covers "lockable", "locked bob" and "locked alice" alike, so a new
        // scenario starting with it also gets the locking capability.
        if (scenario.startsWith(QLatin1String("lock")) || scenario.startsWith(QLatin1String("expired")))
            setCapabilities(f, { { QStringLiteral("files"), QVariantMap { { QStringLiteral("locking"), QStringLiteral("1.0") } } } });
        if (scenario == QLatin1String("lockable"))
            QVERIFY(f.storeRecord(item));
        // The spare 30 seconds keep the whole minutes stable while the test runs: 1830 seconds
        // less a few is still 30 minutes, whereas 1800 could drop to 29.
        if (scenario == QLatin1String("locked bob"))
            QVERIFY(f.store(locked(f.record(item), QStringLiteral("bob"), 30 * 60 + 30)));
        if (scenario == QLatin1String("expired bob"))
            QVERIFY(f.store(locked(f.record(item), QStringLiteral("bob"), -600)));
        if (scenario == QLatin1String("locked alice"))
            QVERIFY(f.store(locked(f.record(item), QStringLiteral("alice"), 5 * 60 + 30)));
        if (scenario == QLatin1String("encrypted")) {
            setCapabilities(f, { { QStringLiteral("end-to-end-encryption"),
                                   QVariantMap { { QStringLiteral("enabled"), true }, { QStringLiteral("api-version"), QStringLiteral("1.2") } } } });
            SyncJournalFileRecord enc = f.record(QStringLiteral("enc"), true);
            // Only "enc" carries a status. "enc/sub" and "plain" are stored in the same way, so
            // their menus can differ only through their place in the tree.
            enc._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV1_2;
            QVERIFY(f.store(enc));
            QVERIFY(f.storeRecord(QStringLiteral("enc/sub"), true));
            QVERIFY(f.storeRecord(QStringLiteral("plain"), true));
        }
        // The permissions lack R, which is what turns the share entries into the notice about
        // resharing.
        if (scenario == QLatin1String("no reshare"))
            QVERIFY(f.storeRecord(item, false, QStringLiteral("WDNVCK")));
        if (scenario == QLatin1String("received")) {
            SyncJournalFileRecord record = f.record(item);
            record._isShared = true;
            QVERIFY(f.store(record));
        }
        if (scenario == QLatin1String("editor")) {
            f.server.directEditing() = QJsonObject { { QStringLiteral("editors"),
                QJsonObject { { QStringLiteral("text"), QJsonObject { { QStringLiteral("id"), QStringLiteral("text") },
                                                                     { QStringLiteral("name"), QStringLiteral("Text") },
                                                                     { QStringLiteral("mimetypes"), QJsonArray { QStringLiteral("text/markdown") } } } } } } };
            f.account->fetchDirectEditors(f.server.url(), QStringLiteral("etag"));
            // The editors arrive by a network request, so the menu may only be asked for once the
            // capabilities know one for Markdown; otherwise EDIT could be missing.
            QTRY_VERIFY(f.account->capabilities().getDirectEditorForMimetype(QMimeDatabase().mimeTypeForName(QStringLiteral("text/markdown"))));
            f.writeLocal(item, "# Notes\n");
            QVERIFY(f.storeRecord(item));
        }
        // Files that the set-up left without a local copy, such as the never synced ones, are
        // created here; an existing item stays untouched.
        if (!QFileInfo::exists(f.path(item)))
            f.writeLocal(item);

        QCOMPARE(f.answer(QStringLiteral("GET_MENU_ITEMS:") + f.path(item)), menu(expected));
    }

    void testSeveralPathsNeedOneFolder()
    {
        SocketCommandFixture f;
        FolderDefinition second = f.definition(QStringLiteral("g"), f.localPath(QStringLiteral("other")));
        QDir().mkpath(f.localPath(QStringLiteral("other")));
        QVERIFY(f.addFolder(second));
        f.writeLocal(QStringLiteral("a.txt"));
        // cleanPath() drops a trailing slash, so the joined path has exactly one slash before the
        // file name.
        const QString other = QDir::cleanPath(f.localPath(QStringLiteral("other"))) + QStringLiteral("/b.txt");
        const QString outside = f.dir.filePath(QStringLiteral("x.txt"));
        // The separator joins several paths in one request. Two paths from different folders share
        // no menu, though each belongs to a folder.
        QCOMPARE(f.answer(QStringLiteral("GET_MENU_ITEMS:") + f.path(QStringLiteral("a.txt")) + separator + other), menu({}));
        // One path outside the synced folders empties the whole menu, even with a valid path after
        // it.
        QCOMPARE(f.answer(QStringLiteral("GET_MENU_ITEMS:") + outside + separator + f.path(QStringLiteral("a.txt"))), menu({}));
        QCOMPARE(f.answer(QStringLiteral("GET_MENU_ITEMS:") + outside), menu({}));
    }

    void testPinEntries()
    {
        SocketCommandFixture f(Vfs::WithSuffix);
        // Stops here if the folder did not come up with suffix files, instead of failing later in
        // a menu comparison.
        QCOMPARE(f.folder->vfs().mode(), Vfs::WithSuffix);
        QVERIFY(f.storeRecord(QStringLiteral("local.txt")));
        QVERIFY(f.storeRecord(QStringLiteral("hydrated.txt")));
        QVERIFY(f.folder->vfs().setPinState(QStringLiteral("local.txt"), PinState::AlwaysLocal));
        QVERIFY(f.folder->vfs().setPinState(QStringLiteral("hydrated.txt"), PinState::Unspecified));

        // The two files have different pin states, so both actions stay enabled for the selection
        // as a whole.
        const QStringList bothEnabled { QStringLiteral("MAKE_AVAILABLE_LOCALLY::Make always available locally"),
                                        QStringLiteral("MAKE_ONLINE_ONLY::Free up local space") };
        QCOMPARE(f.answer(QStringLiteral("GET_MENU_ITEMS:") + f.path(QStringLiteral("local.txt")) + separator
                          + f.path(QStringLiteral("hydrated.txt"))),
                 menu(QStringList { QStringLiteral("CURRENT_PIN:d:Currently available locally") } + bothEnabled));

        // A disconnected account: no item entries, the pins still.
        f.state->setState(AccountState::Disconnected);
        // Alone, the pinned file reads "Always" instead of "Currently", and pinning it again is
        // disabled.
        QCOMPARE(f.answer(QStringLiteral("GET_MENU_ITEMS:") + f.path(QStringLiteral("local.txt"))),
                 menu({ QStringLiteral("CURRENT_PIN:d:Always available locally"),
                        QStringLiteral("MAKE_AVAILABLE_LOCALLY:d:Make always available locally"),
                        QStringLiteral("MAKE_ONLINE_ONLY::Free up local space") }));
    }
};

QTEST_MAIN(TestSocketApiMenu)
#include "testsocketapimenu.moc"
