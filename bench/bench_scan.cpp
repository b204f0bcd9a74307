// End-to-end capture as an administrator runs it: a demo network of --machines computers with
// --events events on each of its three logs is written, the Application, Security and System logs
// are activated with "quorvex-cli logs enable", and "quorvex-cli scan refresh-all" runs on it as a
// child process. Figures: events stored per second (the whole run of the child, by the clock and
// per second of its processor time) and the child's peak resident memory. The peers, in the same
// run: a raw SQLite C-API insert of as many rows into a new database of the same schema (one
// prepared statement, alert hits in the same proportion, a commit every 2,000 rows as the scan
// commits), the rows taken from what the scan stored so the same sizes are written:
//  - without the full-text index (its table and triggers dropped): the limit of this design;
//  - with the index kept by a trigger per row, as the first release of the schema kept it.
// Beside the events stored, the records the log files hold, read through the platform layer: those
// of the active logs of the computers the scan reaches are what it can store; the rest sit on a
// computer that is down or refuses the registry, in a log that is not active, or gave way in the
// log that wrapped.
//
//   bench_scan [--machines N] [--events M] [--dir FOLDER]
#include "PeerIndex.h"
#include "platform/DemoNetwork.h"
#include "platform/EvtFile.h"
#include "store/SessionDM.h"

#include "foundation/LogZul.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

using namespace quorvex::platform;
using quorvex::store::TSessionDM;

