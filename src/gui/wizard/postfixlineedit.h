// SPDX-License-Identifier: GPL-2.0-or-later
// The server address field: a line edit that draws a fixed, greyed postfix after what the
// user types (for example a path the server always needs). The text never holds the postfix.
#pragma once

#include <QLineEdit>

namespace SKV {

class PostfixLineEdit : public QLineEdit
{
    Q_OBJECT
public:
    explicit PostfixLineEdit(QWidget *parent = nullptr);

    // Makes room on the right for the postfix so typed text never runs under it.
    void setPostfix(const QString &postfix);
    QString postfix() const { return _postfix; }
    // The typed text followed by the postfix.
    QString fullText() const;
    // Sets the text, cutting the postfix from its end when it is there (case-sensitive).
    void setFullText(const QString &text);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int postfixWidth() const;

    QString _postfix;
};

} // namespace SKV
