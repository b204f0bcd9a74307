// The event grid's reader: keys streamed in the grid's order with their groups, pages of rows,
// filters and searches in SQL, a newer query stopping an older one, errors and results without a
// usable key.
#include "StoreFixture.h"

#include "store/EventWriter.h"
#include "store/GridQuery.h"
#include "store/SessionDM.h"
#include "store/Transaction.h"

#include <QTemporaryDir>
#include <condition_variable>
#include <mutex>

using namespace quorvex::store;
using storetest::s;

namespace {

// Everything the reader said, collected on its thread.
class Answers
{
public:
    // Records every signal of one GridQuery per generation number. This lets a test open several
    // queries on one reader and wait for each answer by the number that open or listValues
    // returned.
    explicit Answers(GridQuery &query)
    {
        // Qt::DirectConnection runs each lambda on the emitting thread, not the test's. That is
        // why every slot takes m_mutex and every reader of the maps locks it too. A columns signal
        // resets the generation's keys and groups, so keys appended later start from empty.
        QObject::connect(
            &query, &GridQuery::columnsKnown, &query,
            [this](quint64 g, const QStringList &fields, bool keyed) {
                std::lock_guard lock(m_mutex);
                m_fields[g] = fields;
                m_keyed[g] = keyed;
                m_keys[g].clear();
                m_groups[g].clear();
                notify();
            },
            Qt::DirectConnection);
        QObject::connect(
            &query, &GridQuery::keysArrived, &query,
            [this](quint64 g, const GridKeyChunkPtr &chunk) {
                std::lock_guard lock(m_mutex);
                // Chunks append in arrival order, so m_keys[g] ends as the whole key list in the
                // grid's order. Each group start pairs the group's value as text with the row
                // position of its first key.
                m_keys[g].insert(m_keys[g].end(), chunk->keys.begin(), chunk->keys.end());
                for (const auto &start : chunk->groupStarts)
                    m_groups[g].push_back({start.value.toString(), start.firstKey});
                notify();
            },
            Qt::DirectConnection);
        QObject::connect(
            &query, &GridQuery::opened, &query,
            [this](quint64 g, qint64 rows) {
                std::lock_guard lock(m_mutex);
                // Only an opened generation gets a row count; rows() gives -1 for any other, which
                // the stopping test checks.
                m_rows[g] = rows;
                notify();
            },
            Qt::DirectConnection);
        QObject::connect(
            &query, &GridQuery::failed, &query,
            [this](quint64 g, const QString &error) {
                std::lock_guard lock(m_mutex);
                // failed and listReady share m_errors. A list that succeeds stores an empty error,
                // so error() is empty for it.
                m_errors[g] = error;
                notify();
            },
            Qt::DirectConnection);
        QObject::connect(
            &query, &GridQuery::pageFetched, &query,
            [this](quint64 g, qint64 page, const GridRows &rows) {
                std::lock_guard lock(m_mutex);
                // Pages are keyed by generation and page number, so the same page number of two
                // generations never mixes.
                m_pages[{g, page}] = *rows;
                notify();
            },
            Qt::DirectConnection);
        QObject::connect(
            &query, &GridQuery::searchDone, &query,
            [this](quint64, qint64 row) {
                std::lock_guard lock(m_mutex);
                // searchDone answers are kept in arrival order whatever their generation.
                // waitSearch(n) reads the n-th, so each search is awaited before the next is sent.
                m_searches.push_back(row);
                notify();
            },
            Qt::DirectConnection);
        QObject::connect(
            &query, &GridQuery::listReady, &query,
            [this](quint64 g, const QStringList &values, const QString &error) {
                std::lock_guard lock(m_mutex);
                m_lists[g] = values;
                m_errors[g] = error;
                notify();
            },
            Qt::DirectConnection);
    }

