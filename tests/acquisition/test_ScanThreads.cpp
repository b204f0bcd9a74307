// The scan worker threads end to end, on a network folder built here:
//
//   CORP: ADMIN (this computer), SRV1, SRV2 (empty System log), DOWN (no ping answer),
//         REFUSED (registry refuses), NEEDS (registry needs a network connection first)
//   LAB:  SRV1 again, LAB1
//
// SRV1's System log holds five records, two of them of the same second; rule "seven" fires on
// event ID 7 of the System log.
#include "acquisition/EventRecordReader.h"
#include "acquisition/ScanLock.h"
#include "acquisition/ScanRun.h"
#include "acquisition/ScanThreads.h"
#include "platform/DemoNetwork.h"
#include "platform/EvtxClassic.h"
#include "platform/EvtxWriter.h"
#include "platform/Platform.h"
#include "store/SessionDM.h"

#include "../discovery/DiscoveryFakes.h"
#include "../platform/NetworkFixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QProcess>
#include <QSemaphore>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <mutex>
#include <set>

namespace {

using namespace quorvex;
using acquisition::TBaseThread;
using store::TSessionDM;

// Ping timeout in milliseconds that make() hands to every thread; DOWN's error line and scan
// result quote it as "40ms" and "40 ms".
constexpr int kPingMs = 40;
constexpr quint32 kBase = 1760000000; // the seconds of the log's records

// Builds one classic record with generated and written times equal, source ScanTest, computer SRV1
// and one insert, so each stored message contains the given text. The type defaults to
// information.
platform::EvtRecord record(quint32 time, quint32 eventId, const QString &text,
                           quint16 type = platform::EVENTLOG_INFORMATION_TYPE)
{
    platform::EvtRecord r;
    r.timeGenerated = r.timeWritten = time;
    r.eventId = eventId;
    r.eventType = type;
    r.sourceName = QStringLiteral("ScanTest");
    r.computerName = QStringLiteral("SRV1");
    r.strings << text;
    return r;
}

// Event 7 occurs twice (first, as an error, and fourth), so rule "seven" hits twice per full read.
// The last two records share the newest second, kBase + 5, which the read position must not split.
std::vector<platform::EvtRecord> srv1Records()
{
    return {record(kBase, 7, QStringLiteral("one"), platform::EVENTLOG_ERROR_TYPE),
            record(kBase + 1, 8, QStringLiteral("two")), record(kBase + 2, 9, QStringLiteral("three")),
            record(kBase + 5, 7, QStringLiteral("four")), record(kBase + 5, 10, QStringLiteral("five"))};
}

// Formats seconds in local time the way OldestEventGenDateTime is compared below, e.g.
// localClock(kBase + 5) for SRV1's newest record.
QString localClock(quint32 secs)
{
    return QDateTime::fromSecsSinceEpoch(secs).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// What a thread reported, recorded on the thread itself and read after wait() and settle().
struct Reports
{
    QStringList starting; // names of step code 0
    QList<int> codes;
    QList<int> percents;
    QStringList rangeWalks;
    QStringList finished;
    std::mutex mutex; // held by each report

    // Each signal is connected directly with the thread as context, so the lambdas run on the
    // emitting scan thread; the mutex orders those writes against the test's reads after settle().
    void attach(TBaseThread &thread)
    {
        QObject::connect(
            &thread, &TBaseThread::step, &thread,
            [this](int code, const QString &text) {
                const std::lock_guard lock(mutex);
                codes << code;
                if (code == acquisition::kScanStepStarting)
                    starting << text;
            },
            Qt::DirectConnection);
        QObject::connect(
            &thread, &TBaseThread::progress, &thread,
            [this](int p) {
                const std::lock_guard lock(mutex);
                percents << p;
            },
            Qt::DirectConnection);
        QObject::connect(
            &thread, &TBaseThread::rangeWalkStarting, &thread,
            [this](const QString &p) {
                const std::lock_guard lock(mutex);
                rangeWalks << p;
            },
            Qt::DirectConnection);
        QObject::connect(
            &thread, &TBaseThread::scanFinished, &thread,
            [this](const QString &m) {
                const std::lock_guard lock(mutex);
                finished << m;
            },
            Qt::DirectConnection);
    }
    // After the thread ended: the reads that follow come after its last report also for the
    // thread sanitizer, which cannot see into the uninstrumented QThread::wait().
    void settle() { const std::lock_guard lock(mutex); }
};

class ScanThreads : public ::testing::Test
{
protected:
    // Builds the network and a fresh database per test. Threads open dbFile on their own, while
    // the test reads it through ui.
    ScanThreads()
    {
        // ADMIN is this computer, so the empty machine name that make() passes refers to it.
        net.setLocalMachine(QStringLiteral("ADMIN"));
        const QString provider = QStringLiteral("Microsoft Windows Network");
        // SRV1 is listed in both domains; the scan stores it once under CORP, which the refresh
        // tests count on.
        net.addDomain(provider, QStringLiteral("CORP"),
                      {QStringLiteral("ADMIN"), QStringLiteral("SRV1"), QStringLiteral("SRV2"),
                       QStringLiteral("DOWN"), QStringLiteral("REFUSED"), QStringLiteral("NEEDS")});
        net.addDomain(provider, QStringLiteral("LAB"), {QStringLiteral("SRV1"), QStringLiteral("LAB1")});
        net.addMachine(QStringLiteral("ADMIN"), R"({"ipv4": "10.0.0.1"})");
        net.addMachine(QStringLiteral("SRV1"), R"({"ipv4": "10.0.0.2"})");
        net.addMachine(QStringLiteral("SRV2"), R"({"ipv4": "10.0.0.3"})");
        net.addMachine(QStringLiteral("DOWN"), R"({"ipv4": "10.0.1.3", "answersPing": false})");
        net.addMachine(QStringLiteral("REFUSED"), R"({"ipv4": "10.0.1.4", "registry": "refused"})");
        net.addMachine(QStringLiteral("NEEDS"), R"({"ipv4": "10.0.1.5", "registry": "needsConnection"})");
        net.addMachine(QStringLiteral("LAB1"), R"({"ipv4": "10.0.1.6"})");
        // Every computer except DOWN gets a System log. SRV1 and NEEDS get records, SRV2's empty
        // log is set below, and LAB1's stays empty.
        for (const char *name : {"ADMIN", "REFUSED", "NEEDS", "LAB1"})
            net.addLog(QString::fromLatin1(name), QStringLiteral("System"), {});
        net.addLog(QStringLiteral("SRV1"), QStringLiteral("System"), srv1Records());
        net.addLog(QStringLiteral("SRV2"), QStringLiteral("System"), {});
        net.addLog(QStringLiteral("NEEDS"), QStringLiteral("System"),
                   {record(kBase, 11, QStringLiteral("needs one"))});
        // Installs this network as the process-wide platform services; the destructor clears them
        // again.
        platform::setPlatform(platform::networkServices(net.open()));

        EXPECT_TRUE(dir.isValid());
        // The database lives under the temporary directory, so each test starts from a new file.
        dbFile = dir.path() + QStringLiteral("/Data/Quorvex.db");
        ui = std::make_unique<TSessionDM>(TSessionDM::Instance::UserInterface, dbFile);
        ui->OpenDatabase();
        ui->OpenTables();
        // Only System is active, so scans read no other log unless a test activates one.
        sql(QStringLiteral("UPDATE EventLogs SET isActive = 1 WHERE LogName = 'System'"));
        // Rule "seven" covers event IDs 7 through 7.
        sql(QStringLiteral(
            "INSERT INTO EventAlertCriteria (AlertName, EventIDfrom, EventIDto, MessageSearchType, "
            "LastUpdateDateTime) VALUES ('seven', 7, 7, 0, '2026-01-01 00:00:00')"));
        // Ties the rule to the System log, which is what lets "seven" fire on SRV1's System
        // records.
        sql(QStringLiteral("INSERT INTO EventAlertCriteria2EventLogs VALUES (3, 1)"));
    }
    // The session is closed before the platform services are cleared, so no later test sees this
    // network.
    ~ScanThreads() override
    {
        ui.reset();
        platform::setPlatform({});
    }

    void sql(const QString &statement, const QVariantList &params = {}) { ui->ExecSQL(statement, params); }
    // Returns the first column of the first row. machineId relies on it giving 0 for no match, as
    // the tests of deleted computers check.
    qint64 count(const QString &statement, const QVariantList &params = {})
    {
        return ui->QueryInteger(statement, params);
    }
    qint64 events(const QString &machine)
    {
        return count(QStringLiteral("SELECT COUNT(*) FROM Events e JOIN Machines m ON m.ID = e.MachineID "
                                    "WHERE m.MachineName = ?"),
                     {machine});
    }
    int machineId(const QString &machine)
    {
        return int(count(QStringLiteral("SELECT ID FROM Machines WHERE MachineName = ?"), {machine}));
    }
    // Returns "<no row>" when nothing matches, keeping a missing row apart from an empty value.
    QString text(const QString &statement, const QVariantList &params = {})
    {
        QSqlQuery q = store::runStatement(ui->database(), statement, params);
        return q.next() ? q.value(0).toString() : QStringLiteral("<no row>");
    }
    QStringList column(const QString &statement, const QVariantList &params = {})
    {
        QSqlQuery q = store::runStatement(ui->database(), statement, params);
        QStringList out;
        while (q.next())
            out << q.value(0).toString();
        return out;
    }

    // Constructs any thread type as (empty string, catalog, kPingMs, the type's own arguments,
    // dbFile), the argument order every scan thread here takes.
    template <class Thread, class... Args> std::unique_ptr<Thread> make(int catalog, Args &&...args)
    {
        return std::make_unique<Thread>(QString(), catalog, kPingMs, std::forward<Args>(args)..., dbFile);
    }
    // Starts the thread, waits up to two minutes and settles the reports before anything is read.
    // An ASSERT failure returns from run only. Every run is expected to end without an error
    // message.
    void run(TBaseThread &thread, Reports *reports = nullptr)
    {
        Reports local;
        Reports &recorded = reports ? *reports : local;
        recorded.attach(thread);
        thread.start();
        ASSERT_TRUE(thread.wait(120000));
        recorded.settle();
        EXPECT_EQ(thread.ErrorMessage(), QString());
    }
    void refreshAll(int catalog = 0)
    {
        auto thread = make<acquisition::TRefreshAllMachinesThread>(catalog);
        run(*thread);
    }
    // Maps names to stored IDs and updates them. The age of -1 reads every listed computer, unlike
    // the 30 days of the scan-age test.
    void update(const QStringList &machines, int catalog = 0)
    {
        QList<int> ids;
        for (const QString &m : machines)
            ids << machineId(m);
        auto thread = make<acquisition::TUpdateMachinesThread>(catalog, ids, -1);
        run(*thread);
    }
    // Counts what remains in the computer's System log itself, not in the database, to see whether
    // a scan cleared it.
    int logRecords(const QString &machine)
    {
        int n = 0;
        acquisition::ReadEventLogRecords(machine, QStringLiteral("System"),
                                         [&n](std::uint32_t, std::uint16_t, const QDateTime &, std::uint16_t,
                                              const QString &, const QString &, const QString &,
                                              const QString &, const QString &) { ++n; });
        return n;
    }
    // Only lines of level Error, in the order written.
    QStringList errors()
    {
        QStringList out;
        for (const QString &line : logFile.lines())
            if (line.startsWith(QStringLiteral("Error,")))
                out << line;
        return out;
    }

    test::LogCapture logFile; // the threads write their lines here
    test::NetworkFixture net;
    QTemporaryDir dir;
    QString dbFile;
    std::unique_ptr<TSessionDM> ui;
};

TEST_F(ScanThreads, RefreshAllStoresEveryComputerOnceWithItsStatusEventsHitsAndReadPosition)
{
    auto thread = make<acquisition::TRefreshAllMachinesThread>(0);
    Reports reports;
    run(*thread, &reports);

    // SRV1 of LAB is the SRV1 of CORP: stored once, counted as known.
    EXPECT_EQ(column(QStringLiteral("SELECT DomainName || '\\' || MachineName || '=' || Status FROM Machines "
                                    "ORDER BY MachineName")),
              QStringList({"CORP\\ADMIN=1", "CORP\\DOWN=0", "LAB\\LAB1=1", "CORP\\NEEDS=1", "CORP\\REFUSED=0",
                           "CORP\\SRV1=1", "CORP\\SRV2=1"}));
    // Eight computers are walked (SRV1 once per domain) and all eight count as processed, but only
    // seven starting steps occur, because LAB's SRV1 is passed by. The ORDER BY MachineName above
    // places LAB1 between DOWN and NEEDS.
    EXPECT_EQ(thread->TotalCount(), 8);
    EXPECT_EQ(thread->ProcessedCount(), 8);
    EXPECT_EQ(reports.starting.size(), 7);
    EXPECT_EQ(reports.percents.last(), 100);
    // scanFinished fires once, with an empty text for a run without error.
    EXPECT_EQ(reports.finished, QStringList({QString()}));
    EXPECT_TRUE(reports.codes.contains(acquisition::kScanStepReading));

    const QStringList errs = errors();
    // Only DOWN (ping) and REFUSED (registry) write error lines; NEEDS gets through on its new
    // connection without one.
    ASSERT_EQ(errs.size(), 2) << errs.join(u'\n').toStdString();
    EXPECT_EQ(errs[0], QStringLiteral("Error,Machine \"DOWN\" could not be pinged within 40ms"));
    EXPECT_TRUE(errs[1].startsWith(
        QStringLiteral("Error,Unable to establish connection to \"CORP\\REFUSED\" with ERROR: ")))
        << errs[1].toStdString();

    // Every record of the active log, with its fields; the computer needing a connection was read
    // through a new one.
    EXPECT_EQ(events(QStringLiteral("SRV1")), 5);
    EXPECT_EQ(events(QStringLiteral("NEEDS")), 1);
    EXPECT_EQ(events(QStringLiteral("SRV2")), 0);
    const QDateTime first = QDateTime::fromSecsSinceEpoch(kBase);
    QSqlQuery q = store::runStatement(
        ui->database(),
        QStringLiteral("SELECT EventLogID, GeneratedDate, GeneratedTime, EventID, EventType, SourceName, "
                       "ComputerSource, _Message FROM Events WHERE MachineID = ? ORDER BY ID"),
        {machineId(QStringLiteral("SRV1"))});
    // The first stored row is SRV1's first record: log ID 3, the local date and time of kBase,
    // event 7 of error type, and a message containing its insert "one".
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toInt(), 3);
    EXPECT_EQ(q.value(1).toString(), first.date().toString(Qt::ISODate));
    EXPECT_EQ(q.value(2).toString(), first.time().toString(QStringLiteral("HH:mm:ss")));
    EXPECT_EQ(q.value(3).toInt(), 7);
    EXPECT_EQ(q.value(4).toInt(), platform::EVENTLOG_ERROR_TYPE);
    EXPECT_EQ(q.value(5).toString(), QStringLiteral("ScanTest"));
    EXPECT_EQ(q.value(6).toString(), QStringLiteral("SRV1"));
    EXPECT_TRUE(q.value(7).toString().contains(QStringLiteral("one"))) << q.value(7).toString().toStdString();

    // Hits of the rule under the manual catalog; the read position at the newest record.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM EventAlerts WHERE AlertCatalogID = 0")), 2);
    // The position is the newest record's second, kBase + 5.
    EXPECT_EQ(text(QStringLiteral("SELECT OldestEventGenDateTime FROM OldestRecord2Machines2EventLogs "
                                  "WHERE MachineID = ? AND EventLogID = 3"),
                   {machineId(QStringLiteral("SRV1"))}),
              localClock(kBase + 5));
}

TEST_F(ScanThreads, ModesRefreshReplacesUpdateAddsOnlyNewAndFetchNewSkipsKnownComputers)
{
    refreshAll();
    const int oldId = machineId(QStringLiteral("SRV1"));
    refreshAll(); // refresh: new rows, the computer's events replaced
    EXPECT_NE(machineId(QStringLiteral("SRV1")), oldId);
    EXPECT_EQ(events(QStringLiteral("SRV1")), 5);
    // 6 = SRV1's five plus NEEDS's one, so the first refresh's events were removed, not doubled.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM Events")), 6);

    // Update: the same row, only the records after the read position. One of them is of the
    // read position's own second and must not be lost.
    const int id = machineId(QStringLiteral("SRV1"));
    std::vector<platform::EvtRecord> grown = srv1Records();
    grown.push_back(record(kBase + 5, 7, QStringLiteral("six, same second")));
    grown.push_back(record(kBase + 9, 12, QStringLiteral("seven")));
    // SRV1's log is rewritten with seven records; the sixth shares second kBase + 5 with the
    // stored position.
    net.addLog(QStringLiteral("SRV1"), QStringLiteral("System"), grown);
    update({QStringLiteral("SRV1")});
    EXPECT_EQ(machineId(QStringLiteral("SRV1")), id);
    EXPECT_EQ(column(QStringLiteral("SELECT EventID FROM Events WHERE MachineID = ? ORDER BY ID"), {id}),
              QStringList({"7", "8", "9", "7", "10", "7", "12"}));
    EXPECT_EQ(text(QStringLiteral("SELECT OldestEventGenDateTime FROM OldestRecord2Machines2EventLogs "
                                  "WHERE MachineID = ?"),
                   {id}),
              localClock(kBase + 9));

    // Nothing new: nothing stored, the read position kept.
    update({QStringLiteral("SRV1")});
    EXPECT_EQ(events(QStringLiteral("SRV1")), 7);
    EXPECT_EQ(text(QStringLiteral("SELECT OldestEventGenDateTime FROM OldestRecord2Machines2EventLogs "
                                  "WHERE MachineID = ?"),
                   {id}),
              localClock(kBase + 9));

    // Fetch new: only the computer that is not known is processed.
    sql(QStringLiteral("DELETE FROM Machines WHERE MachineName IN ('SRV2', 'ADMIN')"));
    auto fetch = make<acquisition::TFetchNewMachinesThread>(0, QStringLiteral("Microsoft Windows Network"),
                                                            QStringLiteral("CORP"));
    Reports reports;
    run(*fetch, &reports);
    EXPECT_EQ(reports.starting, QStringList({"ADMIN", "SRV2"}));
    // All six CORP computers count as processed, the four known ones included; SRV1's seven events
    // stay untouched.
    EXPECT_EQ(fetch->ProcessedCount(), 6);
    EXPECT_EQ(events(QStringLiteral("SRV1")), 7);
}

TEST_F(ScanThreads, HitsGoUnderTheRunsCatalogAndTheManualCatalogKeepsOnlyTheLatestScan)
{
    refreshAll();
    // The refresh put two hits under catalog 0.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM EventAlerts WHERE AlertCatalogID = 0")), 2);
    std::vector<platform::EvtRecord> grown = srv1Records();
    grown.push_back(record(kBase + 20, 7, QStringLiteral("new seven")));
    net.addLog(QStringLiteral("SRV1"), QStringLiteral("System"), grown);
    update({QStringLiteral("SRV1")});
    // The update's one new hit replaces the two, so catalog 0 holds only the latest scan's hits.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM EventAlerts WHERE AlertCatalogID = 0")), 1);

    // With its own catalog, the next updates put their hits there and catalog 0 keeps its one.
    const int catalog = ui->NewAlertCatalog(0);
    update({QStringLiteral("SRV1")}, catalog); // nothing new: no hit
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM EventAlerts WHERE AlertCatalogID = ?"), {catalog}),
              0);
    grown.push_back(record(kBase + 30, 7, QStringLiteral("newer seven")));
    net.addLog(QStringLiteral("SRV1"), QStringLiteral("System"), grown);
    update({QStringLiteral("SRV1")}, catalog);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM EventAlerts WHERE AlertCatalogID = ?"), {catalog}),
              1);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM EventAlerts WHERE AlertCatalogID = 0")), 1);
}

