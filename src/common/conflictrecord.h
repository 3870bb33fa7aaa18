// SPDX-License-Identifier: GPL-2.0-or-later
// Where a conflict or case-clash copy came from: the base file's id, time, ETag and path
// when the copy was made. Plain value, stored by the journal.
#pragma once

#include <QByteArray>
#include <QMetaType>

namespace SKV {

class ConflictRecord
{
public:
    bool isValid() const { return !path.isEmpty(); }

    QByteArray path;
    QByteArray baseFileId;
    qint64 baseModtime = -1;
    QByteArray baseEtag;
    QByteArray initialBasePath;
};

} // namespace SKV

Q_DECLARE_METATYPE(SKV::ConflictRecord)
