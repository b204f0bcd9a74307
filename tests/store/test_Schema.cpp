// The tables of a new database, the full-text index, partial Data folders and the upgrade rules.
#include "StoreFixture.h"

#include "foundation/LogZul.h"
#include "store/DatabaseConnection.h"
#include "store/Schema.h"

#include <QRegularExpression>
#include <QSqlRecord>
#include <QTemporaryDir>

using namespace quorvex::store;
using storetest::RawDb;
using storetest::s;

namespace {

const QStringList kElevenTables = {QStringLiteral("alertcatalog"),
                                   QStringLiteral("control"),
                                   QStringLiteral("eventalertcriteria"),
                                   QStringLiteral("eventalertcriteria2eventlogs"),
                                   QStringLiteral("eventalerts"),
                                   QStringLiteral("eventlogs"),
                                   QStringLiteral("events"),
                                   QStringLiteral("filters"),
                                   QStringLiteral("machines"),
                                   QStringLiteral("oldestrecord2machines2eventlogs"),
                                   QStringLiteral("options")};

struct TempData
{
    QTemporaryDir dir;
    QString folder() const { return dir.path() + QStringLiteral("/Data"); }
    QString file() const { return folder() + QStringLiteral("/Quorvex.db"); }
};

void openMain(const QString &file)
{
    DatabaseConnection connection(file);
    connection.open(true);
}

// The tables of the current version, built from the list, with Control and Options changed by
// the caller (an older or odd database).
void buildDatabase(const QString &file, const QStringList &replaced)
{
    QDir().mkpath(QFileInfo(file).absolutePath());
    RawDb raw(file);
    for (const TableDef &t : schemaTables()) {
        bool skip = false;
        for (const QString &r : replaced)
            skip =
                skip || r.startsWith(QStringLiteral("CREATE TABLE ") + t.name.toLower() + QLatin1Char(' '));
        if (!skip)
            raw.execAll(createTableStatements(t));
    }
    raw.execAll(replaced);
}

} // namespace

TEST(Schema, NewDatabaseHasElevenEmptyTablesWithTheirFieldsIndexesAndDescriptions)
{
    TempData data;
    openMain(data.file());
    RawDb raw(data.file());
    EXPECT_EQ(raw.programTables(), kElevenTables);
    for (const TableDef &t : schemaTables()) {
        EXPECT_EQ(raw.value(QStringLiteral("SELECT count(*) FROM ") + t.name), QStringLiteral("0"))
            << s(t.name);
        // Every field in order, with NOT NULL exactly where a value is required.
        QSqlQuery info(raw.db());
        ASSERT_TRUE(info.exec(QStringLiteral("PRAGMA table_info(%1)").arg(t.name)));
        for (const FieldDef &f : t.fields) {
            ASSERT_TRUE(info.next()) << s(t.name) << "." << s(f.name);
            EXPECT_EQ(info.value(1).toString(), f.name) << s(t.name);
            EXPECT_EQ(info.value(3).toBool() || f.type == FieldType::AutoInc, f.required) << s(f.name);
        }
        EXPECT_FALSE(info.next()) << s(t.name) << " has more fields than declared";
        for (const IndexDef &i : t.indexes)
            EXPECT_EQ(raw.value(QStringLiteral("SELECT tbl_name FROM sqlite_master WHERE type = 'index' AND "
                                               "name = '%1'")
                                    .arg(i.name)),
                      t.name.toLower());
    }
    EXPECT_EQ(
        tableDescription(raw.db(), QStringLiteral("MACHINES")),
        QStringLiteral("Cascading Deletes -> OldestRecord2Machines2EventLogs\r\nCascading Deletes-> Events"));
    EXPECT_EQ(tableDescription(raw.db(), QStringLiteral("AlertCatalog")),
              QStringLiteral("Cascading Deletes  -> EventAlerts"));
    EXPECT_EQ(tableDescription(raw.db(), QStringLiteral("Events")), QString());
    EXPECT_EQ(raw.value(QStringLiteral("PRAGMA user_version")), QString::number(kLatestRevision));

    // Defaults, the engine's numbering and the case-insensitive unique log name.
    ASSERT_TRUE(raw.exec(QStringLiteral("INSERT INTO Control DEFAULT VALUES")));
    // Both defaults are checked in one value: "1/2" is LastAlertCatalogID 1 and LastDbVersion 2,
    // joined by the slash.
    EXPECT_EQ(raw.value(QStringLiteral("SELECT LastAlertCatalogID || '/' || LastDbVersion FROM Control")),
              QStringLiteral("1/2"));
    // Only PingTimeOut is given, so the mail port and the mail time-out take their column
    // defaults, 25 and 5.
    ASSERT_TRUE(raw.exec(QStringLiteral("INSERT INTO Options (PingTimeOut) VALUES (500)")));
    EXPECT_EQ(raw.value(QStringLiteral(
                  "SELECT EmailNewAlertsPort || '/' || EmailNewAlertsTimeOutInSecs FROM Options")),
              QStringLiteral("25/5"));
    // LogName is unique without regard to case: 'System' is stored here, then 'system' is refused
    // with a UNIQUE error.
    ASSERT_TRUE(raw.exec(
        QStringLiteral("INSERT INTO EventLogs (SortOrder, isActive, LogName) VALUES (1, 0, 'System')")));
    EXPECT_FALSE(raw.exec(
        QStringLiteral("INSERT INTO EventLogs (SortOrder, isActive, LogName) VALUES (2, 0, 'system')")));
    EXPECT_TRUE(raw.lastError().contains(QStringLiteral("UNIQUE"))) << s(raw.lastError());
    // A computer with only a status lacks its required names, so the insert is refused with a NOT
    // NULL error.
    EXPECT_FALSE(raw.exec(QStringLiteral("INSERT INTO Machines (Status) VALUES (1)")));
    EXPECT_TRUE(raw.lastError().contains(QStringLiteral("NOT NULL"))) << s(raw.lastError());

    // A second start takes the checking path and keeps the rows.
    openMain(data.file());
    // The second open found every table in place and left the EventLogs row written above.
    EXPECT_EQ(RawDb(data.file()).value(QStringLiteral("SELECT count(*) FROM EventLogs")),
              QStringLiteral("1"));
}

