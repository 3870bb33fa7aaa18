// SPDX-License-Identifier: GPL-2.0-or-later
// An icon button in the coloured header of the tray window.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import Style 1.0

Button {
    id: root

    display: AbstractButton.IconOnly
    flat: true
    hoverEnabled: Style.hoverEffectsEnabled

    icon.width: Style.headerButtonIconSize
    icon.height: Style.headerButtonIconSize
    icon.color: palette.brightText

    Layout.alignment: Qt.AlignRight
    Layout.preferredWidth: Style.trayWindowHeaderHeight
    Layout.preferredHeight: Style.trayWindowHeaderHeight
    implicitWidth: Style.trayWindowHeaderHeight
    implicitHeight: Style.trayWindowHeaderHeight

    background: Rectangle {
        color: root.hovered || root.visualFocus ? Style.currentUserHeaderTextColor : "transparent"
        opacity: 0.2
    }
}
