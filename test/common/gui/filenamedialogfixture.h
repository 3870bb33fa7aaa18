// SPDX-License-Identifier: GPL-2.0-or-later
// For the file-name dialogs' tests: a sync folder with remote path "/Team" that holds "docs"
// locally and on the server, and the widgets of the dialogs' forms found by object name.
#pragma once

#include "folderfixture.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace SKV {
namespace Test {

struct TeamFolderFixture : FolderFixture
{
    Folder *folder = nullptr;

    TeamFolderFixture()
    {
        FolderDefinition def = definition();
        def.targetPath = QStringLiteral("/Team");
        folder = addFolder(def);
        tree().makePath(QStringLiteral("Team/docs"));
        QDir().mkpath(folder->path() + QStringLiteral("docs"));
    }

    FileTree &tree() { return *server.tree(QStringLiteral("alice")); }
    // The decoded request path of a path below alice's WebDAV root.
    QString davPath(const QString &path) const { return server.davPath(QStringLiteral("alice")) + path; }
};

inline QDialogButtonBox *buttonBox(QDialog &dialog)
{
    return dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
}

inline QPushButton *okButton(QDialog &dialog)
{
    return buttonBox(dialog)->button(QDialogButtonBox::Ok);
}

inline QLineEdit *nameField(QDialog &dialog)
{
    return dialog.findChild<QLineEdit *>(QStringLiteral("filenameLineEdit"));
}

inline QString labelText(QDialog &dialog, const char *name)
{
    return dialog.findChild<QLabel *>(QLatin1String(name))->text();
}

// The box's button with that text (mnemonic marks ignored); null when none.
inline QAbstractButton *buttonWithText(QDialog &dialog, const QString &text)
{
    const QList<QAbstractButton *> buttons = buttonBox(dialog)->buttons();
    for (QAbstractButton *button : buttons) {
        if (button->text().remove(QLatin1Char('&')) == text)
            return button;
    }
    return nullptr;
}

} // namespace Test
} // namespace SKV
