// SPDX-License-Identifier: GPL-2.0-or-later
// The layout of one activity row: thumbnail and icon, title and time, file-details and dismiss
// buttons, the info line, a sent chat reply and the action buttons.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import QtGraphicalEffects 1.15
import Style 1.0
import example.vantora.desktopclient 1.0

RowLayout {
    id: root

    property variant activityData: ({})
    property bool showDismissButton: false
    property int iconSize: Style.trayListItemIconSize
    property bool isFileActivityList: false
    property bool replyFieldShown: false
    readonly property bool childHovered: fileDetailsButton.hovered || dismissActionButton.hovered

    readonly property var thumbnail: activityData.thumbnail
    readonly property bool hasThumbnail: thumbnail !== undefined && thumbnail !== null
    readonly property bool isMimeTypeIcon: hasThumbnail && thumbnail.isMimeTypeIcon === true
    // The software scene graph has no shaders: the thumbnail is shown unmasked there.
    readonly property bool masked: GraphicsInfo.api !== GraphicsInfo.Software

    signal dismissButtonClicked()
    signal triggerAction(int actionIndex)
    signal showReplyField()

    spacing: Style.standardSpacing

    Item {
        id: thumbnailItem
        objectName: "thumbnailArea"

        readonly property real imageWidth: width * (1 - Style.thumbnailImageSizeReduction)
        readonly property real imageHeight: height * (1 - Style.thumbnailImageSizeReduction)
        readonly property real thumbnailRadius: root.hasThumbnail && root.thumbnail.isUserAvatar ? width / 2 : 3

        Layout.alignment: Qt.AlignLeft | Qt.AlignTop
        implicitWidth: root.iconSize
        implicitHeight: root.isMimeTypeIcon ? root.iconSize * 0.9 : root.iconSize

        Loader {
            id: thumbnailImageLoader
            anchors.centerIn: parent
            width: thumbnailItem.imageWidth
            height: thumbnailItem.imageHeight
            active: root.hasThumbnail

            sourceComponent: Item {
                readonly property real paintedWidth: root.isMimeTypeIcon ? image.paintedWidth * 0.8 : image.paintedWidth
                readonly property real paintedHeight: root.isMimeTypeIcon ? image.paintedHeight * 0.55 : image.paintedHeight

                Image {
                    id: image
                    anchors.fill: parent
                    source: root.thumbnail.source
                    cache: true
                    fillMode: Image.PreserveAspectFit
                    sourceSize.width: 64
                    sourceSize.height: 64
                    visible: !root.masked
                }
                Rectangle {
                    id: mask
                    anchors.centerIn: parent
                    width: image.paintedWidth
                    height: image.paintedHeight
                    radius: thumbnailItem.thumbnailRadius
                    visible: false
                }
                OpacityMask {
                    anchors.fill: parent
                    source: image
                    maskSource: mask
                    visible: root.masked
                }
            }
        }

        Image {
            id: activityIcon
            objectName: "activityIcon"

            readonly property real loaderPaintedWidth: thumbnailImageLoader.item ? thumbnailImageLoader.item.paintedWidth : 0
            readonly property real loaderPaintedHeight: thumbnailImageLoader.item ? thumbnailImageLoader.item.paintedHeight : 0

            width: root.hasThumbnail ? thumbnailItem.width * 0.4 : thumbnailItem.imageWidth
            height: root.hasThumbnail ? width : thumbnailItem.imageWidth * 0.9
            anchors.verticalCenter: root.hasThumbnail ? undefined : parent.verticalCenter
            anchors.left: root.hasThumbnail ? thumbnailImageLoader.right : parent.left
            anchors.top: root.hasThumbnail ? thumbnailImageLoader.bottom : undefined
            anchors.leftMargin: root.hasThumbnail
                ? -(width / 2 + (width - paintedWidth) / 2 + (thumbnailImageLoader.width - thumbnailItem.imageWidth) / 2
                    + (thumbnailImageLoader.width - loaderPaintedWidth) / 2 + thumbnailItem.thumbnailRadius / 4)
                : 0
            anchors.topMargin: root.hasThumbnail
                ? -(height / 2 + (height - paintedHeight) / 2 + (thumbnailImageLoader.height - thumbnailItem.imageHeight) / 4
                    + (thumbnailImageLoader.height - loaderPaintedHeight) / 4 + thumbnailItem.thumbnailRadius / 4)
                : 0

            source: Theme.darkMode ? root.activityData.darkIcon : root.activityData.lightIcon
            cache: true
            fillMode: Image.PreserveAspectFit
            sourceSize.width: 64
            sourceSize.height: 64
            mipmap: true
        }
    }

    ColumnLayout {
        spacing: Style.smallSpacing
        Layout.preferredWidth: root.width - Style.standardSpacing - root.iconSize
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignTop

        RowLayout {
            spacing: Style.trayHorizontalMargin
            Layout.fillWidth: true

            EnforcedPlainTextLabel {
                id: activityTextTitle
                objectName: "activityTitle"
                Layout.fillWidth: true
                text: root.activityData.type === "Activity" || root.activityData.type === "Notification"
                      ? root.activityData.subject : root.activityData.message
                elide: Text.ElideRight
                wrapMode: Text.Wrap
                maximumLineCount: 2
                font.pixelSize: Style.topLinePixelSize
                visible: text !== ""
            }

            Item {
                Layout.fillWidth: !activityTextTitle.visible
            }

            EnforcedPlainTextLabel {
                objectName: "activityTime"
                text: root.activityData.dateTime ? root.activityData.dateTime : ""
                font.pixelSize: Style.subLinePixelSize
                color: palette.midlight
                visible: text !== ""
            }

            CustomButton {
                id: fileDetailsButton
                objectName: "fileDetailsButton"
                Layout.preferredWidth: Style.dismissButtonSize
                Layout.preferredHeight: Style.dismissButtonSize
                display: AbstractButton.IconOnly
                icon.source: "image://svgimage-custom-color/more.svg/" + palette.buttonText
                bgColor: palette.mid
                bgNormalOpacity: 0
                toolTipText: qsTr("Open file details")
                visible: root.activityData.showFileDetails === true
                onClicked: Systray.presentShareViewInTray(root.activityData.openablePath)
            }

            CustomButton {
                id: dismissActionButton
                objectName: "dismissButton"
                Layout.preferredWidth: Style.dismissButtonSize
                Layout.preferredHeight: Style.dismissButtonSize
                display: AbstractButton.IconOnly
                icon.source: "image://svgimage-custom-color/clear.svg/" + palette.buttonText
                bgColor: palette.mid
                bgNormalOpacity: 0
                toolTipText: qsTr("Dismiss")
                visible: root.showDismissButton && !fileDetailsButton.visible
                onClicked: root.dismissButtonClicked()
            }
        }

        // Shown by content, not by the children's visibility: a hidden list hides them too, and
        // the line would stay hidden once the list is shown again.
        RowLayout {
            objectName: "activityInfoLine"
            spacing: Style.trayHorizontalMargin
            Layout.fillWidth: true
            visible: activityTextInfo.text !== "" || talkReplyMessageSent.text !== ""

            EnforcedPlainTextLabel {
                id: activityTextInfo
                objectName: "activityInfo"
                Layout.fillWidth: true
                text: root.activityData.type === "Sync" || root.activityData.type === "File"
                      ? root.activityData.subject
                      : root.activityData.type === "Notification" ? root.activityData.message : ""
                elide: Text.ElideRight
                wrapMode: Text.Wrap
                maximumLineCount: 3
                font.pixelSize: Style.subLinePixelSize
                visible: text !== ""
            }

            Item {
                Layout.fillWidth: !activityTextInfo.visible
            }

            EnforcedPlainTextLabel {
                id: talkReplyMessageSent
                objectName: "sentReply"
                text: root.activityData.messageSent ? root.activityData.messageSent : ""
                maximumLineCount: 2
                font.pixelSize: Style.topLinePixelSize
                color: palette.midlight
                visible: text !== ""
            }
        }

        // Below the text, so that the buttons never squeeze it.
        ActivityItemActions {
            id: activityActions
            objectName: "activityActions"
            visible: !root.isFileActivityList && root.activityData.linksForActionButtons !== undefined
                     && root.activityData.linksForActionButtons.length > 0 && !root.replyFieldShown
            Layout.preferredHeight: Style.standardPrimaryButtonHeight
            Layout.alignment: Qt.AlignTop | Qt.AlignRight
            linksForActionButtons: root.activityData.linksForActionButtons
            links: root.activityData.links
            onTriggerAction: root.triggerAction(actionIndex)
            onShowReplyField: root.showReplyField()
        }
    }
}
