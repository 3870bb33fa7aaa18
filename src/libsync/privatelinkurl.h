// SPDX-License-Identifier: GPL-2.0-or-later
// Asks the server for a file's private link and calls back with it, or with a link built from
// the file id. Used by the file-manager integration's link commands.
#pragma once

#include "accountfwd.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>

namespace SKV {

// Calls targetFun exactly once, unless target is destroyed first; the answer may be empty
// when neither the server nor numericFileId give a link.
void fetchPrivateLinkUrl(const AccountPtr &account, const QString &remotePath, const QByteArray &numericFileId,
    QObject *target, const std::function<void(const QString &url)> &targetFun);

} // namespace SKV
