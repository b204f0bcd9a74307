// Legacy Windows event log files (.evt): the records of one log in a circular file, as the
// event log service keeps Application.evt, System.evt and the others, and as backups of them.
//
// Layout: a 0x30-byte header, then a ring from offset 0x30 to the end of the file that holds the
// records (EVENTLOGRECORD) oldest first and, right after the newest, a 0x28-byte end-of-file
// record that repeats the header's offsets and record numbers. When the ring is full the oldest
// whole records give way; a record may run over the physical end of the file and continue at
// 0x30, except its 56-byte fixed part, which is never split (the tail before the end is then
// filled with the DWORD 0x27 and the record starts at 0x30).
//
// The parts:
//   EvtRecord      a decoded record, and its exact EVENTLOGRECORD bytes (encode/decode)
//   EvtRecordView  the fields of a record's bytes without copying them (the fast path)
//   EvtReader      a file opened read-only and walked oldest first, record by record
//   EvtWriter      a log image in memory that records are appended to, saved atomically
//   clearEvtFile   ClearEventLog on a file: optional backup, then an empty log
//
// Errors are Windows codes: ERROR_FILE_NOT_FOUND 2, ERROR_EVENTLOG_FILE_CORRUPT 1500,
// ERROR_LOG_FILE_FULL 1502, ERROR_ALREADY_EXISTS 183, ERROR_HANDLE_EOF 38 at the end of a walk.
// Damaged input never makes a reader read outside the file or walk forever: every walk is
// bounded by the ring's size.
//
// Thread safety: each object belongs to one thread at a time; distinct objects may be used on
// distinct threads. A reader maps the file: writers of this module replace files by renaming a
// new one over them, so an open reader keeps seeing the file it opened. Another program that cuts
// the file short while it is read (a copy over it) makes the walk stop with
// ERROR_EVENTLOG_FILE_CHANGED, not the process die.
#pragma once

#include "platform/WinError.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <cstdint>
#include <vector>

namespace quorvex::platform {

// Header flags.
inline constexpr quint32 ELF_LOGFILE_HEADER_DIRTY = 0x1;
inline constexpr quint32 ELF_LOGFILE_HEADER_WRAP = 0x2;
inline constexpr quint32 ELF_LOGFILE_LOGFULL_WRITTEN = 0x4;
inline constexpr quint32 ELF_LOGFILE_ARCHIVE_SET = 0x8;

// Event types.
inline constexpr quint16 EVENTLOG_SUCCESS = 0x0000;
inline constexpr quint16 EVENTLOG_ERROR_TYPE = 0x0001;
inline constexpr quint16 EVENTLOG_WARNING_TYPE = 0x0002;
inline constexpr quint16 EVENTLOG_INFORMATION_TYPE = 0x0004;
inline constexpr quint16 EVENTLOG_AUDIT_SUCCESS = 0x0008;
inline constexpr quint16 EVENTLOG_AUDIT_FAILURE = 0x0010;

// Sizes and markers of the file.
inline constexpr quint32 kEvtHeaderSize = 0x30;
inline constexpr quint32 kEvtEofRecordSize = 0x28;
inline constexpr quint32 kEvtRecordFixedSize = 0x38;
inline constexpr quint32 kEvtSignature = 0x654C664C; // "LfLe"
inline constexpr quint32 kEvtTailPadding = 0x00000027;
inline constexpr quint32 kEvtEofMarkers[4] = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
// The smallest record: fixed part, two empty names, trailing length.
inline constexpr quint32 kEvtMinRecordSize = kEvtRecordFixedSize + 4 + 4;
// Windows grows a log file in steps of this size up to its maximum size.
inline constexpr quint32 kEvtGrowStep = 0x10000;

// Offsets of the fields in the fixed part of an EVENTLOGRECORD.
namespace EvtRecordField {
inline constexpr int Length = 0x00;
inline constexpr int Reserved = 0x04;
inline constexpr int RecordNumber = 0x08;
inline constexpr int TimeGenerated = 0x0C;
inline constexpr int TimeWritten = 0x10;
inline constexpr int EventID = 0x14;
inline constexpr int EventType = 0x18;
inline constexpr int NumStrings = 0x1A;
inline constexpr int EventCategory = 0x1C;
inline constexpr int ReservedFlags = 0x1E;
inline constexpr int ClosingRecordNumber = 0x20;
inline constexpr int StringOffset = 0x24;
inline constexpr int UserSidLength = 0x28;
inline constexpr int UserSidOffset = 0x2C;
inline constexpr int DataLength = 0x30;
inline constexpr int DataOffset = 0x34;
} // namespace EvtRecordField

// The decoded file header. When the file was not closed cleanly (DIRTY), start, end and the
// record numbers come from the end-of-file record and `recovered` is true; `flags` is as stored.
struct EvtHeader
{
    quint32 headerSize = kEvtHeaderSize;
    quint32 signature = kEvtSignature;
    quint32 majorVersion = 1;
    quint32 minorVersion = 1;
    quint32 startOffset = kEvtHeaderSize;
    quint32 endOffset = kEvtHeaderSize;
    quint32 currentRecordNumber = 1; // the number the next record gets
    quint32 oldestRecordNumber = 0;  // 0 when the log is empty
    quint32 maxSize = 0;
    quint32 flags = 0;
    quint32 retention = 0;
    quint32 endHeaderSize = kEvtHeaderSize;

