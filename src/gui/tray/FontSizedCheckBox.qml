// SPDX-License-Identifier: GPL-2.0-or-later
// A check box whose box and check mark grow with the user's font; the style draws both at a
// fixed size that is hard to see and to hit next to large text.
import QtQuick 2.15
import QtQuick.Controls 2.15
import Style 1.0

CheckBox {
    id: control

    // Sized once the control is complete: a binding on the style's indicator while it is being
    // made leaks the indicator's deferred set-up in this version of Qt.
    Component.onCompleted: {
        indicator.width = Qt.binding(function() { return Style.checkBoxIndicatorSize; });
        indicator.height = Qt.binding(function() { return Style.checkBoxIndicatorSize; });
        // The style's check mark is an image drawn at its own size in the middle of the box.
        for (let i = 0; i < indicator.children.length; ++i) {
            const mark = indicator.children[i];
            if (mark.source === undefined)
                continue;
            mark.width = Qt.binding(function() { return mark.implicitWidth * indicator.width / indicator.implicitWidth; });
            mark.height = Qt.binding(function() { return mark.implicitHeight * indicator.height / indicator.implicitHeight; });
        }
    }
}
