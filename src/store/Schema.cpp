#include "store/Schema.h"

#include "foundation/LogZul.h"
#include "store/Transaction.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

namespace quorvex::store {

namespace {

using FT = FieldType;

FieldDef field(const char *name, FT type, bool required, int width = 0, const char *defaultValue = "")
{
    return FieldDef{QString::fromLatin1(name), type, width, required, QString::fromLatin1(defaultValue)};
}

QStringList names(std::initializer_list<const char *> list)
{
    QStringList out;
    for (const char *n : list)
        out << QString::fromLatin1(n);
    return out;
}

IndexDef index(const char *name, std::initializer_list<const char *> fields, bool unique = false,
               bool caseInsensitive = false)
{
    return IndexDef{QString::fromLatin1(name), names(fields), unique, caseInsensitive};
}

QList<TableDef> buildTables()
{
    QList<TableDef> t;
    t.append({QStringLiteral("AlertCatalog"),
              QStringLiteral("Cascading Deletes  -> EventAlerts"),
              {field("ID", FT::Integer, true), field("Description", FT::String, false, 144),
               field("LastRunDateTime", FT::DateTime, false)},
              names({"ID"}),
              {}});
    t.append({QStringLiteral("Control"),
              {},
              {field("LastAlertCatalogID", FT::Integer, true, 0, "1"),
               // The default is the version that creates the table; see createTableStatements.
               field("LastDbVersion", FT::Integer, true)},
              names({"LastAlertCatalogID"}),
              {}});
    t.append({QStringLiteral("EventAlertCriteria"),
              {},
              {field("ID", FT::AutoInc, true), field("AlertName", FT::String, true, 120),
               field("EventIDfrom", FT::Word, false), field("EventIDto", FT::Word, false),
               field("EventType", FT::Word, false), field("EventCategory", FT::String, false, 60),
               field("SourceName", FT::String, false, 80), field("ComputerSource", FT::String, false, 80),
               field("MessageSearchType", FT::Word, false), field("_Message", FT::String, false, 120),
               field("UserID", FT::FixedChar, false, 42), field("LastUpdateDateTime", FT::DateTime, true)},
              names({"ID"}),
              {}});
    t.append({QStringLiteral("EventAlertCriteria2EventLogs"),
              {},
              {field("EventLogID", FT::Integer, true), field("EventAlertCriteriaID", FT::Integer, true)},
              names({"EventLogID", "EventAlertCriteriaID"}),
              {index("IDX_EventAlertCriteria2EventLogs1", {"EventAlertCriteriaID"})}});
    t.append({QStringLiteral("EventAlerts"),
              {},
              {field("EventRowID", FT::Integer, true), field("AlertCatalogID", FT::Integer, true)},
              names({"EventRowID", "AlertCatalogID"}),
              {index("IDX_EventAlerts1", {"AlertCatalogID"})}});
    t.append(
        {QStringLiteral("EventLogs"),
         QStringLiteral("Cascading Deletes -> Events\r\nCascading Deletes -> EventAlertCriteria2EventLogs"),
         {field("ID", FT::AutoInc, true), field("SortOrder", FT::Integer, true),
          field("isActive", FT::Boolean, true), field("LogName", FT::String, true, 80)},
         names({"ID"}),
         {index("IDX_EventLogsLogName", {"LogName"}, true, true)}});
    t.append({QStringLiteral("Events"),
              {},
              {field("ID", FT::AutoInc, true), field("EventLogID", FT::Integer, true),
               field("MachineID", FT::Integer, true), field("GeneratedDate", FT::DateTime, true),
               field("GeneratedTime", FT::DateTime, true), field("EventID", FT::Integer, true),
               field("EventType", FT::Integer, true), field("EventCategory", FT::String, false, 60),
               field("SourceName", FT::String, false, 80), field("ComputerSource", FT::String, false, 80),
               field("_Message", FT::Memo, false), field("UserSID", FT::String, false, 50),
               field("LastUpdateDateTime", FT::DateTime, true)},
              names({"ID"}),
              // Revision 2: IDX_Events2 holds the log as well, so that the event grid finds the keys
              // of a computer-and-log join from the index alone, without reading the events.
              {index("IDX_Events1", {"EventLogID"}), index("IDX_Events2", {"MachineID", "EventLogID"})}});
    t.append({QStringLiteral("Filters"),
              {},
              {field("ID", FT::AutoInc, true), field("Description", FT::String, true, 144),
               field("SQLText", FT::Memo, true), field("DiagramProperties", FT::Memo, false)},
              names({"ID"}),
              {}});
    t.append(
        {QStringLiteral("Machines"),
         QStringLiteral("Cascading Deletes -> OldestRecord2Machines2EventLogs\r\nCascading Deletes-> Events"),
         {field("ID", FT::AutoInc, true), field("Status", FT::Integer, true),
          field("AutoUpdate", FT::Integer, false), field("ProviderName", FT::String, true, 80),
          field("DomainName", FT::String, true, 80), field("MachineName", FT::String, true, 80),
          field("Description", FT::String, false, 144), field("LastScanDate", FT::DateTime, false),
          field("LastUpdateDateTime", FT::DateTime, true),
          // Revision 1: why the last scan did not read the computer completely; null when it did
          // or it was never scanned.
          field("LastScanResult", FT::Memo, false)},
         names({"ID"}),
         {}});
    t.append({QStringLiteral("OldestRecord2Machines2EventLogs"),
              {},
              {field("EventLogID", FT::Integer, true), field("MachineID", FT::Integer, true),
               field("OldestEventGenDateTime", FT::DateTime, false),
               // Revision 1: the record number of the last record stored and an identity of that
               // record; null when unknown (the stored time is the read position then).
               field("LastRecordNumber", FT::LargeInt, false), field("LastRecordKey", FT::LargeInt, false)},
              names({"EventLogID", "MachineID"}),
              {index("IDX_OldestRecord2Machines2EventLogs1", {"MachineID"})}});
    t.append({QStringLiteral("Options"),
              {},
              {field("AutoUpdateUpdateActive", FT::Boolean, false),
               field("AutoUpdateUpdateInterval", FT::Integer, false),
               field("AutoUpdateUpdateFreqency", FT::Integer, false),
               field("AutoUpdateFetchActive", FT::Boolean, false),
               field("AutoUpdateFetchInterval", FT::Integer, false),
               field("AutoUpdateFetchFrequency", FT::Integer, false),
               field("AutoUpdateFetchProvider", FT::String, false, 80),
               field("AutoUpdateFetchDomain", FT::String, false, 80),
               field("UseDCOMSvc", FT::Boolean, false),
               field("UninstallDCOMSvcOnDisconnect", FT::Boolean, false),
               field("RemoveDCOMSvcOnUninstall", FT::Boolean, false),
               field("ClearEventLogAfterRead", FT::Boolean, false),
               field("BackupEventLogBeforeClear", FT::Boolean, false),
               field("BackupFolder", FT::String, false, 144),
               field("PingTimeOut", FT::Integer, false),
               field("DisplayNewAlerts", FT::Boolean, false),
               field("EmailNewAlerts", FT::Boolean, false),
               field("EmailNewAlertsSMTPServer", FT::String, false, 80),
               field("EmailNewAlertsFrom", FT::String, false, 144),
               field("EmailNewAlertsRecipient", FT::String, false, 144),
               field("EmailNewAlertsAttachmentType", FT::Integer, false),
               field("EmailNewAlertsUseAuthentication", FT::Boolean, false),
               field("EmailNewAlertsAuthUserName", FT::String, false, 144),
               field("EmailNewAlertsAuthPassword", FT::String, false, 144),
               field("EmailNewAlertsPort", FT::Integer, false, 0, "25"),
               field("EmailNewAlertsTimeOutInSecs", FT::Integer, false, 0, "5")},
              {},
              {}});
    return t;
}

// The fields of our revisions, by table, in the order they are added.
struct RevisionField
{
    int revision;
    const char *table;
    const char *field;
};
const RevisionField kRevisionFields[] = {
    {1, "OldestRecord2Machines2EventLogs", "LastRecordNumber"},
    {1, "OldestRecord2Machines2EventLogs", "LastRecordKey"},
    {1, "Machines", "LastScanResult"},
};

// The fields a version-1 database lacks in Options, in the order they are added.
const char *const kMailFields[] = {"EmailNewAlertsUseAuthentication", "EmailNewAlertsAuthUserName",
                                   "EmailNewAlertsAuthPassword", "EmailNewAlertsPort",
                                   "EmailNewAlertsTimeOutInSecs"};

QString sqlType(FT type)
{
    switch (type) {
    case FT::AutoInc:
    case FT::Integer:
    case FT::Word:
    case FT::Boolean:
    case FT::LargeInt:
        return QStringLiteral("INTEGER");
    case FT::DateTime:
    case FT::String:
    case FT::FixedChar:
    case FT::Memo:
        break;
    }
    return QStringLiteral("TEXT");
}

QString columnSql(const FieldDef &f, int version)
{
    if (f.type == FT::AutoInc)
        return f.name + QStringLiteral(" INTEGER PRIMARY KEY AUTOINCREMENT");
    QString sql = f.name + QLatin1Char(' ') + sqlType(f.type);
    if (f.required)
        sql += QStringLiteral(" NOT NULL");
    QString defaultValue = f.defaultValue;
    if (f.name == QLatin1String("LastDbVersion"))
        defaultValue = QString::number(version);
    if (!defaultValue.isEmpty())
        sql += QStringLiteral(" DEFAULT ") + defaultValue;
    return sql;
}

QString reasonOf(const QSqlError &error)
{
    const QString text = error.databaseText().isEmpty() ? error.text() : error.databaseText();
    return text.isEmpty() ? QStringLiteral("unknown error") : text;
}

[[noreturn]] void fail(QSqlDatabase &db, const QString &doing, const QSqlError &error)
{
    RaiseError(QStringLiteral("The database %1 %2: %3.").arg(db.databaseName(), doing, reasonOf(error)));
}

void exec(QSqlDatabase &db, const QString &sql, const QString &doing)
{
    QSqlQuery q(db);
    if (!q.exec(sql))
        fail(db, doing, q.lastError());
}

const QString kCreating = QStringLiteral("cannot be created");

// Whether a row of Events is in the full-text index: all are but those that an event writer's
// open transaction holds back for its bulk feed (IDs from the pending FromID on). The table of
// pending rows is empty outside such a transaction, so for every other writer (a Table post, an
// administrator's sqlite3 shell) the triggers keep the index row by row.
QString indexedCondition(const char *row)
{
    return QStringLiteral("coalesce(%1.ID < (SELECT FromID FROM %2), 1)")
        .arg(QLatin1String(row), QLatin1String(kMessageIndexPendingTable));
}

QString deleteTriggerSql()
{
    return QStringLiteral("CREATE TRIGGER %1_ad AFTER DELETE ON events WHEN %2 BEGIN "
                          "INSERT INTO %1(%1, rowid, _Message) VALUES ('delete', old.ID, old._Message); END")
        .arg(QLatin1String(kMessageIndexTable), indexedCondition("old"));
}

// The FTS5 table (filled from the events already there when it is new), the table of pending
// rows and the triggers in their current form; whatever of it exists is brought to that form.
void installMessageIndex(QSqlDatabase &db, const QString &doing)
{
    const QString fts = QLatin1String(kMessageIndexTable);
    QSqlError error;
    const std::optional<bool> exists = hasTable(db, fts, &error);
    if (!exists)
        fail(db, doing, error);
    // unicode61 without stop words: every word of a message can be found.
    if (!*exists)
        exec(db,
             QStringLiteral(
                 "CREATE VIRTUAL TABLE %1 USING fts5(_Message, content='events', content_rowid='ID')")
                 .arg(fts),
             doing);
    // At most one row, and only inside the transaction of the writer that holds rows back.
    exec(db,
         QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (ID INTEGER PRIMARY KEY CHECK (ID = 1), "
                        "FromID INTEGER NOT NULL)")
             .arg(QLatin1String(kMessageIndexPendingTable)),
         doing);
    for (const char *suffix : {"_ai", "_ad", "_au"})
        exec(db, QStringLiteral("DROP TRIGGER IF EXISTS %1%2").arg(fts, QLatin1String(suffix)), doing);
    exec(db,
         QStringLiteral("CREATE TRIGGER %1_ai AFTER INSERT ON events WHEN %2 BEGIN "
                        "INSERT INTO %1(rowid, _Message) VALUES (new.ID, new._Message); END")
             .arg(fts, indexedCondition("new")),
         doing);
    exec(db, deleteTriggerSql(), doing);
    exec(db,
         QStringLiteral("CREATE TRIGGER %1_au AFTER UPDATE OF ID, _Message ON events BEGIN "
                        "INSERT INTO %1(%1, rowid, _Message) SELECT 'delete', old.ID, old._Message WHERE %2; "
                        "INSERT INTO %1(rowid, _Message) SELECT new.ID, new._Message WHERE %3; END")
             .arg(fts, indexedCondition("old"), indexedCondition("new")),
         doing);
    if (!*exists)
        exec(db, QStringLiteral("INSERT INTO %1(%1) VALUES ('rebuild')").arg(fts), doing);
}

void createDescriptionTable(QSqlDatabase &db, const QString &doing)
{
    exec(db,
         QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (TableName TEXT PRIMARY KEY COLLATE NOCASE, "
                        "Description TEXT NOT NULL)")
             .arg(QLatin1String(kDescriptionTable)),
         doing);
}

void addDescription(QSqlDatabase &db, const TableDef &table, const QString &verb, const QString &doing)
{
    if (table.description.isEmpty())
        return;
    QSqlQuery q(db);
    q.prepare(QStringLiteral("INSERT OR %1 INTO %2 (TableName, Description) VALUES (?, ?)")
                  .arg(verb, QLatin1String(kDescriptionTable)));
    q.addBindValue(table.name);
    q.addBindValue(table.description);
    if (!q.exec())
        fail(db, doing, q.lastError());
}

// Adds the fields of our revisions after `after` up to `upTo` that existing tables lack; a missing
// table is left alone (CreateDatabase makes it whole).
void addRevisionFields(QSqlDatabase &db, int after, int upTo, const QString &doing)
{
    for (const RevisionField &added : kRevisionFields) {
        if (added.revision <= after || added.revision > upTo)
            continue;
        const TableDef &table = *findTable(QString::fromLatin1(added.table));
        const QSqlRecord existing = db.record(table.name.toLower());
        const FieldDef &f = *findField(table, QString::fromLatin1(added.field));
        if (!existing.isEmpty() && !existing.contains(f.name))
            exec(db,
                 QStringLiteral("ALTER TABLE %1 ADD COLUMN ").arg(table.name.toLower()) +
                     columnSql(f, kCurrentDbVersion),
                 doing);
    }
}

// Rows that point at a computer, log, event or rule that does not exist: written by scans that
// went on after their computer was deleted, or by hand. Events go with their alert hits (and,
// through the delete trigger, their full-text entries).
void removeOrphans(QSqlDatabase &db, const QString &doing)
{
    const QString orphanEvents = QStringLiteral("MachineID NOT IN (SELECT ID FROM Machines) OR "
                                                "EventLogID NOT IN (SELECT ID FROM EventLogs)");
    const QString statements[] = {
        QStringLiteral("DELETE FROM EventAlerts WHERE EventRowID IN (SELECT ID FROM Events WHERE %1)")
            .arg(orphanEvents),
        QStringLiteral("DELETE FROM Events WHERE ") + orphanEvents,
        QStringLiteral("DELETE FROM EventAlerts WHERE EventRowID NOT IN (SELECT ID FROM Events)"),
        QStringLiteral("DELETE FROM OldestRecord2Machines2EventLogs WHERE ") + orphanEvents,
        QStringLiteral("DELETE FROM EventAlertCriteria2EventLogs WHERE EventLogID NOT IN (SELECT ID FROM "
                       "EventLogs) OR EventAlertCriteriaID NOT IN (SELECT ID FROM EventAlertCriteria)"),
    };
    for (const QString &sql : statements)
        exec(db, sql, doing);
}

void setRevision(QSqlDatabase &db, int revision, const QString &doing)
{
    exec(db, QStringLiteral("PRAGMA user_version = %1").arg(revision), doing);
}

// IDX_Events2 in the form of revision 2 (computer, then log); an older one is made anew.
// Rebuilding it takes a few seconds on a million events, once.
void installEventsMachineIndex(QSqlDatabase &db, const QString &doing)
{
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("SELECT count(*) FROM pragma_index_info('IDX_Events2')")) || !q.next())
        fail(db, doing, q.lastError());
    if (q.value(0).toInt() == 2)
        return;
    // An events table of another shape (not made by this program) is left as it is.
    if (!q.exec(QStringLiteral("SELECT count(*) FROM pragma_table_info('events') WHERE name IN "
                               "('MachineID', 'EventLogID') COLLATE NOCASE")) ||
        !q.next())
        fail(db, doing, q.lastError());
    if (q.value(0).toInt() != 2)
        return;
    q.finish();
    exec(db, QStringLiteral("DROP INDEX IF EXISTS IDX_Events2"), doing);
    exec(db, QStringLiteral("CREATE INDEX IDX_Events2 ON events (MachineID, EventLogID)"), doing);
}

