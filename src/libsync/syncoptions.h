// SPDX-License-Identifier: GPL-2.0-or-later
// Settings of sync runs, built by the folder from its configuration and account and copied
// into each run's discovery and propagator. A plain value; copies share the Vfs.
#pragma once

#include "utility.h"
#include "vfs.h"

#include <QRegularExpression>
#include <QSharedPointer>
#include <QString>

#include <chrono>

namespace SKV {

class SyncOptions
{
public:
    static constexpr qint64 defaultChunkSize = 10000000;
    static constexpr qint64 defaultMinChunkSize = 1000000;
    static constexpr qint64 defaultMaxChunkSize = 1000000000;
    static constexpr std::chrono::milliseconds defaultTargetChunkUploadDuration { 60000 };
    static constexpr int defaultParallelJobs = 6;

    SyncOptions();

    // With virtual files off, a folder new on the server at least this big waits for the
    // user's confirmation; negative switches the check off.
    qint64 _newBigFolderSizeLimit = -1;
    bool _confirmExternalStorage = false;
    bool _moveToTrash = false;
    // Never null.
    QSharedPointer<Vfs> _vfs;

    qint64 _chunkSize = defaultChunkSize;
    qint64 _minChunkSize = defaultMinChunkSize;
    qint64 _maxChunkSize = defaultMaxChunkSize;
    // 0 switches the chunk-size adaptation off.
    std::chrono::milliseconds _targetChunkUploadDuration = defaultTargetChunkUploadDuration;
    int _parallelJobs = defaultParallelJobs;
    // The sync folder's file system ignores letter case while keeping it: two names that differ
    // only in case are one file there, so the case-clash handling applies.
    bool _fsCasePreserving = Utility::fsCasePreserving();

    void fillFromEnvironmentVariables();
    // Widens the minimum and maximum chunk sizes so the initial one lies within them.
    void verifyChunkSizes();

    // Invalid until a pattern is set, and then nothing is filtered.
    QRegularExpression fileRegex() const { return _fileRegex; }
    // Matches whole last path components; pattern is a regular expression, not escaped.
    void setFilePattern(const QString &pattern);
    // Matches paths relative to the sync root, "/" separated.
    void setPathPattern(const QString &pattern);

private:
    QRegularExpression _fileRegex;
};

} // namespace SKV
