// Log lines per second: our log (one write per line, on the disk before the call returns, under
// the cross-process lock) next to plain buffered appends of the same lines to a file.
//
//   bench_log_write [--lines N] [--dir FOLDER]
#include "foundation/LogZul.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>

using namespace quorvex;

namespace {

// Lines differ only in the computer number, e.g. i = 42 gives "…Computer WS42 could not…".
QString lineFor(int i)
{
    return QStringLiteral("Error,Computer WS%1 could not be reached,Ping,ERROR 11010: Request timed out")
        .arg(i);
}

// Times WriteLine once per line. The log is constructed before the clock starts, so opening it is
// not counted.
double ourLog(const QString &path, int lines)
{
    TZulLog log(path);
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < lines; ++i)
        log.WriteLine(lineFor(i));
    return lines / (double(t.nsecsElapsed()) / 1e9);
}

// The peer appends each line with CR LF, encoded as UTF-8, through QFile's buffering. close() is
// inside the timed span, so the final flush is counted; an open failure gives a rate of 0.
double bufferedAppends(const QString &path, int lines)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < lines; ++i)
        f.write((lineFor(i) + QStringLiteral("\r\n")).toUtf8());
    f.close();
    return lines / (double(t.nsecsElapsed()) / 1e9);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    int lines = 20000;
    QString dirArg;
    const QStringList args = QCoreApplication::arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == u"--lines")
            lines = qMax(1, args[i + 1].toInt());
        else if (args[i] == u"--dir")
            dirArg = args[i + 1];
    }
    // The folder gets a unique suffix in place of XXXXXX and is removed, along with both files,
    // when tmp goes out of scope.
    QTemporaryDir tmp(dirArg.isEmpty() ? QDir::tempPath() + QStringLiteral("/bench-log-XXXXXX")
                                       : dirArg + QStringLiteral("/bench-log-XXXXXX"));
    if (!tmp.isValid()) {
        std::fprintf(stderr, "bench_log_write: cannot create a folder under %s\n", qPrintable(dirArg));
        return 1;
    }
    // A std::exception thrown by either run prints its message and exits with code 1.
    try {
        const double ours = ourLog(tmp.filePath(QStringLiteral("ours.Log")), lines);
        const double peer = bufferedAppends(tmp.filePath(QStringLiteral("peer.txt")), lines);
        // The ratio is buffered over write-through, e.g. 400,000 and 4,000 lines per second print
        // 100.0x.
        std::printf("log lines/s, %d lines: write-through %.0f, buffered appends %.0f (buffered is %.1fx)\n",
                    lines, ours, peer, ours > 0 ? peer / ours : 0.0);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_log_write: %s\n", e.what());
        return 1;
    }
    return 0;
}
