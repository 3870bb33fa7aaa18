// SPDX-License-Identifier: GPL-2.0-or-later
#include "settingsdialog.h"
#include "ui_settingsdialog.h"

#include "account.h"
#include "guiutility.h"
#include "accountmanager.h"
#include "accountsettings.h"
#include "accountstate.h"
#include "avatarjob.h"
#include "configfile.h"
#include "generalsettings.h"
#include "networksettings.h"
#include "screenfit.h"
#include "skarvelgui.h"
#include "systray.h"
#include "theme.h"
#include "usermodel.h"
#include "toolbuttonaction.h"
#include "userinfo.h"

#include <QAction>
#include <QActionGroup>
#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPixmap>
#include <QScrollArea>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

namespace SKV {

namespace {

    // Builds a window whose tool bar buttons select the pages of a stack. An exclusive action
    // group turns a pressed button into a page switch through a hash from action to page, and a
    // second hash leads from an account to its button, so that account signals can refresh icon
    // and text. Account pages come and go with the account manager's signals, while General and
    // Network are made once in the constructor. A style change rebuilds the tool bar's style sheet
    // and the icons whose actions carry a resource path, then passes the change on to the pages.
    const float buttonSizeRatio = 1.618f;
    const QSize toolBarIconSize(32, 32);
    const int spacerMinimumWidth = 10;
    // Both ports are left out of the button text whatever the scheme is.
    const int defaultHttpPort = 80;
    const int defaultHttpsPort = 443;
    // Dynamic property with the resource path an icon was made from; customizeStyle() reads it
    // back to colour the icon again.
    const char iconPathProperty[] = "iconPath";

    // The places %1 to %4 are background, bottom border, checked background and checked text;
    // customizeStyle() must pass its colours in that order.
    QString TOOLBAR_CSS()
    {
        return QStringLiteral(
            "QToolBar { background: %1; margin: 0; padding: 0; border: none; border-bottom: 1px solid %2; spacing: 0; } "
            "QToolBar QToolButton { background: %1; border: none; border-bottom: 1px solid %2; margin: 0; padding: 5px; } "
            "QToolBar QToolBarExtension { padding:0; } "
            "QToolBar QToolButton:checked { background: %3; color: %4; }");
    }

} // namespace

QString SettingsDialog::shortDisplayNameForSettings(Account *account, int width)
{
    QString user = account->prettyName();
    const QUrl url = account->url();
    QString host = url.host(QUrl::FullyDecoded);
    const int port = url.port();
    // QUrl::port() gives -1 when the URL names no port, hence the test for a positive value. Port
    // 8443 is appended as ":8443", port 443 leaves the bare host.
    if (port > 0 && port != defaultHttpPort && port != defaultHttpsPort)
        host += QLatin1Char(':') + QString::number(port);
    if (width > 0) {
        // The lines are cut separately, each to the full width. The host loses its middle, so its
        // start and the port at its end stay readable; the user name loses its end.
        const QFontMetrics metrics(QGuiApplication::font());
        host = metrics.elidedText(host, Qt::ElideMiddle, width);
        user = metrics.elidedText(user, Qt::ElideRight, width);
    }
    // Both values go in through one arg() call, so a "%1" inside a user name is not taken for a
    // placeholder.
    return QStringLiteral("%1\n%2").arg(user, host);
}

// The order counts: the tool bar, the action group and the two fixed pages must exist before the
// accounts are added, because accountAdded() inserts in front of them and triggers its new button
// at once.
SettingsDialog::SettingsDialog(skarvelGui *gui, QWidget *parent)
    : QDialog(parent)
    , _ui(new Ui_SettingsDialog)
    , _gui(gui)
{
    _ui->setupUi(this);
    // Pages taller or wider than the screen scroll; the tool bar stays.
    ScreenFit::scrollInPlace(_ui->stack);
    ScreenFit::install(this);
    _toolBar = new QToolBar(this);
    _toolBar->setIconSize(toolBarIconSize);
    _toolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    // As the layout's menu bar, the tool bar lies outside the pages' scroll area. The layout comes
    // from setupUi(), which therefore has to run first.
    layout()->setMenuBar(_toolBar);

    // Ctrl+W closes through accept, which saves the geometry.
    auto *closeAction = new QAction(this);
    closeAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    connect(closeAction, &QAction::triggered, this, &SettingsDialog::accept);
    addAction(closeAction);

    // The group the geometry is stored under.
    setObjectName(QStringLiteral("Settings"));
    setWindowTitle(tr("%1 Settings").arg(Theme::instance()->appNameGUI()));

    connect(AccountManager::instance(), &AccountManager::accountAdded, this, &SettingsDialog::accountAdded);
    connect(AccountManager::instance(), &AccountManager::accountRemoved, this, &SettingsDialog::accountRemoved);

    _actionGroup = new QActionGroup(this);
    // Checking one button unchecks the previous one, so the bar marks a single current page.
    _actionGroup->setExclusive(true);
    connect(_actionGroup, &QActionGroup::triggered, this, &SettingsDialog::slotSwitchPage);

    // Accounts on the left, General and Network on the right.
    auto *spacer = new QWidget(this);
    spacer->setMinimumWidth(spacerMinimumWidth);
    spacer->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Minimum);
    // addWidget() gives the spacer an action of its own, so the spacer is the bar's first action
    // as long as there is no account.
    _toolBar->addWidget(spacer);

