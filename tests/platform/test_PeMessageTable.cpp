/*
 * Tests a PE message table reader, a resource-only DLL writer and an event manifest reader against
 * outside references: DLLs that the MinGW message compiler builds, and Python's pefile reading the
 * DLLs that the writer makes. Helpers turn a table into a map of (language, id) to text and turn
 * such a map back into a writer spec, so each round trip ends in one map comparison. Other tests
 * change single bytes at known offsets of a written image to check how language zero is resolved,
 * how ANSI code pages decode, what the writer refuses, and which error code and reason each kind
 * of damage gives. The tools are run through runTool and requireTool, and the temporary files go
 * into a QTemporaryDir.
 */
#include "platform/PeMessageTable.h"

#include "PeerTools.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <functional>
#include <map>

using namespace quorvex::platform;
using quorvex::test::requireTool;
using quorvex::test::runTool;

namespace {

// (language, id) -> text
using Texts = std::map<std::pair<std::uint16_t, std::uint32_t>, QString>;

// Walks every language the table reports and every message in it; a text seen twice under one key
// would keep only the last one, but a valid table gives each key once.
Texts textsOf(const PeMessageTable &table)
{
    Texts texts;
    for (std::uint16_t lang : table.languages()) {
        for (const PeMessage &m : table.messages(lang))
            texts[{lang, m.id}] = m.text;
    }
    return texts;
}

// Relies on std::map ordering its keys by (language, id): the entries of one language come in a
// row, so a new PeMessageLanguage starts only when the language changes. For kMcTexts that gives
// 0x407 first, then 0x409, each with five messages in ascending id order.
PeMessageDllSpec specOf(const Texts &texts, PeMachine machine, MessageEncoding encoding)
{
    PeMessageDllSpec spec;
    spec.machine = machine;
    spec.encoding = encoding;
    for (const auto &[key, text] : texts) {
        if (spec.languages.empty() || spec.languages.back().langId != key.first)
            spec.languages.push_back({key.first, {}});
        spec.languages.back().messages.push_back({key.second, text});
    }
    return spec;
}

// Uses EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
// value, so a failed build is reported with its reason and an empty or partial image is returned
// to the caller.
QByteArray build(const PeMessageDllSpec &spec)
{
    QByteArray image;
    QString reason;
    EXPECT_EQ(buildMessageDll(spec, image, &reason), ERROR_SUCCESS) << reason.toStdString();
    return image;
}

// Succeeds only if the file opens and every byte is written; a short write counts as failure.
bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Gives an empty array when the file cannot be opened, so a comparison against it fails instead of
// crashing.
QByteArray readBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The .mc source as the message compiler reads it: Windows-1252 with CR LF line ends.
QByteArray cp1252Crlf(const QString &text)
{
    QByteArray out;
    // Works on a copy, so the caller's text keeps its LF line ends.
    const QString crlf = QString(text).replace(QLatin1String("\n"), QLatin1String("\r\n"));
    for (QChar c : crlf) {
        // The two characters outside Latin-1 that kMcSource uses, the euro sign and the en dash,
        // get their Windows-1252 bytes. Every other character below 0x100 keeps its own value,
        // which is the same in Windows-1252 outside 0x80-0x9F (for example ü and ä). Anything else
        // becomes '?'.
        if (c == QChar(0x20AC))
            out.append('\x80');
        else if (c == QChar(0x2013))
            out.append('\x96');
        else
            out.append(char(c.unicode() < 0x100 ? c.unicode() : '?'));
    }
    return out;
}

// The ids in kMcTexts follow from this source: an empty MessageId continues after 10 with 11, and
// severity and facility are added to the high bits. For example, Informational (1) shifted left by
// 30 plus facility System (0) plus 100 gives 0x40000064, and Error (3) shifted left by 30 plus
// facility App (0x100) shifted left by 16 plus 101 gives 0xC1000065.
const char *const kMcSource = R"(MessageIdTypedef=DWORD
SeverityNames=(Success=0x0:STATUS_SEVERITY_SUCCESS
               Informational=0x1:STATUS_SEVERITY_INFORMATIONAL
               Warning=0x2:STATUS_SEVERITY_WARNING
               Error=0x3:STATUS_SEVERITY_ERROR)
FacilityNames=(System=0x0:FACILITY_SYSTEM
               App=0x100:FACILITY_APP)
LanguageNames=(English=0x409:MSG00409)
LanguageNames=(German=0x407:MSG00407)

MessageId=1
SymbolicName=CAT_ONE
Language=English
Category One
.
Language=German
Kategorie Eins
.

MessageId=10
SymbolicName=MSG_TEN
Language=English
Ten %1
.
Language=German
Zehn %1 für € %2
.

MessageId=
SymbolicName=MSG_ELEVEN
Language=English
Eleven %1 %2
.
Language=German
Elf %1 %2
.

MessageId=100
Severity=Informational
Facility=System
SymbolicName=MSG_STARTED
Language=English
Service %1 started with %2!d! workers.%n
Second line; literal percent: %%; a dot %.
.
Language=German
Dienst %1 gestartet (Datenträger %2).
.

MessageId=101
Severity=Error
Facility=App
SymbolicName=MSG_FAILED
Language=English
Failure in %1 (code %2!08X!).%0
.
Language=German
Fehler in %1 – %2.%0
.
)";

