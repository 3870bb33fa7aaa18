// SPDX-License-Identifier: GPL-2.0-or-later
// The file-details view: the details page, with share details pages pushed above it.
import QtQuick 2.15
import QtQuick.Controls 2.15

StackView {
    id: root

    property var accountState: null
    property string localPath: ""
    property bool showCloseButton: false
    property bool backgroundsVisible: true
    readonly property alias fileDetailsPage: fileDetailsPage
    readonly property var fileDetails: fileDetailsPage.fileDetails

    signal closeButtonClicked

    background: Rectangle {
        color: root.palette.window
        visible: root.backgroundsVisible
    }

    initialItem: FileDetailsPage {
        id: fileDetailsPage
        width: root.width
        height: root.height
        accountState: root.accountState
        localPath: root.localPath
        showCloseButton: root.showCloseButton
        backgroundsVisible: root.backgroundsVisible
        rootStackView: root
        onCloseButtonClicked: root.closeButtonClicked()
    }
}
