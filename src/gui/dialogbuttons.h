// SPDX-License-Identifier: GPL-2.0-or-later
// The OK and Cancel row of the small dialogs, wired to accept and reject.
#pragma once

#include <QDialog>
#include <QDialogButtonBox>

namespace SKV {

inline QDialogButtonBox *okCancelButtons(QDialog *dialog)
{
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

} // namespace SKV
