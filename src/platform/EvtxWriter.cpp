/*
 * Builds an .evtx log in memory: events become binary XML records packed into 64 KiB chunks, held
 * in a ring of slots, then written out with file and chunk headers and CRC32 checksums. EvtxValue
 * factories encode typed substitution values as bytes, and EvtxEvent::fromClassic maps a classic
 * record onto an event. RecordBuilder writes one record at a known chunk offset, referring to
 * names and template definitions already in the chunk or emitting them inline, and only commit()
 * stores its new names, templates and bucket heads in the chunk. append() builds into the current
 * chunk and, if the record does not fit, retries once in a fresh chunk. bytes() and save() produce
 * the file, and flushHeader() snapshots the header state that a dirty save shows.
 */
#include "platform/EvtxWriter.h"

#include "platform/EvtxRender.h"

#include <QCryptographicHash>
#include <QHash>
#include <QSaveFile>
#include <QUuid>
#include <QtEndian>

#include <array>
#include <cstring>
#include <functional>
#include <zlib.h>

namespace quorvex::platform {

// ---- values

namespace {

// Returns sizeof(T) bytes of v, lowest byte first; for example quint16 0x1234 gives 34 12.
template <typename T> QByteArray littleEndian(T v)
{
    QByteArray b(sizeof(T), Qt::Uninitialized);
    qToLittleEndian<T>(v, b.data());
    return b;
}

// Two little-endian bytes per UTF-16 code unit, with no terminator, so "ab" gives 61 00 62 00 and
// the size is always twice the QString length.
QByteArray utf16le(const QString &s)
{
    QByteArray b(s.size() * 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < s.size(); ++i)
        qToLittleEndian<quint16>(s.at(i).unicode(), b.data() + 2 * i);
    return b;
}

// The first three GUID fields are stored little-endian and the last 8 bytes as they stand; text
// that QUuid cannot parse yields a null QUuid and so 16 zero bytes.
QByteArray guidBytes(const QString &braced)
{
    const QUuid u(braced);
    QByteArray b(16, Qt::Uninitialized);
    qToLittleEndian<quint32>(u.data1, b.data());
    qToLittleEndian<quint16>(u.data2, b.data() + 4);
    qToLittleEndian<quint16>(u.data3, b.data() + 6);
    std::memcpy(b.data() + 8, u.data4, 8);
    return b;
}

} // namespace

EvtxValue EvtxValue::string(const QString &s)
{
    return {EvtxType::String, utf16le(s)};
}
EvtxValue EvtxValue::ansiString(const QByteArray &s)
{
    return {EvtxType::AnsiString, s};
}
// Each item gets a two-byte zero terminator, so {"a", "bc"} gives 61 00 00 00 62 00 63 00 00 00;
// an empty list gives no bytes. The type is String with the Array flag set.
EvtxValue EvtxValue::stringArray(const QStringList &items)
{
    QByteArray b;
    for (const QString &s : items) {
        b += utf16le(s);
        b.append(2, '\0');
    }
    return {quint8(EvtxType::String | EvtxType::Array), b};
}
EvtxValue EvtxValue::uint8(quint8 v)
{
    return {EvtxType::UInt8, QByteArray(1, char(v))};
}
EvtxValue EvtxValue::uint16(quint16 v)
{
    return {EvtxType::UInt16, littleEndian(v)};
}
EvtxValue EvtxValue::uint32(quint32 v)
{
    return {EvtxType::UInt32, littleEndian(v)};
}
EvtxValue EvtxValue::uint64(quint64 v)
{
    return {EvtxType::UInt64, littleEndian(v)};
}
EvtxValue EvtxValue::int32(qint32 v)
{
    return {EvtxType::Int32, littleEndian(v)};
}
EvtxValue EvtxValue::int64(qint64 v)
{
    return {EvtxType::Int64, littleEndian(v)};
}
EvtxValue EvtxValue::hex32(quint32 v)
{
    return {EvtxType::HexInt32, littleEndian(v)};
}
EvtxValue EvtxValue::hex64(quint64 v)
{
    return {EvtxType::HexInt64, littleEndian(v)};
}
EvtxValue EvtxValue::boolean(bool v)
{
    // A boolean is stored as a 32-bit integer, 1 or 0, so its value is always 4 bytes.
    return {EvtxType::Bool, littleEndian(quint32(v ? 1 : 0))};
}
// Copies the double's 8 bytes in the order the host stores them.
EvtxValue EvtxValue::real64(double v)
{
    QByteArray b(8, Qt::Uninitialized);
    std::memcpy(b.data(), &v, 8);
    return {EvtxType::Real64, b};
}
EvtxValue EvtxValue::guid(const QString &braced)
{
    return {EvtxType::Guid, guidBytes(braced)};
}
EvtxValue EvtxValue::sid(const QByteArray &binarySid)
{
    return {EvtxType::Sid, binarySid};
}
EvtxValue EvtxValue::filetime(quint64 v)
{
    return {EvtxType::FileTime, littleEndian(v)};
}
EvtxValue EvtxValue::binary(const QByteArray &b)
{
    return {EvtxType::Binary, b};
}

// The classic 32-bit event id is split: the low 16 bits become eventId and the high 16 bits become
// qualifiers, so 0x40001234 gives id 0x1234 with qualifiers 0x4000. hasQualifiers is always set,
// which makes writeEvent leave out Version and Opcode.
EvtxEvent EvtxEvent::fromClassic(const EvtRecord &record, const QString &channel)
{
    EvtxEvent e;
    e.providerName = record.sourceName;
    e.eventId = quint16(record.eventId & 0xFFFF);
    e.hasQualifiers = true;
    e.qualifiers = quint16(record.eventId >> 16);
    // Errors map to level 2 and warnings to level 3; every other type, audits included, maps to 4.
    switch (record.eventType) {
    case EVENTLOG_ERROR_TYPE:
        e.level = 2;
        break;
    case EVENTLOG_WARNING_TYPE:
        e.level = 3;
        break;
    default:
        e.level = 4;
    }
    e.keywords = kEvtxKeywordClassic;
    if (record.eventType == EVENTLOG_AUDIT_SUCCESS)
        e.keywords |= kEvtxKeywordAuditSuccess;
    else if (record.eventType == EVENTLOG_AUDIT_FAILURE)
        e.keywords |= kEvtxKeywordAuditFailure;
    e.task = record.eventCategory;
    e.timeCreated = unixToFiletime(record.timeGenerated);
    // A zero timeWritten leaves writtenTime at 0, and build() then stamps the record with
    // timeCreated instead.
    e.writtenTime = record.timeWritten ? unixToFiletime(record.timeWritten) : 0;
    e.channel = channel;
    e.computer = record.computerName;
    e.userSid = record.sid;
    // Strings become unnamed data items; classicStrings makes writePayload pack them into one
    // string array instead of one Data element each.
    for (const QString &s : record.strings)
        e.data.push_back(EvtxDataItem{QString(), EvtxValue::string(s)});
    e.binary = record.data;
    e.classicStrings = true;
    return e;
}

// ---- the writer

namespace {

constexpr const char *kEventNamespace = "http://schemas.microsoft.com/win/2004/08/events/event";

// A multiplicative hash over the UTF-16 units, cut to 16 bits. "AB" gives 65 * 65599 + 66 =
// 4264001, and 4264001 mod 65536 = 4161. The result picks a bucket (hash % 64) and is also stored
// in the name entry.
quint16 nameHash(const QString &name)
{
    quint32 h = 0;
    for (QChar ch : name)
        h = h * 65599 + ch.unicode();
    return quint16(h);
}

// Per-chunk writer state. Offsets in names, templates and the buckets are chunk offsets of
// definitions already written into bytes. A bucket holds the newest entry, and each entry's first
// u32 links to the entry that was head before it, or 0.
struct Chunk
{
    QByteArray bytes; // 64 KiB once the chunk is in use
    // Next free chunk offset. It starts just past the header, so no definition can lie at offset
    // 0, and 0 can stand for "not found".
    quint32 free = kEvtxChunkHeaderSize;
    quint32 lastRecordOffset = 0;
    // 0 means the chunk holds no record yet; bytes() skips such slots.
    quint64 firstId = 0;
    quint64 lastId = 0;
    QHash<QString, quint32> names;
    QHash<QByteArray, quint32> templates;
    std::array<quint32, 64> nameBuckets{};
    std::array<quint32, 32> templateBuckets{};
};

// Builds one record at a given chunk offset; the chunk itself changes only on commit.
class RecordBuilder
{
public:
    // The bucket heads are copied, so a builder that is dropped because its record does not fit
    // leaves the chunk untouched. base is the chunk offset where out will be copied, which makes
    // pos() return chunk offsets.
    RecordBuilder(const Chunk &chunk, quint32 base)
        : m_chunk(chunk)
        , m_base(base)
        , m_nameBuckets(chunk.nameBuckets)
        , m_templateBuckets(chunk.templateBuckets)
    {}

