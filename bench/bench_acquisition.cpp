// Event records decoded and formatted per second by the event record reader (ReadEventLogRecords:
// 4096-byte reads, category and message texts from message DLLs registered on this computer, SID
// texts, local times) and by the direct access class (TEventLogProcessing: open, then every
// record), next to the peer measured in the same run: the bare read of the same log through the
// event log service with a plain decode of each record's fields (names and strings to text, no
// message files). The ratio is the cost of the texts.
//
//   bench_acquisition [--records N] [--dir FOLDER]
#include "acquisition/EventLogAccess.h"
#include "acquisition/EventRecordReader.h"
#include "platform/EventLogService.h"
#include "platform/NetworkFolder.h"
#include "platform/PeMessageTable.h"
#include "platform/Platform.h"
#include "platform/Sid.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace quorvex::platform;
using namespace quorvex::acquisition;

namespace {

// One timed pass. ok means it ran to its end, and the rates give 0 instead of dividing by zero.
struct Timed
{
    double seconds = 0;
    quint64 records = 0;
    quint64 chars = 0; // text produced, so that nothing is optimised away
    bool ok = false;
    double perSecond() const { return seconds > 0 ? double(records) / seconds : 0; }
    double usPerRecord() const { return records ? seconds * 1e6 / double(records) : 0; }
};

// recordFor picks these by i % 4, and writeNetwork registers each one, so every record's source
// has message files.
const char16_t *const kSources[] = {u"Service Control Manager", u"Tcpip", u"Disk", u"Application Popup"};

// Record i is fixed by i. With i 10: generated at 1700000370, error type, category 3, source
// "Disk", computer "WS0010.corp.example", a SID (10 % 3 is not 0), and 18 data bytes.
EvtRecord recordFor(int i, const QByteArray &sid)
{
    EvtRecord r;
    r.timeGenerated = 1700000000u + quint32(i) * 37u; // spans months: summer and winter times
    r.timeWritten = r.timeGenerated;
    // The low part i % 20 matches one of the 20 message IDs written by writeNetwork, so each
    // record finds its text.
    r.eventId = 0x40000000u + 7000u + quint32(i % 20);
    r.eventType = i % 10 == 0 ? EVENTLOG_ERROR_TYPE : EVENTLOG_INFORMATION_TYPE;
    r.eventCategory = quint16(1 + i % 4);
    r.sourceName = QString::fromUtf16(kSources[i % 4]);
    r.computerName = QStringLiteral("WS%1.corp.example").arg(i % 40, 4, 10, QChar(u'0'));
    // Every third record (i % 3 == 0) has no SID, so the path without one is timed too.
    if (i % 3)
        r.sid = sid;
    r.strings << QStringLiteral("The Print Spooler service") << QStringLiteral("running")
              << QStringLiteral("detail %1").arg(i);
    r.data = QByteArray(8 + i % 16, char(i));
    return r;
}

// Creates the parent folders first; true only when every byte was written.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// A network of one computer, BENCH, with two message DLLs per source registered for the log
// "System" (the message in the second, as many vendors' files are laid out) and a category DLL.
bool writeNetwork(const QString &dir, int count)
{
    const QByteArray network =
        R"({"localMachine": "BENCH", "providers": [{"name": "Microsoft Windows Network",
        "domains": [{"name": "CORP", "computers": ["BENCH"]}]}]})";
    if (!writeFile(dir + QStringLiteral("/network.json"), network) ||
        !writeFile(dir + QStringLiteral("/machines/BENCH/machine.json"), "{}"))
        return false;
    const QString drive = dir + QStringLiteral("/machines/BENCH/drives/C/WINDOWS/system32/");
    QDir().mkpath(drive);
    PeMessageDllSpec messages, common, categories;
    std::vector<PeMessage> texts;
    // Twenty texts with the IDs recordFor gives; their %1..%3 match the three strings each record
    // carries.
    for (quint32 k = 0; k < 20; ++k)
        texts.push_back(
            {0x40000000u + 7000u + k, QStringLiteral("The %1 service entered the %2 state (%3, message ") +
                                          QString::number(k) + QStringLiteral(").\r\n")});
    // common.dll holds only message 1 and comes first in EventMessageFile, so the lookup of each
    // record's ID goes on to benchmsg.dll.
    messages.languages.push_back({LangIdEnglishUs, texts});
    common.languages.push_back({LangIdEnglishUs, {{1, QStringLiteral("Common text.\r\n")}}});
    // Categories 1..4, matching recordFor's 1 + i % 4.
    categories.languages.push_back({LangIdEnglishUs,
                                    {{1, QStringLiteral("Devices.\r\n")},
                                     {2, QStringLiteral("Network.\r\n")},
                                     {3, QStringLiteral("Disk.\r\n")},
                                     {4, QStringLiteral("Service.\r\n")}}});
    if (writeMessageDll(drive + QStringLiteral("benchmsg.dll"), messages) != ERROR_SUCCESS ||
        writeMessageDll(drive + QStringLiteral("common.dll"), common) != ERROR_SUCCESS ||
        writeMessageDll(drive + QStringLiteral("benchcat.dll"), categories) != ERROR_SUCCESS)
        return false;
    // For each source: common.dll and then benchmsg.dll for messages, separated by ';', and
    // benchcat.dll for categories, all under %SystemRoot%.
    QString reg = QStringLiteral("Windows Registry Editor Version 5.00\r\n\r\n");
    for (const char16_t *source : kSources)
        reg += QStringLiteral(
                   "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\System\\%1]\r\n"
                   "\"EventMessageFile\"=\"%SystemRoot%\\\\system32\\\\common.dll;"
                   "%SystemRoot%\\\\system32\\\\benchmsg.dll\"\r\n"
                   "\"CategoryMessageFile\"=\"%SystemRoot%\\\\system32\\\\benchcat.dll\"\r\n\r\n")
                   .arg(QString::fromUtf16(source));
    if (!writeFile(dir + QStringLiteral("/machines/BENCH/registry/HKLM.reg"), reg.toUtf8()))
        return false;

    // Parsed once, and the same bytes are shared by every record that carries a SID.
    const QByteArray sid = *sidFromString(u"S-1-5-21-1004336348-1177238915-682003330-1001");
    EvtWriter writer(0xFFFF0000u, 0);
    // A failed append ends the write with false, leaving no log file.
    for (int i = 0; i < count; ++i)
        if (writer.append(recordFor(i, sid)) != ERROR_SUCCESS)
            return false;
    const QString log = dir + QStringLiteral("/machines/BENCH/logs/System.evt");
    QDir().mkpath(QFileInfo(log).path());
    return writer.save(log) == ERROR_SUCCESS;
}

