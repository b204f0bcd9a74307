/*
 * Tests the EVTX writer and reader as a pair: events made by a few helpers are written by
 * EvtxWriter, read back through EvtxReader, and compared field by field, as XML, and against the
 * libevtx tools. Other tests corrupt single fields or bytes of a chunk and then recompute its
 * checksums with fixChunkChecksums, so the reader reaches the deeper checks. They expect the
 * damaged records to be skipped, the problem to be named by slot, and every other record to be
 * kept. readAll collects everything one reader pass yields. canonical reduces XML to a form in
 * which attribute order, indentation and hex zero padding no longer matter.
 */
#include "platform/EvtxFile.h"
#include "platform/EvtxRender.h"
#include "platform/EvtxWriter.h"
#include "platform/Sid.h"

#include "PeerTools.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <zlib.h>

// How GoogleTest shows texts in a failure.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}
// Joins the items with '|' inside brackets, so an empty string in the middle shows as two bars
// side by side.
inline void PrintTo(const QStringList &l, std::ostream *os)
{
    *os << '[' << l.join(u'|').toStdString() << ']';
}

using namespace quorvex::platform;
using quorvex::test::runTool;

namespace {

// FILETIME ticks of 100 nanoseconds, the base of the event times below; adding 10000000 moves a
// time on by one second.
constexpr quint64 kT0 = 133500000000000000ull; // 2024-01-21

// Turns a textual SID into its binary form; the optional result is dereferenced unchecked, so only
// well-formed SID texts are passed here.
QByteArray sid(const char16_t *text)
{
    return *sidFromString(QStringView(text));
}

// A Security audit whose event id and keywords follow success (4624 with audit-success keywords,
// else 4625 with audit-failure). Its time and thread id advance with k, and its named data hold
// one value of each of many EvtxValue types.
EvtxEvent auditEvent(int k, bool success)
{
    EvtxEvent e;
    e.providerName = QStringLiteral("Microsoft-Windows-Security-Auditing");
    e.providerGuid = QStringLiteral("{54849625-5478-4994-A5BA-3E3B0328C30D}");
    e.eventId = success ? 4624 : 4625;
    e.version = 2;
    e.level = 0;
    e.task = 12544;
    e.keywords = success ? kEvtxKeywordAuditSuccess : kEvtxKeywordAuditFailure;
    // k seconds after kT0, plus 1234567 ticks so that every rendered time carries a fraction of a
    // second.
    e.timeCreated = kT0 + quint64(k) * 10000000ull + 1234567;
    e.processId = 636;
    e.threadId = 4000 + quint32(k);
    e.channel = QStringLiteral("Security");
    e.computer = QStringLiteral("DC01.corp.example.com");
    // Later tests render these items in this same order; TargetUserName, the second item, carries
    // <, & and > so that XML escaping is exercised.
    e.data = {{QStringLiteral("SubjectUserSid"), EvtxValue::sid(sid(u"S-1-5-18"))},
              {QStringLiteral("TargetUserName"), EvtxValue::string(QStringLiteral("alice%1 <&>").arg(k))},
              {QStringLiteral("LogonType"), EvtxValue::uint32(3)},
              {QStringLiteral("LogonGuid"),
               EvtxValue::guid(QStringLiteral("{6F1D8A4B-0000-1111-2222-333344445555}"))},
              {QStringLiteral("ElevatedToken"), EvtxValue::boolean(k % 2)},
              {QStringLiteral("ProcessId"), EvtxValue::hex64(0x2a8)},
              {QStringLiteral("KeyLength"), EvtxValue::uint8(128)},
              {QStringLiteral("Port"), EvtxValue::uint16(49152)},
              {QStringLiteral("When"), EvtxValue::filetime(kT0)}};
    return e;
}

// An old-style record converted by fromClassic into the System channel. The type is warning for
// odd k and error for even k, the category cycles through 0..2, and the strings hold an empty one
// between two others.
EvtxEvent classicEvent(int k)
{
    EvtRecord r;
    r.sourceName = QStringLiteral("Service Control Manager");
    r.eventId = 0x40001B7C; // 7036 with qualifiers 16384
    r.eventType = k % 2 ? EVENTLOG_WARNING_TYPE : EVENTLOG_ERROR_TYPE;
    r.eventCategory = quint16(k % 3);
    r.timeGenerated = 1700000000u + quint32(k);
    r.computerName = QStringLiteral("SRV01");
    r.sid = sid(u"S-1-5-21-1004336348-1177238915-682003330-500");
    // The empty middle string must come back as an empty Data element in the XML.
    r.strings = {QStringLiteral("Print Spooler"), QString(), QStringLiteral("running %1").arg(k)};
    r.data = QByteArray("\x01\x02\xFE", 3);
    return EvtxEvent::fromClassic(r, QStringLiteral("System"));
}

// An event whose data sit under a UserData element with its own namespace instead of EventData;
// the reader flags it as userData and still lists the leaf texts as strings.
EvtxEvent userDataEvent(int k)
{
    EvtxEvent e;
    e.providerName = QStringLiteral("Microsoft-Windows-Eventlog");
    e.providerGuid = QStringLiteral("{FC65DDD8-D6EF-4962-83D5-6E5CFE9CE148}");
    e.eventId = 1102;
    e.version = 0;
    e.level = 4;
    e.task = 104;
    e.keywords = 0x4020000000000000ull;
    e.timeCreated = kT0 + quint64(k) * 10000000ull;
    e.channel = QStringLiteral("Security");
    e.computer = QStringLiteral("DC01.corp.example.com");
    e.userDataElement = QStringLiteral("LogFileCleared");
    e.userDataNamespace = QStringLiteral("http://manifests.microsoft.com/win/2004/08/windows/eventlog");
    e.data = {{QStringLiteral("SubjectUserName"), EvtxValue::string(QStringLiteral("bob"))},
              {QStringLiteral("SubjectDomainName"), EvtxValue::string(QStringLiteral("CORP"))}};
    return e;
}

// The varied events of most tests: audits, classic events and UserData in turn.
EvtxEvent mixedEvent(int k)
{
    // Record k+1 is a success audit, a classic event, a failure audit or UserData by k % 4, so
    // read index 1 is always classic and index 3 always UserData.
    switch (k % 4) {
    case 0:
        return auditEvent(k, true);
    case 1:
        return classicEvent(k);
    case 2:
        return auditEvent(k, false);
    default:
        return userDataEvent(k);
    }
}

// What one reader pass yields: fields and XML per record in read order, the problems noted along
// the way, and the open status with its error text.
struct Read
{
    std::vector<EvtxEventFields> fields;
    std::vector<std::string> xml;
    std::vector<EvtxProblem> problems;
    // Nonzero when openData refused the bytes; the vectors then stay empty.
    WinError opened = ERROR_SUCCESS;
    QString error;
};

// Opens the bytes and, only if that succeeds, calls next until it returns anything but
// ERROR_SUCCESS, then takes the problems. The reader lives only for this call, so every call reads
// the data afresh.
Read readAll(const QByteArray &bytes)
{
    Read r;
    EvtxReader reader;
    r.opened = reader.openData(bytes);
    r.error = reader.errorText();
    if (r.opened)
        return r;
    // f and xml are reused for every record; push_back stores copies.
    EvtxEventFields f;
    std::string xml;
    while (reader.next(&f, &xml) == ERROR_SUCCESS) {
        r.fields.push_back(f);
        r.xml.push_back(xml);
    }
    r.problems = reader.problems();
    return r;
}

// Record ids in read order, used to compare which records survived a change.
std::vector<quint64> ids(const Read &r)
{
    std::vector<quint64> out;
    for (const EvtxEventFields &f : r.fields)
        out.push_back(f.recordId);
    return out;
}

// XML compared as elements, attributes and trimmed texts; hex written without its padding.
QString canonical(const QByteArray &xml)
{
    // Drops leading zeros after 0x but always keeps one digit: 0x000002a8 becomes 0x2a8, and 0x0
    // stays 0x0 because the capture needs a digit.
    static const QRegularExpression hexPadding(QStringLiteral("\\b0x0*([0-9a-fA-F])"));
    QXmlStreamReader x(xml);
    QString out;
    while (!x.atEnd()) {
        x.readNext();
        // A start element becomes its qualified name and its sorted name=value pairs, namespace
        // declarations included, so attribute order cannot affect equality.
        if (x.isStartElement()) {
            QStringList attrs;
            for (const QXmlStreamAttribute &a : x.attributes())
                attrs << a.qualifiedName().toString() + u'=' + a.value().toString();
            for (const QXmlStreamNamespaceDeclaration &n : x.namespaceDeclarations())
                attrs << u"xmlns:"_qs + n.prefix().toString() + u'=' + n.namespaceUri().toString();
            attrs.sort();
            out += u'<' + x.qualifiedName().toString() + u' ' + attrs.join(u' ') + u'>';
        } else if (x.isCharacters() && !x.text().trimmed().isEmpty()) {
            out += x.text().trimmed().toString();
        } else if (x.isEndElement()) {
            // Closing tags carry no name, because the matching start already fixed the nesting.
            out += u"</>"_qs;
        }
    }
    // A parse error turns into text starting with "not XML:", which the first test checks for.
    if (x.hasError())
        return u"not XML: "_qs + x.errorString();
    return out.replace(hexPadding, QStringLiteral("0x\\1"));
}

// zlib CRC-32 over n bytes, continued from start so that two separate ranges give one chained
// checksum.
quint32 crc(const char *p, int n, quint32 start = 0)
{
    return quint32(::crc32(start, reinterpret_cast<const Bytef *>(p), uInt(n)));
}

// Chunks follow the file header block one after another at a fixed size, so slot s starts s chunk
// sizes after the header block.
char *chunkAt(QByteArray &file, int slot)
{
    return file.data() + kEvtxHeaderBlockSize + qsizetype(slot) * kEvtxChunkSize;
}

// Makes a chunk's checksums right again after a test changed it, so that the deeper checks meet
// the damage.
void fixChunkChecksums(QByteArray &file, int slot)
{
    char *c = chunkAt(file, slot);
    // The free space offset at 0x30 marks where the records end; clamping it to the chunk size
    // keeps a corrupted offset from taking the checksum past the chunk.
    const quint32 free = qFromLittleEndian<quint32>(c + 0x30);
    // Records checksum: from 0x200 up to the free space offset, stored at 0x34.
    qToLittleEndian<quint32>(crc(c + 0x200, int(qMin<quint32>(free, kEvtxChunkSize) - 0x200)), c + 0x34);
    // Header checksum over 0..0x78 chained with 0x80..0x200, stored at 0x7C. It must be computed
    // last, because its first range covers the records checksum just written at 0x34.
    qToLittleEndian<quint32>(crc(c + 0x80, 0x180, crc(c, 0x78)), c + 0x7C);
}

// Appends make(k) for k from 0 to records - 1 to a writer with the given number of slots and
// returns the bytes. A failed append is recorded but does not stop the loop.
QByteArray fileOf(int records, quint32 slots = 8, EvtxEvent (*make)(int) = mixedEvent)
{
    EvtxWriter w(slots);
    for (int k = 0; k < records; ++k)
        EXPECT_EQ(w.append(make(k)), ERROR_SUCCESS);
    return w.bytes();
}

// Substring match, so a test can name just a fragment of the message, and only problems for that
// slot count.
bool anyProblemSays(const Read &r, const QString &text, int slot)
{
    for (const EvtxProblem &p : r.problems) {
        if (p.slot == slot && p.text.contains(text))
            return true;
    }
    return false;
}

} // namespace

