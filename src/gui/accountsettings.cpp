// SPDX-License-Identifier: GPL-2.0-or-later
#include "accountsettings.h"
#include "screenfit.h"
#include "ui_accountsettings.h"
#include "ui_mnemonicdialog.h"

#include "account.h"
#include "asserts.h"
#include "capabilities.h"
#include "clientsideencryption.h"
#include "configfile.h"
#include "desktopintegration.h"
#include "encryptfolderjob.h"
#include "filesystembase.h"
#include "folder.h"
#include "foldercreationdialog.h"
#include "folderman.h"
#include "folderstatusdelegate.h"
#include "folderwizard.h"
#include "guiutility.h"
#include "httpcredentialsgui.h"
#include "ignorelisttablewidget.h"
#include "mousecursorchanger.h"
#include "skarvelgui.h"
#include "skarvelwizard.h"
#include "theme.h"
#include "tooltipupdater.h"
#include "userprompt.h"
#include "utility.h"
#include "vfs.h"

#include <KMessageWidget>

#include <QAction>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QEvent>
#include <QLoggingCategory>
#include <QMenu>
#include <QtMath>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolTip>
#include <QUuid>
#include <QVBoxLayout>

#include <memory>

namespace SKV {

// Info is the lowest level this category prints by default, so the qCDebug line in
// showConnectionLabel() stays silent until logging rules enable debug output for it.
Q_LOGGING_CATEGORY(lcAccountSettings, "corvane.gui.account.settings", QtInfoMsg)
Q_DECLARE_LOGGING_CATEGORY(lcFolderStatus)

namespace {

// The %1 is filled in by customizeStyle() with the palette's highlight colour, so the style sheet
// has to be built again when the palette changes.
const char progressBarStyleC[] = "QProgressBar {border: 1px solid grey;border-radius: 5px;text-align: center;}"
                                 "QProgressBar::chunk {background-color: %1; width: 1px;}";
// Sets its own background and text colour, independent of the palette. showConnectionLabel()
// therefore pairs it with a fixed link colour instead of one computed from the window background.
const char errorLabelStyleC[] = "color:#ffffff; background-color:#bb4d4d;padding:5px;border-width: 1px; "
                                "border-style: solid; border-color: #aaaaaa;border-radius:5px;";
// Separates the path from the folder alias in the links of the big-folder notice.
// refreshSelectiveSyncStatus() writes the same text literally into the href and
// slotLinkActivated() splits on it, so the two must change together.
const char folderLinkSplitC[] = "?folder=";
// Name of the dynamic property that marks an action on the encryption bar. Looking actions up by
// this property rather than by title keeps the lookup independent of the translation.
const char actionIdC[] = "id";
const QString e2eEnableId = QStringLiteral("enable_encryption");
const QString e2eDisableId = QStringLiteral("disable_encryption");
const QString e2eMnemonicId = QStringLiteral("display_mnemonic");

// Builds a two-button prompt. The answer is the index into the button list, so callers compare
// with 0 for OK, and changing the order of the buttons would change what those comparisons mean.
UserPrompt::Message okCancelMessage(const QString &name, UserPrompt::Kind kind, const QString &text)
{
    UserPrompt::Message message;
    message.name = name;
    message.kind = kind;
    message.text = text;
    message.buttons = {{AccountSettings::tr("OK"), UserPrompt::Role::Accept},
                       {AccountSettings::tr("Cancel"), UserPrompt::Role::Reject}};
    // Index of Cancel in the list above; it has to follow if the buttons are reordered.
    message.safeAnswer = 1;
    return message;
}

// Shows a notice with nothing to decide: no buttons are set and the result of ask() is dropped.
// Use okCancelMessage() when the answer matters.
void inform(const QString &name, UserPrompt::Kind kind, const QString &title, const QString &text)
{
    UserPrompt::Message message;
    message.name = name;
    message.kind = kind;
    message.title = title;
    message.text = text;
    UserPrompt::instance()->ask(message);
}

// Visible entries of a folder: hidden ones, "." and ".." do not count.
bool hasVisibleEntries(const QString &path)
{
    // QDir::System is needed because Qt otherwise leaves out special files and broken symbolic
    // links, and a folder holding just those would look empty.
    return !QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).isEmpty();
}

// Same test with QDir::Hidden added, so a folder whose sole entry is ".config" is empty for
// hasVisibleEntries() but not here. canEncryptOrDecrypt() picks between the two.
bool hasAnyEntries(const QString &path)
{
    return !QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden).isEmpty();
}

// The bar fixes its height to its text when it is resized, not when the text changes: a new
// text lets the layout size it again, so that no line is cut off.
void setBarText(KMessageWidget *bar, const QString &text)
{
    bar->setText(text);
    // A fixed height is a minimum and a maximum of the same value, so both limits have to be
    // lifted before the layout can choose a new height.
    bar->setMinimumHeight(0);
    bar->setMaximumHeight(QWIDGETSIZE_MAX);
}
} // namespace

// Asks before a folder with virtual files is encrypted. The function returns at once and onAccept
// runs later, if at all, so the callback must not depend on locals of the caller or on model rows
// that may be rebuilt meanwhile.
void showEnableE2eeWithVirtualFilesWarningDialog(std::function<void()> onAccept)
{
    UserPrompt::Message message;
    message.name = QStringLiteral("encrypt-with-virtual-files");
    message.kind = UserPrompt::Kind::Warning;
    message.text = AccountSettings::tr("End-to-end Encryption with Virtual Files");
    message.text += QStringLiteral("\n\n")
        + AccountSettings::tr("You seem to have the Virtual Files feature enabled on this folder. At the moment, it is not "
                              "possible to implicitly download virtual files that are end-to-end encrypted. To get the "
                              "best experience with virtual files and end-to-end encryption, make sure the encrypted "
                              "folder is marked with \"Make always available locally\".");
    message.buttons = {{AccountSettings::tr("Do not encrypt folder"), UserPrompt::Role::Reject},
                       {AccountSettings::tr("Encrypt folder"), UserPrompt::Role::Accept}};
    // The refusing button comes first here, unlike in okCancelMessage(): 0 leaves the folder alone
    // and 1 encrypts it.
    message.safeAnswer = 0;
    UserPrompt::instance()->open(message, qApp, [onAccept](int answer) {
        if (answer == 1)
            onAccept();
    });
}

// Builds the page in an order that matters: the model and its view first, then the selective sync
// widgets, then the encryption bar, and last the first run of slotAccountStateChanged(), which
// reads the model and may show the bar. accountState must not be null, because
// initializeE2eEncryption() uses its account without a check.
AccountSettings::AccountSettings(AccountState *accountState, QWidget *parent)
    : QWidget(parent)
    , _ui(new Ui_AccountSettings)
    , _model(nullptr)
    , _accountState(accountState)
    , _userInfo(accountState, false, true)
{
    _ui->setupUi(this);

    _model = new FolderStatusModel;
    _model->setAccountState(_accountState);
    // The page owns the model and the delegate as its children; setModel() and setItemDelegate()
    // do not take ownership.
    _model->setParent(this);
    auto *delegate = new FolderStatusDelegate;
    delegate->setParent(this);
    connect(this, &AccountSettings::styleChanged, delegate, &FolderStatusDelegate::slotStyleChanged);

    _ui->_folderList->header()->hide();
    _ui->_folderList->setItemDelegate(delegate);
    _ui->_folderList->setModel(_model);
    _ui->_folderList->setMinimumWidth(300);
    new ToolTipUpdater(_ui->_folderList);

    auto *mouseCursorChanger = new MouseCursorChanger(this);
    mouseCursorChanger->folderList = _ui->_folderList;
    mouseCursorChanger->model = _model;
    _ui->_folderList->setMouseTracking(true);
    // Mouse tracking delivers move events without a pressed button, which the event filter
    // installed below needs to follow the pointer over the rows.
    _ui->_folderList->setAttribute(Qt::WA_Hover, true);
    _ui->_folderList->installEventFilter(mouseCursorChanger);

    connect(_ui->_folderList, &QWidget::customContextMenuRequested, this, &AccountSettings::slotCustomContextMenuRequested);
    connect(_ui->_folderList, &QAbstractItemView::clicked, this, &AccountSettings::slotFolderListClicked);
    connect(_ui->_folderList, &QTreeView::expanded, this, &AccountSettings::refreshSelectiveSyncStatus);
    connect(_ui->_folderList, &QTreeView::collapsed, this, &AccountSettings::refreshSelectiveSyncStatus);
    connect(_ui->selectiveSyncNotification, &QLabel::linkActivated, this, &AccountSettings::slotLinkActivated);
    connect(_model, &FolderStatusModel::suggestExpand, _ui->_folderList, &QTreeView::expand);
    // Each of these connections ends in refreshSelectiveSyncStatus(), because whether a path in
    // the notice can be a link depends on the rows the model holds at that moment. Expanding a
    // folder or receiving new rows can turn a plain name into a link.
    connect(_model, &FolderStatusModel::dirtyChanged, this, &AccountSettings::refreshSelectiveSyncStatus);
    refreshSelectiveSyncStatus();
    connect(_model, &QAbstractItemModel::rowsInserted, this, &AccountSettings::refreshSelectiveSyncStatus);

    // The two shortcut actions have no menu entry or button here; adding them to the page is what
    // makes F6 and Ctrl+F6 work while it has the focus context. Both act on the current row of the
    // folder list.
    auto *syncNowAction = new QAction(this);
    syncNowAction->setShortcut(QKeySequence(Qt::Key_F6));
    connect(syncNowAction, &QAction::triggered, this, &AccountSettings::slotScheduleCurrentFolder);
    addAction(syncNowAction);
    auto *syncNowWithRemoteDiscovery = new QAction(this);
    syncNowWithRemoteDiscovery->setShortcut(QKeySequence(Qt::CTRL + Qt::Key_F6));
    connect(syncNowWithRemoteDiscovery, &QAction::triggered, this, &AccountSettings::slotScheduleCurrentFolderForceRemoteDiscovery);
    addAction(syncNowWithRemoteDiscovery);

    slotHideSelectiveSyncWidget();
    _ui->bigFolderUi->setVisible(false);
    connect(_model, &QAbstractItemModel::dataChanged, this, &AccountSettings::slotSelectiveSyncChanged);
    // Qt runs directly connected slots in the order of connection, so the widgets are hidden and
    // the button disabled before the model applies or resets the choices.
    connect(_ui->selectiveSyncApply, &QAbstractButton::clicked, this, &AccountSettings::slotHideSelectiveSyncWidget);
    connect(_ui->selectiveSyncApply, &QAbstractButton::clicked, _model, &FolderStatusModel::slotApplySelectiveSync);
    connect(_ui->selectiveSyncCancel, &QAbstractButton::clicked, this, &AccountSettings::slotHideSelectiveSyncWidget);
    connect(_ui->selectiveSyncCancel, &QAbstractButton::clicked, _model, &FolderStatusModel::resetFolders);
    connect(_ui->bigFolderApply, &QAbstractButton::clicked, _model, &FolderStatusModel::slotApplySelectiveSync);
    connect(_ui->bigFolderSyncAll, &QAbstractButton::clicked, _model, &FolderStatusModel::slotSyncAllPendingBigFolders);
    connect(_ui->bigFolderSyncNone, &QAbstractButton::clicked, _model, &FolderStatusModel::slotSyncNoPendingBigFolders);

    connect(FolderMan::instance(), &FolderMan::folderListChanged, _model, &FolderStatusModel::resetFolders);
    connect(this, &AccountSettings::folderChanged, _model, &FolderStatusModel::resetFolders);

    // Must run before slotAccountStateChanged() below. Without a mnemonic it hides the encryption
    // bar, and the state handler then shows it again if the account is connected and the server
    // offers encryption. In the reverse order the bar would stay hidden until the next state
    // change.
    initializeE2eEncryption();
    _ui->encryptionMessage->setCloseButtonVisible(false);
    _ui->encryptionMessage->setWordWrap(true); // its texts run over several lines

    _ui->connectLabel->setText(tr("No account configured."));

    connect(_accountState, &AccountState::stateChanged, this, &AccountSettings::slotAccountStateChanged);
    // The signal reports changes alone, so the state the account already has when the page opens
    // is applied by hand.
    slotAccountStateChanged();

    connect(&_userInfo, &UserInfo::quotaUpdated, this, &AccountSettings::slotUpdateQuota);

    customizeStyle();
}

