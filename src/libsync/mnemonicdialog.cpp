// SPDX-License-Identifier: GPL-2.0-or-later
#include "mnemonicdialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace SKV {

// Builds a dialog with a rich-text prompt, an error line and a masked field, and hands back what
// was typed. The constructor ties the toggle to the field's echo mode and the buttons to accept
// and reject. text() reads the field as it stands, also after a cancel, so the dialog's result
// code has to tell whether the words are meant to be used. showEvent() sets focus and cursor
// whenever the dialog is shown.
MnemonicDialog::MnemonicDialog(const QString &title, const QString &label, const QString &previousText, const QString &errorText,
                               QWidget *parent)
    : QDialog(parent)
    , _label(new QLabel(label))
    , _errorLabel(new QLabel(errorText))
    , _edit(new QLineEdit(previousText))
    , _showToggle(new QCheckBox(tr("Show mnemonic")))
{
    setWindowTitle(title);

    _label->setTextFormat(Qt::RichText);
    _label->setWordWrap(true);
    _label->setBuddy(_edit);

    // Typed words are the user's own text: never read as markup.
    _errorLabel->setObjectName(QStringLiteral("errorLabel"));
    _errorLabel->setTextFormat(Qt::PlainText);
    _errorLabel->setWordWrap(true);
    _errorLabel->setStyleSheet(QStringLiteral("color: #c62828;"));
    _errorLabel->setVisible(!errorText.isEmpty());

    _edit->setObjectName(QStringLiteral("mnemonicEdit"));
    _edit->setEchoMode(QLineEdit::Password);
    _edit->setMinimumWidth(_edit->fontMetrics().averageCharWidth() * 60);

    _showToggle->setObjectName(QStringLiteral("showMnemonic"));
    connect(_showToggle, &QCheckBox::toggled, this,
            [this](bool shown) { _edit->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password); });

    auto *field = new QHBoxLayout;
    field->addWidget(_edit, 1);
    field->addWidget(_showToggle);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // A layout installed on the dialog makes it the parent of the widgets added, so those created
    // above without a parent are deleted with it.
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(_label);
    layout->addWidget(_errorLabel);
    layout->addLayout(field);
    layout->addWidget(buttons);
}

void MnemonicDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    _edit->setFocus(Qt::OtherFocusReason);
    // Showing the dialog hands the field its focus as if by Tab, which selects the whole
    // text; the words stay as they are once that is done.
    QTimer::singleShot(0, _edit, [edit = _edit] {
        // Runs from the event loop, after the focus change has selected the text. The field is the
        // timer's context, so nothing runs if it is destroyed first.
        edit->deselect();
        edit->end(false);
    });
}

QString MnemonicDialog::text() const
{
    return _edit->text();
}

} // namespace SKV
