// SPDX-License-Identifier: GPL-2.0-or-later
// A single-line field with its own submit button; the button and Enter both raise accepted.
import QtQuick 2.15
import QtQuick.Controls 2.15
import Style 1.0
import example.vantora.desktopclient 1.0

TextField {
    id: root

    readonly property color accentColor: Style.cvBlue
    readonly property color secondaryColor: palette.dark
    readonly property alias submitButton: submitButton
    // The user model may be absent (tests, early start): then the style's blue stands in.
    readonly property color userAccentColor: typeof UserModel !== "undefined" && UserModel.currentUser
                                             ? UserModel.currentUser.accentColor : Style.cvBlue

    implicitHeight: Style.parleyReplyTextFieldPreferredHeight
    rightPadding: submitButton.width
    selectByMouse: true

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
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.topMargin: 1
        anchors.rightMargin: 1
        width: height
        height: root.height
        flat: true
        hoverEnabled: true
        focusPolicy: Qt.NoFocus
        enabled: root.text !== ""
        background: null
        icon.source: "image://svgimage-custom-color/confirm.svg/" + root.secondaryColor
        icon.color: hovered && enabled ? root.userAccentColor : root.secondaryColor
        // Straight to accepted: a validator must not stop an explicit click.
        onClicked: root.accepted()
    }
}
