// SPDX-License-Identifier: GPL-2.0-or-later
// One predefined status of the user-status page: its emoji, its message and when it clears.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import Style 1.0

AbstractButton {
    id: root

    property int emojiWidth: -1
    property int internalSpacing: Style.standardSpacing
    property string emoji: ""
    property string statusText: ""
    property string clearAtText: ""

    hoverEnabled: true
    padding: Style.smallSpacing

    background: Rectangle {
        radius: Style.slightlyRoundedButtonRadius
        color: root.hovered || root.checked ? root.palette.highlight : "transparent"
    }

    contentItem: RowLayout {
        spacing: root.internalSpacing

        Label {
            Layout.preferredWidth: root.emojiWidth > 0 ? root.emojiWidth : implicitWidth
            horizontalAlignment: Text.AlignHCenter
            text: root.emoji
            textFormat: Text.PlainText
            font.family: "Noto Color Emoji"
        }

        Label {
            text: root.statusText
            textFormat: Text.PlainText
            font.bold: true
        }

        Label {
            text: "-"
        }

        Label {
            Layout.fillWidth: true
            text: root.clearAtText
            textFormat: Text.PlainText
            elide: Text.ElideRight
        }
    }
}