AccountSettings::~AccountSettings()
{
    // Children still go after this body (an open add-folder wizard turns syncing back on as it
    // goes, and the folders report it): the page must hear nothing more of the folder manager.
    if (FolderMan::instance())
        disconnect(FolderMan::instance(), nullptr, this, nullptr);
    // Frees just the structure of pointers. The widgets it points to are children of this page and
    // are deleted by the QWidget destructor after this body.
    delete _ui;
}

QSize AccountSettings::sizeHint() const
{
    return skarvelGui::settingsDialogSize();
}

// Shows the storage use. Only a positive total allows a percentage: with 5 GB used of 8 GB,
// percent is 62.5 and the bar stands at 63. The bar is hidden for the other totals, where the
// label alone tells what is known.
void AccountSettings::slotUpdateQuota(qint64 total, qint64 used)
{
    if (total > 0) {
        _ui->quotaProgressBar->setVisible(true);
        _ui->quotaProgressBar->setEnabled(true);
        const double percent = double(used) / double(total) * 100;
        // Use can exceed the quota: 12 of 10 gives 120 percent. The bar is held at 100, while the
        // tooltip keeps the real figure.
        _ui->quotaProgressBar->setValue(qMin(qRound(percent), 100));
        const QString usedStr = Utility::octetsToString(used);
        const QString totalStr = Utility::octetsToString(total);
        const QString percentStr = Utility::compactFormatDouble(percent, 1);
        const QString toolTip = tr("%1 (%3%) of %2 in use. Some folders, including network mounted or shared folders, might have different limits.")
                                    .arg(usedStr, totalStr, percentStr);
        _ui->quotaInfoLabel->setText(tr("%1 of %2 in use").arg(usedStr, totalStr));
        _ui->quotaInfoLabel->setToolTip(toolTip);
        _ui->quotaProgressBar->setToolTip(toolTip);
        return;
    }
    _ui->quotaProgressBar->setVisible(false);
    _ui->quotaInfoLabel->setToolTip({});
    // -1 and 0 say the server knows nothing; lower values mean an unlimited quota.
    if (total == 0 || total == -1)
        _ui->quotaInfoLabel->setText(tr("Currently there is no storage usage information available."));
    else
        _ui->quotaInfoLabel->setText(tr("%1 in use").arg(Utility::octetsToString(used)));
}

// Brings the whole page in line with the account's state: connection label, folder rows,
// expansion, big-folder notice and encryption bar. It is also connected to the change of the
// browser link, so it can run several times within one state and must give the same result when
// repeated.
void AccountSettings::slotAccountStateChanged()
{
    // A vanished account state counts as Disconnected. This is what lets the other branch use
    // _accountState without checking it again.
    const AccountState::State state = _accountState ? _accountState->state() : AccountState::Disconnected;
    if (state == AccountState::Disconnected) {
        showConnectionLabel(tr("No %1 connection configured.").arg(Utility::escape(Theme::instance()->appNameGUI())));
    } else {
        const AccountPtr account = _accountState->account();
        _ui->sslButton->updateAccountState(_accountState);
        // The loop passes the folders of all accounts; the model is left to find the rows that
        // belong to it.
        for (Folder *folder : FolderMan::instance()->map())
            _model->slotUpdateFolderState(folder);

        // Never the URL's user info: it could carry a password.
        const QString safeUrl = Utility::escape(account->url().toString(QUrl::RemoveUserInfo));
        // Both markers are filled by one arg() call on purpose. Chained calls would search the
        // inserted URL again, and a percent-encoded part such as "%2F" would be taken for the
        // second marker.
        const QString server = QStringLiteral("<a href=\"%1\">%2</a>").arg(safeUrl, safeUrl);
        QString serverWithUser = server;
        // The display name is preferred and the credentials' user name is the fallback, for
        // instance before the display name is known. Without credentials the label names the
        // server alone.
        if (AbstractCredentials *credentials = account->credentials()) {
            QString user = account->davDisplayName();
            if (user.isEmpty())
                user = credentials->user();
            serverWithUser = tr("%1 as %2").arg(server, Utility::escape(user));
        }
        const QString appName = Utility::escape(Theme::instance()->appNameGUI());

        switch (state) {
        case AccountState::Connected: {
            QStringList errors;
            if (account->serverVersionUnsupported())
                errors << tr("The server version %1 is unsupported! Proceed at your own risk.").arg(Utility::escape(account->serverVersion()));
            showConnectionLabel(tr("Connected to %1.").arg(serverWithUser), errors);
            break;
        }
        case AccountState::ServiceUnavailable:
            showConnectionLabel(tr("Server %1 is temporarily unavailable.").arg(server));
            break;
        case AccountState::MaintenanceMode:
            showConnectionLabel(tr("Server %1 is currently in maintenance mode.").arg(server));
            break;
        case AccountState::SignedOut:
            showConnectionLabel(tr("Signed out from %1.").arg(serverWithUser));
            break;
        case AccountState::AskingCredentials: {
            QUrl link;
            if (auto *credentials = qobject_cast<HttpCredentialsGui *>(account->credentials())) {
                // This slot runs again on each state change, so the connection must be unique or
                // the handlers would pile up. When the link arrives while the state is still
                // AskingCredentials, the slot runs anew and replaces the "Connecting to" text with
                // the clickable one.
                connect(credentials, &HttpCredentialsGui::authorisationLinkChanged, this,
                        &AccountSettings::slotAccountStateChanged, Qt::UniqueConnection);
                link = credentials->authorisationLink();
            }
            if (link.isValid()) {
                // The href stands in single quotes in the text below, so an apostrophe inside the
                // link would end the attribute early. Its percent-encoded form "%27" means the
                // same to the browser.
                const QString href = Utility::escape(link.toString(QUrl::FullyEncoded)).replace(QLatin1Char('\''), QLatin1String("%27"));
                showConnectionLabel(tr("Obtaining authorization from the browser. <a href='%1'>Click here</a> to re-open the browser.").arg(href));
            } else {
                showConnectionLabel(tr("Connecting to %1 …").arg(serverWithUser));
            }
            break;
        }
        case AccountState::NetworkError:
            showConnectionLabel(tr("No connection to %1 at %2.").arg(appName, server), _accountState->connectionErrors());
            break;
        case AccountState::ConfigurationError:
            showConnectionLabel(tr("Server configuration error: %1 at %2.").arg(appName, server), _accountState->connectionErrors());
            break;
        // Cannot be reached, since the outer branch has already taken this state; it is listed so
        // that the switch names every state.
        case AccountState::Disconnected:
            break;
        }
    }

    const bool connected = state == AccountState::Connected;
    // This stops the user from expanding rows, but not setExpanded() called from code. Rows
    // already open are therefore collapsed below, and slotFolderListClicked() checks the
    // connection for itself.
    _ui->_folderList->setItemsExpandable(connected);
    if (!connected) {
        for (int i = 0; i < _model->rowCount(); ++i) {
            const QModelIndex index = _model->index(i);
            if (_ui->_folderList->isExpanded(index))
                _ui->_folderList->setExpanded(index, false);
        }
    } else if (_model->isDirty()) {
        // Selective sync choices not yet applied were folded away when the connection was lost.
        // Opening the folders again puts them back in sight.
        doExpand();
    }

    refreshSelectiveSyncStatus();
    if (connected)
        checkClientSideEncryptionState();
}

// The message is used as HTML, since it carries links, so callers must escape whatever they insert
// into it. The errors are escaped here and must arrive as plain text. With errors, the message
// becomes the first line above them, joined by line breaks, and the label takes the error style.
void AccountSettings::showConnectionLabel(const QString &message, QStringList errors)
{
    if (errors.isEmpty()) {
        _ui->connectLabel->setText(Theme::replaceLinkColorStringBackgroundAware(message));
        _ui->connectLabel->setToolTip({});
        // Clears the style a previous error left behind; otherwise the label would keep the red
        // box after the connection recovers.
        _ui->connectLabel->setStyleSheet({});
    } else {
        // The errors come from the server or the network: plain text inside the rich label.
        for (QString &error : errors)
            error = Utility::escape(error);
        errors.prepend(message);
        const QString text = errors.join(QStringLiteral("<br/>"));
        qCDebug(lcAccountSettings) << text;
        _ui->connectLabel->setText(Theme::replaceLinkColorString(text, QColor(0xc1, 0xc8, 0xe6)));
        _ui->connectLabel->setToolTip({});
        _ui->connectLabel->setStyleSheet(QLatin1String(errorLabelStyleC));
    }
    _ui->accountStatus->setVisible(!message.isEmpty());
}

