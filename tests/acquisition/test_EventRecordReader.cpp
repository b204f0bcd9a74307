/*
 * Tests the event record reader against logs and registry data that AcquisitionFixture builds.
 * Each test writes records for a computer name with addLog, then reads them back through readAll
 * or the reader's free functions. The checks cover formatted messages, categories, fixed fields,
 * local times, and the error code and text left as the last error. A source's text comes from its
 * registered message, parameter and category files. When none of these gives a text, the reader
 * builds a fallback that quotes the recorded failure or joins the inserts, and appends kSentences.
 * Several tests record an unrelated error before reading, so a matching code proves that the read
 * set it.
 */
#include "AcquisitionFixture.h"

#include "acquisition/EventRecordReader.h"
#include "foundation/LogZul.h"
#include "platform/Sid.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <gtest/gtest.h>

#include <cstdlib>

using namespace quorvex::acquisition;
using namespace quorvex::platform;
using quorvex::LastErrorCode;
using quorvex::LastErrorText;
using quorvex::test::AcquisitionFixture;
using quorvex::test::kDiskFull;
using quorvex::test::kNoInserts;
using quorvex::test::kSecondOnly;
using quorvex::test::makeRecord;

namespace {

// Tail that follows every fallback text, whether it quotes an error or joins inserts. A message
// formatted from a file never carries it, as the last row of the fallback table shows.
const QString kSentences = QStringLiteral(
    "\r\n\r\nThe above event information was found without corresponding data from a Message Table.\r\n"
    "Either some registry entries are missing or the file with the message table no longer exists.\r\n"
    "The above information may still help you in resolving the issue");

// Test group named after the reader. addLog, readAll, writeDll, net and the
// kDiskFull/kNoInserts/kSecondOnly ids all come from AcquisitionFixture.
class EventRecordReader : public AcquisitionFixture
{};

TEST_F(EventRecordReader, FormatsMessagesAndCategoriesFromThisComputersFiles)
{
    // One path with a variable, two paths with the message only in the second, a parameter file
    // standing in for a missing message file, and a path whose variable comes from the registry
    // environment of this computer.
    EvtRecord one = makeRecord(u"OneFile", kDiskFull, {u"C:", u"SRV1"});
    // Category 3 resolves through OneFile's category file to "Disk Events", checked at records[0].
    one.eventCategory = 3;
    EvtRecord noCategory = makeRecord(u"OneFile", kNoInserts, {});
    noCategory.eventCategory = 9; // not in the category file
    const EvtRecord two = makeRecord(u"TwoFiles", kSecondOnly, {u"x"});
    // ParamOnly has no event message file, so its text must come from the parameter file; the
    // inserts D: and SRV2 give "Disk D: is full on SRV2.".
    const EvtRecord param = makeRecord(u"ParamOnly", kDiskFull, {u"D:", u"SRV2"});
    const EvtRecord vendor = makeRecord(u"Vendor", kNoInserts, {});
    const EvtRecord categoryZero = makeRecord(u"OneFile", kNoInserts, {}); // 0: no category at all
    // All six records go into one log, so a single read resolves every source; they come back in
    // the order written.
    addLog(u"SRV1", {one, noCategory, two, param, vendor, categoryZero});

    const auto got = readAll(u"SRV1");
    ASSERT_TRUE(got.ok);
    ASSERT_EQ(got.records.size(), 6u);
    EXPECT_EQ(got.records[0].Message, QStringLiteral("Disk C: is full on SRV1.\r\n"));
    EXPECT_EQ(got.records[0].Category, QStringLiteral("Disk Events"));
    EXPECT_EQ(got.records[1].Message, QStringLiteral("Nothing to insert.\r\n"));
    // An unknown category number (9) gives the same "None" as category 0 in records[5].
    EXPECT_EQ(got.records[1].Category, QStringLiteral("None"));
    // TwoFiles: the first path lacks this id and the second supplies it, so a miss on one path
    // does not end the lookup.
    EXPECT_EQ(got.records[2].Message, QStringLiteral("Second file says x.\r\n"));
    EXPECT_EQ(got.records[2].Category, QStringLiteral("None"));
    EXPECT_EQ(got.records[3].Message, QStringLiteral("Disk D: is full on SRV2.\r\n"));
    // Vendor's path holds a variable found only in this computer's registry environment, so
    // expanding it from the process environment alone would fail.
    EXPECT_EQ(got.records[4].Message, QStringLiteral("Vendor text.\r\n"));
    EXPECT_EQ(got.records[5].Category, QStringLiteral("None"));
}

TEST_F(EventRecordReader, RecordsTheFailureOfAFirstPathThatLacksTheMessage)
{
    addLog(u"SRV1", {makeRecord(u"TwoFiles", kSecondOnly, {u"x"})});
    ASSERT_TRUE(readAll(u"SRV1").ok);
    // The read succeeds and the message is found in the second file, yet the first path's miss
    // remains recorded as ZUL_ERROR_TEXT with the standard description text.
    EXPECT_EQ(LastErrorCode(), quorvex::ZUL_ERROR_TEXT);
    EXPECT_EQ(
        LastErrorText(),
        QStringLiteral("The description for Event ID ( %1 ) in Source ( TwoFiles ) cannot be found. The "
                       "computer may not have the necessary registry information or message DLL files to "
                       "display messages.")
            .arg(kSecondOnly));
}

TEST_F(EventRecordReader, FallbackTextsQuoteTheRecordedErrorOrJoinTheInserts)
{
    // One record per row; a recordedCode of 0 leaves the last error unchecked.
    struct Case
    {
        const char16_t *source;
        std::uint32_t eventId;
        std::vector<const char16_t *> strings;
        QString expected;
        std::uint32_t recordedCode;
    };
    // Unregistered has no source key, so the fallback quotes the system text of ERROR_BADKEY.
    const QString missingKey =
        QStringLiteral("No argument data was found for this event, the error given was: "
                       "\"%1\"")
            .arg(sysErrorMessage(ERROR_BADKEY));
    // 0xC0000100 is printed as a signed 32-bit value: 3221225728 − 4294967296 = −1073741568.
    // EventID still keeps only the low 16 bits, 0x0100.
    const QString highBit =
        QStringLiteral("No argument data was found for this event, the error given was: "
                       "\"The description for Event ID ( -1073741568 ) in Source ( OneFile ) "
                       "cannot be found. The computer may not have the necessary registry "
                       "information or message DLL files to display messages.\"");
    // NoFiles has a key but neither message value.
    const QString neither =
        QStringLiteral("No argument data was found for this event, the error given was: \"Neither "
                       "'EventMessageFile' or 'ParameterMessageFile' values where found.\"");
    // EmptyValue has the values, but they are empty.
    const QString noData =
        QStringLiteral("No argument data was found for this event, the error given was: \"No data found in "
                       "either 'EventMessageFile' or 'ParameterMessageFile' registry values.\"");
    // MissingDll names a file that does not exist, so the module-not-found text is quoted.
    const QString missingDll =
        QStringLiteral("No argument data was found for this event, the error given was: "
                       "\"%1\"")
            .arg(sysErrorMessage(ERROR_MOD_NOT_FOUND));
    // With inserts, the fallback is the inserts each preceded by a space ("x","y" → " x y")
    // whatever the failure; without inserts it quotes the failure. In the last row an empty insert
    // is kept, leaving two spaces in "Disk  is full".
    const std::vector<Case> cases = {
        {u"Unregistered", kDiskFull, {}, missingKey + kSentences, ERROR_BADKEY},
        {u"Unregistered", kDiskFull, {u"x", u"y"}, QStringLiteral(" x y") + kSentences, ERROR_BADKEY},
        {u"NoFiles", kDiskFull, {u"x", u"y"}, QStringLiteral(" x y") + kSentences, quorvex::ZUL_ERROR_TEXT},
        {u"NoFiles", kDiskFull, {}, neither + kSentences, quorvex::ZUL_ERROR_TEXT},
        {u"EmptyValue", kDiskFull, {}, noData + kSentences, quorvex::ZUL_ERROR_TEXT},
        {u"MissingDll", kDiskFull, {}, missingDll + kSentences, ERROR_MOD_NOT_FOUND},
        {u"OneFile", 0xC0000100, {}, highBit + kSentences, quorvex::ZUL_ERROR_TEXT},
        {u"OneFile", kDiskFull, {u"", u"y"}, QStringLiteral("Disk  is full on y.\r\n"), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.source).toStdString() + " " + c.expected.left(40).toStdString());
        std::vector<QStringView> strings(c.strings.begin(), c.strings.end());
        // addLog replaces SRV1's log on each pass, so every read sees exactly this row's record.
        addLog(u"SRV1", {makeRecord(c.source, c.eventId, strings)});
        // An unrelated code is set first, so a matching recordedCode can only come from this read.
        quorvex::RecordError(ERROR_ACCESS_DENIED, false); // something else recorded before
        const auto got = readAll(u"SRV1");
        ASSERT_EQ(got.records.size(), 1u);
        EXPECT_EQ(got.records[0].Message, c.expected);
        // EventID is the record's id masked to 16 bits: kDiskFull & 0xFFFF, and 0xC0000100 →
        // 0x0100.
        EXPECT_EQ(got.records[0].EventID, std::uint16_t(c.eventId & 0xFFFF));
        if (c.recordedCode) {
            EXPECT_EQ(LastErrorCode(), c.recordedCode);
        }
    }
}

