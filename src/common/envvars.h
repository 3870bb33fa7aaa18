// SPDX-License-Identifier: GPL-2.0-or-later
// The environment switches the program reads, with the parse rules they share and the
// values whose bounds are fixed here. Readers that look at a switch only once keep it in
// a thread-safe function-local static (see readOnce); nothing here owns any state.
#pragma once

#include "result.h"

#include <QByteArray>
#include <QStringList>

namespace SKV {
namespace EnvVars {

// Names of the switches; the reading code refers to them through these constants.
constexpr const char coreDump[] = "SKARVEL_CORE_DUMP";
constexpr const char fullLocalDiscoveryInterval[] = "SKARVEL_FULL_LOCAL_DISCOVERY_INTERVAL";
constexpr const char chunkSize[] = "SKARVEL_CHUNK_SIZE";
constexpr const char minChunkSize[] = "SKARVEL_MIN_CHUNK_SIZE";
constexpr const char maxChunkSize[] = "SKARVEL_MAX_CHUNK_SIZE";
constexpr const char targetChunkUploadDuration[] = "SKARVEL_TARGET_CHUNK_UPLOAD_DURATION";
constexpr const char maxParallel[] = "SKARVEL_MAX_PARALLEL";
constexpr const char postUpdateScript[] = "SKARVEL_POST_UPDATE_SCRIPT";
constexpr const char lazyOps[] = "SKARVEL_LAZYOPS";
constexpr const char parallelChunk[] = "SKARVEL_PARALLEL_CHUNK";
constexpr const char criticalFreeSpaceBytes[] = "SKARVEL_CRITICAL_FREE_SPACE_BYTES";
constexpr const char freeSpaceBytes[] = "SKARVEL_FREE_SPACE_BYTES";
constexpr const char blacklistTimeMin[] = "SKARVEL_BLACKLIST_TIME_MIN";
constexpr const char blacklistTimeMax[] = "SKARVEL_BLACKLIST_TIME_MAX";
constexpr const char uploadConflictFiles[] = "SKARVEL_UPLOAD_CONFLICT_FILES";
constexpr const char chunkingNg[] = "SKARVEL_CHUNKING_NG";
constexpr const char contentChecksumType[] = "SKARVEL_CONTENT_CHECKSUM_TYPE";
constexpr const char disableChecksumUpload[] = "SKARVEL_DISABLE_CHECKSUM_UPLOAD";
constexpr const char disableChecksumComputations[] = "SKARVEL_DISABLE_CHECKSUM_COMPUTATIONS";
constexpr const char timeout[] = "SKARVEL_TIMEOUT";
constexpr const char http2Enabled[] = "SKARVEL_HTTP2_ENABLED";
constexpr const char sqliteJournalMode[] = "SKARVEL_SQLITE_JOURNAL_MODE";
constexpr const char sqliteLockingMode[] = "SKARVEL_SQLITE_LOCKING_MODE";
constexpr const char sqliteTempStore[] = "SKARVEL_SQLITE_TEMP_STORE";
constexpr const char testCasePreserving[] = "SKARVEL_TEST_CASE_PRESERVING";
constexpr const char appImage[] = "APPIMAGE";
constexpr const char webEngineFlags[] = "QTWEBENGINE_CHROMIUM_FLAGS";

// Defaults and bounds of the values computed below.
constexpr qint64 defaultCriticalFreeSpaceBytes = 50000000;
constexpr qint64 defaultFreeSpaceBytes = 250000000;
constexpr int blacklistTimeMinFloorSecs = 25;
constexpr int defaultBlacklistTimeMaxSecs = 86400;

// Parse rules.
// Whether the variable holds a non-empty value (missing and empty read alike).
bool isSet(const char *name);
// A 32-bit integer whose base follows its prefix ("0x" hex, leading 0 octal, else decimal);
// anything that does not parse reads as 0.
int parsePrefixedInt(const QByteArray &value);
int prefixedInt(const char *name);
// Signed and unsigned decimals: empty when unset, 0 when the value does not parse.
Optional<qint64> signedDecimal(const char *name);
Optional<quint64> unsignedDecimal(const char *name);

// Calls `read` once per call site (each lambda has its own type, hence its own static) and
// keeps the value for the life of the process; safe from any thread. A switch read when a
// library is loaded is a namespace-scope constant initialised from these parse functions.
template <typename Read>
auto readOnce(Read read) -> decltype(read())
{
    static const auto value = read();
    return value;
}

// Values read each time they are asked.
// A chunk-size switch that is not a positive number is ignored, so no switch makes a chunk
// size zero.
Optional<quint64> chunkSizeOverride(const char *name);
// Only a value above 0 counts.
Optional<int> maxParallelOverride();
bool lazyOpsEnabled();
// Empty when unset; "false" and "0" switch parallel chunks off, anything else on.
Optional<bool> parallelChunkOverride();
// Present even when set to the empty string.
Optional<QByteArray> contentChecksumTypeOverride();
// The command split at runs of white space, no quoting; empty when unset.
QStringList postUpdateScriptCommand();

// Values read once, at the first use in the process.
int blacklistTimeMinSecs();
int blacklistTimeMaxSecs();
qint64 freeSpaceLimitBytes();
qint64 criticalFreeSpaceLimitBytes();
bool http2Allowed();
Optional<bool> uploadConflictFilesOverride();
Optional<bool> chunkingNgOverride();
bool checksumUploadDisabled();
bool checksumComputationsDisabled();
Optional<qint64> fullLocalDiscoveryIntervalOverride();
QByteArray sqliteJournalModeValue();
QByteArray sqliteLockingModeValue();
Optional<QByteArray> sqliteTempStoreValue();

} // namespace EnvVars
} // namespace SKV
