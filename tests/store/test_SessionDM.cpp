// The session data module: opening the tables of a new database, the row rules, the alert catalog
// numbering, the deletes of computers and logs with their dependants, the include states, the
// value lists, two instances writing at once, and the full-text index following the events.
#include "StoreFixture.h"

#include "foundation/LogZul.h"
#include "store/DatabaseConnection.h"
#include "store/SessionDM.h"
#include "store/Transaction.h"

#include <QRegularExpression>
#include <QSqlError>
#include <QTemporaryDir>
#include <QThread>
#include <QTimeZone>
#include <atomic>
#include <ctime>
#include <limits>

using namespace quorvex::store;
using storetest::RawDb;
using storetest::s;

namespace {

// Each test starts with a new database in its own temporary folder, opened by a user-interface
// instance whose tables are open. Other instances made by the tests share the file but each has
// its own connection.
class SessionDM : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_file = m_dir.path() + QStringLiteral("/Data/Quorvex.db");
        // The instance kind selects which tables OpenTables opens: the user-interface set leaves
        // tbEvents closed.
        m_ui = std::make_unique<TSessionDM>(TSessionDM::Instance::UserInterface, m_file);
        // OpenDatabase comes before OpenTables.
        m_ui->OpenDatabase();
        m_ui->OpenTables();
    }

    // A computer through the table (its row rules run); its ID.
    int addMachine(const QString &provider, const QString &domain, const QString &name, int autoUpdate = 0)
    {
        // Goes through the table rather than SQL so the row rules on append and post apply:
        // defaults, the time stamp and the width cut.
        Table &t = m_ui->tbMachines();
        t.append();
        t.setValue(QStringLiteral("ProviderName"), provider);
        t.setValue(QStringLiteral("DomainName"), domain);
        t.setValue(QStringLiteral("MachineName"), name);
        // A zero autoUpdate leaves the field to its default, which is 0.
        if (autoUpdate)
            t.setValue(QStringLiteral("AutoUpdate"), autoUpdate);
        t.post();
        // The generated key is read from the current row after the post.
        return t.value(QStringLiteral("ID")).toInt();
    }

    // An event of the computer in the log with an alert hit in catalog 7 and the log's read
    // position; the event's ID.
    int addEvent(int machineId, int logId, const QString &message = QStringLiteral("text"))
    {
        // Plain SQL skips the table's row rules; the three bound values fill the placeholders in
        // order.
        m_ui->ExecSQL(
            QStringLiteral("INSERT INTO Events (EventLogID, MachineID, GeneratedDate, GeneratedTime, "
                           "EventID, EventType, _Message, LastUpdateDateTime) "
                           "VALUES (?, ?, '2026-12-13', '10:00:00', 1, 1, ?, '2026-12-13 10:00:00')"),
            {logId, machineId, message});
        // The newest ID is the one just made, since nothing else writes while a test calls this
        // helper.
        const int id = int(m_ui->QueryInteger(QStringLiteral("SELECT MAX(ID) FROM Events")));
        // Catalog 7 needs no AlertCatalog row here; tests see hits in it through
        // CatalogHasAlerts(7).
        m_ui->ExecSQL(QStringLiteral("INSERT INTO EventAlerts VALUES (?, 7)"), {id});
        // OR IGNORE lets a repeated log and computer pair pass if the table refuses duplicates, so
        // several events of one pair can be added.
        m_ui->ExecSQL(QStringLiteral("INSERT OR IGNORE INTO OldestRecord2Machines2EventLogs (EventLogID, "
                                     "MachineID) VALUES (?, ?)"),
                      {logId, machineId});
        return id;
    }

    // "events/hits/positions" of a computer.
    QString dependants(int machineId)
    {
        // One bound ID serves all three counts. A computer with one event in each of logs 1 and 2
        // gives "2/2/2". Hits are counted through a join on Events, so a hit whose event is gone
        // does not count.
        const QVariantList id{machineId};
        return QStringLiteral("%1/%2/%3")
            .arg(m_ui->QueryInteger(QStringLiteral("SELECT COUNT(*) FROM Events WHERE MachineID = ?"), id))
            .arg(m_ui->QueryInteger(QStringLiteral("SELECT COUNT(*) FROM EventAlerts JOIN Events ON "
                                                   "EventAlerts.EventRowID = Events.ID WHERE MachineID = ?"),
                                    id))
            .arg(m_ui->QueryInteger(
                QStringLiteral("SELECT COUNT(*) FROM OldestRecord2Machines2EventLogs WHERE MachineID = ?"),
                id));
    }

    // n events of the computer in the log (every third with a hit in catalog 7), in one
    // transaction through one prepared statement, as a scan stores them.
    void bulkEvents(int machineId, int logId, int n)
    {
        // One transaction for all n rows; without it each insert would commit on its own. An
        // ASSERT here returns from this helper only, and the uncommitted rows go with t.
        Transaction t(m_ui->database());
        ASSERT_TRUE(t.isActive());
        // Two statements, each prepared once and bound again for every row.
        QSqlQuery ev(m_ui->database());
        QSqlQuery hit(m_ui->database());
        ASSERT_TRUE(ev.prepare(QStringLiteral(
            "INSERT INTO Events (EventLogID, MachineID, GeneratedDate, GeneratedTime, EventID, EventType, "
            "_Message, LastUpdateDateTime) VALUES (?, ?, '2026-12-13', '10:00:00', 1, 4, ?, "
            "'2026-12-13 10:00:00')")));
        ASSERT_TRUE(hit.prepare(QStringLiteral("INSERT INTO EventAlerts VALUES (?, 7)")));
        for (int i = 0; i < n; ++i) {
            ev.bindValue(0, logId);
            ev.bindValue(1, machineId);
            // Every message holds "running" once, so the number of matches for that word equals
            // the number of indexed events.
            ev.bindValue(2, QStringLiteral("The service entered the running state number %1").arg(i));
            ASSERT_TRUE(ev.exec()) << s(ev.lastError().text());
            // Rows 0, 3, 6 and so on get a hit: 4 of 10 rows, 1500 of 4500.
            if (i % 3 == 0) {
                // lastInsertId gives the event's ID for the hit row.
                hit.bindValue(0, ev.lastInsertId());
                ASSERT_TRUE(hit.exec()) << s(hit.lastError().text());
            }
        }
        // The commit is what makes the rows visible to other connections.
        ASSERT_TRUE(t.commit());
    }

    qint64 matches(const QString &word)
    {
        // The word is bound, so it is read as MATCH syntax and never as SQL.
        return m_ui->QueryInteger(
            QStringLiteral("SELECT COUNT(*) FROM _EventsMessageIndex WHERE _EventsMessageIndex MATCH ?"),
            {word});
    }

    qint64 count(const QString &table)
    {
        // The table text is appended as it is, so callers may pass a WHERE clause with it, as in
        // "Machines WHERE ID = 3".
        return m_ui->QueryInteger(QStringLiteral("SELECT COUNT(*) FROM ") + table);
    }

    // Declared first and so destroyed last: m_ui and its connection are gone before the folder is
    // deleted.
    QTemporaryDir m_dir;
    QString m_file;
    std::unique_ptr<TSessionDM> m_ui;
};

} // namespace