void AccountSettings::slotToggleSignInState()
{
    if (!_accountState)
        return;
    if (_accountState->isSignedOut()) {
        // Certificates turned down earlier are forgotten before the new attempt starts, so an old
        // refusal does not decide it.
        _accountState->account()->resetRejectedCertificates();
        _accountState->signIn();
    } else {
        _accountState->signOutByUi();
    }
}

// Jumps to a folder named in the big-folder notice. "Photos/Raw?folder=2" splits into the path
// "Photos/Raw" and the alias "2"; a link without the separator yields a single part and is
// ignored, as is an alias that no longer belongs to a folder.
void AccountSettings::slotLinkActivated(const QString &link)
{
    const QStringList parts = link.split(QLatin1String(folderLinkSplitC));
    if (parts.size() < 2)
        return;
    QString path = parts.at(0);
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    Folder *folder = FolderMan::instance()->folder(parts.at(1));
    if (!folder)
        return;

    // An empty path stands for the folder's own top row. It is expanded before the path is looked
    // up, as the rows below it are what the search needs.
    const QModelIndex folderIndex = _model->indexForPath(folder, QString());
    if (!_ui->_folderList->isExpanded(folderIndex))
        _ui->_folderList->setExpanded(folderIndex, true);

    const QModelIndex index = _model->indexForPath(folder, path);
    // The row may have disappeared since the notice was written. The folder stays expanded and
    // nothing is selected.
    if (!index.isValid()) {
        qCWarning(lcAccountSettings) << "Unable to find a valid index for " << path;
        return;
    }
    // Opens the remaining levels from the bottom up, since a row under a collapsed ancestor could
    // not be seen after scrolling to it.
    for (QModelIndex ancestor = index.parent(); ancestor.isValid(); ancestor = ancestor.parent()) {
        if (!_ui->_folderList->isExpanded(ancestor))
            _ui->_folderList->setExpanded(ancestor, true);
    }
    _ui->_folderList->setSelectionMode(QAbstractItemView::SingleSelection);
    _ui->_folderList->setCurrentIndex(index);
    _ui->_folderList->scrollTo(index);
}

// Expands the top level only, one row for each folder connection; deeper levels keep their state.
void AccountSettings::doExpand()
{
    for (int i = 0; i < _model->rowCount(); ++i) {
        const QModelIndex index = _model->index(i);
        if (!_ui->_folderList->isExpanded(index))
            _ui->_folderList->setExpanded(index, true);
    }
}

bool AccountSettings::event(QEvent *event)
{
    if (event->type() == QEvent::Hide || event->type() == QEvent::Show) {
        // isVisible() already gives the new value when these events arrive, so one line covers
        // both directions: the user info is active while the page is shown and idle while it is
        // hidden.
        _userInfo.setActive(isVisible());
        // One folder and the add row: its subfolders are all there is to see.
        if (event->type() == QEvent::Show && _model->rowCount() <= 2)
            _ui->_folderList->setExpanded(_model->index(0), true);
    }
    return QWidget::event(event);
}

// Recolours the links in the text the label holds now, so it has to run after that text was set.
// The constructor therefore calls it last.
void AccountSettings::customizeStyle()
{
    _ui->connectLabel->setText(Theme::replaceLinkColorStringBackgroundAware(_ui->connectLabel->text()));
    _ui->quotaProgressBar->setStyleSheet(QString::fromLatin1(progressBarStyleC).arg(palette().highlight().color().name()));
}

void AccountSettings::slotStyleChanged()
{
    customizeStyle();
    // The notice carries its link colours inside its HTML, so it has to be composed again for the
    // new palette.
    refreshSelectiveSyncStatus();
    Q_EMIT styleChanged();
}

// Selective sync

void AccountSettings::slotHideSelectiveSyncWidget()
{
    // Disabled as well as hidden: slotSelectiveSyncChanged() enables the button again with the
    // next changed check box.
    _ui->selectiveSyncApply->setEnabled(false);
    _ui->selectiveSyncStatus->setVisible(false);
    _ui->selectiveSyncButtons->setVisible(false);
    _ui->selectiveSyncLabel->hide();
}

// Runs when the model reports changed data and shows the Apply and Cancel controls once a check
// box was touched. It looks at the first changed index alone and needs the check state role to be
// named: an empty role list, which in Qt stands for all roles, is ignored too.
void AccountSettings::slotSelectiveSyncChanged(const QModelIndex &topLeft, const QModelIndex &, const QVector<int> &roles)
{
    if (!roles.contains(Qt::CheckStateRole))
        return;
    const FolderStatusModel::SubFolderInfo *info = _model->infoForIndex(topLeft);
    if (!info)
        return;

    // Warns when a folder was just unchecked, while the change is pending and the account is
    // connected. Checking another folder does not take the warning back;
    // slotHideSelectiveSyncWidget() does.
    const bool showWarning = _model->isDirty() && _accountState && _accountState->isConnected() && info->_checked == Qt::Unchecked;
    if (showWarning)
        _ui->selectiveSyncLabel->show();

    const bool shouldBeVisible = _model->isDirty();
    const bool wasVisible = _ui->selectiveSyncStatus->isVisible();
    if (shouldBeVisible)
        _ui->selectiveSyncStatus->setVisible(true);
    _ui->selectiveSyncApply->setEnabled(true);
    _ui->selectiveSyncButtons->setVisible(true);

    // The animation below belongs to the change between hidden and shown. Further clicks while the
    // area is already open stop here, so it does not unfold again each time.
    if (shouldBeVisible == wasVisible)
        return;
    // When the area opens, its maximum height grows from 0 to this natural height, for example
    // from 0 to 40 pixels, which makes it slide open.
    const int hint = _ui->selectiveSyncStatus->sizeHint().height();
    if (shouldBeVisible)
        _ui->selectiveSyncStatus->setMaximumHeight(0);
    auto *animation = new QPropertyAnimation(_ui->selectiveSyncStatus, "maximumHeight", _ui->selectiveSyncStatus);
    animation->setEndValue(_model->isDirty() ? hint : 0);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    // Connecting after start() is early enough, because the animation advances from the event
    // loop. At the end the height limit is lifted, so that longer text can still enlarge the area,
    // and on closing the widget is hidden only after it has shrunk.
    connect(animation, &QAbstractAnimation::finished, this, [this, shouldBeVisible] {
        _ui->selectiveSyncStatus->setMaximumHeight(QWIDGETSIZE_MAX);
        if (!shouldBeVisible)
            _ui->selectiveSyncStatus->hide();
    });
}

// Rebuilds the notice about folders the sync left for the user to decide. It starts by hiding the
// notice and shows it again at the end only if some undecided path was found, so a decided list
// needs no separate clean-up.
void AccountSettings::refreshSelectiveSyncStatus()
{
    _ui->bigFolderUi->setVisible(false);

    QString message;
    int count = 0;
    for (Folder *folder : FolderMan::instance()->map()) {
        if (folder->accountState() != _accountState)
            continue;
        bool ok = false;
        const QStringList undecided = folder->journalDb()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, &ok);
        for (QString path : undecided) {
            // The counter runs across all folders of the account, so a comma is placed before
            // every entry but the first, also between two folders.
            if (count++)
                message += QStringLiteral(", ");
            // The path is looked up and shown without the trailing slash: "Photos/" becomes
            // "Photos".
            if (path.endsWith(QLatin1Char('/')))
                path.chop(1);
            if (_model->indexForPath(folder, path).isValid()) {
                // For the path "Photos" in the folder with alias "2" this gives a link to
                // "Photos?folder=2" with the text "Photos", the form slotLinkActivated() takes
                // apart. One arg() call fills all markers, so a path that itself contains "%2" is
                // left as it is.
                message += QStringLiteral("<a href=\"%1?folder=%2\">%1</a>")
                               .arg(Utility::escape(path), Utility::escape(folder->alias()));
            } else {
                // Not listed yet: nothing to select, and the name stays plain text.
                message += Utility::escape(path);
            }
        }
    }
    if (message.isEmpty())
        return;

    ConfigFile cfg;
    // The reason follows from the settings in force now: without confirmation for external storage
    // only the size can hold a folder back; with it, the size counts as a second reason if a limit
    // is switched on.
    QString prefix;
    if (!cfg.confirmExternalStorage())
        prefix = tr("There are folders that were not synchronized because they are too big: ");
    else if (cfg.newBigFolderSizeLimit().first)
        prefix = tr("There are folders that were not synchronized because they are too big or external storages: ");
    else
        prefix = tr("There are folders that were not synchronized because they are external storages: ");
    // The notice lies on the window's background, which may be dark.
    _ui->selectiveSyncNotification->setText(
        Theme::replaceLinkColorStringBackgroundAware(prefix + message, palette().color(QPalette::Window)));
    _ui->bigFolderUi->setVisible(true);
}

// Stores the new block list and starts a sync with it. The folder should not be syncing, which is
// why slotPossiblyUnblacklistE2EeFoldersAndRestartSync() sends a busy one through
// folderTerminateSyncAndUpdateBlackList() first.
void AccountSettings::updateBlackListAndScheduleFolderSync(const QStringList &blackList, Folder *folder,
                                                           const QStringList &foldersToRemoveFromBlacklist) const
{
    folder->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlockList, blackList);
    // Emptied because its folders have just been released. If it were kept, the next start of the
    // page would find the same paths again.
    folder->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncEncryptedBlockList, {});
    // Marks the released paths so that the next sync asks the server for their contents instead of
    // relying on what the journal recorded while they were blocked.
    for (const QString &path : foldersToRemoveFromBlacklist)
        folder->journalDb()->schedulePathForRemoteDiscovery(path);
    FolderMan::instance()->scheduleFolder(folder);
}

// Stops the running sync and applies the lists when the folder reports its end. The map, keyed by
// alias, allows one waiting request per folder; a second one arriving before the first is done is
// dropped with a warning.
void AccountSettings::folderTerminateSyncAndUpdateBlackList(const QStringList &blackList, Folder *folder,
                                                            const QStringList &foldersToRemoveFromBlacklist)
{
    const QString alias = folder->alias();
    if (_folderTerminateSyncConnections.contains(alias)) {
        qCWarning(lcAccountSettings) << "Folder " << alias << "is already terminating the sync.";
        return;
    }
    const QMetaObject::Connection connection = connect(folder, &Folder::syncFinished, this,
        [this, alias, blackList, folder, foldersToRemoveFromBlacklist] {
            // Taking the entry out makes the handler run once and lets a later request for the
            // same folder through. The folder itself is sending this signal, so the captured
            // pointer is valid here.
            disconnect(_folderTerminateSyncConnections.take(alias));
            updateBlackListAndScheduleFolderSync(blackList, folder, foldersToRemoveFromBlacklist);
        });
    // Recorded before the sync is stopped: if the folder reports its end from within
    // slotTerminateSync(), the handler must already find its connection in the map.
    _folderTerminateSyncConnections.insert(alias, connection);
    folder->slotTerminateSync();
}

