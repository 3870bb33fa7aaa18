// SPDX-License-Identifier: GPL-2.0-or-later
#include "vfssuffix.h"

#include "filesystembase.h"
#include "fswalk_file_stat.h"
#include "placeholderfile.h"
#include "syncfileitem.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"

#include "productconstants.h"

#include <QFileInfo>
#include <QLoggingCategory>

// Marks a file as dehydrated by its name: a one-byte file ending in the suffix stands for the
// server's file. Creating and dehydrating take their checks and the writing from PlaceholderFile;
// dehydrating adds the change of name and moves the pin state along. Two tests recognise
// placeholders, one for a path on disk and one for entries of a directory walk, and
// unmarkPlaceholder() takes the suffix off again.
Q_LOGGING_CATEGORY(lcVfsSuffix, "corvane.sync.vfs.suffix", QtInfoMsg)

namespace SKV {

namespace {
// Used directly on byte paths; fileSuffix() gives the same text for QString paths.
constexpr const char *suffix = Product::virtualFileSuffix;
}

VfsSuffix::VfsSuffix(QObject *parent)
    : PlaceholderVfs(parent)
{
}

VfsSuffix::~VfsSuffix() = default;

QString VfsSuffix::fileSuffix() const
{
    return QString::fromLatin1(suffix);
}

void VfsSuffix::startImpl(const VfsSetupParams &params)
{
    // Records named like placeholders but not marked as such are left over from another mode.
    QByteArrayList stale;
    // The walk only collects paths, and the deletion follows afterwards, so the journal is not
    // changed while it is being read.
    const bool walked = params.journal->getFilesBelowPath(QByteArray(), [&](const SyncJournalFileRecord &record) {
        if (!record.isVirtualFile() && record._path.endsWith(suffix))
            stale.append(record._path);
    });
    if (!walked)
        qCWarning(lcVfsSuffix) << "Could not get files below path \"\" from local DB";
    // A record that cannot be deleted is only logged, and the start goes on with the next one.
    for (const QByteArray &path : qAsConst(stale)) {
        if (!params.journal->deleteFileRecord(QString::fromUtf8(path)))
            qCWarning(lcVfsSuffix) << "Failed to delete file record from local DB" << path;
    }
}

Result<void, QString> VfsSuffix::createPlaceholder(const SyncFileItem &item)
{
    if (item._modtime <= 0)
        return PlaceholderFile::invalidModtimeError();
    const QString path = params().localPath + item._file;
    // The caller must pass the suffixed name. Without the suffix the file would not be recognised
    // as a placeholder later and would pass for a real file of one byte.
    if (!path.endsWith(fileSuffix())) {
        SKV_ASSERT_X(false, "vfs file isn't ending with suffix");
        return QStringLiteral("vfs file isn't ending with suffix");
    }
    if (auto checked = PlaceholderFile::checkCreate(path, item); !checked)
        return checked;
    // No finisher is needed, as the suffix in the name is the whole mark.
    return PlaceholderFile::write(path, item._modtime);
}

Result<void, QString> VfsSuffix::dehydratePlaceholder(const SyncFileItem &item)
{
    const QString realPath = params().localPath + item._file;
    if (auto checked = PlaceholderFile::checkDehydrate(realPath, item); !checked)
        return checked;

    // The copy keeps the item's size and time and changes only the name, for example from "a.txt"
    // to "a.txt" plus the suffix. The placeholder is created before the original is removed, so a
    // failure up to here leaves the original in place.
    SyncFileItem placeholder(item);
    placeholder._file = item._renameTarget;
    if (auto created = createPlaceholder(placeholder); !created)
        return created;

    // With equal names the rename in write() has already replaced the file, and removing it would
    // delete the new placeholder.
    if (item._file != item._renameTarget && !FileSystem::remove(realPath)) {
        // Both names would stand for the file otherwise.
        FileSystem::remove(params().localPath + item._renameTarget);
        return QStringLiteral("Couldn't remove the original file to dehydrate");
    }

    // Only a state other than Inherited is moved to the new name. The old name is then set to
    // Inherited, so no pin is left behind for a file that is gone.
    const auto stored = params().journal->internalPinStates().rawForPath(item._file.toUtf8());
    if (stored && *stored != PinState::Inherited) {
        setPinState(item._renameTarget, *stored);
        setPinState(item._file, PinState::Inherited);
    }
    // A dehydrated file cannot stay pinned to the disk.
    const auto effective = pinState(item._renameTarget);
    // Asked after the move, so a moved pin is seen as well: if "a.txt" was AlwaysLocal, the new
    // name first takes that over and becomes Unspecified here.
    if (effective && *effective == PinState::AlwaysLocal)
        setPinState(item._renameTarget, PinState::Unspecified);
    return {};
}

// Returns the path unchanged if it has no suffix, the shortened path after a successful rename,
// and an empty string if the suffix had to stay. Callers must check for the empty result before
// using it as a path.
QString VfsSuffix::unmarkPlaceholder(const QString &filePath)
{
    if (!filePath.endsWith(fileSuffix()))
        return filePath;
    const QString realPath = filePath.chopped(fileSuffix().size());
    // Never over a file of that name: both stay, and the suffixed one is an ordinary file.
    if (FileSystem::fileExists(realPath)) {
        qCWarning(lcVfsSuffix) << "Keeping the suffix of" << filePath << "because" << realPath << "exists";
        return {};
    }
    QString error;
    if (!FileSystem::rename(filePath, realPath, &error)) {
        qCWarning(lcVfsSuffix) << "Could not drop the suffix of" << filePath << error;
        return {};
    }
    return realPath;
}

// Needs both the suffix and a size of exactly one byte: a suffixed file of 0 or 20 bytes is not
// taken for a placeholder.
bool VfsSuffix::isDehydratedPlaceholder(const QString &filePath)
{
    if (!filePath.endsWith(fileSuffix()))
        return false;
    const QFileInfo info(filePath);
    return info.exists() && info.size() == 1;
}

// Goes by file type and name alone and, unlike isDehydratedPlaceholder(), does not look at the
// size. It changes the type in the entry itself and returns whether it did.
bool VfsSuffix::statTypeVirtualFile(fswalk_file_stat_s *entry, const QByteArray *)
{
    // Runs on the directory reader's thread: only the constant suffix is read. Only a regular
    // file can be a placeholder.
    if (entry->type != FsWalkEnums::ItemTypeFile || !entry->path.endsWith(suffix))
        return false;
    entry->type = FsWalkEnums::ItemTypeVirtualFile;
    return true;
}

// The base class logs its pin state changes through this.
const QLoggingCategory &VfsSuffix::logCategory() const
{
    return lcVfsSuffix();
}

} // namespace SKV
