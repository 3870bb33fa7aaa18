// SPDX-License-Identifier: GPL-2.0-or-later
#include "caseclashconflictsolver.h"

#include "account.h"
#include "filesystembase.h"
#include "propfindjob.h"
#include "protocolconstants.h"
#include "remotepermissions.h"
#include "simplenetworkjob.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QDir>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace SKV {

// Renames a clashing file on the server through a chain of asynchronous requests, then cleans up
// locally. solveConflict() first asks for the new name, where a 404 is the wanted answer, then
// asks for the old name, where success is wanted, and only then sends the MOVE. The journal record
// and the local conflict copy go last, after the server has confirmed. checkIfAllowedToRename() is
// a separate query whose outcome appears in the allowedToRename and errorString properties. The
// steps share _newFilename, which solveConflict() sets.
Q_LOGGING_CATEGORY(lcCaseClashConflictSolver, "corvane.sync.caseclash.solver", QtInfoMsg)

namespace {

    constexpr int httpNotFound = 404;

    // Without a slash, lastIndexOf() gives -1 and mid(0) returns the whole string. A path ending
    // in a slash gives an empty name, which isNewNameInTargetFolder() refuses.
    QString lastSegment(const QString &path)
    {
        return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    }

    // A top-level name has an empty parent, and so has "/a.txt", where the slash is at index 0.
    QString parentOf(const QString &path)
    {
        const int slash = path.lastIndexOf(QLatin1Char('/'));
        return slash < 0 ? QString() : path.left(slash);
    }

    // Yields 0 for a null reply and also when no HTTP status was received, as after a connection
    // failure. Callers therefore treat 0 as an error that is not a 404.
    int httpStatusOf(QNetworkReply *reply)
    {
        return reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    }

} // namespace

CaseClashConflictSolver::CaseClashConflictSolver(const QString &targetFilePath, const QString &conflictFilePath,
                                                 const QString &remotePath, const QString &localPath,
                                                 AccountPtr account, SyncJournalDb *journal, QObject *parent)
    : QObject(parent)
    , _account(std::move(account))
    , _targetFilePath(targetFilePath)
    , _conflictFilePath(conflictFilePath)
    , _remotePath(remotePath)
    , _localPath(localPath)
    , _journal(journal)
{
}

void CaseClashConflictSolver::checkIfAllowedToRename()
{
    auto job = new PropfindJob(_account, QDir::cleanPath(remoteTargetFilePath()));
    // Requested with the namespace prefix but read back as plain "permissions" in
    // onCheckIfAllowedToRenameComplete().
    job->setProperties({QByteArray(Protocol::skNamespace) + ":permissions"});
    connect(job, &PropfindJob::result, this, &CaseClashConflictSolver::onPropfindPermissionSuccess);
    connect(job, &PropfindJob::finishedWithError, this, &CaseClashConflictSolver::onPropfindPermissionError);
    job->start();
}

void CaseClashConflictSolver::solveConflict(const QString &newFilename)
{
    // Stored before the check because isNewNameInTargetFolder() and remoteNewFilename() read the
    // member, as do the later steps of the chain.
    _newFilename = newFilename;

    // The user names a file, not a place: anything leaving the target's folder is refused.
    if (!isNewNameInTargetFolder()) {
        setAllowedToRename(false);
        setErrorString(tr("The new name must be a file name in the same folder, without \"/\"."));
        Q_EMIT failed();
        return;
    }

    // The signals have swapped meanings here: a result means the name is taken, an error may mean
    // it is free.
    auto job = new PropfindJob(_account, QDir::cleanPath(remoteNewFilename()));
    connect(job, &PropfindJob::result, this, &CaseClashConflictSolver::onRemoteDestinationFileAlreadyExists);
    connect(job, &PropfindJob::finishedWithError, this, &CaseClashConflictSolver::onRemoteDestinationFileDoesNotExist);
    job->start();
}

