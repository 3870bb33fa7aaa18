// SPDX-License-Identifier: GPL-2.0-or-later
// The tray's button: round background, icon and text, an optional tool tip.
import QtQuick 2.15
import QtQuick.Controls 2.15
import Style 1.0

Button {
    id: root

    property string imageSourceHover: icon.source
    readonly property alias iconItem: root.icon
    property string toolTipText: ""
    property color textColor: palette.buttonText
    property color textColorHovered: textColor
    property alias contentsFont: contents.font
    property alias bgColor: bgRectangle.color
    property alias bgNormalColor: bgRectangle.normalColor
    property alias bgHoverColor: bgRectangle.hoverColor
    property alias bgNormalOpacity: bgRectangle.normalOpacity
    property alias bgHoverOpacity: bgRectangle.hoverOpacity

    hoverEnabled: true
    leftPadding: text === "" ? Style.smallSpacing : Style.standardSpacing
    rightPadding: leftPadding
    implicitWidth: contents.implicitWidth + leftPadding + rightPadding

    background: CvButtonBackground {
        id: bgRectangle
        hovered: root.hovered
    }

    contentItem: CvButtonContents {
        id: contents
        display: root.display
        hovered: root.hovered
        imageSource: root.icon.source
        imageSourceHover: root.imageSourceHover
        imageSourceWidth: root.icon.width
        imageSourceHeight: root.icon.height
        text: root.text
        textColor: root.textColor
        textColorHovered: root.textColorHovered
    }

    CvToolTip {
        text: root.toolTipText
        visible: root.toolTipText !== "" && root.hovered
    }
}
