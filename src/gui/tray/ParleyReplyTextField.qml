// SPDX-License-Identifier: GPL-2.0-or-later
// The field under a chat notification that answers the message without opening the chat.
import QtQuick 2.15
import QtQuick.Controls 2.15
import Style 1.0
import example.vantora.desktopclient 1.0

TextField {
    id: replyMessageTextField

    signal sendReply(string reply)

    function sendReplyMessage() {
        if (replyMessageTextField.text === "")
            return;
        replyMessageTextField.sendReply(replyMessageTextField.text);
    }

    height: Style.parleyReplyTextFieldPreferredHeight
    placeholderText: qsTr("Reply to …")

    onAccepted: sendReplyMessage()

    background: Rectangle {
        id: replyMessageTextFieldBorder
        radius: width / 2
        border.width: Style.normalBorderWidth
        border.color: replyMessageTextField.activeFocus && UserModel.currentUser
            ? UserModel.currentUser.accentColor : replyMessageTextField.palette.dark
        color: replyMessageTextField.palette.window
    }

    Button {
        id: sendReplyMessageButton
        objectName: "sendReplyMessageButton"
        width: Style.parleyReplyTextFieldPreferredWidth * 0.12
        height: replyMessageTextField.height
        opacity: 0.8
        flat: true
        enabled: replyMessageTextField.text !== ""
        onClicked: replyMessageTextField.sendReplyMessage()

        icon {
            source: "image://svgimage-custom-color/send.svg" + "/" + replyMessageTextField.palette.dark
            color: hovered || !enabled || !UserModel.currentUser
                ? replyMessageTextField.palette.dark : UserModel.currentUser.accentColor
        }

        background: null

        CvToolTip {
            visible: sendReplyMessageButton.hovered
            text: qsTr("Send reply to chat message")
        }

        anchors {
            right: replyMessageTextField.right
            top: replyMessageTextField.top
        }
    }
}