TEST_F(SessionDM, NewDatabaseGainsOneSettingsRowAndThreeInactiveLogsOnce)
{
    // The first OpenTables added exactly one settings row.
    EXPECT_EQ(count(QStringLiteral("Options")), 1);
    Table &options = m_ui->tbOptions();
    EXPECT_EQ(options.value(QStringLiteral("PingTimeOut")).toInt(), 1500);
    EXPECT_EQ(options.value(QStringLiteral("DisplayNewAlerts")).toInt(), 1);
    EXPECT_EQ(options.value(QStringLiteral("EmailNewAlerts")).toInt(), 0);
    EXPECT_EQ(options.value(QStringLiteral("EmailNewAlertsPort")).toInt(), 25);
    EXPECT_EQ(options.value(QStringLiteral("EmailNewAlertsTimeOutInSecs")).toInt(), 5);
    EXPECT_EQ(options.value(QStringLiteral("AutoUpdateUpdateFreqency")).toInt(), 1);
    EXPECT_TRUE(options.value(QStringLiteral("AutoUpdateUpdateActive")).isNull());
    EXPECT_TRUE(options.value(QStringLiteral("EmailNewAlertsFrom")).toString().contains(QLatin1Char('@')));
    // lookupText turns a stored key into its text; the stored frequency key reads as minutes.
    EXPECT_EQ(lookupText(optionFrequencyList(), options.value(QStringLiteral("AutoUpdateFetchFrequency"))),
              QStringLiteral("minutes"));
    EXPECT_EQ(lookupText(alertsAttachmentTypeList(), 7), QStringLiteral("Excel"));
    EXPECT_EQ(lookupText(messageSearchTypeList(), 2), QStringLiteral("ends with"));

    RawDb raw(m_file);
    // Each log as "ID,SortOrder,isActive,LogName", so one list compares every field.
    const QString logs = QStringLiteral("SELECT ID || ',' || SortOrder || ',' || isActive || ',' || LogName "
                                        "FROM EventLogs ORDER BY ID");
    // Three logs, numbered 1 to 3 in this order, all inactive.
    const QStringList expected{QStringLiteral("1,1,0,Application"), QStringLiteral("2,2,0,Security"),
                               QStringLiteral("3,3,0,System")};
    EXPECT_EQ(raw.column(logs), expected);

    // Another user-interface start and a scan thread's instance add nothing and see the rows.
    TSessionDM again(TSessionDM::Instance::UserInterface, m_file);
    again.OpenDatabase();
    again.OpenTables();
    QString seen;
    // Each thread needs its own instance: a Qt database connection is used only from the thread
    // that made it, and the scan instance's connection name must differ from m_ui's.
    std::unique_ptr<QThread> thread(QThread::create([&] {
        TSessionDM scan(TSessionDM::Instance::ScanThread, m_file);
        scan.OpenDatabase();
        scan.OpenTables();
        // Settings rows, log rows, event rows and whether the connection names differ; the last is
        // a bool and prints as 1.
        seen = QStringLiteral("%1/%2/%3/%4")
                   .arg(scan.tbOptions().rowCount())
                   .arg(scan.tbEventLogs().rowCount())
                   .arg(scan.tbEvents().rowCount())
                   .arg(scan.connection().connectionName() != m_ui->connection().connectionName());
    }));
    thread->start();
    ASSERT_TRUE(thread->wait());
    // One settings row, three logs, no events and two distinct connections.
    EXPECT_EQ(seen, QStringLiteral("1/3/0/1"));
    EXPECT_EQ(raw.column(logs), expected);
    // Neither later opening added a row.
    EXPECT_EQ(count(QStringLiteral("Options")), 1);
    // The user-interface set does not open the scan-thread tables.
    EXPECT_FALSE(m_ui->tbEvents().isOpen());
}

TEST_F(SessionDM, LookupFieldsShowTheTextOfTheirKeyAndAreNeverWritten)
{
    Table &options = m_ui->tbOptions();
    // The stored frequency key shows as minutes.
    EXPECT_EQ(options.value(QStringLiteral("AutoUpdateUpdateFrequencyLookup")).toString(),
              QStringLiteral("minutes"));
    // The lookup follows the edit buffer, so a window shows the new unit before the post.
    options.edit();
    // Only the buffer changes here; nothing is written until the post.
    options.setValue(QStringLiteral("AutoUpdateFetchFrequency"), 2);
    options.setValue(QStringLiteral("EmailNewAlertsAttachmentType"), 6);
    // Field names are found without regard to case, and the lookup reads the edit buffer: key 2
    // shows "hours" before any post.
    EXPECT_EQ(options.value(QStringLiteral("autoupdatefetchfrequencylookup")).toString(),
              QStringLiteral("hours"));
    // Writing a lookup field throws with a message calling it display-only; ADD_FAILURE marks the
    // case where no exception came.
    try {
        options.setValue(QStringLiteral("EmailNewAlertsAttachmentTypeLookup"), QStringLiteral("PDF"));
        ADD_FAILURE() << "a lookup field was written";
    } catch (const quorvex::EErrorMessageException &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("display-only"))) << s(e.message());
    }
    options.post();
    // After the post, attachment key 6 shows "XML" and the frequency still shows "hours".
    EXPECT_EQ(options.value(QStringLiteral("EmailNewAlertsAttachmentTypeLookup")).toString(),
              QStringLiteral("XML"));
    EXPECT_EQ(options.value(QStringLiteral("AutoUpdateFetchFrequencyLookup")).toString(),
              QStringLiteral("hours"));
    // Unknown and null keys show nothing.
    options.edit();
    // The frequency lookup reads the key stored in AutoUpdateUpdateFreqency: 9 has no text, and a
    // null attachment key has none either.
    options.setValue(QStringLiteral("AutoUpdateUpdateFreqency"), 9);
    options.setValue(QStringLiteral("EmailNewAlertsAttachmentType"), QVariant());
    EXPECT_TRUE(options.value(QStringLiteral("AutoUpdateUpdateFrequencyLookup")).isNull());
    EXPECT_TRUE(options.value(QStringLiteral("EmailNewAlertsAttachmentTypeLookup")).isNull());
    // cancel drops the unknown key and the null, so neither is stored.
    options.cancel();
    // The settings table has three lookup fields.
    EXPECT_EQ(options.lookupFieldNames().size(), 3);

    Table &links = m_ui->tbEventAlertCriteria2EventLogs();
    // This table is opened by the test itself.
    links.open();
    EXPECT_TRUE(links.isLookupField(QStringLiteral("lkfEventLogName")));
    links.append();
    links.setValue(QStringLiteral("EventLogID"), 2);
    links.setValue(QStringLiteral("EventAlertCriteriaID"), 1);
    // With log 2 in the buffer the name is read before any post.
    EXPECT_EQ(links.value(QStringLiteral("lkfEventLogName")).toString(), QStringLiteral("Security"));
    // Writing this lookup throws like the one on Options.
    EXPECT_THROW(links.setValue(QStringLiteral("lkfEventLogName"), QStringLiteral("System")),
                 quorvex::EErrorMessageException);
    links.post();
    // Read at each access: a renamed log shows its new name; a deleted one shows nothing.
    m_ui->ExecSQL(QStringLiteral("UPDATE EventLogs SET LogName = 'Sicherheit' WHERE ID = 2"));
    // Each read of the lookup queries EventLogs again, so a rename done by SQL shows at once and a
    // deleted log gives null.
    EXPECT_EQ(links.value(QStringLiteral("lkfEventLogName")).toString(), QStringLiteral("Sicherheit"));
    m_ui->ExecSQL(QStringLiteral("DELETE FROM EventLogs WHERE ID = 2"));
    EXPECT_TRUE(links.value(QStringLiteral("lkfEventLogName")).isNull());
    RawDb raw(m_file);
    // The lookup fields exist only in the table objects: the file has no column whose name ends in
    // Lookup.
    EXPECT_EQ(raw.value(QStringLiteral(
                  "SELECT COUNT(*) FROM pragma_table_info('Options') WHERE name LIKE '%Lookup'")),
              QStringLiteral("0"));
}

