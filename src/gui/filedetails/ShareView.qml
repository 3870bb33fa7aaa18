// SPDX-License-Identifier: GPL-2.0-or-later
// The sharing page: recipient search, the item's shares and links, errors and the password
// dialog for creations the server refuses without a password.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import Style 1.0
import example.vantora.desktopclient 1.0
import "../tray"

ColumnLayout {
    id: root

    property string localPath: ""
    property var accountState: null
    property FileDetails fileDetails: null
    property int horizontalPadding: 0
    property int iconSize: 32
    property bool backgroundsVisible: true
    property StackView rootStackView: null

    readonly property alias shareModel: shareModel
    // An encrypted item that cannot be shared gets the notice instead of a list that would
    // wait for shares that never change.
    readonly property bool sharingPossible: shareModel && shareModel.canShare && shareModel.sharingEnabled
                                            && shareModel.encryptionSharingNotice === ""
    readonly property bool userGroupSharingPossible: sharingPossible && shareModel.userGroupSharingEnabled
    readonly property bool publicLinkSharingPossible: sharingPossible && shareModel.publicLinkSharesEnabled

    property bool waitingForSharesToChange: true
    property bool stopWaitingForSharesToChangeOnPasswordError: false
    // The errors shown, each with the share it is about ("" for the item's own); a share's go
    // when it is unshared.
    property var errors: []
    // shareError comes right before the serverError of the same refusal.
    property string nextErrorShareId: ""

    function showErrors() {
        errorBox.text = errors.map(function(error) { return error.message }).join("\n\n");
        errorBox.visible = errors.length > 0;
    }
    readonly property bool loading: sharingPossible && (!shareModel || shareModel.fetchOngoing
                                                        || !shareModel.hasInitialShareFetchCompleted
                                                        || waitingForSharesToChange)

    spacing: Style.standardSpacing

    ShareModel {
        id: shareModel
        accountState: root.accountState
        localPath: root.localPath

        onSharesChanged: root.waitingForSharesToChange = false
        onShareError: function(shareId, code, message) { root.nextErrorShareId = shareId }
        onServerError: function(code, message) {
            root.errors = root.errors.concat([{ shareId: root.nextErrorShareId, message: message }]);
            root.nextErrorShareId = "";
            root.showErrors();
            root.waitingForSharesToChange = false;
        }
        onShareDeleted: function(shareId) {
            root.errors = root.errors.filter(function(error) { return error.shareId !== shareId });
            root.showErrors();
        }
        onPasswordSetError: function(shareId, code, message) {
            if (!root.stopWaitingForSharesToChangeOnPasswordError)
                return;
            root.waitingForSharesToChange = false;
            root.stopWaitingForSharesToChangeOnPasswordError = false;
        }
        onRequestPasswordForLinkShare: passwordDialog.open()
        onRequestPasswordForEmailSharee: function(sharee) {
            passwordDialog.sharee = sharee;
            passwordDialog.open();
        }
    }

    ErrorBox {
        id: errorBox
        objectName: "errorBox"
        Layout.fillWidth: true
        Layout.leftMargin: root.horizontalPadding
        Layout.rightMargin: root.horizontalPadding
        showCloseButton: true
        visible: false
        onCloseButtonClicked: {
            root.errors = [];
            root.showErrors();
        }
    }

    ShareeSearchField {
        id: shareeSearchField
        objectName: "shareeSearchField"
        Layout.fillWidth: true
        Layout.leftMargin: root.horizontalPadding
        Layout.rightMargin: root.horizontalPadding
        visible: root.userGroupSharingPossible
        enabled: visible && !root.loading
        accountState: root.accountState
        shareItemIsFolder: root.fileDetails !== null && root.fileDetails.isFolder
        shareeBlocklist: shareModel.sharees
        onShareeSelected: function(sharee) {
            root.waitingForSharesToChange = true;
            shareModel.createNewUserGroupShareFromQml(sharee);
        }
    }

    Loader {
        id: shareListLoader
        objectName: "shareListLoader"
        Layout.fillWidth: true
        Layout.fillHeight: true
        active: root.sharingPossible
        visible: active

        sourceComponent: ScrollView {
            id: scrollView
            contentWidth: availableWidth
            clip: true
            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
            enabled: !root.loading

            ListView {
                id: shareListView
                objectName: "shareListView"
                model: SortedShareModel {
                    sourceModel: shareModel
                }

                delegate: ShareDelegate {
                    id: shareDelegate
                    width: shareListView.width - root.horizontalPadding * 2
                    x: root.horizontalPadding
                    shareModelData: model
                    iconSize: root.iconSize
                    fileDetails: root.fileDetails
                    rootStackView: root.rootStackView
                    backgroundsVisible: root.backgroundsVisible
                    canCreateLinkShares: root.publicLinkSharingPossible

                    onCreateNewLinkShare: {
                        root.waitingForSharesToChange = true;
                        shareModel.createNewLinkShare();
                    }
                    onDeleteShare: {
                        root.waitingForSharesToChange = true;
                        shareModel.deleteShareFromQml(model.share);
                    }
                    onToggleAllowEditing: function(enable) { shareModel.toggleShareAllowEditingFromQml(model.share, enable) }
                    onToggleHideDownload: function(enable) { shareModel.toggleHideDownloadFromQml(model.share, enable) }
                    onTogglePasswordProtect: function(enable) { shareModel.toggleSharePasswordProtectFromQml(model.share, enable) }
                    onToggleExpirationDate: function(enable) { shareModel.toggleShareExpirationDateFromQml(model.share, enable) }
                    onToggleNoteToRecipient: function(enable) { shareModel.toggleShareNoteToRecipientFromQml(model.share, enable) }
                    onPermissionModeChanged: function(permissionMode) { shareModel.changePermissionModeFromQml(model.share, permissionMode) }
                    onSetLinkShareLabel: function(label) { shareModel.setLinkShareLabelFromQml(model.share, label) }
                    onSetExpireDate: function(milliseconds) { shareModel.setShareExpireDateFromQml(model.share, milliseconds) }
                    onSetPassword: function(password) { shareModel.setSharePasswordFromQml(model.share, password) }
                    onSetNote: function(note) { shareModel.setShareNoteFromQml(model.share, note) }

                    Connections {
                        target: shareModel
                        // Only this share's page drops what it waits for; other pages keep waiting.
                        function onShareError(shareId, code, message) {
                            if (shareId !== model.shareId)
                                return;
                            shareDelegate.showShareError(message);
                        }
                        // The password role may read the same after a failure, so the row learns of it here.
                        function onPasswordSetError(shareId, code, message) {
                            if (shareId !== model.shareId)
                                return;
                            shareDelegate.resetPasswordField();
                            shareDelegate.showPasswordSetError(message);
                        }
                        function onPasswordSet(shareId) {
                            if (shareId === model.shareId)
                                shareDelegate.clearPasswordSetError();
                        }
                    }
                }
            }
        }

        Loader {
            objectName: "loadingOverlay"
            anchors.fill: parent
            // Above the list, which the loader creates after this overlay.
            z: 1
            active: root.loading
            sourceComponent: Rectangle {
                color: busyIndicator.palette.window
                opacity: 0.5

                CvBusyIndicator {
                    id: busyIndicator
                    anchors.centerIn: parent
                    color: palette.midlight
                    running: true
                }
            }
        }
    }

    Loader {
        objectName: "sharingNotPossibleLoader"
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.leftMargin: root.horizontalPadding
        Layout.rightMargin: root.horizontalPadding
        active: !root.sharingPossible
        visible: active

        sourceComponent: ColumnLayout {
            Item {
                Layout.fillHeight: true
            }

            Repeater {
                model: [qsTr("Sharing is disabled"),
                    !shareModel.canShare ? qsTr("This item cannot be shared.") : "",
                    !shareModel.sharingEnabled ? qsTr("Sharing is disabled.") : "",
                    shareModel.encryptionSharingNotice]

                EnforcedPlainTextLabel {
                    Layout.fillWidth: true
                    visible: modelData !== ""
                    text: modelData
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    color: palette.midlight
                }
            }

            Item {
                Layout.fillHeight: true
            }
        }
    }

    Dialog {
        id: passwordDialog
        objectName: "passwordDialog"

        property var sharee: null
        readonly property bool revealed: revealButton.checked

        function acceptPassword() {
            // An empty password would only send the refused creation again.
            if (passwordField.text !== "")
                accept();
        }

        anchors.centerIn: parent
        width: root.width * 0.8
        modal: true
        closePolicy: Popup.NoAutoClose
        title: qsTr("Password required for new share")
        standardButtons: Dialog.Ok | Dialog.Cancel

        // The title wraps: the dialog is only as wide as the view allows.
        header: Label {
            objectName: "passwordDialogTitle"
            text: passwordDialog.title
            wrapMode: Text.Wrap
            font.bold: true
            padding: Style.standardSpacing
            background: Rectangle {
                x: 1
                y: 1
                width: parent.width - 2
                height: parent.height - 1
                color: passwordDialog.palette.window
            }
        }

        RowLayout {
            anchors.left: parent.left
            anchors.right: parent.right

            CvInputTextField {
                id: passwordField
                objectName: "dialogPasswordField"
                Layout.fillWidth: true
                placeholderText: qsTr("Share password")
                echoMode: passwordDialog.revealed ? TextInput.Normal : TextInput.Password
                onAccepted: passwordDialog.acceptPassword()
            }

            Button {
                id: revealButton
                objectName: "dialogRevealButton"
                checkable: true
                flat: true
                focusPolicy: Qt.NoFocus
                text: checked ? qsTr("Hide") : qsTr("Show")
            }
        }

        Component.onCompleted: standardButton(Dialog.Ok).enabled = Qt.binding(function() { return passwordField.text !== "" })

        onAccepted: {
            if (sharee) {
                shareModel.createNewUserGroupShareWithPasswordFromQml(sharee, passwordField.text);
                sharee = null;
            } else {
                shareModel.createNewLinkShareWithPassword(passwordField.text);
            }
            root.stopWaitingForSharesToChangeOnPasswordError = true;
            passwordField.clear();
        }
        onRejected: {
            sharee = null;
            root.waitingForSharesToChange = false;
            close();
        }
        onDiscarded: {
            sharee = null;
            root.waitingForSharesToChange = false;
            close();
        }
    }
}
