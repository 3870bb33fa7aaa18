// SPDX-License-Identifier: GPL-2.0-or-later
#include "skarveladvancedsetuppage.h"

#include "account.h"
#include "avatarjob.h"
#include "configfile.h"
#include "creds/abstractcredentials.h"
#include "elidedlabel.h"
#include "folderdefinition.h"
#include "folderman.h"
#include "propfindjob.h"
#include "protocolconstants.h"
#include "qprogressindicator.h"
#include "selectivesyncdialog.h"
#include "skarvelwizard.h"
#include "ui_skarveladvancedsetuppage.h"
#include "theme.h"
#include "userprompt.h"
#include "utility.h"
#include "vfs.h"
#include "wizardcommon.h"

#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QStorageInfo>
#include <QTimer>

#include <memory>
#include <utility>

namespace SKV {

namespace {

// Runs the wizard's last page, where the user picks a local folder and how much to sync.
// initializePage() proposes a folder and keeps it in the wizard's "localFolder" property;
// updateStatus() judges that folder, its contents and the free space, and runs again when a folder
// is picked, the remote size arrives or the selective-sync dialog closes. Finishing takes two
// passes through validatePage(): the first asks for the folders to be created and refuses,
// directoriesCreated() records success, and the next pass lets the wizard end. _checking and
// _localFolderValid together decide whether the page counts as complete.
constexpr int avatarTimeoutMsec = 20000;

// A hidden widget normally gives up its place in the layout; with this flag its neighbours stay
// where they are.
void keepSpaceWhenHidden(QWidget *widget)
{
    QSizePolicy policy = widget->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    widget->setSizePolicy(policy);
}

QString virtualFilesText()
{
    // Only the WindowsCfApi mode goes without the marker; %1 is then replaced by nothing.
    const QString experimental = bestAvailableVfsMode() == Vfs::WindowsCfApi
        ? QString()
        : SkarvelAdvancedSetupPage::tr("(experimental)");
    return SkarvelAdvancedSetupPage::tr("Use &virtual files instead of downloading content immediately %1").arg(experimental);
}

// The folder itself or, when it does not exist yet, the nearest folder above it that does.
QString nearestExistingFolder(const QString &path)
{
    QString current = QDir::cleanPath(path);
    // With only "/data" present, "/data/a/b" steps to "/data/a" and then to "/data". A root is its
    // own parent, which ends the walk when not even that exists.
    while (!QFileInfo::exists(current)) {
        const QString parent = QFileInfo(current).absolutePath();
        if (parent == current)
            return QString();
        current = parent;
    }
    return current;
}

} // namespace

// Sets up what holds for the page's whole life. Whatever depends on the account, the chosen folder
// or the stored settings waits for initializePage().
SkarvelAdvancedSetupPage::SkarvelAdvancedSetupPage(SkarvelWizard *wizard)
    : QWizardPage(wizard)
    , _ui(std::make_unique<Ui_SkarvelAdvancedSetupPage>())
    , _progressIndi(new QProgressIndicator(this))
    , _localFolderLabel(new ElidedLabel(this))
    , _skarvelWizard(wizard)
{
    _ui->setupUi(this);
    setupResoultionWidget();

    _localFolderLabel->setElideMode(Qt::ElideMiddle);
    _localFolderLabel->setAlignment(Qt::AlignCenter);
    // Paths are shown literally: a folder named "<b>" must not be taken for markup. The labels
    // below get the same treatment for names and addresses.
    _localFolderLabel->setTextFormat(Qt::PlainText);
    _localFolderLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    _ui->locationsGridLayout->addWidget(_localFolderLabel, 1, 1);
    for (QLabel *label : { _ui->userNameLabel, _ui->serverAddressLabel, _ui->localFolderDescriptionLabel })
        label->setTextFormat(Qt::PlainText);

    // As a wizard field, the tick can be read through the wizard under this name without access to
    // the page's widgets.
    registerField(QStringLiteral("SKSyncFromScratch"), _ui->cbSyncFromScratch);

    keepSpaceWhenHidden(_progressIndi);
    _ui->resultLayout->addWidget(_progressIndi);
    stopSpinner();
    setupCustomization();

    connect(_ui->pbSelectLocalFolder, &QAbstractButton::clicked, this, &SkarvelAdvancedSetupPage::slotSelectFolder);
    connect(_ui->rSyncEverything, &QAbstractButton::clicked, this, &SkarvelAdvancedSetupPage::slotSyncEverythingClicked);
    connect(_ui->rSelectiveSync, &QAbstractButton::clicked, this, &SkarvelAdvancedSetupPage::slotSelectiveSyncClicked);
    connect(_ui->bSelectiveSync, &QAbstractButton::clicked, this, &SkarvelAdvancedSetupPage::slotSelectiveSyncClicked);
    connect(_ui->rVirtualFileSync, &QAbstractButton::clicked, this, &SkarvelAdvancedSetupPage::slotVirtualFileSyncClicked);
    // Listens to toggled, not clicked, because setRadioChecked() checks this radio from code once
    // the user has agreed. Exclusions left over from an earlier selective choice are dropped, as
    // they do not apply to virtual files.
    connect(_ui->rVirtualFileSync, &QAbstractButton::toggled, this, [this](bool checked) {
        if (!checked)
            return;
        _ui->lSelectiveSyncSizeLabel->clear();
        _selectiveSyncBlacklist.clear();
    });
    // The size and external-storage questions belong to "everything".
    for (QWidget *question : std::initializer_list<QWidget *> { _ui->confCheckBoxSize, _ui->confSpinBox,
                                                                _ui->confTraillingSizeLabel, _ui->confCheckBoxExternal })
        connect(_ui->rSyncEverything, &QAbstractButton::toggled, question, &QWidget::setEnabled);

    setButtonText(QWizard::FinishButton, tr("Connect"));

    const Theme *theme = Theme::instance();
    if (theme->enforceVirtualFilesSyncFolder()) {
        _ui->rSyncEverything->setDisabled(true);
        _ui->rSelectiveSync->setDisabled(true);
        _ui->bSelectiveSync->setDisabled(true);
    }

    const int iconSize = Theme::isHidpi() ? 128 : 64;
    _ui->lServerIcon->setPixmap(theme->applicationIcon().pixmap(iconSize));
    if (theme->wizardHideExternalStorageConfirmationCheckbox())
        _ui->confCheckBoxExternal->hide();
    if (theme->wizardHideFolderSizeLimitCheckbox()) {
        _ui->confCheckBoxSize->hide();
        _ui->confSpinBox->hide();
        _ui->confTraillingSizeLabel->hide();
    }

    _ui->rVirtualFileSync->setText(virtualFilesText());
}

SkarvelAdvancedSetupPage::~SkarvelAdvancedSetupPage() = default;

void SkarvelAdvancedSetupPage::setupCustomization()
{
    WizardCommon::setupTopAndBottomMedia(_ui->topLabel, _ui->bottomLabel);

    // The cast gives the list one element type; a braced list mixing ElidedLabel and QLabel
    // pointers would not compile in this loop.
    for (QLabel *hint : { static_cast<QLabel *>(_localFolderLabel), _ui->lFreeSpace, _ui->lSyncEverythingSizeLabel,
                          _ui->lSelectiveSyncSizeLabel, _ui->serverAddressLabel })
        WizardCommon::customizeHintLabel(hint);
}

// Showing and hiding the resolution choices must not move the rest of the page.
void SkarvelAdvancedSetupPage::setupResoultionWidget()
{
    for (int i = 0; i < _ui->resolutionWidgetLayout->count(); ++i) {
        // Spacers and nested layouts have no widget and yield null here.
        if (QWidget *widget = _ui->resolutionWidgetLayout->itemAt(i)->widget())
            keepSpaceWhenHidden(widget);
    }
}

// The order matters: the folder must be in the wizard's property before updateStatus() reads it
// from there. The remote size is only requested here; its answer runs updateStatus() a second
// time.
void SkarvelAdvancedSetupPage::initializePage()
{
    WizardCommon::initErrorLabel(_ui->errorLabel);

    if (!Theme::instance()->showVirtualFilesOption() || bestAvailableVfsMode() == Vfs::Off) {
        // This explicit hide is also what refreshVirtualFilesAvailibility() later tests to leave
        // the choice alone.
        _ui->rVirtualFileSync->hide();
        if (_ui->lVirtualFileSync) {
            // A layout taken out of its parent layout has no owner any more.
            _ui->wSyncStrategy->removeItem(_ui->lVirtualFileSync);
            delete std::exchange(_ui->lVirtualFileSync, nullptr);
        }
    }

    _checking = false;
    _ui->lSelectiveSyncSizeLabel->clear();
    _ui->lSyncEverythingSizeLabel->clear();

    const FolderMan *folderMan = FolderMan::instance();
    // Resolved as it will be stored ("~" and relative paths), so the checks see that folder.
    QString goodLocalFolder = folderMan->findGoodPathForNewSyncFolder(FolderDefinition::resolveLocalPath(localFolder()), serverUrl(),
                                                                      FolderMan::NewPathOnly);
    // A configured folder wins over the proposal above and, unlike it, may exist already.
    const QString presetLocalFolder = FolderDefinition::resolveLocalPath(ConfigFile().overrideLocalDir());
    if (!presetLocalFolder.isEmpty())
        goodLocalFolder = folderMan->findGoodPathForNewSyncFolder(presetLocalFolder, serverUrl(), FolderMan::ExistingPathAllowed);
    _skarvelWizard->setProperty("localFolder", goodLocalFolder);

    updateStatus();

    // Pressing Enter connects.
    QTimer::singleShot(0, _skarvelWizard->button(QWizard::FinishButton), qOverload<>(&QWidget::setFocus));

    auto quotaJob = new PropfindJob(_skarvelWizard->account(), _remoteFolder, this);
    quotaJob->setProperties({ QByteArray(Protocol::skNamespace) + ":size" });
    connect(quotaJob, &PropfindJob::result, this, &SkarvelAdvancedSetupPage::slotQuotaRetrieved);
    quotaJob->start();

    if (Theme::instance()->wizardSelectiveSyncDefaultNothing()) {
        // The root alone excludes everything. The dialog handler looks for exactly this list to
        // recognise that the user has not chosen anything yet.
        _selectiveSyncBlacklist = QStringList(QStringLiteral("/"));
        setRadioChecked(_ui->rSelectiveSync);
        // Opens the dialog from the event loop, after the rest of this method has filled in the
        // page.
        QTimer::singleShot(0, this, &SkarvelAdvancedSetupPage::slotSelectiveSyncClicked);
    }

    // validatePage() writes these three settings back, but only when "everything" is the chosen
    // strategy.
    ConfigFile cfg;
    const auto newFolderLimit = cfg.newBigFolderSizeLimit();
    _ui->confCheckBoxSize->setChecked(newFolderLimit.first);
    _ui->confSpinBox->setValue(int(newFolderLimit.second));
    _ui->confCheckBoxExternal->setChecked(cfg.confirmExternalStorage());

    fetchUserAvatar();
    setUserInformation();
    customizeStyle();

    if (auto nextButton = qobject_cast<QPushButton *>(_skarvelWizard->button(QWizard::NextButton)))
        nextButton->setDefault(true);

    if (Theme::instance()->forceOverrideServerUrl()) {
        // Waits for the event loop, so that a click from code does not start validation while the
        // page is still being prepared.
        QTimer::singleShot(0, this, [this] {
            connect(_skarvelWizard, &QDialog::accepted, this, [] {
                ConfigFile cfg;
                cfg.setOverrideServerUrl(QString());
                cfg.setOverrideLocalDir(QString());
            }, Qt::UniqueConnection);
            // A preset folder needs no choice: connect as the button would, so that the
            // folders are created before the wizard ends.
            if (!ConfigFile().overrideLocalDir().isEmpty()) {
                // The wizard enables this button according to isComplete(), so a preset folder
                // that fails the path check leaves the page waiting for the user.
                QAbstractButton *connectButton = _skarvelWizard->button(QWizard::FinishButton);
                if (connectButton->isEnabled())
                    connectButton->click();
            }
        });
    }
}

QUrl SkarvelAdvancedSetupPage::serverUrl() const
{
    QUrl url(_skarvelWizard->skUrl());
    // The caller owns what getCredentials() returns, so it is freed on leaving. Decoded mode takes
    // a "%" in the user name literally and not as the start of an escape.
    const std::unique_ptr<AbstractCredentials> credentials(_skarvelWizard->getCredentials());
    if (credentials)
        url.setUserName(credentials->user(), QUrl::DecodedMode);
    return url;
}

// The wizard's dynamic property is where the choice is kept, so the page holds no copy that could
// differ. While it is unset the result is empty.
QString SkarvelAdvancedSetupPage::localFolder() const
{
    return _skarvelWizard->property("localFolder").toString();
}

QStringList SkarvelAdvancedSetupPage::selectiveSyncBlacklist() const
{
    return _selectiveSyncBlacklist;
}

bool SkarvelAdvancedSetupPage::useVirtualFileSync() const
{
    return _ui->rVirtualFileSync->isChecked();
}

// The tick counts only together with "everything": with another strategy the answer is false even
// if the box is still ticked.
bool SkarvelAdvancedSetupPage::isConfirmBigFolderChecked() const
{
    return _ui->rSyncEverything->isChecked() && _ui->confCheckBoxSize->isChecked();
}

// False while the folders are being created, which keeps the user from starting a second attempt
// meanwhile.
bool SkarvelAdvancedSetupPage::isComplete() const
{
    return !_checking && _localFolderValid;
}

// -1 tells QWizard that no page follows, so it offers the finish button here.
int SkarvelAdvancedSetupPage::nextId() const
{
    return -1;
}

// Recomputes everything shown about the current folder and whether it can be used. It takes no
// arguments, so callers store the new folder, size or choice first.
void SkarvelAdvancedSetupPage::updateStatus()
{
    const QString locFolder = localFolder();

    // A folder of this very account may be picked again; anything else the manager refuses blocks.
    const auto validity = FolderMan::instance()->checkPathValidityForNewFolder(locFolder, serverUrl());
    QString errorStr = validity.second;
    // For a folder already synced from this server the manager's message is still shown, but the
    // page can be completed.
    _localFolderValid = errorStr.isEmpty() || validity.first == FolderMan::PathAlreadySyncedFromServer;

    QString status;
    if (!_remoteFolder.isEmpty() && _remoteFolder != QLatin1String("/")) {
        // The three texts go in with one arg() call, so a remote folder named "%3" is not itself
        // replaced by the local path, as it would be with chained calls.
        status = Utility::escape(tr("%1 folder \"%2\" is synced to local folder \"%3\"")
                                     .arg(Theme::instance()->appName(), _remoteFolder, QDir::toNativeSeparators(locFolder)));
        _ui->rSyncEverything->setText(tr("Sync the folder \"%1\"").arg(_remoteFolder));
    }

    // Only emptiness matters, so the entries are not sorted.
    const bool dirNotEmpty = !QDir(locFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Unsorted).isEmpty();
    if (dirNotEmpty)
        status += tr("Warning: The local folder is not empty. Pick a resolution!");
    setResolutionGuiVisible(dirNotEmpty);

    _localFolderLabel->setText(QDir::toNativeSeparators(locFolder));
    const qint64 freeSpace = availableLocalSpace();
    _ui->lFreeSpace->setText(freeSpace < 0 ? QString()
                                          : tr("%1 free space", "%1 gets replaced with the size and a matching unit. Example: 3 MB or 5 GB")
                                                .arg(Utility::octetsToString(freeSpace)));

    // Escaped as a whole, so the label must read it as rich text for a "<" to show as typed.
    _ui->syncModeLabel->setTextFormat(Qt::RichText);
    _ui->syncModeLabel->setText(status);
    // Has to follow setText(), because the size hint depends on the text just set.
    _ui->syncModeLabel->setFixedHeight(_ui->syncModeLabel->sizeHint().height());

    // A lack of space replaces the path message but leaves _localFolderValid as it is: it warns
    // without blocking the page.
    const QString spaceError = checkLocalSpace(requiredLocalSpace());
    if (!spaceError.isEmpty())
        errorStr = spaceError;
    setLocalError(errorStr);
    Q_EMIT completeChanged();
}

void SkarvelAdvancedSetupPage::setResolutionGuiVisible(bool value)
{
    _ui->syncModeLabel->setVisible(value);
    _ui->rKeepLocal->setVisible(value);
    _ui->cbSyncFromScratch->setVisible(value);
}

void SkarvelAdvancedSetupPage::startSpinner()
{
    _ui->resultLayout->setEnabled(true);
    _progressIndi->setVisible(true);
    _progressIndi->startAnimation();
}

void SkarvelAdvancedSetupPage::stopSpinner()
{
    _ui->resultLayout->setEnabled(false);
    _progressIndi->setVisible(false);
    _progressIndi->stopAnimation();
}

// The volume of the folder or of the nearest folder above it that exists; -1 when unknown.
qint64 SkarvelAdvancedSetupPage::availableLocalSpace() const
{
    // The chosen folder often does not exist yet, and a volume can only be looked up through a
    // path that does.
    const QString existing = nearestExistingFolder(localFolder());
    if (existing.isEmpty())
        return -1;
    const QStorageInfo storage(existing);
    if (!storage.isValid() || !storage.isReady())
        return -1;
    return storage.bytesAvailable();
}

// Unknown free space is no reason to warn: the sync reports a full disk when it meets one.
QString SkarvelAdvancedSetupPage::checkLocalSpace(qint64 remoteSize) const
{
    const qint64 available = availableLocalSpace();
    // Equal sizes warn too: with 5 GB to fetch and 5 GB free, "less than" fails. A remote size of
    // -1 is below any known free space and so never warns.
    if (available < 0 || remoteSize < available)
        return QString();
    return tr("There isn't enough free space in the local folder!");
}

// The full remote size counts only for "everything"; for the other strategies -1 makes
// checkLocalSpace() pass.
qint64 SkarvelAdvancedSetupPage::requiredLocalSpace() const
{
    return _ui->rSyncEverything->isChecked() ? _rSize : -1;
}

void SkarvelAdvancedSetupPage::slotQuotaRetrieved(const QVariantMap &result)
{
    // Read as a double, which holds whole byte counts exactly up to 2^53. A reply without a size
    // gives 0.
    _rSize = qint64(result.value(QStringLiteral("size")).toDouble());
    _ui->lSyncEverythingSizeLabel->setText(tr("(%1)").arg(Utility::octetsToString(_rSize)));
    updateStatus();
}

void SkarvelAdvancedSetupPage::setRadioChecked(QRadioButton *radio)
{
    // Only the chosen one of the two conditional choices may be checkable: a click on the
    // other runs its slot, which checks it only when the choice goes through.
    if (radio != _ui->rSelectiveSync)
        _ui->rSelectiveSync->setCheckable(false);
    if (radio != _ui->rVirtualFileSync)
        _ui->rVirtualFileSync->setCheckable(false);
    // Qt ignores setChecked(true) on a button that is not checkable, and an earlier call may have
    // switched that off for this one.
    radio->setCheckable(true);
    radio->setChecked(true);
}

// Choosing everything discards the exclusions, so selecting folders later starts from an empty
// list.
void SkarvelAdvancedSetupPage::slotSyncEverythingClicked()
{
    _ui->lSelectiveSyncSizeLabel->clear();
    setRadioChecked(_ui->rSyncEverything);
    _selectiveSyncBlacklist.clear();
    setLocalError(checkLocalSpace(_rSize));
}

// The click alone settles nothing: the radio is checked in the handler below, once the dialog has
// given a list. Cancelling leaves an earlier choice as it was, unless that was the preset
// "nothing".
void SkarvelAdvancedSetupPage::slotSelectiveSyncClicked()
{
    AccountPtr account = _skarvelWizard->account();
    auto dialog = new SelectiveSyncDialog(account, _remoteFolder, _selectiveSyncBlacklist, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);

    // Deletion on close is deferred by Qt, so the dialog's result, list and size can still be read
    // while it reports that it has finished.
    connect(dialog, &QDialog::finished, this, [this, dialog] {
        const int result = dialog->result();
        bool updateBlacklist = false;

        if (result == QDialog::Accepted) {
            _selectiveSyncBlacklist = dialog->createBlackList();
            updateBlacklist = true;
        } else if (result == QDialog::Rejected && _selectiveSyncBlacklist == QStringList(QStringLiteral("/"))) {
            // Nothing was chosen before: keep what the dialog made of "nothing".
            _selectiveSyncBlacklist = dialog->oldBlackList();
            updateBlacklist = true;
        }

        if (updateBlacklist) {
            // The list decides the strategy: any exclusion means selective sync, while an empty
            // list is the same as syncing everything and checks that radio instead.
            if (!_selectiveSyncBlacklist.isEmpty()) {
                const QSignalBlocker blocker(_ui->rSelectiveSync);
                setRadioChecked(_ui->rSelectiveSync);
                // A size of zero or less is not worth showing, so the label is left empty.
                const qint64 size = dialog->estimatedSize();
                _ui->lSelectiveSyncSizeLabel->setText(size > 0 ? tr("(%1)").arg(Utility::octetsToString(size)) : QString());
            } else {
                setRadioChecked(_ui->rSyncEverything);
                _ui->lSelectiveSyncSizeLabel->clear();
            }
        }
        // Runs after a cancel too. After a change it has to come last, since the space check
        // depends on which radio is now checked.
        updateStatus();
    });
    dialog->open();
}

// While another strategy is chosen this radio is not checkable, so a click only brings up the
// question. It is checked once the user agrees; a refusal leaves the earlier strategy in place.
void SkarvelAdvancedSetupPage::slotVirtualFileSyncClicked()
{
    if (_ui->rVirtualFileSync->isChecked())
        return;
    SkarvelWizard::askExperimentalVirtualFilesFeature(this, [this](bool enable) {
        if (enable)
            setRadioChecked(_ui->rVirtualFileSync);
    });
}

void SkarvelAdvancedSetupPage::slotSelectFolder()
{
    const QString dir = UserPrompt::instance()->existingDirectory(QStringLiteral("local-sync-folder"),
                                                                 tr("Local Sync Folder"), QDir::homePath());
    // An empty result means the user cancelled; the folder chosen before then stays.
    if (!dir.isEmpty()) {
        refreshVirtualFilesAvailibility(dir);
        _skarvelWizard->setProperty("localFolder", dir);
    }
    // The free-space check, with the path check's message where space is no problem: a folder
    // that cannot be used says why.
    updateStatus();
}

// Tests isHidden() because it reports an explicit hide; isVisible() would also be false whenever
// the page itself is not on screen.
void SkarvelAdvancedSetupPage::refreshVirtualFilesAvailibility(const QString &path)
{
    // Virtual files can be used in any folder on this platform.
    Q_UNUSED(path)
    if (_ui->rVirtualFileSync->isHidden())
        return;
    _ui->rVirtualFileSync->setText(virtualFilesText());
    _ui->rVirtualFileSync->setEnabled(true);
}

// The first pass starts the work and returns false, which keeps the wizard on this page. The pass
// after directoriesCreated() finds _created set and returns true.
bool SkarvelAdvancedSetupPage::validatePage()
{
    if (_created) {
        _checking = false;
        Q_EMIT completeChanged();
        stopSpinner();
        return true;
    }

    // Both errors are cleared before _checking is set, because each setter ends in showError(),
    // which sets _checking back to false.
    setErrorString(QString());
    setLocalError(QString());
    _checking = true;
    startSpinner();
    Q_EMIT completeChanged();

    // The limits are questions about "everything" only; with another strategy the stored settings
    // stay untouched.
    if (_ui->rSyncEverything->isChecked()) {
        ConfigFile cfg;
        cfg.setNewBigFolderSizeLimit(_ui->confCheckBoxSize->isChecked(), _ui->confSpinBox->value());
        cfg.setConfirmExternalStorage(_ui->confCheckBoxExternal->isChecked());
    }

    // The last step before returning: a directly connected receiver may report back during this
    // call, so the state above must already be in place.
    Q_EMIT createLocalAndRemoteFolders(localFolder(), _remoteFolder);
    return false;
}

// Kept apart from the page's own error, so that a later updateStatus() cannot wipe the reason a
// connection attempt failed. validatePage() clears it at the next attempt.
void SkarvelAdvancedSetupPage::setErrorString(const QString &err)
{
    _driverError = err;
    showError();
}

void SkarvelAdvancedSetupPage::setLocalError(const QString &err)
{
    _localError = err;
    showError();
}

void SkarvelAdvancedSetupPage::showError()
{
    // The driver's message stays until the driver replaces it; the page's own checks come second.
    const QString &err = _driverError.isEmpty() ? _localError : _driverError;
    _ui->errorLabel->setVisible(!err.isEmpty());
    if (!err.isEmpty())
        _ui->errorLabel->setText(err);
    // Setting or clearing an error also ends the checking state, so the button follows the
    // folder's validity again and the user can retry.
    _checking = false;
    Q_EMIT completeChanged();
}

// Only records success and makes the page complete again; the wizard moves on when validatePage()
// is next called.
void SkarvelAdvancedSetupPage::directoriesCreated()
{
    _checking = false;
    _created = true;
    stopSpinner();
    Q_EMIT completeChanged();
}

// An empty name is ignored, so the folder set before remains the one to sync.
void SkarvelAdvancedSetupPage::setRemoteFolder(const QString &remoteFolder)
{
    if (!remoteFolder.isEmpty())
        _remoteFolder = remoteFolder;
}

void SkarvelAdvancedSetupPage::setServerAddressLabelUrl(const QUrl &url)
{
    if (!url.isValid())
        return;
    // For "https" this skips 5 + 3 = 8 characters, leaving the host and what follows it.
    const QString prettyUrl = url.toString().mid(url.scheme().size() + 3); // + "://"
    _ui->serverAddressLabel->setText(prettyUrl);
}

// Shows the application icon first, so the page has a picture while the request runs and keeps it
// when no avatar comes back.
void SkarvelAdvancedSetupPage::fetchUserAvatar()
{
    const AccountPtr account = _skarvelWizard->account();
    _ui->lServerIcon->setPixmap(Theme::instance()->applicationIcon().pixmap(32));
    auto avatarJob = new AvatarJob(account, account->davUser(), Theme::isHidpi() ? 64 : 32, this);
    avatarJob->setTimeout(avatarTimeoutMsec);
    // With the page as context object, the connection ends with the page, so a late answer cannot
    // touch its labels.
    connect(avatarJob, &AvatarJob::avatarPixmap, this, [this](const QImage &avatarImage) {
        if (avatarImage.isNull())
            return;
        _ui->lServerIcon->setPixmap(QPixmap::fromImage(AvatarJob::makeCircularAvatar(avatarImage)));
    });
    avatarJob->start();
}

void SkarvelAdvancedSetupPage::setUserInformation()
{
    const AccountPtr account = _skarvelWizard->account();
    setServerAddressLabelUrl(account->url());
    _ui->userNameLabel->setText(account->davDisplayName());
}

void SkarvelAdvancedSetupPage::slotStyleChanged()
{
    customizeStyle();
}

// Everything here is derived from the palette or theme, so it is redone on each style change as
// well as on entering the page.
void SkarvelAdvancedSetupPage::customizeStyle()
{
    _progressIndi->setColor(Theme::isDarkColor(palette().color(QPalette::Window)) ? Qt::white : Qt::black);
    styleSyncLogo();
    styleLocalFolderLabel();
}

void SkarvelAdvancedSetupPage::styleSyncLogo()
{
    // The arrow is coloured from the palette when it is created, so a new icon is needed after the
    // palette changes.
    const QIcon syncArrow = Theme::createColorAwareIcon(QStringLiteral(":/client/theme/sync-arrow.svg"), palette());
    _ui->syncLogoLabel->setPixmap(syncArrow.pixmap(QSize(50, 50)));
}

void SkarvelAdvancedSetupPage::styleLocalFolderLabel()
{
    // A branded theme's folder picture is chosen by background colour; the built-in one does not
    // depend on it.
    const QString folderIcon = Theme::instance()->isBranded()
        ? Theme::hidpiFileName(QStringLiteral("folder.png"), palette().color(QPalette::Window))
        : Theme::hidpiFileName(QStringLiteral(":/client/theme/colored/folder.png"));
    _ui->lLocal->setPixmap(QPixmap(folderIcon));
}

} // namespace SKV
