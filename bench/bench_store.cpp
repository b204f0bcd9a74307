// The event store under capture load, each figure next to a peer measured in the same run:
//  a. events/s inserted through the session's event writer (transactions of --batch rows, every
//     index and the full-text index in place) against a raw SQLite C-API insert of the same rows
//     into the same schema (one prepared statement, the same transactions) without the full-text
//     index, and with the index kept by a trigger per row as the first release of the schema kept
//     it; and the Table append/post path on a smaller count so its cost is known;
//  b. deleting a computer with --delete-events events (and its alert hits and read position)
//     through DeleteMachinesById against the same deletes as plain SQL on a copy of the database;
//  c. HasEvents / HasAlerts calls/s on the database of (a) and on an empty one, against a prepared
//     EXISTS statement of the C API.
//
//   bench_store [--events N] [--table-events N] [--delete-events N] [--calls N] [--batch N] [--dir FOLDER]
//   bench_store --only writer|raw-no-index|raw-row-by-row [--events N] [--batch N]   (one insert path alone)
#include "PeerIndex.h"
#include "store/EventWriter.h"
#include "store/SessionDM.h"
#include "store/Transaction.h"

#include "foundation/LogZul.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <sqlite3.h>
#include <vector>

using namespace quorvex::store;
using quorvex::RaiseError;

namespace {

using benchpeer::makePeerIndex;
using benchpeer::PeerIndex;

// Every insert path reads pool row index % kPool, so the writer, the raw peers and the Table path
// store the same sequence of rows. With the default 1,000,000 events, each pool row is stored
// about 244 times.
constexpr int kPool = 4096;   // distinct rows, reused round robin
// An alert goes on each event whose running index is a multiple of 50 (0, 50, 100, …). N events
// therefore carry ceil(N/50) hits, for example 2000 for 100,000 events.
constexpr int kHitEvery = 50; // one event in 50 raises an alert
// AlertCatalogID bound on every alert hit, both through the writer and in the raw peer.
constexpr int kCatalog = 1;
// createDatabase inserts computers 1..kMachines, and makePool sets machineId to 1 + i % kMachines.
// Every pool row therefore names a computer that exists.
constexpr int kMachines = 40; // the computers the rows belong to

// The rows of the run, in both forms: as the program hands them to the store and as a raw bulk
// loader would bind them (UTF-8, dates already text).
struct Pool
{
    // Values handed to the event writer and to the Table path.
    std::vector<EventRow> rows;
    struct Raw
    {
        // Encoded once while the pool is built, so the raw peer's timed loop only binds bytes. Its
        // bindings use SQLITE_STATIC, so these arrays must stay unchanged and alive while a
        // statement runs; the const pool outlives every call.
        QByteArray date, time, category, source, computer, message, sid, stamp;
    };
    // Kept parallel to rows: raw[k] is rows[k] in bound form.
    std::vector<Raw> raw;
};

// Builds kPool rows with a fixed seed, so every run and every path get the same messages.
Pool makePool()
{
    static const char *words[] = {
        "service",    "terminated", "unexpectedly", "logon",        "failure",  "account",    "domain",
        "controller", "network",    "adapter",      "disconnected", "printer",  "spooler",    "driver",
        "volume",     "quota",      "exceeded",     "policy",       "applied",  "group",      "security",
        "audit",      "session",    "remote",       "desktop",      "backup",   "completed",  "error",
        "warning",    "disk",       "sector",       "retry",        "timeout",  "update",     "installed",
        "restart",    "required",   "process",      "handle",       "memory",   "allocation", "registry",
        "key",        "value",      "access",       "denied",       "firewall", "rule"};
    // Counted from the array, so adding a word needs no other change.
    constexpr int wordCount = int(sizeof words / sizeof *words);
    static const char *sources[] = {"Service Control Manager",
                                    "Security",
                                    "Application Error",
                                    "Tcpip",
                                    "Userenv",
                                    "W32Time",
                                    "Disk",
                                    "Print"};
    static const char *categories[] = {"None", "Logon/Logoff", "Object Access", "Policy Change",
                                       "System Event"};
    Pool pool;
    quint32 seed = 12345;
    // Linear congruential step on 32-bit state. It returns 24 bits taken above the low 8, and the
    // modulo at the call picks a word.
    auto rnd = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) & 0xFFFFFF;
    };
    // Rows are spaced 37 seconds from this base. Row 4095 falls 151,515 seconds (about 42 hours)
    // later.
    const QDateTime base(QDate(2026, 11, 1), QTime(0, 0));
    for (int i = 0; i < kPool; ++i) {
        EventRow r;
        // Fields cycle on the index: log 1..3, computer 1..40, event ID 7000..7059, and type 1 on
        // every tenth row, 4 otherwise.
        r.eventLogId = 1 + i % 3;
        r.machineId = 1 + i % kMachines;
        r.generated = base.addSecs(qint64(i) * 37);
        r.eventId = 7000 + i % 60;
        r.eventType = i % 10 == 0 ? 1 : 4;
        r.eventCategory = QLatin1String(categories[i % 5]);
        r.sourceName = QLatin1String(sources[i % 8]);
        // The index modulo 40 is zero-padded to 4 digits; i = 7 gives "WS0007.corp.example".
        r.computerSource = QStringLiteral("WS%1.corp.example").arg(i % 40, 4, 10, QChar(u'0'));
        QString message;
        // Random words are appended until the text reaches at least 200 characters. The row index
        // is then added, so no two pool messages are equal.
        while (message.size() < 200)
            message += QLatin1String(words[rnd() % wordCount]) + QLatin1Char(' ');
        message += QString::number(i);
        r.message = message;
        // The last part of the SID runs 1000..1019.
        r.userSid = QStringLiteral("S-1-5-21-1004336348-1177238915-682003330-%1").arg(1000 + i % 20);
        r.lastUpdate = QDateTime(QDate(2026, 12, 13), QTime(18, 0, 0));
        // Date and time become separate texts and the update stamp becomes one "yyyy-MM-dd
        // HH:mm:ss" text. All are converted to UTF-8 here, outside any timing.
        pool.raw.push_back({r.generated.toString(QStringLiteral("yyyy-MM-dd")).toUtf8(),
                            r.generated.toString(QStringLiteral("HH:mm:ss")).toUtf8(),
                            r.eventCategory.toUtf8(), r.sourceName.toUtf8(), r.computerSource.toUtf8(),
                            r.message.toUtf8(), r.userSid.toUtf8(),
                            r.lastUpdate.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toUtf8()});
        pool.rows.push_back(std::move(r));
    }
    return pool;
}

