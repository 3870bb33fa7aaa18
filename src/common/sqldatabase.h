// SPDX-License-Identifier: GPL-2.0-or-later
// One SQLite connection, opened with an integrity check and rebuilt when the file is damaged.
// The journal owns one; every query made on it registers here so that close() can finalize it.
#pragma once

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QSet>
#include <QString>

#include <chrono>

struct sqlite3;

namespace SKV {

Q_DECLARE_LOGGING_CATEGORY(lcSql)

class SqlQuery;

class SqlDatabase
{
    Q_DISABLE_COPY(SqlDatabase)
public:
    enum CheckDbResult {
        CheckDbOk = 0,
        CheckDbCantPrepare = 1,
        CheckDbCantExec = 2,
        CheckDbNotOk = 3,
    };

    // Bounds every wait on a busy or locked database within one operation: the owner opens a
    // scope around a whole operation; queries open nested ones, so a bare query gets its own.
    class BusyBudgetScope
    {
        Q_DISABLE_COPY(BusyBudgetScope)
    public:
        explicit BusyBudgetScope(SqlDatabase &db);
        ~BusyBudgetScope();

    private:
        SqlDatabase &_db;
    };

    SqlDatabase();
    ~SqlDatabase();

    bool isOpen() const;
    bool openOrCreateReadWrite(const QString &filename);
    // Where the last openOrCreateReadWrite put a file that failed its check before it started
    // a new one; empty when it did not.
    QString movedAside() const { return _movedAside; }
    // SQLITE_BUSY or SQLITE_LOCKED, extended codes included: another connection holds the file.
    static bool isBusyCode(int code);
    // The last openOrCreateReadWrite failed because another connection holds the file.
    bool inUseElsewhere() const { return _inUseElsewhere; }
    bool openReadOnly(const QString &filename);
    bool transaction();
    bool commit();
    void close();
    QString error() const;
    sqlite3 *sqliteDb();

    // Total time an operation may spend waiting for other connections; tests shorten it.
    static void setBusyBudget(std::chrono::milliseconds budget);
    static std::chrono::milliseconds busyBudget();
    bool busyBudgetExpired() const;

    // Renames a broken database file and its companions to "<file>.broken-<UTC time>" (plus
    // SQLite's suffixes), so that a new one can take its place. The new name, empty on failure.
    static QString moveAside(const QString &filename);
    // Sleeps one retry interval, never beyond the budget's end.
    void sleepForRetry() const;

private:
    bool openHelper(const QString &filename, int sqliteFlags);
    CheckDbResult checkDb();
    bool execSimple(const char *sql);
    static int busyHandler(void *self, int count);

    sqlite3 *_db = nullptr;
    QString _error;
    QString _movedAside;
    bool _inUseElsewhere = false;
    int _errId = 0;
    QSet<SqlQuery *> _possiblyDirtyStatements;
    int _budgetDepth = 0;
    QElapsedTimer _budgetClock;

    friend class SqlQuery;
};

} // namespace SKV
