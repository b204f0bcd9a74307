// "logs", "machines", "events", "alerts": what the database holds, and the event logs a scan reads.
//
//   logs list | enable NAME... | disable NAME... | add NAME | delete NAME
//   machines list [--provider P] [--domain D]
//   events query SQL [--format table|csv|json] | --format xlsx|html|xml|txt --output FILE
//   events report SQL --format txt|pdf|html|rtf|jpeg --output FILE [--grouped] [--title T]
//   alerts list [--catalog ID] | mail --catalog ID | delete (--catalog ID | --all)
//
// Each takes --database FILE (default: the program's own). Changes go through the session with
// its rules (a deleted log takes its events, hits and rule links with it). A query runs on the
// store's query connection (store::QueryConnection): read-only, and a statement that would change
// the database, attach another file or change a setting is refused before it runs.
#include "CliApplication.h"
#include "StoreSupport.h"

#include "alerts/AlertCatalogs.h"
#include "alerts/AlertMail.h"
#include "foundation/Exception.h"
#include "foundation/LogZul.h"
#include "reporting/EventRowStream.h"
#include "reporting/ReportExport.h"
#include "reporting/RowExport.h"
#include "store/DatabaseConnection.h"
#include "store/Options.h"
#include "store/QueryConnection.h"
#include "store/SessionDM.h"
#include "store/Table.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <memory>