// Nanosecond count converted to seconds as a double.
double seconds(const QElapsedTimer &clock)
{
    return double(clock.nsecsElapsed()) / 1e9;
}

// A new database with every table, index and the full-text index, the settings and logs rows,
// and the computers the rows of the pool belong to.
void createDatabase(const QString &file)
{
    // The user-interface session opens the file and its tables; a fresh file comes back with the
    // schema.
    TSessionDM ui(TSessionDM::Instance::UserInterface, file);
    ui.OpenDatabase();
    ui.OpenTables();
    Transaction t(ui.database());
    // IDs are given explicitly, 1..kMachines, with names WS0001..WS0040, all inside one
    // transaction.
    for (int id = 1; id <= kMachines; ++id)
        ui.ExecSQL(QStringLiteral("INSERT INTO Machines (ID, Status, ProviderName, DomainName, MachineName, "
                                  "LastUpdateDateTime) VALUES (?, 1, 'Microsoft Windows Network', 'CORP', ?, "
                                  "'2026-12-13 18:00:00')"),
                   {id, QStringLiteral("WS%1").arg(id, 4, 10, QChar(u'0'))});
    // A failed commit stops the run through RaiseError, caught in main.
    if (!t.commit())
        RaiseError(QStringLiteral("COMMIT failed: %1").arg(t.lastError().text()));
}

// Builds the same full database as the session paths, then lets makePeerIndex shape its index. A
// false return makes the callers give up with exit code 1.
bool preparePeer(const QString &file, PeerIndex index)
{
    createDatabase(file);
    return makePeerIndex(file, index, "bench_store");
}

