// SPDX-License-Identifier: GPL-2.0-or-later
#include "sqlquery.h"

#include "asserts.h"
#include "sqldatabase.h"

#include <QDateTime>
#include <QTime>

#include <sqlite3.h>

namespace SKV {

namespace {
constexpr int maxBusyAttempts = 20;
}

SqlQuery::SqlQuery(SqlDatabase &db)
    : _sqldb(&db)
    , _db(db.sqliteDb())
{
}

SqlQuery::SqlQuery(const QByteArray &sql, SqlDatabase &db)
    : SqlQuery(db)
{
    prepare(sql);
}

SqlQuery::~SqlQuery()
{
    if (_stmt)
        finish();
}

void SqlQuery::recordError(int code)
{
    _errId = code;
    _error = _db ? QString::fromUtf8(sqlite3_errmsg(_db)) : QString::fromUtf8(sqlite3_errstr(code));
}

// Returns 0 on success and an SQLite code otherwise; an empty text finalizes the old statement and
// returns the last recorded code. allow_failure only drops one log line, the result is the same.
int SqlQuery::prepare(const QByteArray &sql, bool allow_failure)
{
    _sql = sql.trimmed();
    if (_stmt)
        finish();
    if (_sql.isEmpty())
        return _errId;
    if (!_sqldb || !_sqldb->isOpen()) {
        _errId = SQLITE_MISUSE;
        _error = QStringLiteral("database is not open");
        qCWarning(lcSql) << "Sqlite prepare statement error:" << _error << "in" << _sql;
        return _errId;
    }
    // Fetched again, since the database may have been closed and reopened after this query was
    // constructed.
    _db = _sqldb->sqliteDb();

    SqlDatabase::BusyBudgetScope budget(*_sqldb);
    int attempts = 0;
    for (;;) {
        _errId = sqlite3_prepare_v2(_db, _sql.constData(), -1, &_stmt, nullptr);
        if (_errId != SQLITE_BUSY && _errId != SQLITE_LOCKED)
            break;
        // The 19 pauses between 20 attempts take about 1900 ms, less than the default budget of
        // 3000 ms, so with that budget the clock ends the loop first only when the busy handler or
        // earlier statements have used up time too.
        if (++attempts >= maxBusyAttempts || _sqldb->busyBudgetExpired())
            break;
        _sqldb->sleepForRetry();
    }

    if (_errId != SQLITE_OK) {
        recordError(_errId);
        qCWarning(lcSql) << "Sqlite prepare statement error:" << _error << "in" << _sql;
        if (!allow_failure)
            qCWarning(lcSql) << "Statement of the journal could not be prepared; the database may be damaged or busy";
        if (_stmt) {
            sqlite3_finalize(_stmt);
            _stmt = nullptr;
        }
        return _errId;
    }
    // Registered only after success, so the database's set holds just queries with a live
    // statement.
    _sqldb->_possiblyDirtyStatements.insert(this);
    return 0;
}

bool SqlQuery::startsWithWord(const char *word) const
{
    const int len = static_cast<int>(qstrlen(word));
    // The comparison ignores case, and prepare() has trimmed the text, so leading blanks cannot
    // hide the word.
    return _sql.size() >= len && qstrnicmp(_sql.constData(), word, len) == 0;
}

bool SqlQuery::isSelect()
{
    return startsWithWord("SELECT");
}

bool SqlQuery::isPragma()
{
    return startsWithWord("PRAGMA");
}

bool SqlQuery::exec()
{
    if (!_stmt) {
        qCWarning(lcSql) << "Can't exec query, statement unprepared.";
        return false;
    }
    // Stepping here would consume the first row of a listing, so these only report that the
    // statement is ready; errors in running it come from next().
    if (isSelect() || isPragma())
        return true;

    SqlDatabase::BusyBudgetScope budget(*_sqldb);
    int attempts = 0;
    for (;;) {
        _errId = sqlite3_step(_stmt);
        // A locked statement must be reset before it is stepped again. sqlite3_reset returns the
        // error of the step before it, so the loop still sees SQLITE_LOCKED.
        if (_errId == SQLITE_LOCKED)
            _errId = sqlite3_reset(_stmt);
        if (_errId != SQLITE_BUSY && _errId != SQLITE_LOCKED)
            break;
        if (++attempts >= maxBusyAttempts || _sqldb->busyBudgetExpired())
            break;
        _sqldb->sleepForRetry();
    }

    if (_errId != SQLITE_DONE && _errId != SQLITE_ROW) {
        recordError(_errId);
        qCWarning(lcSql) << "Sqlite exec statement error:" << _errId << _error << "in" << _sql;
        if (_errId == SQLITE_IOERR) {
            qCWarning(lcSql) << "IOERR extended errcode: " << sqlite3_extended_errcode(_db);
            qCWarning(lcSql) << "IOERR system errno: " << sqlite3_system_errno(_db);
        }
    }
    return _errId == SQLITE_DONE;
}

SqlQuery::NextResult SqlQuery::next()
{
    if (!_stmt)
        return {};

    SqlDatabase::BusyBudgetScope budget(*_sqldb);
    // False while a listing is under way. Only a fresh run is retried: a reset in the middle would
    // start over and hand out earlier rows a second time.
    const bool firstStep = !sqlite3_stmt_busy(_stmt);
    int retries = 0;
    _errId = sqlite3_step(_stmt);
    while (firstStep && (_errId == SQLITE_BUSY || _errId == SQLITE_LOCKED) && retries < maxBusyAttempts
           && !_sqldb->busyBudgetExpired()) {
        ++retries;
        sqlite3_reset(_stmt);
        _sqldb->sleepForRetry();
        _errId = sqlite3_step(_stmt);
    }

    NextResult result;
    // The end of the rows gives ok without hasData; a failed step gives neither.
    result.ok = _errId == SQLITE_ROW || _errId == SQLITE_DONE;
    result.hasData = _errId == SQLITE_ROW;
    if (!result.ok) {
        recordError(_errId);
        qCWarning(lcSql) << "Sqlite step statement error:" << _errId << _error << "in" << _sql;
    }
    return result;
}

// Shared guard of the direct binders: the lambda makes the one SQLite call, and a QVariant is
// built only to report a failed bind.
template <typename T, typename Bind>
void SqlQuery::bindChecked(int pos, const T &value, Bind bind)
{
    // A statement that could not be prepared was reported then; its values go nowhere.
    if (!_stmt) {
        qCDebug(lcSql) << "Not binding a value to an unprepared statement:" << _sql;
        return;
    }
    const int res = bind(_stmt, pos, value);
    if (res != SQLITE_OK)
        checkBind(res, QVariant::fromValue(value));
}

void SqlQuery::bindValue(int pos, const QByteArray &value)
{
    bindChecked(pos, value, [](sqlite3_stmt *stmt, int p, const QByteArray &v) {
        // A null array still binds empty text, never NULL.
        return sqlite3_bind_text(stmt, p, v.isNull() ? "" : v.constData(), v.size(), SQLITE_TRANSIENT);
    });
}

void SqlQuery::bindInt(int pos, int value)
{
    bindChecked(pos, value, [](sqlite3_stmt *stmt, int p, int v) { return sqlite3_bind_int(stmt, p, v); });
}

void SqlQuery::bindInt64(int pos, qint64 value)
{
    bindChecked(pos, value, [](sqlite3_stmt *stmt, int p, qint64 v) { return sqlite3_bind_int64(stmt, p, v); });
}

void SqlQuery::bindString(int pos, const QString &value)
{
    // A null string becomes NULL, an empty one empty text. The length is in bytes, so 3 UTF-16
    // units give 6, and SQLITE_TRANSIENT makes SQLite copy them, so the value may be gone before
    // the statement runs.
    bindChecked(pos, value, [](sqlite3_stmt *stmt, int p, const QString &v) {
        return v.isNull() ? sqlite3_bind_null(stmt, p)
                          : sqlite3_bind_text16(stmt, p, v.utf16(), v.size() * 2, SQLITE_TRANSIENT);
    });
}

void SqlQuery::checkBind(int res, const QVariant &value)
{
    qCWarning(lcSql) << "ERROR binding SQL value:" << value << "error:" << res;
    SKV_ASSERT(res == 0);
}

void SqlQuery::bindValueInternal(int pos, const QVariant &value)
{
    if (!_stmt) {
        qCDebug(lcSql) << "Not binding a value to an unprepared statement:" << _sql;
        return;
    }

    int res = -1;
    switch (value.type()) {
    case QVariant::Int:
    case QVariant::Bool:
        res = sqlite3_bind_int(_stmt, pos, value.toInt());
        break;
    case QVariant::Double:
        res = sqlite3_bind_double(_stmt, pos, value.toDouble());
        break;
    case QVariant::UInt:
    case QVariant::LongLong:
    case QVariant::ULongLong:
        // Unsigned values beyond the signed range keep their 64 bits and read back as negative
        // numbers until the reader casts them.
        res = sqlite3_bind_int64(_stmt, pos, static_cast<sqlite3_int64>(value.toULongLong()));
        break;
    case QVariant::DateTime: {
        const QString str = value.toDateTime().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss.zzz"));
        res = sqlite3_bind_text16(_stmt, pos, str.utf16(), str.size() * 2, SQLITE_TRANSIENT);
        break;
    }
    case QVariant::Time: {
        const QString str = value.toTime().toString(QStringLiteral("hh:mm:ss.zzz"));
        res = sqlite3_bind_text16(_stmt, pos, str.utf16(), str.size() * 2, SQLITE_TRANSIENT);
        break;
    }
    case QVariant::String: {
        const QString str = value.toString();
        if (str.isNull())
            res = sqlite3_bind_null(_stmt, pos);
        else
            res = sqlite3_bind_text16(_stmt, pos, str.utf16(), str.size() * 2, SQLITE_TRANSIENT);
        break;
    }
    case QVariant::ByteArray: {
        const QByteArray ba = value.toByteArray();
        // A null array still binds empty text, never NULL.
        res = sqlite3_bind_text(_stmt, pos, ba.isNull() ? "" : ba.constData(), ba.size(), SQLITE_TRANSIENT);
        break;
    }
    default: {
        const QString str = value.toString();
        const void *text = str.isNull() ? static_cast<const void *>(u"") : str.utf16();
        res = sqlite3_bind_text16(_stmt, pos, text, str.size() * 2, SQLITE_TRANSIENT);
        break;
    }
    }
    if (res != SQLITE_OK)
        checkBind(res, value);
}

bool SqlQuery::nullValue(int index)
{
    return sqlite3_column_type(_stmt, index) == SQLITE_NULL;
}

QString SqlQuery::stringValue(int index)
{
    // The text is fetched before its length, because the conversion to UTF-16 happens in the first
    // call.
    const auto *text = static_cast<const ushort *>(sqlite3_column_text16(_stmt, index));
    const int bytes = sqlite3_column_bytes16(_stmt, index);
    return text ? QString::fromUtf16(text, bytes / 2) : QString();
}

int SqlQuery::intValue(int index)
{
    return sqlite3_column_int(_stmt, index);
}

qint64 SqlQuery::int64Value(int index)
{
    return sqlite3_column_int64(_stmt, index);
}

QByteArray SqlQuery::baValue(int index)
{
    const auto *data = static_cast<const char *>(sqlite3_column_blob(_stmt, index));
    const int bytes = sqlite3_column_bytes(_stmt, index);
    return data ? QByteArray(data, bytes) : QByteArray();
}

int SqlQuery::numRowsAffected()
{
    return _db ? sqlite3_changes(_db) : 0;
}

void SqlQuery::finish()
{
    if (!_stmt)
        return;
    _errId = sqlite3_finalize(_stmt);
    if (_errId != SQLITE_OK)
        recordError(_errId);
    _stmt = nullptr;
    if (_sqldb)
        _sqldb->_possiblyDirtyStatements.remove(this);
}

void SqlQuery::reset_and_clear_bindings()
{
    if (!_stmt)
        return;
    // A reset lets the statement run again but keeps its bindings, so those are dropped
    // separately; a parameter not bound afterwards is NULL.
    _errId = sqlite3_reset(_stmt);
    if (_errId != SQLITE_OK)
        recordError(_errId);
    _errId = sqlite3_clear_bindings(_stmt);
    if (_errId != SQLITE_OK)
        recordError(_errId);
}

} // namespace SKV
