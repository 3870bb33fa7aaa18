// SPDX-License-Identifier: GPL-2.0-or-later
#include "screenfit.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace SKV {

namespace {
QRect testArea;

// Every fitter, so that a new test area fits their windows again as a changed screen would.
QList<ScreenFit *> &fitters()
{
    static QList<ScreenFit *> list;
    return list;
}

QMargins frameMargins(const QRect &frame, const QRect &geometry)
{
    return QMargins(geometry.left() - frame.left(), geometry.top() - frame.top(), frame.right() - geometry.right(),
                    frame.bottom() - geometry.bottom());
}

QSize shrunkBy(const QSize &size, const QMargins &margins)
{
    return QSize(size.width() - margins.left() - margins.right(), size.height() - margins.top() - margins.bottom());
}

// Asks for the whole content's size, so that a window opens as large as before where the
// screen has room; the toolkit's scroll area asks for at most 36 by 24 lines.
class ContentSizedScrollArea : public QScrollArea
{
public:
    using QScrollArea::QScrollArea;

    QSize sizeHint() const override
    {
        if (!widget())
            return QScrollArea::sizeHint();
        const int frame = 2 * frameWidth();
        // Never below what the content needs, though a page may prefer less (a stack of pages
        // hints the largest preferred size, not the largest minimum).
        QSize hint = widget()->sizeHint().expandedTo(widget()->minimumSizeHint());
        // Wrapped texts are as tall as they need at that width, not as their one-line hint.
        if (widget()->hasHeightForWidth())
            hint.setHeight(qMax(hint.height(), widget()->heightForWidth(hint.width())));
        hint += QSize(frame, frame);
        // Content taller than the screen scrolls: room for the scroll bar beside it.
        const QRect area = ScreenFit::availableArea(screen());
        if (area.isValid() && hint.height() > area.height())
            hint.rwidth() += style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
        return hint;
    }
};
} // namespace

ScreenFit::ScreenFit(QObject *window)
    : QObject(window)
{
    window->installEventFilter(this);
    fitters().append(this);
    for (QScreen *screen : QGuiApplication::screens())
        watchScreen(screen);
    connect(qGuiApp, &QGuiApplication::screenAdded, this, &ScreenFit::watchScreen);
    // The window goes to another screen once this one is gone.
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, [this] { QTimer::singleShot(0, this, &ScreenFit::refit); });
}

ScreenFit::~ScreenFit()
{
    fitters().removeOne(this);
}

void ScreenFit::watchScreen(QScreen *screen)
{
    connect(screen, &QScreen::availableGeometryChanged, this, &ScreenFit::refit);
}

void ScreenFit::refit()
{
    if (auto *widget = qobject_cast<QWidget *>(parent())) {
        if (widget->isVisible())
            fit(widget);
    } else if (auto *window = qobject_cast<QWindow *>(parent())) {
        if (window->isVisible())
            fit(window);
    }
}

void ScreenFit::install(QWidget *window)
{
    new ScreenFit(window);
    if (window->isVisible())
        fit(window);
}

void ScreenFit::install(QWindow *window)
{
    new ScreenFit(window);
    if (window->isVisible())
        fit(window);
}

bool ScreenFit::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show) {
        // Once more after the show, when the window system has told the frame's size.
        if (auto *widget = qobject_cast<QWidget *>(watched)) {
            // Content in scroll areas no longer holds the window open: it opens at the size its
            // content asks for, as far as the screen allows.
            if (!_shownBefore)
                widget->resize(widget->size().expandedTo(widget->sizeHint()));
            _shownBefore = true;
            fit(widget);
            QTimer::singleShot(0, widget, [widget] { fit(widget); });
        } else if (auto *window = qobject_cast<QWindow *>(watched)) {
            fit(window);
            QTimer::singleShot(0, window, [window] { fit(window); });
        }
    }
    return QObject::eventFilter(watched, event);
}

QRect ScreenFit::fitted(const QRect &frame, const QRect &area)
{
    if (!area.isValid())
        return frame;
    QRect rect(frame.topLeft(), frame.size().boundedTo(area.size()));
    rect.moveLeft(qBound(area.left(), rect.left(), area.right() - rect.width() + 1));
    rect.moveTop(qBound(area.top(), rect.top(), area.bottom() - rect.height() + 1));
    return rect;
}

QRect ScreenFit::availableArea(const QScreen *screen)
{
    if (testArea.isValid())
        return testArea;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

void ScreenFit::setAvailableAreaForTests(const QRect &area)
{
    const bool shrinks = testArea.isValid() && area.isValid() && !area.contains(testArea);
    testArea = area;
    if (!shrinks)
        return;
    for (ScreenFit *fitter : fitters())
        fitter->refit();
}

void ScreenFit::fit(QWidget *window)
{
    const QRect frame = window->frameGeometry();
    const QRect target = fitted(frame, availableArea(window->screen()));
    if (target == frame)
        return;
    window->resize(shrunkBy(target.size(), frameMargins(frame, window->geometry())));
    window->move(target.topLeft());
}

void ScreenFit::fit(QWindow *window)
{
    const QRect frame = window->frameGeometry();
    const QRect area = availableArea(window->screen());
    const QRect target = fitted(frame, area);
    if (target == frame)
        return;
    const QSize size = shrunkBy(target.size(), frameMargins(frame, window->geometry()));
    // A QML window's own minimum must not hold it larger than the screen.
    window->setMinimumSize(window->minimumSize().boundedTo(size));
    window->resize(size);
    window->setFramePosition(target.topLeft());
}

QScrollArea *ScreenFit::scrollable(QWidget *content)
{
    auto *area = new ContentSizedScrollArea;
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    // Focus goes to the first control inside, as it did without the scroll area.
    area->setFocusPolicy(Qt::NoFocus);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    area->setWidget(content);
    // The content's own background shows through, as it did without the scroll area.
    area->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    return area;
}

QScrollArea *ScreenFit::scrollInPlace(QWidget *content)
{
    QWidget *parent = content->parentWidget();
    if (!parent || !parent->layout())
        return nullptr;
    auto *placeholder = new QWidget;
    delete parent->layout()->replaceWidget(content, placeholder);
    QScrollArea *area = scrollable(content);
    delete parent->layout()->replaceWidget(placeholder, area);
    delete placeholder;
    return area;
}

QScrollArea *ScreenFit::scrollContents(QWidget *widget)
{
    QLayout *contentLayout = widget->layout();
    if (!contentLayout)
        return nullptr;
    auto *content = new QWidget;
    // Taking over the layout moves the widgets it holds along with it.
    content->setLayout(contentLayout);
    QScrollArea *area = scrollable(content);
    auto *outer = new QVBoxLayout(widget);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(area);
    return area;
}

} // namespace SKV
