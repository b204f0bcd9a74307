// The fast insert path of events: rows read back exactly as rows posted through the table, the
// full-text index follows it, the caller's transaction decides what stays, and an engine error
// names the database file and SQLite's reason.
#include "StoreFixture.h"

#include "foundation/LogZul.h"
#include "store/EventWriter.h"
#include "store/SessionDM.h"
#include "store/Transaction.h"

#include <QTemporaryDir>

using namespace quorvex::store;
using storetest::s;

namespace {

// Each test gets a fresh database in its own temporary folder, written through a scan-thread
// session, with two computers (17 and -2) for the rows to refer to. The event logs used come from
// the three standard ones.
class EventWriterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_file = m_dir.path() + QStringLiteral("/Data/Quorvex.db");
        m_dm = std::make_unique<TSessionDM>(TSessionDM::Instance::ScanThread, m_file);
        // A user-interface session opens the same file before m_dm does. It is destroyed when
        // SetUp returns, so every test works through m_dm alone.
        TSessionDM ui(TSessionDM::Instance::UserInterface, m_file);
        ui.OpenDatabase();
        ui.OpenTables();
        m_dm->OpenDatabase();
        m_dm->OpenTables();
        // The computers the rows below belong to (the logs are the three standard ones).
        for (int id : {17, -2})
            m_dm->ExecSQL(
                QStringLiteral("INSERT INTO Machines (ID, Status, ProviderName, DomainName, MachineName, "
                               "LastUpdateDateTime) VALUES (?, 1, 'P', 'CORP', ?, '2026-12-13 10:00:00')"),
                {id, QStringLiteral("WS%1").arg(id)});
    }

    // The row as SQL sees it, values quoted (so NULL, 5 and '5' differ), without its ID.
    QString storedRow(qint64 id)
    {
        // The query runs on m_dm's own connection, so it also sees rows that an open transaction
        // on that connection has not yet committed.
        QSqlQuery q(m_dm->database());
        // quote() writes text in single quotes, NULL as NULL and numbers bare, so the joined
        // string compares both type and value. ID is left out because the two paths store their
        // rows under different IDs.
        q.prepare(QStringLiteral(
            "SELECT quote(EventLogID) || '|' || quote(MachineID) || '|' || quote(GeneratedDate) || '|' || "
            "quote(GeneratedTime) || '|' || quote(EventID) || '|' || quote(EventType) || '|' || "
            "quote(EventCategory) || '|' || quote(SourceName) || '|' || quote(ComputerSource) || '|' || "
            "quote(_Message) || '|' || quote(UserSID) || '|' || quote(LastUpdateDateTime) FROM Events "
            "WHERE ID = ?"));
        q.addBindValue(id);
        EXPECT_TRUE(q.exec()) << s(q.lastError().text());
        // For the typical row the result reads 3|17|'2026-03-09'|'07:05:04'|7000|..., as the spot
        // check further down expects.
        return q.next() ? q.value(0).toString() : QStringLiteral("<no row>");
    }

    // The row posted through tbEvents as a window or the slow path would; a null string is left
    // unset.
    qint64 postThroughTable(const EventRow &row)
    {
        // tbEvents is one shared table object. A post that throws leaves it in insert state, so
        // every caller expecting a refusal cancels afterwards.
        Table &t = m_dm->tbEvents();
        t.append();
        t.setValue(QStringLiteral("EventLogID"), row.eventLogId);
        t.setValue(QStringLiteral("MachineID"), row.machineId);
        // The same date-time goes into both fields. The date field keeps only 2026-03-09 and the
        // time field only 07:05:04, and the 321 ms are dropped.
        t.setValue(QStringLiteral("GeneratedDate"), row.generated);
        t.setValue(QStringLiteral("GeneratedTime"), row.generated);
        t.setValue(QStringLiteral("EventID"), row.eventId);
        t.setValue(QStringLiteral("EventType"), row.eventType);
        // Pairing each field name with a pointer into row lets one loop handle the five optional
        // text fields. The pointers stay valid because row outlives the loop.
        const std::pair<const char *, const QString *> texts[] = {{"EventCategory", &row.eventCategory},
                                                                  {"SourceName", &row.sourceName},
                                                                  {"ComputerSource", &row.computerSource},
                                                                  {"_Message", &row.message},
                                                                  {"UserSID", &row.userSid}};
        // A null QString is skipped, so that field stays NULL. An empty but non-null string, such
        // as the userSid of the nulls case, is set and stored as ''.
        for (const auto &[field, text] : texts)
            if (!text->isNull())
                t.setValue(QLatin1String(field), *text);
        t.setValue(QStringLiteral("LastUpdateDateTime"), row.lastUpdate);
        t.post();
        // After the post, the table's current record holds the ID the database assigned.
        return t.value(QStringLiteral("ID")).toLongLong();
    }

    qint64 count(const char *sql) { return m_dm->QueryInteger(QLatin1String(sql)); }

    // Members are destroyed in reverse order, so m_dm closes the database before m_dir deletes the
    // folder.
    QTemporaryDir m_dir;
    QString m_file;
    std::unique_ptr<TSessionDM> m_dm;
};

