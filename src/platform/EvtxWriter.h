// Writing .evtx files, for tests and the demo network: records as Windows writes them, a System
// template shared by every record of a chunk and one template per shape of event data, each
// stored inline at its first use in a chunk and referenced afterwards; names stored once per
// chunk on the chunk's hash chains; chunk checksums; a ring of chunk slots that wraps around
// when full, recycling the oldest chunk; a header that is clean, or dirty with the counts of the
// last flush, as a log that was not closed cleanly has.
//
// Thread safety: one writer belongs to one thread at a time.
#pragma once

#include "platform/EvtFile.h"
#include "platform/EvtxFile.h"
#include "platform/WinError.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

namespace quorvex::platform {

// A typed substitution value as it is stored.
struct EvtxValue
{
    quint8 type = EvtxType::Null;
    QByteArray bytes;

    static EvtxValue string(const QString &s);
    static EvtxValue ansiString(const QByteArray &s);
    static EvtxValue stringArray(const QStringList &items);
    static EvtxValue uint8(quint8 v);
    static EvtxValue uint16(quint16 v);
    static EvtxValue uint32(quint32 v);
    static EvtxValue uint64(quint64 v);
    static EvtxValue int32(qint32 v);
    static EvtxValue int64(qint64 v);
    static EvtxValue hex32(quint32 v);
    static EvtxValue hex64(quint64 v);
    static EvtxValue boolean(bool v);
    static EvtxValue real64(double v);
    static EvtxValue guid(const QString &braced); // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
    static EvtxValue sid(const QByteArray &binarySid);
    static EvtxValue filetime(quint64 v);
    static EvtxValue binary(const QByteArray &b);
    static EvtxValue null() { return {}; }
};

struct EvtxDataItem
{
    QString name; // empty: <Data> without a Name attribute
    EvtxValue value;
};

// One event to write. The System part comes from the fields; the rest is EventData (data items
// as <Data Name="…">, binary data as <Binary>), or UserData when userDataElement is set (each
// item a child element of it).
struct EvtxEvent
{
    QString providerName;
    QString providerGuid; // braced, or empty
    QString eventSourceName;
    quint16 eventId = 0;
    bool hasQualifiers = false;
    quint16 qualifiers = 0;
    quint8 version = 0;
    quint8 level = 4;
    quint8 opcode = 0;
    quint16 task = 0;
    quint64 keywords = 0x8000000000000000ull;
    quint64 timeCreated = 0; // FILETIME
    quint64 writtenTime = 0; // FILETIME of the record header; 0: timeCreated
    quint32 processId = 0;
    quint32 threadId = 0;
    QString channel;
    QString computer;
    QByteArray userSid;
    std::vector<EvtxDataItem> data;
    QByteArray binary;
    QString userDataElement;
    QString userDataNamespace;
    // The data items' strings as one <Data> holding a string array, as classic sources log them.
    bool classicStrings = false;
    // Written as elements and texts, without any template (as event collectors forward some).
    bool withoutTemplate = false;

    // A classic record as Windows logs it for a classic source: qualifiers from the id's high
    // word, the level from the type, the strings as a string array.
    static EvtxEvent fromClassic(const EvtRecord &record, const QString &channel);
};

class EvtxWriter
{
public:
    // A log of `chunkSlots` chunks (the file is preallocated to that size).
    explicit EvtxWriter(quint32 chunkSlots = 16);
    ~EvtxWriter();
    EvtxWriter(const EvtxWriter &) = delete;
    EvtxWriter &operator=(const EvtxWriter &) = delete;

    // Appends an event under the next record identifier. ERROR_INVALID_PARAMETER when it does not
    // fit in an empty chunk; the log is unchanged then.
    WinError append(const EvtxEvent &event, quint64 *recordId = nullptr);

    quint64 nextRecordId() const;
    void setNextRecordId(quint64 id); // before the first append
    quint32 slotsUsed() const;

    // Remembers the header as it is now: a dirty file (bytes(true)) shows these counts, which
    // lag behind the chunks written since, as Windows' do.
    void flushHeader();
    // The file: header, chunks with their checksums, unused slots zero.
    QByteArray bytes(bool dirty = false) const;
    // Writes the file atomically (a new file renamed over the path).
    WinError save(const QString &path, bool dirty = false) const;

private:
    struct Data;
    std::unique_ptr<Data> d;
};

} // namespace quorvex::platform
