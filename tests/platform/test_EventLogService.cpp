/*
 * Tests NetworkEventLog, which opens the classic event logs of machines in a fixture network by
 * server and log name and hands out handles that read, seek, count, clear and back up those logs.
 * SetUp builds the machines, domain and .evt files through NetworkFixture, opens a NetworkFolder
 * over them and gives it to the service. Each test then calls the service and checks its error
 * codes, lastError and lastErrorDetail. Bytes read through a handle are compared with what
 * EvtReader finds in the same file, using helpers that split a read buffer into records and pull
 * out their record numbers. Later tests cover a handle seeing a log change under it, the log file
 * lock, threads reading at once, and .evtx logs served as classic records.
 */
#include "NetworkFixture.h"
#include "platform/EventLogService.h"
#include "platform/EvtxFile.h"
#include "platform/EvtxWriter.h"
#include "platform/Sid.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

using namespace quorvex::platform;
using quorvex::test::NetworkFixture;

namespace {

// Converts to std::string so a QString can be streamed into a GoogleTest failure message.
std::string s(const QString &text)
{
    return text.toStdString();
}

// Records of different sizes, so that a buffer can fit some and not others.
std::vector<EvtRecord> records(int count, int firstId = 1)
{
    // Records are numbered by the log, not here: firstId only sets eventId and the first string,
    // so records(3, 100) still gets record numbers 1 to 3.
    std::vector<EvtRecord> out;
    for (int i = 0; i < count; ++i) {
        EvtRecord r;
        // Times step by one second per record, so the newer a record is, the later its time.
        r.timeGenerated = r.timeWritten = 1700000000u + quint32(i);
        r.eventId = quint32(firstId + i);
        r.sourceName = QStringLiteral("Service Control Manager");
        r.computerName = QStringLiteral("SRV1");
        // The second string is i % 7 copies of 'x' and the data is i % 5 bytes of value i. With
        // firstId 1, index 3 gets eventId 4, strings "event 4" and "xxx", and three bytes of 0x03,
        // so record sizes vary in a cycle of 35.
        r.strings << QStringLiteral("event %1").arg(firstId + i) << QString(i % 7, u'x');
        r.data = QByteArray(i % 5, char(i));
        out.push_back(r);
    }
    return out;
}

// The stored bytes of every record of a file, oldest first, as the file reader walks them.
std::vector<QByteArray> storedRecords(const QString &path)
{
    // EXPECT instead of ASSERT because ASSERT_* can only return from a void function; a failed
    // open is reported and the loop below ends at once.
    std::vector<QByteArray> out;
    EvtReader reader;
    EXPECT_EQ(reader.open(path), ERROR_SUCCESS) << s(reader.errorText());
    EvtRawRecord r;
    // Any code other than ERROR_SUCCESS ends the list, whether end of log or damage, so damage
    // shows only as a shorter vector.
    while (reader.next(r) == ERROR_SUCCESS)
        out.push_back(r.bytes.toByteArray());
    return out;
}

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    // On a failed open readAll returns an empty array, so callers get empty bytes along with the
    // reported failure.
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << s(path);
    return f.readAll();
}

// Splits what a read handed out into its records, checking that they lie back to back.
std::vector<QByteArray> splitRecords(const char *buffer, std::uint32_t size)
{
    // Each record starts with its own 32-bit length, so walking from offset 0 by those lengths
    // must land exactly on size. For example, got = 0x1F0 holding records of 0xF8 and 0xF8 bytes
    // gives two entries.
    std::vector<QByteArray> out;
    std::uint32_t at = 0;
    while (at < size) {
        quint32 length;
        std::memcpy(&length, buffer + at, 4);
        EXPECT_GE(length, kEvtMinRecordSize);
        EXPECT_LE(at + length, size);
        // Without this break a length of 0 would never move `at` and loop forever, and a length
        // past size would copy bytes the read never handed out.
        if (length < kEvtMinRecordSize || at + length > size)
            break;
        out.emplace_back(buffer + at, length);
        at += length;
    }
    return out;
}

quint32 numberOf(const QByteArray &record)
{
    quint32 n;
    // The record number sits at a fixed offset in the record's fixed part, given by
    // EvtRecordField::RecordNumber.
    std::memcpy(&n, record.constData() + EvtRecordField::RecordNumber, 4);
    return n;
}

