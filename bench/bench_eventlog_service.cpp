// Event log records per second read through the event log service (ReadEventLog over a network
// folder) with the 4096-byte buffers the event reader uses and with the largest buffer a read
// takes, next to the peer: the file reader's own walk over the same file in the same run, which
// is the floor the service adds its work (a handle, a stat per call, copies into the buffer) to.
//
//   bench_eventlog_service [--records N] [--dir FOLDER]
#include "platform/EventLogService.h"
#include "platform/NetworkFolder.h"
#include "platform/Sid.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <vector>

using namespace quorvex::platform;

namespace {

// Outcome of one timed run. When `ok` is false, the other fields may be partial. The rates return
// 0 rather than divide by zero; for example, 1,000,000 records in 0.5 s give 2,000,000 per second
// and 500 ns per record.
struct Timed
{
    double seconds = 0;
    quint64 records = 0;
    quint64 calls = 0;
    bool ok = false;
    double perSecond() const { return seconds > 0 ? double(records) / seconds : 0; }
    double nsPerRecord() const { return records ? seconds * 1e9 / double(records) : 0; }
};

// Builds record i deterministically; fields vary with i modulo small numbers. For i = 26:
// information type, source "Application Error", four strings (two fixed, 26%3 = 2 extra), and data
// "1a" repeated 4 times.
EvtRecord recordFor(int i, const QByteArray &sid)
{
    static const QString sources[] = {QStringLiteral("Service Control Manager"), QStringLiteral("Security"),
                                      QStringLiteral("Application Error"), QStringLiteral("Tcpip")};
    EvtRecord r;
    r.timeGenerated = 1700000000u + quint32(i);
    r.timeWritten = r.timeGenerated + 1;
    r.eventId = 0x40000000u + 7000u + quint32(i % 50);
    r.eventType = i % 10 == 0 ? EVENTLOG_ERROR_TYPE : EVENTLOG_INFORMATION_TYPE;
    r.sourceName = sources[i % 4];
    r.computerName = QStringLiteral("WS%1.corp.example").arg(i % 40, 4, 10, QChar(u'0'));
    r.sid = sid;
    r.strings << QStringLiteral("The Print Spooler service") << QStringLiteral("running");
    for (int k = 0; k < i % 3; ++k)
        r.strings << QStringLiteral("detail %1 of event %2").arg(k).arg(i);
    r.data = QByteArray::number(i, 16).repeated(2 + i % 4);
    return r;
}

// Parent folders are created first; a failed mkpath shows up as a failed open. True only if every
// byte was written.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// A network of one computer, BENCH, whose Application log holds `count` records.
bool writeNetwork(const QString &dir, int count, QString &logPath)
{
    const QByteArray network =
        R"({"localMachine": "BENCH", "providers": [{"name": "Microsoft Windows Network",
        "domains": [{"name": "CORP", "computers": ["BENCH"]}]}]})";
    if (!writeFile(dir + QStringLiteral("/network.json"), network) ||
        !writeFile(dir + QStringLiteral("/machines/BENCH/machine.json"), "{}"))
        return false;
    const QByteArray sid = *sidFromString(u"S-1-5-21-1004336348-1177238915-682003330-1001");
    std::vector<EvtRecord> samples;
    // 64 distinct records are built once and appended cyclically, so the file's size grows with
    // `count` while the record-building cost stays fixed.
    for (int i = 0; i < 64; ++i)
        samples.push_back(recordFor(i, sid));
    EvtWriter writer(0xFFFF0000u, 0);
    for (int i = 0; i < count; ++i) {
        if (writer.append(samples[size_t(i % 64)]) != ERROR_SUCCESS)
            return false;
    }
    logPath = dir + QStringLiteral("/machines/BENCH/logs/Application.evt");
    QDir().mkpath(QFileInfo(logPath).path());
    return writer.save(logPath) == ERROR_SUCCESS;
}

// The peer: the file reader's walk over every record's bytes.
Timed walkFile(const QString &path)
{
    // The clock starts before open, so the peer's time includes opening the file.
    Timed t;
    QElapsedTimer clock;
    clock.start();
    EvtReader reader;
    if (reader.open(path) != ERROR_SUCCESS)
        return t;
    EvtRawRecord r;
    quint64 bytes = 0;
    WinError e;
    // Summing each record's length makes the walk touch every record. The run is ok only if it
    // ended at end-of-file and saw bytes.
    while ((e = reader.next(r)) == ERROR_SUCCESS) {
        bytes += r.length;
        ++t.records;
    }
    t.seconds = double(clock.nsecsElapsed()) / 1e9;
    t.ok = e == ERROR_HANDLE_EOF && bytes > 0;
    return t;
}

