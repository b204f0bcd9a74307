#include "platform/EvtxClassic.h"

#include "platform/EvtFile.h"
#include "platform/EvtxWriter.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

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
    return f.read(8) == QByteArray("ElfFile", 8);
}

WinError evtxClassicImage(const QString &path, QByteArray &image, QString *why,
                          std::vector<EvtxProblem> *problems)
{
    EvtxReader reader;
    const WinError e = reader.open(path);
    if (e != ERROR_SUCCESS) {
        if (why)
            *why = reader.errorText();
        return e;
    }
    image = QByteArray(kEvtHeaderSize, '\0');
    EvtHeader h;
    h.currentRecordNumber = quint32(reader.header().nextRecordId);
    EvtxEventFields fields;
    EvtRecord record;
    quint32 oldest = 0;
    quint32 last = 0;
    while (reader.next(&fields, nullptr) == ERROR_SUCCESS) {
        record = fields.toClassic();
        if (!record.isEncodable())
            continue;
        if (!oldest)
            oldest = record.recordNumber;
        last = record.recordNumber;
        const qsizetype at = image.size();
        image.resize(at + qsizetype(record.encodedSize()));
        record.encodeInto(image.data() + at);
    }
    if (problems)
        *problems = reader.problems();
    h.startOffset = kEvtHeaderSize;
    h.endOffset = quint32(image.size());
    h.oldestRecordNumber = oldest;
    if (oldest)
        h.currentRecordNumber = last + 1 ? last + 1 : 1;
    else if (!h.currentRecordNumber)
        h.currentRecordNumber = 1;
    // The end-of-file record that closes every .evt log.
    char eof[kEvtEofRecordSize];
    qToLittleEndian<quint32>(kEvtEofRecordSize, eof);
    for (int i = 0; i < 4; ++i)
        qToLittleEndian<quint32>(kEvtEofMarkers[i], eof + 4 + 4 * i);
    qToLittleEndian<quint32>(h.startOffset, eof + 0x14);
    qToLittleEndian<quint32>(h.endOffset, eof + 0x18);
    qToLittleEndian<quint32>(h.currentRecordNumber, eof + 0x1C);
    qToLittleEndian<quint32>(h.oldestRecordNumber, eof + 0x20);
    qToLittleEndian<quint32>(kEvtEofRecordSize, eof + 0x24);
    image.append(eof, kEvtEofRecordSize);
    h.maxSize = quint32(image.size());
    h.fileSize = image.size();
    const QByteArray header = h.encode();
    std::memcpy(image.data(), header.constData(), kEvtHeaderSize);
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
    const quint32 slots = qMax<quint32>(1, reader.header().slotCount);
    quint64 next = reader.header().nextRecordId;
    EvtxEventFields fields;
    while (reader.next(&fields, nullptr) == ERROR_SUCCESS)
        next = qMax(next, fields.recordId + 1);
    reader.close();
    if (!backupPath.isEmpty()) {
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