TEST_F(ScanThreads, WithoutAnActiveLogARefreshOnlyListsComputersAndPingsNone)
{
    sql(QStringLiteral("UPDATE EventLogs SET isActive = 0"));
    refreshAll();
    // Without a log to read, all seven computers are stored with status 1, DOWN and REFUSED
    // included, because none is pinged or connected. None gets a scan date, and no error line is
    // written.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM Machines WHERE Status = 1")), 7);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM Machines WHERE LastScanDate IS NOT NULL")), 0);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM Events")), 0);
    EXPECT_EQ(errors(), QStringList());
}

TEST_F(ScanThreads, CancellingStopsBeforeTheNextComputerAndKeepsWhatWasStored)
{
    auto thread = make<acquisition::TRefreshAllMachinesThread>(0);
    // Requests the stop from the scan thread itself at the first reading step; the results show it
    // takes effect only between computers.
    QObject::connect(
        thread.get(), &TBaseThread::step, thread.get(),
        [t = thread.get()](int code, const QString &) {
            if (code == acquisition::kScanStepReading)
                t->requestInterruption();
        },
        Qt::DirectConnection);
    Reports reports;
    run(*thread, &reports);
    // ADMIN is the first computer of the tree: finished (its log read), then the walk stops.
    EXPECT_EQ(reports.starting, QStringList({"ADMIN"}));
    EXPECT_EQ(column(QStringLiteral("SELECT MachineName || '=' || Status FROM Machines")),
              QStringList({"ADMIN=1"}));
    // Progress still ends at 100 after a stop.
    EXPECT_EQ(reports.percents.last(), 100);
}

