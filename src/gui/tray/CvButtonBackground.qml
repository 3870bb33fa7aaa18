// SPDX-License-Identifier: GPL-2.0-or-later
// A button's background: round when square, a pill when wider, stronger while hovered.
import QtQuick 2.15
import QtQuick.Controls 2.15
// The palette value type, for Theme.systemPalette.
import QtQuick.Templates 2.15 as T
import example.vantora.desktopclient 1.0

Rectangle {
    property bool hovered: false
    property real normalOpacity: 0.3
    property real hoverOpacity: 1.0
    property color normalColor: Theme.systemPalette.button
    property color hoverColor: Theme.systemPalette.button

    color: hovered ? hoverColor : normalColor
    opacity: hovered ? hoverOpacity : normalOpacity
    radius: width / 2
}
