// SPDX-License-Identifier: GPL-2.0-or-later
// The heading of one provider's results.
import QtQuick 2.15
import QtQuick.Controls 2.15
import Style 1.0
import example.vantora.desktopclient 1.0

EnforcedPlainTextLabel {
    required property string section

    text: section
    color: UserModel.currentUser ? UserModel.currentUser.accentColor : palette.windowText
    font.pixelSize: Style.unifiedSearchResultTitleFontSize
    topPadding: Style.unifiedSearchResultSectionItemVerticalPadding
    bottomPadding: Style.unifiedSearchResultSectionItemVerticalPadding
    leftPadding: Style.unifiedSearchResultSectionItemLeftPadding

    Accessible.role: Accessible.Separator
    Accessible.name: qsTr("Search results section %1").arg(section)
}
