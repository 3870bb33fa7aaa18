// SPDX-License-Identifier: GPL-2.0-or-later
#include "linklabel.h"

#include "guiutility.h"

namespace SKV {

LinkLabel::LinkLabel(QWidget *parent)
    : QLabel(parent)
{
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

void LinkLabel::enterEvent(QEvent *event)
{
    setUnderline(true);
    setCursor(Qt::PointingHandCursor);
    QLabel::enterEvent(event);
}

void LinkLabel::leaveEvent(QEvent *event)
{
    setUnderline(false);
    setCursor(Qt::ArrowCursor);
    QLabel::leaveEvent(event);
}

void LinkLabel::setUnderline(bool underline)
{
    QFont labelFont = font();
    labelFont.setUnderline(underline);
    setFont(labelFont);
}

} // namespace SKV
