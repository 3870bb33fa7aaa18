// SPDX-License-Identifier: GPL-2.0-or-later
// Picks an emoji: category buttons above a grid of the category's emojis; the first category
// holds the recently used ones.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import example.vantora.desktopclient 1.0
// The palette value type, for Theme.systemPalette.
import QtQuick.Templates 2.15 as T
import Style 1.0

ColumnLayout {
    id: picker

    // The chosen emoji's text.
    signal chosen(string emoji)

    readonly property int cellSize: metrics.height * 2
    // Coloured glyphs where the font is installed; other fonts bring a few black ones.
    readonly property string emojiFont: "Noto Color Emoji"

    FontMetrics {
        id: metrics
    }

    EmojiModel {
        id: emojiModel
    }

    ListView {
        id: headerLayout
        objectName: "emojiCategories"
        Layout.fillWidth: true
        implicitWidth: contentItem.childrenRect.width
        Layout.preferredHeight: picker.cellSize
        orientation: ListView.Horizontal
        clip: true
        model: emojiModel.emojiCategoriesModel

        delegate: ItemDelegate {
            id: headerDelegate
            width: picker.cellSize
            height: headerLayout.height

            contentItem: Text {
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                text: emoji
                font.family: picker.emojiFont
            }

            background: Rectangle {
                color: headerDelegate.ListView.isCurrentItem || headerDelegate.hovered || headerDelegate.pressed
                       || headerDelegate.checked ? Theme.systemPalette.highlight : "transparent"

                Rectangle {
                    visible: headerDelegate.ListView.isCurrentItem
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    height: Style.thickBorderWidth
                    color: Theme.systemPalette.dark
                }
            }

            onClicked: {
                headerLayout.currentIndex = index;
                emojiModel.setCategory(label);
            }
        }
    }

    Rectangle {
        Layout.fillWidth: true
        Layout.preferredHeight: 1
        color: Theme.systemPalette.dark
    }

    GridView {
        id: emojiView
        objectName: "emojiGrid"
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.preferredHeight: metrics.height * 8
        cellWidth: picker.cellSize
        cellHeight: picker.cellSize
        boundsBehavior: Flickable.DragOverBounds
        clip: true
        model: emojiModel.model

        ScrollBar.vertical: ScrollBar {}

        delegate: ItemDelegate {
            id: emojiDelegate
            width: picker.cellSize
            height: picker.cellSize

            contentItem: Text {
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                text: modelData === undefined ? "" : modelData.unicode
                font.family: picker.emojiFont
            }

            background: Rectangle {
                color: emojiDelegate.GridView.isCurrentItem || emojiDelegate.hovered || emojiDelegate.pressed
                       || emojiDelegate.checked ? Theme.systemPalette.highlight : "transparent"
            }

            onClicked: {
                picker.chosen(modelData.unicode);
                emojiModel.emojiUsed(modelData);
            }
        }

        Label {
            objectName: "noRecentEmojis"
            anchors.centerIn: parent
            width: parent.width * 0.8
            visible: emojiView.count === 0
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            font.bold: true
            color: Style.cvSecondaryTextColor
            text: qsTr("No recent emojis")
        }
    }
}