TEST_F(SessionDM, RowRulesWidthsAndDates)
{
    // A computer: defaults, a time stamp in the store's form, the name cut to its 80 characters.
    const int id = addMachine(QStringLiteral("P"), QStringLiteral("D"), QString(100, QLatin1Char('m')));
    // The 100-character name was cut to the field's width of 80 on the way in.
    Table &machines = m_ui->tbMachines();
    // Status and AutoUpdate were not set and take the default 0.
    EXPECT_EQ(machines.value(QStringLiteral("Status")).toInt(), 0);
    EXPECT_EQ(machines.value(QStringLiteral("AutoUpdate")).toInt(), 0);
    EXPECT_EQ(machines.value(QStringLiteral("MachineName")).toString().size(), 80);
    // A four-digit year, then two-digit month, day, hours, minutes and seconds, separated as the
    // store writes them.
    const QRegularExpression stamp(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"));
    EXPECT_TRUE(stamp.match(machines.value(QStringLiteral("LastUpdateDateTime")).toString()).hasMatch());

    // An edit stamps the row again; cancel drops the buffer.
    m_ui->ExecSQL(QStringLiteral("UPDATE Machines SET LastUpdateDateTime = '2000-01-01 00:00:00'"));
    // The stamp was set to an old value by SQL, so a new stamp after the post is visible.
    ASSERT_TRUE(machines.locate(QStringLiteral("ID"), id));
    machines.edit();
    machines.setValue(QStringLiteral("Description"), QStringLiteral("first"));
    // cancel leaves the row as stored, so Description stays null.
    machines.cancel();
    EXPECT_TRUE(machines.value(QStringLiteral("Description")).isNull());
    machines.edit();
    // A date-time value is stored as text in the store's form.
    machines.setValue(QStringLiteral("LastScanDate"), QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)));
    machines.post();
    EXPECT_EQ(machines.value(QStringLiteral("LastScanDate")).toString(),
              QStringLiteral("2026-01-02 03:04:05"));
    // The post wrote a new stamp.
    EXPECT_NE(machines.value(QStringLiteral("LastUpdateDateTime")).toString(),
              QStringLiteral("2000-01-01 00:00:00"));

    // A new log comes after the others and is active; "system" is refused beside "System".
    Table &logs = m_ui->tbEventLogs();
    // A log added through the table gets the next SortOrder, 4 after the three seeded ones, and is
    // active, unlike the seeded ones.
    logs.append();
    logs.setValue(QStringLiteral("LogName"), QStringLiteral("Directory Service"));
    logs.post();
    EXPECT_EQ(logs.value(QStringLiteral("SortOrder")).toInt(), 4);
    EXPECT_EQ(logs.value(QStringLiteral("isActive")).toInt(), 1);
    logs.append();
    logs.setValue(QStringLiteral("LogName"), QStringLiteral("system"));
    // The post throws and the buffer stays open, so cancel must follow; the row count stays 4.
    EXPECT_THROW(logs.post(), quorvex::EErrorMessageException);
    logs.cancel();
    EXPECT_EQ(logs.rowCount(), 4);

    // A rule: search type 0 and a time stamp.
    Table &rules = m_ui->tbEventAlertCriteria();
    // Only the required name is set; the rest comes from the row rules.
    rules.append();
    rules.setValue(QStringLiteral("AlertName"), QStringLiteral("r"));
    rules.post();
    EXPECT_EQ(rules.value(QStringLiteral("MessageSearchType")).toInt(), 0);
    EXPECT_TRUE(stamp.match(rules.value(QStringLiteral("LastUpdateDateTime")).toString()).hasMatch());

    // Events keep date and time apart.
    const FieldDef *date = findField(*findTable(u"Events"), u"GeneratedDate");
    // GeneratedDate and GeneratedTime take the same date-time; storedValue keeps the date part for
    // one and the time part for the other.
    const FieldDef *time = findField(*findTable(u"Events"), u"GeneratedTime");
    const QDateTime when(QDate(2026, 12, 13), QTime(17, 5, 9));
    EXPECT_EQ(storedValue(*findTable(u"Events"), *date, when).toString(), QStringLiteral("2026-12-13"));
    EXPECT_EQ(storedValue(*findTable(u"Events"), *time, when).toString(), QStringLiteral("17:05:09"));

    // Navigation walks rowid order and stops at the ends.
    ASSERT_TRUE(logs.first());
    // At the first row prior returns false and sets bof.
    EXPECT_FALSE(logs.prior());
    EXPECT_TRUE(logs.bof());
    // The first row counts as walked; next returns false after the fourth and leaves the last row
    // current with eof set.
    int walked = 1;
    while (logs.next())
        ++walked;
    EXPECT_EQ(walked, 4);
    EXPECT_TRUE(logs.eof());
    EXPECT_EQ(logs.value(QStringLiteral("LogName")).toString(), QStringLiteral("Directory Service"));
    // A failed locate leaves the current row where it was.
    EXPECT_FALSE(logs.locate(QStringLiteral("LogName"), QStringLiteral("Nope")));
    EXPECT_EQ(logs.value(QStringLiteral("LogName")).toString(), QStringLiteral("Directory Service"));
    // With true as the third argument case is ignored: "security" finds "Security", ID 2.
    EXPECT_TRUE(logs.locate(QStringLiteral("LogName"), QStringLiteral("security"), true));
    EXPECT_EQ(logs.value(QStringLiteral("ID")).toInt(), 2);
}

TEST_F(SessionDM, AlertCatalogNumberingAndManualCatalog)
{
    // A new database has no Control row; the first NewAlertCatalog makes it.
    EXPECT_EQ(count(QStringLiteral("Control")), 0);
    // The argument picks the description, 0 for "Auto-Update on" and 1 for "Auto-Fetch on", and
    // the numbers handed out run 1, 2.
    EXPECT_EQ(m_ui->NewAlertCatalog(0), 1);
    EXPECT_EQ(count(QStringLiteral("Control")), 1);
    EXPECT_EQ(m_ui->NewAlertCatalog(1), 2);
    RawDb raw(m_file);
    EXPECT_TRUE(raw.value(QStringLiteral("SELECT Description FROM AlertCatalog WHERE ID = 1"))
                    .startsWith(QStringLiteral("Auto-Update on ")));
    EXPECT_TRUE(raw.value(QStringLiteral("SELECT Description FROM AlertCatalog WHERE ID = 2"))
                    .startsWith(QStringLiteral("Auto-Fetch on ")));
    // The Control row made on demand carries LastDbVersion 2.
    EXPECT_EQ(raw.value(QStringLiteral("SELECT LastDbVersion FROM Control")), QStringLiteral("2"));

    // The first call makes catalog 0. The second, after SQL set its run time back, refreshes that
    // time without adding a row, as the single Description shows.
    m_ui->TouchManualAlertCatalog();
    raw.exec(QStringLiteral("UPDATE AlertCatalog SET LastRunDateTime = '2000-01-01 00:00:00' WHERE ID = 0"));
    m_ui->TouchManualAlertCatalog();
    EXPECT_EQ(raw.column(QStringLiteral("SELECT Description FROM AlertCatalog WHERE ID = 0")),
              QStringList{QStringLiteral("Manual Event Retrieval")});
    EXPECT_NE(raw.value(QStringLiteral("SELECT LastRunDateTime FROM AlertCatalog WHERE ID = 0")),
              QStringLiteral("2000-01-01 00:00:00"));
    // Delete, then touch, makes catalog 0 again.
    m_ui->DeleteAlertCatalog(0);
    EXPECT_EQ(count(QStringLiteral("AlertCatalog WHERE ID = 0")), 0);
    m_ui->TouchManualAlertCatalog();
    EXPECT_EQ(count(QStringLiteral("AlertCatalog WHERE ID = 0")), 1);

    // Hits: catalog 7 has them (see addEvent), catalog 0 is cleared alone.
    EXPECT_FALSE(m_ui->HasEvents());
    // A new database has neither events nor hits.
    EXPECT_FALSE(m_ui->HasAlerts());
    // The event gets a hit in catalog 7 through addEvent and another in catalog 0 here.
    const int event = addEvent(addMachine(QStringLiteral("P"), QStringLiteral("D"), QStringLiteral("M")), 1);
    m_ui->ExecSQL(QStringLiteral("INSERT INTO EventAlerts VALUES (?, 0)"), {event});
    EXPECT_TRUE(m_ui->HasEvents());
    EXPECT_TRUE(m_ui->CatalogHasAlerts(0));
    // Clearing catalog 0 leaves the hit in 7, so HasAlerts stays true.
    m_ui->ClearAlertCatalogHits(0);
    EXPECT_FALSE(m_ui->CatalogHasAlerts(0));
    EXPECT_TRUE(m_ui->CatalogHasAlerts(7));
    EXPECT_TRUE(m_ui->HasAlerts());
}

