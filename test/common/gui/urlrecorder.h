// SPDX-License-Identifier: GPL-2.0-or-later
// Takes the desktop's URL handler for web and file addresses while it lives and records what the
// program asks to open, so no browser or file manager ever starts from a test.
#pragma once

#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QUrl>

namespace SKV::Test {

class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    UrlRecorder();
    ~UrlRecorder() override;

    // Read directly only while no other thread opens anything; openedUrls() is safe at any time.
    QList<QUrl> opened;
    QList<QUrl> openedUrls() const
    {
        QMutexLocker lock(&_mutex);
        return opened;
    }

public Q_SLOTS:
    // The desktop calls it on the thread that asked to open the URL.
    void open(const QUrl &url)
    {
        QMutexLocker lock(&_mutex);
        opened.append(url);
    }

private:
    mutable QMutex _mutex;
};

} // namespace SKV::Test
