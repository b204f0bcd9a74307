/*
 * Gives each instance (user interface or scan thread) its own connection, Table objects over the
 * store's tables, and direct SQL operations on computers, event logs, events, alert catalogs,
 * filters, alert rules and the SMTP password. applyRules attaches per-table behaviour to the
 * Tables by name: defaults for new rows, checks before a post, seeded rows after open, and removal
 * of dependent rows before a delete. Writes that span several statements go through
 * runInWriteTransaction, which raises on failure; event deletions run in batches of short
 * transactions. OpenDatabase must come before OpenTables. The password itself goes to a secret
 * store, and Options holds only a marker.
 */
#include "store/SessionDM.h"

#include "foundation/LogZul.h"
#include "store/Options.h"
#include "store/PasswordScramble.h"
#include "store/Transaction.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLocale>
#include <QScopeGuard>
#include <QSet>
#include <QSqlError>

namespace quorvex::store {

namespace {

// The AlertCatalog ID that TouchManualAlertCatalog keeps for manual retrieval, described as
// "Manual Event Retrieval".
constexpr int kManualCatalogId = 0;
// Events deleted per short write transaction (a few milliseconds of lock each, index included).
constexpr int kEventDeleteBatch = 2000;
// The Options field that holds the password marker; the beforePost rule on Options lets it hold
// only null or kPasswordInSecretStore.
const QString kPasswordField = QStringLiteral("EmailNewAlertsAuthPassword");

// Raises, naming the database file, when the transaction cannot begin or cannot commit. An
// exception thrown by work skips the commit, so nothing work wrote is committed here.
void runInWriteTransaction(QSqlDatabase &db, const std::function<void()> &work)
{
    Transaction transaction(db);
    if (!transaction.isActive())
        RaiseError(QStringLiteral("The database %1 cannot be written: %2.")
                       .arg(db.databaseName(), transaction.lastError().text()));
    // Every statement work runs on db is part of this one transaction, so the whole group commits
    // or none of it does.
    work();
    if (!transaction.commit())
        RaiseError(QStringLiteral("The database %1 cannot be written: %2.")
                       .arg(db.databaseName(), transaction.lastError().text()));
}

// A log name is opened as a name by the event log service and, on a network folder, as a file
// name: a path separator would reach another file, and a line break or other control character
// could only be a typing accident (or an attempt to deceive a reader of the list).
void requireLogName(const QString &name)
{
    // Each UTF-16 unit is checked. A typed tab (category Other_Control, code 9) is reported as
    // "U+0009": the code is written in hex, upper-cased and padded to four digits.
    for (const QChar c : name) {
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Other_Format ||
            category == QChar::Separator_Line || category == QChar::Separator_Paragraph)
            RaiseError(
                QStringLiteral("\"Log Name\" of EventLogs must not contain line breaks or other control "
                               "characters (U+%1 was typed): type the log's name on one line.")
                    .arg(QString::number(c.unicode(), 16).toUpper().rightJustified(4, u'0')));
    }
    // Runs after the control-character loop, so a name that breaks both rules gets the
    // control-character message.
    if (name.contains(u'/') || name.contains(u'\\'))
        RaiseError(
            QStringLiteral("\"Log Name\" of EventLogs must not contain \"/\" or \"\\\": \"%1\" is a path, "
                           "and a log is named by its name alone.")
                .arg(name));
}

} // namespace

// Each lookup list pairs the number stored in a field with the text the windows show. The lists
// are static, so the references that listLookup captures in applyRules stay valid for the whole
// run.
const QList<LookupItem> &optionFrequencyList()
{
    static const QList<LookupItem> list{{0, "seconds"}, {1, "minutes"}, {2, "hours"}};
    return list;
}

const QList<LookupItem> &messageSearchTypeList()
{
    static const QList<LookupItem> list{{0, "contains"}, {1, "begins with"}, {2, "ends with"}};
    return list;
}

const QList<LookupItem> &alertsAttachmentTypeList()
{
    static const QList<LookupItem> list{{0, "No Attachment"}, {1, "Text"}, {2, "PDF"}, {3, "Html"},
                                        {4, "RTF"},           {5, "Jpeg"}, {6, "XML"}, {7, "Excel"}};
    return list;
}

// Finds the item whose id equals id read as an int. The result is empty when id does not convert
// to an int or when no item has that id. For example, 2 in alertsAttachmentTypeList gives "PDF".
QString lookupText(const QList<LookupItem> &list, const QVariant &id)
{
    bool ok = false;
    const int value = id.toInt(&ok);
    for (const LookupItem &item : list)
        if (ok && item.id == value)
            return QString::fromLatin1(item.text);
    return {};
}

// Tables are created here and their rules attached, but nothing is opened: OpenDatabase opens the
// connection and OpenTables opens the tables.
TSessionDM::TSessionDM(Instance instance, const QString &databaseFile)
    : m_instance(instance)
    , m_connection(databaseFile)
{
    m_options = newTable(QStringLiteral("Options"));
    m_machines = newTable(QStringLiteral("Machines"));
    m_eventLogs = newTable(QStringLiteral("EventLogs"));
    m_criteria = newTable(QStringLiteral("EventAlertCriteria"));
    m_filters = newTable(QStringLiteral("Filters"));
    m_criteriaLogs = newTable(QStringLiteral("EventAlertCriteria2EventLogs"));
    m_events = newTable(QStringLiteral("Events"));
    m_readPositions = newTable(QStringLiteral("OldestRecord2Machines2EventLogs"));
}

TSessionDM::~TSessionDM() = default;

// Attaching the rules here means every Table has them before it is first opened or written.
std::unique_ptr<Table> TSessionDM::newTable(const QString &name)
{
    auto table = std::make_unique<Table>(m_connection.database(), name);
    applyRules(*table);
    return table;
}

