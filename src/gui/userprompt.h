// SPDX-License-Identifier: GPL-2.0-or-later
// Every question, warning and text prompt of the program goes through this seam: Qt dialogs
// on a desktop, a logger that takes the safe answer of each question when there is no display,
// and scripted answers in tests. No headless run ever blocks on a modal box.
#pragma once

#include <QPointer>
#include <QString>
#include <QVector>

#include <functional>
#include <optional>

class QDialog;
class QInputDialog;
class QMessageBox;
class QWidget;
class QObject;

namespace SKV {

class UserPrompt
{
public:
    enum class Kind { Question, Information, Warning, Critical };
    enum class Role { Accept, Reject, Destructive, Yes, No, Retry, Abort };

    struct Button
    {
        QString text;
        Role role;
    };

    struct Message
    {
        QString name; // stable name of the box, for scripts, logs and screenshots
        Kind kind = Kind::Information;
        QString title;
        QString text; // may be rich text
        QVector<Button> buttons; // none: a single Ok
        int safeAnswer = 0; // the button taken when nobody can answer
        bool staysOnTop = false;
        QString informativeText; // plain text below the text; empty: none
        // The window the box speaks of (open() only): the box stays above it and goes with it.
        QPointer<QWidget> window;
    };

    // Receives the index of the chosen button; -1 when the box was closed without one.
    using Answer = std::function<void(int)>;

    struct TextRequest
    {
        QString name;
        QString title;
        QString label;
        QString text; // preset value
        bool password = false;
        bool richTextLabel = false; // the label is rich text whose links open in the browser
    };

    virtual ~UserPrompt();

    // The index of the chosen button; -1 when the box was closed without one.
    virtual int ask(const Message &message) = 0;
    // Shows the box without waiting for it: the event loop goes on, and the answer comes from
    // it later, never from inside this call. Once context is gone the box closes unanswered.
    // Without a display the safe answer comes on the next turn of the event loop.
    virtual void open(const Message &message, QObject *context, Answer answer);
    // The entered text; empty when cancelled (always, without a display).
    virtual std::optional<QString> textInput(const TextRequest &request) = 0;
    // Runs one of the program's own dialogs modally; its result (QDialog::DialogCode). Without
    // a display the dialog is rejected unseen. name is the dialog's stable name for scripts.
    virtual int execDialog(QDialog &dialog, const QString &name);
    // An existing folder the user picked, starting in startFolder; empty when cancelled
    // (always, without a display).
    virtual QString existingDirectory(const QString &name, const QString &caption, const QString &startFolder);

    // A file name to save to, chosen in the save-file chooser opened on startPath; empty when
    // cancelled (always, without a display). filter as for QFileDialog, e.g. "Zip Archives (*.zip)".
    virtual QString saveFileName(const QString &name, const QString &caption, const QString &filter,
                                 const QString &startPath = QString());

    void information(const QString &name, const QString &title, const QString &text);
    void warning(const QString &name, const QString &title, const QString &text);
    void critical(const QString &name, const QString &title, const QString &text);
    // True for "yes"; without a display the answer is safeAnswer.
    bool question(const QString &name, const QString &title, const QString &text, bool safeAnswer);
    // True for "retry"; without a display the answer is abort.
    bool retryAbort(const QString &name, const QString &title, const QString &text);

    // Qt dialogs with a display, the logging prompt without one, unless a test set another.
    static UserPrompt *instance();
    // Not owned; nullptr restores the default.
    static void setInstance(UserPrompt *prompt);
};

// Modal Qt message boxes and input dialogs.
class QtUserPrompt : public UserPrompt
{
public:
    int ask(const Message &message) override;
    void open(const Message &message, QObject *context, Answer answer) override;
    std::optional<QString> textInput(const TextRequest &request) override;

    // The index in message.buttons of the box's clicked button; -1 when none was clicked.
    static int clickedIndex(const QMessageBox &box, const Message &message);

protected:
    // Run the built box or input dialog; tests render them here instead of waiting for a click.
    virtual int exec(QMessageBox &box, const Message &message);
    virtual int exec(QInputDialog &dialog, const TextRequest &request);
    // Shows a box that answers when it finishes; tests render and click it here.
    virtual void show(QMessageBox &box, const Message &message);

private:
    static void setUpBox(QMessageBox &box, const Message &message);
};

// No display: logs each box and takes its safe answer.
class LoggingUserPrompt : public UserPrompt
{
public:
    int ask(const Message &message) override;
    std::optional<QString> textInput(const TextRequest &request) override;
    // Not shown: the dialog counts as closed without a choice (0).
    int execDialog(QDialog &dialog, const QString &name) override;
    QString existingDirectory(const QString &name, const QString &caption, const QString &startFolder) override;

    QString saveFileName(const QString &name, const QString &caption, const QString &filter,
                         const QString &startPath = QString()) override;
};

} // namespace SKV
