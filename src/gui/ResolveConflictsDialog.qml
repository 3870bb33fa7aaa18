// SPDX-License-Identifier: GPL-2.0-or-later
// Lists sync conflicts with both versions side by side and settles the ticked ones on disk.
// Made by the tray object; destroys itself when accepted, rejected or closed.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import QtQuick.Window 2.15
import QtQml.Models 2.15
import example.vantora.desktopclient 1.0
import Style 1.0
import "qrc:/qml/src/gui/tray"

ApplicationWindow {
    id: conflictsDialog

    required property var allConflicts

    flags: Qt.Window | Qt.Dialog
    visible: true
    title: qsTr("Solve sync conflicts")

    width: Style.preferredWidthResolveConflictsDialog
    height: Style.preferredHeightResolveConflictsDialog
    minimumWidth: Style.minimumWidthResolveConflictsDialog
    minimumHeight: Style.minimumHeightResolveConflictsDialog

    palette.window: Style.backgroundColor
    palette.base: Style.backgroundColor
    palette.windowText: Style.cvTextColor
    palette.text: Style.cvTextColor
    palette.buttonText: Style.cvTextColor
    palette.brightText: Style.cvTextBrightColor
    palette.button: Style.buttonBackgroundColor

    onClosing: Systray.destroyDialog(conflictsDialog)

    background: Rectangle {
        color: Style.backgroundColor
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 20
        spacing: 15
        // Holds the focus, so that Escape reaches it from wherever the user clicked.
        focus: true
        Keys.onEscapePressed: Systray.destroyDialog(conflictsDialog)

        Label {
            objectName: "conflictCountLabel"
            Layout.fillWidth: true
            //: indicate the number of conflicts to resolve
            text: qsTr("%1 files in conflict", "", conflictsListView.count).arg(conflictsListView.count)
            font.bold: true
            font.pixelSize: Style.bigFontPixelSizeResolveConflictsDialog
        }

        Label {
            Layout.fillWidth: true
            text: qsTr("Choose if you want to keep the local version, server version, or both. If you choose both, the local file will have a number added to its name.")
            wrapMode: Text.WordWrap
            font.pixelSize: Style.fontPixelSizeResolveConflictsDialog
        }

        RowLayout {
            Layout.fillWidth: true

            FontSizedCheckBox {
                id: selectExisting
                objectName: "allLocalVersions"
                Layout.fillWidth: true
                text: qsTr("All local versions")
                font.pixelSize: Style.fontPixelSizeResolveConflictsDialog
                checked: realModel.allExistingsSelected
                onToggled: realModel.selectAllExisting(checked)
            }

            FontSizedCheckBox {
                id: selectConflicting
                objectName: "allServerVersions"
                Layout.fillWidth: true
                text: qsTr("All server versions")
                font.pixelSize: Style.fontPixelSizeResolveConflictsDialog
                checked: realModel.allConflictingSelected
                onToggled: realModel.selectAllConflicting(checked)
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: conflictsDialog.palette.dark
        }

        SyncConflictsModel {
            id: realModel
            objectName: "syncConflictsModel"
            conflictActivities: conflictsDialog.allConflicts
        }

        ScrollView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

            ListView {
                id: conflictsListView
                objectName: "conflictsListView"
                model: DelegateModel {
                    model: realModel
                    delegate: ConflictDelegate {
                        width: conflictsListView.width
                        height: implicitHeight
                    }
                }
            }
        }

        DialogButtonBox {
            Layout.fillWidth: true

            // Return and Enter press the focused button, as Space does.
            Button {
                objectName: "resolveButton"
                text: qsTr("Resolve conflicts")
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
            }

            Button {
                objectName: "cancelButton"
                text: qsTr("Cancel")
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
            }

            onAccepted: {
                realModel.applySolution();
                Systray.destroyDialog(conflictsDialog);
            }
            onRejected: Systray.destroyDialog(conflictsDialog)
        }
    }
}
