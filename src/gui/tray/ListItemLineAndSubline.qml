// SPDX-License-Identifier: GPL-2.0-or-later
// A line of text with a smaller line under it, each elided.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
// The palette value type, for Theme.systemPalette.
import QtQuick.Templates 2.15 as T
import Style 1.0
import example.vantora.desktopclient 1.0

ColumnLayout {
    property string lineText: ""
    property string sublineText: ""
    property int titleFontSize: Style.unifiedSearchResultTitleFontSize
    property int sublineFontSize: Style.unifiedSearchResultSublineFontSize
    property color titleColor: Theme.systemPalette.windowText
    property color sublineColor: Theme.systemPalette.midlight

    spacing: Style.standardSpacing

    EnforcedPlainTextLabel {
        objectName: "line"
        Layout.fillWidth: true
        text: parent.lineText
        elide: Text.ElideRight
        font.pixelSize: parent.titleFontSize
        color: parent.titleColor
    }

    EnforcedPlainTextLabel {
        objectName: "subline"
        Layout.fillWidth: true
        text: parent.sublineText
        elide: Text.ElideRight
        font.pixelSize: parent.sublineFontSize
        color: parent.sublineColor
        visible: text !== ""
    }
}
