// SPDX-License-Identifier: GPL-2.0-or-later
// An incoming call: rings, shows the caller and the subject and offers to answer in the browser
// or to decline. Closes itself once the call is answered, declined, joined elsewhere, abandoned
// or a minute has passed; made by the tray object, destroys itself when it closes.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import QtQuick.Window 2.15
import QtMultimedia 5.15
import QtGraphicalEffects 1.15
import example.vantora.desktopclient 1.0
import Style 1.0

ApplicationWindow {
    id: root
    objectName: "callNotificationDialog"

    property var accountState: null
    property var parleyNotificationData: ({})
    property string subject: ""
    property var links: []
    property string link: ""
    property string ringtonePath: "qrc:///client/theme/call-notification.wav"
    readonly property bool usingUserAvatar: root.parleyNotificationData.userAvatar !== undefined
                                            && root.parleyNotificationData.userAvatar !== ""
    readonly property int windowSpacing: 10
    // Wider than usual when the buttons' texts need it, so that none is cut.
    readonly property int windowWidth: Math.max(240, Math.ceil(buttonRow.implicitWidth) + 2 * windowSpacing)

    color: "transparent"
    flags: Qt.Dialog | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint
    width: root.windowWidth

    palette.window: Style.backgroundColor
    palette.base: Style.backgroundColor
    palette.windowText: Style.cvTextColor
    palette.text: Style.cvTextColor
    palette.buttonText: Style.cvTextColor
    palette.brightText: Style.cvTextBrightColor
    palette.button: Style.buttonBackgroundColor

    readonly property string parleyIcon: "image://svgimage-custom-color/wizard-parley.svg/"
    readonly property string deleteIcon: "image://svgimage-custom-color/delete.svg/"

    function closeNotification() {
        callStateChecker.checking = false;
        ringSound.stop();
        root.close();
        Systray.destroyDialog(root);
    }

    Component.onCompleted: {
        Systray.forceWindowInit(root);
        Systray.positionNotificationWindow(root);
        root.show();
        root.raise();
        root.requestActivate();
        ringSound.play();
        callStateChecker.checking = true;
    }

    CallStateChecker {
        id: callStateChecker
        objectName: "callStateChecker"
        token: root.parleyNotificationData.conversationToken !== undefined
               ? root.parleyNotificationData.conversationToken : ""
        accountState: root.accountState
        onStopNotifying: root.closeNotification()
    }

    Audio {
        id: ringSound
        objectName: "ringtone"
        source: root.ringtonePath
        audioRole: Audio.RingtoneRole
        loops: 9
    }

    Rectangle {
        id: windowBackground
        // The software scene graph draws no shader effects: there the avatar shows unblurred.
        readonly property bool effectsAvailable: GraphicsInfo.api !== GraphicsInfo.Software
        anchors.fill: parent
        radius: Systray.useNormalWindow ? 0.0 : Style.trayWindowRadius
        color: Style.backgroundColor
        border.width: Style.trayWindowBorderWidth
        border.color: Style.menuBorder
        clip: true

        Loader {
            id: avatarBackgroundLoader
            anchors.fill: parent
            active: root.usingUserAvatar
            sourceComponent: Item {
                Image {
                    id: backgroundAvatar
                    anchors.fill: parent
                    anchors.margins: windowBackground.effectsAvailable ? 0 : windowBackground.radius / 2
                    source: root.parleyNotificationData.userAvatar
                    fillMode: Image.PreserveAspectCrop
                    visible: !windowBackground.effectsAvailable
                }

                FastBlur {
                    id: blurredAvatar
                    anchors.fill: parent
                    source: backgroundAvatar
                    radius: 50
                    visible: false
                }

                Rectangle {
                    id: backgroundMask
                    anchors.fill: parent
                    radius: windowBackground.radius
                    visible: false
                }

                OpacityMask {
                    anchors.fill: parent
                    source: blurredAvatar
                    maskSource: backgroundMask
                    visible: windowBackground.effectsAvailable
                }

                Rectangle {
                    anchors.fill: parent
                    radius: windowBackground.radius
                    color: "black"
                    opacity: 0.4
                }
            }
        }

        ColumnLayout {
            id: contentLayout
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: root.windowSpacing
            spacing: root.windowSpacing

            // Set, not bound: the window's height would otherwise feed back into the layout.
            onImplicitHeightChanged: root.height = implicitHeight + 2 * root.windowSpacing
            Component.onCompleted: root.height = implicitHeight + 2 * root.windowSpacing

            Item {
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: Style.accountAvatarSize
                Layout.preferredHeight: Style.accountAvatarSize
                Accessible.role: Accessible.Graphic
                Accessible.name: qsTr("Parley notification caller avatar")

                Image {
                    id: callerAvatar
                    objectName: "callerAvatar"
                    anchors.fill: parent
                    source: root.usingUserAvatar
                            ? root.parleyNotificationData.userAvatar
                            : root.parleyIcon + (Style.darkMode ? Style.cvTextColor : Style.cvBlue)
                    sourceSize.width: Style.accountAvatarSize
                    sourceSize.height: Style.accountAvatarSize
                    fillMode: root.usingUserAvatar ? Image.PreserveAspectCrop : Image.PreserveAspectFit
                    cache: true
                    visible: !root.usingUserAvatar || !windowBackground.effectsAvailable
                }

                Rectangle {
                    id: avatarMask
                    anchors.fill: parent
                    radius: width / 2
                    visible: false
                }

                OpacityMask {
                    anchors.fill: parent
                    source: callerAvatar
                    maskSource: avatarMask
                    visible: root.usingUserAvatar && windowBackground.effectsAvailable
                }
            }

            Label {
                id: message
                objectName: "subjectLabel"
                Layout.fillWidth: true
                text: root.subject
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                horizontalAlignment: Text.AlignHCenter
                font.pixelSize: Style.topLinePixelSize
                color: root.usingUserAvatar ? Style.cvTextBrightColor : Style.cvTextColor
            }

            RowLayout {
                id: buttonRow
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignHCenter
                spacing: 5

                Repeater {
                    model: root.links

                    delegate: Button {
                        id: answerCall
                        objectName: "answerButton"
                        // The tray object hands the verb over as bytes; their text is the verb.
                        readonly property string verb: String(modelData.verb)
                        visible: verb === "WEB"
                        Layout.fillWidth: true
                        Layout.preferredHeight: Style.callNotificationPrimaryButtonMinHeight
                        Layout.minimumHeight: Style.callNotificationPrimaryButtonMinHeight
                        text: modelData.label
                        font.bold: true
                        icon.source: root.parleyIcon + "white"
                        icon.color: Style.cvTextBrightColor
                        icon.width: Style.smallIconSize
                        icon.height: Style.smallIconSize
                        leftPadding: Style.smallSpacing
                        rightPadding: Style.smallSpacing
                        palette.buttonText: Style.cvTextBrightColor
                        Accessible.name: qsTr("Answer Parley call notification")
                        background: Rectangle {
                            radius: Style.slightlyRoundedButtonRadius
                            color: Style.cvBlue
                            opacity: 0.8
                        }
                        onClicked: {
                            Systray.openBrowser(root.link);
                            root.closeNotification();
                        }
                    }
                }

                Button {
                    id: declineCall
                    objectName: "declineButton"
                    Layout.fillWidth: true
                    Layout.preferredHeight: Style.callNotificationPrimaryButtonMinHeight
                    Layout.minimumHeight: Style.callNotificationPrimaryButtonMinHeight
                    text: qsTr("Decline")
                    font.bold: true
                    icon.source: root.deleteIcon + "white"
                    icon.color: Style.cvTextBrightColor
                    icon.width: Style.smallIconSize
                    icon.height: Style.smallIconSize
                    leftPadding: Style.smallSpacing
                    rightPadding: Style.smallSpacing
                    palette.buttonText: Style.cvTextBrightColor
                    Accessible.name: qsTr("Decline Parley call notification")
                    background: Rectangle {
                        radius: Style.slightlyRoundedButtonRadius
                        color: Style.errorBoxBackgroundColor
                        opacity: 0.8
                    }
                    onClicked: root.closeNotification()
                }
            }
        }
    }
}
