// SPDX-License-Identifier: GPL-2.0-or-later
#include "skarveladvancedsetuppage.h"

#include "skarvelwizard.h"

namespace SKV {

SkarvelAdvancedSetupPage::SkarvelAdvancedSetupPage(SkarvelWizard *wizard)
    : QWizardPage(wizard)
    , _skarvelWizard(wizard)
{
}

int SkarvelAdvancedSetupPage::nextId() const
{
    return -1;
}

void SkarvelAdvancedSetupPage::directoriesCreated()
{
}

void SkarvelAdvancedSetupPage::setRemoteFolder(const QString &remoteFolder)
{
    if (!remoteFolder.isEmpty())
        _remoteFolder = remoteFolder;
}

QString SkarvelAdvancedSetupPage::localFolder() const
{
    return _skarvelWizard->property("localFolder").toString();
}

QStringList SkarvelAdvancedSetupPage::selectiveSyncBlacklist() const
{
    return {};
}

bool SkarvelAdvancedSetupPage::useVirtualFileSync() const
{
    return false;
}

bool SkarvelAdvancedSetupPage::isConfirmBigFolderChecked() const
{
    return false;
}

void SkarvelAdvancedSetupPage::setErrorString(const QString &err)
{
    Q_UNUSED(err)
}

void SkarvelAdvancedSetupPage::slotStyleChanged()
{
}

} // namespace SKV
