// SPDX-License-Identifier: GPL-2.0-or-later
#include "foldercreationdialog.h"
#include "ui_foldercreationdialog.h"

#include "userprompt.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>

namespace SKV {

// Proposes an unused folder name, checks the text as it changes and creates the folder on
// acceptance. Typing only shows or hides the inline error, while accept() looks at the disk again,
// as a folder may have appeared since the last change. An error found before creation leaves the
// dialog open for another try; a failed mkdir closes it as rejected.
Q_LOGGING_CATEGORY(lcFolderCreationDialog, "corvane.gui.foldercreationdialog", QtInfoMsg)

namespace {

// QFileInfo follows symbolic links, so a link to a directory counts as a folder too.
bool isFolder(const QString &path)
{
    return QFileInfo(path).isDir();
}

} // namespace

FolderCreationDialog::FolderCreationDialog(const QString &destination, QWidget *parent)
    : QDialog(parent)
    , _ui(new Ui::FolderCreationDialog)
    , _destination(destination)
{
    _ui->setupUi(this);
    _ui->labelErrorMessage->setVisible(false);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    connect(_ui->newFolderNameEdit, &QLineEdit::textChanged, this, &FolderCreationDialog::slotNewFolderNameEditTextEdited);

    const QString baseName = tr("New folder");
    QString proposal = baseName;
    // Numbering starts at 2: with "New folder" and "New folder (2)" present, the loop stops at
    // "New folder (3)".
    for (int number = 2; isFolder(_destination + QLatin1Char('/') + proposal); ++number)
        proposal = baseName + QStringLiteral(" (%1)").arg(number);

    _ui->newFolderNameEdit->setText(proposal);
    _ui->newFolderNameEdit->setFocus();
    _ui->newFolderNameEdit->selectAll();
}

FolderCreationDialog::~FolderCreationDialog()
{
    delete _ui;
}

void FolderCreationDialog::showError(const QString &text)
{
    _ui->labelErrorMessage->setText(text);
    _ui->labelErrorMessage->setVisible(true);
}

void FolderCreationDialog::slotNewFolderNameEditTextEdited()
{
    const QString name = _ui->newFolderNameEdit->text();
    // An empty name would make the path the destination itself, which exists, so it is let through
    // here to avoid an error while the user clears the field; accept() still refuses it.
    if (!name.isEmpty() && isFolder(_destination + QLatin1Char('/') + name))
        showError(tr("Folder already exists"));
    else
        _ui->labelErrorMessage->setVisible(false);
}

void FolderCreationDialog::accept()
{
    const QString name = _ui->newFolderNameEdit->text();
    const QString fullPath = _destination + QLatin1Char('/') + name;
    // An empty name, "." and ".." name existing folders.
    if (isFolder(fullPath)) {
        showError(tr("Folder already exists"));
        return;
    }
    // One path component only: nothing may be made outside the destination.
    if (name.contains(QLatin1Char('/')) || name.contains(QChar(0))) {
        showError(tr("Invalid folder name"));
        return;
    }

    if (QDir(_destination).mkdir(name)) {
        // Emitted before the dialog finishes, so directly connected receivers have the path by the
        // time accepted() arrives.
        Q_EMIT folderCreated(fullPath);
        QDialog::accept();
        return;
    }
    qCWarning(lcFolderCreationDialog) << "Could not create folder" << fullPath;
    UserPrompt::instance()->critical(QStringLiteral("folder-creation-error"), tr("Error"),
                                     tr("Could not create a folder! Check your write permissions."));
    // A failed creation is no success for whoever reads the result.
    QDialog::reject();
}

} // namespace SKV
