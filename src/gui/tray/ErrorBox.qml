// SPDX-License-Identifier: GPL-2.0-or-later
// An error message: a coloured stripe at the left, a faint fill and the wrapped text; optionally
// with a title and a close button.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
// The palette value type, for Theme.systemPalette.
import QtQuick.Templates 2.15 as T
import example.vantora.desktopclient 1.0
import Style 1.0

Item {
    id: errorBox

    signal closeButtonClicked()

    property string text: ""
    property color backgroundColor: Style.errorBoxBackgroundColor
    property bool showCloseButton: false

    // The text wraps at the width it is given; its height never feeds back into that width.
    implicitHeight: errorMessageColumn.implicitHeight + 2 * Style.standardSpacing

    Rectangle {
        id: solidStripe
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        width: Style.errorBoxStripeWidth
        color: errorBox.backgroundColor
    }

    Rectangle {
        anchors.fill: parent
        color: errorBox.backgroundColor
        opacity: 0.2
    }

    Column {
        id: errorMessageColumn
        anchors.top: parent.top
        anchors.left: solidStripe.right
        anchors.right: parent.right
        anchors.margins: Style.standardSpacing
        spacing: Style.smallSpacing

        RowLayout {
            width: parent.width
            visible: errorBox.showCloseButton

            Label {
                Layout.fillWidth: true
                text: qsTr("Error")
                font.bold: true
            }

            Button {
                objectName: "errorBoxCloseButton"
                Layout.preferredWidth: Style.iconButtonWidth
                Layout.preferredHeight: Style.iconButtonWidth
                flat: true
                icon.source: "qrc:///client/theme/close.svg"
                icon.color: Theme.systemPalette.windowText
                Accessible.name: qsTr("Close")
                onClicked: errorBox.closeButtonClicked()
            }
        }

        Label {
            objectName: "errorMessage"
            width: parent.width
            text: errorBox.text
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
        }
    }
}