// One revision of ours on a database of the revision before it, in the caller's transaction.
void applyRevision(QSqlDatabase &db, int revision, const QString &doing)
{
    addRevisionFields(db, revision - 1, revision, doing);
    if (revision == 1) {
        installMessageIndex(db, doing);
        removeOrphans(db, doing);
    }
    if (revision == 2)
        installEventsMachineIndex(db, doing);
    setRevision(db, revision, doing);
}

void upgradeVersionOne(QSqlDatabase &db)
{
    const QString upgrading = QStringLiteral("cannot be upgraded");
    // Version 1: the mail fields of Options and the version field of Control.
    Transaction transaction(db);
    if (!transaction.isActive())
        fail(db, upgrading, transaction.lastError());
    const QSqlRecord options = db.record(QStringLiteral("options"));
    const TableDef &optionsDef = *findTable(u"Options");
    for (const char *name : kMailFields) {
        const FieldDef &f = *findField(optionsDef, QString::fromLatin1(name));
        if (!options.contains(f.name))
            exec(db, QStringLiteral("ALTER TABLE options ADD COLUMN ") + columnSql(f, kCurrentDbVersion),
                 upgrading);
    }
    exec(db,
         QStringLiteral("ALTER TABLE control ADD COLUMN LastDbVersion INTEGER NOT NULL DEFAULT %1")
             .arg(kCurrentDbVersion),
         upgrading);
    // What a version-2 database of ours has beside the program's tables: the descriptions and the
    // full-text index, filled from the events already there.
    createDescriptionTable(db, upgrading);
    for (const TableDef &table : schemaTables())
        addDescription(db, table, QStringLiteral("IGNORE"), upgrading);
    installMessageIndex(db, upgrading);
    if (!transaction.commit())
        fail(db, upgrading, transaction.lastError());
}

