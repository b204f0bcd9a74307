// Event records per second read through the agent (quorvex-agent run as a process on 127.0.0.1,
// over TLS: OpenEventLogData, then ReadEventLogRecords in batches), next to the peer measured in
// the same run on the same log: the direct access class (TEventLogProcessing: open, then every
// record) in this process. The one-record-per-call path is measured beside them on the first
// --single records, for the record. Goal: the batched agent read at 0.8x the direct rate or more.
//
//   bench_agent [--records N] [--single N] [--batch N] [--dir FOLDER]
#include "acquisition/EventLogAccess.h"
#include "agent/AgentClient.h"
#include "agent/AgentEndpoint.h"
#include "agent/AgentTls.h"
#include "platform/EvtFile.h"
#include "platform/NetworkFolder.h"
#include "platform/PeMessageTable.h"
#include "platform/Platform.h"
#include "platform/SecretStore.h"
#include "platform/Sid.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using namespace quorvex;
using namespace quorvex::platform;

namespace {

// CPU seconds (user + system) this process, and another one, have used so far.
double ownCpuSeconds()
{
    // getrusage with RUSAGE_SELF covers every thread of this process; whole seconds and
    // microseconds are summed apart and the microseconds divided by 1e6, so 2 s + 300000 us user
    // and 1 s + 900000 us system give 3 + 1.2 = 4.2 s.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Returns 0 when the proc stat file of the pid cannot be opened or holds too few fields, so the
// agent's share then drops out of the CPU figures without any message.
double processCpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    // Fields after the command name in parentheses; utime and stime are the 14th and 15th.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // Splitting after the last ')' plus the following space makes index 0 the state field (field
    // 3), so utime is index 11 and stime index 12; at least 13 entries are needed for index 12.
    // The last ')' is used because the command name may itself contain ')' or spaces.
    if (fields.size() < 13)
        return 0;
    // The values are clock ticks; with 100 ticks per second, 250 + 50 ticks give 3.0 s.
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

// Stays 0 until main has connected to the agent; while it is 0, cpuNow counts this process alone.
qint64 g_agentPid = 0;

// Result of one measured run; the rate helpers return 0 instead of dividing by zero. Example:
// 200000 records in 0.5 s give 400000 records/s and 2.5 us/record.
struct Timed
{
    double seconds = 0;
    double cpuSeconds = 0; // this process and the agent together
    quint64 records = 0;
    quint64 chars = 0;
    // Set only when the run read the number of records it expected; best returns the first run
    // where it stays false.
    bool ok = false;
    double perSecond() const { return seconds > 0 ? double(records) / seconds : 0; }
    double usPerRecord() const { return records ? seconds * 1e6 / double(records) : 0; }
    double cpuUsPerRecord() const { return records ? cpuSeconds * 1e6 / double(records) : 0; }
};

// batched and single use this, so their CPU per record includes the agent's work; direct uses
// ownCpuSeconds alone because no agent takes part.
double cpuNow()
{
    return ownCpuSeconds() + (g_agentPid ? processCpuSeconds(g_agentPid) : 0);
}

// Sources registered in writeNetwork's registry text; record i takes kSources[i % 4].
const char16_t *const kSources[] = {u"Service Control Manager", u"Tcpip", u"Disk", u"Application Popup"};

// Creates the parent folders first; true only when the file opened and every byte was written.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// One computer, BENCH, whose System log holds `count` records of four sources with message and
// category DLLs registered on it.
bool writeNetwork(const QString &dir, int count)
{
    // BENCH is both the local machine and the one computer of the single domain.
    const QByteArray network =
        R"({"localMachine": "BENCH", "providers": [{"name": "Microsoft Windows Network",
        "domains": [{"name": "CORP", "computers": ["BENCH"]}]}]})";
    if (!writeFile(dir + QStringLiteral("/network.json"), network) ||
        !writeFile(dir + QStringLiteral("/machines/BENCH/machine.json"), "{}"))
        return false;
    // The system32 folder of BENCH's C drive, matching the %SystemRoot%\system32 paths that the
    // registry values below give for both DLLs.
    const QString drive = dir + QStringLiteral("/machines/BENCH/drives/C/WINDOWS/system32/");
    QDir().mkpath(drive);
    PeMessageDllSpec messages, categories;
    std::vector<PeMessage> texts;
    // Twenty messages with IDs 0x40000000 + 7000 + k for k from 0 to 19; record i uses the same
    // base + i % 20, so every record has a text (record 45 uses k = 5). Each text has three
    // insertion points for the record's three strings.
    for (quint32 k = 0; k < 20; ++k)
        texts.push_back(
            {0x40000000u + 7000u + k, QStringLiteral("The %1 service entered the %2 state (%3, message ") +
                                          QString::number(k) + QStringLiteral(").\r\n")});
    messages.languages.push_back({LangIdEnglishUs, texts});
    // Category texts 1 to 4 cover every eventCategory the records get, which is 1 + i % 4.
    categories.languages.push_back({LangIdEnglishUs,
                                    {{1, QStringLiteral("Devices.\r\n")},
                                     {2, QStringLiteral("Network.\r\n")},
                                     {3, QStringLiteral("Disk.\r\n")},
                                     {4, QStringLiteral("Service.\r\n")}}});
    if (writeMessageDll(drive + QStringLiteral("benchmsg.dll"), messages) != ERROR_SUCCESS ||
        writeMessageDll(drive + QStringLiteral("benchcat.dll"), categories) != ERROR_SUCCESS)
        return false;
    // Each source in kSources gets a key under the System log naming benchmsg.dll for messages and
    // benchcat.dll for categories.
    QString reg = QStringLiteral("Windows Registry Editor Version 5.00\r\n\r\n");
    for (const char16_t *source : kSources)
        reg += QStringLiteral(
                   "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\System\\%1]\r\n"
                   "\"EventMessageFile\"=\"%SystemRoot%\\\\system32\\\\benchmsg.dll\"\r\n"
                   "\"CategoryMessageFile\"=\"%SystemRoot%\\\\system32\\\\benchcat.dll\"\r\n\r\n")
                   .arg(QString::fromUtf16(source));
    if (!writeFile(dir + QStringLiteral("/machines/BENCH/registry/HKLM.reg"), reg.toUtf8()))
        return false;

    const QByteArray sid = *sidFromString(u"S-1-5-21-1004336348-1177238915-682003330-1001");
    EvtWriter writer(0xFFFF0000u, 0);
    for (int i = 0; i < count; ++i) {
        EvtRecord r;
        // Times step 37 s per record from a fixed base, so record 2 is at 1700000074.
        r.timeGenerated = r.timeWritten = 1700000000u + quint32(i) * 37u;
        r.eventId = 0x40000000u + 7000u + quint32(i % 20);
        // Every tenth record (i % 10 == 0) is an error; the rest are information.
        r.eventType = i % 10 == 0 ? EVENTLOG_ERROR_TYPE : EVENTLOG_INFORMATION_TYPE;
        r.eventCategory = quint16(1 + i % 4);
        r.sourceName = QString::fromUtf16(kSources[i % 4]);
        // Computer names cycle over 40 values padded to four digits, so i = 41 gives
        // WS0001.corp.example.
        r.computerName = QStringLiteral("WS%1.corp.example").arg(i % 40, 4, 10, QChar(u'0'));
        // Only records with i % 3 != 0 carry the SID, so records 0, 3, 6 and so on have none.
        if (i % 3)
            r.sid = sid;
        r.strings << QStringLiteral("The Print Spooler service") << QStringLiteral("running")
                  << QStringLiteral("detail %1").arg(i);
        // Any failed append aborts the setup, and main then reports that the folder could not be
        // written.
        if (writer.append(r) != ERROR_SUCCESS)
            return false;
    }
    QDir().mkpath(dir + QStringLiteral("/machines/BENCH/logs"));
    return writer.save(dir + QStringLiteral("/machines/BENCH/logs/System.evt")) == ERROR_SUCCESS;
}

