#include "CliApplication.h"

#include "foundation/LogZul.h"
#include "foundation/Version.h"

#include <QFileInfo>
#include <cstdio>
#include <unistd.h>

namespace quorvex::cli {

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

bool stdoutIsTerminal()
{
    return ::isatty(STDOUT_FILENO) == 1;
}

namespace {

QList<Command> commands()
{
    return {logCommand(),    networkCommand(), scanCommand(),    logsCommand(),  machinesCommand(),
            eventsCommand(), alertsCommand(),  optionsCommand(), agentCommand(), updateCommand()};
}

QString programName(const QStringList &arguments)
{
    return arguments.isEmpty() ? QStringLiteral("quorvex-cli") : QFileInfo(arguments.first()).fileName();
}

void printHelp(QTextStream &s, const QString &program)
{
    s << "Usage: " << program << " [-FORCELOG] <command> [options]\n"
      << "\n"
      << "Captures and examines the event logs of Windows computers without a display:\n"
      << "the same operations as the Quorvex window commands, for scripts, cron and systemd.\n"
      << "\n"
      << "Commands:\n";
    for (const Command &c : commands())
        s << "  " << c.name.leftJustified(13) << ' ' << c.summary << '\n';
    s << "\n"
      << "Options:\n"
      << "  -h, --help     Show this help and exit; '" << program << " <command> --help' for a command.\n"
      << "  -v, --version  Show the version and exit.\n"
      << "  -FORCELOG      Also write trace lines to the log file beside the program.\n";
    s.flush();
}

bool isForceLogSwitch(const QString &arg)
{
    // The log module reads this switch from the process's command line itself.
    return arg.size() > 1 && (arg.at(0) == u'-' || arg.at(0) == u'/') &&
           QStringView(arg).mid(1).compare(u"FORCELOG", Qt::CaseInsensitive) == 0;
}

} // namespace

namespace {

int runCommandLine(const QStringList &arguments, const QString &program)
{
    const QString logError = LogProgramStart(program);
    if (!logError.isEmpty()) {
        // A log file that cannot be written (say, beside a program in a read-only folder, run
        // with -FORCELOG) ends the run with its reason instead of an abort.
        err() << program << ": " << logError << '\n';
        err().flush();
        return kExitError;
    }

    QStringList args = arguments.mid(1);
    args.removeIf(isForceLogSwitch);

    if (args.isEmpty()) {
        printHelp(err(), program);
        return kExitUsage;
    }
    const QString first = args.takeFirst();
    if (first == u"-h" || first == u"--help" || first == u"help") {
        printHelp(out(), program);
        return kExitOk;
    }
    if (first == u"-v" || first == u"--version") {
        out() << program << ' ' << kVersion << '\n';
        out().flush();
        return kExitOk;
    }
    for (const Command &c : commands()) {
        if (c.name == first)
            return c.run(args, program);
    }
    err() << program << ": unknown command or option '" << first << "'. Run '" << program
          << " --help' for the commands.\n";
    err().flush();
    return kExitUsage;
}

} // namespace

int run(const QStringList &arguments)
{
    const QString program = programName(arguments);
    try {
        return runCommandLine(arguments, program);
    } catch (const Exception &e) {
        // A failure no command handled (the log file failing midway, say) ends the run with its
        // reason instead of an abort.
        err() << program << ": " << e.message() << '\n';
        err().flush();
        return kExitError;
    }
}

} // namespace quorvex::cli
