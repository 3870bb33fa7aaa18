// SPDX-License-Identifier: GPL-2.0-or-later
// Intervals and limits of the program (application, accounts, folders), in one place so that
// tests refer to them by name.
#pragma once

#include <QtGlobal>

#include <chrono>

namespace SKV {
namespace GuiConstants {

using namespace std::chrono_literals;

// Application start-up and run.
constexpr auto connectionCheckInterval = 62000ms;
constexpr auto instanceMessageTimeout = 5000ms;
// A MSG_SHOWMAINDIALOG within this uptime is taken for a double start by the session.
constexpr auto showMainDialogMinimumUptime = 10000ms;
constexpr auto accountRestoreRetryPause = 5000ms;
constexpr auto trayWaitStep = 1000ms;
constexpr int trayWaitChecks = 30;
constexpr auto tryTrayAgainDelay = 10000ms;
// How long the end of the program waits for the server to revoke logins that are not kept.
constexpr auto quitRevocationWait = 5000ms;

// Account state and user info.
constexpr auto accountCheckInterval = 62000ms;
// Two ticks at most between checks, so a server that is back is found within about two minutes.
constexpr auto accountCheckMaxBackoff = 124000ms;
// A check starts a little after its tick and the next tick may come a little early: a tick this
// close to the spacing still counts.
constexpr auto accountCheckSlack = 3000ms;
constexpr auto reconnectDelayMinimum = 60000ms;
constexpr auto reconnectDelayRange = 240000ms;
constexpr auto userInfoInterval = 30000ms;

// Folders.
constexpr auto remotePollDefaultInterval = 30000ms;
constexpr auto folderTimeSchedulerInterval = 5000ms;
// A folder that keeps failing (or asking for another run) is tried again after a pause as long
// as it has been doing so, at least the first pause and at most the longest; a run the server
// did not answer is tried again after the second at most.
constexpr auto failedSyncFirstRetryDelay = 10000ms;
constexpr auto failedSyncRetryDelay = 60000ms;
constexpr auto failedSyncMaxRetryDelay = 300000ms;
constexpr auto folderSelfScheduleDelay = 2000ms;
constexpr auto syncFinishedDelay = 200ms;
constexpr auto watcherRepeatWindow = 999ms;
constexpr auto watcherSelfTestDelay = 5000ms;
constexpr auto lockWatcherInterval = 20000ms;
constexpr auto navigationPaneUpdateDelay = 500ms;

// File-manager socket.
constexpr auto socketUnregisterWriteWait = 1000ms;
// A request line longer than this drops its client; so do unsent answers beyond the second bound.
constexpr qint64 socketMaxLineBytes = 1024 * 1024;
constexpr qint64 socketMaxUnsentBytes = 16 * 1024 * 1024;
// All clients of the file-manager socket together.
constexpr qint64 socketMaxUnsentBytesTotal = 48 * 1024 * 1024;

} // namespace GuiConstants
} // namespace SKV