TEST_F(SessionDM, DeletingComputersAndLogsTakesTheirDependants)
{
    const int a =
        addMachine(QStringLiteral("Microsoft Windows Network"), QStringLiteral("WORK"), QStringLiteral("A"));
    const int b =
        addMachine(QStringLiteral("Microsoft Windows Network"), QStringLiteral("HOME"), QStringLiteral("B"));
    const int c = addMachine(QStringLiteral("Other"), QStringLiteral("WORK"), QStringLiteral("C"));
    // Each of the three computers gets one event in log 1 and one in log 2: six events and six
    // hits, two positions each.
    for (int m : {a, b, c}) {
        addEvent(m, 1);
        addEvent(m, 2);
    }
    // One computer's events of one log, with their hits.
    m_ui->DeleteMachineLogEvents(c, 2);
    // Computer c keeps its log-1 event and hit, and both positions stay, since this delete takes
    // events and hits only. Six hits less one leaves five.
    EXPECT_EQ(dependants(c), QStringLiteral("1/1/2"));
    EXPECT_EQ(count(QStringLiteral("EventAlerts")), 5);

    // The second ID no longer exists: the first is deleted, the third is kept.
    EXPECT_FALSE(m_ui->DeleteMachinesById({a, 999, b}));
    EXPECT_EQ(dependants(a), QStringLiteral("0/0/0"));
    EXPECT_EQ(dependants(b), QStringLiteral("2/2/2"));
    // Two computers are left, b and c.
    EXPECT_EQ(count(QStringLiteral("Machines")), 2);
    // An empty list succeeds.
    EXPECT_TRUE(m_ui->DeleteMachinesById({}));

    // A log: its events, their hits and its rule links; the other logs keep theirs.
    m_ui->ExecSQL(QStringLiteral("INSERT INTO EventAlertCriteria2EventLogs VALUES (1, 5), (2, 5)"));
    // Rule 5 is linked to logs 1 and 2 by the statement above.
    Table &logs = m_ui->tbEventLogs();
    ASSERT_TRUE(logs.locate(QStringLiteral("ID"), 1));
    // Removing log 1 through the table takes b's and c's log-1 events and their hits. Of the
    // events only b's in log 2 remains, with one hit, and of the links only the one for log 2.
    logs.remove();
    EXPECT_EQ(count(QStringLiteral("Events WHERE EventLogID = 1")), 0);
    EXPECT_EQ(count(QStringLiteral("Events WHERE EventLogID = 2")), 1);
    EXPECT_EQ(count(QStringLiteral("EventAlerts")), 1);
    EXPECT_EQ(count(QStringLiteral("EventAlertCriteria2EventLogs")), 1);

    // A rule: its log links.
    Table &rules = m_ui->tbEventAlertCriteria();
    rules.append();
    rules.setValue(QStringLiteral("AlertName"), QStringLiteral("r"));
    rules.post();
    // The rule's link goes to log 3, with the new rule's ID.
    m_ui->ExecSQL(QStringLiteral("INSERT INTO EventAlertCriteria2EventLogs VALUES (3, ?)"),
                  {rules.value(QStringLiteral("ID"))});
    // Removing the rule takes its link; the link for log 2 stays.
    rules.remove();
    EXPECT_EQ(count(QStringLiteral("EventAlertCriteria2EventLogs")), 1);

    // By provider without regard to case, by provider and domain, and all at once.
    addMachine(QStringLiteral("Other"), QStringLiteral("HOME"), QStringLiteral("D"));
    // Provider and domain are matched without regard to case, so "other" and "work" pick c; D, in
    // HOME, stays.
    EXPECT_TRUE(m_ui->DeleteDomainMachines(QStringLiteral("other"), QStringLiteral("work")));
    EXPECT_EQ(dependants(c), QStringLiteral("0/0/0"));
    EXPECT_EQ(count(QStringLiteral("Machines")), 2);
    // Provider "OTHER" takes D, leaving only B.
    EXPECT_TRUE(m_ui->DeleteProviderMachines(QStringLiteral("OTHER")));
    EXPECT_EQ(RawDb(m_file).column(QStringLiteral("SELECT MachineName FROM Machines")),
              QStringList{QStringLiteral("B")});
    addEvent(addMachine(QStringLiteral("X"), QStringLiteral("Y"), QStringLiteral("Z")), 3);
    // Every computer, event, hit and position goes, and tbMachines has no current row afterwards.
    m_ui->DeleteAllMachines();
    for (const char *table : {"Machines", "Events", "EventAlerts", "OldestRecord2Machines2EventLogs"})
        EXPECT_EQ(count(QString::fromLatin1(table)), 0) << table;
    EXPECT_FALSE(m_ui->tbMachines().hasRow());
}

TEST_F(SessionDM, IncludeStatesValueListsAndTheComputerTree)
{
    // The quote in the provider name shows the queries take it as a value, not as SQL text.
    const QString provider = QStringLiteral("Net'work");
    const int a = addMachine(provider, QStringLiteral("D1"), QStringLiteral("A"));
    const int b = addMachine(provider, QStringLiteral("D1"), QStringLiteral("B"));
    // Only C, alone in D2, has AutoUpdate set.
    addMachine(provider, QStringLiteral("D2"), QStringLiteral("C"), 1);
    // A state reads 0 when no computer of the group is included, 2 when all are and 1 when some
    // are: D1 gives 0, D2 gives 2, the provider with one of three gives 1, and an unknown provider
    // 0.
    EXPECT_EQ(m_ui->GetDomainAutoUpdateState(provider, QStringLiteral("D1")), 0);
    EXPECT_EQ(m_ui->GetDomainAutoUpdateState(provider, QStringLiteral("D2")), 2);
    EXPECT_EQ(m_ui->GetProviderAutoUpdateState(provider), 1);
    EXPECT_EQ(m_ui->GetProviderAutoUpdateState(QStringLiteral("none")), 0);
    // With a included, D1 has one of two and reads 1; a computer reads 2 when included and 0 when
    // not.
    m_ui->SetAutoUpdate(1, {a});
    EXPECT_EQ(m_ui->GetDomainAutoUpdateState(provider, QStringLiteral("D1")), 1);
    EXPECT_EQ(m_ui->GetMachineAutoUpdateState(QStringLiteral("A")), 2);
    EXPECT_EQ(m_ui->GetMachineAutoUpdateState(QStringLiteral("B")), 0);
    EXPECT_EQ(m_ui->GetMachineAutoUpdateState(QStringLiteral("a")), 2) << "names are looked up without case";
    // With a and b included all three computers are, so the provider reads 2.
    m_ui->SetAutoUpdate(1, {a, b});
    EXPECT_EQ(m_ui->GetProviderAutoUpdateState(provider), 2);

    QStringList names;
    // Column 1 of QueryMachines is the computer name; A and B come back in that order.
    for (QSqlQuery q = m_ui->QueryMachines(provider, QStringLiteral("D1")); q.next();)
        names << q.value(1).toString();
    EXPECT_EQ(names, (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
    QStringList domains;
    // The provider's domains, once each, D1 before D2.
    for (QSqlQuery q = m_ui->QueryDomains(provider); q.next();)
        domains << q.value(0).toString();
    EXPECT_EQ(domains, (QStringList{QStringLiteral("D1"), QStringLiteral("D2")}));
    QSqlQuery providers = m_ui->QueryProviders();
    ASSERT_TRUE(providers.next());
    EXPECT_EQ(providers.value(0).toString(), provider);

    // Three events of a with the sources Srv, App and Srv, each set on the newest event after its
    // insert.
    for (const char *source : {"Srv", "App", "Srv"}) {
        addEvent(a, 1);
        m_ui->ExecSQL(
            QStringLiteral("UPDATE Events SET SourceName = ? WHERE ID = (SELECT MAX(ID) FROM Events)"),
            {QString::fromLatin1(source)});
    }
    QStringList sources{QStringLiteral("kept")};
    // The two distinct names are appended after what the list held, sorted, and their number is
    // returned.
    EXPECT_EQ(m_ui->ListSourceNames(sources), 2);
    EXPECT_EQ(sources, (QStringList{QStringLiteral("kept"), QStringLiteral("App"), QStringLiteral("Srv")}));
    QStringList none;
    // A field name that is not a plain field is refused with an exception, and Events is still
    // there afterwards.
    EXPECT_THROW(m_ui->ListDistinctEventValues(QStringLiteral("ID; DROP TABLE Events"), none),
                 quorvex::EErrorMessageException);
    EXPECT_TRUE(m_ui->HasEvents());
}

TEST_F(SessionDM, TwoInstancesWritingAtOnceAreNeverLocked)
{
    constexpr int kRounds = 150;
    // The scan thread reports failures through these, so no exception leaves the thread.
    std::atomic<int> scanFailures{0};
    QString scanError;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        try {
            // The scan instance is made inside the thread that uses it.
            TSessionDM scan(TSessionDM::Instance::ScanThread, m_file);
            scan.OpenDatabase();
            scan.OpenTables();
            for (int i = 0; i < kRounds; ++i) {
                // Each round is one transaction; a failure to begin or commit is turned into the
                // exception caught below.
                Transaction t(scan.database());
                if (!t.isActive())
                    quorvex::RaiseError(t.lastError().text());
                scan.ExecSQL(
                    QStringLiteral("INSERT INTO Events (EventLogID, MachineID, GeneratedDate, GeneratedTime, "
                                   "EventID, EventType, LastUpdateDateTime) VALUES (1, 1, '2026-12-13', "
                                   "'10:00:00', ?, 1, '2026-12-13 10:00:00')"),
                    {i});
                if (!t.commit())
                    quorvex::RaiseError(t.lastError().text());
                // Catalog numbers are taken by both instances, between the other's writes.
                scan.NextAlertCatalogID();
            }
        } catch (const quorvex::EErrorMessageException &e) {
            ++scanFailures;
            scanError = e.message();
        }
    }));
    thread->start();
    // In every round the user interface writes a computer through the table and takes a number
    // while the scan runs.
    for (int i = 0; i < kRounds; ++i) {
        addMachine(QStringLiteral("P"), QStringLiteral("D"), QStringLiteral("M%1").arg(i));
        // Each side takes 150 numbers, 300 in all, so the next number handed out must be 301.
        m_ui->NextAlertCatalogID();
    }
    ASSERT_TRUE(thread->wait());
    EXPECT_EQ(scanFailures.load(), 0) << s(scanError);
    // Every write of both sides arrived: 150 events and 150 computers.
    EXPECT_EQ(count(QStringLiteral("Events")), kRounds);
    EXPECT_EQ(count(QStringLiteral("Machines")), kRounds);
    // Every number was handed out once.
    EXPECT_EQ(m_ui->NextAlertCatalogID(), 2 * kRounds + 1);
    // The user-interface instance sees the scan's work after a reopen.
    m_ui->ReopenMachines();
    // ReopenMachines reads the table again, so its row count shows all 150.
    EXPECT_EQ(m_ui->tbMachines().rowCount(), kRounds);
}

