// A small network for the acquisition tests: ADMIN is "this computer" with message files and
// their registrations for the log "System"; SRV1 and SRV2 are servers whose System logs the tests
// fill. The platform services of the network are installed for the test's duration.
//
//   ADMIN sources:  OneFile     EventMessageFile %SystemRoot%\system32\one.dll, categories cat.dll
//                   TwoFiles    "C:\Apps\first.dll; C:\Apps\second.dll" (the message only in the second)
//                   ParamOnly   ParameterMessageFile one.dll, no EventMessageFile
//                   Vendor      %AppRoot%\vendor.dll, AppRoot from the registry's environment
//                   NoFiles     a key without message file values
//                   EmptyValue  EventMessageFile ""
//                   MissingDll  a file that does not exist
//   SRV1 source:    ServerOnly  registered on SRV1 only
#pragma once

#include "../platform/NetworkFixture.h"
#include "acquisition/EventRecordReader.h"
#include "platform/MessageFiles.h"
#include "platform/PeMessageTable.h"
#include "platform/Platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <vector>

namespace quorvex::test {

// Message IDs shared by the DLLs written in the constructor and the tests' records. kNoInserts has
// a different text in each DLL, so a test can tell which file supplied the message.
inline constexpr std::uint32_t kDiskFull = 0x40001001;
inline constexpr std::uint32_t kNoInserts = 0x40001002;
inline constexpr std::uint32_t kSecondOnly = 0x40001003;

// The static clock grows by one on each call across all tests of the process, so every record is
// later than the one made before. Generated and written time are equal, and the computer is always
// SRV1.
inline platform::EvtRecord makeRecord(QStringView source, std::uint32_t eventId,
                                      std::vector<QStringView> strings)
{
    static quint32 clock = 1700000000;
    platform::EvtRecord r;
    r.timeGenerated = r.timeWritten = ++clock;
    r.eventId = eventId;
    r.eventType = platform::EVENTLOG_INFORMATION_TYPE;
    r.sourceName = source.toString();
    r.computerName = QStringLiteral("SRV1");
    for (QStringView s : strings)
        r.strings << s.toString();
    r.data = QByteArray("\x01\x02\x03", 3);
    return r;
}

class AcquisitionFixture : public ::testing::Test
{
protected:
    // Machines, message DLLs and registries are described first; the platform is installed from
    // the opened network only at the end.
    AcquisitionFixture()
    {
        net.setLocalMachine(QStringLiteral("ADMIN"));
        net.addDomain(QStringLiteral("Microsoft Windows Network"), QStringLiteral("CORP"),
                      {QStringLiteral("ADMIN"), QStringLiteral("SRV1"), QStringLiteral("SRV2")});
        net.addMachine(QStringLiteral("ADMIN"), R"({"currentUserSid": "S-1-5-21-1-2-3-1001"})");
        net.addMachine(QStringLiteral("SRV1"));
        net.addMachine(QStringLiteral("SRV2"));

        // Each DLL holds an English (US) message table keyed by ID. %1 and %2 are inserts, and
        // cat.dll's entry 3 is a category name.
        writeDll(u"ADMIN", u"WINDOWS/system32/one.dll",
                 {{kDiskFull, QStringLiteral("Disk %1 is full on %2.\r\n")},
                  {kNoInserts, QStringLiteral("Nothing to insert.\r\n")}});
        writeDll(u"ADMIN", u"WINDOWS/system32/cat.dll", {{3, QStringLiteral("Disk Events.\r\n")}});
        writeDll(u"ADMIN", u"Apps/first.dll", {{kNoInserts, QStringLiteral("First file.\r\n")}});
        writeDll(u"ADMIN", u"Apps/second.dll", {{kSecondOnly, QStringLiteral("Second file says %1.\r\n")}});
        writeDll(u"ADMIN", u"Vendor/vendor.dll", {{kNoInserts, QStringLiteral("Vendor text.\r\n")}});
        writeDll(u"SRV1", u"WINDOWS/system32/server.dll", {{kNoInserts, QStringLiteral("Server text.\r\n")}});

        // The key prefix has no closing bracket: each source name appended below ends with "]" and
        // completes the key header.
        const QString eventLog =
            QStringLiteral("[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\System\\");
        // The Environment key supplies AppRoot for the Vendor source; Flags is a non-string value
        // kept in the same key.
        net.setRegistry(QStringLiteral("ADMIN"), QStringLiteral("HKLM"), eventLog + QStringLiteral(R"(OneFile]
"EventMessageFile"="%SystemRoot%\\system32\\one.dll"
"CategoryMessageFile"="%SystemRoot%\\system32\\cat.dll"
)") + eventLog + QStringLiteral(R"(TwoFiles]
"EventMessageFile"="C:\\Apps\\first.dll; C:\\Apps\\second.dll"
)") + eventLog + QStringLiteral(R"(ParamOnly]
"ParameterMessageFile"="%SystemRoot%\\system32\\one.dll"
)") + eventLog + QStringLiteral(R"(Vendor]
"EventMessageFile"="%AppRoot%\\vendor.dll"
)") + eventLog + QStringLiteral(R"(NoFiles]
"TypesSupported"=dword:00000007
)") + eventLog + QStringLiteral(R"(EmptyValue]
"EventMessageFile"=""
)") + eventLog + QStringLiteral(R"(MissingDll]
"EventMessageFile"="C:\\Apps\\gone.dll"

