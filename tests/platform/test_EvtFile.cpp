/*
 * Tests the classic .evt file code: EvtRecord's encoding and decoding, EvtWriter building plain
 * and wrapping ring logs, EvtReader walking them from bytes or from files, recovery of a dirty
 * header, retention, clearing with a backup, and the codes that damage gives. The Log helper keeps
 * every record it appended, so a reader's output can be compared with the newest records that the
 * writer's header says remain. The last tests save logs and run outside readers on them (pyevt
 * through a Python interpreter, evtexport and evtinfo) to check they see the same fields.
 */
#include "platform/EvtFile.h"
#include "platform/Sid.h"

#include "PeerTools.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <deque>
#include <functional>

namespace quorvex::platform {

// How GoogleTest shows a record in a failure.
void PrintTo(const EvtRecord &r, std::ostream *os)
{
    *os << "record " << r.recordNumber << " id 0x" << std::hex << r.eventId << std::dec << " '"
        << r.sourceName.toStdString() << "' " << r.strings.join(u'|').toStdString() << " data "
        << r.data.toHex().toStdString();
}

} // namespace quorvex::platform

using namespace quorvex::platform;
using quorvex::test::runTool;

namespace {

// Base time of every record; makeRecord steps it by 60 seconds per record.
constexpr quint32 kT0 = 1700000000; // 2023-11-14 22:13:20 UTC

QByteArray sid(const char *text)
{
    // Binary SID in the form EvtRecord::sid holds.
    return *sidFromString(QString::fromLatin1(text));
}

// A varied record: names of lengths that do and do not need padding before the SID, records
// with and without SID, strings and data, every event type.
EvtRecord makeRecord(int k)
{
    // types[k % 6] covers each event type in turn.
    static const quint16 types[] = {EVENTLOG_INFORMATION_TYPE, EVENTLOG_ERROR_TYPE,    EVENTLOG_WARNING_TYPE,
                                    EVENTLOG_AUDIT_SUCCESS,    EVENTLOG_AUDIT_FAILURE, EVENTLOG_SUCCESS};
    EvtRecord r;
    r.timeGenerated = kT0 + 60 * quint32(k);
    r.timeWritten = r.timeGenerated + 1;
    // k % 3 picks the top bits: 0x40000000, 0xC0000000 or none, plus 100 + k. For k = 4:
    // 0xC0000068, type AUDIT_FAILURE, category 0, computer "HOST-EE", SID S-1-5-18, no strings (4
    // % 4 = 0) and no data (4 % 5 = 4). That record has a SID but neither strings nor data.
    r.eventId = (k % 3 == 0 ? 0x40000000u : k % 3 == 1 ? 0xC0000000u : 0u) + 100 + quint32(k);
    r.eventType = types[k % 6];
    r.eventCategory = quint16(k % 4);
    r.sourceName = k % 2 ? QStringLiteral("Service Control Manager") : QStringLiteral("TestSource");
    // Computer names of 7 to 9 characters, together with source names of two lengths, vary where
    // the names end and so whether padding is needed before the SID.
    r.computerName = QStringLiteral("HOST-%1").arg(QString(QChar(u'A' + k % 5)).repeated(1 + k % 3));
    if (k % 4 != 3)
        r.sid = k % 2 ? sid("S-1-5-21-1004336348-1177238915-682003330-1001") : sid("S-1-5-18");
    for (int i = 0; i < k % 4; ++i)
        r.strings << QStringLiteral("string %1 of record %2 \u00e4\u20ac").arg(i + 1).arg(k);
    if (k % 5 != 4)
        r.data = QByteArray::number(k * 7919, 16).repeated(1 + k % 3);
    return r;
}

struct ReadResult
{
    // Stays ERROR_SUCCESS unless open failed, in which case header and records are left empty.
    WinError openError = ERROR_SUCCESS;
    // The code that ended the walk; ERROR_HANDLE_EOF after a clean end.
    WinError endError = ERROR_SUCCESS;
    EvtHeader header;
    std::vector<EvtRecord> records;
};

ReadResult readAll(EvtReader &reader, WinError openError)
{
    ReadResult r;
    r.openError = openError;
    if (openError != ERROR_SUCCESS)
        return r;
    r.header = reader.header();
    EvtRecord rec;
    // Any code other than ERROR_SUCCESS ends the walk and is kept as endError.
    while ((r.endError = reader.readNext(rec)) == ERROR_SUCCESS)
        r.records.push_back(rec);
    return r;
}

ReadResult readBytes(const QByteArray &bytes)
{
    EvtReader reader;
    return readAll(reader, reader.openData(bytes));
}

ReadResult readFile(const QString &path)
{
    EvtReader reader;
    return readAll(reader, reader.open(path));
}

// A writer that remembers what it was given, to compare with what a reader finds.
struct Log
{
    // The writer starts empty with this maximum size and retention in seconds.
    explicit Log(quint32 maxSize, quint32 retention = 0)
        : writer(maxSize, retention)
    {}

    WinError append(EvtRecord r)
    {
        // Takes the record by value so the number the writer gave it can be stored. Only
        // successful appends are kept, so appended stays in step with the log.
        quint32 number = 0;
        const WinError e = writer.append(r, &number);
        if (e == ERROR_SUCCESS) {
            r.recordNumber = number;
            appended.push_back(r);
        }
        return e;
    }

    // The records the log still holds: the newest ones, from the oldest record number on.
    std::vector<EvtRecord> expected() const
    {
        // The log holds the last recordCount records appended, since the writer only ever drops
        // the oldest. This needs appended to hold at least that many, which is why a loaded log
        // copies appended from the log it came from.
        const quint32 count = writer.header().recordCount();
        return {appended.end() - count, appended.end()};
    }

