// SPDX-License-Identifier: GPL-2.0-or-later
// Sync runs against the test server with the real virtual-file plug-ins, loaded as the sync
// folder loads them: placeholders on the first sync, hydration and dehydration on request,
// and neither ever writes to the server.
#include "syncfixture.h"
#include "serverfault.h"
#include "syncjournalfilerecord.h"
#include "vfs.h"

#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTimer>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <memory>
#include <set>
#include <sys/xattr.h>

using namespace SKV;
using namespace SKV::Test;

namespace {

constexpr qint64 serverTime = SyncFixture::defaultMtime;

QSharedPointer<Vfs> loadVfs(Vfs::Mode mode)
{
    return QSharedPointer<Vfs>(createVfsFromPlugin(mode).release());
}

// Three files in two folders; the user pinned the folder B to the disk, everything else is
// left to the folder's default for virtual files.
bool seedServer(SyncFixture &f, Vfs &vfs)
{
    return vfs.setPinState(QString(), PinState::Unspecified) && f.makeLocalDir(QStringLiteral("B"))
        && vfs.setPinState(QStringLiteral("B"), PinState::AlwaysLocal)
        && f.writeRemote(QStringLiteral("A/one.txt"), "one", serverTime + 1)
        && f.writeRemote(QStringLiteral("A/two.txt"), "two!", serverTime + 2)
        && f.writeRemote(QStringLiteral("B/three.txt"), "three", serverTime + 3);
}

// Requests that change the server's files.
QStringList serverWrites(TestServer &server)
{
    QStringList writes;
    for (const auto &request : server.requests()) {
        if (request.method != "GET" && request.method != "PROPFIND")
            writes.append(QString::fromLatin1(request.method) + QLatin1Char(' ') + request.path);
    }
    return writes;
}

ItemType journalType(SyncFixture &f, const QString &path)
{
    SyncJournalFileRecord record;
    if (!f.journal().getFileRecord(path.toUtf8(), &record) || !record.isValid())
        return FsWalkEnums::ItemTypeSkip;
    return record._type;
}

bool setJournalType(SyncFixture &f, const QString &path, ItemType type)
{
    SyncJournalFileRecord record;
    if (!f.journal().getFileRecord(path.toUtf8(), &record) || !record.isValid())
        return false;
    record._type = type;
    return bool(f.journal().setFileRecord(record));
}

qint64 localMtime(SyncFixture &f, const QString &path)
{
    return QFileInfo(f.localPath() + path).lastModified().toSecsSinceEpoch();
}

SyncFixture::Entry dir()
{
    return { true, 0, QByteArray() };
}

QString userXattrProblem(const QString &folder)
{
    const QByteArray path = QFile::encodeName(folder);
    if (::setxattr(path.constData(), "user.vantora.probe", "1", 1, 0) != 0)
        return QStringLiteral("TMPDIR has no user extended attributes: ") + qt_error_string(errno);
    ::removexattr(path.constData(), "user.vantora.probe");
    return QString();
}

} // namespace

// One placeholder A/one.txt of the mode, synced and recorded; empty when it could not be made.
QString placeholderOf(SyncFixture &f, Vfs &vfs)
{
    if (!vfs.setPinState(QString(), PinState::Unspecified) || !f.writeRemote(QStringLiteral("A/one.txt"), "one", serverTime + 1)
        || !f.runSync())
        return {};
    return QStringLiteral("A/one.txt") + vfs.fileSuffix();
}

// The hydrated file A/one.txt holding "one", downloaded by a run (so its record keeps the
// content's checksum), under a root left to the default; false when it could not be made.
bool hydratedOf(SyncFixture &f, Vfs &vfs)
{
    return vfs.setPinState(QString(), PinState::AlwaysLocal) && f.writeRemote(QStringLiteral("A/one.txt"), "one", serverTime + 1)
        && f.runSync() && vfs.setPinState(QString(), PinState::Unspecified);
}

class TestVfsSync : public QObject
{
    Q_OBJECT

    static void addModeRows()
    {
        QTest::addColumn<bool>("suffix");
        QTest::newRow("suffix") << true;
        QTest::newRow("xattr") << false;
    }

    // A fixture with the row's plug-in; null with *skip set where TMPDIR takes no user attributes.
    static std::unique_ptr<SyncFixture> modeFixture(QString *skip)
    {
        QFETCH(bool, suffix);
        const auto vfs = loadVfs(suffix ? Vfs::WithSuffix : Vfs::XAttr);
        if (!vfs)
            return {};
        auto f = std::make_unique<SyncFixture>(vfs);
        *skip = suffix ? QString() : userXattrProblem(f->localPath());
        if (!skip->isEmpty())
            return {};
        return f;
    }

    // Rows for both plug-ins: "suffix" and the flag `column`, false and true, named after it.
    static void addModeRows(const char *column, const QByteArray &whenFalse, const QByteArray &whenTrue)
    {
        QTest::addColumn<bool>("suffix");
        QTest::addColumn<bool>(column);
        for (const bool suffix : {true, false}) {
            const QByteArray mode = suffix ? "suffix, " : "xattr, ";
            QTest::newRow(QByteArray(mode + whenFalse).constData()) << suffix << false;
            QTest::newRow(QByteArray(mode + whenTrue).constData()) << suffix << true;
        }
    }

