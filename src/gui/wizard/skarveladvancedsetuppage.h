// SPDX-License-Identifier: GPL-2.0-or-later
// The last page of the account setup wizard: shows whom and where the account connects to,
// proposes and checks the local folder, and lets the user sync everything, choose folders or
// use virtual files. "Connect" hands local and remote folder to the set-up driver, which
// answers through directoriesCreated or setErrorString. The wizard owns the page.
#pragma once

#include <QStringList>
#include <QVariantMap>
#include <QWizardPage>

#include <memory>

class QProgressIndicator;
class QRadioButton;
class QUrl;

namespace SKV {

class ElidedLabel;
class SkarvelWizard;
class Ui_SkarvelAdvancedSetupPage;

class SkarvelAdvancedSetupPage : public QWizardPage
{
    Q_OBJECT
public:
    explicit SkarvelAdvancedSetupPage(SkarvelWizard *wizard);
    ~SkarvelAdvancedSetupPage() override;

    void initializePage() override;
    bool validatePage() override;
    bool isComplete() const override;
    int nextId() const override;

    QString localFolder() const;
    QStringList selectiveSyncBlacklist() const;
    bool useVirtualFileSync() const;
    bool isConfirmBigFolderChecked() const;

    // The driver created both folders; the next "Connect" finishes the wizard.
    void directoriesCreated();
    // An empty folder keeps the one set before.
    void setRemoteFolder(const QString &remoteFolder);

Q_SIGNALS:
    void createLocalAndRemoteFolders(const QString &localFolder, const QString &remoteFolder);

public Q_SLOTS:
    // Shows the driver's error (an empty one hides the line) and makes the page usable again.
    void setErrorString(const QString &err);
    void slotStyleChanged();

private Q_SLOTS:
    void slotSelectFolder();
    void slotSyncEverythingClicked();
    void slotSelectiveSyncClicked();
    void slotVirtualFileSyncClicked();
    void slotQuotaRetrieved(const QVariantMap &result);

private:
    void setupCustomization();
    void setupResoultionWidget();
    void updateStatus();
    // The page's own error (folder or free space), shown when the driver has none.
    void setLocalError(const QString &err);
    void showError();
    void setResolutionGuiVisible(bool value);
    void startSpinner();
    void stopSpinner();
    QUrl serverUrl() const;
    qint64 availableLocalSpace() const;
    QString checkLocalSpace(qint64 remoteSize) const;
    // The bytes the chosen way of syncing needs locally; -1 when nothing is required.
    qint64 requiredLocalSpace() const;
    void refreshVirtualFilesAvailibility(const QString &path);
    void setServerAddressLabelUrl(const QUrl &url);
    void fetchUserAvatar();
    void setUserInformation();
    void setRadioChecked(QRadioButton *radio);
    void customizeStyle();
    void styleSyncLogo();
    void styleLocalFolderLabel();

    std::unique_ptr<Ui_SkarvelAdvancedSetupPage> _ui;
    QProgressIndicator *_progressIndi;
    QString _remoteFolder;
    QString _driverError;
    QString _localError;
    QStringList _selectiveSyncBlacklist;
    qint64 _rSize = -1;
    bool _checking = false;
    bool _created = false;
    bool _localFolderValid = false;
    ElidedLabel *_localFolderLabel;
    SkarvelWizard *_skarvelWizard;
};

} // namespace SKV
