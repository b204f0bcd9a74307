#include "platform/RegFile.h"

#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <vector>

using namespace quorvex::platform;

namespace {

QByteArray utf16File(const QString &text)
{
    QByteArray bytes("\xFF\xFE", 2);
    QByteArray body(text.size() * 2, Qt::Uninitialized);
    qToLittleEndian<char16_t>(text.utf16(), text.size(), body.data());
    return bytes + body;
}

QString textOf(const QByteArray &utf16WithBom)
{
    EXPECT_TRUE(utf16WithBom.startsWith("\xFF\xFE"));
    QString s(utf16WithBom.size() / 2 - 1, Qt::Uninitialized);
    qFromLittleEndian<char16_t>(utf16WithBom.constData() + 2, s.size(), s.data());
    return s;
}

QString hexOf(const QByteArray &data)
{
    return QString::fromLatin1(data.toHex(','));
}

// "Name=…" the way the table below writes expectations: "text" for a plain REG_SZ, dword:N for a
// 4-byte REG_DWORD, hex(type):bytes for everything else.
QString describe(const RegValue &v)
{
    const QString name = v.name.isEmpty() ? QStringLiteral("@") : v.name;
    if (v.type == REG_SZ && v.data.size() >= 2 && v.data.size() % 2 == 0 &&
        v.data.endsWith(QByteArray(2, '\0')) && regStringData(v.toString()) == v.data)
        return name + QStringLiteral("=\"") + v.toString() + u'"';
    if (v.type == REG_DWORD && v.data.size() == 4)
        return name + QStringLiteral("=dword:") + QString::number(*v.toDword(), 16);
    return name + QStringLiteral("=hex(%1):").arg(v.type, 0, 16) + hexOf(v.data);
}

// Every key below HKEY_CURRENT_USER, one line each: "T\sub: a="1", b=dword:2".
void dumpKey(const RegKey &key, const QString &path, QStringList &out)
{
    if (!path.isEmpty()) {
        QStringList values;
        for (int i = 0; i < key.valueCount(); ++i)
            values << describe(key.value(i));
        out << (values.isEmpty() ? path : path + QStringLiteral(": ") + values.join(QStringLiteral(", ")));
    }
    for (int i = 0; i < key.subkeyCount(); ++i)
        dumpKey(*key.subkey(i), path.isEmpty() ? key.subkey(i)->name() : path + u'\\' + key.subkey(i)->name(),
                out);
}

QString dump(const Registry &registry)
{
    QStringList out;
    dumpKey(*registry.root(RegRoot::CurrentUser), QString(), out);
    return out.join(u'\n');
}

std::vector<int> issueLines(const RegReadResult &r)
{
    std::vector<int> lines;
    for (const RegIssue &i : r.issues)
        lines.push_back(i.line);
    return lines;
}

#define V5 "Windows Registry Editor Version 5.00\n"

struct RuleCase
{
    const char *name;
    const char *file; // UTF-8
    const char *keys; // dump() after reading it into an empty registry
    std::vector<int> issues;
};

const RuleCase kRules[] = {
    {"ValuesAndBlanksAroundEquals",
     V5 R"([HKEY_CURRENT_USER\T]
@="default"
"Name" =	"text"
"Num"=dword:2a)",
     R"(T: @="default", Name="text", Num=dword:2a)",
     {}},
    {"HeaderAfterLeadingBlanks",
     " \tWindows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\T]\n",
     "T",
     {}},
    {"KeyLinesTakeBracketsLiterally",
     V5 R"([hkey_current_user\T\a"b/c;d]
[HKEY_CURRENT_USER\T\sp  ]
[HKEY_CURRENT_USER\T\x\]
[HKEY_CURRENT_USER\T\y] ; after the bracket
[HKEY_CURRENT_USER\T\z]]
[HKEY_CURRENT_USER\T\a\\b])",
     "T\nT\\a\"b/c;d\nT\\sp  \nT\\x\nT\\y\nT\\z]",
     {7}},
    {"SkippedKeyLinesTakeTheirValuesAlong",
     V5 R"([HKEY_CURRENT_USER\T]
"a"="1"
[ HKEY_CURRENT_USER\T\bad]
"b"="2"
[HKCU\T\short]
"c"="3"
[HKEY_CURRENT_USER\T\open
"d"="4"
[HKEY_CURRENT_USER\T]
"e"="5")",
     R"(T: a="1", e="5")",
     {4, 5, 6, 7, 8, 9}},
    {"KeyDeletion",
     V5 R"([HKEY_CURRENT_USER\T\gone\deep]
"v"="1"
[HKEY_CURRENT_USER\T\kept]
[-HKEY_CURRENT_USER\T\GONE]
"after"="x"
[-HKEY_CURRENT_USER\T\never\existed]
[- HKEY_CURRENT_USER\T\kept]
[-HKEY_CURRENT_USER])",
     "T\nT\\kept",
     {6, 8, 9}},
    {"ValueDeletion",
     V5 R"([HKEY_CURRENT_USER\T]
@="d"
"a"="1"
"b"="2"
"A"=-
@ = -
"b"=- junk
"never"=-)",
     R"(T: b="2")",
     {8}},
    {"StringsHaveTwoEscapes",
     V5 R"([HKEY_CURRENT_USER\T]
"q\"n\\x"="say \"hi\" \\ C:\Windows"
"semi"="a;b#c"
"open"="C:\"
"after"="v" ;comment
"hash"="v" #no comment here
"junk"="v"x
"unclosed
"empty"="")",
     R"(T: q"n\x="say "hi" \ C:\Windows", semi="a;b#c", after="v", empty="")",
     {5, 7, 8, 9}},
    {"DwordTakesOneToEightHexDigits",
     V5 R"([HKEY_CURRENT_USER\T]
"one"=dword:1
"full"=dword:FFFFFFFF
"comment"=dword:1234;5678
"blank"=dword: 10
"nine"=dword:123456789
"prefix"=dword:0x12
"inner"=dword:12 34
"hash"=dword:01020304 #c
"empty"=dword:
"upper"=DWORD:1)",
     "T: one=dword:1, full=dword:ffffffff, comment=dword:1234, blank=dword:10",
     {7, 8, 9, 10, 11, 12}},
    {"HexAndTypedHex",
     V5 R"([HKEY_CURRENT_USER\T]
"bin"=hex:de,AD,be,ef
"short"=hex:1,2
"empty"=hex:
"none"=hex(0):
"exp"=hex(2):25,00,00,00
"multi"=hex(7):61,00,00,00,00,00
"q"=hex(b):01,02,03,04,05,06,07,08
"d4"=hex(4):2a,00,00,00
"top"=hex(ffffffff):00
"trail"=hex:01,02,
"pre"=hex(0x2):00
"long"=hex(123456789):00
"nodigit"=hex():00
"three"=hex:123
"space"=hex:01, 02
"hash"=hex:01 #c
"semi"=hex:01;c)",
     "T: bin=hex(3):de,ad,be,ef, short=hex(3):01,02, empty=hex(3):, none=hex(0):, exp=hex(2):25,00,00,00, "
     "multi=hex(7):61,00,00,00,00,00, q=hex(b):01,02,03,04,05,06,07,08, d4=dword:2a, top=hex(ffffffff):00, "
     "trail=hex(3):01,02, semi=hex(3):01",
     {13, 14, 15, 16, 17, 18}},
    {"ContinuationLines",
     V5 R"([HKEY_CURRENT_USER\T]
"wrap"=hex:01,02,\
  03,04,\ ; comment after the backslash
; a comment line inside

  05, \
	06
"nocomma"=hex:01,02\
  03
"leadcomma"=hex:01,\
  ,02
"hashline"=hex:01,\
  #comment
"next"=hex:01,\
[HKEY_CURRENT_USER\T\k]
"eof"=hex:0a,\)",
     "T: wrap=hex(3):01,02,03,04,05,06\nT\\k: eof=hex(3):0a",
     {9, 11, 12, 13, 15}},
    {"CommentsBlankLinesAndJunk",
     V5 R"(; comment
# comment
   # indented hash
   ; indented semicolon

"early"="before any key"
[HKEY_CURRENT_USER\T]
#"c1"="x"
;"c2"="x"
junk line
@foo="x"
"v" "x"
"ok"="yes")",
     R"(T: ok="yes")",
     {7, 11, 12, 13}},
    {"LineBreaksLfCrLfAndLoneCr",
     "Windows Registry Editor Version 5.00\r[HKEY_CURRENT_USER\\T]\r\n\"a\"=\"1\"\r\"b\"=hex:01,\\\r  "
     "02\n\"c\"=dword:3\r\n\r\njunk\r",
     R"(T: a="1", b=hex(3):01,02, c=dword:3)",
     {8}},
    {"NamesAreCaseInsensitiveAndKeepTheirCase",
     V5 R"([HKEY_CURRENT_USER\T\Abc]
"Val"="1"
"other"="2"
[hkey_current_user\t\ABC]
"VAL"="3")",
     "T\nT\\Abc: Val=\"3\", other=\"2\"",
     {}},
    {"Regedit4HexStringsAreAnsi",
     R"(REGEDIT4
[HKEY_CURRENT_USER\T]
"e"=hex(2):25,50,00
"m"=hex(7):61,00,62,00,00
"s"=hex(1):61,00
"b"=hex:80)",
     "T: e=hex(2):25,00,50,00,00,00, m=hex(7):61,00,00,00,62,00,00,00,00,00, s=hex(1):61,00, b=hex(3):80",
     {}},
};

