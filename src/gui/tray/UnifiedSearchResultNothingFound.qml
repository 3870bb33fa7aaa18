// SPDX-License-Identifier: GPL-2.0-or-later
// What the search shows when no provider found anything for the term.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
// The palette value type, for Theme.systemPalette.
import QtQuick.Templates 2.15 as T
import Style 1.0
import example.vantora.desktopclient 1.0

ColumnLayout {
    id: root

    required property string text

    readonly property real textScale: 1.25

    spacing: Style.standardSpacing

    Image {
        Layout.alignment: Qt.AlignHCenter
        Layout.preferredWidth: Style.trayWindowHeaderHeight / 2
        Layout.preferredHeight: Style.trayWindowHeaderHeight / 2
        source: "qrc:///client/theme/magnifying-glass.svg"
        sourceSize: Qt.size(Style.trayWindowHeaderHeight / 2, Style.trayWindowHeaderHeight / 2)
        fillMode: Image.PreserveAspectFit
    }

    EnforcedPlainTextLabel {
        Layout.fillWidth: true
        Layout.preferredHeight: Style.trayWindowHeaderHeight / 2
        Layout.leftMargin: Style.unifiedSearchResultNothingFoundHorizontalMargin
        Layout.rightMargin: Style.unifiedSearchResultNothingFoundHorizontalMargin
        text: qsTr("No results for")
        color: Theme.systemPalette.dark
        font.pixelSize: Style.subLinePixelSize * root.textScale
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
    }

    EnforcedPlainTextLabel {
        Layout.fillWidth: true
        Layout.preferredHeight: Style.trayWindowHeaderHeight / 2
        Layout.leftMargin: Style.unifiedSearchResultNothingFoundHorizontalMargin
        Layout.rightMargin: Style.unifiedSearchResultNothingFoundHorizontalMargin
        text: root.text
        font.pixelSize: Style.topLinePixelSize * root.textScale
        wrapMode: Text.Wrap
        maximumLineCount: 2
        elide: Text.ElideRight
        horizontalAlignment: Text.AlignHCenter
    }
}