    // Waits until the generation opened or failed; true when it opened.
    bool waitOpened(quint64 g)
    {
        std::unique_lock lock(m_mutex);
        // Returns once either a row count or an error is present, and is true only if a row count
        // was recorded; a failing open therefore never blocks. notify_all wakes every waiter, and
        // each rechecks its own condition.
        m_changed.wait(lock, [&] { return m_rows.count(g) || m_errors.count(g); });
        return m_rows.count(g) > 0;
    }
    void waitColumns(quint64 g)
    {
        std::unique_lock lock(m_mutex);
        // Returns as soon as the column names are in, while the statement's rows may still be
        // coming.
        m_changed.wait(lock, [&] { return m_fields.count(g) > 0; });
    }
    std::vector<QVariantList> waitPage(quint64 g, qint64 page)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_pages.count({g, page}) > 0; });
        return m_pages[{g, page}];
    }
    qint64 waitSearch(size_t nth)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_searches.size() > nth; });
        return m_searches[nth];
    }
    QStringList waitList(quint64 g)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_lists.count(g) > 0; });
        return m_lists[g];
    }

    std::vector<qint64> keys(quint64 g)
    {
        std::lock_guard lock(m_mutex);
        return m_keys[g];
    }
    std::vector<std::pair<QString, qint64>> groups(quint64 g)
    {
        std::lock_guard lock(m_mutex);
        return m_groups[g];
    }
    qint64 rows(quint64 g)
    {
        std::lock_guard lock(m_mutex);
        return m_rows.count(g) ? m_rows[g] : -1;
    }
    QString error(quint64 g)
    {
        std::lock_guard lock(m_mutex);
        return m_errors.count(g) ? m_errors[g] : QString();
    }
    bool keyed(quint64 g)
    {
        std::lock_guard lock(m_mutex);
        // operator[] inserts false for a generation never seen, so keyed() is false before any
        // columns arrive.
        return m_keyed[g];
    }
    QStringList fields(quint64 g)
    {
        std::lock_guard lock(m_mutex);
        return m_fields[g];
    }

private:
    void notify() { m_changed.notify_all(); }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<quint64, QStringList> m_fields;
    std::map<quint64, bool> m_keyed;
    std::map<quint64, std::vector<qint64>> m_keys;
    std::map<quint64, std::vector<std::pair<QString, qint64>>> m_groups;
    std::map<quint64, qint64> m_rows;
    std::map<quint64, QString> m_errors;
    std::map<std::pair<quint64, qint64>, std::vector<QVariantList>> m_pages;
    std::vector<qint64> m_searches;
    std::map<quint64, QStringList> m_lists;
};

// Six columns with ID as the key; the tests find columns by name in fields(), not by position.
const QString kEvents = QStringLiteral(
    "SELECT Events.ID, Machines.MachineName, Events.EventType, Events.EventID, Events.SourceName, "
    "Events._Message AS Message FROM Machines, Events WHERE Machines.ID = Events.MachineID");

// 600 events on three computers; sources and messages vary so sorts and filters have work.
class GridQueryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_file = m_dir.filePath(QStringLiteral("Data/Quorvex.db"));
        TSessionDM dm(TSessionDM::Instance::UserInterface, m_file);
        dm.OpenDatabase();
        dm.OpenTables();
        // Machine IDs 1, 2 and 3 get the names WS2, DC1 and WS10, whose text order DC1, WS10, WS2
        // differs from their ID order.
        const QStringList machines{QStringLiteral("WS2"), QStringLiteral("DC1"), QStringLiteral("WS10")};
        for (int m = 0; m < machines.size(); ++m)
            dm.ExecSQL(
                QStringLiteral("INSERT INTO Machines (ID, Status, ProviderName, DomainName, MachineName, "
                               "LastUpdateDateTime) VALUES (?, 1, 'P', 'CORP', ?, '2026-12-13 10:00:00')"),
                {m + 1, machines[m]});
        const QStringList sources{QStringLiteral("Spooler"), QStringLiteral("disk"), QStringLiteral("Ärger"),
                                  QStringLiteral("Service Control Manager"), QStringLiteral("50% full")};
        const int types[] = {1, 2, 4, 8, 16};
        // All 600 inserts go through one transaction committed at the end.
        Transaction tx(dm.database());
        for (int i = 0; i < 600; ++i) {
            EventRow row;
            row.eventLogId = 1 + i % 3;
            // Since 7 leaves remainder 1 when divided by 3, (i * 7) % 3 equals i % 3. Each machine
            // therefore gets exactly 200 of the 600 events, every third one.
            row.machineId = 1 + (i * 7) % 3;
            row.generated = QDateTime(QDate(2026, 12, 1 + i % 10), QTime(i % 24, i % 60));
            row.eventId = 1000 + i % 40;
            row.eventType = types[i % 5];
            // Each source covers three consecutive events in turn, so each of the five sources has
            // 120 events. 'Ärger' gives a non-ASCII letter and '50% full' a LIKE wildcard
            // character.
            row.sourceName = sources[(i / 3) % sources.size()];
            row.message = QStringLiteral("Event number %1 of the test").arg(i);
            dm.eventWriter().insert(row);
        }
        ASSERT_TRUE(tx.commit());
    }

    // The IDs of a statement, in its order.
    std::vector<qint64> expected(const QString &sql)
    {
        // Reads the file directly, outside GridQuery, so the expected IDs come from plain SQL.
        storetest::RawDb raw(m_file);
        std::vector<qint64> ids;
        for (const QString &id : raw.column(sql))
            ids.push_back(id.toLongLong());
        return ids;
    }

    QTemporaryDir m_dir;
    QString m_file;
};

} // namespace