// End-to-end encryption

bool AccountSettings::isEncryptionReady() const
{
    const ClientSideEncryption *e2e = _accountState ? _accountState->account()->e2e() : nullptr;
    return e2e && !e2e->_mnemonic.isEmpty();
}

// Prepares the encryption bar and starts reading the keys. It runs when the page is built and
// again from resetE2eEncryption(), each time on a bar without actions. With a mnemonic at hand it
// goes straight to the finished bar; otherwise the bar offers the set-up and stays hidden until
// the server is known to support encryption.
void AccountSettings::initializeE2eEncryption()
{
    const AccountPtr account = _accountState->account();
    ClientSideEncryption *e2e = account->e2e();
    // Connected before the early return and before initialize(), so that the folders left out for
    // want of a mnemonic are released as soon as the keys arrive, whichever way they come.
    connect(e2e, &ClientSideEncryption::initializationFinished, this,
            &AccountSettings::slotPossiblyUnblacklistE2EeFoldersAndRestartSync);

    if (isEncryptionReady()) {
        slotE2eEncryptionMnemonicReady();
        return;
    }

    showEncryptionNotReady();
    // Text and icon are prepared, but the bar appears only when checkClientSideEncryptionState()
    // has seen the server's capabilities.
    _ui->encryptionMessage->hide();

    QAction *action = addActionToEncryptionMessage(tr("Set up encryption"), e2eEnableId);
    connect(action, &QAction::triggered, this, &AccountSettings::slotE2eEncryptionGenerateKeys, Qt::UniqueConnection);

    // The key holder's answer tells whether another device set encryption up; a folder's run
    // tells whether encrypted folders were left out.
    connect(e2e, &ClientSideEncryption::initializationFinished, this, &AccountSettings::showEncryptionNotReady,
            Qt::UniqueConnection);
    connect(FolderMan::instance(), &FolderMan::folderSyncStateChange, this, &AccountSettings::showEncryptionNotReady,
            Qt::UniqueConnection);
    // This start merely looks for existing keys. Creating new ones is switched off before
    // initialize() and switched on in slotE2eEncryptionGenerateKeys(), which runs at the user's
    // request.
    account->setE2eEncryptionKeysGenerationAllowed(false);
    e2e->initialize(account);
}

// The bar while this device has no mnemonic. Folders that left encrypted folders out make it a
// warning: their contents are missing until the mnemonic is entered with "Set up encryption".
void AccountSettings::showEncryptionNotReady()
{
    if (!_accountState)
        return;
    // This slot listens to both the key holder and the folders, so it can run often after the keys
    // are there. The set-up action exists until it is first removed, and the success of that
    // removal lets the finished bar be set up once from here.
    if (isEncryptionReady()) {
        // The keys came without the user, from a later read of the keychain.
        if (removeActionFromEncryptionMessage(e2eEnableId))
            slotE2eEncryptionMnemonicReady();
        return;
    }
    const AccountPtr account = _accountState->account();
    const bool keychainUnanswered = account->e2e()->keychainUnanswered();
    QString text = tr("This account supports end-to-end encryption");
    // Three cases in order of precedence: a keychain that gave no answer, a public key without a
    // mnemonic, which means another device set encryption up, and an account where neither holds
    // and the general text stays.
    if (keychainUnanswered) {
        text = ClientSideEncryption::keychainUnansweredText();
    } else if (!account->e2e()->_publicKey.isNull()) {
        text = tr("End-to-end encryption has been enabled on this account with another device."
                  "<br>"
                  "It can be enabled on this device by entering your mnemonic."
                  "<br>"
                  "This will enable synchronisation of existing encrypted folders.");
    }
    const Folder::Map folders = FolderMan::instance()->map();
    QStringList waitingNames;
    for (const Folder *folder : folders) {
        if (folder->accountState() == _accountState.data() && !folder->syncResult().encryptedFoldersAwaitingMnemonic().isEmpty())
            waitingNames.append(folder->syncResult().encryptedFoldersAwaitingMnemonicText());
    }
    // The names are gathered from the last sync result of each folder of this account. If there
    // are any, a bold line naming them is put in front of the text chosen above, and the bar turns
    // into a warning.
    const bool waiting = !waitingNames.isEmpty();
    if (waiting && keychainUnanswered) {
        // Folder names come from the user's files and the bar shows rich text, so the joined list
        // is escaped; a name such as "a<b" would otherwise be read as markup.
        text = tr("<b>Encrypted folders are not synced on this device: the keychain did not answer.</b> Not synced: %1.")
                   .arg(waitingNames.join(QStringLiteral(", ")).toHtmlEscaped())
            + QStringLiteral("<br>") + text;
    } else if (waiting) {
        text = tr("<b>Encrypted folders are not synced on this device: they wait for your mnemonic.</b> "
                  "Not synced: %1. Choose \"Set up encryption\" to enter it.")
                   .arg(waitingNames.join(QStringLiteral(", ")).toHtmlEscaped())
            + QStringLiteral("<br>") + text;
    }
    _ui->encryptionMessage->setMessageType(waiting ? KMessageWidget::Warning : KMessageWidget::Information);
    setBarText(_ui->encryptionMessage, text);
    const QString icon = waiting ? QStringLiteral(":/client/theme/black/state-warning.svg") : QStringLiteral(":/client/theme/black/state-info.svg");
    _ui->encryptionMessage->setIcon(Theme::createColorAwareIcon(icon, palette()));
}

// Shows the bar if the server offers encryption. It never hides it, and needs an account that has
// received its capabilities, which is why slotAccountStateChanged() calls it only when connected.
void AccountSettings::checkClientSideEncryptionState()
{
    const AccountPtr account = _accountState->account();
    const bool available = account->capabilities().clientSideEncryptionAvailable();
    qCInfo(lcAccountSettings) << "Account" << account->displayName() << "Client Side Encryption" << available;
    if (available)
        _ui->encryptionMessage->show();
}

void AccountSettings::slotE2eEncryptionMnemonicReady()
{
    // Runs again on every ready report: an action found on the bar is connected already.
    const int actionCount = _ui->encryptionMessage->actions().size();
    // addActionToEncryptionMessage() returns an action that is already there, so the growth of the
    // list is the sign of a new one that still needs its connection. Qt::UniqueConnection could
    // not do this, as it does not work with lambdas.
    QAction *disable = addActionToEncryptionMessage(tr("Disable encryption"), e2eDisableId);
    if (_ui->encryptionMessage->actions().size() != actionCount)
        connect(disable, &QAction::triggered, this, [this] { disableEncryptionForAccount(_accountState->account()); });
    const int withDisable = _ui->encryptionMessage->actions().size();
    QAction *display = addActionToEncryptionMessage(tr("Display mnemonic"), e2eMnemonicId);
    // The mnemonic is read at the moment of the click, not when the action is made, so the dialog
    // shows the current one.
    if (_ui->encryptionMessage->actions().size() != withDisable)
        connect(display, &QAction::triggered, this, [this] { displayMnemonic(_accountState->account()->e2e()->_mnemonic); });

    _ui->encryptionMessage->setMessageType(KMessageWidget::Positive);
    setBarText(_ui->encryptionMessage, tr("End-to-end encryption has been enabled for this account"));
    _ui->encryptionMessage->setIcon(Theme::createColorAwareIcon(QStringLiteral(":/client/theme/lock.svg"), palette()));
    _ui->encryptionMessage->show();
}

// Starts the set-up at the user's request. Unlike the start in initializeE2eEncryption(), it
// allows new keys to be made and the user to be asked for the mnemonic; both flags must be set
// before initialize(). The result arrives in slotE2eEncryptionInitializationFinished().
void AccountSettings::slotE2eEncryptionGenerateKeys()
{
    const AccountPtr account = _accountState->account();
    // Unique, because the user can trigger the action again before the first attempt has ended.
    connect(account->e2e(), &ClientSideEncryption::initializationFinished, this,
            &AccountSettings::slotE2eEncryptionInitializationFinished, Qt::UniqueConnection);
    account->setE2eEncryptionKeysGenerationAllowed(true);
    account->setAskUserForMnemonic(true);
    account->e2e()->initialize(account);
}

// Ends a set-up the user started. It disconnects itself first, so that later key reads, which send
// the same signal, do not come here. On failure the bar is left as it was and the set-up can be
// chosen again.
void AccountSettings::slotE2eEncryptionInitializationFinished(bool isNewMnemonicGenerated)
{
    const AccountPtr account = _accountState->account();
    disconnect(account->e2e(), &ClientSideEncryption::initializationFinished, this,
               &AccountSettings::slotE2eEncryptionInitializationFinished);
    if (isEncryptionReady()) {
        removeActionFromEncryptionMessage(e2eEnableId);
        slotE2eEncryptionMnemonicReady();
        // Shown only when the mnemonic was just created, since the user has not seen it yet. One
        // that was typed in or read from the keychain is already known.
        if (isNewMnemonicGenerated)
            displayMnemonic(account->e2e()->_mnemonic);
    }
    // Reset after success and failure alike, so that later initializations in the background do
    // not open a question.
    account->setAskUserForMnemonic(false);
}

namespace {
// The user writes these words down: every one of them shows whole, on one line when the screen
// is wide enough, else wrapped between words, and the field is as tall as its lines.
void fitMnemonicField(QTextEdit *field)
{
    field->ensurePolished(); // the style sheet decides the frame
    // Left and right border together, and equally top and bottom: a frame of 1 pixel adds 2 to
    // each direction.
    const int frame = 2 * field->frameWidth();
    QTextDocument *document = field->document();
    document->setTextWidth(-1); // laid out on one line
    // Rounded up, since a fraction of a pixel cut off would already force the last word onto a
    // second line.
    const int natural = qCeil(document->size().width()) + frame;
    const QRect area = ScreenFit::availableArea(field->screen());
    // At most four fifths of the screen. With a natural width of 900 on a screen 1000 wide, widest
    // is 800 and the field becomes 800, so the words wrap onto two lines. When no screen area is
    // known, the natural width is taken.
    const int widest = area.isValid() ? area.width() * 4 / 5 : natural;
    const int width = qMin(natural, widest);
    field->setFixedWidth(width);
    // The document is laid out again at the final inner width, because its height on the next line
    // depends on where the words wrap.
    document->setTextWidth(width - frame);
    field->setFixedHeight(qCeil(document->size().height()) + frame);
}
} // namespace

