// SPDX-License-Identifier: GPL-2.0-or-later
// One DELETE, for a path below the account's WebDAV URL or for an absolute URL, optionally with
// the lock token of an encrypted parent folder. Releases itself after finishedSignal.
#pragma once

#include "simplefilejob.h"

namespace SKV {

class DeleteJob : public SimpleFileJob
{
    Q_OBJECT

public:
    explicit DeleteJob(AccountPtr account, const QString &path, QObject *parent = nullptr);
    explicit DeleteJob(AccountPtr account, const QUrl &url, QObject *parent = nullptr);

    void start() override;

    QByteArray folderToken() const { return _folderToken; }
    void setFolderToken(const QByteArray &folderToken) { _folderToken = folderToken; }

private:
    QUrl _url;
    QByteArray _folderToken;
};

} // namespace SKV
