/*
 * Runs a grid's SQL query on a worker thread with its own read connection and serves the result
 * one page at a time. The public calls (open, fetch, search, listValues, close) only queue Jobs
 * under m_mutex and wake run(). run() drains the queue, keeps only the last open or close of each
 * batch, and hands the rest to the Reader, which owns the connection and the state of the open
 * result. A result whose key column holds distinct integers is streamed as a list of keys and its
 * pages are read back by key; any other result is counted and paged with LIMIT and OFFSET. Each
 * request carries a generation, and m_current, also read by the progress handler, names the one
 * that still counts: raising it interrupts the running statement and drops later work for older
 * generations.
 */
#include "store/GridQuery.h"
#include "store/SqliteHandle.h"

#include "foundation/EventType.h"
#include "foundation/LogZul.h"
#include "store/QueryConnection.h"

#include <QDate>
#include <QDateTime>
#include <QElapsedTimer>
#include <QTime>
#include <sqlite3.h>
#include <unordered_set>

namespace quorvex::store {

namespace {

// A chunk of keys goes to the grid after this long or this many keys, whichever comes first: the
// first rows appear at once and the GUI thread gets few, cheap updates.
constexpr qint64 kChunkMs = 40;
// A full chunk of 65536 keys is sent even before the 40 ms are up, so a fast scan still hands over
// bounded pieces.
constexpr size_t kChunkKeys = 65536;
// The least time between two progress signals; the progress handler checks it, so the GUI hears at
// most about ten percentages a second.
constexpr qint64 kProgressMs = 100;
// Keys above this are not checked for repeats (the check's bitmap would grow too large).
constexpr qint64 kMaxCheckedKey = qint64(1) << 30;

// Makes a column name safe inside SQL by doubling its double quotes and wrapping it in them: a"b
// becomes "a""b".
QString quoted(const QString &name)
{
    QString text = name;
    text.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// The query text without what would end it early when wrapped (trailing semicolons and blanks).
QString innerSql(QString sql)
{
    // Loops because blanks and semicolons can alternate: "SELECT 1; ;" is trimmed, cut to "SELECT
    // 1; ", trimmed to "SELECT 1;", cut again and returned as "SELECT 1". A semicolon left in
    // would end the statement inside the parentheses of wrapped().
    for (;;) {
        const QString trimmed = sql.trimmed();
        if (!trimmed.endsWith(QLatin1Char(';')))
            return trimmed;
        sql = trimmed.chopped(1);
    }
}

// Our functions: what SQLite's LIKE cannot do for letters beyond ASCII.
void foldFunction(sqlite3_context *context, int, sqlite3_value **argv)
{
    // NULL stays NULL, so comparisons with it stay unknown and a NULL row never matches a pattern.
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(argv[0]));
    const QByteArray folded = QString::fromUtf8(text, sqlite3_value_bytes(argv[0])).toCaseFolded().toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because folded is freed when
    // this function returns.
    sqlite3_result_text(context, folded.constData(), int(folded.size()), SQLITE_TRANSIENT);
}

bool isAscii(const QString &text)
{
    for (QChar c : text)
        if (c.unicode() > 0x7f)
            return false;
    return true;
}

// Puts a backslash before each character LIKE treats specially (the backslash itself, % and _),
// matching the ESCAPE '\' of foldedMatch: 50%_a becomes 50\%\_a.
QString likeEscaped(const QString &text)
{
    QString escaped;
    escaped.reserve(text.size());
    for (QChar c : text) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('%') || c == QLatin1Char('_'))
            escaped += QLatin1Char('\\');
        escaped += c;
    }
    return escaped;
}

// Case-insensitive comparison of a column with a pattern: LIKE for ASCII text (fast, and SQLite
// folds ASCII), our fold function for anything else.
QString foldedMatch(const QString &column, const QString &text, bool prefix, QVariantList &params)
{
    // A pattern is a substring match unless prefix is set: for "ab" the bound value is "%ab%", or
    // "ab%" for a prefix. The pattern goes into params, so the text never enters the SQL itself.
    if (isAscii(text)) {
        params << (prefix ? QString() : QStringLiteral("%")) + likeEscaped(text) + QStringLiteral("%");
        return QStringLiteral("%1 LIKE ? ESCAPE '\\'").arg(column);
    }
    // Both sides are case-folded the same way, so a non-ASCII letter matches its other case, which
    // LIKE would not do. quorvex_fold exists only on connections passed to
    // registerGridFunctions().
    const QString folded = text.toCaseFolded();
    params << folded;
    if (prefix)
        return QStringLiteral("substr(quorvex_fold(%1), 1, %2) = ?").arg(column).arg(folded.size());
    return QStringLiteral("instr(quorvex_fold(%1), ?) > 0").arg(column);
}

