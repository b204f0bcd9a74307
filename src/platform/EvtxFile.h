// Windows XML event log files (.evtx), as Windows Vista and later keep their logs: a 4 KiB file
// header, then 64 KiB chunks, each self-contained (its own names and template definitions), each
// holding event records whose body is binary XML (elements, templates and typed substitution
// values).
//
// The parts:
//   EvtxValueType   the value types of substitutions
//   EvtxFileHeader  the decoded file header
//   EvtxEventFields the fields a classic-style record needs, taken from a record without
//                   building its XML (event id with qualifiers, event type from level and
//                   keywords, source, computer, SID, insertion strings, binary data)
//   EvtxReader      a file walked oldest record first, chunk by chunk: each 64 KiB chunk is read
//                   into one reused buffer (cheaper here than the page faults of a mapping, and
//                   memory stays flat however large the file; a file cut short under the reader
//                   gives a damaged chunk, never a signal)
//
// Damage: the reader scans every 64 KiB slot (headers of files that were not closed cleanly lag
// behind), takes as chunks the slots that carry the chunk signature, and orders them by their
// first record identifier, so a log that wrapped reads oldest first. A chunk whose records fail
// their checksum, whose offsets point outside it, or that the file cuts short is skipped and
// named in problems(); a record whose binary XML is damaged is skipped and named as well; the
// other records are read. Nothing outside the file or a chunk is ever read, nesting is bounded
// and no damaged input makes a walk loop.
//
// Thread safety: one reader belongs to one thread at a time.
#pragma once

#include "platform/EvtFile.h"
#include "platform/WinError.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvex::platform {

inline constexpr quint32 kEvtxHeaderBlockSize = 0x1000;
inline constexpr quint32 kEvtxChunkSize = 0x10000;
inline constexpr quint32 kEvtxChunkHeaderSize = 0x200;
inline constexpr quint32 kEvtxRecordSignature = 0x00002A2A;
inline constexpr quint32 kEvtxRecordMinSize = 28;

// File header flags.
inline constexpr quint32 EVTX_FILE_DIRTY = 0x1;
inline constexpr quint32 EVTX_FILE_FULL = 0x2;
inline constexpr quint32 EVTX_NO_CRC32 = 0x4; // also a chunk flag

// Keywords that make a record an audit.
inline constexpr quint64 kEvtxKeywordAuditFailure = 0x0010000000000000ull;
inline constexpr quint64 kEvtxKeywordAuditSuccess = 0x0020000000000000ull;
inline constexpr quint64 kEvtxKeywordClassic = 0x0080000000000000ull;

namespace EvtxType {
inline constexpr quint8 Null = 0x00;
inline constexpr quint8 String = 0x01;
inline constexpr quint8 AnsiString = 0x02;
inline constexpr quint8 Int8 = 0x03;
inline constexpr quint8 UInt8 = 0x04;
inline constexpr quint8 Int16 = 0x05;
inline constexpr quint8 UInt16 = 0x06;
inline constexpr quint8 Int32 = 0x07;
inline constexpr quint8 UInt32 = 0x08;
inline constexpr quint8 Int64 = 0x09;
inline constexpr quint8 UInt64 = 0x0A;
inline constexpr quint8 Real32 = 0x0B;
inline constexpr quint8 Real64 = 0x0C;
inline constexpr quint8 Bool = 0x0D;
inline constexpr quint8 Binary = 0x0E;
inline constexpr quint8 Guid = 0x0F;
inline constexpr quint8 SizeT = 0x10;
inline constexpr quint8 FileTime = 0x11;
inline constexpr quint8 SysTime = 0x12;
inline constexpr quint8 Sid = 0x13;
inline constexpr quint8 HexInt32 = 0x14;
inline constexpr quint8 HexInt64 = 0x15;
inline constexpr quint8 BinXml = 0x21;
inline constexpr quint8 Array = 0x80;
} // namespace EvtxType

struct EvtxFileHeader
{
    quint64 firstChunk = 0;
    quint64 lastChunk = 0;
    quint64 nextRecordId = 1;
    quint32 headerSize = 128;
    quint16 minorVersion = 1;
    quint16 majorVersion = 3;
    quint16 headerBlockSize = kEvtxHeaderBlockSize;
    quint16 chunkCount = 0;
    quint32 flags = 0;
    quint32 checksum = 0;
    bool checksumOk = true;
    quint32 slotCount = 0; // whole 64 KiB slots in the file
};

