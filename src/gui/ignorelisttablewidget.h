// SPDX-License-Identifier: GPL-2.0-or-later
// A table of exclusion patterns ("Pattern" and "Allow Deletion") with Add, Remove and Remove all,
// read from and written to one pattern file. The ignore-list editor holds one for the user's
// list, the account page one for a folder's own list; the table writes only when asked.
#pragma once

#include <QStringList>
#include <QWidget>

namespace SKV {

class Ui_IgnoreListTableWidget;

class IgnoreListTableWidget : public QWidget
{
    Q_OBJECT
public:
    // Fixed rows that the ignore-list editor shows above the user's patterns.
    static constexpr int readOnlyRows = 3;

    explicit IgnoreListTableWidget(QWidget *parent = nullptr);
    ~IgnoreListTableWidget() override;

    // Appends the file's patterns, keeping its comment lines for the write; a missing or
    // unreadable file adds nothing.
    void readIgnoreFile(const QString &file, bool readOnly = false);
    // The index of the new row. Read-only rows are greyed and never written.
    int addPattern(const QString &pattern, bool deletable, bool readOnly);

public Q_SLOTS:
    void slotRemoveAllItems();
    // Replaces the file with the editable rows; a failed write keeps the old file and is shown.
    // Every folder then reads the server tree and its local folder again and is scheduled,
    // whatever the outcome.
    bool slotWriteIgnoreFile(const QString &file);

private Q_SLOTS:
    void slotItemSelectionChanged();
    void slotRemoveCurrentItem();
    void slotAddPattern();

private:
    QByteArray fileContents() const;
    bool hasEditableRow() const;
    void updateRemoveAllButton();
    // The comments above a removed pattern stay for the next one (or the end of the file).
    void keepCommentsOfRow(int row);

    Ui_IgnoreListTableWidget *_ui;
    // Comment and empty lines after the last pattern of the file read.
    QStringList _trailingComments;
};

} // namespace SKV
