// SPDX-License-Identifier: GPL-2.0-or-later
// A radio button with a drawn indicator that follows the palette.
import QtQuick 2.15
import QtQuick.Controls 2.15
import Style 1.0

RadioButton {
    id: root

    property int indicatorItemWidth: Style.radioButtonIndicatorSize
    property int indicatorItemHeight: Style.radioButtonIndicatorSize
    property int radius: Style.radioButtonCustomRadius

    indicator: Rectangle {
        implicitWidth: root.indicatorItemWidth
        implicitHeight: root.indicatorItemHeight
        x: Style.radioButtonCustomMarginLeftOuter
        y: (root.height - height) / 2
        radius: root.radius
        color: root.palette.base
        border.width: Style.normalBorderWidth
        border.color: root.palette.dark

        Rectangle {
            objectName: "checkedMark"
            anchors.fill: parent
            anchors.margins: Style.radioButtonCustomMarginLeftInner
            radius: root.radius
            color: root.palette.buttonText
            visible: root.checked
        }
    }
}
