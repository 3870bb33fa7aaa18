// SPDX-License-Identifier: GPL-2.0-or-later
// The folder button of the tray header: the current user's local folder, or a menu of it and the
// user's group vaults. The host decides what a click does (toggleMenuOpen() when there are group
// vaults) and opens the entries that folderEntryTriggered names.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import org.kde.kirigami 2.19 as Kirigami
import Style 1.0
import example.vantora.desktopclient 1.0

HeaderButton {
    id: root
    objectName: "trayFoldersMenuButton"

    required property var currentUser
    // The badge on the folder: the host hands in the folders' state, else it shows the connection.
    property url stateImageSource: currentUser.isConnected ? Style.stateOnlineImageSource : Style.stateOfflineImageSource
    property string stateText: currentUser.isConnected ? qsTr("Connected") : qsTr("Disconnected")

    readonly property bool userHasGroupVaults: currentUser.groupVaults.length > 0
    property bool isMenuVisible: false
    readonly property string toolTipText: userHasGroupVaults ? qsTr("Open local or group vaults")
                                                             : qsTr("Open local folder")

    signal folderEntryTriggered(string fullFolderPath, bool isGroupVault)

    function openMenu() {
        if (folderMenuLoader.item)
            folderMenuLoader.item.menu.open();
    }
    function closeMenu() {
        if (folderMenuLoader.item)
            folderMenuLoader.item.menu.close();
    }
    function toggleMenuOpen() {
        if (isMenuVisible)
            closeMenu();
        else
            openMenu();
    }

    visible: currentUser.hasLocalFolder
    display: AbstractButton.IconOnly
    flat: true

    Accessible.role: userHasGroupVaults ? Accessible.ButtonMenu : Accessible.Button
    Accessible.name: toolTipText
    Accessible.onPressAction: root.clicked()

    contentItem: Item {}

    CvToolTip {
        objectName: "folderButtonToolTip"
        visible: root.hovered && !root.isMenuVisible
        text: root.toolTipText
    }

    Image {
        id: folderIcon
        objectName: "folderButtonIcon"
        anchors.left: parent.left
        anchors.leftMargin: Style.trayHorizontalMargin
        anchors.verticalCenter: parent.verticalCenter
        // Leaves room for the caret on its right.
        width: Math.min(Style.headerButtonIconSize,
                        root.width - Style.trayHorizontalMargin - Style.accountDropDownCaretSize - Style.accountDropDownCaretMargin)
        height: width
        sourceSize.width: width
        sourceSize.height: height
        fillMode: Image.PreserveAspectFit
        source: "image://svgimage-custom-color/folder.svg/" + Style.currentUserHeaderTextColor

        Accessible.role: Accessible.Graphic
        Accessible.name: qsTr("Group vault button")
    }

    Image {
        id: folderCaret
        objectName: "folderButtonCaret"
        visible: root.userHasGroupVaults
        anchors.right: parent.right
        anchors.rightMargin: Style.accountDropDownCaretMargin
        anchors.verticalCenter: parent.verticalCenter
        width: Style.accountDropDownCaretSize
        height: Style.accountDropDownCaretSize
        sourceSize.width: Style.accountDropDownCaretSize
        sourceSize.height: Style.accountDropDownCaretSize
        source: "image://svgimage-custom-color/caret-down.svg/" + Style.currentUserHeaderTextColor
    }

    Item {
        id: connectionIndicator
        objectName: "folderStateIndicator"
        visible: root.currentUser.hasLocalFolder
        // A badge on the folder icon, its corner at the icon's centre.
        anchors.left: folderIcon.horizontalCenter
        anchors.top: folderIcon.verticalCenter
        width: Style.folderStateIndicatorSize
        height: Style.folderStateIndicatorSize

        Rectangle {
            id: indicatorBackground
            anchors.centerIn: parent
            width: Style.folderStateIndicatorSize + Style.trayFolderStatusIndicatorSizeOffset
            height: width
            radius: width * Style.trayFolderStatusIndicatorRadiusFactor
            color: Style.currentUserHeaderColor

            Rectangle {
                anchors.fill: parent
                radius: parent.radius
                color: root.hovered ? Style.currentUserHeaderTextColor : "transparent"
                opacity: Style.trayFolderStatusIndicatorMouseHoverOpacityFactor
            }
        }

        Image {
            objectName: "folderStateImage"
            anchors.fill: parent
            cache: false
            sourceSize.width: Style.folderStateIndicatorSize
            sourceSize.height: Style.folderStateIndicatorSize
            source: root.stateImageSource

            Accessible.role: Accessible.Indicator
            Accessible.name: root.stateText
        }
    }

    Loader {
        id: folderMenuLoader
        active: root.userHasGroupVaults

        sourceComponent: Item {
            readonly property alias menu: folderMenu

            AutoSizingMenu {
                id: folderMenu
                objectName: "folderMenu"
                parent: root
                x: Style.trayWindowMenuOffsetX
                y: root.height + Style.trayWindowMenuOffsetY
                width: Style.trayWindowWidth * Style.trayWindowMenuWidthFactor
                height: Math.min(implicitHeight, Style.trayWindowHeight - y)
                // A press on the button itself toggles the menu instead of closing and reopening it.
                closePolicy: Menu.CloseOnPressOutsideParent | Menu.CloseOnEscape

                onVisibleChanged: root.isMenuVisible = visible
                Component.onDestruction: root.isMenuVisible = false

                background: Rectangle {
                    border.color: palette.dark
                    color: palette.base
                    radius: 2
                }

                contentItem: ScrollView {
                    id: folderMenuScrollView
                    implicitHeight: folderList.contentHeight
                    contentWidth: availableWidth
                    ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

                    ListView {
                        id: folderList
                        objectName: "folderList"
                        clip: true
                        model: root.currentUser.groupVaults

                        Accessible.role: Accessible.PopupMenu
                        Accessible.name: qsTr("User group and local folders menu")

                        Kirigami.WheelHandler {
                            target: folderList
                        }

                        delegate: TrayFolderListItem {
                            id: folderEntry
                            objectName: "folderEntry"
                            width: folderList.width
                            height: Style.standardPrimaryButtonHeight
                            text: modelData.name
                            subline: modelData.parentPath
                            toolTipText: modelData.isGroupVault ? qsTr("Open group vault \"%1\"").arg(modelData.fullPath)
                                                                : qsTr("Open local folder \"%1\"").arg(modelData.fullPath)
                            iconSource: (modelData.isGroupVault ? "image://svgimage-custom-color/folder-group.svg/"
                                                                : "image://svgimage-custom-color/folder.svg/")
                                        + palette.buttonText

                            Accessible.role: Accessible.MenuItem
                            Accessible.name: qsTr("Open %1 in file explorer").arg(modelData.name)
                            Accessible.onPressAction: folderEntry.triggered()

                            onTriggered: {
                                folderMenu.close();
                                root.folderEntryTriggered(modelData.fullPath, modelData.isGroupVault);
                            }
                        }
                    }
                }
            }
        }
    }
}