// What the message compiler stores for kMcSource: each message ends with the CR LF of its last line.
const Texts kMcTexts = {
    {{0x409, 1}, QStringLiteral("Category One\r\n")},
    {{0x409, 10}, QStringLiteral("Ten %1\r\n")},
    {{0x409, 11}, QStringLiteral("Eleven %1 %2\r\n")},
    {{0x409, 0x40000064},
     QStringLiteral(
         "Service %1 started with %2!d! workers.%n\r\nSecond line; literal percent: %%; a dot %.\r\n")},
    {{0x409, 0xC1000065}, QStringLiteral("Failure in %1 (code %2!08X!).%0\r\n")},
    {{0x407, 1}, QStringLiteral("Kategorie Eins\r\n")},
    {{0x407, 10}, QStringLiteral("Zehn %1 für € %2\r\n")},
    {{0x407, 11}, QStringLiteral("Elf %1 %2\r\n")},
    {{0x407, 0x40000064}, QStringLiteral("Dienst %1 gestartet (Datenträger %2).\r\n")},
    {{0x407, 0xC1000065}, QStringLiteral("Fehler in %1 – %2.%0\r\n")},
};

// One toolchain to build with: a label that names both the build subdirectory and the trace, the
// target triple used as the prefix of each tool name, and the windmc flag that picks UTF-16 (-U)
// or ANSI (-A) message data.
struct MingwBuild
{
    const char *name;
    const char *prefix;
    const char *windmcFlag;
};

// Builds kMcSource into a DLL with the MinGW tools: windmc, windres, gcc -shared.
QString buildWithMingw(const QString &dir, const MingwBuild &how)
{
    const QString prefix = QString::fromLatin1(how.prefix);
    const QString windmc = requireTool(prefix + QLatin1String("-windmc"), "mingw-w64");
    const QString windres = requireTool(prefix + QLatin1String("-windres"), "mingw-w64");
    const QString gcc = requireTool(prefix + QLatin1String("-gcc"), "mingw-w64");
    QDir().mkpath(dir);
    const QString mc = dir + QLatin1String("/msgs.mc");
    const QString dummy = dir + QLatin1String("/dummy.c");
    const QString dll = dir + QLatin1String("/msgs.dll");
    // The source is written through cp1252Crlf so that windmc reads the € and – in the German
    // texts as the same bytes that its stored texts are compared against.
    EXPECT_TRUE(writeBytes(mc, cp1252Crlf(QString::fromUtf8(kMcSource))));
    EXPECT_TRUE(writeBytes(dummy, "int msgdll_dummy(void) { return 0; }\n"));
    // The steps must run in this order. windmc writes msgs.rc, the header and one MSG<lang>.bin
    // per language into dir. windres compiles msgs.rc, which includes those .bin files from dir,
    // into a COFF object. gcc links that object and a small C file into a stripped DLL.
    const QStringList steps[] = {
        {windmc, QString::fromLatin1(how.windmcFlag), QStringLiteral("-r"), dir, QStringLiteral("-h"), dir,
         mc},
        {windres, QStringLiteral("-I"), dir, QStringLiteral("-i"), dir + QLatin1String("/msgs.rc"),
         QStringLiteral("-o"), dir + QLatin1String("/msgs_res.o"), QStringLiteral("-O"),
         QStringLiteral("coff")},
        {gcc, QStringLiteral("-shared"), QStringLiteral("-s"), QStringLiteral("-o"), dll, dummy,
         dir + QLatin1String("/msgs_res.o")},
    };
    // A failing step is reported with its full command line and stderr, but the loop goes on, so
    // the later steps and the load still run and report their own failures.
    for (const QStringList &step : steps) {
        const auto r = runTool(step.first(), step.mid(1));
        EXPECT_EQ(r.exitCode, 0) << step.join(QLatin1Char(' ')).toStdString() << "\n" << r.err.toStdString();
    }
    return dll;
}

// The MESSAGE_RESOURCE_DATA our writer put into an image for each language (the tree's data
// entries follow the root, type and name directories at the start of .rsrc).
std::map<std::uint16_t, QByteArray> messageDataOf(const QByteArray &image, int languageCount)
{
    std::map<std::uint16_t, QByteArray> data;
    const int nameDir = 0x200 + 0x30;
    for (int i = 0; i < languageCount; ++i) {
        const auto lang = qFromLittleEndian<std::uint32_t>(image.constData() + nameDir + 16 + 8 * i);
        const auto entry = qFromLittleEndian<std::uint32_t>(image.constData() + nameDir + 20 + 8 * i);
        const auto rva = qFromLittleEndian<std::uint32_t>(image.constData() + 0x200 + entry);
        const auto size = qFromLittleEndian<std::uint32_t>(image.constData() + 0x200 + entry + 4);
        data[std::uint16_t(lang)] = image.mid(rva - 0x1000 + 0x200, size);
    }
    return data;
}

} // namespace

