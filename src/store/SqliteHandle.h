// The SQLite connection behind a QtSql connection of the store, for the few things QtSql cannot
// do (prepared statements kept for the hot insert path, hooks on commit).
//
// Thread safety: call on the thread that owns the connection.
#pragma once

#include <QSqlDatabase>
#include <QVariant>

struct sqlite3;
struct sqlite3_stmt;

namespace quorvex::store {

// Null when the connection is closed or not an SQLite one.
sqlite3 *sqliteHandle(const QSqlDatabase &db);

// Binds a value as the store keeps it: numbers as numbers, bytes as a blob, dates and times as
// their ISO text, anything else as text; null as NULL. SQLite's result code.
int bindSqliteValue(sqlite3_stmt *statement, int index, const QVariant &value);

} // namespace quorvex::store
