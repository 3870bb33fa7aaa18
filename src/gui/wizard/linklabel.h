// SPDX-License-Identifier: GPL-2.0-or-later
// A label that behaves like a link: link-coloured and underlined with a hand cursor, reports
// clicks, and opens its URL (when it has a valid one) in the desktop browser.
#pragma once

#include <QLabel>
#include <QUrl>

namespace SKV {

class LinkLabel : public QLabel
{
    Q_OBJECT
public:
    explicit LinkLabel(QWidget *parent = nullptr);

    void setUrl(const QUrl &url);

Q_SIGNALS:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QUrl _url;
};

} // namespace SKV
