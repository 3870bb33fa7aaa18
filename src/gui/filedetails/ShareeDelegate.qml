// SPDX-License-Identifier: GPL-2.0-or-later
// One suggestion of the sharee search: the recipient's icon, when it has one, and its name.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "../tray"

ItemDelegate {
    id: root

    contentItem: RowLayout {
        Image {
            Layout.preferredWidth: label.height
            Layout.preferredHeight: label.height
            visible: root.icon.source.toString() !== ""
            source: root.icon.source
            sourceSize.width: label.height
            sourceSize.height: label.height
            fillMode: Image.PreserveAspectFit
            smooth: true
        }

        EnforcedPlainTextLabel {
            id: label
            Layout.fillWidth: true
            text: root.text
            horizontalAlignment: Text.AlignLeft
            verticalAlignment: Text.AlignVCenter
        }
    }
}
