// SPDX-License-Identifier: GPL-2.0-or-later
// Renders windows into screenshots/<name>.png in the build folder, for people to look at;
// a blank picture (one colour only) fails the test.
#pragma once

#include "userprompt.h"

#include <QImage>
#include <QString>
#include <QStringList>

class QWidget;
class QWindow;

namespace SKV {
namespace Test {

// Saves the image; false (with a test warning) when it is blank or cannot be written.
bool saveScreenshot(const QImage &image, const QString &name);
// Shows the widget offscreen, grabs it and saves it.
bool saveScreenshot(QWidget *widget, const QString &name);
// Grabs a shown window (QML windows too, with the software scene graph) and saves it.
bool saveScreenshot(QWindow *window, const QString &name);
// The path screenshots/<name>.png in the build folder.
QString screenshotPath(const QString &name);

// The Qt prompts, with each box rendered to screenshots/<box name>.png instead of waiting for a
// click; then the scripted button is pressed. Installs itself until destroyed.
class ScreenshotPrompt : public QtUserPrompt
{
public:
    ScreenshotPrompt();
    ~ScreenshotPrompt() override;

    void answer(const QString &buttonText) { _answer = buttonText; }
    // The text an input dialog is accepted with; null: it is cancelled.
    void answerText(const QString &text) { _textAnswer = text; }
    // Texts of the last box: its text, title and buttons.
    QStringList lastTexts() const { return _lastTexts; }
    bool lastSaved() const { return _lastSaved; }

    // Program dialogs are rendered to screenshots/<name>.png and rejected.
    int execDialog(QDialog &dialog, const QString &name) override;

protected:
    int exec(QMessageBox &box, const Message &message) override;
    int exec(QInputDialog &dialog, const TextRequest &request) override;
    // Renders the box, then presses the scripted button on the next turn of the event loop.
    void show(QMessageBox &box, const Message &message) override;

private:
    void record(QMessageBox &box, const Message &message);

    QString _answer;
    QString _textAnswer;
    QStringList _lastTexts;
    bool _lastSaved = false;
};

} // namespace Test
} // namespace SKV
