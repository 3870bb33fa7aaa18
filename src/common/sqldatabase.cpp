// SPDX-License-Identifier: GPL-2.0-or-later
#include "sqldatabase.h"

#include "sqlquery.h"
#include "utility.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <sqlite3.h>

namespace SKV {

// Opens an SQLite file, tests it with quick_check and, when a read-write open finds it damaged,
// renames it with its companions and starts an empty one. A connection carries a set of the
// prepared queries made on it, which close() finalizes before it releases the handle. Waits on a
// busy file share one budget clock: the outermost BusyBudgetScope starts it, and SQLite's busy
// handler and the queries' retry loops stop when it runs out. Connections are opened without
// SQLite's own mutex, so callers must not use one from two threads at once.
Q_LOGGING_CATEGORY(lcSql, "corvane.sync.database.sql", QtInfoMsg)

namespace {
using namespace std::chrono_literals;

constexpr std::chrono::milliseconds defaultBusyBudget = 3000ms;
constexpr std::chrono::milliseconds retryInterval = 100ms;
constexpr std::chrono::milliseconds busyHandlerPoll = 10ms;
// Below this many free bytes a failing consistency check is blamed on the disk, not the file.
constexpr qint64 lowDiskSpaceBytes = 1000000;

std::chrono::milliseconds g_busyBudget = defaultBusyBudget;

// SQLite's allocation statistics take a process-wide mutex on every allocation; nothing here
// reads them. Only possible before SQLite initialises; if it already has, the call is refused
// and nothing changes.
void configureSqliteOnce()
{
    static const bool configured = [] {
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        return true;
    }();
    Q_UNUSED(configured);
}

} // namespace

bool SqlDatabase::isBusyCode(int code)
{
    // Extended codes keep the primary code in the low byte: SQLITE_BUSY_SNAPSHOT is 517, and 517 &
    // 0xff gives 5, SQLITE_BUSY.
    const int primary = code & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

SqlDatabase::BusyBudgetScope::BusyBudgetScope(SqlDatabase &db)
    : _db(db)
{
    // Only the step from depth 0 to 1 starts the clock, so a query run inside a larger operation
    // spends that operation's remaining time instead of getting a fresh budget.
    if (_db._budgetDepth++ == 0)
        _db._budgetClock.start();
}

SqlDatabase::BusyBudgetScope::~BusyBudgetScope()
{
    --_db._budgetDepth;
}

SqlDatabase::SqlDatabase() = default;

SqlDatabase::~SqlDatabase()
{
    close();
}

void SqlDatabase::setBusyBudget(std::chrono::milliseconds budget)
{
    g_busyBudget = budget;
}

std::chrono::milliseconds SqlDatabase::busyBudget()
{
    return g_busyBudget;
}

bool SqlDatabase::busyBudgetExpired() const
{
    if (!_budgetClock.isValid())
        return false;
    return _budgetClock.elapsed() >= g_busyBudget.count();
}

void SqlDatabase::sleepForRetry() const
{
    qint64 wait = retryInterval.count();
    // After 2950 ms of a 3000 ms budget the wait shrinks from 100 to 50 ms; once the budget is
    // used up there is no sleep.
    if (_budgetClock.isValid())
        wait = qMin(wait, qMax<qint64>(0, g_busyBudget.count() - _budgetClock.elapsed()));
    if (wait > 0)
        QThread::msleep(static_cast<unsigned long>(wait));
}

// SQLite calls this while someone else holds a lock it needs; 0 makes the call fail with
// SQLITE_BUSY, 1 makes it try again. Outside a scope it gives up at once. With the default budget
// and 2997 ms gone, left is 3, so it sleeps 3 ms rather than 10.
int SqlDatabase::busyHandler(void *self, int)
{
    auto *db = static_cast<SqlDatabase *>(self);
    if (db->_budgetDepth == 0 || db->busyBudgetExpired())
        return 0;
    const qint64 left = g_busyBudget.count() - db->_budgetClock.elapsed();
    QThread::msleep(static_cast<unsigned long>(qBound<qint64>(1, left, busyHandlerPoll.count())));
    return 1;
}

bool SqlDatabase::isOpen() const
{
    return _db != nullptr;
}

QString SqlDatabase::error() const
{
    return _error;
}

sqlite3 *SqlDatabase::sqliteDb()
{
    return _db;
}

bool SqlDatabase::openHelper(const QString &filename, int sqliteFlags)
{
    if (isOpen())
        return true;

    configureSqliteOnce();
    sqliteFlags |= SQLITE_OPEN_NOMUTEX;
    _errId = sqlite3_open_v2(filename.toUtf8().constData(), &_db, sqliteFlags, nullptr);
    if (_errId != SQLITE_OK && _errId != SQLITE_ROW && _errId != SQLITE_DONE)
        _error = _db ? QString::fromUtf8(sqlite3_errmsg(_db)) : QString::fromUtf8(sqlite3_errstr(_errId));

    if (_errId != SQLITE_OK) {
        qCWarning(lcSql) << "Error:" << _error << "for" << filename;
        if (_errId == SQLITE_CANTOPEN && _db) {
            qCWarning(lcSql) << "CANTOPEN extended errcode: " << sqlite3_extended_errcode(_db);
            qCWarning(lcSql) << "CANTOPEN system errno: " << sqlite3_system_errno(_db);
        }
        // close() overwrites _errId with its own result, so the code of the failed open is kept
        // here and put back.
        const int code = _errId;
        close();
        _errId = code;
        return false;
    }

    if (!_db) {
        qCWarning(lcSql) << "Error: no database for" << filename;
        return false;
    }

    // Replaces SQLite's own fixed busy time-out: waits count against the operation's budget.
    sqlite3_busy_handler(_db, &SqlDatabase::busyHandler, this);
    return true;
}

SqlDatabase::CheckDbResult SqlDatabase::checkDb()
{
    SqlQuery quickCheck(*this);
    quickCheck.prepare("PRAGMA quick_check;", /*allow_failure=*/true);
    if (!quickCheck.isPrepared()) {
        qCWarning(lcSql) << "Error preparing quick_check on database";
        _errId = quickCheck.errorId();
        _error = quickCheck.error();
        return CheckDbCantPrepare;
    }
    if (!quickCheck.exec()) {
        qCWarning(lcSql) << "Error running quick_check on database";
        _errId = quickCheck.errorId();
        _error = quickCheck.error();
        return CheckDbCantExec;
    }
    if (!quickCheck.next().ok) {
        qCWarning(lcSql) << "Error running quick_check on database";
        _errId = quickCheck.errorId();
        _error = quickCheck.error();
        return CheckDbCantExec;
    }
    const QString result = quickCheck.stringValue(0);
    // A healthy file yields the single row "ok". This verdict leaves _errId as it was, which is
    // why openOrCreateReadWrite() looks for a busy code only after the two other failures.
    if (result != QLatin1String("ok")) {
        qCWarning(lcSql) << "quick_check returned failure:" << result;
        return CheckDbNotOk;
    }
    return CheckDbOk;
}

QString SqlDatabase::moveAside(const QString &filename)
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = filename + QStringLiteral(".broken-") + stamp;
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside = filename + QStringLiteral(".broken-") + stamp + QLatin1Char('-') + QString::number(n);
    // The companions go along under SQLite's names for them, so the kept file still opens with
    // them; left behind they would be replayed into the new file.
    for (const char *suffix : { "", "-wal", "-shm", "-journal" }) {
        const QString path = filename + QLatin1String(suffix);
        if (QFileInfo::exists(path) && !QFile::rename(path, aside + QLatin1String(suffix))) {
            qCWarning(lcSql) << "Could not move" << path << "aside";
            return QString();
        }
    }
    return aside;
}

bool SqlDatabase::openOrCreateReadWrite(const QString &filename)
{
    if (isOpen())
        return true;
    _movedAside.clear();
    _inUseElsewhere = false;
    if (!openHelper(filename, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE))
        return false;

    const auto consistency = checkDb();
    if (consistency == CheckDbOk)
        return true;

    // Another connection holding the file says nothing about its state: keep it.
    if (consistency != CheckDbNotOk && isBusyCode(_errId)) {
        qCWarning(lcSql) << "Database is in use by another connection, cannot check it now:" << filename;
        _inUseElsewhere = true;
        close();
        return false;
    }

    if (consistency == CheckDbCantPrepare) {
        const qint64 freeSpace = Utility::freeDiskSpace(QFileInfo(filename).dir().absolutePath());
        // A result of -1 counts as unknown and does not stop the rebuild; 999999 free bytes do.
        if (freeSpace != -1 && freeSpace < lowDiskSpaceBytes) {
            qCWarning(lcSql) << "Can't prepare consistency check and disk space is low:" << freeSpace;
            close();
            return false;
        }
        if (_errId == SQLITE_CANTOPEN) {
            qCWarning(lcSql) << "Can't open db to prepare consistency check, aborting";
            close();
            return false;
        }
    }

    // The handle is released first, since renaming a database file under an open connection can
    // damage it.
    close();
    const QString aside = moveAside(filename);
    if (aside.isEmpty())
        return false;
    qCCritical(lcSql) << "Consistency check failed; the broken db was kept as" << aside << "and a new one started";
    _movedAside = aside;
    return openHelper(filename, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

// Unlike the read-write open, a failed check here leaves the file in place, whatever the reason.
bool SqlDatabase::openReadOnly(const QString &filename)
{
    if (isOpen())
        return true;
    if (!openHelper(filename, SQLITE_OPEN_READONLY))
        return false;
    if (checkDb() != CheckDbOk) {
        qCWarning(lcSql) << "Consistency check failed in readonly mode, giving up" << filename;
        close();
        return false;
    }
    return true;
}

void SqlDatabase::close()
{
    if (!_db)
        return;
    // A copy, because finish() removes each query from the set while the loop runs. Statements
    // left alive would make sqlite3_close refuse with SQLITE_BUSY. The query objects themselves
    // survive and can be prepared again.
    const auto queries = _possiblyDirtyStatements;
    for (SqlQuery *query : queries)
        query->finish();
    _possiblyDirtyStatements.clear();
    _errId = sqlite3_close(_db);
    if (_errId != SQLITE_OK) {
        _error = QString::fromUtf8(sqlite3_errmsg(_db));
        qCWarning(lcSql) << "Closing database failed" << _error;
    }
    _db = nullptr;
}

bool SqlDatabase::execSimple(const char *sql)
{
    if (!_db)
        return false;
    _errId = sqlite3_exec(_db, sql, nullptr, nullptr, nullptr);
    if (_errId != SQLITE_OK)
        _error = QString::fromUtf8(sqlite3_errmsg(_db));
    return _errId == SQLITE_OK;
}

bool SqlDatabase::transaction()
{
    // execSimple() opens no scope of its own, and without one the busy handler would refuse to
    // wait at all.
    BusyBudgetScope budget(*this);
    return execSimple("BEGIN");
}

bool SqlDatabase::commit()
{
    BusyBudgetScope budget(*this);
    return execSimple("COMMIT");
}

} // namespace SKV
