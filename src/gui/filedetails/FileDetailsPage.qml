// SPDX-License-Identifier: GPL-2.0-or-later
// The item's header (icon, name, size, change time, lock, tags) over its activity and sharing pages.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import Style 1.0
import example.vantora.desktopclient 1.0
import "../tray"

Page {
    id: root

    property var accountState: null
    property string localPath: ""
    readonly property int intendedPadding: Style.standardSpacing * 2
    readonly property int iconSize: 32
    property StackView rootStackView: null
    property bool showCloseButton: false
    property bool backgroundsVisible: true
    readonly property FileDetails fileDetails: FileDetails {
        localPath: root.localPath
    }
    readonly property var fileTagModel: fileDetails.fileTagModel
    readonly property int totalTags: fileTagModel ? fileTagModel.totalTags : 0
    readonly property alias swipeView: swipeView

    signal closeButtonClicked

    topPadding: intendedPadding
    bottomPadding: intendedPadding

    background: Rectangle {
        color: root.palette.window
        visible: root.backgroundsVisible
    }

    Connections {
        target: Systray
        function onShowFileDetailsPage(fileLocalPath, page) {
            if (fileLocalPath !== root.localPath)
                return;
            if (page === Systray.FileDetailsPage.Activity)
                swipeView.currentIndex = fileActivityView.SwipeView.index;
            else if (page === Systray.FileDetailsPage.Sharing)
                swipeView.currentIndex = shareView.SwipeView.index;
        }
    }

    // The header shows at most three chips; the rest go into the overflow chip's tool tip.
    function limitTags() {
        if (fileTagModel)
            fileTagModel.maxTags = 3;
    }

    onFileTagModelChanged: limitTags()
    Component.onCompleted: limitTags()

    header: ColumnLayout {
        spacing: root.intendedPadding

        GridLayout {
            id: headerGrid
            objectName: "headerGrid"

            readonly property int textRightMargin: root.showCloseButton ? root.intendedPadding : 0

            Layout.fillWidth: true
            Layout.topMargin: root.topPadding
            columns: root.showCloseButton ? 3 : 2
            rows: 2 + (root.fileDetails.lockExpireString !== "" ? 1 : 0) + (root.totalTags > 0 ? 1 : 0)
            rowSpacing: Style.standardSpacing / 2
            columnSpacing: Style.standardSpacing

            Image {
                objectName: "fileIcon"
                Layout.rowSpan: headerGrid.rows
                Layout.fillHeight: true
                Layout.preferredWidth: Style.trayListItemIconSize
                Layout.leftMargin: root.intendedPadding
                Layout.alignment: Qt.AlignCenter
                source: root.fileDetails.iconUrl
                sourceSize.width: Style.trayListItemIconSize
                sourceSize.height: Style.trayListItemIconSize
                fillMode: Image.PreserveAspectFit
            }

            EnforcedPlainTextLabel {
                objectName: "fileName"
                Layout.fillWidth: true
                Layout.rightMargin: headerGrid.textRightMargin
                text: root.fileDetails.name
                font.bold: true
                wrapMode: Text.Wrap
            }

            CustomButton {
                objectName: "closeButton"
                Layout.rowSpan: headerGrid.rows
                Layout.preferredWidth: Style.iconButtonWidth
                Layout.preferredHeight: width
                Layout.rightMargin: root.intendedPadding
                visible: root.showCloseButton
                icon.source: "image://svgimage-custom-color/clear.svg/" + palette.buttonText
                bgColor: palette.highlight
                bgNormalOpacity: 0
                toolTipText: qsTr("Dismiss")
                onClicked: root.closeButtonClicked()
            }

            EnforcedPlainTextLabel {
                objectName: "sizeAndChange"
                Layout.fillWidth: true
                Layout.rightMargin: headerGrid.textRightMargin
                text: root.fileDetails.sizeString + " · " + root.fileDetails.lastChangedString
                color: palette.midlight
                wrapMode: Text.Wrap
            }

            EnforcedPlainTextLabel {
                objectName: "lockText"
                Layout.fillWidth: true
                Layout.rightMargin: headerGrid.textRightMargin
                text: root.fileDetails.lockExpireString
                color: palette.midlight
                wrapMode: Text.Wrap
                visible: text !== ""
            }

            Row {
                id: tagRow
                objectName: "tagRow"
                Layout.fillWidth: true
                Layout.rightMargin: headerGrid.textRightMargin
                spacing: Style.smallSpacing / 2
                visible: root.totalTags > 0

                Repeater {
                    model: root.fileTagModel

                    FileTag {
                        width: Math.min(implicitWidth, (tagRow.width - (overflowTag.visible ? overflowTag.width : 0)) / 3)
                        text: model.display
                    }
                }

                FileTag {
                    id: overflowTag
                    objectName: "overflowTag"
                    readonly property int maxTags: root.fileTagModel ? root.fileTagModel.maxTags : 0
                    text: "+" + (root.totalTags - maxTags)
                    visible: root.totalTags > maxTags

                    HoverHandler {
                        id: overflowHover
                    }

                    CvToolTip {
                        text: root.fileTagModel ? root.fileTagModel.overflowTagsString : ""
                        visible: overflowHover.hovered
                    }
                }
            }
        }

        TabBar {
            id: tabBar
            Layout.fillWidth: true
            Layout.leftMargin: root.intendedPadding
            Layout.rightMargin: root.intendedPadding
            padding: 0
            currentIndex: swipeView.currentIndex
            // The tabs draw their own backgrounds; the style's frame line would show at their corners.
            background: null

            CvTabButton {
                objectName: "activityTab"
                text: qsTr("Activity")
                svgCustomColorSource: "image://svgimage-custom-color/activity.svg"
                onClicked: swipeView.currentIndex = fileActivityView.SwipeView.index
            }

            CvTabButton {
                objectName: "sharingTab"
                text: qsTr("Sharing")
                svgCustomColorSource: "image://svgimage-custom-color/share.svg"
                onClicked: swipeView.currentIndex = shareView.SwipeView.index
            }
        }
    }

    SwipeView {
        id: swipeView
        objectName: "swipeView"
        anchors.fill: parent
        clip: true

        FileActivityView {
            id: fileActivityView
            objectName: "fileActivityView"
            accountState: root.accountState
            localPath: root.localPath
            iconSize: root.iconSize
            delegateHorizontalPadding: root.intendedPadding
        }

        ShareView {
            id: shareView
            objectName: "shareView"
            accountState: root.accountState
            localPath: root.localPath
            fileDetails: root.fileDetails
            horizontalPadding: root.intendedPadding
            iconSize: root.iconSize
            rootStackView: root.rootStackView
            backgroundsVisible: root.backgroundsVisible
        }
    }
}
