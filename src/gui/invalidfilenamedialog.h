// SPDX-License-Identifier: GPL-2.0-or-later
// Lets the user rename one file that a sync run could not carry because of its name: on the
// server (after asking whether the user may rename it) or, when the server does not know the
// file, on the local disk. A name with leading or trailing blanks may also be kept as it is.
// The dialog writes nothing to the journal; the next sync run picks the new name up.
#pragma once

#include "accountfwd.h"
#include "filenamecheck.h"

#include <QDialog>
#include <QScopedPointer>
#include <QVariantMap>

class QNetworkReply;

namespace SKV {

namespace Ui {
    class InvalidFilenameDialog;
}

class Folder;

class InvalidFilenameDialog : public QDialog
{
    Q_OBJECT

public:
    enum class FileLocation {
        RemoteFile, // known to the server: its rename permission is asked first
        LocalFile, // a local file whose name the server refused
    };

    // filePath is the file's absolute local path inside the folder.
    InvalidFilenameDialog(AccountPtr account, Folder *folder, const QString &filePath, FileLocation fileLocation,
                          QWidget *parent = nullptr);
    ~InvalidFilenameDialog() override;

    void accept() override;

Q_SIGNALS:
    // The user keeps the name; filePath is the absolute local path given to the constructor.
    void acceptedInvalidName(const QString &filePath);

private Q_SLOTS:
    void useInvalidName();

private:
    void checkPermissions();
    void onPermissions(const QVariantMap &values, QNetworkReply *reply);
    void allowRenaming();
    bool processLeadingOrTrailingSpaces(const QString &name);
    void onFilenameLineEditTextChanged(const QString &text);
    void onDestinationChecked(QNetworkReply *reply);
    void onSourceChecked(QNetworkReply *reply, bool found);
    void renameOnServer();
    void renameLocally();
    void showError(const QString &error);
    QString currentName() const;

    QScopedPointer<Ui::InvalidFilenameDialog> _ui;
    AccountPtr _account;
    Folder *_folder;
    QString _filePath;
    FolderRelativePath _relative;
    QString _newRelativeName;
    FileLocation _fileLocation;
};

} // namespace SKV
