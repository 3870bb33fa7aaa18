// SPDX-License-Identifier: GPL-2.0-or-later
#include "folderwizardlocalpath.h"
#include "ui_folderwizardsourcepage.h"

#include "account.h"
#include "creds/abstractcredentials.h"
#include "folderdefinition.h"
#include "folderman.h"
#include "theme.h"
#include "userprompt.h"

#include <QApplication>
#include <QDir>
#include <QEvent>

namespace SKV {

namespace {
    // Proposes a local folder for a new sync connection and keeps the wizard from going on while
    // the folder manager objects to it. The constructor fills the line edit with a proposal, and
    // each change of its text leads QWizardPage to call isComplete(). That method does the check
    // and also shows or hides the warning label, so label and answer stay in step. The two colours
    // here are the label's backgrounds, chosen by changeStyle().
    const QColor lightWarningBackground(255, 255, 192);
    const QColor darkWarningBackground(63, 63, 0);
}

FolderWizardLocalPath::FolderWizardLocalPath(const AccountPtr &account)
    : _ui(new Ui_FolderWizardSourcePage)
    , _account(account)
{
    _ui->setupUi(this);
    // The "*" makes the field mandatory, which is why a change of the text gets isComplete()
    // called. Since isComplete() is overridden without calling the base class, the proposed path
    // can be accepted unedited; the base class would want it changed first.
    registerField(QStringLiteral("sourceFolder*"), _ui->localFolderLineEdit);
    connect(_ui->localFolderChooseBtn, &QPushButton::clicked, this, &FolderWizardLocalPath::slotChooseLocalFolder);
    _ui->localFolderChooseBtn->setToolTip(tr("Click to select a local folder to sync."));
    _ui->localFolderLineEdit->setToolTip(tr("Enter the path to the local folder."));

    const QString defaultPath = QDir::homePath() + QLatin1Char('/') + Theme::instance()->appName();
    const QString goodPath = FolderMan::instance()->findGoodPathForNewSyncFolder(defaultPath, serverUrl(), FolderMan::NewPathOnly);
    _ui->localFolderLineEdit->setText(QDir::toNativeSeparators(goodPath));

    _ui->warnLabel->setTextFormat(Qt::RichText);
    _ui->warnLabel->hide();
    changeStyle();
}

FolderWizardLocalPath::~FolderWizardLocalPath() = default;

QUrl FolderWizardLocalPath::serverUrl() const
{
    QUrl url = _account->url();
    if (_account->credentials())
        url.setUserName(_account->credentials()->user(), QUrl::DecodedMode);
    return url;
}

void FolderWizardLocalPath::initializePage()
{
    _ui->warnLabel->hide();
}

// The base class would reset the registered field to its initial value; it is not called, so the
// typed path survives.
void FolderWizardLocalPath::cleanupPage()
{
    _ui->warnLabel->hide();
}

bool FolderWizardLocalPath::isComplete() const
{
    // The folder as it will be stored ("~" and relative paths resolved), so the checks see it too.
    QString path = _ui->localFolderLineEdit->text();
    if (!path.isEmpty()) {
        path = FolderDefinition::prepareLocalPath(path);
        // Counts on prepareLocalPath() ending the path with a separator: "/home/a/" becomes
        // "/home/a", while "/" alone is kept.
        if (path.size() > 1)
            path.chop(1);
    }
    const QString error = FolderMan::instance()->checkPathValidityForNewFolder(path, serverUrl()).second;
    _ui->warnLabel->setWordWrap(true);
    if (error.isEmpty()) {
        _ui->warnLabel->hide();
        _ui->warnLabel->clear();
        return true;
    }
    _ui->warnLabel->show();
    _ui->warnLabel->setText(formatWarnings({error}));
    return false;
}

void FolderWizardLocalPath::slotChooseLocalFolder()
{
    QString startFolder = QDir::homePath();
    // The dialog opens in the first subfolder by name, or in the home folder itself if it has
    // none.
    const QStringList subfolders = QDir(startFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                                                               QDir::DirsFirst | QDir::Name);
    if (!subfolders.isEmpty())
        startFolder += QLatin1Char('/') + subfolders.first();

    const QString chosen = UserPrompt::instance()->existingDirectory(QStringLiteral("add-folder-source"),
                                                                     tr("Select the source folder"), startFolder);
    if (!chosen.isEmpty())
        _ui->localFolderLineEdit->setText(QDir::toNativeSeparators(chosen));
    Q_EMIT completeChanged();
}

void FolderWizardLocalPath::changeStyle()
{
    const bool dark = Theme::isDarkColor(QApplication::palette().color(QPalette::Base));
    QPalette palette = _ui->warnLabel->palette();
    // Only the Window role is replaced. The palette is set on the label, not on the page, so this
    // does not come back through changeEvent().
    palette.setColor(QPalette::Window, dark ? darkWarningBackground : lightWarningBackground);
    _ui->warnLabel->setPalette(palette);
}

void FolderWizardLocalPath::changeEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::StyleChange:
    case QEvent::PaletteChange:
    case QEvent::ThemeChange:
        changeStyle();
        break;
    default:
        break;
    }
    FormatWarningsWizardPage::changeEvent(event);
}

} // namespace SKV
