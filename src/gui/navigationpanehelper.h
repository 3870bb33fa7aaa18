// SPDX-License-Identifier: GPL-2.0-or-later
// The user's choice whether sync folders show in a file explorer's navigation pane: every
// folder gets a fresh class id while it is on and a null one while it is off, and an update runs
// shortly after a burst of changes. This platform has no registry to write; the update only logs.
// A member of the folder manager.
#pragma once

#include "clock.h"

#include <QObject>

#include <chrono>

namespace SKV {

class FolderMan;

class NavigationPaneHelper : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds updateDelay{500};

    explicit NavigationPaneHelper(FolderMan *folderMan);

    bool showInExplorerNavigationPane() const { return _showInExplorerNavigationPane; }
    void setShowInExplorerNavigationPane(bool show);
    void scheduleUpdateCloudStorageRegistry();

private Q_SLOTS:
    void updateCloudStorageRegistry();

private:
    FolderMan *_folderMan;
    bool _showInExplorerNavigationPane = false;
    Timer *_updateCloudStorageRegistryTimer;
};

} // namespace SKV
