// SPDX-License-Identifier: GPL-2.0-or-later
#include "knownfoldercontentcheck.h"

#include "lscoljob.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "utility.h"

#include <QLoggingCategory>

#include <memory>

namespace SKV {

// Walks a server folder one listing at a time and compares the children with the journal.
// listNext() takes a folder from the queue, isKnown() judges its children and queues subfolders,
// and the end of a good listing calls listNext() again. A difference ends the walk once the
// current listing is done, a failed listing ends it at once; both go through finish().
Q_LOGGING_CATEGORY(lcKnownFolderContentCheck, "corvane.sync.propagator.remotedelete.contentcheck", QtInfoMsg)

KnownFolderContentCheck::KnownFolderContentCheck(const AccountPtr &account, SyncJournalDb *journal, const QString &remotePath,
                                                 const QString &journalPath, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _journal(journal)
    , _remotePath(remotePath)
    , _journalPath(journalPath)
    , _pending{QString()}
{
}

void KnownFolderContentCheck::start()
{
    listNext();
}

void KnownFolderContentCheck::listNext()
{
    if (_differs || _pending.isEmpty()) {
        finish(!_differs);
        return;
    }
    const QString folder = _pending.takeFirst();
    auto job = new LsColJob(_account, _remotePath + folder, this);
    job->setProperties({"resourcetype", "getetag"});
    auto self = std::make_shared<QString>();
    connect(job, &LsColJob::directoryListingIterated, this, [this, folder, self](const QString &href, const QMap<QString, QString> &properties) {
        if (self->isNull()) {
            // A listing starts with the folder itself.
            *self = href;
            // Later listings are of subfolders, whose ETags must not replace that of the checked
            // folder.
            if (!_topListed)
                _folderEtag = Utility::normalizeEtag(properties.value(QStringLiteral("getetag")).toUtf8());
            _topListed = true;
            return;
        }
        // With self "/dav/A/sub" and folder "/sub", the href "/dav/A/sub/x.txt" becomes
        // "/sub/x.txt". An href outside the listed folder counts as a difference.
        if (!href.startsWith(*self + QLatin1Char('/')) || !isKnown(folder + href.mid(self->size()), properties))
            _differs = true;
    });
    connect(job, &LsColJob::finishedWithoutError, this, &KnownFolderContentCheck::listNext);
    connect(job, &LsColJob::finishedWithError, this, [this] { finish(false); });
    job->start();
}

bool KnownFolderContentCheck::isKnown(const QString &relativePath, const QMap<QString, QString> &properties)
{
    const QString journalPath = _journalPath + relativePath;
    SyncJournalFileRecord record;
    if (!_journal || !_journal->getFileRecord(journalPath, &record) || !record.isValid()) {
        qCInfo(lcKnownFolderContentCheck) << journalPath << "is new on the server";
        return false;
    }
    if (properties.value(QStringLiteral("resourcetype")).contains(QLatin1String("collection"))) {
        // Queued even when the record is a file: the false returned then sets _differs, and
        // listNext() stops before using the queue. The folder's own ETag is not compared; its
        // children decide.
        _pending.append(relativePath);
        return record.isDirectory();
    }
    if (record.isDirectory() || Utility::normalizeEtag(properties.value(QStringLiteral("getetag")).toUtf8()) != Utility::normalizeEtag(record._etag)) {
        qCInfo(lcKnownFolderContentCheck) << journalPath << "changed on the server";
        return false;
    }
    return true;
}

void KnownFolderContentCheck::finish(bool known)
{
    // Without an ETag there is nothing to report to the caller, so even known content ends as
    // otherContent().
    if (known && !_folderEtag.isEmpty())
        Q_EMIT onlyKnownContent(_folderEtag);
    else
        Q_EMIT otherContent();
    deleteLater();
}

} // namespace SKV