// Twelve mixed events, the sixth written without a template, are read back and checked field by
// field. The test also checks the classic view of each kind and pieces of the XML.
TEST(EvtxFile, WrittenRecordsReadBackFieldByField)
{
    EvtxWriter w;
    std::vector<EvtxEvent> events;
    for (int k = 0; k < 12; ++k) {
        events.push_back(mixedEvent(k));
        if (k == 5)
            events.back().withoutTemplate = true; // the same fields without any template
        quint64 id = 0;
        ASSERT_EQ(w.append(events.back(), &id), ERROR_SUCCESS);
        // Ids are handed out from 1 in append order.
        EXPECT_EQ(id, quint64(k + 1));
    }
    const Read r = readAll(w.bytes());
    ASSERT_EQ(r.opened, ERROR_SUCCESS) << r.error.toStdString();
    EXPECT_TRUE(r.problems.empty());
    ASSERT_EQ(r.fields.size(), events.size());
    for (std::size_t k = 0; k < events.size(); ++k) {
        SCOPED_TRACE(k);
        const EvtxEvent &e = events[k];
        const EvtxEventFields &f = r.fields[k];
        EXPECT_EQ(f.recordId, k + 1);
        // An event with writtenTime 0 is expected to read back with its timeCreated as the written
        // time.
        EXPECT_EQ(f.writtenTime, e.writtenTime ? e.writtenTime : e.timeCreated);
        EXPECT_EQ(f.timeCreated, e.timeCreated);
        EXPECT_EQ(f.eventId, e.eventId);
        EXPECT_EQ(f.hasQualifiers, e.hasQualifiers);
        EXPECT_EQ(f.qualifiers, e.qualifiers);
        EXPECT_EQ(f.level, e.level);
        EXPECT_EQ(f.task, e.task);
        EXPECT_EQ(f.keywords, e.keywords);
        EXPECT_EQ(f.processId, e.processId);
        EXPECT_EQ(f.threadId, e.threadId);
        EXPECT_EQ(f.providerName, e.providerName);
        EXPECT_EQ(f.providerGuid, e.providerGuid);
        EXPECT_EQ(f.channel, e.channel);
        EXPECT_EQ(f.computer, e.computer);
        EXPECT_EQ(f.userSid, e.userSid);
        EXPECT_EQ(f.binary, e.binary);
        EXPECT_EQ(f.userData, !e.userDataElement.isEmpty());
        // The expected strings are the data values rendered by evtxValueText in their stored
        // order; UserData leaves are listed the same way.
        QStringList strings;
        for (const EvtxDataItem &item : e.data)
            strings << evtxValueText(item.value.type,
                                     reinterpret_cast<const uchar *>(item.value.bytes.constData()),
                                     quint32(item.value.bytes.size()));
        EXPECT_EQ(f.strings, strings);
        // Here the test only checks that each XML parses; its contents are checked further down.
        EXPECT_NE(canonical(QByteArray::fromStdString(r.xml[k])).left(8), u"not XML:"_qs) << r.xml[k];
    }

    // A Security audit: the type from the keywords, the id alone.
    const EvtRecord success = r.fields[0].toClassic();
    EXPECT_EQ(success.eventType, EVENTLOG_AUDIT_SUCCESS);
    EXPECT_EQ(success.eventId, 4624u);
    EXPECT_EQ(success.eventCategory, 12544);
    EXPECT_EQ(success.sourceName, u"Microsoft-Windows-Security-Auditing"_qs);
    // Index 1 is TargetUserName, shown unescaped because this is plain text, not XML.
    EXPECT_EQ(success.strings.value(1), u"alice0 <&>"_qs);
    EXPECT_EQ(success.timeGenerated, filetimeToUnix(kT0));
    EXPECT_EQ(r.fields[2].toClassic().eventType, EVENTLOG_AUDIT_FAILURE);
    // A classic System event: qualifiers in the id, the type from the level, strings and data.
    const EvtRecord classic = r.fields[1].toClassic();
    EXPECT_EQ(classic.eventId, 0x40001B7Cu);
    EXPECT_EQ(classic.eventType, EVENTLOG_WARNING_TYPE);
    // Index 1 came from k = 1: category 1 % 3 = 1, warning because 1 is odd, and time 1700000000 +
    // 1.
    EXPECT_EQ(classic.eventCategory, 1);
    EXPECT_EQ(classic.timeGenerated, 1700000001u);
    EXPECT_EQ(classic.strings, (QStringList{u"Print Spooler"_qs, QString(), u"running 1"_qs}));
    EXPECT_EQ(classic.data, QByteArray("\x01\x02\xFE", 3));
    EXPECT_EQ(classic.sid, sid(u"S-1-5-21-1004336348-1177238915-682003330-500"));
    // Index 5 is classic k = 5, odd and so a warning, although it was written without a template;
    // index 4 is a success audit.
    EXPECT_EQ(r.fields[5].toClassic().eventType, EVENTLOG_WARNING_TYPE);
    EXPECT_EQ(r.fields[4].toClassic().eventType, EVENTLOG_AUDIT_SUCCESS);
    EXPECT_EQ(r.fields[3].strings, (QStringList{u"bob"_qs, u"CORP"_qs})); // UserData leaves

    // The XML of a classic event: no Version or Opcode, one Data per string, escaped text.
    const std::string &x = r.xml[1];
    EXPECT_NE(x.find("<EventID Qualifiers=\"16384\">7036</EventID>"), std::string::npos) << x;
    EXPECT_EQ(x.find("<Version>"), std::string::npos) << x;
    EXPECT_NE(x.find("<Data>Print Spooler</Data>\n    <Data/>\n    <Data>running 1</Data>"),
              std::string::npos)
        << x;
    EXPECT_NE(x.find("<Binary>0102FE</Binary>"), std::string::npos) << x;
    // The classic time, whole seconds since 1970, is written with nine fractional digits, all
    // zero.
    EXPECT_NE(x.find("<TimeCreated SystemTime=\"2023-11-14T22:13:21.000000000Z\"/>"), std::string::npos) << x;
    // An EventData item is written with its name and escaped text; the hex64 value appears as
    // 0x2a8 without padding.
    EXPECT_NE(r.xml[0].find("<Data Name=\"TargetUserName\">alice0 &lt;&amp;&gt;</Data>"), std::string::npos);
    EXPECT_NE(r.xml[0].find("<Data Name=\"ProcessId\">0x2a8</Data>"), std::string::npos);
    // An audit with no activity id still gets an empty Correlation element.
    EXPECT_NE(r.xml[0].find("<Correlation/>"), std::string::npos);
    // With and without a template, the same XML.
    EXPECT_EQ(canonical(QByteArray::fromStdString(r.xml[5])).toStdString(),
              canonical(QByteArray::fromStdString(readAll(fileOf(6)).xml[5])).toStdString());
}