void PrintTo(const RuleCase &c, std::ostream *os)
{
    *os << c.name;
}

class RegFileRules : public testing::TestWithParam<RuleCase>
{};

TEST_P(RegFileRules, ReadsAsRegeditDoesAndListsSkippedLines)
{
    const RuleCase &c = GetParam();
    Registry registry;
    const RegReadResult r = readRegFile(QByteArray(c.file), registry);
    ASSERT_TRUE(r.ok()) << r.reason.toStdString();
    EXPECT_EQ(dump(registry).toStdString(), c.keys);
    QStringList reasons;
    for (const RegIssue &i : r.issues)
        reasons << i.toString(QStringLiteral("T.reg"));
    EXPECT_EQ(issueLines(r), c.issues) << reasons.join(u'\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Rules, RegFileRules, testing::ValuesIn(kRules),
                         [](const testing::TestParamInfo<RuleCase> &row) { return row.param.name; });

TEST(RegFile, DetectsEveryEncoding)
{
    const QString body = QStringLiteral("[HKEY_CURRENT_USER\\T]\r\n\"s\"=\"€ Ÿ é ✓\"\r\n");
    const QString v5 = QStringLiteral("Windows Registry Editor Version 5.00\r\n") + body;
    struct Case
    {
        QByteArray bytes;
        RegFileEncoding encoding;
        QString expected;
    };
    const Case cases[] = {
        {utf16File(v5), RegFileEncoding::Utf16Le, QStringLiteral("€ Ÿ é ✓")},
        {"\xEF\xBB\xBF" + v5.toUtf8(), RegFileEncoding::Utf8Bom, QStringLiteral("€ Ÿ é ✓")},
        {v5.toUtf8(), RegFileEncoding::Utf8, QStringLiteral("€ Ÿ é ✓")},
        // Code page 1252, not Latin-1: 0x80 is the euro sign, 0x9F Ÿ; unassigned 0x81 stays a C1 control.
        {QByteArray("REGEDIT4\r\n[HKEY_CURRENT_USER\\T]\r\n\"s\"=\"\x80 \x9F \xE9 \x81\"\r\n"),
         RegFileEncoding::Ansi, QStringLiteral("€ Ÿ é \u0081")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.encoding));
        Registry registry;
        const RegReadResult r = readRegFile(c.bytes, registry);
        ASSERT_TRUE(r.ok()) << r.reason.toStdString();
        EXPECT_EQ(r.encoding, c.encoding);
        EXPECT_TRUE(r.issues.isEmpty());
        const RegKey *key = registry.findKey(u"HKCU\\T");
        ASSERT_NE(key, nullptr);
        ASSERT_NE(key->findValue(u"S"), nullptr);
        EXPECT_EQ(key->findValue(u"S")->toString(), c.expected);
    }
}

