// SPDX-License-Identifier: GPL-2.0-or-later
#include "preparedsqlquerymanager.h"

#include "asserts.h"
#include "sqldatabase.h"

namespace SKV {

PreparedSqlQuery::PreparedSqlQuery(SqlQuery *query, bool ok)
    : _query(query)
    , _ok(ok)
{
}

PreparedSqlQuery::~PreparedSqlQuery()
{
    _query->reset_and_clear_bindings();
}

PreparedSqlQuery PreparedSqlQueryManager::get(Key key, const QByteArray &sql, SqlDatabase &db)
{
    SqlQuery &query = _queries[key];
    ENFORCE(!query._sqldb || query._sqldb == &db);
    // Once a slot holds a statement, the SQL passed in is ignored, so a key must always come with
    // the same text.
    if (query._stmt)
        return { &query };
    query._sqldb = &db;
    query._db = db.sqliteDb();
    return { &query, query.prepare(sql) == 0 };
}

// For a key that the other overload has already prepared; otherwise the assertion fails and the
// handle tests false.
PreparedSqlQuery PreparedSqlQueryManager::get(Key key)
{
    SqlQuery &query = _queries[key];
    SKV_ASSERT(query._stmt);
    return { &query, query._stmt != nullptr };
}

} // namespace SKV