    QByteArray out;
    QHash<QString, quint32> newNames;
    QHash<QByteArray, quint32> newTemplates;

    quint32 pos() const { return m_base + quint32(out.size()); }
    void u8(quint8 v) { out.append(char(v)); }
    void u16(quint16 v) { out.append(littleEndian(v)); }
    void u32(quint32 v) { out.append(littleEndian(v)); }
    void u64(quint64 v) { out.append(littleEndian(v)); }
    // Overwrites bytes already in out; at must be the offset of a placeholder written earlier.
    void patch32(qsizetype at, quint32 v) { qToLittleEndian<quint32>(v, out.data() + at); }
    void patch16(qsizetype at, quint16 v) { qToLittleEndian<quint16>(v, out.data() + at); }

    // A name already in the chunk or written earlier in this record is referenced by its offset
    // alone. Otherwise the reference points just past itself, at an inline entry: link to the
    // previous bucket head, hash, length in characters, UTF-16 text and a zero terminator. For
    // example at pos() 0x300 it writes 0x304, and the entry takes 4 + 2 + 2 + 2n + 2 bytes.
    void nameRef(const QString &name)
    {
        quint32 off = m_chunk.names.value(name, 0);
        if (!off)
            off = newNames.value(name, 0);
        if (off) {
            u32(off);
            return;
        }
        off = pos() + 4;
        u32(off);
        const quint16 hash = nameHash(name);
        u32(m_nameBuckets[hash % 64]);
        m_nameBuckets[hash % 64] = off;
        u16(hash);
        u16(quint16(name.size()));
        out += utf16le(name);
        u16(0);
        newNames.insert(name, off);
    }

