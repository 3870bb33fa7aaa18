// SPDX-License-Identifier: GPL-2.0-or-later
// The settings window, opened by the tray controller; it deletes itself when closed.
// For now an empty window: its pages are not built yet.
#pragma once

#include <QDialog>

namespace SKV {

class skarvelGui;

class SettingsDialog : public QDialog
{
    Q_OBJECT
public:
    explicit SettingsDialog(skarvelGui *gui, QWidget *parent = nullptr);

Q_SIGNALS:
    void activated();

protected:
    bool event(QEvent *e) override;
};

} // namespace SKV