// Times the open and the whole read in this process; the loop runs until ReadEventLogRecord
// returns false, and ok requires the number read to equal the count the open reported.
Timed direct()
{
    Timed t;
    const double cpu = ownCpuSeconds();
    QElapsedTimer clock;
    clock.start();
    acquisition::TEventLogProcessing log(QString{});
    int count = 0;
    if (!log.OpenEventLogData(QStringLiteral("System"), count))
        return t;
    std::uint32_t number = 0;
    QDateTime time;
    int id = 0, type = 0;
    QString category, source, computer, message, sid;
    while (log.ReadEventLogRecord(number, time, id, type, category, source, computer, message, sid)) {
        t.chars += quint64(category.size() + message.size() + sid.size());
        ++t.records;
    }
    t.seconds = double(clock.nsecsElapsed()) / 1e9;
    t.cpuSeconds = ownCpuSeconds() - cpu;
    t.ok = t.records == quint64(count);
    return t;
}

// The clock includes the open; each ReadEventLogRecords call asks for batch records and the loop
// ends at the first result other than S_OK. ok also requires an empty LinkError, so a link that
// breaks partway does not pass as a short log.
Timed batched(agent::AgentParser &parser, std::uint32_t batch)
{
    Timed t;
    const double cpu = cpuNow();
    QElapsedTimer clock;
    clock.start();
    std::int32_t count = 0;
    // A failed open leaves ok false, so best returns this run at once.
    if (parser.OpenEventLogData(QStringLiteral("System"), count) != agent::S_OK)
        return t;
    std::vector<agent::AgentRecord> records;
    while (parser.ReadEventLogRecords(batch, records) == agent::S_OK)
        for (const agent::AgentRecord &r : records) {
            t.chars += quint64(r.EventCategory.size() + r.Msg.size() + r.UserID.size());
            ++t.records;
        }
    t.seconds = double(clock.nsecsElapsed()) / 1e9;
    t.cpuSeconds = cpuNow() - cpu;
    t.ok = t.records == quint64(count) && parser.LinkError().isEmpty();
    return t;
}