// Rules are chosen by the table's exact name; Filters, EventAlertCriteria2EventLogs (apart from
// its lookup field) and OldestRecord2Machines2EventLogs get no write rules. The lambdas capture
// this and db, which refers to the connection owned by this object, so they are valid only while
// this TSessionDM lives.
void TSessionDM::applyRules(Table &table)
{
    QSqlDatabase &db = m_connection.database();
    const QString &name = table.name();
    if (name == QLatin1String("Options")) {
        table.onNewRow = [](Table &t) { initOptionsRow(t); };
        // The emptiness is checked again under the write lock: two instances opening a new
        // database at once add the rows once. An existing database does not take the lock at all.
        table.afterOpen = [&db](Table &t) {
            // This check, made outside any lock, is the fast path for a database that already has
            // its settings row.
            if (!t.isEmpty())
                return;
            runInWriteTransaction(db, [&t] {
                if (t.isEmpty()) {
                    // The appended row takes its defaults from onNewRow (initOptionsRow) before it
                    // is posted.
                    t.append();
                    t.post();
                }
            });
            // Moves to the first row whether or not a row was just added, so the settings row is
            // current.
            t.first();
        };
        // Display-only fields the windows show beside their keys.
        const auto listLookup = [](const QList<LookupItem> &list) {
            // Returns a null QVariant rather than an empty string when the key has no entry, so
            // the lookup field shows as empty.
            return [&list](const QVariant &id) {
                const QString text = lookupText(list, id);
                return text.isEmpty() ? QVariant() : QVariant(text);
            };
        };
        table.addLookupField(QStringLiteral("AutoUpdateUpdateFrequencyLookup"),
                             QStringLiteral("AutoUpdateUpdateFreqency"), listLookup(optionFrequencyList()));
        table.addLookupField(QStringLiteral("AutoUpdateFetchFrequencyLookup"),
                             QStringLiteral("AutoUpdateFetchFrequency"), listLookup(optionFrequencyList()));
        table.addLookupField(QStringLiteral("EmailNewAlertsAttachmentTypeLookup"),
                             QStringLiteral("EmailNewAlertsAttachmentType"),
                             listLookup(alertsAttachmentTypeList()));
        // Whatever writes the settings row, the password never reaches the database.
        table.beforePost = [](Table &t) {
            // A null value means no password is set. Any value other than the marker raises, so
            // only what SetEmailAuthPassword writes through writePasswordMarker can be posted.
            const QVariant password = t.value(kPasswordField);
            if (!password.isNull() && password.toString() != QLatin1String(kPasswordInSecretStore))
                RaiseError(
                    QStringLiteral("The SMTP password is kept in the secret store only; it is set with "
                                   "SetEmailAuthPassword, not written into Options."));
        };
    } else if (name == QLatin1String("EventAlertCriteria2EventLogs")) {
        table.addLookupField(
            QStringLiteral("lkfEventLogName"), QStringLiteral("EventLogID"), [&db](const QVariant &logId) {
                // The log name is read on each call, so a renamed log shows its new name and a
                // deleted log shows null.
                QSqlQuery q =
                    runStatement(db, QStringLiteral("SELECT LogName FROM EventLogs WHERE ID = ?"), {logId});
                return q.next() ? q.value(0) : QVariant();
            });
    } else if (name == QLatin1String("EventLogs")) {
        table.onNewRow = [](Table &t) {
            // A new log sorts after the existing ones: with 3 logs, the new row gets SortOrder 4.
            t.setValue(QStringLiteral("SortOrder"), t.rowCount() + 1);
            t.setValue(QStringLiteral("isActive"), true);
        };
        table.beforePost = [](Table &t) {
            // The name is checked only when the table reports LogName as set, so a post that
            // leaves the name unset does not run the check.
            if (t.isSet(QStringLiteral("LogName")))
                requireLogName(t.value(QStringLiteral("LogName")).toString());
        };
        // Seeds an empty EventLogs table with three inactive logs, IDs 1 to 3, in that sort order.
        // The emptiness is checked again under the write lock, as for Options.
        table.afterOpen = [&db](Table &t) {
            if (!t.isEmpty())
                return;
            runInWriteTransaction(db, [&t] {
                if (!t.isEmpty())
                    return;
                const char *names[] = {"Application", "Security", "System"};
                for (int i = 0; i < 3; ++i) {
                    t.append();
                    t.setValue(QStringLiteral("ID"), i + 1);
                    t.setValue(QStringLiteral("SortOrder"), i + 1);
                    t.setValue(QStringLiteral("isActive"), false);
                    t.setValue(QStringLiteral("LogName"), QString::fromLatin1(names[i]));
                    t.post();
                }
            });
            t.first();
        };
        table.clearDependants = [this](Table &t) {
            // Removes the log's events in short transactions of kEventDeleteBatch each;
            // beforeDelete below then removes whatever events remain, together with the rule
            // bindings.
            deleteEventsInBatches(QStringLiteral("EventLogID = ?"), {t.value(QStringLiteral("ID"))});
        };
        table.beforeDelete = [this](Table &t) {
            const QVariant logId = t.value(QStringLiteral("ID"));
            // Called before the rows go, so an event writer that exists forgets the owners it has
            // already checked; this log is about to disappear.
            ownersDeleted();
            deleteEvents(QStringLiteral("EventLogID = ?"), {logId});
            // Without this, rule bindings would keep pointing at a log that no longer exists.
            ExecSQL(QStringLiteral("DELETE FROM EventAlertCriteria2EventLogs WHERE EventLogID = ?"), {logId});
        };
    } else if (name == QLatin1String("Machines")) {
        table.onNewRow = [](Table &t) {
            // A new computer starts with Status 0 and AutoUpdate 0, and the time it was added.
            t.setValue(QStringLiteral("Status"), 0);
            t.setValue(QStringLiteral("AutoUpdate"), 0);
            t.setValue(QStringLiteral("LastUpdateDateTime"), storeNow());
        };
        // Every post, including an edit, stamps the current time on LastUpdateDateTime.
        table.beforePost = [](Table &t) { t.setValue(QStringLiteral("LastUpdateDateTime"), storeNow()); };
        table.clearDependants = [this](Table &t) {
            deleteEventsInBatches(QStringLiteral("MachineID = ?"), {t.value(QStringLiteral("ID"))});
        };
        // Deletes the computer's read positions, its events and their alert hits before the
        // computer row itself.
        table.beforeDelete = [this](Table &t) { deleteMachineDependants(t.value(QStringLiteral("ID"))); };
    } else if (name == QLatin1String("Events")) {
        // An event belongs to a computer and a log that exist, whoever appends or edits it.
        table.beforePost = [this](Table &t) {
            // A null ID passes this check; a non-null ID must name an existing row, or the post
            // raises.
            requireEventOwners(t.value(QStringLiteral("MachineID")), t.value(QStringLiteral("EventLogID")));
        };
    } else if (name == QLatin1String("EventAlertCriteria")) {
        table.onNewRow = [](Table &t) {
            // 0 is "contains" in messageSearchTypeList.
            t.setValue(QStringLiteral("MessageSearchType"), 0);
            t.setValue(QStringLiteral("LastUpdateDateTime"), storeNow());
        };
        table.beforePost = [](Table &t) { t.setValue(QStringLiteral("LastUpdateDateTime"), storeNow()); };
        table.beforeDelete = [this](Table &t) {
            // Without this, bindings would keep pointing at a rule that no longer exists.
            ExecSQL(QStringLiteral("DELETE FROM EventAlertCriteria2EventLogs WHERE EventAlertCriteriaID = ?"),
                    {t.value(QStringLiteral("ID"))});
        };
    }
}

