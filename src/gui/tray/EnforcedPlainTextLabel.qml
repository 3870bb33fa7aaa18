// SPDX-License-Identifier: GPL-2.0-or-later
// A label that shows its text as plain text, whatever it is asked to: texts from the server are
// never read as markup.
import QtQuick 2.15
import QtQuick.Controls 2.15

Label {
    textFormat: Text.PlainText

    function enforcePlainText() {
        if (textFormat === Text.PlainText)
            return;
        console.warn("WARNING: this label was set to a non-plain text format. Resetting to plain text.");
        textFormat = Text.PlainText;
    }

    onTextFormatChanged: enforcePlainText()
    Component.onCompleted: enforcePlainText()
}