// Each case gives raw little-endian bytes of one type and the text expected for them. Among them:
// SizeT and hex as 0x without padding, a Bool true for any nonzero bytes, binary as uppercase hex,
// and a String cut at its first NUL. ANSI bytes come out as UTF-8, arrays are joined with ", ",
// and a lone surrogate gives U+FFFD.
TEST(EvtxFile, ValueTexts)
{
    struct Case
    {
        EvtxValue value;
        const char *text;
    };
    const Case cases[] = {
        {EvtxValue{EvtxType::Int8, QByteArray("\xFB", 1)}, "-5"},
        {EvtxValue{EvtxType::Int16, QByteArray("\x00\x80", 2)}, "-32768"},
        {EvtxValue::int32(-70000), "-70000"},
        {EvtxValue::int64(-1), "-1"},
        {EvtxValue::uint64(18446744073709551615ull), "18446744073709551615"},
        {EvtxValue::real64(1.5), "1.5"},
        {EvtxValue{EvtxType::SizeT, QByteArray("\x10\x00\x00\x00", 4)}, "0x10"},
        {EvtxValue::hex32(0), "0x0"},
        {EvtxValue::boolean(false), "false"},
        {EvtxValue{EvtxType::Bool, QByteArray("\x00\x01\x00\x00", 4)}, "true"},
        {EvtxValue::binary(QByteArray("\xAB\x01", 2)), "AB01"},
        {EvtxValue{EvtxType::String, QByteArray("x\0\0\0\0\0", 6)}, "x"},
        {EvtxValue::ansiString(QByteArray("caf\xE9 \x80", 6)), "caf\xC3\xA9 \xE2\x82\xAC"},
        {EvtxValue::filetime(kT0 + 1234567), "2024-01-17T21:20:00.123456700Z"},
        {EvtxValue{EvtxType::SysTime,
                   QByteArray("\xE8\x07\x02\x00\x03\x00\x1D\x00\x17\x00\x3B\x00\x3A\x00\x07\x00", 16)},
         "2024-02-29T23:59:58.007Z"},
        {EvtxValue::sid(QByteArray("\x01\x01\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00", 12)),
         "S-1-0x000100000000-0"},
        {EvtxValue::stringArray({u"a"_qs, QString(), u"b"_qs}), "a, , b"},
        {EvtxValue{quint8(EvtxType::UInt16 | EvtxType::Array), QByteArray("\x01\x00\x02\x00", 4)}, "1, 2"},
        {EvtxValue::string(QString(QChar(0xD800))), "\xEF\xBF\xBD"},
    };
    // appendEvtxValueText appends, so each case starts from an empty string and compares only its
    // own text.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        std::string out;
        appendEvtxValueText(out, c.value.type, reinterpret_cast<const uchar *>(c.value.bytes.constData()),
                            quint32(c.value.bytes.size()));
        EXPECT_EQ(out, c.text);
    }
    // Control characters cannot stand in XML: escaped text replaces them.
    std::string escaped;
    // With the extra last argument the output is escaped: the control character becomes U+FFFD,
    // and < and the quote become entities.
    appendEvtxValueText(escaped, EvtxType::String, reinterpret_cast<const uchar *>("a\0\x03\0<\0\"\0"), 8, 2);
    EXPECT_EQ(escaped, "a\xEF\xBF\xBD&lt;&quot;");
}