// Shows the mnemonic in a modal dialog. execDialog() returns when the dialog is closed, so the
// dialog and its widgets can live on the stack.
void AccountSettings::displayMnemonic(const QString &mnemonic)
{
    QDialog dialog;
    Ui_Dialog ui;
    ui.setupUi(&dialog);
    dialog.setWindowFlags(dialog.windowFlags() & ~Qt::WindowContextHelpButtonHint);
    dialog.setWindowTitle(tr("End-to-end encryption mnemonic"));
    ui.label->setText(tr("To protect your Cryptographic Identity, we encrypt it with a mnemonic of 12 dictionary words. "
                         "Please note these down and keep them safe. "
                         "They will be needed to add other devices to your account (like your mobile phone or laptop)."));
    QFont monoFont(QStringLiteral("Monospace"));
    monoFont.setStyleHint(QFont::TypeWriter);
    monoFont.setPointSizeF(dialog.font().pointSizeF()); // as large as the user's own font
    QTextEdit *field = ui.lineEdit;
    field->setFont(monoFont);
    field->setPlainText(mnemonic);
    // Text and background are both fixed, so the words stay readable with a dark palette as well.
    // The style also decides the frame, so it has to be set before the field is measured.
    field->setStyleSheet(QStringLiteral("QTextEdit{ color: black; background: lightgrey; border-style: inset;}"));
    field->setWordWrapMode(QTextOption::WordWrap);
    field->selectAll();
    field->setAlignment(Qt::AlignCenter);
    // Comes after the font, the text and the style, as each of them changes the size measured
    // here.
    fitMnemonicField(field);
    // The text wraps to the field's width rather than making the dialog wider than the screen.
    QSizePolicy textPolicy = ui.label->sizePolicy();
    // With this policy the label's preferred width no longer counts, and the width of the mnemonic
    // field sets the width of the dialog.
    textPolicy.setHorizontalPolicy(QSizePolicy::Ignored);
    ui.label->setSizePolicy(textPolicy);
    QLayout *layout = dialog.layout();
    const int width = dialog.sizeHint().width();
    // A wrapping label needs more height the narrower it gets, so the height is asked for the
    // chosen width where the layout can tell; the general size hint would not take the wrapping at
    // this width into account.
    dialog.resize(width, layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : dialog.sizeHint().height());
    ScreenFit::install(&dialog);
    UserPrompt::instance()->execDialog(dialog, QStringLiteral("mnemonic"));
}

// Asks for confirmation and then has the keys forgotten. The encrypted files are not touched here:
// resetE2eEncryption() removes them once the key holder reports that it has finished.
void AccountSettings::disableEncryptionForAccount(const AccountPtr &account) const
{
    UserPrompt::Message message = okCancelMessage(
        QStringLiteral("disable-encryption"), UserPrompt::Kind::Question,
        tr("Disable end-to-end encryption for %1?").arg(Utility::escape(account->davUser())) + QStringLiteral("<br><br>")
            + tr("Removing end-to-end encryption will remove locally-synced files that are encrypted.<br>"
                 "Encrypted files will remain on the server."));
    message.title = tr("Disable end-to-end encryption");
    if (UserPrompt::instance()->ask(message) != 0)
        return;
    connect(account->e2e(), &ClientSideEncryption::sensitiveDataForgotten, this, &AccountSettings::resetE2eEncryption,
            Qt::UniqueConnection);
    // Called after the connection above is made, so that the report cannot be missed even if it
    // comes during the call.
    account->e2e()->forgetSensitiveData(account);
}

// Returns the bar to its first state after the keys were forgotten. The old actions have to go
// first, as initializeE2eEncryption() would otherwise find them by their id and the finished bar's
// actions would remain next to the set-up.
void AccountSettings::resetE2eEncryption()
{
    const QList<QAction *> actions = _ui->encryptionMessage->actions();
    for (QAction *action : actions) {
        _ui->encryptionMessage->removeAction(action);
        // Deleted later rather than at once, because a signal from the action may still be in
        // progress.
        action->deleteLater();
    }
    setBarText(_ui->encryptionMessage, {});
    _ui->encryptionMessage->setIcon({});
    initializeE2eEncryption();
    checkClientSideEncryptionState();
    // The local encrypted files are removed only if there is really no mnemonic after the new
    // start; with a usable key they are still wanted.
    if (!isEncryptionReady())
        FolderMan::instance()->removeE2eFiles(_accountState->account());
}

// Returns the action with this id, creating it if the bar has none. A found action keeps its old
// title and its connections, so callers must avoid connecting it twice. New actions are children
// of the page.
QAction *AccountSettings::addActionToEncryptionMessage(const QString &actionTitle, const QString &actionId)
{
    for (QAction *action : _ui->encryptionMessage->actions()) {
        if (action->property(actionIdC).toString() == actionId)
            return action;
    }
    auto *action = new QAction(actionTitle, this);
    if (!actionId.isEmpty())
        action->setProperty(actionIdC, actionId);
    _ui->encryptionMessage->addAction(action);
    return action;
}

// Returns whether there was an action to remove. showEncryptionNotReady() relies on that to switch
// to the finished bar once.
bool AccountSettings::removeActionFromEncryptionMessage(const QString &actionId)
{
    for (QAction *action : _ui->encryptionMessage->actions()) {
        if (action->property(actionIdC).toString() == actionId) {
            _ui->encryptionMessage->removeAction(action);
            action->deleteLater();
            return true;
        }
    }
    return false;
}

// Checks the conditions for encrypting a folder, in this order: the last sync succeeded, this
// device has a mnemonic, and the local folder is empty. The first one that fails tells the user
// what to do and ends the check.
bool AccountSettings::canEncryptOrDecrypt(const FolderStatusModel::SubFolderInfo *info)
{
    if (info->_folder->syncResult().status() != SyncResult::Success) {
        inform(QStringLiteral("encrypt-wait-for-sync"), UserPrompt::Kind::Information, QString(),
               QStringLiteral("Please wait for the folder to sync before trying to encrypt it."));
        return false;
    }

    if (!isEncryptionReady()) {
        UserPrompt::Message message = okCancelMessage(
            QStringLiteral("encrypt-set-up-first"), UserPrompt::Kind::Question,
            tr("End-to-end encryption is not configured on this device. "
               "Once it is configured, you will be able to encrypt this folder.\n"
               "Would you like to set up end-to-end encryption?"));
        if (UserPrompt::instance()->ask(message) == 0)
            slotE2eEncryptionGenerateKeys();
        // False even when the user agreed to the set-up: it finishes later, and the folder has to
        // be chosen for encryption again afterwards.
        return false;
    }

    // Hidden entries are skipped by a folder that ignores them; otherwise they would stay
    // unencrypted on the server, so they count.
    const QString localPath = info->_folder->path() + info->_path;
    const bool hasContents = info->_folder->ignoreHiddenFiles() ? hasVisibleEntries(localPath) : hasAnyEntries(localPath);
    if (hasContents) {
        inform(QStringLiteral("encrypt-folder-not-empty"), UserPrompt::Kind::Information, QString(),
               tr("You cannot encrypt a folder with contents, please remove the files.\n"
                  "Wait for the new sync, then encrypt it."));
        return false;
    }
    return true;
}

// Encrypts the folder of a row after canEncryptOrDecrypt() agreed. It starts a job and returns;
// slotEncryptFolderFinished() handles the result.
void AccountSettings::slotMarkSubfolderEncrypted(FolderStatusModel::SubFolderInfo *folderInfo)
{
    if (!canEncryptOrDecrypt(folderInfo))
        return;

    // Everything the lambda needs is copied here, since it may run after a question and the row
    // behind folderInfo can be gone by then. For the same reason the sync folder is looked up
    // again by its alias.
    const QString alias = folderInfo->_folder->alias();
    QString path = folderInfo->_path;
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    const QByteArray fileId = folderInfo->_fileId;
    const auto encrypt = [this, alias, path, fileId] {
        Folder *folder = FolderMan::instance()->folder(alias);
        if (!folder) {
            qCWarning(lcAccountSettings) << "Could not encrypt folder because folder" << alias << "does not exist anymore";
            inform(QStringLiteral("encryption-failed"), UserPrompt::Kind::Warning, tr("Encryption failed"),
                   tr("Could not encrypt folder because the folder does not exist anymore"));
            return;
        }
        // The job takes the path without the trailing slash and the property keeps it with one:
        // for "Docs" the job gets "Docs" and the property "Docs/". The slash added above
        // guarantees that chopped(1) removes a slash and not a letter.
        auto *job = new EncryptFolderJob(_accountState->account(), folder->journalDb(), path.chopped(1), fileId, this);
        job->setProperty("folder", QVariant::fromValue(folder));
        job->setProperty("path", path);
        connect(job, &EncryptFolderJob::finished, this, &AccountSettings::slotEncryptFolderFinished);
        job->start();
    };

    Folder *folder = folderInfo->_folder;
    // Only this virtual files mode asks first, and then the lambda runs when the user accepts. In
    // the other cases it runs straight away.
    if (folder->virtualFilesEnabled() && folder->vfs().mode() == Vfs::WindowsCfApi) {
        showEnableE2eeWithVirtualFilesWarningDialog(encrypt);
        return;
    }
    encrypt();
}

// Reports an error, if any, and refreshes the tree. The job is found through sender() and carries
// the folder and the path as properties, so the slot works only when called by the job's signal.
void AccountSettings::slotEncryptFolderFinished(int status)
{
    qCInfo(lcAccountSettings) << "Current folder encryption status code:" << status;
    auto *job = qobject_cast<EncryptFolderJob *>(sender());
    Q_ASSERT(job);
    if (!job)
        return;
    if (!job->errorString().isEmpty())
        inform(QStringLiteral("encrypt-folder-error"), UserPrompt::Kind::Warning, tr("Warning"), job->errorString());

    // A plain pointer that may have gone stale. It must not be dereferenced before the next check
    // has found the same address among the current folders.
    auto *folder = job->property("folder").value<Folder *>();
    const QString path = job->property("path").toString();
    // The folder may have been removed while the job ran.
    if (folder && FolderMan::instance()->map().values().contains(folder)) {
        const QModelIndex index = _model->indexForPath(folder, path);
        // The parent is fetched again rather than the row itself, because the encrypted state is
        // part of the listing that produced the row.
        if (index.isValid())
            _model->resetAndFetch(index.parent());
    }
    // Deleted through the event loop, as the job's own signal is still being delivered.
    job->deleteLater();
}