    // A fixture with the row's plug-in and the placeholder A/one.txt synced; null with *skip
    // set where TMPDIR takes no user attributes.
    static std::unique_ptr<SyncFixture> placeholderFixture(QString *placeholder, QString *skip)
    {
        auto f = modeFixture(skip);
        if (f)
            *placeholder = placeholderOf(*f, *f->engine().syncOptions()._vfs);
        return f;
    }

private Q_SLOTS:
    void suffixMode()
    {
        const auto vfs = loadVfs(Vfs::WithSuffix);
        QVERIFY(vfs);
        SyncFixture f(vfs);
        QVERIFY(f.isReady());
        QVERIFY(seedServer(f, *vfs));

        QVERIFY(f.runSync());
        const SyncFixture::Tree first { { QStringLiteral("A"), dir() },
                                        { QStringLiteral("A/one.txt.vantora"), SyncFixture::fileEntry(" ") },
                                        { QStringLiteral("A/two.txt.vantora"), SyncFixture::fileEntry(" ") },
                                        { QStringLiteral("B"), dir() },
                                        { QStringLiteral("B/three.txt"), SyncFixture::fileEntry("three") } };
        QCOMPARE(SyncFixture::diff(first, f.localTree()), QString());
        QCOMPARE(localMtime(f, QStringLiteral("A/one.txt.vantora")), serverTime + 1);
        QCOMPARE(localMtime(f, QStringLiteral("A/two.txt.vantora")), serverTime + 2);
        QCOMPARE(journalType(f, QStringLiteral("A/one.txt.vantora")), FsWalkEnums::ItemTypeVirtualFile);
        QCOMPARE(journalType(f, QStringLiteral("A/two.txt.vantora")), FsWalkEnums::ItemTypeVirtualFile);
        QCOMPARE(journalType(f, QStringLiteral("B/three.txt")), FsWalkEnums::ItemTypeFile);

        // The user asks for a file: its record is marked and the next run downloads it.
        f.server().clearRequests();
        QVERIFY(setJournalType(f, QStringLiteral("A/one.txt.vantora"), FsWalkEnums::ItemTypeVirtualFileDownload));
        QVERIFY(f.runSync());
        auto hydrated = first;
        hydrated.remove(QStringLiteral("A/one.txt.vantora"));
        hydrated.insert(QStringLiteral("A/one.txt"), SyncFixture::fileEntry("one"));
        QCOMPARE(SyncFixture::diff(hydrated, f.localTree()), QString());
        QCOMPARE(localMtime(f, QStringLiteral("A/one.txt")), serverTime + 1);
        QCOMPARE(journalType(f, QStringLiteral("A/one.txt")), FsWalkEnums::ItemTypeFile);
        QCOMPARE(journalType(f, QStringLiteral("A/one.txt.vantora")), FsWalkEnums::ItemTypeSkip);
        // Removing the placeholder was our own doing, not a change for the next run.
        QVERIFY(f.engine().wasFileTouched(f.localPath() + QStringLiteral("A/one.txt.vantora")));

        // ...and frees the space again.
        QVERIFY(setJournalType(f, QStringLiteral("A/one.txt"), FsWalkEnums::ItemTypeVirtualFileDehydration));
        QVERIFY(f.runSync());
        QCOMPARE(SyncFixture::diff(first, f.localTree()), QString());
        QCOMPARE(localMtime(f, QStringLiteral("A/one.txt.vantora")), serverTime + 1);
        QCOMPARE(journalType(f, QStringLiteral("A/one.txt.vantora")), FsWalkEnums::ItemTypeVirtualFile);
        QCOMPARE(journalType(f, QStringLiteral("A/one.txt")), FsWalkEnums::ItemTypeSkip);
        QCOMPARE(serverWrites(f.server()), QStringList());

        // A hydrated file is an ordinary file: a local edit goes up.
        QVERIFY(f.writeLocal(QStringLiteral("B/three.txt"), "three, edited", serverTime + 100));
        QVERIFY(f.runSync());
        QCOMPARE(f.remoteTree().value(QStringLiteral("B/three.txt")), SyncFixture::fileEntry("three, edited"));
    }

