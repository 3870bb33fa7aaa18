// SPDX-License-Identifier: GPL-2.0-or-later
#include "placeholdervfs.h"

#include "filesystem.h"
#include "placeholderfile.h"

#include <QLoggingCategory>

namespace SKV {

// Applies a file's time on metadata updates and passes pin states on to the folder's journal, for
// the plug-ins that derive from it.
PlaceholderVfs::PlaceholderVfs(QObject *parent)
    : Vfs(parent)
{
}

PlaceholderVfs::~PlaceholderVfs() = default;

// Size and file id go unused; only the time is applied, and the content stays as it is.
Result<void, QString> PlaceholderVfs::updateMetadata(const QString &filePath, qint64 modtime, qint64, const QByteArray &)
{
    if (modtime <= 0)
        return PlaceholderFile::invalidModtimeError();
    FileSystem::setModTime(filePath, modtime);
    return {};
}

bool PlaceholderVfs::setPinState(const QString &folderPath, PinState state)
{
    // The category comes from the virtual logCategory(), so the line appears under the concrete
    // plug-in's name.
    qCDebug(logCategory) << "setPinState" << folderPath << state;
    return setPinStateInDb(folderPath, state);
}

} // namespace SKV
