// SPDX-License-Identifier: GPL-2.0-or-later
// A menu as wide as its widest entry.
import QtQuick 2.15
import QtQuick.Controls 2.15

Menu {
    id: root

    width: {
        if (count === 0)
            return 0;
        let contentWidth = 0;
        let padding = 0;
        // Styles that keep room for check marks or arrows make an entry wider than its text.
        let entryWidth = 0;
        for (let i = 0; i < count; ++i) {
            const item = itemAt(i);
            if (!item)
                continue;
            contentWidth = Math.max(contentWidth, item.contentItem ? item.contentItem.implicitWidth : 0);
            padding = Math.max(padding, item.padding || 0);
            entryWidth = Math.max(entryWidth, item.implicitWidth);
        }
        return Math.max(contentWidth + 2 * padding, entryWidth) + leftPadding + rightPadding;
    }
}
