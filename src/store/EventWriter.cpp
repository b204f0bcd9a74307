/*
 * Stores events and their alerts through SQLite statements prepared once on the raw handle of a
 * QtSql connection, binding values from buffers reused from row to row. Inside an outermost
 * Transaction, a pending row holds new events back from the full-text triggers; before the commit,
 * flushIndex() feeds the held-back rows to the index in one statement and deletes the pending row,
 * and a commit hook refuses every commit while rows are still held back. check() runs before each
 * write and prepares the statements again when the connection was reopened; release() finalizes
 * them and detaches the hook. Owner existence is checked per row and remembered only for the
 * current transaction.
 */
#include "store/EventWriter.h"

#include "foundation/LogZul.h"
#include "store/DatabaseConnection.h"
#include "store/Schema.h"

#include <QSqlDriver>
#include <algorithm>
#include <limits>
#include <sqlite3.h>

namespace quorvex::store {

namespace {

// EventCategory (7) to UserSID (11): the text columns of the insert.
constexpr int kFirstTextColumn = 7;

// Also indexes formats[] and m_odd in bindDate and picks its buffer.
enum DatePart {
    kDate,
    kTime,
    kStamp
};

int widthOf(const TableDef &events, const char *field)
{
    // A field the schema lacks gives width 0, which bindText takes as no limit.
    const FieldDef *f = findField(events, QString::fromLatin1(field));
    return f ? f->width : 0;
}

// Writes value with digits digits, zero-padded, at out; the position after it.
char *digits(char *out, int value, int count)
{
    // Fills from the right and keeps only the low digits: value 7 with count 2 writes "07".
    for (int i = count - 1; i >= 0; --i) {
        out[i] = char('0' + value % 10);
        value /= 10;
    }
    return out + count;
}

// "YYYY-MM-DD", "HH:MM:SS" or both with a space; false for a year the four digits cannot hold.
bool formatDate(char *out, const QDate &date, const QTime &time, int part)
{
    // With kTime only the clock is written: 9:05:03 gives "09:05:03"; kStamp joins the date and
    // the time with one space.
    if (part != kTime) {
        const int year = date.year();
        // Years outside 0..9999 go to the QDateTime::toString fallback in bindDate.
        if (year < 0 || year > 9999)
            return false;
        out = digits(out, year, 4);
        *out++ = '-';
        out = digits(out, date.month(), 2);
        *out++ = '-';
        out = digits(out, date.day(), 2);
        if (part == kStamp)
            *out++ = ' ';
    }
    if (part != kDate) {
        out = digits(out, time.hour(), 2);
        *out++ = ':';
        out = digits(out, time.minute(), 2);
        *out++ = ':';
        out = digits(out, time.second(), 2);
    }
    *out = '\0';
    return true;
}

} // namespace

EventWriter::EventWriter(QSqlDatabase &db)
    : m_db(db)
    , m_file(db.databaseName())
{
    const TableDef *events = findTable(u"Events");
    // The column widths are read once from the schema, not for every row.
    m_categoryWidth = widthOf(*events, "EventCategory");
    m_sourceWidth = widthOf(*events, "SourceName");
    m_computerWidth = widthOf(*events, "ComputerSource");
    m_userSidWidth = widthOf(*events, "UserSID");
    prepare();
}

EventWriter::~EventWriter()
{
    if (m_transaction)
        m_transaction->withdraw(this);
    release();
}

void EventWriter::fail(const QString &reason)
{
    RaiseError(QStringLiteral("The database %1 cannot store events: %2.").arg(m_file, reason));
}

void EventWriter::prepare()
{
    // The handle is kept so that check() can tell when the connection was reopened.
    m_handle = sqliteHandle(m_db);
    if (!m_handle)
        fail(QStringLiteral("it is not open"));
    const char *insertEvent =
        "INSERT INTO Events (EventLogID, MachineID, GeneratedDate, GeneratedTime, EventID, EventType, "
        "EventCategory, SourceName, ComputerSource, _Message, UserSID, LastUpdateDateTime) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)";
    const char *insertAlert = "INSERT INTO EventAlerts (EventRowID, AlertCatalogID) VALUES (?1, ?2)";
    const char *findOwners = "SELECT EXISTS (SELECT 1 FROM Machines WHERE ID = ?1), "
                             "EXISTS (SELECT 1 FROM EventLogs WHERE ID = ?2)";
    if (sqlite3_prepare_v3(m_handle, insertEvent, -1, SQLITE_PREPARE_PERSISTENT, &m_insertEvent, nullptr) !=
            SQLITE_OK ||
        sqlite3_prepare_v3(m_handle, insertAlert, -1, SQLITE_PREPARE_PERSISTENT, &m_insertAlert, nullptr) !=
            SQLITE_OK ||
        sqlite3_prepare_v3(m_handle, findOwners, -1, SQLITE_PREPARE_PERSISTENT, &m_findOwners, nullptr) !=
            SQLITE_OK) {
        // The text is taken before release(), which finalizes the statements and forgets the
        // handle.
        const QString reason = QString::fromUtf8(sqlite3_errmsg(m_handle));
        release();
        fail(reason);
    }
    // The first ID held back is past every ID there is, so the triggers have indexed everything
    // before it and skip everything from it on, as long as the row exists.
    const QByteArray holdBack =
        QStringLiteral("INSERT OR IGNORE INTO %1 (ID, FromID) SELECT 1, coalesce(max(ID), 0) + 1 FROM events")
            .arg(QLatin1String(kMessageIndexPendingTable))
            .toUtf8();
    // With a pending row of FromID 41 (the largest ID being 40 when it was made), this copies
    // every event from ID 41 on into the index; OR IGNORE in holdBack keeps the FromID of an
    // existing pending row.
    const QByteArray feed =
        QStringLiteral("INSERT INTO %1 (rowid, _Message) SELECT ID, _Message FROM events "
                       "WHERE ID >= (SELECT FromID FROM %2)")
            .arg(QLatin1String(kMessageIndexTable), QLatin1String(kMessageIndexPendingTable))
            .toUtf8();
    const QByteArray releaseRows =
        QStringLiteral("DELETE FROM %1").arg(QLatin1String(kMessageIndexPendingTable)).toUtf8();
    const bool bulk = sqlite3_prepare_v3(m_handle, holdBack.constData(), -1, SQLITE_PREPARE_PERSISTENT,
                                         &m_holdBack, nullptr) == SQLITE_OK &&
                      sqlite3_prepare_v3(m_handle, feed.constData(), -1, SQLITE_PREPARE_PERSISTENT,
                                         &m_feedIndex, nullptr) == SQLITE_OK &&
                      sqlite3_prepare_v3(m_handle, releaseRows.constData(), -1, SQLITE_PREPARE_PERSISTENT,
                                         &m_releaseRows, nullptr) == SQLITE_OK;
    // All three statements or none: finalizing a null statement does nothing, so a partial failure
    // leaves every pointer null.
    if (!bulk) {
        // A database the user-interface instance has not upgraded yet: the triggers index every row.
        sqlite3_finalize(m_holdBack);
        sqlite3_finalize(m_feedIndex);
        sqlite3_finalize(m_releaseRows);
        m_holdBack = m_feedIndex = m_releaseRows = nullptr;
    }
    // A non-zero return from the hook turns the commit into a rollback.
    sqlite3_commit_hook(m_handle, &EventWriter::refuseCommitWithRowsHeldBack, this);
}

void EventWriter::release()
{
    for (sqlite3_stmt **statement :
         {&m_insertEvent, &m_insertAlert, &m_holdBack, &m_feedIndex, &m_releaseRows, &m_findOwners}) {
        // Pointers are nulled so that a second release() does nothing.
        sqlite3_finalize(*statement);
        *statement = nullptr;
    }
    m_holdingBack = false;
    m_checkedOwners.clear();
    // The hook is detached only from the connection it was set on.
    if (m_handle && sqliteHandle(m_db) == m_handle) {
        sqlite3_commit_hook(m_handle, nullptr, nullptr);
    } else if (m_handle) {
        // A connection closed while our statements lived could not close (SQLite refuses while
        // statements are open) and QtSql forgot it: now that they are gone, close it here.
        sqlite3_close(m_handle);
    }
    m_handle = nullptr;
}

void EventWriter::check(const char *doing)
{
    // The usual case: the same connection, statements still valid.
    if (m_handle && sqliteHandle(m_db) == m_handle)
        return;
    release();
    // A connection opened again gets the statements anew.
    if (!sqliteHandle(m_db))
        fail(QStringLiteral("the connection was closed before %1").arg(QLatin1String(doing)));
    prepare();
}

void EventWriter::bindText(int index, const QString &text, int width)
{
    // A null QString is stored as NULL, an empty one as empty text.
    if (text.isNull()) {
        sqlite3_bind_null(m_insertEvent, index);
        return;
    }
    QStringView view(text);
    // The message passes width 0 and is never cut.
    if (width > 0 && view.size() > width)
        view = cutToWidth(view, width);
    // Converted here into a buffer kept from row to row: SQLite's own conversion of UTF-16 would
    // allocate for every value.
    std::vector<char> &buffer = m_utf8[index - kFirstTextColumn];
    // An upper bound for the UTF-8 size, so appendToBuffer never writes past the buffer.
    const qsizetype needed = m_encoder.requiredSpace(view.size());
    if (qsizetype(buffer.size()) < needed)
        buffer.resize(size_t(needed));
    const char *end = m_encoder.appendToBuffer(buffer.data(), view);
    sqlite3_bind_text(m_insertEvent, index, buffer.data(), int(end - buffer.data()), SQLITE_STATIC);
}

void EventWriter::bindDate(int index, const QDateTime &value, int part)
{
    if (!value.isValid()) {
        sqlite3_bind_null(m_insertEvent, index);
        return;
    }
    // A buffer per part, so the date and the time bound from one value do not overwrite each other
    // before the step.
    char *buffer = part == kDate ? m_date : part == kTime ? m_time : m_stamp;
    if (formatDate(buffer, value.date(), value.time(), part)) {
        sqlite3_bind_text(m_insertEvent, index, buffer, -1, SQLITE_STATIC);
        return;
    }
    static const QString formats[] = {QStringLiteral("yyyy-MM-dd"), QStringLiteral("HH:mm:ss"),
                                      QStringLiteral("yyyy-MM-dd HH:mm:ss")};
    // The fallback for years four digits cannot hold; m_odd keeps the text alive until the step,
    // and the date part keeps at most 10 characters.
    QString text = value.toString(formats[part]);
    if (part == kDate)
        text.truncate(10);
    m_odd[part] = text.toUtf8();
    sqlite3_bind_text(m_insertEvent, index, m_odd[part].constData(), int(m_odd[part].size()), SQLITE_STATIC);
}

void EventWriter::step(sqlite3_stmt *statement)
{
    const int rc = sqlite3_step(statement);
    if (rc == SQLITE_DONE) {
        // Bindings are cleared after each step, so no value carries over to the next row.
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
        return;
    }
    // reset() gives the error of the step again; errmsg holds its text until the next call.
    sqlite3_reset(statement);
    const QString reason = QString::fromUtf8(sqlite3_errmsg(m_handle));
    sqlite3_clear_bindings(statement);
    fail(reason);
}

qint64 EventWriter::insert(const EventRow &row)
{
    check("an event was stored");
    // Refused like a post through the table: a wrapped event ID would match the wrong events.
    if (row.eventId < std::numeric_limits<qint32>::min() || row.eventId > std::numeric_limits<qint32>::max())
        fail(QStringLiteral("EventID %1 is not a whole number from %2 to %3")
                 .arg(row.eventId)
                 .arg(std::numeric_limits<qint32>::min())
                 .arg(std::numeric_limits<qint32>::max()));
    // The pending row must exist before the insert so that the triggers already skip this event.
    holdBackFromIndex();
    requireOwners(row);
    sqlite3_bind_int(m_insertEvent, 1, row.eventLogId);
    sqlite3_bind_int(m_insertEvent, 2, row.machineId);
    bindDate(3, row.generated, kDate);
    bindDate(4, row.generated, kTime);
    // Bound as 64 bits, but only values in the 32-bit range reach here.
    sqlite3_bind_int64(m_insertEvent, 5, row.eventId);
    sqlite3_bind_int(m_insertEvent, 6, row.eventType);
    bindText(7, row.eventCategory, m_categoryWidth);
    bindText(8, row.sourceName, m_sourceWidth);
    bindText(9, row.computerSource, m_computerWidth);
    bindText(10, row.message, 0);
    bindText(11, row.userSid, m_userSidWidth);
    if (row.lastUpdate.isValid()) {
        bindDate(12, row.lastUpdate, kStamp);
    } else {
        // The current time is formatted at most once per second and reused for every row in that
        // second.
        const qint64 secs = QDateTime::currentSecsSinceEpoch();
        if (secs != m_nowSecs) {
            const QDateTime now = QDateTime::currentDateTime();
            if (!formatDate(m_now, now.date(), now.time(), kStamp))
                qstrncpy(m_now, now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toLatin1().constData(),
                         sizeof m_now);
            m_nowSecs = secs;
        }
        sqlite3_bind_text(m_insertEvent, 12, m_now, -1, SQLITE_STATIC);
    }
    step(m_insertEvent);
    // The row ID that insertAlert() takes as eventRowId.
    return sqlite3_last_insert_rowid(m_handle);
}

void EventWriter::insertAlert(qint64 eventRowId, int alertCatalogId)
{
    check("an alert was stored");
    sqlite3_bind_int64(m_insertAlert, 1, eventRowId);
    sqlite3_bind_int(m_insertAlert, 2, alertCatalogId);
    step(m_insertAlert);
}

void EventWriter::holdBackFromIndex()
{
    // Autocommit off means a transaction is open.
    const bool inTransaction = !sqlite3_get_autocommit(m_handle);
    if (m_holdingBack && inTransaction)
        return;
    // A transaction the engine rolled back on an error took the pending row with it.
    m_holdingBack = false;
    // Without the bulk statements or outside a transaction, nothing is held back and the triggers
    // index each row.
    if (!m_holdBack || !inTransaction)
        return;
    Transaction *transaction = Transaction::outermost(m_db);
    if (!transaction)
        return; // nothing would feed the index before its commit: the triggers index each row
    step(m_holdBack);
    m_holdingBack = true;
    // The writer is registered with the transaction it holds rows back for, after withdrawing from
    // any earlier one.
    if (m_transaction != transaction) {
        if (m_transaction)
            m_transaction->withdraw(this);
        transaction->enlist(this);
        m_transaction = transaction;
    }
}

void EventWriter::requireOwners(const EventRow &row)
{
    const std::pair<int, int> owners{row.machineId, row.eventLogId};
    if (m_transaction &&
        std::find(m_checkedOwners.rbegin(), m_checkedOwners.rend(), owners) != m_checkedOwners.rend())
        return;
    sqlite3_bind_int(m_findOwners, 1, row.machineId);
    sqlite3_bind_int(m_findOwners, 2, row.eventLogId);
    const int rc = sqlite3_step(m_findOwners);
    const bool machine = rc == SQLITE_ROW && sqlite3_column_int(m_findOwners, 0);
    const bool log = rc == SQLITE_ROW && sqlite3_column_int(m_findOwners, 1);
    // Reset before any failure, so the statement is ready for the next row.
    sqlite3_reset(m_findOwners);
    if (rc != SQLITE_ROW)
        fail(QString::fromUtf8(sqlite3_errmsg(m_handle)));
    if (!machine)
        fail(QStringLiteral("there is no computer with ID %1 (it may have been deleted while the events were "
                            "read)")
                 .arg(row.machineId));
    if (!log)
        fail(
            QStringLiteral("there is no event log with ID %1 (it may have been deleted while the events were "
                           "read)")
                .arg(row.eventLogId));
    // Outside a transaction nothing is remembered and every row checks again.
    if (m_transaction)
        m_checkedOwners.push_back(owners);
}

void EventWriter::flushIndex()
{
    check("the full-text index was fed");
    // Back in autocommit, the transaction is over and its pending row is gone.
    if (m_holdingBack && sqlite3_get_autocommit(m_handle))
        m_holdingBack = false;
    if (!m_holdingBack)
        return;
    // Feed first: it reads FromID from the pending row that the next step deletes.
    step(m_feedIndex);
    step(m_releaseRows);
    m_holdingBack = false;
}

void EventWriter::beforeCommit()
{
    flushIndex();
}

void EventWriter::transactionEnded()
{
    // Clears the state that belongs to one transaction.
    m_transaction = nullptr;
    m_holdingBack = false;
    m_checkedOwners.clear();
}

int EventWriter::refuseCommitWithRowsHeldBack(void *writer)
{
    const auto *self = static_cast<EventWriter *>(writer);
    // Returns 1, refusing the commit, while rows are held back or when m_refuseCommits says so.
    return self->m_holdingBack || (self->m_refuseCommits && self->m_refuseCommits()) ? 1 : 0;
}

} // namespace quorvex::store
