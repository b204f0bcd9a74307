// "logs", "machines", "events", "alerts": what the database holds, and the event logs a scan reads.
//
//   logs list | enable NAME... | disable NAME... | add NAME | delete NAME
//   machines list [--provider P] [--domain D]
//   events query SQL [--format table|csv|json]
//   alerts list [--catalog ID]
//
// Each takes --database FILE (default: the program's own). Changes go through the session with
// its rules (a deleted log takes its events, hits and rule links with it). A query runs on the
// store's query connection (store::QueryConnection): read-only, and a statement that would change
// the database, attach another file or change a setting is refused before it runs.
#include "CliApplication.h"

#include "foundation/Exception.h"
#include "store/DatabaseConnection.h"
#include "store/QueryConnection.h"
#include "store/SessionDM.h"
#include "store/Table.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <memory>
#include <vector>

namespace quorvex::cli {

namespace {

using store::TSessionDM;

int usageError(const QString &program, const QString &command, const QString &message)
{
    err() << program << ' ' << command << ": " << message << " Run '" << program << ' ' << command
          << " --help' for the usage.\n";
    err().flush();
    return kExitUsage;
}

int failure(const QString &program, const QString &command, const QString &message)
{
    err() << program << ' ' << command << ": " << message << '\n';
    err().flush();
    return kExitError;
}

bool wantsHelp(const QStringList &args)
{
    return args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"));
}

// Takes "--name VALUE" / "--name=VALUE" out of args; false when the value is missing.
bool takeOption(QStringList &args, const QString &name, QString &value, bool &given)
{
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == name) {
            if (i + 1 >= args.size())
                return false;
            value = args[i + 1];
            args.remove(i, 2);
            given = true;
            return true;
        }
        if (args[i].startsWith(name + u'=')) {
            value = args[i].mid(name.size() + 1);
            args.remove(i);
            given = true;
            return true;
        }
    }
    return true;
}

// The first option left in args, empty when none.
QString leftoverOption(const QStringList &args)
{
    for (const QString &a : args)
        if (a.startsWith(u'-') && a.size() > 1)
            return a;
    return {};
}

const char kDatabaseHelp[] =
    "  --database FILE  The database (default Data/Quorvex.db in the program folder or $QUORVEX_HOME).\n";

// A session of the user-interface kind over the database, as the program opens it.
std::unique_ptr<TSessionDM> openSession(const QString &file)
{
    auto session = std::make_unique<TSessionDM>(TSessionDM::Instance::UserInterface,
                                                file.isEmpty() ? store::databaseFilePath() : file);
    session->OpenDatabase();
    session->OpenTables();
    return session;
}

// Rows printed as aligned columns; the widths come from the first rows, so a result of millions
// of rows streams instead of being held.
class TablePrinter
{
public:
    explicit TablePrinter(QStringList header)
        : m_header(std::move(header))
    {}
    ~TablePrinter() { flush(); }
    TablePrinter(const TablePrinter &) = delete;
    TablePrinter &operator=(const TablePrinter &) = delete;

    void add(QStringList row)
    {
        for (QString &v : row)
            v.replace(u'\n', u' ').remove(u'\r');
        if (m_widths.empty()) {
            m_pending.push_back(std::move(row));
            if (m_pending.size() >= kSample)
                flush();
            return;
        }
        print(row);
    }

    void flush()
    {
        if (m_widths.empty()) {
            m_widths.assign(size_t(m_header.size()), 0);
            for (qsizetype i = 0; i < m_header.size(); ++i)
                m_widths[size_t(i)] = int(m_header[i].size());
            for (const QStringList &r : m_pending)
                for (qsizetype i = 0; i < r.size() && i < m_header.size(); ++i)
                    m_widths[size_t(i)] =
                        qMax(m_widths[size_t(i)], int(qMin<qsizetype>(r[i].size(), kMaxWidth)));
            print(m_header);
            QStringList rule;
            for (int w : m_widths)
                rule << QString(w, u'-');
            print(rule);
            for (const QStringList &r : m_pending)
                print(r);
            m_pending.clear();
        }
        out().flush();
    }

private:
    static constexpr size_t kSample = 500;
    static constexpr qsizetype kMaxWidth = 60;

