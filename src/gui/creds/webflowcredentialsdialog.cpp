// SPDX-License-Identifier: GPL-2.0-or-later
#include "webflowcredentialsdialog.h"

#include "application.h"
#include "clock.h"
#include "guiutility.h"
#include "flow2authwidget.h"
#include "skarvelgui.h"
#include "webview.h"
#include "wizardcommon.h"

#include <QCloseEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace SKV {

namespace {
// The settings window comes to the front first; this window follows it after the pause.
constexpr std::chrono::milliseconds raiseDelay{100};
} // namespace

// Hosts one of two browser logins, chosen at construction: a panel for login flow v2 or an
// embedded web view. Both report a login through urlCatched(), and closeEvent() removes the hosted
// widget and emits onClose(). The window does not close itself after a login: the receiver closes
// it, or shows an error and leaves it open for another try.
WebFlowCredentialsDialog::WebFlowCredentialsDialog(Account *account, bool useFlow2, QWidget *parent)
    : QDialog(parent)
    , _useFlow2(useFlow2)
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    _layout = new QVBoxLayout(this);
    // The style's default spacing and margins are read before they are zeroed here, and then given
    // to the inner layout.
    const int spacing = _layout->spacing();
    const QMargins margins = _layout->contentsMargins();
    _layout->setSpacing(0);
    _layout->setContentsMargins(0, 0, 0, 0);

    _containerLayout = new QVBoxLayout;
    _containerLayout->setSpacing(spacing);
    _containerLayout->setContentsMargins(margins);

    _infoLabel = new QLabel(this);
    _infoLabel->setTextFormat(Qt::PlainText);
    _infoLabel->setAlignment(Qt::AlignCenter);
    _containerLayout->addWidget(_infoLabel);

    if (_useFlow2) {
        _flow2AuthWidget = new Flow2AuthWidget(this);
        _containerLayout->addWidget(_flow2AuthWidget);
        connect(_flow2AuthWidget, &Flow2AuthWidget::authResult, this, &WebFlowCredentialsDialog::slotFlow2AuthResult);
        connect(this, &WebFlowCredentialsDialog::styleChanged, _flow2AuthWidget, &Flow2AuthWidget::slotStyleChanged);
        // A user coming back from the browser activates this window, which asks for the result at
        // once.
        connect(this, &WebFlowCredentialsDialog::onActivate, _flow2AuthWidget, &Flow2AuthWidget::slotPollNow);
        // Started after the connections above, so that no early result is lost.
        _flow2AuthWidget->startAuth(account);
    } else {
        _webView = new WebView(this);
        _containerLayout->addWidget(_webView, 1);
        connect(_webView, &WebView::urlCatched, this, &WebFlowCredentialsDialog::urlCatched);
    }

    if (auto app = qobject_cast<Application *>(qApp))
        connect(app, &Application::isShowingSettingsDialog, this, &WebFlowCredentialsDialog::slotShowSettingsDialog);

    _errorLabel = new QLabel(this);
    _errorLabel->setTextFormat(Qt::PlainText);
    _errorLabel->hide();
    _containerLayout->addWidget(_errorLabel);
    WizardCommon::initErrorLabel(_errorLabel);

    _layout->addLayout(_containerLayout);
    customizeStyle();
}

Flow2AuthWidget *WebFlowCredentialsDialog::flow2AuthWidget() const
{
    return _flow2AuthWidget;
}

WebView *WebFlowCredentialsDialog::webView() const
{
    return _webView;
}

void WebFlowCredentialsDialog::setUrl(const QUrl &url)
{
    // Does nothing in login flow v2, or once closeEvent() has removed the view.
    if (_webView)
        _webView->setUrl(url);
}

void WebFlowCredentialsDialog::setInfo(const QString &msg)
{
    _infoLabel->setText(msg);
}

void WebFlowCredentialsDialog::setError(const QString &error)
{
    slotShowSettingsDialog();
    if (_useFlow2 && _flow2AuthWidget) {
        _flow2AuthWidget->setError(error);
        return;
    }
    // An empty text takes an earlier error away.
    if (error.isEmpty()) {
        _errorLabel->hide();
        return;
    }
    _errorLabel->setText(error);
    _errorLabel->show();
}

void WebFlowCredentialsDialog::slotFlow2AuthResult(Flow2Auth::Result result, const QString &errorString,
                                                   const QString &user, const QString &appPassword)
{
    Q_UNUSED(errorString)
    if (result == Flow2Auth::LoggedIn) {
        // The panel reports no host, so that argument stays empty.
        Q_EMIT urlCatched(user, appPassword, QString());
        return;
    }
    // The panel shows its own error text.
    slotShowSettingsDialog();
}

void WebFlowCredentialsDialog::slotShowSettingsDialog()
{
    Clock::instance()->singleShot(raiseDelay, this, [this] { skarvelGui::raiseDialog(this); });
}

void WebFlowCredentialsDialog::closeEvent(QCloseEvent *e)
{
    // The pointers are cleared at once though deletion is deferred, so a later setUrl() or a
    // second close event finds nothing left to act on.
    if (_webView) {
        _webView->deleteLater();
        _webView.clear();
    }
    if (_flow2AuthWidget) {
        _flow2AuthWidget->resetAuth();
        _flow2AuthWidget->deleteLater();
        _flow2AuthWidget.clear();
    }
    // The receiver may release this window from here. Because it does so by deferred deletion, the
    // event can still be accepted afterwards.
    Q_EMIT onClose();
    e->accept();
}

void WebFlowCredentialsDialog::changeEvent(QEvent *e)
{
    // The first callback runs on a style change, the second on activation; the base class still
    // gets the event.
    Utility::handleWindowChange(
        e, this, [this] { customizeStyle(); Q_EMIT styleChanged(); }, [this] { Q_EMIT onActivate(); });
    QDialog::changeEvent(e);
}

void WebFlowCredentialsDialog::customizeStyle()
{
    // Nothing colour-dependent of its own yet; the hosted panel restyles through styleChanged.
}

} // namespace SKV
