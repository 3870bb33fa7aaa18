// SPDX-License-Identifier: GPL-2.0-or-later
// The "Network" page of the settings window: proxy and bandwidth limits, stored and applied at
// once (no apply button); the page keeps no copy of the values. The settings window owns it.
#pragma once

#include <QWidget>

namespace SKV {

class Ui_NetworkSettings;

class NetworkSettings : public QWidget
{
    Q_OBJECT
public:
    explicit NetworkSettings(QWidget *parent = nullptr);
    ~NetworkSettings() override;

    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent *event) override;

private Q_SLOTS:
    void saveProxySettings();
    void saveBWLimitSettings();
    void checkEmptyProxyHost();
    void checkAccountLocalhost();

private:
    // The two bandwidth boxes side by side where the screen is wide enough, else one above the other.
    void arrangeBandwidthBoxes();
    void loadProxySettings();
    void loadBWLimitSettings();

    Ui_NetworkSettings *_ui;
};

} // namespace SKV
