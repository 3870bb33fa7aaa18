// SPDX-License-Identifier: GPL-2.0-or-later
// The real virtual-file plug-ins through the loader, with the toolkit's default library paths:
// they are built beside the test executable, whose folder is on that path.
#include "plugin.h"
#include "vfs.h"

#include <QPluginLoader>
#include <QTest>

using namespace SKV;

// Checks that both virtual-file plug-ins can be found, loaded and told apart. pluginsLoad creates
// a Vfs per mode and compares its class, mode and suffix with the row, then reads the factory name
// from the plug-in's metadata. The last slot checks which mode wins when both are available.
Q_DECLARE_METATYPE(SKV::Vfs::Mode)

class TestVfsPlugins : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void pluginsLoad_data()
    {
        QTest::addColumn<Vfs::Mode>("mode");
        QTest::addColumn<QString>("className");
        QTest::addColumn<QString>("factory");
        QTest::addColumn<QString>("suffix");
        QTest::newRow("suffix") << Vfs::WithSuffix << QStringLiteral("SKV::VfsSuffix")
                                << QStringLiteral("SuffixVfsPluginFactory") << QStringLiteral(".vantora");
        QTest::newRow("xattr") << Vfs::XAttr << QStringLiteral("SKV::VfsXAttr") << QStringLiteral("XattrVfsPluginFactory")
                               << QString();
    }

    void pluginsLoad()
    {
        QFETCH(Vfs::Mode, mode);
        QFETCH(QString, className);
        QFETCH(QString, factory);
        QFETCH(QString, suffix);

        QVERIFY(isVfsPluginAvailable(mode));
        auto vfs = createVfsFromPlugin(mode);
        QVERIFY(vfs);
        QCOMPARE(QString::fromLatin1(vfs->metaObject()->className()), className);
        QCOMPARE(vfs->mode(), mode);
        QCOMPARE(vfs->fileSuffix(), suffix);
        QVERIFY(vfs->socketApiPinStateActionsShown());

        // QPluginLoader reads the metadata without creating a plug-in instance, so this checks the
        // file itself, independently of createVfsFromPlugin().
        QPluginLoader loader(pluginFileName(QStringLiteral("vfs"), Vfs::modeToString(mode)));
        QCOMPARE(loader.metaData().value(QLatin1String("className")).toString(), factory);
    }

    // Both plug-ins are present here, so the result shows that suffix is preferred to xattr.
    void suffixIsTheBestMode() { QCOMPARE(bestAvailableVfsMode(), Vfs::WithSuffix); }
};

QTEST_GUILESS_MAIN(TestVfsPlugins)
#include "testvfsplugins.moc"
