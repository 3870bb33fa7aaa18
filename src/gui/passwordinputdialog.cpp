// SPDX-License-Identifier: GPL-2.0-or-later
#include "passwordinputdialog.h"
#include "dialogbuttons.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace SKV {

// Builds a window-modal prompt that stacks a label, a masked line edit, an error line and the
// button row, and hands the typed text to the caller through password(). The widgets are children
// of the dialog and are deleted with it. The text can still be read after the dialog has closed,
// as long as the object lives.
PasswordInputDialog::PasswordInputDialog(const QString &description, const QString &error, QWidget *parent)
    : QDialog(parent)
    , _password(new QLineEdit(this))
{
    setWindowModality(Qt::WindowModal);
    setWindowTitle(tr("Password for share required"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    resize(276, 125);

    auto *layout = new QVBoxLayout(this);
    auto *label = new QLabel(tr("Please enter a password for your share:"), this);
    label->setObjectName(QStringLiteral("passwordLineEditLabel"));
    if (!description.isEmpty())
        label->setText(description);
    // An empty description leaves the default sentence in place, so the label is hidden only when
    // that text is empty itself.
    label->setVisible(!label->text().isEmpty());
    layout->addWidget(label);

    _password->setObjectName(QStringLiteral("passwordLineEdit"));
    _password->setEchoMode(QLineEdit::Password);
    layout->addWidget(_password);

    auto *errorLabel = new QLabel(error, this);
    errorLabel->setObjectName(QStringLiteral("labelErrorMessage"));
    // An error, not a hint: red and bold, with the warning icon's meaning in the text itself.
    errorLabel->setStyleSheet(QStringLiteral("color: #c00000; font-weight: bold;"));
    errorLabel->setWordWrap(true);
    errorLabel->setVisible(!error.isEmpty());
    layout->addWidget(errorLabel);

    layout->addWidget(okCancelButtons(this));
}

QString PasswordInputDialog::password() const
{
    return _password->text();
}

} // namespace SKV
