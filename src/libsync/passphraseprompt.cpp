// SPDX-License-Identifier: GPL-2.0-or-later
#include "passphraseprompt.h"

#include "mnemonicdialog.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QScopedPointer>

namespace SKV {

// Chooses who asks the user for the passphrase and shows the dialog if nobody else was installed.
// instance() hands out the installed prompt or a built-in one, and the built-in ask() runs a modal
// dialog and copies its text out on acceptance.
Q_LOGGING_CATEGORY(lcPassphrasePrompt, "corvane.sync.passphraseprompt", QtInfoMsg)

namespace {
PassphrasePrompt *installedPrompt = nullptr;

bool canShowDialogs()
{
    // In a program without widgets the cast fails; creating a dialog there would abort the
    // process.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return false;
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}
} // namespace

PassphrasePrompt::~PassphrasePrompt() = default;

PassphrasePrompt *PassphrasePrompt::instance()
{
    // Built on the first call and kept until the program ends.
    static DialogPassphrasePrompt dialogPrompt;
    return installedPrompt ? installedPrompt : &dialogPrompt;
}

void PassphrasePrompt::setInstance(PassphrasePrompt *prompt)
{
    installedPrompt = prompt;
}

MnemonicDialog *DialogPassphrasePrompt::createDialog(const QString &title, const QString &label, const QString &previousText,
                                                     const QString &errorText)
{
    return new MnemonicDialog(title, label, previousText, errorText);
}

bool DialogPassphrasePrompt::ask(const QString &title, const QString &label, const QString &previousText, const QString &errorText,
                                 QString *text)
{
    if (!canShowDialogs()) {
        qCInfo(lcPassphrasePrompt) << "No passphrase prompt can be shown here; taken as cancelled";
        // *text is left as it was, just as when the user cancels.
        return false;
    }
    QScopedPointer<MnemonicDialog> dialog(createDialog(title, label, previousText, errorText));
    if (dialog->exec() != QDialog::Accepted)
        return false;
    *text = dialog->text();
    return true;
}

} // namespace SKV