// The baseline row refers to computer 17 and log 3, both present after SetUp. Every text field is
// filled and the time carries milliseconds.
EventRow typicalRow()
{
    EventRow row;
    row.eventLogId = 3;
    row.machineId = 17;
    row.generated = QDateTime(QDate(2026, 3, 9), QTime(7, 5, 4, 321));
    row.eventId = 7000;
    row.eventType = 1;
    row.eventCategory = QStringLiteral("None");
    row.sourceName = QStringLiteral("Service Control Manager");
    row.computerSource = QStringLiteral("WS0042.corp.example");
    row.message = QStringLiteral("The Print Spooler service terminated unexpectedly.");
    row.userSid = QStringLiteral("S-1-5-18");
    row.lastUpdate = QDateTime(QDate(2026, 12, 13), QTime(18, 0, 1));
    return row;
}

// Each case edits a copy of the baseline row, posts it through the table, then inserts it with the
// writer. The two rows get consecutive IDs and must read back identically.
TEST_F(EventWriterTest, RowsReadBackAsRowsPostedThroughTheTable)
{
    struct Case
    {
        const char *name;
        std::function<void(EventRow &)> change;
    };
    const QString accents = QStringLiteral("Ereignisprotokoll-Überwachung é 日本 ");
    // The repeated accent strings are longer than each text field, so both paths must cut them.
    // The trailing comments give the widths that the stored lengths are checked against.
    const Case cases[] = {
        {"typical", [](EventRow &) {}},
        {"widths cut",
         [&](EventRow &r) {
             r.eventCategory = accents.repeated(4);                              // 60
             r.sourceName = accents.repeated(5);                                 // 80
             r.computerSource = QString(200, QChar(u'c'));                       // 80
             r.userSid = QStringLiteral("S-1-5-21-") + QString(60, QChar(u'9')); // 50
             r.message = accents.repeated(400);                                  // a memo is not cut
         }},
        {"a character beyond the basic plane across the width",
         [](EventRow &r) {
             // The width counts UTF-16 units. The smiley would take units 60 and 61 of a 60-unit
             // field, so it is dropped whole and 59 characters remain.
             r.eventCategory =
                 QString(59, QChar(u'x')) + QStringLiteral("\U0001F600 after");            // kept out whole
             // Here the smiley takes units 79 and 80, which fit, so it is kept and " after" is
             // cut. SQLite's length() counts it as one character, giving 79.
             r.sourceName = QString(78, QChar(u'y')) + QStringLiteral("\U0001F600 after"); // kept whole
             r.message = QStringLiteral("smile \U0001F600 Ünïcödé");
         }},
        {"nulls and empties",
         [](EventRow &r) {
             // Null strings must give NULL on both paths, while the empty UserSID must stay ''
             // rather than becoming NULL.
             r.eventCategory = QString();
             r.sourceName = QString();
             r.computerSource = QString();
             r.message = QString();
             r.userSid = QStringLiteral("");
         }},
        {"early year and end of day",
         [](EventRow &r) {
             // Both paths must agree on a year below 1000 and on the last millisecond of a day,
             // whose fraction the time field drops.
             r.generated = QDateTime(QDate(999, 1, 2), QTime(23, 59, 59, 999));
             r.lastUpdate = QDateTime(QDate(1970, 1, 1), QTime(0, 0));
         }},
        {"year past four digits",
         [](EventRow &r) { r.generated = QDateTime(QDate(12026, 5, 6), QTime(1, 2, 3)); }},
        {"negative values",
         [](EventRow &r) {
             // Negative values must round-trip unchanged. Computer -2 exists because SetUp
             // inserted it.
             r.eventId = -5;
             r.eventType = -1;
             r.machineId = -2;
         }},
    };
    EventWriter &writer = m_dm->eventWriter();
    for (const Case &c : cases) {
        // A fresh copy for each case keeps one case's changes from leaking into the next.
        EventRow row = typicalRow();
        c.change(row);
        // The table posts first, so the writer's row must land at the very next ID. This holds
        // only because nothing else is inserted between the two.
        const qint64 viaTable = postThroughTable(row);
        const qint64 viaWriter = writer.insert(row);
        EXPECT_EQ(viaWriter, viaTable + 1) << c.name;
        EXPECT_EQ(s(storedRow(viaWriter)), s(storedRow(viaTable))) << c.name;
    }
    // An ID beyond the field's range is refused both ways, and nothing is stored.
    EventRow wide = typicalRow();
    wide.eventId = 3221232472; // 0xC0001B58, a full 32-bit event identifier
    // The count is taken now, so neither refused insert may leave a row behind.
    const qint64 rows = m_dm->QueryInteger(QStringLiteral("SELECT COUNT(*) FROM Events"));
    EXPECT_THROW(postThroughTable(wide), quorvex::EErrorMessageException);
    // The refused post leaves a pending row in tbEvents; cancel discards it before the writer is
    // tried.
    m_dm->tbEvents().cancel();
    EXPECT_THROW(writer.insert(wide), quorvex::EErrorMessageException);
    EXPECT_EQ(m_dm->QueryInteger(QStringLiteral("SELECT COUNT(*) FROM Events")), rows);
    // Spot checks of the forms both paths share.
    const QString typical = storedRow(2);
    EXPECT_EQ(s(typical), "3|17|'2026-03-09'|'07:05:04'|7000|1|'None'|'Service Control Manager'|"
                          "'WS0042.corp.example'|'The Print Spooler service terminated unexpectedly.'|"
                          "'S-1-5-18'|'2026-12-13 18:00:01'");
    // The four cut widths add up to 270 for the writer's widths row.
    EXPECT_EQ(m_dm->QueryInteger(
                  QStringLiteral("SELECT length(EventCategory) + length(SourceName) + "
                                 "length(ComputerSource) + length(UserSID) FROM Events WHERE ID = 4")),
              60 + 80 + 80 + 50);
    EXPECT_EQ(m_dm->QueryInteger(QStringLiteral("SELECT length(_Message) FROM Events WHERE ID = 4")),
              accents.size() * 400);
    // The two lengths are joined as text and read back as an integer, so 59 and 79 become 5979.
    EXPECT_EQ(
        m_dm->QueryInteger(QStringLiteral("SELECT length(EventCategory) || length(SourceName) FROM Events "
                                          "WHERE ID = 6")),
        5979); // characters: 59 of the category, 79 of the source (78 and the whole smiley)
    // ID 8 is the writer's nulls row: a NULL category and message next to an empty UserSID.
    EXPECT_EQ(
        m_dm->QueryInteger(QStringLiteral("SELECT COUNT(*) FROM Events WHERE ID = 8 AND "
                                          "EventCategory IS NULL AND _Message IS NULL AND UserSID = ''")),
        1);
}

