// SPDX-License-Identifier: GPL-2.0-or-later
// The row that loads more of a provider's results; busy while they are fetched.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
// The palette value type, for Theme.systemPalette.
import QtQuick.Templates 2.15 as T
import Style 1.0
import example.vantora.desktopclient 1.0

ColumnLayout {
    id: root

    property bool isFetchMoreInProgress: false
    property bool isWithinViewPort: false
    property int fontSize: Style.unifiedSearchResultTitleFontSize
    property color textColor: Theme.systemPalette.midlight

    readonly property real busyIndicatorSizeFactor: 0.7

    // The row is clicked through its accessible press action.
    signal activated()

    Accessible.role: Accessible.ListItem
    Accessible.name: label.text
    Accessible.onPressAction: root.activated()

    EnforcedPlainTextLabel {
        id: label
        objectName: "loadMoreLabel"
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.leftMargin: Style.trayHorizontalMargin
        Layout.rightMargin: Style.trayHorizontalMargin
        text: qsTr("Load more results")
        wrapMode: Text.Wrap
        font.pixelSize: root.fontSize
        color: root.textColor
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        visible: !root.isFetchMoreInProgress
    }

    CvBusyIndicator {
        objectName: "loadMoreBusyIndicator"
        Layout.alignment: Qt.AlignCenter
        Layout.preferredWidth: root.height * root.busyIndicatorSizeFactor
        Layout.preferredHeight: root.height * root.busyIndicatorSizeFactor
        visible: root.isFetchMoreInProgress && root.isWithinViewPort
        running: visible
    }
}
