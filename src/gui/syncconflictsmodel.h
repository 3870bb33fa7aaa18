// SPDX-License-Identifier: GPL-2.0-or-later
// The rows of the resolve-conflicts dialog: one per conflict activity, with both versions' names,
// sizes, dates and previews and the user's choice of what to keep. Settles the chosen rows on
// disk through the conflict solver. The dialog's QML owns it.
#pragma once

#include "activity.h"
#include "conflictsolver.h"

#include <QAbstractListModel>
#include <QUrl>
#include <QVector>

namespace SKV {

// Turns a list of conflict activities into rows on which the existing version, the conflicting one
// or both can be marked. The activities as given and the per-row display values sit in two
// separate lists; views read the rows by role, and a row's solution() puts it in the conflict
// solver's terms. Both sides of the choice share selectRow and selectAll, which take a Side naming
// the field, flag and signal to work on.
class SyncConflictsModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(SKV::ActivityList conflictActivities READ conflictActivities WRITE setConflictActivities NOTIFY conflictActivitiesChanged)
    Q_PROPERTY(bool allExistingsSelected READ allExistingsSelected NOTIFY allExistingsSelectedChanged)
    Q_PROPERTY(bool allConflictingSelected READ allConflictingSelected NOTIFY allConflictingSelectedChanged)

public:
    // Numbering starts at Qt::UserRole to stay clear of the built-in roles and follows the order
    // here, so ConflictSelected is UserRole + 6.
    enum SyncConflictRoles {
        ExistingFileName = Qt::UserRole,
        ExistingSize,
        ConflictSize,
        ExistingDate,
        ConflictDate,
        ExistingSelected,
        ConflictSelected,
        ExistingPreviewUrl,
        ConflictPreviewUrl,
    };
    Q_ENUM(SyncConflictRoles)

    struct ConflictInfo
    {
        QString existingFileName;
        QString existingSize;
        QString conflictSize;
        QString existingDate;
        QString conflictDate;
        QUrl existingPreviewUrl;
        QUrl conflictPreviewUrl;
        bool existingSelected = false;
        bool conflictSelected = false;
        QString existingFilePath;
        QString conflictingFilePath;

        // A row counts as decided once at least one side is marked. Both flags start false, so a
        // fresh row is not valid; marking both is valid too.
        bool isValid() const { return existingSelected || conflictSelected; }
        ConflictSolver::Solution solution() const;
    };

    explicit SyncConflictsModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QHash<int, QByteArray> roleNames() const override;

    ActivityList conflictActivities() const { return _data; }
    bool allExistingsSelected() const { return _allExistingsSelected; }
    bool allConflictingSelected() const { return _allConflictingSelected; }

public Q_SLOTS:
    void setConflictActivities(SKV::ActivityList conflicts);
    void selectAllExisting(bool selected);
    void selectAllConflicting(bool selected);
    void applySolution();

Q_SIGNALS:
    void conflictActivitiesChanged();
    void allExistingsSelectedChanged();
    void allConflictingSelectedChanged();

private:
    void updateConflictsData();
    ConflictInfo conflictInfo(const Activity &activity) const;
    // One side of the choice: the row field, its "all" flag and that flag's signal.
    struct Side
    {
        // Pointers to members hold no object, so they are applied to a row or a model, as in
        // row.*side.selected.
        bool ConflictInfo::*selected;
        bool SyncConflictsModel::*allSelected;
        void (SyncConflictsModel::*allSelectedChanged)();
        int role;
    };
    static const Side existingSide;
    static const Side conflictSide;
    void selectRow(const Side &side, const QModelIndex &index, bool selected);
    void selectAll(const Side &side, bool selected);

    ActivityList _data;
    QVector<ConflictInfo> _conflictData;
    // The getters return these two flags as stored, so they must be updated whenever a change of
    // rows or choices affects them, or QML reads a stale value.
    bool _allExistingsSelected = false;
    bool _allConflictingSelected = false;
};

} // namespace SKV