    void print(const QStringList &row)
    {
        for (qsizetype i = 0; i < row.size(); ++i) {
            if (i > 0)
                out() << "  ";
            if (i + 1 < row.size())
                out() << row[i].leftJustified(m_widths[size_t(i)]);
            else
                out() << row[i];
        }
        out() << '\n';
    }

    QStringList m_header;
    std::vector<int> m_widths;
    std::vector<QStringList> m_pending;
};

// ---------------------------------------------------------------------------------------------
// logs

void printLogsHelp(QTextStream &s, const QString &program)
{
    s << "Usage: " << program << " logs <command> [NAME...] [--database FILE]\n"
      << "\n"
      << "The event logs a scan reads of each computer: only the active ones are read.\n"
      << "\n"
      << "Commands:\n"
      << "  list            The logs, in their order, with whether each is active.\n"
      << "  enable NAME...  Make these logs active.\n"
      << "  disable NAME... Make these logs inactive (their stored events stay).\n"
      << "  add NAME        Add a log by its name (for example \"Directory Service\"), active.\n"
      << "  delete NAME     Delete a log with all its stored events and alert rule links.\n"
      << "\n"
      << "Options:\n"
      << kDatabaseHelp << "\n"
      << "Exit status: 0 done, 1 an unknown log or a database error (nothing is changed), 2 usage error.\n";
    s.flush();
}

int runLogs(const QStringList &arguments, const QString &program)
{
    const QString command = QStringLiteral("logs");
    if (arguments.isEmpty()) {
        printLogsHelp(err(), program);
        return kExitUsage;
    }
    if (wantsHelp(arguments)) {
        printLogsHelp(out(), program);
        return kExitOk;
    }
    QStringList args = arguments;
    const QString sub = args.takeFirst();
    QString database;
    bool given = false;
    if (!takeOption(args, QStringLiteral("--database"), database, given))
        return usageError(program, command, QStringLiteral("--database needs a value."));
    if (const QString o = leftoverOption(args); !o.isEmpty())
        return usageError(program, command, QStringLiteral("unknown option '%1'.").arg(o));
    if (sub == u"list") {
        if (!args.isEmpty())
            return usageError(program, command, QStringLiteral("list takes no names."));
    } else if (sub == u"enable" || sub == u"disable") {
        if (args.isEmpty())
            return usageError(program, command, QStringLiteral("%1 needs the names of logs.").arg(sub));
    } else if (sub == u"add" || sub == u"delete") {
        if (args.size() != 1 || args.first().trimmed().isEmpty())
            return usageError(program, command, QStringLiteral("%1 needs one log name.").arg(sub));
        if (sub == u"add" && args.first().size() > 80)
            return usageError(program, command, QStringLiteral("a log name has at most 80 characters."));
    } else {
        return usageError(program, command, QStringLiteral("unknown command '%1'.").arg(sub));
    }

    try {
        auto session = openSession(database);
        store::Table &logs = session->tbEventLogs();
        if (sub == u"list") {
            QSqlQuery q = store::runStatement(
                session->database(),
                QStringLiteral("SELECT LogName, isActive FROM EventLogs ORDER BY SortOrder, ID"));
            TablePrinter table({QStringLiteral("Log"), QStringLiteral("Active")});
            while (q.next())
                table.add({q.value(0).toString(),
                           q.value(1).toBool() ? QStringLiteral("yes") : QStringLiteral("no")});
            return kExitOk;
        }
        // Every name is checked before anything changes.
        const QString logName = args.first().trimmed();
        if (sub == u"add") {
            if (logs.locate(QStringLiteral("LogName"), logName, true))
                return failure(program, command,
                               QStringLiteral("the log '%1' is there already.").arg(logName));
            logs.append();
            logs.setValue(QStringLiteral("LogName"), logName);
            logs.post();
            out() << "Added the log '" << logName << "' (active).\n";
            out().flush();
            return kExitOk;
        }
        for (const QString &name : args)
            if (!logs.locate(QStringLiteral("LogName"), name.trimmed(), true))
                return failure(program, command, QStringLiteral("there is no log '%1'.").arg(name.trimmed()));
        if (sub == u"delete") {
            logs.locate(QStringLiteral("LogName"), logName, true);
            logs.remove();
            out() << "Deleted the log '" << logName << "' with its events.\n";
            out().flush();
            return kExitOk;
        }
        const bool active = sub == u"enable";
        for (const QString &name : args)
            session->ExecSQL(
                QStringLiteral("UPDATE EventLogs SET isActive = ? WHERE LogName = ? COLLATE NOCASE"),
                {active ? 1 : 0, name.trimmed()});
        out() << (active ? "Active: " : "Inactive: ") << args.join(QStringLiteral(", ")) << '\n';
        out().flush();
        return kExitOk;
    } catch (const Exception &e) {
        return failure(program, command, e.message());
    }
}

