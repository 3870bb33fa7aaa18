// SPDX-License-Identifier: GPL-2.0-or-later
// The widget utilities (browser and mail through the URL seam, availability texts, recoloured
// theme icons, the eliding label, the tool-tip refresher) and the small credential dialogs.
#include "addcertificatedialog.h"
#include "authenticationdialog.h"
#include "elidedlabel.h"
#include "guiutility.h"
#include "iconutils.h"
#include "passwordinputdialog.h"
#include "screenshot.h"
#include "scriptedprompt.h"
#include "tooltipupdater.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPixmapCache>
#include <QResizeEvent>
#include <QStandardItemModel>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QTreeView>
#include <QUrlQuery>

using namespace SKV;
using namespace SKV::Test;

// Plays the desktop: records every URL it is asked to open and says whether that worked.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    UrlRecorder()
    {
        for (const char *scheme : {"http", "https", "mailto", "file", "ftp"})
            QDesktopServices::setUrlHandler(QLatin1String(scheme), this, "open");
    }
    ~UrlRecorder() override
    {
        for (const char *scheme : {"http", "https", "mailto", "file", "ftp"})
            QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
    }
    QList<QUrl> opened;

public Q_SLOTS:
    // A handler has no way to report failure; a failing desktop is one without a handler.
    void open(const QUrl &url) { opened.append(url); }
};

