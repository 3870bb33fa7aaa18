// SPDX-License-Identifier: GPL-2.0-or-later
// The settings window: a toolbar with a button per account, then General and Network, over a stack
// of pages. Follows the account manager, restyles with the palette and remembers its geometry.
// The tray controller creates it on demand; it deletes itself when closed.
#pragma once

#include <QDialog>
#include <QHash>

class QAction;
class QActionGroup;
class QToolBar;

namespace SKV {

class Account;
class AccountState;
class skarvelGui;
class Ui_SettingsDialog;

class SettingsDialog : public QDialog
{
    Q_OBJECT
    Q_PROPERTY(QWidget *currentPage READ currentPage NOTIFY currentPageChanged)
public:
    explicit SettingsDialog(skarvelGui *gui, QWidget *parent = nullptr);
    ~SettingsDialog() override;

    QWidget *currentPage() const;

    // The two-line button text "user\nhost[:port]", elided to width pixels when width > 0.
    static QString shortDisplayNameForSettings(Account *account, int width);

Q_SIGNALS:
    void styleChanged();
    void onActivate();
    void currentPageChanged();

public Q_SLOTS:
    void showFirstPage();
    void showIssuesList(SKV::AccountState *accountState);
    void slotSwitchPage(QAction *action);
    void slotAccountAvatarChanged();
    void slotAccountDisplayNameChanged();

protected:
    void accept() override;
    void reject() override;
    void changeEvent(QEvent *e) override;

private Q_SLOTS:
    void accountAdded(SKV::AccountState *accountState);
    void accountRemoved(SKV::AccountState *accountState);

private:
    void customizeStyle();
    QAction *createColorAwareAction(const QString &iconPath, const QString &text);
    QAction *createActionWithIcon(const QIcon &icon, const QString &text, const QString &iconPath = QString());
    QAction *buttonOfSender() const;
    int accountButtonTextWidth() const;
    // Only the shown page sets how wide and tall the pages' area must be, so a wide page elsewhere
    // does not make this one scroll sideways; the window grows for it where the screen has room.
    void sizeToCurrentPage();

    Ui_SettingsDialog *const _ui;
    QActionGroup *_actionGroup;
    QHash<QAction *, QWidget *> _actionGroupWidgets;
    QHash<Account *, QAction *> _actionForAccount;
    QToolBar *_toolBar;
    skarvelGui *_gui;
};

} // namespace SKV