// Releases the encrypted folders that were blocked while there was no mnemonic. It is called at
// each end of a key initialization, does nothing until the mnemonic is there, and then disconnects
// itself so that the release happens once.
void AccountSettings::slotPossiblyUnblacklistE2EeFoldersAndRestartSync()
{
    if (!isEncryptionReady())
        return;
    disconnect(_accountState->account()->e2e(), &ClientSideEncryption::initializationFinished, this,
               &AccountSettings::slotPossiblyUnblacklistE2EeFoldersAndRestartSync);

    for (Folder *folder : FolderMan::instance()->map()) {
        if (folder->accountState() != _accountState)
            continue;
        bool ok = false;
        const QStringList foldersToRemoveFromBlacklist =
            folder->journalDb()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncEncryptedBlockList, &ok);
        if (foldersToRemoveFromBlacklist.isEmpty())
            continue;
        QStringList blackList = folder->journalDb()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlockList, &ok);
        if (blackList.isEmpty())
            continue;
        const int before = blackList.size();
        // Takes out the paths blocked for encryption and leaves the user's own choices alone: from
        // "A/", "B/" and "C/" with "B/" in the encrypted list, "A/" and "C/" remain blocked.
        for (const QString &path : foldersToRemoveFromBlacklist)
            blackList.removeAll(path);
        // Nothing was removed, so the lists already agree. Skipping the folder avoids stopping its
        // sync without need.
        if (blackList.size() == before)
            continue;
        // Every folder of the account: a busy one is handled once its stopped sync ends.
        if (folder->isSyncRunning())
            folderTerminateSyncAndUpdateBlackList(blackList, folder, foldersToRemoveFromBlacklist);
        else
            updateBlackListAndScheduleFolderSync(blackList, folder, foldersToRemoveFromBlacklist);
    }
}

// Folder actions

QString AccountSettings::selectedFolderAlias() const
{
    // The current row decides, not the set of selected rows. The context menu therefore makes its
    // row current before the actions can run.
    const QModelIndex selected = _ui->_folderList->selectionModel()->currentIndex();
    if (!selected.isValid())
        return {};
    return _model->data(selected, FolderStatusDelegate::AliasRole).toString();
}

Folder *AccountSettings::selectedFolder() const
{
    return FolderMan::instance()->folder(selectedFolderAlias());
}

// Handles clicks on parts of a row that the delegate paints. They are not widgets, so the mouse
// position is compared with the rectangles the delegate uses for drawing.
void AccountSettings::slotFolderListClicked(const QModelIndex &indx)
{
    const QPoint pos = _ui->_folderList->viewport()->mapFromGlobal(QCursor::pos());
    if (indx.data(FolderStatusDelegate::AddButtonRole).toBool()) {
        QStyleOptionViewItem opt;
        opt.initFrom(_ui->_folderList);
        const QRect rowRect = _ui->_folderList->visualRect(indx);
        const QSize size = _ui->_folderList->itemDelegate(indx)->sizeHint(opt, indx);
        // The button starts at the row's leading edge and is as large as the delegate's size hint.
        // In a right-to-left layout visualRect() mirrors it: a button 100 wide in a row 300 wide
        // moves from x = 0 to x = 200.
        const QRect buttonRect = QStyle::visualRect(opt.direction, rowRect, QRect(rowRect.topLeft(), size));
        if (!buttonRect.contains(pos))
            return;
        // A disabled row still receives this click, and then its tooltip is shown at the pointer
        // to explain why no folder can be added.
        if (indx.flags() & Qt::ItemIsEnabled)
            slotAddFolder();
        else
            QToolTip::showText(QCursor::pos(), _model->data(indx, Qt::ToolTipRole).toString(), this);
        return;
    }
    if (_model->classify(indx) != FolderStatusModel::RootFolder)
        return;

    const QRect rowRect = _ui->_folderList->visualRect(indx);
    if (FolderStatusDelegate::optionsButtonRect(rowRect, layoutDirection()).contains(pos)) {
        slotCustomContextMenuRequested(pos);
        return;
    }
    if (FolderStatusDelegate::errorsListRect(rowRect).contains(pos)) {
        Q_EMIT showIssuesList(_accountState);
        return;
    }
    // The check is needed although the view forbids expanding while offline, as that setting does
    // not hold back setExpanded().
    if (_accountState && _accountState->isConnected())
        _ui->_folderList->setExpanded(indx, !_ui->_folderList->isExpanded(indx));
}

// Builds the menu of a folder connection and hands subfolder rows to
// slotSubfolderContextMenuRequested(). The position is in viewport coordinates, the form
// slotFolderListClicked() passes when the options button is clicked. Other rows, such as the one
// for adding a folder, have no menu.
void AccountSettings::slotCustomContextMenuRequested(const QPoint &pos)
{
    QTreeView *tv = _ui->_folderList;
    const QModelIndex index = tv->indexAt(pos);
    if (!index.isValid())
        return;
    if (_model->classify(index) == FolderStatusModel::SubFolder) {
        slotSubfolderContextMenuRequested(index, pos);
        return;
    }
    if (_model->classify(index) != FolderStatusModel::RootFolder)
        return;

    // The slots behind the actions work on the current row, so the row under the pointer has to
    // become current before the menu opens.
    tv->setCurrentIndex(index);
    const QString alias = _model->data(index, FolderStatusDelegate::AliasRole).toString();
    const bool folderPaused = _model->data(index, FolderStatusDelegate::PausedRole).toBool();
    const bool folderConnected = _model->data(index, FolderStatusDelegate::ConnectedRole).toBool();
    Folder *folder = FolderMan::instance()->folder(alias);
    if (!folder)
        return;

    auto *menu = new QMenu(tv);
    // popup() returns while the menu is still open, so the menu lives on the heap and deletes
    // itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);

    connect(menu->addAction(tr("Open folder")), &QAction::triggered, this, &AccountSettings::slotOpenCurrentFolder);
    connect(menu->addAction(tr("Edit Ignored Files")), &QAction::triggered, this, &AccountSettings::slotEditCurrentIgnoredFiles);

    QAction *createFolder = menu->addAction(tr("Create new folder"));
    connect(createFolder, &QAction::triggered, this, &AccountSettings::slotOpenMakeFolderDialog);
    createFolder->setEnabled(QFileInfo::exists(folder->path()));

    // Offered only while the folder is collapsed, since the action does nothing but expand the
    // rows with the check boxes.
    if (!tv->isExpanded(index) && folder->supportsSelectiveSync()) {
        QAction *chooseWhatToSync = menu->addAction(tr("Choose what to sync"));
        chooseWhatToSync->setEnabled(folderConnected);
        connect(chooseWhatToSync, &QAction::triggered, this, &AccountSettings::doExpand);
    }

    if (!folderPaused) {
        QAction *syncNow = menu->addAction(folder->isSyncRunning() ? tr("Restart sync") : tr("Force sync now"));
        syncNow->setEnabled(folderConnected);
        connect(syncNow, &QAction::triggered, this, &AccountSettings::slotForceSyncCurrentFolder);
    }

    connect(menu->addAction(folderPaused ? tr("Resume sync") : tr("Pause sync")), &QAction::triggered, this,
            &AccountSettings::slotEnableCurrentFolder);
    connect(menu->addAction(tr("Remove folder sync connection")), &QAction::triggered, this,
            &AccountSettings::slotRemoveCurrentFolder);

    const bool enforced = Theme::instance()->enforceVirtualFilesSyncFolder();
    if (folder->virtualFilesEnabled()) {
        QMenu *availability = menu->addMenu(tr("Availability"));
        QAction *pin = availability->addAction(Utility::vfsPinActionText());
        connect(pin, &QAction::triggered, this, [this] { slotSetCurrentFolderAvailability(PinState::AlwaysLocal); });
        // Where the theme enforces virtual files, neither keeping everything local nor switching
        // the support off is allowed; freeing space stays possible.
        pin->setDisabled(enforced);
        QAction *freeSpace = availability->addAction(Utility::vfsFreeSpaceActionText());
        connect(freeSpace, &QAction::triggered, this, [this] { slotSetCurrentFolderAvailability(PinState::OnlineOnly); });

        QAction *disableVfs = menu->addAction(tr("Disable virtual file support …"));
        connect(disableVfs, &QAction::triggered, this, &AccountSettings::slotDisableVfsCurrentFolder);
        disableVfs->setDisabled(enforced);
    }

    // Enabling is offered if the theme shows the option, the folder does not use virtual files yet
    // and its location supports them. A mode other than the Windows one also needs the
    // experimental options to be switched on, and is labelled accordingly.
    const Vfs::Mode bestMode = bestAvailableVfsMode();
    if (Theme::instance()->showVirtualFilesOption() && !folder->virtualFilesEnabled()
        && Vfs::checkAvailability(folder->path())
        && (bestMode == Vfs::WindowsCfApi || ConfigFile().showExperimentalOptions())) {
        const QString experimental = bestMode == Vfs::WindowsCfApi ? QString() : tr("(experimental)");
        QAction *enableVfs = menu->addAction(tr("Enable virtual file support %1 …").arg(experimental));
        enableVfs->setEnabled(!Utility::isPathWindowsDrivePartitionRoot(folder->path()));
        connect(enableVfs, &QAction::triggered, this, &AccountSettings::slotEnableVfsCurrentFolder);
    }

    menu->popup(tv->mapToGlobal(pos));
}

