// .evtx files from anywhere: the reader walks every record of any bytes, decoding fields and XML,
// without reading outside them, looping or nesting without bound; every record it hands out has
// an identifier above the one before and gives its classic record.
#include "FuzzSeeds.h"

#include "platform/EvtxFile.h"
#include "platform/EvtxWriter.h"
#include "platform/Sid.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace quorvex::platform;

namespace {

// Event IDs cycle through 4624 to 4626, the keywords alternate, and two events in three carry a
// user SID. For k%4 == 1 the whole event is replaced by one converted from a classic record on
// channel System, so the fields set above are lost for it. The user-data element and
// withoutTemplate are applied after that replacement.
EvtxEvent seedEvent(int k)
{
    EvtxEvent e;
    e.providerName = QStringLiteral("Microsoft-Windows-Security-Auditing");
    e.providerGuid = QStringLiteral("{54849625-5478-4994-A5BA-3E3B0328C30D}");
    e.eventId = quint16(4624 + k % 3);
    e.keywords = k % 2 ? kEvtxKeywordAuditSuccess : kEvtxKeywordAuditFailure;
    e.timeCreated = 133500000000000000ull + quint64(k);
    e.channel = QStringLiteral("Security");
    e.computer = QStringLiteral("WS%1").arg(k % 7);
    if (k % 3)
        e.userSid = *sidFromString(u"S-1-5-21-1-2-3-1001");
    e.data = {{QStringLiteral("Name"), EvtxValue::string(QStringLiteral("user%1").arg(k))},
              {QStringLiteral("Count"), EvtxValue::uint32(quint32(k))},
              {QStringLiteral("List"), EvtxValue::stringArray({QStringLiteral("a"), QStringLiteral("b")})}};
    if (k % 4 == 1) {
        EvtRecord r;
        r.sourceName = QStringLiteral("Service Control Manager");
        r.eventId = 0x40001B7C;
        r.strings = {QStringLiteral("Spooler"), QStringLiteral("running")};
        r.data = QByteArray("\x01\x02", 2);
        e = EvtxEvent::fromClassic(r, QStringLiteral("System"));
    }
    if (k % 5 == 2) {
        e.userDataElement = QStringLiteral("LogFileCleared");
        e.userDataNamespace = QStringLiteral("http://manifests.microsoft.com/win/2004/08/windows/eventlog");
    }
    e.withoutTemplate = k % 6 == 5;
    return e;
}

void writeSeeds(const QString &dir)
{
    EvtxWriter small(1);
    for (int k = 0; k < 12; ++k)
        small.append(seedEvent(k));
    quorvex::fuzz::writeSeed(dir, QStringLiteral("plain.evtx"), small.bytes());
    EvtxWriter wrapped(2);
    for (int k = 0; k < 500; ++k)
        wrapped.append(seedEvent(k));
    quorvex::fuzz::writeSeed(dir, QStringLiteral("wrapped-dirty.evtx"), wrapped.bytes(true));
}

// Aborting makes libFuzzer record the current input as a crash.
void check(bool ok)
{
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Returns 0 when the variable is unset; otherwise it writes the seeds and exits the process.
    return quorvex::fuzz::writeSeedsIfAsked(writeSeeds);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    EvtxReader reader;
    // Inputs the reader rejects when opening are not examined further.
    if (reader.openData(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size))) != ERROR_SUCCESS)
        return 0;
    EvtxEventFields fields;
    std::string xml;
    quint64 last = 0;
    // The first flag lets the first record have any identifier, including 0; after it, each
    // identifier must be strictly greater than the last.
    bool first = true;
    WinError e;
    while ((e = reader.next(&fields, &xml)) == ERROR_SUCCESS) {
        check(first || fields.recordId > last);
        first = false;
        last = fields.recordId;
        (void)fields.toClassic();
    }
    // Only end of file counts as a proper end of the walk; unlike the .evt fuzzer,
    // ERROR_EVENTLOG_FILE_CORRUPT is not accepted here.
    check(e == ERROR_HANDLE_EOF);
    return 0;
}
