// SPDX-License-Identifier: GPL-2.0-or-later
// A dark application palette for the screenshots of dark desktops; restores the old one when gone.
#pragma once

#include <QApplication>
#include <QPalette>

namespace SKV::Test {

class DarkPalette
{
public:
    DarkPalette()
        : _original(QApplication::palette())
    {
        QPalette dark = _original;
        dark.setColor(QPalette::Window, QColor(45, 45, 45));
        dark.setColor(QPalette::Base, QColor(30, 30, 30));
        dark.setColor(QPalette::Button, QColor(60, 60, 60));
        for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
            dark.setColor(role, Qt::white);
            dark.setColor(QPalette::Disabled, role, Qt::gray);
        }
        QApplication::setPalette(dark);
    }
    ~DarkPalette() { QApplication::setPalette(_original); }

private:
    const QPalette _original;
};

} // namespace SKV::Test