TEST(Schema, FullTextIndexFollowsInsertUpdateAndDelete)
{
    TempData data;
    openMain(data.file());
    // A second connection, opened with false, on the file the first open built; every statement
    // below goes through it.
    DatabaseConnection connection(data.file());
    connection.open(false);
    QSqlQuery q(connection.database());
    auto exec = [&](const QString &sql) { ASSERT_TRUE(q.exec(sql)) << s(sql) << s(q.lastError().text()); };
    // Event IDs whose rowid the index returns for the word, joined by commas in ID order. The word
    // is spliced into the MATCH text, so only plain words and MATCH operators belong in it.
    auto found = [&](const QString &word) {
        QStringList ids;
        EXPECT_TRUE(q.exec(QStringLiteral("SELECT ID FROM Events WHERE ID IN (SELECT rowid FROM %1 WHERE %1 "
                                          "MATCH '%2') ORDER BY ID")
                               .arg(QLatin1String(kMessageIndexTable), word)))
            << s(q.lastError().text());
        while (q.next())
            ids << q.value(0).toString();
        return ids.join(QLatin1Char(','));
    };
    const QString insert = QStringLiteral(
        "INSERT INTO Events (EventLogID, MachineID, GeneratedDate, GeneratedTime, EventID, EventType, "
        "_Message, "
        "LastUpdateDateTime) VALUES (1, 1, '2026-12-13', '10:11:12', 7036, 4, %1, '2026-12-13 10:11:12')");
    // On the empty table the three rows get IDs 1, 2 and 3; the third has a null message and so
    // puts no words into the index.
    exec(insert.arg(QStringLiteral("'The Print Spooler service entered the running state.'")));
    exec(insert.arg(QStringLiteral("'The disk has a bad block: the a of it.'")));
    exec(insert.arg(QStringLiteral("NULL")));
    // Matching ignores case: "spooler" finds "Spooler" in row 1 and nowhere else.
    EXPECT_EQ(found(QStringLiteral("spooler")), QStringLiteral("1"));
    // No stop words: even "the" and "a" are found.
    EXPECT_EQ(found(QStringLiteral("the")), QStringLiteral("1,2"));
    // "a" stands alone only in row 2 ("the a of it"); row 1 has no word "a", so only 2 is found.
    EXPECT_EQ(found(QStringLiteral("a")), QStringLiteral("2"));

    // Row 3 goes from null to text and gains entries; row 2 loses "block" when its message is
    // replaced.
    exec(QStringLiteral("UPDATE Events SET _Message = 'Spooler stopped' WHERE ID = 3"));
    exec(QStringLiteral("UPDATE Events SET _Message = 'Disk replaced' WHERE ID = 2"));
    EXPECT_EQ(found(QStringLiteral("spooler")), QStringLiteral("1,3"));
    EXPECT_EQ(found(QStringLiteral("block")), QString());
    // A change to another column leaves the message entries of the row in place.
    exec(QStringLiteral("UPDATE Events SET EventType = 2 WHERE ID = 3"));
    EXPECT_EQ(found(QStringLiteral("stopped")), QStringLiteral("3"));

    // Deleted rows take their entries with them; once every row is deleted, an OR over three words
    // that were present returns nothing.
    exec(QStringLiteral("DELETE FROM Events WHERE ID = 1"));
    EXPECT_EQ(found(QStringLiteral("spooler")), QStringLiteral("3"));
    exec(QStringLiteral("DELETE FROM Events"));
    EXPECT_EQ(found(QStringLiteral("spooler OR disk OR stopped")), QString());
    // The index stays consistent with its content.
    EXPECT_TRUE(q.exec(QStringLiteral("INSERT INTO %1(%1, rank) VALUES ('integrity-check', 1)")
                           .arg(QLatin1String(kMessageIndexTable))))
        << s(q.lastError().text());
}

