// SPDX-License-Identifier: GPL-2.0-or-later
#include "configfile.h"
#include "excludedfiles.h"
#include "keychainjob.h"
#include "memorykeychain.h"
#include "testutils.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <functional>

#include <sys/stat.h>

using namespace SKV;
using namespace std::chrono_literals;

namespace {

// The proxy tests look up the stored password under this key and the service below, so both must
// match what ConfigFile uses when it writes to the keychain.
const QString proxyKeychainKey = QStringLiteral("proxy-password");
const QString keychainService = QStringLiteral("Vantora");

using Getter = std::function<QVariant(const ConfigFile &)>;

} // namespace

// Lets a Getter travel through the QVariant-based test tables and be fetched with QFETCH. The
// macro specialises a Qt template and so has to stand at global scope, outside the unnamed
// namespace.
Q_DECLARE_METATYPE(Getter)

class TestConfigFile : public QObject
{
    Q_OBJECT

    QTemporaryDir _root;
    // Set once in initTestCase() and kept without a trailing slash, since userFile() and the tests
    // append "/name" to it.
    QString _confDir;
    QString _systemDir;

    // Built from _confDir and not asked of ConfigFile, so it keeps naming the file in the normal
    // test folder even while a test has pointed ConfigFile elsewhere.
    // settingsWithGroupKeepsItsFile() depends on that.
    QString userFile() const { return _confDir + QStringLiteral("/Vantora.cfg"); }
    QString systemFile() const { return _systemDir + QStringLiteral("/Vantora.conf"); }

    // Replaces the whole file, so keys from an earlier write in the same test are gone. A failed
    // check inside writeIni() only returns from that helper; the calling test runs on, already
    // marked as failed.
    void writeUser(const QByteArray &ini) { writeIni(userFile(), ini); }
    void writeSystem(const QByteArray &ini) { writeIni(systemFile(), ini); }

    // QSettings only rereads a file whose size or time changed: give every write its own time.
    void writeIni(const QString &path, const QByteArray &ini)
    {
        // Shared by all writes of the run, to either file. Two writes within the same second get,
        // say, +1 s and +2 s, so their times differ even where the file system stores whole
        // seconds.
        static int tick = 0;
        QVERIFY(Test::writeFile(path, ini));
        QFile file(path);
        // setFileTime() needs an open file. ReadWrite is used because, unlike plain WriteOnly, it
        // does not truncate the content just written.
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(++tick), QFileDevice::FileModificationTime));
    }

