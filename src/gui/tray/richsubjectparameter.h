// SPDX-License-Identifier: GPL-2.0-or-later
// One parameter of an entry's rich subject: the object a "{key}" placeholder stands for.
#pragma once

#include <QMetaType>
#include <QString>
#include <QUrl>

namespace SKV {

class RichSubjectParameter
{
    Q_GADGET
    Q_PROPERTY(QString type MEMBER type)
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(QString path MEMBER path)
    Q_PROPERTY(QUrl link MEMBER link)

public:
    QString type;
    QString id;
    QString name;
    QString path;
    QUrl link;
};

} // namespace SKV

Q_DECLARE_METATYPE(SKV::RichSubjectParameter)
