// SPDX-License-Identifier: GPL-2.0-or-later
#include "welcomepage.h"

#include "skarvelwizard.h"
#include "theme.h"
#include "ui_welcomepage.h"
#include "wizardcommon.h"
#include "wizardpageid.h"

namespace SKV {

namespace {
// Shows the wizard's opening page with a slide show and a login button. The constructor makes the
// connections once, while initializePage rebuilds slides and icons on each entry, so they follow
// the current palette and theme. The button selects the server page as the next page and advances
// the wizard.
const QString coloredThemePath = QStringLiteral(":/client/theme/colored/");

// A slide as constant data: the picture's bare file name and the untranslated caption. Path and
// translation are added when the slide is shown.
struct Slide
{
    const char *pictureName;
    const char *caption;
};

// Array order is display order. The macro only marks captions for translation; its context must
// match the class name, or tr() in customizeStyle would not find them.
const Slide slides[] = {
    {"wizard_family.svg", QT_TRANSLATE_NOOP("SKV::WelcomePage", "Keep your data secure and under your control")},
    {"wizard_files.svg", QT_TRANSLATE_NOOP("SKV::WelcomePage", "Secure collaboration & file exchange")},
    {"wizard_groupware.svg", QT_TRANSLATE_NOOP("SKV::WelcomePage", "Easy-to-use web mail, calendaring & contacts")},
    {"wizard_chat.svg", QT_TRANSLATE_NOOP("SKV::WelcomePage", "Screensharing, online meetings & web conferences")},
};
} // namespace

WelcomePage::WelcomePage(SkarvelWizard *wizard)
    : QWizardPage(wizard)
    , _ui(new Ui::WelcomePage)
    , _skarvelWizard(wizard)
    , _nextPage(ServerSetupPageId)
{
    _ui->setupUi(this);
    WizardCommon::setSlideFont(_ui->slideShow);
    setupSlideShow();
    connect(_ui->loginButton, &QPushButton::clicked, this, [this] {
        // Set before next(), because the wizard asks nextId() for its target during that call.
        _nextPage = ServerSetupPageId;
        _skarvelWizard->next();
    });
}

WelcomePage::~WelcomePage() = default;

void WelcomePage::initializePage()
{
    customizeStyle();
}

int WelcomePage::nextId() const
{
    return _nextPage;
}

void WelcomePage::setLoginButtonDefault()
{
    _ui->loginButton->setDefault(true);
    _ui->loginButton->setFocus();
}

void WelcomePage::setupSlideShow()
{
    // Clicking a picture ends the automatic stepping; the two buttons keep working. These
    // connections survive reset(), which removes slides and not the widget.
    connect(_ui->slideShow, &SlideShow::clicked, _ui->slideShow, &SlideShow::stopShow);
    connect(_ui->slideShowNextButton, &QPushButton::clicked, _ui->slideShow, &SlideShow::nextSlide);
    connect(_ui->slideShowPreviousButton, &QPushButton::clicked, _ui->slideShow, &SlideShow::prevSlide);
}

void WelcomePage::customizeStyle()
{
    const QColor backgroundColor = palette().window().color();
    const Theme *theme = Theme::instance();

    // The page is initialised every time it is entered: start from no slides.
    _ui->slideShow->reset();
    for (const Slide &slide : slides) {
        const QString pictureName = QLatin1String(slide.pictureName);
        // A branded theme picks its picture to suit the background colour, others take the one
        // from the coloured folder.
        const QString fileName = theme->isBranded() ? Theme::hidpiFileName(pictureName, backgroundColor)
                                                    : Theme::hidpiFileName(coloredThemePath + pictureName);
        // The slide show keeps its index over reset(), and the same number of slides is added each
        // time, so a returning user sees the slide they left.
        _ui->slideShow->addSlide(QPixmap(fileName), tr(slide.caption));
    }

    const bool darkBackground = Theme::isDarkColor(backgroundColor);
    _ui->slideShowNextButton->setIcon(theme->uiThemeIcon(QStringLiteral("control-next.svg"), darkBackground));
    _ui->slideShowPreviousButton->setIcon(theme->uiThemeIcon(QStringLiteral("control-prev.svg"), darkBackground));
}

} // namespace SKV
