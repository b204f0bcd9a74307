// GridQuery: the event grid's reading of a query result that may hold millions of rows, off the
// GUI thread. Opening a query streams only the rows' keys (and group values), in the grid's order,
// in chunks as SQLite produces them; the rows themselves are read a page at a time when the grid
// shows them. Sorting and the filter row are done by SQL around the query text:
//   SELECT key, group FROM (query) WHERE filters ORDER BY group, sorts, key
// so a result is never held, sorted or filtered in memory. A query without an integer key column
// is read by position instead (COUNT, then pages by LIMIT/OFFSET), without groups.
//
// Every open gets a generation number; its answers carry it, so the grid drops answers of a
// query it has replaced. A newer open interrupts the statement of an older one at once (SQLite's
// progress handler), also while SQLite sorts before the first row. Page reads and searches of
// the current generation are served between chunks of a running key stream.
//
// The connection is a QueryConnection: read-only, with the authorizer that refuses anything but
// reading; a query that would write is refused with its reason like any SQL error.
//
// Ownership and threads: owned by the grid on the GUI thread, which makes every request. The
// worker thread makes, uses and closes its own connection; it never touches a widget. Signals are
// emitted on the worker thread (connect with queued or automatic connections). The destructor
// interrupts the running statement and waits for the thread.
#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVariant>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

struct sqlite3;

namespace quorvex::store {

class QueryConnection;

// How the filter row compares a column's typed text.
enum class GridFilterKind {
    Text,      // contains the text, without regard to case
    Integer,   // equals the number; a text that is no number matches nothing
    EventType, // the number, or an event type whose text begins with the typed text ("err")
};

struct GridQuerySpec
{
    QString sql; // one SELECT (a trailing semicolon is allowed)
    QVariantList params;
    // Fields the result must have; opening fails with "Field 'X' not found" when one is missing.
    QStringList requiredFields;
    QString keyField = QStringLiteral("ID"); // empty: rows are addressed by their position
    QString groupField;                      // empty: no groups
    struct Sort
    {
        QString field;
        bool descending = false;
        bool caseInsensitive = true; // text columns sort without regard to case
    };
    QList<Sort> sorts;
    struct Filter
    {
        QString field;
        QString text;
        GridFilterKind kind = GridFilterKind::Text;
    };
    QList<Filter> filters;
};

// A part of the keys of an open result, in order. groupStarts: the groups that begin in this
// chunk (value, index of their first key in the whole result).
struct GridKeyChunk
{
    struct GroupStart
    {
        QVariant value;
        qint64 firstKey = 0;
    };
    std::vector<qint64> keys;
    std::vector<GroupStart> groupStarts;
};
using GridKeyChunkPtr = std::shared_ptr<const GridKeyChunk>;
using GridRows = std::shared_ptr<const std::vector<QVariantList>>;

// The WHERE condition and ORDER BY of the key statement for a spec (exposed for tests); the
// condition's values are appended to params. Names are quoted; values are always bound.
QString gridFilterCondition(const GridQuerySpec::Filter &filter, QVariantList &params);

// Adds the SQL functions the filter conditions may use (a case fold for letters beyond ASCII) to
// a connection that runs them outside the grid (the row export, the chart counts).
void registerGridFunctions(sqlite3 *db);

class GridQuery : public QThread
{
    Q_OBJECT
public:
    static constexpr int kPageRows = 128;

    explicit GridQuery(QString databaseFile, QObject *parent = nullptr);
    ~GridQuery() override;

    const QString &databaseFile() const { return m_databaseFile; }

    // Replaces the open result (if any) by this one; returns its generation.
    quint64 open(const GridQuerySpec &spec);
    // Forgets the result and interrupts its statement.
    void close();
    // Rows of page `page` (keys page*kPageRows ...) of generation `generation`.
    void fetch(quint64 generation, qint64 page);
    // The first row at or after `fromRow` (wrapping round to the start) whose `field` begins with
    // text, without regard to case; answered by searchDone with -1 when there is none.
    void search(quint64 generation, const QString &field, const QString &text, qint64 fromRow);
    // Runs one statement and answers with the values of its first column (pick lists).
    quint64 listValues(const QString &sql, const QVariantList &params = {});

Q_SIGNALS:
    // The result's column names, before its first keys.
    void columnsKnown(quint64 generation, const QStringList &fields, bool keyed);
    void keysArrived(quint64 generation, quorvex::store::GridKeyChunkPtr chunk);
    // Rough percentage of the statement's work done so far (0-99 while it runs).
    void progress(quint64 generation, int percent);
    // The whole result is known: rows in all.
    void opened(quint64 generation, qint64 rows);
    void failed(quint64 generation, const QString &error);
    // Rows of a page in key order; a row whose key is gone meanwhile is an empty list.
    void pageFetched(quint64 generation, qint64 page, quorvex::store::GridRows rows);
    void searchDone(quint64 generation, qint64 row);
    void listReady(quint64 generation, const QStringList &values, const QString &error);

protected:
    void run() override;

private:
    struct Job;
    class Reader;
    void post(std::unique_ptr<Job> job);

    const QString m_databaseFile;
    // std:: rather than Qt's: the thread sanitizer follows a wait on these.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::unique_ptr<Job>> m_jobs; // guarded by m_mutex
    bool m_stopping = false;                 // guarded by m_mutex
    quint64 m_generation = 0;                // GUI thread only
    std::atomic<quint64> m_current{0};       // the generation whose statements may run
};

} // namespace quorvex::store

Q_DECLARE_METATYPE(quorvex::store::GridKeyChunkPtr)
Q_DECLARE_METATYPE(quorvex::store::GridRows)
