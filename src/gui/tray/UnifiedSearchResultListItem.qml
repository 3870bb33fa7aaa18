// SPDX-License-Identifier: GPL-2.0-or-later
// One row of the search result list: a result, or the row that loads more of its provider's.
import QtQuick 2.15
import QtQuick.Controls 2.15
// The palette value type, for Theme.systemPalette.
import QtQuick.Templates 2.15 as T
import Style 1.0
import example.vantora.desktopclient 1.0

MouseArea {
    id: root

    property string currentFetchMoreInProgressProviderId: ""
    readonly property bool isFetchMoreTrigger: model.typeAsString === "FetchMoreTrigger"
    property bool isFetchMoreInProgress: currentFetchMoreInProgressProviderId === model.providerId
    property bool isSearchInProgress: false
    property bool isPooled: false
    property var fetchMoreTriggerClicked: function () {}
    property var resultClicked: function () {}

    function activate() {
        if (isFetchMoreTrigger)
            fetchMoreTriggerClicked(model.providerId);
        else
            resultClicked(model.providerId, model.resourceUrlRole);
    }

    height: Style.unifiedSearchItemHeight
    enabled: !isSearchInProgress
    hoverEnabled: enabled
    onClicked: activate()

    Rectangle {
        anchors.fill: parent
        color: root.containsMouse ? Theme.systemPalette.highlight : "transparent"
    }

    CvToolTip {
        visible: root.containsMouse
        text: root.isFetchMoreTrigger ? qsTr("Load more results") : model.resultTitle + "\n\n" + model.subline
    }

    Loader {
        anchors.fill: parent
        active: !root.isFetchMoreTrigger
        sourceComponent: UnifiedSearchResultItem {
            title: model.resultTitle
            subline: model.subline
            icons: Theme.darkMode ? model.darkIcons : model.lightIcons
            iconsIsThumbnail: Theme.darkMode ? model.darkIconsIsThumbnail : model.lightIconsIsThumbnail
            iconPlaceholder: Theme.darkMode ? model.darkImagePlaceholder : model.lightImagePlaceholder
            isRounded: model.isRounded && iconsIsThumbnail
            onActivated: root.activate()
        }
    }

    Loader {
        anchors.fill: parent
        active: root.isFetchMoreTrigger
        sourceComponent: UnifiedSearchResultFetchMoreTrigger {
            isFetchMoreInProgress: root.isFetchMoreInProgress
            isWithinViewPort: !root.isPooled
            onActivated: root.activate()
        }
    }
}