namespace quorvex::cli {

namespace {

using store::TSessionDM;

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

// Every check on the subcommand, its options and its names runs before the session is opened, so a
// usage error never opens the database. Unlike the other commands, this one does not call
// requireDatabase. openSession is given the path as typed, and an empty path means the program's
// default file.
int runLogs(const QStringList &arguments, const QString &program)
{
    const QString command = QStringLiteral("logs");
    // With no arguments, the help goes to stderr and the exit code is the usage code. A --help or
    // -h anywhere prints the help to stdout and returns 0.
    if (arguments.isEmpty()) {
        printLogsHelp(err(), program);
        return kExitUsage;
    }
    if (wantsHelp(arguments)) {
        printLogsHelp(out(), program);
        return kExitOk;
    }
    // The first word is always taken as the subcommand, even if it looks like an option. For
    // example, "logs --database f list" takes "--database" as the subcommand and ends with
    // "unknown command '--database'".
    QStringList args = arguments;
    const QString sub = args.takeFirst();
    QString database;
    bool given = false;
    if (!takeOption(args, QStringLiteral("--database"), database, given))
        return usageError(program, command, QStringLiteral("--database needs a value."));
    // This check also rejects a log name that starts with a dash, because any leftover word
    // starting with '-' is treated as an option.
    if (const QString o = leftoverOption(args); !o.isEmpty())
        return usageError(program, command, QStringLiteral("unknown option '%1'.").arg(o));
    if (sub == u"list") {
        if (!args.isEmpty())
            return usageError(program, command, QStringLiteral("list takes no names."));
    } else if (sub == u"enable" || sub == u"disable") {
        if (args.isEmpty())
            return usageError(program, command, QStringLiteral("%1 needs the names of logs.").arg(sub));
    } else if (sub == u"add" || sub == u"delete") {
        // Exactly one name is allowed, and a name made only of whitespace counts as missing.
        if (args.size() != 1 || args.first().trimmed().isEmpty())
            return usageError(program, command, QStringLiteral("%1 needs one log name.").arg(sub));
        // The 80-character limit is checked on the name as typed, before it is trimmed, and only
        // for add.
        if (sub == u"add" && args.first().size() > 80)
            return usageError(program, command, QStringLiteral("a log name has at most 80 characters."));
    } else {
        return usageError(program, command, QStringLiteral("unknown command '%1'.").arg(sub));
    }

    try {
        auto session = openSession(database);
        store::Table &logs = session->tbEventLogs();
        if (sub == u"list") {
            // The list is read with its own statement rather than through the table, so the order
            // comes from SortOrder, with ID breaking ties.
            QSqlQuery q = store::runStatement(
                session->database(),
                QStringLiteral("SELECT LogName, isActive FROM EventLogs ORDER BY SortOrder, ID"));
            Listing table({QStringLiteral("Log"), QStringLiteral("Active")});
            while (q.next())
                table.add({q.value(0).toString(),
                           q.value(1).toBool() ? QStringLiteral("yes") : QStringLiteral("no")});
            return finishListing(table, program, command);
        }
        // Every name is checked before anything changes.
        const QString logName = args.first().trimmed();
        if (sub == u"add") {
            // An existing name is refused with exit 1, so the same log is not appended a second
            // time.
            if (logs.locate(QStringLiteral("LogName"), logName, true))
                return failure(program, command,
                               QStringLiteral("the log '%1' is there already.").arg(logName));
            // Only LogName is set here. Every other column of the new row keeps whatever append
            // gives a new record.
            logs.append();
            logs.setValue(QStringLiteral("LogName"), logName);
            logs.post();
            out() << "Added the log '" << logName << "' (active).\n";
            out().flush();
            return kExitOk;
        }
        // This check serves both enable/disable and delete. The first unknown name ends the
        // command with exit 1 before any UPDATE or remove runs.
        for (const QString &name : args)
            if (!logs.locate(QStringLiteral("LogName"), name.trimmed(), true))
                return failure(program, command, QStringLiteral("there is no log '%1'.").arg(name.trimmed()));
        if (sub == u"delete") {
            // The check loop above moved the table over each name, so locate runs again to put the
            // cursor on the row to delete. The delete goes through the table rather than plain
            // SQL, so the session's rules apply.
            logs.locate(QStringLiteral("LogName"), logName, true);
            logs.remove();
            out() << "Deleted the log '" << logName << "' with its events.\n";
            out().flush();
            return kExitOk;
        }
        const bool active = sub == u"enable";
        // One UPDATE runs per name, matched with COLLATE NOCASE. A name given twice is simply set
        // twice to the same value.
        for (const QString &name : args)
            session->ExecSQL(
                QStringLiteral("UPDATE EventLogs SET isActive = ? WHERE LogName = ? COLLATE NOCASE"),
                {active ? 1 : 0, name.trimmed()});
        // The names are echoed as they were typed, without trimming.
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
      << "       " << program << " machines rights [--machine NAME]... [--network DIR] [--database FILE]\n"
      << "       " << program << " machines user --machine NAME [--network DIR]\n"
      << "\n"
      << "list: the computers in the database: status (1 reached), provider, domain, name, last scan.\n";
    printMachinesRightsHelp(s, program);
    s << "\n"
      << "Options:\n"
      << "  --provider P     Only the computers of this provider.\n"
      << "  --domain D       Only the computers of this domain.\n"
      << kDatabaseHelp << "\n"
      << "Exit status: 0 done, 1 no database, a database error or (user) no answer, 2 usage error.\n";
    s.flush();
}

// An empty file name is replaced in place with the default database path, so the caller goes on
// with the resolved path. When no database is there, status gets exit 1 and false is returned, and
// the caller returns that status. A URI-style file name gets its own refusal message instead of
// "no database".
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
    // --help is checked before the rights/user dispatch, so "machines rights --help" prints this
    // combined help.
    if (wantsHelp(arguments)) {
        printMachinesHelp(out(), program);
        return kExitOk;
    }
    // rights and user get the arguments after their word, and they parse their own options.
    if (!arguments.isEmpty() && arguments.first() == u"rights")
        return runMachinesRights(arguments.mid(1), program);
    if (!arguments.isEmpty() && arguments.first() == u"user")
        return runMachinesUser(arguments.mid(1), program);
    // With no arguments, the help goes to stderr with the usage code. Any first word other than
    // list, rights or user is a usage error.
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
    // A missing value for any of the three options gives the same message. The flag for --database
    // is not used afterwards.
    if (!takeOption(args, QStringLiteral("--database"), database, given) ||
        !takeOption(args, QStringLiteral("--provider"), provider, hasProvider) ||
        !takeOption(args, QStringLiteral("--domain"), domain, hasDomain))
        return usageError(program, command, QStringLiteral("an option needs a value."));
    // Unlike logs, machines list accepts no positional words at all.
    if (!args.isEmpty())
        return usageError(program, command, QStringLiteral("unexpected argument '%1'.").arg(args.first()));
    int status = kExitOk;
    if (!requireDatabase(program, command, database, status))
        return status;
    try {
        auto session = openSession(database);
        // "WHERE 1 = 1" lets each filter add " AND ..." whether or not another filter came first.
        // The parameters are appended in the same order as their placeholders. For example,
        // "--domain D" alone adds one clause and one parameter.
        QString sql = QStringLiteral("SELECT ID, Status, ProviderName, DomainName, MachineName, LastScanDate "
                                     "FROM Machines WHERE 1 = 1");
        QVariantList params;
        if (hasProvider) {
            // A value given empty, as in "--provider=", still filters, and then only rows with an
            // empty ProviderName match.
            sql += QStringLiteral(" AND ProviderName = ? COLLATE NOCASE");
            params << provider;
        }
        if (hasDomain) {
            sql += QStringLiteral(" AND DomainName = ? COLLATE NOCASE");
            params << domain;
        }
        sql += QStringLiteral(" ORDER BY ProviderName, DomainName, MachineName");
        QSqlQuery q = store::runStatement(session->database(), sql, params);
        Listing table({QStringLiteral("ID"), QStringLiteral("Status"), QStringLiteral("Provider"),
                       QStringLiteral("Domain"), QStringLiteral("Machine"), QStringLiteral("Last scan")});
        // Every column, the ID and dates included, is passed to the listing as text.
        while (q.next())
            table.add({q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                       q.value(3).toString(), q.value(4).toString(), q.value(5).toString()});
        return finishListing(table, program, command);
    } catch (const Exception &e) {
        return failure(program, command, e.message());
    }
}

// ---------------------------------------------------------------------------------------------
// events

void printEventsHelp(QTextStream &s, const QString &program)
{
    s << "Usage: " << program << " events query SQL [--format table|csv|json] [--database FILE]\n"
      << "       " << program
      << " events query SQL --format xlsx|html|xml|txt --output FILE [--database FILE]\n"
      << "       " << program
      << " events report SQL --format txt|pdf|html|rtf|jpeg --output FILE [--grouped] [--title T]\n"
      << "               [--database FILE]\n"
      << "\n"
      << "query runs one SQL statement on the database and prints its rows, for example\n"
      << "  " << program << " events query \"SELECT * FROM Events WHERE EventType = 1\"\n"
      << "report writes the event report of the rows of the statement to a file. The statement must\n"
      << "deliver the columns EventLogName, GeneratedDate, GeneratedTime, EventID, EventType,\n"
      << "EventCategory, SourceName, ComputerSource, Message and UserSID, and MachineName with\n"
      << "--grouped. JPEG writes one image a page: FILE, then FILE_2, FILE_3, ... beside it.\n"
      << "The database is opened read-only: a statement that would change data is refused.\n"
      << "\n"
      << "Options:\n"
      << "  --format F       query: table (default), csv or json (one object per row, in an array);\n"
      << "                   to a file: xlsx (an Excel workbook), html, xml or txt (tab-separated),\n"
      << "                   the rows streamed, a workbook continued on further sheets past\n"
      << "                   1,048,575 rows.\n"
      << "                   report: txt, pdf, html, rtf or jpeg.\n"
      << "  --output FILE    report, and query to a file: the file to write (nothing is left under\n"
      << "                   its name on failure).\n"
      << "  --grouped        report: group by computer, then log (else by log only).\n"
      << "  --title T        report: the title (default \"Event Data Report\").\n"
      << kDatabaseHelp << "\n"
      << "Exit status: 0 done, 1 the statement failed, the file could not be written or no database,\n"
      << "2 usage error.\n";
    s.flush();
}

// Options are parsed first, then the format, the output and the single statement are checked, and
// only then is the database looked up. Nothing is opened on a usage error.
int runEventsReport(const QStringList &arguments, const QString &program)
{
    const QString command = QStringLiteral("events report");
    QStringList args = arguments;
    // --title overrides the default title. It shares the unused given flag with --database.
    QString database, format, output, title = QStringLiteral("Event Data Report");
    bool given = false, hasFormat = false, hasOutput = false;
    if (!takeOption(args, QStringLiteral("--database"), database, given) ||
        !takeOption(args, QStringLiteral("--format"), format, hasFormat) ||
        !takeOption(args, QStringLiteral("--output"), output, hasOutput) ||
        !takeOption(args, QStringLiteral("--title"), title, given))
        return usageError(program, command, QStringLiteral("an option needs a value."));
    // --grouped takes no value, and every occurrence of it is removed.
    const bool grouped = args.removeAll(QStringLiteral("--grouped")) > 0;
    if (const QString o = leftoverOption(args); !o.isEmpty())
        return usageError(program, command, QStringLiteral("unknown option '%1'.").arg(o));
    static const QStringList formats{QStringLiteral("txt"), QStringLiteral("pdf"), QStringLiteral("html"),
                                     QStringLiteral("rtf"), QStringLiteral("jpeg")};
    // kind is the position in formats and is passed to exportReport as ExportKind, so this list's
    // order selects the exporter: txt 0, pdf 1, html 2, rtf 3, jpeg 4. Without --format, format
    // stays empty, indexOf gives -1, and the message ends in "not ''".
    const int kind = int(formats.indexOf(format));
    if (!hasFormat || kind < 0)
        return usageError(program, command,
                          QStringLiteral("--format is txt, pdf, html, rtf or jpeg, not '%1'.").arg(format));
    if (!hasOutput || output.isEmpty())
        return usageError(program, command, QStringLiteral("--output FILE is needed."));
    // After the options are removed, exactly one word must remain, which is the SQL. An unquoted
    // statement splits into several words and is refused.
    if (args.size() != 1)
        return usageError(program, command, QStringLiteral("one SQL statement is needed (quote it)."));
    int status = kExitOk;
    if (!requireDatabase(program, command, database, status))
        return status;
    try {
        reporting::ReportSettings settings;
        // With --grouped the advanced layout is used, whose statement must also deliver
        // MachineName.
        settings.layout =
            grouped ? reporting::ReportLayout::rbAdvEventData : reporting::ReportLayout::rbEventData;
        settings.title = title;
        // open runs before the export, so a statement that fails there ends in the catch with exit
        // 1 before any file is written.
        reporting::EventRowStream rows({database, args.first(), {}}, settings.layout);
        rows.open();
        const int pages = reporting::exportReport(reporting::ExportKind(kind), rows, settings, output);
        // The page count is printed only for pdf (1) and jpeg (4). The other formats just name the
        // file.
        if (kind == 1 || kind == 4)
            out() << "Wrote " << pages << (pages == 1 ? " page" : " pages") << " to " << output << ".\n";
        else
            out() << "Wrote " << output << ".\n";
        out().flush();
        return kExitOk;
    } catch (const Exception &e) {
        return failure(program, command, e.message());
    }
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
    // report is dispatched before any option parsing, so it handles its own options.
    if (arguments.first() == u"report")
        return runEventsReport(arguments.mid(1), program);
    if (arguments.first() != u"query")
        return usageError(program, command, QStringLiteral("unknown command '%1'.").arg(arguments.first()));
    QStringList args = arguments.mid(1);
    // The format defaults to table. --format shares the unused given flag with --database.
    QString database, format = QStringLiteral("table"), output;
    bool given = false, hasOutput = false;
    if (!takeOption(args, QStringLiteral("--database"), database, given) ||
        !takeOption(args, QStringLiteral("--format"), format, given) ||
        !takeOption(args, QStringLiteral("--output"), output, hasOutput))
        return usageError(program, command, QStringLiteral("an option needs a value."));
    static const QStringList fileFormats{QStringLiteral("txt"), QStringLiteral("html"), QStringLiteral("xml"),
                                         QStringLiteral("xlsx")};
    // fileFormat is the position in fileFormats and is passed to exportRows as ExportFormat: txt
    // 0, html 1, xml 2, xlsx 3. The screen formats table, csv and json give -1.
    const int fileFormat = int(fileFormats.indexOf(format));
    if (format != u"table" && format != u"csv" && format != u"json" && fileFormat < 0)
        return usageError(
            program, command,
            QStringLiteral("--format is table, csv, json, xlsx, html, xml or txt, not '%1'.").arg(format));
    // A file format needs a non-empty --output, and a screen format refuses --output. For example,
    // "--format csv --output x" is a usage error.
    if (fileFormat >= 0 && (!hasOutput || output.isEmpty()))
        return usageError(program, command,
                          QStringLiteral("--format %1 writes a file: give --output FILE.").arg(format));
    if (fileFormat < 0 && hasOutput)
        return usageError(program, command,
                          QStringLiteral("--output goes with --format xlsx, html, xml or txt."));
    if (args.size() != 1)
        return usageError(program, command, QStringLiteral("one SQL statement is needed (quote it)."));
    int status = kExitOk;
    if (!requireDatabase(program, command, database, status))
        return status;
    // The file path hands the database name and the SQL to exportRows, which returns the number of
    // rows written.
    if (fileFormat >= 0) {
        try {
            reporting::ExportSource source;
            source.databaseFile = database;
            source.sql = args.first();
            const qint64 rows = reporting::exportRows(source, reporting::ExportFormat(fileFormat), output);
            out() << "Wrote " << rows << (rows == 1 ? " row" : " rows") << " to " << output << ".\n";
            out().flush();
            return kExitOk;
        } catch (const Exception &e) {
            return failure(program, command, e.message());
        }
    }

    // The result is kept in a variable so that both scopes below close before the return.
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
            // run returns false both for a refused statement and for a failing one, and
            // refusedWrite tells the two apart.
            if (!connection.run(q, args.first())) {
                result = failure(program, command,
                                 connection.refusedWrite()
                                     ? QStringLiteral("the statement would change the database, and 'events "
                                                      "query' only reads it.")
                                     : connection.error());
            } else {
                // The header comes from the result's field names, so it follows the statement's
                // own column names or aliases.
                const QSqlRecord rec = q.record();
                QStringList header;
                for (int i = 0; i < rec.count(); ++i)
                    header << rec.fieldName(i);
                Listing rows(header, format);
                // This overload keeps the column types, so integers and doubles reach csv and json
                // as numbers.
                while (q.next())
                    rows.add(q, rec.count());
                // A stepping error ends the loop early and is checked only afterwards. The rows
                // already printed stay, and the exit code is 1.
                result = q.lastError().isValid() ? failure(program, command, q.lastError().text())
                                                 : finishListing(rows, program, command);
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
      << "       " << program << " alerts mail --catalog ID [--database FILE]\n"
      << "       " << program << " alerts delete (--catalog ID | --all) [--database FILE]\n"
      << "\n"
      << "list    Without --catalog: the alert catalogs (0 is that of manual scans) with their hits.\n"
      << "        With --catalog: the events that matched an alert rule in that catalog.\n"
      << "mail    Mails the catalog's alerts now with the mail settings (options), as a scan with\n"
      << "        the alert mail on does; the attachment is built in \"Attachments\" beside the program.\n"
      << "delete  Deletes the catalog (or every catalog) together with its hits.\n"
      << "\n"
      << "Options:\n"
      << "  --catalog ID     The catalog.\n"
      << "  --all            Every catalog (delete).\n"
      << kDatabaseHelp << "\n"
      << "Exit status: 0 done, 1 no such catalog, the alert mail off or failed, no database or a database\n"
      << "error, 2 usage error.\n";
    s.flush();
}

// "alerts mail --catalog ID": the catalog's alerts mailed now, as the alert list window does.
int mailAlerts(TSessionDM &session, int catalog, const QString &program, const QString &command)
{
    try {
        // A false return means the alert mail option is off, and it gives exit 1 with a hint on
        // how to turn it on. Any exception other than EErrorMessageException leaves this function
        // and reaches runAlerts, which calls it inside its try.
        if (!alerts::MailCatalogAlerts(session, catalog))
            return failure(program, command,
                           QStringLiteral("the alert mail is off: turn it on with '%1 options set "
                                          "EmailNewAlerts yes'.")
                               .arg(program));
    } catch (const EErrorMessageException &e) {
        return failure(program, command,
                       e.Context1().isEmpty() ? e.message()
                                              : e.message() + QStringLiteral(": ") + e.Context1());
    }
    // The recipient is read back from the options only after the mail has gone, just for the
    // message.
    out() << "Mailed the alerts of catalog " << catalog << " to "
          << store::readOptions(session.tbOptions()).emailNewAlertsRecipient << ".\n";
    out().flush();
    return kExitOk;
}

int runAlerts(const QStringList &arguments, const QString &program)
{
    const QString command = QStringLiteral("alerts");
    if (wantsHelp(arguments)) {
        printAlertsHelp(out(), program);
        return kExitOk;
    }
    static const QStringList subs = {QStringLiteral("list"), QStringLiteral("mail"),
                                     QStringLiteral("delete")};
    // The subcommand must be exactly list, mail or delete. With no arguments, the help goes to
    // stderr with the usage code.
    if (arguments.isEmpty() || !subs.contains(arguments.first())) {
        if (arguments.isEmpty())
            printAlertsHelp(err(), program);
        return arguments.isEmpty()
                   ? kExitUsage
                   : usageError(program, command,
                                QStringLiteral("unknown command '%1'.").arg(arguments.first()));
    }
    const QString sub = arguments.first();
    QStringList args = arguments.mid(1);
    QString database, catalogText;
    bool given = false, hasCatalog = false;
    if (!takeOption(args, QStringLiteral("--database"), database, given) ||
        !takeOption(args, QStringLiteral("--catalog"), catalogText, hasCatalog))
        return usageError(program, command, QStringLiteral("an option needs a value."));
    // --all is a flag with no value, and every occurrence of it is removed.
    const bool all = args.removeAll(QStringLiteral("--all")) > 0;
    if (!args.isEmpty())
        return usageError(program, command, QStringLiteral("unexpected argument '%1'.").arg(args.first()));
    if (all && sub != u"delete")
        return usageError(program, command, QStringLiteral("--all goes only with delete."));
    if (sub == u"mail" && !hasCatalog)
        return usageError(program, command, QStringLiteral("mail needs --catalog ID."));
    // hasCatalog and all equal means both were given or neither was. For example, "alerts delete"
    // alone is refused.
    if (sub == u"delete" && hasCatalog == all)
        return usageError(program, command, QStringLiteral("delete needs either --catalog ID or --all."));
    bool ok = true;
    // Without --catalog the value stays 0 and is not used. "--catalog abc" or "--catalog=" fails
    // toInt, and a negative ID is refused. An explicit 0 is accepted.
    const int catalog = hasCatalog ? catalogText.toInt(&ok) : 0;
    if (!ok || catalog < 0)
        return usageError(program, command,
                          QStringLiteral("--catalog needs a catalog ID, not '%1'.").arg(catalogText));
    int status = kExitOk;
    if (!requireDatabase(program, command, database, status))
        return status;
    try {
        auto session = openSession(database);
        // Deleting every catalog skips the existence check and reports how many were removed.
        if (sub == u"delete" && all) {
            const int deleted = alerts::DeleteAllAlertCatalogs(*session);
            out() << "Deleted " << deleted << " alert catalog(s) with their hits.\n";
            out().flush();
            return kExitOk;
        }
        // The existence check runs only when --catalog was given. An unknown ID gives exit 1
        // before anything is mailed or deleted.
        if (hasCatalog &&
            session->QueryInteger(QStringLiteral("SELECT COUNT(*) FROM AlertCatalog WHERE ID = ?"),
                                  {catalog}) == 0)
            return failure(program, command, QStringLiteral("there is no alert catalog %1.").arg(catalog));
        if (sub == u"delete") {
            alerts::DeleteAlertCatalogWithHits(*session, catalog);
            out() << "Deleted the alert catalog " << catalog << " with its hits.\n";
            out().flush();
            return kExitOk;
        }
        if (sub == u"mail")
            return mailAlerts(*session, catalog, program, command);
        if (!hasCatalog) {
            // Hits are counted per catalog by a subquery, so a catalog with no hits still appears
            // with 0.
            QSqlQuery q = store::runStatement(
                session->database(),
                QStringLiteral("SELECT c.ID, c.Description, c.LastRunDateTime, "
                               "(SELECT COUNT(*) FROM EventAlerts a WHERE a.AlertCatalogID = c.ID) "
                               "FROM AlertCatalog c ORDER BY c.ID"));
            Listing table({QStringLiteral("ID"), QStringLiteral("Catalog"), QStringLiteral("Last run"),
                           QStringLiteral("Hits")});
            while (q.next())
                table.add({q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                           q.value(3).toString()});
            return finishListing(table, program, command);
        }
        // The inner join drops hits whose event row no longer exists. The left joins keep events
        // whose machine or log row is missing.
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
        Listing table({QStringLiteral("Event"), QStringLiteral("Date"), QStringLiteral("Time"),
                       QStringLiteral("Machine"), QStringLiteral("Log"), QStringLiteral("Source"),
                       QStringLiteral("Event ID"), QStringLiteral("Type"), QStringLiteral("Message")});
        while (q.next()) {
            QStringList row;
            // The nine selected columns are all turned into text. The last one, the message, is
            // cut to its first 120 characters.
            for (int i = 0; i < 9; ++i)
                row << q.value(i).toString();
            row.last() = row.last().left(120);
            table.add(row);
        }
        return finishListing(table, program, command);
    } catch (const Exception &e) {
        return failure(program, command, e.message());
    }
}

} // namespace

// Each of the four functions pairs a command word and a one-line description with the handler that
// receives the words after that command.
Command logsCommand()
{
    return {QStringLiteral("logs"),
            QStringLiteral("List, enable, disable, add and delete the event logs scanned"), runLogs};
}

Command machinesCommand()
{
    return {QStringLiteral("machines"),
            QStringLiteral("List the computers in the database; who is logged on, administrator rights"),
            runMachines};
}

Command eventsCommand()
{
    return {QStringLiteral("events"),
            QStringLiteral("Query the stored events with SQL, or write their report (read-only)"), runEvents};
}

Command alertsCommand()
{
    return {QStringLiteral("alerts"),
            QStringLiteral("List, mail and delete the alert catalogs and their hits"), runAlerts};
}

} // namespace quorvex::cli
