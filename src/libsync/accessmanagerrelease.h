// SPDX-License-Identifier: GPL-2.0-or-later
// Ends the life of the account's access managers. Each manager runs a network thread; one left
// to a deleteLater that no event loop runs any more (released after the application's loop has
// ended, as at the program's exit) would keep that thread running into the destruction of the
// application object. Managers go through the event loop as before, and those still waiting
// when the application goes are deleted before it does.
#pragma once

class QNetworkAccessManager;

namespace SKV {

class AccessManagerRelease
{
public:
    // The deleter of the account's shared managers.
    static void release(QNetworkAccessManager *manager);
    // Deletes the released managers that are still waiting; runs as the application goes.
    static void deletePending();
};

} // namespace SKV