TEST_F(ScanThreads, UpdateScanAgeReadsOldAndNeverScannedComputersAndSkipsRecentOnes)
{
    refreshAll();
    const QString day = QStringLiteral("yyyy-MM-dd 12:00:00");
    // SRV1 was scanned 31 days ago, SRV2 one day ago and ADMIN never; 99999 names no computer.
    sql(QStringLiteral("UPDATE Machines SET LastScanDate = ? WHERE MachineName = 'SRV1'"),
        {QDate::currentDate().addDays(-31).toString(day)});
    sql(QStringLiteral("UPDATE Machines SET LastScanDate = ? WHERE MachineName = 'SRV2'"),
        {QDate::currentDate().addDays(-1).toString(day)});
    sql(QStringLiteral("UPDATE Machines SET LastScanDate = NULL WHERE MachineName = 'ADMIN'"));
    QList<int> ids{machineId(QStringLiteral("SRV1")), machineId(QStringLiteral("SRV2")),
                   machineId(QStringLiteral("ADMIN")), 99999};
    // With an age of 30 days, SRV1 (31) and ADMIN (never scanned) are read, and SRV2 (1 day) is
    // skipped.
    auto thread = make<acquisition::TUpdateMachinesThread>(0, ids, 30);
    Reports reports;
    run(*thread, &reports);
    EXPECT_EQ(reports.starting, QStringList({"SRV1", "ADMIN"}));
    EXPECT_EQ(thread->ProcessedCount(), 3); // the unknown ID counts, the recent computer does not
}

TEST_F(ScanThreads, AutoUpdateReadsOnlyIncludedComputers)
{
    refreshAll();
    // Only SRV1 and NEEDS are included in automatic updates.
    sql(QStringLiteral("UPDATE Machines SET AutoUpdate = 1 WHERE MachineName IN ('SRV1', 'NEEDS')"));
    const int catalog = ui->NewAlertCatalog(0);
    auto thread = make<acquisition::TAutoUpdateMachinesThread>(catalog);
    Reports reports;
    run(*thread, &reports);
    EXPECT_EQ(reports.starting, QStringList({"SRV1", "NEEDS"}));
    // All seven stored computers count as processed, though only the two included start. SRV1 has
    // nothing new, so its five events stay.
    EXPECT_EQ(thread->ProcessedCount(), 7);
    EXPECT_EQ(events(QStringLiteral("SRV1")), 5);
}

TEST_F(ScanThreads, RefreshSelectedReplacesOnlyThatDomainOrProvider)
{
    refreshAll();
    const int adminId = machineId(QStringLiteral("ADMIN"));
    // Refreshes domain LAB only.
    auto domain = make<acquisition::TRefreshSelectedMachinesThread>(
        0, QStringLiteral("Microsoft Windows Network"), QStringLiteral("LAB"));
    Reports reports;
    run(*domain, &reports);
    // LAB's SRV1 is known from CORP; LAB1 is stored again.
    EXPECT_EQ(reports.starting, QStringList({"LAB1"}));
    // CORP's ADMIN keeps its row ID: a domain refresh replaces nothing outside the domain.
    EXPECT_EQ(machineId(QStringLiteral("ADMIN")), adminId);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM Machines")), 7);

    // An empty domain refreshes the whole provider, so ADMIN gets a new row and SRV1's five events
    // are read again.
    auto provider = make<acquisition::TRefreshSelectedMachinesThread>(
        0, QStringLiteral("Microsoft Windows Network"), QString());
    run(*provider);
    EXPECT_NE(machineId(QStringLiteral("ADMIN")), adminId);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM Machines")), 7);
    EXPECT_EQ(events(QStringLiteral("SRV1")), 5);
}

TEST_F(ScanThreads, IpRangeWalksStoreTheNamedComputersOfTheRange)
{
    auto refresh = make<acquisition::TRefreshIPRangeMachinesThread>(
        0, QStringLiteral("Microsoft Windows Network"), QStringLiteral("NET"), QStringLiteral("10.0.0.1"),
        QStringLiteral("10.0.0.9"), QStringList({"10.0.0.1"}));
    Reports reports;
    run(*refresh, &reports);
    // One range walk is announced, naming the provider.
    EXPECT_EQ(reports.rangeWalks, QStringList({"Microsoft Windows Network"}));
    EXPECT_EQ(reports.codes.count(acquisition::kScanStepPinging), 8);
    EXPECT_EQ(reports.starting, QStringList({"SRV1", "SRV2"}));
    EXPECT_EQ(column(QStringLiteral("SELECT DomainName || '\\' || MachineName FROM Machines ORDER BY ID")),
              QStringList({"NET\\SRV1", "NET\\SRV2"}));
    EXPECT_EQ(events(QStringLiteral("SRV1")), 5);

    // Fetch new (mode 2): the known computer skipped, the new one read in full.
    sql(QStringLiteral("DELETE FROM Machines WHERE MachineName = 'SRV1'"));
    auto fetch = make<acquisition::TFetchNewIPRangeMachinesThread>(
        0, QStringLiteral("Microsoft Windows Network"), QStringLiteral("NET"), QStringLiteral("10.0.0.1"),
        QStringLiteral("10.0.0.9"), QStringList());
    Reports fetched;
    run(*fetch, &fetched);
    EXPECT_EQ(fetched.starting, QStringList({"ADMIN", "SRV1"}));
    EXPECT_EQ(fetch->ProcessedCount(), 3); // ADMIN, SRV1, SRV2
    EXPECT_EQ(events(QStringLiteral("SRV1")), 5);
}

