// SPDX-License-Identifier: GPL-2.0-or-later
// Lets the user settle one sync conflict by comparing the conflict copy (local version) with
// the file under the base name (server version) and keeping one or both. The dialog owns its
// solver, which holds the two paths and changes the files.
#pragma once

#include <QDialog>
#include <QScopedPointer>

namespace SKV {

namespace Ui {
    class ConflictDialog;
}

class ConflictSolver;

class ConflictDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ConflictDialog(QWidget *parent = nullptr);
    ~ConflictDialog() override;

    QString baseFilename() const { return _baseFilename; }
    QString localVersionFilename() const;
    QString remoteVersionFilename() const;

public Q_SLOTS:
    void setBaseFilename(const QString &baseFilename);
    void setLocalVersionFilename(const QString &localVersionFilename);
    void setRemoteVersionFilename(const QString &remoteVersionFilename);

    void accept() override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    // The two versions stand side by side where the screen is wide enough, else one above the
    // other; the texts wrap to that width and the dialog is as tall as they need.
    void fitToScreen();
    void updateWidgets();
    void updateButtonState();

    QString _baseFilename;
    QScopedPointer<Ui::ConflictDialog> _ui;
    ConflictSolver *_solver;
};

} // namespace SKV
