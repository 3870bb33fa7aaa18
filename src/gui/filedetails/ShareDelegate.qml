// SPDX-License-Identifier: GPL-2.0-or-later
// One share of the item: recipient icon, text, and the buttons its kind allows. Opens the
// share's details page and passes its changes on as signals.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import Style 1.0
import example.vantora.desktopclient 1.0
import "../tray"

Control {
    id: root

    // The row's live role values.
    property var shareModelData: ({})
    property int iconSize: 32
    property FileDetails fileDetails: null
    property StackView rootStackView: null
    property bool backgroundsVisible: true
    property bool canCreateLinkShares: true

    readonly property int shareType: shareModelData.shareType !== undefined ? shareModelData.shareType : -100
    readonly property bool isLinkShare: shareType === ShareModel.ShareTypeLink
    readonly property bool isPlaceholderLinkShare: shareType === ShareModel.ShareTypePlaceholderLink
    readonly property bool isSecureFileDropPlaceholderLinkShare: shareType === ShareModel.ShareTypeSecureFileDropPlaceholderLink
    readonly property bool isInternalLinkShare: shareType === ShareModel.ShareTypeInternalLink
    readonly property string avatarUrl: shareModelData.avatarUrl || ""
    readonly property string iconUrl: shareModelData.iconUrl || ""
    readonly property string link: shareModelData.link || ""

    signal createNewLinkShare
    signal deleteShare
    signal toggleAllowEditing(bool enable)
    signal toggleHideDownload(bool enable)
    signal togglePasswordProtect(bool enable)
    signal toggleExpirationDate(bool enable)
    signal toggleNoteToRecipient(bool enable)
    signal permissionModeChanged(int permissionMode)
    signal setLinkShareLabel(string label)
    signal setPassword(string password)
    signal setNote(string note)
    // A variant: the milliseconds do not fit QML's 32-bit int.
    signal setExpireDate(var milliseconds)

    // Towards the open details page.
    signal resetMenu
    signal resetPasswordField
    signal showPasswordSetError(string errorMessage)
    signal clearPasswordSetError
    signal showShareError(string errorMessage)

    padding: 0

    contentItem: GridLayout {
        columns: 3
        rowSpacing: Style.standardSpacing / 2
        columnSpacing: Style.standardSpacing / 2

        Item {
            objectName: "shareIcon"
            // Keeps the avatar's ring off the neighbouring rows.
            clip: true
            Layout.preferredWidth: root.iconSize
            Layout.preferredHeight: root.iconSize
            Layout.alignment: Qt.AlignVCenter

            Image {
                id: avatar
                objectName: "avatar"
                // Until the picture is in, and when it cannot be had, the type icon shows.
                readonly property bool loaded: status === Image.Ready && implicitWidth > 0
                anchors.fill: parent
                visible: loaded
                source: root.avatarUrl
                sourceSize.width: root.iconSize
                sourceSize.height: root.iconSize
                fillMode: Image.PreserveAspectCrop
                smooth: true
            }

            // Cuts the avatar to a disc: a ring in the background colour whose inner edge is
            // the disc covers the picture's corners (no shader effects in software rendering).
            Rectangle {
                readonly property real ringWidth: root.iconSize / 4
                anchors.centerIn: parent
                width: root.iconSize + 2 * ringWidth
                height: width
                radius: width / 2
                color: "transparent"
                border.width: ringWidth
                border.color: root.palette.window
                visible: avatar.loaded
            }

            Rectangle {
                objectName: "iconDisc"
                anchors.fill: parent
                radius: width / 2
                color: Style.cvBlue
                visible: !avatar.loaded

                Image {
                    anchors.centerIn: parent
                    width: root.iconSize / 2
                    height: width
                    source: root.iconUrl !== "" ? root.iconUrl + "/white" : ""
                    sourceSize.width: width
                    sourceSize.height: height
                    fillMode: Image.PreserveAspectFit
                }
            }
        }

        EnforcedPlainTextLabel {
            objectName: "shareText"
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            text: root.shareModelData.display || ""
            elide: Text.ElideRight
        }

        RowLayout {
            spacing: 0

            CustomButton {
                id: createLinkButton
                objectName: "createLinkButton"
                Layout.preferredWidth: Style.iconButtonWidth
                Layout.preferredHeight: Style.iconButtonWidth
                visible: (root.isPlaceholderLinkShare || root.isSecureFileDropPlaceholderLinkShare) && root.canCreateLinkShares
                enabled: visible
                icon.source: "image://svgimage-custom-color/add.svg/" + palette.buttonText
                icon.width: Style.smallIconSize
                icon.height: Style.smallIconSize
                bgColor: palette.highlight
                bgNormalOpacity: 0
                toolTipText: qsTr("Create a new share link")
                onClicked: root.createNewLinkShare()
            }

            CustomButton {
                id: copyLinkButton
                objectName: "copyLinkButton"

                property bool copied: false
                readonly property alias copiedTimer: copiedTimer
                property color animatedBgColor: copied ? Style.positiveColor : palette.highlight
                property real animatedBgOpacity: copied ? 1 : 0
                property real animatedWidth: copied ? implicitWidth : Style.iconButtonWidth

                Behavior on animatedBgColor { ColorAnimation { duration: Style.shortAnimationDuration } }
                Behavior on animatedBgOpacity { NumberAnimation { duration: Style.shortAnimationDuration } }
                Behavior on animatedWidth { NumberAnimation { duration: Style.shortAnimationDuration } }

                Layout.preferredWidth: animatedWidth
                Layout.preferredHeight: Style.iconButtonWidth
                visible: root.isLinkShare || root.isInternalLinkShare
                enabled: visible
                text: copied ? qsTr("Copied!") : ""
                contentsFont.bold: true
                textColor: palette.brightText
                icon.source: "image://svgimage-custom-color/copy.svg/" + (copied ? palette.brightText : palette.buttonText)
                icon.width: Style.smallIconSize
                icon.height: Style.smallIconSize
                bgColor: animatedBgColor
                bgNormalOpacity: animatedBgOpacity
                toolTipText: qsTr("Copy share link location")
                onClicked: {
                    clipboardHelper.copyText(root.link);
                    copied = true;
                    copiedTimer.restart();
                }

                Timer {
                    id: copiedTimer
                    objectName: "copiedTimer"
                    interval: Style.veryLongAnimationDuration
                    onTriggered: copyLinkButton.copied = false
                }
            }

            CustomButton {
                id: shareOptionsButton
                objectName: "shareOptionsButton"
                Layout.preferredWidth: Style.iconButtonWidth
                Layout.preferredHeight: Style.iconButtonWidth
                visible: !root.isPlaceholderLinkShare && !root.isSecureFileDropPlaceholderLinkShare && !root.isInternalLinkShare
                enabled: visible
                icon.source: "image://svgimage-custom-color/more.svg/" + palette.buttonText
                icon.width: Style.smallIconSize
                icon.height: Style.smallIconSize
                bgColor: palette.highlight
                bgNormalOpacity: 0
                toolTipText: qsTr("Share options")
                onClicked: root.rootStackView.push(shareDetailsPageComponent, {}, StackView.PushTransition)
            }
        }
    }

    // The clipboard is reached through a text edit: QML has no clipboard of its own.
    TextEdit {
        id: clipboardHelper
        visible: false

        function copyText(text) {
            clipboardHelper.text = text;
            clipboardHelper.selectAll();
            clipboardHelper.copy();
            clipboardHelper.clear();
        }
    }

    Component {
        id: shareDetailsPageComponent

        ShareDetailsPage {
            id: shareDetailsPage
            width: root.rootStackView.width
            height: root.rootStackView.height
            backgroundsVisible: root.backgroundsVisible
            fileDetails: root.fileDetails
            canCreateLinkShares: root.canCreateLinkShares
            shareModelData: root.shareModelData

            onCloseShareDetails: root.rootStackView.pop(root.rootStackView.initialItem, StackView.PopTransition)
            onDeleteShare: {
                root.deleteShare();
                closeShareDetails();
            }
            onCreateNewLinkShare: {
                root.createNewLinkShare();
                closeShareDetails();
            }
            onToggleAllowEditing: function(enable) { root.toggleAllowEditing(enable) }
            onToggleHideDownload: function(enable) { root.toggleHideDownload(enable) }
            onTogglePasswordProtect: function(enable) { root.togglePasswordProtect(enable) }
            onToggleExpirationDate: function(enable) { root.toggleExpirationDate(enable) }
            onToggleNoteToRecipient: function(enable) { root.toggleNoteToRecipient(enable) }
            onPermissionModeChanged: function(permissionMode) { root.permissionModeChanged(permissionMode) }
            onSetLinkShareLabel: function(label) { root.setLinkShareLabel(label) }
            onSetPassword: function(password) { root.setPassword(password) }
            onSetNote: function(note) { root.setNote(note) }
            onSetExpireDate: function(milliseconds) { root.setExpireDate(milliseconds) }

            Connections {
                target: root
                function onResetMenu() { shareDetailsPage.resetMenu() }
                function onResetPasswordField() { shareDetailsPage.resetPasswordField() }
                function onShowPasswordSetError(errorMessage) { shareDetailsPage.showPasswordSetError(errorMessage) }
                function onClearPasswordSetError() { shareDetailsPage.clearPasswordSetError() }
                function onShowShareError(errorMessage) { shareDetailsPage.showShareError(errorMessage) }
            }
        }
    }
}