TEST_F(ScanThreads, AnIpRangeThatCannotBeWalkedEndsWithItsReasonAndDeletesNothing)
{
    refreshAll();
    const qint64 machines = count(QStringLiteral("SELECT COUNT(*) FROM Machines"));
    const qint64 stored = count(QStringLiteral("SELECT COUNT(*) FROM Events"));
    ASSERT_GT(stored, 0);
    // services is kept to restore after each case and at the end; noResolver is the same set
    // without a name service.
    const platform::PlatformServices services = platform::platform();
    platform::PlatformServices noResolver = services;
    noResolver.resolver.reset();
    struct Case
    {
        const char *from;
        const char *to;
        bool resolver;
        const char *says;
    };
    for (const Case &c : {Case{"10.0.0.9", "10.0.0.1", true, "covers no address"},
                          Case{"10.0.0.250", "10.0.1.5", true, "covers no address"},
                          Case{"10.0.0.1", "255.255.255.255", true, "cannot be walked"},
                          Case{"10.0.0.1", "10.0.0.9", false, "no name service"}}) {
        platform::setPlatform(c.resolver ? services : noResolver);
        // The refresh and fetch-new variants must refuse alike.
        for (const bool refresh : {true, false}) {
            std::unique_ptr<TBaseThread> thread;
            const QString from = QString::fromLatin1(c.from);
            const QString to = QString::fromLatin1(c.to);
            if (refresh)
                thread = make<acquisition::TRefreshIPRangeMachinesThread>(
                    0, QStringLiteral("Microsoft Windows Network"), QStringLiteral("CORP"), from, to,
                    QStringList());
            else
                thread = make<acquisition::TFetchNewIPRangeMachinesThread>(
                    0, QStringLiteral("Microsoft Windows Network"), QStringLiteral("CORP"), from, to,
                    QStringList());
            Reports reports;
            reports.attach(*thread);
            thread->start();
            ASSERT_TRUE(thread->wait(60000));
            reports.settle();
            const QString message = thread->ErrorMessage();
            // The message holds the reason and quotes the range as "from" - "to".
            EXPECT_TRUE(message.contains(QString::fromLatin1(c.says)) &&
                        message.contains(u'"' + from + QStringLiteral("\" - \"") + to + u'"'))
                << c.from << ".." << c.to << ": " << message.toStdString();
            // No walk was announced, and neither machines nor events changed: a refused range
            // deletes nothing.
            EXPECT_TRUE(reports.rangeWalks.isEmpty());
            EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM Machines")), machines)
                << c.from << ".." << c.to;
            EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM Events")), stored) << c.from << ".." << c.to;
        }
    }
    platform::setPlatform(services);
}

TEST_F(ScanThreads, AnExceptionOnOneComputerIsWrittenAndTheWalkGoesOn)
{
    // Direct access has no agent to uninstall: it raises after the logs were read.
    sql(QStringLiteral("UPDATE Options SET UninstallDCOMSvcOnDisconnect = 1"));
    refreshAll();
    // Five lines, one per reachable computer: the seven minus DOWN and REFUSED.
    const QStringList lines = errors().filter(QStringLiteral("StoreMachineData"));
    EXPECT_EQ(lines.size(), 5) << lines.join(u'\n').toStdString();
    for (const QString &line : lines)
        EXPECT_TRUE(
            line.startsWith(QStringLiteral("Error,The folowing Error occured in StoreMachineData: \"")));
    // The logs were stored before the raise, and every computer kept its row.
    EXPECT_EQ(events(QStringLiteral("SRV1")), 5);
    EXPECT_EQ(events(QStringLiteral("NEEDS")), 1);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM Machines")), 7);
}

// Direct access that fails in the middle of SRV1's log while armed.
class FailingAccess final : public acquisition::TBaseEventLog
{
public:
    // m_armed refers to the test's flag, so disarming between runs reaches every object the
    // factory made.
    FailingAccess(const QString &machine, std::atomic<bool> &armed)
        : TBaseEventLog(machine)
        , m_inner(machine)
        , m_armed(armed)
    {}
    bool Connect() override { return m_inner.Connect(); }
    bool Disconnect() override { return m_inner.Disconnect(); }
    bool CheckInstalledDCOMService(int a, const QString &s) override
    {
        return m_inner.CheckInstalledDCOMService(a, s);
    }
    bool UninstallService(bool r, const QString &s) override { return m_inner.UninstallService(r, s); }
    bool IsServiceInstalled() override { return m_inner.IsServiceInstalled(); }
    bool OpenEventLogData(const QString &log, int &count) override
    {
        return m_inner.OpenEventLogData(log, count);
    }
    bool CloseEventLogData() override { return m_inner.CloseEventLogData(); }
    bool ReadEventLogRecord(std::uint32_t &n, QDateTime &t, int &id, int &type, QString &c, QString &s,
                            QString &m, QString &msg, QString &sid) override
    {
        // Counts only SRV1's reads while armed; the fourth throws instead of returning a record,
        // so at most three records are handed out.
        if (m_armed && MachineName() == QLatin1String("SRV1") && ++m_read == 4)
            throw Exception(QStringLiteral("the link broke"));
        return m_inner.ReadEventLogRecord(n, t, id, type, c, s, m, msg, sid);
    }
    bool ClearEventLog(const QString &log, const QString &backup) override
    {
        return m_inner.ClearEventLog(log, backup);
    }

private:
    // Every call forwards to a real TEventLogProcessing for the same computer.
    acquisition::TEventLogProcessing m_inner;
    // Atomic because the test thread writes it while the scan thread reads it.
    std::atomic<bool> &m_armed;
    int m_read = 0;
};

TEST_F(ScanThreads, AFailureInsideALogKeepsOnlyCommittedEventsAndTheNextUpdateCompletesThemOnce)
{
    std::atomic<bool> armed{true};
    // The factory gets the machine name and a flag it ignores, and wraps every computer's access
    // in FailingAccess.
    const auto factory = [&armed](const QString &machine, bool) {
        return std::make_unique<FailingAccess>(machine, armed);
    };
    auto refresh = make<acquisition::TRefreshAllMachinesThread>(0);
    // setAccessFactory makes the thread use the factory's objects instead of its own direct
    // access.
    refresh->setAccessFactory(factory);
    run(*refresh);
    // Exactly one line, naming SRV1 and carrying the thrown text.
    EXPECT_EQ(errors().filter(QStringLiteral("StoreMachineData")),
              QStringList({QStringLiteral(
                  "Error,The folowing Error occured in StoreMachineData: \"the link broke\",SRV1")}));
    // NEEDS is walked after SRV1 and still stored, so one computer's failure does not end the
    // scan.
    EXPECT_EQ(events(QStringLiteral("NEEDS")), 1); // the walk went on
    const int id = machineId(QStringLiteral("SRV1"));
    // SRV1 stays stored with status 1 despite the failure.
    EXPECT_EQ(count(QStringLiteral("SELECT Status FROM Machines WHERE ID = ?"), {id}), 1);
    // What was committed goes with its read position (normally nothing of so short a log).
    const qint64 kept = events(QStringLiteral("SRV1"));
    EXPECT_LE(kept, 3);
    const QString position = text(QStringLiteral("SELECT IFNULL(OldestEventGenDateTime, '') FROM "
                                                 "OldestRecord2Machines2EventLogs WHERE MachineID = ?"),
                                  {id});
    // Kept records are SRV1's first ones, at kBase, kBase + 1 and kBase + 2, so the position is
    // the last kept time: kept 2 gives localClock(kBase + 1), and none kept leaves it empty.
    EXPECT_EQ(position, kept == 0 ? QString() : localClock(kBase + quint32(kept) - 1));

    // Disarmed, the update reads from the committed position; the five IDs in order show nothing
    // stored twice or missed.
    armed = false;
    auto thread = make<acquisition::TUpdateMachinesThread>(0, QList<int>{id}, -1);
    thread->setAccessFactory(factory);
    run(*thread);
    EXPECT_EQ(column(QStringLiteral("SELECT EventID FROM Events WHERE MachineID = ? ORDER BY ID"), {id}),
              QStringList({"7", "8", "9", "7", "10"}));
}

TEST_F(ScanThreads, WithTheAgentOptionEachReachableComputerGetsTheAgentErrorLine)
{
    // With UseDCOMSvc set, every reachable computer goes through the agent check. It fails on all
    // five, each with an installing step, so no events are stored although all five keep status 1.
    sql(QStringLiteral("UPDATE Options SET UseDCOMSvc = 1"));
    Reports reports;
    auto thread = make<acquisition::TRefreshAllMachinesThread>(0);
    run(*thread, &reports);
    EXPECT_EQ(
        errors().filter(QStringLiteral("Error,EventLogControl.CheckInstalledDCOMService Failed,")).size(), 5);
    EXPECT_EQ(reports.codes.count(acquisition::kScanStepInstalling), 5);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM Events")), 0);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM Machines WHERE Status = 1")), 5);
}

TEST_F(ScanThreads, ClearingSparesAnEmptyLogAndClearsOneWhoseRecordsWereAllOld)
{
    // Backup folders on both servers' C: drives, where BackupFolder C:\Backup points.
    QDir().mkpath(net.driveFile(QStringLiteral("SRV1"), QStringLiteral("Backup")));
    QDir().mkpath(net.driveFile(QStringLiteral("SRV2"), QStringLiteral("Backup")));
    refreshAll();
    sql(QStringLiteral("UPDATE Options SET ClearEventLogAfterRead = 1, BackupEventLogBeforeClear = 1, "
                       "BackupFolder = 'C:\\Backup'"));
    update({QStringLiteral("SRV1"), QStringLiteral("SRV2")}); // SRV1: nothing new, SRV2: empty
    // SRV1 had nothing new, yet its log was backed up and cleared, since every record in it was
    // already stored.
    EXPECT_EQ(logRecords(QStringLiteral("SRV1")), 0);
    EXPECT_TRUE(QFile::exists(net.driveFile(QStringLiteral("SRV1"), QStringLiteral("Backup/System.evt"))));
    // SRV2's empty log is not backed up.
    EXPECT_FALSE(QFile::exists(net.driveFile(QStringLiteral("SRV2"), QStringLiteral("Backup/System.evt"))));
    EXPECT_EQ(events(QStringLiteral("SRV1")), 5);
}