// The reads alone, one record per call, after an open that is not counted.
Timed single(agent::AgentParser &parser, int limit)
{
    Timed t;
    std::int32_t count = 0;
    if (parser.OpenEventLogData(QStringLiteral("System"), count) != agent::S_OK)
        return t;
    // Both clocks start after the open, unlike batched, so this rate covers the reads alone.
    const double cpu = cpuNow();
    QElapsedTimer clock;
    clock.start();
    agent::AgentRecord r;
    // The limit is checked before each call, so no record past it is requested; one AgentRecord is
    // reused and refilled on every call.
    while (t.records < quint64(limit) &&
           parser.ReadEventLogRecord(r.RecordNumber, r.GenerateDateTime, r.EventID, r.EventType,
                                     r.EventCategory, r.SourceName, r.ComputerName, r.Msg,
                                     r.UserID) == agent::S_OK) {
        t.chars += quint64(r.Msg.size());
        ++t.records;
    }
    t.seconds = double(clock.nsecsElapsed()) / 1e9;
    t.cpuSeconds = cpuNow() - cpu;
    // Expects the smaller of limit and the log's count, e.g. 20000 of 200000 records.
    t.ok = t.records == quint64(std::min(limit, count));
    parser.CloseEventLogData();
    return t;
}

// Keeps the run with the fewest wall seconds, the earlier one on a tie; a failed run is returned
// immediately so its false ok reaches main's check.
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