// A null last-update time makes the writer stamp the insert time. The row is then checked through
// the full-text index.
TEST_F(EventWriterTest, RowWithoutTimeStampGetsTheTimeOfInsertAndIsFoundByWord)
{
    EventRow row = typicalRow();
    row.lastUpdate = QDateTime();
    row.message = QStringLiteral("Disk quota exceeded on volume quorvexprobe");
    // The stored time must fall between the two readings of storeNow(). Comparing as strings
    // orders them correctly only if both share storeNow()'s fixed format.
    const QString before = storeNow();
    const qint64 id = m_dm->eventWriter().insert(row);
    const QString after = storeNow();
    QSqlQuery q = m_dm->database().exec(QStringLiteral("SELECT LastUpdateDateTime FROM Events"));
    ASSERT_TRUE(q.next());
    EXPECT_GE(q.value(0).toString(), before);
    EXPECT_LE(q.value(0).toString(), after);
    // Outside a transaction the row is indexed at once, under a full-text rowid equal to the
    // event's ID.
    EXPECT_EQ(m_dm->QueryInteger(QStringLiteral("SELECT rowid FROM _EventsMessageIndex WHERE "
                                                "_EventsMessageIndex MATCH 'quorvexprobe'")),
              id);
}

TEST_F(EventWriterTest, CallersTransactionDecidesWhatStays)
{
    EventWriter &writer = m_dm->eventWriter();
    {
        // Transaction works by scope: leaving the block without commit() rolls back everything
        // done inside it.
        Transaction t(m_dm->database());
        ASSERT_TRUE(t.isActive());
        for (int i = 0; i < 3; ++i)
            writer.insertAlert(writer.insert(typicalRow()), 5);
        // no commit: rolled back
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM Events"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM EventAlerts"), 0);
    // The index is empty as well, so the indexing done for the rolled-back rows is undone with
    // them.
    EXPECT_EQ(count("SELECT COUNT(*) FROM _EventsMessageIndex WHERE _EventsMessageIndex MATCH 'spooler'"), 0);

    qint64 last = 0;
    {
        Transaction t(m_dm->database());
        for (int i = 0; i < 3; ++i) {
            last = writer.insert(typicalRow());
            writer.insertAlert(last, 5);
        }
        ASSERT_TRUE(t.commit());
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM Events"), 3);
    // The highest stored ID is the last one the writer returned, so no other row took an ID in
    // between.
    EXPECT_EQ(count("SELECT MAX(ID) FROM Events"), last);
    EXPECT_EQ(count("SELECT COUNT(*) FROM EventAlerts WHERE AlertCatalogID = 5"), 3);
    EXPECT_EQ(count("SELECT COUNT(*) FROM _EventsMessageIndex WHERE _EventsMessageIndex MATCH 'spooler'"), 3);
}