// A log kept as .evtx (its EventLog key names a .evtx file) is backed up under that extension.
TEST_F(ScanThreads, TheBackupOfAnEvtxLogIsNamedEvtx)
{
    // SRV1's five records are written as a .evtx System log for SRV2, replacing its .evt file.
    platform::EvtxWriter writer(2);
    for (const platform::EvtRecord &r : srv1Records())
        ASSERT_EQ(writer.append(platform::EvtxEvent::fromClassic(r, QStringLiteral("System"))),
                  platform::ERROR_SUCCESS);
    QFile::remove(net.machineDir(QStringLiteral("SRV2")) + QStringLiteral("/logs/System.evt"));
    ASSERT_EQ(writer.save(net.machineDir(QStringLiteral("SRV2")) + QStringLiteral("/logs/System.evtx")),
              platform::ERROR_SUCCESS);
    net.setRegistry(
        QStringLiteral("SRV2"), QStringLiteral("HKLM"),
        QStringLiteral("[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\System]\r\n"
                       "\"File\"=\"C:\\\\Windows\\\\System32\\\\Winevt\\\\Logs\\\\System.evtx\"\r\n"));
    QDir().mkpath(net.driveFile(QStringLiteral("SRV2"), QStringLiteral("Backup")));
    sql(QStringLiteral("UPDATE Options SET ClearEventLogAfterRead = 1, BackupEventLogBeforeClear = 1, "
                       "BackupFolder = 'C:\\Backup'"));
    refreshAll();
    // All five records are read from the .evtx log.
    EXPECT_EQ(events(QStringLiteral("SRV2")), 5);
    const QString backup = net.driveFile(QStringLiteral("SRV2"), QStringLiteral("Backup/System.evtx"));
    EXPECT_TRUE(platform::isEvtxFile(backup));
    EXPECT_FALSE(QFile::exists(net.driveFile(QStringLiteral("SRV2"), QStringLiteral("Backup/System.evt"))));
}

TEST_F(ScanThreads, ARecordOfTheLastStoredSecondWrittenAfterAClearIsStoredByTheNextUpdate)
{
    refreshAll(); // two of SRV1's records are of its last second
    sql(QStringLiteral("UPDATE Options SET ClearEventLogAfterRead = 1"));
    std::vector<platform::EvtRecord> grown = srv1Records();
    grown.push_back(record(kBase + 5, 12, QStringLiteral("six, same second")));
    net.addLog(QStringLiteral("SRV1"), QStringLiteral("System"), grown);
    update({QStringLiteral("SRV1")}); // stores the sixth, then clears the log
    EXPECT_EQ(logRecords(QStringLiteral("SRV1")), 0);
    // Six events: the refresh's five plus 12.
    EXPECT_EQ(events(QStringLiteral("SRV1")), 6);

    // Written into the cleared log in that same second: new, though the three stored records of
    // the second outnumber it.
    net.addLog(QStringLiteral("SRV1"), QStringLiteral("System"),
               {record(kBase + 5, 13, QStringLiteral("after"))});
    update({QStringLiteral("SRV1")});
    // Five from the refresh, 12 from the first update and 13 from the second, with the log cleared
    // again afterwards.
    EXPECT_EQ(column(QStringLiteral("SELECT EventID FROM Events WHERE MachineID = ? ORDER BY ID"),
                     {machineId(QStringLiteral("SRV1"))}),
              QStringList({"7", "8", "9", "7", "10", "12", "13"}));
    EXPECT_EQ(logRecords(QStringLiteral("SRV1")), 0);
}

TEST_F(ScanThreads, AnUnopenableDatabaseEndsTheThreadWithItsMessage)
{
    // Built directly with a database path whose folder does not exist.
    auto thread = std::make_unique<acquisition::TRefreshAllMachinesThread>(
        QString(), 0, kPingMs, dir.path() + QStringLiteral("/missing/folder/x.db"));
    Reports reports;
    reports.attach(*thread);
    thread->start();
    ASSERT_TRUE(thread->wait(60000));
    reports.settle();
    EXPECT_FALSE(thread->ErrorMessage().isEmpty());
    // scanFinished carries the same message as ErrorMessage, and progress goes straight to 100.
    EXPECT_EQ(reports.finished, QStringList({thread->ErrorMessage()}));
    EXPECT_EQ(reports.percents, QList<int>({100}));
}

// Direct access that tells a callback of every record it hands out (machine, records so far).
class ObservedAccess final : public acquisition::TBaseEventLog
{
public:
    using Observer = std::function<void(const QString &machine, int read)>;
    // Forwards every call, including the record-number calls, to a real TEventLogProcessing for
    // the same computer.
    ObservedAccess(const QString &machine, Observer observer)
        : TBaseEventLog(machine)
        , m_inner(machine)
        , m_observer(std::move(observer))
    {}
    bool Connect() override { return m_inner.Connect(); }
    bool Disconnect() override { return m_inner.Disconnect(); }
    bool CheckInstalledDCOMService(int a, const QString &s) override
    {
        return m_inner.CheckInstalledDCOMService(a, s);
    }
    bool UninstallService(bool r, const QString &s) override { return m_inner.UninstallService(r, s); }
    bool IsServiceInstalled() override { return m_inner.IsServiceInstalled(); }
    bool OpenEventLogData(const QString &log, int &count) override
    {
        // After opening, copies the inner object's error text and absent flag into the fields this
        // object inherits, so the scan sees them through the wrapper.
        const bool ok = m_inner.OpenEventLogData(log, count);
        m_errorText = m_inner.ErrorText();
        m_logAbsent = m_inner.LogAbsent();
        return ok;
    }
    bool CloseEventLogData() override { return m_inner.CloseEventLogData(); }
    bool ReadEventLogRecord(std::uint32_t &n, QDateTime &t, int &id, int &type, QString &c, QString &s,
                            QString &m, QString &msg, QString &sid) override
    {
        // The observer runs after each record handed out, with this object's running count. It
        // runs on the scan thread, so it may block that thread or request its stop.
        if (!m_inner.ReadEventLogRecord(n, t, id, type, c, s, m, msg, sid))
            return false;
        m_observer(MachineName(), ++m_read);
        return true;
    }
    bool ClearEventLog(const QString &log, const QString &backup) override
    {
        return m_inner.ClearEventLog(log, backup);
    }
    bool LastRecordKey(qint64 &key) override { return m_inner.LastRecordKey(key); }
    bool RecordKeyOf(std::uint32_t number, qint64 &key) override { return m_inner.RecordKeyOf(number, key); }
    bool RecordNumberRange(std::uint32_t &oldest, std::uint32_t &newest) override
    {
        return m_inner.RecordNumberRange(oldest, newest);
    }
    bool SkipThrough(std::uint32_t number) override { return m_inner.SkipThrough(number); }

private:
    acquisition::TEventLogProcessing m_inner;
    Observer m_observer;
    int m_read = 0;
};

// Makes count records of event 20 whose time rises by one second every three records (i / 3), each
// with text prefix + i. For example, 4500 records span 1500 seconds from firstTime.
std::vector<platform::EvtRecord> numbered(int count, quint32 firstTime, const QString &prefix)
{
    std::vector<platform::EvtRecord> records;
    for (int i = 0; i < count; ++i)
        records.push_back(record(firstTime + quint32(i / 3), 20, prefix + QString::number(i)));
    return records;
}

// Appends records to a log file as the event log service would: under the next numbers.
void appendTo(const QString &file, const std::vector<platform::EvtRecord> &records)
{
    // Loading before appending gives the new records the numbers after those already in the file.
    // The ASSERTs end only this helper.
    platform::EvtWriter writer;
    ASSERT_EQ(writer.load(file), platform::ERROR_SUCCESS);
    for (const auto &r : records)
        ASSERT_EQ(writer.append(r), platform::ERROR_SUCCESS);
    ASSERT_EQ(writer.save(file), platform::ERROR_SUCCESS);
}

