// SPDX-License-Identifier: GPL-2.0-or-later
#include "openfilesscan.h"

#include <QtConcurrent>

namespace SKV {

// Answers whether a file is open for writing from one scan run on a worker thread; the first ask()
// starts it, and later ones wait for it or read its result.
OpenFilesScan::OpenFilesScan(const QStringList &files, Scanner scanner, QObject *parent)
    : QObject(parent)
    , _files(files)
    , _scanner(std::move(scanner))
{
}

void OpenFilesScan::ask(const QString &file, QObject *context, const std::function<void(bool)> &answer)
{
    if (!_files.contains(file)) {
        auto *single = new OpenFilesScan({file}, _scanner, this);
        single->ask(file, context, [single, answer](bool open) {
            single->deleteLater();
            answer(open);
        });
        return;
    }
    // A watcher that was given no future also counts as finished, so _started has to be tested
    // with it; result() would otherwise have nothing to return.
    if (_started && _watcher.isFinished()) {
        answer(_watcher.result().contains(file));
        return;
    }
    connect(&_watcher, &QFutureWatcher<QSet<QString>>::finished, context,
            [this, file, answer] { answer(_watcher.result().contains(file)); });
    startScan();
}

void OpenFilesScan::startScan()
{
    if (std::exchange(_started, true))
        return;
    _watcher.setFuture(QtConcurrent::run([scanner = _scanner, files = _files] { return scanner(files); }));
}

} // namespace SKV