// The message compiler's DLLs are the reference: our reader must give exactly its texts, and our
// writer must lay the message data out byte for byte as it does.
TEST(PeMessageTable, ReadsTheTextsTheMessageCompilerStoredAndWritesTheSameData)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const struct
    {
        MingwBuild how;
        PeMachine machine;
        MessageEncoding encoding;
    } builds[] = {
        {{"u64", "x86_64-w64-mingw32", "-U"}, PeMachine::Amd64, MessageEncoding::Utf16},
        {{"a32", "i686-w64-mingw32", "-A"}, PeMachine::I386, MessageEncoding::Ansi},
    };
    for (const auto &b : builds) {
        SCOPED_TRACE(b.how.name);
        const QString dir = tmp.filePath(QString::fromLatin1(b.how.name));
        // The loaded table must match the compiler's texts exactly, including the CR LF that ends
        // each message.
        const PeMessageTable table = PeMessageTable::load(buildWithMingw(dir, b.how));
        ASSERT_TRUE(table.isValid()) << table.errorReason().toStdString();
        // Languages come back in ascending order, 0x407 before 0x409, even though the source lists
        // English first.
        EXPECT_EQ(table.languages(), (QList<std::uint16_t>{0x407, 0x409}));
        EXPECT_EQ(textsOf(table), kMcTexts);
        // windmc groups consecutive ids: {1}, {10, 11}, {0x40000064}, {0xC1000065}.
        ASSERT_EQ(table.blocks(0x409).size(), 4);
        EXPECT_EQ(table.blocks(0x409)[1].lowId, 10u);
        EXPECT_EQ(table.blocks(0x409)[1].highId, 11u);

        QString text;
        EXPECT_EQ(table.lookup(0x40000064, 0x407, text), ERROR_SUCCESS);
        EXPECT_EQ(text, kMcTexts.at({0x407, 0x40000064}));
        // Language 0 resolves to 0x409 here because there is no neutral (0x000) language in this
        // DLL.
        EXPECT_EQ(table.lookup(0xC1000065, 0, text), ERROR_SUCCESS); // 0: English (US), no neutral here
        EXPECT_EQ(text, kMcTexts.at({0x409, 0xC1000065}));
        // Each missing id sits next to a real one: 2 and 12 fall around the {10, 11} block, 0x64
        // is the 100 of MSG_STARTED without its severity bits, and the last ones are neighbours of
        // the two high ids or the highest id possible. Both an explicit language and language 0
        // must report the id as not found.
        for (std::uint32_t missing : {0u, 2u, 12u, 0x64u, 0x40000065u, 0xC1000064u, 0xFFFFFFFFu}) {
            EXPECT_EQ(table.lookup(missing, 0x409, text), ERROR_MR_MID_NOT_FOUND) << missing;
            EXPECT_EQ(table.lookup(missing, 0, text), ERROR_MR_MID_NOT_FOUND) << missing;
        }
        // 0x009 (English with no sublanguage) is not matched to 0x409, and 0x40C is simply absent;
        // both fail with a language error rather than an id error.
        EXPECT_EQ(table.lookup(1, 0x40C, text), ERROR_RESOURCE_LANG_NOT_FOUND);
        EXPECT_EQ(table.lookup(1, 0x009, text), ERROR_RESOURCE_LANG_NOT_FOUND);

        // Our writer builds a DLL from the very texts windmc stored, and the message data of each
        // language must equal windmc's .bin byte for byte, for both the UTF-16 and the ANSI build.
        const QByteArray ours = build(specOf(kMcTexts, b.machine, b.encoding));
        const auto data = messageDataOf(ours, 2);
        EXPECT_EQ(data.at(0x409), readBytes(dir + QLatin1String("/MSG00409.bin")));
        EXPECT_EQ(data.at(0x407), readBytes(dir + QLatin1String("/MSG00407.bin")));
    }
}

// Every DLL we write is read by pefile (with a message table walk of its own in Python) as the
// same table, and by our reader identically.
TEST(PeMessageTable, WrittenDllsReadTheSameInPefileAndInOurReader)
{
    // Covers an empty text (id 7), a text without CR LF's effect on the end of another, high-bit
    // ids and the largest id 0xFFFFFFFF, and characters that exist in Windows-1252 but outside
    // Latin-1, such as “ ” – € and Ÿ.
    const Texts ansiTexts = {
        {{0x409, 1}, QStringLiteral("One\r\n")},
        {{0x409, 2}, QStringLiteral("Two %1%n\r\n")},
        {{0x409, 3}, QStringLiteral("Three: ä ö ü ß € – “quoted” Ÿ\r\n")},
        {{0x409, 7}, QString()},
        {{0x409, 0x40000064}, QStringLiteral("Info %1 %2!d!\r\n")},
        {{0x409, 0x80000066}, QStringLiteral("Warning %1.%0\r\n")},
        {{0x409, 0xC1000065}, QStringLiteral("Error\r\nsecond line\r\n")},
        {{0x407, 2}, QStringLiteral("Zwei %1 Datenträger\r\n")},
        {{0x407, 3}, QStringLiteral("Drei\r\n")},
        {{0x407, 0xFFFFFFFF}, QStringLiteral("Letzte\r\n")},
    };
    // The Unicode set adds characters that Windows-1252 cannot hold, including 𝄞, which takes a
    // surrogate pair in UTF-16, and a 303-character text without a line end.
    Texts unicodeTexts = ansiTexts;
    unicodeTexts[{0x407, 4}] = QStringLiteral("Ωmega ✓ 𝄞 日本語\r\n");
    unicodeTexts[{0x409, 0x10}] = QString(300, QLatin1Char('x')) + QStringLiteral("abc");

    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    struct Case
    {
        PeMachine machine;
        MessageEncoding encoding;
        const Texts *texts;
    };
    const Case cases[] = {
        {PeMachine::I386, MessageEncoding::Ansi, &ansiTexts},
        {PeMachine::Amd64, MessageEncoding::Ansi, &ansiTexts},
        {PeMachine::I386, MessageEncoding::Utf16, &unicodeTexts},
        {PeMachine::Amd64, MessageEncoding::Utf16, &unicodeTexts},
        {PeMachine::I386, MessageEncoding::Utf8, &unicodeTexts},
        {PeMachine::Amd64, MessageEncoding::Utf8, &unicodeTexts},
    };
    QStringList paths;
    for (const Case &c : cases) {
        // The files are named m0, m1 and so on in the order of cases, so the i-th JSON result from
        // the script belongs to cases[i].
        const QString path = tmp.filePath(QStringLiteral("m%1.dll").arg(paths.size()));
        QString reason;
        ASSERT_EQ(writeMessageDll(path, specOf(*c.texts, c.machine, c.encoding), &reason), ERROR_SUCCESS)
            << reason.toStdString();
        paths.append(path);
    }

    // The script reads only resources of type 11 (the message table type). It walks each block's
    // ids from low to high, advances by each entry's length, decodes by the flags (1 UTF-16, 2
    // UTF-8, else the data entry's code page, or 1252 when that is 0) and cuts each text at its
    // first NUL so that padding is dropped.
    const char *script = R"(
import json, struct, sys, pefile
out = []
for path in sys.argv[1:]:
    pe = pefile.PE(path)
    rows = []
    for t in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if t.id != 11:
            continue
        for n in t.directory.entries:
            for l in n.directory.entries:
                de = l.data.struct
                blob = pe.get_data(de.OffsetToData, de.Size)
                count = struct.unpack_from('<I', blob, 0)[0]
                for b in range(count):
                    low, high, off = struct.unpack_from('<III', blob, 4 + 12 * b)
                    for mid in range(low, high + 1):
                        length, flags = struct.unpack_from('<HH', blob, off)
                        raw = blob[off + 4:off + length]
                        codec = {1: 'utf-16-le', 2: 'utf-8'}.get(flags, 'cp%d' % (de.CodePage or 1252))
                        rows.append([l.id, mid, flags, raw.decode(codec).split('\0')[0]])
                        off += length
    out.append({'rows': rows, 'machine': pe.FILE_HEADER.Machine, 'magic': pe.OPTIONAL_HEADER.Magic,
                'dll': pe.is_dll(), 'checksum': pe.verify_checksum(), 'warnings': pe.get_warnings()})
print(json.dumps(out))
)";
    const auto r = runTool(quorvex::test::debianPython(),
                           QStringList{QStringLiteral("-c"), QString::fromUtf8(script)} + paths);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QJsonArray results = QJsonDocument::fromJson(r.out).array();
    // One result per DLL; a missing or unparsable output fails here, before results[i] is indexed.
    ASSERT_EQ(results.size(), paths.size());

    for (int i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i].toStdString());
        const Case &c = cases[i];
        const QJsonObject result = results[i].toObject();
        // 0x14C and 0x8664 are the PE machine values for x86 and x64; 0x10B and 0x20B are the PE32
        // and PE32+ optional header magics.
        EXPECT_EQ(result[QLatin1String("machine")].toInt(), c.machine == PeMachine::I386 ? 0x14C : 0x8664);
        EXPECT_EQ(result[QLatin1String("magic")].toInt(), c.machine == PeMachine::I386 ? 0x10B : 0x20B);
        EXPECT_TRUE(result[QLatin1String("dll")].toBool());
        // pefile recomputes the checksum, so the writer must fill CheckSum with the correct value
        // and not leave it 0.
        EXPECT_TRUE(result[QLatin1String("checksum")].toBool());
        // pefile's heuristics flag a small file of mostly zeros and an image without an entry
        // point; a resource-only DLL is both (AddressOfEntryPoint 0, as link /NOENTRY makes it).
        for (const QJsonValue &w : result[QLatin1String("warnings")].toArray()) {
            const QString warning = w.toString();
            EXPECT_TRUE(warning.startsWith(QLatin1String("Byte 0x")) ||
                        warning.contains(QLatin1String("AddressOfEntryPoint")))
                << warning.toStdString();
        }
        Texts seen;
        for (const QJsonValue &row : result[QLatin1String("rows")].toArray()) {
            const QJsonArray a = row.toArray();
            // The flags pefile reads from each entry must equal the numeric value of the
            // MessageEncoding that was asked for.
            EXPECT_EQ(a[2].toInt(), int(c.encoding));
            // The id is read as a double because ids above 0x7FFFFFFF, such as 0xC1000065, do not
            // fit an int.
            seen[{std::uint16_t(a[0].toInt()), std::uint32_t(a[1].toDouble())}] = a[3].toString();
        }
        EXPECT_EQ(seen, *c.texts);

        const PeMessageTable table = PeMessageTable::load(paths[i]);
        ASSERT_TRUE(table.isValid()) << table.errorReason().toStdString();
        EXPECT_EQ(textsOf(table), *c.texts);
    }
}

