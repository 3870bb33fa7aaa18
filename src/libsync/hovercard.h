// SPDX-License-Identifier: GPL-2.0-or-later
// A user's hovercard: the actions the server offers about that user, each with a title, an
// icon and a link. Plain values, filled by OcsProfileConnector.
#pragma once

#include <QPixmap>
#include <QString>
#include <QUrl>
#include <QVector>

namespace SKV {

struct HovercardAction
{
    HovercardAction();
    HovercardAction(QString title, QUrl iconUrl, QUrl link);

    QString _title;
    QUrl _iconUrl;
    QPixmap _icon;
    QUrl _link;
};

struct Hovercard
{
    std::vector<HovercardAction> _actions;
};

} // namespace SKV