    EvtWriter writer;
    std::deque<EvtRecord> appended;
};

void expectSameLog(const ReadResult &got, const Log &log)
{
    // Checks the header offsets and record numbers as well as the records, so a reader that finds
    // the right records from a wrong header still fails.
    ASSERT_EQ(got.openError, ERROR_SUCCESS);
    EXPECT_EQ(got.endError, ERROR_HANDLE_EOF);
    const EvtHeader &w = log.writer.header();
    EXPECT_EQ(got.header.startOffset, w.startOffset);
    EXPECT_EQ(got.header.endOffset, w.endOffset);
    EXPECT_EQ(got.header.currentRecordNumber, w.currentRecordNumber);
    EXPECT_EQ(got.header.oldestRecordNumber, w.oldestRecordNumber);
    EXPECT_EQ(got.header.fileSize, w.fileSize);
    const std::vector<EvtRecord> want = log.expected();
    ASSERT_EQ(got.records.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(got.records[i], want[i]) << "at " << i;
}

quint32 u32(const QByteArray &b, qsizetype at)
{
    // Log fields are little-endian whatever the host's byte order.
    return qFromLittleEndian<quint32>(b.constData() + at);
}

bool writeFileBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

void put32(QByteArray &b, qsizetype at, quint32 v)
{
    qToLittleEndian<quint32>(v, b.data() + at);
}

// ---- records

TEST(EvtRecord, EncodesTheKnownLayout)
{
    // A record with every part present, whose layout can be checked offset by offset.
    EvtRecord r;
    r.recordNumber = 1;
    r.timeGenerated = kT0;
    r.timeWritten = kT0 + 1;
    r.eventId = 0x40000064;
    r.sourceName = QStringLiteral("TestSource");
    r.computerName = QStringLiteral("HOST-A");
    r.sid = sid("S-1-5-18");
    r.strings = QStringList{QStringLiteral("alpha"), QStringLiteral("beta")};
    r.data = QByteArray::fromHex("010203");
    const QByteArray b = r.encode();
    // The fixed part ends at 0x38. "TestSource" plus its NUL takes 22 bytes, to 0x4E; "HOST-A"
    // takes 14, to 0x5C, already a multiple of 4. The SID takes 12, to 0x68; "alpha" and "beta"
    // with their NULs take 22, to 0x7E; three data bytes reach 0x81, padding reaches 0x84, and the
    // trailing length gives 0x88.
    ASSERT_EQ(b.size(), 0x88);
    EXPECT_EQ(u32(b, 0), 0x88u);
    EXPECT_EQ(u32(b, 4), kEvtSignature);
    EXPECT_EQ(u32(b, 0x84), 0x88u);
    EXPECT_EQ(QString::fromUtf16(reinterpret_cast<const char16_t *>(b.constData() + 0x4E), 6),
              QStringLiteral("HOST-A"));
    EXPECT_EQ(u32(b, EvtRecordField::UserSidOffset), 0x5Cu);
    EXPECT_EQ(u32(b, EvtRecordField::UserSidLength), 12u);
    EXPECT_EQ(u32(b, EvtRecordField::StringOffset), 0x68u);
    EXPECT_EQ(u32(b, EvtRecordField::DataOffset), 0x7Eu);
    EXPECT_EQ(u32(b, EvtRecordField::DataLength), 3u);
    // The padding bytes after the data are zero.
    EXPECT_EQ(b.mid(0x81, 3), QByteArray(3, '\0'));

    EvtRecord back;
    ASSERT_EQ(back.decode(b), ERROR_SUCCESS);
    EXPECT_EQ(back, r);

    // Absent parts: no SID keeps its offset at the strings, no data points past the strings.
    r.sid.clear();
    // "Src" ends the names at 0x38 + 8 + 14 = 0x4E, two bytes short of a multiple of 4, so the
    // strings start at 0x50.
    r.data.clear();
    r.sourceName = QStringLiteral("Src"); // needs padding before the SID
    const QByteArray bare = r.encode();
    EXPECT_EQ(u32(bare, EvtRecordField::UserSidLength), 0u);
    EXPECT_EQ(u32(bare, EvtRecordField::UserSidOffset), u32(bare, EvtRecordField::StringOffset));
    EXPECT_EQ(u32(bare, EvtRecordField::StringOffset) % 4, 0u);
    EXPECT_EQ(u32(bare, EvtRecordField::DataLength), 0u);
    // 2 * (6 + 5) is "alpha" and "beta" with their NULs in UTF-16.
    EXPECT_EQ(u32(bare, EvtRecordField::DataOffset), u32(bare, EvtRecordField::StringOffset) + 2 * (6 + 5));
    ASSERT_EQ(back.decode(bare), ERROR_SUCCESS);
    EXPECT_EQ(back, r);
}

TEST(EvtRecord, DecodeUsesTheStoredOffsets)
{
    // A writer that put an extra DWORD before the SID: the offsets say where things are.
    EvtRecord r = makeRecord(1);
    // An odd k: this record has a SID, strings and data, so all three offsets matter.
    QByteArray b = r.encode();
    const quint32 sidOffset = u32(b, EvtRecordField::UserSidOffset);
    // Four zero bytes before the SID move the SID, strings and data; the three offsets and both
    // copies of the length are raised to match.
    b.insert(sidOffset, QByteArray(4, '\0'));
    for (int field :
         {EvtRecordField::UserSidOffset, EvtRecordField::StringOffset, EvtRecordField::DataOffset})
        put32(b, field, u32(b, field) + 4);
    put32(b, 0, quint32(b.size()));
    put32(b, b.size() - 4, quint32(b.size()));
    EvtRecord back;
    ASSERT_EQ(back.decode(b), ERROR_SUCCESS);
    EXPECT_EQ(back, r);
}

// ---- writer and reader

TEST(EvtFile, PlainLogGrowsInSteps)
{
    Log log(0x100000);
    // A new log starts at 64 KiB even though it may grow to 1 MiB.
    EXPECT_EQ(log.writer.header().fileSize, 0x10000);
    for (int k = 0; k < 600; ++k)
        ASSERT_EQ(log.append(makeRecord(k)), ERROR_SUCCESS);
    const EvtHeader &h = log.writer.header();
    // Growing happens in whole 64 KiB steps, and a log that never wrapped keeps its records right
    // after the header with no flags set.
    EXPECT_EQ(h.fileSize % 0x10000, 0);
    EXPECT_GT(h.fileSize, 0x10000);
    EXPECT_EQ(h.startOffset, kEvtHeaderSize);
    EXPECT_EQ(h.flags, 0u);
    EXPECT_EQ(h.oldestRecordNumber, 1u);
    // currentRecordNumber is the next number to be given, one past the 600 appended.
    EXPECT_EQ(h.currentRecordNumber, 601u);
    expectSameLog(readBytes(log.writer.bytes()), log);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Application.evt"));
    ASSERT_EQ(log.writer.save(path), ERROR_SUCCESS);
    expectSameLog(readFile(path), log);
    // Saving leaves no other file behind in the directory.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("Application.evt")});
}

// Appends to a small ring until records have been split over the end of the file, the tail
// has been padded and the end-of-file record itself has been split; after every append the
// reader must find exactly the newest records.
TEST(EvtFile, RingWrapsSplitsAndPads)
{
    // A 1024-byte ring, so it wraps after a few records.
    Log log(1024);
    int splitRecords = 0, paddedTails = 0, splitEofs = 0;
    for (int k = 0; k < 400; ++k) {
        ASSERT_EQ(log.append(makeRecord(k)), ERROR_SUCCESS);
        const QByteArray &img = log.writer.bytes();
        const ReadResult got = readBytes(img);
        expectSameLog(got, log);
        // Stops at the first append that leaves the log unreadable, instead of failing 400 times.
        if (testing::Test::HasFailure())
            FAIL() << "after appending record " << k + 1;

        EvtReader reader;
        ASSERT_EQ(reader.openData(img), ERROR_SUCCESS);
        EvtRawRecord raw;
        // Where the next record should start if nothing is skipped.
        quint32 expectAt = reader.header().startOffset;
        while (reader.next(raw) == ERROR_SUCCESS) {
            if (raw.offset != expectAt) {
                // Only a tail too short for a fixed part is skipped, and it holds 0x27 DWORDs.
                ASSERT_EQ(raw.offset, kEvtHeaderSize);
                // A jump is allowed only back to just after the header, and only when the gap at
                // the end was too short for a fixed part.
                ASSERT_LT(img.size() - expectAt, qsizetype(kEvtRecordFixedSize));
                for (qsizetype p = expectAt; p < img.size(); p += 4)
                    ASSERT_EQ(u32(img, p), kEvtTailPadding);
                ++paddedTails;
            }
            // A record running past the end of the file continues after the header.
            if (raw.offset + raw.length > img.size())
                ++splitRecords;
            const quint64 next = quint64(raw.offset) + raw.length;
            // For a 0x400-byte file, a record ending at 0x420 is 0x20 bytes past the end, so the
            // next one starts at kEvtHeaderSize + 0x20; ending exactly at 0x400 gives
            // kEvtHeaderSize.
            expectAt = quint32(next >= quint64(img.size()) ? next - img.size() + kEvtHeaderSize : next);
        }
        // The end-of-file record does not fit before the end, so it too is split.
        if (log.writer.header().endOffset + kEvtEofRecordSize > quint64(img.size()))
            ++splitEofs;
    }
    EXPECT_TRUE(log.writer.header().flags & ELF_LOGFILE_HEADER_WRAP);
    // Fewer than 100 of the 400 records still fit.
    EXPECT_GT(log.writer.header().oldestRecordNumber, 300u);
    EXPECT_GT(splitRecords, 0);
    EXPECT_GT(paddedTails, 0);
    EXPECT_GT(splitEofs, 0);
}

TEST(EvtFile, DirtyHeaderIsRecoveredFromTheEofRecord)
{
    Log log(2048);
    for (int k = 0; k < 8; ++k)
        log.append(makeRecord(k));
    // A header from when the log held only 8 records.
    const QByteArray staleHeader = log.writer.bytes().left(kEvtHeaderSize);
    for (int k = 8; k < 40; ++k) // wraps, leaving stale end-of-file records behind
        log.append(makeRecord(k));
    QByteArray dirty = log.writer.bytes();
    dirty.replace(0, kEvtHeaderSize, staleHeader);
    // The flags word: a dirty log's header cannot be relied on, so the reader must find the real
    // end from the end-of-file record.
    put32(dirty, 0x24, u32(dirty, 0x24) | ELF_LOGFILE_HEADER_DIRTY);

    const ReadResult got = readBytes(dirty);
    // The reader took its header from the end-of-file record, and the records match what the
    // writer holds.
    EXPECT_TRUE(got.header.recovered);
    expectSameLog(got, log);

    // Without any end-of-file record a dirty log cannot be trusted.
    const quint32 eof = log.writer.header().endOffset;
    // Zeroes the current end-of-file record, whose bytes may continue after the header if it was
    // split.
    for (qsizetype p = 0; p < kEvtEofRecordSize; p += 4)
        put32(dirty, eof + p < dirty.size() ? eof + p : eof + p - dirty.size() + kEvtHeaderSize, 0);
    EXPECT_EQ(readBytes(dirty).openError, ERROR_EVENTLOG_FILE_CORRUPT);

    // Cleared in place (numbers restart at 1) and then not closed cleanly: the end-of-file
    // record of the old records, with its larger numbers, still lies further on.
    Log before(0x10000), after(0x10000);
    // The old log has records 1 to 60; the new one, after the clear, has records 1 to 3.
    for (int k = 0; k < 60; ++k)
        before.append(makeRecord(k));
    for (int k = 0; k < 3; ++k)
        after.append(makeRecord(k + 100));
    QByteArray cleared = before.writer.bytes();
    const qsizetype used = after.writer.header().endOffset + kEvtEofRecordSize;
    // Overwrites the start of the old log with the new one's header, records and end-of-file
    // record; the old records and their end-of-file record remain further on.
    cleared.replace(0, used, after.writer.bytes().left(used));
    put32(cleared, 0x24, ELF_LOGFILE_HEADER_DIRTY);
    put32(cleared, 0x14, kEvtHeaderSize); // the header's end is stale too
    // Of the two end-of-file records, the reader must pick the one that belongs to the new
    // records.
    expectSameLog(readBytes(cleared), after);
}

TEST(EvtFile, PeekDoesNotMoveAndSeekFindsRecords)
{
    Log log(1024);
    for (int k = 0; k < 30; ++k)
        log.append(makeRecord(k));
    const EvtHeader &h = log.writer.header();
    EvtReader reader;
    ASSERT_EQ(reader.openData(log.writer.bytes()), ERROR_SUCCESS);
    EvtRawRecord a, b;
    // Peeking twice gives the same oldest record both times.
    ASSERT_EQ(reader.peek(a), ERROR_SUCCESS);
    ASSERT_EQ(reader.peek(b), ERROR_SUCCESS);
    EXPECT_EQ(a.recordNumber, h.oldestRecordNumber);
    EXPECT_EQ(b.recordNumber, h.oldestRecordNumber);
    EXPECT_EQ(a.length, quint32(a.bytes.size()));

    const quint32 newest = h.currentRecordNumber - 1;
    // Seeks jump both ways and repeat, not only forwards.
    for (quint32 n : {newest, h.oldestRecordNumber + 1, newest, h.oldestRecordNumber}) {
        ASSERT_EQ(reader.seek(n), ERROR_SUCCESS);
        EvtRecord rec;
        ASSERT_EQ(reader.readNext(rec), ERROR_SUCCESS);
        // appended holds every record from number 1 on, so number n is appended[n - 1].
        EXPECT_EQ(rec, log.appended[n - 1]);
    }
    // Below the oldest or 0 is an invalid parameter; currentRecordNumber, one past the newest, is
    // end of log.
    EXPECT_EQ(reader.seek(h.oldestRecordNumber - 1), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(reader.seek(0), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(reader.seek(h.currentRecordNumber), ERROR_HANDLE_EOF);
    ASSERT_EQ(reader.seek(newest), ERROR_SUCCESS);
    // A walk after a seek starts at the record sought and ends after the newest.
    EXPECT_EQ(reader.next(a), ERROR_SUCCESS);
    EXPECT_EQ(a.recordNumber, newest);
    EXPECT_EQ(reader.next(a), ERROR_HANDLE_EOF);
}

TEST(EvtFile, RetentionKeepsRecordsAndReportsLogFull)
{
    // Retention of 3600 seconds, and every copy of r has the same timeWritten, so no record is
    // ever old enough to go.
    Log log(1024, 3600);
    EvtRecord r = makeRecord(1);
    WinError e = ERROR_SUCCESS;
    int appended = 0;
    while ((e = log.append(r)) == ERROR_SUCCESS)
        ++appended;
    EXPECT_EQ(e, ERROR_LOG_FILE_FULL);
    EXPECT_GT(appended, 2);
    // A full log sets LOGFULL_WRITTEN and keeps record 1.
    EXPECT_TRUE(log.writer.header().flags & ELF_LOGFILE_LOGFULL_WRITTEN);
    EXPECT_EQ(log.writer.header().oldestRecordNumber, 1u);
    expectSameLog(readBytes(log.writer.bytes()), log);

    // Now the new record's time is 3600 past the oldest's, so record 1 may go. That alone makes
    // room, and record 2 becomes the oldest.
    r.timeWritten += 3600; // old enough now
    EXPECT_EQ(log.append(r), ERROR_SUCCESS);
    EXPECT_EQ(log.writer.header().oldestRecordNumber, 2u);
    expectSameLog(readBytes(log.writer.bytes()), log);

    // The oldest record may go, the next may not: a failed append gives nothing away.
    Log partly(1024, 3600);
    // tiny is written at 0 and the rest at 3000, so a record written at 3600 may remove tiny (3600
    // old) but none of the others (only 600 old).
    EvtRecord tiny = makeRecord(4);
    tiny.strings.clear();
    tiny.timeWritten = 0;
    ASSERT_EQ(partly.append(tiny), ERROR_SUCCESS);
    r.timeWritten = 3000;
    while (partly.append(r) == ERROR_SUCCESS) {
    }
    EvtRecord big = makeRecord(3);
    big.data = QByteArray(300, 'b');
    big.timeWritten = 3600;
    // big needs more room than tiny alone frees; the append fails and record 1 must still be
    // there.
    EXPECT_EQ(partly.append(big), ERROR_LOG_FILE_FULL);
    EXPECT_EQ(partly.writer.header().oldestRecordNumber, 1u);
    expectSameLog(readBytes(partly.writer.bytes()), partly);

    Log never(1024, 0xFFFFFFFF);
    r.timeWritten = 0;
    // With retention 0xFFFFFFFF even gaps of 100000000 seconds free nothing, so the loop ends on a
    // full log.
    while (never.append(r) == ERROR_SUCCESS)
        r.timeWritten += 100000000;
    EXPECT_EQ(never.writer.header().oldestRecordNumber, 1u);

    EvtRecord huge = makeRecord(2);
    huge.data = QByteArray(2000, 'x');
    Log small(1024);
    // 2000 bytes of data cannot fit a 1024-byte log, so the append fails and the earlier record
    // stays.
    ASSERT_EQ(small.append(makeRecord(3)), ERROR_SUCCESS);
    EXPECT_EQ(small.append(huge), ERROR_LOG_FILE_FULL);
    expectSameLog(readBytes(small.writer.bytes()), small);

    // A record past 4 GiB is larger than any log, not a small one after its size wraps.
    EvtRecord giant = makeRecord(2);
    // 65535 strings of 32768 characters plus a NUL take 65535 * 65538 = 4,295,032,830 bytes,
    // 65,534 more than 2^32, so the size must not be taken modulo 32 bits.
    giant.strings = QStringList(65535, QString(32768, u'g')); // one shared string
    EXPECT_EQ(small.append(giant), ERROR_LOG_FILE_FULL);
    // A record counts its strings in 16 bits.
    EvtRecord many = makeRecord(2);
    // 65536 strings is one more than 16 bits can count.
    many.strings = QStringList(65536, QString());
    Log roomy(0x100000);
    EXPECT_EQ(roomy.append(many), ERROR_INVALID_PARAMETER);
    expectSameLog(readBytes(roomy.writer.bytes()), roomy);
}

// A log whose maximum size was raised after it wrapped grows again; when the record still does
// not fit and retention keeps the old ones, the log must stay readable.
TEST(EvtFile, FailedAppendAfterGrowingKeepsTheLog)
{
    // Fills the ring until the end-of-file record would run over byte 1024.
    Log log(1024);
    for (int k = 0; log.writer.header().endOffset + kEvtEofRecordSize <= 1024; ++k)
        ASSERT_EQ(log.append(makeRecord(k)), ERROR_SUCCESS);
    QByteArray bytes = log.writer.bytes(); // the end-of-file record runs over the end
    // Raises the maximum size to 0x20000 and sets retention to 0xFFFFFFFF, so no record may be
    // dropped.
    put32(bytes, 0x20, 0x20000);
    put32(bytes, 0x28, 0xFFFFFFFF);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Raised.evt"));
    ASSERT_TRUE(writeFileBytes(path, bytes));

    Log raised(0x20000);
    ASSERT_EQ(raised.writer.load(path), ERROR_SUCCESS);
    // The loaded writer starts with no appended records, so it gets those of the log it was saved
    // from.
    raised.appended = log.appended;
    EvtRecord big = makeRecord(4);
    // The log grows, the record still does not fit, nothing may be removed: the append fails and
    // the log must read as before.
    big.data = QByteArray(0x20000 - 0x200, 'b'); // fits an empty log only
    EXPECT_EQ(raised.append(big), ERROR_LOG_FILE_FULL);
    expectSameLog(readBytes(raised.writer.bytes()), raised);
}

// A loaded log whose oldest "record" spans the whole ring and never reaches the end offset:
// making room must give the records up, not step in place four billion times.
TEST(EvtFile, AppendingToANonsenseLogEnds)
{
    // A fresh empty 1024-byte log to edit by hand.
    QByteArray b = EvtWriter(1024).bytes();
    const quint32 start = 0x170, end = 0x144;
    // The empty log's end-of-file record lies right after the header; it is copied to 0x144 and
    // its begin and end fields are set to the values below.
    b.replace(end, kEvtEofRecordSize, b.mid(kEvtHeaderSize, kEvtEofRecordSize));
    put32(b, end + 0x14, start);
    put32(b, end + 0x18, end);
    // The header: records run from 0x170 to 0x144, next number 0xFFFFFFF0, oldest 1.
    put32(b, 0x10, start);
    put32(b, 0x14, end);
    put32(b, 0x18, 0xFFFFFFF0);
    put32(b, 0x1C, 1);
    // A single record whose length covers the whole ring: starting at 0x170 it wraps back to 0x170
    // and never lands on the end at 0x144.
    put32(b, start, 1024 - kEvtHeaderSize);
    put32(b, start + 4, kEvtSignature);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Nonsense.evt"));
    ASSERT_TRUE(writeFileBytes(path, b));

    Log log(1024);
    ASSERT_EQ(log.writer.load(path), ERROR_SUCCESS);
    // The append gives up that record and leaves the log holding only the new one.
    EXPECT_EQ(log.append(makeRecord(1)), ERROR_SUCCESS);
    EXPECT_EQ(log.writer.header().recordCount(), 1u);
    expectSameLog(readBytes(log.writer.bytes()), log);
}

TEST(EvtFile, ClearWithBackup)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("System.evt"));
    const QString backup = dir.filePath(QStringLiteral("System-backup.evt"));
    // Retention 600 seconds, which the cleared log must keep.
    Log log(0x20000, 600);
    for (int k = 0; k < 20; ++k)
        log.append(makeRecord(k));
    ASSERT_EQ(log.writer.save(path), ERROR_SUCCESS);

    ASSERT_EQ(clearEvtFile(path, backup), ERROR_SUCCESS);
    expectSameLog(readFile(backup), log);
    const ReadResult cleared = readFile(path);
    ASSERT_EQ(cleared.openError, ERROR_SUCCESS);
    EXPECT_EQ(cleared.endError, ERROR_HANDLE_EOF);
    EXPECT_TRUE(cleared.records.empty());
    EXPECT_EQ(cleared.header.startOffset, kEvtHeaderSize);
    EXPECT_EQ(cleared.header.endOffset, kEvtHeaderSize);
    EXPECT_EQ(cleared.header.currentRecordNumber, 1u);
    // The cleared header: no records, next number 1 and oldest 0; maxSize and retention stay.
    EXPECT_EQ(cleared.header.oldestRecordNumber, 0u);
    EXPECT_EQ(cleared.header.maxSize, 0x20000u);
    EXPECT_EQ(cleared.header.retention, 600u);

    // A backup onto an existing file fails and changes nothing.
    ASSERT_EQ(log.writer.save(path), ERROR_SUCCESS);
    // backup already exists from the clear above, so this clear fails and the restored 20 records
    // stay.
    EXPECT_EQ(clearEvtFile(path, backup), ERROR_ALREADY_EXISTS);
    expectSameLog(readFile(path), log);

    EXPECT_EQ(clearEvtFile(dir.filePath(QStringLiteral("missing.evt"))), ERROR_FILE_NOT_FOUND);

    // A cleared log takes records again.
    EvtWriter again;
    // The file holds records 1 to 20 here, so the new record is 21 and the next number 22.
    ASSERT_EQ(again.load(path), ERROR_SUCCESS);
    ASSERT_EQ(again.append(makeRecord(50)), ERROR_SUCCESS);
    EXPECT_EQ(again.header().currentRecordNumber, 22u);
}

// ---- damage

struct DamageCase
{
    // One kind of damage, applied to a good four-record log.
    const char *name;
    std::function<void(QByteArray &, const std::vector<quint32> &offsets)> damage;
    WinError openError;
    size_t recordsBefore; // read before the walk stops with 1500
};

// Offsets of each record, found by walking them.
std::vector<quint32> recordOffsets(const QByteArray &bytes)
{
    std::vector<quint32> offsets;
    EvtReader reader;
    reader.openData(bytes);
    EvtRawRecord raw;
    while (reader.next(raw) == ERROR_SUCCESS)
        offsets.push_back(raw.offset);
    return offsets;
}

// o[0] to o[3] are the four records' offsets and o[4] the end offset. Header damage and files cut
// short fail at open; damage inside a record opens fine and stops the walk there. o[3] - 4 is the
// trailing length of the third record, so two records come before the stop; a string offset of
// length - 6 leaves the strings less room than they need.
const DamageCase kDamage[] = {
    {"empty file", [](QByteArray &b, auto &) { b.clear(); }, ERROR_EVENTLOG_FILE_CORRUPT, 0},
    {"truncated header", [](QByteArray &b, auto &) { b.truncate(20); }, ERROR_EVENTLOG_FILE_CORRUPT, 0},
    {"bad signature", [](QByteArray &b, auto &) { b[4] = 'X'; }, ERROR_EVENTLOG_FILE_CORRUPT, 0},
    {"bad header size", [](QByteArray &b, auto &) { put32(b, 0x2C, 0x31); }, ERROR_EVENTLOG_FILE_CORRUPT, 0},
    {"start past the end", [](QByteArray &b, auto &) { put32(b, 0x10, quint32(b.size()) + 8); },
     ERROR_EVENTLOG_FILE_CORRUPT, 0},
    {"end past the end", [](QByteArray &b, auto &) { put32(b, 0x14, 0x7FFFFFF0); },
     ERROR_EVENTLOG_FILE_CORRUPT, 0},
    {"end not at the eof record", [](QByteArray &b, auto &o) { put32(b, 0x14, o[2]); },
     ERROR_EVENTLOG_FILE_CORRUPT, 0},
    {"file cut after the records", [](QByteArray &b, auto &o) { b.truncate(o[3]); },
     ERROR_EVENTLOG_FILE_CORRUPT, 0},
    {"length not a multiple of 4", [](QByteArray &b, auto &o) { put32(b, o[1], u32(b, o[1]) + 1); },
     ERROR_SUCCESS, 1},
    {"length zero", [](QByteArray &b, auto &o) { put32(b, o[1], 0); }, ERROR_SUCCESS, 1},
    {"length past the end offset", [](QByteArray &b, auto &o) { put32(b, o[1], 0x10000); }, ERROR_SUCCESS, 1},
    {"record signature", [](QByteArray &b, auto &o) { b[o[2] + 4] = 'x'; }, ERROR_SUCCESS, 2},
    {"trailing length differs", [](QByteArray &b, auto &o) { put32(b, o[3] - 4, 0x40); }, ERROR_SUCCESS, 2},
    {"string offset outside",
     [](QByteArray &b, auto &o) { put32(b, o[1] + EvtRecordField::StringOffset, 0xFFFFFFF0); }, ERROR_SUCCESS,
     1},
    {"strings run off the record",
     [](QByteArray &b, auto &o) { put32(b, o[1] + EvtRecordField::StringOffset, u32(b, o[1]) - 6); },
     ERROR_SUCCESS, 1},
    {"data outside", [](QByteArray &b, auto &o) { put32(b, o[1] + EvtRecordField::DataLength, 0xFFFFFFFF); },
     ERROR_SUCCESS, 1},
    {"sid outside", [](QByteArray &b, auto &o) { put32(b, o[1] + EvtRecordField::UserSidOffset, 0x30); },
     ERROR_SUCCESS, 1},
    {"dirty without eof record",
     [](QByteArray &b, auto &o) {
         // The dirty flag makes the reader look for an end-of-file record, but cutting at the
         // fourth record's offset and appending zeros leaves none.
         put32(b, 0x24, ELF_LOGFILE_HEADER_DIRTY);
         b.truncate(o[3]);
         b.append(QByteArray(64, '\0'));
     },
     ERROR_EVENTLOG_FILE_CORRUPT, 0},
};

TEST(EvtFile, DamageStopsTheWalkWithCorruptLog)
{
    Log log(0x10000);
    for (int k = 0; k < 4; ++k)
        log.append(makeRecord(k + 1)); // every one with SID, strings and data
    const QByteArray good = log.writer.bytes();
    std::vector<quint32> offsets = recordOffsets(good);
    offsets.push_back(log.writer.header().endOffset);
    // Four records and the end offset.
    ASSERT_EQ(offsets.size(), 5u);

    for (const DamageCase &c : kDamage) {
        QByteArray b = good;
        c.damage(b, offsets);
        EvtReader reader;
        const ReadResult got = readAll(reader, reader.openData(b));
        EXPECT_EQ(got.openError, c.openError) << c.name;
        if (got.openError != ERROR_SUCCESS) {
            EXPECT_FALSE(reader.errorText().isEmpty()) << c.name;
            continue;
        }
        EXPECT_EQ(got.endError, ERROR_EVENTLOG_FILE_CORRUPT) << c.name;
        ASSERT_EQ(got.records.size(), c.recordsBefore) << c.name;
        for (size_t i = 0; i < c.recordsBefore; ++i)
            EXPECT_EQ(got.records[i], log.appended[i]) << c.name;
        // Record damage names the record's offset in the error text.
        EXPECT_TRUE(reader.errorText().startsWith(QStringLiteral("record at offset 0x"))) << c.name;
        // The damage stays, and what came before stays readable.
        EvtRawRecord raw;
        // The walk stays stopped at the damage, yet a seek back to record 1 can still read it.
        EXPECT_EQ(reader.peek(raw), ERROR_EVENTLOG_FILE_CORRUPT) << c.name;
        if (c.recordsBefore) {
            EXPECT_EQ(reader.seek(1), ERROR_SUCCESS) << c.name;
            EXPECT_EQ(reader.next(raw), ERROR_SUCCESS) << c.name;
        }
    }
}

TEST(EvtFile, FileCutShortWhileReadStopsTheWalkInsteadOfTheProcess)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("System.evt"));
    // 8000 records in a 4 MiB log, so the file is far longer than the 0x2000 bytes it is cut to
    // below.
    EvtWriter writer(0x400000);
    for (int k = 0; k < 8000; ++k)
        ASSERT_EQ(writer.append(makeRecord(k)), ERROR_SUCCESS);
    ASSERT_EQ(writer.save(path), ERROR_SUCCESS);

