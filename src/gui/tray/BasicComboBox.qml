// SPDX-License-Identifier: GPL-2.0-or-later
// A combo box in the tray's style: a rounded button-coloured box with a caret, and a list that
// opens below it at its width showing each entry's "display" text.
import QtQuick 2.15
import QtQuick.Controls 2.15
import Style 1.0

ComboBox {
    id: clearComboBox

    padding: Style.standardSpacing

    background: Rectangle {
        radius: Style.slightlyRoundedButtonRadius
        color: Style.buttonBackgroundColor
        opacity: clearComboBox.hovered ? Style.hoverOpacity : 1.0
    }

    contentItem: Label {
        leftPadding: 0
        rightPadding: clearComboBox.indicator.width + clearComboBox.spacing
        text: clearComboBox.displayText
        textFormat: Text.PlainText
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    indicator: Image {
        x: clearComboBox.width - width - clearComboBox.rightPadding
        y: clearComboBox.topPadding + (clearComboBox.availableHeight - height) / 2
        width: Style.accountDropDownCaretSize
        height: Style.accountDropDownCaretSize
        source: "image://svgimage-custom-color/caret-down.svg/" + clearComboBox.palette.windowText
        sourceSize.width: Style.accountDropDownCaretSize
        sourceSize.height: Style.accountDropDownCaretSize
        Accessible.role: Accessible.PopupMenu
        Accessible.name: qsTr("Clear status message menu")
    }

    popup: Popup {
        y: clearComboBox.height - Style.normalBorderWidth
        width: clearComboBox.width
        implicitHeight: contentItem.implicitHeight
        padding: Style.normalBorderWidth

        contentItem: ListView {
            clip: true
            implicitHeight: contentHeight
            model: clearComboBox.popup.visible ? clearComboBox.delegateModel : null
            currentIndex: clearComboBox.highlightedIndex
            ScrollIndicator.vertical: ScrollIndicator {}
        }

        background: Rectangle {
            color: Style.backgroundColor
            border.color: Style.menuBorder
            radius: Style.slightlyRoundedButtonRadius
        }
    }

    delegate: ItemDelegate {
        width: clearComboBox.width
        text: modelData.display
        highlighted: clearComboBox.highlightedIndex === index
    }
}
