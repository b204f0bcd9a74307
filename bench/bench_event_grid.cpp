// The event grid on a store of --events events (default 1,000,000) on --machines computers,
// offscreen, each figure next to a peer measured in the same run:
// (a) Advanced Find with every field empty, grouped by computer: time until the first rows are
//     painted, until every key is known, to jump to the last row and paint it, to sort by Source
//     and paint, the process's memory growth and the main thread's longest stall (a 5 ms timer's
//     longest gap) while the queries run. The peer is a plain QSqlQueryModel + QTableView over the
//     same statement that loads every row (fetchMore until done) and sorts through a
//     QSortFilterProxyModel. Each side runs in a process of its own, so memory is not shared.
// (b) the message condition "contains" (a LIKE scan) next to "has the words" (the full-text index)
//     for the same word, each as the grid reads it (every key of the result).
//
//   bench_event_grid [--events N] [--machines M] [--db FILE]   (--db: reuse or keep that store)
#include "foundation/gui/ZulDbGrid.h"
#include "store/AdvancedFindQuery.h"
#include "store/EventWriter.h"
#include "store/SessionDM.h"
#include "store/Transaction.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QProcess>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlQueryModel>
#include <QSqlRecord>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>

using namespace quorvex;

namespace {

// Runs in one of three roles chosen by --mode. With no mode, main builds the store if the file
// does not exist yet, then starts this same executable twice, once in "ours" and once in "peer"
// mode, on that file. Each child prints one line of name=value figures, which field() reads back
// to compute the ratios. The parent then times the message searches itself through a GridQuery.
// The children need the store to exist before they start, and StallProbe and PaintWatch only see
// anything while waitUntil is processing events.
const char kWord[] = "quorvexbenchword"; // in one message of a hundred, as a whole word

// Returns the word after the flag, or the fallback when the flag is absent or is the last
// argument; a non-numeric word gives 0 through toInt, so "--events x" asks for no events.
int intArg(const QStringList &args, const char *name, int fallback)
{
    const int at = int(args.indexOf(QLatin1String(name)));
    return at >= 0 && at + 1 < args.size() ? args.at(at + 1).toInt() : fallback;
}

QString stringArg(const QStringList &args, const char *name)
{
    const int at = int(args.indexOf(QLatin1String(name)));
    return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : QString();
}

// Reads the VmRSS line, which the kernel gives in kB: "VmRSS:   123456 kB" becomes "123456" after
// mid(6), trimming and splitting, and 123456 / 1024 ≈ 120.6 MB. Gives 0 if the file cannot be read
// or has no such line.
double rssMb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

// Machines get IDs 1..machines, named WS0001, WS0002 and so on; each event's machineId and
// computerSource use the same numbering.
void buildStore(const QString &file, int events, int machines)
{
    store::TSessionDM dm(store::TSessionDM::Instance::UserInterface, file);
    dm.OpenDatabase();
    dm.OpenTables();
    for (int m = 1; m <= machines; ++m)
        dm.ExecSQL(QStringLiteral("INSERT INTO Machines (ID, Status, ProviderName, DomainName, MachineName, "
                                  "LastUpdateDateTime) VALUES (?, 1, 'Microsoft Windows Network', 'CORP', ?, "
                                  "'2026-12-13 10:00:00')"),
                   {m, QStringLiteral("WS%1").arg(m, 4, 10, QLatin1Char('0'))});
    static const char *const sources[] = {"Service Control Manager",
                                          "Tcpip",
                                          "Disk",
                                          "Spooler",
                                          "Userenv",
                                          "EventLog",
                                          "W32Time",
                                          "DCOM",
                                          "Netlogon",
                                          "Security",
                                          "MSSQLSERVER",
                                          "Application Error",
                                          "Winlogon",
                                          "NtServicePack",
                                          "Dhcp"};
    static const char *const words[] = {
        "service",   "entered",      "the",     "running", "stopped", "state",  "network",
        "adapter",   "driver",       "request", "failed",  "because", "of",     "timeout",
        "account",   "logon",        "user",    "session", "disk",    "volume", "backup",
        "completed", "successfully", "error",   "warning", "retry",   "policy"};
    // A fixed seed, so the same --events and --machines always produce the same store.
    QRandomGenerator random(20261214);
    // Seven entries picked uniformly, so the value 4 goes to three events in seven.
    const int types[] = {1, 2, 4, 4, 4, 8, 16};
    store::EventWriter &writer = dm.eventWriter();
    // done advances only inside the inner loop, so each transaction holds up to 50000 rows:
    // 1,000,000 events take 20 commits. A failed commit is reported and the remaining batches are
    // still written.
    for (int done = 0; done < events;) {
        store::Transaction tx(dm.database());
        const int end = std::min(events, done + 50000);
        for (; done < end; ++done) {
            store::EventRow row;
            row.eventLogId = 1 + int(random.bounded(3));
            row.machineId = 1 + int(random.bounded(machines));
            row.generated = QDateTime(QDate(2026, 10, 1).addDays(random.bounded(60)),
                                      QTime(0, 0).addSecs(int(random.bounded(86400))));
            // Event IDs fall in 1000..1299, which the warm-up query in main relies on to find
            // nothing.
            row.eventId = 1000 + random.bounded(300);
            row.eventType = types[random.bounded(7)];
            row.eventCategory = QStringLiteral("None");
            row.sourceName = QLatin1String(sources[random.bounded(15)]);
            row.computerSource = QStringLiteral("WS%1").arg(row.machineId, 4, 10, QLatin1Char('0'));
            QString message;
            const int length = 20 + int(random.bounded(30));
            for (int w = 0; w < length; ++w) {
                if (w)
                    message += QLatin1Char(' ');
                message += QLatin1String(words[random.bounded(27)]);
            }
            // Events 0, 100, 200 and so on get the word appended after a space, so 1,000,000
            // events give 10,000 matching messages.
            if (done % 100 == 0)
                message += QStringLiteral(" ") + QLatin1String(kWord) + QStringLiteral(" done.");
            row.message = message;
            row.userSid =
                QStringLiteral("S-1-5-21-1004336348-1177238915-682003330-%1").arg(1000 + row.machineId);
            writer.insert(row);
        }
        if (!tx.commit())
            std::fprintf(stderr, "bench_event_grid: commit failed\n");
    }
}

// The main thread's longest gap between the ticks of a 5 ms timer.
class StallProbe
{
public:
    // Ticks are delivered only while the event loop runs, so any time the main thread spends
    // blocked shows up as one long gap. The first gap is measured from construction.
    StallProbe()
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const double gap = m_clock.nsecsElapsed() / 1e6;
            m_longest = std::max(m_longest, gap);
            m_clock.restart();
        });
        m_clock.start();
        m_timer.start();
    }
    double longestMs() const { return m_longest; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    double m_longest = 0;
};