void AccountSettings::slotSubfolderContextMenuRequested(const QModelIndex &index, const QPoint &pos)
{
    // The menu opens at the mouse pointer instead.
    Q_UNUSED(pos)
    QMenu menu;
    FolderStatusModel::SubFolderInfo *info = _model->infoForIndex(index);
    if (!info)
        return;
    const QString localPath = _model->data(index, FolderStatusDelegate::LocalPathRole).toString();
    const bool exists = QFileInfo::exists(localPath);

    QAction *open = menu.addAction(tr("Open folder"));
    open->setEnabled(exists);
    connect(open, &QAction::triggered, this, &AccountSettings::slotOpenCurrentLocalSubFolder);

    const AccountPtr account = _accountState->account();
    if (account->capabilities().clientSideEncryptionAvailable() && !info->isEncrypted()
        && !_model->isAnyAncestorEncrypted(index)) {
        // The menu runs its own loop: a rebuild or a new listing meanwhile frees the row's item,
        // so the row is looked up again when the action fires.
        const QPointer<Folder> encryptFolder = info->_folder;
        const QString encryptPath = info->_path;
        connect(menu.addAction(tr("Encrypt")), &QAction::triggered, this, [this, encryptFolder, encryptPath] {
            if (auto *current = _model->infoForIndex(_model->indexForPath(encryptFolder, encryptPath)))
                slotMarkSubfolderEncrypted(current);
        });
    }

    connect(menu.addAction(tr("Edit Ignored Files")), &QAction::triggered, this, &AccountSettings::slotEditCurrentLocalIgnoredFiles);

    QAction *createFolder = menu.addAction(tr("Create new folder"));
    createFolder->setEnabled(exists);
    connect(createFolder, &QAction::triggered, this, &AccountSettings::slotOpenMakeFolderDialog);

    QPointer<Folder> folder = info->_folder;
    if (folder && folder->virtualFilesEnabled()) {
        QString path = info->_path;
        // The journal lookup below uses paths without the trailing slash.
        if (path.endsWith(QLatin1Char('/')))
            path.chop(1);
        // An encrypted folder is listed under its mangled name, while availability is set by its
        // clear name. If the lookup fails or finds no record, as with an unencrypted folder, the
        // path is already the right one and stays as it is.
        SyncJournalFileRecord record;
        if (!folder->journalDb()->getFileRecordByE2eMangledName(path, &record))
            qCWarning(lcFolderStatus) << "Could not get file record by E2E Mangled Name from local DB" << path;
        else if (record.isValid())
            path = record.path(); // availability goes to the clear name of an encrypted folder

        QMenu *availability = menu.addMenu(tr("Availability"));
        connect(availability->addAction(Utility::vfsPinActionText()), &QAction::triggered, this,
                [this, folder, path] { slotSetSubFolderAvailability(folder, path, PinState::AlwaysLocal); });
        connect(availability->addAction(Utility::vfsFreeSpaceActionText()), &QAction::triggered, this,
                [this, folder, path] { slotSetSubFolderAvailability(folder, path, PinState::OnlineOnly); });
    }

    menu.exec(QCursor::pos());
}

void AccountSettings::slotAddFolder()
{
    FolderMan::instance()->setSyncEnabled(false); // no sync while the wizard is open

    // open() does not wait for the answer. The two slots below find the wizard through sender(),
    // and the wizard deletes itself once it is closed.
    auto *folderWizard = new FolderWizard(_accountState->account(), this);
    folderWizard->setAttribute(Qt::WA_DeleteOnClose);
    // However the wizard ends, also unanswered when the page goes with its account.
    connect(folderWizard, &QObject::destroyed, FolderMan::instance(), [] { FolderMan::instance()->setSyncEnabled(true); });
    connect(folderWizard, &QDialog::accepted, this, &AccountSettings::slotFolderWizardAccepted);
    connect(folderWizard, &QDialog::rejected, this, &AccountSettings::slotFolderWizardRejected);
    folderWizard->open();
}

// Turns the wizard's answers into a folder connection. The local folder is created if it is
// missing, then the folder is added, its pin state and selective sync lists are stored, and a sync
// is scheduled last, so that the first run already follows these choices.
void AccountSettings::slotFolderWizardAccepted()
{
    auto *folderWizard = qobject_cast<FolderWizard *>(sender());
    if (!folderWizard)
        return;
    FolderMan *folderMan = FolderMan::instance();
    qCInfo(lcAccountSettings) << "Folder wizard completed";

    FolderDefinition definition;
    definition.localPath = FolderDefinition::prepareLocalPath(folderWizard->field(QStringLiteral("sourceFolder")).toString());
    definition.targetPath = FolderDefinition::prepareTargetPath(folderWizard->property("targetPath").toString());
    const bool useVirtualFiles = folderWizard->property("useVirtualFiles").toBool();
    if (useVirtualFiles)
        definition.virtualFilesMode = bestAvailableVfsMode();

    if (!QDir(definition.localPath).exists()) {
        qCInfo(lcAccountSettings) << "Creating folder" << definition.localPath;
        if (!QDir().mkpath(definition.localPath)) {
            UserPrompt::instance()->warning(QStringLiteral("folder-creation-failed"), tr("Folder creation failed"),
                                            tr("<p>Could not create local folder <i>%1</i>.</p>")
                                                .arg(Utility::escape(QDir::toNativeSeparators(definition.localPath))));
            // Syncing was switched off when the wizard opened, and this path leaves before the
            // call further down that switches it on again.
            folderMan->setSyncEnabled(true);
            return;
        }
    }
    FileSystem::setFolderMinimumPermissions(definition.localPath);
    Utility::setupFavLink(definition.localPath);

    definition.ignoreHiddenFiles = folderMan->ignoreHiddenFiles();
    if (folderMan->navigationPaneHelper().showInExplorerNavigationPane())
        definition.navigationPaneClsid = QUuid::createUuid();

    const QStringList selectiveSyncBlackList = folderWizard->property("selectiveSyncBlackList").toStringList();

    folderMan->setSyncEnabled(true);
    Folder *folder = folderMan->addFolder(_accountState, definition);
    if (!folder)
        return;
    // Even when virtual files were chosen, the best available mode can be Off; the pin state is
    // set only with a real mode. Online-only at the root lets files appear without their contents
    // being downloaded.
    if (definition.virtualFilesMode != Vfs::Off && useVirtualFiles)
        folder->setRootPinState(PinState::OnlineOnly);
    // The lists are kept in the folder's own journal, so they can be written only after
    // addFolder() has made the folder. They have to be there before the sync is scheduled, or the
    // blocked folders would be downloaded.
    folder->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlockList, selectiveSyncBlackList);
    folder->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncAllowList, {QStringLiteral("/")});
    folderMan->scheduleAllFolders();
    Q_EMIT folderChanged();
}

void AccountSettings::slotFolderWizardRejected()
{
    qCInfo(lcAccountSettings) << "Folder wizard cancelled";
    FolderMan::instance()->setSyncEnabled(true);
}

// Asks and then removes the connection, leaving the files in place. The prompt does not block, so
// just the alias is kept, and the folder is looked up again once the user has answered.
void AccountSettings::slotRemoveCurrentFolder()
{
    const QModelIndex selected = _ui->_folderList->selectionModel()->currentIndex();
    Folder *folder = selectedFolder();
    if (!selected.isValid() || !folder)
        return;
    const QString alias = folder->alias();
    qCInfo(lcAccountSettings) << "Remove Folder alias " << alias;

    UserPrompt::Message message;
    message.name = QStringLiteral("remove-folder-question");
    message.kind = UserPrompt::Kind::Question;
    message.title = tr("Confirm Folder Sync Connection Removal");
    message.text = tr("<p>Do you really want to stop syncing the folder <i>%1</i>?</p>"
                      "<p><b>Note:</b> This will <b>not</b> delete any files.</p>")
                       .arg(Utility::escape(folder->shortGuiLocalPath()));
    message.buttons = {{tr("Remove Folder Sync Connection"), UserPrompt::Role::Yes}, {tr("Cancel"), UserPrompt::Role::No}};
    message.safeAnswer = 1;
    UserPrompt::instance()->open(message, this, [this, alias](int answer) {
        if (answer != 0)
            return;
        FolderMan *folderMan = FolderMan::instance();
        Folder *folder = folderMan->folder(alias);
        if (!folder)
            return;
        // Done before the removal, because the path is read from the folder object.
        Utility::removeFavLink(folder->path());
        folderMan->removeFolder(folder);
        Q_EMIT folderChanged();
    });
}

void AccountSettings::slotOpenCurrentFolder()
{
    const QString alias = selectedFolderAlias();
    if (!alias.isEmpty())
        Q_EMIT openFolderAlias(alias);
}

void AccountSettings::slotOpenCurrentLocalSubFolder()
{
    const QModelIndex selected = _ui->_folderList->selectionModel()->currentIndex();
    if (!selected.isValid() || _model->classify(selected) != FolderStatusModel::SubFolder)
        return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(_model->data(selected, FolderStatusDelegate::LocalPathRole).toString()));
}

void AccountSettings::slotEditCurrentIgnoredFiles()
{
    if (Folder *folder = selectedFolder())
        openIgnoredFilesDialog(folder->path());
}

void AccountSettings::slotEditCurrentLocalIgnoredFiles()
{
    const QModelIndex selected = _ui->_folderList->selectionModel()->currentIndex();
    if (!selected.isValid() || _model->classify(selected) != FolderStatusModel::SubFolder)
        return;
    openIgnoredFilesDialog(_model->data(selected, FolderStatusDelegate::LocalPathRole).toString());
}

// Opens the editor for the ignore list of one folder. The path has to end with a slash, as the
// file name is simply appended: "/home/u/Sync/" gives "/home/u/Sync/.sync-exclude.lst".
void AccountSettings::openIgnoredFilesDialog(const QString &absFolderPath)
{
    const QString ignoreFile = absFolderPath + QStringLiteral(".sync-exclude.lst");
    auto *layout = new QVBoxLayout;
    auto *ignoreListWidget = new IgnoreListTableWidget(this);
    ignoreListWidget->readIgnoreFile(ignoreFile, false);
    layout->addWidget(ignoreListWidget);

    auto *buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    layout->addWidget(buttonBox);

    auto *dialog = new QDialog;
    dialog->setObjectName(QStringLiteral("folderIgnoreDialog"));
    QString folderPath = QDir::toNativeSeparators(absFolderPath);
    // Drops the final separator for the title, but keeps a path that consists of nothing else.
    if (folderPath.size() > 1 && folderPath.endsWith(QDir::separator()))
        folderPath.chop(1);
    dialog->setWindowTitle(tr("Ignored Files in %1").arg(folderPath));
    // Moves the list and the buttons into the dialog as its children, so they are deleted together
    // with it.
    dialog->setLayout(layout);
    // Each opening makes a new dialog: it must not outlive its closing.
    dialog->setAttribute(Qt::WA_DeleteOnClose);

    // Either button closes the dialog; the file is written for OK alone, and before the close,
    // which leads to the list widget's deletion.
    connect(buttonBox, &QDialogButtonBox::clicked, dialog, [=](QAbstractButton *button) {
        if (buttonBox->buttonRole(button) == QDialogButtonBox::AcceptRole)
            ignoreListWidget->slotWriteIgnoreFile(ignoreFile);
        dialog->close();
    });
    connect(buttonBox, &QDialogButtonBox::rejected, dialog, &QDialog::close);
    dialog->open();
}

