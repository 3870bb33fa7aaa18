// SPDX-License-Identifier: GPL-2.0-or-later
#include "childprocess.h"
#include "filepermissions.h"
#include "foldercasesensitivity.h"
#include "folderidentitychain.h"
#include "folderman.h"
#include "mountnamespace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <iostream>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace SKV;

using Places = QVector<FolderMan::SyncFolderPlace>;

// Checks folder path decisions against a real directory tree: which paths may become a sync
// folder, which free name is suggested, how one path lies below another, and how file name case is
// probed. initTestCase() builds the tree in a temporary home that the tests share. Cases that need
// mounts start this same program again with CHILD_* environment variables; main() then goes to
// runChild(), which mounts inside its own namespace and prints one line. The parent compares that
// line with the expected value, or skips the test when the line starts with "skip".
class TestFolderPaths : public QObject
{
    Q_OBJECT

    QTemporaryDir _home; // plays /home/u
    // Filled by initTestCase(), which QTest runs before the data functions, so their rows can
    // build paths from it.
    QString _sync; // an existing sync folder, /home/u/Sync
    // Owner of the one folder in places(). The child process builds no object of this class, so
    // runChild() spells the same URL out again.
    const QUrl _account = QUrl(QStringLiteral("https://alice@cloud.example"));

