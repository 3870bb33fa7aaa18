// SPDX-License-Identifier: GPL-2.0-or-later
#include "syncconflictsmodel.h"

#include "folder.h"
#include "folderman.h"
#include "utility.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>

namespace SKV {

// Presents sync conflicts as rows with two selection flags, one for the existing file and one for
// the conflicting one, and hands the outcome to a solver. setConflictActivities takes the list and
// has conflictInfo turn an activity into display strings, preview URLs and paths with the help of
// the folder's journal. Selections arrive through setData for one row, or through
// selectAllExisting and selectAllConflicting for the whole list; both routes also maintain a
// list-wide flag per side. applySolution runs a ConflictSolver on the rows that have both paths.
Q_LOGGING_CATEGORY(lcSyncConflictsModel, "corvane.syncconflictsmodel", QtInfoMsg)

namespace {
// QML resolves such a URL through the image provider registered under the name after the scheme.
// The absolute path is appended directly, so /home/a.txt gives an address ending in
// :/fileicon/home/a.txt.
const QString previewPrefix = QStringLiteral("image://tray-image-provider/:/fileicon");
} // namespace

// Ties together what belongs to one side: the row's flag, the list-wide flag, its change signal
// and the role. selectRow and selectAll reach them through member pointers, so their logic exists
// once; mixing the sides here would change one and announce the other.
const SyncConflictsModel::Side SyncConflictsModel::existingSide = {&ConflictInfo::existingSelected,
    &SyncConflictsModel::_allExistingsSelected, &SyncConflictsModel::allExistingsSelectedChanged, ExistingSelected};
const SyncConflictsModel::Side SyncConflictsModel::conflictSide = {&ConflictInfo::conflictSelected,
    &SyncConflictsModel::_allConflictingSelected, &SyncConflictsModel::allConflictingSelectedChanged, ConflictSelected};

ConflictSolver::Solution SyncConflictsModel::ConflictInfo::solution() const
{
    if (existingSelected && conflictSelected)
        return ConflictSolver::KeepBothVersions;
    if (conflictSelected)
        return ConflictSolver::KeepRemoteVersion;
    return ConflictSolver::KeepLocalVersion;
}

SyncConflictsModel::SyncConflictsModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

int SyncConflictsModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat, so a row has no children to report.
    if (parent.isValid())
        return 0;
    return _data.size();
}

QVariant SyncConflictsModel::data(const QModelIndex &index, int role) const
{
    // The bound comes from _conflictData, the list read here, not from _data behind rowCount.
    // Their lengths can differ for a moment, while setConflictActivities announces a new list
    // before the rows are rebuilt.
    if (!index.isValid() || index.parent().isValid() || index.row() >= _conflictData.size())
        return {};
    const ConflictInfo &info = _conflictData.at(index.row());
    // Roles outside the enumeration, such as Qt::DisplayRole, match no case and end in the empty
    // variant below.
    switch (static_cast<SyncConflictRoles>(role)) {
    case ExistingFileName:
        return info.existingFileName;
    case ExistingSize:
        return info.existingSize;
    case ConflictSize:
        return info.conflictSize;
    case ExistingDate:
        return info.existingDate;
    case ConflictDate:
        return info.conflictDate;
    case ExistingSelected:
        return info.existingSelected;
    case ConflictSelected:
        return info.conflictSelected;
    case ExistingPreviewUrl:
        return info.existingPreviewUrl;
    case ConflictPreviewUrl:
        return info.conflictPreviewUrl;
    }
    return {};
}

bool SyncConflictsModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || index.parent().isValid() || index.row() >= _conflictData.size())
        return false;
    // Just the two selections can be changed; names, sizes and the other roles are refused with
    // false.
    if (role == ExistingSelected) {
        selectRow(existingSide, index, value.toBool());
        return true;
    }
    if (role == ConflictSelected) {
        selectRow(conflictSide, index, value.toBool());
        return true;
    }
    return false;
}

Qt::ItemFlags SyncConflictsModel::flags(const QModelIndex &index) const
{
    if (!index.parent().isValid())
        return Qt::ItemIsSelectable | Qt::ItemIsEditable;
    return QAbstractListModel::flags(index);
}

QHash<int, QByteArray> SyncConflictsModel::roleNames() const
{
    // Keeps Qt's default names and adds the model's own. QML delegates refer to these strings, so
    // renaming one means changing it there as well.
    QHash<int, QByteArray> roles = QAbstractListModel::roleNames();
    roles.insert(ExistingFileName, "existingFileName");
    roles.insert(ExistingSize, "existingSize");
    roles.insert(ConflictSize, "conflictSize");
    roles.insert(ExistingDate, "existingDate");
    roles.insert(ConflictDate, "conflictDate");
    roles.insert(ExistingSelected, "existingSelected");
    roles.insert(ConflictSelected, "conflictSelected");
    roles.insert(ExistingPreviewUrl, "existingPreviewUrl");
    roles.insert(ConflictPreviewUrl, "conflictPreviewUrl");
    return roles;
}

void SyncConflictsModel::setConflictActivities(ActivityList conflicts)
{
    // Returning on an unchanged list also preserves the selections: conflictInfo starts from a
    // fresh record, so a rebuild would drop them.
    if (_data == conflicts)
        return;
    // The reset brackets the replacement of both lists, so that views read the rows again once
    // _conflictData fits _data.
    beginResetModel();
    _data = conflicts;
    Q_EMIT conflictActivitiesChanged();
    updateConflictsData();
    endResetModel();
}

