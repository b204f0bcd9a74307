/*
 * Reads event report rows from the user's SQL over a read-only store connection. open() starts one
 * read transaction and runs the query. rewind() runs it again or, with selected keys, first runs
 * it wrapped in LIMIT 0 to check its columns once, then feeds the keys through startChunk in
 * batches of 400. execute() prepares each statement, refuses any that SQLite does not mark
 * read-only, binds values and, until the columns are checked, maps column names to positions.
 * step() crosses chunk boundaries, and next() turns the current record into an EventRow.
 */
#include "reporting/EventRowStream.h"

#include "foundation/Exception.h"
#include "store/QueryConnection.h"

#include <QSqlError>
#include <QSqlRecord>
#include <QSqlResult>
#include <sqlite3.h>

namespace quorvex::reporting {

namespace {

// Keys per statement when only selected rows are read: two bound values each.
constexpr qsizetype kKeysPerChunk = 400;

// The columns in the order of m_column.
const char *const kColumns[12] = {
    "ID",        "MachineName",   "EventLogName", "GeneratedDate",  "GeneratedTime", "EventID",
    "EventType", "EventCategory", "SourceName",   "ComputerSource", "Message",       "UserSID"};

sqlite3_stmt *statementOf(const QSqlQuery &query)
{
    // Reaches the SQLite statement behind a Qt query: the driver's handle is a QVariant whose type
    // name must be sqlite3_stmt*; any other handle gives null.
    const QVariant handle = query.result() ? query.result()->handle() : QVariant();
    if (qstrcmp(handle.typeName(), "sqlite3_stmt*") != 0)
        return nullptr;
    return *static_cast<sqlite3_stmt *const *>(handle.constData());
}

QString reasonOf(const QSqlError &error)
{
    // Prefers the database's own message, then Qt's text, then a fixed phrase, so the error never
    // reads empty.
    const QString text = error.databaseText().isEmpty() ? error.text() : error.databaseText();
    return text.isEmpty() ? QStringLiteral("unknown error") : text;
}

// The user's statement without what would stop it being a subquery (a trailing ";").
QString asSubquery(QString sql)
{
    sql = sql.trimmed();
    // Every trailing semicolon goes, with the spaces between them, so "SELECT ... ; ;" nests as
    // "(SELECT ...)".
    while (sql.endsWith(u';'))
        sql = sql.chopped(1).trimmed();
    return sql;
}

} // namespace

EventRowStream::EventRowStream(EventData data, ReportLayout layout, std::optional<QList<qint64>> selectedKeys)
    : m_data(std::move(data))
    , m_layout(layout)
    , m_keys(std::move(selectedKeys))
{}

EventRowStream::~EventRowStream()
{
    // The query is released before the read transaction ends; rollback only ends the read, as
    // nothing was written.
    if (m_query)
        m_query.reset();
    if (m_connection && m_connection->isOpen())
        m_connection->database().rollback();
}

void EventRowStream::open()
{
    if (m_data.sql.trimmed().isEmpty())
        throw Exception(
            QStringLiteral("The report has no query: give the SQL statement that delivers its events."));
    // A reopened stream drops its old query before the connection it ran on is replaced.
    m_query.reset();
    m_connection = std::make_unique<store::QueryConnection>(m_data.databaseFile);
    m_connection->open();
    // One snapshot for both passes over the rows.
    if (!m_connection->database().transaction())
        throw Exception(QStringLiteral("The report cannot read the database %1: %2.")
                            .arg(m_data.databaseFile, reasonOf(m_connection->database().lastError())));
    // Cleared so the new run maps its columns again.
    m_checked = false;
    rewind();
}

void EventRowStream::rewind()
{
    m_nextKey = 0;
    if (!m_keys) {
        execute(m_data.sql, m_data.params);
        return;
    }
    if (!m_checked) {
        // The columns are checked on the query itself, which also proves it runs without keys.
        execute(QStringLiteral("SELECT * FROM (%1) LIMIT 0").arg(asSubquery(m_data.sql)), m_data.params);
    }
    startChunk();
}

bool EventRowStream::startChunk()
{
    if (!m_keys || m_nextKey >= m_keys->size())
        return false;
    // With 950 keys the chunks hold 400, 400 and 150; each key binds two values, so a full chunk
    // uses 800 parameters.
    const qsizetype count = std::min(kKeysPerChunk, m_keys->size() - m_nextKey);
    QString values;
    QVariantList bound;
    values.reserve(int(count) * 8);
    for (qsizetype i = 0; i < count; ++i) {
        values += i ? QStringLiteral(", (?, ?)") : QStringLiteral("(?, ?)");
        // Each key is paired with its place in the chunk, and ORDER BY on that place keeps the
        // list's order; a key with no matching ID yields no row, and a key listed twice yields its
        // row twice.
        bound << m_keys->at(m_nextKey + i) << qint64(i);
    }
    m_nextKey += count;
    // The user's parameters follow the key values because the VALUES list comes before the
    // subquery in the statement text.
    bound += m_data.params;
    execute(QStringLiteral("WITH quorvex_selection(k, o) AS (VALUES %1) SELECT q.* FROM quorvex_selection "
                           "JOIN (%2) AS q ON q.ID = quorvex_selection.k ORDER BY quorvex_selection.o")
                .arg(values, asSubquery(m_data.sql)),
            bound);
    return true;
}

void EventRowStream::execute(const QString &sql, const QVariantList &values)
{
    m_query = std::make_unique<QSqlQuery>(m_connection->database());
    // Forward-only lets the driver drop rows it has passed instead of caching them.
    m_query->setForwardOnly(true);
    if (!m_query->prepare(sql)) {
        // SQLITE_AUTH: the connection's rules refused the statement before it could run.
        const QSqlError error = m_query->lastError();
        if (error.nativeErrorCode() == QLatin1String("23") ||
            error.databaseText() == QLatin1String("not authorized"))
            throw Exception(
                QStringLiteral("The report's query was refused: it would change the database or reach "
                               "beyond it, and a report only reads it."));
        throw Exception(QStringLiteral("The report's query cannot run: %1.").arg(reasonOf(error)));
    }
    sqlite3_stmt *statement = statementOf(*m_query);
    // Even a statement the connection accepted is refused unless SQLite reports it as read-only; a
    // missing handle is refused too.
    if (!statement || !sqlite3_stmt_readonly(statement))
        throw Exception(
            QStringLiteral("The report's query would change the database, and a report only reads it."));
    for (const QVariant &value : values)
        m_query->addBindValue(value);
    if (!m_query->exec())
        throw Exception(
            QStringLiteral("The report's query cannot run: %1.").arg(reasonOf(m_query->lastError())));
    // Positions are mapped from the first statement after open(); later statements wrap the same
    // subquery and keep them.
    if (!m_checked)
        checkColumns();
}

void EventRowStream::checkColumns()
{
    const QSqlRecord record = m_query->record();
    // Names match without regard to case and the first match wins; a column the query lacks keeps
    // -1 and later reads as empty.
    for (int i = 0; i < 12; ++i) {
        m_column[i] = -1;
        for (int f = 0; f < record.count(); ++f)
            if (record.fieldName(f).compare(QLatin1String(kColumns[i]), Qt::CaseInsensitive) == 0) {
                m_column[i] = f;
                break;
            }
    }
    QStringList missing;
    // Only the columns the layout requires raise an error, so missing EventID and Message gives
    // "does not deliver the columns EventID, Message" followed by the full list.
    for (const QString &name : requiredColumns(m_layout, m_keys.has_value())) {
        for (int i = 0; i < 12; ++i)
            if (name == QLatin1String(kColumns[i]) && m_column[i] < 0)
                missing << name;
    }
    if (!missing.isEmpty())
        throw Exception(
            QStringLiteral("The report's query does not deliver the column%1 %2: it must deliver %3.")
                .arg(missing.size() > 1 ? QStringLiteral("s") : QString(), missing.join(QStringLiteral(", ")),
                     requiredColumns(m_layout, m_keys.has_value()).join(QStringLiteral(", "))));
    m_checked = true;
}

bool EventRowStream::step()
{
    while (m_query) {
        if (m_query->next())
            return true;
        // A false next() is either the end or a failure; lastError tells them apart.
        if (m_query->lastError().isValid())
            throw Exception(QStringLiteral("The report's query failed while reading: %1.")
                                .arg(reasonOf(m_query->lastError())));
        // At the end of a chunk the next one starts; when none is left the query is dropped, so
        // later calls return false at once.
        if (!startChunk())
            m_query.reset();
    }
    return false;
}

bool EventRowStream::skip(qint64 n)
{
    // Stops at the first missing row, so skip(5) with 3 rows left returns false with the stream at
    // its end.
    for (qint64 i = 0; i < n; ++i)
        if (!step())
            return false;
    return true;
}

bool EventRowStream::next(EventRow &row)
{
    if (!step())
        return false;
    const auto text = [this](int i) {
        return m_column[i] < 0 ? QString() : m_query->value(m_column[i]).toString();
    };
    // ID is read as a number; without an ID column, possible when no keys are given, it is 0.
    row.id = m_column[0] < 0 ? 0 : m_query->value(m_column[0]).toLongLong();
    row.machineName = text(1);
    row.eventLogName = text(2);
    row.generatedDate = text(3);
    row.generatedTime = text(4);
    row.eventId = text(5);
    // The type number becomes its word here, so EventRow holds only display text.
    row.eventType = EventTypeToStr(text(6));
    row.eventCategory = text(7);
    row.sourceName = text(8);
    row.computerSource = text(9);
    row.message = text(10);
    row.userSid = text(11);
    return true;
}

} // namespace quorvex::reporting