TEST(RegFile, RejectsBadHeadersAndAppliesNothing)
{
    const char *headers[] = {"",
                             "\n[HKEY_CURRENT_USER\\T]",
                             "regedit4",
                             "Regedit4",
                             "REGEDIT 4",
                             "REGEDIT4 FOO",
                             "REGEDIT4FOO",
                             "REGEDIT5",
                             "REGEDIT",
                             "Windows Registry Editor Version 5",
                             "Windows Registry Editor Version 4.00",
                             "WINDOWS REGISTRY EDITOR VERSION 5.00",
                             "Windows Registry Editor Version 5.00 ",
                             "[HKEY_CURRENT_USER\\T]"};
    for (const char *header : headers) {
        SCOPED_TRACE(header);
        Registry registry;
        const RegReadResult r = readRegFile(
            QByteArray(header) + "\n[HKEY_CURRENT_USER\\T]\n\"v\"=\"x\"\n[-HKEY_CURRENT_USER\\U]\n",
            registry);
        EXPECT_EQ(r.error, ERROR_INVALID_DATA);
        EXPECT_TRUE(r.reason.startsWith(QStringLiteral("line 1: "))) << r.reason.toStdString();
        EXPECT_EQ(registry.keyCount(), kRegRootCount);
    }
    // UTF-16 big-endian is not a registry file either.
    Registry registry;
    QByteArray be("\xFE\xFF", 2);
    for (QChar c : QStringLiteral("Windows Registry Editor Version 5.00\r\n"))
        be.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xFF));
    EXPECT_EQ(readRegFile(be, registry).error, ERROR_INVALID_DATA);
}

