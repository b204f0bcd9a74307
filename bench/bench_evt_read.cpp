// Event log records per second: our reader (walk and decode every record), our export
// ("quorvex-cli log export FILE --format csv") and, as the peer, Debian's evtexport, all over the
// same file written by our writer in the same run. Also shows how fast the writer appends and
// what mapping the file gains over reading it into memory.
//
//   bench_evt_read [--records N] [--dir FOLDER]
#include "platform/EvtFile.h"
#include "platform/Sid.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>

using namespace quorvex::platform;

namespace {

// Result of one timed run. ok stays false unless the run got to its end, so main can reject a
// partial measurement before it prints any rate.
struct Timed
{
    double seconds = 0;
    quint64 records = 0;
    bool ok = false;
    // The rate is records divided by seconds, e.g. 1,000,000 records in 2.5 s gives 400,000; a run
    // that recorded no time gives 0 instead of dividing by zero.
    double perSecond() const { return seconds > 0 ? double(records) / seconds : 0; }
};

// Builds a repeatable but varied record from its index. The source cycles over four names, every
// tenth record is an error, and the number of extra strings and the length of the data change with
// i, so records differ in size.
EvtRecord recordFor(int i, const QByteArray &sid)
{
    static const QString sources[] = {QStringLiteral("Service Control Manager"), QStringLiteral("Security"),
                                      QStringLiteral("Application Error"), QStringLiteral("Tcpip")};
    EvtRecord r;
    r.timeGenerated = 1700000000u + quint32(i);
    r.timeWritten = r.timeGenerated + 1;
    // Event IDs repeat every 50 records and categories every 5.
    r.eventId = 0x40000000u + 7000u + quint32(i % 50);
    r.eventType = i % 10 == 0 ? EVENTLOG_ERROR_TYPE : EVENTLOG_INFORMATION_TYPE;
    r.eventCategory = quint16(i % 5);
    r.sourceName = sources[i % 4];
    // Pads i % 40 to four digits, so i = 7 gives WS0007.corp.example.
    r.computerName = QStringLiteral("WS%1.corp.example").arg(i % 40, 4, 10, QChar(u'0'));
    r.sid = sid;
    r.strings << QStringLiteral("The Print Spooler service") << QStringLiteral("running");
    // Adds 0 to 2 extra insert strings, e.g. two for i = 5.
    for (int k = 0; k < i % 3; ++k)
        r.strings << QStringLiteral("detail %1 of event %2").arg(k).arg(i);
    // The data is the hex form of i repeated 2 to 5 times, so i = 26 gives "1a1a1a1a".
    r.data = QByteArray::number(i, 16).repeated(2 + i % 4);
    return r;
}

// Only the appends are timed. The 64 sample records are built before the clock starts, and the
// save to disk happens after the elapsed time is read, so the writer rate leaves out file I/O.
Timed writeLog(const QString &path, int count)
{
    // The SID text is a fixed literal, so the result is dereferenced without a check.
    const QByteArray sid = *sidFromString(u"S-1-5-21-1004336348-1177238915-682003330-1001");
    std::vector<EvtRecord> samples;
    for (int i = 0; i < 64; ++i)
        samples.push_back(recordFor(i, sid));
    EvtWriter writer(0xFFFF0000u, 0);
    Timed t;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < count; ++i) {
        // Cycles through the samples and changes only the write time. This keeps record building
        // out of the timed loop while giving each appended record its own time.
        EvtRecord &r = samples[size_t(i % 64)];
        r.timeWritten = 1700000000u + quint32(i);
        // A failed append returns t with ok false and no records, so main reports the write as
        // failed.
        if (writer.append(r) != ERROR_SUCCESS)
            return t;
    }
    t.seconds = double(clock.nsecsElapsed()) / 1e9;
    t.records = quint64(count);
    // ok then depends on the save alone, because every append has already succeeded.
    t.ok = writer.save(path) == ERROR_SUCCESS;
    return t;
}