// Options are read in pairs; an unknown option skips its value and a final option without a value
// is ignored. Numeric values under 1, including text that toInt turns into 0, become 1.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    int records = 200000;
    int singles = 20000;
    std::uint32_t batch = 1000;
    QString dirArg;
    const QStringList args = QCoreApplication::arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == u"--records")
            records = qMax(1, args[i + 1].toInt());
        else if (args[i] == u"--single")
            singles = qMax(1, args[i + 1].toInt());
        else if (args[i] == u"--batch")
            batch = std::uint32_t(qMax(1, args[i + 1].toInt()));
        else if (args[i] == u"--dir")
            dirArg = args[i + 1];
    }
    // QTemporaryDir replaces the XXXXXX with a unique name and removes the folder and its contents
    // when tmp is destroyed.
    QTemporaryDir tmp((dirArg.isEmpty() ? QDir::tempPath() : dirArg) + QStringLiteral("/bench-agent-XXXXXX"));
    if (!tmp.isValid() || !writeNetwork(tmp.path(), records)) {
        std::fprintf(stderr, "bench_agent: cannot write the network folder\n");
        return 1;
    }
    QString error;
    // The written folder is opened and installed as the platform's services before any log is
    // read, so the direct reads go through it.
    const auto folder = NetworkFolder::open(tmp.path(), &error);
    if (!folder) {
        std::fprintf(stderr, "bench_agent: %s\n", qPrintable(error));
        return 1;
    }
    setPlatform(networkServices(folder));

    // The agent, in a program folder of its own so that its log file is the benchmark's.
    const QString secrets = tmp.filePath(QStringLiteral("secrets"));
    // Stored under BENCH's agent secret name in the file store passed to the agent as --secrets;
    // Connect later uses the same bytes.
    const QByteArray secret = "bench secret";
    FileSecretStore(secrets).store(agent::AgentSecretName(QStringLiteral("BENCH")),
                                   QString::fromLatin1(secret));
    const QString program = tmp.filePath(QStringLiteral("bin/quorvex-agent"));
    QDir().mkpath(tmp.filePath(QStringLiteral("bin")));
    // QUORVEX_AGENT is a build macro giving the agent program's path; the copy goes into this
    // run's own bin folder.
    QFile::copy(QStringLiteral(QUORVEX_AGENT), program);
    QProcess process;
    process.start(program, {QStringLiteral("--machine"), QStringLiteral("BENCH"), QStringLiteral("--network"),
                            tmp.path(), QStringLiteral("--secrets"), secrets});
    QByteArray said;
    // Each wait lasts up to 60 s; if the output ends before "serving" appears, the loop stops and
    // the endpoint read or the connection below reports the failure.
    while (!said.contains("serving") && process.waitForReadyRead(60000))
        said += process.readAllStandardOutput();
    agent::AgentEndpoint endpoint;
    agent::AgentConnection connection;
    std::unique_ptr<agent::AgentParser> parser;
    // The endpoint file in BENCH's machine folder is read, the connection authenticated with the
    // secret, and a parser created; any failure prints the error together with the agent's
    // standard error.
    if (!agent::ReadAgentEndpoint(agent::AgentEndpointFile(tmp.filePath(QStringLiteral("machines/BENCH"))),
                                  endpoint, &error) ||
        !connection.Connect(endpoint, secret, &error) || !(parser = connection.CreateInstance(&error))) {
        std::fprintf(stderr, "bench_agent: %s\n%s\n", qPrintable(error),
                     process.readAllStandardError().constData());
        return 1;
    }

    // Set only after connecting, so cpuNow in batched and single includes the agent; direct
    // ignores it.
    g_agentPid = process.processId();
    const int runs = 3;
    const Timed peer = best(runs, direct);
    const Timed agentRead = best(runs, [&] { return batched(*parser, batch); });
    // The one-per-call path runs once, over at most --single records, not as a best of three.
    const Timed oneByOne = single(*parser, singles);
    process.terminate();
    process.waitForFinished(30000);
    // peer.records is also compared with --records, because direct's ok checks only against the
    // count the log reports.
    if (!peer.ok || !agentRead.ok || !oneByOne.ok || peer.records != quint64(records)) {
        std::fprintf(stderr, "bench_agent: a run failed (direct %d, batched %d, single %d) %s\n",
                     int(peer.ok), int(agentRead.ok), int(oneByOne.ok), qPrintable(parser->LinkError()));
        return 1;
    }
    std::printf(
        "event records/s, %d records with messages from message DLLs (best of %d; CPU: this process and\n"
        "the agent together):\n",
        records, runs);
    const auto line = [](const char *what, const Timed &t) {
        std::printf("  %-44s %10.0f  %7.2f us/record  %7.2f us CPU/record\n", what, t.perSecond(),
                    t.usPerRecord(), t.cpuUsPerRecord());
    };
    line("TEventLogProcessing open + read (peer)", peer);
    const QByteArray batchedName = QStringLiteral("agent over TLS, open + batches of %1").arg(batch).toUtf8();
    line(batchedName.constData(), agentRead);
    const QByteArray singleName =
        QStringLiteral("agent over TLS, one record per call (%1)").arg(oneByOne.records).toUtf8();
    line(singleName.constData(), oneByOne);
    // Example: batched 400000/s against direct 500000/s prints 0.80x, which meets the goal; a CPU
    // ratio above 1 means the agent path spends more CPU per record, counting both processes.
    std::printf(
        "  batched agent read at %.2fx the direct rate (goal >= 0.80); CPU per record %.2fx the direct\n",
        agentRead.perSecond() / peer.perSecond(), agentRead.cpuUsPerRecord() / peer.cpuUsPerRecord());
    // Releases the platform's services before tmp's destructor removes the folder they read from.
    setPlatform({});
    return 0;
}
