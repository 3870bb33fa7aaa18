// SPDX-License-Identifier: GPL-2.0-or-later
// A placeholder row shown while the first search results are awaited.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
// The palette value type, for Theme.systemPalette.
import QtQuick.Templates 2.15 as T
import Style 1.0
import example.vantora.desktopclient 1.0

RowLayout {
    id: root

    property int iconWidth: Style.unifiedSearchResultIconWidth
    property int titleFontSize: Style.unifiedSearchResultTitleFontSize
    property int sublineFontSize: Style.unifiedSearchResultSublineFontSize
    property color baseGradientColor: Theme.systemPalette.light
    property int animationRectangleWidth: Style.trayWindowWidth

    readonly property int freeIconSpace: Style.trayListItemIconSize - iconWidth

    spacing: Style.trayHorizontalMargin

    Accessible.role: Accessible.ListItem
    Accessible.name: qsTr("Search result skeleton.")

    UnifiedSearchResultItemSkeletonShape {
        id: icon
        Layout.preferredWidth: root.iconWidth
        Layout.preferredHeight: root.iconWidth
        Layout.alignment: Qt.AlignVCenter
        Layout.leftMargin: Style.trayHorizontalMargin + root.freeIconSpace * (0.5 - Style.thumbnailImageSizeReduction)
        Layout.rightMargin: root.freeIconSpace * (0.5 + Style.thumbnailImageSizeReduction)
        radius: width / 2
        color: root.baseGradientColor
        bandWidth: root.animationRectangleWidth
        bandOffset: x
    }

    ColumnLayout {
        id: lines
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignVCenter
        Layout.rightMargin: Style.trayHorizontalMargin
        spacing: Style.standardSpacing

        UnifiedSearchResultItemSkeletonShape {
            Layout.fillWidth: true
            Layout.preferredHeight: root.titleFontSize
            radius: Style.veryRoundedButtonRadius
            color: root.baseGradientColor
            bandWidth: root.animationRectangleWidth
            bandOffset: lines.x + x
        }

        UnifiedSearchResultItemSkeletonShape {
            Layout.fillWidth: true
            Layout.preferredHeight: root.sublineFontSize
            radius: Style.veryRoundedButtonRadius
            color: root.baseGradientColor
            bandWidth: root.animationRectangleWidth
            bandOffset: lines.x + x
        }
    }
}
