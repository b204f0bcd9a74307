// The row export: events written to tab-separated text and to an .xlsx workbook, rows per second
// and peak memory, each export in a process of its own so that its peak resident memory is its
// own; next to the sqlite3 command-line shell writing the same query as CSV, measured in the same
// run. Then the chart command's counting by source over all the events.
//
//   bench_row_export [--rows N[,N...]] [--dir FOLDER]
//   bench_row_export --child text|xlsx --db FILE --out FILE     (one export; prints its figures)
#include "EventRowsDb.h"
#include "reporting/RowExport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// The environment handed to posix_spawn, so each child inherits this process's environment.
extern char **environ;

using namespace quorvex::reporting;

namespace {

// The same query text goes to exportRows, to the sqlite3 shell and to chartCounts, so all of them
// read the same rows.
const QString kSql = benchrows::kEventRowsSql;

bool makeDatabase(const QString &file, int rows)
{
    // Writes `rows` rows into a new database file through the shared builder. A false result makes
    // main exit with 1.
    return benchrows::makeEventRowsDatabase(file, rows, {60, false, 3});
}

// The twelve query columns, each with its header text, width, alignment and kind as exportRows
// takes them. The first name of each entry is the column of kSql it reads.
QList<ExportColumn> eventColumns()
{
    using Kind = ExportColumn::Kind;
    return {
        {QStringLiteral("ID"), QStringLiteral("ID"), 60, Qt::AlignRight, Kind::Number},
        {QStringLiteral("MachineName"), QStringLiteral("Machine"), 120, Qt::AlignLeft, Kind::Text},
        {QStringLiteral("EventLogName"), QStringLiteral("Event Log"), 120, Qt::AlignLeft, Kind::Text},
        {QStringLiteral("GeneratedDate"), QStringLiteral("Date"), 80, Qt::AlignLeft, Kind::Text},
        {QStringLiteral("GeneratedTime"), QStringLiteral("Time"), 70, Qt::AlignLeft, Kind::Text},
        {QStringLiteral("EventID"), QStringLiteral("Event ID"), 64, Qt::AlignRight, Kind::Number},
        {QStringLiteral("EventType"), QStringLiteral("Type"), 124, Qt::AlignLeft, Kind::EventType},
        {QStringLiteral("EventCategory"), QStringLiteral("Category"), 100, Qt::AlignLeft, Kind::Text},
        {QStringLiteral("SourceName"), QStringLiteral("Source"), 120, Qt::AlignLeft, Kind::Text},
        {QStringLiteral("ComputerSource"), QStringLiteral("Computer Source"), 120, Qt::AlignLeft, Kind::Text},
        {QStringLiteral("Message"), QStringLiteral("Message"), 320, Qt::AlignLeft, Kind::Memo},
        {QStringLiteral("UserSID"), QStringLiteral("User SID"), 160, Qt::AlignLeft, Kind::Text}};
}

// One export in this process. "xlsx" picks the workbook, and any other value picks tab-separated
// text.
int child(const QStringList &args)
{
    const QString which = args.value(args.indexOf(QStringLiteral("--child")) + 1);
    ExportSource source;
    source.databaseFile = args.value(args.indexOf(QStringLiteral("--db")) + 1);
    source.sql = kSql;
    source.columns = eventColumns();
    const qint64 rows = exportRows(source, which == u"xlsx" ? ExportFormat::Xlsx : ExportFormat::Text,
                                   args.value(args.indexOf(QStringLiteral("--out")) + 1));
    // The row count goes to the discard file, which the parent never reads. The parent judges the
    // run by exit status alone.
    std::printf("%lld\n", static_cast<long long>(rows));
    return 0;
}

struct Figures
{
    double seconds = 0;
    long peakKb = 0;
    bool ok = false;
};

// Runs a program with its output to a file; its time and its own peak memory.
Figures spawn(const QStringList &arguments, const QString &stdoutFile)
{
    // The argument bytes are stored in full before argv takes pointers into them, so no pointer is
    // invalidated by the vector growing. They stay alive until the spawn returns.
    std::vector<QByteArray> bytes;
    for (const QString &a : arguments)
        bytes.push_back(a.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray out = stdoutFile.toLocal8Bit();
    // The child's standard output (descriptor 1) goes to stdoutFile, which is created or
    // truncated. Standard error is inherited.
    posix_spawn_file_actions_addopen(&actions, 1, out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    Figures f;
    // posix_spawn does not search PATH, so arguments[0] must be a path. findExecutable and
    // applicationFilePath both give one. The timer started before this call, so the seconds
    // include starting the process.
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // A failed spawn returns ok false with zero seconds.
    if (rc != 0)
        return f;
    int status = 0;
    rusage usage{};
    // wait4 on this child's pid gives the usage of that child alone, so ru_maxrss is its own peak
    // and not this process's.
    if (wait4(pid, &status, 0, &usage) != pid)
        return f;
    f.seconds = double(timer.nsecsElapsed()) / 1e9;
    f.peakKb = usage.ru_maxrss;
    // Only a normal exit with status 0 counts as success. A signal or a nonzero status fails the
    // run.
    f.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return f;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    try {
        // Only child mode catches exceptions. Exiting with 1 makes spawn() report the export as
        // failed.
        if (args.contains(QStringLiteral("--child")))
            return child(args);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    QList<int> sizes{100000, 1000000};
    QString folder;
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == u"--rows") {
            sizes.clear();
            for (const QString &n : args[i + 1].split(u','))
                sizes << n.toInt();
        } else if (args[i] == u"--dir") {
            folder = args[i + 1];
        }
    }
    QTemporaryDir temp(folder.isEmpty() ? QDir::tempPath() + QStringLiteral("/bench_row_export-XXXXXX")
                                        : QDir(folder).filePath(QStringLiteral("bench_row_export-XXXXXX")));
    // Searches PATH for the shell. An empty result drops the peer rows and prints "-" in the ratio
    // column.
    const QString shell = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    if (shell.isEmpty())
        std::printf(
            "the sqlite3 shell is not installed: no peer figures (tools/install-deps.sh installs it)\n");
    bool ok = true;
    std::printf("%-10s %-12s %12s %10s %10s %10s\n", "rows", "writer", "rows/s", "seconds", "peak MB",
                "vs peer");
    for (const int rows : sizes) {
        const QString db = temp.filePath(QStringLiteral("events-%1.db").arg(rows));
        if (!makeDatabase(db, rows))
            return 1;
        // Read once, so that no writer pays for a cold page cache that the next one finds warm.
        {
            // Reads the whole file in 1 MiB chunks and discards the data; stopping at the first
            // empty read also ends the loop on a read error.
            QFile warm(db);
            if (warm.open(QIODevice::ReadOnly))
                while (!warm.read(1 << 20).isEmpty()) {
                }
        }
        const QString self = QCoreApplication::applicationFilePath();
        // Children whose output is not wanted all write to this one file, which each spawn
        // truncates.
        const QString discard = temp.filePath(QStringLiteral("stdout"));
        Figures peer;
        if (!shell.isEmpty()) {
            // The shell's CSV of the same query, as a file.
            peer = spawn({shell, QStringLiteral("-csv"), QStringLiteral("-header"), db, kSql},
                         temp.filePath(QStringLiteral("peer.csv")));
            ok = ok && peer.ok;
            std::printf("%-10d %-12s %12.0f %10.3f %10.1f %10s\n", rows, "sqlite3-csv", rows / peer.seconds,
                        peer.seconds, peer.peakKb / 1024.0, "1.00x");
        }
        for (const char *format : {"text", "xlsx"}) {
            const QString which = QLatin1String(format);
            const Figures f = spawn({self, QStringLiteral("--child"), which, QStringLiteral("--db"), db,
                                     QStringLiteral("--out"), temp.filePath(QStringLiteral("out.") + which)},
                                    discard);
            ok = ok && f.ok;
            // The peer's time divided by this writer's, so above 1 means faster than the shell.
            // For example, shell 2.0 s and text 1.0 s prints "2.00x".
            const QString ratio = peer.ok ? QStringLiteral("%1x").arg(peer.seconds / f.seconds, 0, 'f', 2)
                                          : QStringLiteral("-");
            std::printf("%-10d %-12s %12.0f %10.3f %10.1f %10s\n", rows, qPrintable(which), rows / f.seconds,
                        f.seconds, f.peakKb / 1024.0, qPrintable(ratio));
        }
        // The chart command's counting, by source, over all the rows.
        ExportSource source;
        source.databaseFile = db;
        source.sql = kSql;
        QElapsedTimer timer;
        // The count runs in this process, so only its wall-clock time is shown and no peak memory.
        timer.start();
        const QList<ChartPoint> points =
            chartCounts(source, {QStringLiteral("SourceName"), QStringLiteral("Source"), 100, Qt::AlignLeft,
                                 ExportColumn::Kind::Text});
        const double countSeconds = double(timer.nsecsElapsed()) / 1e9;
        // The number printed is the number of points chartCounts returns.
        std::printf("%-10d %-12s %d values in %.3f s\n", rows, "chart count", int(points.size()),
                    countSeconds);
        if (!shell.isEmpty()) {
            // The shell's GROUP BY on the table itself, as the peer of the count.
            const Figures count = spawn(
                {shell, db,
                 QStringLiteral("SELECT SourceName, COUNT(SourceName) FROM EventRows GROUP BY SourceName")},
                discard);
            // Our time over the shell's, so above 1 means ours is slower. For example, 0.30 s
            // against 0.10 s prints 3.00x.
            std::printf("%-10d %-12s %.3f s (ours %.2fx its time)\n", rows, "sqlite3 count", count.seconds,
                        countSeconds / count.seconds);
        }
        // Flushing here shows each size's lines as soon as they are done, even when stdout is a
        // pipe.
        std::fflush(stdout);
        // Removing each database before the next size keeps only one on disk at a time.
        QFile::remove(db);
    }
    return ok ? 0 : 1;
}