void SyncConflictsModel::updateConflictsData()
{
    _conflictData.clear();
    _conflictData.reserve(_data.size());
    // Appends a row for every activity, an empty one where conflictInfo fails, so that row n here
    // belongs to activity n of _data.
    for (const Activity &activity : qAsConst(_data))
        _conflictData.append(conflictInfo(activity));
}

// Sizes and dates are a snapshot and do not follow later changes on disk. A failed lookup yields a
// default record, which still counts as a row but has empty paths, so applySolution skips it.
SyncConflictsModel::ConflictInfo SyncConflictsModel::conflictInfo(const Activity &activity) const
{
    Folder *folder = FolderMan::instance() ? FolderMan::instance()->folder(activity.folder) : nullptr;
    if (!folder) {
        qCWarning(lcSyncConflictsModel) << "no Folder instance for" << activity.folder;
        return {};
    }
    // The activity names the conflict file relative to the folder; the journal supplies the file
    // it belongs to. An empty name skips the lookup and fails in the check below.
    const QString existingRelative = activity.file.isEmpty()
        ? QString()
        : QString::fromUtf8(folder->journalDb()->conflictFileBaseName(activity.file.toUtf8()));
    // Without both names there is nothing the solver could safely touch.
    if (existingRelative.isEmpty()) {
        qCWarning(lcSyncConflictsModel) << "no base file for the conflict" << activity.file << "in" << activity.folder;
        return {};
    }
    const QDir root(folder->path());
    const QFileInfo existing(root.filePath(existingRelative));
    const QFileInfo conflicting(root.filePath(activity.file));

    ConflictInfo info;
    info.existingFileName = existing.fileName();
    // A file that has vanished does not fail here: Qt reports size 0 and an invalid date, whose
    // text is empty.
    info.existingSize = Utility::octetsToString(existing.size());
    info.conflictSize = Utility::octetsToString(conflicting.size());
    info.existingDate = existing.lastModified().toString();
    info.conflictDate = conflicting.lastModified().toString();
    info.existingPreviewUrl = QUrl(previewPrefix + existing.absoluteFilePath());
    info.conflictPreviewUrl = QUrl(previewPrefix + conflicting.absoluteFilePath());
    info.existingFilePath = existing.absoluteFilePath();
    info.conflictingFilePath = conflicting.absoluteFilePath();
    return info;
}

void SyncConflictsModel::selectRow(const Side &side, const QModelIndex &index, bool selected)
{
    // The access is unchecked: the index must be in range, as setData ensures. The flag is written
    // before dataChanged because views read it back in response.
    _conflictData[index.row()].*side.selected = selected;
    Q_EMIT dataChanged(index, index, {side.role});

    // Unticking one row settles the list-wide flag at once, while ticking needs a look at the
    // others. With two of three rows ticked, ticking the third raises the flag; unticking one
    // lowers it again.
    bool &allSelected = this->*side.allSelected;
    if (!selected && allSelected) {
        allSelected = false;
        Q_EMIT(this->*side.allSelectedChanged)();
    } else if (selected && !allSelected) {
        const bool every = std::all_of(_conflictData.cbegin(), _conflictData.cend(),
                                       [&side](const ConflictInfo &info) { return info.*side.selected; });
        if (every) {
            allSelected = true;
            Q_EMIT(this->*side.allSelectedChanged)();
        }
    }
}

void SyncConflictsModel::selectAll(const Side &side, bool selected)
{
    for (ConflictInfo &info : _conflictData)
        info.*side.selected = selected;
    // On an empty list the last row would be -1, so no signal is sent. Otherwise one signal spans
    // the list: rows 0 to 3 for four conflicts.
    if (!_conflictData.isEmpty())
        Q_EMIT dataChanged(index(0), index(_conflictData.size() - 1), {side.role});

    bool &allSelected = this->*side.allSelected;
    // The flag follows the request even for an empty list; its signal goes out when the value
    // flips.
    if (allSelected != selected) {
        allSelected = selected;
        Q_EMIT(this->*side.allSelectedChanged)();
    }
}

void SyncConflictsModel::selectAllExisting(bool selected)
{
    selectAll(existingSide, selected);
}

void SyncConflictsModel::selectAllConflicting(bool selected)
{
    selectAll(conflictSide, selected);
}

void SyncConflictsModel::applySolution()
{
    // The solver's questions run an event loop that may hand the model a new list meanwhile.
    const QVector<ConflictInfo> rows = _conflictData;
    for (const ConflictInfo &info : rows) {
        if (!info.isValid() || info.existingFilePath.isEmpty() || info.conflictingFilePath.isEmpty())
            continue;
        qCInfo(lcSyncConflictsModel) << info.existingFilePath << info.conflictingFilePath << info.solution();
        // A new solver for each row, so that no file name is carried over from the row before.
        ConflictSolver solver;
        solver.setLocalVersionFilename(info.conflictingFilePath);
        solver.setRemoteVersionFilename(info.existingFilePath);
        solver.exec(info.solution());
    }
}

} // namespace SKV