// The WEVT_TEMPLATE resource of a manifest provider: written as a named resource type that
// pefile finds byte for byte, read back beside the message table, its events found by id and
// version; damage to it is reported on its own and leaves the message table readable.
TEST(PeMessageTable, TheEventManifestIsANamedResourceReadBesideTheMessageTable)
{
    const QUuid guid(QStringLiteral("{8A1F2C3D-4B5E-4F60-9A7B-1C2D3E4F5A6B}"));
    const QUuid other(QStringLiteral("{00000000-1111-2222-3333-444455556666}"));
    // The first provider has event 100 in versions 0 and 1 and event 101; the second has no
    // message and no events, so it has to survive an empty event list.
    const std::vector<WevtProvider> providers = {
        {guid,
         0x90000001,
         {{100, 0, 16, 4, 0, 1, 0x8000000000000001ull, 0xB0000064},
          {100, 1, 16, 4, 0, 1, 0x8000000000000001ull, 0xB0010064},
          {101, 0, 16, 2, 0, 2, 0x8000000000000002ull, kWevtNoMessage}}},
        {other, kWevtNoMessage, {}},
    };
    PeMessageDllSpec spec;
    spec.languages.push_back({LangIdEnglishUs, {{0xB0000064, QStringLiteral("Started %1.\r\n")}}});
    // The manifest bytes are built separately and carried in the spec; the writer stores them as a
    // named resource beside the message table.
    spec.manifest = buildWevtManifest(providers);

    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString path = tmp.filePath(QStringLiteral("provider.dll"));
    QString reason;
    ASSERT_EQ(writeMessageDll(path, spec, &reason), ERROR_SUCCESS) << reason.toStdString();

    // The script looks for the type by its name rather than by a number and prints the data of its
    // first name and first language as hex, so the bytes can be compared exactly.
    const char *script = R"(
import sys, pefile
pe = pefile.PE(sys.argv[1])
for t in pe.DIRECTORY_ENTRY_RESOURCE.entries:
    if t.name is not None and str(t.name) == 'WEVT_TEMPLATE':
        de = t.directory.entries[0].directory.entries[0].data.struct
        sys.stdout.write(pe.get_data(de.OffsetToData, de.Size).hex())
)";
    const auto r =
        runTool(quorvex::test::debianPython(), {QStringLiteral("-c"), QString::fromUtf8(script), path});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(QByteArray::fromHex(r.out.trimmed()), spec.manifest);

    const PeMessageTable table = PeMessageTable::load(path);
    ASSERT_TRUE(table.isValid()) << table.errorReason().toStdString();
    ASSERT_EQ(table.manifestError(), ERROR_SUCCESS) << table.manifestReason().toStdString();
    EXPECT_EQ(table.manifestProviders(), providers);
    // Without a version the lookup gives the highest version of event 100, which is version 1 with
    // 0xB0010064; with version 0 it gives the older event.
    const WevtEvent *latest = findWevtEvent(table.manifestProviders(), guid, 100);
    ASSERT_NE(latest, nullptr);
    EXPECT_EQ(latest->messageId, 0xB0010064u);
    ASSERT_NE(findWevtEvent(table.manifestProviders(), guid, 100, 0), nullptr);
    EXPECT_EQ(findWevtEvent(table.manifestProviders(), guid, 100, 0)->messageId, 0xB0000064u);
    // Absent event ids and events asked for under another provider both give nullptr.
    EXPECT_EQ(findWevtEvent(table.manifestProviders(), guid, 102), nullptr);
    EXPECT_EQ(findWevtEvent(table.manifestProviders(), other, 100), nullptr);

    PeMessageDllSpec plain = spec;
    plain.manifest.clear();
    QByteArray image;
    ASSERT_EQ(buildMessageDll(plain, image), ERROR_SUCCESS);
    // A DLL without the manifest resource reports the missing type as the manifest's error only;
    // the message table is read as usual.
    EXPECT_EQ(PeMessageTable::fromImage(image).manifestError(), ERROR_RESOURCE_TYPE_NOT_FOUND);

    // Each cut or lying count inside the resource: an error naming the damage, the table intact.
    const QByteArray good = spec.manifest;
    // Overwrites one little-endian 32-bit value in a copy of the good manifest, so each damaged
    // case differs from it in exactly four bytes.
    auto with32 = [&](int offset, std::uint32_t value) {
        QByteArray b = good;
        qToLittleEndian(value, b.data() + offset);
        return b;
    };
    // The cut cases end the data inside the header, the provider list and the events; the count
    // and offset cases make a value point past the data or claim far more items than it holds. The
    // labels name which field each offset changes.
    const std::pair<const char *, QByteArray> damaged[] = {
        {"cut in the header", good.left(10)},
        {"cut in the provider list", good.left(30)},
        {"cut in the events", good.left(good.size() - 20)},
        {"provider count lies", with32(12, 0x10000000)},
        {"provider offset outside", with32(16 + 16, 0xFFFFFFF0)},
        {"element count lies", with32(56 + 12, 0x40000000)},
        {"event count lies", with32(56 + 28 + 8, 0x7FFFFFFF)},
        {"wrong signature", QByteArray("XRIM") + good.mid(4)},
    };
    for (const auto &[what, bytes] : damaged) {
        SCOPED_TRACE(what);
        PeMessageDllSpec bad = spec;
        bad.manifest = bytes;
        // The writer stores the manifest bytes as given, so damaged manifests still build; only
        // reading them fails.
        ASSERT_EQ(buildMessageDll(bad, image), ERROR_SUCCESS);
        const PeMessageTable t = PeMessageTable::fromImage(image);
        EXPECT_TRUE(t.isValid());
        EXPECT_EQ(t.manifestError(), ERROR_BAD_EXE_FORMAT);
        EXPECT_FALSE(t.manifestReason().isEmpty());
        QString text;
        // The message table stays usable whatever the manifest damage: the lookup through language
        // 0 still finds the one English message.
        EXPECT_EQ(t.lookup(0xB0000064, 0, text), ERROR_SUCCESS);
    }
}

