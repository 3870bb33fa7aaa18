// SPDX-License-Identifier: GPL-2.0-or-later
// The user-status page's content: the online status, the status message with its emoji, the
// predefined statuses, when the message clears, errors and the buttons that send.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import example.vantora.desktopclient 1.0
import Style 1.0
import "qrc:/qml/src/gui/tray"

ColumnLayout {
    id: rootLayout

    property UserStatusSelectorModel userStatusSelectorModel

    spacing: Style.standardSpacing

    Label {
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        text: qsTr("Online status")
        font.bold: true
    }

    GridLayout {
        id: statusButtonsLayout
        Layout.fillWidth: true
        columns: 2
        rowSpacing: Style.standardSpacing
        columnSpacing: Style.standardSpacing

        property int maxButtonHeight: Math.max(dndButton.implicitHeight, invisibleButton.implicitHeight)

        UserStatusSelectorButton {
            objectName: "onlineButton"
            Layout.fillWidth: true
            implicitWidth: 200
            checkable: true
            checked: userStatusSelectorModel.onlineStatus === UserStatus.Online
            icon.source: userStatusSelectorModel.onlineIcon
            text: qsTr("Online")
            onClicked: userStatusSelectorModel.onlineStatus = UserStatus.Online
        }

        UserStatusSelectorButton {
            objectName: "awayButton"
            Layout.fillWidth: true
            implicitWidth: 200
            checkable: true
            checked: userStatusSelectorModel.onlineStatus === UserStatus.Away
            icon.source: userStatusSelectorModel.awayIcon
            text: qsTr("Away")
            onClicked: userStatusSelectorModel.onlineStatus = UserStatus.Away
        }

        UserStatusSelectorButton {
            id: dndButton
            objectName: "dndButton"
            Layout.fillWidth: true
            Layout.preferredHeight: statusButtonsLayout.maxButtonHeight
            implicitWidth: 200
            checkable: true
            checked: userStatusSelectorModel.onlineStatus === UserStatus.DoNotDisturb
            icon.source: userStatusSelectorModel.dndIcon
            text: qsTr("Do not disturb")
            secondaryText: qsTr("Mute all notifications")
            onClicked: userStatusSelectorModel.onlineStatus = UserStatus.DoNotDisturb
        }

        UserStatusSelectorButton {
            id: invisibleButton
            objectName: "invisibleButton"
            Layout.fillWidth: true
            Layout.preferredHeight: statusButtonsLayout.maxButtonHeight
            implicitWidth: 200
            checkable: true
            checked: userStatusSelectorModel.onlineStatus === UserStatus.Invisible
                     || userStatusSelectorModel.onlineStatus === UserStatus.Offline
            icon.source: userStatusSelectorModel.invisibleIcon
            text: qsTr("Invisible")
            secondaryText: qsTr("Appear offline")
            onClicked: userStatusSelectorModel.onlineStatus = UserStatus.Invisible
        }
    }

    Label {
        Layout.fillWidth: true
        Layout.topMargin: Style.standardSpacing
        horizontalAlignment: Text.AlignHCenter
        text: qsTr("Status message")
        font.bold: true
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 0

        Button {
            id: fieldButton
            objectName: "emojiButton"
            Layout.preferredWidth: userStatusMessageTextField.height
            Layout.preferredHeight: userStatusMessageTextField.height
            text: userStatusSelectorModel.userStatusEmoji
            font.family: "Noto Color Emoji"
            padding: 0
            onClicked: emojiDialog.open()

            background: Item {
                clip: true
                // Rounded on the left only: the right half's corners are covered.
                Rectangle {
                    width: parent.width * 2
                    height: parent.height
                    radius: Style.slightlyRoundedButtonRadius
                    color: fieldButton.hovered ? Style.lightHover : Style.buttonBackgroundColor
                    border.color: Style.menuBorder
                    border.width: Style.normalBorderWidth
                }
            }
        }

        TextField {
            id: userStatusMessageTextField
            objectName: "statusMessageField"
            Layout.fillWidth: true
            placeholderText: qsTr("What is your status?")
            text: userStatusSelectorModel.userStatusMessage
            verticalAlignment: TextInput.AlignVCenter
            selectByMouse: true
            onEditingFinished: userStatusSelectorModel.userStatusMessage = text

            background: Item {
                clip: true
                // Rounded on the right only.
                Rectangle {
                    x: -parent.width
                    width: parent.width * 2
                    height: parent.height
                    radius: Style.slightlyRoundedButtonRadius
                    color: Style.backgroundColor
                    border.color: userStatusMessageTextField.activeFocus ? Style.cvBlue : Style.menuBorder
                    border.width: Style.normalBorderWidth
                }
            }
        }
    }

    Popup {
        id: emojiDialog
        objectName: "emojiPopup"
        parent: Overlay.overlay
        anchors.centerIn: Overlay.overlay
        padding: 0
        margins: 0
        clip: true

        background: Rectangle {
            color: Style.backgroundColor
            border.width: Style.normalBorderWidth
            border.color: Style.menuBorder
            radius: Style.slightlyRoundedButtonRadius
        }

        EmojiPicker {
            id: emojiPicker
            onChosen: {
                userStatusSelectorModel.userStatusEmoji = emoji;
                emojiDialog.close();
            }
        }
    }

    ScrollView {
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.minimumHeight: Style.standardPrimaryButtonHeight
        clip: true
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

        ListView {
            objectName: "predefinedStatuses"
            spacing: 0
            model: userStatusSelectorModel.predefinedStatuses

            delegate: PredefinedStatusButton {
                width: ListView.view ? ListView.view.width : implicitWidth
                emojiWidth: fieldButton.width
                internalSpacing: Style.standardSpacing + fieldButton.padding
                emoji: modelData.icon
                statusText: modelData.message
                clearAtText: userStatusSelectorModel.clearAtReadable(modelData)
                onClicked: userStatusSelectorModel.setPredefinedStatus(modelData)
            }
        }
    }

    // The choice goes below its label where the label takes half the width, as with a large font.
    GridLayout {
        Layout.fillWidth: true
        columns: clearLabel.implicitWidth > width / 2 ? 1 : 2
        columnSpacing: Style.standardSpacing
        rowSpacing: Style.extraSmallSpacing

        Label {
            id: clearLabel
            Layout.fillWidth: parent.columns === 1
            text: qsTr("Clear status message after")
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
        }

        BasicComboBox {
            id: clearComboBox
            objectName: "clearAfterComboBox"
            Layout.fillWidth: true
            model: userStatusSelectorModel.clearStageTypes
            textRole: "display"
            valueRole: "clearStageType"
            displayText: userStatusSelectorModel.clearAtDisplayString
            onActivated: userStatusSelectorModel.setClearAt(currentValue)
        }
    }

    ErrorBox {
        objectName: "errorBox"
        Layout.fillWidth: true
        visible: userStatusSelectorModel.errorMessage !== ""
        text: qsTr("Error: ") + userStatusSelectorModel.errorMessage
    }

    FontMetrics {
        id: buttonFontMetrics
        font.bold: true
    }

    // Three equal buttons side by side, whatever their texts; one above the other where a text
    // would have to break inside a word, as with a large font.
    GridLayout {
        id: bottomButtonBox
        Layout.fillWidth: true
        columnSpacing: Style.standardSpacing
        rowSpacing: Style.standardSpacing
        columns: (widestWord + 2 * cancelButton.padding) * 3 + 2 * columnSpacing <= width ? 3 : 1

        function widestWordOf(text) {
            return Math.max.apply(null, text.split(" ").map(word => buttonFontMetrics.advanceWidth(word)));
        }
        readonly property real widestWord: Math.max(widestWordOf(cancelButton.text), widestWordOf(clearStatusButton.text),
                                                    widestWordOf(setStatusButton.text))
        readonly property real buttonWidth: columns === 3 ? (width - 2 * columnSpacing) / 3 : width

        UserStatusSelectorButton {
            id: cancelButton
            objectName: "cancelButton"
            Layout.fillWidth: true
            Layout.preferredWidth: bottomButtonBox.buttonWidth
            primary: true
            text: qsTr("Cancel")
            onClicked: rootLayout.cancelled()
        }

        UserStatusSelectorButton {
            id: clearStatusButton
            objectName: "clearStatusButton"
            Layout.fillWidth: true
            Layout.preferredWidth: bottomButtonBox.buttonWidth
            primary: true
            text: qsTr("Clear status message")
            onClicked: userStatusSelectorModel.clearUserStatus()
        }

        UserStatusSelectorButton {
            id: setStatusButton
            objectName: "setStatusButton"
            Layout.fillWidth: true
            Layout.preferredWidth: bottomButtonBox.buttonWidth
            primary: true
            colored: true
            text: qsTr("Set status message")
            onClicked: userStatusSelectorModel.setUserStatus()
        }
    }

    // "Cancel" ends the page without sending anything.
    signal cancelled()
}