    void xattrMode()
    {
        const auto vfs = loadVfs(Vfs::XAttr);
        QVERIFY(vfs);
        SyncFixture f(vfs);
        QVERIFY(f.isReady());
        const QString problem = userXattrProblem(f.localPath());
        if (!problem.isEmpty())
            QSKIP(qPrintable(problem));
        QVERIFY(seedServer(f, *vfs));
        const QString one = QStringLiteral("A/one.txt");
        const QString three = QStringLiteral("B/three.txt");

        QVERIFY(f.runSync());
        const SyncFixture::Tree first { { QStringLiteral("A"), dir() },
                                        { one, SyncFixture::fileEntry(" ") },
                                        { QStringLiteral("A/two.txt"), SyncFixture::fileEntry(" ") },
                                        { QStringLiteral("B"), dir() },
                                        { three, SyncFixture::fileEntry("three") } };
        QCOMPARE(SyncFixture::diff(first, f.localTree()), QString());
        QVERIFY(vfs->isDehydratedPlaceholder(f.localPath() + one));
        QVERIFY(!vfs->isDehydratedPlaceholder(f.localPath() + three));
        QCOMPARE(localMtime(f, one), serverTime + 1);
        QCOMPARE(journalType(f, one), FsWalkEnums::ItemTypeVirtualFile);

        // The pin state alone decides, at the next run; names never change.
        f.server().clearRequests();
        QVERIFY(vfs->setPinState(one, PinState::AlwaysLocal));
        QVERIFY(vfs->setPinState(three, PinState::OnlineOnly));
        QVERIFY(f.runSync());
        auto swapped = first;
        swapped.insert(one, SyncFixture::fileEntry("one"));
        swapped.insert(three, SyncFixture::fileEntry(" "));
        QCOMPARE(SyncFixture::diff(swapped, f.localTree()), QString());
        QVERIFY(!vfs->isDehydratedPlaceholder(f.localPath() + one));
        QVERIFY(vfs->isDehydratedPlaceholder(f.localPath() + three));
        QCOMPARE(localMtime(f, one), serverTime + 1);
        QCOMPARE(localMtime(f, three), serverTime + 3);
        QCOMPARE(journalType(f, one), FsWalkEnums::ItemTypeFile);
        QCOMPARE(journalType(f, three), FsWalkEnums::ItemTypeVirtualFile);
        QCOMPARE(serverWrites(f.server()), QStringList());

        // Settled: the next run has nothing to do.
        QVERIFY(f.runSync());
        QCOMPARE(f.completed().keys(), QStringList());
    }

    // Hydrating a placeholder: the file fetched is the one listed now, even when the server
    // changed it since the placeholder was made; and a placeholder written to while its
    // download was on the way is never replaced, its edit goes up in the next run.
    void hydration_data()
    {
        addModeRows("writtenMeanwhile", "server file changed", "written to during the download");
    }

    void hydration()
    {
        QFETCH(bool, writtenMeanwhile);
        QString placeholder;
        QString skip;
        const auto fixture = placeholderFixture(&placeholder, &skip);
        if (!skip.isEmpty())
            QSKIP(qPrintable(skip));
        QVERIFY(fixture && !placeholder.isEmpty());
        SyncFixture &f = *fixture;
        const QString file = QStringLiteral("A/one.txt");

        QVERIFY(setJournalType(f, placeholder, FsWalkEnums::ItemTypeVirtualFileDownload));
        if (!writtenMeanwhile) {
            QVERIFY(f.writeRemote(file, "one, and more since", serverTime + 50));
            QVERIFY(f.runSync());
            QCOMPARE(f.localTree().value(file), SyncFixture::fileEntry("one, and more since"));
        } else {
            connect(&f.server(), &TestServer::requestReceived, this, [&](const HttpRequest &request) {
                if (request.method == "GET")
                    QVERIFY(f.writeLocal(placeholder, "typed into the placeholder", serverTime + 100));
            });
            QVERIFY(!f.runSync());
            QCOMPARE(f.completedItem(file)->_status, SyncFileItem::SoftError);
            QCOMPARE(f.localTree().value(placeholder), SyncFixture::fileEntry("typed into the placeholder"));
            f.server().disconnect(this);
            QVERIFY(f.runSync());
            QCOMPARE(f.localTree().value(file), SyncFixture::fileEntry("typed into the placeholder"));
            QCOMPARE(f.remoteTree().value(file), SyncFixture::fileEntry("typed into the placeholder"));
        }
        QVERIFY(!f.localTree().contains(QStringLiteral("A/one.txt.vantora")));
        QCOMPARE(journalType(f, file), FsWalkEnums::ItemTypeFile);
        QCOMPARE(f.journalDisagreement(SyncFixture::Etags::FolderEtagsMayLag), QString());
    }

    // "Free up local space" while another program holds the file open for writing waits
    // until it is closed: what the program writes last is kept and goes up.
    void freeingSpaceWaitsForAWriter_data() { addModeRows(); }

