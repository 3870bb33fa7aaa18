// SPDX-License-Identifier: GPL-2.0-or-later
// Colours, font sizes and dimensions of the tray window, its dialogs and the file-details window.
pragma Singleton

import QtQuick 2.15
// Brings the palette value type, without which Theme.systemPalette's colours read undefined.
import QtQuick.Templates 2.15 as T
import example.vantora.desktopclient 1.0

QtObject {
    readonly property FontMetrics fontMetrics: FontMetrics {
        font: Qt.application.font
    }
    // A font given in points is converted at the primary screen's logical resolution.
    readonly property int pixelSize: fontMetrics.font.pixelSize > 0
        ? fontMetrics.font.pixelSize
        : Math.round(fontMetrics.font.pointSize * logicalDotsPerInch / pointsPerInch)
    readonly property real pointsPerInch: 72
    readonly property real logicalDotsPerInch: Qt.application.screens.length > 0
        ? Qt.application.screens[0].logicalPixelDensity * 25.4
        : 96

    // Grows with the font, at most to twice the size; written so that whole sizes stay exact.
    function variableSize(size) {
        return size + size * Math.min(pixelSize, 100) / 100
    }

    readonly property bool darkMode: Theme.darkMode

    // Colours
    readonly property color cvBlue: Theme.wizardHeaderBackgroundColor
    readonly property color cvTextColor: Theme.systemPalette.windowText
    readonly property color cvTextBrightColor: "white"
    readonly property color cvSecondaryTextColor: "#808080"
    readonly property color backgroundColor: Theme.systemPalette.base
    readonly property color buttonBackgroundColor: Theme.systemPalette.button
    readonly property color lightHover: darkMode ? Qt.lighter(backgroundColor, 2) : Qt.darker(backgroundColor, 1.05)
    readonly property color darkerHover: darkMode ? Qt.lighter(backgroundColor, 2.35) : Qt.darker(backgroundColor, 1.25)
    readonly property color menuBorder: darkMode ? Qt.lighter(backgroundColor, 2.5) : Qt.darker(backgroundColor, 1.5)
    readonly property color positiveColor: Qt.rgba(0.38, 0.74, 0.38, 1)
    // The product's colour, lightened on a dark palette, as the settings' folder rows have it.
    readonly property color progressBarFillColor: darkMode ? Qt.lighter(cvBlue, 2.2) : cvBlue
    readonly property color currentUserHeaderColor: UserModel.currentUser ? UserModel.currentUser.headerColor : cvBlue
    readonly property color currentUserHeaderTextColor: UserModel.currentUser ? UserModel.currentUser.headerTextColor
                                                                              : Theme.wizardHeaderTitleColor
    readonly property color adjustedCurrentUserHeaderColor: darkMode ? Qt.lighter(currentUserHeaderColor, 2)
                                                                     : Qt.darker(currentUserHeaderColor, 1.5)
    readonly property color errorBoxBackgroundColor: Qt.rgba(0.89, 0.18, 0.18, 1)

    // Fonts
    readonly property int topLinePixelSize: pixelSize
    readonly property int subLinePixelSize: topLinePixelSize - 2
    readonly property int unifiedSearchResultTitleFontSize: topLinePixelSize
    readonly property int unifiedSearchResultSublineFontSize: subLinePixelSize
    readonly property int bigFontPixelSizeResolveConflictsDialog: Math.round(pixelSize * 4 / 3)
    readonly property int fontPixelSizeResolveConflictsDialog: pixelSize

    // Tray window
    property int trayWindowWidth: variableSize(400)
    property int trayWindowHeight: variableSize(510)
    property int trayWindowRadius: 10
    property int trayWindowBorderWidth: variableSize(1)
    property int trayWindowHeaderHeight: variableSize(60)
    property int trayHorizontalMargin: 10
    property int trayModalWidth: 380
    property int trayModalHeight: 490
    property int trayListItemIconSize: accountAvatarSize
    property int trayDrawerMargin: trayWindowHeaderHeight
    // The share of a list item's icon space left for the status icon drawn over thumbnails.
    property real thumbnailImageSizeReduction: 0.2
    property int minActivityHeight: variableSize(32)
    readonly property real trayWindowMenuWidthFactor: 0.35
    readonly property int trayWindowMenuOffsetX: -2
    readonly property int trayWindowMenuOffsetY: 2
    readonly property int trayWindowMenuEntriesMargin: 6

    // Spacing, buttons and borders
    property int standardSpacing: trayHorizontalMargin
    property int smallSpacing: 5
    property int extraSmallSpacing: 2
    property int iconButtonWidth: 36
    property int standardPrimaryButtonHeight: 40
    readonly property int smallIconSize: 16
    property int normalBorderWidth: 1
    property int thickBorderWidth: 2
    property int veryRoundedButtonRadius: 100
    property int mediumRoundedButtonRadius: 8
    property int slightlyRoundedButtonRadius: 5
    property real hoverOpacity: 0.7
    property bool hoverEffectsEnabled: true
    property int headerButtonIconSize: 32
    property int dismissButtonSize: 26
    property int roundButtonBackgroundVerticalMargins: 10
    property int roundedButtonBackgroundVerticalMargins: 5
    readonly property int errorBoxStripeWidth: 4
    readonly property real smallIconScaleFactor: 0.6
    readonly property int shortAnimationDuration: 200
    readonly property int veryLongAnimationDuration: 3000

    // Account header, user status and folders
    property int currentAccountButtonWidth: 220
    property int currentAccountButtonRadius: 2
    property int currentAccountLabelWidth: 128
    property int accountAvatarSize: trayWindowHeaderHeight - 16
    property int accountAvatarStateIndicatorSize: 16
    property int folderStateIndicatorSize: 16
    property int accountLabelWidth: 128
    property int accountDropDownCaretSize: 20
    property int accountDropDownCaretMargin: 8
    property int addAccountButtonHeight: 50
    property url stateOnlineImageSource: Theme.stateOnlineImageSource
    property url stateOfflineImageSource: Theme.stateOfflineImageSource
    property int userStatusEmojiSize: 8
    property int userStatusSpacing: trayHorizontalMargin
    property int userStatusAnchorsMargin: 2
    property int accountServerAnchorsMargin: 10
    property int accountLabelsSpacing: 4
    property int accountLabelsAnchorsMargin: 7
    property int accountLabelsLayoutMargin: 12
    property int accountLabelsLayoutTopMargin: 10
    readonly property real trayFolderListButtonWidthScaleFactor: 1.75
    readonly property int trayFolderStatusIndicatorSizeOffset: 2
    readonly property real trayFolderStatusIndicatorRadiusFactor: 0.5
    readonly property real trayFolderStatusIndicatorMouseHoverOpacityFactor: 0.2

    // Activities, calls and dialogs
    property int minimumActivityItemHeight: 24
    property int activityLabelBaseWidth: 240
    property int parleyReplyTextFieldPreferredHeight: 34
    property int parleyReplyTextFieldPreferredWidth: 250
    property int activityItemActionPrimaryButtonMinWidth: 100
    property int activityItemActionSecondaryButtonMinWidth: 80
    property int callNotificationPrimaryButtonMinWidth: 100
    property int callNotificationPrimaryButtonMinHeight: 40
    // The conflicts dialog opens at this size, wider with a large font; smaller screens get a
    // smaller one whose list scrolls.
    readonly property int preferredWidthResolveConflictsDialog: Math.max(600, pixelSize * 36)
    readonly property int preferredHeightResolveConflictsDialog: 800
    readonly property int minimumWidthResolveConflictsDialog: 300
    readonly property int minimumHeightResolveConflictsDialog: 300
    readonly property int radioButtonCustomMarginLeftInner: 4
    readonly property int radioButtonCustomMarginLeftOuter: 5
    readonly property int radioButtonCustomRadius: 9
    readonly property int radioButtonIndicatorSize: 16
    // A check box's box, as large as the style draws it at the default font, growing with the font.
    readonly property int checkBoxIndicatorSize: Math.round(pixelSize * 14 / 13)

    // Unified search
    readonly property int unifiedSearchItemHeight: trayWindowHeaderHeight
    readonly property int unifiedSearchResultTextLeftMargin: 18
    readonly property int unifiedSearchResultTextRightMargin: 16
    readonly property int unifiedSearchResultIconWidth: trayListItemIconSize * (1 - thumbnailImageSizeReduction)
    readonly property int unifiedSearchResultSmallIconWidth: trayListItemIconSize * (1 - 2 * thumbnailImageSizeReduction)
    readonly property int unifiedSearchResultIconLeftMargin: 12
    readonly property int unifiedSearchResultSectionItemLeftPadding: 16
    readonly property int unifiedSearchResultSectionItemVerticalPadding: 8
    readonly property int unifiedSearchResultNothingFoundHorizontalMargin: 10
}