TEST(Schema, DataFolderWithOtherFilesAndSomeTablesGainsOnlyTheMissingTables)
{
    TempData data;
    // A file that is not a database sits in the folder; the last checks show it is left exactly as
    // written.
    storetest::writeFile(data.folder() + QStringLiteral("/readme.txt"), "kept as it is");
    {
        // The braces close this RawDb before the program opens the file, so the file is not held
        // by two handles at once.
        QDir().mkpath(data.folder());
        RawDb raw(data.file());
        // A Filters table of another shape and an Events table with a row, but no Machines.
        raw.execAll({QStringLiteral("CREATE TABLE Filters (ID INTEGER PRIMARY KEY, Description TEXT)"),
                     QStringLiteral("INSERT INTO Filters VALUES (5, 'mine')"),
                     QStringLiteral("CREATE TABLE Events (ID INTEGER PRIMARY KEY, _Message TEXT)"),
                     QStringLiteral("INSERT INTO Events VALUES (9, 'an early message')")});
    }
    // The file exists but holds only some of the tables, so databaseExists answers false until the
    // missing ones are made.
    EXPECT_FALSE(databaseExists(data.file()));
    openMain(data.file());
    EXPECT_TRUE(databaseExists(data.file()));
    RawDb raw(data.file());
    // The two tables made beforehand keep their capitalised names, so "events" and "filters"
    // become "Events" and "Filters"; a case-sensitive sort then puts both before every lower-case
    // name, which is the order programTables gives.
    QStringList expected = kElevenTables;
    expected.replaceInStrings(QStringLiteral("events"), QStringLiteral("Events"))
        .replaceInStrings(QStringLiteral("filters"), QStringLiteral("Filters"));
    expected.sort(Qt::CaseSensitive);
    EXPECT_EQ(raw.programTables(), expected);
    // The Filters table already there keeps its own two columns and its row: it is neither altered
    // nor made again.
    EXPECT_EQ(raw.column(QStringLiteral("SELECT name FROM pragma_table_info('Filters')")),
              QStringList({QStringLiteral("ID"), QStringLiteral("Description")}));
    EXPECT_EQ(raw.value(QStringLiteral("SELECT Description FROM Filters")), QStringLiteral("mine"));
    // Machines was missing and is made new, with its description.
    EXPECT_EQ(tableDescription(raw.db(), QStringLiteral("Machines")).left(17),
              QStringLiteral("Cascading Deletes"));
    // The index was filled with the rows that were there.
    EXPECT_EQ(raw.value(QStringLiteral("SELECT rowid FROM %1 WHERE %1 MATCH 'early'")
                            .arg(QLatin1String(kMessageIndexTable))),
              QStringLiteral("9"));
    // The other file is read back byte for byte.
    QFile other(data.folder() + QStringLiteral("/readme.txt"));
    ASSERT_TRUE(other.open(QIODevice::ReadOnly));
    EXPECT_EQ(other.readAll(), QByteArray("kept as it is"));
}

