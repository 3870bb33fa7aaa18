// SPDX-License-Identifier: GPL-2.0-or-later
#include "plugin.h"
#include "vfs.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace SKV;

// Checks how virtual file system modes are named, chosen and loaded from plug-ins, and how an
// item's availability follows from journal data and pin state. The plug-in tests build a
// PluginFolder, which copies test libraries under the names the loader looks for and points Qt's
// library search there. They then ask for the best mode or create an instance and compare the
// outcome, including the expected log lines. The search path is state of the whole process, so
// each plug-in test has to set up its own folder before it calls the loader.
Q_DECLARE_METATYPE(SKV::Vfs::Mode)
Q_DECLARE_METATYPE(SKV::Optional<SKV::PinState>)
Q_DECLARE_METATYPE(QtMsgType)

namespace {

// A private plug-in search folder holding the given test plug-ins under real plug-in names.
class PluginFolder
{
public:
    // In each pair, first is the library file to copy and second is the plug-in name it should be
    // found under. The two need not match, which lets a faulty library take the place of the
    // suffix plug-in.
    explicit PluginFolder(const QList<QPair<QString, QString>> &installed = {})
    {
        for (const auto &p : installed) {
            const QString target = _dir.path() + QStringLiteral("/lib") + pluginFileName(QStringLiteral("vfs"), p.second)
                + QStringLiteral(".so");
            QVERIFY(QFile::copy(p.first, target));
        }
        // This replaces the whole list instead of adding to it. Plug-ins installed on the machine
        // are then not found and cannot change the result.
        QCoreApplication::setLibraryPaths({ _dir.path() });
    }

private:
    // Deletes the folder on destruction, so a PluginFolder has to stay in scope until the last
    // plug-in lookup of its test.
    QTemporaryDir _dir;
};

// QStringLiteral accepts only a string literal, so the macro must expand to a quoted path.
const QString suffixPlugin = QStringLiteral(testvfs_suffix_FILE);
const QString xattrPlugin = QStringLiteral(testvfs_xattr_FILE);

} // namespace

