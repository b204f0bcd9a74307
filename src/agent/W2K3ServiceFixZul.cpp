/*
 * Decides at program start whether the service application is initialised at once or deferred, and
 * makes sure it is initialised at most once. InitializeServiceProgram and DeferredInitialize share
 * the one flag g_serviceInitialized, so an install-mode start leaves nothing for the idle handler
 * to do, and ResetServiceInitialized clears it between runs in one process.
 */
#include "agent/W2K3ServiceFixZul.h"

#include "foundation/LogZul.h"

namespace quorvex::agent {

namespace {

bool g_serviceInitialized = false;

} // namespace

bool IsSwitchPresent(const QStringList &arguments, const QString &name)
{
    for (const QString &argument : arguments) {
        // An argument of one character, or one not opening with - or /, is never a switch;
        // "-install" and "/INSTALL" both match INSTALL.
        if (argument.size() < 2 || (argument.front() != u'-' && argument.front() != u'/'))
            continue;
        if (QStringView(argument).mid(1).compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool InInstallMode(const QStringList &arguments)
{
    for (const char *name : {"REGSERVER", "UNREGSERVER", "INSTALL", "UNINSTALL"})
        if (IsSwitchPresent(arguments, QLatin1String(name)))
            return true;
    return false;
}

std::optional<int> InitializeServiceProgram(const QStringList &arguments,
                                            const ServiceApplicationInitialize &initialize)
{
    if (!InInstallMode(arguments))
        return std::nullopt;
    g_serviceInitialized = true;
    if (const std::optional<int> exitCode = initialize())
        return exitCode;
    LogTrace(QStringLiteral("Service in install Mode"));
    return std::nullopt;
}

std::optional<int> DeferredInitialize(const ServiceApplicationInitialize &initialize)
{
    if (g_serviceInitialized)
        return std::nullopt;
    g_serviceInitialized = true;
    return initialize();
}

bool ServiceInitialized()
{
    return g_serviceInitialized;
}

void ResetServiceInitialized()
{
    g_serviceInitialized = false;
}

} // namespace quorvex::agent
