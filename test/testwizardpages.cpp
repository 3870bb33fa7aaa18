// SPDX-License-Identifier: GPL-2.0-or-later
// The pieces shared by the setup pages: theme media, header templates, the error box, hint
// labels, the server field with its postfix and the link label.
#include "linklabel.h"
#include "loginbrowser.h"
#include "postfixlineedit.h"
#include "theme.h"
#include "wizardcommon.h"

#include <QApplication>
#include <QLabel>
#include <QPixmap>
#include <QTest>
#include <QSignalSpy>
#include <QVBoxLayout>

using namespace SKV;
using namespace SKV::Test;

Q_DECLARE_METATYPE(QVariant)

class TestWizardPages : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void customMediaGoesIntoTheLabel_data()
    {
        QTest::addColumn<QVariant>("media");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<bool>("hasPixmap");
        QTest::addColumn<QString>("text");

        QPixmap picture(8, 8);
        picture.fill(Qt::red);
        QTest::newRow("nothing") << QVariant() << false << false << QString();
        QTest::newRow("null picture") << QVariant(QPixmap()) << false << false << QString();
        QTest::newRow("picture") << QVariant(picture) << true << true << QString();
        QTest::newRow("text") << QVariant(QStringLiteral("See <a href=\"https://vantora.example/\">us</a>"))
                              << true << false << QStringLiteral("See <a href=\"https://vantora.example/\">us</a>");
    }

    void customMediaGoesIntoTheLabel()
    {
        QFETCH(QVariant, media);
        QFETCH(bool, visible);
        QFETCH(bool, hasPixmap);
        QFETCH(QString, text);

        QWidget page;
        auto *label = new QLabel(&page);
        label->setVisible(false);
        page.show();
        WizardCommon::setupCustomMedia(media, label);

        QCOMPARE(label->isVisible(), visible);
        QCOMPARE(!label->pixmap(Qt::ReturnByValue).isNull(), hasPixmap);
        QCOMPARE(label->text(), text);
        if (hasPixmap)
            QCOMPARE(label->alignment(), Qt::AlignTop | Qt::AlignRight);
        if (!text.isEmpty()) {
            QCOMPARE(label->textFormat(), Qt::RichText);
            QVERIFY(label->openExternalLinks());
        }
        WizardCommon::setupCustomMedia(media, nullptr);
    }

    void templatesUseTheHeaderColour()
    {
        const QString colour = Theme::instance()->wizardHeaderTitleColor().name();
        QCOMPARE(WizardCommon::titleTemplate().arg(QStringLiteral("Title")),
                 QStringLiteral("<font color=\"%1\" size=\"5\">Title</font>").arg(colour));
        QCOMPARE(WizardCommon::subTitleTemplate().arg(QStringLiteral("Sub")),
                 QStringLiteral("<font color=\"%1\">Sub</font>").arg(colour));
    }

    void errorLabelKeepsItsSpaceWhenHidden()
    {
        QWidget page;
        auto *layout = new QVBoxLayout(&page);
        auto *errorLabel = new QLabel(QStringLiteral("Something failed"), &page);
        auto *below = new QLabel(QStringLiteral("below"), &page);
        layout->addWidget(errorLabel);
        layout->addWidget(below);
        WizardCommon::initErrorLabel(errorLabel);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));

        QVERIFY(errorLabel->isHidden());
        QVERIFY(errorLabel->wordWrap());
        QCOMPARE(errorLabel->styleSheet(),
                 QStringLiteral("border: 1px solid #eed3d7; border-radius: 5px; padding: 3px;"
                                "background-color: #f2dede; color: #b94a48;"));
        const QPoint before = below->pos();
        errorLabel->show();
        QApplication::processEvents();
        QCOMPARE(below->pos(), before);
    }

    void hintLabelIsDimmed()
    {
        QLabel label(QStringLiteral("hint"));
        WizardCommon::customizeHintLabel(&label);
        QCOMPARE(label.palette().color(label.foregroundRole()).alpha(), 128);
    }

    void postfixIsCutAndAddedAgain_data()
    {
        QTest::addColumn<QString>("postfix");
        QTest::addColumn<QString>("fullText");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("fullAgain");

        QTest::newRow("no postfix") << QString() << "https://cloud.example" << "https://cloud.example"
                                    << "https://cloud.example";
        QTest::newRow("ends with postfix") << "/dav" << "cloud.example/dav" << "cloud.example"
                                           << "cloud.example/dav";
        QTest::newRow("without postfix") << "/dav" << "cloud.example" << "cloud.example"
                                         << "cloud.example/dav";
        QTest::newRow("other case stays") << "/dav" << "cloud.example/DAV" << "cloud.example/DAV"
                                          << "cloud.example/DAV/dav";
        QTest::newRow("only the postfix") << "/dav" << "/dav" << "" << "/dav";
    }

    void postfixIsCutAndAddedAgain()
    {
        QFETCH(QString, postfix);
        QFETCH(QString, fullText);
        QFETCH(QString, shown);
        QFETCH(QString, fullAgain);

        PostfixLineEdit edit;
        edit.setPostfix(postfix);
        edit.setFullText(fullText);
        QCOMPARE(edit.text(), shown);
        QCOMPARE(edit.fullText(), fullAgain);
        QCOMPARE(edit.postfix(), postfix);
    }

    void postfixIsDrawnInItsOwnMargin()
    {
        PostfixLineEdit plain;
        PostfixLineEdit withPostfix;
        withPostfix.setPostfix(QStringLiteral("/remote.php/dav"));
        QVERIFY(withPostfix.textMargins().right() > QFontMetrics(withPostfix.font()).horizontalAdvance(QStringLiteral("/remote.php")));

        // The right end shows the greyed postfix; without one it is plain background.
        for (PostfixLineEdit *edit : {&plain, &withPostfix}) {
            edit->resize(300, edit->sizeHint().height());
            const QImage image = edit->grab().toImage();
            const QRect tail(image.width() - 60, 4, 50, image.height() - 8);
            bool drawn = false;
            for (int y = tail.top(); y <= tail.bottom() && !drawn; ++y) {
                for (int x = tail.left(); x <= tail.right() && !drawn; ++x)
                    drawn = image.pixel(x, y) != image.pixel(tail.left(), tail.top());
            }
            QCOMPARE(drawn, edit == &withPostfix);
        }
    }

    void linkLabelOpensOnlyAValidUrl_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::newRow("no url") << QUrl();
        QTest::newRow("url") << QUrl(QStringLiteral("https://vantora.example/login"));
    }

    void linkLabelOpensOnlyAValidUrl()
    {
        QFETCH(QUrl, url);
        LoginBrowser browser(false);
        LinkLabel label;
        label.setText(QStringLiteral("Copy Link"));
        if (!url.isEmpty())
            label.setUrl(url);
        QSignalSpy clicked(&label, &LinkLabel::clicked);

        QTest::mouseClick(&label, Qt::LeftButton);
        QCOMPARE(clicked.count(), 1);
        QCOMPARE(browser.opened, url.isEmpty() ? QList<QUrl>() : QList<QUrl>{url});
    }

    void linkLabelLooksLikeALinkUnderTheMouse()
    {
        LinkLabel label;
        QEvent enter(QEvent::Enter);
        QApplication::sendEvent(&label, &enter);
        QVERIFY(label.font().underline());
        QCOMPARE(label.cursor().shape(), Qt::PointingHandCursor);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(&label, &leave);
        QVERIFY(!label.font().underline());
        QCOMPARE(label.cursor().shape(), Qt::ArrowCursor);
    }
};

QTEST_MAIN(TestWizardPages)
#include "testwizardpages.moc"
