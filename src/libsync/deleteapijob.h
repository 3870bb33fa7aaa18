// SPDX-License-Identifier: GPL-2.0-or-later
// An OCS-flagged DELETE of a path below the user's WebDAV files URL, reporting the HTTP
// status. Part of the library's interface; the job deletes itself after reporting.
#pragma once

#include "simplefilejob.h"

namespace SKV {

class DeleteApiJob : public SimpleFileJob
{
    Q_OBJECT

public:
    explicit DeleteApiJob(AccountPtr account, const QString &path, QObject *parent = nullptr);

    void start() override;

Q_SIGNALS:
    void result(int httpCode);

protected:
    bool finished() override;
};

} // namespace SKV