    for (int pass = 0; pass < 2; ++pass) { // the second reader reuses a released guard
        EvtReader reader;
        ASSERT_EQ(reader.open(path), ERROR_SUCCESS);
        EvtRecord r;
        for (int k = 0; k < 10; ++k)
            ASSERT_EQ(reader.readNext(r), ERROR_SUCCESS);
        // Another program copies a small file over the log: the same file, cut short in place.
        QFile f(path);
        // Cut in place while the reader holds it open; the walk must end with
        // ERROR_EVENTLOG_FILE_CHANGED and a text saying the file was cut short.
        ASSERT_TRUE(f.resize(0x2000));
        WinError e = ERROR_SUCCESS;
        int read = 10;
        while ((e = reader.readNext(r)) == ERROR_SUCCESS)
            ++read;
        EXPECT_EQ(e, ERROR_EVENTLOG_FILE_CHANGED);
        EXPECT_LT(read, 8000);
        EXPECT_TRUE(reader.errorText().contains(QStringLiteral("cut short")))
            << reader.errorText().toStdString();
        // Writes the full file back for the next pass.
        ASSERT_EQ(writer.save(path), ERROR_SUCCESS);
    }
}

TEST(EvtFile, MissingFile)
{
    EvtReader reader;
    EXPECT_EQ(reader.open(QStringLiteral("/nonexistent/quorvex/Application.evt")), ERROR_FILE_NOT_FOUND);
    EvtRawRecord raw;
    // After a failed open the reader has nothing to read, so peek gives ERROR_INVALID_HANDLE.
    EXPECT_EQ(reader.peek(raw), ERROR_INVALID_HANDLE);
}