// Inserts events through the session's writer in transactions of batch rows; seconds.
double insertThroughWriter(TSessionDM &dm, const Pool &pool, int events, int batch, int machineOverride = 0)
{
    // The session's writer is reused for every row and batch.
    EventWriter &writer = dm.eventWriter();
    QElapsedTimer clock;
    clock.start();
    // Each pass opens one transaction for up to batch rows, and the inner loop advances done. For
    // example, events 12000 with batch 5000 gives transactions of 5000, 5000 and 2000 rows.
    for (int done = 0; done < events;) {
        Transaction t(dm.database());
        // A transaction that did not begin raises at once instead of inserting outside one.
        if (!t.isActive())
            RaiseError(QStringLiteral("BEGIN failed: %1").arg(t.lastError().text()));
        const int end = qMin(events, done + batch);
        for (; done < end; ++done) {
            const EventRow &row = pool.rows[size_t(done % kPool)];
            qint64 id;
            // A nonzero override copies the row and replaces its computer, so the delete test can
            // put all rows on one computer. The copy happens inside the timed loop. Zero keeps the
            // pool's computers.
            if (machineOverride) {
                EventRow copy = row;
                copy.machineId = machineOverride;
                id = writer.insert(copy);
            } else {
                id = writer.insert(row);
            }
            // Uses the ID returned by insert, so the alert points at the event just stored.
            if (done % kHitEvery == 0)
                writer.insertAlert(id, kCatalog);
        }
        // The commit is inside the timing, so each transaction's commit cost is counted.
        if (!t.commit())
            RaiseError(QStringLiteral("COMMIT failed: %1").arg(t.lastError().text()));
    }
    return seconds(clock);
}

// A raw peer: one prepared statement, UTF-8 text bound as it is, a commit every batch rows;
// seconds, or -1.
double insertRaw(const QString &file, const Pool &pool, int events, int batch)
{
    // Opened without the create flag, so the file must already exist, as preparePeer makes it. If
    // the open fails, the message is printed and -1 is returned.
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) !=
        SQLITE_OK) {
        std::fprintf(stderr, "bench_store: %s\n", sqlite3_errmsg(db));
        sqlite3_close(db);
        return -1;
    }
    sqlite3_stmt *ins = nullptr;
    sqlite3_stmt *hit = nullptr;
    // The results of the prepare calls are not kept; a failed prepare shows as a null handle,
    // which the next check catches.
    sqlite3_prepare_v2(db,
                       "INSERT INTO Events (EventLogID, MachineID, GeneratedDate, GeneratedTime, EventID, "
                       "EventType, EventCategory, SourceName, ComputerSource, _Message, UserSID, "
                       "LastUpdateDateTime) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
                       -1, &ins, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO EventAlerts (EventRowID, AlertCatalogID) VALUES (?1, ?2)", -1, &hit,
                       nullptr);
    bool ok = ins && hit;
    QElapsedTimer clock;
    clock.start();
    ok = ok && sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr) == SQLITE_OK;
    ok = ok && sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    // SQLITE_STATIC makes SQLite read the bytes in place without copying them.
    auto text = [](sqlite3_stmt *s, int i, const QByteArray &b) {
        sqlite3_bind_text(s, i, b.constData(), int(b.size()), SQLITE_STATIC);
    };
    // ok is part of the loop condition, so the first failed step or commit ends the loop.
    for (int i = 0; ok && i < events; ++i) {
        const EventRow &r = pool.rows[size_t(i % kPool)];
        const Pool::Raw &t = pool.raw[size_t(i % kPool)];
        sqlite3_bind_int(ins, 1, r.eventLogId);
        sqlite3_bind_int(ins, 2, r.machineId);
        text(ins, 3, t.date);
        text(ins, 4, t.time);
        sqlite3_bind_int64(ins, 5, r.eventId);
        sqlite3_bind_int(ins, 6, r.eventType);
        text(ins, 7, t.category);
        text(ins, 8, t.source);
        text(ins, 9, t.computer);
        text(ins, 10, t.message);
        text(ins, 11, t.sid);
        text(ins, 12, t.stamp);
        // Reset makes the statement ready for the next row; all twelve parameters are bound again
        // each time.
        ok = sqlite3_step(ins) == SQLITE_DONE;
        sqlite3_reset(ins);
        // After row i with (i+1) a multiple of batch, one exec commits and opens the next
        // transaction. If that row also carries an alert, the hit goes into the new transaction.
        // sqlite3_last_insert_rowid still names the event, because COMMIT and BEGIN insert no
        // rows.
        if (ok && batch > 0 && (i + 1) % batch == 0)
            ok = sqlite3_exec(db, "COMMIT; BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
        if (ok && i % kHitEvery == 0) {
            sqlite3_bind_int64(hit, 1, sqlite3_last_insert_rowid(db));
            sqlite3_bind_int(hit, 2, kCatalog);
            ok = sqlite3_step(hit) == SQLITE_DONE;
            sqlite3_reset(hit);
        }
    }
    // Closes the last partial batch, or the empty transaction the last "COMMIT; BEGIN" opened.
    ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    // Read before finalize and close, so their cost is not in the figure.
    const double elapsed = seconds(clock);
    if (!ok)
        std::fprintf(stderr, "bench_store: raw insert failed: %s\n", sqlite3_errmsg(db));
    sqlite3_finalize(ins);
    sqlite3_finalize(hit);
    sqlite3_close(db);
    return ok ? elapsed : -1;
}

