// The command-line front end: global options, the table of commands, exit statuses
// (0 done, 1 ended with an error message, 2 usage error).
#pragma once

#include <QStringList>

namespace quorvex::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitError = 1;
inline constexpr int kExitUsage = 2;

// Runs the command line (arguments[0] is the program). Text goes to stdout/stderr.
int run(const QStringList &arguments);

} // namespace quorvex::cli
