// SPDX-License-Identifier: GPL-2.0-or-later
#include "fileversionwidgets.h"

#include "utility.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLabel>
#include <QMimeDatabase>
#include <QToolButton>
#include <QUrl>

namespace SKV {

// Picks the icon for a file's type from the desktop theme, with Qt's built-in file image as the
// fallback, and fills a dialog's labels with the facts of one file version.
QIcon fileTypeIcon(const QString &path)
{
    const QString iconName = QMimeDatabase().mimeTypeForFile(path).iconName();
    if (QIcon::hasThemeIcon(iconName))
        return QIcon::fromTheme(iconName);
    return QIcon(QStringLiteral(":/qt-project.org/styles/commonstyle/images/file-128.png"));
}

void FileVersionWidgets::fill(const QString &path, const QString &linkText) const
{
    const QFileInfo info(path);
    // Only the name label may be missing; the other widgets are used unchecked and must be set
    // before the call.
    if (name)
        name->setText(info.fileName());
    mtime->setText(info.lastModified().toString(Qt::TextDate));
    size->setText(Utility::octetsToString(info.size()));
    // Address and text are both escaped because the label reads them as markup: "a&b" must arrive
    // as "a&amp;b".
    link->setText(QStringLiteral("<a href='%1'>%2</a>")
                      .arg(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded).toHtmlEscaped(), linkText.toHtmlEscaped()));
    button->setIcon(fileTypeIcon(path));
}

} // namespace SKV
