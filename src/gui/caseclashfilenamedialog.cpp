// SPDX-License-Identifier: GPL-2.0-or-later
#include "caseclashfilenamedialog.h"
#include "ui_caseclashfilenamedialog.h"

#include "filenamecheck.h"
#include "fileversionwidgets.h"
#include "folder.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QSysInfo>
#include <QUrl>

namespace SKV {

// Lets the user resolve a clash between file names that differ only in letter case by entering a
// new name. The constructor shows both files, connects the solver and starts its permission check;
// the name field stays disabled until onAllowedToRenameChanged() finds renaming allowed. From then
// on each edit is checked and switches the OK button. accept() hands the new name to the solver,
// and the dialog closes as accepted once the solver reports that it is done.
Q_LOGGING_CATEGORY(lcCaseClashConflictFialog, "corvane.sync.caseclash.dialog", QtInfoMsg)

CaseClashFilenameDialog::CaseClashFilenameDialog(AccountPtr account, Folder *folder, const QString &filePath,
                                                 const QString &conflictFilePath, QWidget *parent)
    : QDialog(parent)
    , _ui(new Ui::CaseClashFilenameDialog)
    , _account(std::move(account))
    , _folder(folder)
    , _filePath(filePath)
    , _relative(FolderRelativePath::of(filePath, folder->path()))
    , _solver(filePath, conflictFilePath, folder->remotePathTrailingSlash(), folder->path(), _account, folder->journalDb())
{
    _ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    prepareRenameButton(_ui->buttonBox);
    _ui->descriptionLabel->setText(
        tr("The file \"%1\" could not be synced because of a case clash conflict with an existing file on this system.")
            .arg(_relative.name));
    _ui->explanationLabel->setText(
        tr("%1 does not support equal file names with only letter casing differences.").arg(QSysInfo::prettyProductName()));
    _ui->filenameLineEdit->setText(currentName());

    const QString existingFile = caseClashConflictFile(_filePath);
    const FileVersionWidgets existing{_ui->localVersionFilename, _ui->localVersionMtime, _ui->localVersionSize,
                                      _ui->localVersionLink, _ui->localVersionButton};
    const FileVersionWidgets clashing{_ui->remoteVersionFilename, _ui->remoteVersionMtime, _ui->remoteVersionSize,
                                      _ui->remoteVersionLink, _ui->remoteVersionButton};
    existing.fill(existingFile, tr("Open existing file"));
    clashing.fill(conflictFilePath, tr("Open clashing file"));
    // Has to follow fill(): the label shows the name from _filePath, while the link and button
    // belong to the file at conflictFilePath.
    _ui->remoteVersionFilename->setText(currentName());
    qCDebug(lcCaseClashConflictFialog) << "existing file" << existingFile << "clashing copy" << conflictFilePath;
    adjustSize();

    connect(_ui->buttonBox, &QDialogButtonBox::accepted, this, &CaseClashFilenameDialog::accept);
    connect(_ui->buttonBox, &QDialogButtonBox::rejected, this, &CaseClashFilenameDialog::reject);
    // The path is captured by value because the click comes after the constructor's locals are
    // gone.
    connect(_ui->localVersionButton, &QToolButton::clicked, this,
            [existingFile] { QDesktopServices::openUrl(QUrl::fromLocalFile(existingFile)); });
    connect(_ui->remoteVersionButton, &QToolButton::clicked, this,
            [conflictFilePath] { QDesktopServices::openUrl(QUrl::fromLocalFile(conflictFilePath)); });
    // Connected after the field got its first text, so that setText() does not run the check.
    connect(_ui->filenameLineEdit, &QLineEdit::textChanged, this, &CaseClashFilenameDialog::onFilenameLineEditTextChanged);
    _ui->errorLabel->clear();
    _ui->filenameLineEdit->setEnabled(false);

    connect(&_solver, &CaseClashConflictSolver::errorStringChanged, this,
            [this] { _ui->errorLabel->setText(_solver.errorString()); });
    connect(&_solver, &CaseClashConflictSolver::allowedToRenameChanged, this, &CaseClashFilenameDialog::onAllowedToRenameChanged);
    // The dialog stays open after a failure. The next edit to a valid name turns OK on again, so
    // the user can retry.
    connect(&_solver, &CaseClashConflictSolver::failed, this,
            [this] { _ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(false); });
    // QDialog::accept() is named explicitly because this class's own accept() would start the
    // solver again.
    connect(&_solver, &CaseClashConflictSolver::done, this, [this] {
        Q_EMIT successfulRename(serverPathOf(_folder->remotePath(), _newRelativeName));
        QDialog::accept();
    });
    // Comes last so that all the solver's signals are connected before it can answer.
    _solver.checkIfAllowedToRename();
}

CaseClashFilenameDialog::~CaseClashFilenameDialog() = default;

QString CaseClashFilenameDialog::currentName() const
{
    return QFileInfo(_filePath).fileName();
}

// Returns an empty string when nothing clashes. For "Readme.txt" the entry "Readme.txt" itself is
// skipped and "README.TXT" is returned. The listing is unsorted, so with several candidates the
// first one listed wins. Hidden files count, folders do not.
QString CaseClashFilenameDialog::caseClashConflictFile(const QString &filePath)
{
    const QFileInfo info(filePath);
    const QString name = info.fileName();
    // Only the file's own folder can hold a name that clashes with it.
    const QFileInfoList entries = QDir(info.path()).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
    for (const QFileInfo &entry : entries) {
        qCDebug(lcCaseClashConflictFialog) << "looking at" << entry.filePath();
        if (entry.fileName() != name && entry.fileName().compare(name, Qt::CaseInsensitive) == 0)
            return entry.filePath();
    }
    return QString();
}

void CaseClashFilenameDialog::onAllowedToRenameChanged()
{
    // Clears what an earlier call added, so a repeated signal does not stack up buttons.
    removeNoRoleButtons(_ui->buttonBox);
    if (!_solver.allowedToRename()) {
        _ui->buttonBox->addButton(QDialogButtonBox::No);
        return;
    }
    _ui->filenameLineEdit->setEnabled(true);
    _ui->filenameLineEdit->selectAll();
    // OK stays off until the name is changed.
    onFilenameLineEditTextChanged(_ui->filenameLineEdit->text());
}

void CaseClashFilenameDialog::onFilenameLineEditTextChanged(const QString &text)
{
    // The text is judged against the current name. A blanks message takes precedence over one
    // about illegal characters, but OK depends on check.valid alone.
    const FilenameCheck check = FilenameCheck::of(text, currentName());
    _ui->errorLabel->clear();
    // The button only closes the dialog: the clash stays until the user renames a file.
    const bool blanks = !check.blanksError.isEmpty();
    resetUseInvalidNameButton(_ui->buttonBox, blanks);
    if (blanks)
        _ui->errorLabel->setText(check.blanksError);
    else if (!check.valid)
        _ui->errorLabel->setText(check.illegalCharactersError);
    _ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(check.valid);
}

void CaseClashFilenameDialog::accept()
{
    // Kept in a member because the handler of done needs it later for the server path. No
    // separator is inserted: the folder "docs/" and the text " b.txt " give "docs/b.txt".
    _newRelativeName = _relative.folder + _ui->filenameLineEdit->text().trimmed();
    _solver.solveConflict(_newRelativeName);
}

} // namespace SKV
