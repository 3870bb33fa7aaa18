// SPDX-License-Identifier: GPL-2.0-or-later
#include "navigationpanehelper.h"

#include "configfile.h"
#include "folder.h"
#include "folderman.h"

#include <QDir>
#include <QLoggingCategory>
#include <QUuid>

namespace SKV {

// Keeps the folders' class ids in step with one on/off choice and gathers update requests in a
// single-shot timer. The constructor reads the choice from the configuration and applies it
// through the setter, which hands out ids before it schedules the update that reads them.
Q_LOGGING_CATEGORY(lcNavPane, "corvane.gui.folder.navigationpane", QtInfoMsg)

NavigationPaneHelper::NavigationPaneHelper(FolderMan *folderMan)
    : _folderMan(folderMan)
    , _updateCloudStorageRegistryTimer(Clock::instance()->createTimer(this))
{
    const bool show = ConfigFile().showInExplorerNavigationPane();
    _updateCloudStorageRegistryTimer->setSingleShot(true);
    connect(_updateCloudStorageRegistryTimer, &Timer::timeout, this, &NavigationPaneHelper::updateCloudStorageRegistry);

    // One full pass: every folder gets its id (or a null one) and the update is scheduled.
    _showInExplorerNavigationPane = !show;
    setShowInExplorerNavigationPane(show);
}

void NavigationPaneHelper::setShowInExplorerNavigationPane(bool show)
{
    // Setting the same value again keeps the existing ids, which would otherwise be replaced by
    // new random ones.
    if (_showInExplorerNavigationPane == show)
        return;
    _showInExplorerNavigationPane = show;
    for (Folder *folder : _folderMan->map())
        folder->setNavigationPaneClsid(show ? QUuid::createUuid() : QUuid());
    scheduleUpdateCloudStorageRegistry();
}

void NavigationPaneHelper::scheduleUpdateCloudStorageRegistry()
{
    // A running timer is not restarted, so requests at 0, 200 and 400 ms share one update at 500
    // ms.
    if (!_updateCloudStorageRegistryTimer->isActive())
        _updateCloudStorageRegistryTimer->start(updateDelay);
}

void NavigationPaneHelper::updateCloudStorageRegistry()
{
    // The choice may have been switched off while the timer was running.
    if (!_showInExplorerNavigationPane)
        return;
    for (Folder *folder : _folderMan->map()) {
        if (folder->navigationPaneClsid().isNull())
            continue;
        qCInfo(lcNavPane) << "Explorer Cloud storage provider: saving path" << QDir::toNativeSeparators(folder->cleanPath())
                          << "to CLSID" << folder->navigationPaneClsid().toString();
    }
}

} // namespace SKV
