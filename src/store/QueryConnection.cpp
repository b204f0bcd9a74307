/*
 * Opens an SQLite file read-only through a uniquely named Qt connection and refuses files that are
 * not databases. It then limits the raw handle (no attached databases, no extensions, defensive
 * mode, an untrusted schema) and installs an authorizer. run() executes through a QSqlQuery, and
 * prepare() hands back a raw statement the caller finalizes. Both clear the refusal state first,
 * refuse any prepared statement SQLite does not mark read-only, and report the authorizer's first
 * refusal in place of SQLite's own message.
 */
#include "store/QueryConnection.h"

#include "foundation/LogZul.h"
#include "store/DatabaseConnection.h"
#include "store/SqliteHandle.h"

#include <QAtomicInteger>
#include <QFileInfo>
#include <QSet>
#include <QSqlError>
#include <QSqlResult>
#include <sqlite3.h>

namespace quorvex::store {

namespace {

// Pragmas whose argument names what they report on (a table, an index, a schema, a count of
// errors) instead of a value they set.
const QSet<QString> &pragmasThatReadWithAnArgument()
{
    static const QSet<QString> names{QStringLiteral("table_info"),       QStringLiteral("table_xinfo"),
                                     QStringLiteral("table_list"),       QStringLiteral("index_info"),
                                     QStringLiteral("index_xinfo"),      QStringLiteral("index_list"),
                                     QStringLiteral("foreign_key_list"), QStringLiteral("foreign_key_check"),
                                     QStringLiteral("integrity_check"),  QStringLiteral("quick_check")};
    return names;
}

// Pragmas that change the database or the connection even without an argument.
const QSet<QString> &pragmasThatChange()
{
    static const QSet<QString> names{QStringLiteral("optimize"), QStringLiteral("shrink_memory"),
                                     QStringLiteral("wal_checkpoint"), QStringLiteral("incremental_vacuum")};
    return names;
}

QString reasonOf(const QSqlError &error)
{
    const QString text = error.databaseText().isEmpty() ? error.text() : error.databaseText();
    return text.isEmpty() ? QStringLiteral("unknown error") : text;
}

sqlite3_stmt *statementOf(const QSqlQuery &query)
{
    // The driver gives the statement as a QVariant holding a sqlite3_stmt pointer. Any other type
    // yields null, which run() treats as a refused statement.
    const QVariant handle = query.result() ? query.result()->handle() : QVariant();
    if (qstrcmp(handle.typeName(), "sqlite3_stmt*") != 0)
        return nullptr;
    return *static_cast<sqlite3_stmt *const *>(handle.constData());
}

QString nextConnectionName()
{
    // QSqlDatabase keeps connections by name for the whole process, so each QueryConnection needs
    // a name of its own.
    static QAtomicInteger<quint64> serial;
    return QStringLiteral("quorvex-query-%1").arg(serial.fetchAndAddRelaxed(1));
}

} // namespace

QueryConnection::QueryConnection(const QString &databaseFile)
    : m_file(databaseFile)
    , m_name(nextConnectionName())
    , m_db(QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name))
{
    m_db.setDatabaseName(m_file);
    // Read-only: SQLite neither creates the file nor writes to it.
    m_db.setConnectOptions(
        QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyTimeoutMs));
}

QueryConnection::~QueryConnection()
{
    // The connection is closed and this copy released before removeDatabase, so no handle still
    // refers to the named connection when it is removed.
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_name);
}

void QueryConnection::close()
{
    m_db.close();
}

bool QueryConnection::isOpen() const
{
    return m_db.isOpen();
}

void QueryConnection::open()
{
    // Closing first lets open() be called again on a connection that is already open.
    close();
    if (isUriFileName(m_file))
        RaiseError(uriFileNameRefusal(m_file));
    if (!QFileInfo(m_file).isFile())
        RaiseError(QStringLiteral("The database %1 cannot be opened: the file does not exist.").arg(m_file));
    if (!m_db.open())
        RaiseError(
            QStringLiteral("The database %1 cannot be opened: %2.").arg(m_file, reasonOf(m_db.lastError())));
    // Reading the header first: a file that is not a database is refused here.
    for (const QString &sql :
         {QStringLiteral("SELECT count(*) FROM sqlite_master"), QStringLiteral("PRAGMA query_only = ON")}) {
        QSqlQuery q(m_db);
        if (!q.exec(sql)) {
            const QString reason = reasonOf(q.lastError());
            // The query is released before close(), so no query still holds the connection.
            q = QSqlQuery();
            close();
            RaiseError(QStringLiteral("The database %1 cannot be opened: %2.").arg(m_file, reason));
        }
    }
    restrict();
}