TEST(RegFile, IssuesNameTheFileLineAndReason)
{
    Registry registry;
    const QString longName(kRegMaxKeyNameLength + 1, u'k');
    const QByteArray file = V5 "[HKEY_CURRENT_USER\\T\\" + longName.toUtf8() +
                            "]\n\"v\"=\"x\"\n[HKEY_CURRENT_USER\\T]\n\"d\"=dword:123456789\n";
    const RegReadResult r = readRegFile(file, registry);
    ASSERT_EQ(r.issues.size(), 3);
    EXPECT_EQ(r.issues[0].toString(QStringLiteral("HKCU.reg")),
              QStringLiteral("HKCU.reg line 2: a key name is empty or longer than 255 characters"));
    EXPECT_EQ(r.issues[1].toString(QStringLiteral("HKCU.reg")),
              QStringLiteral("HKCU.reg line 3: value without a key: the key line 2 was skipped"));
    EXPECT_EQ(r.issues[2].toString(QStringLiteral("HKCU.reg")),
              QStringLiteral("HKCU.reg line 5: dword: takes at most 8 hex digits"));
    EXPECT_EQ(dump(registry), QStringLiteral("T"));

    // A damaged file lists its first 10,000 skipped lines and counts the rest.
    QByteArray junk = V5;
    for (int i = 0; i < 10005; ++i)
        junk += "junk\n";
    const RegReadResult many = readRegFile(junk, registry);
    ASSERT_EQ(many.issues.size(), 10001);
    EXPECT_EQ(many.issues.back().line, 10002);
    EXPECT_EQ(many.issues.back().reason,
              QStringLiteral("5 more lines from here on were skipped and are not listed"));
}