// Counts every record in the file. With mapped, the reader opens the path itself; otherwise the
// whole file is first read into a QByteArray and passed to openData. The clock starts before
// opening, so the second case includes reading the file.
Timed readLog(const QString &path, bool mapped)
{
    Timed t;
    QElapsedTimer clock;
    clock.start();
    EvtReader reader;
    WinError e;
    if (mapped) {
        e = reader.open(path);
    } else {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return t;
        e = reader.openData(f.readAll());
    }
    if (e != ERROR_SUCCESS)
        return t;
    EvtRecord record;
    // readNext repeats until it stops returning success. Only ERROR_HANDLE_EOF marks a clean end;
    // any other code leaves ok false, although the records counted up to that point are kept.
    while ((e = reader.readNext(record)) == ERROR_SUCCESS)
        ++t.records;
    t.seconds = double(clock.nsecsElapsed()) / 1e9;
    t.ok = e == ERROR_HANDLE_EOF;
    return t;
}

// Runs an external program to completion with both outputs discarded, timing it from the start of
// the process. records is the count passed in, because the output is never read, so the rate
// assumes the program handled every record.
Timed runToNull(const QString &program, const QStringList &args, quint64 records)
{
    Timed t;
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    p.start(program, args);
    // waitForFinished(-1) waits with no time limit. A crash or a nonzero exit code returns a
    // result with ok false.
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return t;
    t.seconds = double(clock.nsecsElapsed()) / 1e9;
    t.records = records;
    t.ok = true;
    return t;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    int records = 1000000;
    QString dirArg;
    const QStringList args = QCoreApplication::arguments();
    // Arguments are read as name and value pairs from index 1. A trailing name with no value is
    // ignored, and an unknown name is skipped together with its value.
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == u"--records")
            records = qMax(1, args[i + 1].toInt());
        else if (args[i] == u"--dir")
            dirArg = args[i + 1];
    }
    // QTemporaryDir replaces XXXXXX with a unique suffix. The folder and the log inside it are
    // removed when tmp goes out of scope at the end of main.
    QTemporaryDir tmp((dirArg.isEmpty() ? QDir::tempPath() : dirArg) + QStringLiteral("/bench-evt-XXXXXX"));
    if (!tmp.isValid()) {
        std::fprintf(stderr, "bench_evt_read: cannot create a folder for the log\n");
        return 1;
    }
    const QString path = tmp.filePath(QStringLiteral("big.evt"));
    const Timed written = writeLog(path, records);
    if (!written.ok) {
        std::fprintf(stderr, "bench_evt_read: could not write %s\n", qPrintable(path));
        return 1;
    }
    const Timed mapped = readLog(path, true);
    const Timed loaded = readLog(path, false);
    // QUORVEX_CLI must be defined at build time as a string literal, because QStringLiteral
    // accepts only literals.
    const Timed ours = runToNull(QStringLiteral(QUORVEX_CLI),
                                 {QStringLiteral("log"), QStringLiteral("export"), path,
                                  QStringLiteral("--format"), QStringLiteral("csv")},
                                 quint64(records));
    // findExecutable searches PATH. If the tool is missing, the program exits with code 1 even
    // though the reads and our export have already run.
    const QString evtexport = QStandardPaths::findExecutable(QStringLiteral("evtexport"));
    if (evtexport.isEmpty()) {
        std::fprintf(stderr, "bench_evt_read: evtexport is missing (Debian package libevt-utils)\n");
        return 1;
    }
    const Timed peer = runToNull(evtexport, {path}, quint64(records));
    // Only the mapped read is checked against the expected total; the read into memory is judged
    // by its ok flag alone.
    if (!mapped.ok || !loaded.ok || !ours.ok || !peer.ok || mapped.records != quint64(records)) {
        std::fprintf(stderr, "bench_evt_read: a run failed (read %d/%d, export %d, evtexport %d)\n",
                     int(mapped.ok), int(loaded.ok), int(ours.ok), int(peer.ok));
        return 1;
    }
    // The file size is shown in decimal megabytes, that is, bytes divided by 1e6.
    std::printf("event log records/s, %d records, %.0f MB:\n", records, double(QFile(path).size()) / 1e6);
    std::printf("  writer appends             %12.0f\n", written.perSecond());
    std::printf("  read + decode (mapped)     %12.0f\n", mapped.perSecond());
    std::printf("  read + decode (read into memory first) %.0f\n", loaded.perSecond());
    std::printf("  quorvex-cli log export csv %12.0f\n", ours.perSecond());
    std::printf("  evtexport (peer)           %12.0f\n", peer.perSecond());
    std::printf("  our export is %.1fx evtexport\n",
                peer.perSecond() > 0 ? ours.perSecond() / peer.perSecond() : 0.0);
    return 0;
}
