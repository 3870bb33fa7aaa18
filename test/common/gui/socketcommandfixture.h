// SPDX-License-Identifier: GPL-2.0-or-later
// One sync folder of alice's files with a file-manager client on the folder manager's socket
// server, and journal records written straight into the folder's journal: a command or menu
// test is a few lines. Header only: the tests link the test server themselves.
#pragma once

#include "folderfixture.h"
#include "socketapi.h"
#include "socketclient.h"
#include "syncjournaldb.h"
#include "vfs.h"

#include <QTest>

#include <memory>

namespace SKV {
namespace Test {

struct SocketCommandFixture : FolderFixture
{
    Folder *folder = nullptr;
    std::unique_ptr<SocketClient> client;

    explicit SocketCommandFixture(Vfs::Mode mode = Vfs::Off)
    {
        FolderDefinition def = definition();
        def.virtualFilesMode = mode;
        folder = addFolder(def);
        client = std::make_unique<SocketClient>(api()->socketPath());
    }

    SocketApi *api() { return manager->socketApi(); }
    // The folder root as file managers name it: no trailing "/".
    QString root() const { return QDir::cleanPath(localPath()); }
    QString path(const QString &relative) const { return root() + QLatin1Char('/') + relative; }

    // Sends the line and waits until the server has handled it (a VERSION behind it is answered).
    bool request(const QString &line)
    {
        const int before = client->lines(QStringLiteral("VERSION:")).size();
        client->send(QString(line + QStringLiteral("\nVERSION:\n")).toUtf8());
        return QTest::qWaitFor([&] { return client->lines(QStringLiteral("VERSION:")).size() > before; }, 10000);
    }

    // What the server answered to the line.
    QStringList answer(const QString &line)
    {
        client->clear();
        if (!request(line))
            return { QStringLiteral("no answer") };
        QStringList lines;
        for (const QString &received : client->lines()) {
            if (!received.startsWith(QLatin1String("REGISTER_PATH:")) && !received.startsWith(QLatin1String("UNREGISTER_PATH:")))
                lines.append(received);
        }
        lines.removeLast();
        return lines;
    }

    // A synced item in the journal; the local file or directory is made too.
    SyncJournalFileRecord record(const QString &relative, bool directory = false, const QString &permissions = QStringLiteral("WDNVCKR"))
    {
        if (directory)
            QDir().mkpath(path(relative));
        else if (!QFileInfo::exists(path(relative)))
            writeLocal(relative);
        SyncJournalFileRecord r;
        r._path = relative.toUtf8();
        r._type = directory ? FsWalkEnums::ItemTypeDirectory : FsWalkEnums::ItemTypeFile;
        r._etag = "etag";
        r._fileId = "00000042ocid";
        r._modtime = 1700000000;
        r._remotePerm = RemotePermissions::fromServerString(permissions);
        return r;
    }
    bool store(const SyncJournalFileRecord &r) { return bool(folder->journalDb()->setFileRecord(r)); }
    bool storeRecord(const QString &relative, bool directory = false, const QString &permissions = QStringLiteral("WDNVCKR"))
    {
        return store(record(relative, directory, permissions));
    }
};

} // namespace Test
} // namespace SKV
