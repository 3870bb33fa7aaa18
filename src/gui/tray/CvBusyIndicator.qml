// SPDX-License-Identifier: GPL-2.0-or-later
// A turning icon while something runs; icons of the recolouring provider turn in its colour.
import QtQuick 2.15
import QtQuick.Controls 2.15
import Style 1.0

BusyIndicator {
    id: root

    property color color: palette.midlight
    property string imageSource: "image://svgimage-custom-color/change.svg/"
    property int imageSourceSizeWidth: 64
    property int imageSourceSizeHeight: 64

    readonly property string recolorPrefix: "image://svgimage-custom-color/"

    onRunningChanged: image.rotation = 0

    contentItem: Image {
        id: image
        objectName: "busyImage"
        source: root.imageSource.startsWith(root.recolorPrefix) ? root.imageSource + root.color : root.imageSource
        sourceSize.width: root.imageSourceSizeWidth
        sourceSize.height: root.imageSourceSizeHeight
        horizontalAlignment: Image.AlignHCenter
        verticalAlignment: Image.AlignVCenter
        fillMode: Image.PreserveAspectFit
        mipmap: true

        NumberAnimation on rotation {
            from: 0
            to: 360
            duration: Style.veryLongAnimationDuration
            loops: Animation.Infinite
            running: root.running
        }
    }
}
