// "agent": the event log agent on computers of the network, as the tree's "Service Management
// (EventLog Service)" menu handles it.
//
//   agent status    --machine NAME... [--network DIR]
//   agent deploy    --machine NAME... [--network DIR]
//   agent uninstall --machine NAME... [--keep-file] [--network DIR]
#include "CliApplication.h"

#include "foundation/LogZul.h"
#include "platform/Platform.h"
#include "platform/ServiceControl.h"
#include "remote/QuorvexAgentUnit.h"
#include "remote/ServiceZul.h"
#include "reporting/TextEscape.h"

namespace quorvex::cli {

namespace {

namespace pf = quorvex::platform;
using reporting::terminalSafe;

// Shown on stdout for -h or --help, whether it stands in place of the subcommand or among its
// options; runAgent then returns 0 without contacting any computer.
void printAgentHelp(QTextStream &s, const QString &program)
{
    s << "Usage: " << program << " agent (status | deploy | uninstall) --machine NAME... [options]\n"
      << "\n"
      << "Manages the event log agent (the service \"EventLogReader\") on computers of the network,\n"
      << "which scans with \"Use DCOM Service\" read through.\n"
      << "\n"
      << "Commands:\n"
      << "  status      Whether a current agent (2.30 or newer) is registered, and its service's state.\n"
      << "  deploy      Copy, register and start the agent where no current one is registered.\n"
      << "  uninstall   Remove the agent's registration and service (and its program file).\n"
      << "\n"
      << "Options:\n"
      << "  --machine NAME   A computer of the network; may be given several times.\n"
      << "  --keep-file      uninstall: leave the program file on the computer.\n"
      << "  --network DIR    The network folder (default $QUORVEX_NETWORK, else 'Network' beside the\n"
      << "                   program).\n"
      << "\n"
      << "Exit status: 0 done on every computer, 1 a computer failed, 2 usage error.\n";
    s.flush();
}

// Writes the message and a pointer to the help on stderr, then gives status 2, so each call site
// can return it directly.
int usageError(const QString &program, const QString &message)
{
    err() << program << " agent: " << message << " Run '" << program << " agent --help'.\n";
    err().flush();
    return kExitUsage;
}

// Asks the computer's service manager for the agent service and turns its state into a short
// phrase. Every failure becomes text rather than an error, so status still prints one line for
// that computer.
QString serviceState(const QString &machine)
{
    remote::TZulService service(machine);
    if (!service.IsConnected())
        return QStringLiteral("service manager not reachable: ") + service.FailureText;
    service.OpenService(remote::kAgentServiceName);
    if (!service.IsOpen())
        return QStringLiteral("no service");
    pf::ServiceStatus status;
    pf::platform().services->queryStatus(service.ServiceHandle, status);
    // Only running and stop pending have their own phrases; any other state, start pending
    // included, reads as stopped.
    switch (status.currentState) {
    case pf::SERVICE_RUNNING:
        return QStringLiteral("service running (process %1)").arg(status.processId);
    case pf::SERVICE_STOP_PENDING:
        return QStringLiteral("service stopping");
    default:
        return QStringLiteral("service stopped");
    }
}

// One computer; false after writing why it failed.
bool handle(const QString &sub, const QString &machine, bool removeFile)
{
    // One control object for this computer serves all three subcommands. The machine name is
    // escaped before printing because it comes straight from the command line.
    remote::TEventLogControl control(machine);
    const QString shown = terminalSafe(machine);
    try {
        // Status cannot fail: it reports registration and service state and returns true either
        // way.
        if (sub == u"status") {
            const bool installed = control.IsServiceInstalled();
            out() << shown << ": " << (installed ? "current agent registered" : "no current agent registered")
                  << ", " << terminalSafe(serviceState(machine)) << '\n';
            return true;
        }
        if (sub == u"deploy") {
            // A false return is reported with the last system error text and counts as this
            // computer failing.
            if (!control.CheckInstalledDCOMService(1, remote::kAgentServiceName)) {
                err() << terminalSafe(
                             QStringLiteral("Unable to Install Event Service onto Machine: \"%1\", with "
                                            "Error: %2")
                                 .arg(machine, LastErrorText()))
                      << '\n';
                return false;
            }
            out() << shown << ": Install Completed Sucessfully\n";
            return true;
        }
        // Any subcommand other than status and deploy falls through to uninstall; runAgent lets
        // only the three through. When removeFile is false the program file stays on the computer.
        if (!control.UninstallService(removeFile, remote::kAgentServiceName)) {
            err() << terminalSafe(QStringLiteral("Unable to Uninstall Event Service from Machine: \"%1\": %2")
                                      .arg(machine, LastErrorText()))
                  << '\n';
            return false;
        }
        out() << shown << ": Uninstall Completed Sucessfully\n";
        return true;
    } catch (const Exception &e) {
        err() << shown << ": " << terminalSafe(e.message()) << '\n';
        return false;
    }
}

// Parses "agent SUB options", then runs SUB on each named computer in the order given.
int runAgent(const QStringList &arguments, const QString &program)
{
    QStringList args = arguments;
    if (args.isEmpty())
        return usageError(program, QStringLiteral("Say what to do: status, deploy or uninstall."));
    const QString sub = args.takeFirst();
    if (sub == u"-h" || sub == u"--help") {
        printAgentHelp(out(), program);
        return kExitOk;
    }
    if (sub != u"status" && sub != u"deploy" && sub != u"uninstall")
        return usageError(program, QStringLiteral("Unknown command '%1'.").arg(terminalSafe(sub)));
    QStringList machines;
    QString network;
    bool keepFile = false;
    // Options may come in any order. --machine repeats and collects every name, while a repeated
    // --network keeps the last. A --machine or --network with nothing after it, or --keep-file
    // outside uninstall, ends as an "Unexpected" usage error.
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        if (a == u"-h" || a == u"--help") {
            printAgentHelp(out(), program);
            return kExitOk;
        }
        if (a == u"--keep-file" && sub == u"uninstall") {
            keepFile = true;
            continue;
        }
        if ((a == u"--machine" || a == u"--network") && i + 1 < args.size()) {
            if (a == u"--machine")
                machines << args[++i];
            else
                network = args[++i];
            continue;
        }
        return usageError(program, QStringLiteral("Unexpected '%1'.").arg(terminalSafe(a)));
    }
    // Checked after the whole loop, so a --help later on the line still wins over a missing
    // --machine.
    if (machines.isEmpty())
        return usageError(program, QStringLiteral("Name a computer with --machine NAME."));
    QString error;
    // The network folder is chosen once, before any computer is contacted. Failing here gives
    // status 1, not a usage error.
    if (!pf::useNetworkFolder(network, &error)) {
        err() << program << " agent: " << terminalSafe(error) << '\n';
        err().flush();
        return kExitError;
    }
    bool allDone = true;
    // handle is called on the left of the &&, so a failed computer does not stop the rest. With
    // machines A, B and C and B failing, all three run and the status is 1.
    for (const QString &machine : std::as_const(machines))
        allDone = handle(sub, machine, !keepFile) && allDone;
    out().flush();
    err().flush();
    return allDone ? kExitOk : kExitError;
}

} // namespace

// The summary is the line the overall help prints beside "agent".
Command agentCommand()
{
    return {QStringLiteral("agent"),
            QStringLiteral("Deploy, check or remove the event log agent on computers"), runAgent};
}

} // namespace quorvex::cli