// ADMIN (this computer), SRV1 with System and Application, DOWN (does not answer), BROKEN (an
// unreadable machine.json), BARE (no logs at all).
class EventLogServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // An empty server name means this machine, so the test case with server "" reads ADMIN's
        // log.
        net.setLocalMachine(QStringLiteral("ADMIN"));
        // All five names are in domain CORP; a name outside it, such as NOSUCH, is not found at
        // all.
        net.addDomain(kLanManProviderName, QStringLiteral("CORP"),
                      {QStringLiteral("ADMIN"), QStringLiteral("SRV1"), QStringLiteral("DOWN"),
                       QStringLiteral("BROKEN"), QStringLiteral("BARE")});
        for (const char *name : {"ADMIN", "SRV1", "BARE"})
            net.addMachine(QString::fromLatin1(name));
        // DOWN has logs but its machine.json says it does not answer ping, so opening them gives
        // RPC_S_SERVER_UNAVAILABLE.
        net.addMachine(QStringLiteral("DOWN"), R"({"answersPing": false})");
        // BROKEN's machine.json cannot be parsed; its open fails with the same code as DOWN.
        net.addMachine(QStringLiteral("BROKEN"), "{ not json");
        net.addLog(QStringLiteral("ADMIN"), QStringLiteral("Application"), records(2));
        net.addLog(QStringLiteral("DOWN"), QStringLiteral("Application"), records(2));
        // SRV1's System log holds records 1 to 5 and its Application log records 1 to 3, whose
        // event ids start at 100.
        systemPath = net.addLog(QStringLiteral("SRV1"), QStringLiteral("System"), records(5));
        applicationPath = net.addLog(QStringLiteral("SRV1"), QStringLiteral("Application"), records(3, 100));
        // Logs can still be added after this open (later tests add Wrapped, Empty, Big), but the
        // .evtx test adds a machine and a domain and then opens the folder again and makes a new
        // service.
        folder = net.open();
        ASSERT_TRUE(folder);
        service = std::make_unique<NetworkEventLog>(folder);
    }

    EventLogHandle openLog(const QString &server, const QString &log)
    {
        // Stays 0 when open fails; every later call with handle 0 then returns
        // ERROR_INVALID_HANDLE, as HandlesAreCheckedAndCountsFollowTheFile shows.
        EventLogHandle h = 0;
        EXPECT_EQ(service->open(server, log, h), ERROR_SUCCESS) << s(lastErrorDetail());
        return h;
    }

    // Every record number a handle hands out with this buffer size, until the read fails; *end
    // gets that failure.
    std::vector<quint32> readAll(EventLogHandle h, std::uint32_t flags, std::uint32_t bufferSize = 4096,
                                 WinError *end = nullptr)
    {
        // Reserved record offset 0 is passed because sequential reads ignore it. Each successful
        // call continues from where the handle stood; for System with 4096 bytes the first call
        // returns records 1 to 5 and the second ERROR_HANDLE_EOF.
        std::vector<quint32> numbers;
        QByteArray buffer(bufferSize, '\0');
        std::uint32_t got = 0, needed = 0;
        WinError e;
        while ((e = service->read(h, flags, 0, buffer.data(), bufferSize, got, needed)) == ERROR_SUCCESS) {
            for (const QByteArray &r : splitRecords(buffer.constData(), got))
                numbers.push_back(numberOf(r));
        }
        if (end)
            *end = e;
        return numbers;
    }

    // Owns the fixture's directory of machines and logs; folder and service read files from it.
    NetworkFixture net;
    QString systemPath, applicationPath;
    std::shared_ptr<const NetworkFolder> folder;
    std::unique_ptr<NetworkEventLog> service;
};

// A valid read names exactly one mode (sequential or seek) and exactly one direction.
constexpr std::uint32_t kForwards = EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ;
constexpr std::uint32_t kBackwards = EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ;

} // namespace

TEST_F(EventLogServiceTest, OpensTheLogOfAComputerThatIsThere)
{
    // One open attempt; file is null for the cases that must fail.
    struct Case
    {
        const char *server, *log;
        WinError code;
        const char *file; // the file the handle reads, relative to machines/
    };
    // Server names match regardless of case and may carry leading backslashes. An unknown, empty
    // or path-like log name opens Application of the same machine, so
    // "..\\..\\ADMIN\\logs\\System" stays inside SRV1. BARE has no Application either, hence
    // ERROR_FILE_NOT_FOUND.
    const Case cases[] = {
        {"", "Application", ERROR_SUCCESS, "ADMIN/logs/Application.evt"},
        {"\\\\srv1", "system", ERROR_SUCCESS, "SRV1/logs/System.evt"},
        {"Srv1", "deadbeef", ERROR_SUCCESS, "SRV1/logs/Application.evt"}, // unknown log: Application
        {"SRV1", "", ERROR_SUCCESS, "SRV1/logs/Application.evt"},
        {"SRV1", "..\\..\\ADMIN\\logs\\System", ERROR_SUCCESS, "SRV1/logs/Application.evt"},
        {"NOSUCH", "System", RPC_S_SERVER_UNAVAILABLE, nullptr},
        {"\\\\DOWN", "Application", RPC_S_SERVER_UNAVAILABLE, nullptr},
        {"BROKEN", "Application", RPC_S_SERVER_UNAVAILABLE, nullptr},
        {"BARE", "System", ERROR_FILE_NOT_FOUND, nullptr},
    };
    for (const Case &c : cases) {
        // Labels every failure with the case it came from.
        SCOPED_TRACE(std::string(c.server) + " " + c.log);
        EventLogHandle h = 0;
        EXPECT_EQ(service->open(QString::fromLatin1(c.server), QString::fromLatin1(c.log), h), c.code);
        if (c.code == ERROR_SUCCESS) {
            EXPECT_NE(h, 0u);
            EXPECT_EQ(service->filePath(h),
                      net.path() + QStringLiteral("/machines/") + QLatin1String(c.file));
            EXPECT_EQ(service->close(h), ERROR_SUCCESS);
        } else {
            // A failed open leaves the handle at 0 and sets lastError to the returned code, with a
            // non-empty detail.
            EXPECT_EQ(h, 0u);
            EXPECT_EQ(lastError(), c.code);
            EXPECT_FALSE(lastErrorDetail().isEmpty());
        }
    }
    EventLogHandle h = 0;
    EXPECT_EQ(service->open(u"BARE", u"System", h), ERROR_FILE_NOT_FOUND);
    // Asking BARE for System fails while naming Application.evt, which shows that the fallback to
    // Application happens before the missing file is noticed.
    EXPECT_TRUE(lastErrorDetail().contains(QStringLiteral("BARE/logs/Application.evt")))
        << s(lastErrorDetail());
    // A null log name is not the same as "": the empty string falls back to Application, the null
    // view is rejected.
    EXPECT_EQ(service->open(u"SRV1", QStringView(), h), ERROR_INVALID_PARAMETER);
}

