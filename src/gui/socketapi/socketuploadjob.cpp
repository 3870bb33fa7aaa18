// SPDX-License-Identifier: GPL-2.0-or-later
#include "socketuploadjob.h"

#include "account.h"
#include "accountmanager.h"
#include "logger.h"
#include "mkcoljob.h"
#include "socketapi.h"
#include "socketapijobv2.h"
#include "syncengine.h"
#include "syncjournaldb.h"
#include "syncoptions.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkReply>

#include <algorithm>

namespace SKV {

namespace {

// The new folder's path with a leading "/", or empty when a component is empty, ".", ".." or
// holds a control character.
QString checkedRemotePath(QString path)
{
    if (!path.startsWith(QLatin1Char('/')))
        path.prepend(QLatin1Char('/'));
    // Only one trailing slash is cut, and a lone "/" is kept.
    if (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    // "/a/b/" has become "/a/b" and gives "a" and "b". A lone "/" gives one empty component and
    // "/a//b" an empty one in the middle, so both are refused.
    const QStringList components = path.mid(1).split(QLatin1Char('/'));
    for (const QString &component : components) {
        const bool control = std::any_of(component.begin(), component.end(),
                                         [](QChar c) { return c.category() == QChar::Other_Control; });
        if (component.isEmpty() || component == QLatin1String(".") || component == QLatin1String("..") || control)
            return QString();
    }
    return path;
}

} // namespace

SocketUploadJob::SocketUploadJob(const QSharedPointer<SocketApiJobV2> &job)
    : _apiJob(job)
{
    // Connected before prepare(), which may already answer with a failure. The deletion waits for
    // the event loop, so the object outlives the call that gave the answer.
    connect(_apiJob.data(), &SocketApiJobV2::finished, this, &QObject::deleteLater);

    const QJsonObject arguments = _apiJob->arguments();
    // Missing arguments turn into empty strings, and the checks in prepare() refuse an empty local
    // or remote path.
    _localPath = arguments.value(QStringLiteral("localPath")).toString();
    _remotePath = arguments.value(QStringLiteral("remotePath")).toString();
    _pattern = arguments.value(QStringLiteral("pattern")).toString();
    const QString accountName =
        arguments.value(QStringLiteral("account")).toObject().value(QStringLiteral("name")).toString();
    if (!_remotePath.startsWith(QLatin1Char('/')))
        _remotePath.prepend(QLatin1Char('/'));

    prepare(accountName);
}

// Left to the parent relation, _db would be deleted only after the members, when _tmp has already
// removed its file.
SocketUploadJob::~SocketUploadJob()
{
    // The journal closes before its file goes, so that nothing of it stays behind.
    delete _db;
}

bool SocketUploadJob::prepare(const QString &accountName)
{
    const AccountStatePtr state = AccountManager::instance()->account(accountName);
    _account = state ? state->account() : AccountPtr();
    if (!_account) {
        fail(tr("No account named %1").arg(accountName));
        return false;
    }
    if (!QDir::isAbsolutePath(_localPath)) {
        fail(QStringLiteral("Local path must be a an absolute path"));
        return false;
    }
    const QFileInfo localFolder(_localPath);
    if (!localFolder.isDir()) {
        fail(tr("Local path %1 is not an existing folder").arg(_localPath));
        return false;
    }
    // Done after the folder check because the canonical path of something that does not exist is
    // empty. It resolves symbolic links and carries no trailing slash, hence the one appended for
    // the engine.
    _localPath = localFolder.canonicalFilePath();
    const QString remotePath = checkedRemotePath(_remotePath);
    if (remotePath.isEmpty()) {
        fail(tr("Remote path %1 is not a valid folder name").arg(_remotePath));
        return false;
    }
    // Assigned only now, so that the message above can name the path as it was requested.
    _remotePath = remotePath;

    // A private folder: the journal lists the user's files.
    const QString tempFolder = Logger::privateTempFolderPath();
    if (!tempFolder.isEmpty())
        _tmp.setFileTemplate(tempFolder + QStringLiteral("/socketupload-XXXXXX.db"));
    if (tempFolder.isEmpty() || !_tmp.open()) {
        fail(QStringLiteral("Failed to create temporary database"));
        return false;
    }

    _db = new SyncJournalDb(_tmp.fileName(), this);
    SyncOptions options;
    options.fillFromEnvironmentVariables();
    options.verifyChunkSizes();
    _engine = new SyncEngine(_account, _localPath + QLatin1Char('/'), options, _remotePath, _db);
    // As a child of the journal, the engine goes when the destructor deletes _db.
    _engine->setParent(_db);

    connect(_engine, &SyncEngine::itemCompleted, this,
            [this](const SyncFileItemPtr &item) { _syncedFiles.append(item->_file); });
    // If the engine reports an error and then an unsuccessful end, the error's own text is the
    // answer and this general one is only logged.
    connect(_engine, &SyncEngine::finished, this, [this](bool success) {
        if (success)
            succeed();
        else
            fail(tr("The upload did not finish."));
    });
    connect(_engine, &SyncEngine::syncError, this, [this](const QString &message) { fail(message); });
    return true;
}

void SocketUploadJob::start()
{
    // When prepare() has failed there may be no engine, so this has to come before its first use.
    if (_answered)
        return;

    // The pattern is checked before anything is created on the server, so a bad one leaves no
    // empty folder behind.
    SyncOptions options = _engine->syncOptions();
    options.setFilePattern(_pattern);
    if (!options.fileRegex().isValid()) {
        fail(options.fileRegex().errorString());
        return;
    }
    _engine->setSyncOptions(options);

    // Only one run goes at a time; a request that waited for it could wait for ever.
    if (SyncEngine::isAnySyncRunning()) {
        fail(tr("Another sync is running. Please try again later."));
        return;
    }

    // The destination has to be created by this request: the engine starts only after that
    // succeeded, so nothing is merged into an existing folder.
    auto *mkcol = new MkColJob(_account, _remotePath);
    connect(mkcol, &MkColJob::finishedWithoutError, this, &SocketUploadJob::startEngine);
    connect(mkcol, &MkColJob::finishedWithError, this, [this, mkcol](QNetworkReply *reply) {
        // Qt reports HTTP status 405 this way, which WebDAV servers return when the folder to be
        // created is already there.
        if (reply->error() == QNetworkReply::ContentOperationNotPermittedError)
            fail(tr("Destination %1 already exists").arg(_remotePath));
        else
            fail(mkcol->errorStringParsingBody());
    });
    mkcol->start();
}

void SocketUploadJob::startEngine()
{
    if (_answered)
        return;
    _engine->startSync();
    // Another sync may have begun while the folder was being created. If this one neither runs nor
    // has answered by now, no signal would follow and the client would wait in vain.
    if (!_answered && !_engine->isSyncRunning())
        fail(tr("Another sync is running. Please try again later."));
}

void SocketUploadJob::succeed()
{
    if (_answered) {
        qCInfo(lcSocketApi) << "Upload of" << _localPath << "ended after its request was answered";
        return;
    }
    // Set before the answer, since success() emits finished() before it returns.
    _answered = true;
    _apiJob->success({{QStringLiteral("localPath"), _localPath},
                      {QStringLiteral("syncedFiles"), QJsonArray::fromStringList(_syncedFiles)}});
}

// Every failure ends here, but only the first outcome reaches the client; later ones are just
// logged.
void SocketUploadJob::fail(const QString &message)
{
    if (_answered) {
        qCWarning(lcSocketApi) << "Upload of" << _localPath << "to" << _remotePath << "after its answer:" << message;
        return;
    }
    _answered = true;
    qCWarning(lcSocketApi) << "Upload of" << _localPath << "to" << _remotePath << "failed:" << message;
    _apiJob->failure(message);
}

} // namespace SKV
