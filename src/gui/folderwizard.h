// SPDX-License-Identifier: GPL-2.0-or-later
// Adds a further folder sync connection to an account: the local folder, the server folder and
// what to sync of it. It creates nothing itself: after accepted the caller reads the field
// "sourceFolder" and the properties "targetPath", "selectiveSyncBlackList" and "useVirtualFiles".
#pragma once

#include "accountfwd.h"

#include <QWizard>

namespace SKV {

class FolderWizardLocalPath;
class FolderWizardRemotePath;
class FolderWizardSelectiveSync;

class FolderWizard : public QWizard
{
    Q_OBJECT
public:
    enum PageId {
        Page_Source,
        Page_Target,
        Page_SelectiveSync,
    };

    explicit FolderWizard(const AccountPtr &account, QWidget *parent = nullptr);

    bool eventFilter(QObject *watched, QEvent *event) override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    FolderWizardLocalPath *_folderWizardSourcePage;
    FolderWizardRemotePath *_folderWizardTargetPage = nullptr;
    FolderWizardSelectiveSync *_folderWizardSelectiveSyncPage;
};

} // namespace SKV