// Runs the event loop until done() holds; false after the time-out.
bool waitUntil(const std::function<bool()> &done, int timeoutMs = 600000)
{
    QElapsedTimer clock;
    clock.start();
    // done() is checked before each slice of at most 5 ms of event processing, so a condition
    // already true returns at once without processing events.
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Counts the paints of a viewport that happened while a condition held.
class PaintWatch : public QObject
{
public:
    // The filter only records and then hands the event on, so painting itself is unchanged.
    PaintWatch(QWidget *viewport, std::function<bool()> condition)
        : m_condition(std::move(condition))
    {
        viewport->installEventFilter(this);
    }
    // Replaces the condition and clears the flag, so painted() afterwards means a paint that came
    // after this call while the new condition held.
    void arm(std::function<bool()> condition)
    {
        m_condition = std::move(condition);
        m_painted = false;
    }
    bool painted() const { return m_painted; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The condition is evaluated when the paint event arrives, before the viewport actually
        // draws.
        if (event->type() == QEvent::Paint && m_condition && m_condition())
            m_painted = true;
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<bool()> m_condition;
    bool m_painted = false;
};

// The names match the columns of the Advanced Find statement's rows; MachineName is also the group
// field and SourceName the later sort key.
QList<gui::GridColumn> eventColumns()
{
    using Kind = gui::GridColumn::Kind;
    return {{QStringLiteral("ID"), QStringLiteral("ID"), 60, false, Kind::Integer},
            {QStringLiteral("MachineName"), QStringLiteral("Machine"), 120, false, Kind::Text},
            {QStringLiteral("EventLogName"), QStringLiteral("Event Log"), 120, true, Kind::Text},
            {QStringLiteral("GeneratedDate"), QStringLiteral("Date"), 80, true, Kind::Date},
            {QStringLiteral("GeneratedTime"), QStringLiteral("Time"), 70, true, Kind::Time},
            {QStringLiteral("EventID"), QStringLiteral("Event ID"), 64, true, Kind::Integer},
            {QStringLiteral("EventType"), QStringLiteral("Type"), 112, true, Kind::EventType},
            {QStringLiteral("EventCategory"), QStringLiteral("Category"), 100, true, Kind::Text},
            {QStringLiteral("SourceName"), QStringLiteral("Source"), 120, true, Kind::Text},
            {QStringLiteral("ComputerSource"), QStringLiteral("Computer Source"), 120, true, Kind::Text},
            {QStringLiteral("Message"), QStringLiteral("Message"), 320, true, Kind::Memo},
            {QStringLiteral("UserSID"), QStringLiteral("User SID"), 160, true, Kind::Text}};
}

// Three timed phases in order: open until the first paint with cached rows and then until loaded,
// jump to the last row, and sort by Source. All output goes on one stdout line, which the parent
// parses.
int runOurs(const QString &file)
{
    const double rss0 = rssMb();
    gui::TZulDbGrid grid(file);
    grid.setColumns(eventColumns());
    grid.setGroupField(QStringLiteral("MachineName"), QStringLiteral("Machine"));
    grid.resize(1200, 800);
    grid.show();
    // Waiting for the window to show keeps the start-up paints out of the probe and the watch that
    // are created next.
    waitUntil([&] { return grid.isVisible(); });
    StallProbe stalls;
    gui::GridModel *model = grid.model();
    // Installed before open() so that the first paint showing fetched rows is not missed.
    PaintWatch watch(grid.view()->viewport(), [model] { return model->cachedRows() > 0; });
    bool loaded = false;
    QObject::connect(&grid, &gui::TZulDbGrid::loaded, [&] { loaded = true; });

    const store::BuiltQuery query = store::buildAdvancedFindQuery({});
    QElapsedTimer clock;
    clock.start();
    grid.open(query.sql, query.params);
    waitUntil([&] { return watch.painted(); });
    const double firstPaint = clock.nsecsElapsed() / 1e6;
    waitUntil([&] { return loaded; });
    const double allKeys = clock.nsecsElapsed() / 1e6;

    clock.restart();
    // Taken after loaded, so rowCount covers every key. The new condition holds only once the last
    // row's record has been fetched, so a paint of an empty placeholder does not count.
    const int lastRow = model->rowCount() - 1;
    watch.arm([model, lastRow] { return !model->record(lastRow).isEmpty(); });
    grid.view()->scrollToBottom();
    waitUntil([&] { return watch.painted(); });
    const double lastRowMs = clock.nsecsElapsed() / 1e6;

    // Cleared so that the second wait below waits for the load that follows the sort, not the
    // earlier one.
    loaded = false;
    clock.restart();
    grid.sortBy(QStringLiteral("SourceName"), Qt::AscendingOrder);
    // Arming after sortBy misses nothing, because paint events are delivered only by the event
    // loop, which has not run in between.
    watch.arm([model] { return model->cachedRows() > 0; });
    waitUntil([&] { return watch.painted(); });
    const double sortFirst = clock.nsecsElapsed() / 1e6;
    waitUntil([&] { return loaded; });
    const double sortAll = clock.nsecsElapsed() / 1e6;
    // Measured after both loads, so the figure includes whatever the model still caches.
    const double growth = rssMb() - rss0;
    std::printf("rows=%lld first_paint_ms=%.1f all_keys_ms=%.1f last_row_ms=%.1f sort_first_paint_ms=%.1f "
                "sort_all_keys_ms=%.1f rss_growth_mb=%.1f max_stall_ms=%.1f cached_rows=%lld\n",
                static_cast<long long>(grid.recordCount()), firstPaint, allKeys, lastRowMs, sortFirst,
                sortAll, growth, stalls.longestMs(), static_cast<long long>(model->cachedRows()));
    return 0;
}

// The same statement with its values written in, for a model that binds nothing.
QString literalAllEventsSql()
{
    // Only the SQL text is passed on; the built query's params are not bound by the peer's model.
    return store::buildAdvancedFindQuery({}).sql;
}

// Everything that uses the "peer" connection lives inside the inner block, so it is all destroyed
// before removeDatabase is called for that name.
int runPeer(const QString &file)
{
    const double rss0 = rssMb();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("peer"));
        db.setDatabaseName(file);
        db.open();
        QSqlQueryModel model;
        QSortFilterProxyModel proxy;
        proxy.setSourceModel(&model);
        QTableView view;
        view.setModel(&proxy);
        view.resize(1200, 800);
        view.show();
        waitUntil([&] { return view.isVisible(); });
        StallProbe stalls;
        PaintWatch watch(view.viewport(), [&] { return model.rowCount() > 0; });

        QElapsedTimer clock;
        clock.start();
        // setQuery and the fetchMore loop run synchronously before any event processing, so the
        // peer's first paint includes loading every row.
        model.setQuery(QSqlQuery(literalAllEventsSql(), db));
        while (model.canFetchMore())
            model.fetchMore();
        waitUntil([&] { return watch.painted(); });
        const double firstPaint = clock.nsecsElapsed() / 1e6;

        clock.restart();
        // Every row is already loaded, so any paint after the scroll counts.
        watch.arm([] { return true; });
        view.scrollToBottom();
        waitUntil([&] { return watch.painted(); });
        const double lastRowMs = clock.nsecsElapsed() / 1e6;

        clock.restart();
        // The column is looked up by name in the model's record; the proxy sorts synchronously,
        // and the wait then covers only the repaint.
        const int source = model.record().indexOf(QStringLiteral("SourceName"));
        proxy.sort(source, Qt::AscendingOrder);
        watch.arm([] { return true; });
        waitUntil([&] { return watch.painted(); });
        const double sortMs = clock.nsecsElapsed() / 1e6;
        const double growth = rssMb() - rss0;
        std::printf("rows=%d first_paint_ms=%.1f last_row_ms=%.1f sort_ms=%.1f rss_growth_mb=%.1f "
                    "max_stall_ms=%.1f\n",
                    model.rowCount(), firstPaint, lastRowMs, sortMs, growth, stalls.longestMs());
        // Leaves the view without a model before the locals are destroyed in reverse order of
        // declaration.
        view.setModel(nullptr);
    }
    QSqlDatabase::removeDatabase(QStringLiteral("peer"));
    return 0;
}

