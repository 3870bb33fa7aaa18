// SPDX-License-Identifier: GPL-2.0-or-later
// The file-details window of one local file; closing only hides it, the tray frees it later.
import QtQuick 2.15
import QtQuick.Window 2.15
import example.vantora.desktopclient 1.0

Window {
    id: root
    objectName: "fileDetailsWindow"
    property var accountState: null
    property string localPath: ""
    width: 400
    height: 500
    title: localPath
    color: "white"

    Text {
        anchors.centerIn: parent
        width: parent.width - 24
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WrapAnywhere
        text: root.localPath
    }
}
