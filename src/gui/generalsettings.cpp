// SPDX-License-Identifier: GPL-2.0-or-later
#include "generalsettings.h"
#include "ui_generalsettings.h"

#include "accountmanager.h"
#include "application.h"
#include "configfile.h"
#include "desktopintegration.h"
#include "folder.h"
#include "folderman.h"
#include "ignorelisteditor.h"
#include "legalnotice.h"
#include "logger.h"
#include "skarvelgui.h"
#include "sqldatabase.h"
#include "sqlquery.h"
#include "syncjournaldb.h"
#include "theme.h"
#include "userprompt.h"

#include <KZip>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopedValueRollback>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrl>
#include <QVector>

namespace SKV {

// Runs a settings page whose switches write to the configuration as soon as they change, and
// builds a zip for support. The constructor fills the widgets from ConfigFile through
// loadMiscSettings; five of them share saveMiscSettings, which _currentlyLoading silences while
// they are being filled. For the archive, slotCreateDebugArchive asks for a name and
// createDebugArchive collects entries, each a local path and a name in the zip. Configuration and
// journals are first copied to a temporary folder and redacted there. That folder must outlive the
// writing of the zip, because the entries are only paths into it.
Q_LOGGING_CATEGORY(lcGeneralSettings, "corvane.gui.generalsettings", QtInfoMsg)

namespace {

// A file waiting to be added. Nothing is read until writeDebugArchive runs, so the local file
// still has to exist then.
struct ZipEntry
{
    QString localFilename;
    // May hold a folder part: a name such as logs/a.log places the file in a folder inside the
    // zip.
    QString zipFilename;
};

// Generated entries: a regular file, read and write for its owner, read for the others.
constexpr mode_t generatedEntryMode = 0100644;
// The slash belongs to the prefix, as it is put before the file name without a separator.
const QString logsFolderPrefix = QStringLiteral("logs/");
const QString parametersEntryName = QStringLiteral("__corvane_client_parameters.txt");
const QString buildInfoEntryName = QStringLiteral("__corvane_client_buildinfo.txt");
// Option and value form one argument, so redactedArguments can find it by its beginning.
const QString appPasswordAssignment = QStringLiteral("--apppassword=");
const QString redactedValue = QStringLiteral("***");
const QString proxyPasswordKey = QStringLiteral("Proxy/pass");
// SQLite looks for the write-ahead log beside the database, under the same name plus this suffix.
// The copies have to keep that pairing.
const QString walSuffix = QStringLiteral("-wal");
const QString zipSuffix = QStringLiteral(".zip");

ZipEntry fileInfoToZipEntry(const QFileInfo &info)
{
    return {info.absoluteFilePath(), info.fileName()};
}

ZipEntry fileInfoToLogZipEntry(const QFileInfo &info)
{
    ZipEntry entry = fileInfoToZipEntry(info);
    entry.zipFilename.prepend(logsFolderPrefix);
    return entry;
}

// A log folder takes precedence over a single log file. Files from the folder go under logs/, the
// single file goes to the top level of the zip, and with neither set the list is empty.
QVector<ZipEntry> logZipEntries()
{
    Logger *logger = Logger::instance();
    // Lines still queued for the writer belong in the archive too.
    logger->flush();
    if (!logger->logDir().isEmpty()) {
        QVector<ZipEntry> entries;
        // Lists plain files only, so subfolders are not archived, and sorts them by name for a
        // steady order.
        const QFileInfoList files = QDir(logger->logDir()).entryInfoList(QDir::Files, QDir::Name);
        for (const QFileInfo &info : files)
            entries.append(fileInfoToLogZipEntry(info));
        return entries;
    }
    if (!logger->logFile().isEmpty())
        return {fileInfoToZipEntry(QFileInfo(logger->logFile()))};
    return {};
}

QString withoutUserInfo(const QString &text)
{
    // Strict parsing keeps Qt from repairing arbitrary text into a URL, which would alter settings
    // that are not addresses.
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.userInfo().isEmpty())
        return text;
    url.setUserInfo(QString());
    return url.toString();
}

// The configuration as support may see it: no proxy password, no credentials inside addresses.
bool writeRedactedConfiguration(const QString &source, const QString &target)
{
    // QFile::copy does not overwrite, so the target must not exist yet. All changes below go to
    // the copy and leave the configuration in use alone.
    if (!QFile::copy(source, target))
        return false;
    QSettings settings(target, QSettings::IniFormat);
    settings.remove(proxyPasswordKey);
    // A snapshot of the keys, including those inside groups, so the loop may store values while it
    // runs.
    const QStringList keys = settings.allKeys();
    for (const QString &key : keys) {
        const QVariant value = settings.value(key);
        // An address can be stored as a QUrl or as plain text. Each kind is written back in its
        // own type, and only if something was removed.
        if (value.userType() == QMetaType::QUrl) {
            QUrl url = value.toUrl();
            if (!url.userInfo().isEmpty()) {
                url.setUserInfo(QString());
                settings.setValue(key, url);
            }
        } else if (value.userType() == QMetaType::QString) {
            const QString redacted = withoutUserInfo(value.toString());
            if (redacted != value.toString())
                settings.setValue(key, redacted);
        }
    }
    // Writes the file now: the caller zips it by path, and status() can report a write error only
    // after the write was tried.
    settings.sync();
    return settings.status() == QSettings::NoError;
}

// A copy of the journal without the lock tokens of encrypted folders. The folder holds its
// journal exclusively, so the files are copied (the log of recent writes too) and the copy is
// cleaned: its log folded in, the tokens deleted, and the file rebuilt so that no freed page
// still holds one (nor a token the journal deleted earlier).
bool writeJournalWithoutLockTokens(const QString &journalPath, const QString &target)
{
    const QString writeAheadLog = journalPath + walSuffix;
    if (!QFile::copy(journalPath, target))
        return false;
    // A missing log is fine, but one that exists and cannot be copied ends the attempt, because
    // the main file alone would lack the latest writes.
    if (QFileInfo::exists(writeAheadLog) && !QFile::copy(writeAheadLog, target + walSuffix))
        return false;

    SqlDatabase copy;
    if (!copy.openOrCreateReadWrite(target))
        return false;
    SqlQuery rollbackJournal(copy);
    if (rollbackJournal.prepare("PRAGMA journal_mode = DELETE;") != 0 || !rollbackJournal.next().ok)
        return false;
    // The statement has to be over before the rebuild: SQLite refuses VACUUM while another
    // statement on the same connection is active.
    rollbackJournal.finish();
    SqlQuery removeTokens(copy);
    // A journal without this table makes prepare fail, and the caller then leaves that journal
    // out.
    if (removeTokens.prepare("DELETE FROM e2EeLockedFolders;") != 0 || !removeTokens.exec())
        return false;
    // The index on the program's own hash function cannot be rebuilt here; the journal creates
    // it again whenever it opens the file.
    SqlQuery dropHashIndex(copy);
    if (dropHashIndex.prepare("DROP INDEX IF EXISTS metadata_parent;") != 0 || !dropHashIndex.exec())
        return false;
    SqlQuery rebuild(copy);
    // Has to come last. Run before the delete it would carry the tokens over into the new file,
    // and run before the drop it would fail on the index.
    return rebuild.prepare("VACUUM;") == 0 && rebuild.exec();
}

// Every file to copy into the archive; the configuration and the journals as redacted copies
// inside workFolder.
QVector<ZipEntry> createDebugArchiveFileList(const QString &workFolder)
{
    QVector<ZipEntry> entries;

    const QFileInfo configInfo(ConfigFile().configFile());
    const QString redactedConfig = workFolder + QLatin1Char('/') + configInfo.fileName();
    // On failure the entry is skipped and the archive goes on without it; the original is never
    // added in its place.
    if (writeRedactedConfiguration(configInfo.absoluteFilePath(), redactedConfig))
        entries.append({redactedConfig, configInfo.fileName()});
    else
        qCWarning(lcGeneralSettings) << "The configuration is left out of the debug archive";

    entries += logZipEntries();

    // Without a folder manager the archive simply holds no journals.
    if (FolderMan *folderMan = FolderMan::instance()) {
        QSet<QString> journalNames;
        for (Folder *folder : folderMan->map()) {
            const QString journalPath = folder->journalDb()->databaseFilePath();
            const QString journalName = QFileInfo(journalPath).fileName();
            // Two folders syncing the same remote folder have journals of the same name.
            const QString zipName = journalNames.contains(journalName) ? folder->alias() + QLatin1Char('/') + journalName
                                                                       : journalName;
            journalNames.insert(journalName);
            // The work folder is flat, so the number of entries so far goes before the name: with
            // four entries collected, a journal x.db is copied to 4x.db, and once it has been
            // added the next copy starts with 5.
            const QString copy = workFolder + QLatin1Char('/') + QString::number(entries.size()) + journalName;
            if (writeJournalWithoutLockTokens(journalPath, copy))
                entries.append({copy, zipName});
            else
                qCWarning(lcGeneralSettings) << "The journal of" << folder->alias() << "is left out of the debug archive";
        }
    }
    return entries;
}

// Starts from what Application::loggableArguments returns and then blanks the app password, so
// --apppassword=abc becomes --apppassword=***.
QStringList redactedArguments(const QStringList &arguments)
{
    QStringList result = Application::loggableArguments(arguments);
    for (QString &argument : result) {
        if (argument.startsWith(appPasswordAssignment))
            argument = appPasswordAssignment + redactedValue;
    }
    return result;
}

bool writeGeneratedEntry(KZip &zip, const QString &name, const QByteArray &contents)
{
    // No owner names and no times: the same bytes whoever creates the archive, whenever.
    return zip.writeFile(name, contents, generatedEntryMode);
}

// Fails if the zip cannot be opened or closed or a generated entry cannot be written. A local file
// that cannot be added, such as a log deleted since it was listed, is only logged, and the rest is
// still archived.
bool writeDebugArchive(QFile &file, const QVector<ZipEntry> &entries)
{
    // Writes through the file the caller has opened, so the permissions set on it stay in force.
    KZip zip(&file);
    if (!zip.open(QIODevice::WriteOnly))
        return false;
    for (const ZipEntry &entry : entries) {
        if (!zip.addLocalFile(entry.localFilename, entry.zipFilename))
            qCWarning(lcGeneralSettings) << "Could not add" << entry.localFilename << "to the debug archive";
    }
    const QString parameters = redactedArguments(QCoreApplication::arguments()).join(QLatin1Char(' '));
    const QString buildInfo = Theme::instance()->about() + QStringLiteral("\n\n") + Theme::instance()->aboutDetails();
    const bool written = writeGeneratedEntry(zip, parametersEntryName, parameters.toUtf8())
        && writeGeneratedEntry(zip, buildInfoEntryName, buildInfo.toUtf8());
    // Closing writes the zip's directory of entries. It stands first in the expression so that it
    // also runs when a generated entry failed.
    return zip.close() && written;
}

// Whether the archive was opened, written and closed. It is readable by its owner only, and a
// failed one is removed.
bool createDebugArchive(const QString &fileName)
{
    // The copies still hold their secrets until they have been redacted, so without a private
    // folder no archive is made.
    const QString privateFolder = Logger::privateTempFolderPath();
    if (privateFolder.isEmpty())
        return false;
    // QTemporaryDir replaces the XXXXXX with a unique ending and deletes the folder with its
    // contents when this function returns, whichever way it does.
    QTemporaryDir workFolder(privateFolder + QStringLiteral("/debug-archive-XXXXXX"));
    if (!workFolder.isValid())
        return false;

    QFile file(fileName);
    // A file already at this path is emptied here. If opening fails, nothing has been created that
    // needs removing.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // Before anything is written: the journals and logs are nobody else's business.
    const bool written = file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        && writeDebugArchive(file, createDebugArchiveFileList(workFolder.path()));
    // QFile::remove closes the file before deleting it.
    if (!written)
        file.remove();
    return written;
}

} // namespace

