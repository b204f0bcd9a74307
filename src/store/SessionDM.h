// The session data module: one instance per thread that works with the event store. It owns its
// own database connection (a unique name), the table objects the rest of the program works with,
// and the rules that hold whenever rows are created, changed or deleted: values of new rows, time
// stamps, the settings row and the three standard event logs of a new database, and the deletes
// of dependants (a computer's events, their alert hits and read positions; a log's events, hits
// and rule links; a rule's log links), and no event under a computer or log that does not exist.
// It also numbers the alert catalogs and runs the maintenance statements. Every value that
// reaches SQL is bound as a parameter.
//
// The user-interface instance is created at start and opens the settings, computers, logs, rules
// and filters; a scan thread's instance opens those and the rule-to-log links, the events and the
// read positions as well. Only the user-interface instance creates or upgrades the database.
//
// Errors of the engine (a lock not granted within the busy time-out, a key violation, a missing
// table) raise EErrorMessageException naming the database file and the reason.
//
// Ownership and thread safety: an instance is created, used and destroyed on one thread; several
// instances (the user interface and scan threads) work on the same database at once through their
// own connections, SQLite's locking with the busy time-out serialising their writes.
#pragma once

#include "platform/SecretStore.h"
#include "store/DatabaseConnection.h"
#include "store/EventWriter.h"
#include "store/Table.h"

#include <QList>
#include <QStringList>
#include <QVariantList>
#include <memory>

namespace quorvex::store {

// An entry of a constant lookup list (units of timer intervals, message search types, attachment
// formats of alert mail).
struct LookupItem
{
    int id;
    const char *text;
};
const QList<LookupItem> &optionFrequencyList();      // 0 seconds, 1 minutes, 2 hours
const QList<LookupItem> &messageSearchTypeList();    // 0 contains, 1 begins with, 2 ends with
const QList<LookupItem> &alertsAttachmentTypeList(); // 0 No Attachment … 7 Excel
// The text of an ID in a list; empty when unknown.
QString lookupText(const QList<LookupItem> &list, const QVariant &id);

// Sender of alert mail in a new settings row, until the user types one.
inline constexpr char kPlaceholderSender[] = "quorvex@example.com";
// What Options.EmailNewAlertsAuthPassword holds while a password is set: the password itself is
// only in the secret store.
inline constexpr char kPasswordInSecretStore[] = "(kept in the secret store)";

class TSessionDM
{
public:
    enum class Instance {
        UserInterface,
        ScanThread
    };

    explicit TSessionDM(Instance instance, const QString &databaseFile = databaseFilePath());
    ~TSessionDM();
    TSessionDM(const TSessionDM &) = delete;
    TSessionDM &operator=(const TSessionDM &) = delete;

    Instance instance() const { return m_instance; }
    DatabaseConnection &connection() { return m_connection; }
    QSqlDatabase &database() { return m_connection.database(); }

    // Remembers the data extension and connects; the user-interface instance prepares (creates
    // or upgrades) the database first.
    void OpenDatabase(const QString &dataExtension = {});
    const QString &dataExtension() const { return m_dataExtension; }
    // Opens the instance's set of tables; the after-open rules add the settings row and the three
    // standard logs to an empty database (in one write transaction, so two instances opening at
    // once add them once).
    void OpenTables();
    // Sees the computers another connection stored.
    void ReopenMachines();

    // Runs a statement that returns no rows with the values bound in order; rows affected.
    int ExecSQL(const QString &sql, const QVariantList &params = {});
    // The first field of the first row as an integer (0 without a row or for null).
    qint64 QueryInteger(const QString &sql, const QVariantList &params = {});

    // A new table object over one of the store's tables with the same row rules and lookup fields
    // as the session's own (a window's model); closed. It works on this session's connection and
    // must not outlive the session.
    std::unique_ptr<Table> newTable(const QString &name);

    // Tables; the user-interface set, then the three of scan threads only.
    Table &tbOptions() { return *m_options; }
    Table &tbMachines() { return *m_machines; }
    Table &tbEventLogs() { return *m_eventLogs; }
    Table &tbEventAlertCriteria() { return *m_criteria; }
    Table &tbFilters() { return *m_filters; }
    Table &tbEventAlertCriteria2EventLogs() { return *m_criteriaLogs; }
    Table &tbEvents() { return *m_events; }
    Table &tbOldestRecord2Machines2EventLogs() { return *m_readPositions; }

