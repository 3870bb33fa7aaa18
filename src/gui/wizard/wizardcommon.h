// SPDX-License-Identifier: GPL-2.0-or-later
// The common look of the setup pages: theme media in labels, header templates, the error box
// and dimmed hint labels. Free functions; the labels stay owned by their pages.
#pragma once

#include <QString>
#include <QVariant>

class QLabel;
class QWidget;

namespace SKV {
namespace WizardCommon {

// Shows a theme picture (top right) or rich text in the label; anything else leaves it alone.
void setupCustomMedia(const QVariant &media, QLabel *label);
// The theme's media above and below a setup page; labels without media stay hidden.
void setupTopAndBottomMedia(QLabel *top, QLabel *bottom);
// Rich-text templates in the theme's header colour; the remaining "%1" takes the text.
QString titleTemplate();
QString subTitleTemplate();
// Styles the label as the pages' error box and hides it, keeping its space in the layout.
void initErrorLabel(QLabel *errorLabel);
// A page heading: the user's font, larger by a fixed ratio.
void setHeadingFont(QWidget *heading);
// The welcome slides' text, larger still.
void setSlideFont(QWidget *slides);
// Dims the label's text to half opacity.
void customizeHintLabel(QLabel *label);

} // namespace WizardCommon
} // namespace SKV