// The slow path every window uses: append, set each field, post.
double insertThroughTable(TSessionDM &dm, const Pool &pool, int events, int batch)
{
    // Each row is appended, filled column by column by name, and posted. GeneratedDate and
    // GeneratedTime both get the whole QDateTime. No alert rows are written on this path.
    Table &t = dm.tbEvents();
    QElapsedTimer clock;
    clock.start();
    for (int done = 0; done < events;) {
        Transaction tx(dm.database());
        const int end = qMin(events, done + batch);
        for (; done < end; ++done) {
            const EventRow &r = pool.rows[size_t(done % kPool)];
            t.append();
            t.setValue(QStringLiteral("EventLogID"), r.eventLogId);
            t.setValue(QStringLiteral("MachineID"), r.machineId);
            t.setValue(QStringLiteral("GeneratedDate"), r.generated);
            t.setValue(QStringLiteral("GeneratedTime"), r.generated);
            t.setValue(QStringLiteral("EventID"), r.eventId);
            t.setValue(QStringLiteral("EventType"), r.eventType);
            t.setValue(QStringLiteral("EventCategory"), r.eventCategory);
            t.setValue(QStringLiteral("SourceName"), r.sourceName);
            t.setValue(QStringLiteral("ComputerSource"), r.computerSource);
            t.setValue(QStringLiteral("_Message"), r.message);
            t.setValue(QStringLiteral("UserSID"), r.userSid);
            t.setValue(QStringLiteral("LastUpdateDateTime"), r.lastUpdate);
            t.post();
        }
        if (!tx.commit())
            RaiseError(QStringLiteral("COMMIT failed: %1").arg(tx.lastError().text()));
    }
    return seconds(clock);
}

// Adds a computer through the Table path and reads its ID back after post. It then gives the
// computer a read-position row for event log 1, so the delete has such a row to remove.
int addMachine(TSessionDM &dm, const QString &name)
{
    Table &m = dm.tbMachines();
    m.append();
    m.setValue(QStringLiteral("ProviderName"), QStringLiteral("Microsoft Windows Network"));
    m.setValue(QStringLiteral("DomainName"), QStringLiteral("CORP"));
    m.setValue(QStringLiteral("MachineName"), name);
    m.post();
    const int id = m.value(QStringLiteral("ID")).toInt();
    dm.ExecSQL(
        QStringLiteral("INSERT INTO OldestRecord2Machines2EventLogs (EventLogID, MachineID) VALUES (1, ?)"),
        {id});
    return id;
}

// The same deletes as DeleteMachinesById, as plain SQL in one transaction; seconds, or -1.
double deleteRaw(const QString &file, int machineId)
{
    // Every %1 in the script gets the same ID. The alerts go first because their subquery finds
    // the computer's events, which must still exist. The events go before the computer row, and
    // all statements run in one exec.
    sqlite3 *db = nullptr;
    sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    const QByteArray sql =
        QStringLiteral("BEGIN; DELETE FROM OldestRecord2Machines2EventLogs WHERE MachineID = %1; "
                       "DELETE FROM EventAlerts WHERE EventRowID IN (SELECT ID FROM Events WHERE "
                       "MachineID = %1); DELETE FROM Events WHERE MachineID = %1; "
                       "DELETE FROM Machines WHERE ID = %1; COMMIT;")
            .arg(machineId)
            .toUtf8();
    // Only the exec is timed, not the open.
    QElapsedTimer clock;
    clock.start();
    const bool ok = sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    const double elapsed = seconds(clock);
    if (!ok)
        std::fprintf(stderr, "bench_store: raw delete failed: %s\n", sqlite3_errmsg(db));
    sqlite3_close(db);
    return ok ? elapsed : -1;
}

