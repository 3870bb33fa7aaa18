// SPDX-License-Identifier: GPL-2.0-or-later
#include "skarvelwizard.h"

#include "abstractcredswizardpage.h"
#include "account.h"
#include "accountmanager.h"
#include "creds/apppasswordrevocation.h"
#include "creds/credentialsfactory.h"
#include "creds/dummycredentials.h"
#include "guiutility.h"
#include "flow2authcredspage.h"
#include "skarveladvancedsetuppage.h"
#include "skarvelgui.h"
#include "skarvelhttpcredspage.h"
#include "skarveloauthcredspage.h"
#include "skarvelsetuppage.h"
#include "systray.h"
#include "productconstants.h"
#include "screenfit.h"
#include "theme.h"
#include "userprompt.h"
#include "vfs.h"
#include "webviewpage.h"
#include "welcomepage.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

namespace SKV {

// Holds the account being set up and steers the pages around it. Pages report through signals that
// are passed on to the wizard's own; whoever handles them answers with setAuthType(),
// displayError() or successfulStep(), and these act on the current page. setAuthType() picks the
// page that getCredentials() will ask and moves on from the address page, successfulStep() moves
// on from later pages and reports the end with basicSetupFinished(). Button rows are rebuilt on
// page changes by slotCurrentPageChanged().
Q_LOGGING_CATEGORY(lcWizard, "corvane.gui.wizard", QtInfoMsg)

SkarvelWizard::SkarvelWizard(QWidget *parent)
    : QWizard(parent)
    , _welcomePage(new WelcomePage(this))
    , _setupPage(new SkarvelSetupPage(this))
    , _httpCredsPage(new SkarvelHttpCredsPage(this))
    , _browserCredsPage(new SkarvelOAuthCredsPage)
    , _flow2CredsPage(new Flow2AuthCredsPage)
    , _advancedSetupPage(new SkarvelAdvancedSetupPage(this))
    , _webViewPage(new WebViewPage(this))
{
    setObjectName(QStringLiteral("skarvelWizard"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    // setPage() makes the wizard the owner of the page, which also covers the two pages created
    // without a parent. The ids are the values that the pages' nextId() returns.
    setPage(WelcomePageId, _welcomePage);
    setPage(ServerSetupPageId, _setupPage);
    setPage(HttpCredsPageId, _httpCredsPage);
    setPage(OAuthCredsPageId, _browserCredsPage);
    setPage(Flow2AuthCredsPageId, _flow2CredsPage);
    setPage(AdvancedSetupPageId, _advancedSetupPage);
    setPage(WebViewPageId, _webViewPage);
    // A page taller or wider than the screen scrolls; the wizard's buttons stay below it.
    for (int id : pageIds())
        ScreenFit::scrollContents(page(id));

    // Closing the dialog reports its result through basicSetupFinished(). successfulStep() cuts
    // this connection before it reports success itself.
    connect(this, &QDialog::finished, this, &SkarvelWizard::basicSetupFinished);
    connect(this, &QWizard::currentIdChanged, this, &SkarvelWizard::slotCurrentPageChanged);
    // Signal to signal: the wizard does no network check of its own but hands the page's request
    // on to its listeners.
    connect(_setupPage, &SkarvelSetupPage::determineAuthType, this, &SkarvelWizard::determineAuthType);
    connect(_httpCredsPage, &SkarvelHttpCredsPage::connectToSKUrl, this, &SkarvelWizard::connectToSKUrl);
    connect(_browserCredsPage, &SkarvelOAuthCredsPage::connectToSKUrl, this, &SkarvelWizard::connectToSKUrl);
    connect(_flow2CredsPage, &Flow2AuthCredsPage::connectToSKUrl, this, &SkarvelWizard::connectToSKUrl);
    connect(_webViewPage, &WebViewPage::connectToSKUrl, this, &SkarvelWizard::connectToSKUrl);
    connect(_advancedSetupPage, &SkarvelAdvancedSetupPage::createLocalAndRemoteFolders,
            this, &SkarvelWizard::createLocalAndRemoteFolders);
    // The three custom buttons arrive in one slot, told apart by number: 1 skips the folder step,
    // 2 cancels, 3 exits or cancels.
    connect(this, &QWizard::customButtonClicked, this, &SkarvelWizard::slotCustomButtonClicked);
    connect(this, &SkarvelWizard::styleChanged, _setupPage, &SkarvelSetupPage::slotStyleChanged);
    connect(this, &SkarvelWizard::styleChanged, _advancedSetupPage, &SkarvelAdvancedSetupPage::slotStyleChanged);
    connect(this, &SkarvelWizard::styleChanged, _flow2CredsPage, &Flow2AuthCredsPage::slotStyleChanged);
    connect(this, &SkarvelWizard::onActivate, _flow2CredsPage, &Flow2AuthCredsPage::slotPollNow);

    setWindowTitle(tr("Add %1 account").arg(Theme::instance()->appNameGUI()));
    setWizardStyle(QWizard::ModernStyle);
    // Page titles are drawn in the theme's header colour: they need the header banner behind them.
    setPixmap(QWizard::BannerPixmap, Theme::instance()->wizardHeaderBanner());
    setOption(QWizard::NoBackButtonOnStartPage);
    setOption(QWizard::NoCancelButton);
    setButtonText(QWizard::CustomButton1, tr("Skip folders configuration"));
    setButtonText(QWizard::CustomButton2, tr("Cancel"));
    setButtonText(QWizard::CustomButton3, tr("Exit"));

    // Pages without Next (4 and 5) must not shift the Back button.
    QSizePolicy nextPolicy = button(QWizard::NextButton)->sizePolicy();
    nextPolicy.setRetainSizeWhenHidden(true);
    button(QWizard::NextButton)->setSizePolicy(nextPolicy);

    customizeStyle();
    // No page is current yet, so this sizes the window for the largest page; centring comes after
    // it because it uses the resulting width and height.
    adjustWizardSize();
    centerWindow();
    ScreenFit::install(this);
}

SkarvelWizard::~SkarvelWizard() = default;

void SkarvelWizard::setAccount(AccountPtr account)
{
    _account = account;
}

AccountPtr SkarvelWizard::account() const
{
    return _account;
}

void SkarvelWizard::dropLogin()
{
    // Without an account or credentials, or with the placeholder kind, there is no login to drop.
    if (!_account || !_account->credentials() || qobject_cast<DummyCredentials *>(_account->credentials()))
        return;
    // A typed password is the user's own: only what a browser login obtained is revoked.
    const auto started = AppPasswordRevocation::revokeCopyOfLogin(_account, [](const QString &reason) {
        // The lambda captures nothing, so it does not depend on the wizard still existing when the
        // failure is reported.
        qCWarning(lcWizard).noquote() << "The app password of a login that was not kept could not be revoked:" << reason;
        Q_EMIT Systray::instance()->showErrorMessageDialog(
            tr("The app password of the login in the account wizard could not be revoked on the server: %1. "
               "It may still give access to your files; revoke it in the security settings of the server's web interface.")
                .arg(reason));
    });
    if (started == AppPasswordRevocation::Requested)
        qCInfo(lcWizard) << "Revoking the app password of a login that is not kept";
    // Comes after the revocation was started, as that call is given the account with its login
    // still in place.
    _account->setCredentials(CredentialsFactory::create(QStringLiteral("dummy")));
}

void SkarvelWizard::setSKUrl(const QString &url)
{
    _setupPage->setServerUrl(url);
}

QString SkarvelWizard::skUrl() const
{
    // Reads the address through the field that the setup page registers as "SKUrl".
    return field(QStringLiteral("SKUrl")).toString().simplified();
}

QString SkarvelWizard::localFolder() const
{
    return _advancedSetupPage->localFolder();
}

QStringList SkarvelWizard::selectiveSyncBlacklist() const
{
    return _advancedSetupPage->selectiveSyncBlacklist();
}

bool SkarvelWizard::useVirtualFileSync() const
{
    return _advancedSetupPage->useVirtualFileSync();
}

bool SkarvelWizard::isConfirmBigFolderChecked() const
{
    return _advancedSetupPage->isConfirmBigFolderChecked();
}

void SkarvelWizard::setRemoteFolder(const QString &remoteFolder)
{
    _advancedSetupPage->setRemoteFolder(remoteFolder);
}

// The message goes to the page the user is looking at. The two retry flags matter only on the
// address page; pages other than these three show nothing.
void SkarvelWizard::displayError(const QString &msg, bool retryHTTPonly, bool offerPlainHttp)
{
    switch (currentId()) {
    case ServerSetupPageId:
        _setupPage->setErrorString(msg, retryHTTPonly, offerPlainHttp);
        break;
    case HttpCredsPageId:
        _httpCredsPage->setErrorString(msg);
        break;
    case AdvancedSetupPageId:
        _advancedSetupPage->setErrorString(msg);
        break;
    default:
        break;
    }
}

AbstractCredentials *SkarvelWizard::getCredentials() const
{
    // Null as long as no login page has been chosen by setAuthType(), so callers have to allow for
    // that.
    return _credentialsPage ? _credentialsPage->getCredentials() : nullptr;
}

void SkarvelWizard::bringToTop()
{
    skarvelGui::raiseDialog(this);
}

void SkarvelWizard::centerWindow()
{
    // The window's position may lie outside every screen, for which screenAt() gives null; the
    // primary screen then stands in.
    QScreen *screen = QGuiApplication::screenAt(pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect area = ScreenFit::availableArea(screen);
    if (!area.isValid())
        return;
    const QPoint centre = area.center();
    // Half the size is taken off the centre: with the centre at x = 960 and a width of 800, the
    // left edge lands at 560.
    move(centre.x() - width() / 2, centre.y() - height() / 2);
    ScreenFit::fit(this);
}

// Ends the address check with a known login type. Expects the address page to be current, because
// next() leaves from whatever page is shown; the OAuth page therefore calls back() first.
void SkarvelWizard::setAuthType(DetermineAuthTypeJob::AuthType type)
{
    // Has to come before next(): it sets the flag that lets validatePage() return true and the
    // type from which nextId() picks the page.
    _setupPage->setAuthType(type);
    switch (type) {
    case DetermineAuthTypeJob::OAuth:
        _credentialsPage = _browserCredsPage;
        break;
    case DetermineAuthTypeJob::LoginFlowV2:
        _credentialsPage = _flow2CredsPage;
        break;
    case DetermineAuthTypeJob::WebViewFlow:
        _credentialsPage = _webViewPage;
        break;
    // Basic and NoAuthType both end at the password page, as in SkarvelSetupPage::nextId().
    default:
        _credentialsPage = _httpCredsPage;
        break;
    }
    next();
}

void SkarvelWizard::appendToConfigurationLog(const QString &msg, LogType type)
{
    Q_UNUSED(type)
    _setupLog.append(msg);
    qCDebug(lcWizard) << "Setup-Log: " << msg;
}

void SkarvelWizard::slotCurrentPageChanged(int id)
{
    qCDebug(lcWizard) << "Current Wizard page changed to " << id;

    switch (id) {
    case WelcomePageId:
        // Hidden, not taken out of the row: its size policy keeps the room it takes.
        button(QWizard::NextButton)->setHidden(true);
        _welcomePage->setLoginButtonDefault();
        break;
    case ServerSetupPageId:
        // Leaving quits the application only while there is no account yet, so the label follows
        // the same test as slotCustomButtonClicked().
        setButtonText(QWizard::CustomButton3, isFirstAccount() ? tr("Exit") : tr("Cancel"));
        setButtonLayout({QWizard::CustomButton3, QWizard::Stretch, QWizard::NextButton});
        break;
    case HttpCredsPageId:
    case OAuthCredsPageId:
        setButtonLayout({QWizard::CustomButton2, QWizard::Stretch, QWizard::BackButton, QWizard::NextButton});
        nextButtonDefault();
        break;
    case Flow2AuthCredsPageId:
    case WebViewPageId:
        // These two login pages get no Next button; successfulStep() moves the wizard on by code.
        setButtonLayout({QWizard::CustomButton2, QWizard::Stretch, QWizard::BackButton});
        break;
    case AdvancedSetupPageId:
        setButtonLayout({QWizard::CustomButton2, QWizard::Stretch, QWizard::CustomButton1, QWizard::FinishButton});
        nextButtonDefault();
        if (_credentialsPage == _browserCredsPage || _credentialsPage == _flow2CredsPage)
            button(QWizard::BackButton)->setEnabled(false);
        break;
    default:
        break;
    }
}

void SkarvelWizard::nextButtonDefault()
{
    if (auto *nextButton = qobject_cast<QPushButton *>(button(QWizard::NextButton)))
        nextButton->setDefault(true);
}

// Call when the step of the current page has succeeded. The page is told first, then the window is
// raised, as the user may still be in the browser, and only then does the wizard move on.
void SkarvelWizard::successfulStep()
{
    switch (currentId()) {
    case ServerSetupPageId:
        // The address page is left through setAuthType(), not through here.
        qCWarning(lcWizard) << "Should not happen at this stage.";
        break;
    case HttpCredsPageId:
        _httpCredsPage->setConnected();
        break;
    case OAuthCredsPageId:
        _browserCredsPage->setConnected();
        break;
    case Flow2AuthCredsPageId:
        _flow2CredsPage->setConnected();
        break;
    case WebViewPageId:
        _webViewPage->setConnected();
        break;
    case AdvancedSetupPageId:
        _advancedSetupPage->directoriesCreated();
        break;
    default:
        break;
    }

    skarvelGui::raiseDialog(this);
    // -1 means that no page follows.
    if (nextId() == -1) {
        // Without the disconnect, closing the dialog later would emit basicSetupFinished() a
        // second time through QDialog::finished.
        disconnect(this, &QDialog::finished, this, &SkarvelWizard::basicSetupFinished);
        Q_EMIT basicSetupFinished(QDialog::Accepted);
    } else {
        // next() called by code does not ask isComplete(), so it also leaves pages that keep their
        // Next button off, such as the OAuth page.
        next();
    }
}

void SkarvelWizard::slotCustomButtonClicked(int which)
{
    switch (which) {
    case QWizard::CustomButton1:
        Q_EMIT skipFolderConfiguration();
        break;
    case QWizard::CustomButton2:
        // The driver drops a login it does not keep when the dialog is rejected.
        reject();
        break;
    case QWizard::CustomButton3:
        // With accounts in use, leaving the wizard must not stop their syncing.
        if (!isFirstAccount()) {
            // Ends the dialog as rejected, which reaches listeners as basicSetupFinished() through
            // the connection made in the constructor.
            reject();
            break;
        }
        // The normal quit path saves the accounts and unloads the folders.
        QCoreApplication::quit();
        break;
    default:
        break;
    }
}

bool SkarvelWizard::isFirstAccount()
{
    // Asks the account manager on each call, so the answer changes once an account has been added
    // there.
    return AccountManager::instance()->accounts().isEmpty();
}

void SkarvelWizard::adjustWizardSize()
{
    QList<QSize> pageSizes;
    const QList<int> ids = pageIds();
    for (int id : ids) {
        QWizardPage *p = page(id);
        // Lets the page lay itself out first, so that the hint read next matches its present
        // contents.
        p->adjustSize();
        pageSizes.append(p->sizeHint());
    }
    const int current = currentId();
    QSize target(-1, -1);
    if (current >= 0 && current < pageSizes.size()) {
        target = pageSizes.at(current);
    } else {
        // Width and height are maximised separately: hints of 400x300 and 350x500 give 400x500,
        // which holds either page. The start value of -1 loses to any real size.
        for (const QSize &size : qAsConst(pageSizes)) {
            target.setWidth(qMax(target.width(), size.width()));
            target.setHeight(qMax(target.height(), size.height()));
        }
    }
    // A page's hint leaves out the header and the button row: never cut them or wrapped texts off.
    resize(target.expandedTo(sizeHint()));
    // Comes after resize(), which may have asked for more than the screen offers.
    ScreenFit::fit(this);
}

// A style change recolours the wizard first and then tells the pages through styleChanged().
// Activating the window emits onActivate(), upon which the Flow2 page polls at once instead of
// waiting for its next turn.
void SkarvelWizard::changeEvent(QEvent *event)
{
    Utility::handleWindowChange(
        event, this, [this] { customizeStyle(); Q_EMIT styleChanged(); }, [this] { Q_EMIT onActivate(); });
    // The base class still needs the event for its own handling of style and window changes.
    QWizard::changeEvent(event);
}

void SkarvelWizard::customizeStyle()
{
    // Base and Mid take the window colour, so areas painted with them blend into the window. The
    // colour is read afresh on each call and so follows a change between light and dark.
    QPalette pal = palette();
    const QColor windowColor = pal.color(QPalette::Window);
    pal.setColor(QPalette::Base, windowColor);
    pal.setColor(QPalette::Mid, windowColor);
    setPalette(pal);
}

// The callback may run before this returns: at once with true for WindowsCfApi and with false for
// Off. In other modes it runs later, after the user has answered, so callers must not count on
// either order.
void SkarvelWizard::askExperimentalVirtualFilesFeature(QWidget *receiver, const std::function<void(bool enable)> &callback)
{
    const Vfs::Mode bestVfsMode = bestAvailableVfsMode();
    if (bestVfsMode == Vfs::WindowsCfApi) {
        callback(true);
        return;
    }
    if (bestVfsMode == Vfs::Off) {
        callback(false);
        return;
    }

    UserPrompt::Message message;
    message.name = QStringLiteral("experimental-vfs");
    message.kind = UserPrompt::Kind::Warning;
    message.title = tr("Enable experimental feature?");
    message.text = tr("When the \"virtual files\" mode is enabled no files will be downloaded initially. "
                      "Instead, a tiny \"%1\" file will be created for each file that exists on the server. "
                      "The contents are downloaded when you open such a file with %2 (\"%2 FILE\" in a terminal, "
                      "also while %2 runs) or choose \"Availability\", \"Make always available locally\" in the "
                      "folder's context menu in the settings window."
                      "\n\n"
                      "The virtual files mode is mutually exclusive with selective sync. "
                      "Currently unselected folders will be translated to "
                      "online-only folders and your selective sync settings will be reset."
                      "\n\n"
                      "Switching to this mode will abort any currently running synchronization."
                      "\n\n"
                      "This is a new, experimental mode. If you decide to use it, please report any "
                      "issues that come up.")
                       .arg(QLatin1String(Product::virtualFileSuffix), Theme::instance()->appName());
    // The order matters: the comparison with 0 below means the accept button, and safeAnswer 1
    // names the second one.
    message.buttons = {{tr("Enable experimental placeholder mode"), UserPrompt::Role::Accept},
                       {tr("Stay safe"), UserPrompt::Role::Reject}};
    message.safeAnswer = 1;

    // Asked from the event loop, so the caller never waits on the box.
    QTimer::singleShot(0, receiver, [message, callback] {
        // Both captures are copies, because the caller's callback reference may be gone by then.
        // If the receiver is destroyed before the timer fires, neither the question nor the
        // callback runs.
        callback(UserPrompt::instance()->ask(message) == 0);
    });
}

} // namespace SKV
