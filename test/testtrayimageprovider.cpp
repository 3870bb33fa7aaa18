// SPDX-License-Identifier: GPL-2.0-or-later
// The tray's image providers: theme icons in a colour, the avatars' fallback, and the first picture
// of a list of sources (resources, file icons, downloads through the account a server belongs to).
#include "accountmanager.h"
#include "accountstate.h"
#include "logcapture.h"
#include "netfixture.h"
#include "pngdata.h"
#include "qmlwarningguard.h"
#include "systray.h"

#include <QFileIconProvider>
#include <QIcon>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickAsyncImageProvider>
#include <QQuickImageProvider>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>

using namespace SKV;
using namespace SKV::Test;

namespace {
// Size used by most rows below and by resourceImage(), so that a provider's picture and its
// expected counterpart can be compared pixel for pixel.
const QSize iconSize(16, 16);
// The leading colon matters: sources() takes an expected value that starts with one as the path of
// a resource to render and compare.
const QString okIcon = QStringLiteral(":/client/theme/black/state-ok.svg");
const QString previewPath = QStringLiteral("/index.php/core/preview");
// The rectangle fills x 0 to 7 of 16, so a 16 by 16 rendering is opaque on the left and
// transparent on the right. isSilhouette() needs both kinds of pixel.
const QByteArray svgBody = R"(<svg xmlns='http://www.w3.org/2000/svg' width='16' height='16' viewBox='0 0 16 16'>)"
                           R"(<rect x='0' y='0' width='8' height='16' fill='#0000ff'/></svg>)";
// The same as a file with a declaration and a comment before the root.
const QByteArray declaredSvgBody = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- a comment -->\n" + svgBody;
// The root far past the first bytes, as editors write it.
const QByteArray longPrologSvgBody = "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!DOCTYPE svg [\n<!ENTITY filler \""
    + QByteArray(600, 'x') + "\">\n]>\n<!-- " + QByteArray(600, 'y') + " -->\n" + svgBody;
// A green disc with a white bar across: drawn in two colours.
const QByteArray twoColourSvgBody = R"(<svg xmlns='http://www.w3.org/2000/svg' width='16' height='16' viewBox='0 0 16 16'>)"
                                    R"(<circle cx='8' cy='8' r='8' fill='#00ff00'/><rect x='2' y='6' width='12' height='4' fill='#ffffff'/></svg>)";

// Renders the icon through QIcon at iconSize, which gives the reference picture for resources that
// come back as they are.
QImage resourceImage(const QString &path)
{
    return QIcon(path).pixmap(iconSize).toImage();
}

// Every opaque pixel has the colour, and at least one is opaque and one transparent.
bool isSilhouette(const QImage &image, const QColor &color)
{
    // Both flags must be set by the loop. Without them an empty, null or fully transparent image
    // would pass because it has no pixel of the wrong colour.
    bool opaque = false;
    bool transparent = false;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() == 0) {
                transparent = true;
                continue;
            }
            // QColor::rgb() reports full alpha, so a half transparent edge pixel is judged by its
            // colour alone and counts as opaque below.
            if (pixel.rgb() != color.rgb())
                return false;
            opaque = true;
        }
    }
    return opaque && transparent;
}

// Asks the engine's tray image provider from a thread of its own, as QML's image loader does.
class ImageLoader
{
public:
    // The cast is unchecked, so the engine must already have been handed to Systray, as
    // initTestCase() does; nothing else here gives it a provider of this name.
    explicit ImageLoader(QQmlEngine &engine)
        : _provider(static_cast<QQuickAsyncImageProvider *>(engine.imageProvider(QStringLiteral("tray-image-provider"))))
    {
        _thread.start();
        // Calls queued with this object as their context run in _thread. Qt moves only objects
        // without a parent, which is why it is a plain member.
        _context.moveToThread(&_thread);
    }
    ~ImageLoader()
    {
        // The thread must have ended before its QThread is destroyed, so the destructor stops the
        // event loop and waits for it.
        _thread.quit();
        _thread.wait();
    }

