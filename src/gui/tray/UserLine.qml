// SPDX-License-Identifier: GPL-2.0-or-later
// One account in the tray header's account menu: avatar, status, name and server, with a menu of
// account actions. A delegate of the user model: it reads the row's roles and `index`.
// `parentMenu` is the menu the line sits in, closed after logging in or out and removing.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import Style 1.0
import example.vantora.desktopclient 1.0

AbstractButton {
    id: userLine
    objectName: "userLine"

    signal showUserStatusSelector(int id)

    property var parentMenu: null

    readonly property bool showsUserStatus: isConnected && serverHasUserStatus

    component AccountMenuItem: MenuItem {
        id: accountMenuItem
        font.pixelSize: Style.topLinePixelSize
        palette.text: Style.cvTextColor
        palette.windowText: Style.cvTextColor
        hoverEnabled: true

        background: Item {
            Rectangle {
                anchors.fill: parent
                anchors.margins: 1
                color: accountMenuItem.hovered ? accountMenuItem.palette.highlight : "transparent"
            }
        }
    }

    height: Style.trayWindowHeaderHeight
    implicitHeight: Style.trayWindowHeaderHeight
    hoverEnabled: Style.hoverEffectsEnabled

    Accessible.role: Accessible.MenuItem
    Accessible.name: qsTr("Switch to account") + " " + name

    background: Rectangle {
        anchors.fill: parent
        anchors.margins: 1
        color: (userLine.hovered || userLine.visualFocus) && !(userMoreButton.hovered || userMoreButton.visualFocus)
               ? palette.highlight : palette.base
    }

    contentItem: RowLayout {
        id: userLineLayout
        spacing: Style.userStatusSpacing

        Image {
            id: accountAvatar
            objectName: "accountAvatar"
            Layout.leftMargin: 7
            Layout.alignment: Qt.AlignVCenter
            verticalAlignment: Qt.AlignCenter
            cache: false
            source: avatar !== "" ? avatar
                                  : Theme.darkMode ? "image://avatars/fallbackWhite" : "image://avatars/fallbackBlack"
            Layout.preferredHeight: Style.accountAvatarSize
            Layout.preferredWidth: Style.accountAvatarSize
            sourceSize.width: Style.accountAvatarSize
            sourceSize.height: Style.accountAvatarSize

            Rectangle {
                id: accountStatusIndicatorBackground
                objectName: "accountStatusIndicatorBackground"
                visible: userLine.showsUserStatus
                width: accountStatusIndicator.sourceSize.width + 2
                height: width
                anchors.bottom: accountAvatar.bottom
                anchors.right: accountAvatar.right
                color: userLine.hovered || userLine.visualFocus ? "#f6f6f6" : "white"
                radius: width * Style.trayFolderStatusIndicatorRadiusFactor
            }

            Image {
                id: accountStatusIndicator
                objectName: "accountStatusIndicator"
                visible: userLine.showsUserStatus
                source: statusIcon
                cache: false
                x: accountStatusIndicatorBackground.x + 1
                y: accountStatusIndicatorBackground.y + 1
                sourceSize.width: Style.accountAvatarStateIndicatorSize
                sourceSize.height: Style.accountAvatarStateIndicatorSize
                width: Style.accountAvatarStateIndicatorSize
                height: Style.accountAvatarStateIndicatorSize

                Accessible.role: Accessible.Indicator
                Accessible.name: desktopNotificationsAllowed ? qsTr("Current account status is online")
                                                             : qsTr("Current account status is do not disturb")
            }
        }

        ColumnLayout {
            id: accountLabels
            spacing: 0
            Layout.leftMargin: Style.accountLabelsSpacing
            Layout.fillWidth: true
            Layout.fillHeight: true

            EnforcedPlainTextLabel {
                id: accountUser
                objectName: "accountUser"
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignLeft | Qt.AlignBottom
                verticalAlignment: Text.AlignBottom
                text: name
                elide: Text.ElideRight
                color: Style.cvTextColor
                font.pixelSize: Style.topLinePixelSize
                font.bold: true
            }

            RowLayout {
                id: userStatus
                objectName: "userStatusRow"
                Layout.fillWidth: true
                visible: userLine.showsUserStatus && (statusEmoji !== "" || statusMessage !== "")

                EnforcedPlainTextLabel {
                    id: emoji
                    objectName: "statusEmoji"
                    visible: statusEmoji !== ""
                    text: statusEmoji
                    bottomPadding: Style.accountLabelsSpacing
                }
                EnforcedPlainTextLabel {
                    id: message
                    objectName: "statusMessage"
                    Layout.fillWidth: true
                    visible: statusMessage !== ""
                    text: statusMessage
                    elide: Text.ElideRight
                    color: Style.cvTextColor
                    font.pixelSize: Style.subLinePixelSize
                    leftPadding: Style.accountLabelsSpacing
                }
            }

            EnforcedPlainTextLabel {
                id: accountServer
                objectName: "accountServer"
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignLeft | Qt.AlignTop
                verticalAlignment: Text.AlignTop
                text: server
                elide: Text.ElideRight
                color: Style.cvTextColor
                font.pixelSize: Style.subLinePixelSize
            }
        }

        Button {
            id: userMoreButton
            objectName: "userMoreButton"
            Layout.preferredWidth: Style.headerButtonIconSize
            Layout.fillHeight: true
            flat: true
            hoverEnabled: Style.hoverEffectsEnabled
            display: AbstractButton.IconOnly

            icon.source: "qrc:///client/theme/more.svg"
            icon.color: palette.buttonText

            Accessible.role: Accessible.ButtonMenu
            Accessible.name: qsTr("Account actions")
            Accessible.onPressAction: toggleMenu()

            function toggleMenu() {
                if (userMoreButtonMenu.visible)
                    userMoreButtonMenu.close();
                else
                    userMoreButtonMenu.popup();
            }

            onClicked: toggleMenu()

            background: Rectangle {
                color: userMoreButton.hovered || userMoreButton.visualFocus ? palette.highlight : "transparent"
            }

            AutoSizingMenu {
                id: userMoreButtonMenu
                objectName: "userMoreButtonMenu"
                // A press on the button itself toggles the menu instead of closing and reopening it.
                closePolicy: Menu.CloseOnPressOutsideParent | Menu.CloseOnEscape

                background: Rectangle {
                    border.color: palette.dark
                    color: palette.base
                    radius: 2
                }

                AccountMenuItem {
                    id: setStatusButton
                    objectName: "setStatusButton"
                    visible: userLine.showsUserStatus
                    height: visible ? implicitHeight : 0
                    text: qsTr("Set status")
                    onClicked: userLine.showUserStatusSelector(index)
                }

                AccountMenuItem {
                    id: logInOutButton
                    objectName: "logInOutButton"
                    // Follows the account state: an account offline for a while can still log out.
                    text: needsSignIn ? qsTr("Log in") : qsTr("Log out")
                    onClicked: {
                        const menu = userLine.parentMenu;
                        if (needsSignIn)
                            UserModel.login(index);
                        else
                            UserModel.logout(index);
                        if (menu)
                            menu.close();
                    }
                    Accessible.role: Accessible.Button
                    Accessible.name: text
                }

                AccountMenuItem {
                    id: removeAccountButton
                    objectName: "removeAccountButton"
                    text: qsTr("Remove account")
                    onClicked: {
                        // A confirmed removal destroys this line with its row, and the host may
                        // re-create its lines when the menu closes: keep what comes after in locals.
                        const menu = userLine.parentMenu;
                        UserModel.removeAccount(index);
                        if (menu)
                            menu.close();
                    }
                    Accessible.role: Accessible.Button
                    Accessible.name: text
                    Accessible.onPressAction: removeAccountButton.clicked()
                }
            }
        }
    }
}