// ---------------------------------------------------------------------------------------------
// machines

void printMachinesHelp(QTextStream &s, const QString &program)
{
    s << "Usage: " << program << " machines list [--provider P] [--domain D] [--database FILE]\n"
      << "\n"
      << "The computers in the database: status (1 reached), provider, domain, name, last scan.\n"
      << "\n"
      << "Options:\n"
      << "  --provider P     Only the computers of this provider.\n"
      << "  --domain D       Only the computers of this domain.\n"
      << kDatabaseHelp << "\n"
      << "Exit status: 0 done, 1 no database or a database error, 2 usage error.\n";
    s.flush();
}

bool requireDatabase(const QString &program, const QString &command, QString &file, int &status)
{
    if (file.isEmpty())
        file = store::databaseFilePath();
    if (store::databaseExists(file))
        return true;
    status = failure(program, command,
                     store::isUriFileName(file)
                         ? store::uriFileNameRefusal(file)
                         : QStringLiteral("%1: there is no database here (run a scan first).").arg(file));
    return false;
}

int runMachines(const QStringList &arguments, const QString &program)
{
    const QString command = QStringLiteral("machines");
    if (wantsHelp(arguments)) {
        printMachinesHelp(out(), program);
        return kExitOk;
    }
    if (arguments.isEmpty() || arguments.first() != u"list") {
        if (arguments.isEmpty())
            printMachinesHelp(err(), program);
        return arguments.isEmpty()
                   ? kExitUsage
                   : usageError(program, command,
                                QStringLiteral("unknown command '%1'.").arg(arguments.first()));
    }
    QStringList args = arguments.mid(1);
    QString database, provider, domain;
    bool hasProvider = false, hasDomain = false, given = false;
    if (!takeOption(args, QStringLiteral("--database"), database, given) ||
        !takeOption(args, QStringLiteral("--provider"), provider, hasProvider) ||
        !takeOption(args, QStringLiteral("--domain"), domain, hasDomain))
        return usageError(program, command, QStringLiteral("an option needs a value."));
    if (!args.isEmpty())
        return usageError(program, command, QStringLiteral("unexpected argument '%1'.").arg(args.first()));
    int status = kExitOk;
    if (!requireDatabase(program, command, database, status))
        return status;
    try {
        auto session = openSession(database);
        QString sql = QStringLiteral("SELECT ID, Status, ProviderName, DomainName, MachineName, LastScanDate "
                                     "FROM Machines WHERE 1 = 1");
        QVariantList params;
        if (hasProvider) {
            sql += QStringLiteral(" AND ProviderName = ? COLLATE NOCASE");
            params << provider;
        }
        if (hasDomain) {
            sql += QStringLiteral(" AND DomainName = ? COLLATE NOCASE");
            params << domain;
        }
        sql += QStringLiteral(" ORDER BY ProviderName, DomainName, MachineName");
        QSqlQuery q = store::runStatement(session->database(), sql, params);
        TablePrinter table({QStringLiteral("ID"), QStringLiteral("Status"), QStringLiteral("Provider"),
                            QStringLiteral("Domain"), QStringLiteral("Machine"),
                            QStringLiteral("Last scan")});
        while (q.next())
            table.add({q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                       q.value(3).toString(), q.value(4).toString(), q.value(5).toString()});
        return kExitOk;
    } catch (const Exception &e) {
        return failure(program, command, e.message());
    }
}

// ---------------------------------------------------------------------------------------------
// events

void printEventsHelp(QTextStream &s, const QString &program)
{
    s << "Usage: " << program << " events query SQL [--format table|csv|json] [--database FILE]\n"
      << "\n"
      << "Runs one SQL statement on the database and prints its rows, for example\n"
      << "  " << program << " events query \"SELECT * FROM Events WHERE EventType = 1\"\n"
      << "The database is opened read-only: a statement that would change data is refused.\n"
      << "\n"
      << "Options:\n"
      << "  --format F       table (default), csv or json (one object per row, in an array).\n"
      << kDatabaseHelp << "\n"
      << "Exit status: 0 done, 1 the statement failed or no database, 2 usage error.\n";
    s.flush();
}