// The message of the exception the call raised; empty when it raised none.
QString errorOf(const std::function<void()> &call)
{
    // Only EErrorMessageException is caught. Any other exception propagates and fails the test.
    try {
        call();
    } catch (const quorvex::EErrorMessageException &e) {
        return e.message();
    }
    // An empty result means the call raised nothing, which the case tables read as "stored".
    return {};
}

TEST_F(EventWriterTest, EngineErrorsNameTheFileAndTheReason)
{
    EventWriter &writer = m_dm->eventWriter();
    const qint64 id = writer.insert(typicalRow());
    // The first alert for this pair is stored, so the identical second one below breaks the UNIQUE
    // constraint.
    writer.insertAlert(id, 1);

    const QString duplicate = errorOf([&] { writer.insertAlert(id, 1); });
    EXPECT_TRUE(duplicate.contains(m_file) && duplicate.contains(QStringLiteral("UNIQUE constraint failed")))
        << s(duplicate);

    EventRow undated = typicalRow();
    // A null generated time leaves the date and time fields without a value, which the NOT NULL
    // rule refuses.
    undated.generated = QDateTime();
    const QString required = errorOf([&] { writer.insert(undated); });
    EXPECT_TRUE(required.contains(m_file) && required.contains(QStringLiteral("NOT NULL"))) << s(required);

    // query_only makes every write on this connection fail as readonly. It is switched off again
    // so that the later inserts work.
    m_dm->ExecSQL(QStringLiteral("PRAGMA query_only = ON"));
    const QString readOnly = errorOf([&] { writer.insert(typicalRow()); });
    EXPECT_TRUE(readOnly.contains(m_file) && readOnly.contains(QStringLiteral("readonly"))) << s(readOnly);
    m_dm->ExecSQL(QStringLiteral("PRAGMA query_only = OFF"));

    // Closed behind the writer: refused; opened again: the writer prepares anew.
    m_dm->connection().close();
    const QString closed = errorOf([&] { writer.insert(typicalRow()); });
    EXPECT_TRUE(closed.contains(m_file) && closed.contains(QStringLiteral("closed"))) << s(closed);
    // After reopening, the writer prepares its statements again. The next ID is id + 1 because
    // none of the refused inserts stored anything.
    m_dm->OpenDatabase();
    EXPECT_EQ(writer.insert(typicalRow()), id + 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM Events"), 2);
    // One alert, because the duplicate was refused.
    EXPECT_EQ(count("SELECT COUNT(*) FROM EventAlerts"), 1);
}

// OpenDatabase is never called, so merely asking the session for its writer must raise an error
// naming the file.
TEST(EventWriter, NotOpenDatabaseIsRefusedNamingTheFile)
{
    QTemporaryDir dir;
    const QString file = dir.path() + QStringLiteral("/Data/Quorvex.db");
    TSessionDM dm(TSessionDM::Instance::ScanThread, file);
    const QString error = errorOf([&] { dm.eventWriter(); });
    EXPECT_TRUE(error.contains(file) && error.contains(QStringLiteral("not open"))) << s(error);
}

} // namespace

