// SPDX-License-Identifier: GPL-2.0-or-later
// The tray window: shown next to the tray icon, hidden again when it loses the focus.
import QtQuick 2.15
import QtQuick.Window 2.15
import example.vantora.desktopclient 1.0

Window {
    id: trayWindow
    objectName: "trayWindow"
    title: Systray.windowTitle
    width: 400
    height: 510
    flags: Systray.useNormalWindow ? Qt.Window : Qt.Dialog | Qt.FramelessWindowHint
    color: "white"

    Component.onCompleted: Systray.forceWindowInit(trayWindow)

    onActiveChanged: {
        if (!Systray.useNormalWindow && !active) {
            hide();
            Systray.isOpen = false;
        }
    }
    onClosing: Systray.isOpen = false

    Text {
        anchors.centerIn: parent
        text: Systray.windowTitle
    }
}
