// SPDX-License-Identifier: GPL-2.0-or-later
#include "journaltestutils.h"

#include <QProcess>
#include <QtDebug>

namespace SKV {
namespace Test {

// Supplies journal records with fixed values and runs the sqlite3 program on a database file.
// Fields built from the path differ between records, while the others are the same in every
// record.
SyncJournalFileRecord fullRecord(const QByteArray &path, ItemType type)
{
    SyncJournalFileRecord rec;
    rec._path = path;
    // The top bit is set, so the value exceeds the signed 64-bit maximum and a lossy conversion
    // shows up.
    rec._inode = 0xF000000000000001ULL;
    rec._modtime = 1700000000;
    rec._type = type;
    rec._etag = "etag-" + path;
    rec._fileId = "00000042oc" + path;
    // Above 4294967295, so a size cut to 32 bits no longer compares equal.
    rec._fileSize = 5000000000LL;
    rec._remotePerm = RemotePermissions::fromServerString(QStringLiteral("WDNVR"));
    rec._ignoredChildrenRemote = true;
    rec._checksumHeader = "SHA1:0123456789abcdef";
    rec._e2eMangledName = "mangled-" + path;
    rec._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV1_2;
    rec._lockInfo._locked = true;
    rec._lockInfo._lockOwnerDisplayName = QStringLiteral("Zoë");
    rec._lockInfo._lockOwnerId = QStringLiteral("zoe");
    rec._lockInfo._lockOwnerType = 2;
    rec._lockInfo._lockEditorApp = QStringLiteral("editor");
    rec._lockInfo._lockTime = 1700000100;
    rec._lockInfo._lockTimeout = 1800;
    rec._isShared = true;
    rec._lastShareStateFetchedTimestamp = 1700000200;
    rec._sharedByMe = true;
    return rec;
}

QByteArray sqliteTool(const QString &dbFile, const QByteArray &sql)
{
    QProcess tool;
    tool.start(QStringLiteral("sqlite3"), { QStringLiteral("-batch"), dbFile });
    if (!tool.waitForStarted())
        return {};
    tool.write(sql);
    // sqlite3 reads statements until its input ends; with the channel left open it would keep
    // waiting for more.
    tool.closeWriteChannel();
    tool.waitForFinished();
    const QByteArray err = tool.readAllStandardError();
    // Text on standard error counts as failure even with exit code 0.
    if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0 || !err.isEmpty()) {
        qWarning() << "sqlite3 failed:" << err;
        return {};
    }
    const QByteArray out = tool.readAllStandardOutput();
    // Null is reserved for failure, so a successful run that printed nothing returns an empty,
    // non-null array.
    return out.isNull() ? QByteArray("") : out;
}

} // namespace Test
} // namespace SKV