namespace {

using storetest::fullTextDifferences;
using storetest::messageIndexProblem;

EventRow rowSaying(const QString &message)
{
    EventRow row = typicalRow();
    row.message = message;
    return row;
}

// These are the words passed to fullTextDifferences. The messages in the tests below are built
// from them.
const QStringList kWords = {QStringLiteral("alpha"),  QStringLiteral("bravo"), QStringLiteral("charlie"),
                            QStringLiteral("delta"),  QStringLiteral("echo"),  QStringLiteral("foxtrot"),
                            QStringLiteral("golf"),   QStringLiteral("hotel"), QStringLiteral("india"),
                            QStringLiteral("juliet"), QStringLiteral("kilo"),  QStringLiteral("lima"),
                            QStringLiteral("spooler")};

} // namespace

// Rows written outside a transaction are indexed one by one. Rows the writer stores inside one are
// held back and indexed at commit, alongside the other changes the batch makes.
TEST_F(EventWriterTest, RowsHeldBackReachTheIndexOnceAtCommitWhateverElseTheBatchDoes)
{
    EventWriter &writer = m_dm->eventWriter();
    // Stored outside a transaction: indexed row by row.
    const qint64 a1 = writer.insert(rowSaying(QStringLiteral("alpha bravo")));
    const qint64 a2 = writer.insert(rowSaying(QStringLiteral("alpha charlie")));
    const auto pending = [&] { return count("SELECT COUNT(*) FROM _EventsMessageIndexPending"); };
    EXPECT_EQ(pending(), 0);
    {
        Transaction t(m_dm->database());
        ASSERT_TRUE(t.isActive());
        const qint64 b1 = writer.insert(rowSaying(QStringLiteral("bravo delta")));
        const qint64 b2 = writer.insert(rowSaying(QStringLiteral("delta echo")));
        const qint64 b3 = writer.insert(rowSaying(QStringLiteral("echo foxtrot")));
        // Three inserts, yet only one pending row: the batch keeps a single entry rather than one
        // per event.
        EXPECT_EQ(pending(), 1);
        // b1 and b2 contain "delta", yet neither is found before the commit.
        EXPECT_EQ(count("SELECT COUNT(*) FROM _EventsMessageIndex WHERE _EventsMessageIndex MATCH 'delta'"),
                  0);
        // A row posted through the table, changes and deletes of rows indexed and held back, and
        // a row put back under a free ID below those held back.
        postThroughTable(rowSaying(QStringLiteral("golf delta")));
        m_dm->ExecSQL(QStringLiteral("UPDATE Events SET _Message = 'hotel' WHERE ID = ?"), {a2});
        m_dm->ExecSQL(QStringLiteral("UPDATE Events SET _Message = 'india delta' WHERE ID = ?"), {b2});
        // b3 is deleted while still held back, and a1 after it was already indexed.
        m_dm->ExecSQL(QStringLiteral("DELETE FROM Events WHERE ID IN (?, ?)"), {b3, a1});
        // The new row reuses a1's free ID, which is below the IDs held back.
        m_dm->ExecSQL(
            QStringLiteral("INSERT INTO Events (ID, EventLogID, MachineID, GeneratedDate, GeneratedTime, "
                           "EventID, EventType, _Message, LastUpdateDateTime) VALUES (?, 3, 17, "
                           "'2026-12-13', '10:00:00', 1, 4, 'juliet', '2026-12-13 10:00:00')"),
            {a1});
        ASSERT_TRUE(t.commit()) << s(t.lastError().text());
        QSqlQuery q =
            runStatement(m_dm->database(),
                         QStringLiteral("SELECT rowid FROM _EventsMessageIndex WHERE _EventsMessageIndex "
                                        "MATCH 'delta' ORDER BY rowid"));
        QList<qint64> delta;
        while (q.next())
            delta << q.value(0).toLongLong();
        // delta is left in b1 ("bravo delta"), b2 (now "india delta") and the table's "golf
        // delta". That last row followed b3, so its ID is b3 + 1.
        EXPECT_EQ(delta, QList<qint64>({b1, b2, b3 + 1}));
    }
    // The commit empties the pending table again.
    EXPECT_EQ(pending(), 0);
    EXPECT_EQ(s(messageIndexProblem(m_dm->database())), "");
    EXPECT_EQ(s(fullTextDifferences(m_dm->database(), kWords)), "");
}

