// SPDX-License-Identifier: GPL-2.0-or-later
// Which of the files a free-up is about to replace another program holds open for writing: one
// look through /proc for all of them, on a worker thread, started by the first dehydration that
// asks. The propagator owns one per run; a file it was not told of gets a look of its own.
#pragma once

#include <QFutureWatcher>
#include <QObject>
#include <QSet>
#include <QStringList>

#include <functional>

namespace SKV {

class OpenFilesScan : public QObject
{
    Q_OBJECT

public:
    // Blocking: of the given files, those open for writing somewhere.
    using Scanner = std::function<QSet<QString>(const QStringList &files)>;

    OpenFilesScan(const QStringList &files, Scanner scanner, QObject *parent = nullptr);

    // Calls answer on this thread, in context, with whether the file is open for writing.
    void ask(const QString &file, QObject *context, const std::function<void(bool openForWriting)> &answer);

private:
    void startScan();

    QStringList _files;
    Scanner _scanner;
    QFutureWatcher<QSet<QString>> _watcher;
    bool _started = false;
};

} // namespace SKV