// Each language's message 5 holds that language's number as text, so the text shows which language
// was picked: with 0x000 present "0" is chosen, without it 0x409 gives "1033", and with neither,
// 0x407 is taken because the languages are kept in ascending order.
TEST(PeMessageTable, LanguageZeroPrefersNeutralThenEnglishThenTheFirstPresent)
{
    const struct
    {
        QList<std::uint16_t> present;
        std::uint16_t chosen;
    } cases[] = {
        {{0x407, 0x409, 0x000}, 0x000},
        {{0x407, 0x409, 0x40C}, 0x409},
        {{0x40C, 0x407}, 0x407},
    };
    for (const auto &c : cases) {
        PeMessageDllSpec spec;
        for (std::uint16_t lang : c.present)
            spec.languages.push_back({lang, {{5, QString::number(lang)}}});
        const PeMessageTable table = PeMessageTable::fromImage(build(spec));
        // Starts from a value that is not a valid choice, so a resolveLanguage that returns
        // success without writing its result fails the check.
        std::uint16_t resolved = 0xFFFF;
        EXPECT_EQ(table.resolveLanguage(0, resolved), ERROR_SUCCESS);
        EXPECT_EQ(resolved, c.chosen);
        QString text;
        EXPECT_EQ(table.lookup(5, 0, text), ERROR_SUCCESS);
        EXPECT_EQ(text, QString::number(c.chosen));
        // An explicit language is taken as asked, never replaced by another.
        EXPECT_EQ(table.lookup(5, 0x809, text), ERROR_RESOURCE_LANG_NOT_FOUND);
    }
}

