// SPDX-License-Identifier: GPL-2.0-or-later
// Shown in the middle of the screen while a file from the server is made ready for local editing.
import QtQuick 2.15
import QtQuick.Window 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import Style 1.0
import example.vantora.desktopclient 1.0

ApplicationWindow {
    id: root
    objectName: "editFileLocallyLoadingDialog"

    property string fileName: ""
    readonly property real fontPixelSize: Style.topLinePixelSize * 1.5
    readonly property real iconWidth: fontPixelSize * 2

    flags: Qt.Dialog | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint
    color: "transparent"
    width: 320
    height: contentLayout.implicitHeight

    palette.text: Style.cvTextColor
    palette.windowText: Style.cvTextColor
    palette.buttonText: Style.cvTextColor
    palette.button: Style.buttonBackgroundColor
    palette.highlight: Style.lightHover
    palette.window: Style.backgroundColor
    palette.base: Style.backgroundColor
    palette.toolTipBase: Style.backgroundColor
    palette.toolTipText: Style.cvTextColor

    Component.onCompleted: {
        Systray.forceWindowInit(root);
        x = Screen.width / 2 - width / 2;
        y = Screen.height / 2 - height / 2;
        root.show();
        root.raise();
        root.requestActivate();
    }

    Rectangle {
        anchors.fill: parent
        color: Style.backgroundColor
        radius: Style.trayWindowRadius
        border.color: palette.dark
    }

    ColumnLayout {
        id: contentLayout
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: Style.standardSpacing
        anchors.rightMargin: Style.standardSpacing
        spacing: Style.standardSpacing

        CvBusyIndicator {
            objectName: "busyIndicator"
            Layout.topMargin: Style.standardSpacing
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: root.iconWidth
            Layout.preferredHeight: root.iconWidth
            color: palette.windowText
            running: true
        }

        EnforcedPlainTextLabel {
            objectName: "fileNameLabel"
            Layout.fillWidth: true
            text: root.fileName
            visible: root.fileName !== ""
            font.bold: true
            font.pixelSize: root.fontPixelSize
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideMiddle
        }

        EnforcedPlainTextLabel {
            objectName: "openingLabel"
            Layout.fillWidth: true
            Layout.bottomMargin: Style.standardSpacing
            text: qsTr("Opening file for local editing")
            font.pixelSize: root.fontPixelSize
            horizontalAlignment: Text.AlignHCenter
            // The dialog grows with the text rather than cut it.
            wrapMode: Text.Wrap
        }
    }
}