void QueryConnection::restrict()
{
    sqlite3 *handle = sqliteHandle(m_db);
    if (!handle) {
        close();
        RaiseError(
            QStringLiteral("The database %1 cannot be opened: it is not an SQLite connection.").arg(m_file));
    }
    // No other database can be attached at all, whatever the authorizer says; no code loaded.
    sqlite3_limit(handle, SQLITE_LIMIT_ATTACHED, 0);
    sqlite3_enable_load_extension(handle, 0);
    sqlite3_db_config(handle, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(handle, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_set_authorizer(handle, &QueryConnection::authorize, this);
}

// A single statement can cause several authorizer calls. Only the first refusal is kept, with
// whether it was a write, so the message names the first action refused.
int QueryConnection::refuse(const QString &reason, bool write)
{
    if (m_refusal.isEmpty()) {
        m_refusal = reason;
        m_refusedWrite = write;
    }
    return SQLITE_DENY;
}

int QueryConnection::authorizePragma(const QString &name, const char *value)
{
    if (value && !pragmasThatReadWithAnArgument().contains(name))
        return refuse(
            QStringLiteral("PRAGMA %1 with a value is refused: a query may not change a setting").arg(name),
            false);
    if (pragmasThatChange().contains(name))
        return refuse(
            QStringLiteral("PRAGMA %1 is refused: it changes the database or the connection").arg(name),
            false);
    return SQLITE_OK;
}

int QueryConnection::authorize(void *connection, int action, const char *first, const char *second,
                               const char *, const char *)
{
    auto *self = static_cast<QueryConnection *>(connection);
    switch (action) {
    case SQLITE_SELECT:
    case SQLITE_READ:
    case SQLITE_RECURSIVE:
    case SQLITE_TRANSACTION:
    case SQLITE_SAVEPOINT:
        return SQLITE_OK;
    case SQLITE_FUNCTION:
        if (second && qstricmp(second, "load_extension") == 0)
            return self->refuse(
                QStringLiteral("the function load_extension is refused: a query may not load code"), false);
        return SQLITE_OK;
    case SQLITE_PRAGMA:
        // The name is lowercased so it matches the lowercase sets.
        return self->authorizePragma(QString::fromUtf8(first).toLower(), second);
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
        return self->refuse(
            QStringLiteral("ATTACH, DETACH and VACUUM are refused: a query reads this database and "
                           "no other file"),
            false);
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
        // SQLite itself writes the schema table's columns when it connects a virtual table (the
        // full-text index, a pragma's table); a statement of the user's cannot write it.
        if (first && (qstricmp(first, "sqlite_master") == 0 || qstricmp(first, "sqlite_temp_master") == 0))
            return SQLITE_OK;
        break;
    default:
        break;
    }
    // Every action not allowed above, such as DELETE or CREATE, is refused as a write.
    return self->refuse(QStringLiteral("the statement would change the database, and a query only reads it"),
                        true);
}

bool QueryConnection::run(QSqlQuery &query, const QString &sql)
{
    m_error.clear();
    m_refusal.clear();
    m_refusedWrite = false;
    // Forward-only, so the result is read once without Qt caching earlier rows.
    query.setForwardOnly(true);
    bool ok = query.prepare(sql);
    if (ok) {
        // What the authorizer cannot see (VACUUM has no action of its own) is known once prepared.
        sqlite3_stmt *statement = statementOf(query);
        if (!statement || !sqlite3_stmt_readonly(statement)) {
            refuse(QStringLiteral("the statement would change the database, and a query only reads it"),
                   true);
            query.finish();
            ok = false;
        }
    }
    ok = ok && query.exec();
    if (!ok) {
        // SQLITE_READONLY: a write that got past the rules met the read-only connection.
        if (m_refusal.isEmpty() && query.lastError().nativeErrorCode() == QLatin1String("8"))
            refuse(QStringLiteral("the statement would change the database, and a query only reads it"),
                   true);
        // A refusal takes the place of SQLite's error, because an authorizer denial otherwise
        // surfaces only as a general "not authorized" message.
        m_error = m_refusal.isEmpty() ? reasonOf(query.lastError()) : m_refusal;
    }
    return ok;
}

// On success the caller owns the statement and must finalize it. Only the first statement of sql
// is compiled, because the tail is not read. A text with no statement at all gives a null
// statement and the error "the statement is empty".
sqlite3_stmt *QueryConnection::prepare(const QString &sql)
{
    m_error.clear();
    m_refusal.clear();
    m_refusedWrite = false;
    sqlite3 *db = handle();
    if (!db) {
        m_error = QStringLiteral("the database is not open");
        return nullptr;
    }
    const QByteArray text = sql.toUtf8();
    sqlite3_stmt *statement = nullptr;
    const char *tail = nullptr;
    const int rc = sqlite3_prepare_v2(db, text.constData(), int(text.size()), &statement, &tail);
    if (rc != SQLITE_OK) {
        m_error = m_refusal.isEmpty() ? QString::fromUtf8(sqlite3_errmsg(db)) : m_refusal;
        sqlite3_finalize(statement);
        return nullptr;
    }
    if (!statement) {
        m_error = QStringLiteral("the statement is empty");
        return nullptr;
    }
    if (!sqlite3_stmt_readonly(statement)) {
        sqlite3_finalize(statement);
        refuse(QStringLiteral("the statement would change the database, and a query only reads it"), true);
        m_error = m_refusal;
        return nullptr;
    }
    return statement;
}

sqlite3 *QueryConnection::handle() const
{
    return sqliteHandle(m_db);
}

} // namespace quorvex::store