TEST_F(SessionDM, AComputerWhoseDependantsCannotBeDeletedIsKeptWhole)
{
    const int id = addMachine(QStringLiteral("P"), QStringLiteral("D"), QStringLiteral("M"));
    // One event with a hit and a read position.
    addEvent(id, 1);
    // The second statement of the cascade fails after the first deleted the read positions.
    RawDb(m_file).exec(QStringLiteral("DROP TABLE EventAlerts"));
    // The current row of tbMachines is the one DeleteCurrentMachine removes.
    ASSERT_TRUE(m_ui->tbMachines().locate(QStringLiteral("ID"), id));
    try {
        m_ui->DeleteCurrentMachine();
        ADD_FAILURE() << "the delete went through";
    } catch (const quorvex::EErrorMessageException &e) {
        // The message names the file and the table that is gone.
        EXPECT_TRUE(e.message().contains(m_file) && e.message().contains(QStringLiteral("EventAlerts")))
            << s(e.message());
    }
    // The computer, its position and its event are all still there, so the position deleted before
    // the failure came back with the rest.
    EXPECT_EQ(count(QStringLiteral("Machines")), 1);
    EXPECT_EQ(count(QStringLiteral("OldestRecord2Machines2EventLogs")), 1);
    EXPECT_EQ(count(QStringLiteral("Events")), 1);
}

TEST_F(SessionDM, AnEditOrDeleteOfARowChangedElsewhereIsRefused)
{
    // A computer another instance deleted: the edit and the delete are reported, not lost.
    const int id = addMachine(QStringLiteral("P"), QStringLiteral("D"), QStringLiteral("PC1"));
    Table &machines = m_ui->tbMachines();
    ASSERT_TRUE(machines.locate(QStringLiteral("ID"), id));
    // Deleted through another connection, behind the table's back.
    RawDb(m_file).exec(QStringLiteral("DELETE FROM Machines"));
    machines.edit();
    machines.setValue(QStringLiteral("Description"), QStringLiteral("my note"));
    try {
        // The post finds no stored row to change and throws with a message naming the file and
        // another user.
        machines.post();
        ADD_FAILURE() << "the edit was lost without an error";
    } catch (const quorvex::EErrorMessageException &e) {
        EXPECT_TRUE(e.message().contains(m_file) && e.message().contains(QStringLiteral("another user")))
            << s(e.message());
    }
    machines.cancel();
    // The delete of the vanished row throws too.
    EXPECT_THROW(machines.remove(), quorvex::EErrorMessageException);

    // Read positions have no key of their own and the engine reuses their row numbers: a scan
    // standing on computer B's position (deleted meanwhile, C's stored in its place) must not
    // write C's.
    TSessionDM scan(TSessionDM::Instance::ScanThread, m_file);
    // The scan instance opens the file now but its tables only after the positions exist, so it
    // reads both rows.
    scan.OpenDatabase();
    const int a = addMachine(QStringLiteral("P"), QStringLiteral("D"), QStringLiteral("A"));
    const int b = addMachine(QStringLiteral("P"), QStringLiteral("D"), QStringLiteral("B"));
    const int c = addMachine(QStringLiteral("P"), QStringLiteral("D"), QStringLiteral("C"));
    m_ui->ExecSQL(
        QStringLiteral(
            "INSERT INTO OldestRecord2Machines2EventLogs (EventLogID, MachineID) VALUES (1, ?), (1, ?)"),
        {a, b});
    scan.OpenTables();
    Table &positions = scan.tbOldestRecord2Machines2EventLogs();
    // The last position is b's.
    ASSERT_TRUE(positions.last());
    ASSERT_EQ(positions.value(QStringLiteral("MachineID")).toInt(), b);
    ASSERT_TRUE(m_ui->DeleteMachinesById({b}));
    // With b's row gone, the new row may take the same row number, so c's position may now sit
    // where the scan thinks b's is.
    m_ui->ExecSQL(
        QStringLiteral("INSERT INTO OldestRecord2Machines2EventLogs (EventLogID, MachineID) VALUES (1, ?)"),
        {c});
    positions.edit();
    positions.setValue(QStringLiteral("OldestEventGenDateTime"), QStringLiteral("2026-12-13 10:00:00"));
    // The post compares more than the row number and is refused; the delete below is refused too,
    // and c's row keeps a null time.
    EXPECT_THROW(positions.post(), quorvex::EErrorMessageException);
    positions.cancel();
    EXPECT_THROW(positions.remove(), quorvex::EErrorMessageException);
    EXPECT_EQ(count(QStringLiteral("OldestRecord2Machines2EventLogs WHERE MachineID = %1 AND "
                                   "OldestEventGenDateTime IS NULL")
                        .arg(c)),
              1);

    // The settings row has no key: it is named by the values read, so a change elsewhere is seen.
    Table &options = scan.tbOptions();
    // Changed by the user interface after the scan read the settings row.
    m_ui->ExecSQL(QStringLiteral("UPDATE Options SET PingTimeOut = 900"));
    options.edit();
    options.setValue(QStringLiteral("BackupFolder"), QStringLiteral("/b"));
    // The scan's buffer still holds the old PingTimeOut, so no stored row matches it and the post
    // is refused.
    EXPECT_THROW(options.post(), quorvex::EErrorMessageException);
    options.cancel();
    // Moving to the first row reads it again, with 900, and the same edit now goes through without
    // undoing the other change.
    ASSERT_TRUE(options.first());
    options.edit();
    options.setValue(QStringLiteral("BackupFolder"), QStringLiteral("/b"));
    options.post();
    EXPECT_EQ(count(QStringLiteral("Options WHERE BackupFolder = '/b' AND PingTimeOut = 900")), 1);
}