TEST_F(EventWriterTest, AnotherProgramWritingEventsIsIndexedRowByRow)
{
    // An administrator's sqlite3 shell: a plain connection without anything of ours.
    storetest::RawDb shell(m_file);
    const QString insert = QStringLiteral(
        "INSERT INTO Events (EventLogID, MachineID, GeneratedDate, GeneratedTime, EventID, EventType, "
        "_Message, "
        "LastUpdateDateTime) VALUES (3, 17, '2026-12-13', '10:00:00', 1, 4, '%1', '2026-12-13 10:00:00')");
    // A row inserted by a connection without the session's setup must be indexed straight away.
    ASSERT_TRUE(shell.exec(insert.arg(QStringLiteral("alpha typed by hand")))) << s(shell.lastError());
    EventWriter &writer = m_dm->eventWriter();
    {
        Transaction t(m_dm->database());
        writer.insert(rowSaying(QStringLiteral("alpha bravo")));
        // The batch's row of held-back events is its own until it commits.
        EXPECT_EQ(shell.value(QStringLiteral("SELECT COUNT(*) FROM _EventsMessageIndexPending")),
                  QStringLiteral("0"));
        // The shell's count of zero before this commit shows the batch's pending row stays
        // invisible to other connections.
        ASSERT_TRUE(t.commit());
    }
    // The shell's own transaction holds two rows, and each is indexed as it is inserted.
    shell.execAll({QStringLiteral("BEGIN"), insert.arg(QStringLiteral("charlie alpha")),
                   insert.arg(QStringLiteral("delta")), QStringLiteral("COMMIT")});
    // Three rows hold "alpha": the hand-typed one, "alpha bravo" and "charlie alpha".
    EXPECT_EQ(shell.value(QStringLiteral("SELECT COUNT(*) FROM _EventsMessageIndex WHERE _EventsMessageIndex "
                                         "MATCH 'alpha'")),
              QStringLiteral("3"));
    EXPECT_EQ(s(messageIndexProblem(shell.db())), "");
    EXPECT_EQ(s(fullTextDifferences(shell.db(), kWords)), "");
}

TEST_F(EventWriterTest, AFailingFeedRollsBackTheWholeBatch)
{
    EventWriter &writer = m_dm->eventWriter();
    // This row exists before the batch, so the batch's later update of it can be checked for
    // rollback.
    m_dm->ExecSQL(QStringLiteral("INSERT INTO OldestRecord2Machines2EventLogs (EventLogID, MachineID, "
                                 "OldestEventGenDateTime) VALUES (3, 17, '2026-01-01 00:00:00')"));
    // Feeding the index at commit removes the batch's pending row, so this trigger makes that
    // step, and with it the commit, fail.
    m_dm->ExecSQL(QStringLiteral("CREATE TRIGGER refuse BEFORE DELETE ON _EventsMessageIndexPending BEGIN "
                                 "SELECT RAISE(ABORT, 'the feed is refused'); END"));
    {
        Transaction t(m_dm->database());
        for (int i = 0; i < 3; ++i)
            writer.insertAlert(writer.insert(typicalRow()), 5);
        m_dm->ExecSQL(QStringLiteral("UPDATE OldestRecord2Machines2EventLogs SET OldestEventGenDateTime = "
                                     "'2026-03-09 07:05:04'"));
        // The failed commit must carry both the file name and the trigger's message.
        EXPECT_FALSE(t.commit());
        const QString error = t.lastError().text();
        EXPECT_TRUE(error.contains(m_file) && error.contains(QStringLiteral("the feed is refused")))
            << s(error);
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM Events"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM EventAlerts"), 0);
    // The read-position update made inside the batch is undone along with the events and alerts.
    EXPECT_EQ(m_dm->QueryInteger(QStringLiteral("SELECT COUNT(*) FROM OldestRecord2Machines2EventLogs WHERE "
                                                "OldestEventGenDateTime = '2026-01-01 00:00:00'")),
              1);
    EXPECT_EQ(s(messageIndexProblem(m_dm->database())), "");
    // Once the cause is gone the next batch is stored and found.
    m_dm->ExecSQL(QStringLiteral("DROP TRIGGER refuse"));
    {
        Transaction t(m_dm->database());
        writer.insert(typicalRow());
        ASSERT_TRUE(t.commit());
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM _EventsMessageIndex WHERE _EventsMessageIndex MATCH 'spooler'"), 1);
    EXPECT_EQ(s(messageIndexProblem(m_dm->database())), "");
}

