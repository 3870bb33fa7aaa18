// SPDX-License-Identifier: GPL-2.0-or-later
// The underlined text of a link-like button.
import QtQuick 2.15
import QtQuick.Controls 2.15

EnforcedPlainTextLabel {
    property bool hovered: false
    property color textColor: palette.windowText
    property color textColorHovered: palette.midlight
    property bool bold: false

    font.underline: true
    font.bold: bold
    color: hovered ? textColorHovered : textColor
    horizontalAlignment: Text.AlignLeft
    verticalAlignment: Text.AlignVCenter
    elide: Text.ElideRight
}
