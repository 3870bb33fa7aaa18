// SPDX-License-Identifier: GPL-2.0-or-later
// Page 2 of the add-folder wizard: what to sync of the chosen server folder, as a selective-sync
// tree, or virtual files instead where a plug-in offers them. "Add Sync Connection" hands the
// answer to the wizard's "selectiveSyncBlackList" and "useVirtualFiles".
#pragma once

#include "accountfwd.h"

#include <QWizardPage>

class QCheckBox;

namespace SKV {

class SelectiveSyncWidget;

class FolderWizardSelectiveSync : public QWizardPage
{
    Q_OBJECT
public:
    explicit FolderWizardSelectiveSync(const AccountPtr &account);

    bool validatePage() override;
    void initializePage() override;
    void cleanupPage() override;

private Q_SLOTS:
    void virtualFilesCheckboxClicked();

private:
    // The target path without its leading "/", and the name the tree's root shows for it.
    QString targetPath() const;
    QString rootName() const;
    QString virtualFilesText() const;

    SelectiveSyncWidget *_selectiveSync;
    QCheckBox *_virtualFilesCheckBox = nullptr;
};

} // namespace SKV