TEST_F(ScanThreads, UpdatesReadByRecordNumberWhateverTheRecordsTimesSay)
{
    refreshAll();
    const QString log = net.machineDir(QStringLiteral("SRV1")) + QStringLiteral("/logs/System.evt");
    // Reads SRV1's stored events as "id:message", in the order stored.
    const auto stored = [this] {
        return column(
            QStringLiteral("SELECT EventID || ':' || _Message FROM Events WHERE MachineID = ? ORDER BY ID"),
            {machineId(QStringLiteral("SRV1"))});
    };
    ASSERT_EQ(stored().size(), 5);

    // A clock set back, a record written late: older times than the newest stored, yet new.
    appendTo(log, {record(kBase - 3600, 31, QStringLiteral("set back")),
                   record(kBase + 2, 32, QStringLiteral("late"))});
    update({QStringLiteral("SRV1")});
    // Both records are new by number, giving seven stored, with the late record 32 last.
    EXPECT_EQ(stored().size(), 7);
    EXPECT_TRUE(stored().last().startsWith(QStringLiteral("32:"))) << stored().join(u'|').toStdString();

    // Cleared and written anew with fewer records than were read: the numbering starts again,
    // every record is new.
    net.addLog(QStringLiteral("SRV1"), QStringLiteral("System"),
               numbered(2, kBase - 7200, QStringLiteral("second ")));
    update({QStringLiteral("SRV1")});
    // Nine: both records of the shorter log are stored.
    EXPECT_EQ(stored().size(), 9);
    // Cleared and written anew past the number read last: that number holds another record now.
    net.addLog(QStringLiteral("SRV1"), QStringLiteral("System"),
               numbered(6, kBase - 7200, QStringLiteral("third ")));
    // Fifteen: all six records of the new log are stored, none mistaken for the ones read before,
    // and a further update adds nothing.
    update({QStringLiteral("SRV1")});
    EXPECT_EQ(stored().size(), 15);
    update({QStringLiteral("SRV1")}); // nothing new
    EXPECT_EQ(stored().size(), 15);
    EXPECT_EQ(stored().filter(QStringLiteral("third ")).size(), 6);
}

TEST_F(ScanThreads, AWrappedLogIsReadFromItsOldestRecordAndTheOverwrittenOnesAreNoted)
{
    // SRV1's log starts with 40 records, created with an extra argument under which appending 1500
    // more wraps the log, as the check on its oldest number confirms.
    const QString log = net.addLog(QStringLiteral("SRV1"), QStringLiteral("System"),
                                   numbered(40, kBase, QStringLiteral("early ")), 0x10000);
    refreshAll();
    EXPECT_EQ(events(QStringLiteral("SRV1")), 40);
    appendTo(log, numbered(1500, kBase + 100, QStringLiteral("later record number ")));
    std::uint32_t oldest = 0;
    {
        platform::EvtReader reader;
        ASSERT_EQ(reader.open(log), platform::ERROR_SUCCESS);
        oldest = reader.header().oldestRecordNumber;
    }
    ASSERT_GT(oldest, 41u); // the log wrapped past the record read last

    auto thread =
        make<acquisition::TUpdateMachinesThread>(0, QList<int>{machineId(QStringLiteral("SRV1"))}, -1);
    run(*thread);
    // The update stores every record still in the log: 40 earlier plus what is there now.
    EXPECT_EQ(events(QStringLiteral("SRV1")), 40 + logRecords(QStringLiteral("SRV1")));
    const QStringList notes = thread->Summary().noteLines();
    ASSERT_EQ(notes.size(), 1);
    // Records 41 up to oldest − 1 were lost, which is oldest − 41 of them; an oldest number of 100
    // would give 59.
    EXPECT_EQ(notes[0],
              QStringLiteral("SRV1, System log: %1 records were overwritten before they could be read "
                             "(scan it more often or enlarge the log).")
                  .arg(oldest - 41));
}

TEST_F(ScanThreads, APositionWithoutANumberIsReadByTimeOnceAndByNumberFromThenOn)
{
    refreshAll();
    const int id = machineId(QStringLiteral("SRV1"));
    // As a position stored before numbers were kept.
    sql(QStringLiteral(
        "UPDATE OldestRecord2Machines2EventLogs SET LastRecordNumber = NULL, LastRecordKey = NULL"));
    const QString log = net.machineDir(QStringLiteral("SRV1")) + QStringLiteral("/logs/System.evt");
    // One appended record shares the position's second, kBase + 5; the other is later.
    appendTo(log, {record(kBase + 5, 40, QStringLiteral("same second")),
                   record(kBase + 6, 41, QStringLiteral("after"))});
    update({QStringLiteral("SRV1")});
    // Both are stored by time, seven in all, and the position now holds number 7.
    EXPECT_EQ(events(QStringLiteral("SRV1")), 7);
    EXPECT_EQ(count(QStringLiteral(
                        "SELECT LastRecordNumber FROM OldestRecord2Machines2EventLogs WHERE MachineID = ?"),
                    {id}),
              7);
    // Its time is before the position's, yet it is stored: from here on the update goes by number.
    appendTo(log, {record(kBase - 60, 42, QStringLiteral("older time, newer record"))});
    update({QStringLiteral("SRV1")});
    EXPECT_EQ(events(QStringLiteral("SRV1")), 8);
}

TEST_F(ScanThreads, AStopInsideALogEndsAtACommitAndTheNextUpdateStoresTheRest)
{
    // 4500 records give a log long enough to stop in the middle.
    net.addLog(QStringLiteral("SRV1"), QStringLiteral("System"), numbered(4500, kBase, QStringLiteral("r")));
    auto refresh = make<acquisition::TRefreshAllMachinesThread>(0);
    TBaseThread *t = refresh.get();
    // Requests the stop on the scan thread when SRV1 has handed out its 2100th record.
    refresh->setAccessFactory([t](const QString &machine, bool) {
        return std::make_unique<ObservedAccess>(machine, [t](const QString &m, int read) {
            if (m == QLatin1String("SRV1") && read == 2100)
                t->requestInterruption();
        });
    });
    run(*refresh);
    const qint64 kept = events(QStringLiteral("SRV1"));
    // Ended at the first commit after the stop (after 2,000 rows or 250 ms), not at the end of the log.
    EXPECT_GE(kept, 2100);
    EXPECT_LE(kept, 4000);
    // The summary reports the stop. SRV1 gets no scan date because its log was not read to the
    // end.
    EXPECT_TRUE(refresh->Summary().stopped);
    const int id = machineId(QStringLiteral("SRV1"));
    EXPECT_EQ(text(QStringLiteral("SELECT IFNULL(LastScanDate, 'never') FROM Machines WHERE ID = ?"), {id}),
              QStringLiteral("never"));
    // LastRecordNumber equals the kept count because records are numbered from 1 and committed in
    // order.
    EXPECT_EQ(count(QStringLiteral(
                        "SELECT LastRecordNumber FROM OldestRecord2Machines2EventLogs WHERE MachineID = ?"),
                    {id}),
              kept);

    update({QStringLiteral("SRV1")});
    // The update adds the rest. 4500 distinct messages prove none was stored twice, and only now
    // does SRV1 get a scan date.
    EXPECT_EQ(events(QStringLiteral("SRV1")), 4500);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(DISTINCT _Message) FROM Events WHERE MachineID = ?"), {id}),
              4500);
    EXPECT_NE(text(QStringLiteral("SELECT IFNULL(LastScanDate, 'never') FROM Machines WHERE ID = ?"), {id}),
              QStringLiteral("never"));
}

TEST_F(ScanThreads, AnAbandonedThreadCommitsNothingAfterTheStopAndHoldsItsLockUntilItEnds)
{
    net.addLog(QStringLiteral("SRV1"), QStringLiteral("System"), numbered(4500, kBase, QStringLiteral("r")));
    QString reason;
    // Takes the database's scan lock in the test with no wait and hands it to the thread, which
    // then owns its release.
    auto lock = acquisition::ScanLock::acquire(dbFile, 0, &reason);
    ASSERT_TRUE(lock) << reason.toStdString();
    auto refresh = make<acquisition::TRefreshAllMachinesThread>(0);
    refresh->adoptLock(std::move(lock));
    QSemaphore reached;
    QSemaphore resume;
    // At SRV1's 2500th record the scan thread releases reached and blocks on resume, so the counts
    // below are taken while it is paused mid-log.
    refresh->setAccessFactory([&](const QString &machine, bool) {
        return std::make_unique<ObservedAccess>(machine, [&](const QString &m, int read) {
            if (m == QLatin1String("SRV1") && read == 2500) {
                reached.release();
                resume.acquire();
            }
        });
    });
    refresh->start();
    reached.acquire();
    const qint64 before = count(QStringLiteral("SELECT COUNT(*) FROM Events"));
    const qint64 machinesBefore = count(QStringLiteral("SELECT COUNT(*) FROM Machines"));
    // abandon() is called while the thread is paused; the lock stays held until the thread ends.
    refresh->abandon();
    EXPECT_FALSE(acquisition::ScanLock::acquire(dbFile, 0, &reason)); // still held by the thread
    EXPECT_TRUE(reason.startsWith(QStringLiteral("Another scan of this database is running (process ")));
    resume.release();
    ASSERT_TRUE(refresh->wait(60000));
    // Counts equal those taken at the pause: nothing was committed after the abandon.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM Events")), before);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM Machines")), machinesBefore);
    // Once the thread ended, the lock is free.
    EXPECT_TRUE(acquisition::ScanLock::acquire(dbFile, 0, &reason)) << reason.toStdString();
}