TEST_F(SessionDM, DeletingABigComputerDoesNotLockTheOtherInstanceOut)
{
    const int big = addMachine(QStringLiteral("P"), QStringLiteral("D"), QStringLiteral("BIG"));
    // 100000 events and 33334 hits, far more than one delete step.
    bulkEvents(big, 1, 100000);
    std::atomic<bool> started{false};
    std::atomic<bool> done{false};
    QString scanError;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        try {
            TSessionDM scan(TSessionDM::Instance::ScanThread, m_file);
            scan.OpenDatabase();
            scan.OpenTables();
            if (!scan.tbMachines().locate(QStringLiteral("ID"), big))
                quorvex::RaiseError(QStringLiteral("the computer is not there"));
            // started is set just before the delete and again after it, so the loop below also
            // ends when locate failed and the delete never ran.
            started = true;
            scan.DeleteCurrentMachine();
        } catch (const quorvex::EErrorMessageException &e) {
            scanError = e.message();
        }
        started = true;
        // done is set only after the delete has returned or failed.
        done = true;
    }));
    thread->start();
    while (!started)
        QThread::yieldCurrentThread();
    // The user interface writes for as long as the delete runs, once after each step the delete
    // made (the lowest event ID left moves on), so its writes fall between and into the delete's.
    const QString lowest = QStringLiteral("SELECT IFNULL(MIN(ID), 0) FROM Events");
    QString uiError;
    int writes = 0;
    while (!done) {
        // The lowest event ID left, read before this round's write.
        const qint64 before = m_ui->QueryInteger(lowest);
        try {
            // A failed write ends the loop and is reported below.
            addMachine(QStringLiteral("P"), QStringLiteral("D"), QStringLiteral("UI%1").arg(writes++));
        } catch (const quorvex::EErrorMessageException &e) {
            uiError = e.message();
            break;
        }
        // Waits for the delete's next step, or its end, before writing again.
        while (!done && m_ui->QueryInteger(lowest) == before)
            QThread::yieldCurrentThread();
    }
    ASSERT_TRUE(thread->wait());
    EXPECT_TRUE(scanError.isEmpty()) << s(scanError);
    EXPECT_TRUE(uiError.isEmpty()) << s(uiError);
    // More than one write means the user interface wrote again after at least one step of the
    // delete, while the delete was still running.
    EXPECT_GT(writes, 1);
    EXPECT_EQ(dependants(big), QStringLiteral("0/0/0"));
    EXPECT_EQ(count(QStringLiteral("Machines WHERE ID = %1").arg(big)), 0);
    EXPECT_EQ(count(QStringLiteral("EventAlerts")), 0);
    // The message index holds none of the deleted events.
    EXPECT_EQ(matches(QStringLiteral("running")), 0);
}

TEST_F(SessionDM, BatchedAndBulkEventDeletesKeepHitsAndTheMessageIndexInStep)
{
    // More events than one batch: a log of a computer, then everything at once.
    const int a = addMachine(QStringLiteral("P"), QStringLiteral("D"), QStringLiteral("A"));
    const int b = addMachine(QStringLiteral("P"), QStringLiteral("D"), QStringLiteral("B"));
    // Computer a gets 4500 events in log 1 and 10 in log 2, b gets 10 in log 1; every third row
    // has a hit: 1500, 4 and 4.
    bulkEvents(a, 1, 4500);
    bulkEvents(a, 2, 10);
    bulkEvents(b, 1, 10);
    // Only a's log-1 events go: 10 of a's remain, hits are 4 + 4 = 8, and "running" is in the 20
    // events left.
    m_ui->DeleteMachineLogEvents(a, 1);
    EXPECT_EQ(count(QStringLiteral("Events WHERE MachineID = %1").arg(a)), 10);
    EXPECT_EQ(count(QStringLiteral("EventAlerts")), 8);
    EXPECT_EQ(matches(QStringLiteral("running")), 20);

    // Deleting everything empties the index too.
    m_ui->DeleteAllMachines();
    for (const char *table : {"Machines", "Events", "EventAlerts"})
        EXPECT_EQ(count(QString::fromLatin1(table)), 0) << table;
    EXPECT_EQ(matches(QStringLiteral("running")), 0);
    // The index still follows deletes afterwards.
    const int c = addMachine(QStringLiteral("P"), QStringLiteral("D"), QStringLiteral("C"));
    // Two new events are indexed, and deleting their log removes them again.
    bulkEvents(c, 1, 2);
    EXPECT_EQ(matches(QStringLiteral("running")), 2);
    m_ui->DeleteMachineLogEvents(c, 1);
    EXPECT_EQ(matches(QStringLiteral("running")), 0);
    // The index agrees with the events it was built from (raises otherwise).
    EXPECT_NO_THROW(m_ui->ExecSQL(QStringLiteral(
        "INSERT INTO _EventsMessageIndex(_EventsMessageIndex, rank) VALUES ('integrity-check', 1)")));
}

TEST_F(SessionDM, ATableMadeThroughTheSessionKeepsTheRowRules)
{
    const int id = addMachine(QStringLiteral("P"), QStringLiteral("D"), QStringLiteral("A"));
    addEvent(id, 1);
    // A table made by name, here in lower case, gets the same row rules as the session's own: the
    // remove takes the event, hit and position, and append fills the defaults and the stamp.
    const std::unique_ptr<Table> model = m_ui->newTable(QStringLiteral("machines"));
    model->open();
    ASSERT_TRUE(model->locate(QStringLiteral("ID"), id));
    model->remove();
    EXPECT_EQ(dependants(id), QStringLiteral("0/0/0"));
    model->append();
    EXPECT_EQ(model->value(QStringLiteral("Status")).toInt(), 0);
    EXPECT_FALSE(model->value(QStringLiteral("LastUpdateDateTime")).isNull());
    // cancel leaves no new computer behind.
    model->cancel();
    // Options made this way has its lookup fields; the stored attachment key shows "No
    // Attachment".
    const std::unique_ptr<Table> settings = m_ui->newTable(QStringLiteral("Options"));
    settings->open();
    EXPECT_EQ(settings->value(QStringLiteral("EmailNewAlertsAttachmentTypeLookup")).toString(),
              QStringLiteral("No Attachment"));
}

TEST_F(SessionDM, RevisionFieldsAreWrittenAndReadThroughTheTables)
{
    const int id = addMachine(QStringLiteral("P"), QStringLiteral("D"), QStringLiteral("A"));
    Table &machines = m_ui->tbMachines();
    ASSERT_TRUE(machines.locate(QStringLiteral("ID"), id));
    // A new computer has no scan result.
    EXPECT_TRUE(machines.value(QStringLiteral("LastScanResult")).isNull());
    machines.edit();
    machines.setValue(QStringLiteral("LastScanResult"), QStringLiteral("not answering ping"));
    machines.post();
    const std::unique_ptr<Table> positions =
        m_ui->newTable(QStringLiteral("OldestRecord2Machines2EventLogs"));
    positions->open();
    positions->append();
    positions->setValue(QStringLiteral("EventLogID"), 1);
    positions->setValue(QStringLiteral("MachineID"), id);
    // 4294967295 is 2^32 − 1, beyond a signed 32-bit field; the key is a negative 64-bit value.
    // Both must come back digit for digit.
    positions->setValue(QStringLiteral("LastRecordNumber"), qint64(4294967295));
    positions->setValue(QStringLiteral("LastRecordKey"), qint64(-8070450532247928832));
    positions->post();
    RawDb raw(m_file);
    EXPECT_EQ(raw.value(QStringLiteral("SELECT LastScanResult FROM Machines")),
              QStringLiteral("not answering ping"));
    // The joined text shows the integers exactly as stored and the null time as 'null'.
    EXPECT_EQ(raw.value(QStringLiteral(
                  "SELECT LastRecordNumber || '/' || LastRecordKey || '/' || "
                  "ifnull(OldestEventGenDateTime, 'null') FROM OldestRecord2Machines2EventLogs")),
              QStringLiteral("4294967295/-8070450532247928832/null"));
}

