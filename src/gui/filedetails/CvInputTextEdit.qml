// SPDX-License-Identifier: GPL-2.0-or-later
// A multi-line field with a submit button in its bottom corner; the button finishes editing.
import QtQuick 2.15
import QtQuick.Controls 2.15
import Style 1.0
import example.vantora.desktopclient 1.0

TextArea {
    id: root

    readonly property color accentColor: Style.cvBlue
    readonly property color secondaryColor: palette.dark
    readonly property alias submitButton: submitButton
    readonly property color userAccentColor: typeof UserModel !== "undefined" && UserModel.currentUser
                                             ? UserModel.currentUser.accentColor : Style.cvBlue

    clip: true
    padding: Style.smallSpacing
    rightPadding: submitButton.width + Style.smallSpacing
    wrapMode: TextEdit.Wrap
    selectByMouse: true
    implicitHeight: Math.max(Style.parleyReplyTextFieldPreferredHeight, contentHeight + topPadding + bottomPadding)

    background: Rectangle {
        objectName: "frame"
        radius: Style.slightlyRoundedButtonRadius
        color: root.palette.base
        border.width: Style.normalBorderWidth
        border.color: root.activeFocus ? root.accentColor : root.secondaryColor
    }

    Button {
        id: submitButton
        objectName: "submitButton"
        anchors.bottom: parent.bottom
        anchors.right: parent.right
        anchors.bottomMargin: 1
        anchors.rightMargin: 1
        width: height
        height: Style.parleyReplyTextFieldPreferredHeight
        flat: true
        hoverEnabled: true
        focusPolicy: Qt.NoFocus
        enabled: root.text !== ""
        // Hides the text that runs behind the button.
        background: Rectangle {
            radius: width / 2
            color: root.palette.base
        }
        icon.source: "image://svgimage-custom-color/confirm.svg/" + root.secondaryColor
        icon.color: hovered && enabled ? root.userAccentColor : root.secondaryColor
        onClicked: root.editingFinished()
    }
}