TEST_F(ScanThreads, ARefreshKeepsWhatItDidNotReachAndDropsOnlyWhatAWholeWalkNoLongerFinds)
{
    refreshAll();
    const int lab1 = machineId(QStringLiteral("LAB1"));
    ASSERT_GT(lab1, 0);

    // Stopped after its first computer: the others keep their rows and events.
    auto stopped = make<acquisition::TRefreshAllMachinesThread>(0);
    TBaseThread *t = stopped.get();
    // Stops at the first starting step, so only the first computer is processed.
    QObject::connect(
        stopped.get(), &TBaseThread::step, stopped.get(),
        [t](int code, const QString &) {
            if (code == acquisition::kScanStepStarting)
                t->requestInterruption();
        },
        Qt::DirectConnection);
    run(*stopped);
    // All seven rows and SRV1's events survive: a stopped refresh deletes nothing it did not
    // reach.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM Machines")), 7);
    EXPECT_EQ(events(QStringLiteral("SRV1")), 5);

    // A domain the walk cannot open keeps its computers, and the run says why.
    sql(QStringLiteral(
        "INSERT INTO Machines (Status, ProviderName, DomainName, MachineName, LastUpdateDateTime) "
        "VALUES (1, 'Microsoft Windows Network', 'GONE', 'OLDPC', '2026-01-01 00:00:00')"));
    auto gone = make<acquisition::TRefreshSelectedMachinesThread>(
        0, QStringLiteral("Microsoft Windows Network"), QStringLiteral("GONE"));
    run(*gone);
    EXPECT_GT(machineId(QStringLiteral("OLDPC")), 0);
    // One problem, whose reason starts with the walk failure; OLDPC is kept.
    ASSERT_EQ(gone->Summary().problems.size(), 1);
    EXPECT_TRUE(
        gone->Summary().problems[0].reason.startsWith(QStringLiteral("The network walk could not read ")));

    // A walk that ended normally drops the computers it no longer finds, with their events.
    sql(QStringLiteral(
        "INSERT INTO Machines (Status, ProviderName, DomainName, MachineName, LastUpdateDateTime) "
        "VALUES (1, 'Microsoft Windows Network', 'LAB', 'OLDLAB', '2026-01-01 00:00:00')"));
    const int oldLab = machineId(QStringLiteral("OLDLAB"));
    // OLDLAB gets one event, so its deletion shows that events go with the computer.
    sql(QStringLiteral("INSERT INTO Events (EventLogID, MachineID, GeneratedDate, GeneratedTime, EventID, "
                       "EventType, LastUpdateDateTime) VALUES (3, ?, '2026-01-01', '00:00:00', 1, 4, "
                       "'2026-01-01 00:00:00')"),
        {oldLab});
    auto lab = make<acquisition::TRefreshSelectedMachinesThread>(
        0, QStringLiteral("Microsoft Windows Network"), QStringLiteral("LAB"));
    run(*lab);
    EXPECT_EQ(machineId(QStringLiteral("OLDLAB")), 0);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM Events WHERE MachineID = ?"), {oldLab}), 0);
    EXPECT_GT(machineId(QStringLiteral("LAB1")), lab1); // found again: replaced by a new row
    EXPECT_GT(machineId(QStringLiteral("SRV1")), 0);    // known from CORP: passed by, kept
}

TEST_F(ScanThreads, ALogTheComputerDoesNotKeepIsAbsentThereAndNothingIsStoredForIt)
{
    // Application becomes active next to System; no computer of this network keeps an Application
    // log.
    sql(QStringLiteral("UPDATE EventLogs SET isActive = 1 WHERE LogName = 'Application'"));
    auto thread = make<acquisition::TRefreshAllMachinesThread>(0);
    run(*thread);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM Events WHERE EventLogID = 1")), 0);
    EXPECT_EQ(events(QStringLiteral("SRV1")), 5);
    const acquisition::ScanSummary &summary = thread->Summary();
    EXPECT_EQ(summary.absentLogs.value(QStringLiteral("Application")), 5); // every computer read
    EXPECT_EQ(summary.problems.size(), 2);                                 // DOWN and REFUSED only
    // An absent log does not keep SRV1 from counting as scanned.
    EXPECT_NE(
        text(QStringLiteral("SELECT IFNULL(LastScanDate, 'never') FROM Machines WHERE MachineName = 'SRV1'")),
        QStringLiteral("never"));
}

TEST_F(ScanThreads, AComputerCountsAsScannedOnlyWhenEveryLogWasReadToItsEnd)
{
    std::vector<platform::EvtRecord> records = numbered(10, kBase, QStringLiteral("r"));
    const QString log = net.addLog(QStringLiteral("SRV1"), QStringLiteral("System"), records);
    {
        // The fifth record's signature damaged: the reader stops there.
        platform::EvtReader reader;
        ASSERT_EQ(reader.open(log), platform::ERROR_SUCCESS);
        platform::EvtRawRecord r;
        for (int i = 0; i < 5; ++i)
            ASSERT_EQ(reader.next(r), platform::ERROR_SUCCESS);
        // The offset of the fifth record, reached after five next() calls.
        const quint32 offset = r.offset;
        reader.close();
        QFile f(log);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.seek(offset + 4));
        f.write("XXXX", 4);
    }
    auto thread = make<acquisition::TRefreshAllMachinesThread>(0);
    run(*thread);
    // The four records before the damaged one are stored.
    EXPECT_EQ(events(QStringLiteral("SRV1")), 4);
    const auto scanned = [this](const char *machine) {
        return text(
            QStringLiteral("SELECT IFNULL(LastScanDate, 'never') || '|' || IFNULL(LastScanResult, '') "
                           "FROM Machines WHERE MachineName = ?"),
            {QString::fromLatin1(machine)});
    };
    // SRV1 gets no scan date, and its result names the unfinished log. ADMIN gets a date and an
    // empty result. DOWN's result gives the ping reason with its timeout.
    EXPECT_TRUE(scanned("SRV1").startsWith(QStringLiteral("never|System log: not read to its end: ")))
        << scanned("SRV1").toStdString();
    EXPECT_FALSE(scanned("ADMIN").startsWith(QStringLiteral("never"))) << scanned("ADMIN").toStdString();
    EXPECT_TRUE(scanned("ADMIN").endsWith(u'|'));
    EXPECT_TRUE(scanned("DOWN").startsWith(QStringLiteral("never|not answering ping within 40 ms")))
        << scanned("DOWN").toStdString();

    const acquisition::ScanSummary &summary = thread->Summary();
    // ADMIN, SRV2, NEEDS and LAB1 are read; DOWN, REFUSED and SRV1 each count under their problem.
    // The new events are SRV1's four plus NEEDS's one.
    EXPECT_EQ(summary.text(),
              QStringLiteral("7 computers: 4 read, 1 not answering ping, 1 refused the registry, "
                             "1 not read completely; 5 new events"));
    const QStringList lines = summary.problemLines();
    // Three problem lines: DOWN, REFUSED and SRV1.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines.filter(QStringLiteral("SRV1, System log: not read to its end: ")).size() == 1)
        << lines.join(u'\n').toStdString();
    const QStringList errs = errors().filter(QStringLiteral("OpenEventLogData: "));
    ASSERT_EQ(errs.size(), 1);
    // The error line names both the computer and the log.
    EXPECT_TRUE(errs[0].endsWith(QStringLiteral(",SRV1,System"))) << errs[0].toStdString(); // names both
}

// Runs a scan run to its end in an event loop.
void runToEnd(acquisition::ScanRun &run, store::TSessionDM &session)
{
    // exec() returns only when finished is emitted.
    QEventLoop loop;
    QObject::connect(&run, &acquisition::ScanRun::finished, &loop, &QEventLoop::quit);
    run.start(session);
    loop.exec();
}

TEST_F(ScanThreads, OneScanRunsAtATimeAndRecordsItsHitsUnderItsCatalog)
{
    // An application object for the event loops below; argc and argv outlive it.
    int argc = 1;
    char name[] = "test_acquisition";
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);

    acquisition::ScanRequest request;
    request.kind = acquisition::ScanKind::RefreshAll;
    acquisition::ScanRun first(request);
    QEventLoop loop;
    QObject::connect(&first, &acquisition::ScanRun::finished, &loop, &QEventLoop::quit);
    // The first run holds the database's scan lock from start() on.
    first.start(*ui);
    acquisition::ScanRun second(request);
    // A second run of the same database, told not to wait for the lock, must throw ScanLockedError
    // from start() naming this process's ID.
    second.setLockWaitMs(0);
    try {
        second.start(*ui);
        ADD_FAILURE() << "a second scan of the database started";
    } catch (const acquisition::ScanLockedError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Another scan of this database is running (process %1).")
                                   .arg(QCoreApplication::applicationPid()));
    }
    // Runs the first scan to its end.
    loop.exec();
    EXPECT_EQ(first.errorMessage(), QString());
    // Rule "seven" hit twice under the manual catalog.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM AlertCatalog WHERE ID = 0")), 1);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM EventAlerts WHERE AlertCatalogID = 0")), 2);
    // Five read (ADMIN, SRV1, SRV2, NEEDS, LAB1), and six new events: SRV1's five and NEEDS's one.
    EXPECT_EQ(
        first.summary().text(),
        QStringLiteral("7 computers: 5 read, 1 not answering ping, 1 refused the registry; 6 new events"));

    // The automatic update finds nothing new: its own catalog is there, without hits, for the
    // end-of-scan step of the alerts to delete.
    sql(QStringLiteral("UPDATE Machines SET AutoUpdate = 1"));
    request.kind = acquisition::ScanKind::AutoUpdate;
    acquisition::ScanRun automatic(request);
    runToEnd(automatic, *ui);
    EXPECT_GT(automatic.alertCatalogId(), 0);
    EXPECT_FALSE(ui->CatalogHasAlerts(automatic.alertCatalogId()));
}