    QAction *generalAction = createColorAwareAction(QStringLiteral(":/client/theme/settings.svg"), tr("General"));
    _actionGroup->addAction(generalAction);
    _toolBar->addAction(generalAction);
    auto *generalSettings = new GeneralSettings;
    // The page is made without a parent; the stack takes ownership of it here.
    _ui->stack->addWidget(generalSettings);
    connect(this, &SettingsDialog::styleChanged, generalSettings, &GeneralSettings::slotStyleChanged);

    QAction *networkAction = createColorAwareAction(QStringLiteral(":/client/theme/network.svg"), tr("Network"));
    _actionGroup->addAction(networkAction);
    _toolBar->addAction(networkAction);
    auto *networkSettings = new NetworkSettings;
    _ui->stack->addWidget(networkSettings);

    connect(_ui->stack, &QStackedWidget::currentChanged, this, &SettingsDialog::currentPageChanged);
    // The first page became current when it was added, before this connection existed, so
    // sizeToCurrentPage() is called once by hand.
    connect(_ui->stack, &QStackedWidget::currentChanged, this, &SettingsDialog::sizeToCurrentPage);
    sizeToCurrentPage();
    _actionGroupWidgets.insert(generalAction, generalSettings);
    _actionGroupWidgets.insert(networkAction, networkSettings);

    // Accounts that exist already take the same path as later ones. Each is inserted at the front,
    // so the last one of the list ends up leftmost.
    for (const AccountStatePtr &state : AccountManager::instance()->accounts())
        accountAdded(state.data());

    // Runs when the event loop is back, and so has the last word over the pages triggered by the
    // loop above. With the dialog as context, the call is dropped if the dialog is gone by then.
    QTimer::singleShot(1, this, &SettingsDialog::showFirstPage);

    auto *logF12 = new QAction(this);
    logF12->setShortcut(QKeySequence(Qt::Key_F12));
    connect(logF12, &QAction::triggered, _gui, &skarvelGui::slotToggleLogBrowser);
    // The action is on no menu or tool bar; adding it to the dialog is what makes its shortcut
    // work.
    addAction(logF12);

    auto *logCtrlL = new QAction(this);
    logCtrlL->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    connect(logCtrlL, &QAction::triggered, _gui, &skarvelGui::slotToggleLogBrowser);
    addAction(logCtrlL);

    connect(this, &SettingsDialog::onActivate, _gui, &skarvelGui::slotSettingsDialogActivated);

    // Comes after the buttons are in place, since it looks up the tool bar widget of each grouped
    // action.
    customizeStyle();
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    ConfigFile().restoreGeometry(this);
}

SettingsDialog::~SettingsDialog()
{
    // This frees just the holder of the pointers; the widgets setupUi() made are children of the
    // dialog and go with it.
    delete _ui;
}

QWidget *SettingsDialog::currentPage() const
{
    return _ui->stack->currentWidget();
}

// Hands over two callbacks, one for a changed style and one for activation. The dialog restyles
// itself before styleChanged() reaches the pages. QDialog still gets the event afterwards.
void SettingsDialog::changeEvent(QEvent *e)
{
    Utility::handleWindowChange(
        e, this, [this] { customizeStyle(); Q_EMIT styleChanged(); }, [this] { Q_EMIT onActivate(); });
    QDialog::changeEvent(e);
}

void SettingsDialog::slotSwitchPage(QAction *action)
{
    // value() gives null for an action without a page, and the current page then stays. A real
    // switch makes the stack emit currentChanged, which leads to sizeToCurrentPage().
    if (QWidget *page = _actionGroupWidgets.value(action))
        _ui->stack->setCurrentWidget(page);
}

