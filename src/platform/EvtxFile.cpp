/*
 * Reads .evtx logs: a header block, then fixed-size chunk slots, each marked "ElfChnk" and holding
 * records that EvtxChunkParser decodes. open() or openData() checks the header, scans every slot
 * for a chunk signature and sorts the chunks found by their first record identifier. next() then
 * enters the chunks in that order, checking each one's free-space offset and checksums. It walks
 * the records by their size fields, skipping duplicates and damaged parts and noting each problem
 * once per chunk. Bytes come either from a file through pread into per-use buffers or from a
 * QByteArray the reader keeps. The file also converts times, and maps an event's fields to a
 * classic record.
 */
#include "platform/EvtxFile.h"

#include "platform/EvtxRender.h"
#include "platform/PlainFile.h"

#include <QDir>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

namespace quorvex::platform {

namespace {

quint16 rd16(const uchar *p)
{
    return qFromLittleEndian<quint16>(p);
}
quint32 rd32(const uchar *p)
{
    return qFromLittleEndian<quint32>(p);
}
quint64 rd64(const uchar *p)
{
    return qFromLittleEndian<quint64>(p);
}

constexpr char kFileSignature[8] = {'E', 'l', 'f', 'F', 'i', 'l', 'e', 0};
constexpr char kChunkSignature[8] = {'E', 'l', 'f', 'C', 'h', 'n', 'k', 0};

// zlib's CRC-32; start lets a checksum continue over a second range, as the chunk header's does.
quint32 crc(const uchar *p, std::size_t n, quint32 start = 0)
{
    return quint32(::crc32(start, p, uInt(n)));
}

QString hex(quint64 v)
{
    return QStringLiteral("0x%1").arg(v, 0, 16);
}

// The FILETIME value of 1970-01-01, in 100-nanosecond ticks.
constexpr quint64 kFiletimeUnixEpoch = 116444736000000000ull;

} // namespace

// Times at or before 1970 give 0, and times past 32 bits of seconds clamp to 0xFFFFFFFF; the epoch
// plus 10,000,000 ticks gives 1.
quint32 filetimeToUnix(quint64 filetime)
{
    if (filetime <= kFiletimeUnixEpoch)
        return 0;
    const quint64 secs = (filetime - kFiletimeUnixEpoch) / 10000000ull;
    return secs > 0xFFFFFFFFull ? 0xFFFFFFFFu : quint32(secs);
}

quint64 unixToFiletime(quint32 seconds)
{
    // Cannot overflow: 0xFFFFFFFF seconds times 10,000,000 ticks still fits in 64 bits.
    return kFiletimeUnixEpoch + quint64(seconds) * 10000000ull;
}

quint16 EvtxEventFields::classicEventType() const
{
    // Audit keywords win over the level, failure over success when both are set; level 1 or 2 is
    // an error, 3 a warning, and any other level, 0 included, is information.
    if (keywords & kEvtxKeywordAuditFailure)
        return EVENTLOG_AUDIT_FAILURE;
    if (keywords & kEvtxKeywordAuditSuccess)
        return EVENTLOG_AUDIT_SUCCESS;
    if (level == 1 || level == 2)
        return EVENTLOG_ERROR_TYPE;
    if (level == 3)
        return EVENTLOG_WARNING_TYPE;
    return EVENTLOG_INFORMATION_TYPE;
}

EvtRecord EvtxEventFields::toClassic() const
{
    EvtRecord r;
    // Only the low 32 bits of the record identifier are kept.
    r.recordNumber = quint32(recordId);
    r.timeGenerated = filetimeToUnix(timeCreated);
    r.timeWritten = filetimeToUnix(writtenTime);
    r.eventId = classicEventId();
    r.eventType = classicEventType();
    r.eventCategory = task;
    r.sourceName = sourceName();
    r.computerName = computer;
    r.sid = userSid;
    r.strings = strings;
    r.data = binary;
    return r;
}

void EvtxEventFields::clear()
{
    recordId = writtenTime = timeCreated = 0;
    eventId = 0;
    hasQualifiers = false;
    qualifiers = 0;
    version = level = opcode = 0;
    task = 0;
    keywords = 0;
    processId = threadId = 0;
    // resize(0) keeps the storage for the next record's texts
    providerName.resize(0);
    providerGuid.resize(0);
    eventSourceName.resize(0);
    channel.resize(0);
    computer.resize(0);
    userSid.resize(0);
    binary.resize(0);
    userData = false;
}

// ---- reader

EvtxReader::EvtxReader()
    : m_parser(std::make_unique<EvtxChunkParser>())
{}

EvtxReader::~EvtxReader()
{
    close();
}

void EvtxReader::close()
{
    // The descriptor is forgotten before the file closes, so bytesAt() falls back to the memory
    // path with an empty buffer.
    m_fd = -1;
    m_file.close();
    m_memory.clear();
    m_base = nullptr;
    m_size = 0;
    m_header = EvtxFileHeader();
    m_errorText.clear();
    m_problems.clear();
    m_chunks.clear();
    m_reported.clear();
    m_path.clear();
    rewind();
}

WinError EvtxReader::fail(WinError code, const QString &why)
{
    // Messages are prefixed with the native path when the log came from a file.
    m_errorText = m_path.isEmpty() ? why : QStringLiteral("%1: %2").arg(m_path, why);
    setLastError(code, m_errorText);
    return code;
}

void EvtxReader::problem(int slot, quint64 recordId, const QString &text)
{
    // Slot -1 marks a problem of the whole file and record 0 one of a whole chunk; the file offset
    // is derived from the slot number.
    QString where = m_path.isEmpty() ? QString() : m_path + QStringLiteral(": ");
    if (slot >= 0)
        where += QStringLiteral("chunk %1 (file offset %2): ")
                     .arg(slot)
                     .arg(hex(kEvtxHeaderBlockSize + quint64(slot) * kEvtxChunkSize));
    if (recordId)
        where += QStringLiteral("record %1: ").arg(recordId);
    m_problems.push_back(EvtxProblem{slot, recordId, where + text});
}

WinError EvtxReader::open(const QString &path)
{
    close();
    m_path = QDir::toNativeSeparators(path);
    QString why;
    if (const WinError e = openPlainFile(m_file, path, &why))
        return fail(e, why);
    m_size = m_file.size();
    m_fd = m_file.handle();
    ::posix_fadvise(m_fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return openHeader();
}

WinError EvtxReader::openData(const QByteArray &bytes)
{
    close();
    m_memory = bytes;
    m_base = reinterpret_cast<const uchar *>(m_memory.constData());
    m_size = m_memory.size();
    return openHeader();
}

const uchar *EvtxReader::bytesAt(quint64 offset, quint32 size, QByteArray &buffer)
{
    // For a file, the returned pointer is into buffer and valid until that buffer is used again,
    // which is why the header, slot scan and chunk each have their own buffer.
    if (offset + size > quint64(m_size))
        return nullptr;
    if (m_fd < 0)
        return m_base + offset;
    if (buffer.size() < qsizetype(size))
        buffer.resize(size);
    quint32 done = 0;
    while (done < size) {
        const ssize_t n = ::pread(m_fd, buffer.data() + done, size - done, off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero bytes read means the file is now shorter than it was at open.
        if (n <= 0)
            return nullptr; // cut short under us, or unreadable
        done += quint32(n);
    }
    return reinterpret_cast<const uchar *>(buffer.constData());
}

WinError EvtxReader::openHeader()
{
    // For a file, m_base holds only the header block read into m_headerBuffer; for memory it is
    // the whole data.
    m_base =
        m_fd < 0 ? m_base : bytesAt(0, quint32(qMin<qint64>(m_size, kEvtxHeaderBlockSize)), m_headerBuffer);
    if (!m_base && m_size > 0)
        return fail(ERROR_READ_FAULT, QStringLiteral("the file cannot be read"));
    if (m_size < 8 || std::memcmp(m_base, kFileSignature, 8) != 0)
        return fail(
            ERROR_EVENTLOG_FILE_CORRUPT,
            QStringLiteral("the file is not an .evtx event log (it does not start with \"ElfFile\")"));
    if (m_size < qint64(kEvtxHeaderBlockSize))
        return fail(ERROR_EVENTLOG_FILE_CORRUPT,
                    QStringLiteral("the file ends after %1 bytes, inside its 4096-byte header").arg(m_size));
    EvtxFileHeader &h = m_header;
    h.firstChunk = rd64(m_base + 0x08);
    h.lastChunk = rd64(m_base + 0x10);
    h.nextRecordId = rd64(m_base + 0x18);
    h.headerSize = rd32(m_base + 0x20);
    h.minorVersion = rd16(m_base + 0x24);
    h.majorVersion = rd16(m_base + 0x26);
    h.headerBlockSize = rd16(m_base + 0x28);
    h.chunkCount = rd16(m_base + 0x2A);
    h.flags = rd32(m_base + 0x78);
    h.checksum = rd32(m_base + 0x7C);
    // The header checksum covers its first 0x78 bytes, unless the file's flags turn checksums off.
    h.checksumOk = (h.flags & EVTX_NO_CRC32) || crc(m_base, 0x78) == h.checksum;
    if (h.majorVersion != 3)
        return fail(ERROR_EVENTLOG_FILE_CORRUPT, QStringLiteral("the log format version %1.%2 is not known")
                                                     .arg(h.majorVersion)
                                                     .arg(h.minorVersion));
    if (!h.checksumOk)
        problem(-1, 0,
                QStringLiteral("the file header's checksum is wrong; every chunk slot is scanned instead"));
    // The slots are counted from the file size rather than the header's chunk count, so chunks
    // written past a lagging header are still found; two and a half chunks of room give two slots
    // and a check of the partial one.
    const quint64 room = quint64(m_size) - kEvtxHeaderBlockSize;
    h.slotCount = quint32(std::min<quint64>(room / kEvtxChunkSize, 0xFFFFFFFFu));
    if (room % kEvtxChunkSize) {
        const quint64 partial = kEvtxHeaderBlockSize + quint64(h.slotCount) * kEvtxChunkSize;
        if (quint64(m_size) - partial >= 8 && std::memcmp(m_base + partial, kChunkSignature, 8) == 0)
            problem(int(h.slotCount), 0,
                    QStringLiteral(
                        "the file ends %1 bytes into this chunk; it is skipped (the file was cut short)")
                        .arg(quint64(m_size) - partial));
    }
    for (quint32 slot = 0; slot < h.slotCount; ++slot) {
        // Only the first 0x28 bytes of each slot are read: the signature and the first and last
        // record identifiers at 0x18 and 0x20.
        const uchar *c = bytesAt(kEvtxHeaderBlockSize + quint64(slot) * kEvtxChunkSize, 0x28, m_slotBuffer);
        if (!c || std::memcmp(c, kChunkSignature, 8) != 0)
            continue; // not used yet, or garbage left by the preallocation
        m_chunks.push_back(ChunkRef{int(slot), rd64(c + 0x18), rd64(c + 0x20)});
    }
    // Oldest first, whatever the (possibly lagging) header says about the ring.
    std::stable_sort(m_chunks.begin(), m_chunks.end(),
                     [](const ChunkRef &a, const ChunkRef &b) { return a.firstId < b.firstId; });
    // One flag per chunk, so a rewind and a second walk do not report the same problems again.
    m_reported.assign(m_chunks.size(), false);
    rewind();
    return ERROR_SUCCESS;
}

std::vector<int> EvtxReader::chunkOrder() const
{
    std::vector<int> slots;
    for (const ChunkRef &c : m_chunks)
        slots.push_back(c.slot);
    return slots;
}

void EvtxReader::rewind()
{
    m_chunkIndex = 0;
    m_inChunk = false;
    m_pos = m_end = 0;
    m_any = false;
    m_lastId = 0;
}

bool EvtxReader::enterChunk(std::size_t index)
{
    const int slot = m_chunks[index].slot;
    const bool report = !m_reported[index];
    m_reported[index] = true;
    m_reportChunk = report;
    const uchar *c =
        bytesAt(kEvtxHeaderBlockSize + quint64(slot) * kEvtxChunkSize, kEvtxChunkSize, m_chunkBuffer);
    if (!c) {
        if (report)
            problem(slot, 0,
                    QStringLiteral(
                        "the chunk cannot be read (the file changed while it was read); it is skipped"));
        return false;
    }
    m_chunk = c;
    // The free-space offset ends the records; it must lie between the chunk header's end and the
    // chunk's size, or the checksum and walk would leave the chunk.
    const quint32 free = rd32(c + 0x30);
    if (free < kEvtxChunkHeaderSize || free > kEvtxChunkSize) {
        if (report)
            problem(slot, 0,
                    QStringLiteral("its free space offset %1 lies outside the chunk; the chunk is skipped")
                        .arg(hex(free)));
        return false;
    }
    // Checksums are skipped when either the file's flags or the chunk's own flags turn them off.
    const bool checked = !((m_header.flags | rd32(c + 0x78)) & EVTX_NO_CRC32);
    if (checked) {
        if (crc(c + kEvtxChunkHeaderSize, free - kEvtxChunkHeaderSize) != rd32(c + 0x34)) {
            if (report)
                problem(slot, 0,
                        QStringLiteral("the checksum of its event records is wrong; the chunk is skipped"));
            return false;
        }
        // The header checksum also covers the two lookup tables, which reading does not need:
        // with records whose own checksum is right, the chunk is read and the mismatch noted.
        const quint32 headerCrc = crc(c + 0x80, kEvtxChunkHeaderSize - 0x80, crc(c, 0x78));
        if (headerCrc != rd32(c + 0x7C) && report)
            problem(slot, 0,
                    QStringLiteral("its header checksum is wrong; its records are read all the same"));
    }
    m_parser->reset(c);
    m_pos = kEvtxChunkHeaderSize;
    m_end = free;
    return true;
}

WinError EvtxReader::next(EvtxEventFields *fields, std::string *xml)
{
    QString why;
    for (;;) {
        if (!m_inChunk) {
            if (m_chunkIndex >= m_chunks.size())
                return ERROR_HANDLE_EOF;
            if (!enterChunk(m_chunkIndex)) {
                ++m_chunkIndex;
                continue;
            }
            m_inChunk = true;
        }
        const int slot = m_chunks[m_chunkIndex].slot;
        const uchar *c = m_chunk;
        const bool report = m_reportChunk;
        QString damage;
        // Each record starts with 24 bytes: signature, size at 4, identifier at 8, written time at
        // 16; fewer left than that ends the chunk without damage.
        if (m_pos + 24 <= m_end) {
            const uchar *rec = c + m_pos;
            const quint32 size = rd32(rec + 4);
            if (rd32(rec) != kEvtxRecordSignature)
                damage = QStringLiteral("no record starts at chunk offset %1").arg(hex(m_pos));
            else if (size < kEvtxRecordMinSize || size > m_end - m_pos)
                damage =
                    QStringLiteral("the record at chunk offset %1 claims %2 bytes").arg(hex(m_pos)).arg(size);
            else if (rd32(rec + size - 4) != size)
                damage = QStringLiteral("the record at chunk offset %1 does not end with its size")
                             .arg(hex(m_pos));
            if (damage.isEmpty()) {
                const quint32 at = m_pos;
                const quint64 id = rd64(rec + 8);
                // The position moves on before decoding, so a record that fails to decode is
                // skipped while the walk goes on.
                m_pos += size;
                // Chunks are sorted by first identifier, so any identifier not above the last one
                // returned comes from an overlapping older chunk; m_any lets a first record
                // numbered 0 through.
                if (m_any && id <= m_lastId)
                    continue; // a copy of a record already read (chunks of an older generation)
                if (fields) {
                    fields->clear();
                    fields->recordId = id;
                    fields->writtenTime = rd64(rec + 16);
                }
                if (xml)
                    xml->clear();
                // The parser gets the record's body, between its 24-byte header and its trailing
                // size.
                if (!m_parser->decode(at + 24, at + size - 4, fields, xml, why)) {
                    if (report)
                        problem(slot, id, why + QStringLiteral("; the record is skipped"));
                    continue;
                }
                m_any = true;
                m_lastId = id;
                return ERROR_SUCCESS;
            }
        }
        if (!damage.isEmpty() && report)
            problem(slot, 0, damage + QStringLiteral("; the rest of the chunk is skipped"));
        // After structural damage the next record's start cannot be found, so the walk moves on to
        // the next chunk.
        m_inChunk = false;
        ++m_chunkIndex;
    }
}

} // namespace quorvex::platform