// A manifest provider: its source key points at WINEVT\Publishers\{GUID}, whose resource file's
// WEVT_TEMPLATE gives the message id (of the event's highest version) and whose message file
// the text. Unregistered publishers and events without a message fall back as classic ones do.
TEST_F(EventRecordReader, ManifestProvidersTakeTheirTextsThroughTheirPublisherRegistration)
{
    // The ProviderGuid value below is lower case while the Publishers key is upper case, so the
    // lookup has to match GUIDs in either case.
    const QUuid sync(QStringLiteral("{6C0F4A2B-1D3E-4B5F-8A9C-0D1E2F3A4B5C}"));
    PeMessageDllSpec resource;
    // The resource DLL carries a one-entry English string table next to its WEVT_TEMPLATE
    // manifest; the event texts themselves live in syncmsg.dll.
    resource.languages.push_back({LangIdEnglishUs, {{1, QStringLiteral("Sync\r\n")}}});
    // Event 100 has versions 0 and 1 with different message ids; the expected "Synced docs to
    // SRV2." shows that version 1's 0xB1000064 wins over version 0's "Old text". Event 101 is
    // marked kWevtNoMessage and must fall back.
    resource.manifest = buildWevtManifest({{sync,
                                            1,
                                            {{100, 0, 16, 4, 0, 0, 0x8000000000000000ull, 0xB0000064},
                                             {100, 1, 16, 4, 0, 0, 0x8000000000000000ull, 0xB1000064},
                                             {101, 0, 16, 4, 0, 0, 0x8000000000000000ull, kWevtNoMessage}}}});
    QString reason;
    // Both DLLs go onto ADMIN's C: drive, where the registry paths below point.
    const QString resourceFile = net.driveFile(QStringLiteral("ADMIN"), QStringLiteral("Sync/syncres.dll"));
    QDir().mkpath(QFileInfo(resourceFile).path());
    ASSERT_EQ(writeMessageDll(resourceFile, resource, &reason), ERROR_SUCCESS) << reason.toStdString();
    writeDll(u"ADMIN", u"Sync/syncmsg.dll",
             {{0xB0000064, QStringLiteral("Old text %1.\r\n")},
              {0xB1000064, QStringLiteral("Synced %1 to %2.\r\n")}});
    // ADMIN's registry: Sync's classic source key points at the publisher GUID; Unpublished's GUID
    // has no Publishers key.
    net.setRegistry(QStringLiteral("ADMIN"), QStringLiteral("HKLM"), QStringLiteral(R"(
[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\EventLog\System\Sync]
"ProviderGuid"="{6c0f4a2b-1d3e-4b5f-8a9c-0d1e2f3a4b5c}"

[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\EventLog\System\Unpublished]
"ProviderGuid"="{00000000-0000-0000-0000-00000000abcd}"

[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\WINEVT\Publishers\{6C0F4A2B-1D3E-4B5F-8A9C-0D1E2F3A4B5C}]
@="Sync"
"ResourceFileName"="C:\\Sync\\syncres.dll"
"MessageFileName"="C:\\Sync\\syncmsg.dll"
)"));
    // The records are read from SRV1's log, while texts are resolved from ADMIN's registry and
    // files.
    addLog(u"SRV1", {makeRecord(u"Sync", 100, {u"docs", u"SRV2"}), makeRecord(u"Sync", 101, {u"x"}),
                     makeRecord(u"Unpublished", 100, {u"y"})});
    const auto got = readAll(u"SRV1");
    ASSERT_TRUE(got.ok);
    ASSERT_EQ(got.records.size(), 3u);
    EXPECT_EQ(got.records[0].Message, QStringLiteral("Synced docs to SRV2.\r\n"));
    EXPECT_EQ(got.records[1].Message, QStringLiteral(" x") + kSentences);
    EXPECT_EQ(got.records[2].Message, QStringLiteral(" y") + kSentences);
    // ERROR_BADKEY comes from Unpublished's missing publisher key, the last record read.
    EXPECT_EQ(LastErrorCode(), ERROR_BADKEY);
}

TEST_F(EventRecordReader, LookupsKeptWithinAReadRecordTheirErrorsForEveryRecord)
{
    // Each fallback quotes its own record's failure, although the source's registry answer and
    // the missing file are looked up once per read.
    addLog(u"SRV1", {makeRecord(u"Unregistered", kDiskFull, {}), makeRecord(u"TwoFiles", kSecondOnly, {u"x"}),
                     makeRecord(u"Unregistered", kDiskFull, {}), makeRecord(u"MissingDll", kDiskFull, {}),
                     makeRecord(u"TwoFiles", kNoInserts, {}), makeRecord(u"MissingDll", kDiskFull, {})});
    const auto got = readAll(u"SRV1");
    ASSERT_EQ(got.records.size(), 6u);
    const QString quoted = QStringLiteral("the error given was: \"%1\"");
    EXPECT_TRUE(got.records[0].Message.contains(quoted.arg(sysErrorMessage(ERROR_BADKEY))));
    EXPECT_TRUE(got.records[2].Message.contains(quoted.arg(sysErrorMessage(ERROR_BADKEY))));
    EXPECT_TRUE(got.records[3].Message.contains(quoted.arg(sysErrorMessage(ERROR_MOD_NOT_FOUND))));
    // TwoFiles' kNoInserts text is in the first file, so this record needs no fallback even though
    // an earlier TwoFiles record missed there.
    EXPECT_EQ(got.records[4].Message, QStringLiteral("First file.\r\n"));
    EXPECT_TRUE(got.records[5].Message.contains(quoted.arg(sysErrorMessage(ERROR_MOD_NOT_FOUND))));
}

TEST_F(EventRecordReader, DecodesTheFixedFieldsInOrder)
{
    EvtRecord withSid = makeRecord(u"OneFile", kNoInserts, {});
    withSid.sid = *sidFromString(u"S-1-5-21-1004336348-1177238915-682003330-1001");
    withSid.eventType = EVENTLOG_AUDIT_FAILURE;
    withSid.computerName = QStringLiteral("ws0042.corp.example");
    // High bits above the 16-bit id are dropped: 0x40001234 gives EventID 0x1234.
    EvtRecord noSid = makeRecord(u"OneFile", 0x40000000u | 0x1234u, {});
    addLog(u"SRV1", {withSid, noSid});

    const auto got = readAll(u"SRV1");
    ASSERT_EQ(got.records.size(), 2u);
    // Record numbers start at 1 and follow the order written.
    EXPECT_EQ(got.records[0].RecordNumber, 1u);
    EXPECT_EQ(got.records[1].RecordNumber, 2u);
    EXPECT_EQ(got.records[0].EventType, EVENTLOG_AUDIT_FAILURE);
    EXPECT_EQ(got.records[0].SourceName, QStringLiteral("OneFile"));
    EXPECT_EQ(got.records[0].ComputerName, QStringLiteral("ws0042.corp.example"));
    EXPECT_EQ(got.records[0].UserSid, QStringLiteral("S-1-5-21-1004336348-1177238915-682003330-1001"));
    // A record without a SID yields an empty string, not an error.
    EXPECT_EQ(got.records[1].UserSid, QString());
    EXPECT_EQ(got.records[1].EventID, 0x1234);
}

TEST_F(EventRecordReader, TimesUseTheOffsetInForceAtEachRecordsDate)
{
    // TZ is saved and restored right after the read, before any assertion can end the test and
    // leave Berlin set for later tests.
    const QByteArray savedTz = qgetenv("TZ");
    const bool hadTz = qEnvironmentVariableIsSet("TZ");
    qputenv("TZ", "Europe/Berlin");
    EvtRecord winter = makeRecord(u"OneFile", kNoInserts, {});
    winter.timeGenerated = 1705320000; // 2024-01-15 12:00:00 UTC
    EvtRecord summer = makeRecord(u"OneFile", kNoInserts, {});
    summer.timeGenerated = 1721044800; // 2024-07-15 12:00:00 UTC
    addLog(u"SRV1", {winter, summer});
    const auto got = readAll(u"SRV1");
    if (hadTz)
        qputenv("TZ", savedTz);
    else
        qunsetenv("TZ");
    ASSERT_EQ(got.records.size(), 2u);
    EXPECT_EQ(got.records[0].TimeGenerated.date(), QDate(2024, 1, 15));
    // Berlin is UTC+1 in January (12:00 UTC → 13:00) and UTC+2 in July (12:00 UTC → 14:00); each
    // record uses the offset of its own date.
    EXPECT_EQ(got.records[0].TimeGenerated.time(), QTime(13, 0));
    EXPECT_EQ(got.records[1].TimeGenerated.date(), QDate(2024, 7, 15));
    EXPECT_EQ(got.records[1].TimeGenerated.time(), QTime(14, 0));
    // The local view does not shift the instant: the seconds since the epoch are unchanged.
    EXPECT_EQ(got.records[1].TimeGenerated.toSecsSinceEpoch(), 1721044800);
    EXPECT_EQ(got.records[1].TimeGenerated.toString(u"yyyy-MM-dd HH:mm:ss"),
              QStringLiteral("2024-07-15 14:00:00"));
}

TEST_F(EventRecordReader, ARecordLargerThanTheBufferEndsTheRead)
{
    EvtRecord big = makeRecord(u"OneFile", kDiskFull, {});
    big.strings << QString(2100, u'b'); // 4200 bytes of text
    // The oversized record is third of four.
    addLog(u"SRV1", {makeRecord(u"OneFile", kNoInserts, {}), makeRecord(u"OneFile", kNoInserts, {}), big,
                     makeRecord(u"OneFile", kNoInserts, {})});
    EventLogReadSummary summary;
    const auto got = readAll(u"SRV1", &summary);
    ASSERT_TRUE(got.ok);
    // Only the two records before it arrive; the fourth is never reached. The read still reports
    // ok, while the summary and last error carry ERROR_INSUFFICIENT_BUFFER and name record 3.
    EXPECT_EQ(got.records.size(), 2u);
    EXPECT_FALSE(summary.complete());
    EXPECT_EQ(summary.endCode, ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(LastErrorCode(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_TRUE(LastErrorText().contains(QStringLiteral("record 3"))) << LastErrorText().toStdString();
}

TEST_F(EventRecordReader, DamageInTheMiddleDeliversTheRecordsBeforeItAndRecordsWhy)
{
    std::vector<EvtRecord> records;
    for (int i = 0; i < 5; ++i)
        records.push_back(makeRecord(u"OneFile", kNoInserts, {}));
    const QString file = addLog(u"SRV1", records);
    // Damages record 3 of the five.
    damageRecord(file, 3);

    EventLogReadSummary summary;
    const auto got = readAll(u"SRV1", &summary);
    ASSERT_TRUE(got.ok);
    // Records 1 and 2 are delivered. The error text starts with the system's corrupt-file message
    // and names the log file.
    ASSERT_EQ(got.records.size(), 2u);
    EXPECT_EQ(got.records[1].RecordNumber, 2u);
    EXPECT_EQ(summary.endCode, ERROR_EVENTLOG_FILE_CORRUPT);
    EXPECT_EQ(LastErrorCode(), ERROR_EVENTLOG_FILE_CORRUPT);
    EXPECT_TRUE(LastErrorText().startsWith(sysErrorMessage(ERROR_EVENTLOG_FILE_CORRUPT)));
    EXPECT_TRUE(LastErrorText().contains(QStringLiteral("System.evt"))) << LastErrorText().toStdString();
}

TEST_F(EventRecordReader, OpenFailuresAndEmptyLogs)
{
    addLog(u"SRV1", {});
    int calls = 0;
    // Counts callback calls; the callback takes number, id, time, type and five strings.
    const auto count = [&calls](std::uint32_t, std::uint16_t, const QDateTime &, std::uint16_t,
                                const QString &, const QString &, const QString &, const QString &,
                                const QString &) { ++calls; };
    // An empty log opens and reads successfully, but the callback is never called.
    EXPECT_TRUE(ReadEventLogRecords(QStringLiteral("SRV1"), QStringLiteral("System"), count));
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(LastErrorCode(), ERROR_HANDLE_EOF); // not a single read succeeded

    // An unknown computer fails before any read: false, RPC_S_SERVER_UNAVAILABLE, and the bare
    // system text.
    EXPECT_FALSE(ReadEventLogRecords(QStringLiteral("NOSUCHPC"), QStringLiteral("System"), count));
    EXPECT_EQ(LastErrorCode(), RPC_S_SERVER_UNAVAILABLE);
    EXPECT_EQ(LastErrorText(), sysErrorMessage(RPC_S_SERVER_UNAVAILABLE));
}

TEST_F(EventRecordReader, ReadsThisComputerAndRemoteOnesByTheMachineNameRule)
{
    // Empty stays empty (this computer), a bare name gains two leading backslashes, and a prefixed
    // name is passed unchanged.
    const struct
    {
        QString given, passed;
    } names[] = {{QString(), QString()},
                 {QStringLiteral("SRV1"), QStringLiteral("\\\\SRV1")},
                 {QStringLiteral("\\\\SRV1"), QStringLiteral("\\\\SRV1")}};
    for (const auto &n : names)
        EXPECT_EQ(EventLogMachineName(n.given), n.passed);

    addLog(u"ADMIN", {makeRecord(u"OneFile", kNoInserts, {})});
    // A source registered on the server only: read from this computer it has no texts.
    addLog(u"SRV1", {makeRecord(u"ServerOnly", kNoInserts, {})});
    // An empty name reads ADMIN's log with this computer's registry, so OneFile formats.
    EXPECT_EQ(readAll(u"").records.at(0).Message, QStringLiteral("Nothing to insert.\r\n"));
    const QString remote = readAll(u"\\\\SRV1").records.at(0).Message;
    EXPECT_TRUE(remote.startsWith(QStringLiteral("No argument data was found for this event")))
        << remote.toStdString();
}

TEST_F(EventRecordReader, EnvironmentListAndOneVariablePathExpansion)
{
    // The merged environment: the process's variables plus the registry's, checked through exact
    // NAME=value entries.
    const QStringList env = BuildEnvironmentList();
    EXPECT_TRUE(env.contains(QStringLiteral("SystemRoot=C:\\WINDOWS"))) << env.join(u'|').toStdString();
    EXPECT_TRUE(env.contains(QStringLiteral("LOGONSERVER=\\\\ADMIN")));
    // The registry's value replaces the process's under its own spelling; the user's comes last.
    EXPECT_TRUE(env.contains(QStringLiteral("PROGRAMFILES=D:\\Programs")));
    EXPECT_FALSE(env.contains(QStringLiteral("ProgramFiles=C:\\Program Files")));
    EXPECT_TRUE(env.contains(QStringLiteral("AppRoot=C:\\Vendor")));
    EXPECT_TRUE(env.contains(QStringLiteral("UserTools=C:\\Tools")));

    // Only SystemRoot and Other are known to the expansion below.
    const QStringList list = {QStringLiteral("SystemRoot=C:\\WINDOWS"), QStringLiteral("Other=X")};
    // Names match in any case and surrounding spaces are trimmed. Every occurrence of the variable
    // at the path's start is replaced, while a different variable later in the path (%Other%) is
    // left as is. Unknown or unclosed names and plain paths stay untouched.
    const struct
    {
        const char16_t *path, *expanded;
    } cases[] = {
        {u"%SystemRoot%\\a.dll", u"C:\\WINDOWS\\a.dll"},
        {u"  %systemroot%\\a.dll ", u"C:\\WINDOWS\\a.dll"},
        {u"%SystemRoot%\\%SYSTEMROOT%.dll", u"C:\\WINDOWS\\C:\\WINDOWS.dll"},
        {u"%SystemRoot%\\%Other%\\a.dll", u"C:\\WINDOWS\\%Other%\\a.dll"},
        {u"%Unknown%\\a.dll", u"%Unknown%\\a.dll"},
        {u"%SystemRoot\\a.dll", u"%SystemRoot\\a.dll"},
        {u"C:\\a.dll", u"C:\\a.dll"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ExpandPathWithEnvironment(QString::fromUtf16(c.path), list), QString::fromUtf16(c.expanded))
            << QString::fromUtf16(c.path).toStdString();
}

TEST_F(EventRecordReader, SidTextAndEventTypeNames)
{
    // Valid SIDs give S- text and leave the preset code. Malformed ones give an empty string with
    // ZUL_ERROR_TEXT "Invalid SID Structure". The last case still gives text but records
    // ERROR_INVALID_SID.
    const struct
    {
        QByteArray sid;
        QString text;
        std::uint32_t recorded;
    } sids[] = {
        {QByteArray::fromHex("010100000000000512000000"), QStringLiteral("S-1-5-18"), 0},
        {QByteArray::fromHex("0101123456789abc01000000"), QStringLiteral("S-1-1450744508-1"), 0},
        {QByteArray::fromHex("0100000000000005"), QStringLiteral("S-1-5"), 0},
        {QByteArray::fromHex("020100000000000512000000"), QString(), quorvex::ZUL_ERROR_TEXT},
        {QByteArray::fromHex("011000000000000512000000"), QString(), quorvex::ZUL_ERROR_TEXT},
        {QByteArray::fromHex("0101000000"), QString(), quorvex::ZUL_ERROR_TEXT},
        {QByteArray::fromHex("01020000000000051200000007"), QStringLiteral("S-1-5-18"), ERROR_INVALID_SID},
    };
    for (const auto &c : sids) {
        // Preset so that a case with recorded 0 must leave ERROR_ACCESS_DENIED in place.
        quorvex::RecordError(ERROR_ACCESS_DENIED, false);
        EXPECT_EQ(SidToText(c.sid), c.text) << c.sid.toHex().toStdString();
        EXPECT_EQ(LastErrorCode(), c.recorded ? c.recorded : ERROR_ACCESS_DENIED)
            << c.sid.toHex().toStdString();
        if (c.recorded == quorvex::ZUL_ERROR_TEXT) {
            EXPECT_EQ(LastErrorText(), QStringLiteral("Invalid SID Structure"));
        }
    }

    // Single type values map to names; the combination 3 and the unknown 32 map to an empty
    // string.
    const struct
    {
        int value;
        const char *name;
    } types[] = {{0, "Success"},       {1, "Error"},          {2, "Warning"}, {4, "Information"},
                 {8, "Audit Success"}, {16, "Audit Failure"}, {3, ""},        {32, ""}};
    for (const auto &t : types)
        EXPECT_EQ(EventTypeName(t.value), QString::fromLatin1(t.name)) << t.value;
}

TEST_F(EventRecordReader, ClearWithAndWithoutBackupAndTheBackupReadsBackTheSame)
{
    std::vector<EvtRecord> records;
    for (int i = 0; i < 4; ++i) {
        // Alternates Unregistered and OneFile, so the comparison after the backup covers fallback
        // and formatted messages alike.
        records.push_back(makeRecord(i % 2 ? u"OneFile" : u"Unregistered", kDiskFull, {u"C:", u"SRV1"}));
        records.back().sid = *sidFromString(u"S-1-5-18");
    }
    addLog(u"SRV1", records);
    const auto before = readAll(u"SRV1");
    ASSERT_EQ(before.records.size(), 4u);

    // A file already at the backup path is replaced; the backup lands on the log's computer.
    net.writeDriveFile(QStringLiteral("SRV1"), QStringLiteral("Backup/System.evt"), "old");
    // The backup path is resolved on SRV1, so an existing file there makes the clear fail with
    // ERROR_ALREADY_EXISTS and leaves the log intact.
    EXPECT_FALSE(ClearEventLogWithBackup(QStringLiteral("SRV1"), QStringLiteral("System"),
                                         QStringLiteral("C:\\Backup\\System.evt")));
    EXPECT_EQ(LastErrorCode(), ERROR_ALREADY_EXISTS); // it is the server's file, not this process's
    QFile::remove(net.driveFile(QStringLiteral("SRV1"), QStringLiteral("Backup/System.evt")));
    EXPECT_TRUE(ClearEventLogWithBackup(QStringLiteral("SRV1"), QStringLiteral("System"),
                                        QStringLiteral("C:\\Backup\\System.evt")));
    EXPECT_TRUE(readAll(u"SRV1").records.empty());

    // The backup, read as another computer's log, gives the same records.
    ASSERT_TRUE(QFile::copy(net.driveFile(QStringLiteral("SRV1"), QStringLiteral("Backup/System.evt")),
                            net.machineDir(QStringLiteral("SRV2")) + QStringLiteral("/logs/System.evt")));
    const auto after = readAll(u"SRV2");
    ASSERT_EQ(after.records.size(), before.records.size());
    // Records compare field by field, including message and SID, so the backup is a faithful copy.
    for (size_t i = 0; i < after.records.size(); ++i)
        EXPECT_EQ(after.records[i], before.records[i]) << i;

    // This computer's own backup path: an old file there is deleted before the clear.
    addLog(u"ADMIN", records);
    net.writeDriveFile(QStringLiteral("ADMIN"), QStringLiteral("Backup/System.evt"), "old");
    // For this computer the old backup file is removed first, and the new backup's header counts
    // the four records.
    EXPECT_TRUE(ClearEventLogWithBackup(QString(), QStringLiteral("System"),
                                        QStringLiteral("C:\\Backup\\System.evt")));
    EvtReader reader;
    EXPECT_EQ(reader.open(net.driveFile(QStringLiteral("ADMIN"), QStringLiteral("Backup/System.evt"))),
              ERROR_SUCCESS);
    EXPECT_EQ(reader.header().recordCount(), 4u);

    // Without a backup; and a computer that does not exist.
    addLog(u"SRV1", records);
    // An empty backup path only clears the log.
    EXPECT_TRUE(ClearEventLogWithBackup(QStringLiteral("SRV1"), QStringLiteral("System"), QString()));
    EXPECT_TRUE(readAll(u"SRV1").records.empty());
    EXPECT_FALSE(ClearEventLogWithBackup(QStringLiteral("NOSUCHPC"), QStringLiteral("System"), QString()));
    EXPECT_EQ(LastErrorCode(), RPC_S_SERVER_UNAVAILABLE);
}

} // namespace
