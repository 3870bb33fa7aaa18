// SPDX-License-Identifier: GPL-2.0-or-later
// An error panel: a coloured stripe, a light tint of the same colour and the wrapped message.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import Style 1.0

Item {
    id: root

    property string text: ""
    property color backgroundColor: Style.errorBoxBackgroundColor
    property bool showCloseButton: false

    signal closeButtonClicked

    implicitHeight: content.implicitHeight + 2 * Style.standardSpacing
    implicitWidth: content.implicitWidth + 2 * Style.standardSpacing + Style.errorBoxStripeWidth

    Rectangle {
        anchors.fill: parent
        color: root.backgroundColor
        opacity: 0.2
    }

    Rectangle {
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        width: Style.errorBoxStripeWidth
        color: root.backgroundColor
    }

    GridLayout {
        id: content
        anchors.fill: parent
        anchors.margins: Style.standardSpacing
        anchors.leftMargin: Style.standardSpacing + Style.errorBoxStripeWidth
        columns: 2

        Label {
            Layout.fillWidth: true
            visible: root.showCloseButton
            text: qsTr("Error")
            font.bold: true
        }

        CustomButton {
            objectName: "errorBoxCloseButton"
            Layout.preferredWidth: Style.iconButtonWidth
            Layout.preferredHeight: Style.iconButtonWidth
            visible: root.showCloseButton
            icon.source: "image://svgimage-custom-color/clear.svg/" + palette.buttonText
            bgNormalOpacity: 0
            onClicked: root.closeButtonClicked()
        }

        EnforcedPlainTextLabel {
            objectName: "errorMessage"
            Layout.fillWidth: true
            Layout.columnSpan: 2
            text: root.text
            wrapMode: Text.WordWrap
        }
    }
}