// Saves 400 mixed events in a four-slot file. libevtx's evtxexport must give the same canonical
// XML for every record, and pyevtx must report the same ids, times, event ids, qualifiers, levels,
// sources, computers, SIDs and strings as our reader.
TEST(EvtxFile, PeersReadOurFilesAlike)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"mixed.evtx"_qs);
    EvtxWriter w(4);
    for (int k = 0; k < 400; ++k)
        ASSERT_EQ(w.append(mixedEvent(k)), ERROR_SUCCESS);
    ASSERT_EQ(w.save(path), ERROR_SUCCESS);
    EvtxReader reader;
    ASSERT_EQ(reader.open(path), ERROR_SUCCESS);
    std::vector<EvtxEventFields> ours;
    std::vector<std::string> ourXml;
    EvtxEventFields f;
    std::string xml;
    while (reader.next(&f, &xml) == ERROR_SUCCESS) {
        ours.push_back(f);
        ourXml.push_back(xml);
    }
    ASSERT_EQ(ours.size(), 400u);

    // evtxexport: the XML of every record.
    const auto exported =
        runTool(quorvex::test::requireTool(u"evtxexport"_qs, "libevtx-utils"), {u"-f"_qs, u"xml"_qs, path});
    ASSERT_EQ(exported.exitCode, 0) << exported.err.toStdString();
    // A lazy match with dot matching newlines cuts the export into one string per Event element,
    // whatever lies between them.
    static const QRegularExpression event(QStringLiteral("<Event xmlns=.*?</Event>"),
                                          QRegularExpression::DotMatchesEverythingOption);
    QStringList theirs;
    for (auto it = event.globalMatch(QString::fromUtf8(exported.out)); it.hasNext();)
        theirs << it.next().captured(0);
    ASSERT_EQ(theirs.size(), 400);
    for (int k = 0; k < 400; ++k)
        ASSERT_EQ(canonical(QByteArray::fromStdString(ourXml[std::size_t(k)])), canonical(theirs[k].toUtf8()))
            << "record " << k + 1;

    // pyevtx: the fields of every record.
    const char *script = R"(