// ---- independent readers

// libevt rejects a record whose SID ends right at the trailing length (a SID but neither strings
// nor data), which the event log service writes; logs for libevt leave such records out.
EvtRecord libevtReadable(int k)
{
    EvtRecord r = makeRecord(k);
    // Adds one byte of data so the record no longer ends with its SID.
    if (!r.sid.isEmpty() && r.strings.isEmpty() && r.data.isEmpty())
        r.data = QByteArray(1, '\x5a');
    return r;
}

// How libevt is known to see a record: event data taken from its running parse position, which
// skips the alignment padding before the SID, so the data starts that many bytes early.
QByteArray libevtData(const EvtRecord &r)
{
    const QByteArray raw = r.encode();
    // Where the names end: the fixed part plus both names in UTF-16 with their NULs. For "Src" and
    // "HOST-A" that is 0x38 + 2 * (3 + 6 + 2) = 0x4E, so pad is 2 and the data is taken 2 bytes
    // before DataOffset; names ending at 0x5C give pad 0.
    const qsizetype namesEnd = kEvtRecordFixedSize + 2 * (r.sourceName.size() + r.computerName.size() + 2);
    const qsizetype pad = (4 - namesEnd % 4) % 4;
    return raw.mid(u32(raw, EvtRecordField::DataOffset) - pad, r.data.size());
}

