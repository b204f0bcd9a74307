/*
 * Tests direct event-log reading through TEventLogProcessing against logs the fixture registers
 * per computer name with addLog. Records are read back through the TBaseEventLog interface by
 * drain and compared with what the fixture's own readAll returns. The tests cover the count given
 * at open, a later open replacing the table and a close discarding it, texts cut to column widths,
 * empty logs, unknown computers, damaged logs, the service calls and clearing. Every read needs an
 * addLog for that computer first, and the records are only delivered after OpenEventLogData.
 */
#include "AcquisitionFixture.h"

#include "acquisition/EventLogAccess.h"
#include "foundation/Exception.h"
#include "foundation/LogZul.h"
#include "platform/Sid.h"

#include <gtest/gtest.h>

#include <memory>

using namespace quorvex::acquisition;
using namespace quorvex::platform;
using quorvex::test::AcquisitionFixture;
using quorvex::test::kDiskFull;
using quorvex::test::kNoInserts;
using quorvex::test::kSecondOnly;
using quorvex::test::makeRecord;

namespace {

class EventLogAccess : public AcquisitionFixture
{
protected:
    // Every record the object delivers, through the base interface as the scan threads use it.
    static std::vector<EventRecordFields> drain(TBaseEventLog &log)
    {
        std::vector<EventRecordFields> out;
        EventRecordFields f;
        int id = 0, type = 0;
        while (log.ReadEventLogRecord(f.RecordNumber, f.TimeGenerated, id, type, f.Category, f.SourceName,
                                      f.ComputerName, f.Message, f.UserSid)) {
            f.EventID = std::uint16_t(id);
            f.EventType = std::uint16_t(type);
            out.push_back(f);
        }
        return out;
    }
};

TEST_F(EventLogAccess, DeliversTheReadersRecordsWithTheExactCountAtOpen)
{
    std::vector<EvtRecord> records;
    // Two records in three (i % 3 non-zero) use OneFile with kDiskFull, and every third uses
    // TwoFiles with kSecondOnly, so 100 of the 300 come from the second kind.
    for (int i = 0; i < 300; ++i) {
        records.push_back(
            makeRecord(i % 3 ? u"OneFile" : u"TwoFiles", i % 3 ? kDiskFull : kSecondOnly, {u"C:", u"SRV1"}));
        records.back().eventCategory = 3;
    }
    addLog(u"SRV1", records);
    // The fixture's own reading of the log is the reference that the delivered records must equal
    // field for field.
    const auto direct = readAll(u"SRV1");

    // Held as a TBaseEventLog pointer so every call goes through the base interface.
    std::unique_ptr<TBaseEventLog> log = std::make_unique<TEventLogProcessing>(QStringLiteral("SRV1"));
    EXPECT_EQ(log->MachineName(), QStringLiteral("SRV1"));
    EXPECT_TRUE(log->Connect());
    int count = -1;
    ASSERT_TRUE(log->OpenEventLogData(QStringLiteral("System"), count)) << log->ErrorText().toStdString();
    EXPECT_EQ(count, 300);
    EXPECT_EQ(log->ErrorText(), QString());
    const auto delivered = drain(*log);
    EXPECT_EQ(delivered, direct.records);
    // Each record is delivered once: a second drain after the end yields nothing.
    EXPECT_FALSE(drain(*log).size());

    // The next open replaces the table; closing discards it.
    addLog(u"SRV1", {makeRecord(u"OneFile", kNoInserts, {})});
    ASSERT_TRUE(log->OpenEventLogData(QStringLiteral("System"), count));
    EXPECT_EQ(count, 1);
    EXPECT_TRUE(log->CloseEventLogData());
    EXPECT_EQ(log->ErrorText(), QString());
    EXPECT_TRUE(drain(*log).empty());
    EXPECT_EQ(static_cast<TEventLogProcessing &>(*log).tableBytes(), 0u);
}

TEST_F(EventLogAccess, CutsTextsToTheTableWidths)
{
    // The source is 70 characters, the computer name 90, and the SID has the largest
    // sub-authorities; they are expected back cut to 60, 80 and 42 characters.
    EvtRecord r = makeRecord(QString(70, u'S'), kNoInserts, {});
    r.computerName = QString(90, u'c');
    r.sid = *sidFromString(u"S-1-5-21-4294967295-4294967295-4294967295-4294967295");
    addLog(u"SRV1", {r});
    TEventLogProcessing log(QStringLiteral("SRV1"));
    int count = 0;
    ASSERT_TRUE(log.OpenEventLogData(QStringLiteral("System"), count));
    const auto got = drain(log);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].SourceName, QString(60, u'S'));
    EXPECT_EQ(got[0].ComputerName, QString(80, u'c'));
    EXPECT_EQ(got[0].UserSid,
              QStringLiteral("S-1-5-21-4294967295-4294967295-4294967295-4294967295").left(42));
    EXPECT_EQ(got[0].Category, QStringLiteral("None"));
}