// Every key of a statement as the grid reads it, on a connection already open (as the window's
// is when the user searches): the median of three runs in milliseconds, and the rows.
std::pair<double, qint64> readKeys(store::GridQuery &reader, const store::BuiltQuery &query)
{
    // Each run blocks in a local event loop until opened or failed arrives. The three times are
    // sorted and times[1] is the median. rows keeps the count from the last opened signal and
    // stays -1 if every run failed.
    std::vector<double> times;
    qint64 rows = -1;
    for (int run = 0; run < 3; ++run) {
        QString error;
        QEventLoop loop;
        // The connections are removed after each run, so the next run's signals do not reach a
        // lambda whose references point into a loop that no longer exists.
        const auto opened =
            QObject::connect(&reader, &store::GridQuery::opened, &loop, [&](quint64, qint64 n) {
                rows = n;
                loop.quit();
            });
        const auto failed =
            QObject::connect(&reader, &store::GridQuery::failed, &loop, [&](quint64, const QString &e) {
                error = e;
                loop.quit();
            });
        QElapsedTimer clock;
        clock.start();
        store::GridQuerySpec spec;
        spec.sql = query.sql;
        spec.params = query.params;
        // The same group field the grid uses in runOurs, so the parent reads the keys the same way
        // the grid does.
        spec.groupField = QStringLiteral("MachineName");
        reader.open(spec);
        loop.exec();
        times.push_back(clock.nsecsElapsed() / 1e6);
        QObject::disconnect(opened);
        QObject::disconnect(failed);
        if (!error.isEmpty())
            std::fprintf(stderr, "bench_event_grid: %s\n", qPrintable(error));
    }
    std::sort(times.begin(), times.end());
    return {times[1], rows};
}

