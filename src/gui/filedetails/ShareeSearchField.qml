// SPDX-License-Identifier: GPL-2.0-or-later
// The recipient search: searches as the user types, lists the candidates below the field and
// reports the one picked.
import QtQuick 2.15
import QtQuick.Controls 2.15
import Style 1.0
import example.vantora.desktopclient 1.0
import "../tray"

TextField {
    id: root

    property var accountState: null
    property bool shareItemIsFolder: false
    property var shareeBlocklist: []
    readonly property alias shareeModel: shareeModel
    readonly property int horizontalPaddingOffset: Style.trayHorizontalMargin
    readonly property color placeholderColor: palette.dark
    readonly property real iconsScaleFactor: 0.6
    readonly property color userAccentColor: typeof UserModel !== "undefined" && UserModel.currentUser
                                             ? UserModel.currentUser.accentColor : Style.cvBlue
    readonly property alias suggestionsPopup: suggestionsPopup
    readonly property alias suggestionsView: shareeListView

    signal shareeSelected(var sharee)

    function updatePopupVisibility() {
        if (shareeListView.count > 0)
            suggestionsPopup.open();
        else
            suggestionsPopup.close();
    }

    function chooseCurrentRow() {
        const item = shareeListView.currentItem;
        if (!item || item.shareeType === Sharee.LookupServerSearchResults)
            return;
        if (item.shareeType === Sharee.LookupServerSearch) {
            shareeListView.currentIndex = -1;
            shareeModel.searchGlobally();
            return;
        }
        root.shareeSelected(item.sharee);
        suggestionsPopup.close();
        root.clear();
    }

    placeholderText: qsTr("Search for users or groups…")
    placeholderTextColor: placeholderColor
    enabled: !shareeModel.fetchOngoing
    selectByMouse: true
    leftPadding: searchIcon.width + searchIcon.anchors.leftMargin + horizontalPaddingOffset
    rightPadding: clearIcon.width + clearIcon.anchors.rightMargin + horizontalPaddingOffset

    onActiveFocusChanged: updatePopupVisibility()
    onTextChanged: updatePopupVisibility()

    Keys.onPressed: function(event) {
        if (!suggestionsPopup.visible) {
            if (event.key === Qt.Key_Down) {
                updatePopupVisibility();
                event.accepted = true;
            }
            return;
        }
        switch (event.key) {
        case Qt.Key_Escape:
            suggestionsPopup.close();
            shareeListView.currentIndex = -1;
            event.accepted = true;
            break;
        case Qt.Key_Up:
            if (shareeListView.currentIndex > 0)
                shareeListView.decrementCurrentIndex();
            event.accepted = true;
            break;
        case Qt.Key_Down:
            if (shareeListView.currentIndex < 0)
                shareeListView.currentIndex = 0;
            else
                shareeListView.incrementCurrentIndex();
            event.accepted = true;
            break;
        case Qt.Key_Enter:
        case Qt.Key_Return:
            if (shareeListView.currentIndex >= 0) {
                chooseCurrentRow();
                event.accepted = true;
            }
            break;
        }
    }

    background: Rectangle {
        radius: 5
        color: root.palette.base
        border.width: 1
        border.color: root.activeFocus ? root.userAccentColor : root.palette.dark
    }

    ShareeModel {
        id: shareeModel
        accountState: root.accountState
        shareItemIsFolder: root.shareItemIsFolder
        shareeBlocklist: root.shareeBlocklist
        searchString: root.text
    }

    Image {
        id: searchIcon
        objectName: "searchIcon"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.bottom: parent.bottom
        anchors.margins: 4
        width: height
        visible: !shareeModel.fetchOngoing
        source: "image://svgimage-custom-color/search.svg/" + root.placeholderColor
        sourceSize.width: root.height * root.iconsScaleFactor
        sourceSize.height: root.height * root.iconsScaleFactor
        fillMode: Image.PreserveAspectFit
        smooth: true
    }

    CvBusyIndicator {
        objectName: "searchBusyIndicator"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.bottom: parent.bottom
        width: height
        color: root.placeholderColor
        visible: shareeModel.fetchOngoing
        running: visible
    }

    Image {
        id: clearIcon
        objectName: "clearIcon"
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 4
        width: height
        visible: root.text !== ""
        source: "image://svgimage-custom-color/clear.svg/" + root.placeholderColor
        sourceSize.width: root.height * root.iconsScaleFactor
        sourceSize.height: root.height * root.iconsScaleFactor
        fillMode: Image.PreserveAspectFit
        smooth: true

        MouseArea {
            anchors.fill: parent
            onClicked: root.clear()
        }
    }

    Popup {
        id: suggestionsPopup
        objectName: "suggestionsPopup"
        y: root.height
        width: root.width
        // As tall as its rows, up to a few: an empty box would hide the share rows below.
        height: Math.min(shareeListView.contentHeight + topPadding + bottomPadding, 100)
        padding: 1
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent

        // Framed like the field, so that the rows it covers do not seem to run on under it.
        background: Rectangle {
            radius: 5
            color: root.palette.base
            border.width: 1
            border.color: root.palette.dark
        }

        contentItem: ScrollView {
            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

            ListView {
                id: shareeListView
                objectName: "shareeListView"

                // Hovering makes a row current without scrolling the list.
                function makeCurrentWithoutScrolling(row) {
                    const begin = preferredHighlightBegin;
                    const end = preferredHighlightEnd;
                    preferredHighlightBegin = -height;
                    preferredHighlightEnd = height * 2;
                    currentIndex = row;
                    preferredHighlightBegin = begin;
                    preferredHighlightEnd = end;
                }

                spacing: 0
                clip: true
                model: shareeModel
                currentIndex: -1
                highlight: Rectangle {
                    color: root.palette.highlight
                }
                highlightFollowsCurrentItem: true
                highlightMoveDuration: 0
                highlightResizeDuration: 0
                highlightRangeMode: ListView.ApplyRange
                preferredHighlightBegin: 0
                preferredHighlightEnd: height
                onCountChanged: root.updatePopupVisibility()
                // The list begins without a current row, also after new results.
                onModelChanged: currentIndex = -1

                delegate: ShareeDelegate {
                    readonly property int shareeType: model.type
                    readonly property var sharee: model.sharee

                    width: shareeListView.width
                    text: model.display
                    icon.source: model.icon || ""
                    enabled: shareeType !== Sharee.LookupServerSearchResults
                    hoverEnabled: enabled
                    onHoveredChanged: {
                        if (hovered)
                            shareeListView.makeCurrentWithoutScrolling(index);
                    }
                    onClicked: {
                        shareeListView.currentIndex = index;
                        root.chooseCurrentRow();
                    }
                }
            }
        }
    }
}