TEST_F(SessionDM, OperationsWorkInsideACallersTransaction)
{
    const int id = addMachine(QStringLiteral("P"), QStringLiteral("D"), QStringLiteral("A"));
    addEvent(id, 1);
    {
        // The caller's transaction is open before any operation runs, and each operation works
        // inside it.
        Transaction outer(m_ui->database());
        ASSERT_TRUE(outer.isActive());
        EXPECT_NO_THROW(m_ui->DeleteMachineLogEvents(id, 1));
        // Control is empty, so the first number is 1.
        EXPECT_EQ(m_ui->NextAlertCatalogID(), 1);
        EXPECT_NO_THROW(m_ui->SetAutoUpdate(1, {id}));
        // Inside the transaction the event and its hit are gone and the position stays.
        EXPECT_EQ(dependants(id), QStringLiteral("0/0/1"));
        // Not committed: the caller's rollback undoes all of it.
    }
    // Everything is back and Control has no row, so no operation committed the caller's
    // transaction by itself.
    EXPECT_EQ(dependants(id), QStringLiteral("1/1/1"));
    EXPECT_EQ(count(QStringLiteral("Control")), 0);
    {
        Transaction outer(m_ui->database());
        ASSERT_TRUE(m_ui->tbMachines().locate(QStringLiteral("ID"), id));
        // The cascade of DeleteCurrentMachine runs inside the caller's transaction and takes
        // effect with its commit.
        m_ui->DeleteCurrentMachine();
        ASSERT_TRUE(outer.commit());
    }
    EXPECT_EQ(count(QStringLiteral("Machines")), 0);
    EXPECT_EQ(dependants(id), QStringLiteral("0/0/0"));
}

