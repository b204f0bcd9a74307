// The rows of an event report, read one at a time from the event data query on the store's
// read-only connection (store::QueryConnection) over the database file: the query delivers the
// event list columns by name; a column the layout needs and the query lacks is named in the
// error. With a list of keys (the rows selected in a grid) only the rows with those IDs are read,
// in the order of the list, a few hundred keys per statement.
//
// All reading happens inside one read transaction, so rewind() starts the same rows again even
// while a scan adds events: a report lays its pages out in one pass and draws them in a second.
//
// Errors raise quorvex::Exception with a text that says what was wrong.
// Ownership and thread safety: opens its own connection on the thread that calls open(); use
// and destroy it on that thread.
#pragma once

#include "reporting/EventReport.h"

#include <QList>
#include <QSqlQuery>

#include <memory>
#include <optional>

namespace quorvex::store {
class QueryConnection;
}

namespace quorvex::reporting {

class EventRowStream
{
public:
    EventRowStream(EventData data, ReportLayout layout, std::optional<QList<qint64>> selectedKeys = {});
    ~EventRowStream();
    EventRowStream(const EventRowStream &) = delete;
    EventRowStream &operator=(const EventRowStream &) = delete;

    // Opens the database and runs the query (checking its columns); raises on failure.
    void open();
    // Starts again at the first row.
    void rewind();
    // The next row; false after the last one. Raises when reading fails.
    bool next(EventRow &row);
    // Passes over n rows without reading their values; false when the rows ended first.
    bool skip(qint64 n);

private:
    bool startChunk();
    bool step();
    void execute(const QString &sql, const QVariantList &values);
    void checkColumns();

    EventData m_data;
    ReportLayout m_layout;
    std::optional<QList<qint64>> m_keys;
    std::unique_ptr<store::QueryConnection> m_connection;
    std::unique_ptr<QSqlQuery> m_query;
    qsizetype m_nextKey = 0; // the first key of the next chunk
    bool m_checked = false;
    int m_column[12] = {};
};

} // namespace quorvex::reporting
