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

private:
    void updateWidgets();
    void updateButtonState();

    QString _baseFilename;
    QScopedPointer<Ui::ConflictDialog> _ui;
    ConflictSolver *_solver;
};

} // namespace SKV
