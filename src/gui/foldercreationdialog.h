// SPDX-License-Identifier: GPL-2.0-or-later
// Asks for the name of a new folder inside a local folder and creates it there. The account page
// opens it without blocking; it is usually set to delete itself when closed.
#pragma once

#include <QDialog>
#include <QLoggingCategory>

namespace SKV {

Q_DECLARE_LOGGING_CATEGORY(lcFolderCreationDialog)

namespace Ui {
class FolderCreationDialog;
}

class FolderCreationDialog : public QDialog
{
    Q_OBJECT
public:
    explicit FolderCreationDialog(const QString &destination, QWidget *parent = nullptr);
    ~FolderCreationDialog() override;

Q_SIGNALS:
    void folderCreated(const QString &fullFolderPath);

private Q_SLOTS:
    void accept() override;
    void slotNewFolderNameEditTextEdited();

private:
    void showError(const QString &text);

    Ui::FolderCreationDialog *_ui;
    QString _destination;
};

} // namespace SKV
