// SPDX-License-Identifier: GPL-2.0-or-later
// The log window, toggled by the tray controller and kept until shutdown.
// For now an empty window: the log view is not built yet.
#pragma once

#include <QDialog>

namespace SKV {

class LogBrowser : public QDialog
{
    Q_OBJECT
public:
    explicit LogBrowser(QWidget *parent = nullptr);
};

} // namespace SKV
