// SPDX-License-Identifier: GPL-2.0-or-later
#include "editlocallymanager.h"

#include <QLoggingCategory>

namespace SKV {

Q_LOGGING_CATEGORY(lcEditLocallyManager, "corvane.gui.editlocallymanager", QtInfoMsg)

EditLocallyManager *EditLocallyManager::instance()
{
    static EditLocallyManager manager;
    return &manager;
}

void EditLocallyManager::editLocally(const QUrl &url)
{
    // The link carries a token: log the address without its path and query.
    qCInfo(lcEditLocallyManager) << "editLocally for" << url.host() << ": local editing is not built yet";
}

} // namespace SKV