TEST_F(SessionDM, TimesAreStoredAsLocalTimeAndNumbersKeepTheirRange)
{
    // The old TZ is kept to be put back afterwards, so later tests see the zone they started with.
    const QByteArray oldTz = qgetenv("TZ");
    qputenv("TZ", "Europe/Berlin");
    // tzset makes the C library read TZ again.
    tzset();
    const TableDef &machines = *findTable(u"Machines");
    const FieldDef &scanned = *findField(machines, u"LastScanDate");
    const QDateTime utc(QDate(2026, 7, 1), QTime(10, 0, 0), QTimeZone::utc());
    const QDateTime tokyo(QDate(2026, 7, 1), QTime(19, 0, 0), QTimeZone("Asia/Tokyo"));
    // The zone set above is two hours ahead of UTC in summer, so 10:00 UTC is 12:00 there; 19:00
    // in Tokyo, nine hours ahead, is the same moment and also gives 12:00.
    EXPECT_EQ(storedValue(machines, scanned, utc).toString(), QStringLiteral("2026-07-01 12:00:00"));
    EXPECT_EQ(storedValue(machines, scanned, tokyo).toString(), QStringLiteral("2026-07-01 12:00:00"));
    if (oldTz.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", oldTz);
    tzset();

    struct Case
    {
        const char *table;
        const char *field;
        QVariant value;
        bool fits;
    };
    // The ranges as the cases show: EventIDfrom takes 0 to 65535, EventType refuses -1,
    // PingTimeOut and Status take the signed 32-bit range and the read-position fields 64 bits;
    // text that is not a number is refused.
    const Case cases[] = {
        {"EventAlertCriteria", "EventIDfrom", 65535, true},
        {"EventAlertCriteria", "EventIDfrom", 65536, false},
        {"EventAlertCriteria", "EventType", -1, false},
        {"Options", "PingTimeOut", qint64(2147483647), true},
        {"Options", "PingTimeOut", qint64(2147483648), false},
        {"Machines", "Status", qint64(-2147483648), true},
        {"Machines", "Status", qint64(-2147483649), false},
        {"Machines", "Status", QStringLiteral("many"), false},
        // A record number past 2^31 and a 64-bit record identity fit the read position.
        {"OldestRecord2Machines2EventLogs", "LastRecordNumber", qint64(4294967295), true},
        {"OldestRecord2Machines2EventLogs", "LastRecordKey", std::numeric_limits<qint64>::min(), true},
        {"OldestRecord2Machines2EventLogs", "LastRecordKey", QStringLiteral("many"), false},
    };
    for (const Case &c : cases) {
        const TableDef &table = *findTable(QString::fromLatin1(c.table));
        const FieldDef &field = *findField(table, QString::fromLatin1(c.field));
        bool fits = true;
        try {
            // A value that fits comes back as the same integer, so nothing wraps round.
            EXPECT_EQ(storedValue(table, field, c.value).toLongLong(), c.value.toLongLong());
        } catch (const quorvex::EErrorMessageException &e) {
            fits = false;
            // The refusal names the field.
            EXPECT_TRUE(e.message().contains(field.name)) << s(e.message());
        }
        EXPECT_EQ(fits, c.fits) << c.field << " " << s(c.value.toString());
    }
    // Refused when set, so nothing reaches the file; a locate for such a value finds nothing.
    Table &rules = m_ui->tbEventAlertCriteria();
    rules.append();
    // A value out of range throws at setValue, before any post.
    EXPECT_THROW(rules.setValue(QStringLiteral("EventIDfrom"), 70000), quorvex::EErrorMessageException);
    rules.cancel();
    // A key of 2^40 makes locate return false, with no exception.
    EXPECT_FALSE(m_ui->tbMachines().locate(QStringLiteral("ID"), qint64(1) << 40));
}

TEST(SessionDMOpen, TwoInstancesOpeningANewDatabaseAtOnceAddTheRowsOnce)
{
    QTemporaryDir dir;
    const QString file = dir.path() + QStringLiteral("/Data/Quorvex.db");
    // The schema is made first, so the two threads race only on adding the first rows.
    DatabaseConnection(file).open(true);
    QString errors[2];
    // Each thread makes and uses its own instance and writes any failure into its own slot.
    auto openTables = [&file](QString *error) {
        try {
            TSessionDM scan(TSessionDM::Instance::ScanThread, file);
            scan.OpenDatabase();
            scan.OpenTables();
        } catch (const quorvex::EErrorMessageException &e) {
            *error = e.message();
        }
    };
    std::unique_ptr<QThread> first(QThread::create(openTables, &errors[0]));
    std::unique_ptr<QThread> second(QThread::create(openTables, &errors[1]));
    first->start();
    second->start();
    ASSERT_TRUE(first->wait());
    ASSERT_TRUE(second->wait());
    EXPECT_TRUE(errors[0].isEmpty() && errors[1].isEmpty()) << s(errors[0] + errors[1]);
    RawDb raw(file);
    // One settings row and three logs, despite two openings at once.
    EXPECT_EQ(raw.value(QStringLiteral("SELECT COUNT(*) FROM Options")), QStringLiteral("1"));
    EXPECT_EQ(raw.value(QStringLiteral("SELECT COUNT(*) FROM EventLogs")), QStringLiteral("3"));
}

TEST_F(SessionDM, FullTextSearchFollowsEventsWrittenThroughTheModule)
{
    TSessionDM scan(TSessionDM::Instance::ScanThread, m_file);
    scan.OpenDatabase();
    scan.OpenTables();
    const int machine = addMachine(QStringLiteral("P"), QStringLiteral("D"), QStringLiteral("SRV1"));
    // The IDs the index gives for the words (from the index itself: a stale entry of a row that
    // is gone is found too).
    const auto found = [&](const QString &word) {
        // Read through the scan's connection, the one that wrote the events.
        QSqlQuery q = runStatement(scan.database(),
                                   QStringLiteral("SELECT rowid FROM %1 WHERE %1 MATCH ? ORDER BY rowid")
                                       .arg(QLatin1String(kMessageIndexTable)),
                                   {word});
        QStringList ids;
        while (q.next())
            ids << q.value(0).toString();
        return ids.join(QLatin1Char(','));
    };
    Table &events = scan.tbEvents();
    // Each event is added through the scan's tbEvents, so the row rules and the index both see it;
    // the new ID is returned as text.
    const auto append = [&](const QString &message) {
        events.append();
        events.setValue(QStringLiteral("EventLogID"), 3);
        events.setValue(QStringLiteral("MachineID"), machine);
        events.setValue(QStringLiteral("GeneratedDate"), QStringLiteral("2026-12-13"));
        events.setValue(QStringLiteral("GeneratedTime"), QStringLiteral("10:00:00"));
        events.setValue(QStringLiteral("EventID"), 7036);
        events.setValue(QStringLiteral("EventType"), 4);
        events.setValue(QStringLiteral("_Message"), message);
        events.setValue(QStringLiteral("LastUpdateDateTime"), storeNow());
        events.post();
        return events.value(QStringLiteral("ID")).toString();
    };
    const QString spooler = append(QStringLiteral("The Print Spooler service entered the running state."));
    const QString browser = append(QStringLiteral("The Computer Browser service entered the stopped state."));
    EXPECT_EQ(found(QStringLiteral("spooler")), spooler);
    // "service" is in both messages, and the rowids come in order.
    EXPECT_EQ(found(QStringLiteral("service")), spooler + u',' + browser);

    // Updated away: the old word is gone, the new one found.
    ASSERT_TRUE(events.locate(QStringLiteral("ID"), spooler));
    // The spooler row is current after the locate.
    events.edit();
    events.setValue(QStringLiteral("_Message"),
                    QStringLiteral("The Telephony service entered the running state."));
    events.post();
    // After the update the old word is gone from the index and the new one is found.
    EXPECT_EQ(found(QStringLiteral("spooler")), QString());
    EXPECT_EQ(found(QStringLiteral("telephony")), spooler);
    // A message emptied to null leaves nothing behind either.
    events.edit();
    events.setValue(QStringLiteral("_Message"), QVariant());
    events.post();
    // A null message leaves no entry.
    EXPECT_EQ(found(QStringLiteral("telephony")), QString());

    // Deleted through the table, and with its computer.
    ASSERT_TRUE(events.locate(QStringLiteral("ID"), browser));
    // Removing through the table removes the row's entries.
    events.remove();
    EXPECT_EQ(found(QStringLiteral("browser")), QString());
    const QString again = append(QStringLiteral("The Alerter service entered the running state."));
    EXPECT_EQ(found(QStringLiteral("alerter")), again);
    // Deleting the computer through the other instance takes the last event and its entries, so
    // none of the three words is found.
    ASSERT_TRUE(m_ui->DeleteMachinesById({machine}));
    EXPECT_EQ(found(QStringLiteral("alerter OR service OR state")), QString());
}

TEST_F(SessionDM, RequiredTextsAndLogNamesAreCheckedOnEveryPost)
{
    struct Case
    {
        const char *table;
        const char *field;
        QString value;
        const char *refusal; // part of the message; empty: stored
    };
    // The three refusal texts shared by several cases.
    const char *empty = "must not be empty or blank";
    const char *control = "must not contain line breaks or other control characters";
    const char *path = "must not contain \"/\" or \"\\\"";
    // Names in other scripts are accepted; null, empty and blank are refused; tabs, line breaks,
    // the bell, the next-line, line-separator and right-to-left override characters count as
    // control characters; "/" and "\" are refused in names.
    const Case cases[] = {
        {"EventLogs", "LogName", QStringLiteral("Directory Service"), ""},
        {"EventLogs", "LogName", QStringLiteral("Überwachung 日本"), ""},
        {"EventLogs", "LogName", QString(), "\"Log Name\" of EventLogs must not be empty or blank"},
        {"EventLogs", "LogName", QStringLiteral(""), empty},
        {"EventLogs", "LogName", QStringLiteral("   "), empty},
        {"EventLogs", "LogName", QStringLiteral("\t"), control},
        {"EventLogs", "LogName", QStringLiteral("Line\nBreak"), control},
        {"EventLogs", "LogName", QStringLiteral("Return\r"), control},
        {"EventLogs", "LogName", QStringLiteral("Bell\a"), control},
        {"EventLogs", "LogName", QStringLiteral("Next line \u0085"), control},
        {"EventLogs", "LogName", QStringLiteral("Separator \u2028"), control},
        {"EventLogs", "LogName", QStringLiteral("Override \u202E"), control},
        {"EventLogs", "LogName", QStringLiteral("../Security"), path},
        {"EventLogs", "LogName", QStringLiteral("Microsoft-Windows-TaskScheduler/Operational"), path},
        {"EventLogs", "LogName", QStringLiteral("C:\\Windows\\System32\\config\\SecEvent"), path},
        {"Machines", "MachineName", QStringLiteral(" "),
         "\"Machine Name\" of Machines must not be empty or blank"},
        {"Machines", "DomainName", QString(), "\"Domain Name\" of Machines"},
        {"EventAlertCriteria", "AlertName", QStringLiteral("\n"), "\"Alert Name\" of EventAlertCriteria"},
        {"Filters", "SQLText", QStringLiteral(""), "\"SQL Text\" of Filters"},
        {"Filters", "Description", QStringLiteral("errors"), ""},
    };
    // A row of the table with every required text filled but the one of the case.
    const auto fill = [](Table &t) {
        // Sets only the fields the table has, so one list serves every table; the case's own field
        // is set afterwards and replaces what fill put there.
        const std::pair<const char *, const char *> values[] = {
            {"LogName", "Some Log"},     {"MachineName", "WS1"}, {"DomainName", "CORP"},
            {"ProviderName", "Network"}, {"AlertName", "rule"},  {"Description", "filter"},
            {"SQLText", "SELECT 1"}};
        for (const auto &[field, value] : values)
            if (findField(t.definition(), QString::fromLatin1(field)))
                t.setValue(QString::fromLatin1(field), QString::fromLatin1(value));
    };
    for (const Case &c : cases) {
        const QString field = QString::fromLatin1(c.field);
        const std::unique_ptr<Table> t = m_ui->newTable(QString::fromLatin1(c.table));
        t->open();
        // The row count before the attempt, to show a refused row was not added.
        const qint64 rows = t->rowCount();
        // Added, then (for one that was stored) set again by an edit.
        QString error;
        try {
            t->append();
            fill(*t);
            t->setValue(field, c.value);
            t->post();
            // For a value that was stored, an edit sets the same value again and posts it once
            // more.
            t->edit();
            t->setValue(field, c.value);
            t->post();
        } catch (const quorvex::EErrorMessageException &e) {
            error = e.message();
            // After a refused post cancel drops the buffer, so a refused new row leaves the count
            // unchanged.
            t->cancel();
        }
        // A non-empty refusal means the case must fail with that text in the message.
        if (*c.refusal) {
            EXPECT_TRUE(error.contains(QLatin1String(c.refusal)))
                << c.field << " " << s(c.value) << ": " << s(error);
            EXPECT_EQ(t->rowCount(), rows) << c.field << " " << s(c.value);
        } else {
            EXPECT_EQ(error, QString()) << c.field << " " << s(c.value);
        }
    }

    // An edit of a stored log checks the name only when it changes it: a log stored before the
    // rule can still be switched off, and renamed to a proper name.
    m_ui->ExecSQL(
        QStringLiteral("INSERT INTO EventLogs (ID, SortOrder, isActive, LogName) VALUES (40, 40, 1, "
                       "'Old/Name')"));
    // 'Old/Name' was written by SQL, past the rules.
    Table &logs = m_ui->tbEventLogs();
    ASSERT_TRUE(logs.locate(QStringLiteral("ID"), 40));
    logs.edit();
    // Only isActive changes, so the name is not checked and the post succeeds.
    logs.setValue(QStringLiteral("isActive"), false);
    EXPECT_NO_THROW(logs.post());
    logs.edit();
    // A new name holding "\" is refused.
    logs.setValue(QStringLiteral("LogName"), QStringLiteral("New\\Name"));
    EXPECT_THROW(logs.post(), quorvex::EErrorMessageException);
    logs.cancel();
    logs.edit();
    // A proper name is accepted, and the earlier post of isActive still holds.
    logs.setValue(QStringLiteral("LogName"), QStringLiteral("New Name"));
    EXPECT_NO_THROW(logs.post());
    EXPECT_EQ(
        m_ui->QueryInteger(QStringLiteral("SELECT COUNT(*) FROM EventLogs WHERE LogName = 'New Name' AND "
                                          "isActive = 0")),
        1);
}

TEST(Table, FieldCaptionsAreTheNamesInWords)
{
    // A word starts at a capital that follows a lower-case letter.
    EXPECT_EQ(fieldCaption(QStringLiteral("LogName")), QStringLiteral("Log Name"));
    // A run of capitals stays together, and its last capital starts the next word when lower case
    // follows.
    EXPECT_EQ(fieldCaption(QStringLiteral("SQLText")), QStringLiteral("SQL Text"));
    // A leading underscore is dropped.
    EXPECT_EQ(fieldCaption(QStringLiteral("_Message")), QStringLiteral("Message"));
    EXPECT_EQ(fieldCaption(QStringLiteral("isActive")), QStringLiteral("is Active"));
    // A run of capitals at the end stays one word.
    EXPECT_EQ(fieldCaption(QStringLiteral("UserSID")), QStringLiteral("User SID"));
}
