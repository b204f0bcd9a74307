// .evtx records per second: decoded to the classic fields, and rendered to XML, by our reader,
// next to Debian's evtxexport (libevtx) over the same file in the same run; and the peak memory
// of our reader as the file grows (it reads one chunk at a time, so it should stay flat).
//
//   bench_evtx_read [--file LOG.evtx] [--seconds S]
//
// Without --file the log is one our writer makes (2,000 mixed events); the figures of record are
// taken with the largest shared sample, security.evtx.
#include "platform/EvtxFile.h"
#include "platform/EvtxWriter.h"
#include "platform/Sid.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <string>

using namespace quorvex::platform;

namespace {

// Builds event k of a generated security log. Event IDs cycle from 4624 to 4627, and the user
// name, thread and address change with k. For k % 3 == 1 the event is replaced with a classic
// record converted into the System channel, so the file mixes two kinds of event.
EvtxEvent eventFor(int k)
{
    EvtxEvent e;
    e.providerName = QStringLiteral("Microsoft-Windows-Security-Auditing");
    e.providerGuid = QStringLiteral("{54849625-5478-4994-A5BA-3E3B0328C30D}");
    e.eventId = quint16(4624 + k % 4);
    e.version = 2;
    e.level = 0;
    e.task = 12544;
    // Any non-zero k % 4 counts as success, so k = 0, 4, 8, … carry the failure keyword.
    e.keywords = k % 4 ? kEvtxKeywordAuditSuccess : kEvtxKeywordAuditFailure;
    // The creation time goes up by 10,000,000 per event.
    e.timeCreated = 133500000000000000ull + quint64(k) * 10000000ull;
    e.processId = 636;
    e.threadId = 700 + quint32(k % 9);
    e.channel = QStringLiteral("Security");
    e.computer = QStringLiteral("DC01.corp.example.com");
    // The SID comes from a fixed literal, so the result is dereferenced without a check.
    e.data = {{QStringLiteral("SubjectUserSid"), EvtxValue::sid(*sidFromString(u"S-1-5-18"))},
              {QStringLiteral("SubjectUserName"), EvtxValue::string(QStringLiteral("DC01$"))},
              {QStringLiteral("TargetUserName"), EvtxValue::string(QStringLiteral("user%1").arg(k % 300))},
              {QStringLiteral("TargetDomainName"), EvtxValue::string(QStringLiteral("CORP"))},
              {QStringLiteral("LogonType"), EvtxValue::uint32(3)},
              {QStringLiteral("LogonGuid"),
               EvtxValue::guid(QStringLiteral("{00000000-0000-0000-0000-000000000000}"))},
              {QStringLiteral("ProcessId"), EvtxValue::hex64(0x2a8)},
              {QStringLiteral("IpAddress"), EvtxValue::string(QStringLiteral("10.0.0.%1").arg(k % 250))}};
    if (k % 3 == 1) {
        EvtRecord r;
        r.sourceName = QStringLiteral("Service Control Manager");
        r.eventId = 0x40001B7C;
        r.strings = {QStringLiteral("Print Spooler"), QStringLiteral("running")};
        r.timeGenerated = 1700000000u + quint32(k);
        r.computerName = QStringLiteral("SRV01");
        // This assignment throws away every field set above for this k.
        e = EvtxEvent::fromClassic(r, QStringLiteral("System"));
    }
    return e;
}

// Appends `events` generated events to a writer built with `slots` and saves the file. The first
// failed append returns false without saving.
bool writeLog(const QString &path, int events, quint32 slots)
{
    EvtxWriter w(slots);
    for (int k = 0; k < events; ++k) {
        if (w.append(eventFor(k)) != ERROR_SUCCESS)
            return false;
    }
    return w.save(path) == ERROR_SUCCESS;
}

struct Rate
{
    quint64 records = 0;
    double seconds = 0;
    double perSecond() const { return seconds > 0 ? double(records) / seconds : 0; }
};

// Our reader over the file again and again for about `seconds`.
Rate ours(const QString &path, bool xml, double seconds)
{
    // An open failure returns an empty Rate with 0 records, which main treats as a failed run.
    Rate r;
    QElapsedTimer clock;
    clock.start();
    EvtxEventFields fields;
    std::string text;
    std::size_t bytes = 0;
    // Each pass opens the file with a new reader, and passes repeat until seconds have gone by. At
    // least one full pass always runs, so seconds = 0 still measures exactly one pass.
    do {
        EvtxReader reader;
        if (reader.open(path) != ERROR_SUCCESS)
            return {};
        // In field mode only the fields are filled and the text stays empty; in XML mode only the
        // text is filled.
        while (reader.next(xml ? nullptr : &fields, xml ? &text : nullptr) == ERROR_SUCCESS) {
            ++r.records;
            // Adds up the XML sizes so that an XML run producing no text is rejected below. In
            // field mode bytes stays 0 and is not checked.
            bytes += text.size();
        }
    } while (double(clock.nsecsElapsed()) / 1e9 < seconds);
    r.seconds = double(clock.nsecsElapsed()) / 1e9;
    if (xml && bytes == 0)
        return {};
    return r;
}

// evtxexport -f xml over the file, output thrown away, for about `seconds`.
Rate peer(const QString &evtxexport, const QString &path, quint64 recordsPerRun, double seconds)
{
    Rate r;
    QElapsedTimer clock;
    clock.start();
    // Each run adds recordsPerRun, the count main got from one walk with our reader, because the
    // tool's output is discarded and never counted.
    do {
        QProcess p;
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(QProcess::nullDevice());
        p.start(evtxexport, {QStringLiteral("-f"), QStringLiteral("xml"), path});
        // A run that takes longer than 600,000 ms or exits with a nonzero code returns an empty
        // Rate.
        if (!p.waitForFinished(600000) || p.exitCode() != 0)
            return {};
        r.records += recordsPerRun;
    } while (double(clock.nsecsElapsed()) / 1e9 < seconds);
    r.seconds = double(clock.nsecsElapsed()) / 1e9;
    return r;
}

// Returns the number on the VmRSS line of /proc/self/status, or 0 if the file cannot be read or
// has no such line. For example, "VmRSS:\t  123456 kB" becomes "123456 kB" after mid(6) and
// trimmed, and the part before the first space gives 123456.
long residentKilobytes()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

// The most our reader adds to the process's resident memory while it walks a file with XML.
long readerGrowthKilobytes(const QString &path, quint64 &records)
{
    // Samples resident memory every 500 records and once at the end, then returns the peak minus
    // the value taken before the reader existed. It returns -1 if the file cannot be opened;
    // records receives the number of records walked.
    const long before = residentKilobytes();
    long most = before;
    EvtxReader reader;
    if (reader.open(path) != ERROR_SUCCESS)
        return -1;
    EvtxEventFields fields;
    std::string xml;
    records = 0;
    while (reader.next(&fields, &xml) == ERROR_SUCCESS) {
        if (++records % 500 == 0)
            most = std::max(most, residentKilobytes());
    }
    return std::max(most, residentKilobytes()) - before;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString file;
    double seconds = 3;
    const QStringList args = app.arguments();
    // Reads name and value pairs as in the other benches. A --seconds value that is not a number
    // parses as 0, which gives one pass per measurement.
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == u"--file")
            file = args[i + 1];
        else if (args[i] == u"--seconds")
            seconds = args[i + 1].toDouble();
    }
    // The folder is created even when --file is given, because the growth logs below are always
    // written into it.
    QTemporaryDir dir;
    if (file.isEmpty()) {
        file = dir.filePath(QStringLiteral("bench.evtx"));
        if (!writeLog(file, 2000, 64)) {
            std::fprintf(stderr, "bench_evtx_read: could not write %s\n", qPrintable(file));
            return 1;
        }
    }
    // Counts the records once with both outputs null, before any timing. The peer needs this count
    // as the records per run.
    quint64 perRun = 0;
    {
        EvtxReader reader;
        if (reader.open(file) != ERROR_SUCCESS) {
            std::fprintf(stderr, "bench_evtx_read: %s\n", qPrintable(reader.errorText()));
            return 1;
        }
        while (reader.next(nullptr, nullptr) == ERROR_SUCCESS)
            ++perRun;
    }
    const QString evtxexport = QStandardPaths::findExecutable(QStringLiteral("evtxexport"));
    if (evtxexport.isEmpty()) {
        std::fprintf(stderr, "bench_evtx_read: evtxexport is missing (Debian package libevtx-utils)\n");
        return 1;
    }
    const Rate fields = ours(file, false, seconds);
    const Rate xml = ours(file, true, seconds);
    const Rate theirs = peer(evtxexport, file, perRun, seconds);
    // A rate with zero records means that run failed.
    if (!fields.records || !xml.records || !theirs.records) {
        std::fprintf(stderr, "bench_evtx_read: a run failed\n");
        return 1;
    }
    std::printf(".evtx records/s, %s (%llu records, %.1f MB), single thread:\n", qPrintable(file),
                static_cast<unsigned long long>(perRun), double(QFile(file).size()) / 1e6);
    std::printf("  ours, to the classic fields   %12.0f\n", fields.perSecond());
    std::printf("  ours, to XML                  %12.0f\n", xml.perSecond());
    std::printf("  evtxexport -f xml (peer)      %12.0f\n", theirs.perSecond());
    std::printf("  ours is %.1fx evtxexport to the fields, %.1fx to XML\n",
                fields.perSecond() / theirs.perSecond(), xml.perSecond() / theirs.perSecond());

    // Memory as the log grows 16-fold: one chunk at a time keeps it where it was.
    std::printf("resident memory our reader adds during a walk with XML, by log size:\n");
    // Each size gets slots × 100 events, that is 1,600, 6,400 and 25,600, so the last log has 16
    // times the events of the first.
    for (const quint32 slots : {16u, 64u, 256u}) {
        const QString path = dir.filePath(QStringLiteral("grow-%1.evtx").arg(slots));
        if (!writeLog(path, int(slots) * 100, slots)) {
            std::fprintf(stderr, "bench_evtx_read: could not write %s\n", qPrintable(path));
            return 1;
        }
        quint64 records = 0;
        // The growth is printed in KiB exactly as returned, including -1 when the log could not be
        // opened.
        const long growth = readerGrowthKilobytes(path, records);
        std::printf("  %5.1f MB, %7llu records: %ld KiB\n", double(QFile(path).size()) / 1e6,
                    static_cast<unsigned long long>(records), growth);
    }
    return 0;
}