void applyRevisions(QSqlDatabase &db)
{
    const QString upgrading = QStringLiteral("cannot be upgraded");
    for (int revision = schemaRevision(db) + 1; revision <= kLatestRevision; ++revision) {
        Transaction transaction(db);
        if (!transaction.isActive())
            fail(db, upgrading, transaction.lastError());
        applyRevision(db, revision, upgrading);
        if (!transaction.commit())
            fail(db, upgrading, transaction.lastError());
    }
}

} // namespace

const QList<TableDef> &schemaTables()
{
    static const QList<TableDef> tables = buildTables();
    return tables;
}

QStringView cutToWidth(QStringView text, int width)
{
    if (text.size() <= width)
        return text;
    qsizetype end = width;
    if (end > 0 && text.at(end - 1).isHighSurrogate() && text.at(end).isLowSurrogate())
        --end;
    return text.first(end);
}

const TableDef *findTable(QStringView name)
{
    for (const TableDef &t : schemaTables())
        if (t.name.compare(name, Qt::CaseInsensitive) == 0)
            return &t;
    return nullptr;
}

const FieldDef *findField(const TableDef &table, QStringView name)
{
    for (const FieldDef &f : table.fields)
        if (f.name.compare(name, Qt::CaseInsensitive) == 0)
            return &f;
    return nullptr;
}

