// SPDX-License-Identifier: GPL-2.0-or-later
// The activity page of the file-details view: the activity list over one file's activities.
import QtQuick 2.15
import Style 1.0
import example.vantora.desktopclient 1.0
import "qrc:/qml/src/gui/tray"

ActivityList {
    id: root

    property alias localPath: fileActivityListModel.localPath
    property alias accountState: fileActivityListModel.accountState

    isFileActivityList: true
    model: FileActivityListModel {
        id: fileActivityListModel
    }
}