// Triggers the leftmost button as a click would, so the check mark and the page change together.
// Without accounts the first action is the spacer's, which is not in the group and switches
// nothing.
void SettingsDialog::showFirstPage()
{
    const QList<QAction *> actions = _toolBar->actions();
    if (!actions.isEmpty())
        actions.first()->trigger();
}

// Makes the account the current user and opens the tray window, as the dialog has no such list
// itself. A negative id means the model does not know the account; the current user then stays,
// and the window opens all the same.
void SettingsDialog::showIssuesList(AccountState *accountState)
{
    const int userId = UserModel::instance()->findUserIdForAccount(accountState);
    if (userId >= 0)
        UserModel::instance()->setCurrentUserId(userId);
    if (Systray::instance())
        Systray::instance()->showWindow();
}

int SettingsDialog::accountButtonTextWidth() const
{
    // The width follows the bar's preferred height: 60 pixels give 60 * 1.618 = 97.08, cut to 97.
    return static_cast<int>(_toolBar->sizeHint().height() * buttonSizeRatio);
}

void SettingsDialog::accountAdded(AccountState *accountState)
{
    Account *account = accountState->account().data();
    const bool multiAccount = Theme::instance()->multiAccount();
    // A theme limited to one account gets the fixed label and skips the tool tip and the two-line
    // text below.
    const QString text = multiAccount ? account->displayName() : tr("Account");
    QAction *accountAction = createColorAwareAction(QStringLiteral(":/client/theme/account.svg"), text);
    if (multiAccount) {
        accountAction->setToolTip(account->displayName());
        accountAction->setIconText(shortDisplayNameForSettings(account, accountButtonTextWidth()));
    }
    const QList<QAction *> actions = _toolBar->actions();
    _toolBar->insertAction(actions.isEmpty() ? nullptr : actions.first(), accountAction);

    auto *page = new AccountSettings(accountState, this);
    page->setObjectName(QStringLiteral("accountSettings_") + account->displayName());
    // Inserting at index 0 leaves the page shown until now current; the switch comes from
    // trigger() below.
    _ui->stack->insertWidget(0, page);

    _actionGroup->addAction(accountAction);
    _actionGroupWidgets.insert(accountAction, page);
    _actionForAccount.insert(account, accountAction);
    // Has to follow the entries in the group and in _actionGroupWidgets, because slotSwitchPage()
    // runs inside this call and looks the page up there.
    accountAction->trigger();

    connect(page, &AccountSettings::folderChanged, _gui, &skarvelGui::slotFoldersChanged);
    connect(page, &AccountSettings::openFolderAlias, _gui, &skarvelGui::slotFolderOpenAction);
    connect(page, &AccountSettings::showIssuesList, this, &SettingsDialog::showIssuesList);
    connect(account, &Account::accountChangedAvatar, this, &SettingsDialog::slotAccountAvatarChanged);
    connect(account, &Account::accountChangedDisplayName, this, &SettingsDialog::slotAccountDisplayNameChanged);
    connect(this, &SettingsDialog::styleChanged, page, &AccountSettings::slotStyleChanged);

    // One fetch of the user's name and avatar; both reach the button through the account's signals.
    auto *userInfo = new UserInfo(accountState, false, true, this);
    // The object is still emitting this signal when it is to be removed, hence deleteLater() and
    // not a direct delete.
    connect(userInfo, &UserInfo::fetchedLastInfo, userInfo, &QObject::deleteLater);
    userInfo->setActive(true);
    userInfo->slotFetchInfo();
}

// sender() is set only while a slot runs in answer to a signal, so a direct call gives null. Null
// also comes back for an account whose button has been removed, and the two slots below then do
// nothing.
QAction *SettingsDialog::buttonOfSender() const
{
    auto *account = qobject_cast<Account *>(sender());
    return account ? _actionForAccount.value(account) : nullptr;
}

void SettingsDialog::slotAccountAvatarChanged()
{
    QAction *action = buttonOfSender();
    if (!action)
        return;
    // The static cast is sound here, as buttonOfSender() gives a button only after its
    // qobject_cast to Account has succeeded.
    const QImage avatar = static_cast<Account *>(sender())->avatar();
    // An account without a picture keeps the icon it has.
    if (avatar.isNull())
        return;
    action->setIcon(QPixmap::fromImage(AvatarJob::makeCircularAvatar(avatar)));
}

void SettingsDialog::slotAccountDisplayNameChanged()
{
    QAction *action = buttonOfSender();
    if (!action)
        return;
    auto *account = static_cast<Account *>(sender());
    action->setText(account->displayName());
    // The shortened text is a separate copy of the name, so it has to be rebuilt along with the
    // full text.
    action->setIconText(shortDisplayNameForSettings(account, accountButtonTextWidth()));
}