// The order matters: boxes connected before loadMiscSettings may fire during loading and then
// store the value just read, while those served by saveMiscSettings are connected after it.
GeneralSettings::GeneralSettings(QWidget *parent)
    : QWidget(parent)
    , _ui(new Ui_GeneralSettings)
{
    _ui->setupUi(this);

    connect(_ui->serverNotificationsCheckBox, &QAbstractButton::toggled, this,
            &GeneralSettings::slotToggleOptionalServerNotifications);
    _ui->serverNotificationsCheckBox->setToolTip(tr("Server notifications that require attention."));

    connect(_ui->callNotificationsCheckBox, &QAbstractButton::toggled, this, &GeneralSettings::slotToggleCallNotifications);
    _ui->callNotificationsCheckBox->setToolTip(tr("Show call notification dialogs."));

    connect(_ui->showInExplorerNavigationPaneCheckBox, &QAbstractButton::toggled, this,
            &GeneralSettings::slotShowInExplorerNavigationPane);

    const Theme *theme = Theme::instance();
    if (Utility::hasSystemLaunchOnStartup(theme->appName())) {
        // The toggled signal is not connected in this branch, so the check mark only shows the
        // system-wide state and writes no entry for the user.
        _ui->autostartCheckBox->setChecked(true);
        _ui->autostartCheckBox->setDisabled(true);
        _ui->autostartCheckBox->setToolTip(tr("You cannot disable autostart because system-wide autostart is enabled."));
    } else {
        const bool hasAutoStart = Utility::hasLaunchOnStartup(theme->appName());
        // An existing entry is written anew, so that it starts this very program.
        if (hasAutoStart)
            slotToggleLaunchOnStartup(true);
        _ui->autostartCheckBox->setChecked(hasAutoStart);
        // Connected after setChecked, otherwise showing an existing entry would write it a second
        // time.
        connect(_ui->autostartCheckBox, &QAbstractButton::toggled, this, &GeneralSettings::slotToggleLaunchOnStartup);
    }

    _ui->aboutLabel->setTextInteractionFlags(Qt::TextBrowserInteraction);
    // Set again by customizeStyle at the end of the constructor, then with link colours that suit
    // the background.
    _ui->aboutLabel->setText(theme->about());
    _ui->aboutLabel->setOpenExternalLinks(true);

    connect(_ui->legalNoticeButton, &QPushButton::clicked, this, &GeneralSettings::slotShowLegalNotice);

    loadMiscSettings();

    // From here on a change in any of these five widgets stores all of them. Loading happens again
    // after an account is added, so the guard flag is needed even though the first load is over.
    connect(_ui->monoIconsCheckBox, &QAbstractButton::toggled, this, &GeneralSettings::saveMiscSettings);
    connect(_ui->crashreporterCheckBox, &QAbstractButton::toggled, this, &GeneralSettings::saveMiscSettings);
    connect(_ui->newFolderLimitCheckBox, &QAbstractButton::toggled, this, &GeneralSettings::saveMiscSettings);
    connect(_ui->newFolderLimitSpinBox, QOverload<int>::of(&QSpinBox::valueChanged), this, &GeneralSettings::saveMiscSettings);
    connect(_ui->newExternalStorage, &QAbstractButton::toggled, this, &GeneralSettings::saveMiscSettings);

    // Hidden, but still loaded and saved, so saving the other options keeps its stored value.
    _ui->crashreporterCheckBox->setVisible(false);
    _ui->showInExplorerNavigationPaneCheckBox->setVisible(false);
    // Lines the large-folder row up with the check boxes above and below it.
    QMargins margins = _ui->horizontalLayout_3->contentsMargins();
    margins.setLeft(0);
    _ui->horizontalLayout_3->setContentsMargins(margins);
    _ui->monoIconsCheckBox->setVisible(theme->monoIconsAvailable());

    connect(_ui->ignoredFilesButton, &QAbstractButton::clicked, this, &GeneralSettings::slotIgnoreFilesEditor);
    connect(_ui->debugArchiveButton, &QAbstractButton::clicked, this, &GeneralSettings::slotCreateDebugArchive);

    // The setup wizard may have changed these options.
    connect(AccountManager::instance(), &AccountManager::accountAdded, this, &GeneralSettings::loadMiscSettings);

    customizeStyle();
}