    // Element start; returns where its size goes. inTemplate: with a dependency id.
    qsizetype openElement(const QString &name, bool attributes, bool inTemplate, quint16 dependency = 0xFFFF)
    {
        // 0x41 marks a start tag with attributes, 0x01 one without; inside a template a u16
        // dependency index follows (0xFFFF for none).
        u8(attributes ? 0x41 : 0x01);
        if (inTemplate)
            u16(dependency);
        const qsizetype sizeAt = out.size();
        u32(0);
        nameRef(name);
        // Only one attribute-list placeholder is remembered, so closeStart or closeEmpty must run
        // before another element with attributes is opened.
        if (attributes) {
            m_attrListAt = out.size();
            u32(0);
        }
        return sizeAt;
    }
    void attribute(const QString &name, bool more)
    {
        // 0x46 means more attributes follow and 0x06 marks the last one; callers pass more = false
        // for the last one.
        u8(more ? 0x46 : 0x06);
        nameRef(name);
    }
    void closeStart(bool attributes)
    {
        // The attribute-list size counts the bytes after its own u32, up to the close token.
        if (attributes)
            patch32(m_attrListAt, quint32(out.size() - m_attrListAt - 4));
        u8(0x02);
    }
    void closeEmpty(qsizetype sizeAt, bool attributes)
    {
        if (attributes)
            patch32(m_attrListAt, quint32(out.size() - m_attrListAt - 4));
        // Token 0x03 ends an element with no content, and the element size then counts everything
        // after its size field, this token included.
        u8(0x03);
        patch32(sizeAt, quint32(out.size() - sizeAt - 4));
    }
    void endElement(qsizetype sizeAt)
    {
        // Token 0x04 closes the element; its size is patched only now, once the content length is
        // known.
        u8(0x04);
        patch32(sizeAt, quint32(out.size() - sizeAt - 4));
    }
    void text(const QString &s)
    {
        // Token 0x05 with a String type: a character count, then the UTF-16 text with no
        // terminator. The count is cut to 16 bits.
        u8(0x05);
        u8(EvtxType::String);
        u16(quint16(s.size()));
        out += utf16le(s);
    }
    void sub(quint16 index, quint8 type, bool optional)
    {
        // 0x0E is the optional substitution and 0x0D the normal one; index picks a slot in the
        // instance's value list.
        u8(optional ? 0x0E : 0x0D);
        u16(index);
        u8(type);
    }

    // <name attr=value …>content</name> with texts only (records without a template).
    void textElement(const QString &name, const QList<std::pair<QString, QString>> &attrs,
                     const QString &content)
    {
        // Empty content gives an empty element via closeEmpty; every attribute except the last is
        // flagged as followed by more.
        const bool hasAttrs = !attrs.isEmpty();
        const qsizetype at = openElement(name, hasAttrs, false);
        for (qsizetype i = 0; i < attrs.size(); ++i) {
            attribute(attrs[i].first, i + 1 < attrs.size());
            text(attrs[i].second);
        }
        if (content.isEmpty()) {
            closeEmpty(at, hasAttrs);
        } else {
            closeStart(hasAttrs);
            text(content);
            endElement(at);
        }
    }

    // A template instance: the definition inline at its first use in the chunk, then the values.
    // body() writes the definition's element tree.
    template <typename Body>
    void templateInstance(const QByteArray &key, const std::vector<EvtxValue> &values, Body &&body)
    {
        // The template GUID is the MD5 of the key, so events whose keys match share one
        // definition. The instance writes token 0x0C, 0x01 and the GUID's first 4 bytes, then the
        // definition offset.
        const QByteArray guid = QCryptographicHash::hash(key, QCryptographicHash::Md5);
        u8(0x0C);
        u8(0x01);
        out.append(guid.constData(), 4);
        quint32 def = m_chunk.templates.value(key, 0);
        if (!def)
            def = newTemplates.value(key, 0);
        if (def) {
            u32(def);
        } else {
            def = pos() + 4;
            u32(def);
            const quint32 bucket = qFromLittleEndian<quint32>(guid.constData()) % 32;
            u32(m_templateBuckets[bucket]);
            m_templateBuckets[bucket] = def;
            out += guid;
            const qsizetype sizeAt = out.size();
            u32(0);
            out.append("\x0F\x01\x01\x00", 4);
            body();
            u8(0x00);
            patch32(sizeAt, quint32(out.size() - sizeAt - 4));
            newTemplates.insert(key, def);
        }
        // The value list is a count, then one 4-byte descriptor per value (u16 size placeholder,
        // type, 0), then the value bytes. Each size is patched after its value is written and is
        // cut to 16 bits.
        u32(quint32(values.size()));
        const qsizetype specs = out.size();
        for (const EvtxValue &v : values) {
            u16(0);
            u8(v.type);
            u8(0);
        }
        for (std::size_t i = 0; i < values.size(); ++i) {
            const qsizetype start = out.size();
            // BinXml values have no bytes of their own; the m_fragments callback writes them here,
            // and their size is measured like any other.
            if (values[i].type == EvtxType::BinXml && m_fragments) {
                m_fragments(*this, i); // a nested fragment, written in place
            } else {
                out += values[i].bytes;
            }
            patch16(specs + 4 * qsizetype(i), quint16(out.size() - start));
        }
    }