// Prints one JSON line of file facts, then one JSON line per record. Data that cannot be read
// becomes an empty string instead of ending the run.
constexpr char kPyevtDump[] = R"(
import json, sys, pyevt
f = pyevt.file()
f.open(sys.argv[1])
print(json.dumps(dict(records=f.number_of_records, recovered=f.number_of_recovered_records,
                      corrupted=bool(f.is_corrupted()), version=f.format_version)))
for i in range(f.number_of_records):
    r = f.get_record(i)
    try:
        data = (r.data or b"").hex()
    except OSError:
        data = ""
    print(json.dumps(dict(n=r.identifier, id=r.event_identifier, type=r.event_type,
        cat=r.event_category, src=r.source_name, comp=r.computer_name,
        sid=r.user_security_identifier or "", gen=r.get_creation_time_as_integer(),
        wr=r.get_written_time_as_integer(), data=data,
        strings=[r.get_string(k) for k in range(r.number_of_strings)])))
)";

void expectPyevtReads(const QString &path, const std::vector<EvtRecord> &want, bool wrapped)
{
    // Runs the script with the log's path as its argument.
    const auto run =
        runTool(quorvex::test::debianPython(), {QStringLiteral("-c"), QString::fromLatin1(kPyevtDump), path});
    ASSERT_EQ(run.exitCode, 0) << run.err.constData();
    const QList<QByteArray> lines = run.out.trimmed().split('\n');
    // The first line holds the file facts, the rest one record each.
    const QJsonObject file = QJsonDocument::fromJson(lines[0]).object();
    EXPECT_EQ(file[QStringLiteral("records")].toInt(), int(want.size()));
    EXPECT_EQ(file[QStringLiteral("recovered")].toInt(), 0);
    EXPECT_EQ(file[QStringLiteral("version")].toString(), QStringLiteral("1.1"));
    if (!wrapped) { // libevt calls every wrapped log corrupted
        EXPECT_FALSE(file[QStringLiteral("corrupted")].toBool());
    }
    ASSERT_EQ(lines.size(), qsizetype(want.size()) + 1);
    for (size_t i = 0; i < want.size(); ++i) {
        const QJsonObject o = QJsonDocument::fromJson(lines[qsizetype(i) + 1]).object();
        const EvtRecord &r = want[i];
        QStringList strings;
        for (const QJsonValue &v : o[QStringLiteral("strings")].toArray())
            strings << v.toString();
        // JSON numbers come back as doubles; 32-bit values such as 0xC0000000 event ids do not fit
        // an int.
        EXPECT_EQ(o[QStringLiteral("n")].toDouble(), r.recordNumber);
        EXPECT_EQ(o[QStringLiteral("id")].toDouble(), r.eventId);
        EXPECT_EQ(o[QStringLiteral("type")].toInt(), r.eventType);
        EXPECT_EQ(o[QStringLiteral("cat")].toInt(), r.eventCategory);
        EXPECT_EQ(o[QStringLiteral("src")].toString(), r.sourceName);
        EXPECT_EQ(o[QStringLiteral("comp")].toString(), r.computerName);
        EXPECT_EQ(o[QStringLiteral("sid")].toString(), sidToString(r.sid));
        EXPECT_EQ(o[QStringLiteral("gen")].toDouble(), r.timeGenerated);
        EXPECT_EQ(o[QStringLiteral("wr")].toDouble(), r.timeWritten);
        EXPECT_EQ(strings, r.strings) << "record " << r.recordNumber;
        // Compared with the bytes libevt takes, not with r.data, since padding before the SID
        // shifts them.
        EXPECT_EQ(o[QStringLiteral("data")].toString(), QString::fromLatin1(libevtData(r).toHex()))
            << "record " << r.recordNumber;
    }
}

