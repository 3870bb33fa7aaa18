// SPDX-License-Identifier: GPL-2.0-or-later
#include "linklabel.h"

#include "guiutility.h"

namespace SKV {

LinkLabel::LinkLabel(QWidget *parent)
    : QLabel(parent)
{
    // Looks clickable before the mouse finds it: the palette's link colour, underlined.
    setStyleSheet(QStringLiteral("QLabel { color: palette(link); text-decoration: underline; }"
                                 "QLabel:disabled { color: palette(mid); }"));
    setCursor(Qt::PointingHandCursor);
}

void LinkLabel::setUrl(const QUrl &url)
{
    _url = url;
}

void LinkLabel::mouseReleaseEvent(QMouseEvent *event)
{
    if (_url.isValid())
        Utility::openBrowser(_url);
    Q_EMIT clicked();
    QLabel::mouseReleaseEvent(event);
}

} // namespace SKV