// The hits go in the same statement group as their events, so no hit is left pointing nowhere.
// limit 0: every matching event. The number of events deleted.
int TSessionDM::deleteEvents(const QString &condition, const QVariantList &params, int limit)
{
    // With a limit, the lowest IDs are chosen first: limit 2000 picks the 2000 matching events
    // with the smallest IDs. The same params are bound to both statements, so condition must hold
    // every placeholder that params fills.
    const QString chosen = QStringLiteral("SELECT ID FROM Events WHERE ") + condition +
                           (limit > 0 ? QStringLiteral(" ORDER BY ID LIMIT %1").arg(limit) : QString());
    // The hits are deleted first because the subquery finds their events only while those events
    // still exist.
    ExecSQL(QStringLiteral("DELETE FROM EventAlerts WHERE EventRowID IN (") + chosen + QLatin1Char(')'),
            params);
    // The return value is the number of rows the Events delete affected. Without a limit, the
    // condition is applied to Events directly.
    return ExecSQL(limit > 0 ? QStringLiteral("DELETE FROM Events WHERE ID IN (") + chosen + QLatin1Char(')')
                             : QStringLiteral("DELETE FROM Events WHERE ") + condition,
                   params);
}

// Each batch is its own short transaction, so another instance waits for the lock a few
// milliseconds at most, not for the whole delete. A crash between batches leaves fewer events of
// a computer or log that still exists: whatever owns them (the computer or log row) goes last.
void TSessionDM::deleteEventsInBatches(const QString &condition, const QVariantList &params)
{
    // The loop stops at the first batch that is not full. 4500 events run as 2000, 2000, 500;
    // exactly 4000 run as 2000, 2000 and then an empty third transaction.
    int deleted = 0;
    do {
        runInWriteTransaction(m_connection.database(),
                              [&] { deleted = deleteEvents(condition, params, kEventDeleteBatch); });
    } while (deleted >= kEventDeleteBatch);
}

void TSessionDM::ownersDeleted()
{
    // Does not create an event writer; only an existing one is told to forget.
    if (m_eventWriter)
        m_eventWriter->forgetCheckedOwners();
}

void TSessionDM::requireEventOwners(const QVariant &machineId, const QVariant &eventLogId)
{
    // The table name comes only from the two literals below, never from caller input.
    const auto exists = [this](const char *table, const QVariant &id) {
        return id.isNull() ||
               QueryInteger(
                   QStringLiteral("SELECT EXISTS (SELECT 1 FROM %1 WHERE ID = ?)").arg(QLatin1String(table)),
                   {id}) != 0;
    };
    if (!exists("Machines", machineId))
        RaiseError(QStringLiteral("Table Events cannot store the event: there is no computer with ID %1.")
                       .arg(machineId.toString()));
    if (!exists("EventLogs", eventLogId))
        RaiseError(QStringLiteral("Table Events cannot store the event: there is no event log with ID %1.")
                       .arg(eventLogId.toString()));
}

void TSessionDM::deleteMachineDependants(const QVariant &machineId)
{
    ownersDeleted();
    // Runs in the caller's transaction. Unlike the batched deletion, the events go with a single
    // unlimited statement.
    ExecSQL(QStringLiteral("DELETE FROM OldestRecord2Machines2EventLogs WHERE MachineID = ?"), {machineId});
    deleteEvents(QStringLiteral("MachineID = ?"), {machineId});
}

void TSessionDM::OpenDatabase(const QString &dataExtension)
{
    m_dataExtension = dataExtension;
    // Tells the connection whether this is the user-interface instance; the parameters are stored
    // before the connection is opened.
    m_connection.open(m_instance == Instance::UserInterface);
}

void TSessionDM::OpenTables()
{
    // Opening Options and EventLogs can write seed rows through their afterOpen rules. Only the
    // scan thread also opens the bindings, events and read positions.
    m_options->open();
    m_machines->open();
    m_eventLogs->open();
    m_criteria->open();
    m_filters->open();
    if (m_instance == Instance::ScanThread) {
        m_criteriaLogs->open();
        m_events->open();
        m_readPositions->open();
    }
}

void TSessionDM::ReopenMachines()
{
    // Closing and opening again reads Machines afresh from the database.
    m_machines->close();
    m_machines->open();
}

int TSessionDM::ExecSQL(const QString &sql, const QVariantList &params)
{
    // Returns the number of rows the statement affected.
    return runStatement(m_connection.database(), sql, params).numRowsAffected();
}

