// SPDX-License-Identifier: GPL-2.0-or-later
// A tab of the file-details page: icon over text over an underline.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import Style 1.0

TabButton {
    id: root

    // Without the colour part; the tab appends its own.
    property string svgCustomColorSource: ""
    readonly property color elementColor: checked || hovered ? palette.buttonText : palette.midlight

    padding: Style.smallSpacing
    hoverEnabled: true

    background: Rectangle {
        radius: Style.slightlyRoundedButtonRadius
        color: root.pressed ? root.palette.highlight : root.palette.window
    }

    contentItem: ColumnLayout {
        spacing: 0

        Image {
            Layout.fillWidth: true
            Layout.preferredHeight: 20
            Layout.margins: root.checked ? 0 : 2
            source: root.svgCustomColorSource + "/" + root.elementColor
            sourceSize.width: 32
            sourceSize.height: 32
            fillMode: Image.PreserveAspectFit
            horizontalAlignment: Image.AlignHCenter
        }

        Label {
            Layout.fillWidth: true
            text: root.text
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            color: root.elementColor
            font.bold: root.checked
        }

        Rectangle {
            objectName: "underline"
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: boldText.advanceWidth + 2 * Style.standardSpacing
            Layout.preferredHeight: 2
            color: root.checked ? Style.cvBlue : (root.hovered ? root.palette.highlight : "transparent")

            TextMetrics {
                id: boldText
                font.bold: true
                text: root.text
            }
        }
    }
}