// Copies one column of the current row into a QVariant of the matching type; NULL and any other
// type give an invalid QVariant.
QVariant columnValue(sqlite3_stmt *statement, int column)
{
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
        return QVariant(qlonglong(sqlite3_column_int64(statement, column)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(statement, column));
    case SQLITE_TEXT:
        return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, column)),
                                 sqlite3_column_bytes(statement, column));
    case SQLITE_BLOB:
        return QByteArray(static_cast<const char *>(sqlite3_column_blob(statement, column)),
                          sqlite3_column_bytes(statement, column));
    default:
        return {};
    }
}

// A prepared statement, finalized with its owner.
class Statement
{
public:
    // Owns one prepared statement and finalizes it when destroyed or overwritten; an empty one
    // holds nullptr, which sqlite3_finalize accepts and ignores. Copying is not declared, so only
    // moves hand a statement on.
    Statement() = default;
    explicit Statement(sqlite3_stmt *statement)
        : m_statement(statement)
    {}
    ~Statement() { sqlite3_finalize(m_statement); }
    Statement(Statement &&other) noexcept
        : m_statement(std::exchange(other.m_statement, nullptr))
    {}
    Statement &operator=(Statement &&other) noexcept
    {
        if (this != &other) {
            // The statement held so far is finalized before the other one is taken over, so no
            // statement is leaked by assignment.
            sqlite3_finalize(m_statement);
            m_statement = std::exchange(other.m_statement, nullptr);
        }
        return *this;
    }
    sqlite3_stmt *get() const { return m_statement; }
    explicit operator bool() const { return m_statement != nullptr; }

private:
    sqlite3_stmt *m_statement = nullptr;
};

} // namespace

// Turns one filter into an SQL condition on its column and appends the values it needs to params,
// in the order of the condition's placeholders.
QString gridFilterCondition(const GridQuerySpec::Filter &filter, QVariantList &params)
{
    const QString column = quoted(filter.field);
    const QString text = filter.text.trimmed();
    bool isNumber = false;
    const qlonglong number = text.toLongLong(&isNumber);
    switch (filter.kind) {
    case GridFilterKind::Integer:
        // A non-numeric text on an integer column gives the condition "0", which no row meets, so
        // the grid shows nothing rather than ignoring the filter.
        if (!isNumber)
            return QStringLiteral("0");
        params << number;
        return QStringLiteral("%1 = ?").arg(column);
    case GridFilterKind::EventType: {
        // A number typed into an event type column is compared directly; otherwise every entry of
        // kEventTypeTexts whose text begins with the typed text, case ignored, adds its value to
        // an IN list.
        if (isNumber) {
            params << number;
            return QStringLiteral("%1 = ?").arg(column);
        }
        QStringList marks;
        for (const EventTypeText &type : kEventTypeTexts) {
            if (QLatin1String(type.text).startsWith(text, Qt::CaseInsensitive)) {
                params << type.value;
                marks << QStringLiteral("?");
            }
        }
        if (marks.isEmpty())
            return QStringLiteral("0");
        return QStringLiteral("%1 IN (%2)").arg(column, marks.join(QLatin1Char(',')));
    }
    // Text filters fall through to the substring match below the switch.
    case GridFilterKind::Text:
        break;
    }
    return foldedMatch(column, text, false, params);
}

// Must run on each connection that executes SQL built by foldedMatch, since that SQL calls
// quorvex_fold. SQLITE_DETERMINISTIC lets SQLite treat equal inputs as giving equal results.
void registerGridFunctions(sqlite3 *db)
{
    sqlite3_create_function_v2(db, "quorvex_fold", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                               &foldFunction, nullptr, nullptr, nullptr);
}

