// SPDX-License-Identifier: GPL-2.0-or-later
// Avatars against the test server: the URL by server version, user ids as one path segment,
// images and empty answers, and the circular crop.
#include "avatarjob.h"
#include "jobwait.h"
#include "davjobfixture.h"

#include <QBuffer>
#include <QTest>

using namespace SKV;
using namespace SKV::Test;

namespace {

// Encodes a 4 by 4 image as PNG in memory, so no image file is needed. testUrl expects this size
// back although the job asks for 64, which shows that the reported image is the served one,
// unscaled.
QByteArray pngImage()
{
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return data;
}

} // namespace

// Each job test goes through run(), which starts one AvatarJob against the shared server and hands
// back both the reported image and the request target. The circular crop is tested without the
// server.
class TestAvatarJob : public QObject
{
    Q_OBJECT

    TestServer _server;

    // The image the job reported; *requests counts what reached the server.
    QImage run(const QString &version, const QString &userId, QByteArray *target = nullptr)
    {
        // The server is shared by all rows, and first() below would otherwise return the target of
        // an earlier run.
        _server.clearRequests();
        AccountPtr account = makeAccount(_server, QStringLiteral("alice"), QStringLiteral("secret"));
        account->setServerVersion(version);
        auto job = new AvatarJob(account, userId, 64);
        QImage result;
        int reports = 0;
        connect(job, &AvatarJob::avatarPixmap, this, [&](const QImage &image) {
            result = image;
            ++reports;
        });
        // On failure QVERIFY and QCOMPARE return without a value, which a function returning
        // QImage cannot do, hence the void lambda. A failure leaves only the lambda: run() still
        // goes on and returns what it has.
        [&] {
            QVERIFY(startAndWaitForDeletion(job));
            QCOMPARE(reports, 1);
        }();
        // An empty target means that no request arrived; testNoImage relies on this.
        if (target)
            *target = _server.requests().isEmpty() ? QByteArray() : _server.requests().first().target;
        return result;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(startServer(_server));
        const auto serve = [](const HttpRequest &request, const QString &) {
            // The user id is part of the path, so the id "empty" selects the answer without a
            // body.
            if (request.path.contains(QLatin1String("empty")))
                return HttpResponse::make(200);
            return HttpResponse::make(200, pngImage(), "image/png");
        };
        // Both routes give the same image, so only the recorded target tells which URL the job
        // chose.
        _server.addRoute("GET", QStringLiteral("/remote.php/dav/avatars/"), false, serve);
        _server.addRoute("GET", QStringLiteral("/index.php/avatar/"), false, serve);
    }

    void testUrl_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("userId");
        QTest::addColumn<QByteArray>("target");

        QTest::newRow("before 10") << "9.1.0" << "alice" << QByteArray("/index.php/avatar/alice/64");
        QTest::newRow("10 and later") << "10.0.0" << "alice" << QByteArray("/remote.php/dav/avatars/alice/64.png");
        QTest::newRow("unknown version") << QString() << "alice" << QByteArray("/index.php/avatar/alice/64");
        QTest::newRow("one segment") << "20.0.0" << "a/../b c" << QByteArray("/remote.php/dav/avatars/a%2F..%2Fb%20c/64.png");
    }

    void testUrl()
    {
        QFETCH(QString, version);
        QFETCH(QString, userId);
        QFETCH(QByteArray, target);
        QByteArray seen;
        const QImage image = run(version, userId, &seen);
        QCOMPARE(seen, target);
        QCOMPARE(image.size(), QSize(4, 4));
    }

    void testNoImage_data()
    {
        QTest::addColumn<QString>("userId");
        QTest::addColumn<bool>("sent");
        QTest::newRow("empty answer") << "empty" << true;
        // Percent-encoding leaves dots as they are, so these ids would act as path steps. No
        // request is expected, yet run() still requires one report.
        QTest::newRow("dot dot") << ".." << false;
        QTest::newRow("dot") << "." << false;
        QTest::newRow("no id") << "" << false;
    }

    void testNoImage()
    {
        QFETCH(QString, userId);
        QFETCH(bool, sent);
        QByteArray seen;
        QVERIFY(run(QStringLiteral("20.0.0"), userId, &seen).isNull());
        QCOMPARE(!seen.isEmpty(), sent);
    }

    void testCircularAvatar()
    {
        QVERIFY(AvatarJob::makeCircularAvatar(QImage()).isNull());

        QImage wide(100, 50, QImage::Format_ARGB32);
        wide.fill(Qt::blue);
        const QImage round = AvatarJob::makeCircularAvatar(wide);
        // The square takes the longer side, 100. The source fills rows 0 to 49, so row 25 is
        // opaque; (2, 2) is about 68 from the centre, beyond the radius of 50.
        QCOMPARE(round.size(), QSize(100, 100));
        QCOMPARE(qAlpha(round.pixel(50, 25)), 255);
        QCOMPARE(qAlpha(round.pixel(50, 75)), 0); // below the source
        QCOMPARE(qAlpha(round.pixel(2, 2)), 0); // outside the circle
    }
};

QTEST_GUILESS_MAIN(TestAvatarJob)
#include "testavatarjob.moc"
