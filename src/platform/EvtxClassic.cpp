/*
 * Turns an .evtx log into the bytes of a classic .evt log, and clears .evtx logs. evtxClassicImage
 * reads records through EvtxReader oldest first and converts each with toClassic(). It writes each
 * record right after a zeroed header placeholder, then adds the end-of-file record and finally
 * seeks back to write the real header. The image never wraps: records run flat from 0x30, and
 * maxSize equals the image's length. clearEvtxFile scans the whole log for the next record
 * identifier and closes the reader before it copies or replaces the file.
 */
#include "platform/EvtxClassic.h"

#include "platform/EvtFile.h"
#include "platform/EvtxWriter.h"

#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QtEndian>
#include <limits>

namespace quorvex::platform {

bool isEvtxPath(QStringView path)
{
    return path.endsWith(u".evtx", Qt::CaseInsensitive);
}

bool isEvtxFile(const QString &path)
{
    QFile f(path);
    if (!QFileInfo(path).isFile() || !f.open(QIODevice::ReadOnly))
        return false;
    // Compares exactly 8 bytes, the signature and its NUL; a shorter file reads fewer bytes and
    // compares unequal.
    return f.read(8) == QByteArray("ElfFile", 8);
}

WinError evtxClassicImage(const QString &path, QIODevice &out, QString *why,
                          std::vector<EvtxProblem> *problems)
{
    const auto failed = [&](WinError e, const QString &text) {
        if (why)
            *why = text;
        return e;
    };
    EvtxReader reader;
    const WinError e = reader.open(path);
    if (e != ERROR_SUCCESS)
        return failed(e, reader.errorText());
    const auto writeFailed = [&] {
        return failed(ERROR_WRITE_FAULT,
                      QStringLiteral("its classic records could not be written: %1").arg(out.errorString()));
    };
    // The header goes in last, when its offsets and numbers are known.
    const QByteArray placeholder(kEvtHeaderSize, '\0');
    if (!out.seek(0) || out.write(placeholder) != placeholder.size())
        return writeFailed();
    EvtHeader h;
    h.currentRecordNumber = quint32(reader.header().nextRecordId);
    EvtxEventFields fields;
    EvtRecord record;
    QByteArray encoded;
    quint64 end = kEvtHeaderSize;
    quint32 oldest = 0;
    quint32 last = 0;
    while (reader.next(&fields, nullptr) == ERROR_SUCCESS) {
        record = fields.toClassic();
        // A record with more than 65535 strings, or too large for a 32-bit Length, is dropped
        // without being listed in problems.
        if (!record.isEncodable())
            continue;
        const quint64 size = record.encodedSize();
        // Offsets of a classic log are 32 bits wide.
        if (end + size + kEvtEofRecordSize > std::numeric_limits<quint32>::max())
            return failed(ERROR_FILE_TOO_LARGE,
                          QStringLiteral("it holds more than the 4 GB of classic records a log can "
                                         "serve (at record %1): back it up and clear it")
                              .arg(record.recordNumber));
        if (!oldest)
            oldest = record.recordNumber;
        last = record.recordNumber;
        // encoded is reused across records, so resizing only allocates when a record is larger
        // than any before it; encodeInto() fills exactly size bytes.
        encoded.resize(qsizetype(size));
        record.encodeInto(encoded.data());
        if (out.write(encoded) != encoded.size())
            return writeFailed();
        end += size;
    }
    if (problems)
        *problems = reader.problems();
    h.startOffset = kEvtHeaderSize;
    h.endOffset = quint32(end);
    h.oldestRecordNumber = oldest;
    // The next number follows the last record written, wrapping 0xFFFFFFFF + 1 = 0 to 1; with no
    // records the .evtx header's next identifier is kept, or 1 when its low 32 bits are zero.
    if (oldest)
        h.currentRecordNumber = last + 1 ? last + 1 : 1;
    else if (!h.currentRecordNumber)
        h.currentRecordNumber = 1;
    // The end-of-file record that closes every .evt log.
    char eof[kEvtEofRecordSize];
    // The end-of-file record: its length, four markers at 0x04 to 0x13, then start, end, next and
    // oldest numbers matching the header, and its length again at 0x24.
    qToLittleEndian<quint32>(kEvtEofRecordSize, eof);
    for (int i = 0; i < 4; ++i)
        qToLittleEndian<quint32>(kEvtEofMarkers[i], eof + 4 + 4 * i);
    qToLittleEndian<quint32>(h.startOffset, eof + 0x14);
    qToLittleEndian<quint32>(h.endOffset, eof + 0x18);
    qToLittleEndian<quint32>(h.currentRecordNumber, eof + 0x1C);
    qToLittleEndian<quint32>(h.oldestRecordNumber, eof + 0x20);
    qToLittleEndian<quint32>(kEvtEofRecordSize, eof + 0x24);
    if (out.write(eof, kEvtEofRecordSize) != kEvtEofRecordSize)
        return writeFailed();
    end += kEvtEofRecordSize;
    // Example: three records of 0x60 bytes give end = 0x30 + 0x120 + 0x28 = 0x178, which is both
    // maxSize and the file size, so the ring is exactly full.
    h.maxSize = quint32(end);
    h.fileSize = qint64(end);
    const QByteArray header = h.encode();
    // The final seek leaves the device positioned after the image, not after the header.
    if (!out.seek(0) || out.write(header) != header.size() || !out.seek(qint64(end)))
        return writeFailed();
    return ERROR_SUCCESS;
}

WinError clearEvtxFile(const QString &path, const QString &backupPath)
{
    EvtxReader reader;
    WinError e = reader.open(path);
    if (e != ERROR_SUCCESS) {
        setLastError(e, reader.errorText());
        return e;
    }
    // At least one slot, so the empty writer gets a chunk even when the file holds no whole chunk
    // slot.
    const quint32 slots = qMax<quint32>(1, reader.header().slotCount);
    quint64 next = reader.header().nextRecordId;
    EvtxEventFields fields;
    // The header's next identifier can lag behind the chunks, so each record read raises it: a
    // header saying 100 with a newest record 120 gives 121.
    while (reader.next(&fields, nullptr) == ERROR_SUCCESS)
        next = qMax(next, fields.recordId + 1);
    // The reader is closed before the file is copied or replaced.
    reader.close();
    if (!backupPath.isEmpty()) {
        // The backup is checked and written before anything else changes, so on either failure the
        // log stays as it was.
        if (QFileInfo::exists(backupPath)) {
            setLastError(ERROR_ALREADY_EXISTS);
            return ERROR_ALREADY_EXISTS;
        }
        if (!QFile::copy(path, backupPath)) {
            setLastError(ERROR_WRITE_FAULT,
                         QStringLiteral("%1: the backup could not be written").arg(backupPath));
            return ERROR_WRITE_FAULT;
        }
    }
    EvtxWriter empty(slots);
    empty.setNextRecordId(next);
    e = empty.save(path);
    if (e != ERROR_SUCCESS)
        setLastError(e);
    return e;
}

} // namespace quorvex::platform
