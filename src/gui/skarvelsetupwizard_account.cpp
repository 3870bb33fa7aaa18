// SPDX-License-Identifier: GPL-2.0-or-later
// The second half of the set-up driver: credentials check and account creation.
#include "skarvelsetupwizard.h"

#include "skarvelwizard.h"

#include <QNetworkReply>

namespace SKV {

void SkarvelSetupWizard::slotConnectToSKUrl(const QString &url)
{
    Q_UNUSED(url)
}

void SkarvelSetupWizard::testSkarvelConnect()
{
}

void SkarvelSetupWizard::slotAuthError()
{
}

void SkarvelSetupWizard::slotCreateLocalAndRemoteFolders(const QString &localFolder, const QString &remoteFolder)
{
    Q_UNUSED(localFolder)
    Q_UNUSED(remoteFolder)
}

void SkarvelSetupWizard::slotRemoteFolderExists(QNetworkReply *reply)
{
    Q_UNUSED(reply)
}

void SkarvelSetupWizard::createRemoteFolder()
{
}

void SkarvelSetupWizard::slotCreateRemoteFolderFinished(QNetworkReply *reply)
{
    Q_UNUSED(reply)
}

void SkarvelSetupWizard::finalizeSetup(bool success)
{
    Q_UNUSED(success)
}

bool SkarvelSetupWizard::ensureStartFromScratch(const QString &localFolder)
{
    Q_UNUSED(localFolder)
    return false;
}

void SkarvelSetupWizard::slotAssistantFinished(int result)
{
    Q_UNUSED(result)
}

void SkarvelSetupWizard::slotSkipFolderConfiguration()
{
}

AccountState *SkarvelSetupWizard::applyAccountChanges()
{
    return nullptr;
}

} // namespace SKV