    QString home(const QString &relative = QString()) const
    {
        return relative.isEmpty() ? _home.path() : _home.filePath(relative);
    }
    Places places() const { return {{_sync, _account}}; }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_home.isValid());
        _sync = home(QStringLiteral("Sync"));
        QVERIFY(QDir().mkpath(_sync + QStringLiteral("/Sub")));
        QFile file(home(QStringLiteral("file.txt")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // "Sync" is a string prefix of "SyncOther" though neither folder holds the other, which
        // catches a comparison that ignores where path components end.
        QVERIFY(QDir().mkpath(home(QStringLiteral("SyncOther"))));
        QVERIFY(QFile::link(_sync, home(QStringLiteral("link"))));
        // A bind mount needs an existing directory to cover. These stay plain empty directories
        // for the parent, since the mounts are made in the child's namespace; "Outer/in" and
        // "Around/part" also create the folder around the mount point.
        for (const char *mountPoint : {"mnt1", "mnt2", "mnt 3", "Outer/in", "Around/part"})
            QVERIFY(QDir().mkpath(home(QLatin1String(mountPoint))));
    }

    void validity_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QUrl>("serverUrl");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("message");

        const QUrl other(QStringLiteral("https://bob@cloud.example"));
        QTest::newRow("empty") << QString() << other << int(FolderMan::PathUnusable) << "No valid folder selected!";
        // Neither New nor New/Deeper exists, so the verdict has to come from the nearest existing
        // folder above them, the writable home.
        QTest::newRow("missing under writable") << home(QStringLiteral("New/Deeper")) << other << int(FolderMan::PathValid)
                                                << "";
        QTest::newRow("a file") << home(QStringLiteral("file.txt")) << other << int(FolderMan::PathUnusable)
                                << "The selected path is not a folder!";
        QTest::newRow("contains the sync folder")
            << home() << other << int(FolderMan::PathContainsSyncFolder)
            << QStringLiteral("The local folder %1 already contains a folder used in a folder sync connection. "
                              "Please pick another one!")
                   .arg(home());
        QTest::newRow("inside the sync folder")
            << home(QStringLiteral("Sync/Sub")) << other << int(FolderMan::PathInsideSyncFolder)
            << QStringLiteral("The local folder %1 is already contained in a folder used in a folder sync connection. "
                              "Please pick another one!")
                   .arg(home(QStringLiteral("Sync/Sub")));
        // Uses the sync folder's own account, so a mistaken match on the name would show up as an
        // already synced folder.
        QTest::newRow("similar name") << home(QStringLiteral("SyncOther")) << _account << int(FolderMan::PathValid) << "";
        QTest::newRow("same server and user")
            << _sync << _account << int(FolderMan::PathAlreadySyncedFromServer)
            << "There is already a sync from the server to this local folder. Please pick another local folder!";
        // Another account's very folder counts as inside it: its files would go to both accounts.
        const auto inside = [](const QString &path) {
            return QStringLiteral("The local folder %1 is already contained in a folder used in a folder sync "
                                  "connection. Please pick another one!")
                .arg(path);
        };
        QTest::newRow("same folder, other user") << _sync << other << int(FolderMan::PathInsideSyncFolder) << inside(_sync);
        QTest::newRow("same folder, other server")
            << _sync << QUrl(QStringLiteral("https://alice@other.example")) << int(FolderMan::PathInsideSyncFolder)
            << inside(_sync);
        // An empty URL equals no account, so the folder is treated like one that belongs to
        // somebody else.
        QTest::newRow("same folder, no server") << _sync << QUrl() << int(FolderMan::PathInsideSyncFolder) << inside(_sync);
        // The decision follows the link to Sync, but the message names the path as it was given.
        QTest::newRow("link to the sync folder, other user")
            << home(QStringLiteral("link")) << other << int(FolderMan::PathInsideSyncFolder)
            << inside(home(QStringLiteral("link")));
        QTest::newRow("trailing slash") << _sync + QStringLiteral("/") << _account
                                        << int(FolderMan::PathAlreadySyncedFromServer)
                                        << "There is already a sync from the server to this local folder. Please pick "
                                           "another local folder!";
        QTest::newRow("link to the sync folder")
            << home(QStringLiteral("link")) << _account << int(FolderMan::PathAlreadySyncedFromServer)
            << "There is already a sync from the server to this local folder. Please pick another local folder!";
        // link/New does not exist, so it cannot be resolved as a whole: the existing part, link,
        // leads to Sync, which makes the path Sync/New and puts it inside.
        QTest::newRow("missing below a link into the sync folder")
            << home(QStringLiteral("link/New")) << other << int(FolderMan::PathInsideSyncFolder)
            << QStringLiteral("The local folder %1 is already contained in a folder used in a folder sync connection. "
                              "Please pick another one!")
                   .arg(home(QStringLiteral("link/New")));
    }

    // The enum travels through the table as an int, which spares a metatype declaration for it.
    void validity()
    {
        QFETCH(QString, path);
        QFETCH(QUrl, serverUrl);
        QFETCH(int, result);
        QFETCH(QString, message);

        const auto verdict = FolderMan::checkPathValidity(path, serverUrl, places());
        QCOMPARE(int(verdict.first), result);
        QCOMPARE(verdict.second, message);
    }

    // mnt1 is the sync folder and mnt2 the folder above it, each through a bind mount; "mnt 3" is
    // its subfolder Sub (the space as the mount table escapes it). Only the child's own mount
    // namespace sees them.
    void bindMounts_data()
    {
        // Both path columns are relative to the home; bindMounts() makes them absolute before it
        // hands them to the child.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("sameAccount");
        QTest::addColumn<int>("result");
        const QString sync = QStringLiteral("Sync");
        QTest::newRow("the sync folder") << "mnt1" << sync << false << int(FolderMan::PathInsideSyncFolder);
        QTest::newRow("a folder in it") << "mnt1/Sub" << sync << false << int(FolderMan::PathInsideSyncFolder);
        // Two levels are missing here: the search has to climb from mnt1/New/Deeper to mnt1 before
        // it meets a directory that is the same as Sync.
        QTest::newRow("a new folder in it") << "mnt1/New/Deeper" << sync << false << int(FolderMan::PathInsideSyncFolder);
        QTest::newRow("the folder above it") << "mnt2" << sync << false << int(FolderMan::PathContainsSyncFolder);
        QTest::newRow("the sync folder by the folder above")
            << "mnt2/Sync" << sync << false << int(FolderMan::PathInsideSyncFolder);
        QTest::newRow("the same account's folder")
            << "mnt1" << sync << true << int(FolderMan::PathAlreadySyncedFromServer);
        QTest::newRow("a folder beside it") << "mnt2/SyncOther" << sync << false << int(FolderMan::PathValid);
        QTest::newRow("a bind mount of its subfolder")
            << "mnt 3" << sync << false << int(FolderMan::PathInsideSyncFolder);
        QTest::newRow("a new folder in a bind mount of its subfolder")
            << "mnt 3/New" << sync << false << int(FolderMan::PathInsideSyncFolder);
        // The roles are swapped: the synced folder is Sub under the name "mnt 3", so choosing Sync
        // would enclose it, although the two paths share nothing below the home.
        QTest::newRow("the folder around a sync folder that is a bind mount")
            << "Sync" << "mnt 3" << false << int(FolderMan::PathContainsSyncFolder);
        QTest::newRow("a folder beside a bind mount of its subfolder")
            << "SyncOther" << "mnt 3" << false << int(FolderMan::PathValid);
        // Outer holds a bind mount of the sync folder at Outer/in, Around one of Sub at Around/part.
        QTest::newRow("a folder holding a bind mount of it")
            << "Outer" << sync << false << int(FolderMan::PathContainsSyncFolder);
        QTest::newRow("a folder holding a bind mount of its subfolder")
            << "Around" << sync << false << int(FolderMan::PathContainsSyncFolder);
        // Outer/in is Sync itself, so Outer as the synced folder already covers it, even though
        // the path of Sync does not start with Outer.
        QTest::newRow("the sync folder inside a folder holding a bind mount of it")
            << "Sync" << "Outer" << false << int(FolderMan::PathInsideSyncFolder);
        // Around covers just Sub, a part of Sync, and that overlap is enough to refuse Sync as
        // lying inside.
        QTest::newRow("the sync folder whose subfolder a folder holds by a bind mount")
            << "Sync" << "Around" << false << int(FolderMan::PathInsideSyncFolder);
        QTest::newRow("a folder beside the bind mount inside a folder")
            << "SyncOther" << "Outer" << false << int(FolderMan::PathValid);
    }
    // Each row gets a child of its own, so its mounts end with that process and cannot influence
    // another row or the tests that follow.
    void bindMounts()
    {
        QFETCH(QString, path);
        QFETCH(QString, folder);
        QFETCH(bool, sameAccount);
        QFETCH(int, result);
        const QByteArray output = Test::runSelfAsChild({{QStringLiteral("CHILD_HOME"), home()},
                                                        {QStringLiteral("CHILD_PATH"), home(path)},
                                                        {QStringLiteral("CHILD_FOLDER"), home(folder)},
                                                        {QStringLiteral("CHILD_SAME_ACCOUNT"),
                                                         QString::number(int(sameAccount))}});
        if (output.startsWith("skip"))
            QSKIP(output.constData());
        QCOMPARE(output, QByteArray::number(result));
    }

    // A folder left out of its own sync is left out of the folder around it, found through a
    // bind mount too.
    void relativePathThroughBindMounts_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("relative");
        QTest::newRow("a bind mount of its subfolder") << "mnt 3" << "Sync" << "Sub";
        QTest::newRow("a folder in that bind mount") << "mnt 3/Deeper" << "Sync" << "Sub/Deeper";
        QTest::newRow("by its bind mount") << "Sync/Sub" << "mnt1" << "Sub";
        // An empty result means that the path is not below the folder.
        QTest::newRow("not below it") << "mnt 3" << "SyncOther" << "";
        QTest::newRow("by a bind mount inside the folder") << "Sync" << "Outer" << "in";
        // Outer/in stands for Sync, so Sync/Sub/Deeper becomes "in" followed by the rest below
        // Sync, "Sub/Deeper".
        QTest::newRow("a folder below, by a bind mount inside the folder") << "Sync/Sub/Deeper" << "Outer" << "in/Sub/Deeper";
        // Around holds no more than Sub, as "part". Asked about the larger Sync, the answer is the
        // place of the piece it does hold.
        QTest::newRow("part of it by a bind mount inside the folder") << "Sync" << "Around" << "part";
    }
    void relativePathThroughBindMounts()
    {
        QFETCH(QString, path);
        QFETCH(QString, folder);
        QFETCH(QString, relative);
        // Made in the real Sub, so it also appears through every bind mount of it. mkpath()
        // succeeds on an existing folder, so repeating this for each row does no harm.
        QVERIFY(QDir().mkpath(_sync + QStringLiteral("/Sub/Deeper")));
        const QByteArray output = Test::runSelfAsChild({{QStringLiteral("CHILD_HOME"), home()},
                                                        {QStringLiteral("CHILD_PATH"), home(path)},
                                                        {QStringLiteral("CHILD_FOLDER"), home(folder)},
                                                        {QStringLiteral("CHILD_RELATIVE"), QStringLiteral("1")}});
        if (output.startsWith("skip"))
            QSKIP(output.constData());
        // The "relative:" prefix tells an empty relative path apart from a child that printed
        // nothing.
        QCOMPARE(output, QByteArray("relative:" + relative.toUtf8()));
    }

    // Sync holds a disk at "disk" that keeps one file under both spellings (a hard link plays
    // it) and a read-only disk at "ro" (tmpfs, which tells the spellings apart).
    void caseSensitivityOfMountsBelow()
    {
        const QByteArray output = Test::runSelfAsChild({{QStringLiteral("CHILD_HOME"), home()},
                                                        {QStringLiteral("CHILD_CASE"), QStringLiteral("1")}});
        if (output.startsWith("skip"))
            QSKIP(output.constData());
        QCOMPARE(QString::fromUtf8(output),
                 QStringLiteral("tree:%1 read-only:%2")
                     .arg(int(CaseSensitivityProbe::Answer::CaseInsensitive))
                     .arg(int(CaseSensitivityProbe::Answer::CaseSensitive)));
    }

    // A FUSE, NFS or CIFS mount takes an anonymous device number that the kernel hands out again
    // once it is gone: a case-insensitive disk mounted where another had been, on its number, is
    // probed anew (ramfs, whose numbers are anonymous too, plays both).
    void caseSensitivityOfAMountOnAReusedDevice()
    {
        const QByteArray output = Test::runSelfAsChild({{QStringLiteral("CHILD_HOME"), home()},
                                                        {QStringLiteral("CHILD_CASE_REUSED"), QStringLiteral("1")}});
        if (output.startsWith("skip"))
            QSKIP(output.constData());
        QCOMPARE(QString::fromUtf8(output),
                 QStringLiteral("first:%1 second:%2")
                     .arg(int(CaseSensitivityProbe::Answer::CaseSensitive))
                     .arg(int(CaseSensitivityProbe::Answer::CaseInsensitive)));
    }

    void readOnlyParentIsUnusable()
    {
        // Root, for one, may write to a directory whatever its mode says, and the folder would
        // then count as usable.
        if (!Test::obeyFilePermissions())
            QSKIP("file mode bits do not bind here");
        const QString locked = home(QStringLiteral("locked"));
        QVERIFY(QDir().mkpath(locked));
        // Without the write bit the folder can still be entered and listed, but New cannot be
        // created in it.
        QVERIFY(QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner));
        const auto verdict = FolderMan::checkPathValidity(locked + QStringLiteral("/New"), QUrl(), {});
        // Restored before the comparisons, because a failing QCOMPARE returns from the function
        // and would leave the folder locked.
        QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QCOMPARE(verdict.first, FolderMan::PathUnusable);
        QCOMPARE(verdict.second, QStringLiteral("You have no permission to write to the selected folder!"));
    }

    void canonicalPathOfMissingPath()
    {
        // The existing part, link, is resolved to Sync and the missing "a/b" is appended. The
        // expected value is canonical too, since the temporary directory may itself lie below a
        // link.
        QCOMPARE(canonicalPath(home(QStringLiteral("link/a/b"))), QDir(_sync).canonicalPath() + QStringLiteral("/a/b"));
        QCOMPARE(canonicalPath(QStringLiteral("/")), QStringLiteral("/"));
    }

    void goodPath()
    {
        const QUrl server(QStringLiteral("https://carol@cloud.example"));
        // Sync exists: the next free name without a separator.
        QCOMPARE(FolderMan::findGoodPath(_sync, server, FolderMan::NewPathOnly, places()), _sync + QStringLiteral("2"));
        // Existing folders are fine when allowed, unless they clash with a sync folder.
        QCOMPARE(FolderMan::findGoodPath(home(QStringLiteral("SyncOther")), server, FolderMan::ExistingPathAllowed, places()),
                 home(QStringLiteral("SyncOther")));
        // Inside a synced tree nothing is searched.
        const QString inside = _sync + QStringLiteral("/Sub/Folder");
        // A neighbour such as Folder2 would lie in the same synced tree, so no other name could
        // help. The path comes back unchanged, and a caller cannot take the result as usable.
        QCOMPARE(FolderMan::findGoodPath(inside, server, FolderMan::NewPathOnly, places()), inside);
    }

    void goodPathGivesUpAfterAHundred()
    {
        const QString base = home(QStringLiteral("Full"));
        QVERIFY(QDir().mkpath(base));
        // Together with Full itself this occupies a hundred names: Full and Full2 to Full100.
        for (int i = 2; i <= 100; ++i)
            QVERIFY(QDir().mkpath(base + QString::number(i)));
        // With every candidate taken the base name is returned although it exists, so the result
        // is not guaranteed to be free.
        QCOMPARE(FolderMan::findGoodPath(base, QUrl(), FolderMan::NewPathOnly, {}), base);
        // Freeing the last name shows that 100 still belongs to the search.
        QVERIFY(QDir().rmdir(base + QStringLiteral("100")));
        QCOMPARE(FolderMan::findGoodPath(base, QUrl(), FolderMan::NewPathOnly, {}), base + QStringLiteral("100"));
    }
};