[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Control\Session Manager\Environment]
"PROGRAMFILES"="D:\\Programs"
"AppRoot"="C:\\Vendor"
"Flags"=dword:00000001
)"));
        // Keyed by the SID given to ADMIN in addMachine, so ADMIN's current user has this
        // environment.
        net.setRegistry(QStringLiteral("ADMIN"), QStringLiteral("HKU"),
                        QStringLiteral(R"([HKEY_USERS\S-1-5-21-1-2-3-1001\Environment]
"UserTools"="C:\\Tools"
)"));
        net.setRegistry(QStringLiteral("SRV1"), QStringLiteral("HKLM"),
                        eventLog + QStringLiteral(R"(ServerOnly]
"EventMessageFile"="%SystemRoot%\\system32\\server.dll"
)"));
        platform::setPlatform(platform::networkServices(net.open()));
    }
    // Resets the platform to empty, so the next test does not see this network.
    ~AcquisitionFixture() override { platform::setPlatform({}); }

    void writeDll(QStringView machine, QStringView relative, std::vector<platform::PeMessage> messages)
    {
        const QString file = net.driveFile(machine.toString(), relative.toString());
        QDir().mkpath(QFileInfo(file).path());
        platform::PeMessageDllSpec spec;
        spec.languages.push_back({platform::LangIdEnglishUs, std::move(messages)});
        QString reason;
        // A failed write marks the test failed and returns only from this helper, with the
        // writer's reason attached.
        ASSERT_EQ(platform::writeMessageDll(file, spec, &reason), platform::ERROR_SUCCESS)
            << reason.toStdString();
    }

    QString addLog(QStringView machine, const std::vector<platform::EvtRecord> &records)
    {
        // Adds a log named "System" with the records in the order given, and returns what
        // net.addLog returns.
        return net.addLog(machine.toString(), QStringLiteral("System"), records);
    }

    // Changes the signature of the n-th record (1 = oldest) of a log file.
    static void damageRecord(const QString &file, int n)
    {
        platform::EvtReader reader;
        ASSERT_EQ(reader.open(file), platform::ERROR_SUCCESS);
        platform::EvtRawRecord r;
        // After the loop r is the n-th record: n = 2 reads two records, and the four bytes at the
        // second record's offset + 4 are overwritten.
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(reader.next(r), platform::ERROR_SUCCESS);
        const quint32 offset = r.offset;
        reader.close();
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.seek(offset + 4));
        f.write("XXXX", 4);
    }

    struct Read
    {
        bool ok = false;
        std::vector<acquisition::EventRecordFields> records;
    };
    // ok is ReadEventLogRecords' own result, and records holds every record it handed to the
    // callback, in order. summary is passed through unchanged.
    static Read readAll(QStringView machine, acquisition::EventLogReadSummary *summary = nullptr)
    {
        Read out;
        out.ok = acquisition::ReadEventLogRecords(
            machine.toString(), QStringLiteral("System"),
            [&out](std::uint32_t number, std::uint16_t id, const QDateTime &time, std::uint16_t type,
                   const QString &category, const QString &source, const QString &computer,
                   const QString &message, const QString &sid) {
                out.records.push_back({number, id, time, type, category, source, computer, message, sid});
            },
            summary);
        return out;
    }

    NetworkFixture net;
};

} // namespace quorvex::test
