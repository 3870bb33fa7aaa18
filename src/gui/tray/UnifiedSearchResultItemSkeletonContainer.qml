// SPDX-License-Identifier: GPL-2.0-or-later
// Placeholder rows that fill the result area while the first answers are awaited.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
// The palette value type, for Theme.systemPalette.
import QtQuick.Templates 2.15 as T
import Style 1.0
import example.vantora.desktopclient 1.0

ColumnLayout {
    id: root

    property int animationRectangleWidth: Style.trayWindowWidth

    spacing: 0
    clip: true

    TextMetrics {
        id: sectionMetrics
        text: "Dummy text"
        font.pixelSize: Style.unifiedSearchResultTitleFontSize
    }

    UnifiedSearchResultItemSkeletonShape {
        id: section
        Layout.preferredWidth: sectionMetrics.width
        Layout.preferredHeight: sectionMetrics.height
        Layout.topMargin: Style.unifiedSearchResultSectionItemVerticalPadding / 2
        Layout.bottomMargin: Style.unifiedSearchResultSectionItemVerticalPadding / 2
        Layout.leftMargin: Style.unifiedSearchResultSectionItemLeftPadding
        radius: Style.veryRoundedButtonRadius
        color: Theme.systemPalette.light
        bandWidth: root.animationRectangleWidth
        bandOffset: x
    }

    Repeater {
        // Before the first layout the height can be negative.
        model: Math.max(0, Math.ceil(root.height / Style.trayWindowHeaderHeight))

        UnifiedSearchResultItemSkeleton {
            Layout.fillWidth: true
            Layout.preferredHeight: Style.trayWindowHeaderHeight
            animationRectangleWidth: root.animationRectangleWidth
        }
    }

    Item {
        Layout.fillHeight: true
    }
}