    void freeingSpaceWaitsForAWriter()
    {
        QString skip;
        const auto fixture = modeFixture(&skip);
        if (!skip.isEmpty())
            QSKIP(qPrintable(skip));
        QVERIFY(fixture);
        SyncFixture &f = *fixture;
        Vfs &vfs = *f.engine().syncOptions()._vfs;
        QVERIFY(hydratedOf(f, vfs));
        const QString file = QStringLiteral("A/one.txt");
        const auto settledAge = SyncEngine::minimumFileAgeForUpload;
        SyncEngine::minimumFileAgeForUpload = std::chrono::milliseconds(0);
        const auto restoreAge = qScopeGuard([settledAge] { SyncEngine::minimumFileAgeForUpload = settledAge; });

        QProcess writer;
        writer.start(QStringLiteral("/bin/sh"), { QStringLiteral("-c"), QStringLiteral("exec 3>>\"$0\"; echo ready; exec cat >&3"),
                                                  f.localPath() + file });
        QVERIFY(writer.waitForReadyRead(10000));
        QVERIFY(vfs.setPinState(file, PinState::OnlineOnly));
        QVERIFY(!f.runSync());
        QCOMPARE(f.completedItem(file + vfs.fileSuffix())->_status, SyncFileItem::SoftError);
        QVERIFY(!vfs.isDehydratedPlaceholder(f.localPath() + file));

        writer.write(" and more");
        writer.closeWriteChannel();
        QVERIFY(writer.waitForFinished(10000));
        QCOMPARE(f.localTree().value(file), SyncFixture::fileEntry("one and more"));
        QVERIFY(f.runSync()); // the edit goes up
        QVERIFY(f.runSync()); // and the space is freed
        QCOMPARE(f.remoteTree().value(file), SyncFixture::fileEntry("one and more"));
        QVERIFY(vfs.isDehydratedPlaceholder(f.localPath() + file + vfs.fileSuffix()));
    }

    // Freeing up many files looks through the other programs' open files once, and not on the
    // thread that runs the window: the look here only ends once that thread has gone on.
    void freeingSpaceLooksForWritersOnce_data() { addModeRows(); }

    void freeingSpaceLooksForWritersOnce()
    {
        QString skip;
        const auto fixture = modeFixture(&skip);
        if (!skip.isEmpty())
            QSKIP(qPrintable(skip));
        QVERIFY(fixture);
        SyncFixture &f = *fixture;
        Vfs &vfs = *f.engine().syncOptions()._vfs;
        QVERIFY(vfs.setPinState(QString(), PinState::AlwaysLocal));
        const QStringList files = { QStringLiteral("A/1"), QStringLiteral("A/2"), QStringLiteral("A/3"), QStringLiteral("B/4") };
        for (const QString &file : files)
            QVERIFY(f.writeRemote(file, file.toUtf8()));
        QVERIFY(f.runSync());

        std::atomic<int> scans{0};
        std::atomic<bool> waitedForTheMainThread{false};
        QSemaphore mainThreadWentOn;
        QStringList looked;
        f.engine().setOpenFilesScanner([&](const QStringList &toLookAt) {
            ++scans;
            looked = toLookAt;
            waitedForTheMainThread = mainThreadWentOn.tryAcquire(1, 10000);
            return QSet<QString>();
        });
        QTimer mainThread;
        connect(&mainThread, &QTimer::timeout, &mainThread, [&] {
            if (scans > 0 && mainThreadWentOn.available() == 0)
                mainThreadWentOn.release();
        });
        mainThread.start(1);
        QVERIFY(vfs.setPinState(QString(), PinState::OnlineOnly));
        QVERIFY(f.runSync());

        QCOMPARE(scans.load(), 1);
        QVERIFY(waitedForTheMainThread);
        QCOMPARE(looked.size(), files.size());
        for (const QString &file : files)
            QVERIFY2(vfs.isDehydratedPlaceholder(f.localPath() + file + vfs.fileSuffix()), qPrintable(file));
    }

    // "Free up local space" on a file the server changed meanwhile leaves a placeholder of the
    // server's version, which a later download brings.
    void freeingSpaceOfAFileChangedOnTheServer_data() { addModeRows(); }

    void freeingSpaceOfAFileChangedOnTheServer()
    {
        QString skip;
        const auto fixture = modeFixture(&skip);
        if (!skip.isEmpty())
            QSKIP(qPrintable(skip));
        QVERIFY(fixture);
        SyncFixture &f = *fixture;
        Vfs &vfs = *f.engine().syncOptions()._vfs;
        QVERIFY(hydratedOf(f, vfs));
        const QString file = QStringLiteral("A/one.txt");
        const QString placeholder = file + vfs.fileSuffix();

        QVERIFY(f.writeRemote(file, "one, newer", serverTime + 50));
        QVERIFY(vfs.setPinState(file, PinState::OnlineOnly));
        QVERIFY2(f.runSync(), qPrintable(f.syncErrors().join(QLatin1Char('\n'))));
        QVERIFY(vfs.isDehydratedPlaceholder(f.localPath() + placeholder));
        QCOMPARE(localMtime(f, placeholder), serverTime + 50);
        QCOMPARE(journalType(f, placeholder), FsWalkEnums::ItemTypeVirtualFile);
        QCOMPARE(f.journalDisagreement(SyncFixture::Etags::FolderEtagsMayLag), QString());

        QVERIFY(vfs.setPinState(placeholder, PinState::AlwaysLocal));
        QVERIFY(f.runSync());
        QCOMPARE(f.localTree().value(file), SyncFixture::fileEntry("one, newer"));
    }

    // An edit that kept the file's size and time is no reason to lose it: the content differs
    // from the synced one, so its space is not freed.
    void freeingSpaceComparesTheContent_data() { addModeRows(); }

