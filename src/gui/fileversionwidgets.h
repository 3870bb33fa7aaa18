// SPDX-License-Identifier: GPL-2.0-or-later
// The labels and icon button that show one version of a file in the conflict and case-clash
// dialogs: name, modification time, size, a link to the file and its type's icon.
#pragma once

#include <QIcon>
#include <QString>

class QLabel;
class QToolButton;

namespace SKV {

struct FileVersionWidgets
{
    QLabel *name = nullptr; // optional
    QLabel *mtime = nullptr;
    QLabel *size = nullptr;
    QLabel *link = nullptr;
    QToolButton *button = nullptr;

    void fill(const QString &path, const QString &linkText) const;
};

// The icon theme's icon of the file's type; the generic file image when the theme has none.
QIcon fileTypeIcon(const QString &path);

} // namespace SKV
