// SPDX-License-Identifier: GPL-2.0-or-later
// One shape of a placeholder row: filled, masked to its rounded outline, with its part of the
// sweeping band; bandOffset is the shape's distance from the row's origin, so that the bands of
// all shapes line up. Without shader support (the software scene graph) the shape is drawn
// plainly, the band clipped to its bounding box.
import QtQuick 2.15
import QtGraphicalEffects 1.15

Item {
    id: root

    property real radius: 0
    property color color
    property int bandWidth: 0
    property real bandOffset: 0

    readonly property bool masked: GraphicsInfo.api !== GraphicsInfo.Software

    Item {
        id: content
        anchors.fill: parent
        visible: !root.masked
        clip: true

        Rectangle {
            anchors.fill: parent
            radius: root.masked ? 0 : root.radius
            color: root.color
        }

        UnifiedSearchResultItemSkeletonGradientRectangle {
            width: root.bandWidth
            height: parent.height
            animationStartX: -width - root.bandOffset
            animationEndX: width - root.bandOffset
        }
    }

    Rectangle {
        id: outline
        anchors.fill: parent
        radius: root.radius
        visible: false
    }

    OpacityMask {
        anchors.fill: parent
        source: content
        maskSource: outline
        visible: root.masked
    }
}
