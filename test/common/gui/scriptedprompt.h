// SPDX-License-Identifier: GPL-2.0-or-later
// Answers the program's prompts from a script and records every question asked. Installs
// itself as the process-wide prompt until destroyed.
#pragma once

#include "userprompt.h"

#include <QHash>
#include <QPointer>
#include <QStringList>

#include <functional>

namespace SKV {
namespace Test {

class ScriptedPrompt : public UserPrompt
{
public:
    ScriptedPrompt();
    ~ScriptedPrompt() override;

    // The button (by its text) to press for the prompt of that name; unscripted prompts are
    // closed without a button (-1) and text inputs cancelled.
    void answer(const QString &name, const QString &buttonText) { _answers.insert(name, buttonText); }
    void answerText(const QString &name, const QString &text) { _textAnswers.insert(name, text); }
    // The result code of the program's own dialog of that name; unscripted ones return 0.
    void answerDialog(const QString &name, int code) { _dialogAnswers.insert(name, code); }
    // The folder picked in the folder chooser of that name; unscripted choosers are cancelled.
    void answerDirectory(const QString &name, const QString &path) { _directoryAnswers.insert(name, path); }

    // The file name chosen in the save-file chooser of that name; unscripted choosers are cancelled.
    void answerSaveFile(const QString &name, const QString &path) { _saveFileAnswers.insert(name, path); }
    QString saveFileName(const QString &name, const QString &caption, const QString &filter,
                         const QString &startPath = QString()) override;
    QString lastSaveFileFilter() const { return _lastSaveFileFilter; }
    // Where the last save-file chooser opened.
    QString lastSaveFileStart() const { return _lastSaveFileStart; }

    // The action for the program dialog of that name. It runs from the event loop while the
    // dialog is open, again and again until it returns true; it ends the dialog (accept,
    // reject, a button click). Other events go on meanwhile, as under a real modal dialog.
    using DialogAction = std::function<bool(QDialog &)>;
    void answerDialog(const QString &name, DialogAction action) { _dialogActions.insert(name, std::move(action)); }

    int ask(const Message &message) override;
    // A scripted box is answered on the next turn of the event loop; an unscripted one stays
    // open until answerOpen() (or its context goes).
    void open(const Message &message, QObject *context, Answer answer) override;
    bool isOpen(const QString &name) const;
    // Presses the button of the open box of that name now; false when no such box is open.
    bool answerOpen(const QString &name, const QString &buttonText);
    std::optional<QString> textInput(const TextRequest &request) override;
    int execDialog(QDialog &dialog, const QString &name) override;
    QString existingDirectory(const QString &name, const QString &caption, const QString &startFolder) override;

    QStringList asked() const { return _asked; }
    Message lastMessage() const { return _last; }
    TextRequest lastTextRequest() const { return _lastText; }
    // Texts of the buttons the last dialog offered (those not hidden).
    QStringList lastDialogButtons() const { return _lastDialogButtons; }
    // Where the last folder chooser started.
    QString lastStartFolder() const { return _lastStartFolder; }

private:
    struct OpenBox
    {
        Message message;
        QPointer<QObject> context;
        Answer answer;
    };
    // The index of the button with that text; -1 when there is none.
    static int buttonIndex(const Message &message, const QString &buttonText);

    QHash<QString, OpenBox> _open;
    QHash<QString, QString> _answers;
    QHash<QString, QString> _textAnswers;
    QHash<QString, int> _dialogAnswers;
    QHash<QString, DialogAction> _dialogActions;
    QHash<QString, QString> _directoryAnswers;
    QHash<QString, QString> _saveFileAnswers;
    QString _lastSaveFileFilter;
    QString _lastSaveFileStart;
    QStringList _asked;
    Message _last;
    TextRequest _lastText;
    QStringList _lastDialogButtons;
    QString _lastStartFolder;
};

} // namespace Test
} // namespace SKV
