// SPDX-License-Identifier: GPL-2.0-or-later
// The pieces shared by the setup pages: theme media, header templates, the error box, hint
// labels, the server field with its postfix and the link label.
#include "account.h"
#include "linklabel.h"
#include "loginbrowser.h"
#include "postfixlineedit.h"
#include "screenshot.h"
#include "skarvelwizard.h"
#include "slideshow.h"
#include "theme.h"
#include "wizardcommon.h"
#include "wizardpageid.h"

#include <QApplication>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTest>
#include <QSignalSpy>
#include <QVariantAnimation>
#include <QVBoxLayout>

using namespace SKV;
using namespace SKV::Test;

// Covers the setup wizard's building blocks one by one and then the welcome page made from them.
// Widgets are created on the stack, changed through their public calls and judged by state,
// signals or the pixels they draw. The slide show tests rest on fillShow(), whose fixed size and
// plain colours let a picture be found by its column, and on finishTransition(), which ends an
// animation without waiting. The wizard tests go through WelcomeFixture, which finds child widgets
// by object name. The declaration below lets QVariant itself be the type of a test data column.
Q_DECLARE_METATYPE(QVariant)

namespace {
// The order matches the slide numbers, so a slide's index also picks its colour.
const QColor slideColors[] = {Qt::red, Qt::green, Qt::blue};

// A 200 x 120 show of three plain-coloured pictures with short captions; the picture of a slide
// at rest is centred horizontally.
void fillShow(SlideShow &show)
{
    int number = 0;
    for (const QColor &color : slideColors) {
        QPixmap picture(40, 40);
        picture.fill(color);
        show.addSlide(picture, QString::number(++number));
    }
    // No layout sizes the widget, and the column checks rely on this width: a 40 pixel picture at
    // rest is centred at 100 and covers about 80 to 120.
    show.resize(200, 120);
}

// Ends the running transition at once.
void finishTransition(SlideShow &show)
{
    // Jumping to the end makes the animation finish by itself, along the same path as when it runs
    // out. With no transition running there is nothing to end, and that is fine too.
    if (auto *animation = show.findChild<QVariantAnimation *>())
        animation->setCurrentTime(animation->duration());
    // The finished animation is removed by a deferred delete, which normally waits for the event
    // loop. It is carried out here so that the check below finds it gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // On failure this leaves just the helper; the test is marked as failed but its caller goes on.
    QVERIFY(!show.findChild<QVariantAnimation *>());
}

// A wizard showing the welcome page, initialised once.
struct WelcomeFixture
{
    // The account and start page must be set before restart(), which enters the start page and has
    // it fill its slides.
    WelcomeFixture()
    {
        wizard.setAccount(Account::create());
        wizard.setStartId(WelcomePageId);
        wizard.restart();
    }

    // Gives null when there is no child of that name, so a renamed widget shows up at the first
    // use.
    SlideShow *show() const { return wizard.findChild<SlideShow *>(QStringLiteral("slideShow")); }
    QPushButton *button(const char *name) const { return wizard.findChild<QPushButton *>(QLatin1String(name)); }

    SkarvelWizard wizard;
};

// Whether a picture of about that colour crosses the column.
bool columnShows(const QImage &image, int x, const QColor &color)
{
    for (int y = 0; y < image.height(); ++y) {
        // A tolerance of 60 for each channel allows for smoothing and slight fading, yet keeps
        // pure red, green and blue well apart. A white or black background does not match either,
        // as at least one channel is off by 255.
        const QColor seen(image.pixel(x, y));
        if (qAbs(seen.red() - color.red()) < 60 && qAbs(seen.green() - color.green()) < 60
            && qAbs(seen.blue() - color.blue()) < 60)
            return true;
    }
    return false;
}
} // namespace

