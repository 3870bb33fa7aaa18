// SPDX-License-Identifier: GPL-2.0-or-later
// The journal's cache of its fixed statements, one slot per key, each prepared once per
// connection. The journal owns one; the handles it gives out reset their statement when dropped.
#pragma once

#include "sqlquery.h"

#include <array>

namespace SKV {

// A borrowed use of one cached statement, reset when the handle goes out of scope. Two live
// handles of the same key share one statement, so dropping either resets it under the other.
class PreparedSqlQuery
{
    // A copy would reset the statement in its destructor while the first handle may still be
    // stepping through rows.
    Q_DISABLE_COPY(PreparedSqlQuery)
public:
    ~PreparedSqlQuery();

    // False when the statement could not be prepared; test it before binding or running anything.
    explicit operator bool() const { return _ok; }
    SqlQuery *operator->() const { return _query; }
    SqlQuery &operator*() const { return *_query; }

private:
    // Not explicit, so that the manager can return a braced list, which builds the handle in place
    // without a copy.
    PreparedSqlQuery(SqlQuery *query, bool ok = true);

    // Points into the manager's array, so the manager must outlive the handle.
    SqlQuery *_query;
    bool _ok;

    friend class PreparedSqlQueryManager;
};

class PreparedSqlQueryManager
{
    Q_DISABLE_COPY(PreparedSqlQueryManager)
public:
    // The values index _queries directly, so they must stay consecutive from zero.
    enum Key {
        GetFileRecordQuery,
        GetFileRecordByMangledNameQuery,
        GetFileRecordByInodeQuery,
        GetFileRecordsByFileIdQuery,
        GetFilesBelowPathQuery,
        GetAllFilesQuery,
        ListFilesInPathQuery,
        SetFileRecordQuery,
        SetFileRecordChecksumQuery,
        SetFileRecordLocalMetadataQuery,
        GetDownloadInfoQuery,
        SetDownloadInfoQuery,
        DeleteDownloadInfoQuery,
        GetUploadInfoQuery,
        SetUploadInfoQuery,
        DeleteUploadInfoQuery,
        DeleteFileRecordByHashQuery,
        DeleteFileRecordsBelowPathQuery,
        GetErrorBlacklistQuery,
        SetErrorBlacklistQuery,
        GetSelectiveSyncListQuery,
        GetChecksumTypeIdQuery,
        GetChecksumTypeQuery,
        InsertChecksumTypeQuery,
        GetDataFingerprintQuery,
        DeleteDataFingerprintQuery,
        InsertDataFingerprintQuery,
        SetKeyValueStoreQuery,
        GetKeyValueStoreQuery,
        DeleteKeyValueStoreQuery,
        GetConflictRecordQuery,
        SetConflictRecordQuery,
        GetCaseClashConflictRecordByBasePathQuery,
        GetCaseClashConflictRecordByPathQuery,
        SetCaseClashConflictRecordQuery,
        DeleteCaseClashConflictRecordQuery,
        GetAllCaseClashConflictPathsQuery,
        DeleteConflictRecordQuery,
        GetRawPinStateQuery,
        GetEffectivePinStateQuery,
        GetSubtreePinStatesQuery,
        GetSubtreeItemTypesQuery,
        SetPinStateQuery,
        WipePinStatesQuery,
        SetE2EeLockedFolderQuery,
        GetE2EeLockedFolderQuery,
        GetE2EeLockedFoldersQuery,
        DeleteE2EeLockedFolderQuery,

        // Stays last, as it sizes the array; it is not a key itself, and using it as one would
        // read past the end.
        PreparedQueryCount
    };

    PreparedSqlQueryManager() = default;

    PreparedSqlQuery get(Key key, const QByteArray &sql, SqlDatabase &db);
    PreparedSqlQuery get(Key key);

private:
    // A fixed array keeps each slot at one address, which the pointers in live handles rely on.
    std::array<SqlQuery, PreparedQueryCount> _queries;
};

} // namespace SKV