// The file the Windows reg export produces for these values, byte for byte (UTF-16LE, CR LF,
// default value first, regedit's hex wrapping).
TEST(RegFile, WritesWhatRegeditExports)
{
    // Quoted strings never wrap; hex data breaks after the comma that reaches column 77, with
    // two-blank indents on the continuation lines.
    Registry registry;
    RegKey *base = registry.createKey(u"HKCU\\Software\\Quorvane Test");
    ASSERT_NE(base, nullptr);
    base->setValue(RegValue::dword(QStringLiteral("Count"), 0x100));
    base->setValue(RegValue::string(QStringLiteral("Title"), u"Quorvane setting"));
    RegKey *colors = base->createPath(u"Colors");
    colors->setValue(
        RegValue::multiString(QStringLiteral("Listed item rows"),
                              {QStringLiteral("Item1"), QStringLiteral("Item2"), QStringLiteral("Item3")}));
    colors->setValue(RegValue::string(QString(), u"The default"));
    colors->setValue(RegValue::string(QStringLiteral("say \"hi\""), u"\"Good morning!\""));
    colors->setValue(RegValue::string(QStringLiteral("Slashes"), u"A \\\\ stands for one backslash"));
    RegKey *paths = base->createPath(u"Paths");
    paths->setValue(RegValue::expandString(QStringLiteral("Expanded folders"), u"%TEMP%\\%ROOT%"));
    paths->setValue(RegValue::binary(QStringLiteral("Empty type"), QByteArray("Value", 6), REG_NONE));
    paths->setValue(RegValue::binary(QStringLiteral("43981"), QByteArray("Value", 6), 0xabcd));
    paths->setValue(RegValue::binary(QStringLiteral("Bytes"), QByteArray("\x11\x22\x33\x44")));
    base->createPath(u"Counter")->setValue(RegValue::dword(QString(), 0x12345678));

    const QStringList lines = {
        R"(Windows Registry Editor Version 5.00)",
        R"()",
        R"([HKEY_CURRENT_USER\Software\Quorvane Test])",
        R"("Count"=dword:00000100)",
        R"("Title"="Quorvane setting")",
        R"()",
        R"([HKEY_CURRENT_USER\Software\Quorvane Test\Colors])",
        R"(@="The default")",
        R"("Listed item rows"=hex(7):49,00,74,00,65,00,6d,00,31,00,00,00,49,00,74,00,65,\)",
        R"(  00,6d,00,32,00,00,00,49,00,74,00,65,00,6d,00,33,00,00,00,00,00)",
        R"("say \"hi\""="\"Good morning!\"")",
        R"("Slashes"="A \\\\ stands for one backslash")",
        R"()",
        R"([HKEY_CURRENT_USER\Software\Quorvane Test\Counter])",
        R"(@=dword:12345678)",
        R"()",
        R"([HKEY_CURRENT_USER\Software\Quorvane Test\Paths])",
        R"("Expanded folders"=hex(2):25,00,54,00,45,00,4d,00,50,00,25,00,5c,00,25,00,52,\)",
        R"(  00,4f,00,4f,00,54,00,25,00,00,00)",
        R"("Empty type"=hex(0):56,61,6c,75,65,00)",
        R"("43981"=hex(abcd):56,61,6c,75,65,00)",
        R"("Bytes"=hex:11,22,33,44)",
        R"()",
        R"()",
    };
    EXPECT_EQ(textOf(writeRegFile(*base)).toStdString(), lines.join(QStringLiteral("\r\n")).toStdString());
}

