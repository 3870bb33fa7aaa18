// SPDX-License-Identifier: GPL-2.0-or-later
// The modal dialog that asks for the mnemonic: the words are masked unless the user shows
// them with the toggle beside the field, and a failed attempt's reason stands above the field.
// Whoever shows it owns it.
#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;

namespace SKV {

class MnemonicDialog : public QDialog
{
    Q_OBJECT
public:
    // label is rich text; errorText is plain text and hidden when empty. The previous text is
    // filled in with the cursor at its end, so a typo can be mended without retyping.
    MnemonicDialog(const QString &title, const QString &label, const QString &previousText, const QString &errorText,
                   QWidget *parent = nullptr);

    QString text() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    QLabel *_label;
    QLabel *_errorLabel;
    QLineEdit *_edit;
    QCheckBox *_showToggle;
};

} // namespace SKV
