// SPDX-License-Identifier: GPL-2.0-or-later
// Takes the desktop's URL handler for web and file addresses while it lives and records what the
// program asks to open, so no browser or file manager ever starts from a test.
#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

namespace SKV::Test {

class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    UrlRecorder();
    ~UrlRecorder() override;

    QList<QUrl> opened;

public Q_SLOTS:
    void open(const QUrl &url) { opened.append(url); }
};

} // namespace SKV::Test
