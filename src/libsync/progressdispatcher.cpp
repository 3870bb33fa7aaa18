// SPDX-License-Identifier: GPL-2.0-or-later
#include "progressdispatcher.h"

#include <QCoreApplication>

namespace SKV {

namespace {

    // These free functions have no class to supply a translation context, so it is passed by hand.
    // The strings are looked up under "progress", and a different name here would leave them
    // untranslated until the catalogs use it too.
    QString tr(const char *text)
    {
        return QCoreApplication::translate("progress", text);
    }

    // The direction is tested first, so an upload reads "Uploaded" whatever its type is. The two
    // virtual-file types only matter for the rest, and a direction other than Up ends as
    // "Downloaded".
    QString transferResultString(const SyncFileItem &item)
    {
        if (item._direction == SyncFileItem::Up)
            return tr("Uploaded");
        if (item._type == FsWalkEnums::ItemTypeVirtualFile)
            return tr("Virtual file created");
        if (item._type == FsWalkEnums::ItemTypeVirtualFileDehydration)
            return tr("Replaced by virtual file");
        return tr("Downloaded");
    }

} // namespace

QString Progress::asResultString(const SyncFileItem &item)
{
    switch (item._instruction) {
    case FsWalkEnums::FSWALK_INSTRUCTION_NEW:
    case FsWalkEnums::FSWALK_INSTRUCTION_SYNC:
    case FsWalkEnums::FSWALK_INSTRUCTION_TYPE_CHANGE:
        return transferResultString(item);
    case FsWalkEnums::FSWALK_INSTRUCTION_CONFLICT:
        return tr("Server version downloaded, copied changed local file into conflict file");
    case FsWalkEnums::FSWALK_INSTRUCTION_CASE_CLASH_CONFLICT:
        return tr("Server version downloaded, copied changed local file into case conflict conflict file");
    case FsWalkEnums::FSWALK_INSTRUCTION_REMOVE:
        return tr("Deleted");
    case FsWalkEnums::FSWALK_INSTRUCTION_RENAME:
    case FsWalkEnums::FSWALK_INSTRUCTION_EVAL_RENAME:
        // The placeholder is filled in after translation, so a translated sentence may put the
        // target path anywhere.
        return tr("Moved to %1").arg(item._renameTarget);
    case FsWalkEnums::FSWALK_INSTRUCTION_IGNORE:
        return tr("Ignored");
    case FsWalkEnums::FSWALK_INSTRUCTION_STAT_ERROR:
        return tr("Filesystem access error");
    case FsWalkEnums::FSWALK_INSTRUCTION_ERROR:
        return tr("Error");
    case FsWalkEnums::FSWALK_INSTRUCTION_UPDATE_METADATA:
        return tr("Updated local metadata");
    // These two are spelled out instead of a default label, which lets a compiler warn when a new
    // instruction has no text here. They share the "Unknown" result below.
    case FsWalkEnums::FSWALK_INSTRUCTION_NONE:
    case FsWalkEnums::FSWALK_INSTRUCTION_EVAL:
        break;
    }
    return tr("Unknown");
}

// Conflicts are grouped with plain transfers here, because while the item runs only the direction
// matters. asResultString() gives them texts of their own.
QString Progress::asActionString(const SyncFileItem &item)
{
    switch (item._instruction) {
    case FsWalkEnums::FSWALK_INSTRUCTION_REMOVE:
        return tr("deleting");
    case FsWalkEnums::FSWALK_INSTRUCTION_RENAME:
    case FsWalkEnums::FSWALK_INSTRUCTION_EVAL_RENAME:
        return tr("moving");
    case FsWalkEnums::FSWALK_INSTRUCTION_NEW:
    case FsWalkEnums::FSWALK_INSTRUCTION_CONFLICT:
    case FsWalkEnums::FSWALK_INSTRUCTION_SYNC:
    case FsWalkEnums::FSWALK_INSTRUCTION_TYPE_CHANGE:
    case FsWalkEnums::FSWALK_INSTRUCTION_CASE_CLASH_CONFLICT:
        return item._direction == SyncFileItem::Up ? tr("uploading") : tr("downloading");
    case FsWalkEnums::FSWALK_INSTRUCTION_IGNORE:
        return tr("ignoring");
    case FsWalkEnums::FSWALK_INSTRUCTION_STAT_ERROR:
    case FsWalkEnums::FSWALK_INSTRUCTION_ERROR:
        return tr("error");
    case FsWalkEnums::FSWALK_INSTRUCTION_UPDATE_METADATA:
        return tr("updating local metadata");
    case FsWalkEnums::FSWALK_INSTRUCTION_NONE:
    case FsWalkEnums::FSWALK_INSTRUCTION_EVAL:
        break;
    }
    return QString();
}

bool Progress::isWarningKind(SyncFileItem::Status status)
{
    // FileChanging is left out along with NoStatus and Success. FileIgnored is not, so an ignored
    // item satisfies both this test and isIgnoredKind(), and a caller that treats them differently
    // has to ask isIgnoredKind() first.
    return status != SyncFileItem::NoStatus && status != SyncFileItem::Success && status != SyncFileItem::FileChanging;
}

bool Progress::isIgnoredKind(SyncFileItem::Status status)
{
    return status == SyncFileItem::FileIgnored;
}

// The static local is built on the first call, and the language guarantees a single construction
// even if threads race for it. As a QObject it belongs to the thread that made that first call.
ProgressDispatcher *ProgressDispatcher::instance()
{
    // Deliberately never destroyed: views may still hold connections at process exit.
    static ProgressDispatcher *dispatcher = new ProgressDispatcher;
    return dispatcher;
}

ProgressDispatcher::ProgressDispatcher(QObject *parent)
    : QObject(parent)
{
}

ProgressDispatcher::~ProgressDispatcher() = default;

void ProgressDispatcher::setProgressInfo(const QString &folder, const ProgressInfo &progress)
{
    if (folder.isEmpty())
        return;
    // ProgressInfo is a QObject and cannot be copied, so receivers get a reference to the live
    // object. They should read what they need during the call, since the numbers go on changing
    // afterwards.
    Q_EMIT progressInfo(folder, progress);
}

} // namespace SKV
