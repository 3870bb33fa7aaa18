// SPDX-License-Identifier: GPL-2.0-or-later
// One server tag of the item, as a pill.
import QtQuick 2.15
import QtQuick.Controls 2.15
import Style 1.0
import "../tray"

EnforcedPlainTextLabel {
    id: root
    color: palette.midlight
    padding: Style.smallSpacing
    elide: Text.ElideRight

    background: Rectangle {
        color: "transparent"
        border.width: Style.normalBorderWidth
        border.color: root.palette.dark
        radius: Style.veryRoundedButtonRadius
    }
}
