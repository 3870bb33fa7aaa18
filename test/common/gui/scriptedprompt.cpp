// SPDX-License-Identifier: GPL-2.0-or-later
#include "scriptedprompt.h"

#include <QAbstractButton>
#include <QDeadlineTimer>
#include <QDialog>
#include <QEventLoop>
#include <QTimer>

namespace SKV {
namespace Test {

ScriptedPrompt::ScriptedPrompt()
{
    UserPrompt::setInstance(this);
}

ScriptedPrompt::~ScriptedPrompt()
{
    UserPrompt::setInstance(nullptr);
}

int ScriptedPrompt::buttonIndex(const Message &message, const QString &buttonText)
{
    // A message without buttons has nothing to match, so any scripted answer gives 0.
    if (message.buttons.isEmpty())
        return 0;
    for (int i = 0; i < message.buttons.size(); ++i) {
        if (message.buttons.at(i).text == buttonText)
            return i;
    }
    return -1;
}

int ScriptedPrompt::ask(const Message &message)
{
    _asked.append(message.name);
    _last = message;
    const auto it = _answers.constFind(message.name);
    // Unscripted prompts return before buttonIndex(), so they give -1 even when the message has no
    // buttons.
    if (it == _answers.constEnd())
        return -1;
    return buttonIndex(message, *it);
}

void ScriptedPrompt::open(const Message &message, QObject *context, Answer answer)
{
    _asked.append(message.name);
    _last = message;
    // Boxes are kept by name, so opening a second one of the same name replaces the first.
    _open.insert(message.name, OpenBox{message, context, std::move(answer)});
    const auto it = _answers.constFind(message.name);
    if (it == _answers.constEnd())
        return;
    // Name and text are copied, so scripting another answer later does not change this one. If the
    // test calls answerOpen() first, the timer finds no box and does nothing.
    QTimer::singleShot(0, context, [this, name = message.name, buttonText = *it] { answerOpen(name, buttonText); });
}

bool ScriptedPrompt::isOpen(const QString &name) const
{
    const auto it = _open.constFind(name);
    // A box whose context was destroyed counts as closed, though its entry stays in the hash.
    return it != _open.constEnd() && it->context;
}

bool ScriptedPrompt::answerOpen(const QString &name, const QString &buttonText)
{
    if (!isOpen(name))
        return false;
    // Taken out before the callback runs, so the callback may open a box of the same name again.
    const OpenBox box = _open.take(name);
    box.answer(buttonIndex(box.message, buttonText));
    return true;
}

std::optional<QString> ScriptedPrompt::textInput(const TextRequest &request)
{
    _asked.append(request.name);
    _lastText = request;
    const auto it = _textAnswers.constFind(request.name);
    // No script means cancelled, which differs from a scripted empty text.
    if (it == _textAnswers.constEnd())
        return std::nullopt;
    return *it;
}

int ScriptedPrompt::execDialog(QDialog &dialog, const QString &name)
{
    _asked.append(name);
    _lastDialogButtons.clear();
    const QList<QAbstractButton *> buttons = dialog.findChildren<QAbstractButton *>();
    for (const QAbstractButton *button : buttons) {
        // isHidden() is true only for buttons hidden explicitly; isVisible() would be false for
        // every button of a dialog not yet shown.
        if (!button->isHidden())
            _lastDialogButtons.append(button->text());
    }
    const auto it = _dialogActions.constFind(name);
    // A scripted action takes precedence over a result code scripted for the same name.
    if (it == _dialogActions.constEnd())
        return _dialogAnswers.value(name, QDialog::Rejected);
    // A copy, so the action may change the script while it runs.
    const DialogAction action = *it;

    QEventLoop loop;
    QObject::connect(&dialog, &QDialog::finished, &loop, &QEventLoop::quit);
    QTimer step;
    step.setInterval(1);
    const QDeadlineTimer deadline(5000);
    // Tried about every millisecond; after five seconds the dialog is rejected, which emits
    // finished and ends the loop. Once the action returns true neither it nor the deadline is
    // checked again, so it must have ended the dialog or made sure that it ends.
    QObject::connect(&step, &QTimer::timeout, &loop, [&] {
        if (deadline.hasExpired())
            dialog.reject();
        else if (action(dialog))
            step.stop();
    });
    step.start();
    loop.exec();
    return dialog.result();
}

QString ScriptedPrompt::existingDirectory(const QString &name, const QString &caption, const QString &startFolder)
{
    Q_UNUSED(caption)
    _asked.append(name);
    _lastStartFolder = startFolder;
    // An unscripted name gives a null string, which stands for a cancelled chooser.
    return _directoryAnswers.value(name);
}

QString ScriptedPrompt::saveFileName(const QString &name, const QString &caption, const QString &filter,
                                     const QString &startPath)
{
    Q_UNUSED(caption)
    _asked.append(name);
    // Filter and start path are kept for the last call only, while _asked keeps every name in
    // order.
    _lastSaveFileFilter = filter;
    _lastSaveFileStart = startPath;
    return _saveFileAnswers.value(name);
}

} // namespace Test
} // namespace SKV