// A realistic export with every value type, data no quoted string can hold and long values.
Registry realisticRegistry()
{
    Registry r;
    RegKey *app = r.createKey(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\App");
    app->setValue(RegValue::string(QString(), u"Default"));
    app->setValue(RegValue::string(QStringLiteral("InstallDir"), u"C:\\Program Files\\App\\"));
    app->setValue(RegValue::string(QStringLiteral("Quote \"me\" \\ here"), u"say \"hi\"; # not a comment"));
    app->setValue(RegValue::dword(QStringLiteral("Version"), 0xdeadbeef));
    app->setValue(RegValue::qword(QStringLiteral("Big"), 0x0102030405060708ULL));
    app->setValue(RegValue::expandString(QStringLiteral("Path"),
                                         u"%SystemRoot%\\system32;%SystemRoot%;%ProgramFiles%\\App"));
    app->setValue(
        RegValue::multiString(QStringLiteral("Servers"),
                              {QStringLiteral("alpha.example"), QString(200, u'x'), QStringLiteral("ünï€")}));
    QByteArray blob;
    for (int i = 0; i < 300; ++i)
        blob.append(char(i * 7));
    app->setValue(RegValue::binary(QStringLiteral("Blob"), blob));
    app->setValue(RegValue::binary(QString(100, u'N'), QByteArray("\x01\x02\x03\x04", 4)));
    app->setValue(RegValue::binary(QStringLiteral("None"), QByteArray(), REG_NONE));
    app->setValue(RegValue::binary(QStringLiteral("OddString"), QByteArray("a\0b", 3), REG_SZ));
    app->setValue(RegValue::binary(QStringLiteral("NoNul"), QByteArray("a\0", 2), REG_SZ));
    app->setValue(RegValue::binary(QStringLiteral("EmptySz"), QByteArray(), REG_SZ));
    app->setValue(RegValue::binary(QStringLiteral("Embedded"), QByteArray("a\0\0\0b\0\0\0", 8), REG_SZ));
    app->setValue(RegValue::string(QStringLiteral("LineBreak"), u"one\r\ntwo\rthree"));
    app->setValue(RegValue::binary(QStringLiteral("ShortDword"), QByteArray("\x01\x02", 2), REG_DWORD));
    app->setValue(RegValue::binary(QStringLiteral("BigEndian"), QByteArray("\x00\x00\x01\x00", 4),
                                   REG_DWORD_BIG_ENDIAN));
    app->setValue(RegValue::binary(QStringLiteral("Link"), regStringData(u"\\Registry\\Machine"), REG_LINK));
    app->setValue(RegValue::binary(QStringLiteral("Resources"), QByteArray(40, '\x11'), REG_RESOURCE_LIST));
    app->setValue(RegValue::binary(QStringLiteral("Custom"), QByteArray("x", 1), 0xffffffffu));
    RegKey *src = r.createKey(u"HKLM\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\MySource");
    src->setValue(
        RegValue::expandString(QStringLiteral("EventMessageFile"), u"%SystemRoot%\\System32\\mysource.dll"));
    src->setValue(RegValue::dword(QStringLiteral("TypesSupported"), 7));
    r.createKey(u"HKLM\\SYSTEM\\Trailing blanks  \\[brackets]\\\"quotes\"");
    r.createKey(u"HKCR\\.txt")->setValue(RegValue::string(QString(), u"txtfile"));
    r.createKey(u"HKU\\S-1-5-21-1-2-3-1001\\Software\\Empty");
    return r;
}

TEST(RegFile, RoundTripKeepsEveryKeyAndValueAndIsStable)
{
    const Registry original = realisticRegistry();
    const QByteArray written = writeRegFile(original);
    Registry reread;
    const RegReadResult r = readRegFile(written, reread);
    ASSERT_TRUE(r.ok()) << r.reason.toStdString();
    EXPECT_TRUE(r.issues.isEmpty()) << r.issues.value(0).toString(QStringLiteral("x")).toStdString();
    EXPECT_TRUE(reread.sameContent(original));
    EXPECT_EQ(writeRegFile(reread), written);

    // regedit's line lengths: at most 80 columns on the first line, continuation lines of
    // exactly 25 bytes; the empty roots (HKCU, HKCC) are left out.
    const QStringList lines = textOf(written).split(QStringLiteral("\r\n"));
    int continuations = 0;
    for (const QString &line : lines) {
        if (line.startsWith(u"  ") && line.endsWith(u'\\')) {
            ++continuations;
            EXPECT_EQ(line.size(), 78) << line.toStdString();
        } else if (!line.startsWith(u'[') && !line.startsWith(u'"' + QString(100, u'N'))) {
            EXPECT_LE(line.size(), 80) << line.toStdString();
        }
    }
    EXPECT_GT(continuations, 10);
    EXPECT_TRUE(lines.contains(QStringLiteral("\"%1\"=hex:01,\\").arg(QString(100, u'N'))));
    EXPECT_FALSE(lines.contains(QStringLiteral("[HKEY_CURRENT_USER]")));
    EXPECT_TRUE(lines.contains(QStringLiteral("[HKEY_USERS]")));
}

TEST(RegFile, DeletionsApplyOverAnExistingRegistry)
{
    Registry registry = realisticRegistry();
    RegKey *source =
        registry.findKey(u"HKLM\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\MySource");
    ASSERT_NE(source, nullptr);
    const std::uint64_t sourceId = source->id();
    const int before = registry.keyCount();

    const RegReadResult r = readRegFile(QByteArray(V5 R"(
[-HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\EventLog]
[HKEY_LOCAL_MACHINE\SOFTWARE\Vendor\App]
"Version"=-
"BLOB"=-
@=-
"Added"=dword:1
)"),
                                        registry);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r.issues.isEmpty());
    EXPECT_EQ(registry.keyById(sourceId), nullptr);
    EXPECT_EQ(registry.findKey(u"HKLM\\SYSTEM\\CurrentControlSet\\Services\\EventLog"), nullptr);
    EXPECT_NE(registry.findKey(u"HKLM\\SYSTEM\\CurrentControlSet\\Services"), nullptr);
    EXPECT_EQ(registry.keyCount(), before - 3);
    const RegKey *app = registry.findKey(u"hklm\\software\\VENDOR\\app");
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(app->findValue(u"Version"), nullptr);
    EXPECT_EQ(app->findValue(u"Blob"), nullptr);
    EXPECT_EQ(app->findValue(u""), nullptr);
    EXPECT_EQ(app->value(0).name, QStringLiteral("InstallDir"));
    EXPECT_EQ(app->value(app->valueCount() - 1).name, QStringLiteral("Added"));
}