TEST(Schema, VersionOneGainsTheMailFieldsAndLastDbVersion)
{
    TempData data;
    // Control and Options get their version-one shapes: Control has no LastDbVersion and Options
    // only two fields. Control holds 7, Options two rows, and one event waits to be indexed. Every
    // other table has its current shape.
    buildDatabase(
        data.file(),
        {QStringLiteral("CREATE TABLE control (LastAlertCatalogID INTEGER NOT NULL DEFAULT 1, PRIMARY "
                        "KEY (LastAlertCatalogID))"),
         QStringLiteral("CREATE TABLE options (PingTimeOut INTEGER, EmailNewAlerts INTEGER)"),
         QStringLiteral("INSERT INTO control VALUES (7)"),
         QStringLiteral("INSERT INTO options VALUES (300, 1)"),
         QStringLiteral("INSERT INTO options VALUES (400, 0)"),
         QStringLiteral("INSERT INTO machines (ID, Status, ProviderName, DomainName, MachineName, "
                        "LastUpdateDateTime) VALUES (1, 1, 'P', 'CORP', 'WS1', '2026-12-13 10:00:00')"),
         QStringLiteral("INSERT INTO eventlogs VALUES (1, 1, 1, 'Application')"),
         QStringLiteral(
             "INSERT INTO events (EventLogID, MachineID, GeneratedDate, GeneratedTime, EventID, "
             "EventType, _Message, LastUpdateDateTime) VALUES (1, 1, '2026-12-13', '10:00:00', 1, 4, "
             "'disk quota exceeded', '2026-12-13 10:00:00')")});
    openMain(data.file());
    RawDb raw(data.file());
    // It gains what a version-2 database has beside the tables: the message index, filled from the
    // events already there, and the table descriptions.
    EXPECT_EQ(
        raw.value(QStringLiteral("SELECT rowid FROM _EventsMessageIndex WHERE _EventsMessageIndex MATCH "
                                 "'quota'")),
        QStringLiteral("1"));
    // The description written is the one the schema declares for the table.
    EXPECT_EQ(tableDescription(raw.db(), QStringLiteral("Machines")), findTable(u"Machines")->description);
    // The five mail fields are appended after the two fields already there, in this order.
    EXPECT_EQ(raw.column(QStringLiteral("SELECT name FROM pragma_table_info('options')")),
              QStringList({QStringLiteral("PingTimeOut"), QStringLiteral("EmailNewAlerts"),
                           QStringLiteral("EmailNewAlertsUseAuthentication"),
                           QStringLiteral("EmailNewAlertsAuthUserName"),
                           QStringLiteral("EmailNewAlertsAuthPassword"), QStringLiteral("EmailNewAlertsPort"),
                           QStringLiteral("EmailNewAlertsTimeOutInSecs")}));
    // Rows already there receive the new fields' defaults, 25 and 5, and null where a field has no
    // default. ORDER BY 1 sorts the joined text, so "300/..." comes before "400/...".
    EXPECT_EQ(
        raw.column(QStringLiteral("SELECT PingTimeOut || '/' || EmailNewAlertsPort || '/' || "
                                  "EmailNewAlertsTimeOutInSecs || '/' || "
                                  "ifnull(EmailNewAlertsUseAuthentication, 'null') FROM options ORDER BY 1")),
        QStringList({QStringLiteral("300/25/5/null"), QStringLiteral("400/25/5/null")}));
    // LastDbVersion is added with its default 2, while the stored catalog number 7 is kept.
    EXPECT_EQ(raw.value(QStringLiteral("SELECT LastAlertCatalogID || '/' || LastDbVersion FROM control")),
              QStringLiteral("7/2"));
    // The upgraded database is a version-2 one from now on.
    openMain(data.file());
    // After the second open Options still has seven fields, so nothing was added twice.
    EXPECT_EQ(RawDb(data.file()).value(QStringLiteral("SELECT count(*) FROM pragma_table_info('options')")),
              QStringLiteral("7"));
}

