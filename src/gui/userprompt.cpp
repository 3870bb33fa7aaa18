// SPDX-License-Identifier: GPL-2.0-or-later
#include "userprompt.h"
#include "desktopsession.h"

#include <QAbstractButton>
#include <QDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPointer>
#include <QTextDocumentFragment>
#include <QTimer>

namespace SKV {

// Turns a Message into an answer index, either by showing a Qt box or by logging the text and
// taking the preset answer. The convenience calls build a Message and pass it to the virtual ask,
// so an implementation only has to supply ask and textInput. instance() picks the implementation
// on each call, with a prompt given to setInstance taking precedence. Answers are positions in
// Message::buttons, and -1 means that no button was chosen.
Q_LOGGING_CATEGORY(lcUserPrompt, "corvane.gui.userprompt", QtInfoMsg)

namespace {

// Not owned: whoever sets a prompt must reset it to nullptr before destroying it.
UserPrompt *currentPrompt = nullptr;

QMessageBox::Icon iconOf(UserPrompt::Kind kind)
{
    switch (kind) {
    case UserPrompt::Kind::Question:
        return QMessageBox::Question;
    case UserPrompt::Kind::Warning:
        return QMessageBox::Warning;
    case UserPrompt::Kind::Critical:
        return QMessageBox::Critical;
    case UserPrompt::Kind::Information:
        break;
    }
    return QMessageBox::Information;
}

// Retry and Abort both become ActionRole, which QMessageBox does not accept as an escape button. A
// box with just these two therefore ignores Esc, while in a Yes/No box Esc counts as No.
QMessageBox::ButtonRole roleOf(UserPrompt::Role role)
{
    switch (role) {
    case UserPrompt::Role::Accept:
        return QMessageBox::AcceptRole;
    case UserPrompt::Role::Reject:
        return QMessageBox::RejectRole;
    case UserPrompt::Role::Destructive:
        return QMessageBox::DestructiveRole;
    case UserPrompt::Role::Yes:
        return QMessageBox::YesRole;
    case UserPrompt::Role::No:
        return QMessageBox::NoRole;
    case UserPrompt::Role::Retry:
    case UserPrompt::Role::Abort:
        break;
    }
    return QMessageBox::ActionRole;
}

// Leaves buttons empty and safeAnswer at 0, which stands for a single Ok; callers that need a
// choice fill in both afterwards.
UserPrompt::Message simpleMessage(const QString &name, UserPrompt::Kind kind, const QString &title,
                                  const QString &text)
{
    UserPrompt::Message message;
    message.name = name;
    message.kind = kind;
    message.title = title;
    message.text = text;
    return message;
}

} // namespace

UserPrompt::~UserPrompt() = default;

void UserPrompt::information(const QString &name, const QString &title, const QString &text)
{
    ask(simpleMessage(name, Kind::Information, title, text));
}

void UserPrompt::warning(const QString &name, const QString &title, const QString &text)
{
    ask(simpleMessage(name, Kind::Warning, title, text));
}

void UserPrompt::critical(const QString &name, const QString &title, const QString &text)
{
    ask(simpleMessage(name, Kind::Critical, title, text));
}

bool UserPrompt::question(const QString &name, const QString &title, const QString &text, bool safeAnswer)
{
    Message message = simpleMessage(name, Kind::Question, title, text);
    // The order matters: index 0 is Yes in safeAnswer and in the final comparison. A safeAnswer of
    // false becomes index 1, and a result of -1 also yields false.
    message.buttons = {{QMessageBox::tr("Yes"), Role::Yes}, {QMessageBox::tr("No"), Role::No}};
    message.safeAnswer = safeAnswer ? 0 : 1;
    return ask(message) == 0;
}

bool UserPrompt::retryAbort(const QString &name, const QString &title, const QString &text)
{
    Message message = simpleMessage(name, Kind::Warning, title, text);
    message.buttons = {{QMessageBox::tr("Retry"), Role::Retry}, {QMessageBox::tr("Abort"), Role::Abort}};
    // Index 1 is Abort, so a run without a display does not keep retrying.
    message.safeAnswer = 1;
    return ask(message) == 0;
}

// The default for prompts whose ask does not wait for a user. The message is copied into the
// callback because the caller's object may be gone by then; the prompt itself is captured by
// pointer and must still exist. The timer drops the callback if context is destroyed first.
void UserPrompt::open(const Message &message, QObject *context, Answer answer)
{
    QTimer::singleShot(0, context, [this, message, answer = std::move(answer)] { answer(ask(message)); });
}

int UserPrompt::execDialog(QDialog &dialog, const QString &name)
{
    Q_UNUSED(name)
    return dialog.exec();
}

QString UserPrompt::existingDirectory(const QString &name, const QString &caption, const QString &startFolder)
{
    Q_UNUSED(name)
    return QFileDialog::getExistingDirectory(nullptr, caption, startFolder, QFileDialog::ShowDirsOnly);
}

QString UserPrompt::saveFileName(const QString &name, const QString &caption, const QString &filter,
                                 const QString &startPath)
{
    Q_UNUSED(name)
    const QFileDialog::Options options = filter.isEmpty() ? QFileDialog::HideNameFilterDetails : QFileDialog::Options();
    return QFileDialog::getSaveFileName(nullptr, caption, startPath, filter, nullptr, options);
}

UserPrompt *UserPrompt::instance()
{
    if (currentPrompt)
        return currentPrompt;
    // Both objects are built on the first call that gets here, whichever is returned. Their
    // addresses stay valid until program exit, so callers may keep the pointer unless a prompt is
    // set or the headless state changes.
    static QtUserPrompt qtPrompt;
    static LoggingUserPrompt loggingPrompt;
    if (DesktopSession::isHeadless())
        return &loggingPrompt;
    return &qtPrompt;
}

void UserPrompt::setInstance(UserPrompt *prompt)
{
    currentPrompt = prompt;
}

void QtUserPrompt::setUpBox(QMessageBox &box, const Message &message)
{
    box.setIcon(iconOf(message.kind));
    box.setWindowTitle(message.title);
    box.setText(message.text);
    box.setInformativeText(message.informativeText);
    box.setObjectName(message.name);
    if (message.buttons.isEmpty())
        box.addButton(QMessageBox::Ok);
    // The buttons are added in message order, but the box arranges them by role and platform
    // style, so a position on screen is no answer index.
    for (const Button &button : message.buttons)
        box.addButton(button.text, roleOf(button.role));
    // Changing window flags hides a widget that is already visible, so this has to happen before
    // the box is shown.
    if (message.staysOnTop)
        box.setWindowFlags(box.windowFlags() | Qt::WindowStaysOnTopHint);
}

int QtUserPrompt::ask(const Message &message)
{
    QMessageBox box;
    setUpBox(box, message);
    return exec(box, message);
}

void QtUserPrompt::open(const Message &message, QObject *context, Answer answer)
{
    // A child window is kept above its parent, also when the parent is raised later.
    auto *box = new QMessageBox(message.window.data());
    setUpBox(*box, message);
    // The box owns itself from here on. Deletion on close is deferred to the event loop, so the
    // finished handler can still read the clicked button.
    box->setAttribute(Qt::WA_DeleteOnClose);
    // With context as receiver the answer is not called once context is destroyed; the connection
    // below then disposes of the box. If the parent window is destroyed first, the box goes with
    // it and no answer is delivered.
    QObject::connect(box, &QMessageBox::finished, context,
                     [box, message, answer = std::move(answer)] { answer(clickedIndex(*box, message)); });
    QObject::connect(context, &QObject::destroyed, box, &QObject::deleteLater);
    show(*box, message);
}

// QDialog::open returns at once and blocks input only to the parent window, unlike the exec used
// by ask.
void QtUserPrompt::show(QMessageBox &box, const Message &message)
{
    Q_UNUSED(message)
    box.open();
}

int QtUserPrompt::clickedIndex(const QMessageBox &box, const Message &message)
{
    if (message.buttons.isEmpty())
        return box.clickedButton() ? 0 : -1;
    // buttons() lists by role, not by adding order: find the clicked one by its text.
    if (!box.clickedButton())
        return -1;
    // Texts within one message must differ: of two buttons with the same text, the first index is
    // returned for both.
    for (int i = 0; i < message.buttons.size(); ++i) {
        if (message.buttons.at(i).text == box.clickedButton()->text())
            return i;
    }
    return -1;
}

int QtUserPrompt::exec(QMessageBox &box, const Message &message)
{
    // The return value of exec is ignored, since for custom buttons Qt defines it as opaque; the
    // clicked button tells the answer.
    box.exec();
    return clickedIndex(box, message);
}

std::optional<QString> QtUserPrompt::textInput(const TextRequest &request)
{
    QInputDialog dialog;
    dialog.setObjectName(request.name);
    dialog.setWindowTitle(request.title);
    dialog.setLabelText(request.label);
    dialog.setTextEchoMode(request.password ? QLineEdit::Password : QLineEdit::Normal);
    dialog.setTextValue(request.text);
    if (request.richTextLabel) {
        // QInputDialog has no accessor for its label, so it is looked up among the children, after
        // setLabelText has been called.
        if (auto *label = dialog.findChild<QLabel *>()) {
            label->setTextFormat(Qt::RichText);
            label->setOpenExternalLinks(true);
        }
    }
    if (exec(dialog, request) != QDialog::Accepted)
        return std::nullopt;
    // Accepting an empty field returns an empty string, which differs from nullopt for a cancelled
    // dialog.
    return dialog.textValue();
}

int QtUserPrompt::exec(QInputDialog &dialog, const TextRequest &)
{
    return dialog.exec();
}

// The text is reduced from HTML to plain text for the log only. For Yes/No with safeAnswer 1 the
// log shows the text of No and the result is 1. An index outside the list is logged as "none" and
// returned unchanged, so -1 reads as closed without a choice. Without buttons the result is 0,
// whatever safeAnswer holds.
int LoggingUserPrompt::ask(const Message &message)
{
    const QString plain = QTextDocumentFragment::fromHtml(message.text).toPlainText();
    const QString answer = message.buttons.isEmpty() ? QStringLiteral("Ok")
        : message.safeAnswer >= 0 && message.safeAnswer < message.buttons.size()
        ? message.buttons.at(message.safeAnswer).text
        : QStringLiteral("none");
    qCInfo(lcUserPrompt).noquote() << message.name << "-" << message.title << ":" << plain
                                   << "-> answered" << answer << "(no display)";
    return message.buttons.isEmpty() ? 0 : message.safeAnswer;
}

std::optional<QString> LoggingUserPrompt::textInput(const TextRequest &request)
{
    // The preset text of the request is left out of the log line.
    qCInfo(lcUserPrompt).noquote() << request.name << "-" << request.title << ":" << request.label
                                   << "-> cancelled (no display)";
    return std::nullopt;
}

int LoggingUserPrompt::execDialog(QDialog &dialog, const QString &name)
{
    qCInfo(lcUserPrompt).noquote() << name << "-" << dialog.windowTitle() << "-> closed (no display)";
    // 0 equals QDialog::Rejected, so callers take their cancel path.
    return 0;
}

QString LoggingUserPrompt::existingDirectory(const QString &name, const QString &caption, const QString &startFolder)
{
    Q_UNUSED(startFolder)
    qCInfo(lcUserPrompt).noquote() << name << "-" << caption << "-> cancelled (no display)";
    // An empty string is also what the Qt chooser returns on cancel, so callers need no separate
    // case.
    return QString();
}

QString LoggingUserPrompt::saveFileName(const QString &name, const QString &caption, const QString &filter,
                                        const QString &startPath)
{
    Q_UNUSED(filter)
    Q_UNUSED(startPath)
    qCInfo(lcUserPrompt).noquote() << name << "-" << caption << "-> cancelled (no display)";
    return QString();
}

} // namespace SKV