import json, sys, pyevtx
f = pyevtx.file(); f.open(sys.argv[1]); out = []
for i in range(f.number_of_records):
    r = f.get_record(i)
    out.append(dict(id=r.identifier, written=r.get_written_time_as_integer(), event_id=r.event_identifier,
                    qualifiers=r.event_identifier_qualifiers, level=r.event_level, source=r.source_name,
                    computer=r.computer_name, sid=r.user_security_identifier,
                    strings=[r.get_string(j) or "" for j in range(r.number_of_strings)]))
print(json.dumps(out))
)";
    const auto py = runTool(quorvex::test::debianPython(), {u"-c"_qs, QString::fromLatin1(script), path});
    ASSERT_EQ(py.exitCode, 0) << py.err.toStdString() << " (install python3-libevtx)";
    const QJsonArray records = QJsonDocument::fromJson(py.out).array();
    ASSERT_EQ(records.size(), 400);
    for (int k = 0; k < 400; ++k) {
        SCOPED_TRACE(k);
        const QJsonObject p = records[k].toObject();
        const EvtxEventFields &o = ours[std::size_t(k)];
        EXPECT_EQ(quint64(p[u"id"].toInteger()), o.recordId);
        EXPECT_EQ(quint64(p[u"written"].toInteger()), o.writtenTime);
        EXPECT_EQ(p[u"event_id"].toInt(), o.eventId);
        // pyevtx gives null for a record without qualifiers; both sides map that case to -1, so
        // presence and value are compared at once.
        EXPECT_EQ(p[u"qualifiers"].isNull() ? -1 : p[u"qualifiers"].toInt(),
                  o.hasQualifiers ? o.qualifiers : -1);
        EXPECT_EQ(p[u"level"].toInt(), o.level);
        EXPECT_EQ(p[u"source"].toString(), o.sourceName());
        EXPECT_EQ(p[u"computer"].toString(), o.computer);
        // A record without a SID compares as an empty string on both sides.
        EXPECT_EQ(p[u"sid"].toString(), o.userSid.isEmpty() ? QString() : sidToString(o.userSid));
        QStringList strings;
        for (const QJsonValue &s : p[u"strings"].toArray())
            strings << s.toString();
        // Expected strings are ours plus, when the record has binary data, its uppercase hex as
        // one more entry.
        QStringList want = o.strings;
        if (!o.binary.isEmpty())
            want << QString::fromLatin1(o.binary.toHex().toUpper()); // libevtx lists the binary data too
        // libevtx pads hex values with zeros
        static const QRegularExpression hexPadding(QStringLiteral("\\b0x0*([0-9a-fA-F])"));
        EXPECT_EQ(strings.join(u'|').replace(hexPadding, u"0x\\1"_qs).toStdString(),
                  want.join(u'|').toStdString());
    }
}