QStringList createTableStatements(const TableDef &table, int version)
{
    const QString tableName = table.name.toLower();
    QStringList columns;
    bool keyInline = false;
    for (const FieldDef &f : table.fields) {
        columns << columnSql(f, version);
        keyInline = keyInline || f.type == FT::AutoInc;
    }
    if (!keyInline && !table.primaryKey.isEmpty())
        columns << QStringLiteral("PRIMARY KEY (%1)").arg(table.primaryKey.join(QStringLiteral(", ")));
    QStringList statements{
        QStringLiteral("CREATE TABLE %1 (%2)").arg(tableName, columns.join(QStringLiteral(", ")))};
    for (const IndexDef &i : table.indexes) {
        QStringList parts;
        for (const QString &f : i.fields)
            parts << (i.caseInsensitive ? f + QStringLiteral(" COLLATE NOCASE") : f);
        statements << QStringLiteral("CREATE %1INDEX %2 ON %3 (%4)")
                          .arg(i.unique ? QStringLiteral("UNIQUE ") : QString(), i.name, tableName,
                               parts.join(QStringLiteral(", ")));
    }
    return statements;
}

std::optional<bool> hasTable(QSqlDatabase &db, const QString &name, QSqlError *error)
{
    QSqlQuery q(db);
    q.prepare(QStringLiteral(
        "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ? COLLATE NOCASE"));
    q.addBindValue(name);
    if (!q.exec() || !q.next()) {
        if (error)
            *error = q.lastError();
        return std::nullopt;
    }
    return q.value(0).toInt() > 0;
}

