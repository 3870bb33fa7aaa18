// SPDX-License-Identifier: GPL-2.0-or-later
// The server-side tags of one item as a list model: plain tags, then system tags, in the
// server's order. The file-details object owns one per shown item; its requests die with it.
#pragma once

#include "account.h"

#include <QAbstractListModel>
#include <QStringList>

namespace SKV {

// Offers one item's tags to a view as rows and as two summary properties, the total count and the
// text of the tags that do not fit. Path and account together say what to fetch: setting either
// one to a new value drops the tags and asks again, and nothing is requested while the account is
// null or the path empty. The private slots receive the request's outcome.
class FileTagModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(QString serverRelativePath READ serverRelativePath WRITE setServerRelativePath NOTIFY serverRelativePathChanged)
    Q_PROPERTY(SKV::AccountPtr account READ account WRITE setAccount NOTIFY accountChanged)
    Q_PROPERTY(int maxTags READ maxTags WRITE setMaxTags NOTIFY maxTagsChanged)
    Q_PROPERTY(int totalTags READ totalTags NOTIFY totalTagsChanged)
    Q_PROPERTY(QString overflowTagsString READ overflowTagsString NOTIFY overflowTagsStringChanged)

public:
    FileTagModel(const QString &serverRelativePath, const AccountPtr &account, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    QString serverRelativePath() const { return _serverRelativePath; }
    AccountPtr account() const { return _account; }
    int maxTags() const { return _maxTags; }
    // Counts the tags beyond the cap too, so it can be larger than rowCount.
    int totalTags() const { return _tags.size(); }
    QString overflowTagsString() const { return _overflowTagsString; }

public Q_SLOTS:
    void setServerRelativePath(const QString &serverRelativePath);
    void setAccount(const SKV::AccountPtr &account);
    void setMaxTags(int maxTags);
    void updateOverflowTagsString();
    void resetForNewFile();

Q_SIGNALS:
    void serverRelativePathChanged();
    void accountChanged();
    void maxTagsChanged();
    void totalTagsChanged();
    void overflowTagsStringChanged();

private Q_SLOTS:
    void fetchFileTags();
    void processFileTagRequestFinished(const QVariantMap &result);
    void processFileTagRequestFinishedWithError();

private:
    // Takes the cap as an argument so that setMaxTags can compare the old and new row counts
    // before it stores anything.
    int visibleRows(int maxTags) const;

    QString _serverRelativePath;
    AccountPtr _account;
    QStringList _tags;
    // Zero or less shows every tag.
    int _maxTags = 0;
    QString _overflowTagsString;
};

} // namespace SKV
