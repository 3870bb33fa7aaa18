// SPDX-License-Identifier: GPL-2.0-or-later
#include "envvars.h"

#include <QRegularExpression>

#include <algorithm>
#include <limits>

namespace SKV {
namespace EnvVars {

namespace {

    // The SQLite switches end up inside a PRAGMA statement, so only the values SQLite knows
    // for them pass; anything else is treated as unset.
    const QByteArrayList knownJournalModes = { "delete", "truncate", "persist", "memory", "wal", "off" };
    const QByteArrayList knownLockingModes = { "normal", "exclusive" };
    const QByteArrayList knownTempStores = { "0", "1", "2", "default", "file", "memory" };

    Optional<QByteArray> knownValue(const char *name, const QByteArrayList &allowed)
    {
        const QByteArray value = qgetenv(name).trimmed();
        // Compared in lower case but returned as typed, less the outer blanks: " Wal " passes and
        // gives "Wal". An unset variable reads as empty, which is in none of the lists.
        if (!allowed.contains(value.toLower()))
            return {};
        return value;
    }

    Optional<bool> prefixedIntFlag(const char *name)
    {
        if (!isSet(name))
            return {};
        // Text that is not a number parses to 0 and so means false, while an unset or empty
        // variable gives no value at all.
        return prefixedInt(name) != 0;
    }

    template <typename T, typename Parse>
    Optional<T> decimal(const char *name, Parse parse)
    {
        if (!isSet(name))
            return {};
        bool ok = false;
        const T value = parse(qgetenv(name), &ok);
        // A set variable that does not parse gives 0, not an empty Optional, so callers for which
        // 0 makes no sense have to reject it themselves.
        return ok ? value : T(0);
    }

    namespace Fresh {

        int blacklistTimeMinSecs()
        {
            return std::max(prefixedInt(blacklistTimeMin), blacklistTimeMinFloorSecs);
        }

        int blacklistTimeMaxSecs()
        {
            int value = prefixedInt(blacklistTimeMax);
            // Unset and unparsable text both arrive as 0 and take the default, as negative values
            // do.
            if (value < 1)
                value = defaultBlacklistTimeMaxSecs;
            // Keeps the range from turning inside out: a maximum of 10 with a minimum of 60 gives
            // 60. The unqualified call finds the function in Fresh, not the public one of the same
            // name.
            return std::max(value, blacklistTimeMinSecs());
        }

        // Unlike the other decimals, an unparsable free-space value keeps its default.
        qint64 signedDecimalOr(const char *name, qint64 fallback)
        {
            bool ok = false;
            const qint64 value = qgetenv(name).toLongLong(&ok, 10);
            return ok ? value : fallback;
        }

        qint64 freeSpaceLimitBytes()
        {
            return signedDecimalOr(freeSpaceBytes, defaultFreeSpaceBytes);
        }

        qint64 criticalFreeSpaceLimitBytes()
        {
            const qint64 value = signedDecimalOr(criticalFreeSpaceBytes, defaultCriticalFreeSpaceBytes);
            // Held between 0 and the general limit: with a limit of 100, a critical value of 250
            // becomes 100. The 0 is applied last, so even a negative general limit gives 0.
            return std::max<qint64>(0, std::min(value, freeSpaceLimitBytes()));
        }

        bool http2Allowed()
        {
            // Only a value equal to 1 allows it: "1" and "0x1" do, while "2", "true" and an unset
            // variable do not.
            return prefixedInt(http2Enabled) == 1;
        }

        Optional<bool> uploadConflictFilesOverride()
        {
            return prefixedIntFlag(uploadConflictFiles);
        }