TEST(Schema, VersionThreeIsRefusedUnchangedAndOthersAcceptedUnchanged)
{
    // Values below, at and above 3, with zero, a negative and a large value.
    for (const int version : {1, 2, 3, 4, 0, -3, 259}) {
        // Names the version in every failure message raised inside the loop.
        SCOPED_TRACE(version);
        TempData data;
        // Two Control rows: the tested version under key 4 and 3 under key 5. The refusal is
        // expected only when the tested value equals kUnsupportedDbVersion, whatever the row under
        // key 5 holds.
        buildDatabase(data.file(), {QStringLiteral("INSERT INTO control VALUES (4, %1)").arg(version),
                                    QStringLiteral("INSERT INTO control VALUES (5, 3)")});
        // The whole folder is recorded so a refused open can be shown to leave every file as it
        // was.
        const auto before = storetest::snapshot(data.folder());
        QString error;
        // An open that throws leaves its message in error; an accepted one leaves error empty.
        try {
            openMain(data.file());
        } catch (const quorvex::EErrorMessageException &e) {
            error = e.message();
        }
        if (version == kUnsupportedDbVersion) {
            EXPECT_EQ(error, QStringLiteral("UNSUPPORTED DATABASE VERSION"));
            EXPECT_EQ(storetest::snapshot(data.folder()), before);
        } else {
            EXPECT_EQ(error, QString());
            // Every accepted value stays as stored. The column is sorted as numbers, so for -3 it
            // reads "-3","3" and for 259 "3","259", which is what min and max give.
            EXPECT_EQ(
                RawDb(data.file()).column(QStringLiteral("SELECT LastDbVersion FROM control ORDER BY 1")),
                QStringList({QString::number(std::min(version, 3)), QString::number(std::max(version, 3))}));
        }
    }
}

TEST(Schema, AControlTableWithoutRowsIsAccepted)
{
    TempData data;
    // With no replacements every current table is made and no row is written, so Control stays
    // empty.
    buildDatabase(data.file(), {});
    openMain(data.file());
    // The open neither refuses an empty Control nor adds a row to it.
    EXPECT_EQ(RawDb(data.file()).value(QStringLiteral("SELECT count(*) FROM control")), QStringLiteral("0"));
}

