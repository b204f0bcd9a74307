// The SQLite connection behind a QtSql connection of the store, for the few things QtSql cannot
// do (prepared statements kept for the hot insert path, hooks on commit).
//
// Thread safety: call on the thread that owns the connection.
#pragma once

#include <QSqlDatabase>

struct sqlite3;

namespace quorvex::store {

// Null when the connection is closed or not an SQLite one.
sqlite3 *sqliteHandle(const QSqlDatabase &db);

} // namespace quorvex::store