QString tableDescription(QSqlDatabase &db, const QString &table)
{
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT Description FROM %1 WHERE TableName = ? COLLATE NOCASE")
                  .arg(QLatin1String(kDescriptionTable)));
    q.addBindValue(table);
    if (q.exec() && q.next())
        return q.value(0).toString();
    return {};
}

void CreateDatabase(QSqlDatabase &db, int version)
{
    Transaction transaction(db);
    if (!transaction.isActive())
        fail(db, kCreating, transaction.lastError());
    createDescriptionTable(db, kCreating);
    for (const TableDef &table : schemaTables()) {
        QSqlError error;
        const std::optional<bool> exists = hasTable(db, table.name, &error);
        if (!exists)
            fail(db, kCreating, error);
        if (*exists)
            continue;
        for (const QString &sql : createTableStatements(table, version))
            exec(db, sql, kCreating);
        addDescription(db, table, QStringLiteral("REPLACE"), kCreating);
    }
    installMessageIndex(db, kCreating);
    // A table that was there already gains the fields and indexes of our revisions; a new one has them.
    addRevisionFields(db, 0, kLatestRevision, kCreating);
    installEventsMachineIndex(db, kCreating);
    if (schemaRevision(db) < kLatestRevision)
        setRevision(db, kLatestRevision, kCreating);
    if (!transaction.commit())
        fail(db, kCreating, transaction.lastError());
}