namespace {

using benchpeer::makePeerIndex;
using benchpeer::PeerIndex;

constexpr int kPool = 4096; // distinct rows of the peer, reused round robin
constexpr int kColumns = 12;
constexpr int kCatalog = 1;
constexpr int kBatch = 2000; // rows a transaction of the peers, as the scan commits

const char *const kInsertEvent =
    "INSERT INTO Events (EventLogID, MachineID, GeneratedDate, GeneratedTime, EventID, EventType, "
    "EventCategory, SourceName, ComputerSource, _Message, UserSID, LastUpdateDateTime) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)";

double seconds(const QElapsedTimer &clock)
{
    return double(clock.nsecsElapsed()) / 1e9;
}

struct ChildRun
{
    bool ok = false;
    double seconds = 0;
    double cpuSeconds = 0; // user + system
    long peakKb = 0;
};

double secondsOf(const timeval &t)
{
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

// Processor time of the calling thread.
double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Runs the program with its output into outFile, waiting with wait4 so that its own peak
// resident set is known (not this process's, not an earlier child's).
ChildRun runChild(const QString &program, const QStringList &args, const QString &outFile)
{
    ChildRun r;
    std::vector<QByteArray> storage;
    storage.push_back(QFile::encodeName(program));
    for (const QString &a : args)
        storage.push_back(a.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &b : storage)
        argv.push_back(b.data());
    argv.push_back(nullptr);
    const QByteArray out = QFile::encodeName(outFile);
    QElapsedTimer clock;
    clock.start();
    const pid_t pid = fork();
    if (pid < 0)
        return r;
    if (pid == 0) {
        const int fd = ::open(out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, STDOUT_FILENO);
            dup2(fd, STDERR_FILENO);
            ::close(fd);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        return r;
    r.seconds = seconds(clock);
    r.cpuSeconds = secondsOf(usage.ru_utime) + secondsOf(usage.ru_stime);
    r.peakKb = usage.ru_maxrss; // kilobytes on Linux
    // 1: computers or logs not read (the switched-off and the refusing computer), which the figures
    // below account for.
    r.ok = WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 1);
    return r;
}

qint64 count(sqlite3 *db, const char *sql)
{
    sqlite3_stmt *st = nullptr;
    qint64 n = -1;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return n;
}

// The first kPool events the scan stored, every column's value kept with its type.
struct Pool
{
    std::vector<sqlite3_value *> values; // kColumns a row
    Pool() = default;
    Pool(const Pool &) = delete;
    Pool &operator=(const Pool &) = delete;
    ~Pool()
    {
        for (sqlite3_value *v : values)
            sqlite3_value_free(v);
    }
    int rows() const { return int(values.size() / kColumns); }
};

bool readScan(const QString &file, Pool &pool, qint64 &events, qint64 &hits)
{
    sqlite3 *db = nullptr;
    bool ok =
        sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK;
    events = ok ? count(db, "SELECT COUNT(*) FROM Events") : -1;
    hits = ok ? count(db, "SELECT COUNT(*) FROM EventAlerts") : -1;
    sqlite3_stmt *st = nullptr;
    ok =
        ok && events >= 0 && hits >= 0 &&
        sqlite3_prepare_v2(db,
                           "SELECT EventLogID, MachineID, GeneratedDate, GeneratedTime, EventID, EventType, "
                           "EventCategory, SourceName, ComputerSource, _Message, UserSID, LastUpdateDateTime "
                           "FROM Events ORDER BY ID LIMIT ?1",
                           -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_bind_int(st, 1, kPool) == SQLITE_OK;
    while (ok && sqlite3_step(st) == SQLITE_ROW) {
        for (int c = 0; c < kColumns; ++c)
            pool.values.push_back(sqlite3_value_dup(sqlite3_column_value(st, c)));
    }
    if (!ok)
        std::fprintf(stderr, "bench_scan: cannot read %s: %s\n", qPrintable(file), sqlite3_errmsg(db));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return ok && pool.rows() > 0;
}

// Makes a new database of the store's schema into a peer's.
bool preparePeer(const QString &file, PeerIndex index)
{
    {
        TSessionDM ui(TSessionDM::Instance::UserInterface, file);
        ui.OpenDatabase();
        ui.OpenTables();
    }
    return makePeerIndex(file, index, "bench_scan");
}

struct PeerRun
{
    double seconds = -1;
    double cpuSeconds = 0;
};

// A peer: one prepared statement, a commit every kBatch rows, a hit every hitEvery rows (0: none).
PeerRun insertRaw(const QString &file, const Pool &pool, qint64 events, qint64 hitEvery)
{
    PeerRun run;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) !=
        SQLITE_OK) {
        std::fprintf(stderr, "bench_scan: %s\n", sqlite3_errmsg(db));
        sqlite3_close(db);
        return run;
    }
    sqlite3_stmt *ins = nullptr;
    sqlite3_stmt *hit = nullptr;
    sqlite3_prepare_v2(db, kInsertEvent, -1, &ins, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO EventAlerts (EventRowID, AlertCatalogID) VALUES (?1, ?2)", -1, &hit,
                       nullptr);
    bool ok =
        ins && hit && sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr) == SQLITE_OK;
    QElapsedTimer clock;
    clock.start();
    const double cpuStart = threadCpuSeconds();
    ok = ok && sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    const int rows = pool.rows();
    for (qint64 i = 0; ok && i < events; ++i) {
        const sqlite3_value *const *row = pool.values.data() + size_t(i % rows) * kColumns;
        for (int c = 0; c < kColumns; ++c)
            sqlite3_bind_value(ins, c + 1, row[c]);
        ok = sqlite3_step(ins) == SQLITE_DONE;
        sqlite3_reset(ins);
        if (ok && hitEvery > 0 && i % hitEvery == 0) {
            sqlite3_bind_int64(hit, 1, sqlite3_last_insert_rowid(db));
            sqlite3_bind_int(hit, 2, kCatalog);
            ok = sqlite3_step(hit) == SQLITE_DONE;
            sqlite3_reset(hit);
        }
        if (ok && (i + 1) % kBatch == 0)
            ok = sqlite3_exec(db, "COMMIT; BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (ok) {
        run.seconds = seconds(clock);
        run.cpuSeconds = threadCpuSeconds() - cpuStart;
    } else {
        std::fprintf(stderr, "bench_scan: raw insert failed: %s\n", sqlite3_errmsg(db));
    }
    sqlite3_finalize(ins);
    sqlite3_finalize(hit);
    sqlite3_close(db);
    return run;
}

// Where the records of the demo network's log files are, counted by reading each file through
// the platform layer's log reader: what the scan can store is what the active logs of the
// computers it reaches hold.
struct LogFigures
{
    qint64 reachable = 0; // active logs of computers that answer and let the registry in
    qint64 down = 0;      // active logs of computers that answer no ping
    qint64 refused = 0;   // active logs of computers whose registry refuses the connection
    qint64 notRead = 0;   // logs that are not active (the controller's Directory Service)
    int reachableComputers = 0;
    int downComputers = 0;
    int refusedComputers = 0;
    bool ok = true;
};

LogFigures countLogRecords(const QString &network, const QStringList &activeLogs)
{
    LogFigures f;
    const QDir machines(network + QStringLiteral("/machines"));
    for (const QString &name : machines.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile json(machines.filePath(name + QStringLiteral("/machine.json")));
        if (!json.open(QIODevice::ReadOnly)) {
            f.ok = false;
            continue;
        }
        const QJsonObject machine = QJsonDocument::fromJson(json.readAll()).object();
        const bool down = !machine.value(QStringLiteral("answersPing")).toBool(true);
        const bool refused = machine.value(QStringLiteral("registry")).toString() == u"refused";
        ++(down ? f.downComputers : refused ? f.refusedComputers : f.reachableComputers);
        const QDir logs(machines.filePath(name + QStringLiteral("/logs")));
        for (const QString &file : logs.entryList({QStringLiteral("*.evt")}, QDir::Files)) {
            EvtReader reader;
            EvtRawRecord record;
            qint64 n = 0;
            WinError e = reader.open(logs.filePath(file));
            while (e == ERROR_SUCCESS && (e = reader.next(record)) == ERROR_SUCCESS)
                ++n;
            if (e != ERROR_HANDLE_EOF)
                f.ok = false;
            const bool active = activeLogs.contains(QFileInfo(file).completeBaseName(), Qt::CaseInsensitive);
            (!active ? f.notRead : down ? f.down : refused ? f.refused : f.reachable) += n;
        }
    }
    return f;
}

void printTail(const QString &file)
{
    QFile f(file);
    if (f.open(QIODevice::ReadOnly)) {
        const QByteArray all = f.readAll();
        std::fprintf(stderr, "%s\n", all.right(2000).constData());
    }
}

int run(const QString &folder, int machines, int eventsPerLog)
{
    const QString cli = QStringLiteral(QUORVEX_CLI);
    const QString network = folder + QStringLiteral("/network");
    const QString database = folder + QStringLiteral("/scan/Quorvex.db");
    const QString noIndexDatabase = folder + QStringLiteral("/raw-no-index/Quorvex.db");
    const QString rowByRowDatabase = folder + QStringLiteral("/raw-row-by-row/Quorvex.db");
    const QString output = folder + QStringLiteral("/scan-output.txt");

    DemoNetworkOptions options;
    options.machines = machines;
    options.eventsPerMachine = eventsPerLog * 3; // spread over its Application, Security and System logs
    DemoNetworkSummary summary;
    QString error;
    QElapsedTimer clock;
    clock.start();
    if (writeDemoNetwork(network, options, &error, {}, &summary) != ERROR_SUCCESS) {
        std::fprintf(stderr, "bench_scan: %s\n", qPrintable(error));
        return 1;
    }
    const double written = seconds(clock);

    QProcess enable;
    enable.setProcessChannelMode(QProcess::MergedChannels);
    const QStringList activeLogs = {QStringLiteral("Application"), QStringLiteral("Security"),
                                    QStringLiteral("System")};
    enable.start(cli, QStringList{QStringLiteral("logs"), QStringLiteral("enable")} + activeLogs +
                          QStringList{QStringLiteral("--database"), database});
    if (!enable.waitForFinished(-1) || enable.exitStatus() != QProcess::NormalExit ||
        enable.exitCode() != 0) {
        std::fprintf(stderr, "bench_scan: logs enable failed: %s\n", enable.readAll().constData());
        return 1;
    }

    const ChildRun scan =
        runChild(cli,
                 {QStringLiteral("scan"), QStringLiteral("refresh-all"), QStringLiteral("--network"), network,
                  QStringLiteral("--database"), database},
                 output);
    if (!scan.ok) {
        std::fprintf(stderr, "bench_scan: quorvex-cli scan refresh-all failed:\n");
        printTail(output);
        return 1;
    }

    Pool pool;
    qint64 events = 0;
    qint64 hits = 0;
    if (!readScan(database, pool, events, hits)) {
        std::fprintf(stderr, "bench_scan: the scan stored no events\n");
        return 1;
    }
    if (!preparePeer(noIndexDatabase, PeerIndex::None) || !preparePeer(rowByRowDatabase, PeerIndex::RowByRow))
        return 1;
    const qint64 hitEvery = hits > 0 ? qMax<qint64>(1, events / hits) : 0;
    const PeerRun noIndex = insertRaw(noIndexDatabase, pool, events, hitEvery);
    const PeerRun rowByRow = insertRaw(rowByRowDatabase, pool, events, hitEvery);
    if (noIndex.seconds < 0 || rowByRow.seconds < 0)
        return 1;

    const LogFigures logs = countLogRecords(network, activeLogs);
    if (!logs.ok) {
        std::fprintf(stderr, "bench_scan: the network's log files could not all be read\n");
        return 1;
    }

    const double scanRate = double(events) / scan.seconds;
    const double scanCpuRate = double(events) / scan.cpuSeconds;
    const double noIndexRate = double(events) / noIndex.seconds;
    const double rowByRowRate = double(events) / rowByRow.seconds;
    std::printf("demo network, %d computers x 3 logs x %d events: %llu records written in %.1f s (%.1f MB)\n",
                summary.machines, eventsPerLog, static_cast<unsigned long long>(summary.events), written,
                double(summary.bytes) / 1e6);
    std::printf("quorvex-cli scan refresh-all: %lld events stored (%lld alert hits) in %.2f s, %.2f s of "
                "processor time\n",
                events, hits, scan.seconds, scan.cpuSeconds);
    const qint64 held = logs.reachable + logs.down + logs.refused + logs.notRead;
    std::printf("  records the logs hold: %lld of the %llu appended (%lld gave way in the wrapped log)\n",
                held, static_cast<unsigned long long>(summary.events), qint64(summary.events) - held);
    std::printf("    active logs of the %d computers reached   %10lld (stored: %lld)\n",
                logs.reachableComputers, logs.reachable, events);
    std::printf("    active logs of %d computer(s) down         %10lld\n", logs.downComputers, logs.down);
    std::printf("    active logs of %d refusing computer(s)     %10lld\n", logs.refusedComputers,
                logs.refused);
    std::printf("    logs not active (Directory Service)        %10lld\n", logs.notRead);
    std::printf("  events stored/s, the whole run                      %10.0f  (per processor second %.0f)\n",
                scanRate, scanCpuRate);
    std::printf("  peak resident memory of the scan                    %10.1f MB\n",
                double(scan.peakKb) / 1024.0);
    std::printf("  raw C API insert, a commit every %d rows (peers):\n", kBatch);
    std::printf(
        "    without the full-text index                       %10.0f/s (per processor second %.0f)\n",
        noIndexRate, double(events) / noIndex.cpuSeconds);
    std::printf(
        "    the index kept by a trigger per row               %10.0f/s (per processor second %.0f)\n",
        rowByRowRate, double(events) / rowByRow.cpuSeconds);
    std::printf("  the scan stores %.2fx the no-index peer's rate and %.2fx the trigger-per-row peer's\n",
                scanRate / noIndexRate, scanRate / rowByRowRate);
    std::printf("  per processor second: %.2fx the no-index peer's and %.2fx the trigger-per-row peer's\n",
                scanCpuRate * noIndex.cpuSeconds / double(events),
                scanCpuRate * rowByRow.cpuSeconds / double(events));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    int machines = 200;
    int eventsPerLog = 5000;
    QString dirArg;
    const QStringList args = QCoreApplication::arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == u"--machines")
            machines = qBound(1, args[i + 1].toInt(), 100000);
        else if (args[i] == u"--events")
            eventsPerLog = qBound(1, args[i + 1].toInt(), 3000000);
        else if (args[i] == u"--dir")
            dirArg = args[i + 1];
    }
    QTemporaryDir tmp((dirArg.isEmpty() ? QDir::tempPath() : dirArg) + QStringLiteral("/bench-scan-XXXXXX"));
    if (!tmp.isValid()) {
        std::fprintf(stderr, "bench_scan: cannot create a working folder\n");
        return 1;
    }
    try {
        return run(tmp.path(), machines, eventsPerLog);
    } catch (const quorvex::Exception &e) {
        std::fprintf(stderr, "bench_scan: %s\n", e.what());
        return 1;
    }
}
