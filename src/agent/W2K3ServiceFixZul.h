// The agent program's start-up switches and the deferral of its server's initialisation.
//
// In install mode (one of the switches REGSERVER, UNREGSERVER, INSTALL, UNINSTALL, introduced by
// "-" or "/", any letter case) the service application is initialised at once; otherwise its
// initialisation waits for the first idle moment of the program's event loop, after the service
// module exists, and happens exactly once however many idle moments follow.
//
// Threads: the flag and the functions belong to the program's main thread.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace quorvex::agent {

// Initialises the service application; returns an exit code when the process is to end there
// (REGSERVER, UNREGSERVER, or a failure), nothing to go on.
using ServiceApplicationInitialize = std::function<std::optional<int>()>;

// Whether the switch is among the arguments, as "-NAME" or "/NAME" in any letter case.
bool IsSwitchPresent(const QStringList &arguments, const QString &name);
// True when any of REGSERVER, UNREGSERVER, INSTALL, UNINSTALL is present.
bool InInstallMode(const QStringList &arguments);

// Program start. In install mode: marks the application initialised, initialises it at once
// (returning its exit code when it ends the process there) and writes the trace line "Service in
// install Mode". Otherwise nothing: the initialisation is deferred.
std::optional<int> InitializeServiceProgram(const QStringList &arguments,
                                            const ServiceApplicationInitialize &initialize);

// The idle handler: the first call marks the application initialised and initialises it; later
// calls do nothing and return nothing.
std::optional<int> DeferredInitialize(const ServiceApplicationInitialize &initialize);

bool ServiceInitialized();
// For tests, which start the program more than once in one process.
void ResetServiceInitialized();

} // namespace quorvex::agent