qint64 TSessionDM::QueryInteger(const QString &sql, const QVariantList &params)
{
    QSqlQuery q = runStatement(m_connection.database(), sql, params);
    // Reads the first column of the first row as a 64-bit integer and gives 0 when there is no
    // row, so callers cannot tell a missing row from a stored 0.
    return q.next() ? q.value(0).toLongLong() : 0;
}

int TSessionDM::NextAlertCatalogID()
{
    int id = 0;
    // The read and the update share one write transaction, so two instances cannot both take the
    // same number.
    runInWriteTransaction(m_connection.database(), [&] {
        QSqlQuery q = runStatement(
            m_connection.database(),
            QStringLiteral("SELECT rowid, LastAlertCatalogID FROM Control ORDER BY rowid LIMIT 1"));
        if (q.next()) {
            const qint64 rowid = q.value(0).toLongLong();
            // The next ID is the stored last ID plus one: a stored 41 gives 42.
            id = q.value(1).toInt() + 1;
            // The read statement is finished before the update runs on the same connection.
            q.finish();
            ExecSQL(QStringLiteral("UPDATE Control SET LastAlertCatalogID = ? WHERE rowid = ?"), {id, rowid});
        } else {
            // A Control table with no row gets one here, and numbering starts at 1.
            id = 1;
            ExecSQL(QStringLiteral("INSERT INTO Control (LastAlertCatalogID) VALUES (?)"), {id});
        }
    });
    return id;
}

int TSessionDM::NewAlertCatalog(int kind)
{
    const int id = NextAlertCatalogID();
    const QDateTime now = QDateTime::currentDateTime();
    const QLocale locale = QLocale::system();
    // Kind 0 is labelled "Auto-Update" and any other kind "Auto-Fetch", followed by the date and
    // time in the system locale's formats.
    const QString description = (kind == 0 ? QStringLiteral("Auto-Update") : QStringLiteral("Auto-Fetch")) +
                                QStringLiteral(" on ") + locale.toString(now.date(), QLocale::ShortFormat) +
                                QLatin1Char(' ') + locale.toString(now.time(), QLocale::LongFormat);
    ExecSQL(QStringLiteral("INSERT INTO AlertCatalog (ID, Description, LastRunDateTime) VALUES (?, ?, ?)"),
            {id, description.left(144), storeNow()});
    return id;
}

void TSessionDM::TouchManualAlertCatalog()
{
    const QString now = storeNow();
    // When the row exists, updating its time is enough. Only when no row was affected is the row
    // inserted.
    if (ExecSQL(QStringLiteral("UPDATE AlertCatalog SET LastRunDateTime = ? WHERE ID = ?"),
                {now, kManualCatalogId}) > 0)
        return;
    ExecSQL(QStringLiteral("INSERT INTO AlertCatalog (ID, Description, LastRunDateTime) VALUES (?, ?, ?)"),
            {kManualCatalogId, QStringLiteral("Manual Event Retrieval"), now});
}

void TSessionDM::ClearAlertCatalogHits(int catalogId)
{
    // Only the hits are deleted; the catalog row stays.
    ExecSQL(QStringLiteral("DELETE FROM EventAlerts WHERE AlertCatalogID = ?"), {catalogId});
}

void TSessionDM::DeleteAlertCatalog(int catalogId)
{
    ExecSQL(QStringLiteral("DELETE FROM AlertCatalog WHERE ID = ?"), {catalogId});
}

// EXISTS instead of COUNT(*): the same answer without counting a million rows.
bool TSessionDM::CatalogHasAlerts(int catalogId)
{
    return QueryInteger(QStringLiteral("SELECT EXISTS (SELECT 1 FROM EventAlerts WHERE AlertCatalogID = ?)"),
                        {catalogId}) > 0;
}

EventWriter &TSessionDM::eventWriter()
{
    // The event writer is created on first use, on this object's connection, and is kept for later
    // calls.
    if (!m_eventWriter)
        m_eventWriter = std::make_unique<EventWriter>(m_connection.database());
    return *m_eventWriter;
}

bool TSessionDM::HasAlerts()
{
    return QueryInteger(QStringLiteral("SELECT EXISTS (SELECT 1 FROM EventAlerts)")) > 0;
}

bool TSessionDM::HasEvents()
{
    return QueryInteger(QStringLiteral("SELECT EXISTS (SELECT 1 FROM Events)")) > 0;
}

void TSessionDM::DeleteCurrentMachine()
{
    // remove runs the Machines rules, so the computer's events, hits and read positions go with
    // it.
    m_machines->remove();
}

bool TSessionDM::DeleteMachinesById(const QList<int> &ids)
{
    // The IDs up to the first missing one; their events in short batches, then every row with the
    // rest of its dependants in one transaction and one prepared statement each.
    QVariantList found;
    {
        // The statement is prepared once and run once per ID. finish between runs releases each
        // result before the next bind.
        QSqlQuery exists(m_connection.database());
        exists.prepare(QStringLiteral("SELECT 1 FROM Machines WHERE ID = ?"));
        for (int id : ids) {
            exists.bindValue(0, id);
            if (!exists.exec())
                RaiseError(QStringLiteral("The database %1 failed on \"%2\": %3.")
                               .arg(m_connection.database().databaseName(), exists.lastQuery(),
                                    exists.lastError().text()));
            const bool present = exists.next();
            exists.finish();
            // IDs after the first missing one are not deleted. For {4, 7, 9} with 7 missing, only
            // 4 goes and the result is false.
            if (!present)
                break;
            found << id;
        }
    }
    if (found.isEmpty())
        return ids.isEmpty();
    ownersDeleted();
    // The bulk of the events goes in batches outside the final transaction, so that transaction
    // holds the lock only briefly.
    for (const QVariant &id : std::as_const(found))
        deleteEventsInBatches(QStringLiteral("MachineID = ?"), {id});
    runInWriteTransaction(m_connection.database(), [&] {
        // Dependants come before their owners: read positions, hits, any events left, then the
        // computer rows.
        for (const QString &sql :
             {QStringLiteral("DELETE FROM OldestRecord2Machines2EventLogs WHERE MachineID = ?"),
              QStringLiteral(
                  "DELETE FROM EventAlerts WHERE EventRowID IN (SELECT ID FROM Events WHERE MachineID = ?)"),
              QStringLiteral("DELETE FROM Events WHERE MachineID = ?"),
              QStringLiteral("DELETE FROM Machines WHERE ID = ?")})
            execForEach(sql, found);
    });
    // When the row the open table was on no longer exists, it moves to the first row.
    if (m_machines->isOpen() &&
        !m_machines->locate(QStringLiteral("ID"), m_machines->value(QStringLiteral("ID"))))
        m_machines->first();
    return found.size() == ids.size();
}

