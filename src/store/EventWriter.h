// The hot insert path of capture: Events rows and their alert hits written through statements
// prepared once on the SQLite handle behind a store connection, instead of a statement built and
// prepared per row as Table does. A row is stored exactly as Table::post() stores it (text cut to
// the declared widths, GeneratedDate as "YYYY-MM-DD", GeneratedTime as "HH:MM:SS", the time stamp
// as "YYYY-MM-DD HH:MM:SS", nulls as NULL), so either path reads back the same.
//
// Text is bound straight from the caller's strings (no copy, no allocation per row); the caller
// owns the transaction: a scan commits every few thousand rows or few hundred milliseconds with a
// store::Transaction around its inserts. Without one, every row is a transaction of its own.
//
// The full-text index: inside a store::Transaction the writer holds its rows back from the index
// and adds them all with one statement when that transaction commits (Transaction::commit() runs
// the feed first; a failing feed fails the commit, and the rollback takes the events, their hits
// and whatever else the transaction wrote). Until then a full-text search on this connection does
// not see them; flushIndex() adds them at once. Outside a store::Transaction (every row its own
// transaction, or one begun otherwise) the table's triggers index each row as it is stored. A
// COMMIT that would leave held-back rows out of the index (one run past Transaction) is refused, and
// so is every commit while the function given to setRefuseCommits() answers true.
//
// An event is stored only under a computer (Machines) and a log (EventLogs) that exist: the writer
// looks them up once per pair in each store::Transaction (the transaction holds the write lock, so
// no other connection can delete them meanwhile; the session tells the writer when it deletes one
// itself) and for every row outside one. A scan whose computer was deleted between two of its
// transactions thus fails its next batch instead of storing events that belong to nothing.
//
// Errors of the engine (a lock not granted, a read-only or closed database) and a missing computer
// or log raise EErrorMessageException naming the database file and the reason; the row is then not
// stored.
//
// Ownership and thread safety: owned by the TSessionDM of the connection (see eventWriter()) and
// used on its thread only; it must be destroyed before its connection is, and is when it notices
// that the connection was closed or reopened behind it.
#pragma once

#include "store/Transaction.h"

#include <QDateTime>
#include <QSqlDatabase>
#include <QString>
#include <QStringEncoder>
#include <array>
#include <functional>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace quorvex::store {

// One captured event as it goes into Events. A null string is stored as NULL.
struct EventRow
{
    int eventLogId = 0;
    int machineId = 0;
    QDateTime generated; // its date becomes GeneratedDate, its time of day GeneratedTime
    qint64 eventId = 0;
    int eventType = 0;
    QString eventCategory;
    QString sourceName;
    QString computerSource;
    QString message;
    QString userSid;
    QDateTime lastUpdate; // invalid: the time of the insert
};

class EventWriter final : private Transaction::Participant
{
public:
    // Prepares the statements on db, which must be open; raises otherwise.
    explicit EventWriter(QSqlDatabase &db);
    ~EventWriter();
    EventWriter(const EventWriter &) = delete;
    EventWriter &operator=(const EventWriter &) = delete;

    // Inserts one Events row; its ID.
    qint64 insert(const EventRow &row);
    // Inserts one alert hit (EventAlerts row) of an event for an alert catalog.
    void insertAlert(qint64 eventRowId, int alertCatalogId);
    // Adds the rows held back so far to the full-text index now, inside the open transaction;
    // nothing to do outside one. Raises on an engine error (the transaction then must roll back).
    void flushIndex();
    // Computers or logs may have been deleted on this connection: look them up again.
    void forgetCheckedOwners() { m_checkedOwners.clear(); }
    // A further reason to turn every commit of this connection into a rollback while it answers
    // true (a scan that was stopped hard). SQLite keeps one commit hook per connection, and the
    // writer's is it.
    void setRefuseCommits(std::function<bool()> refuse) { m_refuseCommits = std::move(refuse); }

private:
    void beforeCommit() override;
    void transactionEnded() override;
    static int refuseCommitWithRowsHeldBack(void *writer);

    void prepare();
    void release();
    void check(const char *doing);
    [[noreturn]] void fail(const QString &reason);
    void holdBackFromIndex();
    void requireOwners(const EventRow &row);
    void bindText(int index, const QString &text, int width);
    void bindDate(int index, const QDateTime &value, int what);
    void step(sqlite3_stmt *statement);

    QSqlDatabase &m_db;
    QString m_file;
    sqlite3 *m_handle = nullptr;
    sqlite3_stmt *m_insertEvent = nullptr;
    sqlite3_stmt *m_insertAlert = nullptr;
    sqlite3_stmt *m_holdBack = nullptr;    // the row of the pending table
    sqlite3_stmt *m_feedIndex = nullptr;   // the rows held back into the index
    sqlite3_stmt *m_releaseRows = nullptr; // the row of the pending table gone
    sqlite3_stmt *m_findOwners = nullptr;  // whether the computer and the log exist
    // (computer, log) pairs found in the transaction the writer is enlisted in.
    std::vector<std::pair<int, int>> m_checkedOwners;
    // The transaction this writer is enlisted in, and whether rows are held back from the index.
    Transaction *m_transaction = nullptr;
    bool m_holdingBack = false;
    std::function<bool()> m_refuseCommits;
    // Widths of the text fields of Events, from the schema.
    int m_categoryWidth = 0;
    int m_sourceWidth = 0;
    int m_computerWidth = 0;
    int m_userSidWidth = 0;
    // Date texts of the row being written; bound without a copy.
    char m_date[16] = {};
    char m_time[16] = {};
    char m_stamp[32] = {};
    QByteArray m_odd[3]; // dates outside years 0..9999, written as Qt writes them
    // The five text values of the row being written, as UTF-8.
    QStringEncoder m_encoder{QStringEncoder::Utf8, QStringConverter::Flag::Stateless};
    std::array<std::vector<char>, 5> m_utf8;
    // The time of insert for rows without one, formatted again only when the second changes.
    qint64 m_nowSecs = -1;
    char m_now[32] = {};
};

} // namespace quorvex::store
