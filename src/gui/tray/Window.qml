// SPDX-License-Identifier: GPL-2.0-or-later
// The tray window: the current account's header with its menus, the unified search, the sync
// status with the activity list, and the user-status and file-details drawers. It holds no
// data of its own; everything comes from the tray's singletons and the current user.
import QtQuick 2.15
import QtQuick.Window 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import QtGraphicalEffects 1.15
import Qt.labs.platform 1.1 as NativeDialogs
import org.kde.kirigami 2.19 as Kirigami
import "../"
import "../filedetails/"
import Style 1.0
import example.vantora.desktopclient 1.0

ApplicationWindow {
    id: trayWindow
    objectName: "trayWindow"

    readonly property int maxMenuHeight: height - Style.trayWindowHeaderHeight - 2 * Style.trayWindowBorderWidth
    readonly property var currentUser: UserModel.currentUser
    // Set by the tray object only once an account exists.
    readonly property var currentActivityModel: typeof activityModel !== "undefined" ? activityModel : null

    readonly property var searchModel: currentUser ? currentUser.unifiedSearchResultsListModel : null
    readonly property string searchTerm: searchModel ? searchModel.searchTerm : ""
    readonly property string searchError: searchModel ? searchModel.errorString : ""
    readonly property bool searchInProgress: searchModel ? searchModel.isSearchInProgress : false
    readonly property string fetchMoreProviderId: searchModel ? searchModel.currentFetchMoreInProgressProviderId : ""
    readonly property bool waitingForSearchTermEditEnd: searchModel ? searchModel.waitingForSearchTermEditEnd : false
    readonly property bool isUnifiedSearchActive: unifiedSearchResultsErrorLabel.visible
                                                  || unifiedSearchResultNothingFound.visible
                                                  || unifiedSearchResultsListViewSkeleton.visible
                                                  || unifiedSearchResultsListViewContainer.visible

    title: Systray.windowTitle
    width: Systray.useNormalWindow ? Style.trayWindowHeight : Style.trayWindowWidth
    height: Style.trayWindowHeight
    color: "transparent"
    flags: Systray.useNormalWindow ? Qt.Window : Qt.Dialog | Qt.FramelessWindowHint

    palette.text: Style.cvTextColor
    palette.windowText: Style.cvTextColor
    palette.buttonText: Style.cvTextColor
    palette.highlightedText: Style.cvTextColor
    palette.toolTipText: Style.cvTextColor
    palette.brightText: Style.cvTextBrightColor
    palette.highlight: Style.lightHover
    palette.light: Style.lightHover
    palette.midlight: Style.cvSecondaryTextColor
    palette.mid: Style.darkerHover
    palette.dark: Style.menuBorder
    palette.button: Style.buttonBackgroundColor
    palette.window: Style.backgroundColor
    palette.base: Style.backgroundColor
    palette.toolTipBase: Style.backgroundColor

    function openUserStatusDrawer(index) {
        console.info("About to show dialog for user with index " + index);
        userStatusDrawer.userIndex = index;
        userStatusDrawer.open();
    }

    function openFileDetailsDrawer(accountState, localPath, fileDetailsPage) {
        console.info("About to show file details view in tray for " + localPath);
        fileDetailsDrawer.folderAccountState = accountState;
        fileDetailsDrawer.fileLocalPath = localPath;
        fileDetailsDrawer.pageToShow = fileDetailsPage;
        if (!fileDetailsDrawer.opened)
            fileDetailsDrawer.open();
    }

    // The account menu lists the users as they are now.
    function rebuildUserLines() {
        userLineInstantiator.active = false;
        userLineInstantiator.active = true;
    }

    function closeFoldersMenu() {
        if (foldersButtonLoader.item)
            foldersButtonLoader.item.closeMenu();
    }

    // The hover mark of every menu entry.
    component MenuEntryBackground: Rectangle {
        required property var entry
        anchors.fill: parent
        anchors.margins: 1
        color: entry.hovered || entry.visualFocus ? trayWindow.palette.highlight : "transparent"
    }

    Component.onCompleted: Systray.forceWindowInit(trayWindow)

    onActiveChanged: {
        if (!Systray.useNormalWindow && !active) {
            hide();
            Systray.isOpen = false;
        }
    }

    onClosing: Systray.isOpen = false

    onVisibleChanged: {
        rebuildUserLines();
        syncStatus.model.load();
    }

    Connections {
        target: UserModel
        function onCurrentUserChanged() {
            accountMenu.close();
            syncStatus.model.load();
        }
    }

    Connections {
        target: Systray
        function onIsOpenChanged() {
            userStatusDrawer.close();
            fileDetailsDrawer.close();
            if (Systray.isOpen) {
                accountMenu.close();
                appsMenu.close();
                trayWindow.closeFoldersMenu();
            }
        }
        function onShowErrorMessageDialog(error) {
            const dialog = errorMessageDialog.createObject(trayWindow, {text: error});
            dialog.open();
        }
        function onShowFileDetails(accountState, localPath, fileDetailsPage) {
            trayWindow.openFileDetailsDrawer(accountState, localPath, fileDetailsPage);
        }
    }

    Component {
        id: errorMessageDialog

        NativeDialogs.MessageDialog {
            objectName: "errorMessageDialog"
            title: Systray.windowTitle
            onAccepted: destroy()
            onRejected: destroy()
        }
    }

    background: Rectangle {
        radius: Systray.useNormalWindow ? 0 : Style.trayWindowRadius
        border.width: Style.trayWindowBorderWidth
        border.color: trayWindow.palette.dark
        color: trayWindow.palette.window
    }

    Drawer {
        id: userStatusDrawer
        objectName: "userStatusDrawer"

        property int userIndex: 0

        width: trayWindow.width
        height: trayWindow.height - Style.trayDrawerMargin
        edge: Qt.BottomEdge
        modal: true
        padding: 0

        background: Rectangle {
            radius: Systray.useNormalWindow ? 0 : Style.trayWindowRadius
            border.width: Style.trayWindowBorderWidth
            border.color: trayWindow.palette.dark
            color: trayWindow.palette.window
        }

        Loader {
            id: userStatusContents
            anchors.fill: parent
            active: userStatusDrawer.visible
            sourceComponent: UserStatusSelectorPage {
                userIndex: userStatusDrawer.userIndex
                onFinished: userStatusDrawer.close()
            }
        }
    }

    Drawer {
        id: fileDetailsDrawer
        objectName: "fileDetailsDrawer"

        property var folderAccountState: null
        property string fileLocalPath: ""
        property var pageToShow: Systray.FileDetailsPage.Activity

        width: trayWindow.width - Style.trayDrawerMargin
        height: trayWindow.height
        edge: Qt.RightEdge
        modal: true
        padding: 0
        clip: true

        background: Rectangle {
            radius: Systray.useNormalWindow ? 0 : Style.trayWindowRadius
            border.width: Style.trayWindowBorderWidth
            border.color: trayWindow.palette.dark
            color: trayWindow.palette.window
        }

        Loader {
            id: fileDetailsContents
            anchors.fill: parent
            active: fileDetailsDrawer.visible
            onLoaded: Systray.showFileDetailsPage(fileDetailsDrawer.fileLocalPath, fileDetailsDrawer.pageToShow)
            sourceComponent: FileDetailsView {
                objectName: "trayFileDetailsView"
                backgroundsVisible: false
                accountState: fileDetailsDrawer.folderAccountState
                localPath: fileDetailsDrawer.fileLocalPath
                showCloseButton: true
                onCloseButtonClicked: fileDetailsDrawer.close()
            }
        }
    }

    Item {
        id: trayWindowMainItem
        objectName: "trayWindowMainItem"

        // The software scene graph has no shaders: there the content is clipped square.
        readonly property bool masked: GraphicsInfo.api !== GraphicsInfo.Software

        anchors.fill: parent
        anchors.margins: Style.trayWindowBorderWidth
        clip: true

        Accessible.role: Accessible.Grouping
        Accessible.name: qsTr("Corvane desktop main dialog")

        // The content follows the window's rounded corners.
        layer.enabled: trayWindowMainItem.masked
        layer.effect: OpacityMask {
            maskSource: Rectangle {
                width: trayWindowMainItem.width
                height: trayWindowMainItem.height
                radius: Systray.useNormalWindow ? 0 : Style.trayWindowRadius
            }
        }

        Rectangle {
            id: trayWindowHeaderBackground
            objectName: "trayWindowHeader"

            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            height: Style.trayWindowHeaderHeight
            color: Style.currentUserHeaderColor

            RowLayout {
                id: trayWindowHeaderLayout

                anchors.fill: parent
                spacing: 0

                Button {
                    id: currentAccountButton
                    objectName: "currentAccountButton"

                    Layout.preferredWidth: Style.currentAccountButtonWidth
                    Layout.preferredHeight: Style.trayWindowHeaderHeight
                    display: AbstractButton.IconOnly
                    flat: true
                    hoverEnabled: Style.hoverEffectsEnabled
                    padding: 0

                    Accessible.role: Accessible.ButtonMenu
                    Accessible.name: qsTr("Current account")
                    Accessible.onPressAction: currentAccountButton.clicked()

                    onClicked: {
                        syncPauseButton.text = Systray.syncIsPaused ? qsTr("Resume sync for all") : qsTr("Pause sync for all");
                        if (accountMenu.visible)
                            accountMenu.close();
                        else
                            accountMenu.open();
                    }

                    background: Rectangle {
                        color: currentAccountButton.hovered || currentAccountButton.visualFocus
                               ? Style.currentUserHeaderTextColor : "transparent"
                        opacity: 0.2
                    }

                    contentItem: RowLayout {
                        id: accountControlRowLayout

                        spacing: 0

                        Image {
                            id: currentAccountAvatar
                            objectName: "currentAccountAvatar"

                            Layout.leftMargin: Style.trayHorizontalMargin
                            Layout.preferredWidth: Style.accountAvatarSize
                            Layout.preferredHeight: Style.accountAvatarSize
                            verticalAlignment: Qt.AlignCenter
                            cache: false
                            source: trayWindow.currentUser && trayWindow.currentUser.avatar !== ""
                                    ? trayWindow.currentUser.avatar : "image://avatars/fallbackWhite"
                            sourceSize.width: Style.accountAvatarSize
                            sourceSize.height: Style.accountAvatarSize

                            Accessible.role: Accessible.Graphic
                            Accessible.name: qsTr("Current account avatar")

                            Rectangle {
                                id: currentAccountStatusIndicatorBackground
                                objectName: "currentAccountStatusIndicator"

                                readonly property int size: Style.accountAvatarStateIndicatorSize + Style.trayFolderStatusIndicatorSizeOffset

                                visible: trayWindow.currentUser !== null && trayWindow.currentUser.isConnected
                                         && trayWindow.currentUser.serverHasUserStatus
                                width: size
                                height: size
                                anchors.bottom: currentAccountAvatar.bottom
                                anchors.right: currentAccountAvatar.right
                                color: Style.currentUserHeaderColor
                                radius: width * Style.trayFolderStatusIndicatorRadiusFactor
                            }

                            Rectangle {
                                id: currentAccountStatusIndicatorMouseHover
                                visible: currentAccountStatusIndicatorBackground.visible
                                width: currentAccountStatusIndicatorBackground.width
                                height: currentAccountStatusIndicatorBackground.height
                                anchors.bottom: currentAccountAvatar.bottom
                                anchors.right: currentAccountAvatar.right
                                color: currentAccountButton.hovered ? Style.currentUserHeaderTextColor : "transparent"
                                opacity: Style.trayFolderStatusIndicatorMouseHoverOpacityFactor
                                radius: width * Style.trayFolderStatusIndicatorRadiusFactor
                            }

                            Image {
                                id: currentAccountStatusIndicator
                                visible: currentAccountStatusIndicatorBackground.visible
                                source: trayWindow.currentUser ? trayWindow.currentUser.statusIcon : ""
                                cache: false
                                x: currentAccountStatusIndicatorBackground.x + 1
                                y: currentAccountStatusIndicatorBackground.y + 1
                                sourceSize.width: Style.accountAvatarStateIndicatorSize
                                sourceSize.height: Style.accountAvatarStateIndicatorSize

                                Accessible.role: Accessible.Indicator
                                Accessible.name: trayWindow.currentUser && trayWindow.currentUser.desktopNotificationsAllowed
                                                 ? qsTr("Current account status is online")
                                                 : qsTr("Current account status is do not disturb")
                            }
                        }

                        Column {
                            id: accountLabels

                            Layout.leftMargin: Style.userStatusSpacing
                            Layout.fillWidth: true
                            Layout.maximumWidth: Style.currentAccountLabelWidth
                            Layout.alignment: Qt.AlignVCenter
                            spacing: 0

                            EnforcedPlainTextLabel {
                                id: currentAccountUser
                                objectName: "currentAccountName"
                                width: Style.currentAccountLabelWidth
                                text: trayWindow.currentUser ? trayWindow.currentUser.name : ""
                                elide: Text.ElideRight
                                color: Style.currentUserHeaderTextColor
                                font.pixelSize: Style.topLinePixelSize
                                font.bold: true
                            }

                            EnforcedPlainTextLabel {
                                id: currentAccountServer
                                objectName: "currentAccountServer"
                                width: Style.currentAccountLabelWidth
                                visible: trayWindow.currentUser !== null
                                text: trayWindow.currentUser ? trayWindow.currentUser.server : ""
                                elide: Text.ElideRight
                                color: Style.currentUserHeaderTextColor
                                font.pixelSize: Style.subLinePixelSize
                            }

                            RowLayout {
                                id: currentUserStatus
                                objectName: "currentUserStatus"
                                visible: trayWindow.currentUser !== null && trayWindow.currentUser.isConnected
                                         && trayWindow.currentUser.serverHasUserStatus
                                width: Style.currentAccountLabelWidth
                                spacing: Style.accountLabelsSpacing

                                EnforcedPlainTextLabel {
                                    id: emoji
                                    visible: text !== ""
                                    text: trayWindow.currentUser ? trayWindow.currentUser.statusEmoji : ""
                                    // An emoji glyph is wider than the slot kept for it.
                                    Layout.preferredWidth: Math.max(Style.userStatusEmojiSize, implicitWidth)
                                }

                                EnforcedPlainTextLabel {
                                    id: message
                                    objectName: "currentUserStatusMessage"
                                    Layout.fillWidth: true
                                    visible: trayWindow.currentUser !== null && trayWindow.currentUser.statusMessage !== ""
                                    text: !trayWindow.currentUser ? ""
                                          : trayWindow.currentUser.statusMessage !== "" ? trayWindow.currentUser.statusMessage
                                                                                        : trayWindow.currentUser.server
                                    elide: Text.ElideRight
                                    color: Style.currentUserHeaderTextColor
                                    font.pixelSize: Style.subLinePixelSize
                                }
                            }
                        }

                        Image {
                            Layout.alignment: Qt.AlignRight
                            Layout.margins: Style.accountDropDownCaretMargin
                            source: "image://svgimage-custom-color/caret-down.svg/" + Style.currentUserHeaderTextColor
                            sourceSize.width: Style.accountDropDownCaretSize
                            sourceSize.height: Style.accountDropDownCaretSize
                            Accessible.role: Accessible.PopupMenu
                            Accessible.name: qsTr("Account switcher and settings menu")
                        }
                    }
                }

                Item {
                    Layout.fillWidth: true
                }

                // The button needs a user; without accounts there is nothing to open.
                Loader {
                    id: foldersButtonLoader

                    Layout.preferredWidth: Style.iconButtonWidth * Style.trayFolderListButtonWidthScaleFactor
                    Layout.preferredHeight: Style.trayWindowHeaderHeight
                    Layout.alignment: Qt.AlignRight
                    active: trayWindow.currentUser !== null
                    visible: active && trayWindow.currentUser.hasLocalFolder

                    sourceComponent: TrayFoldersMenuButton {
                        id: openLocalFolderButton
                        objectName: "openLocalFolderButton"

                        currentUser: trayWindow.currentUser
                        // Paused, syncing or in trouble as the strip below says, not only connected.
                        stateImageSource: syncStatus.model.syncIcon
                        stateText: syncStatus.model.syncStatusString

                        onClicked: {
                            if (openLocalFolderButton.userHasGroupVaults)
                                openLocalFolderButton.toggleMenuOpen();
                            else
                                UserModel.openCurrentAccountLocalFolder();
                        }
                        onFolderEntryTriggered: {
                            if (isGroupVault)
                                UserModel.openCurrentAccountFolderFromTrayInfo(fullFolderPath);
                            else
                                UserModel.openCurrentAccountLocalFolder();
                        }
                    }
                }

                HeaderButton {
                    id: trayWindowParleyButton
                    objectName: "parleyButton"

                    visible: trayWindow.currentUser !== null && trayWindow.currentUser.serverHasParley
                    icon.source: "qrc:///client/theme/white/parley-app.svg"
                    icon.color: Style.currentUserHeaderTextColor
                    onClicked: UserModel.openCurrentAccountParley()

                    Accessible.role: Accessible.Button
                    Accessible.name: qsTr("Open Corvane Parley in browser")
                    Accessible.onPressAction: trayWindowParleyButton.clicked()
                }

                HeaderButton {
                    id: trayWindowAppsButton
                    objectName: "appsButton"

                    icon.source: "qrc:///client/theme/white/more-apps.svg"
                    icon.color: Style.currentUserHeaderTextColor

                    onClicked: {
                        if (UserAppsModel.rowCount() === 0)
                            UserModel.openCurrentAccountServer();
                        else if (appsMenu.visible)
                            appsMenu.close();
                        else
                            appsMenu.open();
                    }

                    Accessible.role: Accessible.ButtonMenu
                    Accessible.name: qsTr("More apps")
                    Accessible.onPressAction: trayWindowAppsButton.clicked()
                }
            }
        }

        Menu {
            id: accountMenu
            objectName: "accountMenu"

            x: currentAccountButton.x + 2
            y: currentAccountButton.y + Style.trayWindowHeaderHeight + 2
            // As wide as "Add account" at the user's font, within the window.
            width: Math.min(Math.max(Style.currentAccountButtonWidth - 2, addAccountButton.implicitWidth + leftPadding + rightPadding),
                            trayWindow.width - x - 2 * Style.trayWindowBorderWidth)
            height: Math.min(implicitHeight, trayWindow.maxMenuHeight)
            closePolicy: Menu.CloseOnPressOutsideParent | Menu.CloseOnEscape

            background: Rectangle {
                border.color: trayWindow.palette.dark
                color: trayWindow.palette.base
                radius: Style.currentAccountButtonRadius
            }

            contentItem: ScrollView {
                id: accountMenuScrollView
                ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

                ListView {
                    id: accountMenuListView
                    implicitHeight: contentHeight
                    model: accountMenu.contentModel
                    interactive: true
                    clip: true
                    currentIndex: accountMenu.currentIndex

                    Kirigami.WheelHandler {
                        target: accountMenuListView
                    }
                }
            }

            onClosed: trayWindow.rebuildUserLines()

            Instantiator {
                id: userLineInstantiator
                model: UserModel
                delegate: UserLine {
                    parentMenu: accountMenu
                    onShowUserStatusSelector: {
                        trayWindow.openUserStatusDrawer(model.index);
                        accountMenu.close();
                    }
                    onClicked: UserModel.currentUserId = model.index
                }
                onObjectAdded: accountMenu.insertItem(index, object)
                onObjectRemoved: accountMenu.removeItem(object)
            }

            MenuItem {
                id: addAccountButton
                objectName: "addAccountButton"

                height: Systray.enableAddAccount ? Style.addAccountButtonHeight : 0
                hoverEnabled: true
                visible: Systray.enableAddAccount

                background: MenuEntryBackground {
                    entry: addAccountButton
                }

                contentItem: RowLayout {
                    spacing: 0

                    Image {
                        Layout.leftMargin: 12
                        Layout.alignment: Qt.AlignVCenter
                        source: Style.darkMode ? "qrc:///client/theme/white/add.svg" : "qrc:///client/theme/black/add.svg"
                        sourceSize.width: Style.headerButtonIconSize
                        sourceSize.height: Style.headerButtonIconSize
                    }

                    EnforcedPlainTextLabel {
                        Layout.leftMargin: 14
                        Layout.fillWidth: true
                        text: qsTr("Add account")
                        color: trayWindow.palette.windowText
                        font.pixelSize: Style.topLinePixelSize
                    }
                }

                onClicked: UserModel.addAccount()

                Accessible.role: Accessible.MenuItem
                Accessible.name: qsTr("Add new account")
                Accessible.onPressAction: addAccountButton.clicked()
            }

            MenuSeparator {
                padding: 0
                contentItem: Rectangle {
                    implicitHeight: 1
                    color: trayWindow.palette.dark
                }
            }

            MenuItem {
                id: syncPauseButton
                objectName: "syncPauseButton"

                font.pixelSize: Style.topLinePixelSize
                hoverEnabled: true
                onClicked: Systray.syncIsPaused = !Systray.syncIsPaused

                background: MenuEntryBackground {
                    entry: syncPauseButton
                }

                Accessible.role: Accessible.MenuItem
                Accessible.name: Systray.syncIsPaused ? qsTr("Resume sync for all") : qsTr("Pause sync for all")
                Accessible.onPressAction: syncPauseButton.clicked()
            }

            MenuItem {
                id: settingsButton
                objectName: "settingsButton"

                text: qsTr("Settings")
                font.pixelSize: Style.topLinePixelSize
                hoverEnabled: true
                onClicked: Systray.openSettings()

                background: MenuEntryBackground {
                    entry: settingsButton
                }

                Accessible.role: Accessible.MenuItem
                Accessible.name: text
                Accessible.onPressAction: settingsButton.clicked()
            }

            MenuItem {
                id: exitButton
                objectName: "exitButton"

                text: qsTr("Exit")
                font.pixelSize: Style.topLinePixelSize
                hoverEnabled: true
                onClicked: Systray.shutdown()

                background: MenuEntryBackground {
                    entry: exitButton
                }

                Accessible.role: Accessible.MenuItem
                Accessible.name: text
                Accessible.onPressAction: exitButton.clicked()
            }
        }

        Menu {
            id: appsMenu
            objectName: "appsMenu"

            x: Style.trayWindowMenuOffsetX
            y: trayWindowAppsButton.y + trayWindowAppsButton.height + Style.trayWindowMenuOffsetY
            width: Style.trayWindowWidth * Style.trayWindowMenuWidthFactor
            height: implicitHeight + y > Style.trayWindowHeight ? Style.trayWindowHeight - y : implicitHeight
            closePolicy: Menu.CloseOnPressOutsideParent | Menu.CloseOnEscape

            background: Rectangle {
                border.color: trayWindow.palette.dark
                color: trayWindow.palette.base
                radius: 2
            }

            contentItem: ScrollView {
                id: appsMenuScrollView
                ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

                ListView {
                    id: appsMenuListView
                    implicitHeight: contentHeight
                    model: appsMenu.contentModel
                    interactive: true
                    clip: true
                    currentIndex: appsMenu.currentIndex

                    Kirigami.WheelHandler {
                        target: appsMenuListView
                    }
                }
            }

            Instantiator {
                id: appsMenuInstantiator
                model: UserAppsModel
                delegate: MenuItem {
                    id: appEntry
                    objectName: "appEntry"

                    text: model.appName
                    font.pixelSize: Style.topLinePixelSize
                    icon.source: model.appIconUrl
                    icon.color: trayWindow.palette.buttonText
                    hoverEnabled: true
                    onTriggered: UserAppsModel.openAppUrl(model.appUrl)

                    background: MenuEntryBackground {
                        entry: appEntry
                    }

                    Accessible.role: Accessible.MenuItem
                    Accessible.name: qsTr("Open %1 in browser").arg(model.appName)
                    Accessible.onPressAction: appEntry.triggered()
                }
                onObjectAdded: appsMenu.insertItem(index, object)
                onObjectRemoved: appsMenu.removeItem(object)
            }
        }

        UnifiedSearchInputContainer {
            id: trayWindowUnifiedSearchInputContainer
            objectName: "unifiedSearchField"

            height: Style.trayWindowHeaderHeight * 0.65
            anchors.top: trayWindowHeaderBackground.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.topMargin: Style.trayHorizontalMargin + unifiedSearchResultsListViewContainer.padding
            anchors.leftMargin: Style.trayHorizontalMargin + unifiedSearchResultsListViewContainer.padding
            anchors.rightMargin: Style.trayHorizontalMargin + unifiedSearchResultsListViewContainer.padding

            text: trayWindow.searchTerm
            readOnly: trayWindow.currentUser === null || !trayWindow.currentUser.isConnected
                      || trayWindow.fetchMoreProviderId !== ""
            isSearchInProgress: trayWindow.searchInProgress
            onTextEdited: trayWindow.searchModel.searchTerm = text
            onClearText: trayWindow.searchModel.searchTerm = ""
        }

        ErrorBox {
            id: unifiedSearchResultsErrorLabel
            objectName: "unifiedSearchError"

            visible: trayWindow.searchError !== "" && !unifiedSearchResultsListViewContainer.visible
                     && !trayWindow.searchInProgress && trayWindow.fetchMoreProviderId === ""
            text: trayWindow.searchError
            anchors.top: trayWindowUnifiedSearchInputContainer.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.margins: Style.trayHorizontalMargin
        }

        UnifiedSearchResultNothingFound {
            id: unifiedSearchResultNothingFound
            objectName: "unifiedSearchNothingFound"

            visible: !trayWindow.searchInProgress && !trayWindow.waitingForSearchTermEditEnd && trayWindow.searchTerm !== ""
                     && unifiedSearchResultsListView.count === 0 && trayWindow.searchError === ""
            text: trayWindow.searchTerm
            anchors.top: trayWindowUnifiedSearchInputContainer.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.topMargin: Style.trayHorizontalMargin
        }

        UnifiedSearchResultItemSkeletonContainer {
            id: unifiedSearchResultsListViewSkeleton
            objectName: "unifiedSearchSkeleton"

            visible: !unifiedSearchResultNothingFound.visible && !unifiedSearchResultsListViewContainer.visible
                     && trayWindow.searchError === "" && trayWindow.searchTerm !== ""
            anchors.top: trayWindowUnifiedSearchInputContainer.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: Style.trayHorizontalMargin
            spacing: unifiedSearchResultsListView.spacing
            animationRectangleWidth: trayWindow.width
        }

        ScrollView {
            id: unifiedSearchResultsListViewContainer
            objectName: "unifiedSearchResults"

            anchors.top: trayWindowUnifiedSearchInputContainer.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.topMargin: Style.trayHorizontalMargin
            visible: unifiedSearchResultsListView.count > 0
            contentWidth: availableWidth
            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

            ListView {
                id: unifiedSearchResultsListView

                spacing: 4
                clip: true
                keyNavigationEnabled: true
                reuseItems: true
                model: trayWindow.searchModel

                Accessible.role: Accessible.List
                Accessible.name: qsTr("Unified search results list")

                Kirigami.WheelHandler {
                    target: unifiedSearchResultsListView
                }

                delegate: UnifiedSearchResultListItem {
                    width: unifiedSearchResultsListView.width
                    isSearchInProgress: trayWindow.searchInProgress
                    currentFetchMoreInProgressProviderId: trayWindow.fetchMoreProviderId
                    fetchMoreTriggerClicked: trayWindow.searchModel.fetchMoreTriggerClicked
                    resultClicked: trayWindow.searchModel.resultClicked
                    ListView.onPooled: isPooled = true
                    ListView.onReused: isPooled = false
                }

                section.property: "providerName"
                section.criteria: ViewSection.FullString
                section.delegate: UnifiedSearchResultSectionItem {
                    width: unifiedSearchResultsListView.width
                }
            }
        }

        SyncStatus {
            id: syncStatus
            objectName: "syncStatus"

            visible: !trayWindow.isUnifiedSearchActive
            activities: trayWindow.currentActivityModel
            anchors.top: trayWindowUnifiedSearchInputContainer.bottom
            anchors.left: parent.left
            anchors.right: parent.right
        }

        ActivityList {
            id: activityList
            objectName: "trayActivityList"

            visible: !trayWindow.isUnifiedSearchActive
            anchors.top: syncStatus.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            activeFocusOnTab: true
            model: trayWindow.currentActivityModel

            onOpenFile: Systray.openLocalPath(filePath.replace(/^file:\/\//, ""))
            onActivityItemClicked: trayWindow.currentActivityModel.slotTriggerDefaultAction(index)
        }
    }
}
