// SPDX-License-Identifier: GPL-2.0-or-later
// The user-status page of one tray user: shown in the tray window's drawer, which closes it on
// finished.
import QtQuick 2.15
import QtQuick.Controls 2.15
import example.vantora.desktopclient 1.0
import Style 1.0

Page {
    id: page

    signal finished()

    property int userIndex: -1

    padding: Style.standardSpacing * 2

    UserStatusSelectorModel {
        id: selectorModel
        objectName: "userStatusSelectorModel"
        userIndex: page.userIndex
        onFinished: page.finished()
    }

    background: Rectangle {
        color: page.palette.window
        radius: Style.trayWindowRadius
    }

    // Scrolls where the drawer is shorter than the page, as with a large font.
    contentItem: ScrollView {
        id: scrollView
        clip: true
        contentWidth: availableWidth
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

        UserStatusSelector {
            width: scrollView.availableWidth
            height: implicitHeight
            userStatusSelectorModel: selectorModel
            onCancelled: page.finished()
        }
    }
}
