// SPDX-License-Identifier: GPL-2.0-or-later
// One action of a tray list entry: a button that calls or opens a link. A value type, copied
// with its activity.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QMetaType>
#include <QString>

namespace SKV {

class ActivityLink
{
    Q_GADGET
    Q_PROPERTY(QString imageSource MEMBER imageSource)
    Q_PROPERTY(QString imageSourceHovered MEMBER imageSourceHovered)
    Q_PROPERTY(QString label MEMBER label)
    Q_PROPERTY(QString link MEMBER link)
    // QML compares the verb with texts such as "REPLY" and "WEB".
    Q_PROPERTY(QString verb READ verbText)
    Q_PROPERTY(bool primary MEMBER primary)

public:
    // One element of an entry's "actions" array.
    static ActivityLink createFomJsonObject(const QJsonObject &json);

    QString verbText() const { return QString::fromUtf8(verb); }

    QString imageSource;
    QString imageSourceHovered;
    QString label;
    QString link;
    QByteArray verb;
    bool primary = false;
};

} // namespace SKV

Q_DECLARE_METATYPE(SKV::ActivityLink)
