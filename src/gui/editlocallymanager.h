// SPDX-License-Identifier: GPL-2.0-or-later
// Turns edit-locally links of the server's web interface into jobs that open the file in a
// desktop application. One process-wide object; its table owns the jobs, at most one per token.
#pragma once

#include <QHash>
#include <QObject>
#include <QSharedPointer>
#include <QUrl>

namespace SKV {

class EditLocallyJob;

class EditLocallyManager : public QObject
{
    Q_OBJECT
public:
    struct EditLocallyInputData
    {
        QString userId;
        QString relPath;
        QString token;
    };

    static EditLocallyManager *instance();

    // Only the path ("/<user id>/<path>") and the query item "token" count; all three parts
    // are empty when the path has fewer than two components.
    static EditLocallyInputData parseEditLocallyUrl(const QUrl &url);

    int jobCount() const { return int(_editLocallyJobs.size()); }

public Q_SLOTS:
    void editLocally(const QUrl &url);

private Q_SLOTS:
    void createJob(const QString &userId, const QString &relPath, const QString &token);

private:
    EditLocallyManager() = default;
    void removeJob(const QString &token, const EditLocallyJob *job);

    QHash<QString, QSharedPointer<EditLocallyJob>> _editLocallyJobs;
};

} // namespace SKV
