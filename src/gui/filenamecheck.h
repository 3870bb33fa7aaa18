// SPDX-License-Identifier: GPL-2.0-or-later
// What the invalid-name and case-clash dialogs share: the checks of a new file name run while
// the user types (characters this system refuses, a trailing dot, leading or trailing blanks),
// the "Use invalid name" button and the paths of the file inside its sync folder.
#pragma once

#include <QString>
#include <QVector>

class QDialogButtonBox;
class QPushButton;

namespace SKV {

// The characters of text that a file name may not hold, in order, repeats kept.
QVector<QChar> getIllegalCharsFromString(const QString &text);
// The characters each once, in order of first occurrence, separated by one blank.
QString illegalCharacterListToString(const QVector<QChar> &illegalCharacters);

struct FilenameCheck
{
    bool valid = false; // changed, not blank, and nothing illegal
    QString illegalCharactersError; // empty unless the name holds illegal characters or ends with "."
    QString blanksError; // empty unless the name starts or ends with a blank

    static FilenameCheck of(const QString &newName, const QString &currentName);
};

// Labels OK "Rename file" and disables it until a name is allowed.
void prepareRenameButton(QDialogButtonBox *box);
// Takes any No-role button out of the box; adds "Use invalid name" (No role, so it rejects the
// dialog) when asked and returns it.
QPushButton *resetUseInvalidNameButton(QDialogButtonBox *box, bool offer);
// Removes every No-role button from the box.
void removeNoRoleButtons(QDialogButtonBox *box);

// A file's place inside its sync folder: its folder relative to the sync folder's local path
// with one trailing "/" (empty at the top), and that plus the file's name.
struct FolderRelativePath
{
    QString folder;
    QString name;

    static FolderRelativePath of(const QString &filePath, const QString &syncFolderPath);
};

// The folder's remote path and a folder-relative name joined with one "/", repeated slashes
// collapsed: a path relative to the WebDAV root.
QString serverPathOf(const QString &remotePath, const QString &relativeName);

} // namespace SKV
