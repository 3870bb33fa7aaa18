// SPDX-License-Identifier: GPL-2.0-or-later
// One DELETE, for a path below the account's WebDAV URL or for an absolute URL, optionally with
// the lock token of an encrypted parent folder and the ETag the item must still have.
// Releases itself after finishedSignal.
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
    // The server answers 412 instead of deleting an item whose ETag differs (a folder's changes
    // with anything below it).
    void setIfMatch(const QByteArray &etag) { _ifMatch = etag; }

private:
    QUrl _url;
    QByteArray _folderToken;
    QByteArray _ifMatch;
};

} // namespace SKV
