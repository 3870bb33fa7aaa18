// SPDX-License-Identifier: GPL-2.0-or-later
// The "Log Output" window: switches debug logging to the private temporary log folder, says where
// the program logs now and opens that folder. The tray controller creates it on first use and
// toggles it; closing only hides it.
#pragma once

#include <QDialog>

class QLabel;

namespace SKV {

class LogBrowser : public QDialog
{
    Q_OBJECT
public:
    explicit LogBrowser(QWidget *parent = nullptr);

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

protected Q_SLOTS:
    void togglePermanentLogging(bool enabled);

private:
    void openLogFolder();
    void updateCurrentLog();
    QString currentLogFolder() const;

    QLabel *_currentLogLabel = nullptr;
};

} // namespace SKV
