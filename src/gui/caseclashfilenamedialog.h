// SPDX-License-Identifier: GPL-2.0-or-later
// Settles a case clash: the server holds two files whose names differ only in letter case and
// a sync run kept the second one locally as a case-clash copy. The dialog shows both, takes a
// new name for the clashing file and has its solver rename it on the server and drop the copy.
#pragma once

#include "accountfwd.h"
#include "filenamecheck.h"
#include "caseclashconflictsolver.h"

#include <QDialog>
#include <QLoggingCategory>
#include <QScopedPointer>

namespace SKV {

Q_DECLARE_LOGGING_CATEGORY(lcCaseClashConflictFialog)

namespace Ui {
    class CaseClashFilenameDialog;
}

class Folder;

class CaseClashFilenameDialog : public QDialog
{
    Q_OBJECT

public:
    // filePath: where the clashing file should have been; conflictFilePath: its local copy.
    CaseClashFilenameDialog(AccountPtr account, Folder *folder, const QString &filePath,
                            const QString &conflictFilePath, QWidget *parent = nullptr);
    ~CaseClashFilenameDialog() override;

    void accept() override;

    // The existing file in filePath's folder whose name equals filePath's name but for letter
    // case; empty when there is none.
    static QString caseClashConflictFile(const QString &filePath);

Q_SIGNALS:
    // newServerPath: the folder's remote path joined with the new folder-relative name.
    void successfulRename(const QString &newServerPath);

private:
    void onAllowedToRenameChanged();
    void onFilenameLineEditTextChanged(const QString &text);
    QString currentName() const;

    QScopedPointer<Ui::CaseClashFilenameDialog> _ui;
    AccountPtr _account;
    Folder *_folder;
    QString _filePath;
    FolderRelativePath _relative;
    QString _newRelativeName;
    CaseClashConflictSolver _solver;
};

} // namespace SKV
