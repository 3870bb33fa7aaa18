// SPDX-License-Identifier: GPL-2.0-or-later
#include "folderwizardselectivesync.h"

#include "selectivesyncdialog.h"
#include "skarvelwizard.h"
#include "theme.h"
#include "vfs.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QVBoxLayout>
#include <QWizard>

namespace SKV {

// Asks what to sync of the chosen server folder, by check marks in a tree or by virtual files.
// initializePage() loads the tree from the wizard's "targetPath", which must be set by then, and
// validatePage() writes the answer back as wizard properties. The check box exists only if the
// theme offers it and some virtual files mode is available, so both methods test its pointer
// first.
FolderWizardSelectiveSync::FolderWizardSelectiveSync(const AccountPtr &account)
    : _selectiveSync(new SelectiveSyncWidget(account, this))
{
    auto layout = new QVBoxLayout(this);
    layout->addWidget(_selectiveSync);

    if (Theme::instance()->showVirtualFilesOption() && bestAvailableVfsMode() != Vfs::Off) {
        _virtualFilesCheckBox = new QCheckBox(virtualFilesText(), this);
        _virtualFilesCheckBox->setChecked(bestAvailableVfsMode() == Vfs::WindowsCfApi);
        // clicked is emitted for the user's clicks only, so setChecked() calls never raise the
        // question; stateChanged below reports changes made by code as well.
        connect(_virtualFilesCheckBox, &QCheckBox::clicked, this, &FolderWizardSelectiveSync::virtualFilesCheckboxClicked);
        connect(_virtualFilesCheckBox, &QCheckBox::stateChanged, this,
                [this](int state) { _selectiveSync->setEnabled(state == Qt::Unchecked); });
        layout->addWidget(_virtualFilesCheckBox);
    }
}

QString FolderWizardSelectiveSync::virtualFilesText() const
{
    const QString experimental = bestAvailableVfsMode() == Vfs::WindowsCfApi ? QString() : tr("(experimental)");
    return tr("Use virtual files instead of downloading content immediately %1").arg(experimental);
}

QString FolderWizardSelectiveSync::targetPath() const
{
    QString path = wizard()->property("targetPath").toString();
    if (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    return path;
}

QString FolderWizardSelectiveSync::rootName() const
{
    // "A/B" gives "B"; the account's root gives an empty name and is shown under the application's
    // name.
    const QString name = QFileInfo(targetPath()).fileName();
    return name.isEmpty() ? Theme::instance()->appName() : name;
}

void FolderWizardSelectiveSync::initializePage()
{
    // A black list of "/" covers the whole tree, so nothing is selected at first.
    const QStringList initialBlackList = Theme::instance()->wizardSelectiveSyncDefaultNothing()
        ? QStringList{QStringLiteral("/")}
        : QStringList();
    _selectiveSync->setFolderInfo(targetPath(), rootName(), initialBlackList);

    if (_virtualFilesCheckBox) {
        _virtualFilesCheckBox->setChecked(bestAvailableVfsMode() == Vfs::WindowsCfApi);
        _virtualFilesCheckBox->setEnabled(true);
        _virtualFilesCheckBox->setText(virtualFilesText());
        // Comes last, as it overrides the default state and the enabling above.
        if (Theme::instance()->enforceVirtualFilesSyncFolder()) {
            _virtualFilesCheckBox->setChecked(true);
            _virtualFilesCheckBox->setDisabled(true);
        }
    }
    QWizardPage::initializePage();
}

bool FolderWizardSelectiveSync::validatePage()
{
    const bool useVirtualFiles = _virtualFilesCheckBox && _virtualFilesCheckBox->isChecked();
    // An invalid QVariant removes the dynamic property, so no black list from an earlier pass
    // remains beside virtual files.
    wizard()->setProperty("selectiveSyncBlackList", useVirtualFiles ? QVariant() : QVariant(_selectiveSync->createBlackList()));
    wizard()->setProperty("useVirtualFiles", QVariant(useVirtualFiles));
    return true;
}

void FolderWizardSelectiveSync::cleanupPage()
{
    // Going back discards the check marks.
    _selectiveSync->setFolderInfo(wizard()->property("targetPath").toString(), rootName());
    QWizardPage::cleanupPage();
}

void FolderWizardSelectiveSync::virtualFilesCheckboxClicked()
{
    // Only switching on needs the user's consent.
    if (!_virtualFilesCheckBox->isChecked())
        return;
    SkarvelWizard::askExperimentalVirtualFilesFeature(this, [this](bool enable) {
        if (!enable)
            _virtualFilesCheckBox->setChecked(false);
    });
}

} // namespace SKV