// Every record through the service with buffers of this size; counts the records handed out.
Timed readService(EventLogApi &service, std::uint32_t bufferSize, std::uint32_t direction)
{
    Timed t;
    // The buffer is allocated before the clock starts, so allocation isn't timed.
    std::vector<char> buffer(bufferSize);
    QElapsedTimer clock;
    clock.start();
    EventLogHandle h = 0;
    if (service.open(u"", u"Application", h) != ERROR_SUCCESS)
        return t;
    std::uint32_t got = 0, needed = 0;
    WinError e;
    // Each successful read fills `got` bytes with whole records. Each record is stepped over by
    // the 4-byte length at its start, copied with memcpy because that offset need not be aligned.
    while ((e = service.read(h, EVENTLOG_SEQUENTIAL_READ | direction, 0, buffer.data(), bufferSize, got,
                             needed)) == ERROR_SUCCESS) {
        ++t.calls;
        for (std::uint32_t at = 0; at < got;) {
            quint32 length;
            std::memcpy(&length, buffer.data() + at, 4);
            at += length;
            ++t.records;
        }
    }
    service.close(h);
    t.seconds = double(clock.nsecsElapsed()) / 1e9;
    // Only end-of-file counts as success; any other error fails the run.
    t.ok = e == ERROR_HANDLE_EOF;
    return t;
}

// The fastest of a few runs: the machine is shared.
template <typename F> Timed best(int runs, F &&f)
{
    // A failed run is returned at once. Otherwise the run with the fewest seconds is kept, so `b`
    // ends as the fastest of `runs`.
    Timed b;
    for (int i = 0; i < runs; ++i) {
        const Timed t = f();
        if (!t.ok)
            return t;
        if (!b.ok || t.seconds < b.seconds)
            b = t;
    }
    return b;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    int records = 1000000;
    QString dirArg;
    const QStringList args = QCoreApplication::arguments();
    // Arguments are read in flag–value pairs from index 1; an unknown flag skips its value too.
    // The record count is at least 1.
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == u"--records")
            records = qMax(1, args[i + 1].toInt());
        else if (args[i] == u"--dir")
            dirArg = args[i + 1];
    }
    // The folder is created under --dir if given, else the system temp path, and removed when
    // `tmp` is destroyed.
    QTemporaryDir tmp((dirArg.isEmpty() ? QDir::tempPath() : dirArg) +
                      QStringLiteral("/bench-evtsvc-XXXXXX"));
    QString logPath;
    if (!tmp.isValid() || !writeNetwork(tmp.path(), records, logPath)) {
        std::fprintf(stderr, "bench_eventlog_service: cannot write the network folder\n");
        return 1;
    }
    QString error;
    const auto folder = NetworkFolder::open(tmp.path(), &error);
    if (!folder) {
        std::fprintf(stderr, "bench_eventlog_service: %s\n", qPrintable(error));
        return 1;
    }
    NetworkEventLog service(folder);

    const int runs = 3;
    const Timed peer = best(runs, [&] { return walkFile(logPath); });
    const Timed small = best(runs, [&] { return readService(service, 4096, EVENTLOG_FORWARDS_READ); });
    const Timed large =
        best(runs, [&] { return readService(service, kEventLogMaxReadBuffer, EVENTLOG_FORWARDS_READ); });
    const Timed back =
        best(runs, [&] { return readService(service, kEventLogMaxReadBuffer, EVENTLOG_BACKWARDS_READ); });
    const quint64 expected = quint64(records);
    // Every measurement must have ended cleanly and seen exactly the records written; otherwise
    // the four ok flags are printed and the program exits with 1.
    if (!peer.ok || !small.ok || !large.ok || !back.ok || peer.records != expected ||
        small.records != expected || large.records != expected || back.records != expected) {
        std::fprintf(stderr,
                     "bench_eventlog_service: a run failed (walk %d, 4096 %d, max %d, backwards %d)\n",
                     int(peer.ok), int(small.ok), int(large.ok), int(back.ok));
        return 1;
    }
    std::printf("event log records/s through the service, %d records, %.0f MB (best of %d):\n", records,
                double(QFile(logPath).size()) / 1e6, runs);
    std::printf("  file reader walk (peer)          %12.0f  %6.1f ns/record\n", peer.perSecond(),
                peer.nsPerRecord());
    std::printf("  service, 4096-byte buffers       %12.0f  %6.1f ns/record  %llu calls\n", small.perSecond(),
                small.nsPerRecord(), static_cast<unsigned long long>(small.calls));
    std::printf("  service, 0x7FFFF-byte buffers    %12.0f  %6.1f ns/record  %llu calls\n", large.perSecond(),
                large.nsPerRecord(), static_cast<unsigned long long>(large.calls));
    std::printf("  service, backwards, 0x7FFFF      %12.0f  %6.1f ns/record\n", back.perSecond(),
                back.nsPerRecord());
    // Each ratio is the service's rate over the raw walk's; values below 1 show how much the
    // service's work slows reading.
    std::printf("  service is %.2fx (4096) and %.2fx (0x7FFFF) the speed of the raw walk\n",
                small.perSecond() / peer.perSecond(), large.perSecond() / peer.perSecond());
    return 0;
}