    // Writes value i of type BinXml in place; writeEvent sets it before its templateInstance call.
    std::function<void(RecordBuilder &, std::size_t)> m_fragments;

    // Run only after out has been copied to the base offset in chunk.bytes, because the new
    // offsets point into it.
    void commit(Chunk &chunk) const
    {
        chunk.nameBuckets = m_nameBuckets;
        chunk.templateBuckets = m_templateBuckets;
        for (auto it = newNames.begin(); it != newNames.end(); ++it)
            chunk.names.insert(it.key(), it.value());
        for (auto it = newTemplates.begin(); it != newTemplates.end(); ++it)
            chunk.templates.insert(it.key(), it.value());
    }

private:
    const Chunk &m_chunk;
    quint32 m_base;
    std::array<quint32, 64> m_nameBuckets;
    std::array<quint32, 32> m_templateBuckets;
    // Offset in out of the attribute-list size placeholder of the element being opened.
    qsizetype m_attrListAt = 0;
};

quint8 valueType(const EvtxValue &v)
{
    return v.type;
}

// Renders a value as text with evtxValueText; used for classic strings and for records without a
// template.
QString valueText(const EvtxValue &v)
{
    return evtxValueText(v.type, reinterpret_cast<const uchar *>(v.bytes.constData()),
                         quint32(v.bytes.size()));
}

// The payload template: EventData or UserData with one substitution per item.
void writePayload(RecordBuilder &b, const EvtxEvent &e)
{
    // The key describes the template's shape, including element and item names and value types.
    // Only events whose payloads share that shape reuse a definition, because the values are all
    // that differ.
    std::vector<EvtxValue> values;
    QByteArray key;
    if (!e.userDataElement.isEmpty()) {
        // For example element "Foo" with no namespace and one item "A" gives "U|Foo||A:" followed
        // by the type number.
        key = "U|" + e.userDataElement.toUtf8() + '|' + e.userDataNamespace.toUtf8();
        for (const EvtxDataItem &item : e.data) {
            key += '|' + item.name.toUtf8() + ':' + QByteArray::number(item.value.type);
            values.push_back(item.value);
        }
        b.templateInstance(key, values, [&] {
            const qsizetype ud = b.openElement(QStringLiteral("UserData"), false, true);
            b.closeStart(false);
            const bool ns = !e.userDataNamespace.isEmpty();
            const qsizetype top = b.openElement(e.userDataElement, ns, true);
            // The xmlns attribute is fixed text inside the definition, which is why the namespace
            // is part of the key.
            if (ns) {
                b.attribute(QStringLiteral("xmlns"), false);
                b.text(e.userDataNamespace);
            }
            b.closeStart(ns);
            for (std::size_t i = 0; i < e.data.size(); ++i) {
                const qsizetype at = b.openElement(e.data[i].name, false, true);
                b.closeStart(false);
                b.sub(quint16(i), valueType(e.data[i].value), false);
                b.endElement(at);
            }
            b.endElement(top);
            b.endElement(ud);
        });
        return;
    }
    // Classic events always get a Binary element, with a null value when there is no data, so
    // every classic event fits the single template "C".
    const bool withBinary = !e.binary.isEmpty() || e.classicStrings;
    // Classic strings are all rendered to text and packed into one string array, value 0; the
    // binary data is value 1.
    if (e.classicStrings) {
        key = "C";
        QStringList strings;
        for (const EvtxDataItem &item : e.data)
            strings << valueText(item.value);
        values.push_back(EvtxValue::stringArray(strings));
        values.push_back(e.binary.isEmpty() ? EvtxValue::null() : EvtxValue::binary(e.binary));
    } else {
        key = "E";
        for (const EvtxDataItem &item : e.data) {
            key += '|' + item.name.toUtf8() + ':' + QByteArray::number(item.value.type);
            values.push_back(item.value);
        }
        if (withBinary) {
            // The suffix keeps events with and without binary data apart, since their definitions
            // differ.
            key += "|#binary";
            values.push_back(EvtxValue::binary(e.binary));
        }
    }
    b.templateInstance(key, values, [&] {
        const qsizetype ed = b.openElement(QStringLiteral("EventData"), false, true);
        b.closeStart(false);
        // Classic payloads have one Data element holding the whole array; the others have one Data
        // element per item.
        const std::size_t items = e.classicStrings ? 1 : e.data.size();
        for (std::size_t i = 0; i < items; ++i) {
            const bool named = !e.classicStrings && !e.data[i].name.isEmpty();
            const qsizetype at = b.openElement(QStringLiteral("Data"), named, true);
            if (named) {
                b.attribute(QStringLiteral("Name"), false);
                b.text(e.data[i].name);
            }
            b.closeStart(named);
            b.sub(quint16(i), values[i].type, false);
            b.endElement(at);
        }
        if (withBinary) {
            // Binary's value follows the Data values, and the element depends on that same index,
            // so it can be left out when the value is null.
            const quint16 index = quint16(items);
            const qsizetype at = b.openElement(QStringLiteral("Binary"), false, true, index);
            b.closeStart(false);
            b.sub(index, EvtxType::Binary, true);
            b.endElement(at);
        }
        b.endElement(ed);
    });
}

// The System part shared by every record, with the payload as its last value.
void writeEvent(RecordBuilder &b, const EvtxEvent &e, quint64 id)
{
    // Value indices of the System template; vActivity and vRelated are never assigned, so they
    // keep the default-constructed value.
    enum : quint16 {
        vName,
        vGuid,
        vSourceName,
        vEventId,
        vQualifiers,
        vVersion,
        vLevel,
        vTask,
        vOpcode,
        vKeywords,
        vTime,
        vRecordId,
        vActivity,
        vRelated,
        vProcess,
        vThread,
        vChannel,
        vComputer,
        vUser,
        vPayload,
        vCount
    };
    std::vector<EvtxValue> values(vCount);
    values[vName] = EvtxValue::string(e.providerName);
    values[vGuid] = e.providerGuid.isEmpty() ? EvtxValue::null() : EvtxValue::guid(e.providerGuid);
    values[vSourceName] =
        e.eventSourceName.isEmpty() ? EvtxValue::null() : EvtxValue::string(e.eventSourceName);
    values[vEventId] = EvtxValue::uint16(e.eventId);
    // With qualifiers (classic events) Version and Opcode are null; without them Qualifiers is
    // null instead.
    values[vQualifiers] = e.hasQualifiers ? EvtxValue::uint16(e.qualifiers) : EvtxValue::null();
    values[vVersion] = e.hasQualifiers ? EvtxValue::null() : EvtxValue::uint8(e.version);
    values[vLevel] = EvtxValue::uint8(e.level);
    values[vTask] = EvtxValue::uint16(e.task);
    values[vOpcode] = e.hasQualifiers ? EvtxValue::null() : EvtxValue::uint8(e.opcode);
    values[vKeywords] = EvtxValue::hex64(e.keywords);
    values[vTime] = EvtxValue::filetime(e.timeCreated);
    values[vRecordId] = EvtxValue::uint64(id);
    values[vProcess] = EvtxValue::uint32(e.processId);
    values[vThread] = EvtxValue::uint32(e.threadId);
    values[vChannel] = EvtxValue::string(e.channel);
    values[vComputer] = EvtxValue::string(e.computer);
    values[vUser] = e.userSid.isEmpty() ? EvtxValue::null() : EvtxValue::sid(e.userSid);
    // An empty placeholder: m_fragments writes the payload in its place as a nested fragment.
    values[vPayload] = EvtxValue{EvtxType::BinXml, {}};
    // Captures e by reference, which holds because the callback runs only inside the
    // templateInstance call below. The fragment is a header, the payload template and the end
    // token 0x00.
    b.m_fragments = [&e](RecordBuilder &inner, std::size_t) {
        inner.out.append("\x0F\x01\x01\x00", 4);
        writePayload(inner, e);
        inner.u8(0x00);
    };
    b.templateInstance("S", values, [&] {
        // Optional leaves depend on their own value index; the others get no dependency (0xFFFF).
        auto leaf = [&](const char *name, quint16 index, quint8 type, bool optional) {
            const qsizetype at =
                b.openElement(QString::fromLatin1(name), false, true, optional ? index : 0xFFFF);
            b.closeStart(false);
            b.sub(index, type, optional);
            b.endElement(at);
        };
        // content -1 makes an empty element with attributes only; otherwise content is a UInt16
        // substitution, which only EventID uses.
        auto attrs = [&](const char *name,
                         std::initializer_list<std::tuple<const char *, quint16, quint8, bool>> list,
                         int content = -1) {
            const qsizetype at = b.openElement(QString::fromLatin1(name), true, true);
            std::size_t k = 0;
            for (const auto &[attr, index, type, optional] : list) {
                b.attribute(QString::fromLatin1(attr), ++k < list.size());
                b.sub(index, type, optional);
            }
            if (content < 0) {
                b.closeEmpty(at, true);
            } else {
                b.closeStart(true);
                b.sub(quint16(content), EvtxType::UInt16, false);
                b.endElement(at);
            }
        };
        const qsizetype ev = b.openElement(QStringLiteral("Event"), true, true);
        b.attribute(QStringLiteral("xmlns"), false);
        b.text(QString::fromLatin1(kEventNamespace));
        b.closeStart(true);
        const qsizetype sys = b.openElement(QStringLiteral("System"), false, true);
        b.closeStart(false);
        attrs("Provider", {{"Name", vName, EvtxType::String, true},
                           {"Guid", vGuid, EvtxType::Guid, true},
                           {"EventSourceName", vSourceName, EvtxType::String, true}});
        attrs("EventID", {{"Qualifiers", vQualifiers, EvtxType::UInt16, true}}, vEventId);
        leaf("Version", vVersion, EvtxType::UInt8, true);
        leaf("Level", vLevel, EvtxType::UInt8, false);
        leaf("Task", vTask, EvtxType::UInt16, false);
        leaf("Opcode", vOpcode, EvtxType::UInt8, true);
        leaf("Keywords", vKeywords, EvtxType::HexInt64, false);
        attrs("TimeCreated", {{"SystemTime", vTime, EvtxType::FileTime, true}});
        leaf("EventRecordID", vRecordId, EvtxType::UInt64, false);
        attrs("Correlation", {{"ActivityID", vActivity, EvtxType::Guid, true},
                              {"RelatedActivityID", vRelated, EvtxType::Guid, true}});
        attrs("Execution", {{"ProcessID", vProcess, EvtxType::UInt32, false},
                            {"ThreadID", vThread, EvtxType::UInt32, false}});
        leaf("Channel", vChannel, EvtxType::String, false);
        leaf("Computer", vComputer, EvtxType::String, false);
        attrs("Security", {{"UserID", vUser, EvtxType::Sid, true}});
        b.endElement(sys);
        // The payload substitution sits after System and inside Event, so it is the last value, as
        // the enum order requires.
        b.sub(vPayload, EvtxType::BinXml, false);
        b.endElement(ev);
    });
}

// The same event as elements and texts, no template.
void writeEventWithoutTemplate(RecordBuilder &b, const EvtxEvent &e, quint64 id)
{
    // Every value is written as literal text, so nothing is substituted and no template is
    // defined; numbers are decimal.
    const qsizetype ev = b.openElement(QStringLiteral("Event"), true, false);
    b.attribute(QStringLiteral("xmlns"), false);
    b.text(QString::fromLatin1(kEventNamespace));
    b.closeStart(true);
    const qsizetype sys = b.openElement(QStringLiteral("System"), false, false);
    b.closeStart(false);
    QList<std::pair<QString, QString>> provider{{QStringLiteral("Name"), e.providerName}};
    if (!e.providerGuid.isEmpty())
        provider.append({QStringLiteral("Guid"), e.providerGuid});
    if (!e.eventSourceName.isEmpty())
        provider.append({QStringLiteral("EventSourceName"), e.eventSourceName});
    b.textElement(QStringLiteral("Provider"), provider, {});
    QList<std::pair<QString, QString>> qualifiers;
    if (e.hasQualifiers)
        qualifiers.append({QStringLiteral("Qualifiers"), QString::number(e.qualifiers)});
    b.textElement(QStringLiteral("EventID"), qualifiers, QString::number(e.eventId));
    if (!e.hasQualifiers)
        b.textElement(QStringLiteral("Version"), {}, QString::number(e.version));
    b.textElement(QStringLiteral("Level"), {}, QString::number(e.level));
    b.textElement(QStringLiteral("Task"), {}, QString::number(e.task));
    if (!e.hasQualifiers)
        b.textElement(QStringLiteral("Opcode"), {}, QString::number(e.opcode));
    // Keywords in lowercase hex without padding, for example 0x80000000000000.
    b.textElement(QStringLiteral("Keywords"), {}, QStringLiteral("0x%1").arg(e.keywords, 0, 16));
    b.textElement(QStringLiteral("TimeCreated"),
                  {{QStringLiteral("SystemTime"), QString::fromStdString(evtxFiletimeText(e.timeCreated))}},
                  {});
    b.textElement(QStringLiteral("EventRecordID"), {}, QString::number(id));
    // Correlation is always written as an empty element here.
    b.textElement(QStringLiteral("Correlation"), {}, {});
    b.textElement(QStringLiteral("Execution"),
                  {{QStringLiteral("ProcessID"), QString::number(e.processId)},
                   {QStringLiteral("ThreadID"), QString::number(e.threadId)}},
                  {});
    b.textElement(QStringLiteral("Channel"), {}, e.channel);
    b.textElement(QStringLiteral("Computer"), {}, e.computer);
    QList<std::pair<QString, QString>> user;
    if (!e.userSid.isEmpty())
        user.append({QStringLiteral("UserID"), valueText(EvtxValue::sid(e.userSid))});
    b.textElement(QStringLiteral("Security"), user, {});
    b.endElement(sys);
    const qsizetype ed = b.openElement(QStringLiteral("EventData"), false, false);
    b.closeStart(false);
    for (const EvtxDataItem &item : e.data) {
        QList<std::pair<QString, QString>> name;
        if (!item.name.isEmpty())
            name.append({QStringLiteral("Name"), item.name});
        b.textElement(QStringLiteral("Data"), name, valueText(item.value));
    }
    if (!e.binary.isEmpty())
        b.textElement(QStringLiteral("Binary"), {}, QString::fromLatin1(e.binary.toHex().toUpper()));
    b.endElement(ed);
    b.endElement(ev);
}

// zlib CRC32 over n bytes, continuing from start, so two ranges can be chained into one checksum.
quint32 crc(const char *p, std::size_t n, quint32 start = 0)
{
    return quint32(::crc32(start, reinterpret_cast<const Bytef *>(p), uInt(n)));
}

} // namespace

// The writer's state: chunks is a ring of slots; first is the oldest slot, current the newest,
// used the number of slots holding chunks; nextId is the id the next appended record gets.
struct EvtxWriter::Data
{
    quint32 slots = 16;
    std::vector<Chunk> chunks;
    quint32 first = 0;   // oldest slot
    quint32 current = 0; // newest slot
    quint32 used = 0;
    quint64 nextId = 1;