// The peer: the service's 4096-byte reads and a plain decode of every record's fields.
Timed bareRead()
{
    Timed t;
    QElapsedTimer clock;
    clock.start();
    EventLogApi &service = *platform().eventLog;
    EventLogHandle h = 0;
    if (service.open(u"", u"System", h) != ERROR_SUCCESS)
        return t;
    // The buffer has the reader's read size. Each record starts with its 4-byte length, and at
    // moves by that length from record to record.
    alignas(8) std::array<char, kEventLogReadBuffer> buffer;
    EvtRecord record;
    std::uint32_t got = 0, needed = 0;
    WinError e;
    // Reads go on while the service answers success; only ERROR_HANDLE_EOF at the end counts as a
    // complete pass.
    while ((e = service.read(h, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 0, buffer.data(),
                             kEventLogReadBuffer, got, needed)) == ERROR_SUCCESS) {
        for (std::uint32_t at = 0; at < got;) {
            quint32 length;
            // Copying the length out avoids an unaligned read from the middle of the buffer.
            std::memcpy(&length, buffer.data() + at, 4);
            if (record.decode(QByteArrayView(buffer.data() + at, length)) != ERROR_SUCCESS)
                return t;
            // Sums a few sizes, so the decoded fields are used and the decode cannot be dropped as
            // dead work.
            t.chars += quint64(record.sourceName.size() + record.computerName.size() + record.strings.size());
            at += length;
            ++t.records;
        }
    }
    service.close(h);
    t.seconds = double(clock.nsecsElapsed()) / 1e9;
    t.ok = e == ERROR_HANDLE_EOF;
    return t;
}

Timed reader()
{
    Timed t;
    QElapsedTimer clock;
    clock.start();
    // ok is what ReadEventLogRecords returns; the callback only counts records and text sizes.
    t.ok = ReadEventLogRecords(QString(), QStringLiteral("System"),
                               [&t](std::uint32_t, std::uint16_t, const QDateTime &, std::uint16_t,
                                    const QString &category, const QString &, const QString &,
                                    const QString &message, const QString &sid) {
                                   t.chars += quint64(category.size() + message.size() + sid.size());
                                   ++t.records;
                               });
    t.seconds = double(clock.nsecsElapsed()) / 1e9;
    return t;
}