// The event reader looks up a message for every record: a caller that keeps its QString gets
// the text decoded into the same buffer, without an allocation per record.
TEST(PeMessageTable, LookupReusesTheCallersString)
{
    // Both the UTF-16 and the ANSI decoding paths must write into the existing buffer.
    for (const MessageEncoding encoding : {MessageEncoding::Utf16, MessageEncoding::Ansi}) {
        PeMessageDllSpec spec;
        spec.encoding = encoding;
        spec.languages.push_back(
            {0x409,
             {{1, QStringLiteral("The first, longer message\r\n")}, {2, QStringLiteral("Second\r\n")}}});
        const PeMessageTable table = PeMessageTable::fromImage(build(spec));
        QString text;
        // The longer text is decoded first, so the string's buffer is large enough for every later
        // text in this test.
        ASSERT_EQ(table.lookup(1, 0x409, text), ERROR_SUCCESS);
        const QChar *buffer = text.constData();
        // The shorter text must fit into the same storage; a new allocation would change
        // constData().
        ASSERT_EQ(table.lookup(2, 0x409, text), ERROR_SUCCESS);
        EXPECT_EQ(text, QStringLiteral("Second\r\n"));
        EXPECT_EQ(text.constData(), buffer) << int(encoding);
        // Going back to the longer text must again reuse the buffer, since its capacity already
        // came from that text.
        ASSERT_EQ(table.lookup(1, 0x409, text), ERROR_SUCCESS);
        EXPECT_EQ(text, QStringLiteral("The first, longer message\r\n"));
        EXPECT_EQ(text.constData(), buffer) << int(encoding);
    }
}

TEST(PeMessageTable, AnsiTextsFollowTheCodePageOfTheirResource)
{
    // Windows-1252 at 0x80-0x9F; its five unassigned bytes are the C1 controls Windows maps them to.
    const QString cp1252High = QStringLiteral("€\u0081‚ƒ„…†‡ˆ‰Š‹Œ\u008DŽ\u008F\u0090‘’“”•–—˜™š›œ\u009DžŸ");
    QByteArray highBytes;
    QString latin1High;
    // highBytes holds the raw bytes 0x80 to 0x9F, and latin1High holds the same values read as
    // Latin-1 code points, which is what code page 28591 gives.
    for (int b = 0x80; b < 0xA0; ++b) {
        highBytes.append(char(b));
        latin1High.append(QChar(char16_t(b)));
    }
    PeMessageDllSpec spec;
    spec.encoding = MessageEncoding::Ansi;
    // Message 2 cannot be stored in Windows-1252; message 3 is made of the Windows-1252 bytes C3
    // A4, which UTF-8 reads as ä.
    spec.languages.push_back({0x409, {{1, cp1252High}, {2, QStringLiteral("Ω")}, {3, QStringLiteral("Ã¤")}}});
    const QByteArray image = build(spec);
    // The writer must store the 32 high characters as the contiguous bytes 0x80-0x9F, so later
    // code page changes decode exactly those bytes.
    EXPECT_TRUE(image.contains(highBytes));

    // The data entry's code page (at 0x250 in a one-language image) picks the decoding.
    const struct
    {
        std::uint32_t codePage;
        QString one, two, three;
    } cases[] = {
        {1252, cp1252High, QStringLiteral("?"), QStringLiteral("Ã¤")}, // '?': what Windows writes for Ω
        {0, cp1252High, QStringLiteral("?"), QStringLiteral("Ã¤")},
        {28591, latin1High, QStringLiteral("?"), QStringLiteral("Ã¤")},
        {65001, QString(32, QChar::ReplacementCharacter), QStringLiteral("?"), QStringLiteral("ä")},
    };
    // Only the code page field is changed in each copy. Code page 0 decodes like 1252, and under
    // 65001 each byte from 0x80 to 0x9F is a lone UTF-8 continuation byte, so it becomes one
    // replacement character.
    for (const auto &c : cases) {
        QByteArray bytes = image;
        qToLittleEndian(c.codePage, bytes.data() + 0x250);
        const PeMessageTable table = PeMessageTable::fromImage(bytes);
        QString text;
        EXPECT_EQ(table.lookup(1, 0x409, text), ERROR_SUCCESS);
        EXPECT_EQ(text, c.one) << c.codePage;
        EXPECT_EQ(table.lookup(2, 0x409, text), ERROR_SUCCESS);
        EXPECT_EQ(text, c.two) << c.codePage;
        EXPECT_EQ(table.lookup(3, 0x409, text), ERROR_SUCCESS);
        EXPECT_EQ(text, c.three) << c.codePage;
    }
}

TEST(PeMessageTable, WriterRefusesWhatCannotBeStored)
{
    // Builds a PeMessageLanguage from an id and its messages, to keep the case table short.
    const auto lang = [](std::uint16_t id, std::vector<PeMessage> messages) {
        return PeMessageLanguage{id, std::move(messages)};
    };
    const struct
    {
        const char *what;
        std::vector<PeMessageLanguage> languages;
        MessageEncoding encoding;
    } cases[] = {
        {"no language", {}, MessageEncoding::Utf16},
        {"language twice",
         {lang(0x409, {{1, QStringLiteral("a")}}), lang(0x409, {})},
         MessageEncoding::Utf16},
        {"id twice",
         {lang(0x409, {{7, QStringLiteral("a")}, {7, QStringLiteral("b")}})},
         MessageEncoding::Utf16},
        {"NUL in a text",
         {lang(0x409, {{1, QStringLiteral("a") + QChar(0) + QStringLiteral("b")}})},
         MessageEncoding::Utf8},
        {"text too long", {lang(0x409, {{1, QString(32765, QLatin1Char('x'))}})}, MessageEncoding::Utf16},
    };
    // Each spec must be rejected with a reason. A text of 32,765 UTF-16 units needs 65,530 bytes
    // plus a 2-byte NUL and a 4-byte header, 65,536 in all, one more than the 16-bit entry length
    // can hold. A text with a NUL inside could not be read back whole, since a reader stops at the
    // first NUL.
    for (const auto &c : cases) {
        QByteArray image;
        QString reason;
        PeMessageDllSpec spec;
        spec.encoding = c.encoding;
        spec.languages = c.languages;
        EXPECT_EQ(buildMessageDll(spec, image, &reason), ERROR_INVALID_PARAMETER) << c.what;
        EXPECT_FALSE(reason.isEmpty()) << c.what;
    }
    // The longest text that fits: 65,532 bytes with header and NUL.
    PeMessageDllSpec longest;
    // 32,763 UTF-16 units are 65,526 bytes; adding the NUL and the header gives the 65,532 of the
    // comment above, which still fits. This relies on the default encoding being UTF-16.
    longest.languages.push_back(lang(0x409, {{1, QString(32763, QLatin1Char('x'))}}));
    QString text;
    EXPECT_EQ(PeMessageTable::fromImage(build(longest)).lookup(1, 0x409, text), ERROR_SUCCESS);
    EXPECT_EQ(text.size(), 32763);

    QString reason;
    // A directory that does not exist gives a path error from the file write, not a parameter
    // error.
    EXPECT_EQ(writeMessageDll(QStringLiteral("/nonexistent-dir/x.dll"), longest, &reason),
              ERROR_PATH_NOT_FOUND);
}