TEST_F(GridQueryTest, KeysComeInTheGridsOrderWithTheirGroupsAndPagesHoldTheirRows)
{
    GridQuery query(m_file);
    Answers answers(query);
    GridQuerySpec spec;
    // A trailing semicolon and blanks after the statement must not make the open fail.
    spec.sql = kEvents + QStringLiteral(";  ");
    spec.groupField = QStringLiteral("MachineName");
    // The sort reads as field, descending, without regard to case. The expected order below is
    // therefore SourceName COLLATE NOCASE DESC within each MachineName group, with ties broken by
    // ascending ID.
    spec.sorts = {{QStringLiteral("SourceName"), true, true}};
    const quint64 g = query.open(spec);
    ASSERT_TRUE(answers.waitOpened(g)) << s(answers.error(g));

    EXPECT_TRUE(answers.keyed(g));
    EXPECT_EQ(answers.rows(g), 600);
    const std::vector<qint64> order =
        expected(QStringLiteral("SELECT Events.ID FROM Machines, Events WHERE Machines.ID = Events.MachineID "
                                "ORDER BY MachineName, SourceName COLLATE NOCASE DESC, Events.ID"));
    EXPECT_EQ(answers.keys(g), order);
    const auto groups = answers.groups(g);
    ASSERT_EQ(groups.size(), 3u);
    // Each machine has 200 events and groups come in name order: DC1 starts at row 0, WS10 at 200
    // and WS2 at 400.
    EXPECT_EQ(groups[0], std::make_pair(QStringLiteral("DC1"), qint64(0)));
    EXPECT_EQ(groups[1], std::make_pair(QStringLiteral("WS10"), qint64(200)));
    EXPECT_EQ(groups[2], std::make_pair(QStringLiteral("WS2"), qint64(400)));

    // A page holds the rows of its keys in key order, every column of the query.
    query.fetch(g, 2);
    const std::vector<QVariantList> page = answers.waitPage(g, 2);
    // Pages are numbered from 0, so page 2 holds the keys from position 2 * kPageRows onwards,
    // compared here by their ID column.
    ASSERT_EQ(page.size(), size_t(GridQuery::kPageRows));
    const int idColumn = int(answers.fields(g).indexOf(QStringLiteral("ID")));
    for (size_t i = 0; i < page.size(); ++i)
        EXPECT_EQ(page[i].value(idColumn).toLongLong(), order[2 * GridQuery::kPageRows + i]);
    EXPECT_EQ(answers.fields(g).size(), 6);
    // The last page is short.
    query.fetch(g, 4);
    // Page 4 holds what remains after four full pages: 600 - 4 * kPageRows rows.
    EXPECT_EQ(answers.waitPage(g, 4).size(), size_t(600 - 4 * GridQuery::kPageRows));
}

TEST_F(GridQueryTest, FiltersCompareWithoutRegardToCaseAndTakeTypedTextLiterally)
{
    struct Case
    {
        const char *field;
        const char *text;
        GridFilterKind kind;
        const char *where; // the same rows in SQL
    };
    // Each case opens one filter alone and compares its keys with a WHERE clause on the raw table;
    // '0' means no row. 'SPOOL' and 'ärg' show case is ignored beyond ASCII. '50%' and '_' show
    // wildcards taken as plain characters, since '_' would otherwise match every source. '10'
    // finds nothing although every EventID (1000 to 1039) starts with 10, so integers match whole.
    // 'audit' stands for types 8 and 16, and text that is no value of the kind opens with no rows
    // rather than failing.
    const Case cases[] = {
        {"SourceName", "SPOOL", GridFilterKind::Text, "SourceName = 'Spooler'"},
        {"SourceName", "ärg", GridFilterKind::Text, "SourceName = 'Ärger'"},
        {"SourceName", "50%", GridFilterKind::Text, "SourceName = '50% full'"},
        {"SourceName", "_", GridFilterKind::Text, "0"},
        {"SourceName", "'); DROP TABLE Events; --", GridFilterKind::Text, "0"},
        {"EventID", "1005", GridFilterKind::Integer, "EventID = 1005"},
        {"EventID", "10", GridFilterKind::Integer, "0"},
        {"EventID", "x", GridFilterKind::Integer, "0"},
        {"EventType", "audit", GridFilterKind::EventType, "EventType IN (8, 16)"},
        {"EventType", "2", GridFilterKind::EventType, "EventType = 2"},
        {"EventType", "nothing", GridFilterKind::EventType, "0"},
    };
    GridQuery query(m_file);
    Answers answers(query);
    for (const Case &c : cases) {
        GridQuerySpec spec;
        spec.sql = kEvents;
        spec.filters = {{QLatin1String(c.field), QString::fromUtf8(c.text), c.kind}};
        // Each open gets a new generation on the same reader. Waiting for it before the next open
        // lets it finish rather than be stopped by the newer one.
        const quint64 g = query.open(spec);
        ASSERT_TRUE(answers.waitOpened(g)) << c.text << ": " << s(answers.error(g));
        const std::vector<qint64> want = expected(
            QStringLiteral("SELECT ID FROM Events WHERE %1 ORDER BY ID").arg(QString::fromUtf8(c.where)));
        std::vector<qint64> got = answers.keys(g);
        // No sort was given, so only the set of keys is compared.
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, want) << c.field << " " << c.text;
    }
    storetest::RawDb raw(m_file);
    // A count still at 600 shows the text holding a DROP TABLE statement was taken as a value and
    // never ran.
    EXPECT_EQ(raw.value(QStringLiteral("SELECT count(*) FROM Events")), QStringLiteral("600"));
}