// Calls/s of a prepared EXISTS statement of the C API.
double existsRaw(const QString &file, const char *sql, int calls, bool *answer)
{
    // Opened read-only. One statement is prepared once, then stepped and reset for each call.
    sqlite3 *db = nullptr;
    sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    QElapsedTimer clock;
    clock.start();
    int yes = 0;
    // If the prepare failed, st is null: the loop does nothing and the answer comes out false.
    for (int i = 0; st && i < calls; ++i) {
        // EXISTS returns 0 or 1 in column 0; any 1 over the calls makes the answer true.
        if (sqlite3_step(st) == SQLITE_ROW)
            yes += sqlite3_column_int(st, 0);
        sqlite3_reset(st);
    }
    const double elapsed = seconds(clock);
    sqlite3_finalize(st);
    sqlite3_close(db);
    *answer = yes > 0;
    // A zero elapsed time gives 0 calls/s instead of a division by zero.
    return elapsed > 0 ? calls / elapsed : 0;
}

// Same loop shape as existsRaw, so the session calls and the peer are counted the same way. answer
// is true if any call returned true.
template <typename Call> double callsPerSecond(int calls, Call call, bool *answer)
{
    QElapsedTimer clock;
    clock.start();
    int yes = 0;
    for (int i = 0; i < calls; ++i)
        yes += call() ? 1 : 0;
    const double elapsed = seconds(clock);
    *answer = yes > 0;
    return elapsed > 0 ? calls / elapsed : 0;
}

// One insert path alone (writer, raw, raw-batched), for timing it as a whole process.
int runOnly(const QString &folder, const QString &only, int events, int batch)
{
    // The database lives in its own "only" subfolder of the run folder.
    const Pool pool = makePool();
    const QString file = folder + QStringLiteral("/only/Quorvex.db");
    double elapsed = -1;
    if (only == u"writer") {
        createDatabase(file);
        TSessionDM dm(TSessionDM::Instance::ScanThread, file);
        dm.OpenDatabase();
        dm.OpenTables();
        elapsed = insertThroughWriter(dm, pool, events, batch);
    } else if (only == u"raw-no-index" || only == u"raw-row-by-row") {
        // The PeerIndex is chosen from the --only name. A peer that cannot be prepared leaves
        // elapsed at -1, which returns 1.
        if (preparePeer(file, only == u"raw-no-index" ? PeerIndex::None : PeerIndex::RowByRow))
            elapsed = insertRaw(file, pool, events, batch);
    } else {
        // Exit code 2 tells an unknown --only value apart from a failed run (1).
        std::fprintf(stderr, "bench_store: --only takes writer, raw-no-index or raw-row-by-row\n");
        return 2;
    }
    if (elapsed < 0)
        return 1;
    std::printf("%s: %d events inserted, %.0f/s\n", qPrintable(only), events, events / elapsed);
    return 0;
}

