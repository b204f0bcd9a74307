/*
 * Packs checked event records into large byte blocks, one row per record: a fixed head followed by
 * the source name, computer name, SID and string bytes back to back, padded to eight bytes. append
 * fills the newest block and opens a new one when the row does not fit. next and skipThrough move
 * one read cursor (m_block, m_offset, m_position) forward through the rows in append order.
 * keyOfNumber scans from the first row with a cursor of its own, so the read position is
 * untouched. Views given out by next point into the blocks and copy nothing.
 */
#include "acquisition/RawRecordTable.h"

#include <algorithm>
#include <cstring>

namespace quorvex::acquisition {

namespace pf = quorvex::platform;

std::size_t RawRecordTable::rowSize(const Head &h)
{
    const std::size_t raw =
        sizeof(Head) + std::size_t(h.sourceBytes) + h.computerBytes + h.sidBytes + h.stringBytes;
    // Rounds up to a multiple of eight, e.g. a raw size of 45 bytes becomes 48.
    return (raw + 7) & ~std::size_t(7); // keeps the next head aligned
}

void RawRecordTable::append(const pf::EvtRecordView &r)
{
    const Head head{r.recordNumber,
                    r.timeGenerated,
                    r.timeWritten,
                    r.eventId,
                    r.eventType,
                    r.eventCategory,
                    r.numStrings,
                    0,
                    std::uint32_t(r.sourceName.size()),
                    std::uint32_t(r.computerName.size()),
                    std::uint32_t(r.sid.size()),
                    std::uint32_t(r.strings.size())};
    const std::size_t size = rowSize(head);
    // The min keeps the subtraction from wrapping when an oversized row filled its own block past
    // kBlockSize; such a block counts as full, and a row larger than kBlockSize gets a block of
    // exactly its size.
    if (m_blocks.empty() || kBlockSize - std::min(kBlockSize, m_blockUsed.back()) < size) {
        m_blocks.push_back(std::make_unique_for_overwrite<char[]>(std::max(kBlockSize, size)));
        m_blockUsed.push_back(0);
    }
    char *out = m_blocks.back().get() + m_blockUsed.back();
    std::memcpy(out, &head, sizeof head);
    char *p = out + sizeof head;
    for (const QByteArrayView part : {r.sourceName, r.computerName, r.sid, r.strings}) {
        // Empty parts are skipped because their data pointer may be null, which memcpy does not
        // accept even for zero bytes.
        if (!part.isEmpty())
            std::memcpy(p, part.data(), size_t(part.size()));
        p += part.size();
    }
    m_blockUsed.back() += size;
    m_bytes += size;
    if (m_count == 0)
        m_firstNumber = r.recordNumber;
    m_lastNumber = r.recordNumber;
    ++m_count;
}

// The head of the row at c, moving c to the next block first when its block is used up.
RawRecordTable::Head RawRecordTable::headAt(Cursor &c) const
{
    // A row never spans two blocks, so an offset that has reached the block's used bytes means the
    // next row starts at offset 0 of the following block; the caller must know a row remains.
    if (c.offset >= m_blockUsed[c.block]) {
        ++c.block;
        c.offset = 0;
    }
    Head head;
    std::memcpy(&head, m_blocks[c.block].get() + c.offset, sizeof head);
    return head;
}

qint64 RawRecordTable::keyAt(const Cursor &c, const Head &head) const
{
    // 64-bit FNV-1a over every head field except the record number and write time, plus all
    // variable bytes, so a different record reusing a number most likely gets a different key.
    quint64 hash = 0xcbf29ce484222325ULL;
    const auto add = [&hash](const void *data, std::size_t size) {
        const auto *bytes = static_cast<const unsigned char *>(data);
        for (std::size_t i = 0; i < size; ++i) {
            hash ^= bytes[i];
            hash *= 0x100000001b3ULL;
        }
    };
    const std::uint32_t fixed[] = {head.timeGenerated, head.eventId,    head.eventType,
                                   head.eventCategory, head.numStrings, head.sourceBytes,
                                   head.computerBytes, head.sidBytes,   head.stringBytes};
    add(fixed, sizeof fixed);
    add(m_blocks[c.block].get() + c.offset + sizeof(Head),
        std::size_t(head.sourceBytes) + head.computerBytes + head.sidBytes + head.stringBytes);
    return qint64(hash);
}

bool RawRecordTable::next(pf::EvtRecordView &view, qint64 *key)
{
    if (atEnd())
        return false;
    Cursor c{m_block, m_offset};
    const Head head = headAt(c);
    if (key)
        *key = keyAt(c, head);
    view = {};
    view.recordNumber = head.recordNumber;
    view.timeGenerated = head.timeGenerated;
    view.timeWritten = head.timeWritten;
    view.eventId = head.eventId;
    view.eventType = head.eventType;
    view.eventCategory = head.eventCategory;
    view.numStrings = head.numStrings;
    const char *p = m_blocks[c.block].get() + c.offset + sizeof head;
    view.sourceName = QByteArrayView(p, head.sourceBytes);
    p += head.sourceBytes;
    view.computerName = QByteArrayView(p, head.computerBytes);
    p += head.computerBytes;
    view.sid = head.sidBytes ? QByteArrayView(p, head.sidBytes) : QByteArrayView();
    p += head.sidBytes;
    view.strings = head.stringBytes ? QByteArrayView(p, head.stringBytes) : QByteArrayView();
    // The cursor is stored only now, keeping any block change headAt made.
    m_block = c.block;
    m_offset = c.offset + rowSize(head);
    ++m_position;
    return true;
}

void RawRecordTable::skipThrough(std::uint32_t number)
{
    while (!atEnd()) {
        Cursor c{m_block, m_offset};
        const Head head = headAt(c);
        // Relies on numbers growing in append order and leaves the first later record as the next
        // row.
        if (head.recordNumber > number)
            return;
        m_block = c.block;
        m_offset = c.offset + rowSize(head);
        ++m_position;
    }
}

bool RawRecordTable::keyOfNumber(std::uint32_t number, qint64 &key) const
{
    Cursor c{0, 0};
    // Bounded by the row count, so the scan never reads past the last row.
    for (std::uint64_t i = 0; i < m_count; ++i) {
        const Head head = headAt(c);
        if (head.recordNumber == number) {
            key = keyAt(c, head);
            return true;
        }
        if (head.recordNumber > number)
            return false; // numbers grow from the oldest record on
        c.offset += rowSize(head);
    }
    return false;
}

} // namespace quorvex::acquisition
