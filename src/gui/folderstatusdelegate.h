// SPDX-License-Identifier: GPL-2.0-or-later
// Paints the rows of an account page's folder list from the folder status model's roles: a
// sync folder as a tall row with status icon, name, details or progress bar, message boxes and
// an options button; the add-folder row as a push button. The account page owns it and uses its
// rectangles to hit-test clicks.
#pragma once

#include <QIcon>
#include <QPersistentModelIndex>
#include <QStyledItemDelegate>

class QFontMetrics;

namespace SKV {

class FolderStatusDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    FolderStatusDelegate();

    enum datarole {
        AliasRole = Qt::UserRole + 100,
        HeaderRole,
        LocalPathRole,
        RemotePathRole,
        ConflictMessagesRole,
        ErrorMessagesRole,
        InfoMessagesRole,
        PausedRole,
        StatusIconRole,
        ConnectedRole,
        OverallPercentRole,
        OverallStringRole,
        ItemStringRole,
        WarningCountRole,
        SyncRunningRole,
        SyncDateRole,
        AddButtonRole,
        SyncTextRole,
    };

    // The progress bar's height while a folder syncs.
    static constexpr int progressBarHeight = 7;
    static constexpr int warningBadgeSize = 16;
    static constexpr int messageBoxRadius = 4;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;

    static QString addFolderText();
    // Top margin, name line, gap, second line, gap, third line, bottom margin.
    static int rootFolderHeightWithoutErrors(const QFontMetrics &fm, const QFontMetrics &aliasFm);
    static QRect optionsButtonRect(QRect within, Qt::LayoutDirection direction);
    // widget: where the button is painted, for its font's resolution.
    static QRect addButtonRect(QRect within, Qt::LayoutDirection direction, const QWidget *widget = nullptr);
    // The area of the message boxes below a sync-folder row's top block.
    static QRect errorsListRect(QRect within);

public Q_SLOTS:
    void slotStyleChanged();

private:
    void customizeStyle();
    void paintAddButton(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const;
    void paintFolder(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const;
    void paintOptionsButton(QPainter *painter, const QStyleOptionViewItem &option) const;
    void paintCheckFrame(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const;

    QPersistentModelIndex _pressedIndex;
    QIcon _iconMore;
};

} // namespace SKV