    void freeingSpaceComparesTheContent()
    {
        QString skip;
        const auto fixture = modeFixture(&skip);
        if (!skip.isEmpty())
            QSKIP(qPrintable(skip));
        QVERIFY(fixture);
        SyncFixture &f = *fixture;
        Vfs &vfs = *f.engine().syncOptions()._vfs;
        QVERIFY(hydratedOf(f, vfs));
        const QString file = QStringLiteral("A/one.txt");
        SyncJournalFileRecord record;
        QVERIFY(f.journal().getFileRecord(file, &record));
        QVERIFY(!record._checksumHeader.isEmpty());

        QVERIFY(f.writeLocal(file, "two", localMtime(f, file)));
        QVERIFY(vfs.setPinState(file, PinState::OnlineOnly));
        QVERIFY(!f.runSync());
        QCOMPARE(f.completedItem(file + vfs.fileSuffix())->_status, SyncFileItem::NormalError);
        QCOMPARE(f.localTree().value(file), SyncFixture::fileEntry("two"));
        QVERIFY(!vfs.isDehydratedPlaceholder(f.localPath() + file));

        // The next run takes the edit up, although the file's size and time still say synced.
        QVERIFY(f.runSync());
        QCOMPARE(f.remoteTree().value(file), SyncFixture::fileEntry("two"));
    }

    // Turning virtual files off while a placeholder's local rename has not reached the server:
    // the stub is removed like every placeholder, nothing goes up, the file comes back whole,
    // also while the failed MOVE of that rename waits for its back-off.
    void turningOffWithARenamePending_data()
    {
        addModeRows("moveFailed", "never tried", "its MOVE failed");
    }

    void turningOffWithARenamePending()
    {
        QFETCH(bool, moveFailed);
        QString placeholder;
        QString skip;
        const auto fixture = placeholderFixture(&placeholder, &skip);
        if (!skip.isEmpty())
            QSKIP(qPrintable(skip));
        QVERIFY(fixture && !placeholder.isEmpty());
        SyncFixture &f = *fixture;
        Vfs &vfs = *f.engine().syncOptions()._vfs;
        const QString renamed = QStringLiteral("A/b.bin") + vfs.fileSuffix();
        QVERIFY(f.renameLocal(placeholder, renamed));
        if (moveFailed) {
            f.server().addFault(ServerFault::on("MOVE", SyncFixture::davPath(QStringLiteral("A/one.txt"))).answer(503));
            QVERIFY(!f.runSync());
            QVERIFY(f.journal().errorBlacklistEntry(placeholder).isValid());
            f.server().clearFaults();
        }

        SyncEngine::wipeVirtualFiles(f.localPath(), f.journal(), vfs);
        SyncOptions options = f.engine().syncOptions();
        options._vfs = QSharedPointer<Vfs>(new VfsOff);
        f.engine().setSyncOptions(options);
        f.server().clearRequests();
        QVERIFY(f.runSync());

        QCOMPARE(serverWrites(f.server()), QStringList());
        const SyncFixture::Tree whole { { QStringLiteral("A"), dir() },
                                        { QStringLiteral("A/one.txt"), SyncFixture::fileEntry("one") } };
        QCOMPARE(SyncFixture::diff(whole, f.localTree()), QString());
        QCOMPARE(SyncFixture::diff(whole, f.remoteTree()), QString());
    }

    // A request on the sync folder itself reaches the placeholders in its subfolders, also in a
    // run that looks on the disk only at the paths it was told of.
    void requestOnTheWholeFolder_data() { addModeRows(); }

    void requestOnTheWholeFolder()
    {
        QString placeholder;
        QString skip;
        const auto fixture = placeholderFixture(&placeholder, &skip);
        if (!skip.isEmpty())
            QSKIP(qPrintable(skip));
        QVERIFY(fixture && !placeholder.isEmpty());
        SyncFixture &f = *fixture;
        Vfs &vfs = *f.engine().syncOptions()._vfs;
        const std::set<QString> wholeFolder { QString() };

        QVERIFY(vfs.setPinState(QString(), PinState::AlwaysLocal));
        f.engine().setLocalDiscoveryOptions(LocalDiscoveryEnums::DatabaseAndFilesystem, wholeFolder);
        QVERIFY(f.runSync());
        QCOMPARE(f.localTree().value(QStringLiteral("A/one.txt")), SyncFixture::fileEntry("one"));

        QVERIFY(vfs.setPinState(QString(), PinState::OnlineOnly));
        f.engine().setLocalDiscoveryOptions(LocalDiscoveryEnums::DatabaseAndFilesystem, wholeFolder);
        QVERIFY(f.runSync());
        QVERIFY(vfs.isDehydratedPlaceholder(f.localPath() + placeholder));
    }

    // A placeholder moved into a folder kept on the disk is downloaded: the folder's state
    // applies, the one it had where it came from stays behind.
    void placeholderMovedIntoAnAlwaysLocalFolder_data()
    {
        addModeRows("journalOnly", "disk listed after the move", "journal read after the move");
    }

