// SPDX-License-Identifier: GPL-2.0-or-later
#include "syncoptions.h"

#include "envvars.h"
#include "utility.h"

#include <algorithm>
#include <limits>

namespace SKV {

namespace {

    // Not a valid expression, so a default filter lets everything through.
    const QString noFilterPattern = QStringLiteral("(");

    qint64 toSigned(quint64 value)
    {
        return static_cast<qint64>(std::min<quint64>(value, std::numeric_limits<qint64>::max()));
    }

    void overrideChunkSize(const char *name, qint64 *field)
    {
        // An unparsable or zero value is ignored: a zero chunk size would stall uploads.
        if (const auto value = EnvVars::chunkSizeOverride(name))
            *field = toSigned(*value);
    }

    void overrideTargetDuration(std::chrono::milliseconds *field)
    {
        // 0 switches the adaptation off, so unlike a chunk size it is taken as given.
        if (const auto value = EnvVars::unsignedDecimal(EnvVars::targetChunkUploadDuration))
            *field = std::chrono::milliseconds(toSigned(*value));
    }

} // namespace

SyncOptions::SyncOptions()
    : _vfs(new VfsOff)
    , _fileRegex(noFilterPattern)
{
}

void SyncOptions::fillFromEnvironmentVariables()
{
    overrideChunkSize(EnvVars::chunkSize, &_chunkSize);
    overrideChunkSize(EnvVars::minChunkSize, &_minChunkSize);
    overrideChunkSize(EnvVars::maxChunkSize, &_maxChunkSize);
    overrideTargetDuration(&_targetChunkUploadDuration);
    if (const auto parallel = EnvVars::maxParallelOverride())
        _parallelJobs = *parallel;
}

void SyncOptions::verifyChunkSizes()
{
    _minChunkSize = std::min(_minChunkSize, _chunkSize);
    _maxChunkSize = std::max(_maxChunkSize, _chunkSize);
}

void SyncOptions::setFilePattern(const QString &pattern)
{
    // The pattern must cover the whole last path component; the group keeps an alternation
    // in the pattern from escaping the anchors.
    setPathPattern(QStringLiteral("(^|/|\\\\)(?:") + pattern + QStringLiteral(")$"));
}

void SyncOptions::setPathPattern(const QString &pattern)
{
    _fileRegex.setPatternOptions(_fsCasePreserving ? QRegularExpression::CaseInsensitiveOption
                                                             : QRegularExpression::NoPatternOption);
    _fileRegex.setPattern(pattern);
}

} // namespace SKV