TEST(RegistryModel, LooksUpCaseInsensitivelyAndEnumeratesSubkeysSortedValuesInCreationOrder)
{
    Registry registry;
    RegKey *key = registry.createKey(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Many");
    // Enough names for the hashed value lookup, with deletions in between.
    for (int i = 0; i < 40; ++i) {
        key->createPath(QStringLiteral("Sub%1").arg(39 - i));
        key->setValue(RegValue::dword(QStringLiteral("Val%1").arg(i), std::uint32_t(i)));
    }
    EXPECT_TRUE(key->deleteSubkey(u"SUB3"));
    EXPECT_TRUE(key->deleteValue(u"val3"));
    EXPECT_FALSE(key->deleteSubkey(u"Sub3"));
    for (int i = 0; i < 40; ++i) {
        SCOPED_TRACE(i);
        const RegKey *sub = registry.findKey(QStringLiteral("hklm\\software\\many\\SUB%1").arg(i));
        const RegValue *v = key->findValue(QStringLiteral("VAL%1").arg(i));
        EXPECT_EQ(sub == nullptr, i == 3);
        EXPECT_EQ(v == nullptr, i == 3);
        if (i != 3) {
            EXPECT_EQ(sub->name(), QStringLiteral("Sub%1").arg(i));
            EXPECT_EQ(v->name, QStringLiteral("Val%1").arg(i));
            EXPECT_EQ(key->value(i < 3 ? i : i - 1).name, v->name);
            EXPECT_EQ(v->toDword(), std::uint32_t(i));
        }
    }
    EXPECT_EQ(key->subkey(39), nullptr);
    EXPECT_EQ(key->subkeyCount(), 39);
    EXPECT_EQ(key->subkey(0)->name(), QStringLiteral("Sub0"));
    EXPECT_EQ(key->subkey(1)->name(), QStringLiteral("Sub1"));
    EXPECT_EQ(key->subkey(2)->name(), QStringLiteral("Sub10"));

    // Recreated under the same name: a new key with a new id, in its sorted place.
    const RegKey *again = key->createPath(u"sub3");
    EXPECT_EQ(key->subkey(23), again); // Sub0 Sub1 Sub10…Sub19 Sub2 Sub20…Sub29 sub3
    EXPECT_EQ(again->path(), QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Many\\sub3"));
    EXPECT_EQ(registry.keyById(again->id()), again);

    // Subkeys sort as a hive keeps them: by upcased UTF-16 units, a name before its extensions.
    RegKey *order = registry.createKey(u"HKCU\\Order");
    for (const char16_t *name : {u"b", u"_x", u"\u00e4", u"A", u"B0", u"a1"})
        order->createPath(name);
    QStringList names;
    for (int i = 0; i < order->subkeyCount(); ++i)
        names << order->subkey(i)->name();
    EXPECT_EQ(names.join(u' ').toStdString(), "A a1 b B0 _x \u00e4");

    // Windows upcases unit by unit: "ß" does not match "SS", "É" matches "é".
    EXPECT_TRUE(regNamesEqual(u"Café", u"CAFÉ"));
    EXPECT_FALSE(regNamesEqual(u"straße", u"STRASSE"));
    for (const char16_t *root : {u"HKCU", u"hkey_current_user", u"HKCR", u"HKU", u"HKCC", u"HKLM\\"})
        EXPECT_NE(registry.findKey(root), nullptr) << QString::fromUtf16(root).toStdString();
    EXPECT_EQ(registry.findKey(u"HKXX\\SOFTWARE"), nullptr);
    EXPECT_EQ(registry.findKey(u"HKLM\\SOFTWARE\\\\Many"), nullptr);
    EXPECT_FALSE(registry.deleteKey(u"HKLM"));
}

TEST(RegistryModel, BadPathsCreateNothing)
{
    Registry registry;
    WinError error = ERROR_SUCCESS;
    bool created = true;
    EXPECT_EQ(registry.createKey(u"HKLM\\a\\\\b", &created, &error), nullptr);
    EXPECT_EQ(error, ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(created);
    EXPECT_EQ(registry.createKey(QStringLiteral("HKLM\\a\\") + QString(256, u'x'), nullptr, &error), nullptr);
    EXPECT_EQ(error, ERROR_INVALID_PARAMETER);
    QString deep = QStringLiteral("HKLM");
    for (int i = 0; i < kRegMaxDepth; ++i)
        deep += QStringLiteral("\\d");
    EXPECT_NE(registry.createKey(deep, &created, &error), nullptr);
    EXPECT_TRUE(created);
    EXPECT_EQ(registry.createKey(deep + QStringLiteral("\\d"), nullptr, &error), nullptr);
    EXPECT_EQ(error, ERROR_BADKEY);
    EXPECT_EQ(registry.keyCount(), kRegRootCount + kRegMaxDepth);
}

TEST(RegistryModel, ValueHelpersTolerateOddData)
{
    EXPECT_EQ(regStringData(u"ab"), QByteArray("a\0b\0\0\0", 6));
    EXPECT_EQ(regStringFromData(QByteArray("a\0b\0", 4)), QStringLiteral("ab")); // no terminator
    EXPECT_EQ(regStringFromData(QByteArray("a\0b", 3)), QStringLiteral("a"));    // odd byte count
    EXPECT_EQ(regStringFromData(QByteArray("a\0\0\0b\0", 6)), QStringLiteral("a"));
    EXPECT_EQ(regMultiStringData({QStringLiteral("a"), QStringLiteral("b")}),
              QByteArray("a\0\0\0b\0\0\0\0\0", 10));
    EXPECT_EQ(regMultiStringFromData(QByteArray("a\0\0\0b\0", 6)), QStringList({"a", "b"}));
    EXPECT_EQ(regMultiStringFromData(QByteArray("a\0\0\0\0\0c\0\0\0", 10)), QStringList({"a"}));
    EXPECT_EQ(regMultiStringFromData(QByteArray()), QStringList());
    EXPECT_EQ(regDwordFromData(QByteArray("\x2a\0\0", 3)), std::nullopt);
    EXPECT_EQ(regDwordFromData(regDwordData(0x12345678)), 0x12345678u);
    EXPECT_EQ(RegValue::binary(QString(), QByteArray("\x12\x34\x56\x78"), REG_DWORD_BIG_ENDIAN).toDword(),
              0x12345678u);
    EXPECT_EQ(regQwordFromData(QByteArray(7, '\1')), std::nullopt);
    EXPECT_EQ(RegValue::qword(QString(), 0x1122334455667788ULL).data,
              QByteArray("\x88\x77\x66\x55\x44\x33\x22\x11"));
    EXPECT_EQ(regTypeName(REG_RESOURCE_REQUIREMENTS_LIST), QStringLiteral("REG_RESOURCE_REQUIREMENTS_LIST"));
    EXPECT_EQ(regTypeName(0xabcd), QStringLiteral("0xabcd"));
}

TEST(RegFile, SavesAtomicallyAndLoadsBack)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const Registry original = realisticRegistry();
    const QString path = dir.filePath(QStringLiteral("HKLM.reg"));
    ASSERT_EQ(saveRegFile(path, *original.root(RegRoot::LocalMachine)), ERROR_SUCCESS);
    Registry loaded;
    const RegReadResult r = loadRegFile(path, loaded);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(loaded.root(RegRoot::LocalMachine)->sameContent(*original.root(RegRoot::LocalMachine)));
    EXPECT_EQ(loaded.root(RegRoot::ClassesRoot)->subkeyCount(), 0);

    EXPECT_EQ(loadRegFile(dir.filePath(QStringLiteral("missing.reg")), loaded).error, ERROR_FILE_NOT_FOUND);
    // A folder or a pipe in a file's place: refused, never waited on.
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("pipe.reg"))).constData(), 0600), 0);
    for (const char *name : {"pipe.reg", "."}) {
        const RegReadResult bad = loadRegFile(dir.filePath(QLatin1String(name)), loaded);
        EXPECT_EQ(bad.error, ERROR_INVALID_DATA) << name;
        EXPECT_TRUE(bad.reason.contains(QStringLiteral("not a plain file"))) << bad.reason.toStdString();
    }
    EXPECT_EQ(saveRegFile(dir.filePath(QStringLiteral("no/such/HKLM.reg")), original), ERROR_PATH_NOT_FOUND);
}

} // namespace