// One queued request from the public calls to run(); which fields count depends on kind.
struct GridQuery::Job
{
    enum class Kind {
        Open,
        Close,
        Fetch,
        Search,
        List,
    };
    Kind kind = Kind::Open;
    quint64 generation = 0;
    GridQuerySpec spec;
    // A page index for Fetch, the row a search starts from for Search.
    qint64 number = 0; // page or start row
    QString field;
    QString text;
};

// The worker thread's side: the connection and the state of the open result.
class GridQuery::Reader
{
public:
    // Lives on the worker thread inside run(); all its members are touched only there, except what
    // onProgress reads of the owner.
    Reader(GridQuery &owner)
        : m_owner(owner)
    {}
    ~Reader() { reset(); }

    bool streaming() const { return bool(m_keyStatement); }
    quint64 generation() const { return m_generation; }

    // Drops the open result and frees its memory; generation 0 marks that nothing is open, which
    // also keeps onProgress from interrupting. The connection stays open for the next request.
    void reset()
    {
        m_keyStatement = Statement();
        m_fetchStatement = Statement();
        m_keys.clear();
        m_keys.shrink_to_fit();
        m_seen.clear();
        m_seen.shrink_to_fit();
        m_generation = 0;
        m_rows = 0;
    }

    // Starts a result for job: a keyed one only prepares the key statement and streams it later
    // from run(), while an unkeyed one is counted here. Any exception ends in fail(), which emits
    // failed() for this generation.
    void open(const Job &job)
    {
        reset();
        m_generation = job.generation;
        m_spec = job.spec;
        // Cut before anything wraps the query text in parentheses.
        m_spec.sql = innerSql(m_spec.sql);
        try {
            connect();
            describe();
            if (m_keyed)
                startKeys();
            else
                countRows();
        } catch (const std::exception &error) {
            fail(QString::fromUtf8(error.what()));
        }
    }