TEST_F(GridQueryTest, SearchFindsTheNextRowBeginningWithTheTextAndWrapsRound)
{
    GridQuery query(m_file);
    Answers answers(query);
    GridQuerySpec spec;
    spec.sql = kEvents;
    // Sorted by ID ascending, so rowOf maps a key to its row by its position in the streamed keys.
    spec.sorts = {{QStringLiteral("ID"), false, false}};
    const quint64 g = query.open(spec);
    ASSERT_TRUE(answers.waitOpened(g));
    const std::vector<qint64> keys = answers.keys(g);
    const std::vector<qint64> disk =
        expected(QStringLiteral("SELECT ID FROM Events WHERE SourceName = 'disk' ORDER BY ID"));
    auto rowOf = [&](qint64 key) { return qint64(std::find(keys.begin(), keys.end(), key) - keys.begin()); };

    // search takes a column, a text and the row to start from, and answers the row of the next
    // value beginning with the text, ignoring case. Here 'DI' finds the first disk event.
    query.search(g, QStringLiteral("SourceName"), QStringLiteral("DI"), 0);
    EXPECT_EQ(answers.waitSearch(0), rowOf(disk.front()));
    // Starting one past the last disk row finds nothing further down, so the search wraps to the
    // top and answers the first disk row again.
    query.search(g, QStringLiteral("SourceName"), QStringLiteral("di"), rowOf(disk.back()) + 1);
    EXPECT_EQ(answers.waitSearch(1), rowOf(disk.front())); // wrapped round
    query.search(g, QStringLiteral("SourceName"), QStringLiteral("zz"), 0);
    // No match answers -1, and so does an unknown column, which is not reported through failed.
    EXPECT_EQ(answers.waitSearch(2), -1);
    query.search(g, QStringLiteral("NoSuchColumn"), QStringLiteral("a"), 0);
    EXPECT_EQ(answers.waitSearch(3), -1);
}

TEST_F(GridQueryTest, ANewerQueryStopsTheOlderOneEvenWhileItSorts)
{
    GridQuery query(m_file);
    Answers answers(query);
    GridQuerySpec slow;
    // Sorting a hundred million rows before the first one: only an interruption ends it soon.
    slow.sql =
        QStringLiteral("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n LIMIT 100000000) "
                       "SELECT x AS ID, x % 7 AS Part FROM n");
    // Sorted by Part, descending, so no row can come before all hundred million are generated and
    // sorted.
    slow.sorts = {{QStringLiteral("Part"), true, false}};
    const quint64 first = query.open(slow);
    // Column names arrive before rows, so at this point the first statement has not finished.
    answers.waitColumns(first); // its statement is about to run or running
    GridQuerySpec quick;
    quick.sql = kEvents;
    // The second open comes while the first statement is still working. Its answer arriving shows
    // the first gave way.
    const quint64 second = query.open(quick);
    ASSERT_TRUE(answers.waitOpened(second));
    EXPECT_EQ(answers.rows(second), 600);
    // The stopped generation never reports opened or any key.
    EXPECT_EQ(answers.rows(first), -1);
    EXPECT_TRUE(answers.keys(first).empty());
}