    // The fast insert path of Events rows and alert hits, prepared on first use; raises when the
    // database is not open.
    EventWriter &eventWriter();

    // Alert catalog. Kind 0: automatic update, 1: automatic fetch. The manual catalog has ID 0.
    int NextAlertCatalogID();
    int NewAlertCatalog(int kind);
    void TouchManualAlertCatalog();
    void ClearAlertCatalogHits(int catalogId);
    void DeleteAlertCatalog(int catalogId);
    bool CatalogHasAlerts(int catalogId);
    bool HasAlerts();
    bool HasEvents();

    // Computers, each with its read positions, events and their alert hits. Events go in short
    // transactions of a few thousand each (other instances keep writing meanwhile), the computer
    // row last; DeleteAllMachines clears everything in one quick transaction.
    void DeleteCurrentMachine();
    // Stops at the first ID that is not found (false); the ones before it are deleted.
    bool DeleteMachinesById(const QList<int> &ids);
    bool DeleteProviderMachines(const QString &provider);
    bool DeleteDomainMachines(const QString &provider, const QString &domain);
    void DeleteAllMachines();
    void DeleteMachineLogEvents(int machineId, int eventLogId);

    // Include state for automatic updates: 0 none, 1 some, 2 all included. condition is an SQL
    // condition over Machines whose values are bound from params.
    int GetAutoUpdateState(const QString &condition, const QVariantList &params = {});
    int GetProviderAutoUpdateState(const QString &provider);
    int GetDomainAutoUpdateState(const QString &provider, const QString &domain);
    int GetMachineAutoUpdateState(const QString &machineName);
    void SetAutoUpdate(int value, const QList<int> &machineIds);

    // The distinct values of a field of Events in its order, appended to target as text; the
    // number of values. A name that is not a field of Events raises.
    int ListDistinctEventValues(const QString &field, QStringList &target);
    int ListEventCategories(QStringList &target);
    int ListComputerSources(QStringList &target);
    int ListSourceNames(QStringList &target);
    int ListUserSids(QStringList &target);

    // The SMTP password of alert mail. The typed text is scrambled (ScramblePassword with
    // scramblePasswordKey()) and the result kept in the secret store under emailPasswordSecretName();
    // Options.EmailNewAlertsAuthPassword holds only kPasswordInSecretStore, or null when no
    // password is set, and a post of Options that puts anything else there raises. The secret
    // store may block (a keyring that asks the user to unlock it): call these off the GUI thread.
    //
    // Sets the password; an empty text clears it (the secret is removed). The field is written
    // through tbOptions: posted at once when browsing, left in the buffer of an edit in progress.
    // False (the store's code in the last error, the field unchanged) when the store failed.
    bool SetEmailAuthPassword(const QString &typed);
    // The scrambled password as stored, for the mail sender to unscramble with the same key; empty
    // (and true) when none is set. False (last error set) when the secret is missing or unreadable.
    bool EmailAuthPassword(QByteArray &scrambled);
    // The name of this database's password in the secret store (it names the database file).
    QString emailPasswordSecretName() const;
    // The store used for the password; by default platform::openSecretStore(), opened at first use.
    void setSecretStore(std::unique_ptr<platform::SecretStore> store);

    // The computer tree: rows (ID, MachineName, Status, LastScanResult) of a provider's domain; the
    // domains of a provider; the providers.
    QSqlQuery QueryMachines(const QString &provider, const QString &domain);
    QSqlQuery QueryDomains(const QString &provider);
    QSqlQuery QueryProviders();