// Damaged images: the code Windows would give, with a reason, and never a crash or a hang.
TEST(PeMessageTable, DamagedImagesGiveTheirCodeAndAReason)
{
    // A PE32+ image from our writer: headers at 0, optional header at 0x98, resource data
    // directory at 0x118, section table at 0x188, resource tree at 0x200 (root entry 0x210, type
    // directory 0x218, name directory 0x230, data entries 0x250), message data of the first
    // language at 0x270.
    PeMessageDllSpec spec;
    // Ids 1, 2, 3 and 10 make two blocks in the first language, {1-3} and {10}, which the block
    // and overlap cases below depend on.
    spec.languages.push_back({0x407,
                              {{1, QStringLiteral("eins")},
                               {2, QStringLiteral("zwei")},
                               {3, QStringLiteral("drei")},
                               {10, QStringLiteral("zehn")}}});
    spec.languages.push_back({0x409, {{1, QStringLiteral("one")}}});
    const QByteArray good = build(spec);
    ASSERT_TRUE(PeMessageTable::fromImage(good).isValid());
    // The assumed layout is checked before it is used: RVA 0x1070 lies in a section at RVA 0x1000
    // whose data starts at file offset 0x200, which gives file offset 0x270 = data.
    ASSERT_EQ(qFromLittleEndian<std::uint32_t>(good.constData() + 0x250), 0x1070u); // first data entry's RVA
    const int data = 0x270;                                                         // NumberOfBlocks = 2
    // The first entry follows the count and two 12-byte block records (LowId, HighId,
    // OffsetToEntries): 0x270 + 4 + 24 = 0x28C.
    const int firstEntry = data + 4 + 2 * 12;

    const auto put32 = [](QByteArray &b, int at, std::uint32_t v) { qToLittleEndian(v, b.data() + at); };
    const auto put16 = [](QByteArray &b, int at, std::uint16_t v) { qToLittleEndian(v, b.data() + at); };
    // Offsets of the cases: e_lfanew at 0x3C, the PE signature at 0x80, NumberOfSections at 0x86,
    // NumberOfRvaAndSizes at 0x104 (set to 2, the resource directory at index 2 is no longer
    // covered), the type id and offset of the root entry at 0x210 and 0x214, the type entry's
    // offset at 0x22C, the language count of the name directory at 0x23E, and the language entry's
    // offset at 0x244. An offset with its high bit set points to a directory, so 0x80000000 and
    // 0x80000018 point to the root and to the type directory themselves.
    const struct
    {
        const char *what;
        std::function<void(QByteArray &)> damage;
        WinError code;
        const char *reason;
    } cases[] = {
        {"empty file", [](QByteArray &b) { b.clear(); }, ERROR_BAD_EXE_FORMAT, "shorter than a DOS header"},
        {"cut in the DOS header", [](QByteArray &b) { b.truncate(0x3E); }, ERROR_BAD_EXE_FORMAT,
         "DOS header"},
        {"cut in the PE header", [](QByteArray &b) { b.truncate(0x90); }, ERROR_BAD_EXE_FORMAT,
         "PE header offset"},
        {"cut in the optional header", [](QByteArray &b) { b.truncate(0x120); }, ERROR_BAD_EXE_FORMAT,
         "optional header"},
        {"cut in the section table", [](QByteArray &b) { b.truncate(0x1A0); }, ERROR_BAD_EXE_FORMAT,
         "section table runs past the end of the file"},
        {"cut in the resource tree", [](QByteArray &b) { b.truncate(0x220); }, ERROR_BAD_EXE_FORMAT,
         "past the end of the file"},
        {"cut in the message data", [](QByteArray &b) { b.truncate(firstEntry + 2); }, ERROR_BAD_EXE_FORMAT,
         "past the end of the file"},
        {"no MZ", [](QByteArray &b) { b[0] = 'Z'; }, ERROR_BAD_EXE_FORMAT, "MZ"},
        {"e_lfanew past the end", [&](QByteArray &b) { put32(b, 0x3C, 0x7FFFFFF0); }, ERROR_BAD_EXE_FORMAT,
         "PE header offset"},
        {"bad PE signature", [](QByteArray &b) { b[0x81] = 'X'; }, ERROR_BAD_EXE_FORMAT, "PE signature"},
        {"unknown optional header", [&](QByteArray &b) { put16(b, 0x98, 0x107); }, ERROR_BAD_EXE_FORMAT,
         "magic"},
        {"section table past the end", [&](QByteArray &b) { put16(b, 0x86, 0xFFFF); }, ERROR_BAD_EXE_FORMAT,
         "section table runs past the end of the file"},
        {"no resource directory", [&](QByteArray &b) { put32(b, 0x118, 0); }, ERROR_RESOURCE_DATA_NOT_FOUND,
         "no resource directory"},
        {"too few data directories", [&](QByteArray &b) { put32(b, 0x104, 2); },
         ERROR_RESOURCE_DATA_NOT_FOUND, "no resource directory"},
        {"resource RVA outside every section", [&](QByteArray &b) { put32(b, 0x118, 0x50000); },
         ERROR_BAD_EXE_FORMAT, "outside every section"},
        {"no message table", [&](QByteArray &b) { put32(b, 0x210, 6); }, ERROR_RESOURCE_TYPE_NOT_FOUND,
         "no message table"},
        {"root points to itself", [&](QByteArray &b) { put32(b, 0x214, 0x80000000); }, ERROR_BAD_EXE_FORMAT,
         "points back"},
        {"type directory points to itself", [&](QByteArray &b) { put32(b, 0x22C, 0x80000018); },
         ERROR_BAD_EXE_FORMAT, "points back"},
        {"directory entries past the section", [&](QByteArray &b) { put16(b, 0x23E, 0xFFFF); },
         ERROR_BAD_EXE_FORMAT, "run past the end"},
        {"name entry is data", [&](QByteArray &b) { put32(b, 0x22C, 0x30); }, ERROR_BAD_EXE_FORMAT,
         "is data where a directory belongs"},
        {"language entry is a directory", [&](QByteArray &b) { put32(b, 0x244, 0x80000030); },
         ERROR_BAD_EXE_FORMAT, "is a directory"},
        {"no languages", [&](QByteArray &b) { put16(b, 0x23E, 0); }, ERROR_RESOURCE_LANG_NOT_FOUND,
         "no languages"},
        {"data RVA outside every section", [&](QByteArray &b) { put32(b, 0x250, 0x9000); },
         ERROR_BAD_EXE_FORMAT, "outside every section"},
        {"data size past the section", [&](QByteArray &b) { put32(b, 0x254, 0x10000); }, ERROR_BAD_EXE_FORMAT,
         "runs past the data of its section"},
        {"block table past the end", [&](QByteArray &b) { put32(b, data, 0x40000000); }, ERROR_BAD_EXE_FORMAT,
         "block table"},
        {"block with HighId < LowId", [&](QByteArray &b) { put32(b, data + 8, 0); }, ERROR_BAD_EXE_FORMAT,
         "ends (0x00000000) before it begins (0x00000001)"},
        {"block claims every id", [&](QByteArray &b) { put32(b, data + 8, 0xFFFFFFFF); },
         ERROR_BAD_EXE_FORMAT, "claim more messages"},
        {"blocks overlap",
         [&](QByteArray &b) {
             // The second block becomes {3-3}, which overlaps the first block {1-3} at id 3.
             put32(b, data + 16, 3);
             put32(b, data + 20, 3);
         },
         ERROR_BAD_EXE_FORMAT, "overlap"},
        {"entry length 0", [&](QByteArray &b) { put16(b, firstEntry, 0); }, ERROR_BAD_EXE_FORMAT,
         "entry length 0"},
        {"entry past the end", [&](QByteArray &b) { put16(b, firstEntry, 0xFFFC); }, ERROR_BAD_EXE_FORMAT,
         "runs past its end"},
        {"entries past the end", [&](QByteArray &b) { put32(b, data + 12, 0x7FFFFFF0); },
         ERROR_BAD_EXE_FORMAT, "lies past its end"},
    };
    // Every case starts from a fresh copy of the good image, so each one checks exactly one kind
    // of damage.
    for (const auto &c : cases) {
        QByteArray bytes = good;
        c.damage(bytes);
        const PeMessageTable table = PeMessageTable::fromImage(bytes);
        EXPECT_EQ(table.error(), c.code) << c.what;
        EXPECT_TRUE(table.errorReason().contains(QLatin1String(c.reason)))
            << c.what << ": " << table.errorReason().toStdString();
        QString text;
        // A table that failed to load returns its load error for every lookup and reports no
        // languages.
        EXPECT_EQ(table.lookup(1, 0, text), c.code) << c.what;
        EXPECT_TRUE(table.languages().isEmpty()) << c.what;
    }

    // Blocks out of order are still found, as Windows scans them all.
    QByteArray swapped = good;
    // The two 12-byte block records are swapped, so {10} comes before {1-3}; both ids are still
    // found.
    const QByteArray first = swapped.mid(data + 4, 12);
    swapped.replace(data + 4, 12, swapped.mid(data + 16, 12));
    swapped.replace(data + 16, 12, first);
    QString text;
    EXPECT_EQ(PeMessageTable::fromImage(swapped).lookup(10, 0x407, text), ERROR_SUCCESS);
    EXPECT_EQ(text, QStringLiteral("zehn"));
    EXPECT_EQ(PeMessageTable::fromImage(swapped).lookup(2, 0x407, text), ERROR_SUCCESS);
    EXPECT_EQ(text, QStringLiteral("zwei"));

    // A text ends at its first NUL, whatever the entry's length says.
    QByteArray cut = good;
    // Changes the 'w' of "zwei" in its UTF-16 bytes to 0; the entry's length is left unchanged,
    // but the text stops at that NUL.
    cut[cut.indexOf(QByteArrayView("w\0e\0i\0", 6))] = 0;
    EXPECT_EQ(PeMessageTable::fromImage(cut).lookup(2, 0x407, text), ERROR_SUCCESS);
    EXPECT_EQ(text, QStringLiteral("z"));
}

TEST(PeMessageTable, LoadingAMissingFileGivesFileNotFound)
{
    // A path that cannot be opened gives a file error and reason, and every lookup on that table
    // returns the same error.
    const PeMessageTable table = PeMessageTable::load(QStringLiteral("/nonexistent-dir/none.dll"));
    EXPECT_EQ(table.error(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(table.errorReason().isEmpty());
    QString text;
    EXPECT_EQ(table.lookup(1, 0, text), ERROR_FILE_NOT_FOUND);
    // A default-constructed table holds no message table, and says so with the missing-type code.
    EXPECT_EQ(PeMessageTable().error(), ERROR_RESOURCE_TYPE_NOT_FOUND);
}