// One statement prepared once and run with each value (bound after the fixed ones).
void TSessionDM::execForEach(const QString &sql, const QVariantList &values, const QVariantList &fixed)
{
    // The fixed values take positions 0 to n-1 and each value takes position n. In SetAutoUpdate,
    // AutoUpdate is position 0 and the ID is position 1.
    QSqlDatabase &db = m_connection.database();
    QSqlQuery q(db);
    bool ok = q.prepare(sql);
    // Stops at the first failed prepare or exec, so a raise can leave the earlier values applied
    // in the caller's transaction.
    for (int i = 0; ok && i < values.size(); ++i) {
        for (int f = 0; f < fixed.size(); ++f)
            q.bindValue(f, fixed.at(f));
        q.bindValue(int(fixed.size()), values.at(i));
        ok = q.exec();
    }
    if (!ok)
        RaiseError(QStringLiteral("The database %1 failed on \"%2\": %3.")
                       .arg(db.databaseName(), sql, q.lastError().databaseText()));
}

bool TSessionDM::deleteMatching(const QStringList &fields, const QVariantList &values)
{
    // Each remove runs the Machines rules. The loop ends when locate finds no more matching rows.
    while (m_machines->locate(fields, values, true))
        m_machines->remove();
    return true;
}

bool TSessionDM::DeleteProviderMachines(const QString &provider)
{
    return deleteMatching({QStringLiteral("ProviderName")}, {provider});
}

bool TSessionDM::DeleteDomainMachines(const QString &provider, const QString &domain)
{
    return deleteMatching({QStringLiteral("ProviderName"), QStringLiteral("DomainName")}, {provider, domain});
}

void TSessionDM::DeleteAllMachines()
{
    // The event writer is told before the rows go, as in every path that deletes owners.
    ownersDeleted();
    runInWriteTransaction(m_connection.database(), [this] {
        // Read positions, events with their hits and full-text entries, and then computers all go
        // in one transaction.
        ExecSQL(QStringLiteral("DELETE FROM OldestRecord2Machines2EventLogs"));
        deleteAllEvents(m_connection.database());
        ExecSQL(QStringLiteral("DELETE FROM Machines"));
    });
    if (m_machines->isOpen())
        m_machines->first();
}

// The alert hits of those events go with them: left behind, they would count as alerts that no
// alert view can show.
void TSessionDM::DeleteMachineLogEvents(int machineId, int eventLogId)
{
    deleteEventsInBatches(QStringLiteral("MachineID = ? AND EventLogID = ?"), {machineId, eventLogId});
}

int TSessionDM::GetAutoUpdateState(const QString &condition, const QVariantList &params)
{
    // With AutoUpdate 0 or 1 in every row, the sum of MIN and MAX is 0 when all are off, 1 when
    // they are mixed and 2 when all are on. No matching rows gives 0.
    return int(QueryInteger(QStringLiteral("SELECT IFNULL(MIN(AutoUpdate), 0) + IFNULL(MAX(AutoUpdate), 0) "
                                           "FROM Machines WHERE ") +
                                condition,
                            params));
}

int TSessionDM::GetProviderAutoUpdateState(const QString &provider)
{
    return GetAutoUpdateState(QStringLiteral("(ProviderName = ?)"), {provider});
}

int TSessionDM::GetDomainAutoUpdateState(const QString &provider, const QString &domain)
{
    return GetAutoUpdateState(QStringLiteral("(ProviderName = ?) AND (DomainName = ?)"), {provider, domain});
}

int TSessionDM::GetMachineAutoUpdateState(const QString &machineName)
{
    // The name is compared without regard to ASCII case, and the lowest ID wins. A stored 1 gives
    // 2, matching "all on" in GetAutoUpdateState; anything else, or no such computer, gives 0.
    return QueryInteger(
               QStringLiteral(
                   "SELECT AutoUpdate FROM Machines WHERE MachineName = ? COLLATE NOCASE ORDER BY ID "
                   "LIMIT 1"),
               {machineName}) == 1
               ? 2
               : 0;
}

void TSessionDM::SetAutoUpdate(int value, const QList<int> &machineIds)
{
    // One transaction: one commit (one disk flush) for the lot instead of one per computer.
    QVariantList ids;
    for (int id : machineIds)
        ids << id;
    runInWriteTransaction(m_connection.database(), [&] {
        execForEach(QStringLiteral("UPDATE Machines SET AutoUpdate = ? WHERE ID = ?"), ids, {value});
    });
}

int TSessionDM::ListDistinctEventValues(const QString &field, QStringList &target)
{
    // Only a field declared for Events is accepted, and its declared name, not the caller's text,
    // goes into the SQL: "sourcename" becomes SourceName.
    const FieldDef *f = findField(*findTable(u"Events"), field);
    if (!f)
        RaiseError(QStringLiteral("Events has no field %1.").arg(field));
    QSqlQuery q = runStatement(m_connection.database(),
                               QStringLiteral("SELECT DISTINCT %1 FROM Events ORDER BY %1").arg(f->name));
    int count = 0;
    while (q.next()) {
        // Values are appended to target, which is not cleared first. The return value counts only
        // the values added here.
        target << q.value(0).toString();
        ++count;
    }
    return count;
}

int TSessionDM::ListEventCategories(QStringList &target)
{
    return ListDistinctEventValues(QStringLiteral("EventCategory"), target);
}

int TSessionDM::ListComputerSources(QStringList &target)
{
    return ListDistinctEventValues(QStringLiteral("ComputerSource"), target);
}