// Appends to a three-slot writer until all slots are used and the next record id reaches 1500, so
// the oldest chunks have been reused. The reader must then visit chunks by age, not by slot
// number.
TEST(EvtxFile, WrappedLogReadsOldestFirst)
{
    EvtxWriter w(3);
    int appended = 0;
    while (w.slotsUsed() < 3 || w.nextRecordId() < 1500) {
        ASSERT_EQ(w.append(mixedEvent(appended++)), ERROR_SUCCESS);
    }
    EvtxReader reader;
    ASSERT_EQ(reader.openData(w.bytes()), ERROR_SUCCESS);
    // chunkOrder lists slots oldest first, as the id checks and the header comparison below rely
    // on.
    const std::vector<int> order = reader.chunkOrder();
    ASSERT_EQ(order.size(), 3u);
    EXPECT_NE(order, (std::vector<int>{0, 1, 2})) << "the ring has wrapped";
    const Read r = readAll(w.bytes());
    ASSERT_FALSE(r.fields.empty());
    EXPECT_GT(r.fields.front().recordId, 1u) << "the oldest chunks were recycled";
    EXPECT_EQ(r.fields.back().recordId, quint64(appended));
    // Ids must run without gaps across chunk boundaries, which holds only when chunks are read
    // oldest first.
    for (std::size_t i = 1; i < r.fields.size(); ++i)
        ASSERT_EQ(r.fields[i].recordId, r.fields[i - 1].recordId + 1);
    EXPECT_EQ(reader.header().firstChunk, quint64(order.front()));
    EXPECT_EQ(reader.header().lastChunk, quint64(order.back()));
}

// Flushes the header after 50 records, then appends 850 more and takes bytes(true), whose header
// still shows the dirty flag, a chunk count of 1 and next id 51. The reader must ignore these
// lagging counts and find all 900 records by walking the chunks.
TEST(EvtxFile, DirtyHeaderWithLaggingCountsIsNotTrusted)
{
    EvtxWriter w(8);
    for (int k = 0; k < 50; ++k)
        ASSERT_EQ(w.append(mixedEvent(k)), ERROR_SUCCESS);
    w.flushHeader();
    for (int k = 50; k < 900; ++k)
        ASSERT_EQ(w.append(mixedEvent(k)), ERROR_SUCCESS);
    ASSERT_GT(w.slotsUsed(), 1u);
    EvtxReader reader;
    ASSERT_EQ(reader.openData(w.bytes(true)), ERROR_SUCCESS);
    EXPECT_TRUE(reader.header().flags & EVTX_FILE_DIRTY);
    EXPECT_EQ(reader.header().chunkCount, 1);
    EXPECT_EQ(reader.header().nextRecordId, 51u);
    const Read r = readAll(w.bytes(true));
    EXPECT_EQ(r.fields.size(), 900u);
    EXPECT_EQ(r.fields.back().recordId, 900u);
}