    // Steps the key statement for a short while and hands over what it got.
    void stepKeys()
    {
        // Steps until 40 ms pass or kChunkKeys keys are read, then returns to run(), so new jobs
        // are seen between chunks and a replaced result is dropped quickly.
        auto chunk = std::make_shared<GridKeyChunk>();
        QElapsedTimer timer;
        timer.start();
        sqlite3_stmt *statement = m_keyStatement.get();
        const bool grouped = !m_spec.groupField.isEmpty();
        int rc = SQLITE_ROW;
        while (timer.elapsed() < kChunkMs && chunk->keys.size() < kChunkKeys) {
            rc = sqlite3_step(statement);
            if (rc != SQLITE_ROW)
                break;
            // The first non-integer or repeated key shows the column is no key: the result is
            // opened again under the same generation with key and group cleared, so describe()
            // finds no key and countRows() pages it by position.
            if (sqlite3_column_type(statement, 0) != SQLITE_INTEGER ||
                repeated(sqlite3_column_int64(statement, 0))) {
                // Not a key after all: read the result by position.
                const quint64 generation = m_generation;
                Job again;
                again.generation = generation;
                again.spec = m_spec;
                again.spec.keyField.clear();
                again.spec.groupField.clear();
                open(again);
                return;
            }
            const qint64 key = sqlite3_column_int64(statement, 0);
            // Group starts are indices into the whole key list; m_lastGroup carries the last value
            // across chunks, so a group that spans two chunks is recorded once.
            if (grouped) {
                QVariant value = columnValue(statement, 1);
                if (m_keys.empty() || value != m_lastGroup) {
                    chunk->groupStarts.push_back({value, qint64(m_keys.size())});
                    m_lastGroup = std::move(value);
                }
            }
            m_keys.push_back(key);
            chunk->keys.push_back(key);
        }
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
            // An interrupt means onProgress found a newer generation: the result is dropped
            // without a failed() signal.
            if (rc == SQLITE_INTERRUPT)
                reset();
            else
                fail(errorText());
            return;
        }
        if (!chunk->keys.empty())
            Q_EMIT m_owner.keysArrived(m_generation, chunk);
        // Only at the end is the row count known; dropping the key statement makes streaming()
        // false, so run() goes back to waiting for jobs.
        if (rc == SQLITE_DONE) {
            m_keyStatement = Statement();
            m_rows = qint64(m_keys.size());
            Q_EMIT m_owner.opened(m_generation, m_rows);
        }
    }

    // Reads one page of kPageRows rows and emits pageFetched(); does nothing if no result is open.
    void fetch(qint64 page)
    {
        if (!m_fetchStatement)
            return;
        sqlite3_stmt *statement = m_fetchStatement.get();
        sqlite3_reset(statement);
        const qint64 first = page * kPageRows;
        auto rows = std::make_shared<std::vector<QVariantList>>();
        if (m_keyed) {
            const qint64 last = std::min<qint64>(first + kPageRows, qint64(m_keys.size()));
            if (first >= last)
                return;
            // Every placeholder gets a key. Say the last page has three keys k7, k8, k9: k9 also
            // fills all the remaining placeholders.
            for (int i = 0; i < kPageRows; ++i) {
                // A short last page repeats its last key: one prepared statement serves every page.
                const qint64 key = m_keys[size_t(std::min(first + i, last - 1))];
                sqlite3_bind_int64(statement, m_bindBase + 1 + i, key);
            }
            QHash<qint64, QVariantList> byKey;
            int rc;
            // IN returns rows in no set order and a key could match several rows, so the first row
            // per key is kept and the page is rebuilt in the order of m_keys below.
            while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
                const qint64 key = sqlite3_column_int64(statement, m_keyColumn);
                if (!byKey.contains(key))
                    byKey.insert(key, rowValues(statement));
            }
            if (rc != SQLITE_DONE)
                return reportFetchError();
            rows->reserve(size_t(last - first));
            for (qint64 i = first; i < last; ++i)
                rows->push_back(byKey.value(m_keys[size_t(i)]));
        } else {
            // The offset placeholder is the one countRows() placed after the filter values.
            sqlite3_bind_int64(statement, m_bindBase + 1, first);
            int rc;
            while ((rc = sqlite3_step(statement)) == SQLITE_ROW)
                rows->push_back(rowValues(statement));
            if (rc != SQLITE_DONE)
                return reportFetchError();
        }
        // Reset after the last step so the statement holds no read on the database between pages.
        sqlite3_reset(statement);
        Q_EMIT m_owner.pageFetched(m_generation, page, rows);
    }

    void search(const Job &job)
    {
        // -1 is the answer for no match and for a search that cannot run; only a streamed keyed
        // result with keys can be searched.
        qint64 found = -1;
        try {
            if (m_keyed && !m_keys.empty() && !job.text.isEmpty())
                found = searchKeys(job);
        } catch (const std::exception &) {
            found = -1; // a search that cannot run finds nothing; the result stays as it is
        }
        Q_EMIT m_owner.searchDone(m_generation, found);
    }

    // Runs a one-off query and emits the first column of each row as text, or an empty list and
    // the error.
    void list(const Job &job)
    {
        QStringList values;
        QString error;
        // A list is no part of the open result: a newer open does not stop it.
        m_listing = true;
        try {
            connect();
            Statement statement(m_connection->prepare(job.spec.sql));
            if (!statement)
                RaiseError(m_connection->error());
            bindAll(statement.get(), job.spec.params, 0);
            int rc;
            while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW)
                values << columnValue(statement.get(), 0).toString();
            if (rc != SQLITE_DONE)
                RaiseError(errorText());
        } catch (const std::exception &failure) {
            error = QString::fromUtf8(failure.what());
            values.clear();
        }
        m_listing = false;
        Q_EMIT m_owner.listReady(job.generation, values, error);
    }

    void closeConnection() { m_connection.reset(); }