int TSessionDM::ListSourceNames(QStringList &target)
{
    return ListDistinctEventValues(QStringLiteral("SourceName"), target);
}

int TSessionDM::ListUserSids(QStringList &target)
{
    return ListDistinctEventValues(QStringLiteral("UserSID"), target);
}

QList<TSessionDM::SavedFilter> TSessionDM::ListFilters()
{
    QList<SavedFilter> filters;
    QSqlQuery q = runStatement(m_connection.database(),
                               QStringLiteral("SELECT ID, Description, SQLText FROM Filters ORDER BY ID"));
    while (q.next())
        filters.append({q.value(0).toInt(), q.value(1).toString(), q.value(2).toString()});
    // SQLite's NOCASE folds ASCII only.
    std::stable_sort(filters.begin(), filters.end(), [](const SavedFilter &a, const SavedFilter &b) {
        return a.description.compare(b.description, Qt::CaseInsensitive) < 0;
    });
    return filters;
}

bool TSessionDM::FilterDescriptionExists(const QString &description)
{
    // Only the first kFilterDescriptionMax characters count, as AddFilter stores them, and Qt's
    // case folding covers more than ASCII. Every row is read and compared in the program.
    const QString stored = description.left(kFilterDescriptionMax).toCaseFolded();
    QSqlQuery q = runStatement(m_connection.database(), QStringLiteral("SELECT Description FROM Filters"));
    while (q.next())
        if (q.value(0).toString().toCaseFolded() == stored)
            return true;
    return false;
}

int TSessionDM::AddFilter(const QString &description, const QString &sqlText)
{
    Table &filters = *m_filters;
    if (!filters.isOpen())
        filters.open();
    filters.append();
    // If a setValue or the post raises, the guard cancels the appended row, so no half-made insert
    // stays in the table.
    auto cancel = qScopeGuard([&filters] { filters.cancel(); });
    filters.setValue(QStringLiteral("Description"), description.left(kFilterDescriptionMax));
    filters.setValue(QStringLiteral("SQLText"), sqlText);
    filters.setValue(QStringLiteral("DiagramProperties"), QString());
    filters.post();
    cancel.dismiss();
    // The ID is the one the row received when it was posted.
    return filters.value(QStringLiteral("ID")).toInt();
}

void TSessionDM::DeleteFilter(int id)
{
    ExecSQL(QStringLiteral("DELETE FROM Filters WHERE ID = ?"), {id});
}

void TSessionDM::ClearFilters()
{
    ExecSQL(QStringLiteral("DELETE FROM Filters"));
}

QStringList TSessionDM::UserTableNames()
{
    QStringList names;
    // ESCAPE makes "_" match only itself; without it "_" matches any character, so "\_%" would
    // leave out every table.
    QSqlQuery q = runStatement(m_connection.database(),
                               QStringLiteral("SELECT name FROM sqlite_schema WHERE type = 'table' AND "
                                              "name NOT LIKE 'sqlite\\_%' ESCAPE '\\' AND "
                                              "name NOT LIKE '\\_%' ESCAPE '\\'"));
    while (q.next()) {
        // The store's tables by the names the program gives them (SQLite keeps them lower-case).
        QString name = q.value(0).toString();
        for (const TableDef &table : schemaTables())
            if (table.name.compare(name, Qt::CaseInsensitive) == 0)
                name = table.name;
        names << name;
    }
    return names;
}

QString TSessionDM::emailPasswordSecretName() const
{
    const QFileInfo file(m_connection.databaseFile());
    // canonicalFilePath is empty when the file does not exist, and then the absolute path is used.
    // Paths that canonicalise to the same file share one secret.
    const QString path = file.canonicalFilePath();
    return QStringLiteral("SMTP password of ") + (path.isEmpty() ? file.absoluteFilePath() : path);
}

void TSessionDM::setSecretStore(std::unique_ptr<platform::SecretStore> store)
{
    m_secretStore = std::move(store);
}

platform::SecretStore &TSessionDM::secretStore()
{
    // The secret store is opened on first use unless setSecretStore supplied one before.
    if (!m_secretStore)
        m_secretStore = platform::openSecretStore();
    return *m_secretStore;
}

void TSessionDM::writePasswordMarker(const QVariant &marker)
{
    Table &options = *m_options;
    // During an insert or edit, the marker is set in the buffer and is posted together with the
    // user's changes.
    if (options.state() == Table::State::Insert || options.state() == Table::State::Edit) {
        options.setValue(kPasswordField, marker);
        return;
    }
    if (options.isOpen() && options.hasRow()) {
        // An open table with a row is edited and posted, and its beforePost rule accepts the
        // marker or null.
        options.edit();
        options.setValue(kPasswordField, marker);
        options.post();
        return;
    }
    // Otherwise every Options row is updated directly.
    ExecSQL(QStringLiteral("UPDATE Options SET EmailNewAlertsAuthPassword = ?"), {marker});
}

bool TSessionDM::SetEmailAuthPassword(const QString &typed)
{
    platform::SecretStore &store = secretStore();
    const QString name = emailPasswordSecretName();
    if (typed.isEmpty()) {
        // A name the store does not hold counts as removed, so clearing a password that was never
        // set succeeds.
        const platform::WinError error = store.remove(name);
        if (error != platform::ERROR_SUCCESS && error != platform::ERROR_NOT_FOUND) {
            platform::setLastError(error, QStringLiteral("The %1 cannot be removed from the %2: %3.")
                                              .arg(name, store.backendName(), platform::lastErrorDetail()));
            return false;
        }
        writePasswordMarker(QVariant());
        return true;
    }
    // Each intermediate buffer is wiped as soon as the next form has been made: UTF-8, then
    // scrambled, then base64.
    QByteArray bytes = typed.toUtf8();
    QByteArray scrambled = ScramblePassword(bytes, scramblePasswordKey());
    wipeBytes(bytes);
    QByteArray encoded = scrambled.toBase64();
    wipeBytes(scrambled);
    const platform::WinError error = store.store(name, QString::fromLatin1(encoded));
    wipeBytes(encoded);
    if (error != platform::ERROR_SUCCESS) {
        platform::setLastError(error, QStringLiteral("The %1 cannot be kept in the %2: %3.")
                                          .arg(name, store.backendName(), platform::lastErrorDetail()));
        return false;
    }
    // The marker is written only after the store succeeds, so Options claims a password only when
    // one is kept.
    writePasswordMarker(QString::fromLatin1(kPasswordInSecretStore));
    return true;
}

