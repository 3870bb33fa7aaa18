// SPDX-License-Identifier: GPL-2.0-or-later
// One search result: its picture (a thumbnail, the provider's icon or a placeholder) beside
// its title and subline.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import QtGraphicalEffects 1.15
import Style 1.0

RowLayout {
    id: root

    property string title: ""
    property string subline: ""
    property string icons: ""
    property string iconPlaceholder: ""
    property bool iconsIsThumbnail: false
    property bool isRounded: false
    property int iconWidth: iconsIsThumbnail && icons !== "" ? Style.unifiedSearchResultIconWidth
                                                              : Style.unifiedSearchResultSmallIconWidth

    // Centres the picture in the icon slot, leaving room for a status icon over thumbnails.
    readonly property int freeIconSpace: Style.trayListItemIconSize - iconWidth
    readonly property real squareCornerRadius: 3
    // The software scene graph has no shaders: the picture is shown unmasked there.
    readonly property bool masked: GraphicsInfo.api !== GraphicsInfo.Software

    // The row is clicked through its accessible press action.
    signal activated()

    spacing: Style.trayHorizontalMargin

    Accessible.role: Accessible.ListItem
    Accessible.name: title
    Accessible.onPressAction: root.activated()

    Item {
        objectName: "iconCell"
        Layout.preferredWidth: root.iconWidth
        Layout.preferredHeight: root.iconWidth
        Layout.alignment: Qt.AlignVCenter
        Layout.leftMargin: Style.trayHorizontalMargin + root.freeIconSpace * (0.5 - Style.thumbnailImageSizeReduction)
        Layout.rightMargin: root.freeIconSpace * (0.5 + Style.thumbnailImageSizeReduction)

        Image {
            id: picture
            objectName: "unmaskedPicture"
            anchors.fill: parent
            source: root.icons !== "" ? "image://tray-image-provider/" + root.icons : ""
            asynchronous: true
            cache: true
            sourceSize: Qt.size(root.iconWidth, root.iconWidth)
            fillMode: Image.PreserveAspectFit
            visible: !root.masked && root.icons !== ""
        }

        Rectangle {
            id: pictureShape
            objectName: "pictureShape"
            anchors.fill: parent
            radius: root.isRounded ? width / 2 : root.squareCornerRadius
            visible: false
        }

        OpacityMask {
            objectName: "picture"
            anchors.fill: parent
            source: picture
            maskSource: pictureShape
            visible: root.masked && root.icons !== ""
        }

        Image {
            objectName: "placeholder"
            anchors.fill: parent
            source: root.iconPlaceholder !== "" ? "image://tray-image-provider/" + root.iconPlaceholder : ""
            cache: true
            sourceSize: Qt.size(root.iconWidth, root.iconWidth)
            fillMode: Image.PreserveAspectFit
            visible: root.iconPlaceholder !== "" && root.icons === ""
        }
    }

    ListItemLineAndSubline {
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignVCenter
        Layout.rightMargin: Style.trayHorizontalMargin
        spacing: Style.standardSpacing
        lineText: root.title.replace(/[\r\n]+/g, " ")
        sublineText: root.subline.replace(/[\r\n]+/g, " ")
    }
}
