// SPDX-License-Identifier: GPL-2.0-or-later
// The busy spinner: capsule geometry and fading read back from rendered pixels, and the
// timer's start, stop and delay rules.
#include "qprogressindicator.h"

#include <QApplication>
#include <QImage>
#include <QTest>
#include <QTimerEvent>

namespace {
// Renders the spinner alone on a transparent image, so only the capsules have alpha.
QImage render(QProgressIndicator &spinner)
{
    QImage image(spinner.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    spinner.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

int alphaAt(const QImage &image, int x, int y)
{
    return qAlpha(image.pixel(x, y));
}

void step(QProgressIndicator &spinner)
{
    QTimerEvent event(0);
    QApplication::sendEvent(&spinner, &event);
}
} // namespace

class TestProgressIndicator : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void smallSpinnerUsesThickCapsules()
    {
        // 20 px: outer radius 10, inner 4, capsules 6 long and 2 wide around centre (9, 9).
        QProgressIndicator spinner;
        spinner.resize(20, 20);
        spinner.setDisplayedWhenStopped(true);
        const QImage image = render(spinner);

        QCOMPARE(alphaAt(image, 8, 2), 255);
        QCOMPARE(alphaAt(image, 9, 2), 255);
        QCOMPARE(alphaAt(image, 9, 9), 0); // inside the inner ring
        QCOMPARE(alphaAt(image, 0, 19), 0);
    }

    void largeSpinnerUsesThinCapsulesWithFadingTail()
    {
        // 64 px: outer radius 32, inner 12, capsules 20 long and 5 wide around centre (31, 31).
        QProgressIndicator spinner;
        spinner.resize(64, 64);
        spinner.setDisplayedWhenStopped(true);
        QImage image = render(spinner);

        for (int x = 29; x <= 33; ++x)
            QCOMPARE(alphaAt(image, x, 10), 255);
        QCOMPARE(alphaAt(image, 27, 10), 0);
        QCOMPARE(alphaAt(image, 35, 10), 0);
        QCOMPARE(alphaAt(image, 31, 25), 0); // between inner ring and centre
        // The second capsule lies 30 degrees counter-clockwise, one twelfth fainter; the last
        // one 30 degrees clockwise, nearly transparent.
        QVERIFY(qAbs(alphaAt(image, 19, 11) - 234) <= 4);
        QVERIFY(qAbs(alphaAt(image, 42, 11) - 21) <= 4);

        // One step turns the ring clockwise by one capsule.
        step(spinner);
        image = render(spinner);
        QCOMPARE(alphaAt(image, 42, 11), 255);
        QVERIFY(qAbs(alphaAt(image, 31, 10) - 234) <= 4);
    }

    void stoppedSpinnerPaintsNothing()
    {
        QProgressIndicator spinner;
        spinner.resize(20, 20);
        QImage empty(spinner.size(), QImage::Format_ARGB32_Premultiplied);
        empty.fill(Qt::transparent);
        QCOMPARE(render(spinner), empty);

        spinner.startAnimation();
        QVERIFY(spinner.isAnimated());
        QVERIFY(render(spinner) != empty);
        spinner.stopAnimation();
        QVERIFY(!spinner.isAnimated());
        QCOMPARE(render(spinner), empty);
    }

    void startResetsTheRotation()
    {
        QProgressIndicator spinner;
        spinner.resize(64, 64);
        spinner.setDisplayedWhenStopped(true);
        spinner.startAnimation();
        step(spinner);
        spinner.startAnimation();
        QVERIFY(spinner.isAnimated());
        QCOMPARE(alphaAt(render(spinner), 31, 10), 255);
    }

    void delayKeepsTheRunningState_data()
    {
        QTest::addColumn<bool>("running");
        QTest::newRow("stopped stays stopped") << false;
        QTest::newRow("running keeps running") << true;
    }

    void delayKeepsTheRunningState()
    {
        QFETCH(bool, running);
        QProgressIndicator spinner;
        QCOMPARE(spinner.animationDelay(), 40);
        if (running)
            spinner.startAnimation();
        spinner.setAnimationDelay(5);
        QCOMPARE(spinner.animationDelay(), 5);
        QCOMPARE(spinner.isAnimated(), running);
    }
};

QTEST_MAIN(TestProgressIndicator)
#include "testprogressindicator.moc"