bool TSessionDM::EmailAuthPassword(QByteArray &scrambled)
{
    // The output is wiped first, so every path, failures included, returns without the previous
    // contents.
    wipeBytes(scrambled);
    if (QueryInteger(
            QStringLiteral("SELECT COUNT(*) FROM Options WHERE EmailNewAlertsAuthPassword IS NOT NULL")) == 0)
        return true;
    QString encoded;
    platform::SecretStore &store = secretStore();
    const QString name = emailPasswordSecretName();
    const platform::WinError error = store.lookup(name, encoded);
    if (error != platform::ERROR_SUCCESS) {
        platform::setLastError(error, QStringLiteral("The %1 cannot be read from the %2 (%3); set it again.")
                                          .arg(name, store.backendName(), platform::lastErrorDetail()));
        return false;
    }
    QByteArray latin = encoded.toLatin1();
    // The bytes are still scrambled; only the base64 layer is removed here.
    scrambled = QByteArray::fromBase64(latin);
    wipeBytes(latin);
    return true;
}

QSqlQuery TSessionDM::QueryMachines(const QString &provider, const QString &domain)
{
    // The returned query is positioned before its first row, and the caller steps through it.
    return runStatement(
        m_connection.database(),
        QStringLiteral("SELECT DISTINCT ID, MachineName, Status, LastScanResult FROM Machines WHERE "
                       "(ProviderName = ?) AND (DomainName = ?) ORDER BY MachineName"),
        {provider, domain});
}

QSqlQuery TSessionDM::QueryDomains(const QString &provider)
{
    return runStatement(m_connection.database(),
                        QStringLiteral("SELECT DISTINCT DomainName FROM Machines WHERE (ProviderName = ?) "
                                       "ORDER BY DomainName"),
                        {provider});
}

QSqlQuery TSessionDM::QueryProviders()
{
    return runStatement(m_connection.database(),
                        QStringLiteral("SELECT DISTINCT ProviderName FROM Machines ORDER BY ProviderName"));
}

qint64 TSessionDM::CountEvents()
{
    return QueryInteger(QStringLiteral("SELECT count(ID) FROM Events"));
}

qint64 TSessionDM::CountProviderEvents(const QString &provider)
{
    // The event count is joined through Machines, so events whose computer row is missing are not
    // counted.
    return QueryInteger(
        QStringLiteral("SELECT count(Events.ID) FROM Events, Machines WHERE Events.MachineID = "
                       "Machines.ID AND Machines.ProviderName = ?"),
        {provider});
}

qint64 TSessionDM::CountDomainEvents(const QString &domain)
{
    return QueryInteger(
        QStringLiteral("SELECT count(Events.ID) FROM Events, Machines WHERE Events.MachineID = "
                       "Machines.ID AND Machines.DomainName = ?"),
        {domain});
}

qint64 TSessionDM::CountMachineEvents(int machineId)
{
    return QueryInteger(QStringLiteral("SELECT count(ID) FROM Events WHERE MachineID = ?"), {machineId});
}

QList<int> TSessionDM::ListMachineIDs()
{
    QList<int> ids;
    QSqlQuery q =
        runStatement(m_connection.database(), QStringLiteral("SELECT ID FROM Machines ORDER BY rowid"));
    while (q.next())
        ids << q.value(0).toInt();
    return ids;
}

void TSessionDM::RemoveRedMark(const QList<int> &machineIds)
{
    QVariantList ids;
    for (int id : machineIds)
        ids << id;
    runInWriteTransaction(m_connection.database(), [&] {
        // storeNow is read once, so every computer gets the same time; the time goes in position 0
        // and each ID in position 1.
        execForEach(QStringLiteral("UPDATE Machines SET Status = 1, LastUpdateDateTime = ? WHERE ID = ?"),
                    ids, {storeNow()});
    });
}

int TSessionDM::AddMachines(const QString &provider, const QString &domain, const QList<NewMachine> &machines)
{
    // Names folded beyond ASCII: the engine's own comparison folds A-Z only.
    QSet<QString> stored;
    // Names are compared across every computer, whatever its provider or domain.
    for (QSqlQuery q =
             runStatement(m_connection.database(), QStringLiteral("SELECT MachineName FROM Machines"));
         q.next();)
        stored.insert(q.value(0).toString().toCaseFolded());
    Table &table = *m_machines;
    // A failed row leaves no edit behind; the rows before it are rolled back with it.
    auto cleanUp = qScopeGuard([&table] {
        table.cancel();
        table.first();
    });
    int added = 0;
    runInWriteTransaction(m_connection.database(), [&] {
        for (const NewMachine &machine : machines) {
            const QString folded = machine.name.toCaseFolded();
            // A name that is already stored is skipped. Because each added name joins stored,
            // repeats within the list are skipped too: with "pc1" stored, {"PC1", "pc2", "PC2"}
            // adds only pc2 and returns 1.
            if (stored.contains(folded))
                continue;
            table.append();
            table.setValue(QStringLiteral("Status"), 0);
            table.setValue(QStringLiteral("ProviderName"), provider);
            table.setValue(QStringLiteral("DomainName"), domain);
            table.setValue(QStringLiteral("MachineName"), machine.name);
            table.setValue(QStringLiteral("Description"),
                           machine.description.isEmpty() ? QVariant() : QVariant(machine.description));
            table.post();
            stored.insert(folded);
            ++added;
        }
    });
    cleanUp.dismiss();
    // The return value counts only the rows added.
    return added;
}