// Frees only the structure of pointers. The widgets are children of the page and are deleted with
// it.
GeneralSettings::~GeneralSettings()
{
    delete _ui;
}

// The width comes from the common size of the settings dialog, the height from this page's own
// layout.
QSize GeneralSettings::sizeHint() const
{
    return {skarvelGui::settingsDialogSize().width(), QWidget::sizeHint().height()};
}

// Qt emits toggled and valueChanged for changes made by code too. Without the flag, the first box
// to change here would make saveMiscSettings store the widgets not yet filled, overwriting their
// settings with old values.
void GeneralSettings::loadMiscSettings()
{
    // Puts the previous value back on every way out of the function.
    const QScopedValueRollback<bool> loading(_currentlyLoading, true);
    const ConfigFile cfg;
    _ui->monoIconsCheckBox->setChecked(cfg.monoIcons());
    _ui->serverNotificationsCheckBox->setChecked(cfg.optionalServerNotifications());
    // Set explicitly, because toggled is not emitted when the box above already had the loaded
    // value.
    _ui->callNotificationsCheckBox->setEnabled(_ui->serverNotificationsCheckBox->isChecked());
    _ui->callNotificationsCheckBox->setChecked(cfg.showCallNotifications());
    _ui->showInExplorerNavigationPaneCheckBox->setChecked(cfg.showInExplorerNavigationPane());
    _ui->crashreporterCheckBox->setChecked(cfg.crashReporter());
    const QPair<bool, qint64> newFolderLimit = cfg.newBigFolderSizeLimit();
    _ui->newFolderLimitCheckBox->setChecked(newFolderLimit.first);
    // The stored limit is 64 bits wide and the spin box takes an int; setValue also confines the
    // number to the range of the box.
    _ui->newFolderLimitSpinBox->setValue(static_cast<int>(newFolderLimit.second));
    _ui->newExternalStorage->setChecked(cfg.confirmExternalStorage());
}

