// SPDX-License-Identifier: GPL-2.0-or-later
#include "ignorelisteditor.h"
#include "ui_ignorelisteditor.h"

#include "configfile.h"
#include "folderman.h"

#include <QPushButton>

#include <array>

namespace SKV {

namespace {

// Journal database names: never synced, whatever the user's list says.
constexpr std::array<const char *, IgnoreListTableWidget::readOnlyRows> journalPatterns = {
    ".fswalk_journal.db*",
    "._sync_*.db*",
    ".sync_*.db*",
};

} // namespace

// Fills the table in display order: added rows land at the end, so the fixed journal rows go in
// before the user's list is read.
IgnoreListEditor::IgnoreListEditor(QWidget *parent)
    : QDialog(parent)
    , _ui(new Ui_IgnoreListEditor)
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    _ui->setupUi(this);

    setupTableReadOnlyItems();
    const QString userList = ConfigFile().excludeFile(ConfigFile::UserScope);
    _ui->ignoreTableWidget->readIgnoreFile(userList);

    // Runs when the dialog is accepted; rejecting it leaves the file as it was. The path is
    // captured by value, so the list goes back to the file it was read from.
    connect(this, &QDialog::accepted, this, [this, userList] {
        _ui->ignoreTableWidget->slotWriteIgnoreFile(userList);
        if (FolderMan *folderMan = FolderMan::instance())
            folderMan->setIgnoreHiddenFiles(ignoreHiddenFiles());
    });
    connect(_ui->buttonBox, &QDialogButtonBox::clicked, this, &IgnoreListEditor::slotRestoreDefaults);

    const FolderMan *folderMan = FolderMan::instance();
    // The box shows the opposite of the stored setting; without a FolderMan it starts checked.
    _ui->syncHiddenFilesCheckBox->setChecked(!(folderMan && folderMan->ignoreHiddenFiles()));
}

IgnoreListEditor::~IgnoreListEditor()
{
    delete _ui;
}

bool IgnoreListEditor::ignoreHiddenFiles() const
{
    return !_ui->syncHiddenFilesCheckBox->isChecked();
}

void IgnoreListEditor::setupTableReadOnlyItems()
{
    for (const char *pattern : journalPatterns)
        _ui->ignoreTableWidget->addPattern(QLatin1String(pattern), false, true);
}

void IgnoreListEditor::slotRestoreDefaults(QAbstractButton *button)
{
    // clicked is emitted for whichever button of the box is pressed, so other roles are turned
    // away here.
    if (_ui->buttonBox->buttonRole(button) != QDialogButtonBox::ResetRole)
        return;

    // Clearing takes the fixed rows too, so they are put back before the system list is appended
    // below them. The file on disk changes only once the dialog is accepted.
    _ui->ignoreTableWidget->slotRemoveAllItems();
    setupTableReadOnlyItems();
    _ui->ignoreTableWidget->readIgnoreFile(ConfigFile().excludeFile(ConfigFile::SystemScope));
}

} // namespace SKV
