#include "store/EventWriter.h"

#include "foundation/LogZul.h"
#include "store/Schema.h"

#include <QSqlDriver>
#include <limits>
#include <sqlite3.h>

namespace quorvex::store {

namespace {

enum DatePart {
    kDate,
    kTime,
    kStamp
};

int widthOf(const TableDef &events, const char *field)
{
    const FieldDef *f = findField(events, QString::fromLatin1(field));
    return f ? f->width : 0;
}

sqlite3 *handleOf(QSqlDatabase &db)
{
    QSqlDriver *driver = db.driver();
    if (!driver || !driver->isOpen())
        return nullptr;
    const QVariant handle = driver->handle();
    if (qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3 *const *>(handle.data());
}

// Writes value with digits digits, zero-padded, at out; the position after it.
char *digits(char *out, int value, int count)
{
    for (int i = count - 1; i >= 0; --i) {
        out[i] = char('0' + value % 10);
        value /= 10;
    }
    return out + count;
}

// "YYYY-MM-DD", "HH:MM:SS" or both with a space; false for a year the four digits cannot hold.
bool formatDate(char *out, const QDate &date, const QTime &time, int part)
{
    if (part != kTime) {
        const int year = date.year();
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
    m_categoryWidth = widthOf(*events, "EventCategory");
    m_sourceWidth = widthOf(*events, "SourceName");
    m_computerWidth = widthOf(*events, "ComputerSource");
    m_userSidWidth = widthOf(*events, "UserSID");
    prepare();
}

EventWriter::~EventWriter()
{
    release();
}

void EventWriter::fail(const QString &reason)
{
    RaiseError(QStringLiteral("The database %1 cannot store events: %2.").arg(m_file, reason));
}

void EventWriter::prepare()
{
    m_handle = handleOf(m_db);
    if (!m_handle)
        fail(QStringLiteral("it is not open"));
    const char *insertEvent =
        "INSERT INTO Events (EventLogID, MachineID, GeneratedDate, GeneratedTime, EventID, EventType, "
        "EventCategory, SourceName, ComputerSource, _Message, UserSID, LastUpdateDateTime) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)";
    const char *insertAlert = "INSERT INTO EventAlerts (EventRowID, AlertCatalogID) VALUES (?1, ?2)";
    if (sqlite3_prepare_v3(m_handle, insertEvent, -1, SQLITE_PREPARE_PERSISTENT, &m_insertEvent, nullptr) !=
            SQLITE_OK ||
        sqlite3_prepare_v3(m_handle, insertAlert, -1, SQLITE_PREPARE_PERSISTENT, &m_insertAlert, nullptr) !=
            SQLITE_OK) {
        const QString reason = QString::fromUtf8(sqlite3_errmsg(m_handle));
        release();
        fail(reason);
    }
}

void EventWriter::release()
{
    sqlite3_finalize(m_insertEvent);
    sqlite3_finalize(m_insertAlert);
    m_insertEvent = m_insertAlert = nullptr;
    // A connection closed while our statements lived could not close (SQLite refuses while
    // statements are open) and QtSql forgot it: now that they are gone, close it here.
    if (m_handle && handleOf(m_db) != m_handle)
        sqlite3_close(m_handle);
    m_handle = nullptr;
}

void EventWriter::check(const char *doing)
{
    if (m_handle && handleOf(m_db) == m_handle)
        return;
    release();
    // A connection opened again gets the statements anew.
    if (!handleOf(m_db))
        fail(QStringLiteral("the connection was closed before %1").arg(QLatin1String(doing)));
    prepare();
}

void EventWriter::bindText(int index, const QString &text, int width)
{
    if (text.isNull()) {
        sqlite3_bind_null(m_insertEvent, index);
        return;
    }
    const qsizetype length = width > 0 ? qMin<qsizetype>(text.size(), width) : text.size();
    // The string outlives the step; SQLite converts UTF-16 to the database's UTF-8 itself.
    sqlite3_bind_text16(m_insertEvent, index, text.utf16(), int(length * 2), SQLITE_STATIC);
}

void EventWriter::bindDate(int index, const QDateTime &value, int part)
{
    if (!value.isValid()) {
        sqlite3_bind_null(m_insertEvent, index);
        return;
    }
    char *buffer = part == kDate ? m_date : part == kTime ? m_time : m_stamp;
    if (formatDate(buffer, value.date(), value.time(), part)) {
        sqlite3_bind_text(m_insertEvent, index, buffer, -1, SQLITE_STATIC);
        return;
    }
    static const QString formats[] = {QStringLiteral("yyyy-MM-dd"), QStringLiteral("HH:mm:ss"),
                                      QStringLiteral("yyyy-MM-dd HH:mm:ss")};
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
    sqlite3_bind_int(m_insertEvent, 1, row.eventLogId);
    sqlite3_bind_int(m_insertEvent, 2, row.machineId);
    bindDate(3, row.generated, kDate);
    bindDate(4, row.generated, kTime);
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
    return sqlite3_last_insert_rowid(m_handle);
}

void EventWriter::insertAlert(qint64 eventRowId, int alertCatalogId)
{
    check("an alert was stored");
    sqlite3_bind_int64(m_insertAlert, 1, eventRowId);
    sqlite3_bind_int(m_insertAlert, 2, alertCatalogId);
    step(m_insertAlert);
}

} // namespace quorvex::store
