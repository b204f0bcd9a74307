// "network": network folders, the stand-in for a Windows network.
//
//   network demo DIR [--machines N] [--events M] [--seed S] [--local NAME] [--modern K]
//   network check [--deep] [DIR]
//
// The demo writes a realistic network from a seed (the same seed, the same files), for trying
// the program and as the scale fixture of the benchmarks.
#include "CliApplication.h"

#include "platform/DemoNetwork.h"
#include "platform/NetworkFolder.h"
#include "reporting/TextEscape.h"

#include <QElapsedTimer>
#include <QLocale>

#include <cstdio>
#include <unistd.h>

namespace quorvex::cli {

namespace {

using namespace quorvex::platform;
using reporting::terminalSafe;

// Writes the general usage of "network" to the stream it is given: runNetwork passes standard
// error when no command is given and standard output when help is asked for.
void printNetworkHelp(QTextStream &s, const QString &program)
{
    s << "Usage: " << program << " network <command> DIR [options]\n"
      << "\n"
      << "Works on network folders: a Windows network laid out as files (network.json, and per\n"
      << "computer machine.json, registry exports, event logs and its C: drive).\n"
      << "\n"
      << "Commands:\n"
      << "  demo     Write a demo network into a new or empty folder.\n"
      << "  check    List the problems of a network folder.\n"
      << "\n"
      << "Run '" << program << " network <command> --help' for a command's options.\n";
    s.flush();
}

// Writes the usage of "network demo"; the exit statuses it lists match what runDemo returns.
void printDemoHelp(QTextStream &s, const QString &program)
{
    s << "Usage: " << program
      << " network demo DIR [--machines N] [--events M] [--seed S] [--local NAME] [--modern K]\n"
      << "\n"
      << "Writes a demo network into DIR, which must be new or empty: a domain CORP with a domain\n"
      << "controller, servers, workstations and the admin computer, a workgroup LAB, one computer\n"
      << "that is down and one whose registry refuses connections; on every computer event logs,\n"
      << "message files and registry exports. The same options always give the same files.\n"
      << "\n"
      << "Options:\n"
      << "  --machines N   Computers in all, the admin computer included (default 12).\n"
      << "  --events M     Events of each computer, spread over its logs (default 300).\n"
      << "  --seed S       The seed the network is made from (default 1).\n"
      << "  --local NAME   The admin computer, \"this computer\" of the network (default ADMINPC).\n"
      << "  --modern K     Make K servers and workstations Windows Server 2008 R2 / Windows 7\n"
      << "                 computers, whose logs are .evtx files (default: a third of them).\n"
      << "\n"
      << "Exit status: 0 done, 1 the folder is not empty or could not be written, 2 usage error.\n";
    s.flush();
}

// Writes the usage of "network check"; the exit statuses it lists match what runCheck returns.
void printCheckHelp(QTextStream &s, const QString &program)
{
    s << "Usage: " << program << " network check [--deep] [DIR]\n"
      << "\n"
      << "Reads every file of a network folder as the program would and lists each problem with its\n"
      << "file (and line): unreadable network.json or machine.json files, computers listed without a\n"
      << "folder or without an address to answer pings with, registry lines that are skipped,\n"
      << "computers without event logs, damaged logs, pipes or devices in a file's place.\n"
      << "Without DIR: the folder in $QUORVEX_NETWORK, else 'Network' beside the program.\n"
      << "\n"
      << "Options:\n"
      << "  --deep   Also read every record of every log (slower): a damaged record in the middle\n"
      << "           of a log is named with its file, where it lies and what is wrong with it.\n"
      << "\n"
      << "Exit status: 0 no problem, 1 problems were found (or the folder cannot be opened), 2 usage "
         "error.\n";
    s.flush();
}

// Reports a command-line mistake on standard error and returns kExitUsage so callers can return it
// at once; for program "quorvex", sub "demo" and message "a folder DIR is needed." it prints
// "quorvex network demo: a folder DIR is needed. Run 'quorvex network demo --help' for the
// usage.", and an empty sub names just "network".
int usageError(const QString &program, const QString &sub, const QString &message)
{
    const QString command = sub.isEmpty() ? QStringLiteral("network") : QStringLiteral("network ") + sub;
    err() << program << ' ' << command << ": " << message << " Run '" << program << ' ' << command
          << " --help' for the usage.\n";
    err().flush();
    return kExitUsage;
}

// Looks for --help or -h anywhere in the arguments, so help wins over every other argument,
// including a value meant for an option, as in "--local -h".
bool wantsHelp(const QStringList &args)
{
    return args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"));
}

// Formats a byte count with the C locale, one decimal and the traditional 1024-based units, so
// 1536 bytes gives "1.5 KB" whatever the user's locale.
QString sizeText(quint64 bytes)
{
    return QLocale::c().formattedDataSize(qint64(bytes), 1, QLocale::DataSizeTraditionalFormat);
}

// Parses the demo arguments into DemoNetworkOptions and exactly one folder, then writes the
// network and prints a one-line summary; every parse failure returns the usage status before
// anything is written.
int runDemo(const QStringList &args, const QString &program)
{
    const QString sub = QStringLiteral("demo");
    if (wantsHelp(args)) {
        printDemoHelp(out(), program);
        return kExitOk;
    }
    DemoNetworkOptions options;
    QStringList dirs;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        // Arguments without "--" are folders, except a single-dash word such as "-x", which is
        // refused; a lone "-" still counts as a folder.
        if (!a.startsWith(QStringLiteral("--"))) {
            if (a.startsWith(u'-') && a.size() > 1)
                return usageError(program, sub, QStringLiteral("unknown option '%1'.").arg(a));
            dirs << a;
            continue;
        }
        // Options come as "--name=value" or "--name value"; for "--machines=20" the name is
        // "--machines" and the value "20".
        const qsizetype eq = a.indexOf(u'=');
        const QString name = eq < 0 ? a : a.left(eq);
        if (name != u"--machines" && name != u"--events" && name != u"--seed" && name != u"--local" &&
            name != u"--modern")
            return usageError(program, sub, QStringLiteral("unknown option '%1'.").arg(name));
        QString value;
        if (eq >= 0) {
            value = a.mid(eq + 1);
        } else {
            if (i + 1 >= args.size())
                return usageError(program, sub, QStringLiteral("%1 needs a value.").arg(name));
            // The next argument is taken as the value even when it starts with "--", so "--local
            // --seed" sets the admin computer to "--seed".
            value = args[++i];
        }
        bool ok = false;
        if (name == u"--machines") {
            options.machines = value.toInt(&ok);
            // toInt fails on text and on numbers beyond int, and the range check then limits the
            // count to 1..100000.
            ok = ok && options.machines >= 1 && options.machines <= 100000;
            if (!ok)
                return usageError(
                    program, sub,
                    QStringLiteral("--machines needs a number from 1 to 100000, not '%1'.").arg(value));
        } else if (name == u"--events") {
            options.eventsPerMachine = value.toInt(&ok);
            ok = ok && options.eventsPerMachine >= 0 && options.eventsPerMachine <= 10000000;
            if (!ok)
                return usageError(
                    program, sub,
                    QStringLiteral("--events needs a number from 0 to 10000000, not '%1'.").arg(value));
        } else if (name == u"--modern") {
            options.modernComputers = value.toInt(&ok);
            // Only a lower bound is checked here; "--modern" has no upper limit in this parser.
            if (!ok || options.modernComputers < 0)
                return usageError(
                    program, sub,
                    QStringLiteral("--modern needs a whole number of 0 or more, not '%1'.").arg(value));
        } else if (name == u"--seed") {
            // toULongLong refuses a minus sign, so "-1" is a usage error rather than a wrapped
            // seed.
            options.seed = value.toULongLong(&ok);
            if (!ok)
                return usageError(
                    program, sub,
                    QStringLiteral("--seed needs a whole number of 0 or more, not '%1'.").arg(value));
        } else {
            // Any text, even an empty one from "--local=", is taken as the admin computer's name.
            options.localMachine = value;
        }
    }
    // Options may come before or after the folder, but there must be exactly one folder in the
    // end.
    if (dirs.size() != 1)
        return usageError(program, sub,
                          dirs.isEmpty() ? QStringLiteral("a folder DIR is needed.")
                                         : QStringLiteral("only one folder DIR at a time."));