void SettingsDialog::accountRemoved(AccountState *accountState)
{
    for (auto it = _actionGroupWidgets.begin(); it != _actionGroupWidgets.end(); ++it) {
        // The cast gives null for the General and Network pages, which are passed over that way.
        auto *page = qobject_cast<AccountSettings *>(it.value());
        if (!page || page->accountsState() != accountState)
            continue;
        QAction *action = it.key();
        // The button leaves the bar before showFirstPage() runs; otherwise the first button could
        // be the one being removed, and its page would be shown again.
        _toolBar->removeAction(action);
        if (_ui->stack->currentWidget() == page)
            showFirstPage();
        action->deleteLater();
        page->deleteLater();
        // erase() invalidates the iterator, so the loop must end right after it.
        _actionGroupWidgets.erase(it);
        break;
    }
    // Done outside the loop, so that no raw account pointer stays behind as a key even if no page
    // matched.
    _actionForAccount.remove(accountState->account().data());

    // A program left without accounts has nothing to show here.
    if (AccountManager::instance()->accounts().isEmpty())
        hide();
}

void SettingsDialog::customizeStyle()
{
    const QPalette pal = palette();
    _toolBar->setStyleSheet(TOOLBAR_CSS().arg(pal.base().color().name(), pal.dark().color().name(),
                                              pal.highlight().color().name(),
                                              pal.highlightedText().color().name()));

    for (QAction *action : _actionGroup->actions()) {
        const QString iconPath = action->property(iconPathProperty).toString();
        // Actions made without a resource path have nothing to recolour and keep their icon.
        if (iconPath.isEmpty())
            continue;
        const QIcon icon = Theme::createColorAwareIcon(iconPath, pal);
        action->setIcon(icon);
        // widgetForAction() gives null for an action that is not on the bar; then the action alone
        // gets the icon.
        if (auto *button = qobject_cast<QToolButton *>(_toolBar->widgetForAction(action)))
            button->setIcon(icon);
    }
}

QAction *SettingsDialog::createColorAwareAction(const QString &iconPath, const QString &text)
{
    return createActionWithIcon(Theme::createColorAwareIcon(iconPath, palette()), text, iconPath);
}

QAction *SettingsDialog::createActionWithIcon(const QIcon &icon, const QString &text, const QString &iconPath)
{
    QAction *action = new ToolButtonAction(icon, text, this);
    // An exclusive group can mark the current button only if its actions are checkable.
    action->setCheckable(true);
    if (!iconPath.isEmpty())
        action->setProperty(iconPathProperty, iconPath);
    return action;
}

void SettingsDialog::accept()
{
    // The geometry is stored before QDialog::accept() hides the window.
    ConfigFile().saveGeometry(this);
    QDialog::accept();
}

// QDialog sends the Escape key and the window's close button here, so these ways out store the
// geometry too.
void SettingsDialog::reject()
{
    ConfigFile().saveGeometry(this);
    QDialog::reject();
}

void SettingsDialog::sizeToCurrentPage()
{
    QWidget *current = _ui->stack->currentWidget();
    for (int i = 0; i < _ui->stack->count(); ++i) {
        QWidget *page = _ui->stack->widget(i);
        // A stack asks for the largest size among its pages. The Ignored policy takes the hidden
        // pages out of that reckoning, and the shown page gets Preferred back, as it may have been
        // Ignored until now.
        page->setSizePolicy(page == current ? QSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred)
                                            : QSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored));
    }
    _ui->stack->updateGeometry();
    // A widget inside a QScrollArea has the viewport as its parent and the area as its
    // grandparent. The cast gives null if the stack is nested in another way.
    auto *scrollArea = qobject_cast<QScrollArea *>(_ui->stack->parentWidget() ? _ui->stack->parentWidget()->parentWidget() : nullptr);
    // Before the window is visible the size policies are set and its size is left alone.
    if (!isVisible() || !current || !scrollArea)
        return;
    const int needed = current->sizeHint().expandedTo(current->minimumSizeHint()).width();
    // A page that needs 700 pixels in a viewport of 640 lacks 60, so a window 800 wide grows to
    // 860. A negative result means there is room to spare, and the window does not shrink.
    const int missing = needed - scrollArea->viewport()->width();
    if (missing > 0) {
        resize(width() + missing, height());
        ScreenFit::fit(this);
    }
}

} // namespace SKV
