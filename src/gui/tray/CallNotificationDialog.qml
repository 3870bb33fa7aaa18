// SPDX-License-Identifier: GPL-2.0-or-later
// An incoming call: the notification's subject and a way to decline. Frees itself when closed.
import QtQuick 2.15
import QtQuick.Window 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import example.vantora.desktopclient 1.0

Window {
    id: root
    objectName: "callNotificationDialog"

    property var accountState: ({})
    property var parleyNotificationData: ({})
    property var links: []
    property string subject: ""
    property url link: ""

    width: 320
    height: 120
    flags: Qt.Dialog | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint
    visible: true

    Component.onCompleted: Systray.positionNotificationWindow(root)

    function closeNotification() {
        root.close();
        Systray.destroyDialog(root);
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 12

        Label {
            objectName: "callSubject"
            Layout.fillWidth: true
            text: root.subject
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
        }

        Button {
            objectName: "declineButton"
            Layout.alignment: Qt.AlignRight
            text: qsTr("Decline")
            onClicked: root.closeNotification()
        }
    }
}
