// SPDX-License-Identifier: GPL-2.0-or-later
// A label that shortens its text to its width with an ellipsis; the shortened form follows
// from the next resize after the text or the mode changed.
#pragma once

#include <QLabel>

namespace SKV {

class ElidedLabel : public QLabel
{
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget *parent = nullptr);
    explicit ElidedLabel(const QString &text, QWidget *parent = nullptr);
    ~ElidedLabel() override;

    void setText(const QString &text);
    const QString &text() const { return _text; }
    void setElideMode(Qt::TextElideMode elideMode);
    Qt::TextElideMode elideMode() const { return _elideMode; }

    // A text that is shortened does not hold its row as wide as the whole text.
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QString _text;
    Qt::TextElideMode _elideMode = Qt::ElideNone;
};

} // namespace SKV