// Starts this executable again with --mode and --db and waits for it without a time limit. The
// child's stderr is passed through, and its trimmed stdout is returned; the result is empty if it
// printed nothing.
QString runChild(const QString &mode, const QString &file)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--mode"), mode, QStringLiteral("--db"), file});
    child.waitForFinished(-1);
    return QString::fromUtf8(child.readAllStandardOutput()).trimmed();
}

// Looks for a "name=" token, so "rows" does not match "rows_x=". For example, "rows=5
// first_paint_ms=12.5" gives 12.5 for first_paint_ms. Returns -1 when the name is missing.
double field(const QString &line, const char *name)
{
    for (const QString &part : line.split(QLatin1Char(' ')))
        if (part.startsWith(QLatin1String(name) + QLatin1Char('=')))
            return part.section(QLatin1Char('='), 1).toDouble();
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    // Must be set before QApplication is constructed; a platform the caller has already chosen is
    // kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString mode = stringArg(args, "--mode");

    QString file = stringArg(args, "--db");
    // The children return here, before any store is built, and use the file the parent passed
    // them.
    if (mode == QLatin1String("ours"))
        return runOurs(file);
    if (mode == QLatin1String("peer"))
        return runPeer(file);

    const int events = intArg(args, "--events", 1000000);
    const int machines = intArg(args, "--machines", 200);
    // A store created in this temporary folder is removed when main returns. A file given with
    // --db is kept, and if it already exists, --events and --machines are ignored.
    QTemporaryDir dir;
    if (file.isEmpty())
        file = dir.filePath(QStringLiteral("Data/Quorvex.db"));
    if (!QFileInfo::exists(file)) {
        QElapsedTimer clock;
        clock.start();
        buildStore(file, events, machines);
        std::printf("store of %d events on %d computers built in %.1f s\n", events, machines,
                    clock.nsecsElapsed() / 1e9);
    }

    const QString ours = runChild(QStringLiteral("ours"), file);
    const QString peer = runChild(QStringLiteral("peer"), file);
    std::printf("grid:  %s\npeer:  %s\n", qPrintable(ours), qPrintable(peer));
    // The denominators are clamped at 0.1 so a zero time cannot divide by zero; a missing field
    // reads as -1 and makes that figure negative.
    std::printf(
        "first paint %.0fx faster than the peer's, memory growth %.2f of the peer's, jump to the last "
        "row %.1f ms (peer %.1f ms), sort by Source painted after %.1f ms (peer %.1f ms), longest "
        "main-thread stall %.1f ms (peer %.1f ms)\n",
        field(peer, "first_paint_ms") / std::max(0.1, field(ours, "first_paint_ms")),
        field(ours, "rss_growth_mb") / std::max(0.1, field(peer, "rss_growth_mb")),
        field(ours, "last_row_ms"), field(peer, "last_row_ms"), field(ours, "sort_first_paint_ms"),
        field(peer, "sort_ms"), field(ours, "max_stall_ms"), field(peer, "max_stall_ms"));

    store::AdvancedFindCriteria contains;
    contains.message = QLatin1String(kWord);
    store::AdvancedFindCriteria words = contains;
    words.messageMatch = store::MessageMatch::HasTheWords;
    store::GridQuery reader(file);
    store::AdvancedFindCriteria warmUp;
    // Generated event IDs start at 1000, so the range 1..1 matches no row and only opens the
    // reader's connection before the timed runs.
    warmUp.eventIdFrom = warmUp.eventIdTo = 1; // opens the connection, finds nothing
    readKeys(reader, store::buildAdvancedFindQuery(warmUp));
    const auto [allMs, allRows] = readKeys(reader, store::buildAdvancedFindQuery({}));
    std::printf("every field empty, grouped: all %lld keys read in %.1f ms\n",
                static_cast<long long>(allRows), allMs);
    const auto [likeMs, likeRows] = readKeys(reader, store::buildAdvancedFindQuery(contains));
    const auto [ftsMs, ftsRows] = readKeys(reader, store::buildAdvancedFindQuery(words));
    std::printf(
        "message \"%s\": contains (LIKE) %lld rows in %.1f ms, has the words (full-text) %lld rows in "
        "%.1f ms: %.0fx\n",
        kWord, static_cast<long long>(likeRows), likeMs, static_cast<long long>(ftsRows), ftsMs,
        likeMs / std::max(0.01, ftsMs));
    // The exit code is 1 when either child printed nothing or the two message searches returned
    // different row counts.
    return ours.isEmpty() || peer.isEmpty() || likeRows != ftsRows ? 1 : 0;
}
