// SPDX-License-Identifier: GPL-2.0-or-later
#include "flow2authwidget.h"

#include "account.h"
#include "linklabel.h"
#include "qprogressindicator.h"
#include "theme.h"
#include "ui_flow2authwidget.h"
#include "wizardcommon.h"

namespace SKV {

// Drives one browser login at a time and mirrors its progress on screen. startAuth() swaps the
// running flow for a fresh one and wires it up; the flow's status changes then steer the spinner,
// the status text and the links, and its result is shown where it failed and passed on as
// authResult. Poll requests travel the other way, through this widget's own pollNow signal. The
// skip count ties the status handler to stopSpinner(): while it is above zero, countdown texts are
// held back and the links stay disabled.
Q_LOGGING_CATEGORY(lcFlow2AuthWidget, "corvane.gui.wizard.flow2authwidget", QtInfoMsg)

namespace {
const QChar ellipsis(0x2026);
// Countdown ticks that keep the "link copied" notice on screen.
constexpr int linkCopiedTicks = 3;
} // namespace

Flow2AuthWidget::Flow2AuthWidget(QWidget *parent)
    : QWidget(parent)
    , _ui(std::make_unique<Ui::Flow2AuthWidget>())
{
    _ui->setupUi(this);
    WizardCommon::setHeadingFont(_ui->label);
    _progressIndi = new QProgressIndicator(this);

    WizardCommon::initErrorLabel(_ui->errorLabel);
    _ui->errorLabel->setTextFormat(Qt::RichText);

    connect(_ui->openLinkLabel, &LinkLabel::clicked, this, &Flow2AuthWidget::slotOpenBrowser);
    connect(_ui->copyLinkLabel, &LinkLabel::clicked, this, &Flow2AuthWidget::slotCopyLinkToClipboard);

    // Keeps the spinner's place reserved, so the panel does not jump each time the spinner is
    // hidden or shown.
    QSizePolicy keepSpace = _progressIndi->sizePolicy();
    keepSpace.setRetainSizeWhenHidden(true);
    _progressIndi->setSizePolicy(keepSpace);
    _ui->progressLayout->addWidget(_progressIndi);

    stopSpinner(false);
    customizeStyle();
}

Flow2AuthWidget::~Flow2AuthWidget() = default;

// Called with null this only releases the old flow: the skip count is back at zero and no new flow
// exists, so the link slots have nothing to act on.
void Flow2AuthWidget::startAuth(Account *account)
{
    if (Flow2Auth *old = _asyncAuth.data()) {
        // A released flow must not reach this widget any more while it waits for deletion.
        old->disconnect(this);
        // The call above cuts the flow's signals to this widget; this one cuts the other
        // direction, so pollNow no longer reaches the old flow.
        disconnect(this, nullptr, old, nullptr);
        _asyncAuth.clear();
        old->deleteLater();
    }
    _statusUpdateSkipCount = 0;
    if (!account)
        return;

    _account = account;
    _asyncAuth = new Flow2Auth(account, this);
    // Queued, so the result is handled from the event loop, after the flow code that emitted it
    // has returned. The connections are in place before start(), so nothing emitted while starting
    // is missed.
    connect(_asyncAuth, &Flow2Auth::result, this, &Flow2AuthWidget::slotAuthResult, Qt::QueuedConnection);
    connect(_asyncAuth, &Flow2Auth::statusChanged, this, &Flow2AuthWidget::slotStatusChanged);
    connect(this, &Flow2AuthWidget::pollNow, _asyncAuth, &Flow2Auth::slotPollNow);
    _asyncAuth->start();
}

void Flow2AuthWidget::setError(const QString &error)
{
    if (error.isEmpty()) {
        _ui->errorLabel->hide();
        return;
    }
    _ui->errorLabel->setText(error);
    _ui->errorLabel->show();
}

// The outcome is passed on whatever it is, so the host decides what follows; the panel itself only
// stops the spinner and updates its error line.
void Flow2AuthWidget::slotAuthResult(Flow2Auth::Result result, const QString &errorString, const QString &user,
                                     const QString &appPassword)
{
    stopSpinner(false);
    switch (result) {
    case Flow2Auth::LoggedIn:
        _ui->errorLabel->hide();
        break;
    case Flow2Auth::Error:
        setError(errorString);
        break;
    case Flow2Auth::NotSupported:
        setError(tr("Unable to open the Browser, please copy the link to your Browser."));
        break;
    }
    Q_EMIT authResult(result, errorString, user, appPassword);
}

void Flow2AuthWidget::slotPollNow()
{
    Q_EMIT pollNow();
}

void Flow2AuthWidget::slotStatusChanged(Flow2Auth::PollStatus status, int secondsLeft)
{
    switch (status) {
    case Flow2Auth::PollCountdown:
        // After "link copied" the count is 3: three ticks lower it to 0 and leave the notice
        // alone, and the fourth writes the countdown again and enables the links.
        if (_statusUpdateSkipCount > 0) {
            --_statusUpdateSkipCount;
            break;
        }
        _ui->statusLabel->setText(tr("Waiting for authorization") + ellipsis + QStringLiteral(" (%1)").arg(secondsLeft));
        stopSpinner(true);
        break;
    case Flow2Auth::PollNow:
        _statusUpdateSkipCount = 0;
        _ui->statusLabel->setText(tr("Polling for authorization") + ellipsis);
        startSpinner();
        break;
    case Flow2Auth::FetchToken:
        _statusUpdateSkipCount = 0;
        _ui->statusLabel->setText(tr("Starting authorization") + ellipsis);
        startSpinner();
        break;
    case Flow2Auth::LinkCopied:
        _ui->statusLabel->setText(tr("Link copied to clipboard."));
        // Must be set before stopSpinner(), which reads it and so keeps both links disabled while
        // the notice stands.
        _statusUpdateSkipCount = linkCopiedTicks;
        stopSpinner(true);
        break;
    }
}

void Flow2AuthWidget::slotOpenBrowser()
{
    // An old error no longer applies once the user tries again, even when no flow is left to act.
    _ui->errorLabel->hide();
    if (_asyncAuth)
        _asyncAuth->openBrowser();
}

void Flow2AuthWidget::slotCopyLinkToClipboard()
{
    _ui->errorLabel->hide();
    if (_asyncAuth)
        _asyncAuth->copyLinkToClipboard();
}

void Flow2AuthWidget::startSpinner()
{
    _ui->progressLayout->setEnabled(true);
    _ui->statusLabel->setVisible(true);
    _progressIndi->setVisible(true);
    _progressIndi->startAnimation();
    _ui->openLinkLabel->setEnabled(false);
    _ui->copyLinkLabel->setEnabled(false);
}

void Flow2AuthWidget::stopSpinner(bool showStatusLabel)
{
    _ui->progressLayout->setEnabled(false);
    _ui->statusLabel->setVisible(showStatusLabel);
    _progressIndi->setVisible(false);
    _progressIndi->stopAnimation();
    const bool linksEnabled = _statusUpdateSkipCount == 0;
    _ui->openLinkLabel->setEnabled(linksEnabled);
    _ui->copyLinkLabel->setEnabled(linksEnabled);
}

void Flow2AuthWidget::slotStyleChanged()
{
    customizeStyle();
}

void Flow2AuthWidget::customizeStyle()
{
    setLogo();
    // The spinner is drawn in one colour, so it has to contrast with the window's current
    // background.
    const bool dark = Theme::isDarkColor(palette().color(QPalette::Window));
    _progressIndi->setColor(dark ? Qt::white : Qt::black);

    _ui->openLinkLabel->setText(tr("Reopen Browser"));
    _ui->openLinkLabel->setAlignment(Qt::AlignCenter);
    _ui->copyLinkLabel->setText(tr("Copy Link"));
    _ui->copyLinkLabel->setAlignment(Qt::AlignCenter);

    WizardCommon::customizeHintLabel(_ui->statusLabel);
}

void Flow2AuthWidget::setLogo()
{
    const QColor background = palette().color(QPalette::Window);
    // Only the branded picture is picked to suit the background colour; the built-in one is the
    // same on any.
    const QString logo = Theme::instance()->isBranded()
        ? Theme::hidpiFileName(QStringLiteral("external.png"), background)
        : Theme::hidpiFileName(QStringLiteral(":/client/theme/colored/external.png"));
    _ui->logoLabel->setPixmap(QPixmap(logo));
}

} // namespace SKV