class TestWizardPages : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The media comes as a QVariant that may hold a picture, a text or nothing. The label is to
    // appear just for content that can be shown.
    void customMediaGoesIntoTheLabel_data()
    {
        QTest::addColumn<QVariant>("media");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<bool>("hasPixmap");
        QTest::addColumn<QString>("text");

        QPixmap picture(8, 8);
        picture.fill(Qt::red);
        QTest::newRow("nothing") << QVariant() << false << false << QString();
        // The variant itself is valid here although its picture is null, so testing the variant
        // alone would not be enough.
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
        // Hidden at the start, so that a visible label can be put down to setupCustomMedia().
        label->setVisible(false);
        // isVisible() is also false when a parent is hidden, so the page has to be shown first.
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
        // A page may have no label for the media. The call must then do nothing, whatever the
        // media is.
        WizardCommon::setupCustomMedia(media, nullptr);
    }

    void templatesUseTheHeaderColour()
    {
        const QString colour = Theme::instance()->wizardHeaderTitleColor().name();
        // The colour is already filled in by the template, which leaves one placeholder for the
        // text. Taking the colour from the theme keeps the test valid for other themes.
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
        // Until the window is exposed the layout may not have placed its children, and the
        // position noted below would mean nothing.
        QVERIFY(QTest::qWaitForWindowExposed(&page));

        QVERIFY(errorLabel->isHidden());
        QVERIFY(errorLabel->wordWrap());
        QCOMPARE(errorLabel->styleSheet(),
                 QStringLiteral("border: 1px solid #eed3d7; border-radius: 5px; padding: 3px;"
                                "background-color: #f2dede; color: #b94a48;"));
        // If the hidden label gave up its space, showing it would push this one down.
        const QPoint before = below->pos();
        errorLabel->show();
        // The layout reacts to show() through events. Without handling them the position would be
        // unchanged in any case.
        QApplication::processEvents();
        QCOMPARE(below->pos(), before);
    }

    void hintLabelIsDimmed()
    {
        QLabel label(QStringLiteral("hint"));
        WizardCommon::customizeHintLabel(&label);
        // 128 of 255 is about half opaque. foregroundRole() names the palette entry the label
        // draws its text with, so the check follows the label's own choice.
        QCOMPARE(label.palette().color(label.foregroundRole()).alpha(), 128);
    }

    // A full text is split into the part shown in the field and a fixed ending, and fullText()
    // joins them again. The ending is added even if the input lacked it, so the two full texts
    // need not be equal.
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
        // The comparison minds case: "/DAV" is not the postfix, so it stays in the field and the
        // real one is added behind it, giving "cloud.example/DAV/dav".
        QTest::newRow("other case stays") << "/dav" << "cloud.example/DAV" << "cloud.example/DAV"
                                          << "cloud.example/DAV/dav";
        // Everything is cut, so the field is empty, but the full text still has the postfix.
        QTest::newRow("only the postfix") << "/dav" << "/dav" << "" << "/dav";
    }

    void postfixIsCutAndAddedAgain()
    {
        QFETCH(QString, postfix);
        QFETCH(QString, fullText);
        QFETCH(QString, shown);
        QFETCH(QString, fullAgain);

        PostfixLineEdit edit;
        // The postfix goes first, because setFullText() needs it to know what to cut off.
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
        // Compared with a shorter text than the postfix, so the check asks for enough room without
        // fixing the exact margin.
        QVERIFY(withPostfix.textMargins().right() > QFontMetrics(withPostfix.font()).horizontalAdvance(QStringLiteral("/remote.php")));

        // The right end shows the greyed postfix; without one it is plain background.
        for (PostfixLineEdit *edit : {&plain, &withPostfix}) {
            edit->resize(300, edit->sizeHint().height());
            const QImage image = edit->grab().toImage();
            // A strip 50 pixels wide that stops 10 short of the right edge and 4 short of top and
            // bottom, so that the frame is not mistaken for text.
            const QRect tail(image.width() - 60, 4, 50, image.height() - 8);
            bool drawn = false;
            for (int y = tail.top(); y <= tail.bottom() && !drawn; ++y) {
                // The strip's top left pixel serves as background, and one differing pixel is
                // enough to end both loops.
                for (int x = tail.left(); x <= tail.right() && !drawn; ++x)
                    drawn = image.pixel(x, y) != image.pixel(tail.left(), tail.top());
            }
            // True is expected for the second field alone, so the plain one proves that the strip
            // has no other drawing in it.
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
        // In the row without a url the setter is not called at all, which tests the label as it
        // was created.
        if (!url.isEmpty())
            label.setUrl(url);
        QSignalSpy clicked(&label, &LinkLabel::clicked);

        QTest::mouseClick(&label, Qt::LeftButton);
        // The signal comes with or without a url, so a user of the label can react to the click
        // itself; just opening the browser depends on the url.
        QCOMPARE(clicked.count(), 1);
        QCOMPARE(browser.opened, url.isEmpty() ? QList<QUrl>() : QList<QUrl>{url});
    }

    // Clickable at first sight, not only under the mouse.
    void linkLabelLooksLikeALink()
    {
        LinkLabel label;
        label.setText(QStringLiteral("Copy Link"));
        // The label is never shown here, so the style's polishing has to be asked for before font
        // and palette are read.
        label.ensurePolished();
        QVERIFY(label.font().underline());
        QCOMPARE(label.palette().color(QPalette::WindowText), label.palette().color(QPalette::Link));
        QCOMPARE(label.cursor().shape(), Qt::PointingHandCursor);
    }

    void sameSlideChangesNothing()
    {
        SlideShow show;
        fillShow(show);
        QSignalSpy changed(&show, &SlideShow::currentSlideChanged);
        // A new show already stands on slide 0, so this asks for the current slide and must
        // neither signal nor animate.
        show.setCurrentSlide(0);
        QCOMPARE(changed.count(), 0);
        QVERIFY(!show.findChild<QVariantAnimation *>());
    }

    void slidesWrapAroundInTheirDirection_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<bool>("forward");
        QTest::addColumn<int>("expected");

        QTest::newRow("next") << 0 << true << 1;
        QTest::newRow("next on the last wraps forwards") << 2 << true << 0;
        QTest::newRow("prev") << 2 << false << 1;
        QTest::newRow("prev on the first wraps backwards") << 0 << false << 2;
    }

    void slidesWrapAroundInTheirDirection()
    {
        QFETCH(int, start);
        QFETCH(bool, forward);
        QFETCH(int, expected);

        SlideShow show;
        fillShow(show);
        // For a start of 0 this changes nothing, and finishTransition() then finds no animation.
        // For 2 it ends the move, so that the step under test begins at rest.
        show.setCurrentSlide(start);
        finishTransition(show);
        // Created after the move to the start slide, so that move is not counted.
        QSignalSpy changed(&show, &SlideShow::currentSlideChanged);

        forward ? show.nextSlide() : show.prevSlide();
        // The new index and its signal are there as soon as the step begins, not once the
        // animation has ended.
        QCOMPARE(show.currentSlide(), expected);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toInt(), expected);

        // Halfway through, the new picture is still on its way in: from the right going
        // forwards, from the left going backwards.
        auto *animation = show.findChild<QVariantAnimation *>();
        QVERIFY(animation);
        // Pausing keeps the clock from moving on between setting the time and taking the picture.
        animation->pause();
        animation->setCurrentTime(animation->duration() / 2);
        const QImage image = show.grab().toImage();
        // Both columns lie halfway between the centre at 100 and an edge of the 200 pixel show.
        // Going from slide 2 to 0 forwards, red is therefore looked for at 150, on the right,
        // although the index gets smaller.
        const int arriving = forward ? 150 : 50;
        const int other = forward ? 50 : 150;
        QVERIFY(columnShows(image, arriving, slideColors[expected]));
        QVERIFY(!columnShows(image, other, slideColors[expected]));
        // By now the old picture has left both the centre and the far side, so the two slides do
        // not overlap.
        QVERIFY(!columnShows(image, other, slideColors[start]));
        QVERIFY(!columnShows(image, 100, slideColors[start]));
    }

    // With no slides there is no number to wrap around, so both steps must leave the index at 0
    // without a signal.
    void showWithoutSlidesStaysPut()
    {
        SlideShow show;
        QSignalSpy changed(&show, &SlideShow::currentSlideChanged);
        show.nextSlide();
        show.prevSlide();
        QCOMPARE(show.currentSlide(), 0);
        QCOMPARE(changed.count(), 0);
        // Forces a paint with nothing to draw; getting through it is the test.
        show.grab();
    }

    void clicksCountOnlyWhenStillAndAtRest_data()
    {
        QTest::addColumn<int>("moved");
        QTest::addColumn<bool>("inTransition");
        QTest::addColumn<int>("clicks");

        // Taken from the platform, so the rows sit on either side of the real limit: with a
        // distance of 10, moving 9 is still a click and 10 is not.
        const int drag = QApplication::startDragDistance();
        QTest::newRow("still") << 0 << false << 1;
        QTest::newRow("moved a little") << drag - 1 << false << 1;
        QTest::newRow("moved the drag distance") << drag << false << 0;
        QTest::newRow("during a transition") << 0 << true << 0;
    }

    void clicksCountOnlyWhenStillAndAtRest()
    {
        QFETCH(int, moved);
        QFETCH(bool, inTransition);
        QFETCH(int, clicks);

        SlideShow show;
        fillShow(show);
        // The transition has just begun when the mouse events follow, so they fall into it.
        if (inTransition)
            show.nextSlide();
        QSignalSpy clicked(&show, &SlideShow::clicked);
        // Press and release are sent apart because they may be at different places.
        QTest::mousePress(&show, Qt::LeftButton, {}, QPoint(20, 20));
        QTest::mouseRelease(&show, Qt::LeftButton, {}, QPoint(20 + moved, 20));
        QCOMPARE(clicked.count(), clicks);
    }

    void intervalChangesOnlyWhenDifferent()
    {
        SlideShow show;
        fillShow(show);
        QSignalSpy changed(&show, &SlideShow::intervalChanged);
        show.setInterval(show.interval());
        QCOMPARE(changed.count(), 0);

        show.setInterval(1000);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(show.interval(), 1000);
        // Changing the interval alone does not start the show; startShow() does, and it sets the
        // interval as well.
        QVERIFY(!show.isActive());

        show.startShow(200);
        QCOMPARE(show.interval(), 200);
        QVERIFY(show.isActive());
        show.reset();
        QVERIFY(!show.isActive());
    }

    void welcomePageShowsItsFourSlidesEachTime()
    {
        WelcomeFixture fixture;
        // The fixture has entered the page once already. If entering added the slides again there
        // would be eight, and four steps forward would end on 4 and not on 0.
        fixture.wizard.restart(); // entering the page again
        SlideShow *show = fixture.show();
        QVERIFY(show);
        for (int i = 0; i < 4; ++i)
            fixture.button("slideShowNextButton")->click();
        QCOMPARE(show->currentSlide(), 0);
        // One step back from 0 leads to the last slide, and its index of 3 confirms that there are
        // four.
        fixture.button("slideShowPreviousButton")->click();
        QCOMPARE(show->currentSlide(), 3);
    }

    void logInLeadsToTheServerPage()
    {
        WelcomeFixture fixture;
        fixture.wizard.show();
        QCOMPARE(fixture.wizard.currentId(), int(WelcomePageId));
        QPushButton *login = fixture.button("loginButton");
        // The default button also answers the Enter key, so this covers logging in by keyboard.
        QVERIFY(login->isDefault());
        login->click();
        QCOMPARE(fixture.wizard.currentId(), int(ServerSetupPageId));
    }

    void welcomeScreenshot()
    {
        WelcomeFixture fixture;
        // The wizard is not shown yet, so it is given its preferred size by hand before the
        // picture is taken.
        fixture.wizard.resize(fixture.wizard.sizeHint());
        QVERIFY(saveScreenshot(&fixture.wizard, QStringLiteral("wizard-welcome")));
        QCOMPARE(fixture.button("loginButton")->text(), QStringLiteral("Log in"));
        // The test never calls show() itself, so the visibility checks have to stay behind
        // saveScreenshot().
        QVERIFY(fixture.button("loginButton")->isVisible());
        QVERIFY(fixture.show()->isVisible());
        // The first slide, picture and caption, is drawn.
        const QImage slide = fixture.show()->grab().toImage();
        QVERIFY(saveScreenshot(slide, QStringLiteral("wizard-welcome-slide")));
    }
};

QTEST_MAIN(TestWizardPages)
#include "testwizardpages.moc"
