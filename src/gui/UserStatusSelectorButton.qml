// SPDX-License-Identifier: GPL-2.0-or-later
// A button of the user-status page: an icon beside one or two lines of text, with a blue frame
// while hovered, highlighted or checked.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import Style 1.0

AbstractButton {
    id: root

    property string secondaryText: ""
    property bool colored: false
    property bool primary: false
    property bool highlighted: false
    readonly property bool showBorder: hovered || highlighted || checked

    hoverEnabled: true
    padding: Style.standardSpacing
    implicitWidth: contentItem.implicitWidth + leftPadding + rightPadding
    implicitHeight: contentItem.implicitHeight + topPadding + bottomPadding

    background: Rectangle {
        radius: root.primary ? Style.veryRoundedButtonRadius : Style.mediumRoundedButtonRadius
        color: root.colored ? Style.cvBlue : Style.buttonBackgroundColor
        opacity: root.colored && root.hovered ? Style.hoverOpacity : 1.0
        border.color: Style.cvBlue
        border.width: root.showBorder ? (root.primary ? Style.normalBorderWidth : Style.thickBorderWidth) : 0
    }

    contentItem: GridLayout {
        columns: 2
        rows: 2
        columnSpacing: Style.standardSpacing
        rowSpacing: Style.extraSmallSpacing

        Image {
            Layout.rowSpan: 2
            Layout.alignment: Qt.AlignVCenter
            Layout.preferredWidth: Style.headerButtonIconSize * 0.6
            Layout.preferredHeight: Style.headerButtonIconSize * 0.6
            visible: root.icon.source.toString() !== ""
            source: root.icon.source
            sourceSize.width: Style.headerButtonIconSize
            sourceSize.height: Style.headerButtonIconSize
            fillMode: Image.PreserveAspectFit
        }

        Label {
            Layout.fillWidth: true
            Layout.rowSpan: root.secondaryText === "" ? 2 : 1
            text: root.text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.bold: root.primary
            horizontalAlignment: root.primary ? Text.AlignHCenter : Text.AlignLeft
            verticalAlignment: Text.AlignVCenter
            color: root.colored ? Style.cvTextBrightColor : Style.cvTextColor
        }

        Label {
            Layout.fillWidth: true
            visible: root.secondaryText !== ""
            text: root.secondaryText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Style.cvSecondaryTextColor
        }
    }
}
