// SPDX-License-Identifier: GPL-2.0-or-later
#include "filenamecheck.h"

#include "utility.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QRegularExpression>

namespace SKV {

namespace {

    // Judges a new file name while it is typed, looks after the buttons of the dialogs that ask
    // for it, and works out where the file lies in its sync folder and on the server.
    // FilenameCheck::of gathers the refused characters, the message about blanks and the verdict
    // in one value, without touching a dialog. The button helpers work on whatever button box they
    // are given, and the path helpers are plain string work.
    const QChar illegalCharacters[] = {QLatin1Char('\\'), QLatin1Char('/'), QLatin1Char(':'), QLatin1Char('?'),
                                       QLatin1Char('*'),  QLatin1Char('"'), QLatin1Char('<'), QLatin1Char('>'),
                                       QLatin1Char('|')};

    QString tr(const char *text)
    {
        // The texts are looked up in this one translation context, whichever dialog shows them.
        return QCoreApplication::translate("SKV::InvalidFilenameDialog", text);
    }

    QString blanksErrorOf(const QString &name)
    {
        const QChar blank(0x20);
        const bool leading = name.startsWith(blank);
        const bool trailing = name.endsWith(blank);
        if (leading && trailing)
            return tr("Filename contains leading and trailing spaces.");
        if (leading)
            return tr("Filename contains leading spaces.");
        if (trailing)
            return tr("Filename contains trailing spaces.");
        return QString();
    }

} // namespace

QVector<QChar> getIllegalCharsFromString(const QString &text)
{
    QVector<QChar> found;
    for (const QChar c : text) {
        if (std::find(std::begin(illegalCharacters), std::end(illegalCharacters), c) != std::end(illegalCharacters))
            found.append(c);
    }
    return found;
}

QString illegalCharacterListToString(const QVector<QChar> &illegalCharacters)
{
    QString unique;
    for (const QChar c : illegalCharacters) {
        if (!unique.contains(c))
            unique.append(c);
    }
    QStringList parts;
    for (const QChar c : unique)
        parts.append(QString(c));
    return parts.join(QLatin1Char(' '));
}

FilenameCheck FilenameCheck::of(const QString &newName, const QString &currentName)
{
    FilenameCheck check;
    const QVector<QChar> illegal = getIllegalCharsFromString(newName);
    // The dot is refused by its position, not by the character list: "a.txt" passes, "a." does
    // not.
    const bool hasIllegal = !illegal.isEmpty() || newName.endsWith(QLatin1Char('.'));
    if (hasIllegal)
        check.illegalCharactersError = tr("Filename contains illegal characters: %1").arg(illegalCharacterListToString(illegal));
    check.blanksError = blanksErrorOf(newName);
    // Blanks at the ends produce a message but leave the name valid: " a.txt" is allowed, while a
    // name of blanks only is refused because nothing is left after trimming.
    check.valid = newName != currentName && !hasIllegal && !newName.trimmed().isEmpty();
    return check;
}

void prepareRenameButton(QDialogButtonBox *box)
{
    QPushButton *ok = box->button(QDialogButtonBox::Ok);
    ok->setText(tr("Rename file"));
    ok->setEnabled(false);
}

void removeNoRoleButtons(QDialogButtonBox *box)
{
    // The loop runs over its own list, because taking a button out changes the box's.
    const QList<QAbstractButton *> buttons = box->buttons();
    for (QAbstractButton *button : buttons) {
        if (box->buttonRole(button) == QDialogButtonBox::NoRole) {
            box->removeButton(button);
            // removeButton only detaches the button, so it still has to be deleted, and later, in
            // case its own signal led here.
            button->deleteLater();
        }
    }
}

QPushButton *resetUseInvalidNameButton(QDialogButtonBox *box, bool offer)
{
    // The old button goes first, so repeated calls leave one such button at most.
    removeNoRoleButtons(box);
    if (!offer || Utility::isWindows())
        return nullptr;
    return box->addButton(tr("Use invalid name"), QDialogButtonBox::NoRole);
}

FolderRelativePath FolderRelativePath::of(const QString &filePath, const QString &syncFolderPath)
{
    const QFileInfo info(filePath);
    // For "/sync/a/b.txt" in "/sync" this gives "a", then the folder "a/" and the name "a/b.txt";
    // a file at the top gives ".", which becomes an empty folder.
    QString folder = QDir(syncFolderPath).relativeFilePath(info.path());
    if (folder == QLatin1String("."))
        folder.clear();
    else
        folder.append(QLatin1Char('/'));
    return {folder, folder + info.fileName()};
}

QString serverPathOf(const QString &remotePath, const QString &relativeName)
{
    QString path = remotePath + QLatin1Char('/') + relativeName;
    // A remote path of "/" joined with "a/b.txt" first reads "//a/b.txt" and ends as "/a/b.txt".
    static const QRegularExpression repeatedSlashes(QStringLiteral("/{2,}"));
    return path.replace(repeatedSlashes, QStringLiteral("/"));
}

} // namespace SKV
