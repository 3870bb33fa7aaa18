// SPDX-License-Identifier: GPL-2.0-or-later
// A band of light that sweeps across a placeholder shape, for ever.
import QtQuick 2.15
// The palette value type, for Theme.systemPalette.
import QtQuick.Templates 2.15 as T
import example.vantora.desktopclient 1.0

Rectangle {
    id: root

    property color progressGradientColor: Theme.darkMode ? Qt.lighter(Theme.systemPalette.light, 1.2)
                                                         : Qt.darker(Theme.systemPalette.light, 1.1)
    property int animationStartX: -width
    property int animationEndX: width

    readonly property int sweepDuration: 1000

    gradient: Gradient {
        orientation: Gradient.Horizontal
        GradientStop { position: 0; color: "transparent" }
        GradientStop { position: 0.4; color: root.progressGradientColor }
        GradientStop { position: 0.6; color: root.progressGradientColor }
        GradientStop { position: 1.0; color: "transparent" }
    }

    NumberAnimation on x {
        from: root.animationStartX
        to: root.animationEndX
        duration: root.sweepDuration
        loops: Animation.Infinite
        running: true
    }
}
