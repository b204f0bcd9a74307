#include "CliApplication.h"

namespace quorvex::cli {

Command networkCommand()
{
    return {QStringLiteral("network"), QStringLiteral("Write and check network folders"),
            [](const QStringList &, const QString &) { return kExitUsage; }};
}

} // namespace quorvex::cli
