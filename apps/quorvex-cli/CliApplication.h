// The command-line front end: global options, the table of commands, exit statuses
// (0 done, 1 ended with an error message, 2 usage error).
#pragma once

#include <QStringList>
#include <QTextStream>
#include <functional>

namespace quorvex::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitError = 1;
inline constexpr int kExitUsage = 2;

// Standard output and error, flushed by the caller's end of line or at exit.
QTextStream &out();
QTextStream &err();

// Whether standard output is a terminal: what is written there is then escaped so that texts
// from event logs cannot drive it (machine formats written to files and pipes stay exact).
bool stdoutIsTerminal();

// One command: "log", "scan", … Its run function gets the arguments after the command's name
// and the program name for messages, and returns an exit status.
struct Command
{
    QString name;
    QString summary; // one line for the overall help
    std::function<int(const QStringList &args, const QString &program)> run;
};

// Commands of each group, defined beside their code (LogCommands.cpp, …).
Command logCommand();
Command networkCommand();
Command scanCommand();
Command logsCommand();
Command machinesCommand();
Command eventsCommand();
Command alertsCommand();
Command optionsCommand();
Command agentCommand();
Command updateCommand();

// "machines rights" and "machines user" (RightsCommands.cpp), reached through "machines".
int runMachinesRights(const QStringList &args, const QString &program);
int runMachinesUser(const QStringList &args, const QString &program);
void printMachinesRightsHelp(QTextStream &s, const QString &program);

// Runs the command line (arguments[0] is the program). Text goes to stdout/stderr.
int run(const QStringList &arguments);

} // namespace quorvex::cli
