// SPDX-License-Identifier: GPL-2.0-or-later
#include "legalnotice.h"
#include "ui_legalnotice.h"

#include "theme.h"

#include <QEvent>

namespace SKV {

// Shows the notice text in a label and builds it again when the palette, style or theme changes,
// because the link colours are part of the text. The constructor and changeEvent() share
// customizeStyle() for this, which needs the label that setupUi() creates.
LegalNotice::LegalNotice(QDialog *parent)
    : QDialog(parent)
    , _ui(new Ui_LegalNotice)
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    _ui->setupUi(this);
    connect(_ui->closeButton, &QPushButton::clicked, this, &QDialog::accept);
    customizeStyle();
}

LegalNotice::~LegalNotice()
{
    delete _ui;
}

void LegalNotice::changeEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
    case QEvent::ThemeChange:
        customizeStyle();
        break;
    default:
        break;
    }
    // Passed on in every case, so QDialog still does its own handling.
    QDialog::changeEvent(event);
}

void LegalNotice::customizeStyle()
{
    // Starts from fresh text each time, so the colour replacement does not work on links coloured
    // for an earlier palette.
    QString notice = tr("<p>Copyright (C) 2026 the Vantora developers</p>");
    notice += tr("<p>Licensed under the GNU General Public License, version 2 or (at your option) any later version.</p>");
    notice += QStringLiteral("<p>&nbsp;</p>");
    notice += Theme::instance()->aboutDetails();

    _ui->notice->setText(Theme::replaceLinkColorStringBackgroundAware(notice, palette().color(QPalette::Base)));
    _ui->notice->setTextInteractionFlags(Qt::TextBrowserInteraction);
    _ui->notice->setWordWrap(true);
    _ui->notice->setOpenExternalLinks(true);
}

} // namespace SKV
