// Event log files from anywhere: the reader walks every record of any bytes without reading
// outside them or walking forever; every record it hands out decodes, encodes back to the same
// fields, and survives a trip through our writer's ring.
#include "FuzzSeeds.h"

#include "platform/EvtFile.h"
#include "platform/Sid.h"

#include <QtEndian>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>

using namespace quorvex::platform;

namespace {

EvtRecord seedRecord(int k)
{
    EvtRecord r;
    r.timeGenerated = 1700000000u + quint32(k);
    r.timeWritten = r.timeGenerated;
    r.eventId = 0x40000000u + quint32(k);
    r.eventType = EVENTLOG_INFORMATION_TYPE;
    r.sourceName = k % 2 ? QStringLiteral("Src") : QStringLiteral("Service Control Manager");
    r.computerName = QStringLiteral("WS%1").arg(k % 7);
    if (k % 3)
        r.sid = *sidFromString(u"S-1-5-21-1-2-3-1001");
    for (int i = 0; i < k % 4; ++i)
        r.strings << QStringLiteral("string %1").arg(i);
    r.data = QByteArray(k % 9, char(k));
    return r;
}

// Appends records to a small ring until `stop` says the layout has what a seed should show.
QByteArray ringUntil(const std::function<bool(const EvtWriter &)> &stop)
{
    EvtWriter writer(1024);
    for (int k = 0; k < 500 && !stop(writer); ++k)
        writer.append(seedRecord(k));
    return writer.bytes();
}

bool hasSplitRecord(const EvtWriter &writer)
{
    EvtReader reader;
    reader.openData(writer.bytes());
    EvtRawRecord raw;
    while (reader.next(raw) == ERROR_SUCCESS) {
        if (raw.offset + raw.length > writer.header().fileSize)
            return true;
    }
    return false;
}

bool hasLivePadding(const EvtWriter &writer)
{
    // Tail padding between the oldest record and the wrap point is part of the live ring.
    const QByteArray &b = writer.bytes();
    const EvtHeader &h = writer.header();
    return h.startOffset > h.endOffset &&
           qFromLittleEndian<quint32>(b.constData() + b.size() - 4) == kEvtTailPadding;
}

void writeSeeds(const QString &dir)
{
    EvtWriter plain(0x2000);
    for (int k = 0; k < 12; ++k)
        plain.append(seedRecord(k));
    quorvex::fuzz::writeSeed(dir, QStringLiteral("plain.evt"), plain.bytes());
    quorvex::fuzz::writeSeed(dir, QStringLiteral("empty.evt"), EvtWriter(0x400).bytes());
    quorvex::fuzz::writeSeed(dir, QStringLiteral("wrapped-split.evt"), ringUntil(hasSplitRecord));
    quorvex::fuzz::writeSeed(dir, QStringLiteral("wrapped-padded.evt"), ringUntil(hasLivePadding));
}

void check(bool ok)
{
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // With QUORVEX_FUZZ_SEEDS=DIR, write valid inputs into DIR and exit.
    return quorvex::fuzz::writeSeedsIfAsked(writeSeeds);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    EvtReader reader;
    if (reader.openData(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size))) != ERROR_SUCCESS)
        return 0;

    EvtWriter writer(0x1000);
    std::deque<EvtRecord> kept;
    EvtRawRecord raw;
    EvtRecord record;
    WinError e;
    while ((e = reader.next(raw)) == ERROR_SUCCESS) {
        check(raw.length == quint32(raw.bytes.size()));
        check(record.decode(raw.bytes) == ERROR_SUCCESS);
        EvtRecord again;
        check(again.decode(record.encode()) == ERROR_SUCCESS && again == record);

        quint32 number = 0;
        if (writer.append(record, &number) == ERROR_SUCCESS) {
            record.recordNumber = number;
            kept.push_back(record);
            while (kept.size() > writer.header().recordCount())
                kept.pop_front();
        }
    }
    check(e == ERROR_HANDLE_EOF || e == ERROR_EVENTLOG_FILE_CORRUPT);

    EvtReader back;
    check(back.openData(writer.bytes()) == ERROR_SUCCESS);
    for (const EvtRecord &want : kept) {
        check(back.readNext(record) == ERROR_SUCCESS);
        check(record == want);
    }
    check(back.readNext(record) == ERROR_HANDLE_EOF);
    return 0;
}
