// SPDX-License-Identifier: GPL-2.0-or-later
// What a button shows: its icon (another one while hovered) and its text.
import QtQuick 2.15
import QtQuick.Controls 2.15
// The palette value type, for Theme.systemPalette.
import QtQuick.Templates 2.15 as T
import QtQuick.Layouts 1.15
import example.vantora.desktopclient 1.0

RowLayout {
    id: root

    property bool hovered: false
    property string imageSourceHover: ""
    property string imageSource: ""
    property int imageSourceWidth: 0
    property int imageSourceHeight: 0
    property string text: ""
    property int display: AbstractButton.TextBesideIcon
    property color textColor: Theme.systemPalette.buttonText
    property color textColorHovered: textColor
    property alias font: label.font

    readonly property string imageSourceInUse: hovered ? imageSourceHover : imageSource

    Image {
        id: image
        objectName: "buttonImage"
        // Unbounded before the row has a size, so that the icon gives the row its implicit size.
        Layout.maximumWidth: root.width > 0 ? root.width : Number.POSITIVE_INFINITY
        Layout.maximumHeight: root.height > 0 ? root.height : Number.POSITIVE_INFINITY
        Layout.alignment: Qt.AlignCenter
        source: root.imageSourceInUse
        sourceSize.width: root.imageSourceWidth
        sourceSize.height: root.imageSourceHeight
        fillMode: Image.PreserveAspectFit
        visible: root.display !== AbstractButton.TextOnly && root.imageSourceInUse !== ""
    }

    EnforcedPlainTextLabel {
        id: label
        objectName: "buttonLabel"
        Layout.fillWidth: true
        Layout.fillHeight: true
        visible: root.text !== ""
        text: root.text
        color: root.hovered ? root.textColorHovered : root.textColor
        horizontalAlignment: image.visible ? Text.AlignLeft : Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
}
