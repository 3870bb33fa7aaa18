// SPDX-License-Identifier: GPL-2.0-or-later
// A scrollable activity list over the sorting proxy of a given model, with a placeholder when
// there is nothing to list.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import org.kde.kirigami 2.19 as Kirigami
import Style 1.0
import example.vantora.desktopclient 1.0

ScrollView {
    id: controlRoot

    property alias model: sortedActivityList.sourceModel
    property bool isFileActivityList: false
    property int iconSize: Style.trayListItemIconSize
    property int delegateHorizontalPadding: Style.standardSpacing
    readonly property alias listView: activityList

    signal openFile(string filePath)
    signal activityItemClicked(int index)

    padding: 0
    contentWidth: availableWidth
    ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

    ListView {
        id: activityList
        objectName: "activityList"

        Accessible.role: Accessible.List
        Accessible.name: qsTr("Activity list")

        keyNavigationEnabled: true
        clip: true
        spacing: 0
        currentIndex: -1
        interactive: true

        Kirigami.WheelHandler {
            target: activityList
        }

        highlight: Rectangle {
            objectName: "activityHighlight"
            width: activityList.currentItem ? activityList.currentItem.width : 0
            height: activityList.currentItem ? activityList.currentItem.height : 0
            color: palette.highlight
            radius: Style.mediumRoundedButtonRadius
            visible: activityList.activeFocus
        }
        highlightFollowsCurrentItem: true
        highlightMoveDuration: 0
        highlightResizeDuration: 0
        highlightRangeMode: ListView.ApplyRange
        preferredHighlightBegin: 0
        preferredHighlightEnd: controlRoot.height

        model: SortedActivityListModel {
            id: sortedActivityList
        }

        delegate: ActivityItem {
            background: null
            leftPadding: controlRoot.delegateHorizontalPadding
            rightPadding: controlRoot.delegateHorizontalPadding
            width: activityList.contentItem.width
            isFileActivityList: controlRoot.isFileActivityList
            iconSize: controlRoot.iconSize
            flickable: activityList

            onHoveredChanged: {
                if (!hovered)
                    return;
                // Hovering marks the row but must not scroll the list under the pointer.
                const savedBegin = activityList.preferredHighlightBegin;
                const savedEnd = activityList.preferredHighlightEnd;
                activityList.preferredHighlightBegin = -controlRoot.height;
                activityList.preferredHighlightEnd = controlRoot.height * 2;
                activityList.currentIndex = index;
                activityList.preferredHighlightBegin = savedBegin;
                activityList.preferredHighlightEnd = savedEnd;
                forceActiveFocus();
            }

            onClicked: {
                if (model.isCurrentUserFileActivity && model.openablePath)
                    controlRoot.openFile("file://" + model.openablePath);
                else
                    controlRoot.activityItemClicked(model.activityIndex);
            }
        }

        // A plain column: a layout here would reflow the wrapped text while being sized.
        Column {
            objectName: "emptyActivities"
            anchors.centerIn: parent
            width: parent.width * 0.8
            spacing: Style.standardSpacing
            visible: activityList.count === 0

            Image {
                anchors.horizontalCenter: parent.horizontalCenter
                source: "image://svgimage-custom-color/activity.svg/" + palette.midlight
                sourceSize.width: Style.trayListItemIconSize
                sourceSize.height: Style.trayListItemIconSize
                fillMode: Image.PreserveAspectFit
                horizontalAlignment: Image.AlignHCenter
            }

            EnforcedPlainTextLabel {
                width: parent.width
                text: qsTr("No activities yet")
                font.bold: true
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                color: palette.midlight
            }
        }
    }
}
