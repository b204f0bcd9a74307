// A connection for SQL that a user types (quorvex-cli "events query", the SQL workbench): it can
// read the event store and nothing else. The database is opened read-only and told to refuse
// writes (query_only); an SQLite authorizer refuses, while a statement is prepared and so before
// anything touches the disk, ATTACH and DETACH (and with them VACUUM, which attaches its target),
// every write and schema change, pragmas that set a value or change the database or the
// connection, and load_extension; a statement that would write anyway (VACUUM, VACUUM INTO,
// REINDEX, ANALYZE, CREATE TEMP ...) is refused after it is prepared, before it runs. URI file
// names ("file:...") are refused as the database name, and ATTACH is refused whatever it names.
//
// Ownership and thread safety: like DatabaseConnection, created, used and destroyed on one thread;
// the queries run on it must be gone before it is destroyed.
#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

struct sqlite3;
struct sqlite3_stmt;

namespace quorvex::store {

class QueryConnection
{
public:
    explicit QueryConnection(const QString &databaseFile);
    ~QueryConnection();
    QueryConnection(const QueryConnection &) = delete;
    QueryConnection &operator=(const QueryConnection &) = delete;

    // Opens the database for queries. Raises EErrorMessageException naming the file and the reason
    // (a URI file name, a file that does not exist or is not a database); nothing is created.
    void open();
    void close();
    bool isOpen() const;
    QSqlDatabase &database() { return m_db; }
    const QString &databaseFile() const { return m_file; }

    // Prepares one statement of the user's on query (its own connection's) and runs it; false
    // when it was refused or failed, error() saying why.
    bool run(QSqlQuery &query, const QString &sql);
    // The same for a statement kept and stepped through SQLite's own interface (the event grid's
    // paged reads): the prepared statement, or null with error() saying why. The caller finalizes it.
    sqlite3_stmt *prepare(const QString &sql);
    // The SQLite connection behind database(), for progress handlers and functions; null when closed.
    sqlite3 *handle() const;

    // Why the last run() failed: the connection's reason for a refusal, else SQLite's.
    const QString &error() const { return m_error; }
    // The last run() was refused because the statement would change the database.
    bool refusedWrite() const { return m_refusedWrite; }

private:
    // SQLite's authorizer: 0 allows, else denies and remembers why.
    static int authorize(void *connection, int action, const char *first, const char *second, const char *,
                         const char *);
    int authorizePragma(const QString &name, const char *value);
    int refuse(const QString &reason, bool write);
    void restrict();

    QString m_file;
    QString m_name;
    QSqlDatabase m_db;
    QString m_error;
    QString m_refusal; // set by the authorizer while a statement is prepared
    bool m_refusedWrite = false;
};

} // namespace quorvex::store
