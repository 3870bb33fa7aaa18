// SPDX-License-Identifier: GPL-2.0-or-later
#include "networksettings.h"
#include "ui_networksettings.h"

#include "account.h"
#include "accountmanager.h"
#include "accountstate.h"
#include "clientproxy.h"
#include "configfile.h"
#include "folderman.h"
#include "screenfit.h"
#include "skarvelgui.h"
#include "theme.h"

#include <QNetworkProxy>
#include <QShowEvent>

#include <algorithm>
#include <optional>

namespace SKV {

namespace {

// Stored limit modes of each direction.
constexpr int fixedLimit = 1;
constexpr int noLimit = 0;
// The sign carries the meaning in checkLimitMode: above zero is a fixed limit, zero is none, below
// zero is automatic.
constexpr int automaticLimit = -1;

// A stored port of 0 means none was chosen yet.
constexpr int defaultProxyPort = 8080;

const QString emptyHostStyle = QStringLiteral("border: 1px solid red");

bool isLocalhost(const QString &host)
{
    // QUrl gives IPv6 hosts without brackets; both spellings are taken.
    return host == QLatin1String("localhost") || host.startsWith(QLatin1String("127."))
        || host == QLatin1String("::1") || host == QLatin1String("[::1]");
}

// Turns the three buttons of one direction back into the stored mode. Without a checked button it
// returns nothing, and saveBWLimitSettings then leaves the stored mode as it was.
std::optional<int> limitMode(const QAbstractButton *limited, const QAbstractButton *unlimited,
                             const QAbstractButton *automatic)
{
    if (limited->isChecked())
        return fixedLimit;
    if (unlimited->isChecked())
        return noLimit;
    if (automatic->isChecked())
        return automaticLimit;
    return std::nullopt;
}

void checkLimitMode(int mode, QAbstractButton *limited, QAbstractButton *unlimited, QAbstractButton *automatic)
{
    if (mode > noLimit)
        limited->setChecked(true);
    else if (mode == noLimit)
        unlimited->setChecked(true);
    else
        automatic->setChecked(true);
}

} // namespace

NetworkSettings::NetworkSettings(QWidget *parent)
    : QWidget(parent)
    , _ui(new Ui_NetworkSettings)
{
    _ui->setupUi(this);

    // With the proxy ruled out by the theme, the box is hidden and its controls are neither filled
    // nor connected.
    const bool proxyHidden = Theme::instance()->doNotUseProxy();
    _ui->proxyGroupBox->setVisible(!proxyHidden);
    if (!proxyHidden) {
        _ui->hostLineEdit->setPlaceholderText(tr("Hostname of proxy server"));
        _ui->userLineEdit->setPlaceholderText(tr("Username for proxy server"));
        _ui->passwordLineEdit->setPlaceholderText(tr("Password for proxy server"));

        // The proxy type travels as item data: loadProxySettings finds the entry by it and
        // saveProxySettings reads it back, so neither depends on the order or the translated text.
        _ui->typeComboBox->addItem(tr("HTTP(S) proxy"), QNetworkProxy::HttpProxy);
        _ui->typeComboBox->addItem(tr("SOCKS5 proxy"), QNetworkProxy::Socks5Proxy);

        _ui->authRequiredcheckBox->setEnabled(true);
        _ui->userLineEdit->setEnabled(true);
        _ui->passwordLineEdit->setEnabled(true);
        // The connection below reports only changes, so the initial state has to be set by hand.
        _ui->authWidgets->setEnabled(_ui->authRequiredcheckBox->isChecked());

        connect(_ui->authRequiredcheckBox, &QAbstractButton::toggled, _ui->authWidgets, &QWidget::setEnabled);
        // These connections come before loadProxySettings so that checking the manual button while
        // loading also enables its fields.
        connect(_ui->manualProxyRadioButton, &QAbstractButton::toggled, _ui->manualSettings, &QWidget::setEnabled);
        connect(_ui->manualProxyRadioButton, &QAbstractButton::toggled, _ui->typeComboBox, &QWidget::setEnabled);
        connect(_ui->manualProxyRadioButton, &QAbstractButton::toggled, this, &NetworkSettings::checkAccountLocalhost);

        loadProxySettings();

        // Only now: loading never writes back.
        connect(_ui->typeComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
                &NetworkSettings::saveProxySettings);
        // buttonClicked comes from the user's clicks, not from setChecked, which is why showEvent
        // has to save explicitly after it changes the choice.
        connect(_ui->proxyButtonGroup, &QButtonGroup::buttonClicked, this, &NetworkSettings::saveProxySettings);
        connect(_ui->hostLineEdit, &QLineEdit::editingFinished, this, &NetworkSettings::saveProxySettings);
        connect(_ui->userLineEdit, &QLineEdit::editingFinished, this, &NetworkSettings::saveProxySettings);
        connect(_ui->passwordLineEdit, &QLineEdit::editingFinished, this, &NetworkSettings::saveProxySettings);
        connect(_ui->portSpinBox, &QAbstractSpinBox::editingFinished, this, &NetworkSettings::saveProxySettings);
        connect(_ui->authRequiredcheckBox, &QAbstractButton::toggled, this, &NetworkSettings::saveProxySettings);
        connect(_ui->hostLineEdit, &QLineEdit::textChanged, this, &NetworkSettings::checkEmptyProxyHost);

        checkEmptyProxyHost();
        checkAccountLocalhost();
    }

    // Must run before the spin boxes are connected: setValue emits valueChanged, and a save at
    // that point would write half-loaded controls over the stored limits.
    loadBWLimitSettings();

    const QList<QAbstractButton *> limitButtons = {
        _ui->uploadLimitRadioButton, _ui->noUploadLimitRadioButton, _ui->autoUploadLimitRadioButton,
        _ui->downloadLimitRadioButton, _ui->noDownloadLimitRadioButton, _ui->autoDownloadLimitRadioButton,
    };
    // Uses clicked rather than toggled, since picking one radio button toggles two, and one choice
    // should save once.
    for (QAbstractButton *button : limitButtons)
        connect(button, &QAbstractButton::clicked, this, &NetworkSettings::saveBWLimitSettings);
    connect(_ui->uploadSpinBox, QOverload<int>::of(&QSpinBox::valueChanged), this, &NetworkSettings::saveBWLimitSettings);
    connect(_ui->downloadSpinBox, QOverload<int>::of(&QSpinBox::valueChanged), this, &NetworkSettings::saveBWLimitSettings);
}

NetworkSettings::~NetworkSettings()
{
    // Frees only the structure of pointers; the widgets are children of this page and go with it.
    delete _ui;
}

QSize NetworkSettings::sizeHint() const
{
    return {skarvelGui::settingsDialogSize().width(), QWidget::sizeHint().height()};
}

void NetworkSettings::loadProxySettings()
{
    // A forced system proxy returns before the configuration is read, so stored manual values are
    // not shown, and the disabled box takes no input.
    if (Theme::instance()->forceSystemNetworkProxy()) {
        _ui->systemProxyRadioButton->setChecked(true);
        _ui->proxyGroupBox->setEnabled(false);
        return;
    }

    const ConfigFile cfg;
    const int type = cfg.proxyType();
    switch (type) {
    case QNetworkProxy::DefaultProxy:
        _ui->systemProxyRadioButton->setChecked(true);
        break;
    case QNetworkProxy::Socks5Proxy:
    case QNetworkProxy::HttpProxy:
        // The entry is selected before the manual button is checked. Both happen before the save
        // connections exist.
        _ui->typeComboBox->setCurrentIndex(_ui->typeComboBox->findData(type));
        _ui->manualProxyRadioButton->setChecked(true);
        break;
    case QNetworkProxy::NoProxy:
        _ui->noProxyRadioButton->setChecked(true);
        break;
    // An unknown stored type leaves the radio buttons as they are, while the fields below are
    // still filled.
    default:
        break;
    }

    // Values of an earlier manual proxy show even while another choice is made.
    _ui->hostLineEdit->setText(cfg.proxyHostName());
    const int port = cfg.proxyPort();
    _ui->portSpinBox->setValue(port == 0 ? defaultProxyPort : port);
    _ui->authRequiredcheckBox->setChecked(cfg.proxyNeedsAuth());
    _ui->userLineEdit->setText(cfg.proxyUser());
    _ui->passwordLineEdit->setText(cfg.proxyPassword());
}

void NetworkSettings::loadBWLimitSettings()
{
    const ConfigFile cfg;
    checkLimitMode(cfg.useDownloadLimit(), _ui->downloadLimitRadioButton, _ui->noDownloadLimitRadioButton,
                   _ui->autoDownloadLimitRadioButton);
    _ui->downloadSpinBox->setValue(cfg.downloadLimit());
    checkLimitMode(cfg.useUploadLimit(), _ui->uploadLimitRadioButton, _ui->noUploadLimitRadioButton,
                   _ui->autoUploadLimitRadioButton);
    _ui->uploadSpinBox->setValue(cfg.uploadLimit());
}

void NetworkSettings::saveProxySettings()
{
    checkEmptyProxyHost();

    ConfigFile cfg;
    if (_ui->noProxyRadioButton->isChecked()) {
        cfg.setProxyType(QNetworkProxy::NoProxy);
    } else if (_ui->systemProxyRadioButton->isChecked()) {
        cfg.setProxyType(QNetworkProxy::DefaultProxy);
    } else if (_ui->manualProxyRadioButton->isChecked()) {
        const QString host = _ui->hostLineEdit->text();
        // A manual proxy without a host is stored as no proxy, while the manual button stays
        // checked so the user can go on to type a host. Clicking "manual" with an empty field
        // therefore stores NoProxy, and finishing the host field then stores the chosen type.
        const int type = host.isEmpty() ? QNetworkProxy::NoProxy : _ui->typeComboBox->currentData().toInt();
        cfg.setProxyType(type, host, _ui->portSpinBox->value(), _ui->authRequiredcheckBox->isChecked(),
                         _ui->userLineEdit->text(), _ui->passwordLineEdit->text());
    } else {
        // Without a choice nothing is stored, and the connections are left alone.
        return;
    }

    // The order matters: the configuration is written above because the proxy is set up from it,
    // and the accounts reconnect last so that their new attempts meet the new settings.
    ClientProxy proxy;
    proxy.setupQtProxyFromConfig();
    if (FolderMan *folderMan = FolderMan::instance())
        folderMan->setDirtyProxy();
    const QVector<AccountStatePtr> accounts = AccountManager::instance()->accounts();
    for (const AccountStatePtr &state : accounts)
        state->freshConnectionAttempt();
}

void NetworkSettings::saveBWLimitSettings()
{
    ConfigFile cfg;
    if (const auto mode = limitMode(_ui->downloadLimitRadioButton, _ui->noDownloadLimitRadioButton,
                                    _ui->autoDownloadLimitRadioButton))
        cfg.setUseDownloadLimit(*mode);
    if (const auto mode = limitMode(_ui->uploadLimitRadioButton, _ui->noUploadLimitRadioButton,
                                    _ui->autoUploadLimitRadioButton))
        cfg.setUseUploadLimit(*mode);
    // The numbers are stored whatever the mode, so a limit of 80 is still there after switching to
    // unlimited and back.
    cfg.setDownloadLimit(_ui->downloadSpinBox->value());
    cfg.setUploadLimit(_ui->uploadSpinBox->value());

    if (FolderMan *folderMan = FolderMan::instance())
        folderMan->setDirtyNetworkLimits();
}

void NetworkSettings::checkEmptyProxyHost()
{
    // A disabled host field is not marked even when empty, because no host is needed then. The
    // other branch clears a mark set earlier.
    if (_ui->hostLineEdit->isEnabled() && _ui->hostLineEdit->text().isEmpty())
        _ui->hostLineEdit->setStyleSheet(emptyHostStyle);
    else
        _ui->hostLineEdit->setStyleSheet(QString());
}

void NetworkSettings::checkAccountLocalhost()
{
    bool visible = false;
    // The hint concerns a manual proxy only. With no accounts it stays hidden, as any_of is false
    // for an empty list.
    if (_ui->manualProxyRadioButton->isChecked()) {
        const QVector<AccountStatePtr> accounts = AccountManager::instance()->accounts();
        visible = std::any_of(accounts.cbegin(), accounts.cend(), [](const AccountStatePtr &state) {
            return isLocalhost(state->account()->url().host(QUrl::FullyDecoded));
        });
    }
    _ui->labelLocalhost->setVisible(visible);
}

void NetworkSettings::showEvent(QShowEvent *event)
{
    // Resolves an unfinished manual choice when the page is shown again, matching what
    // saveProxySettings stored for an empty host. Spontaneous events come from the window system,
    // such as restoring a minimised window, and must not reset a choice the user is still filling
    // in.
    if (!event->spontaneous() && _ui->manualProxyRadioButton->isChecked() && _ui->hostLineEdit->text().isEmpty()) {
        _ui->noProxyRadioButton->setChecked(true);
        checkEmptyProxyHost();
        saveProxySettings();
    }
    checkAccountLocalhost();
    // Done at each show because the window may have moved to another screen since the last one.
    arrangeBandwidthBoxes();
    QWidget::showEvent(event);
}

void NetworkSettings::arrangeBandwidthBoxes()
{
    // The window's frame, margins and a scroll bar beside the page.
    constexpr int roomAroundThePage = 64;
    const QRect area = ScreenFit::availableArea(screen());
    const QMargins margins = layout()->contentsMargins();
    // With margins of 10, a spacing of 6 and boxes of 300 each, this is 626. Adding 64 gives 690,
    // which fits a screen 1280 wide, while one 640 wide stacks the boxes.
    const int sideBySide = margins.left() + _ui->downloadBox->minimumSizeHint().width() + _ui->horizontalLayout_3->spacing()
        + _ui->uploadBox->minimumSizeHint().width() + margins.right();
    // An unknown screen area counts as wide enough, which keeps the boxes side by side.
    const bool fits = !area.isValid() || sideBySide + roomAroundThePage <= area.width();
    _ui->horizontalLayout_3->setDirection(fits ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
}

} // namespace SKV