class TestGuiUtility : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void openBrowserRefusesOtherSchemes_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::newRow("file") << QUrl(QStringLiteral("file:///etc/passwd"));
        QTest::newRow("ftp") << QUrl(QStringLiteral("ftp://example.org/x"));
        QTest::newRow("data") << QUrl(QStringLiteral("data:text/html,<b>x</b>"));
    }
    void openBrowserRefusesOtherSchemes()
    {
        QFETCH(QUrl, url);
        UrlRecorder desktop;
        ScriptedPrompt prompt;
        QWidget parent;
        QVERIFY(!Utility::openBrowser(url, &parent));
        QVERIFY(desktop.opened.isEmpty());
        QVERIFY(prompt.asked().isEmpty());
    }

    void openBrowserOpensHttp()
    {
        UrlRecorder desktop;
        ScriptedPrompt prompt;
        const QUrl url(QStringLiteral("https://cloud.example/login?x=1"));
        QVERIFY(Utility::openBrowser(url));
        QCOMPARE(desktop.opened, QList<QUrl>{url});
        QVERIFY(prompt.asked().isEmpty());
    }

    void openBrowserFailureShowsBoxOnlyWithParent()
    {
        ScriptedPrompt prompt;
        const QUrl url(QStringLiteral("http://cloud.example/a%20b"));
        QVERIFY(!Utility::openBrowser(url));
        QVERIFY(prompt.asked().isEmpty());

        QWidget parent;
        QVERIFY(!Utility::openBrowser(url, &parent));
        QCOMPARE(prompt.asked(), QStringList{QStringLiteral("open-browser-failed")});
        QCOMPARE(prompt.lastMessage().title, QStringLiteral("Could not open browser"));
        QVERIFY(prompt.lastMessage().text.contains(QStringLiteral("http://cloud.example/a b")));
    }

    void openBrowserFailedScreenshot()
    {
        ScreenshotPrompt prompt;
        QWidget parent;
        QVERIFY(!Utility::openBrowser(QUrl(QStringLiteral("https://cloud.example/")), &parent));
        QVERIFY(prompt.lastSaved());
        QVERIFY(prompt.lastTexts().contains(QStringLiteral("Could not open browser")));
    }

    void emailComposerUrl()
    {
        UrlRecorder desktop;
        QVERIFY(Utility::openEmailComposer(QStringLiteral("Debug & log"), QStringLiteral("line one\nline two")));
        QCOMPARE(desktop.opened.size(), 1);
        const QUrl url = desktop.opened.first();
        QCOMPARE(url.scheme(), QStringLiteral("mailto"));
        const auto items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
        QCOMPARE(items.size(), 2);
        QCOMPARE(items.at(0), qMakePair(QStringLiteral("subject"), QStringLiteral("Debug & log")));
        QCOMPARE(items.at(1), qMakePair(QStringLiteral("body"), QStringLiteral("line one\nline two")));
    }

    void availabilityTexts_data()
    {
        QTest::addColumn<VfsItemAvailability>("availability");
        QTest::addColumn<QString>("text");
        QTest::newRow("always") << VfsItemAvailability::AlwaysLocal << "Always available locally";
        QTest::newRow("hydrated") << VfsItemAvailability::AllHydrated << "Currently available locally";
        QTest::newRow("mixed") << VfsItemAvailability::Mixed << "Some available online only";
        QTest::newRow("dehydrated") << VfsItemAvailability::AllDehydrated << "Available online only";
        QTest::newRow("online only") << VfsItemAvailability::OnlineOnly << "Available online only";
    }
    void availabilityTexts()
    {
        QFETCH(VfsItemAvailability, availability);
        QFETCH(QString, text);
        QCOMPARE(Utility::vfsCurrentAvailabilityText(availability), text);
    }

    void svgBlackUsesPrebuiltVariant()
    {
        QSize ownSize(-5, -5);
        const QImage image = Ui::IconUtils::createSvgImageWithCustomColor(QStringLiteral("state-ok.svg"), QColor(0, 0, 0), &ownSize);
        QCOMPARE(image, QImage(QStringLiteral(":/client/theme/black/state-ok.svg")));
        QCOMPARE(ownSize, QSize(-5, -5)); // not reported for a prebuilt variant
    }

    void svgOtherColourIsRecoloured()
    {
        QSize ownSize;
        const QImage image = Ui::IconUtils::createSvgImageWithCustomColor(QStringLiteral("state-ok.svg"), QColor(255, 0, 0), &ownSize, QSize(0, 16));
        QVERIFY(!image.isNull());
        const QImage original(QStringLiteral(":/client/theme/black/state-ok.svg"));
        QCOMPARE(ownSize, original.size());
        QCOMPARE(image.size(), original.size()); // 0 x 16 falls back to the own size
        bool sawRed = false;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c.alpha() == 0)
                    continue;
                QCOMPARE(qMakePair(c.red(), c.green() + c.blue()), qMakePair(255, 0));
                sawRed = true;
            }
        }
        QVERIFY(sawRed);

        QVERIFY(Ui::IconUtils::createSvgImageWithCustomColor(QStringLiteral("no-such.svg"), Qt::red).isNull());
        QVERIFY(Ui::IconUtils::createSvgImageWithCustomColor(QStringLiteral("state-ok.svg"), QColor()).isNull());
    }

    void svgCacheIgnoresSize()
    {
        QPixmapCache::clear();
        QSize ownSize;
        const QPixmap first = Ui::IconUtils::createSvgPixmapWithCustomColorCached(QStringLiteral("state-sync.svg"), QColor(0, 128, 0), &ownSize, QSize(16, 16));
        QCOMPARE(first.size(), QSize(16, 16));
        QVERIFY(!ownSize.isEmpty());
        const QPixmap second = Ui::IconUtils::createSvgPixmapWithCustomColorCached(QStringLiteral("state-sync.svg"), QColor(0, 128, 0), &ownSize, QSize(64, 64));
        QCOMPARE(second.cacheKey(), first.cacheKey());
        QVERIFY(ownSize.isEmpty());
    }

    void elidedLabelElidesFromNextResize()
    {
        ElidedLabel label;
        label.resize(60, 20);
        const QString text = QStringLiteral("A rather long folder name that cannot fit");
        label.setText(text);
        label.setElideMode(Qt::ElideRight);
        QCOMPARE(label.QLabel::text(), text);
        label.resize(80, 20);
        QResizeEvent event(QSize(80, 20), QSize(60, 20));
        QApplication::sendEvent(&label, &event);
        QVERIFY(label.QLabel::text().endsWith(QChar(0x2026)));
        QCOMPARE(label.text(), text);
    }

    void toolTipUpdaterRefreshesForRangeNotOtherRow()
    {
        QStandardItemModel model(3, 1);
        for (int row = 0; row < 3; ++row)
            model.setData(model.index(row, 0), QStringLiteral("row %1").arg(row), Qt::DisplayRole);
        QTreeView view;
        view.setModel(&model);
        new ToolTipUpdater(&view);
        view.resize(300, 200);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));

        const QRect hoveredRect = view.visualRect(model.index(1, 0));
        const QPoint globalPos = view.viewport()->mapToGlobal(hoveredRect.center());
        QCursor::setPos(globalPos);
        QHelpEvent help(QEvent::ToolTip, hoveredRect.center(), globalPos);
        QApplication::sendEvent(view.viewport(), &help);

        QToolTip::showText(globalPos, QStringLiteral("old"), &view);
        QTRY_VERIFY(QToolTip::isVisible());

        model.setData(model.index(1, 0), QStringLiteral("hovered new"), Qt::ToolTipRole);
        model.setData(model.index(0, 0), QStringLiteral("other new"), Qt::ToolTipRole);
        QCOMPARE(QToolTip::text(), QStringLiteral("hovered new"));

        model.setData(model.index(2, 0), QStringLiteral("other row"), Qt::ToolTipRole);
        QCOMPARE(QToolTip::text(), QStringLiteral("hovered new"));

        model.setData(model.index(1, 0), QStringLiteral("range new"), Qt::ToolTipRole);
        QToolTip::showText(globalPos, QStringLiteral("stale"), &view);
        Q_EMIT model.dataChanged(model.index(0, 0), model.index(2, 0), {Qt::ToolTipRole});
        QCOMPARE(QToolTip::text(), QStringLiteral("range new"));
        QToolTip::hideText();
    }

    void certificateDialogBrowseCancelAndReinit()
    {
        AddCertificateDialog dialog;
        auto *path = dialog.findChild<QLineEdit *>(QStringLiteral("lineEditCertificatePath"));
        auto *password = dialog.findChild<QLineEdit *>(QStringLiteral("lineEditPWDCertificate"));
        auto *error = dialog.findChild<QLabel *>(QStringLiteral("labelErrorCertif"));
        QVERIFY(path && password && error);
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        // Where the copies go depends on the login: the bundle in the configuration file only with
        // a password or OAuth2 login, the certificate and key in the keychain with the browser's.
        const QString where = dialog.findChild<QLabel *>(QStringLiteral("label"))->text();
        QVERIFY2(where.contains(QStringLiteral("With a login by password or OAuth2 a copy of the bundle is stored in the "
                                               "configuration file")),
                 qPrintable(where));
        QVERIFY(where.contains(QStringLiteral("with a login in the browser the certificate and its key are stored in the keychain")));
        QVERIFY(saveScreenshot(&dialog, QStringLiteral("add-certificate-dialog")));

        path->setText(QStringLiteral("/home/me/typed.p12"));
        QTimer::singleShot(0, this, [] {
            QTRY_VERIFY(qobject_cast<QFileDialog *>(QApplication::activeModalWidget()));
            QApplication::activeModalWidget()->close();
        });
        QMetaObject::invokeMethod(&dialog, "on_pushButtonBrowseCertificate_clicked");
        QCOMPARE(dialog.getCertificatePath(), QString());

        path->setText(QStringLiteral("/home/me/cert.pfx"));
        password->setText(QStringLiteral("pw"));
        dialog.showErrorMessage(QStringLiteral("Could not load the certificate. Maybe wrong password?"));
        QCOMPARE(dialog.getCertificatePath(), QStringLiteral("/home/me/cert.pfx"));
        QCOMPARE(dialog.getCertificatePasswd(), QStringLiteral("pw"));
        QVERIFY(saveScreenshot(&dialog, QStringLiteral("add-certificate-dialog-error")));

        dialog.reinit();
        QCOMPARE(dialog.getCertificatePath(), QString());
        QCOMPARE(dialog.getCertificatePasswd(), QString());
        QCOMPARE(error->text(), QString());
    }

    void smallDialogsScreenshots()
    {
        AuthenticationDialog authentication(QStringLiteral("Cloud <realm>"), QStringLiteral("cloud.example"));
        auto *label = authentication.findChild<QLabel *>();
        QCOMPARE(label->text(), QStringLiteral("Enter username and password for \"Cloud <realm>\" at cloud.example."));
        QVERIFY(saveScreenshot(&authentication, QStringLiteral("authentication-dialog")));

        PasswordInputDialog share(QString(), QStringLiteral("Wrong password"));
        QCOMPARE(share.windowTitle(), QStringLiteral("Password for share required"));
        QVERIFY(share.findChild<QLineEdit *>(QStringLiteral("passwordLineEdit")));
        QVERIFY(saveScreenshot(&share, QStringLiteral("password-input-dialog")));
    }
};

QTEST_MAIN(TestGuiUtility)
#include "testguiutility.moc"