QString csvField(const QString &v)
{
    if (!v.contains(u',') && !v.contains(u'"') && !v.contains(u'\n') && !v.contains(u'\r'))
        return v;
    QString q = v;
    q.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return u'"' + q + u'"';
}

QString jsonText(const QString &v)
{
    // A one-element array is the simplest way to have Qt quote and escape a string for JSON.
    const QByteArray a = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(a.mid(1, a.size() - 2));
}

int runEvents(const QStringList &arguments, const QString &program)
{
    const QString command = QStringLiteral("events");
    if (wantsHelp(arguments)) {
        printEventsHelp(out(), program);
        return kExitOk;
    }
    if (arguments.isEmpty()) {
        printEventsHelp(err(), program);
        return kExitUsage;
    }
    if (arguments.first() != u"query")
        return usageError(program, command, QStringLiteral("unknown command '%1'.").arg(arguments.first()));
    QStringList args = arguments.mid(1);
    QString database, format = QStringLiteral("table");
    bool given = false;
    if (!takeOption(args, QStringLiteral("--database"), database, given) ||
        !takeOption(args, QStringLiteral("--format"), format, given))
        return usageError(program, command, QStringLiteral("an option needs a value."));
    if (format != u"table" && format != u"csv" && format != u"json")
        return usageError(program, command,
                          QStringLiteral("--format is table, csv or json, not '%1'.").arg(format));
    if (args.size() != 1)
        return usageError(program, command, QStringLiteral("one SQL statement is needed (quote it)."));
    int status = kExitOk;
    if (!requireDatabase(program, command, database, status))
        return status;

    int result = kExitOk;
    {
        store::QueryConnection connection(database);
        try {
            connection.open();
        } catch (const Exception &e) {
            return failure(program, command, e.message());
        }
        {
            QSqlQuery q(connection.database());
            if (!connection.run(q, args.first())) {
                result = failure(program, command,
                                 connection.refusedWrite()
                                     ? QStringLiteral("the statement would change the database, and 'events "
                                                      "query' only reads it.")
                                     : connection.error());
            } else {
                const QSqlRecord rec = q.record();
                QStringList header;
                for (int i = 0; i < rec.count(); ++i)
                    header << rec.fieldName(i);
                const auto rowValues = [&q, &rec] {
                    QStringList row;
                    for (int i = 0; i < rec.count(); ++i)
                        row << (q.isNull(i) ? QString() : q.value(i).toString());
                    return row;
                };
                if (format == u"table") {
                    TablePrinter table(header);
                    while (q.next())
                        table.add(rowValues());
                } else if (format == u"csv") {
                    QStringList h;
                    for (const QString &f : header)
                        h << csvField(f);
                    out() << h.join(u',') << "\r\n";
                    while (q.next()) {
                        QStringList row = rowValues();
                        for (QString &v : row)
                            v = csvField(v);
                        out() << row.join(u',') << "\r\n";
                    }
                } else {
                    out() << '[';
                    bool firstRow = true;
                    while (q.next()) {
                        out() << (firstRow ? "\n" : ",\n") << '{';
                        firstRow = false;
                        for (int i = 0; i < rec.count(); ++i) {
                            out() << (i ? ", " : "") << jsonText(header[i]) << ": ";
                            const QVariant v = q.value(i);
                            if (q.isNull(i))
                                out() << "null";
                            else if (v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Int ||
                                     v.typeId() == QMetaType::Double)
                                out() << v.toString();
                            else
                                out() << jsonText(v.toString());
                        }
                        out() << '}';
                    }
                    out() << "\n]\n";
                }
                if (q.lastError().isValid())
                    result = failure(program, command, q.lastError().text());
                out().flush();
            }
        }
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
// alerts

void printAlertsHelp(QTextStream &s, const QString &program)
{
    s << "Usage: " << program << " alerts list [--catalog ID] [--database FILE]\n"
      << "\n"
      << "Without --catalog: the alert catalogs (0 is that of manual scans) with their hits.\n"
      << "With --catalog: the events that matched an alert rule in that catalog.\n"
      << "\n"
      << "Options:\n"
      << "  --catalog ID     The catalog whose hits are listed.\n"
      << kDatabaseHelp << "\n"
      << "Exit status: 0 done, 1 no such catalog, no database or a database error, 2 usage error.\n";
    s.flush();
}

int runAlerts(const QStringList &arguments, const QString &program)
{
    const QString command = QStringLiteral("alerts");
    if (wantsHelp(arguments)) {
        printAlertsHelp(out(), program);
        return kExitOk;
    }
    if (arguments.isEmpty() || arguments.first() != u"list") {
        if (arguments.isEmpty())
            printAlertsHelp(err(), program);
        return arguments.isEmpty()
                   ? kExitUsage
                   : usageError(program, command,
                                QStringLiteral("unknown command '%1'.").arg(arguments.first()));
    }
    QStringList args = arguments.mid(1);
    QString database, catalogText;
    bool given = false, hasCatalog = false;
    if (!takeOption(args, QStringLiteral("--database"), database, given) ||
        !takeOption(args, QStringLiteral("--catalog"), catalogText, hasCatalog))
        return usageError(program, command, QStringLiteral("an option needs a value."));
    if (!args.isEmpty())
        return usageError(program, command, QStringLiteral("unexpected argument '%1'.").arg(args.first()));
    bool ok = true;
    const int catalog = hasCatalog ? catalogText.toInt(&ok) : 0;
    if (!ok || catalog < 0)
        return usageError(program, command,
                          QStringLiteral("--catalog needs a catalog ID, not '%1'.").arg(catalogText));
    int status = kExitOk;
    if (!requireDatabase(program, command, database, status))
        return status;
    try {
        auto session = openSession(database);
        if (!hasCatalog) {
            QSqlQuery q = store::runStatement(
                session->database(),
                QStringLiteral("SELECT c.ID, c.Description, c.LastRunDateTime, "
                               "(SELECT COUNT(*) FROM EventAlerts a WHERE a.AlertCatalogID = c.ID) "
                               "FROM AlertCatalog c ORDER BY c.ID"));
            TablePrinter table({QStringLiteral("ID"), QStringLiteral("Catalog"), QStringLiteral("Last run"),
                                QStringLiteral("Hits")});
            while (q.next())
                table.add({q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                           q.value(3).toString()});
            return kExitOk;
        }
        if (session->QueryInteger(QStringLiteral("SELECT COUNT(*) FROM AlertCatalog WHERE ID = ?"),
                                  {catalog}) == 0)
            return failure(program, command, QStringLiteral("there is no alert catalog %1.").arg(catalog));
        QSqlQuery q = store::runStatement(
            session->database(),
            QStringLiteral(
                "SELECT e.ID, e.GeneratedDate, e.GeneratedTime, m.MachineName, l.LogName, e.SourceName, "
                "e.EventID, e.EventType, e._Message FROM EventAlerts a "
                "JOIN Events e ON e.ID = a.EventRowID "
                "LEFT JOIN Machines m ON m.ID = e.MachineID "
                "LEFT JOIN EventLogs l ON l.ID = e.EventLogID "
                "WHERE a.AlertCatalogID = ? ORDER BY e.ID"),
            {catalog});
        TablePrinter table({QStringLiteral("Event"), QStringLiteral("Date"), QStringLiteral("Time"),
                            QStringLiteral("Machine"), QStringLiteral("Log"), QStringLiteral("Source"),
                            QStringLiteral("Event ID"), QStringLiteral("Type"), QStringLiteral("Message")});
        while (q.next()) {
            QStringList row;
            for (int i = 0; i < 9; ++i)
                row << q.value(i).toString();
            row.last() = row.last().left(120);
            table.add(row);
        }
        return kExitOk;
    } catch (const Exception &e) {
        return failure(program, command, e.message());
    }
}

} // namespace

Command logsCommand()
{
    return {QStringLiteral("logs"),
            QStringLiteral("List, enable, disable, add and delete the event logs scanned"), runLogs};
}

Command machinesCommand()
{
    return {QStringLiteral("machines"), QStringLiteral("List the computers in the database"), runMachines};
}

Command eventsCommand()
{
    return {QStringLiteral("events"), QStringLiteral("Query the stored events with SQL (read-only)"),
            runEvents};
}

Command alertsCommand()
{
    return {QStringLiteral("alerts"), QStringLiteral("List the alert catalogs and their hits"), runAlerts};
}

} // namespace quorvex::cli
