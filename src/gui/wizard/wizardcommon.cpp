// SPDX-License-Identifier: GPL-2.0-or-later
#include "wizardcommon.h"

#include "guiutility.h"
#include "theme.h"

#include <QLabel>
#include <QPixmap>

namespace SKV {
namespace WizardCommon {

namespace {
// Dresses labels and fonts that the setup pages hand in, taking pictures, rich text and the title
// colour from the shared Theme object. Nothing is kept between calls, so a changed theme shows
// only when a page calls these functions again. The template functions return text with one open
// placeholder, which the page fills with its own wording.
const char errorLabelStyleSheet[] = "border: 1px solid #eed3d7; border-radius: 5px; padding: 3px;"
                                    "background-color: #f2dede; color: #b94a48;";
const int hintAlpha = 128;
// Sizes of the headings and slides next to the body text, as 12 and 18 points next to 9.
constexpr qreal headingScale = 4.0 / 3.0;
constexpr qreal slideScale = 2.0;

QString headerColorName()
{
    // QColor::name() gives the form #rrggbb, so any transparency of the theme colour is dropped.
    return Theme::instance()->wizardHeaderTitleColor().name();
}
} // namespace

void setupCustomMedia(const QVariant &media, QLabel *label)
{
    if (!label)
        return;

    // A variant that can't give a picture yields a null pixmap, and the text is tried next.
    const QPixmap pixmap = media.value<QPixmap>();
    if (!pixmap.isNull()) {
        label->setPixmap(pixmap);
        label->setAlignment(Qt::AlignTop | Qt::AlignRight);
        label->setVisible(true);
        return;
    }
    const QString text = media.toString();
    if (text.isEmpty())
        return;
    label->setText(text);
    label->setTextFormat(Qt::RichText);
    label->setVisible(true);
    label->setOpenExternalLinks(true);
}

void setupTopAndBottomMedia(QLabel *top, QLabel *bottom)
{
    // Both labels must exist: they are hidden before setupCustomMedia() tests for null.
    top->hide();
    bottom->hide();
    const Theme *theme = Theme::instance();
    const QVariant topMedia = theme->customMedia(Theme::SKSetupTop);
    if (!topMedia.isNull())
        setupCustomMedia(topMedia, top);
    setupCustomMedia(theme->customMedia(Theme::SKSetupBottom), bottom);
}

QString titleTemplate()
{
    // The colour goes in before the second part is joined on; in one string, arg() would put the
    // colour in both "%1" places.
    return QStringLiteral("<font color=\"%1\" size=\"5\">").arg(headerColorName())
        + QStringLiteral("%1</font>");
}

QString subTitleTemplate()
{
    return QStringLiteral("<font color=\"%1\">").arg(headerColorName()) + QStringLiteral("%1</font>");
}

void initErrorLabel(QLabel *errorLabel)
{
    errorLabel->setStyleSheet(QLatin1String(errorLabelStyleSheet));
    errorLabel->setWordWrap(true);
    QSizePolicy policy = errorLabel->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    errorLabel->setSizePolicy(policy);
    errorLabel->setVisible(false);
}

void setHeadingFont(QWidget *heading)
{
    Utility::scaleFont(heading, headingScale);
}

void setSlideFont(QWidget *slides)
{
    Utility::scaleFont(slides, slideScale);
}

void customizeHintLabel(QLabel *label)
{
    // The role the label draws its text in; dimming another role would show nothing.
    const QPalette::ColorRole role = label->foregroundRole();
    QPalette palette = label->palette();
    QColor textColor = palette.color(role);
    textColor.setAlpha(hintAlpha);
    palette.setColor(role, textColor);
    label->setPalette(palette);
}

} // namespace WizardCommon
} // namespace SKV
