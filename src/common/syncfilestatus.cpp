// SPDX-License-Identifier: GPL-2.0-or-later
#include "syncfilestatus.h"

namespace SKV {

namespace {
// Turns a file status into the word sent over the file-manager socket, and registers the type with
// Qt's meta-type system at load time, so that queued signals can carry it.
void registerMetaType()
{
    qRegisterMetaType<SyncFileStatus>("SyncFileStatus");
    qRegisterMetaType<SyncFileStatus>();
}
} // namespace
Q_CONSTRUCTOR_FUNCTION(registerMetaType)

QString SyncFileStatus::toSocketAPIString() const
{
    QString word;
    switch (_tag) {
    case TagNone:
        return QStringLiteral("NOP");
    case TagSyncing:
        word = QStringLiteral("SYNC");
        break;
    case TagWarning:
    case TagExcluded:
        word = QStringLiteral("IGNORE");
        break;
    case TagUpToDate:
        word = QStringLiteral("OK");
        break;
    case TagError:
        word = QStringLiteral("ERROR");
        break;
    }
    // "SYNC" becomes "SYNC+SWM"; NOP has already returned without the suffix.
    if (_shared)
        word += QStringLiteral("+SWM");
    return word;
}

} // namespace SKV
