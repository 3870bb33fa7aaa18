// SPDX-License-Identifier: GPL-2.0-or-later
// One sync folder: a local folder kept in sync with a remote folder of an account. The folder
// manager owns the folders.
// For now only its path: sync runs and virtual files are not built yet.
#pragma once

#include <QObject>
#include <QString>

namespace SKV {

class SyncResult;

class Folder : public QObject
{
    Q_OBJECT
public:
    explicit Folder(const QString &path, QObject *parent = nullptr);

    QString path() const { return _path; }
    QString cleanPath() const;

    // Downloads a placeholder on the next run; syncFinished follows.
    void implicitlyHydrateFile(const QString &relativepath);

Q_SIGNALS:
    void syncFinished(const SKV::SyncResult &result);

private:
    QString _path;
};

} // namespace SKV