TEST_F(EventLogServiceTest, DamagedOrMissingFilesGiveTheFileReadersCode)
{
    // mkpath puts a directory where Security.evt should be, so the file reader's open fails on it.
    QDir().mkpath(net.machineDir(QStringLiteral("SRV1")) + QStringLiteral("/logs/Security.evt"));
    const QString garbage = net.machineDir(QStringLiteral("SRV1")) + QStringLiteral("/logs/Setup.evt");
    // 0x200 bytes of 'x' hold no valid header.
    NetworkFixture::write(garbage, QByteArray(0x200, 'x'));
    QByteArray torn = fileBytes(systemPath);
    // Only a record byte changes, so the header still opens and the damage shows when the record
    // is read.
    torn[0x30 + 4] = 'X'; // the first record loses its signature
    const QString tornPath = net.machineDir(QStringLiteral("SRV1")) + QStringLiteral("/logs/Torn.evt");
    NetworkFixture::write(tornPath, torn);

    for (const QString &log : {QStringLiteral("Security"), QStringLiteral("Setup")}) {
        SCOPED_TRACE(s(log));
        EvtReader reader;
        // The expected code comes from EvtReader opening the same file, so the service must return
        // the reader's code as it is, for both the directory and the garbage file.
        const WinError expected = reader.open(folder->logFile(*folder->machine(u"SRV1"), log));
        ASSERT_NE(expected, ERROR_SUCCESS);
        EventLogHandle h = 0;
        EXPECT_EQ(service->open(u"SRV1", log, h), expected);
        EXPECT_EQ(h, 0u);
        EXPECT_TRUE(lastErrorDetail().contains(log + QStringLiteral(".evt"))) << s(lastErrorDetail());
    }
    // A pipe in a log's place is refused at once instead of waiting for a writer.
    const QString pipe = net.machineDir(QStringLiteral("SRV1")) + QStringLiteral("/logs/Pipe.evt");
    // ERROR_OPEN_FAILED with its own detail, unlike the codes the file reader gives for missing or
    // damaged files.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    EventLogHandle p = 0;
    EXPECT_EQ(service->open(u"SRV1", u"Pipe", p), ERROR_OPEN_FAILED);
    EXPECT_TRUE(lastErrorDetail().contains(QStringLiteral("not a plain file"))) << s(lastErrorDetail());

    // Damage inside the records shows when they are read.
    const EventLogHandle h = openLog(QStringLiteral("SRV1"), QStringLiteral("Torn"));
    // Torn.evt opens because its header is intact; openLog would record a failure otherwise.
    char buffer[4096];
    std::uint32_t got = 0, needed = 0;
    EXPECT_EQ(service->read(h, kForwards, 0, buffer, sizeof buffer, got, needed),
              ERROR_EVENTLOG_FILE_CORRUPT);
    EXPECT_TRUE(lastErrorDetail().contains(QStringLiteral("Torn.evt"))) << s(lastErrorDetail());

    EventLogHandle b = 0;
    // openBackup with an empty server takes a path of this machine. A missing file gives
    // ERROR_FILE_NOT_FOUND; garbage and a zero-length file give ERROR_EVENTLOG_FILE_CORRUPT, and b
    // stays 0 after each.
    EXPECT_EQ(service->openBackup(u"", net.path() + QStringLiteral("/none.evt"), b), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(service->openBackup(u"", garbage, b), ERROR_EVENTLOG_FILE_CORRUPT);
    NetworkFixture::write(net.path() + QStringLiteral("/empty.evt"), {});
    EXPECT_EQ(service->openBackup(u"", net.path() + QStringLiteral("/empty.evt"), b),
              ERROR_EVENTLOG_FILE_CORRUPT);
    EXPECT_EQ(b, 0u);
}

TEST_F(EventLogServiceTest, HandlesAreCheckedAndCountsFollowTheFile)
{
    // A small log that wrapped: its oldest record is not number 1.
    const QString wrapped =
        net.addLog(QStringLiteral("SRV1"), QStringLiteral("Wrapped"), records(60), 0x1000);
    // The fourth argument of addLog caps the log at 0x1000 bytes, so 60 records cannot all fit and
    // the oldest ones give way.
    EvtReader reader;
    ASSERT_EQ(reader.open(wrapped), ERROR_SUCCESS);
    // Guards the premise: if the log had not wrapped, this case would test the same as System.
    ASSERT_GT(reader.header().oldestRecordNumber, 1u);
    // A log with no records at all.
    net.addLog(QStringLiteral("SRV1"), QStringLiteral("Empty"), {});

    struct Case
    {
        const char *log;
        quint32 oldest, count;
    };
    // The expected counts for Wrapped come from the file header, so the service must agree with
    // EvtReader. Empty reports 0 as its oldest record, not 1.
    const Case cases[] = {{"System", 1, 5},
                          {"Wrapped", reader.header().oldestRecordNumber, reader.header().recordCount()},
                          {"Empty", 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.log);
        const EventLogHandle h = openLog(QStringLiteral("SRV1"), QLatin1String(c.log));
        // 99 shows that each call really writes its output.
        std::uint32_t oldest = 99, count = 99;
        EXPECT_EQ(service->oldestRecord(h, oldest), ERROR_SUCCESS);
        EXPECT_EQ(service->numberOfRecords(h, count), ERROR_SUCCESS);
        EXPECT_EQ(oldest, c.oldest);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(service->close(h), ERROR_SUCCESS);
        // A closed handle is as unknown as 0.
        for (EventLogHandle bad : {h, EventLogHandle(0)}) {
            char buffer[64];
            std::uint32_t got, needed;
            EXPECT_EQ(service->oldestRecord(bad, oldest), ERROR_INVALID_HANDLE);
            EXPECT_EQ(service->numberOfRecords(bad, count), ERROR_INVALID_HANDLE);
            EXPECT_EQ(service->read(bad, kForwards, 0, buffer, sizeof buffer, got, needed),
                      ERROR_INVALID_HANDLE);
            EXPECT_EQ(service->clear(bad, {}), ERROR_INVALID_HANDLE);
            EXPECT_EQ(service->backup(bad, u"/tmp/never.evt"), ERROR_INVALID_HANDLE);
            EXPECT_EQ(service->close(bad), ERROR_INVALID_HANDLE);
        }
    }
}

TEST_F(EventLogServiceTest, ReadsWholeRecordsBackToBackAndNeverPartOfOne)
{
    const std::vector<QByteArray> stored = storedRecords(systemPath);
    ASSERT_EQ(stored.size(), 5u);
    const EventLogHandle h = openLog(QStringLiteral("SRV1"), QStringLiteral("System"));
    QByteArray buffer(0x1000, '\0');
    // 7 shows that the failed read below sets got to 0.
    std::uint32_t got = 7, needed = 7;

    // Too small for the next record: its length is needed and nothing moves.
    const std::uint32_t first = std::uint32_t(stored[0].size());
    // Four bytes short of record 1: ERROR_INSUFFICIENT_BUFFER, got 0, and needed is record 1's
    // full size. The position stays put, since the next read that succeeds still returns
    // stored[0].
    EXPECT_EQ(service->read(h, kForwards, 0, buffer.data(), first - 4, got, needed),
              ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(needed, first);
    // A size of 0 with a non-null buffer is a valid way to ask for the size; a null buffer is
    // rejected instead (see RejectsFlagsThatDoNotNameOneWayToRead).
    EXPECT_EQ(service->read(h, kForwards, 0, buffer.data(), 0, got, needed), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(needed, first);

    // Exactly one record, as the file stores it.
    ASSERT_EQ(service->read(h, kForwards, 0, buffer.data(), first, got, needed), ERROR_SUCCESS);
    // A buffer of exactly one record's size takes that record, and needed goes back to 0.
    EXPECT_EQ(got, first);
    EXPECT_EQ(needed, 0u);
    EXPECT_EQ(buffer.left(got), stored[0]);

    // Room for two and a half: two whole records.
    const std::uint32_t room = std::uint32_t(stored[1].size() + stored[2].size() + stored[3].size() / 2);
    // Records 2 and 3 fit and half of record 4 does not, so only 2 and 3 come back, with
    // ERROR_SUCCESS and not a shortage: a read stops at the last whole record.
    ASSERT_EQ(service->read(h, kForwards, 0, buffer.data(), room, got, needed), ERROR_SUCCESS);
    EXPECT_EQ(buffer.left(got), stored[1] + stored[2]);

    // The rest, then the end.
    ASSERT_EQ(service->read(h, kForwards, 0, buffer.data(), buffer.size(), got, needed), ERROR_SUCCESS);
    EXPECT_EQ(buffer.left(got), stored[3] + stored[4]);
    // Past the newest record: ERROR_HANDLE_EOF with got 0, and lastError set too.
    EXPECT_EQ(service->read(h, kForwards, 0, buffer.data(), buffer.size(), got, needed), ERROR_HANDLE_EOF);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(lastError(), ERROR_HANDLE_EOF);
}

TEST_F(EventLogServiceTest, RejectsFlagsThatDoNotNameOneWayToRead)
{
    const EventLogHandle h = openLog(QStringLiteral("SRV1"), QStringLiteral("System"));
    char buffer[4096];
    std::uint32_t got, needed;
    // In order: nothing, no direction, no mode, only a direction, both directions, both modes.
    const std::uint32_t bad[] = {0,
                                 EVENTLOG_SEQUENTIAL_READ,
                                 EVENTLOG_SEEK_READ,
                                 EVENTLOG_FORWARDS_READ,
                                 EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ | EVENTLOG_BACKWARDS_READ,
                                 EVENTLOG_SEQUENTIAL_READ | EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ};
    for (std::uint32_t flags : bad) {
        SCOPED_TRACE(flags);
        // Offset 1 is a record that exists, so only the flags can cause the rejection.
        EXPECT_EQ(service->read(h, flags, 1, buffer, sizeof buffer, got, needed), ERROR_INVALID_PARAMETER);
    }
    // A null buffer is refused even when its size is 0.
    EXPECT_EQ(service->read(h, kForwards, 0, nullptr, 0, got, needed), ERROR_INVALID_PARAMETER);
    // None of it moved the position.
    EXPECT_EQ(readAll(h, kForwards), (std::vector<quint32>{1, 2, 3, 4, 5}));
}

TEST_F(EventLogServiceTest, SeeksAndReadsBackwards)
{
    const EventLogHandle h = openLog(QStringLiteral("SRV1"), QStringLiteral("System"));
    WinError end = 0;
    // A new handle read backwards starts at the newest record.
    EXPECT_EQ(readAll(h, kBackwards, 4096, &end), (std::vector<quint32>{5, 4, 3, 2, 1}));
    EXPECT_EQ(end, ERROR_HANDLE_EOF);

    // A seek starts at the record asked for; sequential reads go on from there, either way.
    const std::vector<QByteArray> stored = storedRecords(systemPath);
    QByteArray buffer(4096, '\0');
    std::uint32_t got = 0, needed = 0;
    // Giving exactly record 3's size as the buffer limits the seek read to record 3 alone.
    const std::uint32_t oneRecord = std::uint32_t(stored[2].size());
    ASSERT_EQ(service->read(h, EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ, 3, buffer.data(), oneRecord, got,
                            needed),
              ERROR_SUCCESS);
    EXPECT_EQ(buffer.left(got), stored[2]);
    // After the seek, a sequential forward read goes on from record 4.
    EXPECT_EQ(readAll(h, kForwards), (std::vector<quint32>{4, 5}));
    // A backward seek read hands out record 3 first and then the older ones, newest first, in the
    // same call.
    ASSERT_EQ(
        service->read(h, EVENTLOG_SEEK_READ | EVENTLOG_BACKWARDS_READ, 3, buffer.data(), 4096, got, needed),
        ERROR_SUCCESS);
    std::vector<quint32> numbers;
    for (const QByteArray &r : splitRecords(buffer.constData(), got))
        numbers.push_back(numberOf(r));
    EXPECT_EQ(numbers, (std::vector<quint32>{3, 2, 1}));

    // Records that are not there.
    EXPECT_EQ(
        service->read(h, EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ, 0, buffer.data(), 4096, got, needed),
        ERROR_INVALID_PARAMETER);
    EXPECT_EQ(
        service->read(h, EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ, 6, buffer.data(), 4096, got, needed),
        ERROR_HANDLE_EOF);

    // An empty log has nothing either way.
    net.addLog(QStringLiteral("SRV1"), QStringLiteral("Empty"), {});
    // Added after the folder was opened, yet it still opens.
    const EventLogHandle empty = openLog(QStringLiteral("SRV1"), QStringLiteral("Empty"));
    for (std::uint32_t flags : {kForwards, kBackwards}) {
        EXPECT_TRUE(readAll(empty, flags, 4096, &end).empty());
        EXPECT_EQ(end, ERROR_HANDLE_EOF);
    }
}

TEST_F(EventLogServiceTest, ReadsAWrappedLogInOrderAndCapsTheBuffer)
{
    // Records of about 4 KiB in a 1 MiB log that wrapped; a buffer of 2 MiB still gets at most
    // 0x7FFFF bytes.
    std::vector<EvtRecord> big = records(400);
    // About 4 KiB of data per record: 400 of them are far more than the 0x100000-byte log holds,
    // so it wraps.
    for (EvtRecord &r : big)
        r.data = QByteArray(4000, 'd');
    const QString path = net.addLog(QStringLiteral("SRV1"), QStringLiteral("Big"), big, 0x100000);
    EvtReader reader;
    ASSERT_EQ(reader.open(path), ERROR_SUCCESS);
    ASSERT_TRUE(reader.header().flags & ELF_LOGFILE_HEADER_WRAP);
    const quint32 oldest = reader.header().oldestRecordNumber;
    std::vector<quint32> expected;
    // Every number still held, from oldest up to one below currentRecordNumber, which is the next
    // number to be given out.
    for (quint32 n = oldest; n < reader.header().currentRecordNumber; ++n)
        expected.push_back(n);

    const EventLogHandle h = openLog(QStringLiteral("SRV1"), QStringLiteral("Big"));
    // A 2 MiB buffer, far more than the read will fill.
    QByteArray buffer(0x200000, '\0');
    std::uint32_t got = 0, needed = 0;
    ASSERT_EQ(service->read(h, kForwards, 0, buffer.data(), buffer.size(), got, needed), ERROR_SUCCESS);
    EXPECT_LE(got, kEventLogMaxReadBuffer);
    // The read fills up to the cap with whole records; 4200 exceeds one record here, so the gap
    // left under the cap is less than one record.
    EXPECT_GT(got, kEventLogMaxReadBuffer - 4200);
    const std::vector<QByteArray> stored = storedRecords(path);
    std::vector<QByteArray> first = splitRecords(buffer.constData(), got);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.front(), stored.front());

    std::vector<quint32> numbers;
    for (const QByteArray &r : first)
        numbers.push_back(numberOf(r));
    // The rest in 64 KiB reads; together with the first read this must give every number once and
    // in order across the point where the ring wraps.
    for (quint32 n : readAll(h, kForwards, 0x10000))
        numbers.push_back(n);
    EXPECT_EQ(numbers, expected);

    std::vector<quint32> backwards =
        readAll(openLog(QStringLiteral("SRV1"), QStringLiteral("Big")), kBackwards, 0x10000);
    std::reverse(backwards.begin(), backwards.end());
    EXPECT_EQ(backwards, expected);

    // A record larger than that cap (a foreign or damaged file may hold one) still comes out
    // alone into a buffer of the size the failed read asked for, so a caller that grows its
    // buffer to bytesNeeded gets on instead of asking forever.
    std::vector<EvtRecord> huge = records(2);
    // 0x80000 bytes of data alone already exceed kEventLogMaxReadBuffer.
    huge[0].data = QByteArray(0x80000, 'h');
    // The 0x200000-byte log leaves room for that record.
    net.addLog(QStringLiteral("SRV1"), QStringLiteral("Huge"), huge, 0x200000);
    const EventLogHandle hh = openLog(QStringLiteral("SRV1"), QStringLiteral("Huge"));
    ASSERT_EQ(service->read(hh, kForwards, 0, buffer.data(), 4096, got, needed), ERROR_INSUFFICIENT_BUFFER);
    ASSERT_GT(needed, kEventLogMaxReadBuffer);
    // needed is both the buffer size passed in and an output; the 2 MiB buffer is large enough for
    // it.
    ASSERT_EQ(service->read(hh, kForwards, 0, buffer.data(), needed, got, needed), ERROR_SUCCESS);
    EXPECT_EQ(splitRecords(buffer.constData(), got).size(), 1u);
    // Record 2 follows normally after the huge one.
    EXPECT_EQ(readAll(hh, kForwards, 0x10000), (std::vector<quint32>{2}));
}

TEST_F(EventLogServiceTest, ClearsWithAndWithoutABackup)
{
    const EventLogHandle h = openLog(QStringLiteral("SRV1"), QStringLiteral("System"));
    const std::vector<QByteArray> before = storedRecords(systemPath);

    // A backup file that exists already: 183 and nothing changes.
    const QString taken = net.path() + QStringLiteral("/taken.evt");
    // A file that must still hold "keep" afterwards.
    NetworkFixture::write(taken, "keep");
    EXPECT_EQ(service->clear(h, taken), ERROR_ALREADY_EXISTS);
    // The failed clear left every record as it was.
    EXPECT_EQ(storedRecords(systemPath), before);
    EXPECT_EQ(service->backup(h, taken), ERROR_ALREADY_EXISTS);

    // A drive path is on the computer that owns the log.
    QDir().mkpath(net.driveFile(QStringLiteral("SRV1"), QStringLiteral("Backup")));
    // A drive path is resolved under SRV1's drive folder, and folder names match regardless of
    // case: "backup" lands in the Backup directory made above.
    ASSERT_EQ(service->clear(h, u"C:\\backup\\System.evt"), ERROR_SUCCESS) << s(lastErrorDetail());
    const QString saved = net.driveFile(QStringLiteral("SRV1"), QStringLiteral("Backup/System.evt"));
    EXPECT_EQ(storedRecords(saved), before);
    // 99 shows both calls write; a cleared log reports 0 for both, as a new empty log does.
    std::uint32_t count = 99, oldest = 99;
    EXPECT_EQ(service->numberOfRecords(h, count), ERROR_SUCCESS);
    EXPECT_EQ(service->oldestRecord(h, oldest), ERROR_SUCCESS);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(oldest, 0u);
    WinError end = 0;
    EXPECT_TRUE(readAll(h, kForwards, 4096, &end).empty());
    EXPECT_EQ(end, ERROR_HANDLE_EOF);

    // The saved file opens as a backup, which cannot be cleared but can be saved again.
    EventLogHandle b = 0;
    // Server and path both match regardless of case; the drive path is resolved on srv1.
    ASSERT_EQ(service->openBackup(u"srv1", u"c:\\BACKUP\\system.evt", b), ERROR_SUCCESS)
        << s(lastErrorDetail());
    EXPECT_EQ(readAll(b, kForwards), (std::vector<quint32>{1, 2, 3, 4, 5}));
    // A backup handle is refused for clearing with ERROR_INVALID_HANDLE, the same code as an
    // unknown handle.
    EXPECT_EQ(service->clear(b, {}), ERROR_INVALID_HANDLE);
    const QString copy = net.path() + QStringLiteral("/copy.evt");
    EXPECT_EQ(service->backup(b, copy), ERROR_SUCCESS);
    EXPECT_EQ(storedRecords(copy), before);

    // A path of this machine; clearing an empty log without a backup.
    const EventLogHandle a = openLog(QStringLiteral("SRV1"), QStringLiteral("Application"));
    // A path under net.path() is not a drive path; the backup is written there as it is.
    const QString local = net.path() + QStringLiteral("/app.evt");
    EXPECT_EQ(service->clear(a, local), ERROR_SUCCESS);
    EXPECT_EQ(storedRecords(local).size(), 3u);
    // Clearing again, now with no backup and no records, still succeeds.
    EXPECT_EQ(service->clear(a, {}), ERROR_SUCCESS);
    EXPECT_TRUE(storedRecords(applicationPath).empty());
}

TEST_F(EventLogServiceTest, OtherHandlesSeeAClearedLogAsChanged)
{
    const EventLogHandle clearing = openLog(QStringLiteral("SRV1"), QStringLiteral("System"));
    // Different case, same log file: two handles on one log.
    const EventLogHandle reading = openLog(QStringLiteral("srv1"), QStringLiteral("SYSTEM"));
    char buffer[4096];
    std::uint32_t got, needed, count;
    const std::uint32_t firstOnly = std::uint32_t(storedRecords(systemPath)[0].size());
    // The reading handle has moved past record 1 before the clear.
    ASSERT_EQ(service->read(reading, kForwards, 0, buffer, firstOnly, got, needed), ERROR_SUCCESS);

    ASSERT_EQ(service->clear(clearing, {}), ERROR_SUCCESS);
    // After another handle cleared the log, the reader gets ERROR_EVENTLOG_FILE_CHANGED from reads
    // and from counts alike.
    EXPECT_EQ(service->read(reading, kForwards, 0, buffer, sizeof buffer, got, needed),
              ERROR_EVENTLOG_FILE_CHANGED);
    EXPECT_EQ(service->numberOfRecords(reading, count), ERROR_EVENTLOG_FILE_CHANGED);
    // It stays so, even once the log has records again.
    net.addLog(QStringLiteral("SRV1"), QStringLiteral("System"), records(8));
    // Records 1 to 8 were written again, yet the handle still reports the change; only closing it
    // ends that state.
    EXPECT_EQ(service->read(reading, kForwards, 0, buffer, sizeof buffer, got, needed),
              ERROR_EVENTLOG_FILE_CHANGED);
    EXPECT_EQ(service->close(reading), ERROR_SUCCESS);

    // A clear by another program is seen too (the numbers start again); a log that only gained
    // records is read on where the handle stood.
    const EventLogHandle other = openLog(QStringLiteral("SRV1"), QStringLiteral("System"));
    // Application holds records 1 to 3 at this point, and the growing handle reads all of them.
    const EventLogHandle growing = openLog(QStringLiteral("SRV1"), QStringLiteral("Application"));
    EXPECT_EQ(readAll(growing, kForwards), (std::vector<quint32>{1, 2, 3}));
    // EvtWriter appends record 4 to the file directly, and clearEvtFile clears System without
    // going through the service.
    EvtWriter writer;
    ASSERT_EQ(writer.load(applicationPath), ERROR_SUCCESS);
    ASSERT_EQ(writer.append(records(1).front()), ERROR_SUCCESS);
    ASSERT_EQ(writer.save(applicationPath), ERROR_SUCCESS);
    ASSERT_EQ(clearEvtFile(systemPath), ERROR_SUCCESS);
    // The handle that had read up to 3 now gets only the new record 4.
    EXPECT_EQ(readAll(growing, kForwards), (std::vector<quint32>{4}));
    EXPECT_EQ(service->read(other, kForwards, 0, buffer, sizeof buffer, got, needed),
              ERROR_EVENTLOG_FILE_CHANGED);

    // Cleared by another program in the middle of a long read: noticed within 256 KiB.
    std::vector<EvtRecord> big = records(300);
    // 300 records of about 2 KiB, so reading them all in 4 KiB buffers takes many reads.
    for (EvtRecord &r : big)
        r.data = QByteArray(2000, 'd');
    const QString bigPath = net.addLog(QStringLiteral("SRV1"), QStringLiteral("Big"), big, 0x100000);
    const EventLogHandle midway = openLog(QStringLiteral("SRV1"), QStringLiteral("Big"));
    // One read, then the file is cleared under the handle.
    ASSERT_EQ(service->read(midway, kForwards, 0, buffer, sizeof buffer, got, needed), ERROR_SUCCESS);
    ASSERT_EQ(clearEvtFile(bigPath), ERROR_SUCCESS);
    std::uint32_t after = 0;
    WinError e;
    while ((e = service->read(midway, kForwards, 0, buffer, sizeof buffer, got, needed)) == ERROR_SUCCESS)
        after += got;
    EXPECT_EQ(e, ERROR_EVENTLOG_FILE_CHANGED);
    // Bytes still handed out after the clear: at most 0x40000 plus the one read in progress before
    // the change is noticed.
    EXPECT_LE(after, 0x40000u + sizeof buffer);
}

TEST_F(EventLogServiceTest, TheLogFileLockExcludesEveryOtherOpener)
{
    // The lock lives in a separate file beside the log, named after it with ".lock".
    const QByteArray lockFile = QFile::encodeName(systemPath + QStringLiteral(".lock"));
    // An exclusive non-blocking flock on a new descriptor; closing it releases the lock. flock
    // locks belong to an open file description, so this conflicts even with a lock held in the
    // same process.
    auto tryLock = [&lockFile]() {
        const int fd = ::open(lockFile.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        const bool got = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (fd >= 0)
            ::close(fd);
        return got;
    };
    {
        // Held until the end of this block; afterwards tryLock succeeds again.
        const EvtFileLock lock(systemPath);
        ASSERT_TRUE(lock.locked());
        EXPECT_FALSE(tryLock());
    }
    EXPECT_TRUE(tryLock());
}

TEST_F(EventLogServiceTest, ThreadsReadTheirOwnHandlesAtOnce)
{
    // 3000 records in a 4 MiB log; the test expects numbers 1 to 3000, so none are lost to
    // wrapping.
    net.addLog(QStringLiteral("SRV1"), QStringLiteral("Busy"), records(3000), 0x400000);
    std::vector<quint32> expected;
    for (quint32 n = 1; n <= 3000; ++n)
        expected.push_back(n);
    std::vector<std::vector<quint32>> seen(4);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < seen.size(); ++t) {
        // Each thread opens its own handle. Odd threads read backwards and reverse the result, so
        // every list must equal expected; a thread whose open fails leaves its list empty, which
        // fails the comparison.
        threads.emplace_back([&, t] {
            EventLogHandle h = 0;
            if (service->open(u"SRV1", u"Busy", h) != ERROR_SUCCESS)
                return;
            seen[t] = readAll(h, t % 2 ? kBackwards : kForwards, 4096);
            if (t % 2)
                std::reverse(seen[t].begin(), seen[t].end());
            service->close(h);
        });
    }
    for (auto &t : threads)
        t.join();
    for (const auto &numbers : seen)
        EXPECT_EQ(numbers, expected);
}

namespace {

// A Security audit of a Vista-generation computer, record k.
EvtxEvent vistaAudit(int k)
{
    // Built from k alone, so a test can recompute every field from the record number.
    EvtxEvent e;
    e.providerName = QStringLiteral("Microsoft-Windows-Security-Auditing");
    e.providerGuid = QStringLiteral("{54849625-5478-4994-A5BA-3E3B0328C30D}");
    // k % 3 picks the event: multiples of 3 get 4625 and the audit-failure keyword, the rest 4624
    // and audit success.
    e.eventId = k % 3 ? 4624 : 4625;
    e.level = 0;
    e.task = 12544;
    e.keywords = k % 3 ? kEvtxKeywordAuditSuccess : kEvtxKeywordAuditFailure;
    // k seconds after the base time, stored as a FILETIME; the classic record must give it back as
    // the same Unix seconds.
    e.timeCreated = unixToFiletime(1700000000u + quint32(k));
    e.channel = QStringLiteral("Security");
    e.computer = QStringLiteral("VISTA");
    e.userSid = *sidFromString(u"S-1-5-18");
    // Two named values; a classic record carries them as its strings, in order, with the number
    // written in decimal, as the read loop below checks.
    e.data = {{QStringLiteral("TargetUserName"), EvtxValue::string(QStringLiteral("user%1").arg(k))},
              {QStringLiteral("LogonType"), EvtxValue::uint32(quint32(k % 10))}};
    return e;
}

} // namespace

TEST_F(EventLogServiceTest, ServesAnEvtxLogAsClassicRecords)
{
    net.addMachine(QStringLiteral("VISTA"));
    EvtxWriter writer(2);
    int appended = 0;
    // Record ids start at 1, so the loop ends with appended = 699 and events 0 to 698 written, as
    // ids 1 to 699.
    while (writer.nextRecordId() < 700) // wraps: the oldest chunk gives way
        ASSERT_EQ(writer.append(vistaAudit(appended++)), ERROR_SUCCESS);
    const QString logs = net.machineDir(QStringLiteral("VISTA")) + QStringLiteral("/logs/");
    ASSERT_EQ(writer.save(logs + QStringLiteral("Security.evtx"), true), ERROR_SUCCESS);
    net.addLog(QStringLiteral("VISTA"), QStringLiteral("System"), records(3));
    // VISTA joins a new domain; the folder is opened again and the service remade so that machine
    // is found.
    net.addDomain(kLanManProviderName, QStringLiteral("NEW"), {QStringLiteral("VISTA")});
    folder = net.open();
    service = std::make_unique<NetworkEventLog>(folder);
    // The classic records a handle reads are kept in a temporary file, gone once it is mapped.
    const QTemporaryDir images;
    // TMPDIR points into images so the test can see the temporary file disappear. The scope guard
    // puts the old value back even when an ASSERT returns early.
    const QByteArray tmpWas = qgetenv("TMPDIR");
    const auto restoreTmp = qScopeGuard([&] { qputenv("TMPDIR", tmpWas); });
    qputenv("TMPDIR", QFile::encodeName(images.path()));

    // Log names match regardless of case here too.
    EXPECT_EQ(service->logExists(u"VISTA", u"security"), ERROR_SUCCESS);
    const EventLogHandle h = openLog(QStringLiteral("VISTA"), QStringLiteral("Security"));
    EXPECT_TRUE(service->filePath(h).endsWith(u"Security.evtx"));
    std::uint32_t oldest = 0, count = 0;
    ASSERT_EQ(service->oldestRecord(h, oldest), ERROR_SUCCESS);
    ASSERT_EQ(service->numberOfRecords(h, count), ERROR_SUCCESS);
    EXPECT_GT(oldest, 1u);
    // Numbers held run without a gap up to the newest, appended. If the oldest were 300, count
    // would be 400, and 300 + 400 = 699 + 1.
    EXPECT_EQ(oldest + count, quint32(appended + 1));

    // Forwards: every record once, in order, with the classic fields of its audit.
    QByteArray buffer(0x10000, '\0');
    // Reading starts at oldest and must reach appended + 1, checked after the loop.
    std::uint32_t got = 0, needed = 0;
    quint32 expected = oldest;
    while (service->read(h, kForwards, 0, buffer.data(), 0x10000, got, needed) == ERROR_SUCCESS) {
        for (const QByteArray &bytes : splitRecords(buffer.constData(), got)) {
            EvtRecord r;
            ASSERT_EQ(r.decode(bytes), ERROR_SUCCESS);
            // Record n came from vistaAudit(n - 1).
            const int k = int(r.recordNumber) - 1;
            ASSERT_EQ(r.recordNumber, expected++);
            EXPECT_EQ(r.eventId, k % 3 ? 4624u : 4625u);
            // The audit keyword picks the classic event type, and the task becomes the category.
            EXPECT_EQ(r.eventType, k % 3 ? EVENTLOG_AUDIT_SUCCESS : EVENTLOG_AUDIT_FAILURE);
            EXPECT_EQ(r.eventCategory, 12544);
            EXPECT_EQ(r.timeGenerated, 1700000000u + quint32(k));
            EXPECT_EQ(r.sourceName, u"Microsoft-Windows-Security-Auditing"_qs);
            EXPECT_EQ(r.computerName, u"VISTA"_qs);
            EXPECT_EQ(r.sid, *sidFromString(u"S-1-5-18"));
            EXPECT_EQ(r.strings, (QStringList{QStringLiteral("user%1").arg(k), QString::number(k % 10)}));
        }
    }
    EXPECT_EQ(expected, quint32(appended + 1));
    // Backwards from the newest, and a seek.
    const EventLogHandle back = openLog(QStringLiteral("VISTA"), QStringLiteral("Security"));
    // A separate handle, so the forward walk above does not affect this one.
    const std::vector<quint32> backwards = readAll(back, kBackwards);
    ASSERT_EQ(backwards.size(), count);
    // Backwards starts at the newest record, which is number appended.
    EXPECT_EQ(backwards.front(), quint32(appended));
    ASSERT_EQ(service->read(back, EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ, oldest + 5, buffer.data(),
                            0x10000, got, needed),
              ERROR_SUCCESS);
    EXPECT_EQ(numberOf(splitRecords(buffer.constData(), got).front()), oldest + 5);
    // Both handles are still open, yet the temporary directory is empty.
    EXPECT_TRUE(QDir(images.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    // No place for that file: the open fails and says where it looked.
    qputenv("TMPDIR", QFile::encodeName(images.filePath(QStringLiteral("missing"))));
    EventLogHandle none = 0;
    // With TMPDIR pointing at a directory that does not exist, the .evtx log cannot be served:
    // ERROR_WRITE_FAULT, with that path in the detail.
    EXPECT_EQ(service->open(QStringLiteral("VISTA"), QStringLiteral("Security"), none), ERROR_WRITE_FAULT);
    EXPECT_TRUE(lastErrorDetail().contains(images.filePath(QStringLiteral("missing"))))
        << s(lastErrorDetail());
    qputenv("TMPDIR", QFile::encodeName(images.path()));
    // The older computer's log beside it is still the .evt kind.
    EXPECT_EQ(readAll(openLog(QStringLiteral("VISTA"), QStringLiteral("System")), kForwards).size(), 3u);

    // Clearing with a backup: the backup is the .evtx log; the log is empty and numbers go on.
    const QString backupPath = net.path() + QStringLiteral("/security-backup.evtx");
    // The backup gets every record the log held (savedCount equals count). The live log then has
    // none, but its next record id stays appended + 1, so numbering goes on.
    ASSERT_EQ(service->clear(h, backupPath), ERROR_SUCCESS) << s(lastErrorDetail());
    EvtxReader saved;
    ASSERT_EQ(saved.open(backupPath), ERROR_SUCCESS);
    EvtxEventFields f;
    std::uint32_t savedCount = 0;
    while (saved.next(&f, nullptr) == ERROR_SUCCESS)
        ++savedCount;
    EXPECT_EQ(savedCount, count);
    ASSERT_EQ(service->numberOfRecords(h, count), ERROR_SUCCESS);
    EXPECT_EQ(count, 0u);
    EvtxReader cleared;
    ASSERT_EQ(cleared.open(logs + QStringLiteral("Security.evtx")), ERROR_SUCCESS);
    EXPECT_EQ(cleared.header().nextRecordId, quint64(appended + 1));
    // A backup opened as such reads like the live log did.
    EventLogHandle b = 0;
    // A null server with a local path; the backup reads like the live log did.
    ASSERT_EQ(service->openBackup(QString(), backupPath, b), ERROR_SUCCESS);
    EXPECT_EQ(readAll(b, kForwards).size(), savedCount);
}
