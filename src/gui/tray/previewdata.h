// SPDX-License-Identifier: GPL-2.0-or-later
// One preview picture of a tray list entry, as the server lists it or as a synced file gives it.
#pragma once

#include <QMetaType>
#include <QString>

namespace SKV {

class PreviewData
{
    Q_GADGET
    Q_PROPERTY(QString source MEMBER source)
    Q_PROPERTY(QString link MEMBER link)
    Q_PROPERTY(QString mimeType MEMBER mimeType)
    Q_PROPERTY(int fileId MEMBER fileId)
    Q_PROPERTY(QString view MEMBER view)
    Q_PROPERTY(bool isMimeTypeIcon MEMBER isMimeTypeIcon)
    Q_PROPERTY(QString filename MEMBER filename)

public:
    QString source;
    QString link;
    QString mimeType;
    int fileId = 0;
    QString view;
    // source is the server's generic icon of the file type, not a thumbnail.
    bool isMimeTypeIcon = false;
    QString filename;
};

} // namespace SKV

Q_DECLARE_METATYPE(SKV::PreviewData)
