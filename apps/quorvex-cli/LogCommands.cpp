// "log": offline looks at event log files collected from any computer.
#include "CliApplication.h"

namespace quorvex::cli {

Command logCommand()
{
    return {QStringLiteral("log"), QStringLiteral("Show the facts and records of an event log file (.evt)"),
            [](const QStringList &, const QString &program) {
                err() << program << " log: not available yet\n";
                err().flush();
                return kExitError;
            }};
}

} // namespace quorvex::cli