TEST(EvtxFile, DamagedChunkIsSkippedAndNamedWhileTheOthersAreRead)
{
    const QByteArray good = fileOf(900);
    const Read all = readAll(good);
    ASSERT_EQ(all.fields.size(), 900u);
    std::vector<quint64> inChunk1;
    // Chunk 1's first and last record ids, read at 0x18 and 0x20, give the ids the damage is
    // expected to remove.
    const char *c1 = good.constData() + kEvtxHeaderBlockSize + kEvtxChunkSize;
    for (quint64 id = qFromLittleEndian<quint64>(c1 + 0x18); id <= qFromLittleEndian<quint64>(c1 + 0x20);
         ++id)
        inChunk1.push_back(id);
    ASSERT_FALSE(inChunk1.empty());

    // A changed byte among the records: the records' checksum fails, the chunk is skipped.
    QByteArray bad = good;
    // 0x300 lies among the records, past the chunk header, so the records checksum no longer
    // matches and the whole chunk is dropped.
    chunkAt(bad, 1)[0x300] ^= 0x55;
    Read r = readAll(bad);
    EXPECT_EQ(r.fields.size(), 900u - inChunk1.size());
    for (quint64 id : ids(r))
        EXPECT_TRUE(id < inChunk1.front() || id > inChunk1.back());
    EXPECT_TRUE(anyProblemSays(r, u"checksum of its event records is wrong"_qs, 1));
    // The message also names the chunk by number and by file offset.
    EXPECT_TRUE(anyProblemSays(r, u"chunk 1 (file offset 0x11000)"_qs, 1));

    // A changed byte in the name lookup table only: noted, every record read.
    bad = good;
    // 0x94 is inside the range the header checksum covers (0x80..0x200) but outside the records,
    // so the fault is only noted.
    chunkAt(bad, 1)[0x94] ^= 0x55;
    r = readAll(bad);
    EXPECT_EQ(ids(r), ids(all));
    EXPECT_TRUE(anyProblemSays(r, u"header checksum is wrong"_qs, 1));
}