        Optional<bool> chunkingNgOverride()
        {
            const QByteArray value = qgetenv(chunkingNg);
            // An exact text comparison: "true" or "1" with a blank beside it gives no override.
            if (value == "0")
                return false;
            if (value == "1")
                return true;
            return {};
        }

    } // namespace Fresh

} // namespace

bool isSet(const char *name)
{
    return !qEnvironmentVariableIsEmpty(name);
}

int parsePrefixedInt(const QByteArray &value)
{
    bool ok = false;
    // Base 0 lets the prefix choose: "0x10" is 16, "010" is 8 and "10" is 10. Text that is no
    // number or does not fit an int gives 0, the same as a real zero.
    const int result = value.toInt(&ok, 0);
    return ok ? result : 0;
}

int prefixedInt(const char *name)
{
    return parsePrefixedInt(qgetenv(name));
}

Optional<qint64> signedDecimal(const char *name)
{
    return decimal<qint64>(name, [](const QByteArray &text, bool *ok) { return text.toLongLong(ok, 10); });
}

Optional<quint64> unsignedDecimal(const char *name)
{
    return decimal<quint64>(name, [](const QByteArray &text, bool *ok) { return text.toULongLong(ok, 10); });
}

Optional<quint64> chunkSizeOverride(const char *name)
{
    const auto value = unsignedDecimal(name);
    // Zero also stands for text that did not parse, so both count as no override.
    if (!value || *value == 0)
        return {};
    return value;
}

Optional<int> maxParallelOverride()
{
    const auto value = signedDecimal(maxParallel);
    // Checked in 64 bits before narrowing: 4294967297 gives no override instead of wrapping to 1.
    if (!value || *value <= 0 || *value > std::numeric_limits<int>::max())
        return {};
    return static_cast<int>(*value);
}

bool lazyOpsEnabled()
{
    return prefixedInt(lazyOps) != 0;
}

Optional<bool> parallelChunkOverride()
{
    if (!isSet(parallelChunk))
        return {};
    const QByteArray value = qgetenv(parallelChunk);
    // Only the exact texts "false" and "0" switch it off; "FALSE" and "no" count as true.
    return value != "false" && value != "0";
}

Optional<QByteArray> contentChecksumTypeOverride()
{
    // Unlike isSet, this accepts a variable set to nothing, so an override can be an empty type,
    // which checksumAlgorithmFromType maps to None.
    if (!qEnvironmentVariableIsSet(contentChecksumType))
        return {};
    return qgetenv(contentChecksumType);
}

QStringList postUpdateScriptCommand()
{
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
    // Quotes have no meaning here: "/opt/run me.sh -x" gives three parts. An unset variable gives
    // an empty list.
    return qEnvironmentVariable(postUpdateScript).split(whiteSpace, Qt::SkipEmptyParts);
}

int blacklistTimeMinSecs()
{
    // The Fresh qualifier is needed: the bare name would find this function and recurse.
    return readOnce([] { return Fresh::blacklistTimeMinSecs(); });
}

int blacklistTimeMaxSecs()
{
    return readOnce([] { return Fresh::blacklistTimeMaxSecs(); });
}

qint64 freeSpaceLimitBytes()
{
    return readOnce([] { return Fresh::freeSpaceLimitBytes(); });
}

qint64 criticalFreeSpaceLimitBytes()
{
    return readOnce([] { return Fresh::criticalFreeSpaceLimitBytes(); });
}

bool http2Allowed()
{
    return readOnce([] { return Fresh::http2Allowed(); });
}

Optional<bool> uploadConflictFilesOverride()
{
    return readOnce([] { return Fresh::uploadConflictFilesOverride(); });
}

Optional<bool> chunkingNgOverride()
{
    return readOnce([] { return Fresh::chunkingNgOverride(); });
}

bool checksumUploadDisabled()
{
    // Only presence counts, so "0" disables uploads of checksums just as "1" does.
    return readOnce([] { return isSet(disableChecksumUpload); });
}

bool checksumComputationsDisabled()
{
    return readOnce([] { return isSet(disableChecksumComputations); });
}

Optional<qint64> fullLocalDiscoveryIntervalOverride()
{
    // Text that does not parse arrives as an override of 0, and negative values pass unchanged.
    return readOnce([] { return signedDecimal(fullLocalDiscoveryInterval); });
}

QByteArray sqliteJournalModeValue()
{
    return readOnce([] {
        const auto value = knownValue(sqliteJournalMode, knownJournalModes);
        // Unset and unknown values both end as WAL, so no raw text from the environment reaches
        // the statement.
        return value ? *value : QByteArrayLiteral("WAL");
    });
}

QByteArray sqliteLockingModeValue()
{
    return readOnce([] {
        const auto value = knownValue(sqliteLockingMode, knownLockingModes);
        return value ? *value : QByteArrayLiteral("EXCLUSIVE");
    });
}

Optional<QByteArray> sqliteTempStoreValue()
{
    // No fallback, unlike the two functions above: an unset or unknown value comes back empty and
    // leaves the choice to the caller.
    return readOnce([] { return knownValue(sqliteTempStore, knownTempStores); });
}

} // namespace EnvVars
} // namespace SKV
