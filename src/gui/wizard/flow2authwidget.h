// SPDX-License-Identifier: GPL-2.0-or-later
// The login-flow-v2 panel: owns one running Flow2Auth, shows its countdown, links and errors,
// and passes its result on. Stands alone, so that the setup wizard's page and the re-login
// window can both host it.
#pragma once

#include "creds/flow2auth.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QWidget>

#include <memory>

class QProgressIndicator;

namespace SKV {

Q_DECLARE_LOGGING_CATEGORY(lcFlow2AuthWidget)

class Account;
namespace Ui {
class Flow2AuthWidget;
}

class Flow2AuthWidget : public QWidget
{
    Q_OBJECT
public:
    explicit Flow2AuthWidget(QWidget *parent = nullptr);
    ~Flow2AuthWidget() override;

    // Releases the running flow; for an account, starts a fresh one.
    void startAuth(Account *account);
    // The same; callers pass nullptr to stop the flow without starting another.
    void resetAuth(Account *account = nullptr) { startAuth(account); }
    // An empty text hides the error line.
    void setError(const QString &error);

    Flow2Auth *flow() const { return _asyncAuth; }

Q_SIGNALS:
    void authResult(SKV::Flow2Auth::Result result, const QString &errorString, const QString &user, const QString &appPassword);
    void pollNow();

public Q_SLOTS:
    void slotAuthResult(SKV::Flow2Auth::Result result, const QString &errorString, const QString &user, const QString &appPassword);
    void slotPollNow();
    void slotStatusChanged(SKV::Flow2Auth::PollStatus status, int secondsLeft);
    void slotStyleChanged();

protected Q_SLOTS:
    void slotOpenBrowser();
    void slotCopyLinkToClipboard();

private:
    void startSpinner();
    void stopSpinner(bool showStatusLabel);
    void customizeStyle();
    void setLogo();

    Account *_account = nullptr;
    // A child: destroying the widget deletes it at once.
    QPointer<Flow2Auth> _asyncAuth;
    std::unique_ptr<Ui::Flow2AuthWidget> _ui;
    QProgressIndicator *_progressIndi = nullptr;
    int _statusUpdateSkipCount = 0;
};

} // namespace SKV