TEST_F(EventWriterTest, ACommitThatWouldLeaveHeldBackRowsOutIsRefused)
{
    EventWriter &writer = m_dm->eventWriter();
    {
        Transaction t(m_dm->database());
        writer.insert(typicalRow());
        // A bare COMMIT bypasses Transaction and is refused while rows are held back. The
        // Transaction then rolls back on leaving the block, so no event stays.
        QSqlQuery commit(m_dm->database());
        EXPECT_FALSE(commit.exec(QStringLiteral("COMMIT")));
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM Events"), 0);
    // In a transaction begun otherwise the writer holds nothing back: the triggers index each row.
    QSqlQuery plain(m_dm->database());
    ASSERT_TRUE(plain.exec(QStringLiteral("BEGIN")));
    writer.insert(typicalRow());
    ASSERT_TRUE(plain.exec(QStringLiteral("COMMIT"))) << s(plain.lastError().text());
    EXPECT_EQ(count("SELECT COUNT(*) FROM _EventsMessageIndex WHERE _EventsMessageIndex MATCH 'spooler'"), 1);
    EXPECT_EQ(s(messageIndexProblem(m_dm->database())), "");
}

TEST_F(EventWriterTest, ASavepointUndoneInsideTheBatchLeavesTheIndexExact)
{
    EventWriter &writer = m_dm->eventWriter();
    {
        Transaction outer(m_dm->database());
        {
            Transaction inner(m_dm->database());
            // The inner Transaction is nested inside outer.
            ASSERT_TRUE(inner.isNested());
            writer.insert(rowSaying(QStringLiteral("kilo")));
            // Not committed: the row and the batch's pending row go.
        }
        writer.insert(rowSaying(QStringLiteral("lima")));
        writer.insert(rowSaying(QStringLiteral("kilo lima")));
        ASSERT_TRUE(outer.commit());
    }
    // The inner rollback must remove the "kilo" row together with the pending entry it made. Only
    // "kilo lima" then matches "kilo".
    EXPECT_EQ(s(messageIndexProblem(m_dm->database())), "");
    EXPECT_EQ(s(fullTextDifferences(m_dm->database(), kWords)), "");
    EXPECT_EQ(count("SELECT COUNT(*) FROM _EventsMessageIndex WHERE _EventsMessageIndex MATCH 'kilo'"), 1);
}

TEST_F(EventWriterTest, EventsOfAComputerOrLogThatDoesNotExistAreRefused)
{
    struct Case
    {
        int machineId;
        int eventLogId;
        const char *refusal; // empty: stored
    };
    // When both are missing, the computer is reported, not the log.
    const Case cases[] = {
        {17, 3, ""},
        {99, 3, "there is no computer with ID 99"},
        {17, 99, "there is no event log with ID 99"},
        {98, 97, "there is no computer with ID 98"},
    };
    EventWriter &writer = m_dm->eventWriter();
    for (const Case &c : cases) {
        EventRow row = typicalRow();
        row.machineId = c.machineId;
        row.eventLogId = c.eventLogId;
        const qint64 before = count("SELECT COUNT(*) FROM Events");
        const QString refusal = QString::fromLatin1(c.refusal);
        // On its own, inside a batch, and posted through the table.
        const QString alone = errorOf([&] { writer.insert(row); });
        // A valid row comes first, so the refusal happens partway through a batch. A failed commit
        // is turned into an exception so that errorOf can capture its text.
        const QString inBatch = errorOf([&] {
            Transaction t(m_dm->database());
            writer.insert(typicalRow());
            writer.insert(row);
            if (!t.commit())
                quorvex::RaiseError(t.lastError().text());
        });
        const QString posted = errorOf([&] { postThroughTable(row); });
        m_dm->tbEvents().cancel();
        for (const QString &error : {alone, inBatch, posted})
            EXPECT_TRUE(refusal.isEmpty() ? error.isEmpty() : error.contains(refusal))
                << s(error) << " " << c.refusal;
        if (!refusal.isEmpty()) {
            EXPECT_TRUE(alone.contains(m_file)) << s(alone);
            // The count is unchanged: the batch's valid row was rolled back along with the refused
            // one.
            EXPECT_EQ(count("SELECT COUNT(*) FROM Events"), before) << c.refusal;
        }
    }
}

TEST_F(EventWriterTest, AScanWhoseComputerWasDeletedMeanwhileFailsItsNextBatch)
{
    // The user interface's own connection; the scan's batches hold rows, hits and read position.
    TSessionDM ui(TSessionDM::Instance::UserInterface, m_file);
    ui.OpenDatabase();
    ui.OpenTables();
    // The computer is added through the user interface's table, so it gets an ID from the
    // database.
    Table &machines = ui.tbMachines();
    machines.append();
    machines.setValue(QStringLiteral("ProviderName"), QStringLiteral("P"));
    machines.setValue(QStringLiteral("DomainName"), QStringLiteral("CORP"));
    machines.setValue(QStringLiteral("MachineName"), QStringLiteral("SRV9"));
    machines.post();
    const int machineId = machines.value(QStringLiteral("ID")).toInt();
    EventWriter &writer = m_dm->eventWriter();
    EventRow row = typicalRow();
    row.machineId = machineId;
    // Each batch stores three events with alerts and updates the read position, and raises an
    // error if its commit fails.
    const auto batch = [&] {
        Transaction t(m_dm->database());
        for (int i = 0; i < 3; ++i)
            writer.insertAlert(writer.insert(row), 0);
        m_dm->ExecSQL(
            QStringLiteral("INSERT OR REPLACE INTO OldestRecord2Machines2EventLogs (EventLogID, "
                           "MachineID, OldestEventGenDateTime) VALUES (3, ?, '2026-03-09 07:05:04')"),
            {machineId});
        if (!t.commit())
            quorvex::RaiseError(t.lastError().text());
    };
    batch();
    // The computer is deleted on the other connection between two batches.
    EXPECT_TRUE(ui.DeleteMachinesById({machineId}));
    const QString error = errorOf(batch);
    EXPECT_TRUE(error.contains(QStringLiteral("there is no computer with ID %1").arg(machineId))) << s(error);
    const QVariantList id{machineId};
    // No events or read position remain for the deleted computer, so the second batch stored none
    // of its rows.
    EXPECT_EQ(m_dm->QueryInteger(QStringLiteral("SELECT COUNT(*) FROM Events WHERE MachineID = ?"), id), 0);
    EXPECT_EQ(
        m_dm->QueryInteger(
            QStringLiteral("SELECT COUNT(*) FROM OldestRecord2Machines2EventLogs WHERE MachineID = ?"), id),
        0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM EventAlerts"), 0);

    // Deleted on the writer's own connection inside its batch: the next row is refused too.
    const QString own = errorOf([&] {
        Transaction t(m_dm->database());
        writer.insert(typicalRow());
        // Computer 17 is deleted inside the batch, on the writer's own connection.
        m_dm->DeleteMachinesById({17});
        writer.insert(typicalRow());
    });
    EXPECT_TRUE(own.contains(QStringLiteral("there is no computer with ID 17"))) << s(own);
    // Computer 17 is still there: the insert's error left the Transaction uncommitted, so the
    // delete was rolled back with it.
    EXPECT_EQ(count("SELECT COUNT(*) FROM Machines WHERE ID = 17"), 1);
}