private:
    // Opens the connection once and keeps it across results; a new one is made only when none is
    // open. The functions and the progress handler are set up on each new connection.
    void connect()
    {
        if (m_connection && m_connection->isOpen())
            return;
        m_connection = std::make_unique<QueryConnection>(m_owner.m_databaseFile);
        m_connection->open();
        sqlite3 *db = m_connection->handle();
        registerGridFunctions(db);
        // SQLite calls onProgress about every 20000 virtual machine instructions; its answer can
        // stop the running statement.
        sqlite3_progress_handler(db, 20000, &Reader::onProgress, this);
        // What the percentage is measured against: the events there are, when the query reads them.
        m_estimate = 0;
        // If Events is empty or the read fails, the estimate stays 0 and onProgress emits no
        // percentage.
        Statement count(m_connection->prepare(QStringLiteral("SELECT max(rowid) FROM Events")));
        if (count && sqlite3_step(count.get()) == SQLITE_ROW)
            m_estimate = sqlite3_column_int64(count.get(), 0);
    }

    // The result's columns; whether it has the key (and the group) among them.
    void describe()
    {
        // The query is prepared only to read its column names and its number of placeholders; it
        // is never stepped here.
        Statement statement = prepare(m_spec.sql);
        m_fields.clear();
        const int columns = sqlite3_column_count(statement.get());
        for (int i = 0; i < columns; ++i)
            m_fields << QString::fromUtf8(sqlite3_column_name(statement.get(), i));
        // The query's own placeholders take numbers 1 to m_bindBase; the filter values and keys
        // are bound after them. For a query using ?1 and ?2, filter values start at 3.
        m_bindBase = sqlite3_bind_parameter_count(statement.get());
        for (const QString &field : std::as_const(m_spec.requiredFields))
            if (indexOf(field) < 0)
                RaiseError(QStringLiteral("Field '%1' not found").arg(field));
        m_keyColumn = indexOf(m_spec.keyField);
        m_keyed = m_keyColumn >= 0;
        // Grouping is kept only for a keyed result whose group column exists; otherwise the grid
        // gets no group starts.
        if (!m_keyed || indexOf(m_spec.groupField) < 0)
            m_spec.groupField.clear();
        Q_EMIT m_owner.columnsKnown(m_generation, m_fields, m_keyed);
    }

    // Finds a column by name with case ignored; an empty name is never found.
    int indexOf(const QString &field) const
    {
        if (field.isEmpty())
            return -1;
        for (int i = 0; i < m_fields.size(); ++i)
            if (m_fields[i].compare(field, Qt::CaseInsensitive) == 0)
                return i;
        return -1;
    }

    QString wrapped() const { return QStringLiteral("(\n%1\n) AS grid_rows").arg(m_spec.sql); }

    // " WHERE ..." of the filters (empty without any); their values go to params.
    QString whereClause(QVariantList &params) const
    {
        QStringList conditions;
        for (const GridQuerySpec::Filter &filter : m_spec.filters) {
            // Filters that are blank or name a column the result does not have are skipped instead
            // of failing the query.
            if (filter.text.trimmed().isEmpty() || indexOf(filter.field) < 0)
                continue;
            conditions << gridFilterCondition(filter, params);
        }
        return conditions.isEmpty() ? QString()
                                    : QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
    }

    QString orderClause() const
    {
        QStringList terms;
        // The group column sorts first so that each group's rows stay together, as stepKeys()
        // expects when it records group starts.
        if (!m_spec.groupField.isEmpty())
            terms << quoted(m_spec.groupField);
        for (const GridQuerySpec::Sort &sort : m_spec.sorts) {
            if (indexOf(sort.field) < 0)
                continue;
            terms << quoted(sort.field) +
                         (sort.caseInsensitive ? QStringLiteral(" COLLATE NOCASE") : QString()) +
                         (sort.descending ? QStringLiteral(" DESC") : QString());
        }
        // With no sort and no group, no ORDER BY is added and rows come in the query's own order.
        if (terms.isEmpty())
            return {};
        // Equal values keep one order between reads.
        if (m_keyed)
            terms << quoted(m_spec.keyField);
        return QStringLiteral(" ORDER BY ") + terms.join(QStringLiteral(", "));
    }

    void startKeys()
    {
        QVariantList filterParams;
        const QString where = whereClause(filterParams);
        QString columns = quoted(m_spec.keyField);
        if (!m_spec.groupField.isEmpty())
            columns += QStringLiteral(", ") + quoted(m_spec.groupField);
        // The key statement applies filters and order; its first column is the key and its second,
        // if any, the group value that stepKeys() reads.
        m_keyStatement =
            prepare(QStringLiteral("SELECT %1 FROM %2%3%4").arg(columns, wrapped(), where, orderClause()));
        bindAll(m_keyStatement.get(), m_spec.params, 0);
        bindAll(m_keyStatement.get(), filterParams, m_bindBase);

        QStringList marks;
        // Explicit ?N numbers place the kPageRows key placeholders right after the query's own;
        // the fetch statement binds no filter values, because the keys were already filtered.
        for (int i = 1; i <= kPageRows; ++i)
            marks << QStringLiteral("?%1").arg(m_bindBase + i);
        m_fetchStatement =
            prepare(QStringLiteral("SELECT * FROM %1 WHERE %2 IN (%3)")
                        .arg(wrapped(), quoted(m_spec.keyField), marks.join(QLatin1Char(','))));
        // The query's own values are bound once here; fetch() rebinds only the keys for each page.
        bindAll(m_fetchStatement.get(), m_spec.params, 0);
        m_progressTimer.start();
    }

    void countRows()
    {
        QVariantList filterParams;
        const QString where = whereClause(filterParams);
        Statement count = prepare(QStringLiteral("SELECT count(*) FROM %1%2").arg(wrapped(), where));
        bindAll(count.get(), m_spec.params, 0);
        bindAll(count.get(), filterParams, m_bindBase);
        m_progressTimer.start();
        // The count can run long; onProgress may interrupt it, and an interrupt drops the result
        // quietly as in stepKeys().
        const int rc = sqlite3_step(count.get());
        if (rc == SQLITE_INTERRUPT) {
            reset();
            return;
        }
        if (rc != SQLITE_ROW)
            RaiseError(errorText());
        m_rows = sqlite3_column_int64(count.get(), 0);

        // The offset goes after the query's and the filters' placeholders. With 2 query
        // placeholders and 1 filter value it is ?4, and m_bindBase becomes 3 so fetch() binds
        // offset at m_bindBase + 1 = 4.
        const int offsetMark = m_bindBase + int(filterParams.size()) + 1;
        m_fetchStatement = prepare(QStringLiteral("SELECT * FROM %1%2%3 LIMIT %4 OFFSET ?%5")
                                       .arg(wrapped(), where, orderClause())
                                       .arg(kPageRows)
                                       .arg(offsetMark));
        bindAll(m_fetchStatement.get(), m_spec.params, 0);
        bindAll(m_fetchStatement.get(), filterParams, m_bindBase);
        m_bindBase = offsetMark - 1;
        Q_EMIT m_owner.opened(m_generation, m_rows);
    }

    // Finds the first row at or after job.number, wrapping around, whose column starts with the
    // text, case ignored, among rows that pass the filters; the row index is a position in m_keys.
    qint64 searchKeys(const Job &job)
    {
        if (indexOf(job.field) < 0)
            return -1;
        QVariantList params;
        QString where = whereClause(params);
        // prefix is true: the search text must begin the value, unlike a filter.
        const QString match = foldedMatch(quoted(job.field), job.text, true, params);
        where += (where.isEmpty() ? QStringLiteral(" WHERE ") : QStringLiteral(" AND ")) + match;
        Statement statement =
            prepare(QStringLiteral("SELECT %1 FROM %2%3").arg(quoted(m_spec.keyField), wrapped(), where));
        bindAll(statement.get(), m_spec.params, 0);
        bindAll(statement.get(), params, m_bindBase);
        std::unordered_set<qint64> matching;
        int rc;
        while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW)
            matching.insert(sqlite3_column_int64(statement.get(), 0));
        if (rc != SQLITE_DONE || matching.empty())
            return -1;
        const qint64 count = qint64(m_keys.size());
        // The start is kept inside the result. With 10 rows and a start of 7 the rows are tried as
        // 7, 8, 9, 0, 1 and so on up to 6.
        const qint64 start = std::clamp<qint64>(job.number, 0, count - 1);
        for (qint64 step = 0; step < count; ++step) {
            const qint64 row = (start + step) % count;
            if (matching.count(m_keys[size_t(row)]))
                return row;
        }
        return -1;
    }

    // Whether the key was seen before in this result (a query that repeats keys is no keyed one).
    bool repeated(qint64 key)
    {
        // Only keys from 0 up to 2^30 are checked, so the bitmap never grows beyond 2^24 words
        // (128 MiB); other keys are taken as new.
        if (key < 0 || key >= kMaxCheckedKey)
            return false;
        // One bit per key: key 130 is bit 2 of word 2. The bitmap at least doubles when it grows,
        // so growing costs little per key.
        const size_t word = size_t(key >> 6);
        if (word >= m_seen.size())
            m_seen.resize(std::max(word + 1, m_seen.size() * 2), 0);
        const quint64 bit = quint64(1) << (key & 63);
        if (m_seen[word] & bit)
            return true;
        m_seen[word] |= bit;
        return false;
    }

    Statement prepare(const QString &sql)
    {
        sqlite3_stmt *statement = m_connection->prepare(sql);
        if (!statement)
            RaiseError(m_connection->error());
        return Statement(statement);
    }

    // Binds values to the placeholders base + 1 onwards.
    void bindAll(sqlite3_stmt *statement, const QVariantList &values, int base)
    {
        for (int i = 0; i < values.size(); ++i)
            if (bindSqliteValue(statement, base + i + 1, values[i]) != SQLITE_OK)
                RaiseError(errorText());
    }

    QVariantList rowValues(sqlite3_stmt *statement) const
    {
        const int columns = sqlite3_column_count(statement);
        QVariantList row;
        row.reserve(columns);
        for (int i = 0; i < columns; ++i)
            row << columnValue(statement, i);
        return row;
    }

    QString errorText() const
    {
        sqlite3 *db = m_connection ? m_connection->handle() : nullptr;
        return db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("the database is not open");
    }

    // The message is read before the reset, which could change the connection's error state;
    // fail() then drops the result.
    void reportFetchError()
    {
        const QString error = errorText();
        if (m_fetchStatement)
            sqlite3_reset(m_fetchStatement.get());
        fail(error);
    }

    // The generation is saved first because reset() sets it to 0.
    void fail(const QString &error)
    {
        const quint64 generation = m_generation;
        reset();
        Q_EMIT m_owner.failed(generation, error);
    }

    // Returning non-zero makes SQLite stop the running statement with SQLITE_INTERRUPT. It runs on
    // the worker thread, inside sqlite3_step.
    static int onProgress(void *context)
    {
        auto *self = static_cast<Reader *>(context);
        if (self->m_generation == 0 || self->m_listing)
            return 0;
        // m_current is the only member of the owner read here; it is atomic, since the public
        // calls write it from other threads.
        if (self->m_owner.m_current.load() != self->m_generation)
            return 1; // replaced: stop at once
        if (self->m_estimate > 0 && self->m_progressTimer.isValid() &&
            self->m_progressTimer.elapsed() >= kProgressMs) {
            self->m_progressTimer.restart();
            qint64 done = qint64(self->m_keys.size());
            // While keys stream, the statement's full-scan step count can run ahead of the keys
            // returned, so the larger of the two is used. Against max(rowid) of Events: 4000 steps
            // of 10000 give 40; the value is capped at 99, as only opened() ends the work.
            if (self->m_keyStatement)
                done = std::max<qint64>(done, sqlite3_stmt_status(self->m_keyStatement.get(),
                                                                  SQLITE_STMTSTATUS_FULLSCAN_STEP, 0));
            const int percent = int(std::min<qint64>(99, done * 100 / self->m_estimate));
            Q_EMIT self->m_owner.progress(self->m_generation, percent);
        }
        return 0;
    }

    GridQuery &m_owner;
    std::unique_ptr<QueryConnection> m_connection;
    quint64 m_generation = 0;
    GridQuerySpec m_spec;
    QStringList m_fields;
    bool m_keyed = false;
    int m_keyColumn = -1;
    int m_bindBase = 0; // the placeholders of the query text come first
    Statement m_keyStatement;
    Statement m_fetchStatement;
    std::vector<qint64> m_keys;
    std::vector<quint64> m_seen;
    QVariant m_lastGroup;
    qint64 m_rows = 0;
    qint64 m_estimate = 0;
    QElapsedTimer m_progressTimer;
    bool m_listing = false;
};

