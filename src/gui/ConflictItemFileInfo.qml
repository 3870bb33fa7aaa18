// SPDX-License-Identifier: GPL-2.0-or-later
// One version of a conflicting file in the resolve-conflicts dialog: a check box to keep it, its
// preview, and its file name, date and size.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import Style 1.0
import "qrc:/qml/src/gui/tray"

RowLayout {
    id: root

    property alias itemSelected: selectItem.checked
    property alias itemPreviewUrl: itemPreview.source
    property alias itemVersionLabel: versionLabel.text
    property alias itemFileNameLabel: fileNameLabel.text
    property alias itemDateLabel: dateLabel.text
    property alias itemFileSizeLabel: fileSizeLabel.text

    // Only the user's toggles, not a change that the model made.
    signal selectedChanged()
    // The keyboard moved to this version's box.
    signal focusEntered()

    FontSizedCheckBox {
        id: selectItem
        objectName: "selectItem"
        Layout.alignment: Qt.AlignVCenter
        onToggled: root.selectedChanged()
        onActiveFocusChanged: if (activeFocus) root.focusEntered()
    }

    Image {
        id: itemPreview
        Layout.preferredWidth: 48
        Layout.preferredHeight: 48
        sourceSize.width: 48
        sourceSize.height: 48
        fillMode: Image.PreserveAspectFit
    }

    ColumnLayout {
        Layout.leftMargin: 10
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignVCenter
        spacing: 0

        Label {
            id: versionLabel
            Layout.fillWidth: true
            // Breaks between its words where a large font leaves the column too narrow.
            wrapMode: Text.Wrap
            font.pixelSize: Style.fontPixelSizeResolveConflictsDialog
            font.bold: true
        }

        EnforcedPlainTextLabel {
            id: fileNameLabel
            objectName: "fileNameLabel"
            Layout.fillWidth: true
            elide: Text.ElideMiddle
            font.pixelSize: Style.fontPixelSizeResolveConflictsDialog
        }

        Label {
            id: dateLabel
            objectName: "dateLabel"
            Layout.fillWidth: true
            elide: Text.ElideRight
            font.pixelSize: Style.fontPixelSizeResolveConflictsDialog
        }

        Label {
            id: fileSizeLabel
            objectName: "fileSizeLabel"
            Layout.fillWidth: true
            elide: Text.ElideRight
            font.pixelSize: Style.fontPixelSizeResolveConflictsDialog
        }
    }
}
