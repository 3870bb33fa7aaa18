// SPDX-License-Identifier: GPL-2.0-or-later
// One entry of an encrypted folder's metadata: the file's own key, IV and tag, and the
// random name it has on the server beside its plain name. A plain value record.
#pragma once

#include <QByteArray>
#include <QString>

namespace SKV {

struct EncryptedFile
{
    QByteArray key;
    QByteArray mimetype;
    QByteArray initializationVector;
    QByteArray authenticationTag;
    QString encryptedName;
    QString filename;
};

} // namespace SKV