// evtexport's text: one block of "Name : value" lines per event (it shows no data).
std::vector<QMap<QString, QString>> evtexportEvents(const QString &path)
{
    // evtexport comes from libevt-utils; requireTool names that package.
    const auto run = runTool(quorvex::test::requireTool(QStringLiteral("evtexport"), "libevt-utils"), {path});
    EXPECT_EQ(run.exitCode, 0) << run.err.constData();
    std::vector<QMap<QString, QString>> events;
    for (const QByteArray &line : run.out.split('\n')) {
        // "Name<tabs>: value"; names hold colons of their own ("String: 1").
        const qsizetype tab = line.indexOf('\t');
        const qsizetype colon = tab < 0 ? -1 : line.indexOf(':', tab);
        if (colon < 0)
            continue;
        const QString name = QString::fromUtf8(line.left(tab)).trimmed();
        const QString value = QString::fromUtf8(line.mid(colon + 1)).trimmed();
        // "Event number" starts a new event; lines before the first event are skipped.
        if (name == u"Event number")
            events.emplace_back();
        if (!events.empty())
            events.back()[name] = value;
    }
    return events;
}

void expectEvtexportReads(const QString &path, const std::vector<EvtRecord> &want)
{
    const auto events = evtexportEvents(path);
    ASSERT_EQ(events.size(), want.size());
    // evtexport's format: C-locale month names, UTC, and " UTC" appended.
    auto time = [](quint32 t) {
        return QLocale::c().toString(QDateTime::fromSecsSinceEpoch(t, Qt::UTC), u"MMM dd, yyyy HH:mm:ss") +
               QStringLiteral(" UTC");
    };
    for (size_t i = 0; i < want.size(); ++i) {
        const auto &e = events[i];
        const EvtRecord &r = want[i];
        EXPECT_EQ(e[QStringLiteral("Event number")], QString::number(r.recordNumber));
        EXPECT_EQ(e[QStringLiteral("Creation time")], time(r.timeGenerated));
        EXPECT_EQ(e[QStringLiteral("Written time")], time(r.timeWritten));
        EXPECT_TRUE(e[QStringLiteral("Event type")].endsWith(QStringLiteral("(%1)").arg(r.eventType)));
        EXPECT_EQ(e.value(QStringLiteral("User security identifier")), sidToString(r.sid));
        EXPECT_EQ(e[QStringLiteral("Computer name")], r.computerName);
        EXPECT_EQ(e[QStringLiteral("Source name")], r.sourceName);
        EXPECT_EQ(e[QStringLiteral("Event category")], QString::number(r.eventCategory));
        // The id is shown as eight hex digits with its decimal value in brackets, e.g. "0x40000064
        // (1073741924)".
        EXPECT_EQ(e[QStringLiteral("Event identifier")],
                  QStringLiteral("0x%1 (%2)").arg(r.eventId, 8, 16, QChar(u'0')).arg(r.eventId));
        EXPECT_EQ(e[QStringLiteral("Number of strings")], QString::number(r.strings.size()));
        for (qsizetype s = 0; s < r.strings.size(); ++s)
            EXPECT_EQ(e[QStringLiteral("String: %1").arg(s + 1)], r.strings[s]);
    }
}