    // False when no image arrived in time.
    bool request(const QString &id, const QSize &size, QImage *image)
    {
        // Written in the loader thread and polled in the test thread, hence atomic. It is set
        // after the image is stored, so whoever reads true also sees the finished image.
        std::atomic<bool> done{false};
        QQuickImageResponse *response = nullptr;
        // Blocks until the functor has run in _thread, so the locals it captures by reference are
        // still there and the request really starts in that thread. Called from _thread itself
        // this would deadlock.
        QMetaObject::invokeMethod(
            &_context,
            [&] {
                response = _provider->requestImageResponse(id, size);
                // The connection is made right after the request returns and in the same thread. A
                // finished signal that came before it would be missed, and the wait below would
                // run out.
                QObject::connect(response, &QQuickImageResponse::finished, response, [&] {
                    // The factory belongs to the caller, who deletes it once the image is taken. A
                    // null factory becomes a null image, which the tests read as "no picture".
                    QQuickTextureFactory *factory = response->textureFactory();
                    *image = factory ? factory->image() : QImage();
                    delete factory;
                    // The response is still emitting its signal here, so it may not be deleted on
                    // the spot.
                    response->deleteLater();
                    done = true;
                });
            },
            Qt::BlockingQueuedConnection);
        // Waiting this way keeps the test thread's event loop running, so that work queued to this
        // thread can go on while the loader thread waits for its picture.
        return QTest::qWaitFor([&] { return done.load(); }, 5000);
    }

private:
    // Not owned: the engine owns the image providers registered with it and must outlive this
    // loader.
    QQuickAsyncImageProvider *_provider;
    QThread _thread;
    QObject _context;
};

// A test server's account in the account manager while the fixture lives.
struct ManagedAccount
{
    AccountState *state;
    ManagedAccount(const TestServer &server, const QString &path = QString())
    {
        AccountPtr account = makeAccount(server, QStringLiteral("alice"), QStringLiteral("secret"));
        // The URL is extended before the account is added, so the manager never holds it with
        // another one. With the path "/cloud" the account covers the server's URL plus "/cloud";
        // with none it covers the whole server.
        account->setUrl(QUrl(server.url().toString() + path));
        state = AccountManager::instance()->addAccount(account);
    }
    // The account manager is shared by the tests, so an account left behind could still match the
    // server's URLs in the next row.
    ~ManagedAccount() { AccountManager::instance()->deleteAccount(state); }
};
} // namespace

// One server and one engine serve the whole class. What differs between tests is the account,
// which a ManagedAccount adds for the length of one row, and the list of requests, which init()
// empties.
class TestTrayImageProvider : public QObject
{
    Q_OBJECT

    TestServer _server;
    QQmlApplicationEngine _engine;

