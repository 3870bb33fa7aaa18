// SPDX-License-Identifier: GPL-2.0-or-later
// Settles one sync conflict on the local disk by keeping the conflict copy, the file that holds
// the server's version, or both. It never talks to the server: the next sync run carries the
// change. Made for each use; the conflict dialog owns one, other callers make one without parent.
#pragma once

#include <QLoggingCategory>
#include <QObject>
#include <QString>

class QWidget;

namespace SKV {

Q_DECLARE_LOGGING_CATEGORY(lcConflict)

class ConflictSolver : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString localVersionFilename READ localVersionFilename WRITE setLocalVersionFilename NOTIFY localVersionFilenameChanged)
    Q_PROPERTY(QString remoteVersionFilename READ remoteVersionFilename WRITE setRemoteVersionFilename NOTIFY remoteVersionFilenameChanged)

public:
    enum Solution {
        KeepLocalVersion,
        KeepRemoteVersion,
        KeepBothVersions,
    };
    Q_ENUM(Solution)

    // The parent widget also parents the boxes the solver shows; may be null.
    explicit ConflictSolver(QWidget *parent = nullptr);

    QString localVersionFilename() const { return _localVersionFilename; }
    QString remoteVersionFilename() const { return _remoteVersionFilename; }

    // Runs at once; true when the local files were changed as asked.
    bool exec(Solution solution);

public Q_SLOTS:
    void setLocalVersionFilename(const QString &localVersionFilename);
    void setRemoteVersionFilename(const QString &remoteVersionFilename);

Q_SIGNALS:
    void localVersionFilenameChanged();
    void remoteVersionFilenameChanged();

private:
    bool deleteLocalVersion();
    bool renameLocalVersion();
    bool overwriteRemoteVersion();
    void showMoveError(const QString &error);

    QString _localVersionFilename;
    QString _remoteVersionFilename;
};

} // namespace SKV
