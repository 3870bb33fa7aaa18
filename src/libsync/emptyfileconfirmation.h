// SPDX-License-Identifier: GPL-2.0-or-later
// Tells a file emptied for good from one caught between a writer's truncation and its next
// write: a file that discovery saw empty while the copy last synced held data is looked at again
// a moment later, and goes up empty only if it is still empty and untouched then. The upload job
// that asks is its parent; it reports once.
#pragma once

#include "filestamp.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>

namespace SKV {

class SyncFileItem;
class SyncJournalDb;

class EmptyFileConfirmation : public QObject
{
    Q_OBJECT

public:
    // Whether the upload of item must be confirmed first: discovery saw the file empty and the
    // journal's record of it is not (a journal that cannot be read is taken as not empty).
    static bool isNeeded(SyncJournalDb *journal, const SyncFileItem &item);

    EmptyFileConfirmation(const QString &path, QObject *parent);

    // Takes the file's stamp now and looks at the file again once the delay has passed.
    void start();

    // Tests only: the wait, and a hook called when it begins with the file's path.
    static void setDelayForTests(std::chrono::milliseconds delay);
    static void setWaitHookForTests(std::function<void(const QString &path)> hook);

Q_SIGNALS:
    // Still empty and untouched: it goes up empty.
    void confirmed();
    // Written or gone meanwhile: not sent in this run.
    void changed();

private:
    QString _path;
    FileStamp _stamp;
};

} // namespace SKV