    // The header values captured by flushHeader(), which bytes(true) writes in place of the
    // current ones.
    struct Flushed
    {
        quint64 first = 0, last = 0, nextId = 1;
        quint16 count = 0;
    } flushed;

    // Lays out a record: signature, size placeholder, id, timestamp, fragment header, event and
    // end token. Padding makes the total, trailing size copy included, a multiple of 8. If out is
    // 0x1F5 bytes after the end token, it pads to 0x1FC, appends 0x200 and patches 0x200 at offset
    // 4. The return value says only whether the record fits in the chunk.
    bool build(const Chunk &chunk, const EvtxEvent &e, quint64 id, RecordBuilder &b) const
    {
        b.u32(kEvtxRecordSignature);
        b.u32(0);
        b.u64(id);
        b.u64(e.writtenTime ? e.writtenTime : e.timeCreated);
        b.out.append("\x0F\x01\x01\x00", 4);
        if (e.withoutTemplate)
            writeEventWithoutTemplate(b, e, id);
        else
            writeEvent(b, e, id);
        b.u8(0x00);
        while ((b.out.size() + 4) % 8)
            b.u8(0x00);
        b.u32(quint32(b.out.size() + 4));
        b.patch32(4, quint32(b.out.size()));
        return chunk.free + quint64(b.out.size()) <= kEvtxChunkSize;
    }

