// SPDX-License-Identifier: GPL-2.0-or-later
#include "remotepermissions.h"

#include <QTest>

using namespace SKV;

// Checks how permission letters from the server are turned into the stored form and back. Letters
// end up in a fixed order without repeats or unknown ones, and a value that is known but empty
// stays distinct from null.
class TestRemotePermissions : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void storedForm_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QByteArray>("stored");
        // A single blank stands for known but without permissions; an empty stored value reads
        // back as null.
        QTest::newRow("empty is known") << QString() << QByteArray(" ");
        QTest::newRow("reordered") << "RDNVCKW" << QByteArray("WDNVCKR");
        QTest::newRow("unknown letters") << "WXYZ" << QByteArray("W");
        // Upper and lower case m are two flags, stored in this order.
        QTest::newRow("both m") << "mM" << QByteArray("Mm");
        QTest::newRow("repeated") << "WWW" << QByteArray("W");
    }
    void storedForm()
    {
        QFETCH(QString, server);
        QFETCH(QByteArray, stored);
        const auto p = RemotePermissions::fromServerString(server);
        QVERIFY(!p.isNull());
        QCOMPARE(p.toDbValue(), stored);
        QCOMPARE(p.toString(), QString::fromLatin1(stored));
        QCOMPARE(RemotePermissions::fromDbValue(stored), p);
    }

    void nullSurvivesTheJournal()
    {
        const RemotePermissions null;
        QVERIFY(null.isNull());
        QVERIFY(null.toDbValue().isEmpty());
        QVERIFY(RemotePermissions::fromDbValue(QByteArray()).isNull());
        QVERIFY(!null.hasPermission(RemotePermissions::CanWrite));
        // An unknown value must not compare equal to one known to be empty.
        QVERIFY(null != RemotePermissions::fromServerString(QString()));
    }

    void questions()
    {
        const auto p = RemotePermissions::fromServerString("SRMDNVW");
        QVERIFY(p.hasPermission(RemotePermissions::IsShared));
        QVERIFY(p.hasPermission(RemotePermissions::IsMounted));
        QVERIFY(!p.hasPermission(RemotePermissions::CanAddFile));
        // The string has M but no m, so the upper-case letter must not answer for the lower-case
        // one.
        QVERIFY(!p.hasPermission(RemotePermissions::HasLowercaseM));
        QVERIFY(RemotePermissions::fromServerString("W") != RemotePermissions::fromServerString("WS"));
    }
};

QTEST_GUILESS_MAIN(TestRemotePermissions)
#include "testremotepermissions.moc"
