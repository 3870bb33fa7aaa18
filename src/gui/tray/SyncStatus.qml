// SPDX-License-Identifier: GPL-2.0-or-later
// The strip under the search field: whether the current account's folders are synced, with
// progress while syncing and a "Sync now" or "Resolve conflicts" button.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import Style 1.0
import example.vantora.desktopclient 1.0

GridLayout {
    id: root

    property alias model: syncStatus
    // The activity model whose conflicts the strip offers to resolve.
    property var activities: null

    readonly property bool hasConflicts: activities !== null && activities.hasSyncConflicts
    readonly property bool canSync: !syncStatus.syncing && UserModel.currentUser !== null
                                    && UserModel.currentUser.hasLocalFolder && UserModel.currentUser.isConnected
                                    && !UserModel.currentUser.needsSignIn

    // The visible button's width; it goes under the text where beside it, as with a large font,
    // it would leave the text too narrow to break between words, or have to cut its own text.
    readonly property real buttonWidth: Math.max(syncNowButton.visible ? syncNowButton.Layout.minimumWidth : 0,
                                                 logInButton.visible ? logInButton.Layout.minimumWidth : 0,
                                                 resolveConflictsButton.visible ? resolveConflictsButton.Layout.minimumWidth : 0)
    readonly property bool buttonBelow: buttonWidth > width * 0.4

    columnSpacing: Style.trayHorizontalMargin
    rowSpacing: 0

    SyncStatusSummary {
        id: syncStatus
    }

    CvBusyIndicator {
        id: syncIcon
        objectName: "syncStatusIcon"

        readonly property real size: Style.trayListItemIconSize * 0.6
        readonly property real freeSpace: Style.trayListItemIconSize - size

        Layout.row: 0
        Layout.column: 0
        Layout.preferredWidth: size
        Layout.preferredHeight: size
        Layout.alignment: Qt.AlignVCenter
        Layout.topMargin: 16
        Layout.bottomMargin: 16
        Layout.leftMargin: Style.trayHorizontalMargin + freeSpace * (0.5 - Style.thumbnailImageSizeReduction)
        Layout.rightMargin: freeSpace * (0.5 + Style.thumbnailImageSizeReduction)
        padding: 0
        imageSource: syncStatus.syncIcon
        running: syncStatus.syncing
    }

    ColumnLayout {
        id: syncProgressLayout

        Layout.row: 0
        Layout.column: 1
        Layout.alignment: Qt.AlignVCenter
        Layout.topMargin: 8
        Layout.rightMargin: Style.trayHorizontalMargin
        Layout.bottomMargin: 8
        Layout.fillWidth: true
        Layout.fillHeight: true

        EnforcedPlainTextLabel {
            objectName: "syncStatusLine"
            Layout.fillWidth: true
            text: syncStatus.syncStatusString
            verticalAlignment: Text.AlignVCenter
            font.pixelSize: Style.topLinePixelSize
            font.bold: true
            wrapMode: Text.Wrap
        }

        Loader {
            Layout.fillWidth: true
            active: syncStatus.syncing
            visible: syncStatus.syncing
            sourceComponent: ProgressBar {
                id: progressBar
                objectName: "syncProgressBar"
                value: syncStatus.syncProgress
                background: Rectangle {
                    implicitHeight: 6
                    radius: 3
                    color: "transparent"
                    border.color: palette.dark
                }
                contentItem: Item {
                    implicitHeight: 6
                    Rectangle {
                        objectName: "syncProgressFill"
                        width: parent.width * progressBar.visualPosition
                        height: parent.height
                        radius: 3
                        color: Style.progressBarFillColor
                    }
                }
            }
        }

        EnforcedPlainTextLabel {
            objectName: "syncStatusDetail"
            Layout.fillWidth: true
            text: syncStatus.syncStatusDetailString
            visible: syncStatus.syncStatusDetailString !== ""
            color: palette.midlight
            font.pixelSize: Style.subLinePixelSize
            wrapMode: Text.Wrap
        }
    }

    CustomButton {
        id: syncNowButton
        objectName: "syncNowButton"

        Layout.row: root.buttonBelow ? 1 : 0
        Layout.column: root.buttonBelow ? 1 : 2
        Layout.bottomMargin: root.buttonBelow ? 8 : 0
        Layout.minimumWidth: Math.max(implicitWidth, Layout.preferredWidth)

        FontMetrics {
            id: syncNowFm
            font: syncNowButton.contentsFont
        }

        Layout.rightMargin: Style.trayHorizontalMargin
        text: qsTr("Sync now")
        padding: Style.smallSpacing
        textColor: Style.adjustedCurrentUserHeaderColor
        textColorHovered: Style.currentUserHeaderTextColor
        contentsFont.bold: true
        bgColor: Style.currentUserHeaderColor
        visible: !root.hasConflicts && root.canSync
        enabled: visible
        onClicked: {
            if (!syncStatus.syncing)
                UserModel.currentUser.forceSyncNow();
        }
    }

    CustomButton {
        id: logInButton
        objectName: "logInButton"

        Layout.row: root.buttonBelow ? 1 : 0
        Layout.column: root.buttonBelow ? 1 : 2
        Layout.bottomMargin: root.buttonBelow ? 8 : 0
        Layout.minimumWidth: Math.max(implicitWidth, Layout.preferredWidth)

        Layout.rightMargin: Style.trayHorizontalMargin
        text: qsTr("Log in")
        padding: Style.smallSpacing
        textColor: Style.adjustedCurrentUserHeaderColor
        textColorHovered: Style.currentUserHeaderTextColor
        contentsFont.bold: true
        bgColor: Style.currentUserHeaderColor
        visible: UserModel.currentUser !== null && UserModel.currentUser.needsSignIn
        enabled: visible
        onClicked: UserModel.login(UserModel.currentUserId)
    }

    CustomButton {
        id: resolveConflictsButton
        objectName: "resolveConflictsButton"

        Layout.row: root.buttonBelow ? 1 : 0
        Layout.column: root.buttonBelow ? 1 : 2
        Layout.bottomMargin: root.buttonBelow ? 8 : 0
        Layout.minimumWidth: Math.max(implicitWidth, Layout.preferredWidth)

        Layout.preferredWidth: syncNowFm.advanceWidth(text) + leftPadding + rightPadding + Style.standardSpacing * 2
        Layout.rightMargin: Style.trayHorizontalMargin
        text: qsTr("Resolve conflicts")
        padding: Style.smallSpacing
        textColor: Style.adjustedCurrentUserHeaderColor
        textColorHovered: Style.currentUserHeaderTextColor
        contentsFont.bold: true
        bgColor: Style.currentUserHeaderColor
        visible: root.hasConflicts && root.canSync
        enabled: visible
        onClicked: Systray.createResolveConflictsDialog(root.activities.allConflicts)
    }
}
