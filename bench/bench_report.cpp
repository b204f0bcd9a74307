// The event report to PDF: pages per second and peak memory of our banded renderer (rows streamed
// from the event query, pages laid out and drawn one at a time) next to the same rows laid out as
// one QTextDocument and printed to PDF with QTextDocument::print, measured in the same run, each
// in a process of its own so that its peak resident memory is its own.
//
//   bench_report [--rows N[,N...]] [--peer-max N] [--dir FOLDER]
//   bench_report --child ours|peer --db FILE --out FILE        (one measurement; prints its figures)
#include "EventRowsDb.h"
#include "reporting/EventRowStream.h"
#include "reporting/ReportExport.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPdfWriter>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextDocument>

#include <cstdio>
#include <sys/resource.h>

using namespace quorvex::reporting;

namespace {

// Both renderers run this same query, ordered by ID. runPeer opens a heading whenever the machine
// or log differs from the previous row, so its headings follow the order the rows arrive in.
const QString kSql = benchrows::kEventRowsSql + QStringLiteral(" ORDER BY ID");

bool makeDatabase(const QString &file, int rows)
{
    // Writes `rows` event rows into a new database file through the shared builder. A false result
    // makes main exit with 1 before anything is measured.
    return benchrows::makeEventRowsDatabase(file, rows, {1, true, 4});
}

// Peak resident set of the calling process, read at the end of child() so that it covers the whole
// render. ru_maxrss is in kilobytes on Linux, and the figure is 0 if getrusage fails and leaves
// the zeroed struct.
long peakKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Ours: the report streamed to PDF.
int runOurs(const QString &db, const QString &out)
{
    // The banded renderer reads rows from the stream and lays out and draws one page at a time.
    // exportReport's result is what child() prints as the page count.
    ReportSettings settings;
    settings.layout = ReportLayout::rbAdvEventData;
    EventRowStream rows({db, kSql, {}}, settings.layout);
    rows.open();
    return exportReport(ExportKind::Pdf, rows, settings, out);
}

// The peer: every row into one QTextDocument (the same bands as blocks), printed to PDF.
int runPeer(const QString &db, const QString &out)
{
    // The peer opens its own stream with the same layout, so it reads exactly the rows runOurs
    // reads.
    EventRowStream rows({db, kSql, {}}, ReportLayout::rbAdvEventData);
    rows.open();
    QTextDocument document;
    QTextCursor cursor(&document);
    // One format per kind of band, matching the report's title, labels, group headings, bold row
    // fields and message text.
    QTextCharFormat title, label, group, bold, data;
    title.setFont(QFont(QStringLiteral("Liberation Sans"), 24, QFont::Bold));
    label.setFont(QFont(QStringLiteral("Liberation Sans"), 9, QFont::Bold));
    group.setFont(QFont(QStringLiteral("Liberation Sans"), 11));
    bold.setFont(QFont(QStringLiteral("Liberation Serif"), 11, QFont::Bold));
    data.setFont(QFont(QStringLiteral("Liberation Serif"), 11));
    cursor.insertText(QStringLiteral("Event Data Report"), title);
    cursor.insertBlock();
    cursor.insertText(QStringLiteral("Event Type\tEvent ID\tGenerated Date\tTime\tSource"), label);
    cursor.insertBlock();
    cursor.insertText(QStringLiteral("Event Category\tUser Security Identifier\tComputer Source"), label);
    EventRow row;
    QString machine, log;
    // Every row goes into the one in-memory document before anything is printed, so this process's
    // peak memory grows with the row count.
    while (rows.next(row)) {
        if (row.machineName != machine) {
            cursor.insertBlock();
            cursor.insertText(row.machineName, group);
        }
        // A new machine always opens a log heading too. For rows (A, System) then (B, System), the
        // second row gets both "B" and "System LOG", even though the log name did not change.
        if (row.machineName != machine || row.eventLogName != log) {
            cursor.insertBlock();
            cursor.insertText(row.eventLogName + QStringLiteral(" LOG"), group);
        }
        machine = row.machineName;
        log = row.eventLogName;
        cursor.insertBlock();
        cursor.insertText(row.eventType + u'\t' + row.eventId + u'\t' + row.generatedDate + u'\t' +
                              row.generatedTime + u'\t' + row.sourceName,
                          bold);
        cursor.insertBlock();
        cursor.insertText(row.eventCategory + u'\t' + row.userSid + u'\t' + row.computerSource, bold);
        cursor.insertBlock();
        // The message is copied before the CRLF pairs are replaced, so the row in the stream is
        // left as it was.
        cursor.insertText(QStringLiteral("Message: ") +
                              QString(row.message).replace(QStringLiteral("\r\n"), QStringLiteral("\n")),
                          data);
    }
    QPdfWriter writer(out);
    writer.setPageSize(QPageSize(QPageSize::Letter));
    writer.setPageMargins(QMarginsF(6.35, 6.35, 6.35, 6.35), QPageLayout::Millimeter);
    // 300 dpi: the document's fixed-point layout overflows at 1200 dpi past a few thousand pages.
    writer.setResolution(300);
    // Laid out for the writer's pages, so that the page count is that of the PDF.
    document.documentLayout()->setPaintDevice(&writer);
    // Page size in the writer's device pixels at 300 dpi, less the margins, so that the document
    // breaks pages where the PDF does.
    document.setPageSize(writer.pageLayout().paintRectPixels(writer.resolution()).size());
    document.print(&writer);
    // Read after print(), so this is the number of pages the document was laid out to.
    return document.pageCount();
}

// Runs one measurement in this process. Any value of --child other than "ours" runs the peer.
int child(const QStringList &args)
{
    const QString which = args.value(args.indexOf(QStringLiteral("--child")) + 1);
    const QString db = args.value(args.indexOf(QStringLiteral("--db")) + 1);
    const QString out = args.value(args.indexOf(QStringLiteral("--out")) + 1);
    QElapsedTimer timer;
    timer.start();
    const int pages = which == u"ours" ? runOurs(db, out) : runPeer(db, out);
    // One line, "pages seconds peakKb", which measure() splits on spaces. The time covers reading
    // the rows, layout and writing the PDF.
    std::printf("%d %.3f %ld\n", pages, double(timer.nsecsElapsed()) / 1e9, peakKb());
    return 0;
}

struct Figures
{
    int pages = 0;
    double seconds = 0;
    long peakKb = 0;
    bool ok = false;
};

// Starts this same executable in child mode, so the figures are those of a fresh process.
Figures measure(const QString &which, const QString &db, const QString &out)
{
    QProcess p;
    p.start(QCoreApplication::applicationFilePath(),
            {QStringLiteral("--child"), which, QStringLiteral("--db"), db, QStringLiteral("--out"), out});
    Figures f;
    // The wait has no time limit. A crash or a nonzero exit leaves ok false and shows the child's
    // error output.
    if (!p.waitForFinished(-1) || p.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(which), p.readAllStandardError().constData());
        return f;
    }
    const QList<QByteArray> parts = p.readAllStandardOutput().trimmed().split(' ');
    // Output that does not split into exactly three fields also leaves ok false.
    if (parts.size() == 3) {
        f.pages = parts[0].toInt();
        f.seconds = parts[1].toDouble();
        f.peakKb = parts[2].toLong();
        f.ok = true;
    }
    return f;
}

} // namespace