    bool recovered = false;
    qint64 fileSize = 0;

    quint32 recordCount() const { return oldestRecordNumber ? currentRecordNumber - oldestRecordNumber : 0; }
    QByteArray encode() const; // the 0x30 header bytes
};

// The fields of one record's EVENTLOGRECORD bytes, checked but not copied: the views point into
// the bytes given to parse() and live as long as they do. Strings are UTF-16LE, each with its
// terminating NUL; forEachString() hands them out one by one.
struct EvtRecordView
{
    quint32 length = 0;
    quint32 recordNumber = 0;
    quint32 timeGenerated = 0;
    quint32 timeWritten = 0;
    quint32 eventId = 0;
    quint16 eventType = 0;
    quint16 numStrings = 0;
    quint16 eventCategory = 0;
    quint16 reservedFlags = 0;
    quint32 closingRecordNumber = 0;
    QByteArrayView sourceName; // UTF-16LE without the NUL
    QByteArrayView computerName;
    QByteArrayView sid;
    QByteArrayView strings; // numStrings NUL-terminated UTF-16LE strings back to back
    QByteArrayView data;

    // Checks every length and offset of the record against its own size; ERROR_SUCCESS, or
    // ERROR_EVENTLOG_FILE_CORRUPT with the reason in *why when given.
    WinError parse(QByteArrayView record, QString *why = nullptr);

    // Calls f(QByteArrayView utf16leWithoutNul) for each string, in order.
    template <typename F> void forEachString(F &&f) const
    {
        const char *p = strings.data();
        const char *end = p + strings.size();
        while (p < end) {
            const char *q = p;
            while (q + 1 < end && (q[0] != 0 || q[1] != 0))
                q += 2;
            f(QByteArrayView(p, q - p));
            p = q + 2;
        }
    }
};

// A whole event record. Times are the stored UTC seconds since 1970; eventId is the full 32-bit
// value (viewers show its low 16 bits); sid is a binary SID (empty: none).
struct EvtRecord
{
    quint32 recordNumber = 0;
    quint32 timeGenerated = 0;
    quint32 timeWritten = 0;
    quint32 eventId = 0;
    quint16 eventType = EVENTLOG_INFORMATION_TYPE;
    quint16 eventCategory = 0;
    quint16 reservedFlags = 0;
    quint32 closingRecordNumber = 0;
    QString sourceName;
    QString computerName;
    QByteArray sid;
    QStringList strings;
    QByteArray data;

    // The record's size once encoded (a multiple of 4). 64 bits wide: a record whose parts
    // add up to more than a 32-bit Length can hold must not look small.
    quint64 encodedSize() const;
    // Whether the record can be stored at all: at most 65535 strings (the count is 16 bits)
    // and a size that a 32-bit Length holds.
    bool isEncodable() const;
    // EVENTLOGRECORD bytes as the event log service writes them: UTF-16LE names, the SID
    // aligned to 4 bytes from the record's start, strings and data right after it, zero padding
    // to a multiple of 4, the trailing Length. encode() gives nothing for a record that is not
    // encodable; encodeInto() writes encodedSize() bytes of an encodable one.
    QByteArray encode() const;
    void encodeInto(char *out) const;

    // Decodes the bytes of exactly one record, using its stored offsets. Reuses this object's
    // storage, so decoding into one object again and again allocates little.
    WinError decode(QByteArrayView record, QString *why = nullptr);
    void assign(const EvtRecordView &view);

    bool operator==(const EvtRecord &) const = default;
};

// One record as the ring holds it: its bytes (joined when split over the end of the file), its
// stored Length, and where it starts.
struct EvtRawRecord
{
    QByteArrayView bytes;
    quint32 length = 0;
    quint32 offset = 0;
    quint32 recordNumber = 0;
    EvtRecordView view; // the record's fields, already checked
};

// Reads a log file oldest record first. peek() gives the next record without moving, so that a
// caller with too small a buffer can report the size needed and try again; advance() moves past
// it. A damaged record stops the walk: peek() then gives ERROR_EVENTLOG_FILE_CORRUPT for good,
// and errorText() says where and why; the records before it stay readable through seek().
class EvtReader
{
public:
    EvtReader();
    ~EvtReader();
    EvtReader(const EvtReader &) = delete;
    EvtReader &operator=(const EvtReader &) = delete;

    // Opens and maps a file: ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_OPEN_FAILED for
    // anything but a plain file (a pipe or a device would never end), or
    // ERROR_EVENTLOG_FILE_CORRUPT for an empty, short or garbage header, offsets outside the
    // file, or a missing end-of-file record. A DIRTY header is recovered from the end-of-file
    // record.
    WinError open(const QString &path);
    // The same over bytes in memory (kept by the reader).
    WinError openData(const QByteArray &bytes);
    void close();

