// SPDX-License-Identifier: GPL-2.0-or-later
// The action buttons of one activity row.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import Style 1.0

RowLayout {
    id: root

    property variant linksForActionButtons: []
    property variant links: []

    signal triggerAction(int actionIndex)
    signal showReplyField()

    // The button shows a copy of one of the row's links; the model acts on the link's own index.
    function linkIndex(button) {
        for (let i = 0; i < root.links.length; ++i) {
            const link = root.links[i];
            if (link.link === button.link && link.verb === button.verb && link.label === button.label)
                return i;
        }
        return -1;
    }

    spacing: Style.standardSpacing

    Repeater {
        model: root.linksForActionButtons

        CustomButton {
            objectName: "activityActionButton"
            Layout.alignment: Qt.AlignTop | Qt.AlignRight
            hoverEnabled: true
            padding: Style.smallSpacing
            display: AbstractButton.TextOnly
            text: modelData.label
            icon.source: modelData.imageSource !== "" ? modelData.imageSource + Style.adjustedCurrentUserHeaderColor : ""
            textColor: Style.adjustedCurrentUserHeaderColor
            textColorHovered: Style.currentUserHeaderTextColor
            contentsFont.bold: true
            bgColor: Style.currentUserHeaderColor

            onClicked: {
                if (modelData.verb === "REPLY")
                    root.showReplyField();
                else
                    root.triggerAction(root.linkIndex(modelData));
            }
        }
    }
}