void GeneralSettings::saveMiscSettings()
{
    if (_currentlyLoading)
        return;
    ConfigFile cfg;
    const bool monoIcons = _ui->monoIconsCheckBox->isChecked();
    cfg.setMonoIcons(monoIcons);
    // The running Theme is told as well as the configuration, so the choice does not wait for the
    // next start.
    Theme::instance()->setSystrayUseMonoIcons(monoIcons);
    cfg.setCrashReporter(_ui->crashreporterCheckBox->isChecked());
    // The number is stored even while the limit is off, so switching it on later brings the same
    // number back.
    cfg.setNewBigFolderSizeLimit(_ui->newFolderLimitCheckBox->isChecked(), _ui->newFolderLimitSpinBox->value());
    cfg.setConfirmExternalStorage(_ui->newExternalStorage->isChecked());
}

void GeneralSettings::slotToggleLaunchOnStartup(bool enable)
{
    const Theme *theme = Theme::instance();
    Utility::setLaunchOnStartup(theme->appName(), theme->appNameGUI(), enable);
}

// Turning server notifications off greys out the call box but leaves its check mark and stored
// value, which apply again once they are turned on.
void GeneralSettings::slotToggleOptionalServerNotifications(bool enable)
{
    ConfigFile().setOptionalServerNotifications(enable);
    _ui->callNotificationsCheckBox->setEnabled(enable);
}

