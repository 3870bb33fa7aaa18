// SPDX-License-Identifier: GPL-2.0-or-later
#include "entityexistsjob.h"

namespace SKV {

// Asks the server about a path without fetching its body; finished() emits the reply
// synchronously, then reports the job as done.
EntityExistsJob::EntityExistsJob(AccountPtr account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
}

void EntityExistsJob::start()
{
    sendRequest("HEAD", makeAccountUrl(path()));
    AbstractNetworkJob::start();
}

bool EntityExistsJob::finished()
{
    Q_EMIT exists(reply());
    return true;
}

} // namespace SKV