// Each case damages chunk 0 and then recomputes its checksums. The test checks the named problem,
// how many of chunk 0's records are lost, and that the file's last record is still read.
TEST(EvtxFile, BadInputIsReportedWithTheRecordsBeforeItKept)
{
    const QByteArray good = fileOf(700);
    const Read all = readAll(good);
    const char *c0 = good.constData() + kEvtxHeaderBlockSize;
    // Chunk 0's last record id equals its record count, because ids start at 1 in the first chunk.
    const quint32 chunk0Records = quint32(qFromLittleEndian<quint64>(c0 + 0x20));
    // The first record's template definition is inline right after its instance.
    const quint32 def = 0x218 + 4 + 10;
    // The 32-bit size 20 bytes into the definition counts what follows its 24-byte header, so
    // defEnd is the offset just past the definition, where the record's substitution data follow.
    const quint32 defEnd = def + 24 + qFromLittleEndian<quint32>(c0 + def + 20);

    // One kind of damage to chunk 0, the problem text it must produce for slot, and the records of
    // chunk 0 it costs.
    struct Case
    {
        const char *name;
        std::function<void(QByteArray &)> damage;
        const char *says;
        int slot;
        quint32 recordsLost; // of chunk 0
    };
    const Case cases[] = {
        {"free space offset outside the chunk",
         [](QByteArray &f) { qToLittleEndian<quint32>(0x20000, chunkAt(f, 0) + 0x30); },
         "free space offset 0x20000 lies outside the chunk", 0, chunk0Records},
        {"a template that refers to itself",
         [def](QByteArray &f) {
             char *b = chunkAt(f, 0) + def + 24 + 4; // the body, after its fragment header
             // Writes a template instance whose definition offset is def itself, so expanding the
             // template leads back into the same definition.
             const char instance[10] = {0x0C, 0x01, 0, 0, 0, 0, char(def & 0xFF), char(def >> 8), 0, 0};
             std::memcpy(b, instance, 10);
         },
         "a template refers to itself", 0, chunk0Records}, // every record of the chunk uses it
        {"substitution sizes that lie",
         [defEnd](QByteArray &f) { qToLittleEndian<quint16>(0xFFF0, chunkAt(f, 0) + defEnd + 4); },
         "substitution values run past the end of the record", 0, 1},
        {"a name outside the chunk",
         [def](QByteArray &f) {
             // Sets a name offset inside the template definition to a value far beyond the chunk.
             qToLittleEndian<quint32>(0xFFFFFFF0u, chunkAt(f, 0) + def + 24 + 4 + 1 + 2 + 4);
         },
         "a name lies outside the chunk", 0, chunk0Records},
        {"a record whose size lies",
         [](QByteArray &f) {
             char *c = chunkAt(f, 0);
             // The second record starts right after the first, whose size is at 0x204. Making the
             // second record's size claim 0x7000 leaves only the first record of the chunk
             // readable.
             const quint32 second = 0x200 + qFromLittleEndian<quint32>(c + 0x204);
             qToLittleEndian<quint32>(0x7000, c + second + 4);
         },
         "the rest of the chunk is skipped", 0, chunk0Records - 1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        QByteArray bad = good;
        k.damage(bad);
        // Checksums are recomputed after each change so that the reader gets past them to the
        // fault under test.
        fixChunkChecksums(bad, 0);
        const Read r = readAll(bad);
        ASSERT_EQ(r.opened, ERROR_SUCCESS);
        EXPECT_TRUE(anyProblemSays(r, QString::fromLatin1(k.says), k.slot)) << [&] {
            std::string s;
            for (const EvtxProblem &p : r.problems)
                s += p.text.toStdString() + "\n";
            return s;
        }();
        // A bad substitution size costs one record; a shared template or name fault, or bad chunk
        // bounds, cost all of chunk 0.
        EXPECT_EQ(r.fields.size(), all.fields.size() - k.recordsLost);
        // The file's last record is still read, so damage in chunk 0 does not reach the later
        // chunks.
        EXPECT_EQ(r.fields.back().recordId, all.fields.back().recordId);
    }

    // Binary XML nested without end: one record of a thousand nested elements.
    {
        // Replaces the only record's body with a thousand nested open elements, to check that
        // nesting depth is limited and reported.
        QByteArray f = fileOf(1);
        char *c = chunkAt(f, 0);
        QByteArray x("\x0F\x01\x01\x00", 4);
        // The first element writes its name inline at this offset, and every element refers to
        // that one name.
        const quint32 name = 0x218 + 4 + 5 + 4;
        for (int i = 0; i < 1000; ++i) {
            x += '\x01';
            x += QByteArray(4, '\0');
            QByteArray ref(4, '\0');
            qToLittleEndian<quint32>(name, ref.data());
            x += ref;
            if (i == 0)
                x += QByteArray("\0\0\0\0\0\0\x01\0A\0\0\0", 12);
            x += '\x02';
        }
        // 24-byte header plus body plus a 4-byte size copy, rounded up to a multiple of 8. The
        // body is 4 + 1000 × 10 + 12 = 10016 bytes, so 24 + 10016 + 4 = 10044 rounds up to 10048.
        const quint32 size = quint32(24 + x.size() + 4 + 7) & ~7u;
        qToLittleEndian<quint32>(size, c + 0x204);
        std::memcpy(c + 0x218, x.constData(), std::size_t(x.size()));
        // The size is repeated in the record's last four bytes, and the free space offset moves to
        // the record's end so that the records checksum covers exactly this record.
        qToLittleEndian<quint32>(size, c + 0x200 + size - 4);
        qToLittleEndian<quint32>(0x200 + size, c + 0x30);
        fixChunkChecksums(f, 0);
        const Read r = readAll(f);
        EXPECT_TRUE(r.fields.empty());
        EXPECT_TRUE(anyProblemSays(r, u"nested too deeply"_qs, 0));
    }

    // Not an .evtx file at all, or cut inside its header: an error naming the problem.
    for (const QByteArray &notEvtx : {QByteArray("LfLe"), QByteArray(), good.left(2000)}) {
        // A foreign four-byte signature, no bytes at all, and the first 2000 bytes of a valid file
        // all fail at open with ERROR_EVENTLOG_FILE_CORRUPT and a non-empty error text.
        const Read r = readAll(notEvtx);
        EXPECT_EQ(r.opened, ERROR_EVENTLOG_FILE_CORRUPT);
        EXPECT_FALSE(r.error.isEmpty());
    }

    // A file cut short inside its second chunk: the first is read, the cut one named.
    const Read cut = readAll(good.left(kEvtxHeaderBlockSize + kEvtxChunkSize + 5000));
    // Only chunk 0 is whole, so exactly its records come back, and slot 1 is reported as cut
    // short.
    EXPECT_EQ(cut.fields.size(), chunk0Records);
    EXPECT_TRUE(anyProblemSays(cut, u"cut short"_qs, 1));
}

// Writes a chunk to slot 0, grows the file to hold 0xFFFF slots, and puts a second chunk in the
// last slot, leaving everything between unwritten. The reader must order the two chunks and read
// all 200 records without problems.
TEST(EvtxFile, SparseFourGigabyteFileIsWalkedInBoundedMemory)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"huge.evtx"_qs);
    const QByteArray small = fileOf(200, 2);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(small.left(kEvtxHeaderBlockSize + kEvtxChunkSize));
    // Slots are numbered from 0, so the last of 0xFFFF slots is 0xFFFE.
    const qint64 lastSlot = 0xFFFF - 1;
    ASSERT_TRUE(f.resize(kEvtxHeaderBlockSize + (lastSlot + 1) * kEvtxChunkSize));
    // the second chunk in the very last slot
    ASSERT_TRUE(f.seek(kEvtxHeaderBlockSize + lastSlot * kEvtxChunkSize));
    // Chunk 1 of the small file is copied unchanged into the last slot.
    f.write(small.mid(kEvtxHeaderBlockSize + kEvtxChunkSize, kEvtxChunkSize));
    f.close();

    EvtxReader reader;
    ASSERT_EQ(reader.open(path), ERROR_SUCCESS);
    EXPECT_EQ(reader.chunkOrder(), (std::vector<int>{0, int(lastSlot)}));
    EvtxEventFields fields;
    quint64 n = 0;
    while (reader.next(&fields, nullptr) == ERROR_SUCCESS)
        ++n;
    EXPECT_EQ(n, 200u);
    // The unwritten slots in between raise no problems.
    EXPECT_TRUE(reader.problems().empty());
}