    // Slots fill in order from 0; once all are used, the oldest is reused and first moves on. With
    // 3 slots, calls 1 to 3 use slots 0, 1 and 2, and call 4 reuses slot 0 and sets first to 1.
    // The chunk then starts empty, zero-filled, with no names or templates.
    void newChunk()
    {
        if (used == 0) {
            used = 1;
            first = current = 0;
        } else if (used < slots) {
            current = (current + 1) % slots;
            ++used;
        } else {
            current = first; // the ring is full: the oldest chunk is recycled
            first = (first + 1) % slots;
        }
        chunks[current] = Chunk();
        chunks[current].bytes = QByteArray(kEvtxChunkSize, '\0');
    }
};

EvtxWriter::EvtxWriter(quint32 chunkSlots)
    : d(std::make_unique<Data>())
{
    // At least one slot, so the ring arithmetic never divides by zero.
    d->slots = qMax<quint32>(1, chunkSlots);
    d->chunks.resize(d->slots);
}

EvtxWriter::~EvtxWriter() = default;

quint64 EvtxWriter::nextRecordId() const
{
    return d->nextId;
}

void EvtxWriter::setNextRecordId(quint64 id)
{
    d->nextId = id;
}

quint32 EvtxWriter::slotsUsed() const
{
    return d->used;
}

WinError EvtxWriter::append(const EvtxEvent &event, quint64 *recordId)
{
    // The id is taken before the attempts but advances only on success, so a rejected event uses
    // up no id.
    const quint64 id = d->nextId;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (d->used == 0 || attempt == 1)
            d->newChunk();
        Chunk &chunk = d->chunks[d->current];
        RecordBuilder b(chunk, chunk.free);
        // A record that does not fit in an empty chunk never will. Otherwise the next attempt
        // starts a new chunk, which may recycle the oldest one.
        if (!d->build(chunk, event, id, b)) {
            if (chunk.free == kEvtxChunkHeaderSize)
                return ERROR_INVALID_PARAMETER; // too large even for an empty chunk
            continue;
        }
        // The bytes are copied before commit() because the committed offsets refer to them.
        std::memcpy(chunk.bytes.data() + chunk.free, b.out.constData(), std::size_t(b.out.size()));
        b.commit(chunk);
        if (!chunk.firstId)
            chunk.firstId = id;
        chunk.lastId = id;
        chunk.lastRecordOffset = chunk.free;
        chunk.free += quint32(b.out.size());
        ++d->nextId;
        if (recordId)
            *recordId = id;
        return ERROR_SUCCESS;
    }
    return ERROR_INVALID_PARAMETER;
}