    // What the windows read and write. Each operation that writes more than one row is one
    // transaction: all of it or nothing.
    //
    // Events of the tree's nodes: all, a provider's, a domain's (under every provider of that
    // name), a computer's.
    qint64 CountEvents();
    qint64 CountProviderEvents(const QString &provider);
    qint64 CountDomainEvents(const QString &domain);
    qint64 CountMachineEvents(int machineId);
    // The IDs of every computer, in row order.
    QList<int> ListMachineIDs();
    // Takes the red mark off the computers (Status 1).
    void RemoveRedMark(const QList<int> &machineIds);
    // Computers typed or imported by the user, added under one provider and domain (Status 0);
    // names stored already under any provider or domain (letter case ignored, beyond ASCII too)
    // and repeated names are skipped. The number added.
    struct NewMachine
    {
        QString name;
        QString description;
    };
    int AddMachines(const QString &provider, const QString &domain, const QList<NewMachine> &machines);

    // Event logs: rows (ID, SortOrder, LogName, isActive) by sort order; whether any is active;
    // whether a row other than exceptId has the name (letter case ignored).
    QSqlQuery QueryEventLogs();
    bool AnyEventLogActive();
    bool EventLogNameExists(const QString &name, const QVariant &exceptId = {});
    // The log takes the sort order targetSortOrder and the log that had it takes the log's own;
    // false (nothing written) when no log has targetSortOrder.
    bool MoveEventLog(int eventLogId, int targetSortOrder);

    // Alert rules: rows (ID, AlertName) by ID; the event logs by sort order with their binding to
    // the rule: rows (EventLogsID, EventAlertCriteriaID or null, SortOrder, LogName) (a null rule:
    // a new rule, bound to none).
    QSqlQuery QueryAlertRules();
    QSqlQuery QueryAlertRuleLogs(const QVariant &ruleId);
    // Posts the current row of tbEventAlertCriteria (being edited or inserted) and binds it to or
    // unbinds it from the logs named, together. When anything fails nothing is written and the row
    // is back in its edit or insert state with the values it had, so the user can try again.
    struct AlertRuleLog
    {
        int eventLogId;
        bool bound;
    };
    void PostAlertRule(const QList<AlertRuleLog> &changedLogs);

    // Saved filters (Filters): all of them by description (letter case ignored), the SQL of one
    // (empty when it is gone), whether a description is taken (letter case ignored, beyond ASCII
    // too, as it would be stored), and a new filter: the description cut to kFilterDescriptionMax
    // characters, the diagram empty; an empty or blank description or SQL raises. The new ID.
    static constexpr int kFilterDescriptionMax = 120;
    struct SavedFilter
    {
        int id = 0;
        QString description;
        QString sqlText;
    };
    QList<SavedFilter> ListFilters();
    bool FilterDescriptionExists(const QString &description);
    int AddFilter(const QString &description, const QString &sqlText);
    void DeleteFilter(int id);
    void ClearFilters();
    // The tables of the database in SQLite's order, the store's by their own spelling ("Events");
    // SQLite's and the store's internal tables (their names begin with "_") left out.
    QStringList UserTableNames();

private:
    void applyRules(Table &table);
    void deleteMachineDependants(const QVariant &machineId);
    // The event writer looks computers and logs up again after this connection deleted some.
    void ownersDeleted();
    void requireEventOwners(const QVariant &machineId, const QVariant &eventLogId);
    int deleteEvents(const QString &condition, const QVariantList &params, int limit = 0);
    void deleteEventsInBatches(const QString &condition, const QVariantList &params);
    void execForEach(const QString &sql, const QVariantList &values, const QVariantList &fixed = {});
    bool deleteMatching(const QStringList &fields, const QVariantList &values);
    platform::SecretStore &secretStore();
    void writePasswordMarker(const QVariant &marker);

    Instance m_instance;
    DatabaseConnection m_connection;
    QString m_dataExtension;
    std::unique_ptr<Table> m_options;
    std::unique_ptr<Table> m_machines;
    std::unique_ptr<Table> m_eventLogs;
    std::unique_ptr<Table> m_criteria;
    std::unique_ptr<Table> m_filters;
    std::unique_ptr<Table> m_criteriaLogs;
    std::unique_ptr<Table> m_events;
    std::unique_ptr<Table> m_readPositions;
    std::unique_ptr<platform::SecretStore> m_secretStore;
    std::unique_ptr<EventWriter> m_eventWriter; // last: gone before the connection closes
};

} // namespace quorvex::store