// The fields of one record that a classic event log record is made of.
struct EvtxEventFields
{
    quint64 recordId = 0;
    quint64 writtenTime = 0; // FILETIME of the record header
    quint64 timeCreated = 0; // FILETIME of System/TimeCreated/@SystemTime
    quint16 eventId = 0;
    bool hasQualifiers = false;
    quint16 qualifiers = 0;
    quint8 version = 0;
    quint8 level = 0;
    quint8 opcode = 0;
    quint16 task = 0;
    quint64 keywords = 0;
    quint32 processId = 0;
    quint32 threadId = 0;
    QString providerName;
    QString providerGuid; // "{XXXXXXXX-…}" or empty
    QString eventSourceName;
    QString channel;
    QString computer;
    QByteArray userSid; // binary SID, empty when the record has none
    QStringList strings;
    QByteArray binary;
    bool userData = false; // the strings come from UserData

    // EventID | Qualifiers << 16 when the record has qualifiers, else the EventID.
    quint32 classicEventId() const { return hasQualifiers ? (quint32(qualifiers) << 16) | eventId : eventId; }
    // Audit Failure/Success from the keywords, else Error, Warning or Information from the level.
    quint16 classicEventType() const;
    // EventSourceName when the record has one, else the provider's name.
    const QString &sourceName() const { return eventSourceName.isEmpty() ? providerName : eventSourceName; }
    // The classic record (times in seconds since 1970; the record number keeps the low 32 bits).
    EvtRecord toClassic() const;
    // Resets every field but the strings, which the next decode replaces (reusing them).
    void clear();
};

// Seconds since 1970 of a FILETIME (0 before 1970, 0xFFFFFFFF after 2106).
quint32 filetimeToUnix(quint64 filetime);
quint64 unixToFiletime(quint32 seconds);

// One damage the reader met: in a chunk (slot >= 0) or the file (slot -1), at a record (id, or 0).
struct EvtxProblem
{
    int slot = -1;
    quint64 recordId = 0;
    QString text; // a sentence naming the chunk and the record
};

class EvtxChunkParser;

class EvtxReader
{
public:
    EvtxReader();
    ~EvtxReader();
    EvtxReader(const EvtxReader &) = delete;
    EvtxReader &operator=(const EvtxReader &) = delete;

    // Opens a file and reads its header: ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_OPEN_FAILED for
    // anything but a plain file, ERROR_EVENTLOG_FILE_CORRUPT for a file without the EVTX header.
    WinError open(const QString &path);
    WinError openData(const QByteArray &bytes);
    void close();

    const EvtxFileHeader &header() const { return m_header; }
    const QString &errorText() const { return m_errorText; }
    // The damage met so far: skipped chunks, skipped records, checksums that did not match.
    const std::vector<EvtxProblem> &problems() const { return m_problems; }
    // Slots holding a chunk that is read, oldest first.
    std::vector<int> chunkOrder() const;

    // The next record, oldest first: its fields and/or its XML (either may be null).
    // ERROR_SUCCESS or ERROR_HANDLE_EOF after the last; damaged records are skipped (see problems()).
    WinError next(EvtxEventFields *fields, std::string *xml);
    // Back to the oldest record (problems are kept once).
    void rewind();

private:
    struct ChunkRef
    {
        int slot = 0;
        quint64 firstId = 0;
        quint64 lastId = 0;
    };
    WinError fail(WinError code, const QString &why);
    WinError openHeader();
    bool enterChunk(std::size_t index);
    void problem(int slot, quint64 recordId, const QString &text);

    // Bytes of the file: from memory (openData), or read into the buffer given.
    const uchar *bytesAt(quint64 offset, quint32 size, QByteArray &buffer);

    QFile m_file;
    int m_fd = -1;
    const uchar *m_base = nullptr; // the bytes given to openData, or the file header read
    qint64 m_size = 0;
    QByteArray m_memory;
    QByteArray m_headerBuffer;
    QByteArray m_slotBuffer;
    QByteArray m_chunkBuffer;
    const uchar *m_chunk = nullptr; // the chunk being walked
    QString m_path;
    EvtxFileHeader m_header;
    QString m_errorText;
    std::vector<EvtxProblem> m_problems;
    std::vector<ChunkRef> m_chunks;
    std::vector<bool> m_reported; // per chunk: its problems are already listed
    std::unique_ptr<EvtxChunkParser> m_parser;

    std::size_t m_chunkIndex = 0;
    bool m_inChunk = false;
    bool m_reportChunk = false; // first walk through this chunk: its problems are listed
    quint32 m_pos = 0;
    quint32 m_end = 0;
    bool m_any = false;
    quint64 m_lastId = 0;
};

} // namespace quorvex::platform