// The metatypes are registered so the chunk and row pointers can pass through queued signals to
// the receiving thread; the worker thread starts at once.
GridQuery::GridQuery(QString databaseFile, QObject *parent)
    : QThread(parent)
    , m_databaseFile(std::move(databaseFile))
{
    qRegisterMetaType<GridKeyChunkPtr>();
    qRegisterMetaType<GridRows>();
    start();
}

GridQuery::~GridQuery()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        // Setting m_current to 0 makes onProgress interrupt a running statement, so wait() does
        // not hang on a long query.
        m_current = 0;
    }
    m_wake.notify_all();
    wait();
}

void GridQuery::post(std::unique_ptr<Job> job)
{
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_all();
}

quint64 GridQuery::open(const GridQuerySpec &spec)
{
    auto job = std::make_unique<Job>();
    job->kind = Job::Kind::Open;
    // m_generation is touched only by the calling thread; m_current, read by the worker, is
    // written before the job is queued, so a statement still running for the previous result is
    // stopped at its next progress check.
    job->generation = ++m_generation;
    job->spec = spec;
    m_current = job->generation; // interrupts the statement of the one before
    post(std::move(job));
    return m_generation;
}

void GridQuery::close()
{
    auto job = std::make_unique<Job>();
    job->kind = Job::Kind::Close;
    // 0 matches no generation, since generations start at 1: the running statement stops and
    // queued fetches or searches for the old result are skipped.
    m_current = 0;
    ++m_generation;
    post(std::move(job));
}

