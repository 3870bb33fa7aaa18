// SPDX-License-Identifier: GPL-2.0-or-later
// The "Ignored Files Editor": the user's global exclusion list with three fixed rows for the
// journal names, the "Sync hidden files" switch and a way back to the system's list. Edits a
// copy; OK writes the list and applies the switch to every folder. The general page opens one.
#pragma once

#include <QDialog>

class QAbstractButton;

namespace SKV {

class Ui_IgnoreListEditor;

class IgnoreListEditor : public QDialog
{
    Q_OBJECT
public:
    explicit IgnoreListEditor(QWidget *parent = nullptr);
    ~IgnoreListEditor() override;

    // True when "Sync hidden files" is not checked.
    bool ignoreHiddenFiles() const;

private Q_SLOTS:
    void slotRestoreDefaults(QAbstractButton *button);

private:
    void setupTableReadOnlyItems();

    Ui_IgnoreListEditor *_ui;
};

} // namespace SKV
