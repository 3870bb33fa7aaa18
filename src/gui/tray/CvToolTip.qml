// SPDX-License-Identifier: GPL-2.0-or-later
// The tray's tool tip: plain, wrapped text after the platform's press-and-hold delay.
import QtQuick 2.15
import QtQuick.Controls 2.15

ToolTip {
    id: toolTip
    clip: true
    delay: Qt.styleHints.mousePressAndHoldInterval

    contentItem: EnforcedPlainTextLabel {
        text: toolTip.text
        wrapMode: Text.Wrap
        color: toolTip.palette.toolTipText
    }
}
