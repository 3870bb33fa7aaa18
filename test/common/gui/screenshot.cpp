// SPDX-License-Identifier: GPL-2.0-or-later
#include "screenshot.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QInputDialog>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QTest>
#include <QWidget>
#include <QWindow>

namespace SKV {
namespace Test {

QString screenshotPath(const QString &name)
{
    return QStringLiteral(VANTORA_BINARY_DIR "/screenshots/") + name + QLatin1String(".png");
}

static bool isBlank(const QImage &image)
{
    // A null image has no pixel to compare with, so it counts as blank before pixel(0, 0) is read.
    if (image.isNull())
        return true;
    const QRgb first = image.pixel(0, 0);
    // Stops at the first pixel that differs, so only a blank picture is scanned to its end.
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != first)
                return false;
        }
    }
    return true;
}

bool saveScreenshot(const QImage &image, const QString &name)
{
    if (isBlank(image)) {
        qWarning("Screenshot %s is blank", qPrintable(name));
        return false;
    }
    QDir().mkpath(QStringLiteral(VANTORA_BINARY_DIR "/screenshots"));
    if (!image.save(screenshotPath(name))) {
        qWarning("Screenshot %s could not be written", qPrintable(name));
        return false;
    }
    return true;
}

bool saveScreenshot(QWidget *widget, const QString &name)
{
    widget->show();
    // A window that is not exposed only gives a warning; the blank check on the grabbed picture
    // decides the result.
    if (!QTest::qWaitForWindowExposed(widget))
        qWarning("Window of %s was not exposed", qPrintable(name));
    // Lets pending layout and paint events run before the grab.
    QApplication::processEvents();
    return saveScreenshot(widget->grab().toImage(), name);
}

bool saveScreenshot(QWindow *window, const QString &name)
{
    if (!QTest::qWaitForWindowExposed(window))
        qWarning("Window of %s was not exposed", qPrintable(name));
    QApplication::processEvents();
    // The offscreen platform keeps a software-rendered frame in the window's backing store, which
    // the screen grab reads; a QML window's own grab returns nothing there.
    return saveScreenshot(window->screen()->grabWindow(window->winId()).toImage(), name);
}

ScreenshotPrompt::ScreenshotPrompt()
{
    UserPrompt::setInstance(this);
}

ScreenshotPrompt::~ScreenshotPrompt()
{
    UserPrompt::setInstance(nullptr);
}

void ScreenshotPrompt::record(QMessageBox &box, const Message &message)
{
    // Text and title come first, then the buttons, so the button texts start at index 2.
    _lastTexts = QStringList{box.text(), box.windowTitle()};
    const QList<QAbstractButton *> buttons = box.buttons();
    for (QAbstractButton *button : buttons)
        _lastTexts.append(button->text());
    _lastSaved = saveScreenshot(&box, message.name);
}

void ScreenshotPrompt::show(QMessageBox &box, const Message &message)
{
    record(box, message);
    // The button belongs to the box and may be deleted before the timer fires; the guarded pointer
    // then reads as null and the box is rejected.
    QPointer<QAbstractButton> chosen;
    const QList<QAbstractButton *> buttons = box.buttons();
    for (QAbstractButton *button : buttons) {
        if (button->text() == _answer)
            chosen = button;
    }
    // With the box as context the call is dropped if the box is destroyed first, so the reference
    // to it stays valid.
    QTimer::singleShot(0, &box, [&box, chosen] {
        if (chosen)
            chosen->click();
        else
            box.reject();
    });
}

int ScreenshotPrompt::exec(QMessageBox &box, const Message &message)
{
    record(box, message);
    box.hide();
    // The result is an index into message.buttons: with "Keep" and "Delete", the answer "Delete"
    // gives 1. Without a match it is -1, and a message that lists no buttons gives 0.
    for (int i = 0; i < message.buttons.size(); ++i) {
        if (message.buttons.at(i).text == _answer)
            return i;
    }
    return message.buttons.isEmpty() ? 0 : -1;
}

int ScreenshotPrompt::execDialog(QDialog &dialog, const QString &name)
{
    // The dialog is shown for the picture but its own event loop never runs, so the title is the
    // only text recorded.
    _lastTexts = QStringList{dialog.windowTitle()};
    _lastSaved = saveScreenshot(&dialog, name);
    dialog.hide();
    return QDialog::Rejected;
}

int ScreenshotPrompt::exec(QInputDialog &dialog, const TextRequest &request)
{
    _lastTexts = QStringList{dialog.labelText(), dialog.windowTitle(), dialog.textValue()};
    // Taken before the answer is filled in, so the picture and lastTexts() show the text the
    // dialog opened with.
    _lastSaved = saveScreenshot(&dialog, request.name);
    dialog.hide();
    // Only a null answer cancels; an empty but non-null one is accepted as empty text.
    if (_textAnswer.isNull())
        return QDialog::Rejected;
    dialog.setTextValue(_textAnswer);
    return QDialog::Accepted;
}

} // namespace Test
} // namespace SKV