TEST_F(GridQueryTest, ErrorsAreReportedAndNothingIsWritten)
{
    GridQuery query(m_file);
    Answers answers(query);
    struct Case
    {
        QString sql;
        const char *says;
    };
    // A missing table, a statement that writes and a syntax error each come back through failed,
    // with text naming the cause.
    const Case cases[] = {
        {QStringLiteral("SELECT ID FROM NoSuchTable"), "no such table"},
        {QStringLiteral("DELETE FROM Events"), "would change the database"},
        {QStringLiteral("SELECT ID FROM Events WHERE"), "incomplete input"},
    };
    for (const Case &c : cases) {
        GridQuerySpec spec;
        spec.sql = c.sql;
        const quint64 g = query.open(spec);
        EXPECT_FALSE(answers.waitOpened(g));
        EXPECT_TRUE(answers.error(g).contains(QLatin1String(c.says))) << s(answers.error(g));
    }
    storetest::RawDb raw(m_file);
    // The refused DELETE left all 600 events in place.
    EXPECT_EQ(raw.value(QStringLiteral("SELECT count(*) FROM Events")), QStringLiteral("600"));

    // A reader on a file that does not exist fails on open and must not create the file.
    GridQuery missing(m_dir.filePath(QStringLiteral("Data/Missing.db")));
    Answers missingAnswers(missing);
    GridQuerySpec spec;
    spec.sql = kEvents;
    const quint64 g = missing.open(spec);
    EXPECT_FALSE(missingAnswers.waitOpened(g));
    EXPECT_TRUE(missingAnswers.error(g).contains(QLatin1String("does not exist")))
        << s(missingAnswers.error(g));
    EXPECT_FALSE(QFileInfo::exists(m_dir.filePath(QStringLiteral("Data/Missing.db"))));
}

TEST_F(GridQueryTest, ResultsWithoutAUsableKeyAreReadByPosition)
{
    GridQuery query(m_file);
    Answers answers(query);
    // No key column, and a key column whose values repeat (a join that doubles rows).
    const QString noKey = QStringLiteral("SELECT SourceName, EventID FROM Events");
    // Crossing Events with EventLogs repeats each Events.ID once per EventLogs row, so ID no
    // longer identifies a row.
    const QString repeated = QStringLiteral("SELECT Events.ID, Events.SourceName FROM Events, EventLogs");
    for (const QString &sql : {noKey, repeated}) {
        GridQuerySpec spec;
        spec.sql = sql;
        spec.groupField = QStringLiteral("SourceName");
        spec.sorts = {{QStringLiteral("SourceName"), false, true}};
        const quint64 g = query.open(spec);
        ASSERT_TRUE(answers.waitOpened(g)) << s(answers.error(g));
        // Without a usable key the reader reports keyed false and reads rows by their position in
        // the sorted result.
        EXPECT_FALSE(answers.keyed(g));
        storetest::RawDb raw(m_file);
        // The expected row count comes from the raw file, since the crossed query's size depends
        // on how many EventLogs rows exist.
        const qint64 total = raw.value(QStringLiteral("SELECT count(*) FROM (%1)").arg(sql)).toLongLong();
        EXPECT_EQ(answers.rows(g), total);
        query.fetch(g, 1);
        const std::vector<QVariantList> page = answers.waitPage(g, 1);
        // Only SourceName is compared. Rows with the same source may come in any order, but the
        // source at each position of page 1 (rows kPageRows to 2 * kPageRows - 1) is fixed by the
        // sort.
        const QStringList want = raw.column(
            QStringLiteral("SELECT SourceName FROM (%1) ORDER BY SourceName COLLATE NOCASE LIMIT %2 "
                           "OFFSET %2")
                .arg(sql)
                .arg(GridQuery::kPageRows));
        ASSERT_EQ(page.size(), size_t(want.size()));
        const int sourceColumn = int(answers.fields(g).indexOf(QStringLiteral("SourceName")));
        for (size_t i = 0; i < page.size(); ++i)
            EXPECT_EQ(page[i].value(sourceColumn).toString(), want[int(i)]);
    }
}

TEST_F(GridQueryTest, ListValuesAnswersAPickListWhateverTheOpenResultDoes)
{
    GridQuery query(m_file);
    Answers answers(query);
    // listValues answers through listReady under its own generation, with no grid result opened.
    const quint64 g =
        query.listValues(QStringLiteral("SELECT DISTINCT SourceName FROM Events ORDER BY SourceName"));
    // The five distinct sources of the fixture.
    EXPECT_EQ(answers.waitList(g).size(), 5);
    const quint64 bad = query.listValues(QStringLiteral("SELECT nothing FROM Events"));
    // A failing list gives an empty list and a non-empty error in the same answer.
    EXPECT_TRUE(answers.waitList(bad).isEmpty());
    EXPECT_FALSE(answers.error(bad).isEmpty());
}