void GridQuery::fetch(quint64 generation, qint64 page)
{
    auto job = std::make_unique<Job>();
    job->kind = Job::Kind::Fetch;
    job->generation = generation;
    job->number = page;
    post(std::move(job));
}

void GridQuery::search(quint64 generation, const QString &field, const QString &text, qint64 fromRow)
{
    auto job = std::make_unique<Job>();
    job->kind = Job::Kind::Search;
    job->generation = generation;
    job->field = field;
    job->text = text;
    job->number = fromRow;
    post(std::move(job));
}

// Takes a generation of its own but leaves m_current alone, so the open result keeps running.
quint64 GridQuery::listValues(const QString &sql, const QVariantList &params)
{
    auto job = std::make_unique<Job>();
    job->kind = Job::Kind::List;
    job->generation = ++m_generation;
    job->spec.sql = sql;
    job->spec.params = params;
    const quint64 generation = job->generation;
    post(std::move(job));
    return generation;
}

void GridQuery::run()
{
    Reader reader(*this);
    for (;;) {
        std::deque<std::unique_ptr<Job>> jobs;
        {
            std::unique_lock lock(m_mutex);
            // While keys stream the predicate is always true, so the loop never sleeps and
            // alternates between the queue and one chunk of keys.
            m_wake.wait(lock, [&] { return m_stopping || !m_jobs.empty() || reader.streaming(); });
            if (m_stopping)
                break;
            jobs.swap(m_jobs);
        }
        // Only the last open (or close) of the batch matters; requests before it are stale.
        auto lastControl = jobs.end();
        for (auto it = jobs.begin(); it != jobs.end(); ++it)
            if ((*it)->kind == Job::Kind::Open || (*it)->kind == Job::Kind::Close)
                lastControl = it;
        for (auto it = jobs.begin(); it != jobs.end(); ++it) {
            const Job &job = **it;
            switch (job.kind) {
            case Job::Kind::Open:
                if (it == lastControl && m_current.load() == job.generation)
                    reader.open(job);
                break;
            case Job::Kind::Close:
                if (it == lastControl)
                    reader.reset();
                break;
            case Job::Kind::Fetch:
                // Fetches and searches are served only for the result both open in the Reader and
                // still current; others are dropped without an answer.
                if (job.generation == reader.generation() && m_current.load() == job.generation)
                    reader.fetch(job.number);
                break;
            case Job::Kind::Search:
                if (job.generation == reader.generation() && m_current.load() == job.generation)
                    reader.search(job);
                break;
            case Job::Kind::List:
                reader.list(job);
                break;
            }
        }
        // The generation is checked again here since an open or close may have been called while
        // the batch ran.
        if (reader.streaming()) {
            if (m_current.load() != reader.generation())
                reader.reset();
            else
                reader.stepKeys();
        }
    }
    // On leaving, the open result is dropped before the connection is closed.
    reader.reset();
    reader.closeConnection();
}

} // namespace quorvex::store