void CaseClashConflictSolver::onPropfindPermissionSuccess(const QVariantMap &values)
{
    onCheckIfAllowedToRenameComplete(values, nullptr);
}

void CaseClashConflictSolver::onPropfindPermissionError(QNetworkReply *reply)
{
    onCheckIfAllowedToRenameComplete({}, reply);
}

// Joint end of both permission slots: success passes values and a null reply, failure passes an
// empty map and the reply. The permissions are tested only when the property is present, and both
// CanRename and CanMove are then required.
void CaseClashConflictSolver::onCheckIfAllowedToRenameComplete(const QVariantMap &values, QNetworkReply *reply)
{
    const auto permissionsKey = QStringLiteral("permissions");
    if (values.contains(permissionsKey)) {
        const auto permissions = RemotePermissions::fromServerString(values.value(permissionsKey).toString());
        if (!permissions.hasPermission(RemotePermissions::CanRename) || !permissions.hasPermission(RemotePermissions::CanMove)) {
            setAllowedToRename(false);
            setErrorString(tr("You don't have the permission to rename this file. Please ask the author of the file to rename it."));
            return;
        }
    }

    // 404: the file is not on the server yet, so nobody can forbid the rename.
    if (reply && httpStatusOf(reply) != httpNotFound) {
        setAllowedToRename(false);
        setErrorString(tr("Failed to fetch permissions with error %1").arg(httpStatusOf(reply)));
        return;
    }

    setAllowedToRename(true);
    processLeadingOrTrailingSpacesError(lastSegment(_newFilename));
}

// Has the last word on allowedToRename, overriding the true its caller has just set. Only the
// ordinary space 0x20 at either end counts, so " a.txt" is refused while "a b.txt" passes.
void CaseClashConflictSolver::processLeadingOrTrailingSpacesError(const QString &fileName)
{
    const QChar space(0x20);
    const bool leading = fileName.startsWith(space);
    const bool trailing = fileName.endsWith(space);

    if (leading || trailing) {
        if (leading && trailing)
            setErrorString(tr("Filename contains leading and trailing spaces."));
        else if (leading)
            setErrorString(tr("Filename contains leading spaces."));
        else
            setErrorString(tr("Filename contains trailing spaces."));
    }
    setAllowedToRename(!leading && !trailing);
}

void CaseClashConflictSolver::onRemoteDestinationFileAlreadyExists()
{
    setAllowedToRename(false);
    setErrorString(tr("Cannot rename file because a file with the same name already exists on the server. Please pick another name."));
}

void CaseClashConflictSolver::onRemoteDestinationFileDoesNotExist(QNetworkReply *reply)
{
    // Only a definite "not found" makes the name free; after any other failure a MOVE could
    // hit an existing file.
    const int status = httpStatusOf(reply);
    if (status != httpNotFound) {
        setAllowedToRename(false);
        setErrorString(tr("Could not check whether the new name is free on the server (error %1).").arg(status));
        Q_EMIT failed();
        return;
    }

    // The new name is free; now make sure that the file to be moved exists on the server before
    // sending the MOVE.
    auto job = new PropfindJob(_account, QDir::cleanPath(remoteTargetFilePath()));
    connect(job, &PropfindJob::result, this, &CaseClashConflictSolver::onRemoteSourceFileAlreadyExists);
    connect(job, &PropfindJob::finishedWithError, this, &CaseClashConflictSolver::onRemoteSourceFileDoesNotExist);
    job->start();
}

