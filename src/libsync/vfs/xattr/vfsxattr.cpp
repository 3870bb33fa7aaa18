// SPDX-License-Identifier: GPL-2.0-or-later
#include "vfsxattr.h"

#include "fswalk_file_stat.h"
#include "placeholderfile.h"
#include "syncfileitem.h"
#include "xattrwrapper.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcVfsXAttr, "corvane.sync.vfs.xattr", QtInfoMsg)

namespace SKV {

namespace {

Result<void, QString> markPlaceholder(const QString &temporaryPath)
{
    return XAttrWrapper::addCorvanePlaceholderAttributes(temporaryPath);
}

} // namespace

VfsXAttr::VfsXAttr(QObject *parent)
    : PlaceholderVfs(parent)
{
}

VfsXAttr::~VfsXAttr() = default;

Result<void, QString> VfsXAttr::createPlaceholder(const SyncFileItem &item)
{
    const QString path = params().localPath + item._file;
    if (auto checked = PlaceholderFile::checkCreate(path, item); !checked)
        return checked;
    // The marker is set before the rename: an unmarked stub never appears under the file's name.
    return PlaceholderFile::write(path, item._modtime, markPlaceholder);
}

Result<void, QString> VfsXAttr::dehydratePlaceholder(const SyncFileItem &item)
{
    const QString path = params().localPath + item._file;
    if (auto checked = PlaceholderFile::checkDehydrate(path, item); !checked)
        return checked;
    // The placeholder replaces the file in one rename; until then the file stays as it is.
    if (auto written = PlaceholderFile::write(path, item._modtime, markPlaceholder,
                                              QStringLiteral("Couldn't remove the original file to dehydrate"));
        !written) {
        return written;
    }
    const auto effective = pinState(item._file);
    if (effective && *effective == PinState::AlwaysLocal)
        setPinState(item._file, PinState::Unspecified);
    return {};
}

QString VfsXAttr::unmarkPlaceholder(const QString &filePath)
{
    if (auto removed = XAttrWrapper::removeCorvanePlaceholderAttributes(filePath); !removed) {
        qCWarning(lcVfsXAttr) << "Could not remove the placeholder mark of" << filePath << removed.error();
        return {};
    }
    return filePath;
}

bool VfsXAttr::isDehydratedPlaceholder(const QString &filePath)
{
    // Reading the attribute of a missing file fails: no separate look for the file.
    return XAttrWrapper::hasCorvanePlaceholderAttributes(filePath);
}

bool VfsXAttr::statTypeVirtualFile(fswalk_file_stat_s *entry, const QByteArray *dirPath)
{
    // Runs on the directory reader's thread; the journal locks itself for the pin state.
    // Only a regular file can be a placeholder: the attributes of a link are its target's.
    if (entry->type != FsWalkEnums::ItemTypeFile)
        return false;
    const QString path = QString::fromUtf8(*dirPath + '/' + entry->path);
    const auto pin = pinState(path.mid(params().localPath.size()));
    if (XAttrWrapper::hasCorvanePlaceholderAttributes(path)) {
        entry->type = pin && *pin == PinState::AlwaysLocal ? FsWalkEnums::ItemTypeVirtualFileDownload
                                                           : FsWalkEnums::ItemTypeVirtualFile;
        return true;
    }
    if (pin && *pin == PinState::OnlineOnly) {
        entry->type = FsWalkEnums::ItemTypeVirtualFileDehydration;
        return true;
    }
    return false;
}

const QLoggingCategory &VfsXAttr::logCategory() const
{
    return lcVfsXAttr();
}

} // namespace SKV
