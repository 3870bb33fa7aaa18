// SPDX-License-Identifier: GPL-2.0-or-later
// Page 0 of the add-folder wizard: the local folder, proposed free and checked against the
// existing sync folders as it is typed. The wizard owns the page.
#pragma once

#include "accountfwd.h"
#include "formatwarningswizardpage.h"

#include <QScopedPointer>
#include <QUrl>

class Ui_FolderWizardSourcePage;

namespace SKV {

class FolderWizardLocalPath : public FormatWarningsWizardPage
{
    Q_OBJECT
public:
    explicit FolderWizardLocalPath(const AccountPtr &account);
    ~FolderWizardLocalPath() override;

    bool isComplete() const override;
    void initializePage() override;
    void cleanupPage() override;

    void changeStyle();

protected:
    void changeEvent(QEvent *event) override;

protected Q_SLOTS:
    void slotChooseLocalFolder();

private:
    // The account's URL with its user, as the folder manager's path checks want it.
    QUrl serverUrl() const;

    QScopedPointer<Ui_FolderWizardSourcePage> _ui;
    AccountPtr _account;
};

} // namespace SKV
