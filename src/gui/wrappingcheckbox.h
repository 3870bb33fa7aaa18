// SPDX-License-Identifier: GPL-2.0-or-later
// A check box whose text breaks between words where its row is too narrow for one line, as
// with a large font on a small screen, instead of holding its window wider than the screen.
// Owned by its parent widget, like any check box.
#pragma once

#include <QCheckBox>

namespace SKV {

class WrappingCheckBox : public QCheckBox
{
    Q_OBJECT

public:
    explicit WrappingCheckBox(QWidget *parent = nullptr);

    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &pos) const override;

private:
    // The room the indicator and its spacing take beside the text.
    int indicatorRoom() const;
    QRect textRect(int width) const;
};

} // namespace SKV