    void placeholderMovedIntoAnAlwaysLocalFolder()
    {
        QFETCH(bool, journalOnly);
        QString placeholder;
        QString skip;
        const auto fixture = placeholderFixture(&placeholder, &skip);
        if (!skip.isEmpty())
            QSKIP(qPrintable(skip));
        QVERIFY(fixture && !placeholder.isEmpty());
        SyncFixture &f = *fixture;
        Vfs &vfs = *f.engine().syncOptions()._vfs;
        QVERIFY(f.seedSyncedDir(QStringLiteral("P")));
        QVERIFY(vfs.setPinState(QStringLiteral("P"), PinState::AlwaysLocal));

        QVERIFY(f.renameLocal(placeholder, QStringLiteral("P/one.txt") + vfs.fileSuffix()));
        QVERIFY(f.runSync());
        QCOMPARE(f.remoteTree().value(QStringLiteral("P/one.txt")), SyncFixture::fileEntry("one"));
        // The folder's run after its own MOVE has no local change to look at.
        if (journalOnly)
            f.engine().setLocalDiscoveryOptions(LocalDiscoveryEnums::DatabaseAndFilesystem, {});
        QVERIFY(f.runSync());
        QCOMPARE(f.localTree().value(QStringLiteral("P/one.txt")), SyncFixture::fileEntry("one"));
        QVERIFY(!vfs.isDehydratedPlaceholder(f.localPath() + QStringLiteral("P/one.txt")));
        const auto pin = vfs.pinState(QStringLiteral("P/one.txt"));
        QVERIFY(pin);
        QCOMPARE(*pin, PinState::AlwaysLocal);
    }

    // A placeholder the user wrote into becomes an ordinary file that stays on disk under an
    // online-only root, like a new local file; a pin asked for under its name meanwhile holds.
    void writtenPlaceholderStaysLocal_data()
    {
        addModeRows("pinAsked", "no pin asked", "made available locally after the edit");
    }

    void writtenPlaceholderStaysLocal()
    {
        QFETCH(bool, pinAsked);
        QString placeholder;
        QString skip;
        const auto fixture = placeholderFixture(&placeholder, &skip);
        if (!skip.isEmpty())
            QSKIP(qPrintable(skip));
        QVERIFY(fixture && !placeholder.isEmpty());
        SyncFixture &f = *fixture;
        Vfs &vfs = *f.engine().syncOptions()._vfs;
        const QString file = QStringLiteral("A/one.txt");
        QVERIFY(vfs.setPinState(QString(), PinState::OnlineOnly));

        QVERIFY(f.writeLocal(placeholder, "typed into the placeholder", serverTime + 100));
        if (pinAsked)
            QVERIFY(vfs.setPinState(placeholder, PinState::AlwaysLocal));
        QVERIFY(f.runSync());
        QCOMPARE(f.remoteTree().value(file), SyncFixture::fileEntry("typed into the placeholder"));
        QVERIFY(f.runSync()); // the run that follows the upload
        QCOMPARE(f.localTree().value(file), SyncFixture::fileEntry("typed into the placeholder"));
        QVERIFY(!vfs.isDehydratedPlaceholder(f.localPath() + file));
        const auto pin = vfs.pinState(file);
        QVERIFY(pin);
        QCOMPARE(*pin, pinAsked ? PinState::AlwaysLocal : PinState::Unspecified);
    }

    // "Free up local space" asked while the upload of an edit fails: once the edit is up, the
    // space is freed, also by a run that reads the file from the journal only.
    void freeingSpaceAskedWhileAnUploadFails_data() { addModeRows(); }

    void freeingSpaceAskedWhileAnUploadFails()
    {
        QString skip;
        const auto fixture = modeFixture(&skip);
        if (!skip.isEmpty())
            QSKIP(qPrintable(skip));
        QVERIFY(fixture);
        SyncFixture &f = *fixture;
        Vfs &vfs = *f.engine().syncOptions()._vfs;
        QVERIFY(hydratedOf(f, vfs));
        const QString file = QStringLiteral("A/one.txt");

        QVERIFY(f.writeLocal(file, "one, edited", serverTime + 100));
        f.server().addFault(ServerFault::on("PUT", SyncFixture::davPath(file)).answer(503));
        QVERIFY(!f.runSync());
        QVERIFY(vfs.setPinState(file, PinState::OnlineOnly));
        f.server().clearFaults();
        SyncJournalErrorBlacklistRecord backoff = f.journal().errorBlacklistEntry(file);
        QVERIFY(backoff.isValid());
        backoff._lastTryTime -= backoff._ignoreDuration + 1;
        f.journal().setErrorBlacklistEntry(backoff);
        QVERIFY(f.runSync());
        QCOMPARE(f.remoteTree().value(file), SyncFixture::fileEntry("one, edited"));

        f.engine().setLocalDiscoveryOptions(LocalDiscoveryEnums::DatabaseAndFilesystem, {});
        QVERIFY(f.runSync());
        QVERIFY(vfs.isDehydratedPlaceholder(f.localPath() + file + vfs.fileSuffix()));
        QCOMPARE(f.remoteTree().value(file), SyncFixture::fileEntry("one, edited"));
    }

