// SPDX-License-Identifier: GPL-2.0-or-later
// One row of the activity list: its content, tool tip and the chat reply field.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import Style 1.0
import example.vantora.desktopclient 1.0

ItemDelegate {
    id: root

    property Flickable flickable
    property int iconSize: Style.trayListItemIconSize
    property bool isFileActivityList: false

    readonly property bool isChatActivity: model.objectType === "chat" || model.objectType === "room"
                                           || model.objectType === "call"
    readonly property bool isParleyReplyPossible: model.conversationToken !== ""
    property bool isParleyReplyOptionVisible: model.messageSent !== ""
    // From sending until the server answers; a refusal gives the field back with its text.
    property bool replySending: false
    readonly property string replyError: model.replyError ? model.replyError : ""

    onReplyErrorChanged: {
        if (replyError !== "")
            replySending = false;
    }

    // Sent, refused, or its row gone meanwhile: whatever became of the row, the wait is over.
    Connections {
        target: UserModel.currentUser
        enabled: root.replySending
        function onReplyMessageFinished(conversationToken, replyTo) {
            if (conversationToken === model.conversationToken && replyTo === model.messageId)
                root.replySending = false;
        }
    }

    padding: Style.standardSpacing

    Accessible.role: Accessible.ListItem
    Accessible.name: (model.path !== "" && model.displayPath !== "") ? qsTr("Open %1 locally").arg(model.displayPath)
                                                                     : model.message
    Accessible.onPressAction: root.clicked()

    CvToolTip {
        text: qsTr("In %1").arg(model.displayLocation)
        visible: root.hovered && !activityContent.childHovered && model.displayLocation !== ""
    }

    contentItem: ColumnLayout {
        spacing: Style.smallSpacing

        ActivityItemContent {
            id: activityContent
            Layout.fillWidth: true
            Layout.minimumHeight: Style.minActivityHeight
            showDismissButton: model.isDismissable
            activityData: model
            iconSize: root.iconSize
            isFileActivityList: root.isFileActivityList
            replyFieldShown: root.isParleyReplyOptionVisible

            onDismissButtonClicked: activityModel.slotTriggerDismiss(model.activityIndex)
            onTriggerAction: activityModel.slotTriggerAction(model.activityIndex, actionIndex)
            onShowReplyField: root.isParleyReplyOptionVisible = true
        }

        Loader {
            id: parleyReplyMessageLoader
            objectName: "replyFieldLoader"
            active: root.isChatActivity && root.isParleyReplyPossible && model.messageSent === ""
            // Once the reply is accepted the row shows it instead, without the field's room.
            visible: active && root.isParleyReplyOptionVisible
            Layout.preferredWidth: Style.parleyReplyTextFieldPreferredWidth
            Layout.preferredHeight: Style.parleyReplyTextFieldPreferredHeight
            Layout.leftMargin: Style.trayListItemIconSize + Style.trayHorizontalMargin
            sourceComponent: ParleyReplyTextField {
                objectName: "replyField"
                enabled: !root.replySending
                onSendReply: {
                    root.replySending = true;
                    UserModel.currentUser.sendReplyMessage(model.activityIndex, model.conversationToken, reply,
                                                           model.messageId);
                }
            }
        }

        EnforcedPlainTextLabel {
            objectName: "replyError"
            Layout.fillWidth: true
            Layout.leftMargin: Style.trayListItemIconSize + Style.trayHorizontalMargin
            text: root.replyError
            visible: text !== "" && parleyReplyMessageLoader.visible
            color: Style.errorBoxBackgroundColor
            font.pixelSize: Style.subLinePixelSize
            wrapMode: Text.Wrap
        }
    }
}