private Q_SLOTS:
    // Runs once before all tests and points both the user and the system lookup into the temporary
    // folder, so that no test reads or changes the configuration of the person running it.
    void initTestCase()
    {
        QVERIFY(_root.isValid());
        _confDir = _root.filePath(QStringLiteral("conf"));
        _systemDir = _root.filePath(QStringLiteral("etc/Vantora"));
        QVERIFY(ConfigFile::setConfDir(_confDir));
        ConfigFile::setSystemConfigDir(_systemDir);
    }

    // Runs before each test function and each data row. It restores the user folder, which some
    // tests move, and empties both folders. The system folder setting is not restored here, so a
    // test that changes it must put it back itself.
    void init()
    {
        QVERIFY(ConfigFile::setConfDir(_confDir));
        QDir(_confDir).removeRecursively();
        QDir(_systemDir).removeRecursively();
        // Only the user folder is made again. The system folder stays missing, so a test starts
        // without any system values or system exclude list until it writes them.
        QVERIFY(QDir().mkpath(_confDir));
    }

    // One row per setting: a getter and the value it must give when neither configuration file
    // exists. An invalid QVariant as the expected value marks a default that depends on the
    // configuration folder and is worked out in the test.
    void defaultsWithoutFiles_data()
    {
        QTest::addColumn<Getter>("getter");
        QTest::addColumn<QVariant>("expected");
        // Streaming into a row needs the exact column types. The parameters of this helper turn
        // each lambda into a Getter and each plain value into a QVariant first.
        auto row = [](const char *name, Getter getter, const QVariant &expected) {
            QTest::newRow(name) << getter << expected;
        };
        row("optionalServerNotifications", [](const ConfigFile &c) { return c.optionalServerNotifications(); }, true);
        row("showCallNotifications", [](const ConfigFile &c) { return c.showCallNotifications(); }, true);
        row("monoIcons", [](const ConfigFile &c) { return c.monoIcons(); }, false);
        row("crashReporter", [](const ConfigFile &c) { return c.crashReporter(); }, true);
        row("moveToTrash", [](const ConfigFile &c) { return c.moveToTrash(); }, false);
        row("confirmExternalStorage", [](const ConfigFile &c) { return c.confirmExternalStorage(); }, true);
        // The limit comes back as a pair of on/off flag and size, so it takes two rows to check
        // one call.
        row("bigFolderEnabled", [](const ConfigFile &c) { return c.newBigFolderSizeLimit().first; }, true);
        row("bigFolderMb", [](const ConfigFile &c) { return c.newBigFolderSizeLimit().second; }, qint64(500));
        row("timeout", [](const ConfigFile &c) { return c.timeout(); }, 300);
        row("chunkSize", [](const ConfigFile &c) { return c.chunkSize(); }, qint64(10000000));
        row("minChunkSize", [](const ConfigFile &c) { return c.minChunkSize(); }, qint64(1000000));
        row("maxChunkSize", [](const ConfigFile &c) { return c.maxChunkSize(); }, qint64(1000000000));
        // The durations are compared as millisecond counts. The cast to qint64 matters where
        // count() returns a long, for which QVariant has no unambiguous constructor.
        row("targetChunkUploadDuration", [](const ConfigFile &c) { return qint64(c.targetChunkUploadDuration().count()); }, qint64(60000));
        row("remotePollInterval", [](const ConfigFile &c) { return qint64(c.remotePollInterval().count()); }, qint64(30000));
        // 7200000 ms are two hours; of the rows below, 3600000 ms are one hour and 36000000 ms ten
        // hours.
        row("forceSyncInterval", [](const ConfigFile &c) { return qint64(c.forceSyncInterval().count()); }, qint64(7200000));
        row("fullLocalDiscoveryInterval", [](const ConfigFile &c) { return qint64(c.fullLocalDiscoveryInterval().count()); }, qint64(3600000));
        row("notificationRefreshInterval", [](const ConfigFile &c) { return qint64(c.notificationRefreshInterval().count()); }, qint64(60000));
        row("updateCheckInterval", [](const ConfigFile &c) { return qint64(c.updateCheckInterval().count()); }, qint64(36000000));
        row("skipUpdateCheck", [](const ConfigFile &c) { return c.skipUpdateCheck(); }, false);
        row("autoUpdateCheck", [](const ConfigFile &c) { return c.autoUpdateCheck(); }, true);
        row("updateChannel", [](const ConfigFile &c) { return c.updateChannel(); }, QStringLiteral("stable"));
        row("proxyType", [](const ConfigFile &c) { return c.proxyType(); }, 0);
        row("proxyPort", [](const ConfigFile &c) { return c.proxyPort(); }, 0);
        // The limits have default numbers although the matching use... settings default to 0, so a
        // number alone does not mean that a limit applies.
        row("uploadLimit", [](const ConfigFile &c) { return c.uploadLimit(); }, 10);
        row("downloadLimit", [](const ConfigFile &c) { return c.downloadLimit(); }, 80);
        row("useDownloadLimit", [](const ConfigFile &c) { return c.useDownloadLimit(); }, 0);
        row("logExpire", [](const ConfigFile &c) { return c.logExpire(); }, 24);
        // The invalid QVariant asks the test to fill in the path, see defaultsWithoutFiles().
        row("logDir", [](const ConfigFile &c) { return c.logDir(); }, QVariant());
        row("clientVersion", [](const ConfigFile &c) { return c.clientVersionString(); }, QString());
        row("showInExplorerNavigationPane", [](const ConfigFile &c) { return c.showInExplorerNavigationPane(); }, false);
        row("showMainDialogAsNormalWindow", [](const ConfigFile &c) { return c.showMainDialogAsNormalWindow(); }, false);
        row("showExperimentalOptions", [](const ConfigFile &c) { return c.showExperimentalOptions(); }, false);
        row("promptDeleteFiles", [](const ConfigFile &c) { return c.promptDeleteFiles(); }, false);
        row("useNewBigFolderSizeLimit", [](const ConfigFile &c) { return c.useNewBigFolderSizeLimit(); }, true);
        row("overrideServerUrl", [](const ConfigFile &c) { return c.overrideServerUrl(); }, QString());
        row("overrideLocalDir", [](const ConfigFile &c) { return c.overrideLocalDir(); }, QString());
        row("isVfsEnabled", [](const ConfigFile &c) { return c.isVfsEnabled(); }, false);
        row("showConfigBackupWarning", [](const ConfigFile &c) { return c.showConfigBackupWarning(); }, false);
        row("proxyHostName", [](const ConfigFile &c) { return c.proxyHostName(); }, QString());
        row("proxyNeedsAuth", [](const ConfigFile &c) { return c.proxyNeedsAuth(); }, false);
        row("proxyUser", [](const ConfigFile &c) { return c.proxyUser(); }, QString());
        row("useUploadLimit", [](const ConfigFile &c) { return c.useUploadLimit(); }, 0);
        row("automaticLogDir", [](const ConfigFile &c) { return c.automaticLogDir(); }, false);
        row("logDebug", [](const ConfigFile &c) { return c.logDebug(); }, false);
        row("logFlush", [](const ConfigFile &c) { return c.logFlush(); }, false);
        row("certificatePath", [](const ConfigFile &c) { return c.certificatePath(); }, QString());
    }

    // Checks for the file before and after the getter runs: reading a default must not create the
    // configuration file as a side effect.
    void defaultsWithoutFiles()
    {
        QFETCH(Getter, getter);
        QFETCH(QVariant, expected);
        const ConfigFile cfg;
        QVERIFY(!cfg.exists());
        // configPath() ends in a slash and absolutePath() drops it, so ".../conf/" becomes
        // ".../conf/logs". The assignment changes only the local copy made by QFETCH, not the
        // table row.
        if (!expected.isValid()) // the log folder sits below the configuration folder, one slash between
            expected = QString(QDir(cfg.configPath()).absolutePath() + QStringLiteral("/logs"));
        QCOMPARE(getter(cfg), expected);
        QVERIFY(!cfg.exists());
    }

    // Values just under and at the limits. What replaces a bad value differs: a short poll
    // interval goes back to its default, while a short update check interval is raised to its
    // minimum.
    void intervalCorrections_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<Getter>("getter");
        QTest::addColumn<qint64>("expected");
        // Several rows share a getter, so they are named here once. All of them ask for the
        // default connection, whose values are stored in the [Vantora] section.
        const Getter poll = [](const ConfigFile &c) { return qint64(c.remotePollInterval().count()); };
        const Getter force = [](const ConfigFile &c) { return qint64(c.forceSyncInterval().count()); };
        const Getter notify = [](const ConfigFile &c) { return qint64(c.notificationRefreshInterval().count()); };
        const Getter update = [](const ConfigFile &c) { return qint64(c.updateCheckInterval().count()); };
        // 4999 becomes the default of 30000 and not the minimum of 5000; the next row shows that
        // 5000 itself is accepted.
        QTest::newRow("poll below 5 s") << QByteArray("[Vantora]\nremotePollInterval=4999\n") << poll << qint64(30000);
        QTest::newRow("poll at 5 s") << QByteArray("[Vantora]\nremotePollInterval=5000\n") << poll << qint64(5000);
        QTest::newRow("poll not a number") << QByteArray("[Vantora]\nremotePollInterval=soon\n") << poll << qint64(30000);
        // A forced sync cannot be due more often than a poll: 10000 is raised to the poll interval
        // of 30000, not to the two-hour default.
        QTest::newRow("force below poll") << QByteArray("[Vantora]\nremotePollInterval=30000\nforceSyncInterval=10000\n") << force << qint64(30000);
        QTest::newRow("notification below 1 min") << QByteArray("[Vantora]\nnotificationRefreshInterval=59999\n") << notify << qint64(60000);
        // One millisecond short of five minutes gives 300000, the minimum, and not the default of
        // 36000000.
        QTest::newRow("update check below 5 min") << QByteArray("[Vantora]\nupdateCheckInterval=299999\n") << update << qint64(300000);
        // 6000 would be a valid interval, so getting 30000 shows that the key was ignored because
        // it stands outside the [Vantora] section.
        QTest::newRow("top level is not the connection") << QByteArray("remotePollInterval=6000\n") << poll << qint64(30000);
    }

    void intervalCorrections()
    {
        QFETCH(QByteArray, ini);
        QFETCH(Getter, getter);
        QFETCH(qint64, expected);
        writeUser(ini);
        const ConfigFile cfg;
        QCOMPARE(getter(cfg).toLongLong(), expected);
        // Corrections are made on read; the file keeps what it had.
        QCOMPARE(Test::readFile(userFile()), ini);
    }

    void intervalCorrectionIsLogged()
    {
        writeUser("[Vantora]\nremotePollInterval=4999\n");
        // ignoreMessage() does more than silence the output: the test fails if the message never
        // arrives. It has to be set up before the call that logs, and a plain string must match
        // the whole message.
        QTest::ignoreMessage(QtWarningMsg, "Remote Interval is less than 5 seconds, reverting to 30000");
        QCOMPARE(ConfigFile().remotePollInterval(), 30000ms);
    }

    // A short interval is refused on write, unlike one already in the file, which is corrected on
    // read.
    void setRemotePollIntervalRefusesShortOnes()
    {
        ConfigFile cfg;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Remote Poll interval of .*4999.* is below five seconds.")));
        cfg.setRemotePollInterval(4999ms);
        // The refused call was the first write of this test, so a file existing now would mean
        // that something was stored after all.
        QVERIFY(!cfg.exists());
        // A named connection has its own value: 7000 is stored for "other", while the default
        // connection still reports 30000.
        cfg.setRemotePollInterval(7000ms, QStringLiteral("other"));
        QCOMPARE(cfg.remotePollInterval(QStringLiteral("other")), 7000ms);
        QCOMPARE(cfg.remotePollInterval(), 30000ms);
    }

    // Values that are zero, negative or not numeric must give the default, so that code using a
    // chunk size never gets a zero or negative one.
    void chunkSizesNeverZero_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("zero") << QByteArray("0") << qint64(10000000);
        QTest::newRow("negative") << QByteArray("-5") << qint64(10000000);
        QTest::newRow("not a number") << QByteArray("big") << qint64(10000000);
        QTest::newRow("positive") << QByteArray("4096") << qint64(4096);
    }

    void chunkSizesNeverZero()
    {
        QFETCH(QByteArray, stored);
        QFETCH(qint64, expected);
        // All three keys get the same stored value. In the "positive" row the minimum and maximum
        // are therefore 4096 too, and the expected 4096 says nothing about how the three would
        // limit one another.
        writeUser("chunkSize=" + stored + "\nminChunkSize=" + stored + "\nmaxChunkSize=" + stored + "\n");
        const ConfigFile cfg;
        QCOMPARE(cfg.chunkSize(), expected);
        QVERIFY(cfg.minChunkSize() > 0);
        QVERIFY(cfg.maxChunkSize() > 0);
    }

    // Checks the order of lookup: user file first, then the system file, then the built-in
    // default. One ConfigFile object is used across several rewrites, so it must notice changed
    // files, which is what the distinct times set by writeIni() are for.
    void systemValuesUnderUserValues()
    {
        writeSystem("moveToTrash=true\nuploadOnly=system\n[BWLimit]\nuploadLimit=42\n[Vantora]\nskipUpdateCheck=true\n");
        ConfigFile cfg;
        // Each expected value differs from the built-in default (false, 10 and false for the named
        // getters), so it can only have come from the system file.
        QCOMPARE(cfg.moveToTrash(), true);
        QCOMPARE(cfg.uploadLimit(), 42);
        QCOMPARE(cfg.getValue(QStringLiteral("uploadOnly")).toString(), QStringLiteral("system"));
        QCOMPARE(cfg.skipUpdateCheck(), true);
        // User-only keys ignore the system file.
        writeSystem("monoIcons=true\n");
        // The default is false as well, so a true here would mean that the system file had been
        // consulted.
        QCOMPARE(cfg.monoIcons(), false);

        // The write before this one replaced the system file, so the two values have to be put
        // back before user values can be set over them.
        writeSystem("moveToTrash=true\n[BWLimit]\nuploadLimit=42\n");
        // false is also the built-in default. It must still be stored and win over the system's
        // true; skipping the write because it equals the default would bring the system value
        // back.
        cfg.setMoveToTrash(false);
        cfg.setUploadLimit(7);
        QCOMPARE(cfg.moveToTrash(), false);
        QCOMPARE(cfg.uploadLimit(), 7);
        // The system-wide file is only ever read.
        QCOMPARE(Test::readFile(systemFile()), QByteArray("moveToTrash=true\n[BWLimit]\nuploadLimit=42\n"));
    }

    // setConfDir() creates missing parent folders, and configPath() ends in exactly one slash when
    // the given path already had one. The folder set here stays in force until init() resets it
    // for the next test.
    void confDirLocation()
    {
        const QString nested = _root.filePath(QStringLiteral("a/b/c"));
        QVERIFY(ConfigFile::setConfDir(nested + QLatin1Char('/')));
        QVERIFY(QFileInfo(nested).isDir());
        QCOMPARE(ConfigFile().configPath(), nested + QLatin1Char('/'));
        QCOMPARE(ConfigFile().configFile(), nested + QStringLiteral("/Vantora.cfg"));

        const QString regular = _root.filePath(QStringLiteral("regular-file"));
        QVERIFY(Test::writeFile(regular, "x"));
        // A path that is a regular file and an empty path are both refused. The last check shows
        // that a refusal keeps the folder set before.
        QVERIFY(!ConfigFile::setConfDir(regular));
        QVERIFY(!ConfigFile::setConfDir(QString()));
        QCOMPARE(ConfigFile().configPath(), nested + QLatin1Char('/'));
    }

    // Stored segments from 0 to 99 are kept, and anything else is replaced by a random draw. The
    // draw itself gives only 0 to 98, so 99 can come from the file alone.
    void updateSegment_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<bool>("kept");
        QTest::newRow("99 stays") << QByteArray("updateSegment=99\n") << true;
        QTest::newRow("0 stays") << QByteArray("updateSegment=0\n") << true;
        QTest::newRow("100 redrawn") << QByteArray("updateSegment=100\n") << false;
        QTest::newRow("-1 redrawn") << QByteArray("updateSegment=-1\n") << false;
        QTest::newRow("missing drawn") << QByteArray("") << false;
    }

    void updateSegment()
    {
        QFETCH(QByteArray, ini);
        QFETCH(bool, kept);
        writeUser(ini);
        // Read before ConfigFile is asked, because updateSegment() may write a new number to the
        // file. The fallback of -1 covers the row without the key and lies outside the accepted
        // range.
        const int stored = QSettings(userFile(), QSettings::IniFormat).value(QStringLiteral("updateSegment"), -1).toInt();
        const int segment = ConfigFile().updateSegment();
        if (kept) {
            QCOMPARE(segment, stored);
            return;
        }
        QVERIFY(segment >= 0 && segment <= 98);
        // The drawn number must be saved at once. Without that, each call would draw again and the
        // segment would not stay the same between runs, which the next check tests with a new
        // ConfigFile.
        QCOMPARE(QSettings(userFile(), QSettings::IniFormat).value(QStringLiteral("updateSegment")).toInt(), segment);
        QCOMPARE(ConfigFile().updateSegment(), segment);
    }

    // An unknown channel is handled on both sides: one in the file reads as "stable" with a
    // warning, and one passed to the setter is dropped with a warning.
    void updateChannel()
    {
        writeUser("updateChannel=nightly\n");
        ConfigFile cfg;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("invalid update channel from confog:.*nightly.*defaulting to:.*stable")));
        QCOMPARE(cfg.updateChannel(), QStringLiteral("stable"));

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Received invalid update channel:.*nightly.*Ignoring")));
        cfg.setUpdateChannel(QStringLiteral("nightly"));
        // Comparing the exact bytes also reveals a needless rewrite, since QSettings would put the
        // key under a [General] header.
        QCOMPARE(Test::readFile(userFile()), QByteArray("updateChannel=nightly\n"));

        cfg.setUpdateChannel(QStringLiteral("beta"));
        QCOMPARE(cfg.updateChannel(), QStringLiteral("beta"));
    }

    void bigFolderLimit_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<qint64>("megabytes");
        // A negative size switches the limit off and reads as 0, even though the flag says true.
        QTest::newRow("negative size disables") << QByteArray("newBigFolderSizeLimit=-1\nuseNewBigFolderSizeLimit=true\n") << false << qint64(0);
        // With the flag off the size is still reported, so 300 is not lost while the limit is
        // disabled.
        QTest::newRow("switched off") << QByteArray("newBigFolderSizeLimit=300\nuseNewBigFolderSizeLimit=false\n") << false << qint64(300);
        // 5000000000 does not fit into 32 bits, so this row fails if the size passes through an
        // int on the way. The flag is missing and takes its default, true.
        QTest::newRow("big sizes") << QByteArray("newBigFolderSizeLimit=5000000000\n") << true << qint64(5000000000);
    }

    void bigFolderLimit()
    {
        QFETCH(QByteArray, ini);
        QFETCH(bool, enabled);
        QFETCH(qint64, megabytes);
        writeUser(ini);
        QCOMPARE(ConfigFile().newBigFolderSizeLimit(), qMakePair(enabled, megabytes));
    }

    // The size is stored with the flag off as well, so the pair read back must hold 250 both
    // times.
    void setBigFolderLimitWritesBothKeys()
    {
        ConfigFile cfg;
        cfg.setNewBigFolderSizeLimit(false, 250);
        QCOMPARE(cfg.newBigFolderSizeLimit(), qMakePair(false, qint64(250)));
        cfg.setNewBigFolderSizeLimit(true, 250);
        QCOMPARE(cfg.newBigFolderSizeLimit(), qMakePair(true, qint64(250)));
    }

    // showCallNotifications alone is not enough: with the optional notifications off, call
    // notifications are off too, although their own key says true.
    void callNotificationsFollowOptionalNotifications()
    {
        writeUser("showCallNotifications=true\noptionalServerNotifications=false\n");
        QCOMPARE(ConfigFile().showCallNotifications(), false);
    }

    // The update settings may stand at the top level or in the connection's section. With both
    // present and different, the top-level value decides.
    void topLevelUpdateKeyBeatsConnection()
    {
        writeUser("skipUpdateCheck=true\n[Vantora]\nskipUpdateCheck=false\n");
        QCOMPARE(ConfigFile().skipUpdateCheck(), true);
        // This replaces the file, so no top-level key is left and the section's value is used. It
        // is false because the default is true, which would hide a value that was not read.
        writeUser("[Vantora]\nautoUpdateCheck=false\n");
        QCOMPARE(ConfigFile().autoUpdateCheck(), false);
        ConfigFile().setAutoUpdateCheck(true);
        // The setter writes into the [Vantora] section, not to the top level.
        QCOMPARE(QSettings(userFile(), QSettings::IniFormat).value(QStringLiteral("Vantora/autoUpdateCheck")).toBool(), true);
    }

    // The same key is stored twice, once through storeData() and once through setValue(). The two
    // must not overwrite, answer for or remove each other.
    void groupDataAndTopLevelValues()
    {
        ConfigFile cfg;
        cfg.storeData(QString(), QStringLiteral("k"), QStringLiteral("in connection"));
        cfg.setValue(QStringLiteral("k"), QStringLiteral("top"));
        QCOMPARE(cfg.retrieveData(QString(), QStringLiteral("k")).toString(), QStringLiteral("in connection"));
        QVERIFY(cfg.dataExists(QString(), QStringLiteral("k")));
        QCOMPARE(cfg.getValue(QStringLiteral("k")).toString(), QStringLiteral("top"));
        cfg.removeData(QString(), QStringLiteral("k"));
        QVERIFY(!cfg.dataExists(QString(), QStringLiteral("k")));
        // After the removal the result is an invalid QVariant: retrieveData() does not fall back
        // to the top-level value of the same name, which is still there.
        QVERIFY(!cfg.retrieveData(QString(), QStringLiteral("k")).isValid());
        QCOMPARE(cfg.getValue(QStringLiteral("k")).toString(), QStringLiteral("top"));
    }

    void unchangedVfsFlagLeavesTheFileAlone()
    {
        // A rewrite replaces the file, so its inode tells whether one happened.
        const auto inode = [this] {
            // The keyword struct is needed because the function stat() has the same name. If the
            // file cannot be examined the result is 0, and the check after the first write rules
            // that case out.
            struct stat info = {};
            return ::stat(QFile::encodeName(userFile()).constData(), &info) == 0 ? info.st_ino : ino_t(0);
        };
        ConfigFile cfg;
        // false is the default, yet this first call must still write it, as init() left no file.
        // So "unchanged" is measured against the stored value, not against the default.
        cfg.setVfsEnabled(false);
        const ino_t written = inode();
        QVERIFY(written != 0);
        cfg.setVfsEnabled(false);
        QCOMPARE(inode(), written);
        cfg.setVfsEnabled(true);
        // The old file still exists while its replacement is being written, so the new one cannot
        // have the same inode number.
        QVERIFY(inode() != written);
        QVERIFY(QSettings(userFile(), QSettings::IniFormat).value(QStringLiteral("isVfsEnabled")).toBool());
    }

    void settingsWithGroupKeepsItsFile()
    {
        auto accounts = ConfigFile::settingsWithGroup(QStringLiteral("Accounts"));
        QCOMPARE(accounts->fileName(), userFile());
        QCOMPARE(accounts->group(), QStringLiteral("Accounts"));
        QCOMPARE(accounts->format(), QSettings::IniFormat);

        // ConfigFile now points to another folder, but userFile() still names the file in
        // _confDir. The check below thus expects settingsWithGroup() to stay with the file it used
        // before the change.
        QVERIFY(ConfigFile::setConfDir(_root.filePath(QStringLiteral("elsewhere"))));
        QCOMPARE(ConfigFile::settingsWithGroup(QStringLiteral("Accounts"))->fileName(), userFile());
    }

    // The backup name ends in the clientVersion found in the file. Without that key the name ends
    // after the time stamp, with no stray underscore.
    void backupNames_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("suffix");
        QTest::newRow("with version") << QByteArray("clientVersion=3.8.1\n") << QStringLiteral("_3.8.1");
        QTest::newRow("without version") << QByteArray("a=1\n") << QString();
    }

    void backupNames()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, suffix);
        writeUser(content);
        // The clock may move on while backup() runs. Taking the stamp before and after allows for
        // both: if the call starts at 12:00:00 and names the file at 12:00:01, the second stamp
        // matches.
        const QString before = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss"));
        const QString path = ConfigFile().backup(QStringLiteral("Vantora.cfg"));
        const QString after = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss"));
        const QString prefix = userFile() + QStringLiteral(".backup_");
        QVERIFY2(path == prefix + before + suffix || path == prefix + after + suffix, qPrintable(path));
        QCOMPARE(Test::readFile(path), content);
    }

    void backupNeverOverwrites()
    {
        writeUser("clientVersion=3.8.1\n");
        // Whichever second the backup lands in, a file of that name is already there.
        const QDateTime now = QDateTime::currentDateTime();
        // Occupies the names for the current second and the two after it, so the test does not
        // depend on when exactly backup() reads the clock.
        for (int second = 0; second < 3; ++second) {
            const QString stamp = now.addSecs(second).toString(QStringLiteral("yyyyMMdd_HHmmss"));
            QVERIFY(Test::writeFile(userFile() + QStringLiteral(".backup_") + stamp + QStringLiteral("_3.8.1"), "older backup"));
        }
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Failed to create a backup of the config file")));
        // backup() returns the path even when copying failed, so a returned path does not prove
        // that a new backup was made. Here it leads to the older file, whose content must be
        // untouched.
        const QString path = ConfigFile().backup(QStringLiteral("Vantora.cfg"));
        QCOMPARE(Test::readFile(path), QByteArray("older backup"));
    }

    // Walks through the three cases in order: with no list present the path for a new
    // sync-exclude.lst is returned, an exclude.lst on its own is used, and sync-exclude.lst wins
    // when both exist. The answer is looked up again on every call.
    void userExcludeFile()
    {
        const ConfigFile cfg;
        QCOMPARE(cfg.excludeFile(ConfigFile::UserScope), _confDir + QStringLiteral("/sync-exclude.lst"));
        QVERIFY(Test::writeFile(_confDir + QStringLiteral("/exclude.lst"), "*.tmp\n"));
        QCOMPARE(cfg.excludeFile(ConfigFile::UserScope), _confDir + QStringLiteral("/exclude.lst"));
        QVERIFY(Test::writeFile(_confDir + QStringLiteral("/sync-exclude.lst"), "*.tmp\n"));
        QCOMPARE(cfg.excludeFile(ConfigFile::UserScope), _confDir + QStringLiteral("/sync-exclude.lst"));
    }

    void defaultExcludeListCopiedOnce()
    {
        QVERIFY(Test::writeFile(_systemDir + QStringLiteral("/sync-exclude.lst"), "*~\n"));
        QCOMPARE(ConfigFile::excludeFileFromSystem(), _systemDir + QStringLiteral("/sync-exclude.lst"));
        const QString folder = _root.filePath(QStringLiteral("folder/"));
        const QString userList = _confDir + QStringLiteral("/sync-exclude.lst");

        ExcludedFiles excludes(folder);
        // Copies the system list into the user folder if the user has none, and registers the list
        // with the ExcludedFiles object. The patterns take effect after reloadExcludeFiles().
        ConfigFile::setupDefaultExcludeFilePaths(excludes);
        QVERIFY(excludes.reloadExcludeFiles());
        QCOMPARE(Test::readFile(userList), QByteArray("*~\n"));
        QVERIFY(excludes.isExcluded(folder + QStringLiteral("notes~"), folder, false));

        // From now on the user's list is the one, whatever the system list says.
        QVERIFY(Test::writeFile(_systemDir + QStringLiteral("/sync-exclude.lst"), "*.changed\n"));
        ExcludedFiles again(folder);
        ConfigFile::setupDefaultExcludeFilePaths(again);
        QVERIFY(again.reloadExcludeFiles());
        QCOMPARE(Test::readFile(userList), QByteArray("*~\n"));
        QVERIFY(again.isExcluded(folder + QStringLiteral("notes~"), folder, false));
        // Shows that the changed system list is not read in addition to the user's copy either.
        QVERIFY(!again.isExcluded(folder + QStringLiteral("notes.changed"), folder, false));
    }

    void defaultExcludeListBesideProgram()
    {
        // The build copies the default list next to the built programs; a run without a system
        // folder of its own finds it there (reading only).
        ConfigFile::setSystemConfigDir(QString());
        // init() does not set the system folder again, so without this guard all later tests would
        // run without one. A guard is used because a failing QVERIFY or QCOMPARE returns from the
        // function early.
        const auto restore = qScopeGuard([this] { ConfigFile::setSystemConfigDir(_systemDir); });
        const QString besideProgram = QCoreApplication::applicationDirPath() + QStringLiteral("/sync-exclude.lst");
        QCOMPARE(ConfigFile::excludeFileFromSystem(), besideProgram);
        const QString folder = _root.filePath(QStringLiteral("folder/"));
        ExcludedFiles excludes(folder);
        ConfigFile::setupDefaultExcludeFilePaths(excludes);
        QVERIFY(excludes.reloadExcludeFiles());
        QVERIFY(excludes.isExcluded(folder + QStringLiteral("notes~"), folder, false));
        QVERIFY(!excludes.isExcluded(folder + QStringLiteral("notes"), folder, false));
    }

    void defaultExcludeListFallsBackToSystem()
    {
        // A system folder of its own is the only place looked at, even with the shipped list
        // beside this program: writing the system list can never reach that one.
        QCOMPARE(ConfigFile::excludeFileFromSystem(), _systemDir + QStringLiteral("/sync-exclude.lst"));
        // No system list to copy: the folder gets the system list's path all the same.
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("Could not copy over default list to:")));
        // The quotes are there because qDebug-style streams print a QString in quotes. The path is
        // escaped since characters such as the dot have a meaning of their own in a regular
        // expression.
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("Adding system ignore list to fswalk: \"%1\"")
                                                               .arg(QRegularExpression::escape(_systemDir + QStringLiteral("/sync-exclude.lst")))));
        // Only the setup is tested. reloadExcludeFiles() is not called, because init() removed the
        // system folder and the registered file does not exist.
        ExcludedFiles excludes(_root.filePath(QStringLiteral("folder/")));
        ConfigFile::setupDefaultExcludeFilePaths(excludes);
        // The failed copy must not leave an empty file behind; it would count as the user's own
        // list from then on.
        QVERIFY(!QFile::exists(_confDir + QStringLiteral("/sync-exclude.lst")));
    }

    // Where an install without a test folder finds its system list, down to the path it uses
    // when there is none at all.
    void systemExcludeListLookup_data()
    {
        // Paths in both columns are relative to the temporary folder of the row. The rows remove
        // one candidate after another, so each shows which place comes next.
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QString>("found");
        const QString admin = QStringLiteral("admin/sync-exclude.lst");
        const QString beside = QStringLiteral("install/usr/bin/sync-exclude.lst");
        const QString above = QStringLiteral("install/etc/Vantora/sync-exclude.lst");
        // With nothing found the result is the administrator's path, the same as when that file
        // exists. Callers therefore cannot take the returned path as a sign that there is a file.
        QTest::newRow("none anywhere") << QStringList() << admin;
        QTest::newRow("administrator's") << QStringList{admin, beside, above} << admin;
        QTest::newRow("beside the programs") << QStringList{beside, above} << beside;
        QTest::newRow("two folders above the programs") << QStringList{above} << above;
    }

    void systemExcludeListLookup()
    {
        QFETCH(QStringList, present);
        QFETCH(QString, found);
        // A new folder for each row, so that lists written for one row cannot be found by the
        // next.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The program folder exists in every row, including those that put no list into it.
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("install/usr/bin"))));
        for (const QString &list : present)
            QVERIFY(Test::writeFile(dir.filePath(list), "*~\n"));
        // The expected path contains no "..", so for the last row the lookup must return
        // install/etc/Vantora/sync-exclude.lst and not a path that climbs up from install/usr/bin.
        QCOMPARE(ConfigFile::findSystemExcludeFile(dir.filePath(QStringLiteral("admin")),
                                                   dir.filePath(QStringLiteral("install/usr/bin"))),
                 dir.filePath(found));
    }

    // The object name serves as the settings group, so two widgets with the same name share one
    // stored geometry. That is how the second widget gets the size of the first.
    void geometryUnderObjectName()
    {
        QWidget window;
        window.setObjectName(QStringLiteral("settingsWindow"));
        window.resize(321, 123);
        ConfigFile cfg;
        cfg.saveGeometry(&window);
        QVERIFY(!QSettings(userFile(), QSettings::IniFormat).value(QStringLiteral("settingsWindow/geometry")).toByteArray().isEmpty());

        QWidget restored;
        restored.setObjectName(QStringLiteral("settingsWindow"));
        cfg.restoreGeometry(&restored);
        QCOMPARE(restored.size(), QSize(321, 123));

        QWidget unnamed;
        // A widget without a name is reported as a failed assertion, but the program goes on. The
        // geometry is then stored under a plain top-level key, where all unnamed widgets would
        // overwrite each other.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^ASSERT: .*objectName")));
        cfg.saveGeometry(&unnamed);
        QVERIFY(QSettings(userFile(), QSettings::IniFormat).contains(QStringLiteral("geometry")));
    }

    // Proxy settings and the password in the keychain.

    void proxyTypeWithoutHostKeepsEverything()
    {
        // Takes the place of the real keychain, and its value() shows what ConfigFile stored
        // there.
        Test::MemoryKeychain keychain;
        ConfigFile cfg;
        cfg.setProxyType(3, QStringLiteral("proxy.example"), 3128, true, QStringLiteral("ann"), QStringLiteral("pw"));
        QCOMPARE(keychain.value(keychainService, proxyKeychainKey), QByteArray("pw"));

        // For this type only the type itself is stored. The other arguments differ from the first
        // call on purpose: none of them may replace the saved values, and the empty password must
        // not delete the keychain entry as it does in the next test.
        cfg.setProxyType(2, QStringLiteral("other.example"), 1, false, QStringLiteral("bob"), QString());
        QCOMPARE(cfg.proxyType(), 2);
        QCOMPARE(cfg.proxyHostName(), QStringLiteral("proxy.example"));
        QCOMPARE(cfg.proxyPort(), 3128);
        QCOMPARE(cfg.proxyNeedsAuth(), true);
        QCOMPARE(cfg.proxyUser(), QStringLiteral("ann"));
        QCOMPARE(keychain.value(keychainService, proxyKeychainKey), QByteArray("pw"));
        QCOMPARE(cfg.proxyPassword(), QStringLiteral("pw"));
        QVERIFY(!Test::readFile(userFile()).contains("pw\n"));
    }

    void proxyEmptyPasswordDeletesKeychainEntry()
    {
        Test::MemoryKeychain keychain;
        // An old password is put into both places where one can be, the keychain and the file.
        // Both must go: one left in the file would be moved back into the keychain by the next
        // proxyPassword() call.
        keychain.setValue(keychainService, proxyKeychainKey, "old");
        writeUser("[Proxy]\npass=b2xk\n");
        ConfigFile().setProxyType(1, QStringLiteral("socks.example"), 1080, false, QString(), QString());
        QVERIFY(!keychain.contains(keychainService, proxyKeychainKey));
        QVERIFY(!QSettings(userFile(), QSettings::IniFormat).contains(QStringLiteral("Proxy/pass")));
        QCOMPARE(ConfigFile().proxyPassword(), QString());
    }

    void legacyProxyPasswordMovesToKeychain()
    {
        Test::MemoryKeychain keychain;
        // The file holds the password as base64 of its UTF-8 bytes. The letter U+00E4 is the two
        // bytes C3 A4, so a conversion with the wrong encoding would show in the comparisons
        // below.
        writeUser(QByteArray("[Proxy]\npass=") + QByteArray("p\xc3\xa4ss").toBase64() + "\n");
        ConfigFile cfg;
        QCOMPARE(cfg.proxyPassword(), QStringLiteral("p\u00e4ss"));
        QVERIFY(!QSettings(userFile(), QSettings::IniFormat).contains(QStringLiteral("Proxy/pass")));
        QCOMPARE(keychain.value(keychainService, proxyKeychainKey), QByteArray("p\xc3\xa4ss"));

        // The second request may cost one keychain call, a read. Any further call would mean that
        // the move is tried again although the file no longer holds the password.
        const int callsBefore = keychain.calls().size();
        QCOMPARE(cfg.proxyPassword(), QStringLiteral("p\u00e4ss"));
        QCOMPARE(keychain.calls().size(), callsBefore + 1);
        QCOMPARE(keychain.calls().last().operation, KeychainJob::Read);
    }

    void failedKeychainWriteKeepsLegacyPassword_data()
    {
        QTest::addColumn<KeychainJob::Error>("error");
        QTest::newRow("no backend") << KeychainJob::NoBackendAvailable;
        QTest::newRow("other") << KeychainJob::OtherError;
    }

    void failedKeychainWriteKeepsLegacyPassword()
    {
        QFETCH(KeychainJob::Error, error);
        Test::MemoryKeychain keychain;
        const QByteArray legacy = QByteArray("secret").toBase64();
        writeUser("[Proxy]\npass=" + legacy + "\n");
        // The 2 covers both writes of this test: the move started by proxyPassword() and the new
        // password from setProxyType().
        keychain.scriptError(KeychainJob::Write, error, QStringLiteral("keychain locked"), 2);

        ConfigFile cfg;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("WritePasswordJob failed with.*keychain locked")));
        // The caller still gets the password from the file. The file entry may be removed only
        // after the keychain has accepted it, or the sole copy would be lost.
        QCOMPARE(cfg.proxyPassword(), QStringLiteral("secret"));
        QCOMPARE(QSettings(userFile(), QSettings::IniFormat).value(QStringLiteral("Proxy/pass")).toByteArray(), legacy);

        // Each ignoreMessage() covers one message, so the second failure needs its own.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("WritePasswordJob failed with.*keychain locked")));
        cfg.setProxyType(3, QStringLiteral("proxy.example"), 8080, true, QStringLiteral("ann"), QStringLiteral("newer"));
        // The new password is not written to the file as a substitute. The old entry stays as it
        // was, and "newer" is stored in neither place.
        QCOMPARE(QSettings(userFile(), QSettings::IniFormat).value(QStringLiteral("Proxy/pass")).toByteArray(), legacy);
        QVERIFY(!keychain.contains(keychainService, proxyKeychainKey));
    }

    void failedKeychainReadGivesEmptyPassword()
    {
        Test::MemoryKeychain keychain;
        // An entry is present, so the empty result below comes from the failed read and not from a
        // missing password.
        keychain.setValue(keychainService, proxyKeychainKey, "pw");
        keychain.scriptError(KeychainJob::Read, KeychainJob::NoBackendAvailable, QStringLiteral("no service"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("ReadPasswordJob failed with.*no service")));
        QCOMPARE(ConfigFile().proxyPassword(), QString());
    }

    void certificatePasswordNeverInFile()
    {
        Test::MemoryKeychain keychain;
        ConfigFile cfg;
        cfg.setCertificatePath(QStringLiteral("/certs/me.p12"));
        cfg.setCertificatePasswd(QStringLiteral("cert-pw"));
        QVERIFY(!Test::readFile(userFile()).contains("cert-pw"));
        QCOMPARE(cfg.certificatePath(), QStringLiteral("/certs/me.p12"));
        QCOMPARE(cfg.certificatePasswd(), QStringLiteral("cert-pw"));

        // One left in the file by an older version moves to the keychain.
        writeUser("[Vantora]\nhttp_certificatePasswd=legacy-pw\n");
        // The keychain still holds "cert-pw" from above, so this also shows that a password found
        // in the file wins over the keychain entry and replaces it.
        QCOMPARE(cfg.certificatePasswd(), QStringLiteral("legacy-pw"));
        QVERIFY(!Test::readFile(userFile()).contains("legacy-pw"));
        // The file no longer has the password, so this time it must come from the keychain.
        QCOMPARE(cfg.certificatePasswd(), QStringLiteral("legacy-pw"));
    }
};

// Creates the application object that the QWidget test needs and runs the slots in the order of
// their declaration. The moc file is included below because the Q_OBJECT class is defined in this
// source file and not in a header.
QTEST_MAIN(TestConfigFile)
#include "testconfigfile.moc"
