// RawRecordTable: the records of an open log kept compactly until they are formatted: for each its
// fixed values and the bytes of its names, SID and strings (not its binary data, which no field
// shows), back to back in blocks of 1 MiB that are never moved, so appending never copies what is
// there. Read front to back with one cursor; a row comes back as an EvtRecordView into the table.
// Used by direct access (TEventLogProcessing) and by the agent's parser objects.
//
// Thread safety: one thread at a time.
#pragma once

#include "platform/EvtFile.h"

#include <QtGlobal>
#include <cstdint>
#include <memory>
#include <vector>

namespace quorvex::acquisition {

class RawRecordTable
{
public:
    void append(const platform::EvtRecordView &record);

    std::uint64_t count() const { return m_count; }
    std::uint64_t bytes() const { return m_bytes; }
    std::uint32_t firstNumber() const { return m_firstNumber; }
    std::uint32_t lastNumber() const { return m_lastNumber; }
    bool atEnd() const { return m_position >= m_count; }

    // The current row (its texts point into the table, valid while it lives) and moves past it;
    // false at the end. key, when given, gets the row's key.
    bool next(platform::EvtRecordView &view, qint64 *key = nullptr);
    // Moves past the rows at the front numbered `number` or lower.
    void skipThrough(std::uint32_t number);
    // The key of the row of that record number, the reading left where it is; false without one.
    // A key is FNV-1a over what the log stores of the record (its number aside): stable across
    // runs, builds and message files.
    bool keyOfNumber(std::uint32_t number, qint64 &key) const;

private:
    struct Head
    {
        std::uint32_t recordNumber;
        std::uint32_t timeGenerated;
        std::uint32_t timeWritten;
        std::uint32_t eventId;
        std::uint16_t eventType;
        std::uint16_t eventCategory;
        std::uint16_t numStrings;
        std::uint16_t reserved;
        std::uint32_t sourceBytes;
        std::uint32_t computerBytes;
        std::uint32_t sidBytes;
        std::uint32_t stringBytes;
    };
    struct Cursor
    {
        std::size_t block;
        std::size_t offset;
    };
    static constexpr std::size_t kBlockSize = 1 << 20;

    Head headAt(Cursor &c) const;
    qint64 keyAt(const Cursor &c, const Head &head) const;
    static std::size_t rowSize(const Head &h);

    std::vector<std::unique_ptr<char[]>> m_blocks;
    std::vector<std::size_t> m_blockUsed;
    std::uint64_t m_bytes = 0;
    std::uint64_t m_count = 0;
    std::uint32_t m_firstNumber = 0;
    std::uint32_t m_lastNumber = 0;
    std::size_t m_block = 0;
    std::size_t m_offset = 0;
    std::uint64_t m_position = 0;
};

} // namespace quorvex::acquisition