int run(const QString &folder, int events, int tableEvents, int deleteEvents, int calls, int batch)
{
    // Each measurement gets its own file, so no step sees another step's rows. The four session
    // files are built here, and the two peers are built with their index setups.
    const Pool pool = makePool();
    const QString writerFile = folder + QStringLiteral("/writer/Quorvex.db");
    const QString noIndexFile = folder + QStringLiteral("/raw-no-index/Quorvex.db");
    const QString rowByRowFile = folder + QStringLiteral("/raw-row-by-row/Quorvex.db");
    const QString tableFile = folder + QStringLiteral("/table/Quorvex.db");
    const QString deleteFile = folder + QStringLiteral("/delete/Quorvex.db");
    const QString deletePeerFile = folder + QStringLiteral("/delete-peer.db");
    const QString emptyFile = folder + QStringLiteral("/empty/Quorvex.db");
    for (const QString &f : {writerFile, tableFile, deleteFile, emptyFile})
        createDatabase(f);
    if (!preparePeer(noIndexFile, PeerIndex::None) || !preparePeer(rowByRowFile, PeerIndex::RowByRow))
        return 1;

    // a. inserts
    double writerSeconds = 0;
    {
        // Each session lives in its own block and is destroyed before the next step opens a file.
        TSessionDM dm(TSessionDM::Instance::ScanThread, writerFile);
        dm.OpenDatabase();
        dm.OpenTables();
        writerSeconds = insertThroughWriter(dm, pool, events, batch);
    }
    // The peers get the same pool, count and batch size as the writer, so the rates compare row
    // for row.
    const double noIndexSeconds = insertRaw(noIndexFile, pool, events, batch);
    const double rowByRowSeconds = insertRaw(rowByRowFile, pool, events, batch);
    if (noIndexSeconds < 0 || rowByRowSeconds < 0)
        return 1;
    double tableSeconds = 0;
    {
        TSessionDM dm(TSessionDM::Instance::ScanThread, tableFile);
        dm.OpenDatabase();
        dm.OpenTables();
        // Runs tableEvents rows; by default that is events/50, for example 20,000 of 1,000,000.
        tableSeconds = insertThroughTable(dm, pool, tableEvents, batch);
    }
    // Rates are events per second. A writer at 200,000/s against a peer at 100,000/s prints 2.00x.
    const double writerRate = events / writerSeconds;
    const double noIndexRate = events / noIndexSeconds;
    const double rowByRowRate = events / rowByRowSeconds;
    std::printf(
        "a. events inserted/s, %d events of ~200-character messages, %d rows a transaction, every index:\n",
        events, batch);
    std::printf("   session event writer, the full-text index fed at each commit   %10.0f\n", writerRate);
    std::printf("   raw C API, one statement, no full-text index (peer)            %10.0f\n", noIndexRate);
    std::printf("   raw C API, one statement, the index kept by a trigger per row  %10.0f\n", rowByRowRate);
    std::printf("   the writer stores %.2fx the no-index peer's rate and %.2fx the trigger-per-row peer's\n",
                writerRate / noIndexRate, writerRate / rowByRowRate);
    std::printf("   Table append/post, %d events %19.0f\n", tableEvents, tableEvents / tableSeconds);

    // b. deleting a computer: its events among as many of another computer's
    int victim = 0;
    {
        // The victim and the other computer each get deleteEvents rows through the override, so
        // the deleted events sit among as many that stay.
        TSessionDM dm(TSessionDM::Instance::ScanThread, deleteFile);
        dm.OpenDatabase();
        dm.OpenTables();
        victim = addMachine(dm, QStringLiteral("WS-GONE"));
        const int other = addMachine(dm, QStringLiteral("WS-STAYS"));
        insertThroughWriter(dm, pool, deleteEvents, batch, victim);
        insertThroughWriter(dm, pool, deleteEvents, batch, other);
    }
    // The last connection folded the journal into the file, so a copy is the whole database.
    if (!QFile::copy(deleteFile, deletePeerFile)) {
        std::fprintf(stderr, "bench_store: cannot copy %s\n", qPrintable(deleteFile));
        return 1;
    }
    double deleteSeconds = 0;
    qint64 left = -1;
    {
        TSessionDM dm(TSessionDM::Instance::ScanThread, deleteFile);
        dm.OpenDatabase();
        dm.OpenTables();
        QElapsedTimer clock;
        clock.start();
        // Only DeleteMachinesById is timed. The count that follows checks that none of the
        // victim's events remain, and a false return or any leftover ends the run.
        const bool found = dm.DeleteMachinesById({victim});
        deleteSeconds = seconds(clock);
        left = dm.QueryInteger(QStringLiteral("SELECT COUNT(*) FROM Events WHERE MachineID = ?"), {victim});
        if (!found || left != 0) {
            std::fprintf(stderr, "bench_store: the computer was not deleted (%lld events left)\n", left);
            return 1;
        }
    }
    // The peer deletes the same computer ID on the untouched copy.
    const double deletePeerSeconds = deleteRaw(deletePeerFile, victim);
    if (deletePeerSeconds < 0)
        return 1;
    // Integer ceiling of deleteEvents/50, the same count the kHitEvery test gives; 100,000 events
    // print 2000 hits.
    std::printf("b. deleting a computer with %d events (%d alert hits) among %d others:\n", deleteEvents,
                (deleteEvents + kHitEvery - 1) / kHitEvery, deleteEvents);
    std::printf("   DeleteMachinesById %10.3f s\n", deleteSeconds);
    std::printf("   plain SQL (peer)   %10.3f s\n", deletePeerSeconds);

    // c. HasEvents / HasAlerts
    std::printf("c. calls/s (%d calls each):\n", calls);
    // The database of (a), full of rows, then one with no events, so both the found and the
    // not-found answers are timed.
    for (const QString &file : {writerFile, emptyFile}) {
        TSessionDM dm(TSessionDM::Instance::ScanThread, file);
        dm.OpenDatabase();
        dm.OpenTables();
        // The first flag of each pair comes from the session call and the second from the peer;
        // they must agree.
        bool events1 = false, events2 = false, alerts1 = false, alerts2 = false;
        const double hasEvents = callsPerSecond(
            calls, [&] { return dm.HasEvents(); }, &events1);
        const double hasAlerts = callsPerSecond(
            calls, [&] { return dm.HasAlerts(); }, &alerts1);
        const double peerEvents = existsRaw(file, "SELECT EXISTS (SELECT 1 FROM Events)", calls, &events2);
        const double peerAlerts =
            existsRaw(file, "SELECT EXISTS (SELECT 1 FROM EventAlerts)", calls, &alerts2);
        if (events1 != events2 || alerts1 != alerts2) {
            std::fprintf(stderr, "bench_store: the answers differ from the peer's\n");
            return 1;
        }
        // The row count is printed so each line shows which database it measured.
        const qint64 rows = dm.QueryInteger(QStringLiteral("SELECT COUNT(*) FROM Events"));
        std::printf("   %lld events: HasEvents %10.0f (peer %10.0f), HasAlerts %10.0f (peer %10.0f)\n", rows,
                    hasEvents, peerEvents, hasAlerts, peerAlerts);
    }
    return 0;
}

} // namespace

