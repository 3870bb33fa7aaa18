// SPDX-License-Identifier: GPL-2.0-or-later
// One conflict of the resolve-conflicts dialog: the file's name above its two versions. Each
// column shows the file that its choice keeps: ticking "Local version" keeps the conflict
// copy's content, "Server version" keeps the existing file.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import Style 1.0
import "qrc:/qml/src/gui/tray"

Item {
    id: root

    required property string existingFileName
    required property string existingSize
    required property string conflictSize
    required property string existingDate
    required property string conflictDate
    required property bool existingSelected
    required property bool conflictSelected
    required property url existingPreviewUrl
    required property url conflictPreviewUrl
    required property var model
    required property int index

    // Tab may reach a row outside the visible part of the list: the list follows the focus.
    function showInList() {
        if (root.ListView.view)
            root.ListView.view.positionViewAtIndex(root.index, ListView.Contain);
    }

    // The conflict copy's name, from the end of its preview address.
    function fileNameOf(previewUrl) {
        const path = decodeURIComponent(previewUrl.toString());
        return path.substring(path.lastIndexOf("/") + 1);
    }

    implicitHeight: Math.max(minimumHeight, rowLayout.implicitHeight + Style.standardSpacing)

    // The rows' height at the default font.
    readonly property int minimumHeight: 100

    ColumnLayout {
        id: rowLayout
        anchors.fill: parent
        spacing: 2

        EnforcedPlainTextLabel {
            Layout.fillWidth: true
            text: root.existingFileName
            elide: Text.ElideMiddle
            font.bold: true
            font.pixelSize: Style.fontPixelSizeResolveConflictsDialog
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true

            ConflictItemFileInfo {
                objectName: "localVersion"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                itemSelected: root.existingSelected
                itemPreviewUrl: root.conflictPreviewUrl
                itemVersionLabel: qsTr("Local version")
                itemFileNameLabel: root.conflictPreviewUrl.toString() === "" ? "" : root.fileNameOf(root.conflictPreviewUrl)
                itemDateLabel: root.conflictDate
                itemFileSizeLabel: root.conflictSize
                onSelectedChanged: root.model.existingSelected = itemSelected
                onFocusEntered: root.showInList()
            }

            ConflictItemFileInfo {
                objectName: "serverVersion"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                itemSelected: root.conflictSelected
                itemPreviewUrl: root.existingPreviewUrl
                itemVersionLabel: qsTr("Server version")
                itemFileNameLabel: root.existingFileName
                itemDateLabel: root.existingDate
                itemFileSizeLabel: root.existingSize
                onSelectedChanged: root.model.conflictSelected = itemSelected
                onFocusEntered: root.showInList()
            }
        }
    }
}
