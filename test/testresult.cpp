// SPDX-License-Identifier: GPL-2.0-or-later
#include "result.h"

#include <QRegularExpression>
#include <memory>
#include <QTest>

using namespace SKV;

// Checks the value and error sides of Result and Optional: which side is active after
// construction, that assignment destroys the side it replaces, and what reading the inactive side
// gives. Each test builds its own objects and shares nothing with the others.
class TestResult : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void optionalHoldsValueOrNothing()
    {
        Optional<int> empty;
        QVERIFY(!empty);
        Optional<int> seven(7);
        QVERIFY(seven);
        QCOMPARE(*seven, 7);
        QCOMPARE(seven.get(), 7);
    }

    void voidResult()
    {
        Result<void, QString> ok;
        QVERIFY(ok.isValid());
        Result<void, QString> failed(QStringLiteral("disk full"));
        QVERIFY(!failed);
        QCOMPARE(failed.error(), QStringLiteral("disk full"));
    }

    void falseIsStillAValue()
    {
        // The bool conversion tells whether there is a value, not what it is, so a result holding
        // false still tests true.
        Result<bool, QString> r(false);
        QVERIFY(r);
        QCOMPARE(*r, false);
    }

    void assignmentReleasesTheOldSide()
    {
        // A shared pointer's use count shows whether the old side was destroyed.
        auto payload = std::make_shared<int>(1);
        Result<std::shared_ptr<int>, QString> r(payload);
        // One reference is held by payload, one by the copy inside r. Switching r to an error must
        // bring the count back to 1.
        QCOMPARE(payload.use_count(), 2);
        r = Result<std::shared_ptr<int>, QString>(QStringLiteral("gone"));
        QCOMPARE(payload.use_count(), 1);
        QCOMPARE(r.error(), QStringLiteral("gone"));

        r = Result<std::shared_ptr<int>, QString>(payload);
        QVERIFY(r);
        QCOMPARE(payload.use_count(), 2);
    }

    void selfAssignmentChangesNothing()
    {
        Result<QString, int> r(QStringLiteral("x"));
        auto &alias = r;
        // Source and target are the same object, so an assignment that destroyed the old side
        // first would lose the text.
        r = alias;
        QCOMPARE(*r, QStringLiteral("x"));
        r = std::move(alias);
        QCOMPARE(*r, QStringLiteral("x"));
    }

    void wrongSideYieldsDefault()
    {
        // The message has to be announced before the call that logs it, and the test fails if it
        // never comes.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^ASSERT: \"!_isError\""));
        Result<QString, int> failed(3);
        QVERIFY(failed.get().isEmpty());
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^ASSERT: \"_isError\""));
        Result<QString, int> ok(QStringLiteral("v"));
        // Reading the inactive side gives a default-constructed value: an empty string above, 0
        // here.
        QCOMPARE(ok.error(), 0);
    }
};

QTEST_GUILESS_MAIN(TestResult)
#include "testresult.moc"