    const EvtHeader &header() const { return m_header; }
    // The reason of the last failure, for messages ("record at offset 0x1a0: …").
    const QString &errorText() const { return m_errorText; }

    // The next record: ERROR_SUCCESS, ERROR_HANDLE_EOF after the newest, or
    // ERROR_EVENTLOG_FILE_CORRUPT. Its bytes stay valid until the next peek(), next() or seek().
    WinError peek(EvtRawRecord &record);
    // Moves past the record that the last peek() or seek() reached; nothing otherwise.
    void advance();
    // peek() and advance() in one step.
    WinError next(EvtRawRecord &record);
    // next() and a full decode; a record that does not decode is damage too.
    WinError readNext(EvtRecord &record);

    // Positions the walk so that peek() gives the record with this number:
    // ERROR_INVALID_PARAMETER for a number older than the oldest, ERROR_HANDLE_EOF for one past
    // the newest, ERROR_EVENTLOG_FILE_CORRUPT when damage lies before it. Records already
    // walked past are found directly (the reader keeps their offsets, 4 bytes each), others by
    // walking on; so reading backwards is a seek to each older number in turn.
    WinError seek(quint32 recordNumber);
    // Back to the oldest record.
    void rewind();

private:
    WinError fail(WinError code, const QString &why);
    WinError openMapped();
    bool readHeader();
    bool recoverFromEofRecord();
    bool isRingOffset(quint32 offset) const;
    void resetWalk();
    bool walksToEndOffset();
    void readRing(quint32 offset, char *out, quint32 size) const;
    bool isEofRecordAt(quint32 offset) const;
    quint32 u32At(quint32 offset) const;
    quint32 ringDistance(quint32 from, quint32 to) const;
    // Where the record walked into at `offset` really starts (past a tail too short for a
    // fixed part).
    quint32 recordStart(quint32 offset) const;
    WinError loadAt(quint32 index);

    QFile m_file;
    const uchar *m_base = nullptr;
    bool m_mapped = false;
    int m_guard = -1; // the slot guarding the mapping against a file cut short under it
    qint64 m_size = 0;
    QByteArray m_memory;
    EvtHeader m_header;
    QString m_errorText;

    // Ring offsets of the records walked so far (index 0 = oldest) plus the offset just past
    // the last of them; the walk position is an index into it.
    std::vector<quint32> m_offsets;
    quint64 m_walked = 0; // ring bytes from the start offset to m_offsets.back()
    bool m_done = false;  // the walk reached the end offset
    WinError m_damage = ERROR_SUCCESS;
    QString m_damageText;
    quint32 m_position = 0;
    QByteArray m_joined; // a record split over the end of the file, joined
    qint64 m_loadedIndex = -1;
    EvtRawRecord m_loaded;
};

// A log image in memory. Appending follows the ring rules: the file grows in 64 KiB steps up to
// maxSize, then the oldest whole records give way (unless retention forbids it), records and the
// end-of-file record may wrap, and the header stays in step. Nothing is copied as a whole per
// append. save() writes the image atomically.
class EvtWriter
{
public:
    // An empty log. maxSize is rounded down to a multiple of 4; it must hold the header and the
    // end-of-file record. Retention: seconds a record is kept before it may be overwritten
    // (0xFFFFFFFF: never).
    explicit EvtWriter(quint32 maxSize = 0x80000, quint32 retention = 0, quint32 flags = 0);

    // Continues an existing file (its records stay; DIRTY is resolved). ERROR_SUCCESS or the
    // reader's error.
    WinError load(const QString &path);

    // Appends a record under the next record number (record.recordNumber is ignored) and
    // returns ERROR_SUCCESS, ERROR_INVALID_PARAMETER for more than 65535 strings, or
    // ERROR_LOG_FILE_FULL: when retention keeps the records that would have to give way
    // (LOGFULL_WRITTEN is then set), or when the record is larger than the whole log. A failed
    // append leaves the records as they were.
    WinError append(const EvtRecord &record, quint32 *recordNumber = nullptr);

    const EvtHeader &header() const { return m_header; }
    // The image as a file holds it (header with DIRTY cleared).
    const QByteArray &bytes() const { return m_image; }

    // Writes the image to a new file beside the path, flushes it to the disk and renames it over
    // the path. ERROR_SUCCESS or the code of the failing file operation.
    WinError save(const QString &path) const;

private:
    void writeRing(quint32 offset, const char *data, quint32 size);
    void writeEofRecord();
    void syncHeader();
    bool grow(quint64 needed);
    quint32 freeFrom(quint32 offset) const;
    void discardOldest();

    QByteArray m_image;
    QByteArray m_scratch;
    EvtHeader m_header;
};

// ClearEventLog on a file: with a backup path, first copies the log there (ERROR_ALREADY_EXISTS
// when that file exists; nothing changes then); then the log becomes empty (Start = End = 0x30,
// next record number 1, same MaxSize and Retention), written atomically.
WinError clearEvtFile(const QString &path, const QString &backupPath = {});

// The name of an event type ("Information", "Audit Failure", …) or its hex value.
QString evtTypeName(quint16 eventType);

} // namespace quorvex::platform