// Arguments are read in pairs, a flag and then its value. An unknown flag skips its pair, and a
// trailing lone argument is ignored.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    int events = 1000000;
    int tableEvents = -1;
    int deleteEvents = 100000;
    int calls = 100000;
    int batch = 5000;
    QString dirArg;
    QString only;
    const QStringList args = QCoreApplication::arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        // Numbers below 1 or non-numeric text become 1. --dir and --only take the raw text
        // instead.
        const int n = qMax(1, args[i + 1].toInt());
        if (args[i] == u"--events")
            events = n;
        else if (args[i] == u"--table-events")
            tableEvents = n;
        else if (args[i] == u"--delete-events")
            deleteEvents = n;
        else if (args[i] == u"--calls")
            calls = n;
        else if (args[i] == u"--batch")
            batch = n;
        else if (args[i] == u"--dir")
            dirArg = args[i + 1];
        else if (args[i] == u"--only")
            only = args[i + 1];
    }
    // If not given, the Table count is events/50, at least 1.
    if (tableEvents < 0)
        tableEvents = qMax(1, events / 50);
    // QTemporaryDir turns XXXXXX into a unique name and removes the folder with every database
    // when main returns.
    QTemporaryDir tmp((dirArg.isEmpty() ? QDir::tempPath() : dirArg) + QStringLiteral("/bench-store-XXXXXX"));
    if (!tmp.isValid()) {
        std::fprintf(stderr, "bench_store: cannot create a folder for the databases\n");
        return 1;
    }
    // A quorvex::Exception from any step is printed and gives exit code 1.
    try {
        if (!only.isEmpty())
            return runOnly(tmp.path(), only, events, batch);
        return run(tmp.path(), events, tableEvents, deleteEvents, calls, batch);
    } catch (const quorvex::Exception &e) {
        std::fprintf(stderr, "bench_store: %s\n", e.what());
        return 1;
    }
}
