// SPDX-License-Identifier: GPL-2.0-or-later
#include "filetagmodel.h"

#include "protocolconstants.h"
#include "propfindjob.h"

#include <QLoggingCategory>

namespace SKV {

// Fetches the tags of one server item with a PROPFIND and offers them as the rows of a list. A new
// path or account empties the list and starts another request, whose answer replaces the tags
// inside a model reset. The row count can be capped by maxTags; the tags beyond the cap are joined
// into the overflow string for the view to show in another way.
Q_LOGGING_CATEGORY(lcFileTagModel, "corvane.gui.filetagmodel", QtInfoMsg)

FileTagModel::FileTagModel(const QString &serverRelativePath, const AccountPtr &account, QObject *parent)
    : QAbstractListModel(parent)
    , _serverRelativePath(serverRelativePath)
    , _account(account)
{
    fetchFileTags();
}

int FileTagModel::visibleRows(int maxTags) const
{
    // Zero or a negative cap means no cap: with five tags, a cap of 0 shows 5 rows, 3 shows 3 and
    // 9 shows 5.
    return maxTags <= 0 ? _tags.size() : qMin(maxTags, _tags.size());
}

int FileTagModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : visibleRows(_maxTags);
}

QVariant FileTagModel::data(const QModelIndex &index, int role) const
{
    // checkIndex tests the row against rowCount, so a row hidden by the cap gives no data either.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid) || role != Qt::DisplayRole)
        return {};
    return _tags.at(index.row());
}

void FileTagModel::setServerRelativePath(const QString &serverRelativePath)
{
    if (serverRelativePath == _serverRelativePath)
        return;
    _serverRelativePath = serverRelativePath;
    Q_EMIT serverRelativePathChanged();
    resetForNewFile();
}

void FileTagModel::setAccount(const AccountPtr &account)
{
    if (account == _account)
        return;
    _account = account;
    Q_EMIT accountChanged();
    resetForNewFile();
}

void FileTagModel::setMaxTags(int maxTags)
{
    if (maxTags == _maxTags)
        return;
    // Views only learn of a changed row count through a reset, in either direction.
    const bool rowsChange = visibleRows(maxTags) != visibleRows(_maxTags);
    // The cap must change between the two reset calls, since rowCount reads it. Going from 5 to 9
    // with four tags changes no row and needs no reset.
    if (rowsChange)
        beginResetModel();
    _maxTags = maxTags;
    if (rowsChange)
        endResetModel();
    Q_EMIT maxTagsChanged();
    updateOverflowTagsString();
}

void FileTagModel::updateOverflowTagsString()
{
    // With the tags a, b, c, d and a cap of 2 the string is "c, d".
    _overflowTagsString = _tags.size() <= _maxTags ? QString() : _tags.mid(qMax(_maxTags, 0)).join(QStringLiteral(", "));
    qDebug() << "Overflow tags string:" << _overflowTagsString;
    Q_EMIT overflowTagsStringChanged();
}

void FileTagModel::resetForNewFile()
{
    beginResetModel();
    _tags.clear();
    Q_EMIT totalTagsChanged();
    endResetModel();
    fetchFileTags();
}

void FileTagModel::fetchFileTags()
{
    if (!_account || _serverRelativePath.isEmpty()) {
        qCDebug(lcFileTagModel) << "Cannot fetch filetags as account is null, or server relative path is empty";
        return;
    }
    qCDebug(lcFileTagModel) << "Starting fetch of filetags for file at:" << _serverRelativePath;

    const QByteArray ns = QByteArray(Protocol::cvNamespace) + ':';
    // The model is the job's parent, so a request still under way is destroyed together with it.
    auto job = new PropfindJob(_account, _serverRelativePath, this);
    job->setProperties({ns + "tags", ns + "system-tags"});
    connect(job, &PropfindJob::result, this, &FileTagModel::processFileTagRequestFinished);
    connect(job, &PropfindJob::finishedWithError, this, &FileTagModel::processFileTagRequestFinishedWithError);
    job->start();
}

void FileTagModel::processFileTagRequestFinished(const QVariantMap &result)
{
    // An empty answer leaves the present rows as they are and emits nothing.
    if (result.isEmpty()) {
        qCDebug(lcFileTagModel) << "File tag fetch request finished successfully, but received empty results..."
                                << _serverRelativePath;
        return;
    }
    qCDebug(lcFileTagModel) << "File tag fetch request finished successfully, processing results..." << _serverRelativePath;

    beginResetModel();
    _tags = result.value(QStringLiteral("tags")).toStringList();
    const QVariantList systemTags = result.value(QStringLiteral("system-tags")).toList();
    // Each system tag arrives as a map whose "tag" entry holds its name; they go after the plain
    // tags.
    for (const QVariant &systemTag : systemTags)
        _tags.append(systemTag.toMap().value(QStringLiteral("tag")).toString());
    Q_EMIT totalTagsChanged();
    // Count and overflow string are brought up to date inside the reset, so a view that reads them
    // once it ends finds them matching the rows.
    updateOverflowTagsString();
    endResetModel();
}

void FileTagModel::processFileTagRequestFinishedWithError()
{
    qCWarning(lcFileTagModel) << "File tag fetch request job ended with error.";
}

} // namespace SKV