void CaseClashConflictSolver::onRemoteSourceFileAlreadyExists()
{
    const QString source = QDir::cleanPath(remoteTargetFilePath());
    // The source stays relative because concatUrlPath() puts the DAV URL in front of it below,
    // whereas the destination header needs the full path. The DAV path is taken decoded since the
    // whole string is encoded once afterwards; an already encoded "%20" would otherwise become
    // "%2520".
    const QString destination = QDir::cleanPath(_account->davUrl().path(QUrl::FullyDecoded) + remoteNewFilename());
    qCInfo(lcCaseClashConflictSolver) << "rename case clashing file from" << source << "to" << destination;

    QNetworkRequest request;
    // Slashes are exempt from the encoding so that they remain path separators: "/a b/c" becomes
    // "/a%20b/c".
    request.setRawHeader(Protocol::destinationHeader, QUrl::toPercentEncoding(destination, "/"));
    // Never replace a file that appeared under the new name since the check.
    request.setRawHeader(Protocol::overwriteHeader, "F");

    auto job = new SimpleNetworkJob(_account, this);
    connect(job, &SimpleNetworkJob::finishedSignal, this, &CaseClashConflictSolver::onMoveJobFinished);
    job->startRequest("MOVE", Utility::concatUrlPath(_account->davUrl(), source), request);
}

void CaseClashConflictSolver::onRemoteSourceFileDoesNotExist()
{
    Q_EMIT failed();
}

void CaseClashConflictSolver::onMoveJobFinished(QNetworkReply *reply)
{
    // Covers a refused MOVE as well as a lost connection, including the case where the new name
    // was taken in the meantime. The journal record and the conflict copy are left untouched.
    if (!reply || reply->error() != QNetworkReply::NoError) {
        setErrorString(tr("Could not rename file. Please make sure you are connected to the server."));
        Q_EMIT failed();
        return;
    }

    qCInfo(lcCaseClashConflictSolver) << "going to delete case clash conflict record" << relativeConflictFilePath();
    _journal->deleteCaseClashConflictByPathRecord(relativeConflictFilePath());

    qCInfo(lcCaseClashConflictSolver) << "going to delete" << _conflictFilePath;
    // The server side is done; a copy left behind is picked up by the next run.
    FileSystem::remove(_conflictFilePath);
    Q_EMIT done();
}

// Compares parents as text, so the new name must carry the same folder prefix as the relative
// target path. For the target "docs/a.txt", "docs/b.txt" passes, while "b.txt" (empty parent) and
// "docs/x/b.txt" (parent "docs/x") are refused.
bool CaseClashConflictSolver::isNewNameInTargetFolder() const
{
    const QString name = lastSegment(_newFilename);
    // "." and ".." have to be caught here: "docs/.." has the right parent, but cleanPath() would
    // later resolve it to a different folder.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains(QChar(0)))
        return false;
    return parentOf(_newFilename) == parentOf(relativeTargetFilePath());
}

// Notifies on each call, even when the value stays the same.
void CaseClashConflictSolver::setAllowedToRename(bool allowed)
{
    _allowedToRename = allowed;
    Q_EMIT allowedToRenameChanged();
}

void CaseClashConflictSolver::setErrorString(const QString &errorString)
{
    _errorString = errorString;
    Q_EMIT errorStringChanged();
}

// Cuts by length without comparing the prefix, so the target really has to start with _localPath.
// With "/sync/" the target "/sync/docs/a.txt" gives "docs/a.txt"; with "/sync" the result would
// keep its leading slash.
QString CaseClashConflictSolver::relativeTargetFilePath() const
{
    return _targetFilePath.mid(_localPath.size());
}

QString CaseClashConflictSolver::relativeConflictFilePath() const
{
    return _conflictFilePath.mid(_localPath.size());
}

// The two parts are joined as they stand, with no separator added, so one of them has to bring the
// slash. Doubled slashes are collapsed by the callers' cleanPath().
QString CaseClashConflictSolver::remoteTargetFilePath() const
{
    if (_remotePath == QLatin1String("/"))
        return relativeTargetFilePath();
    return _remotePath + relativeTargetFilePath();
}

// Applies the same root rule as remoteTargetFilePath(), so that the old and new names are resolved
// against the same remote folder.
QString CaseClashConflictSolver::remoteNewFilename() const
{
    const QString remoteName = _remotePath == QLatin1String("/") ? _newFilename : _remotePath + _newFilename;
    qCDebug(lcCaseClashConflictSolver) << "remote new file name" << remoteName;
    return remoteName;
}

} // namespace SKV