void EvtxWriter::flushHeader()
{
    // Snapshots the header values that later dirty saves show.
    d->flushed = {d->first, d->current, d->nextId, quint16(d->used)};
}

// The file holds the used slots, or all of them once the ring is full; with 16 slots and 3 used it
// is the header block plus 3 chunks. With no chunk yet it still has one zero chunk. dirty writes
// the flushHeader() snapshot and the dirty flag; otherwise the header shows the current state.
QByteArray EvtxWriter::bytes(bool dirty) const
{
    // The file grows by a chunk at a time up to its size, as Windows' logs do.
    const quint32 fileSlots = d->used == d->slots ? d->slots : qMax<quint32>(1, d->used);
    QByteArray file(qsizetype(kEvtxHeaderBlockSize) + qsizetype(fileSlots) * kEvtxChunkSize, '\0');
    char *h = file.data();
    std::memcpy(h, "ElfFile", 8);
    const Data::Flushed now{d->first, d->current, d->nextId, quint16(d->used)};
    const Data::Flushed &shown = dirty ? d->flushed : now;
    // Oldest and newest chunk numbers, then the next record id.
    qToLittleEndian<quint64>(shown.first, h + 0x08);
    qToLittleEndian<quint64>(shown.last, h + 0x10);
    qToLittleEndian<quint64>(shown.nextId, h + 0x18);
    qToLittleEndian<quint32>(128, h + 0x20);
    qToLittleEndian<quint16>(1, h + 0x24);
    qToLittleEndian<quint16>(3, h + 0x26);
    qToLittleEndian<quint16>(quint16(kEvtxHeaderBlockSize), h + 0x28);
    qToLittleEndian<quint16>(shown.count, h + 0x2A);
    qToLittleEndian<quint32>(dirty ? EVTX_FILE_DIRTY : 0, h + 0x78);
    // The file header CRC covers its first 0x78 bytes, flags included.
    qToLittleEndian<quint32>(crc(h, 0x78), h + 0x7C);
    for (quint32 slot = 0; slot < fileSlots; ++slot) {
        const Chunk &chunk = d->chunks[slot];
        // Empty slots stay zero-filled.
        if (!chunk.firstId)
            continue;
        char *c = h + kEvtxHeaderBlockSize + qsizetype(slot) * kEvtxChunkSize;
        // The chunk bytes are copied first and the header fields are then written over them.
        std::memcpy(c, chunk.bytes.constData(), kEvtxChunkSize);
        std::memcpy(c, "ElfChnk", 8);
        // Both the record-number and the id fields hold the record ids of the chunk's first and
        // last records.
        qToLittleEndian<quint64>(chunk.firstId, c + 0x08);
        qToLittleEndian<quint64>(chunk.lastId, c + 0x10);
        qToLittleEndian<quint64>(chunk.firstId, c + 0x18);
        qToLittleEndian<quint64>(chunk.lastId, c + 0x20);
        qToLittleEndian<quint32>(128, c + 0x28);
        qToLittleEndian<quint32>(chunk.lastRecordOffset, c + 0x2C);
        qToLittleEndian<quint32>(chunk.free, c + 0x30);
        // The data CRC covers the records, from the header's end to the free offset.
        qToLittleEndian<quint32>(crc(c + kEvtxChunkHeaderSize, chunk.free - kEvtxChunkHeaderSize), c + 0x34);
        qToLittleEndian<quint32>(1, c + 0x78);
        for (int i = 0; i < 64; ++i)
            qToLittleEndian<quint32>(chunk.nameBuckets[std::size_t(i)], c + 0x80 + 4 * i);
        for (int i = 0; i < 32; ++i)
            qToLittleEndian<quint32>(chunk.templateBuckets[std::size_t(i)], c + 0x180 + 4 * i);
        // The header CRC chains bytes 0 to 0x78 with the bucket tables from 0x80 to the header's
        // end, skipping the CRC field itself.
        qToLittleEndian<quint32>(crc(c + 0x80, kEvtxChunkHeaderSize - 0x80, crc(c, 0x78)), c + 0x7C);
    }
    return file;
}

WinError EvtxWriter::save(const QString &path, bool dirty) const
{
    // QSaveFile writes to a temporary file and replaces path only on commit, so a failed write
    // leaves any existing file as it was.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return f.error() == QFileDevice::PermissionsError ? ERROR_ACCESS_DENIED : ERROR_OPEN_FAILED;
    const QByteArray b = bytes(dirty);
    if (f.write(b) != b.size() || !f.commit())
        return ERROR_WRITE_FAULT;
    return ERROR_SUCCESS;
}

} // namespace quorvex::platform