namespace {

// Every row of a table in rowid order, each value quoted (NULL, 5 and '5' differ).
QStringList dump(RawDb &raw, const QString &table)
{
    // Rows in rowid order, so two dumps of the same table compare row by row.
    QSqlQuery q(raw.db());
    EXPECT_TRUE(q.exec(QStringLiteral("SELECT * FROM %1 ORDER BY rowid").arg(table)))
        << s(q.lastError().text());
    QStringList rows;
    while (q.next()) {
        QStringList values;
        // q.isNull tells a null from text, so a null prints as NULL; the values of a row are
        // joined with '|' into one string.
        for (int i = 0; i < q.record().count(); ++i)
            values << (q.isNull(i) ? QStringLiteral("NULL") : q.value(i).toString());
        rows << values.join(QLatin1Char('|'));
    }
    return rows;
}

// A database of the first release holding two computers, two logs and rows that point at
// computers, logs, events and rules that do not exist.
void buildRevisionZero(const QString &file, const QStringList &extra = {})
{
    QDir().mkpath(QFileInfo(file).absolutePath());
    RawDb raw(file);
    raw.execAll(storetest::revisionZeroSchema());
    // In the event template %1 is both the ID and the last digit of the seconds, so events 1 to 5
    // get times ending :01 to :05. Each arg fills the lowest placeholder left, in the order ID,
    // log, computer, message.
    const QString event = QStringLiteral(
        "INSERT INTO events (ID, EventLogID, MachineID, GeneratedDate, GeneratedTime, EventID, EventType, "
        "_Message, LastUpdateDateTime) VALUES (%1, %2, %3, '2026-12-01', '10:00:0%1', 7000, 4, '%4', "
        "'2026-12-02 08:00:00')");
    // Computers and logs 1 and 2 exist. Event 3 (computer 9) and event 4 (log 9) have no owner.
    // Hits 3 and 4 point at them and hit 99 at no event. Positions (1, 9) and (9, 1) name a
    // missing computer and a missing log. Link (9, 1) names log 9 and link (1, 7) rule 7, neither
    // of which exists.
    raw.execAll({QStringLiteral("INSERT INTO machines VALUES (1, 1, 0, 'P', 'CORP', 'WS1', NULL, NULL, "
                                "'2026-12-01 09:00:00')"),
                 QStringLiteral("INSERT INTO machines VALUES (2, 0, 1, 'P', 'CORP', 'WS2', 'lab', "
                                "'2026-12-01 09:30:00', '2026-12-01 09:30:00')"),
                 QStringLiteral("INSERT INTO eventlogs VALUES (1, 1, 1, 'Application')"),
                 QStringLiteral("INSERT INTO eventlogs VALUES (2, 2, 1, 'System')"),
                 QStringLiteral("INSERT INTO eventalertcriteria (ID, AlertName, LastUpdateDateTime) VALUES "
                                "(1, 'disk', '2026-12-01 09:00:00')"),
                 event.arg(1).arg(1).arg(1).arg(QStringLiteral("disk quota exceeded")),
                 event.arg(2).arg(2).arg(2).arg(QStringLiteral("spooler stopped")),
                 event.arg(3).arg(1).arg(9).arg(QStringLiteral("orphan of a computer")),
                 event.arg(4).arg(9).arg(1).arg(QStringLiteral("orphan of a log")),
                 event.arg(5).arg(1).arg(2).arg(QStringLiteral("disk replaced")),
                 QStringLiteral("INSERT INTO eventalerts VALUES (1, 0), (3, 0), (4, 0), (99, 0)"),
                 QStringLiteral("INSERT INTO oldestrecord2machines2eventlogs VALUES (1, 1, '2026-12-01 "
                                "10:00:05'), (1, 9, NULL), (9, 1, NULL)"),
                 QStringLiteral("INSERT INTO eventalertcriteria2eventlogs VALUES (1, 1), (9, 1), (1, 7)")});
    raw.execAll(extra);
}

QString fullText(RawDb &raw, const QString &words)
{
    // The words go into the MATCH text as given; the result is the matching rowids in order,
    // joined by commas, or empty.
    return raw
        .column(QStringLiteral("SELECT rowid FROM _EventsMessageIndex WHERE _EventsMessageIndex MATCH "
                               "'%1' ORDER BY rowid")
                    .arg(words))
        .join(QLatin1Char(','));
}

} // namespace

