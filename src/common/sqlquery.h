// SPDX-License-Identifier: GPL-2.0-or-later
// One prepared SQLite statement: binding, stepping with bounded retries while another
// connection holds the database, and typed column reads. Owned by its user or by the cache.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <type_traits>

struct sqlite3;
struct sqlite3_stmt;

namespace SKV {

class SqlDatabase;
class PreparedSqlQueryManager;

class SqlQuery
{
    Q_DISABLE_COPY(SqlQuery)
public:
    struct NextResult
    {
        bool ok = false;
        bool hasData = false;
    };

    SqlQuery() = default;
    explicit SqlQuery(SqlDatabase &db);
    SqlQuery(const QByteArray &sql, SqlDatabase &db);
    ~SqlQuery();

    int prepare(const QByteArray &sql, bool allow_failure = false);
    bool isSelect();
    bool isPragma();
    bool exec();
    NextResult next();

    // Numbers, strings and byte strings are bound directly: a detour through QVariant would
    // cost an allocation per value on the journal's hottest paths.
    template <typename T>
    void bindValue(int pos, const T &value)
    {
        if constexpr (std::is_enum_v<T> || std::is_same_v<T, bool> || std::is_same_v<T, int>)
            bindInt(pos, static_cast<int>(value));
        else if constexpr (std::is_same_v<T, uint> || std::is_same_v<T, qint64> || std::is_same_v<T, quint64>
                           || std::is_same_v<T, long> || std::is_same_v<T, unsigned long>)
            bindInt64(pos, static_cast<qint64>(value));
        else if constexpr (std::is_same_v<T, QString>)
            bindString(pos, value);
        else
            bindValueInternal(pos, QVariant::fromValue(value));
    }
    void bindValue(int pos, const QByteArray &value);
    void bindValue(int pos, const QVariant &value) { bindValueInternal(pos, value); }

    bool nullValue(int index);
    QString stringValue(int index);
    int intValue(int index);
    qint64 int64Value(int index);
    QByteArray baValue(int index);

    QString error() const { return _error; }
    int errorId() const { return _errId; }
    QByteArray lastQuery() const { return _sql; }
    int numRowsAffected();
    bool isPrepared() const { return _stmt != nullptr; }

    void finish();
    void reset_and_clear_bindings();

private:
    void bindValueInternal(int pos, const QVariant &value);
    void bindInt(int pos, int value);
    void bindInt64(int pos, qint64 value);
    void bindString(int pos, const QString &value);
    void checkBind(int res, const QVariant &value);
    template <typename T, typename Bind>
    void bindChecked(int pos, const T &value, Bind bind);
    void recordError(int code);
    bool startsWithWord(const char *word) const;

    SqlDatabase *_sqldb = nullptr;
    sqlite3 *_db = nullptr;
    sqlite3_stmt *_stmt = nullptr;
    QString _error;
    int _errId = 0;
    QByteArray _sql;

    friend class SqlDatabase;
    friend class PreparedSqlQueryManager;
};

} // namespace SKV
