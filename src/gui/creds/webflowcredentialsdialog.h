// SPDX-License-Identifier: GPL-2.0-or-later
// The re-login window of a browser-login account: a notice line, the login-flow-v2 panel or
// the embedded web login, and an error line. The credentials create it without a parent, show
// it without blocking and release it by deferred deletion.
#pragma once

#include "creds/flow2auth.h"

#include <QDialog>
#include <QPointer>

class QLabel;
class QUrl;
class QVBoxLayout;

namespace SKV {

class Account;
class Flow2AuthWidget;
class WebView;

class WebFlowCredentialsDialog : public QDialog
{
    Q_OBJECT
public:
    WebFlowCredentialsDialog(Account *account, bool useFlow2, QWidget *parent = nullptr);

    // Web-login mode only: loads the login page.
    void setUrl(const QUrl &url);
    void setInfo(const QString &msg);
    // Raises the window; an empty text hides the error.
    void setError(const QString &error);

    bool isUsingFlow2() const { return _useFlow2; }
    Flow2AuthWidget *flow2AuthWidget() const;
    WebView *webView() const;

Q_SIGNALS:
    void urlCatched(const QString &user, const QString &pass, const QString &host);
    void styleChanged();
    void onActivate();
    void onClose();

public Q_SLOTS:
    void slotFlow2AuthResult(SKV::Flow2Auth::Result result, const QString &errorString, const QString &user,
                             const QString &appPassword);
    void slotShowSettingsDialog();

protected:
    void closeEvent(QCloseEvent *e) override;
    void changeEvent(QEvent *e) override;

private:
    void customizeStyle();

    bool _useFlow2;
    QPointer<Flow2AuthWidget> _flow2AuthWidget;
    QPointer<WebView> _webView;
    QLabel *_errorLabel;
    QLabel *_infoLabel;
    QVBoxLayout *_layout;
    QVBoxLayout *_containerLayout;
};

} // namespace SKV