    // A placeholder renamed while the server cannot be asked whether its old name is still the
    // file: both names and the record stay, nothing is removed on either side, and the next
    // run carries the rename over as a MOVE.
    void renameWhoseCheckFails_data()
    {
        QTest::addColumn<bool>("suffix");
        QTest::addColumn<int>("status");
        for (const bool suffix : { true, false }) {
            for (const int status : { 500, 503 }) {
                QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(suffix ? "suffix" : "xattr").arg(status)))
                    << suffix << status;
            }
        }
    }

    void renameWhoseCheckFails()
    {
        QFETCH(int, status);
        QString placeholder;
        QString skip;
        const auto fixture = placeholderFixture(&placeholder, &skip);
        if (!skip.isEmpty())
            QSKIP(qPrintable(skip));
        QVERIFY(fixture && !placeholder.isEmpty());
        SyncFixture &f = *fixture;
        Vfs &vfs = *f.engine().syncOptions()._vfs;
        const QString renamed = QStringLiteral("A/b.bin") + vfs.fileSuffix();
        QVERIFY(f.renameLocal(placeholder, renamed));
        f.server().addFault(ServerFault::on("PROPFIND", SyncFixture::davPath(QStringLiteral("A/one.txt"))).answer(status).hits(1));
        f.server().clearRequests();

        f.runSync();
        QCOMPARE(serverWrites(f.server()), QStringList());
        QVERIFY(vfs.isDehydratedPlaceholder(f.localPath() + renamed));
        QVERIFY(!f.localTree().contains(placeholder));
        QCOMPARE(journalType(f, placeholder), FsWalkEnums::ItemTypeVirtualFile);
        QCOMPARE(f.remoteTree().value(QStringLiteral("A/one.txt")), SyncFixture::fileEntry("one"));

        QVERIFY(f.runSync());
        QCOMPARE(serverWrites(f.server()),
                 QStringList { QStringLiteral("MOVE ") + SyncFixture::davPath(QStringLiteral("A/one.txt")) });
        QCOMPARE(f.remoteTree().value(QStringLiteral("A/b.bin")), SyncFixture::fileEntry("one"));
        QVERIFY(!f.remoteTree().contains(QStringLiteral("A/one.txt")));
        QVERIFY(vfs.isDehydratedPlaceholder(f.localPath() + renamed));
        QCOMPARE(journalType(f, renamed), FsWalkEnums::ItemTypeVirtualFile);
    }

    // A file kept on the disk where it was made (a new local file in an online-only folder)
    // follows the state of the folder it is moved to, by the user or on the server.
    void newFileMovedIntoAnOnlineOnlyFolder_data()
    {
        addModeRows("onServer", "moved locally", "moved on the server");
    }

    void newFileMovedIntoAnOnlineOnlyFolder()
    {
        QFETCH(bool, onServer);
        QString skip;
        const auto fixture = modeFixture(&skip);
        if (!skip.isEmpty())
            QSKIP(qPrintable(skip));
        QVERIFY(fixture);
        SyncFixture &f = *fixture;
        Vfs &vfs = *f.engine().syncOptions()._vfs;
        QVERIFY(vfs.setPinState(QString(), PinState::OnlineOnly));
        QVERIFY(f.seedSyncedDir(QStringLiteral("O")));
        QVERIFY(f.writeLocal(QStringLiteral("new.txt"), "mine", serverTime + 10));
        QVERIFY(f.runSync());
        QVERIFY(f.runSync());
        QCOMPARE(f.localTree().value(QStringLiteral("new.txt")), SyncFixture::fileEntry("mine"));

        const QString moved = QStringLiteral("O/new.txt");
        QVERIFY(onServer ? f.renameRemote(QStringLiteral("new.txt"), moved) : f.renameLocal(QStringLiteral("new.txt"), moved));
        QVERIFY(f.runSync());
        QCOMPARE(f.remoteTree().value(moved), SyncFixture::fileEntry("mine"));
        QVERIFY(f.runSync());
        QVERIFY(vfs.isDehydratedPlaceholder(f.localPath() + moved + vfs.fileSuffix()));
        QCOMPARE(f.remoteTree().value(moved), SyncFixture::fileEntry("mine"));
    }

    // The server removed a folder while this device changed it where discovery did not look
    // (it read the journal): the placeholder goes, the edit and the new file stay and go up.
    void serverRemovalKeepsWhatTheJournalDoesNotKnow_data() { addModeRows(); }

    void serverRemovalKeepsWhatTheJournalDoesNotKnow()
    {
        QString skip;
        const auto fixture = modeFixture(&skip);
        if (!skip.isEmpty())
            QSKIP(qPrintable(skip));
        QVERIFY(fixture);
        SyncFixture &f = *fixture;
        Vfs &vfs = *f.engine().syncOptions()._vfs;
        QVERIFY(hydratedOf(f, vfs));
        QVERIFY(f.writeRemote(QStringLiteral("A/two.txt"), "two", serverTime + 2));
        QVERIFY(f.writeRemote(QStringLiteral("keep.txt"), "keep", serverTime + 3));
        QVERIFY(f.runSync());
        const QString placeholder = QStringLiteral("A/two.txt") + vfs.fileSuffix();
        QVERIFY(vfs.isDehydratedPlaceholder(f.localPath() + placeholder));

        QVERIFY(f.writeLocal(QStringLiteral("A/one.txt"), "one, edited", serverTime + 10));
        QVERIFY(f.writeLocal(QStringLiteral("A/new.txt"), "new"));
        QVERIFY(f.removeRemote(QStringLiteral("A")));
        f.engine().setLocalDiscoveryOptions(LocalDiscoveryEnums::DatabaseAndFilesystem, {});
        f.runSync();
        QVERIFY(f.completedItem(QStringLiteral("A")));
        QCOMPARE(f.completedItem(QStringLiteral("A"))->_status, SyncFileItem::FileChanging);
        QVERIFY(!QFileInfo::exists(f.localPath() + placeholder));

        QVERIFY(f.runSync());
        SyncFixture::Tree expected { { QStringLiteral("A"), dir() },
                                     { QStringLiteral("A/one.txt"), SyncFixture::fileEntry("one, edited") },
                                     { QStringLiteral("A/new.txt"), SyncFixture::fileEntry("new") },
                                     { QStringLiteral("keep.txt"), SyncFixture::fileEntry("keep") } };
        QCOMPARE(SyncFixture::diff(expected, f.remoteTree()), QString());
        expected.remove(QStringLiteral("keep.txt"));
        QCOMPARE(f.localTree().value(QStringLiteral("A/one.txt")), expected.value(QStringLiteral("A/one.txt")));
        QCOMPARE(f.localTree().value(QStringLiteral("A/new.txt")), expected.value(QStringLiteral("A/new.txt")));
    }

    // A file this program wrote as a placeholder is never uploaded as content, whatever its
    // record says: a disk of placeholders back where the files were synced whole, or a
    // placeholder whose mark did not survive (a copy, a file system without attributes).
    void placeholderContentIsNeverUploaded_data()
    {
        QTest::addColumn<bool>("suffix");
        QTest::addColumn<QString>("left");
        QTest::newRow("marked placeholder, ordinary record") << false << "marked over file";
        QTest::newRow("unmarked placeholder, placeholder record") << false << "unmarked";
        // The disk came back with the placeholder it held before the file was downloaded (onto
        // the folder beneath it, say): the suffix names a placeholder of ours, not a new file.
        QTest::newRow("suffix placeholder beside the file's record") << true << "stub beside record";
    }

    void placeholderContentIsNeverUploaded()
    {
        QFETCH(QString, left);
        QString skip;
        const auto fixture = modeFixture(&skip);
        if (!skip.isEmpty())
            QSKIP(qPrintable(skip));
        QVERIFY(fixture);
        SyncFixture &f = *fixture;
        Vfs *vfs = f.engine().syncOptions()._vfs.data();
        const QString one = QStringLiteral("A/one.txt");
        const QByteArray path = QFile::encodeName(f.localPath() + one);
        if (left == QLatin1String("marked over file")) {
            QVERIFY(hydratedOf(f, *vfs));
            QCOMPARE(journalType(f, one), FsWalkEnums::ItemTypeFile);
            // The plug-in writes the placeholder; the journal is not told.
            SyncFileItem item;
            item._file = one;
            item._modtime = serverTime + 50;
            item._previousSize = 3;
            item._previousModtime = serverTime + 1;
            QVERIFY(vfs->dehydratePlaceholder(item));
            QVERIFY(vfs->isDehydratedPlaceholder(f.localPath() + one));
        } else if (left == QLatin1String("unmarked")) {
            QVERIFY(!placeholderOf(f, *vfs).isEmpty());
            QCOMPARE(journalType(f, one), FsWalkEnums::ItemTypeVirtualFile);
            QVERIFY(f.writeLocal(one, " ", serverTime + 50));
            ::removexattr(path.constData(), "user.corvane.hydrate_exec");
            QVERIFY(!vfs->isDehydratedPlaceholder(f.localPath() + one));
        } else {
            QVERIFY(hydratedOf(f, *vfs));
            QCOMPARE(journalType(f, one), FsWalkEnums::ItemTypeFile);
            QVERIFY(QFile::remove(f.localPath() + one));
            QVERIFY(f.writeLocal(one + vfs->fileSuffix(), QByteArray(1, Vfs::placeholderContent), serverTime - 50));
        }
        f.server().clearRequests();
        QVERIFY(f.runSync());
        QVERIFY(f.runSync());
        QCOMPARE(serverWrites(f.server()), QStringList());
        QCOMPARE(f.remoteTree().value(one), SyncFixture::fileEntry("one"));
        QVERIFY(vfs->fileSuffix().isEmpty() || !f.remoteTree().contains(one + vfs->fileSuffix()));
    }
};

QTEST_GUILESS_MAIN(TestVfsSync)
#include "testvfssync.moc"