TEST(Schema, FirstReleaseDatabaseGainsRevisionOneOnceKeepingEveryEventThatHasAnOwner)
{
    TempData data;
    buildRevisionZero(data.file());
    QStringList keptEvents;
    {
        RawDb raw(data.file());
        // Rows whose ID field is 1, 2 or 5, the events with both a computer and a log, taken
        // before the upgrade so they can be compared with what it keeps.
        keptEvents =
            dump(raw, QStringLiteral("events")).filter(QRegularExpression(QStringLiteral("^[125]\\|")));
    }
    openMain(data.file());
    RawDb raw(data.file());
    EXPECT_EQ(raw.value(QStringLiteral("PRAGMA user_version")), QString::number(kLatestRevision));
    // The computer index holds the log too: a computer-and-log join needs no event row.
    EXPECT_EQ(raw.column(QStringLiteral("SELECT name FROM pragma_index_info('IDX_Events2') ORDER BY seqno")),
              QStringList({QStringLiteral("MachineID"), QStringLiteral("EventLogID")}));
    // The new fields come last and are null: the stored time stays the read position.
    EXPECT_EQ(dump(raw, QStringLiteral("oldestrecord2machines2eventlogs")),
              QStringList({QStringLiteral("1|1|2026-12-01 10:00:05|NULL|NULL")}));
    // Each computer gains one trailing field, null in both rows; the stored fields keep their
    // values.
    EXPECT_EQ(
        dump(raw, QStringLiteral("machines")),
        QStringList({QStringLiteral("1|1|0|P|CORP|WS1|NULL|NULL|2026-12-01 09:00:00|NULL"),
                     QStringLiteral("2|0|1|P|CORP|WS2|lab|2026-12-01 09:30:00|2026-12-01 09:30:00|NULL")}));
    // Every event with a computer and a log is kept as it was; the others went with their hits,
    // their full-text entries and the hits of events that were gone already.
    EXPECT_EQ(dump(raw, QStringLiteral("events")), keptEvents);
    // Of the four hits only 1 is left: 3 and 4 went with their events and 99 had none.
    EXPECT_EQ(dump(raw, QStringLiteral("eventalerts")), QStringList({QStringLiteral("1|0")}));
    // Only link (1, 1) names both a log and a rule that exist.
    EXPECT_EQ(dump(raw, QStringLiteral("eventalertcriteria2eventlogs")),
              QStringList({QStringLiteral("1|1")}));
    EXPECT_EQ(fullText(raw, QStringLiteral("orphan")), QString());
    // "disk" finds the two kept events 1 and 5 and nothing of the removed ones.
    EXPECT_EQ(fullText(raw, QStringLiteral("disk")), QStringLiteral("1,5"));
    // An empty answer means the index agrees with the events it was built from.
    EXPECT_EQ(storetest::messageIndexProblem(raw.db()), QString());

    // A second start finds the revision in place and changes nothing.
    const QStringList before = dump(raw, QStringLiteral("events")) + dump(raw, QStringLiteral("machines"));
    // This open runs against a file already at the latest revision; the RawDb above stays open and
    // reads the result.
    openMain(data.file());
    EXPECT_EQ(dump(raw, QStringLiteral("events")) + dump(raw, QStringLiteral("machines")), before);
    EXPECT_EQ(raw.value(QStringLiteral("PRAGMA user_version")), QString::number(kLatestRevision));
}

TEST(Schema, ARevisionThatFailsIsUndoneWhole)
{
    TempData data;
    // Something of the administrator's that refuses the orphans' removal.
    buildRevisionZero(data.file(), {QStringLiteral("CREATE TRIGGER keep BEFORE DELETE ON events BEGIN "
                                                   "SELECT RAISE(ABORT, 'events are kept here'); END")});
    QString error;
    try {
        openMain(data.file());
    } catch (const quorvex::EErrorMessageException &e) {
        error = e.message();
    }
    // The message names the file and carries the trigger's text.
    EXPECT_TRUE(error.contains(data.file()) && error.contains(QStringLiteral("events are kept here")))
        << s(error);
    RawDb raw(data.file());
    // The revision number is still 0 and the position table keeps its three first-release fields,
    // so no part of the revision stayed.
    EXPECT_EQ(raw.value(QStringLiteral("PRAGMA user_version")), QStringLiteral("0"));
    EXPECT_EQ(
        raw.column(QStringLiteral("SELECT name FROM pragma_table_info('oldestrecord2machines2eventlogs')")),
        QStringList({QStringLiteral("EventLogID"), QStringLiteral("MachineID"),
                     QStringLiteral("OldestEventGenDateTime")}));
    // All five events and all four hits remain, orphans included.
    EXPECT_EQ(raw.value(QStringLiteral("SELECT count(*) FROM events")), QStringLiteral("5"));
    EXPECT_EQ(raw.value(QStringLiteral("SELECT count(*) FROM eventalerts")), QStringLiteral("4"));
}

TEST(Schema, ALaterRevisionThanOursIsLeftAsItIs)
{
    TempData data;
    // A revision number above ours is set after the rows are in.
    buildRevisionZero(data.file(), {QStringLiteral("PRAGMA user_version = 7")});
    openMain(data.file());
    RawDb raw(data.file());
    EXPECT_EQ(raw.value(QStringLiteral("PRAGMA user_version")), QStringLiteral("7"));
    // The orphan events are still there: no cleanup ran on the later revision.
    EXPECT_EQ(raw.value(QStringLiteral("SELECT count(*) FROM events")), QStringLiteral("5"));
}
