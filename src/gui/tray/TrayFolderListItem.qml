// SPDX-License-Identifier: GPL-2.0-or-later
// One entry of the tray header's folder menu: an icon with the folder's name and its parent path.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import Style 1.0
import example.vantora.desktopclient 1.0

MenuItem {
    id: root

    property string subline: ""
    property string iconSource: "image://svgimage-custom-color/folder-group.svg/" + palette.buttonText
    property string toolTipText: root.text

    hoverEnabled: true
    leftPadding: Style.trayWindowMenuEntriesMargin
    rightPadding: Style.trayWindowMenuEntriesMargin

    CvToolTip {
        objectName: "folderEntryToolTip"
        visible: root.hovered && root.toolTipText !== ""
        text: root.toolTipText
    }

    background: Item {
        Rectangle {
            anchors.fill: parent
            anchors.margins: Style.normalBorderWidth
            color: root.hovered || root.visualFocus ? palette.highlight : "transparent"
        }
    }

    contentItem: RowLayout {
        spacing: Style.trayHorizontalMargin

        Image {
            objectName: "folderIcon"
            source: root.iconSource
            cache: true
            sourceSize.width: root.height * Style.smallIconScaleFactor
            sourceSize.height: root.height * Style.smallIconScaleFactor
            Layout.preferredWidth: root.height * Style.smallIconScaleFactor
            Layout.preferredHeight: root.height * Style.smallIconScaleFactor
            Layout.alignment: Qt.AlignVCenter
            horizontalAlignment: Image.AlignHCenter
            verticalAlignment: Image.AlignVCenter
            fillMode: Image.PreserveAspectFit
        }

        ListItemLineAndSubline {
            objectName: "folderText"
            spacing: Style.extraSmallSpacing
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            lineText: root.text
            sublineText: root.subline
        }
    }
}