void GeneralSettings::slotToggleCallNotifications(bool enable)
{
    ConfigFile().setShowCallNotifications(enable);
}

// The setting is stored in either case; a folder manager, if there is one, is told so that it
// takes effect in this run.
void GeneralSettings::slotShowInExplorerNavigationPane(bool show)
{
    ConfigFile().setShowInExplorerNavigationPane(show);
    if (FolderMan *folderMan = FolderMan::instance())
        folderMan->navigationPaneHelper().setShowInExplorerNavigationPane(show);
}

void GeneralSettings::slotIgnoreFilesEditor()
{
    // The editor deletes itself when closed, which turns this QPointer null, so the next click
    // creates a new one. Until then, a click only brings the open editor forward.
    if (_ignoreEditor) {
        skarvelGui::raiseDialog(_ignoreEditor);
        return;
    }
    _ignoreEditor = new IgnoreListEditor(this);
    _ignoreEditor->setAttribute(Qt::WA_DeleteOnClose, true);
    _ignoreEditor->open();
}

void GeneralSettings::slotCreateDebugArchive()
{
    // A dated name in the home folder, so that archives of several days stay apart.
    const QString proposed = QDir::homePath() + QLatin1Char('/') + Theme::instance()->appName() + QStringLiteral("-debug-")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss")) + zipSuffix;
    QString fileName = UserPrompt::instance()->saveFileName(QStringLiteral("debug-archive"), tr("Create Debug Archive"),
                                                            tr("Zip Archives") + QStringLiteral(" (*.zip)"), proposed);
    // An empty name means that no file was chosen, and the slot ends without a message.
    if (fileName.isEmpty())
        return;
    // A name typed as report becomes report.zip, while report.ZIP stays as it is.
    if (!fileName.endsWith(zipSuffix, Qt::CaseInsensitive))
        fileName += zipSuffix;

    if (createDebugArchive(fileName)) {
        UserPrompt::instance()->information(QStringLiteral("debug-archive-created"), tr("Debug Archive Created"),
                                            tr("Debug archive is created at %1").arg(fileName));
    } else {
        UserPrompt::instance()->warning(QStringLiteral("debug-archive-failed"), tr("Debug Archive Not Created"),
                                        tr("Could not create the debug archive at %1.").arg(fileName));
    }
}

void GeneralSettings::slotShowLegalNotice()
{
    // The dialog lives on the stack and is gone when this slot returns.
    LegalNotice notice;
    UserPrompt::instance()->execDialog(notice, QStringLiteral("legal-notice"));
}

void GeneralSettings::slotStyleChanged()
{
    customizeStyle();
}

// Starts from the Theme's own text each time instead of the label's, so a palette change recolours
// the original links and not ones already coloured for the old background.
void GeneralSettings::customizeStyle()
{
    _ui->aboutLabel->setText(
        Theme::replaceLinkColorStringBackgroundAware(Theme::instance()->about(), palette().color(QPalette::Base)));
    _ui->updatesGroupBox->setVisible(false);
}

} // namespace SKV