namespace {

int runCaseChild(const QString &sync)
{
    const QString disk = sync + QStringLiteral("/disk");
    const QString readOnly = sync + QStringLiteral("/ro");
    // The order matters: the mount points have to exist first, and the namespace has to be entered
    // before mounting, or the mounts would be made in the parent's namespace. The second tmpfs is
    // read-only, so its answer has to come without creating a probe file.
    if (!QDir().mkpath(disk) || !QDir().mkpath(readOnly) || !Test::enterMountNamespace()
        || mount("tmpfs", QFile::encodeName(disk).constData(), "tmpfs", 0, "size=1m") != 0
        || mount("tmpfs", QFile::encodeName(readOnly).constData(), "tmpfs", MS_RDONLY, "size=1m") != 0) {
        std::cout << "skip: no tmpfs mounts here" << std::endl;
        return 0;
    }
    // Once the probe file is written, its lower-case name is linked to the same file, so looking
    // up either spelling finds it: AbC would also be found as abc, as on a case-insensitive disk.
    CaseSensitivityProbe::setWrittenHookForTests([&disk](const QString &probeFile) {
        // The slash keeps the pretence to files below the disk; probes elsewhere see the real file
        // system.
        if (!probeFile.startsWith(disk + QLatin1Char('/')))
            return;
        const QFileInfo info(probeFile);
        const QString otherSpelling = info.dir().filePath(info.fileName().toLower());
        ::link(QFile::encodeName(probeFile).constData(), QFile::encodeName(otherSpelling).constData());
    });
    FolderCaseSensitivity tree;
    // One case-insensitive mount below Sync is enough to make the answer for the whole tree
    // case-insensitive.
    tree.update(sync);
    std::cout << "tree:" << int(tree.answer()) << " read-only:" << int(CaseSensitivityProbe::probe(readOnly)) << std::endl;
    return 0;
}

dev_t deviceOf(const QString &path)
{
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_dev : 0;
}

int runReusedDeviceChild(const QString &sync)
{
    const QString disk = sync + QStringLiteral("/disk");
    const QByteArray at = QFile::encodeName(disk);
    if (!QDir().mkpath(disk) || !Test::enterMountNamespace() || mount("ramfs", at.constData(), "ramfs", 0, nullptr) != 0) {
        std::cout << "skip: no ramfs mounts here" << std::endl;
        return 0;
    }
    FolderCaseSensitivity tree;
    // Runs before any hook is set, so the first ramfs gives its real answer, which tells spellings
    // apart, and the tree has seen this device number.
    tree.update(sync);
    const auto first = tree.answer();
    // Has to be read while the first mount is still there; the loop compares later mounts with it.
    const dev_t device = deviceOf(disk);
    bool reused = false;
    // Unmounting gives the number back and mounting asks for one again, but another mount on the
    // system may take it in between, hence up to 100 tries. When a try matches, the loop stops
    // with that mount in place.
    for (int i = 0; i < 100 && !reused; ++i) {
        umount2(at.constData(), 0);
        reused = mount("ramfs", at.constData(), "ramfs", 0, nullptr) == 0 && deviceOf(disk) == device;
    }
    // The kernel promises no particular number, so a miss says nothing about the probing and
    // counts as a skip.
    if (!reused) {
        std::cout << "skip: the device number was not handed out again" << std::endl;
        return 0;
    }
    // The new disk keeps one file under both spellings (a hard link plays it).
    CaseSensitivityProbe::setWrittenHookForTests([&disk](const QString &probeFile) {
        if (!probeFile.startsWith(disk + QLatin1Char('/')))
            return;
        const QFileInfo info(probeFile);
        ::link(QFile::encodeName(probeFile).constData(), QFile::encodeName(info.dir().filePath(info.fileName().toLower())).constData());
    });
    // The same object is asked again about the same path and device number. An answer remembered
    // by number alone would repeat the first one; the expected change shows that the new mount was
    // probed.
    tree.update(sync);
    std::cout << "first:" << int(first) << " second:" << int(tree.answer()) << std::endl;
    return 0;
}

// Runs one request taken from the environment and prints its result. The two case requests branch
// off first, since they enter a namespace and make their mounts themselves.
int runChild()
{
    const QString home = qEnvironmentVariable("CHILD_HOME");
    const QString sync = home + QStringLiteral("/Sync");
    if (qEnvironmentVariableIsSet("CHILD_CASE"))
        return runCaseChild(sync);
    if (qEnvironmentVariableIsSet("CHILD_CASE_REUSED"))
        return runReusedDeviceChild(sync);
    // The namespace comes first in the chain, so if entering it fails no bind mount is attempted.
    // One failed mount is enough to skip, because a row may depend on any of them.
    if (!Test::enterMountNamespace() || !Test::bindMount(sync, home + QStringLiteral("/mnt1"))
        || !Test::bindMount(home, home + QStringLiteral("/mnt2"))
        || !Test::bindMount(sync + QStringLiteral("/Sub"), home + QStringLiteral("/mnt 3"))
        || !Test::bindMount(sync, home + QStringLiteral("/Outer/in"))
        || !Test::bindMount(sync + QStringLiteral("/Sub"), home + QStringLiteral("/Around/part"))) {
        std::cout << "skip: no bind mounts here" << std::endl;
        return 0;
    }
    const QString path = qEnvironmentVariable("CHILD_PATH");
    const QString folder = qEnvironmentVariable("CHILD_FOLDER");
    if (qEnvironmentVariableIsSet("CHILD_RELATIVE")) {
        std::cout << "relative:" << FolderIdentityChain::relativePath(path, folder).toStdString() << std::endl;
        return 0;
    }
    const QUrl account(QStringLiteral("https://alice@cloud.example"));
    // An unset or non-numeric variable reads as 0 and selects the other user.
    const QUrl serverUrl = qEnvironmentVariableIntValue("CHILD_SAME_ACCOUNT") ? account
                                                                              : QUrl(QStringLiteral("https://bob@cloud.example"));
    const auto verdict = FolderMan::checkPathValidity(path, serverUrl, {{folder, account}});
    // The enum prints as its number, the form in which the parent expects the result.
    std::cout << verdict.first << std::endl;
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Decided before the test object exists, so a child creates no temporary home of its own and
    // works in the one named by CHILD_HOME.
    if (Test::isChildRun(argc, argv))
        return runChild();
    TestFolderPaths test;
    return QTest::qExec(&test, argc, argv);
}
#include "testfolderpaths.moc"
