// SPDX-License-Identifier: GPL-2.0-or-later
// The activity page of the file-details view; for now an empty list that says so.
import QtQuick 2.15
import QtQuick.Controls 2.15
import Style 1.0

ListView {
    id: root

    property var accountState: null
    property string localPath: ""
    property int iconSize: 32
    property int delegateHorizontalPadding: 0

    clip: true
    model: 0

    Label {
        anchors.fill: parent
        anchors.leftMargin: root.delegateHorizontalPadding
        anchors.rightMargin: root.delegateHorizontalPadding
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.Wrap
        color: palette.midlight
        text: qsTr("There is no activity to show.")
    }
}