TEST(ScanLock, TheLockOfAProcessThatDiedIsFreeAgain)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString db = dir.filePath(QStringLiteral("Quorvex.db"));
    QProcess holder; // a process holding the same kind of lock, then killed
    // The python child takes an exclusive flock on the scan lock's file and prints "held" once it
    // has it; waitForReadyRead waits for that line.
    holder.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import fcntl, os, sys, time\n"
                                 "fd = os.open(sys.argv[1], os.O_RDWR | os.O_CREAT, 0o600)\n"
                                 "fcntl.flock(fd, fcntl.LOCK_EX)\n"
                                 "print('held', flush=True)\n"
                                 "time.sleep(120)\n"),
                  acquisition::ScanLock::lockFilePath(db)});
    ASSERT_TRUE(holder.waitForStarted());
    ASSERT_TRUE(holder.waitForReadyRead(30000));
    QString reason;
    bool held = false;
    // held reports that another process owns the lock.
    EXPECT_FALSE(acquisition::ScanLock::acquire(db, 0, &reason, &held));
    EXPECT_TRUE(held);
    EXPECT_TRUE(reason.startsWith(QStringLiteral("Another scan of this database is running (process ")))
        << reason.toStdString();
    // Killing the child drops its flock, which the kernel releases when the process's file is
    // closed.
    holder.kill();
    ASSERT_TRUE(holder.waitForFinished(30000));
    EXPECT_TRUE(acquisition::ScanLock::acquire(db, 0, &reason)) << reason.toStdString();
}

TEST(ScanThreadsDemo, RefreshAllOfTheDemoNetworkHoldsEveryRecordOfEveryReachableComputer)
{
    test::LogCapture log;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    platform::DemoNetworkOptions options;
    // A generated network of six computers with 300 events each, used as the platform through its
    // folder.
    options.machines = 6;
    options.eventsPerMachine = 300;
    QString error;
    ASSERT_EQ(platform::writeDemoNetwork(dir.filePath(QStringLiteral("net")), options, &error),
              platform::ERROR_SUCCESS)
        << error.toStdString();
    ASSERT_TRUE(platform::useNetworkFolder(dir.filePath(QStringLiteral("net")), &error))
        << error.toStdString();
    const QString dbFile = dir.filePath(QStringLiteral("Data/Quorvex.db"));
    {
        TSessionDM ui(TSessionDM::Instance::UserInterface, dbFile);
        ui.OpenDatabase();
        ui.OpenTables();
        // Every log is active.
        ui.ExecSQL(QStringLiteral("UPDATE EventLogs SET isActive = 1"));
        acquisition::TRefreshAllMachinesThread thread(QString(), 0, kPingMs, dbFile);
        thread.start();
        ASSERT_TRUE(thread.wait(120000));
        EXPECT_EQ(thread.ErrorMessage(), QString());

        // Pairs every reachable computer with every log. For each pair, the stored count must
        // equal what reading the log directly gives.
        QSqlQuery q = store::runStatement(
            ui.database(),
            QStringLiteral("SELECT m.ID, m.MachineName, l.ID, l.LogName FROM Machines m, EventLogs l "
                           "WHERE m.Status = 1"));
        int pairs = 0;
        while (q.next()) {
            int inLog = 0;
            acquisition::ReadEventLogRecords(
                q.value(1).toString(), q.value(3).toString(),
                [&inLog](std::uint32_t, std::uint16_t, const QDateTime &, std::uint16_t, const QString &,
                         const QString &, const QString &, const QString &, const QString &) { ++inLog; });
            EXPECT_EQ(ui.QueryInteger(QStringLiteral("SELECT COUNT(*) FROM Events WHERE MachineID = ? AND "
                                                     "EventLogID = ?"),
                                      {q.value(0), q.value(2)}),
                      inLog)
                << q.value(1).toString().toStdString() << " " << q.value(3).toString().toStdString();
            ++pairs;
        }
        // More than six pairs, so the comparison did not pass on an empty join.
        EXPECT_GT(pairs, 6);
    }
    // Clears the platform so later tests do not see the demo network.
    platform::setPlatform({});
}

} // namespace

namespace {

using namespace quorvex;

// A demo network whose servers and workstations are partly of the Vista generation (.evtx logs):
// a refresh stores every record of both kinds once, with the messages of their classic sources
// and of the manifest provider formatted.
TEST(ScanThreadsDemo, AMixedNetworkOfEvtAndEvtxLogsIsStoredOnceWithItsMessages)
{
    test::LogCapture log;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    platform::DemoNetworkOptions options;
    options.machines = 7;
    options.eventsPerMachine = 400;
    // Two of the seven computers keep .evtx logs.
    options.modernComputers = 2;
    QString error;
    ASSERT_EQ(platform::writeDemoNetwork(dir.filePath(QStringLiteral("net")), options, &error),
              platform::ERROR_SUCCESS)
        << error.toStdString();
    ASSERT_TRUE(platform::useNetworkFolder(dir.filePath(QStringLiteral("net")), &error))
        << error.toStdString();
    const QString dbFile = dir.filePath(QStringLiteral("Data/Quorvex.db"));
    TSessionDM ui(TSessionDM::Instance::UserInterface, dbFile);
    ui.OpenDatabase();
    ui.OpenTables();
    ui.ExecSQL(QStringLiteral("UPDATE EventLogs SET isActive = 1"));
    acquisition::TRefreshAllMachinesThread thread(QString(), 0, kPingMs, dbFile);
    thread.start();
    ASSERT_TRUE(thread.wait(120000));
    EXPECT_EQ(thread.ErrorMessage(), QString());

    QSqlQuery q = store::runStatement(
        ui.database(), QStringLiteral("SELECT m.ID, m.MachineName, l.ID, l.LogName FROM Machines m, "
                                      "EventLogs l WHERE m.Status = 1"));
    int evtxLogs = 0, evtLogs = 0, manifestRecords = 0, classicEvtxRecords = 0;
    while (q.next()) {
        const QString machine = q.value(1).toString();
        const QString logName = q.value(3).toString();
        // A log counts as .evtx when its .evtx file exists in the network folder.
        const bool evtx =
            QFile::exists(dir.filePath(QStringLiteral("net/machines/%1/logs/%2.evtx").arg(machine, logName)));
        (evtx ? evtxLogs : evtLogs) += 1;
        int inLog = 0, described = 0;
        std::set<std::uint32_t> numbers;
        acquisition::ReadEventLogRecords(
            machine, logName,
            [&](std::uint32_t number, std::uint16_t eventId, const QDateTime &, std::uint16_t,
                const QString &, const QString &source, const QString &, const QString &message,
                const QString &) {
                ++inLog;
                // A set of record numbers whose size equals inLog shows that no number repeats
                // within a log.
                numbers.insert(number);
                // Counts messages that do not begin with "The description for Event ID", i.e.
                // those not reported as missing.
                described += !message.startsWith(u"The description for Event ID");
                // The manifest provider's texts come through its publisher registration and the
                // WEVT_TEMPLATE of its DLL, with the record's strings inserted.
                if (source == u"Harbor-FileSync") {
                    ++manifestRecords;
                    EXPECT_TRUE(evtx);
                    EXPECT_TRUE(message.startsWith(u"The file sync ") && !message.contains(u'%'))
                        << eventId << " " << message.toStdString();
                }
                // Classic sources in .evtx logs must format too, with %1 replaced.
                if (evtx && source == u"Service Control Manager") {
                    ++classicEvtxRecords;
                    EXPECT_TRUE(message.startsWith(u"The ") && !message.contains(u"%1"))
                        << message.toStdString();
                }
            });
        SCOPED_TRACE(machine.toStdString() + " " + logName.toStdString());
        EXPECT_EQ(numbers.size(), std::size_t(inLog));
        const QVariantList key{q.value(0), q.value(2)};
        // The database holds exactly the log's records, and as many described messages as the log
        // gives.
        EXPECT_EQ(
            ui.QueryInteger(
                QStringLiteral("SELECT COUNT(*) FROM Events WHERE MachineID = ? AND EventLogID = ?"), key),
            inLog);
        EXPECT_EQ(ui.QueryInteger(
                      QStringLiteral("SELECT COUNT(*) FROM Events WHERE MachineID = ? AND EventLogID = ? "
                                     "AND _Message NOT LIKE 'The description for Event ID%'"),
                      key),
                  described);
        // Each .evtx log except Security has at least one described message.
        if (evtx && logName != u"Security") {
            EXPECT_GT(described, 0);
        }
    }
    EXPECT_EQ(evtxLogs, 6); // three logs of each of the two
    EXPECT_GT(evtLogs, 6);
    EXPECT_GT(manifestRecords, 0);
    EXPECT_GT(classicEvtxRecords, 0);
    // Clears the platform so later tests do not see the demo network.
    platform::setPlatform({});
}

} // namespace