class TestVfs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void modeTextsRoundTrip()
    {
        for (auto mode : { Vfs::Off, Vfs::WithSuffix, Vfs::WindowsCfApi, Vfs::XAttr }) {
            const auto parsed = Vfs::modeFromString(Vfs::modeToString(mode));
            // The result is optional and has to be checked before it is dereferenced on the next
            // line.
            QVERIFY(parsed);
            QCOMPARE(*parsed, mode);
        }
        QCOMPARE(Vfs::modeToString(Vfs::WindowsCfApi), QStringLiteral("wincfapi"));
        // 7 is none of the modes tested above and must fall back to the text for Off.
        QCOMPARE(Vfs::modeToString(static_cast<Vfs::Mode>(7)), QStringLiteral("off"));
        // Parsing needs the exact text: other case, a leading space, an empty string or a
        // shortened name gives no mode at all, not Off.
        for (const char *text : { "Off", " off", "", "cfapi", "SUFFIX" })
            QVERIFY2(!Vfs::modeFromString(QString::fromLatin1(text)), text);
    }

    void startKeepsParamsBeforeStartImpl()
    {
        // The probe reads localPath through params() and remotePath from the argument. If start()
        // called startImpl before storing the parameters, localPath would still be empty and the
        // result would be only "remote/".
        class Probe : public VfsOff
        {
        public:
            QString seenInStartImpl;

        protected:
            void startImpl(const VfsSetupParams &p) override { seenInStartImpl = params().localPath + p.remotePath; }
        };
        VfsSetupParams params;
        params.localPath = QStringLiteral("/sync/");
        params.remotePath = QStringLiteral("remote/");
        Probe vfs;
        vfs.start(params);
        QCOMPARE(vfs.seenInStartImpl, QStringLiteral("/sync/remote/"));
        QCOMPARE(vfs.params().remotePath, QStringLiteral("remote/"));
    }

    void availabilityFromJournal_data()
    {
        QTest::addColumn<bool>("answered");
        QTest::addColumn<bool>("hydrated");
        QTest::addColumn<bool>("dehydrated");
        // QTest can store this type in a column only because it is declared as a metatype at the
        // top.
        QTest::addColumn<Optional<PinState>>("pin");
        QTest::addColumn<int>("expected"); // availability, or -1 - error
        const Optional<PinState> none;
        const auto avail = [](VfsItemAvailability a) { return static_cast<int>(a); };
        // Puts errors and availabilities into one int column: error value 0 becomes -1 and 1
        // becomes -2, while availabilities keep their own value. The test function must use the
        // same formula.
        const auto err = [](Vfs::AvailabilityError e) { return -1 - static_cast<int>(e); };
        // A failed query wins over everything else, even though both flags and a pin are set.
        QTest::newRow("query failed") << false << true << true << Optional<PinState>(PinState::AlwaysLocal)
                                      << err(Vfs::AvailabilityError::DatabaseError);
        // Items of both kinds give Mixed whatever the pin says. The pin only refines the result
        // when all items are of one kind.
        QTest::newRow("mixed") << true << true << true << Optional<PinState>(PinState::OnlineOnly)
                               << avail(VfsItemAvailability::Mixed);
        QTest::newRow("online only") << true << false << true << Optional<PinState>(PinState::OnlineOnly)
                                     << avail(VfsItemAvailability::OnlineOnly);
        QTest::newRow("dehydrated, unspecified") << true << false << true << Optional<PinState>(PinState::Unspecified)
                                                 << avail(VfsItemAvailability::AllDehydrated);
        QTest::newRow("dehydrated, no pin") << true << false << true << none << avail(VfsItemAvailability::AllDehydrated);
        QTest::newRow("always local") << true << true << false << Optional<PinState>(PinState::AlwaysLocal)
                                      << avail(VfsItemAvailability::AlwaysLocal);
        // Inherited stands for differing pins here, so the result falls back to the plain hydrated
        // state.
        QTest::newRow("hydrated, mixed pins") << true << true << false << Optional<PinState>(PinState::Inherited)
                                              << avail(VfsItemAvailability::AllHydrated);
        // A stored pin alone is not enough: with neither kind of item present the answer is an
        // error.
        QTest::newRow("no items, pin stored") << true << false << false << Optional<PinState>(PinState::OnlineOnly)
                                              << err(Vfs::AvailabilityError::ItemNotFound);
    }

    void availabilityFromJournal()
    {
        QFETCH(bool, answered);
        QFETCH(bool, hydrated);
        QFETCH(bool, dehydrated);
        QFETCH(Optional<PinState>, pin);
        QFETCH(int, expected);
        const auto result = Vfs::availabilityFromJournal(answered, hydrated, dehydrated, pin);
        // The value may be read only on success and the error only on failure, hence the test on
        // result first.
        const int actual = result ? static_cast<int>(*result) : -1 - static_cast<int>(result.error());
        QCOMPARE(actual, expected);
    }

    void withoutPluginsOnlyOffIsAvailable()
    {
        // An empty folder leaves nothing to load, yet Off must still work because it needs no
        // plug-in.
        PluginFolder folder;
        QCOMPARE(bestAvailableVfsMode(), Vfs::Off);
        auto off = createVfsFromPlugin(Vfs::Off);
        QVERIFY(off);
        QCOMPARE(off->mode(), Vfs::Off);
        QVERIFY(qobject_cast<VfsOff *>(off.get()));
        // The path need not exist: without virtual files everything counts as always local.
        QCOMPARE(*off->pinState(QStringLiteral("does/not/exist")), PinState::AlwaysLocal);

        // Has to be registered before the call that logs. It also makes the test fail if the
        // message does not appear.
        QTest::ignoreMessage(QtCriticalMsg,
                             QRegularExpression(QStringLiteral("^Could not load plugin: not existent or bad metadata "
                                                               "\"Vantorasync_vfs_cfapi\"$")));
        QVERIFY(!createVfsFromPlugin(Vfs::WindowsCfApi));
    }

    void bestModeFollowsInstalledPlugins_data()
    {
        QTest::addColumn<QStringList>("installed"); // plug-in names, each served by the matching test plug-in
        QTest::addColumn<Vfs::Mode>("best");
        QTest::newRow("suffix") << QStringList { QStringLiteral("suffix") } << Vfs::WithSuffix;
        QTest::newRow("xattr") << QStringList { QStringLiteral("xattr") } << Vfs::XAttr;
        // Suffix wins over xattr although xattr is listed and copied first, so the order of
        // installation plays no part.
        QTest::newRow("both") << QStringList { QStringLiteral("xattr"), QStringLiteral("suffix") } << Vfs::WithSuffix;
    }

    void bestModeFollowsInstalledPlugins()
    {
        QFETCH(QStringList, installed);
        QFETCH(Vfs::Mode, best);
        QList<QPair<QString, QString>> plugins;
        for (const auto &name : installed)
            plugins.append({ name == QLatin1String("suffix") ? suffixPlugin : xattrPlugin, name });
        // Stays alive to the end of the test, since both the mode query and the creation below
        // look into it.
        PluginFolder folder(plugins);
        QCOMPARE(bestAvailableVfsMode(), best);

        auto vfs = createVfsFromPlugin(best);
        QVERIFY(vfs);
        QCOMPARE(vfs->mode(), best);
        QCOMPARE(vfs->fileSuffix(), QStringLiteral(".test"));
        // The returned smart pointer owns the object. A QObject parent would delete it as well.
        QVERIFY(!vfs->parent());
    }

    // Every file is installed under the suffix plug-in's name, so the loader finds it and must
    // refuse it for its content. The level column matters because a file that is no plug-in is
    // logged only as a debug message, like an absent one, while wrong metadata gives a warning.
    void badPluginsAreRefused_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QtMsgType>("level");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("old version") << QStringLiteral(testvfs_oldversion_FILE) << QtWarningMsg
                                     << QStringLiteral("^Plugin has wrong version \".*\" \"3.8.2 \\(build 7\\)\"$");
        QTest::newRow("wrong type") << QStringLiteral(testvfs_wrongtype_FILE) << QtWarningMsg
                                    << QStringLiteral("^Plugin has wrong type \".*\" \"theme\"$");
        QTest::newRow("wrong iid") << QStringLiteral(testvfs_wrongiid_FILE) << QtWarningMsg
                                   << QStringLiteral("^Plugin has wrong IID \".*\" \"org.example.Other\"$");
        QTest::newRow("not a plug-in") << QStringLiteral(testvfs_notaplugin_FILE) << QtDebugMsg
                                       << QStringLiteral("^Plugin doesn't exist \".*/libVantorasync_vfs_suffix.so\"$");
    }

    void badPluginsAreRefused()
    {
        QFETCH(QString, file);
        QFETCH(QtMsgType, level);
        QFETCH(QString, logLine);
        PluginFolder folder({ { file, QStringLiteral("suffix") } });

        QTest::ignoreMessage(level, QRegularExpression(logLine));
        QVERIFY(!isVfsPluginAvailable(Vfs::WithSuffix));

        // Each ignoreMessage covers one message. Creation repeats the metadata check, so the same
        // line is expected again, followed by the critical one.
        QTest::ignoreMessage(level, QRegularExpression(logLine));
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^Could not load plugin: not existent")));
        QVERIFY(!createVfsFromPlugin(Vfs::WithSuffix));
    }
};

// Provides the QCoreApplication whose library paths PluginFolder replaces, without needing a
// display.
QTEST_GUILESS_MAIN(TestVfs)
#include "testvfs.moc"