// evtinfo's view of the header: version, record count, nothing recovered, not corrupted.
void expectEvtinfoReads(const QString &path, size_t records)
{
    const auto run = runTool(quorvex::test::requireTool(QStringLiteral("evtinfo"), "libevt-utils"), {path});
    ASSERT_EQ(run.exitCode, 0) << run.err.constData();
    QMap<QString, QString> facts;
    for (const QByteArray &line : run.out.split('\n')) {
        // Splits at the first colon; lines without one, or starting with one, are skipped.
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            facts[QString::fromUtf8(line.left(colon)).trimmed()] =
                QString::fromUtf8(line.mid(colon + 1)).trimmed();
    }
    EXPECT_EQ(facts.value(QStringLiteral("Version")), QStringLiteral("1.1"));
    EXPECT_EQ(facts.value(QStringLiteral("Number of records")), QString::number(records));
    EXPECT_EQ(facts.value(QStringLiteral("Number of recovered records")), QStringLiteral("0"));
    // The word "corrupted" must not appear anywhere in the output.
    EXPECT_FALSE(run.out.contains("corrupted")) << run.out.constData();
}

TEST(EvtFilePeers, PlainClearedAndBackupLogsReadTheSame)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Application.evt"));
    const QString backup = dir.filePath(QStringLiteral("Backup.evt"));
    Log log(0x10000);
    // Records 0 to 11, adjusted so libevt can read each of them.
    for (int k = 0; k < 12; ++k)
        log.append(libevtReadable(k));
    ASSERT_EQ(log.writer.save(path), ERROR_SUCCESS);
    expectPyevtReads(path, log.expected(), false);
    expectEvtexportReads(path, log.expected());
    expectEvtinfoReads(path, log.expected().size());

    // The backup must read like the log did, and the cleared log as one with no records.
    ASSERT_EQ(clearEvtFile(path, backup), ERROR_SUCCESS);
    expectPyevtReads(backup, log.expected(), false);
    expectEvtexportReads(backup, log.expected());
    expectEvtinfoReads(backup, log.expected().size());
    expectPyevtReads(path, {}, false);
    expectEvtexportReads(path, {});
    expectEvtinfoReads(path, 0);
}

