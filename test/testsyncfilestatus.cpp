// SPDX-License-Identifier: GPL-2.0-or-later
#include "syncfilestatus.h"

#include <QTest>

using namespace SKV;

// Checks SyncFileStatus as a plain value, with no engine or journal behind it. The table test
// reads the socket word before and after sharing is switched on; the other one checks that a
// change of tag leaves the shared flag alone.
class TestSyncFileStatus : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void socketWords_data()
    {
        QTest::addColumn<int>("tag");
        QTest::addColumn<QString>("plain");
        QTest::addColumn<QString>("shared");
        // The one row with two equal words: without a tag, sharing adds no "+SWM".
        QTest::newRow("none") << int(SyncFileStatus::TagNone) << "NOP" << "NOP";
        QTest::newRow("syncing") << int(SyncFileStatus::TagSyncing) << "SYNC" << "SYNC+SWM";
        QTest::newRow("warning") << int(SyncFileStatus::TagWarning) << "IGNORE" << "IGNORE+SWM";
        QTest::newRow("up to date") << int(SyncFileStatus::TagUpToDate) << "OK" << "OK+SWM";
        QTest::newRow("error") << int(SyncFileStatus::TagError) << "ERROR" << "ERROR+SWM";
        // Same words as the warning row, so the socket text cannot tell these two tags apart.
        QTest::newRow("excluded") << int(SyncFileStatus::TagExcluded) << "IGNORE" << "IGNORE+SWM";
    }
    void socketWords()
    {
        QFETCH(int, tag);
        QFETCH(QString, plain);
        QFETCH(QString, shared);
        SyncFileStatus status(static_cast<SyncFileStatus::SyncFileStatusTag>(tag));
        QCOMPARE(status.toSocketAPIString(), plain);
        status.setShared(true);
        QCOMPARE(status.toSocketAPIString(), shared);
    }

    void setKeepsShared()
    {
        SyncFileStatus status;
        status.setShared(true);
        status.set(SyncFileStatus::TagUpToDate);
        QVERIFY(status.shared());
        QCOMPARE(status.tag(), SyncFileStatus::TagUpToDate);
        // A lookup by name at run time: it passes when the type is registered under its full name,
        // namespace included.
        QVERIFY(QMetaType::type("SKV::SyncFileStatus") != QMetaType::UnknownType);
    }
};

QTEST_GUILESS_MAIN(TestSyncFileStatus)
#include "testsyncfilestatus.moc"