TEST_F(EventLogAccess, EmptyLogsUnknownComputersAndReadsBeforeOpen)
{
    addLog(u"SRV1", {});
    TEventLogProcessing log(QStringLiteral("SRV1"));
    // Before any open, the error text is the system message for success and not an empty string.
    EXPECT_EQ(log.ErrorText(), sysErrorMessage(ERROR_SUCCESS));
    EXPECT_TRUE(drain(log).empty()); // before any open

    int count = -1;
    ASSERT_TRUE(log.OpenEventLogData(QStringLiteral("System"), count));
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(drain(log).empty());

    // NOSUCHPC was never registered, so opening fails with the message for an unavailable RPC
    // server and nothing can be read.
    TEventLogProcessing unknown(QStringLiteral("NOSUCHPC"));
    EXPECT_FALSE(unknown.OpenEventLogData(QStringLiteral("System"), count));
    EXPECT_EQ(unknown.ErrorText(), sysErrorMessage(RPC_S_SERVER_UNAVAILABLE));
    EXPECT_TRUE(drain(unknown).empty());
}

TEST_F(EventLogAccess, ADamagedLogOpensWithTheRecordsBeforeTheDamageAndSaysWhy)
{
    std::vector<EvtRecord> records;
    for (int i = 0; i < 6; ++i)
        records.push_back(makeRecord(u"OneFile", kNoInserts, {}));
    // Damaging record 4 of the 6 leaves an open that succeeds with 3 records.
    damageRecord(addLog(u"SRV1", records), 4);
    TEventLogProcessing log(QStringLiteral("SRV1"));
    log.Connect();
    int count = 0;
    ASSERT_TRUE(log.OpenEventLogData(QStringLiteral("System"), count));
    EXPECT_EQ(count, 3);
    EXPECT_EQ(drain(log).size(), 3u);
    // Only the start is checked: the corruption message may be followed by more text.
    EXPECT_TRUE(log.ErrorText().startsWith(sysErrorMessage(ERROR_EVENTLOG_FILE_CORRUPT)))
        << log.ErrorText().toStdString();
}

TEST_F(EventLogAccess, ServiceOperationsOfDirectAccess)
{
    // An empty machine name is enough for the service calls tested here.
    TEventLogProcessing log(QString{});
    EXPECT_TRUE(log.CheckInstalledDCOMService(1, QStringLiteral("EventLogReader")));
    EXPECT_TRUE(log.IsServiceInstalled());
    EXPECT_TRUE(log.Connect());
    EXPECT_EQ(log.ErrorText(), QString());
    EXPECT_TRUE(log.Disconnect());
    EXPECT_EQ(log.ErrorText(), QStringLiteral("Interface disconnected"));
    try {
        // Expected to throw quorvex::Exception; if it returns instead, the test records a failure.
        log.UninstallService(true, QStringLiteral("EventLogReader"));
        ADD_FAILURE() << "no exception";
    } catch (const quorvex::Exception &e) {
        EXPECT_EQ(e.message(),
                  QStringLiteral("Should never reach this code, can't uninstall a DCOM service when "
                                 "\"UseDcom\" is not checked"));
    }
}

TEST_F(EventLogAccess, ClearEventLogReportsFailuresInErrorText)
{
    addLog(u"SRV1", {makeRecord(u"OneFile", kNoInserts, {})});
    TEventLogProcessing log(QStringLiteral("SRV1"));
    log.Connect();
    // After clearing, a fresh open of the same log counts 0 records.
    EXPECT_TRUE(log.ClearEventLog(QStringLiteral("System"), QString()));
    EXPECT_EQ(log.ErrorText(), QString());
    int count = -1;
    ASSERT_TRUE(log.OpenEventLogData(QStringLiteral("System"), count));
    EXPECT_EQ(count, 0);

    TEventLogProcessing unknown(QStringLiteral("NOSUCHPC"));
    EXPECT_FALSE(unknown.ClearEventLog(QStringLiteral("System"), QString()));
    EXPECT_EQ(unknown.ErrorText(), sysErrorMessage(RPC_S_SERVER_UNAVAILABLE));
}

} // namespace