    // Progress only for a person watching; scripts and logs get the summary alone.
    std::function<void(int, int)> progress;
    // When standard error is not a terminal, progress stays an empty std::function.
    if (::isatty(STDERR_FILENO)) {
        progress = [&program](int done, int total) {
            // Updates at each multiple of ten and at the last computer; '\r' rewrites the same
            // line and the newline comes only with the final count, so 25 computers show 10, 20,
            // then 25.
            if (done == total || done % 10 == 0) {
                err() << '\r' << program << " network demo: " << done << " of " << total << " computers"
                      << (done == total ? "\n" : "");
                err().flush();
            }
        };
    }
    QElapsedTimer clock;
    clock.start();
    QString error;
    DemoNetworkSummary summary;
    // The writer fills error and summary; the summary is printed only on success.
    const WinError e = writeDemoNetwork(dirs.first(), options, &error, progress, &summary);
    if (e != ERROR_SUCCESS) {
        // Prefers the writer's own message and falls back to the system text for the error code
        // when that message is empty.
        err() << program << " network demo: " << (error.isEmpty() ? sysErrorMessage(e).trimmed() : error)
              << '\n';
        err().flush();
        // ERROR_INVALID_NAME is reported as a usage error (status 2); every other failure gives
        // status 1.
        return e == ERROR_INVALID_NAME ? kExitUsage : kExitError;
    }
    out() << "Wrote a demo network to " << dirs.first() << ": " << summary.machines << " computers, "
          << summary.events << " events, " << summary.files << " files, " << sizeText(summary.bytes) << " in "
          << QString::number(double(clock.elapsed()) / 1000.0, 'f', 1) << " s.\n";
    out().flush();
    return kExitOk;
}

int runCheck(const QStringList &args, const QString &program)
{
    const QString sub = QStringLiteral("check");
    if (wantsHelp(args)) {
        printCheckHelp(out(), program);
        return kExitOk;
    }
    QStringList dirs = args;
    // removeAll returns how many copies were dropped, so "--deep" may be repeated, and what
    // remains should be the folder alone.
    const bool deep = dirs.removeAll(QStringLiteral("--deep")) > 0;
    for (const QString &a : std::as_const(dirs))
        if (a.startsWith(u'-') && a.size() > 1)
            return usageError(program, sub, QStringLiteral("unknown option '%1'.").arg(a));
    if (dirs.size() > 1)
        return usageError(program, sub, QStringLiteral("only one folder at a time."));
    QString error;
    // dirs.value(0) is an empty QString when no folder was given, and defaultPath receives it as
    // is.
    const auto folder = NetworkFolder::open(NetworkFolder::defaultPath(dirs.value(0)), &error);
    if (!folder) {
        err() << program << " network check: " << terminalSafe(error) << '\n';
        err().flush();
        return kExitError;
    }
    // Headers reads the start of each log; Records (from --deep) also reads every record.
    const QStringList problems =
        folder->check(deep ? NetworkFolder::CheckDepth::Records : NetworkFolder::CheckDepth::Headers);
    // Problems quote what the files hold (a key, a registry line).
    for (const QString &p : problems)
        out() << terminalSafe(p) << '\n';
    // The summary line follows the problems, and the path passes through terminalSafe like the
    // problems do.
    out() << terminalSafe(folder->path()) << ": " << folder->machineNames().size() << " computers, "
          << (problems.isEmpty() ? QStringLiteral("no problems")
                                 : QStringLiteral("%1 problems").arg(problems.size()))
          << '\n';
    out().flush();
    // Status 1 means problems were found, the same status as a folder that could not be opened.
    return problems.isEmpty() ? kExitOk : kExitError;
}

// Dispatches on the first argument and hands the remaining ones to the subcommand; only that first
// argument is tested here for "help", "--help" or "-h".
int runNetwork(const QStringList &args, const QString &program)
{
    if (args.isEmpty()) {
        printNetworkHelp(err(), program);
        return kExitUsage;
    }
    const QString sub = args.first();
    if (sub == u"--help" || sub == u"-h" || sub == u"help") {
        printNetworkHelp(out(), program);
        return kExitOk;
    }
    if (sub == u"demo")
        return runDemo(args.mid(1), program);
    if (sub == u"check")
        return runCheck(args.mid(1), program);
    // An empty sub makes the message name plain "network".
    return usageError(program, {}, QStringLiteral("unknown command '%1'.").arg(sub));
}

} // namespace

// Registers the command's name, its one-line description and runNetwork as its handler.
Command networkCommand()
{
    return {QStringLiteral("network"), QStringLiteral("Write and check network folders (a demo network)"),
            runNetwork};
}

} // namespace quorvex::cli