Timed directAccess(quint64 *tableBytes)
{
    Timed t;
    QElapsedTimer clock;
    clock.start();
    TEventLogProcessing log(QString{});
    int count = 0;
    // A failed open returns t with ok false and leaves *tableBytes untouched.
    if (!log.OpenEventLogData(QStringLiteral("System"), count))
        return t;
    *tableBytes = log.tableBytes();
    std::uint32_t number = 0;
    QDateTime time;
    int id = 0, type = 0;
    QString category, source, computer, message, sid;
    while (log.ReadEventLogRecord(number, time, id, type, category, source, computer, message, sid)) {
        t.chars += quint64(category.size() + message.size() + sid.size());
        ++t.records;
    }
    log.CloseEventLogData();
    t.seconds = double(clock.nsecsElapsed()) / 1e9;
    // The pass counts as complete only when it read as many records as the open reported.
    t.ok = t.records == quint64(count);
    return t;
}

// The fastest of the successful passes. A failed pass is returned at once, so main sees ok false.
template <typename F> Timed best(int runs, F &&f)
{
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
    int records = 100000;
    QString dirArg;
    const QStringList args = QCoreApplication::arguments();
    // Arguments are read in name–value pairs: an odd trailing one is ignored and unknown names are
    // skipped with their values. A non-number for --records gives 0 and so 1.
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == u"--records")
            records = qMax(1, args[i + 1].toInt());
        else if (args[i] == u"--dir")
            dirArg = args[i + 1];
    }
    // The folder is created under --dir or the system temp folder and removed when tmp goes out of
    // scope at the end of main.
    QTemporaryDir tmp((dirArg.isEmpty() ? QDir::tempPath() : dirArg) + QStringLiteral("/bench-acq-XXXXXX"));
    if (!tmp.isValid() || !writeNetwork(tmp.path(), records)) {
        std::fprintf(stderr, "bench_acquisition: cannot write the network folder\n");
        return 1;
    }
    QString error;
    const auto folder = NetworkFolder::open(tmp.path(), &error);
    if (!folder) {
        std::fprintf(stderr, "bench_acquisition: %s\n", qPrintable(error));
        return 1;
    }
    // From here on, platform() answers from the folder just written, so the service read, the
    // reader and the direct access all see BENCH's log.
    setPlatform(networkServices(folder));

    const int runs = 3;
    const Timed peer = best(runs, bareRead);
    const Timed formatted = best(runs, reader);
    quint64 tableBytes = 0;
    // tableBytes keeps the value of the last pass that opened the log, not necessarily of the
    // fastest one.
    const Timed direct = best(runs, [&tableBytes] { return directAccess(&tableBytes); });
    const quint64 expected = quint64(records);
    // Every count must equal records, so the three rates compare the same work.
    if (!peer.ok || !formatted.ok || !direct.ok || peer.records != expected ||
        formatted.records != expected || direct.records != expected) {
        std::fprintf(stderr, "bench_acquisition: a run failed (bare %d, reader %d, direct %d)\n",
                     int(peer.ok), int(formatted.ok), int(direct.ok));
        return 1;
    }
    const double fileMb =
        double(QFile(tmp.path() + QStringLiteral("/machines/BENCH/logs/System.evt")).size()) / 1e6;
    std::printf("event records/s, %d records with messages from message DLLs, %.1f MB log (best of %d):\n",
                records, fileMb, runs);
    std::printf("  service read + plain decode (peer)   %10.0f  %6.2f us/record\n", peer.perSecond(),
                peer.usPerRecord());
    std::printf("  ReadEventLogRecords, formatted       %10.0f  %6.2f us/record\n", formatted.perSecond(),
                formatted.usPerRecord());
    std::printf("  TEventLogProcessing open + read      %10.0f  %6.2f us/record  table %.1f MB\n",
                direct.perSecond(), direct.usPerRecord(), double(tableBytes) / 1e6);
    // For example, a peer at 2,000,000/s and a reader at 400,000/s print "5.00x".
    std::printf("  formatting costs %.2fx the bare read\n", peer.perSecond() / formatted.perSecond());
    // The platform services are reset before tmp removes the folder they were opened on.
    setPlatform({});
    return 0;
}
