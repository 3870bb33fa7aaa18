// SPDX-License-Identifier: GPL-2.0-or-later
#include "passphraseprompt.h"

#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QScopedPointer>

namespace SKV {

Q_LOGGING_CATEGORY(lcPassphrasePrompt, "corvane.sync.passphraseprompt", QtInfoMsg)

namespace {
PassphrasePrompt *installedPrompt = nullptr;

bool canShowDialogs()
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return false;
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}
} // namespace

PassphrasePrompt::~PassphrasePrompt() = default;

PassphrasePrompt *PassphrasePrompt::instance()
{
    static DialogPassphrasePrompt dialogPrompt;
    return installedPrompt ? installedPrompt : &dialogPrompt;
}

void PassphrasePrompt::setInstance(PassphrasePrompt *prompt)
{
    installedPrompt = prompt;
}

QInputDialog *DialogPassphrasePrompt::createDialog(const QString &title, const QString &label, const QString &previousText)
{
    auto dialog = new QInputDialog;
    dialog->setWindowTitle(title);
    dialog->setLabelText(label);
    dialog->setTextEchoMode(QLineEdit::Password);
    dialog->setTextValue(previousText);
    return dialog;
}

bool DialogPassphrasePrompt::ask(const QString &title, const QString &label, const QString &previousText, QString *text)
{
    if (!canShowDialogs()) {
        qCInfo(lcPassphrasePrompt) << "No passphrase prompt can be shown here; taken as cancelled";
        return false;
    }
    QScopedPointer<QInputDialog> dialog(createDialog(title, label, previousText));
    if (dialog->exec() != QDialog::Accepted)
        return false;
    *text = dialog->textValue();
    return true;
}

} // namespace SKV
