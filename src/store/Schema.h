// The event store's tables: every table, field, index and description in one list, the SQL
// that creates them in SQLite, and the two procedures that run before the user-interface
// instance connects: CreateDatabase (a new or partial database gains every missing table) and
// CheckAndUpgradeDatabase (an existing database is brought to the current version or refused).
//
// The program's version (Control.LastDbVersion) cannot carry changes of ours, so the store keeps a
// revision of its own in PRAGMA user_version (0: none of ours). CheckAndUpgradeDatabase applies the
// revisions a database lacks after the program's upgrade, each in one transaction; CreateDatabase
// makes a database of the latest revision directly. Revision 1: the read position's record number
// and record key (OldestRecord2Machines2EventLogs.LastRecordNumber, LastRecordKey), the reason a
// computer was last not read completely (Machines.LastScanResult), and no rows left pointing at a
// computer, log, event or rule that does not exist, and the full-text index fed in bulk (below).
//
// The list is also where the rest of the store finds the declared widths that values are cut to
// when written. Table and field names are matched without regard to case, as SQLite does.
//
// The full-text index over Events._Message is an FTS5 table of external content; it finds rows by
// rowid = Events.ID:
//   SELECT rowid FROM _EventsMessageIndex WHERE _EventsMessageIndex MATCH 'word'
// Triggers on Events keep it in step row by row for every writer (a Table post, an administrator's
// sqlite3 shell), except for the rows the event writer holds back in its transaction: those it
// adds with one statement just before that transaction commits (see EventWriter), which is many
// times faster than a trigger per row (FTS5 writes its pending terms out at every statement). The
// rows held back are named by the one row of _EventsMessageIndexPending (FromID: the first ID
// held back), which exists only inside that transaction; the triggers skip exactly those rows, so
// every commit leaves the index holding each event once.
//
// Thread safety: the list is immutable and may be read from any thread. The procedures work on
// the connection they are given, on its own thread; they are meant for the user-interface
// instance only, before any scan thread connects.
#pragma once

#include <QList>
#include <QSqlDatabase>
#include <QSqlError>
#include <QString>
#include <QStringList>
#include <optional>

namespace quorvex::store {

// The version this program creates; LastDbVersion of Control.
inline constexpr int kCurrentDbVersion = 2;
// The one version that is refused ("UNSUPPORTED DATABASE VERSION"); every other is accepted.
inline constexpr int kUnsupportedDbVersion = 3;
// Our own revision of the schema that this program creates and upgrades to (PRAGMA user_version).
inline constexpr int kLatestRevision = 2;

// Our own tables beside the eleven of the program; their names begin with "_" so that a list of
// the program's tables can leave them out.
inline constexpr char kDescriptionTable[] = "_TableDescriptions"; // TableName, Description
inline constexpr char kMessageIndexTable[] = "_EventsMessageIndex";
inline constexpr char kMessageIndexPendingTable[] = "_EventsMessageIndexPending"; // ID = 1, FromID

enum class FieldType {
    AutoInc,   // INTEGER PRIMARY KEY AUTOINCREMENT
    Integer,   // 32-bit signed
    Word,      // 16-bit unsigned
    Boolean,   // 0 or 1
    DateTime,  // ISO text "YYYY-MM-DD HH:MM:SS" (Events: date and time apart)
    String,    // at most width characters
    FixedChar, // width characters
    Memo,      // unlimited text
    LargeInt,  // 64-bit signed
};

struct FieldDef
{
    QString name;
    FieldType type = FieldType::Integer;
    int width = 0; // characters, for String and FixedChar
    bool required = false;
    QString defaultValue; // SQL literal; empty for none
};

struct IndexDef
{
    QString name;
    QStringList fields;
    bool unique = false;
    bool caseInsensitive = false;
};

struct TableDef
{
    QString name;        // as the program writes it ("Machines"); created in lower case
    QString description; // empty for none
    QList<FieldDef> fields;
    QStringList primaryKey; // empty: the engine's row identifier only
    QList<IndexDef> indexes;
};

// The eleven tables in creation order: AlertCatalog, Control, EventAlertCriteria,
// EventAlertCriteria2EventLogs, EventAlerts, EventLogs, Events, Filters, Machines,
// OldestRecord2Machines2EventLogs, Options, with the fields of the latest revision (a revision's
// fields come after the program's). Control's LastDbVersion defaults to kCurrentDbVersion.
const QList<TableDef> &schemaTables();

// text cut to width UTF-16 units for a field of that width, one fewer when the last would be the
// first half of a surrogate pair: a character beyond the basic plane is kept whole or left out.
QStringView cutToWidth(QStringView text, int width);

// Lookups without regard to case; null when unknown.
const TableDef *findTable(QStringView name);
const FieldDef *findField(const TableDef &table, QStringView name);

// The SQL statements that create a table and its indexes, with LastDbVersion defaulting to version.
QStringList createTableStatements(const TableDef &table, int version = kCurrentDbVersion);

// Whether the database holds a table of that name (any letter case); nullopt when the file cannot
// be read as a database (*error then says why).
std::optional<bool> hasTable(QSqlDatabase &db, const QString &name, QSqlError *error = nullptr);

// The description kept for a table; empty when there is none.
QString tableDescription(QSqlDatabase &db, const QString &table);

// Creates every missing table (with its indexes and description) and the full-text index, all in
// one transaction: on any error nothing is changed and EErrorMessageException names the database
// file and the reason. Tables that exist keep their rows and gain only the fields of our
// revisions they lack. version becomes the default of Control.LastDbVersion; the revision is
// kLatestRevision.
void CreateDatabase(QSqlDatabase &db, int version = kCurrentDbVersion);

// A database without Control.LastDbVersion (version 1) gains the five mail fields of Options
// (existing rows get port 25 and time-out 5) and LastDbVersion = kCurrentDbVersion, in one
// transaction. A first Control row holding kUnsupportedDbVersion raises EErrorMessageException
// "UNSUPPORTED DATABASE VERSION"; any other version is accepted unchanged. The upgrade also adds
// what a database of this version has beside the program's tables: the table descriptions and the
// full-text index, filled from the events already there. Then every revision of ours the database
// lacks is applied, each in a transaction of its own (a failure keeps the revisions before it); a
// database of a later revision than kLatestRevision is left as it is.
void CheckAndUpgradeDatabase(QSqlDatabase &db);

// The database's revision of ours (PRAGMA user_version); raises when it cannot be read.
int schemaRevision(QSqlDatabase &db);

// Deletes every event and alert hit and empties the full-text index, quickly (no per-row index
// work). Runs in the caller's transaction, which must be open; an error raises
// EErrorMessageException naming the database file.
void deleteAllEvents(QSqlDatabase &db);

} // namespace quorvex::store