int main(int argc, char *argv[])
{
    // Must be set before QGuiApplication is built, so that fonts and the PDF writer work without a
    // display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Only child mode catches exceptions. Exiting with 1 is what makes measure() report that run
    // as failed.
    try {
        if (args.contains(QStringLiteral("--child")))
            return child(args);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    QList<int> counts{10000, 100000};
    // Row counts above peerMax skip the peer, and those rows print only the report's line.
    int peerMax = 100000;
    QString folder;
    // The loop steps by one, so a flag's value is also tested as a flag name before it is passed
    // over.
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == u"--rows") {
            counts.clear();
            for (const QString &n : args[i + 1].split(u','))
                counts << n.toInt();
        } else if (args[i] == u"--peer-max") {
            peerMax = args[i + 1].toInt();
        } else if (args[i] == u"--dir") {
            folder = args[i + 1];
        }
    }
    // The folder and every file left in it are removed when temp goes out of scope.
    QTemporaryDir temp(folder.isEmpty() ? QDir::tempPath() + QStringLiteral("/bench_report-XXXXXX")
                                        : folder + QStringLiteral("/bench_report-XXXXXX"));
    if (!temp.isValid())
        return 1;
    std::printf("%-8s %-10s %7s %9s %10s %10s\n", "rows", "renderer", "pages", "seconds", "pages/s",
                "peak MB");
    bool ok = true;
    for (const int rows : counts) {
        const QString db = temp.filePath(QStringLiteral("events-%1.db").arg(rows));
        if (!makeDatabase(db, rows))
            return 1;
        Figures ours = measure(QStringLiteral("ours"), db, temp.filePath(QStringLiteral("ours.pdf")));
        Figures peer;
        if (rows <= peerMax)
            peer = measure(QStringLiteral("peer"), db, temp.filePath(QStringLiteral("peer.pdf")));
        // A row count past peerMax counts as passing without a peer run.
        ok = ok && ours.ok && (rows > peerMax || peer.ok);
        // Prints only successful runs. The 1e-9 floor keeps a zero time from dividing by zero.
        const auto line = [&](const char *name, const Figures &f) {
            if (f.ok)
                std::printf("%-8d %-10s %7d %9.2f %10.0f %10.1f\n", rows, name, f.pages, f.seconds,
                            f.pages / std::max(f.seconds, 1e-9), f.peakKb / 1024.0);
        };
        line("report", ours);
        line("qtextdoc", peer);
        // Both runs read the same rows, so the ratio of peer time to ours is the ratio of rows per
        // second. For example, ours 2 s and peer 8 s prints 4.0x.
        if (ours.ok && peer.ok)
            std::printf(
                "%-8d ratio: report is %.1fx the pages/s of QTextDocument (%.1fx its rows/s), %.2fx its peak "
                "memory\n",
                rows, (ours.pages / ours.seconds) / (peer.pages / peer.seconds), peer.seconds / ours.seconds,
                double(ours.peakKb) / double(peer.peakKb));
        // Each database is removed once its row count is done, so at most one sits on disk at a
        // time.
        QFile::remove(db);
        std::fflush(stdout);
    }
    return ok ? 0 : 1;
}
