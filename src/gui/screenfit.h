// SPDX-License-Identifier: GPL-2.0-or-later
// Keeps a window inside the available area of its screen (the screen less its panels): when it
// is shown it is made no larger than that area and moved into it. Content that cannot shrink
// goes into a scroll area (scrollable, scrollInPlace, scrollContents). A screen whose area shrinks
// while the window is open takes the window with it. The fitter is a child of its window.
#pragma once

#include <QObject>
#include <QRect>

class QScreen;
class QScrollArea;
class QWidget;
class QWindow;

namespace SKV {

class ScreenFit : public QObject
{
    Q_OBJECT

public:
    // Fits the window each time it is shown; a window already shown is fitted at once.
    static void install(QWidget *window);
    static void install(QWindow *window);

    static void fit(QWidget *window);
    static void fit(QWindow *window);

    // The frame rectangle shrunk to the area where it is larger, then moved into it.
    static QRect fitted(const QRect &frame, const QRect &area);

    // The screen's available area; an area set for tests stands for every screen's.
    static QRect availableArea(const QScreen *screen);
    static void setAvailableAreaForTests(const QRect &area);

    // A frameless scroll area holding the content, which keeps its width where it can.
    static QScrollArea *scrollable(QWidget *content);
    // Puts the widget, where it stands in its parent's layout, into a scroll area.
    static QScrollArea *scrollInPlace(QWidget *content);
    // Moves the widget's layout into a scroll area that fills the widget.
    static QScrollArea *scrollContents(QWidget *widget);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit ScreenFit(QObject *window);
    ~ScreenFit() override;

    void watchScreen(QScreen *screen);
    // Fits the window again where it is shown.
    void refit();

    bool _shownBefore = false;
};

} // namespace SKV
