// SPDX-License-Identifier: GPL-2.0-or-later
// The one way the sync library asks the user for the end-to-end encryption passphrase. The
// real prompt is a modal input dialog; tests install scripted answers and the program may
// install its own. Installed prompts are not owned.
#pragma once

#include <QString>

namespace SKV {

class MnemonicDialog;

class PassphrasePrompt
{
public:
    virtual ~PassphrasePrompt();

    // The installed prompt, else the dialog prompt.
    static PassphrasePrompt *instance();
    // Null goes back to the dialog prompt.
    static void setInstance(PassphrasePrompt *prompt);

    // Asks with the previous attempt's text filled in and errorText saying why it failed
    // (empty on the first attempt); false when the user cancels.
    virtual bool ask(const QString &title, const QString &label, const QString &previousText, const QString &errorText,
                     QString *text) = 0;
};

// The modal mnemonic dialog; cancels at once where no dialog can be shown (no widget application,
// or a headless platform), so a headless run never blocks.
class DialogPassphrasePrompt : public PassphrasePrompt
{
public:
    bool ask(const QString &title, const QString &label, const QString &previousText, const QString &errorText,
             QString *text) override;

    // The dialog as ask() shows it; the caller owns it.
    static MnemonicDialog *createDialog(const QString &title, const QString &label, const QString &previousText,
                                        const QString &errorText);
};

} // namespace SKV
