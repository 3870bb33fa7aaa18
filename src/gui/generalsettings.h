// SPDX-License-Identifier: GPL-2.0-or-later
// The "General" page of the settings window: about text and legal notice, the switches that are
// not tied to an account (stored at once, no apply button), the ignored-files editor and the
// debug archive. The settings window owns the page.
#pragma once

#include <QPointer>
#include <QWidget>

namespace SKV {

class IgnoreListEditor;
class Ui_GeneralSettings;

class GeneralSettings : public QWidget
{
    Q_OBJECT
public:
    explicit GeneralSettings(QWidget *parent = nullptr);
    ~GeneralSettings() override;

    QSize sizeHint() const override;

public Q_SLOTS:
    void slotStyleChanged();

private Q_SLOTS:
    void loadMiscSettings();
    void saveMiscSettings();
    void slotToggleLaunchOnStartup(bool enable);
    void slotToggleOptionalServerNotifications(bool enable);
    void slotToggleCallNotifications(bool enable);
    void slotShowInExplorerNavigationPane(bool show);
    void slotIgnoreFilesEditor();
    void slotCreateDebugArchive();
    void slotShowLegalNotice();

private:
    void customizeStyle();

    Ui_GeneralSettings *_ui;
    QPointer<IgnoreListEditor> _ignoreEditor;
    bool _currentlyLoading = false;
};

} // namespace SKV
