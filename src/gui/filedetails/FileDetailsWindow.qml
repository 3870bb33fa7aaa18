// SPDX-License-Identifier: GPL-2.0-or-later
// The file-details window of one local item; closing only hides it, the tray frees it later.
import QtQuick 2.15
import QtQuick.Controls 2.15
import Style 1.0
import example.vantora.desktopclient 1.0

ApplicationWindow {
    id: root
    objectName: "fileDetailsWindow"

    property var accountState: null
    property string localPath: ""

    width: 400
    height: 500
    minimumWidth: 300
    minimumHeight: 300
    title: qsTr("File details of %1 · %2").arg(fileDetailsView.fileDetails.name).arg(Systray.windowTitle)

    palette.text: Style.cvTextColor
    palette.windowText: Style.cvTextColor
    palette.buttonText: Style.cvTextColor
    palette.highlightedText: Style.cvTextColor
    palette.toolTipText: Style.cvTextColor
    palette.brightText: Style.cvTextBrightColor
    palette.highlight: Style.lightHover
    palette.light: Style.lightHover
    palette.midlight: Style.cvSecondaryTextColor
    palette.mid: Style.darkerHover
    palette.dark: Style.menuBorder
    palette.button: Style.buttonBackgroundColor
    palette.window: Style.backgroundColor
    palette.base: Style.backgroundColor
    palette.toolTipBase: Style.backgroundColor

    FileDetailsView {
        id: fileDetailsView
        anchors.fill: parent
        accountState: root.accountState
        localPath: root.localPath
        // Holds the focus, so that Escape reaches it from wherever the user clicked.
        focus: true
        Keys.onEscapePressed: root.close()
    }
}