    QString serverUrl(const QString &path) const { return _server.url().toString() + path; }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(startServer(_server));
        Systray::instance()->setTrayEngine(&_engine);
        // Makes a route handler with a fixed answer. The handler copies status, body and type,
        // since they are gone by the time a request arrives.
        const auto reply = [](int status, const QByteArray &body, const QByteArray &type) {
            return [=](const HttpRequest &, const QString &) { return HttpResponse::make(status, body, type); };
        };
        // A successful answer that is no picture: the preview route stands for a file without a
        // thumbnail, and a list of sources has to go on to its next entry.
        _server.addRoute("GET", previewPath, true, reply(200, "[]", "application/json"));
        _server.addRoute("GET", QStringLiteral("/apps/files/img/icon.svg"), true, reply(200, svgBody, "image/svg+xml"));
        _server.addRoute("GET", QStringLiteral("/cloud/icon.svg"), true, reply(200, svgBody, "image/svg+xml"));
        _server.addRoute("GET", QStringLiteral("/apps/files/img/add-color.svg"), true, reply(200, twoColourSvgBody, "image/svg+xml"));
        _server.addRoute("GET", QStringLiteral("/apps/files/img/declared.svg"), true, reply(200, declaredSvgBody, "image/svg+xml"));
        _server.addRoute("GET", QStringLiteral("/apps/files/img/long.svg"), true, reply(200, longPrologSvgBody, "image/svg+xml"));
        _server.addRoute("GET", QStringLiteral("/img/pic.png"), true, reply(200, pngData(QColor(Qt::green)), "image/png"));
        // Starts like a PNG but cannot be decoded. Unlike the empty body on the next route, it is
        // content, and the two are expected to end differently in sources().
        _server.addRoute("GET", QStringLiteral("/img/broken.png"), true, reply(200, "\x89PNG broken", "image/png"));
        _server.addRoute("GET", QStringLiteral("/img/empty"), true, reply(200, QByteArray(), "image/png"));
    }
    // Runs before each data row as well, so request counts such as the 1 in
    // downloadsOnlyFromTheAccountsOwnServer() belong to one row.
    void init() { _server.clearRequests(); }

    void customColor_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QColor>("silhouette");
        QTest::newRow("red") << "state-ok.svg/#ff0000" << QColor(Qt::red);
        // The name follows SVG, where green is (0, 128, 0). Qt::green is (0, 255, 0) and would not
        // match.
        QTest::newRow("named colour") << "state-ok.svg/green" << QColor(0, 128, 0);
        QTest::newRow("no colour: black variant") << "state-ok.svg" << QColor(Qt::black);
    }
    void customColor()
    {
        QFETCH(QString, id);
        QFETCH(QColor, silhouette);
        auto *provider = static_cast<QQuickImageProvider *>(_engine.imageProvider(QStringLiteral("svgimage-custom-color")));
        QSize size;
        // This provider is synchronous, so it is asked directly in the test thread and needs no
        // ImageLoader.
        const QImage image = provider->requestImage(id, &size, iconSize);
        QCOMPARE(image.size(), iconSize);
        QVERIFY(isSilhouette(image, silhouette));
    }

    void customColorRefusesMalformedIds_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("not a colour") << "state-ok.svg/notacolour";
        QTest::newRow("empty") << "";
        QTest::newRow("only slashes") << "//";
    }
    void customColorRefusesMalformedIds()
    {
        QFETCH(QString, id);
        auto *provider = static_cast<QQuickImageProvider *>(_engine.imageProvider(QStringLiteral("svgimage-custom-color")));
        // Has to come before the call that warns. The test also fails if this message does not
        // appear, so the warning is checked along with the null image.
        QTest::ignoreMessage(QtWarningMsg, "Image id is incorrect!");
        QSize size;
        QVERIFY(provider->requestImage(id, &size, iconSize).isNull());
    }

    // A QML Image asks these providers below Qt Quick's pixmap cache, as the tray does: the
    // sanitizer run reports what they leak there.
    void synchronousProvidersInQml_data()
    {
        QTest::addColumn<QString>("source");
        // The source is a QML expression, so the quotes are part of it. QML turns the colour value
        // into the text "#ff0000", which gives the same id as the "red" row of customColor_data().
        QTest::newRow("custom colour") << "\"image://svgimage-custom-color/state-ok.svg/\" + Qt.rgba(1, 0, 0, 1)";
        QTest::newRow("fallback avatar") << "\"image://avatars/fallbackWhite\"";
    }
    void synchronousProvidersInQml()
    {
        QFETCH(QString, source);
        QmlWarningGuard guard(&_engine);
        QQmlComponent component(&_engine);
        component.setData(QStringLiteral("import QtQuick 2.15\nImage { source: %1; sourceSize.width: 16; sourceSize.height: 16 }")
                              .arg(source)
                              .toUtf8(),
                          QUrl());
        // The caller owns the object that create() returns. Declared last, it is deleted before
        // the component and the guard.
        std::unique_ptr<QObject> image(component.create());
        QVERIFY2(image, qPrintable(component.errorString()));
        QTRY_COMPARE(image->property("status").toInt(), 1 /* Ready */);
    }

    // An id is a list of sources separated by semicolons, and a source may end in a slash and a
    // colour. The rows tell apart what moves on to the next source (an empty answer) and what ends
    // with a null image (a foreign host, a relative source, broken data).
    void sources_data()
    {
        QTest::addColumn<QString>("id"); // %1: the account's server
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("expected"); // a resource, "red svg", "blue svg", "two colours", "png" or "" for a null image

        QTest::newRow("empty thumbnail, then a resource")
            << "%1" + previewPath + "?x=1;" + okIcon << iconSize << okIcon;
        QTest::newRow("empty body, then a resource") << "%1/img/empty;" + okIcon << iconSize << okIcon;
        QTest::newRow("host of no account, even with a resource after it")
            << "http://other.example/img/pic.png;" + okIcon << iconSize << "";
        QTest::newRow("relative source") << "img/pic.png;" + okIcon << iconSize << "";
        QTest::newRow("downloaded svg, recoloured") << "%1/apps/files/img/icon.svg/#ff0000" << iconSize << "red svg";
        QTest::newRow("downloaded svg as it is") << "%1/apps/files/img/icon.svg" << iconSize << "blue svg";
        QTest::newRow("svg file with a declaration, recoloured") << "%1/apps/files/img/declared.svg/#ff0000" << iconSize << "red svg";
        // More than 1200 bytes of prolog stand before the root element, so looking for it in just
        // the first few hundred bytes would not recognise the SVG.
        QTest::newRow("svg with a long prolog, recoloured") << "%1/apps/files/img/long.svg/#ff0000" << iconSize << "red svg";
        // Black is asked for, yet white and green must survive: painting both in one colour would
        // make the bar vanish in the disc.
        QTest::newRow("svg in two colours keeps them") << "%1/apps/files/img/add-color.svg/#000000" << iconSize << "two colours";
        QTest::newRow("resources are not recoloured") << okIcon + "/#ff0000" << iconSize << okIcon;
        // "/white" occurs twice here. Only the one at the end is the colour; cutting the folder of
        // that name as well would leave a path that is not the expected resource.
        QTest::newRow("colour cut where it ends a source")
            << ":/client/theme/white/state-ok.svg/white" << iconSize << ":/client/theme/white/state-ok.svg";
        QTest::newRow("png") << "%1/img/pic.png" << iconSize << "png";
        QTest::newRow("broken png") << "%1/img/broken.png;" + okIcon << iconSize << "";
        // QSize() is -1 by -1 and the next row has a width of 0. Neither gives a picture, although
        // both sources work at 16 by 16.
        QTest::newRow("no requested size: resource") << okIcon << QSize() << "";
        QTest::newRow("no requested size: svg") << "%1/apps/files/img/icon.svg" << QSize(0, 16) << "";
        QTest::newRow("empty id") << "" << iconSize << "";
    }
    void sources()
    {
        QFETCH(QString, id);
        QFETCH(QSize, size);
        QFETCH(QString, expected);
        ManagedAccount account(_server);
        LogCapture log;
        QImage image;
        // The loader is a temporary, so its thread has ended before the image is examined. Ids
        // without %1 pass through arg() unchanged.
        QVERIFY(ImageLoader(_engine).request(id.arg(_server.url().toString()), size, &image));

        if (expected.isEmpty())
            QVERIFY(image.isNull());
        else if (expected.startsWith(QLatin1Char(':')))
            QCOMPARE(image, resourceImage(expected));
        else if (expected == QLatin1String("png"))
            QCOMPARE(image.pixelColor(0, 0), QColor(Qt::green));
        else if (expected == QLatin1String("red svg"))
            QVERIFY(isSilhouette(image, Qt::red));
        else if (expected == QLatin1String("two colours")) {
            // Pixel (8, 8) lies in the bar, which spans x 2 to 13 and y 6 to 9. Pixel (8, 2) lies
            // above the bar but inside the disc, about 5.5 from a centre with radius 8.
            QCOMPARE(image.pixelColor(8, 8).rgb(), QColor(Qt::white).rgb());
            QCOMPARE(image.pixelColor(8, 2).rgb(), QColor(Qt::green).rgb());
        }
        else
            QVERIFY(isSilhouette(image, Qt::blue));
        // Qt's warnings about objects used across threads contain this word, so none may have been
        // logged while the loader thread worked.
        QCOMPARE(log.count(QStringLiteral("thread")), 0);
    }

    void fileIconSourceEndsAtSemicolon()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("a"));
        // The folder has to exist, because the expected icon is that of a directory. Taken whole,
        // "a;b.txt" would name something that does not exist and would not be one.
        QVERIFY(QDir().mkpath(folder));
        QImage image;
        QVERIFY(ImageLoader(_engine).request(QStringLiteral(":/fileicon") + folder + QStringLiteral(";b.txt"), iconSize, &image));
        QVERIFY(!image.isNull());
        QCOMPARE(image, QFileIconProvider().icon(QFileInfo(folder)).pixmap(iconSize).toImage());
    }

    void downloadsOnlyFromTheAccountsOwnServer_data()
    {
        QTest::addColumn<QString>("accountPath");
        QTest::addColumn<QString>("source"); // %1: the server
        QTest::addColumn<bool>("sent");
        QTest::newRow("below the account's path") << "/cloud" << "%1/cloud/icon.svg" << true;
        // "/cloudx" starts with the text "/cloud" but is another path, so the comparison has to
        // end at a path separator.
        QTest::newRow("beside the account's path") << "/cloud" << "%1/cloudx/icon.svg" << false;
        QTest::newRow("above the account's path") << "/cloud" << "%1/apps/files/img/icon.svg" << false;
    }
    void downloadsOnlyFromTheAccountsOwnServer()
    {
        QFETCH(QString, accountPath);
        QFETCH(QString, source);
        QFETCH(bool, sent);
        ManagedAccount account(_server, accountPath);
        const QUrl url(source.arg(_server.url().toString()));
        QImage image;
        QVERIFY(ImageLoader(_engine).request(url.toString(), iconSize, &image));
        QCOMPARE(!image.isNull(), sent);
        const auto downloads = _server.requests("GET", url.path());
        // A null image alone could also come from a failed download; the count shows whether the
        // request was sent at all.
        QCOMPARE(downloads.size(), sent ? 1 : 0);
        if (sent)
            QVERIFY(!downloads.first().header("Authorization").isEmpty());
    }

    void portThatExtendsTheAccountsPortGetsNothing()
    {
        // An account on port p and a second server on port p * 10 + d: a plain prefix test of the
        // URLs would send the account's credentials there.
        TestServer account;
        TestServer lookAlike;
        account.addUser(QStringLiteral("alice"), QStringLiteral("secret"));
        lookAlike.addUser(QStringLiteral("alice"), QStringLiteral("secret"));
        bool started = false;
        // The highest port tried is 6462, and 64629 still fits in 16 bits. For port 2000 the
        // second server tries 20000 to 20009; if all ten are taken, the first server is closed and
        // the search goes on at 2097.
        for (quint16 port = 2000; port < 6500 && !started; port += 97) {
            if (!account.start(port))
                continue;
            for (int digit = 0; digit < 10 && !started; ++digit)
                started = lookAlike.start(port * 10 + digit);
            if (!started)
                account.close();
        }
        QVERIFY(started);
        // Confirms the setup: the text of one URL must really begin with the other, or the test
        // would prove nothing.
        QVERIFY(lookAlike.url().toString().startsWith(account.url().toString()));
        // The second server has a good picture to offer, so a null image below means that it was
        // not asked, not that it had nothing.
        lookAlike.addRoute("GET", QStringLiteral("/img/pic.png"), false,
                           [](const HttpRequest &, const QString &) { return HttpResponse::make(200, pngData(QColor(Qt::green)), "image/png"); });

        ManagedAccount managed(account);
        QImage image;
        QVERIFY(ImageLoader(_engine).request(lookAlike.url().toString() + QStringLiteral("/img/pic.png"), iconSize, &image));
        QVERIFY(image.isNull());
        QVERIFY(lookAlike.requests().isEmpty());
    }

    void qmlImageLoadsOnItsLoaderThread()
    {
        ManagedAccount account(_server);
        QmlWarningGuard guard(&_engine);
        LogCapture log;
        QQmlComponent component(&_engine);
        // The cache is off so that the picture has to come from the provider. The sources are a
        // preview without a picture and then a resource, so becoming ready takes both steps.
        component.setData(QStringLiteral("import QtQuick 2.15\nImage { asynchronous: true; cache: false;"
                                         " source: \"image://tray-image-provider/%1%2?x=1;%3\";"
                                         " sourceSize.width: 16; sourceSize.height: 16 }")
                              .arg(_server.url().toString(), previewPath, okIcon)
                              .toUtf8(),
                          QUrl());
        std::unique_ptr<QObject> image(component.create());
        QVERIFY2(image, qPrintable(component.errorString()));
        QTRY_COMPARE(image->property("status").toInt(), 1 /* Ready */);
        // Exactly one request shows that the preview was tried before the resource and was not
        // asked for again.
        QCOMPARE(_server.requests("GET", previewPath).size(), 1);
        QCOMPARE(log.count(QStringLiteral("thread")), 0);
    }
};

QTEST_MAIN(TestTrayImageProvider)
#include "testtrayimageprovider.moc"
