// SPDX-License-Identifier: GPL-2.0-or-later
// Placeholder for the setup wizard's advanced setup page (id 6) until the real page is built.
#pragma once

#include <QStringList>
#include <QWizardPage>

namespace SKV {

class SkarvelWizard;

class SkarvelAdvancedSetupPage : public QWizardPage
{
    Q_OBJECT
public:
    explicit SkarvelAdvancedSetupPage(SkarvelWizard *wizard);

    int nextId() const override;

    void directoriesCreated();
    void setRemoteFolder(const QString &remoteFolder);
    QString localFolder() const;
    QStringList selectiveSyncBlacklist() const;
    bool useVirtualFileSync() const;
    bool isConfirmBigFolderChecked() const;

Q_SIGNALS:
    void createLocalAndRemoteFolders(const QString &localFolder, const QString &remoteFolder);

public Q_SLOTS:
    void setErrorString(const QString &err);
    void slotStyleChanged();

private:
    SkarvelWizard *_skarvelWizard;
    QString _remoteFolder;
};

} // namespace SKV
