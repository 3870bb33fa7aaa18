// SPDX-License-Identifier: GPL-2.0-or-later
// The tray icon and the tray window's placement. One process-wide object.
// For now it shows nothing: the tray window is not built yet.
#pragma once

#include <QObject>

namespace SKV {

class Systray : public QObject
{
    Q_OBJECT
public:
    enum class WindowPosition { Default, Center };
    Q_ENUM(WindowPosition)

    static Systray *instance();

    void showWindow(WindowPosition position = WindowPosition::Default);

Q_SIGNALS:
    void showErrorMessageDialog(const QString &error);

private:
    Systray() = default;
};

} // namespace SKV