QSqlQuery TSessionDM::QueryEventLogs()
{
    return runStatement(
        m_connection.database(),
        QStringLiteral("SELECT ID, SortOrder, LogName, isActive FROM EventLogs ORDER BY SortOrder"));
}

bool TSessionDM::AnyEventLogActive()
{
    return QueryInteger(QStringLiteral("SELECT EXISTS (SELECT 1 FROM EventLogs WHERE isActive = 1)")) > 0;
}

bool TSessionDM::EventLogNameExists(const QString &name, const QVariant &exceptId)
{
    // "ID IS NOT ?" with a null exceptId is true for every row, so a new log is checked against
    // all logs. LogName is compared without regard to ASCII case.
    return QueryInteger(
               QStringLiteral("SELECT EXISTS (SELECT 1 FROM EventLogs WHERE LogName = ? COLLATE NOCASE "
                              "AND ID IS NOT ?)"),
               {name, exceptId}) > 0;
}

bool TSessionDM::MoveEventLog(int eventLogId, int targetSortOrder)
{
    bool moved = false;
    // The read and both updates share one transaction, so the sort orders cannot change in
    // between.
    runInWriteTransaction(m_connection.database(), [&] {
        QSqlQuery own =
            runStatement(m_connection.database(),
                         QStringLiteral("SELECT SortOrder FROM EventLogs WHERE ID = ?"), {eventLogId});
        if (!own.next())
            return;
        const QVariant sortOrder = own.value(0);
        // The read is finished before the updates run on the same connection.
        own.finish();
        // The two logs swap sort orders. When log 5 at 2 moves to 1, the log at 1 takes 2 and log
        // 5 takes 1. When no other log has the target, nothing changes and the result is false.
        if (ExecSQL(QStringLiteral("UPDATE EventLogs SET SortOrder = ? WHERE SortOrder = ? AND ID <> ?"),
                    {sortOrder, targetSortOrder, eventLogId}) == 0)
            return;
        ExecSQL(QStringLiteral("UPDATE EventLogs SET SortOrder = ? WHERE ID = ?"),
                {targetSortOrder, eventLogId});
        moved = true;
    });
    return moved;
}

QSqlQuery TSessionDM::QueryAlertRules()
{
    return runStatement(m_connection.database(),
                        QStringLiteral("SELECT ID, AlertName FROM EventAlertCriteria ORDER BY ID"));
}

QSqlQuery TSessionDM::QueryAlertRuleLogs(const QVariant &ruleId)
{
    // The rule ID is in the ON clause, not in WHERE, so every log is listed; EventAlertCriteriaID
    // is null for the logs the rule is not bound to.
    return runStatement(
        m_connection.database(),
        QStringLiteral("SELECT EventLogs.ID AS EventLogsID, "
                       "EventAlertCriteria2EventLogs.EventAlertCriteriaID, EventLogs.SortOrder, "
                       "EventLogs.LogName FROM EventLogs LEFT OUTER JOIN "
                       "EventAlertCriteria2EventLogs ON EventAlertCriteria2EventLogs.EventLogID = "
                       "EventLogs.ID AND EventAlertCriteria2EventLogs.EventAlertCriteriaID = ? "
                       "ORDER BY EventLogs.SortOrder"),
        {ruleId});
}

namespace {

// Puts a rule whose post was rolled back into the state it was in before, with the values it had.
// Best effort: when even that fails, the row stays as the failed post left it.
void restoreRuleEdit(Table &rules, Table::State state, const QVariantMap &values)
{
    // Errors are caught and logged rather than raised, because this runs from a scope guard while
    // an exception is already propagating, and a second exception there would end the program.
    try {
        if (state == Table::State::Insert) {
            // A rolled-back insert is begun again as a new row, refilled with the values it had.
            rules.append();
        } else {
            rules.cancel();
            // If the rule is no longer found by its ID, nothing is restored.
            if (!rules.locate(QStringLiteral("ID"), values.value(QStringLiteral("ID"))))
                return;
            rules.edit();
        }
        // Only what differs from the row as it now is: the buffer holds what the user changed.
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            if (it.key() != QLatin1String("ID") && rules.value(it.key()) != it.value())
                rules.setValue(it.key(), it.value());
    } catch (const std::exception &error) {
        LogError(QStringLiteral("The alert rule being edited could not be restored: %1")
                     .arg(QString::fromLocal8Bit(error.what())));
    }
}

} // namespace

void TSessionDM::PostAlertRule(const QList<AlertRuleLog> &changedLogs)
{
    Table &rules = *m_criteria;
    const Table::State state = rules.state();
    // The state and every field value are taken before the post, which changes both.
    QVariantMap values;
    for (const FieldDef &field : rules.definition().fields)
        values.insert(field.name, rules.value(field.name));
    bool posted = false;
    // Runs after the transaction has been rolled back, so that it reads the row as it was.
    auto restore = qScopeGuard([&] {
        // The row is restored only when the post itself went through and a later statement then
        // failed.
        if (posted)
            restoreRuleEdit(rules, state, values);
    });
    runInWriteTransaction(m_connection.database(), [&] {
        rules.post(); // a new rule receives its ID
        posted = true;
        const QVariant ruleId = rules.value(QStringLiteral("ID"));
        for (const AlertRuleLog &log : changedLogs) {
            // Only the logs whose binding changed are listed. A bound log is inserted and an
            // unbound one deleted, both under the rule's ID, which exists only once the post has
            // run.
            if (log.bound)
                ExecSQL(QStringLiteral(
                            "INSERT INTO EventAlertCriteria2EventLogs (EventLogID, EventAlertCriteriaID) "
                            "VALUES (?, ?)"),
                        {log.eventLogId, ruleId});
            else
                ExecSQL(QStringLiteral("DELETE FROM EventAlertCriteria2EventLogs WHERE EventLogID = ? AND "
                                       "EventAlertCriteriaID = ?"),
                        {log.eventLogId, ruleId});
        }
    });
    // On success the edit is left as posted, with nothing to restore.
    restore.dismiss();
}

} // namespace quorvex::store