// Opens the dialog for a new folder inside the current row's folder. For a top row the path comes
// from the sync folder, for a subfolder from the model; other rows have no place to create one.
void AccountSettings::slotOpenMakeFolderDialog()
{
    const QModelIndex selected = _ui->_folderList->selectionModel()->currentIndex();
    if (!selected.isValid()) {
        qCWarning(lcAccountSettings) << "Selection model current folder index is not valid.";
        return;
    }
    QString fileName;
    switch (_model->classify(selected)) {
    case FolderStatusModel::RootFolder:
        if (Folder *folder = FolderMan::instance()->folder(_model->data(selected, FolderStatusDelegate::AliasRole).toString()))
            fileName = folder->path();
        break;
    case FolderStatusModel::SubFolder:
        fileName = _model->data(selected, FolderStatusDelegate::LocalPathRole).toString();
        break;
    default:
        return;
    }
    if (fileName.endsWith(QLatin1Char('/')))
        fileName.chop(1);
    // Reached with an empty name if the folder of a top row no longer exists.
    if (fileName.isEmpty())
        return;
    auto *dialog = new FolderCreationDialog(fileName, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

// Pauses a running folder or resumes a paused one. The menu's triggered(bool) signal passes false
// here, as the action is not checkable. If pausing would interrupt a busy folder, the user is
// asked first, and "Yes" calls the method again with terminate set.
void AccountSettings::slotEnableCurrentFolder(bool terminate)
{
    const QString alias = selectedFolderAlias();
    if (alias.isEmpty())
        return;
    qCInfo(lcAccountSettings) << "Application: enable folder with alias " << alias;
    Folder *folder = FolderMan::instance()->folder(alias);
    if (!folder)
        return;
    const bool currentlyPaused = folder->syncPaused();

    if (!currentlyPaused && !terminate && folder->isBusy()) {
        UserPrompt::Message message;
        message.name = QStringLiteral("sync-running");
        message.kind = UserPrompt::Kind::Question;
        message.title = tr("Sync Running");
        message.text = tr("The syncing operation is running.<br/>Do you want to terminate it?");
        message.buttons = {{tr("Yes"), UserPrompt::Role::Yes}, {tr("No"), UserPrompt::Role::No}};
        message.safeAnswer = 1;
        UserPrompt::instance()->open(message, this, [this](int answer) {
            // The second call looks up the folder and its state afresh. If the sync has ended
            // while the question was open, there is nothing to stop and the folder is just paused.
            if (answer == 0)
                slotEnableCurrentFolder(true);
        });
        return;
    }

    // The sync is stopped before the paused flag changes, and the model is told last so that the
    // row shows the final state.
    if (folder->isBusy() && terminate)
        folder->slotTerminateSync();
    folder->setSyncPaused(!currentlyPaused);
    _model->slotUpdateFolderState(folder);
}

void AccountSettings::slotScheduleCurrentFolder()
{
    if (Folder *folder = selectedFolder())
        FolderMan::instance()->scheduleFolder(folder);
}

// A more thorough run than slotScheduleCurrentFolder(): files held back after errors are tried
// again, and the next sync asks the server for the full listing. Both have to be set before the
// folder is scheduled.
void AccountSettings::slotScheduleCurrentFolderForceRemoteDiscovery()
{
    if (Folder *folder = selectedFolder()) {
        folder->slotWipeErrorBlacklist();
        folder->journalDb()->forceRemoteDiscoveryNextSync();
        FolderMan::instance()->scheduleFolder(folder);
    }
}

void AccountSettings::slotForceSyncCurrentFolder()
{
    if (Folder *folder = selectedFolder())
        FolderMan::instance()->forceSyncForFolder(folder);
}

// Runs switchVfs at once if the folder is idle, otherwise after its running sync has been stopped
// and has reported its end. The callback must check the folder again, as it may be gone by then,
// and must clear the pending flag set here; both callers do so.
void AccountSettings::switchVfsWhenIdle(Folder *folder, const std::function<void()> &switchVfs)
{
    if (!folder->isSyncRunning()) {
        switchVfs();
        return;
    }
    // The lambda needs the handle of its own connection, which exists only after connect()
    // returns. The shared pointer lets it be filled in afterwards.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(folder, &Folder::syncFinished, this, [connection, switchVfs] {
        QObject::disconnect(*connection); // once
        switchVfs();
    });
    // Set before the sync is stopped, so that a callback run from within slotTerminateSync()
    // clears the flag last. The list is then laid out again to show the waiting state.
    folder->setVfsOnOffSwitchPending(true);
    folder->slotTerminateSync();
    _ui->_folderList->doItemsLayout();
}

// Switches virtual files on for the current folder after the user agreed. The guarded pointer is
// tested twice, after the question and after a possible wait for the running sync, since the
// folder can be removed during either.
void AccountSettings::slotEnableVfsCurrentFolder()
{
    QPointer<Folder> folder = selectedFolder();
    const QModelIndex selected = _ui->_folderList->selectionModel()->currentIndex();
    if (!selected.isValid() || !folder)
        return;

    SkarvelWizard::askExperimentalVirtualFilesFeature(this, [this, folder](bool enable) {
        if (!enable || !folder)
            return;
        FolderMan::instance()->navigationPaneHelper().scheduleUpdateCloudStorageRegistry();
        switchVfsWhenIdle(folder, [this, folder] {
            if (!folder)
                return;
            qCInfo(lcAccountSettings) << "Enabling vfs support for folder" << folder->path();
            bool ok = false;
            // Read before the list is cleared. With virtual files nothing is blocked any more: a
            // folder such as "Videos/" that was left out is now listed, with its contents
            // online-only.
            const QStringList oldBlacklist = folder->journalDb()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlockList, &ok);
            folder->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlockList, {});
            // Must come before the pin states below, because vfs() then stands for the new mode
            // that has to store them.
            folder->setVirtualFilesEnabled(true);
            folder->setVfsOnOffSwitchPending(false);
            // The root gets no rule of its own; only the entries that used to be blocked are
            // marked online-only in the loop.
            folder->setRootPinState(PinState::Unspecified);
            // What selective sync kept away becomes online-only.
            for (const QString &entry : oldBlacklist) {
                // The journal knows nothing of what lies below a blocked path, so the next sync
                // has to list it from the server.
                folder->journalDb()->schedulePathForRemoteDiscovery(entry);
                if (!folder->vfs().setPinState(entry, PinState::OnlineOnly))
                    qCWarning(lcAccountSettings) << "Could not set pin state of" << entry << "to online only";
            }
            // The change affects files that have not been modified on disk, which a local check
            // limited to changed paths would pass over.
            folder->slotNextSyncFullLocalDiscovery();
            FolderMan::instance()->scheduleFolder(folder);
            _ui->_folderList->doItemsLayout();
            _ui->selectiveSyncStatus->setVisible(false);
        });
    });
}

// Switches virtual files off after a confirmation. The waiting and the repeated checks of the
// folder follow slotEnableVfsCurrentFolder().
void AccountSettings::slotDisableVfsCurrentFolder()
{
    QPointer<Folder> folder = selectedFolder();
    const QModelIndex selected = _ui->_folderList->selectionModel()->currentIndex();
    if (!selected.isValid() || !folder)
        return;

    UserPrompt::Message message;
    message.name = QStringLiteral("disable-virtual-files");
    message.kind = UserPrompt::Kind::Question;
    message.title = tr("Disable virtual file support?");
    message.text = tr("This action will disable virtual file support. As a consequence every file that is not on "
                      "this computer yet will be downloaded, also those whose space was freed with \"%1\".\n\n"
                      "The only advantage of disabling virtual file support is that the selective sync feature "
                      "will become available again.\n\n"
                      "This action will abort any currently running synchronization.")
                       .arg(Utility::vfsFreeSpaceActionText());
    message.buttons = {{tr("Disable support"), UserPrompt::Role::Accept}, {tr("Cancel"), UserPrompt::Role::Reject}};
    message.safeAnswer = 1;
    UserPrompt::instance()->open(message, this, [this, folder](int answer) {
        if (answer != 0 || !folder)
            return;
        FolderMan::instance()->navigationPaneHelper().scheduleUpdateCloudStorageRegistry();
        switchVfsWhenIdle(folder, [this, folder] {
            if (!folder)
                return;
            qCInfo(lcAccountSettings) << "Disabling vfs support for folder" << folder->path();
            folder->setVirtualFilesEnabled(false);
            folder->setVfsOnOffSwitchPending(false);
            // Everything is to be present locally from now on. Together with the cleared block
            // list this makes the scheduled sync download whatever is still missing, as the
            // question has announced.
            folder->setRootPinState(PinState::AlwaysLocal);
            folder->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlockList, {});
            folder->slotNextSyncFullLocalDiscovery();
            FolderMan::instance()->scheduleFolder(folder);
            _ui->_folderList->doItemsLayout();
        });
    });
}

// Sets the availability of a whole sync folder through its root and schedules a sync to carry it
// out. Only the two states the menu offers are accepted.
void AccountSettings::slotSetCurrentFolderAvailability(PinState state)
{
    SKV_ASSERT(state == PinState::OnlineOnly || state == PinState::AlwaysLocal);
    const QModelIndex selected = _ui->_folderList->selectionModel()->currentIndex();
    Folder *folder = selectedFolder();
    if (!selected.isValid() || !folder)
        return;
    folder->setRootPinState(state);
    folder->scheduleThisFolderSoon();
}

// Sets the availability of one subfolder. A failure is logged and the sync is scheduled all the
// same. The path is relative to the sync folder, has no trailing slash and uses the clear name for
// an encrypted folder, as slotSubfolderContextMenuRequested() prepares it.
void AccountSettings::slotSetSubFolderAvailability(Folder *folder, const QString &path, PinState state)
{
    if (!folder->vfs().setPinState(path, state))
        qCWarning(lcAccountSettings) << "Could not set pin state of" << path << "to" << state;
    // Written to the journal before the sync is scheduled, so that the run finds the new state.
    folder->journalDb()->commit(QStringLiteral("availability asked for by the user"));
    // Pin states leave the files themselves unchanged, so the path is named explicitly for the
    // next local check.
    folder->schedulePathForLocalDiscovery(path);
    folder->scheduleThisFolderSoon();
}

} // namespace SKV