TEST(EvtFilePeers, WrappedLogWithSplitRecord)
{
    // libevt reads a wrapped log's records (a split one included) but not the 0x27 tail padding:
    // stop at a state with a split record and no padding in the ring.
    Log log(1024);
    // Appends until the ring holds a split record, or gives up after 200 records.
    bool split = false;
    for (int k = 0; k < 200 && !split; ++k) {
        log.append(libevtReadable(k));
        EvtReader reader;
        reader.openData(log.writer.bytes());
        EvtRawRecord raw;
        bool padded = false;
        quint32 at = reader.header().startOffset;
        while (reader.next(raw) == ERROR_SUCCESS) {
            // A record not starting where the previous one ended means the tail was padded.
            padded |= raw.offset != at;
            // A record running past byte 1024 is split over the end of the ring.
            split |= raw.offset + raw.length > 1024;
            // As in RingWrapsSplitsAndPads: past the end, the next record continues after the
            // header.
            at = raw.offset + raw.length >= 1024 ? raw.offset + raw.length - 1024 + kEvtHeaderSize
                                                 : raw.offset + raw.length;
        }
        // Accepted only for a wrapped log (oldest above 1) with a split record and no padding;
        // otherwise the loop goes on.
        split &= !padded && log.writer.header().oldestRecordNumber > 1;
    }
    ASSERT_TRUE(split);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("wrapped.evt"));
    ASSERT_EQ(log.writer.save(path), ERROR_SUCCESS);
    expectPyevtReads(path, log.expected(), true);
    expectEvtexportReads(path, log.expected());
}

} // namespace
