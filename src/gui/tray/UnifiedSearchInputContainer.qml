// SPDX-License-Identifier: GPL-2.0-or-later
// The unified search field: a search icon (a busy indicator while searching) and a clear icon.
import QtQuick 2.15
import QtQuick.Controls 2.15
import Style 1.0
import example.vantora.desktopclient 1.0

TextField {
    id: root

    property bool isSearchInProgress: false
    property color textFieldIconsColor: palette.dark
    property color placeholderColor: palette.dark
    property int textFieldIconsOffset: Style.trayHorizontalMargin
    property real textFieldIconsScaleFactor: 0.6
    property int textFieldHorizontalPaddingOffset: Style.trayHorizontalMargin

    signal clearText()

    readonly property int iconSourceSize: height * textFieldIconsScaleFactor

    leftPadding: searchIcon.width + searchIcon.anchors.leftMargin + textFieldHorizontalPaddingOffset - 1
    rightPadding: clearIcon.width + clearIcon.anchors.rightMargin + textFieldHorizontalPaddingOffset

    placeholderText: qsTr("Search files, messages, events …")
    placeholderTextColor: placeholderColor
    selectByMouse: true

    background: Rectangle {
        radius: Style.slightlyRoundedButtonRadius
        border.width: Style.normalBorderWidth
        border.color: root.activeFocus && UserModel.currentUser ? UserModel.currentUser.accentColor : root.palette.dark
        color: root.palette.window
    }

    Image {
        id: searchIcon
        objectName: "searchIcon"
        anchors.left: parent.left
        anchors.leftMargin: root.textFieldIconsOffset
        anchors.verticalCenter: parent.verticalCenter
        width: Style.trayListItemIconSize - anchors.leftMargin
        fillMode: Image.PreserveAspectFit
        horizontalAlignment: Image.AlignLeft
        smooth: true
        source: "image://svgimage-custom-color/search.svg/" + root.textFieldIconsColor
        sourceSize: Qt.size(root.iconSourceSize, root.iconSourceSize)
        visible: !root.isSearchInProgress
    }

    CvBusyIndicator {
        objectName: "searchBusyIndicator"
        anchors.left: parent.left
        anchors.leftMargin: root.textFieldIconsOffset - 4
        anchors.top: parent.top
        anchors.topMargin: Style.smallSpacing
        anchors.bottom: parent.bottom
        anchors.bottomMargin: Style.smallSpacing
        width: height
        color: root.textFieldIconsColor
        visible: root.isSearchInProgress
        running: visible
    }

    Image {
        id: clearIcon
        objectName: "clearIcon"
        anchors.right: parent.right
        anchors.rightMargin: root.textFieldIconsOffset
        anchors.verticalCenter: parent.verticalCenter
        fillMode: Image.PreserveAspectFit
        smooth: true
        source: "image://svgimage-custom-color/clear.svg/" + root.textFieldIconsColor
        sourceSize: Qt.size(root.iconSourceSize, root.iconSourceSize)
        visible: root.text !== ""

        MouseArea {
            anchors.fill: parent
            onClicked: root.clearText()
        }
    }
}
