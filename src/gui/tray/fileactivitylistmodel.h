// SPDX-License-Identifier: GPL-2.0-or-later
// The activity of one synced file, asked from the server's activity app by the file's id; shown
// on the activity page of the file-details window, which owns it.
#pragma once

#include "activitylistmodel.h"

namespace SKV {

Q_DECLARE_LOGGING_CATEGORY(lcFileActivityListModel)

class FileActivityListModel : public ActivityListModel
{
    Q_OBJECT
    Q_PROPERTY(QString localPath READ localPath WRITE setLocalPath NOTIFY localPathChanged)

public:
    explicit FileActivityListModel(QObject *parent = nullptr);

    QString localPath() const { return _localPath; }
    int fileId() const { return _fileId; }

public Q_SLOTS:
    void setLocalPath(const QString &localPath);
    void load();

Q_SIGNALS:
    void localPathChanged();

protected Q_SLOTS:
    void startFetchJob() override;

private Q_SLOTS:
    void fileActivitiesReceived(const QJsonDocument &json, int statusCode);

private:
    QString _localPath;
    QString _fetchedPath; // the path the running fetch is for
    int _fileId = -1;
};

} // namespace SKV
