// The demo network: a realistic network folder written from a seed, for trying the program
// without Windows computers and as the scale fixture of the benchmarks.
//
// It holds a domain (a controller, member servers, workstations and the admin computer), a
// workgroup, a provider that cannot be opened and an empty one of a second network type; one
// computer that is down and one whose registry refuses connections; on every computer the
// Application, Security and System logs (the controller also a "Directory Service" log, one log
// small enough to have wrapped), message DLLs on its C: drive registered in its HKLM, and the
// registry keys the services read. One source is registered only on the servers, so that direct
// reads from the admin computer lack its texts. Every text is our own invention.
//
// The same options give a byte-identical folder: nothing depends on the clock, the machine or
// the order of threads; each computer is made from its own seed derived from the options' seed.
//
// Thread safety: writeDemoNetwork may run on several threads at once for distinct folders. It
// uses up to two threads of its own; `progress` is called from them, one call at a time.
#pragma once

#include "platform/WinError.h"

#include <QString>
#include <functional>

namespace quorvex::platform {

struct DemoNetworkOptions
{
    int machines = 12;          // computers in all, the admin computer included (1 … 100000)
    int eventsPerMachine = 300; // events of each computer, spread over its logs (0 … 10,000,000)
    quint64 seed = 1;
    QString localMachine = QStringLiteral("ADMINPC"); // "this computer", a NetBIOS name
    // Servers and workstations of the Vista-and-later generation (Windows Server 2008 R2,
    // Windows 7), whose logs are .evtx; the others keep .evt. Negative (the default): a third of
    // the servers and workstations that answer, rounded up, so that a demo shows both kinds.
    int modernComputers = -1;
};

// What a run wrote, for the one-line summary of the command.
struct DemoNetworkSummary
{
    int machines = 0;
    quint64 events = 0; // records appended (a wrapped log keeps fewer)
    quint64 files = 0;
    quint64 bytes = 0;
};

// Writes the demo network into `dir`, which must be absent or an empty folder: a folder that
// holds anything gives ERROR_DIR_NOT_EMPTY, a file there ERROR_DIRECTORY; nothing is ever
// deleted or overwritten. Bad options give ERROR_INVALID_PARAMETER (counts) or
// ERROR_INVALID_NAME (localMachine). A failing file operation gives its code; the files written
// until then stay. *error (when given) gets a sentence naming the folder or file and the problem.
// progress(done, total) counts computers.
WinError writeDemoNetwork(const QString &dir, const DemoNetworkOptions &options, QString *error,
                          std::function<void(int done, int total)> progress = {},
                          DemoNetworkSummary *summary = nullptr);

} // namespace quorvex::platform
