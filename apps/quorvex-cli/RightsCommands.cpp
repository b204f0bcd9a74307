// "machines rights" and "machines user": the answers of the computer tree's "Have I Domain Admin
// Rights" and "Current logged on User", from the same queries.
//
//   machines rights [--machine NAME]... [--network DIR] [--database FILE]
//   machines user --machine NAME [--network DIR]
#include "CliApplication.h"
#include "StoreSupport.h"

#include "discovery/DomainQueries.h"
#include "foundation/Exception.h"
#include "foundation/LogZul.h"
#include "platform/NetworkFolder.h"
#include "platform/Platform.h"
#include "reporting/TextEscape.h"
#include "store/DatabaseLocation.h"
#include "store/Table.h"

namespace quorvex::cli {

namespace {

// One row of the listing. A computer named with --machine starts with an empty provider and
// domain, and the folder lookup in runMachinesRights fills them in.
struct Target
{
    QString provider;
    QString domain;
    QString machine;
};

// Selects the network folder. On failure it reports the error through failure(), stores that exit
// status in status and returns false, and the caller then returns status as it is.
bool useNetwork(const QString &program, const QString &command, const QString &network, int &status)
{
    QString error;
    if (platform::useNetworkFolder(network, &error))
        return true;
    status = failure(program, command, error);
    return false;
}

// The computers of the database that answered at their last scan, as the window takes them.
QList<Target> reachedMachines(const QString &database)
{
    auto session = openSession(database);
    // The ORDER BY sets the row order of the listing. An error while opening or querying reaches
    // the caller as an Exception, which runMachinesRights catches around this call.
    QSqlQuery q = store::runStatement(
        session->database(),
        QStringLiteral("SELECT ProviderName, DomainName, MachineName FROM Machines "
                       "WHERE Status = 1 ORDER BY ProviderName, DomainName, MachineName"));
    QList<Target> targets;
    while (q.next())
        targets.append({q.value(0).toString(), q.value(1).toString(), q.value(2).toString()});
    return targets;
}

} // namespace

void printMachinesRightsHelp(QTextStream &s, const QString &program)
{
    Q_UNUSED(program);
    s << "rights: for each computer, whether the user last logged on at this computer is an\n"
      << "administrator there (directly, or through groups within groups of its domain); without\n"
      << "--machine, for the computers of the database that answered at their last scan. A computer\n"
      << "that cannot be judged (switched off, outside the domain, this computer outside a domain)\n"
      << "is False.\n"
      << "user: the user logged on at a computer, the user's domain and SID.\n"
      << "\n"
      << "  --machine NAME   rights, user: a computer (rights: repeat for more).\n"
      << "  --network DIR    The network folder (default $QUORVEX_NETWORK, else Network beside the\n"
      << "                   program).\n";
}

int runMachinesRights(const QStringList &arguments, const QString &program)
{
    const QString command = QStringLiteral("machines rights");
    QStringList args = arguments;
    QString network, database;
    QList<Target> targets;
    // Each pass takes one --machine, and the loop ends when takeOption reports none given.
    // Repeated options therefore become targets in the order typed, and "--machine" with no name
    // is a usage error.
    for (;;) {
        QString machine;
        bool given = false;
        if (!takeOption(args, QStringLiteral("--machine"), machine, given))
            return usageError(program, command, QStringLiteral("--machine needs a name."));
        if (!given)
            break;
        targets.append({QString(), QString(), machine});
    }
    bool hasNetwork = false, hasDatabase = false;
    if (!takeOption(args, QStringLiteral("--network"), network, hasNetwork) ||
        !takeOption(args, QStringLiteral("--database"), database, hasDatabase))
        return usageError(program, command, QStringLiteral("an option needs a value."));
    if (!args.isEmpty())
        return usageError(program, command, QStringLiteral("unexpected argument '%1'.").arg(args.first()));
    int status = kExitOk;
    if (!useNetwork(program, command, network, status))
        return status;
    // The database is used only when no --machine was given, so with --machine a --database option
    // is parsed and then ignored.
    if (targets.isEmpty()) {
        if (database.isEmpty())
            database = store::databaseFilePath();
        // A missing database file is reported, not created, and the message points to --machine as
        // the other way to name computers.
        if (!store::databaseExists(database))
            return failure(program, command,
                           QStringLiteral("%1: there is no database here; name computers with --machine.")
                               .arg(database));
        try {
            targets = reachedMachines(database);
        } catch (const Exception &e) {
            return failure(program, command, e.message());
        }
    }
    // Computers named on the command line are shown under the provider and domain that list them.
    if (const auto &folder = platform::platform().network) {
        // Only targets without a domain are looked up. Those come from --machine, because database
        // rows already carry their provider and domain.
        for (Target &t : targets) {
            if (!t.domain.isEmpty())
                continue;
            for (const platform::NetProvider &p : folder->providers()) {
                for (const platform::NetDomain &d : p.domains) {
                    // The empty-domain test keeps the first provider and domain whose computer
                    // list holds the bare name, matched case-insensitively. Later matches are
                    // skipped, and a name no domain lists keeps empty columns.
                    if (t.domain.isEmpty() &&
                        d.computers.contains(discovery::BareName(t.machine), Qt::CaseInsensitive)) {
                        t.provider = p.name;
                        t.domain = d.name;
                    }
                }
            }
        }
    }
    discovery::NetworkRightsApi api;
    Listing table({QStringLiteral("Machine"), QStringLiteral("Rights"), QStringLiteral("Provider"),
                   QStringLiteral("Domain")});
    // std::as_const keeps the range-for from detaching the shared QList.
    for (const Target &t : std::as_const(targets)) {
        bool admin = false;
        try {
            // If the query throws, admin stays false, so that computer still gets a False row
            // after its message on stderr, as the help says for a computer that cannot be judged.
            admin = discovery::IsAdministratorOf(api, t.machine);
        } catch (const Exception &e) {
            err() << program << ' ' << command << ": " << reporting::terminalSafe(t.machine) << ": "
                  << reporting::terminalSafe(e.message()) << '\n';
        }
        table.add(
            {t.machine, admin ? QStringLiteral("True") : QStringLiteral("False"), t.provider, t.domain});
    }
    // The exit status is whatever finishListing returns for the filled table, so one failed
    // computer does not change it here.
    return finishListing(table, program, command);
}

int runMachinesUser(const QStringList &arguments, const QString &program)
{
    const QString command = QStringLiteral("machines user");
    QStringList args = arguments;
    QString machine, network;
    bool hasMachine = false, hasNetwork = false;
    if (!takeOption(args, QStringLiteral("--machine"), machine, hasMachine) ||
        !takeOption(args, QStringLiteral("--network"), network, hasNetwork))
        return usageError(program, command, QStringLiteral("an option needs a value."));
    // An empty name is refused as well as a missing option, because the name is turned into a UNC
    // path for the query.
    if (!hasMachine || machine.isEmpty())
        return usageError(program, command, QStringLiteral("name the computer with --machine NAME."));
    if (!args.isEmpty())
        return usageError(program, command, QStringLiteral("unexpected argument '%1'.").arg(args.first()));
    int status = kExitOk;
    if (!useNetwork(program, command, network, status))
        return status;
    discovery::NetworkRightsApi api;
    QString user, domain, sid;
    const bool found = discovery::GetLoggedOnUser(api, discovery::UncName(machine), user, domain, sid);
    const QString text = discovery::LoggedOnUserText(found, user, domain, sid);
    // On failure the text from LoggedOnUserText is still used as the message, followed by
    // LastErrorText() in brackets.
    if (!found)
        return failure(program, command, QStringLiteral("%1: %2 (%3)").arg(machine, text, LastErrorText()));
    // Each line of the text is made terminal-safe on its own, since the user and domain names come
    // from the remote computer.
    for (const QString &line : text.split(u'\n'))
        out() << reporting::terminalSafe(line) << '\n';
    out().flush();
    return kExitOk;
}

} // namespace quorvex::cli