void CheckAndUpgradeDatabase(QSqlDatabase &db)
{
    QSqlQuery control(db);
    if (!control.exec(QStringLiteral("SELECT * FROM control")))
        fail(db, QStringLiteral("cannot be read"), control.lastError());
    const int versionField = control.record().indexOf(QStringLiteral("LastDbVersion"));
    if (versionField >= 0) {
        if (control.next() && control.value(versionField).toLongLong() == kUnsupportedDbVersion)
            RaiseError(QStringLiteral("UNSUPPORTED DATABASE VERSION"));
        control.finish();
    } else {
        control.finish();
        upgradeVersionOne(db);
    }
    applyRevisions(db);
}

int schemaRevision(QSqlDatabase &db)
{
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("PRAGMA user_version")) || !q.next())
        fail(db, QStringLiteral("cannot be read"), q.lastError());
    return q.value(0).toInt();
}

void deleteAllEvents(QSqlDatabase &db)
{
    // Without the delete trigger the engine empties Events at once instead of row by row, and
    // 'delete-all' empties the index the same way: a million events take a moment, not minutes.
    const QString deleting = QStringLiteral("cannot delete the events");
    const QString fts = QLatin1String(kMessageIndexTable);
    exec(db, QStringLiteral("DROP TRIGGER IF EXISTS %1_ad").arg(fts), deleting);
    exec(db, QStringLiteral("DELETE FROM EventAlerts"), deleting);
    exec(db, QStringLiteral("DELETE FROM events"), deleting);
    exec(db, QStringLiteral("INSERT INTO %1(%1) VALUES ('delete-all')").arg(fts), deleting);
    exec(db, deleteTriggerSql(), deleting);
}

} // namespace quorvex::store
