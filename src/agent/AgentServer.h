// The agent's server: serves EventLogParser objects over Cap'n Proto RPC on TCP, inside TLS with
// the agent's own certificate, to clients that first show the per-installation secret.
//
// A connection must finish its TLS handshake and log in within the login time-out, or it is
// closed with a log line; a wrong or missing secret gets nothing. Each client message may be at
// most maxMessageBytes long (a larger one closes that connection with a log line). Every
// object a client creates has its own record table, freed when the client releases the object
// or its connection goes.
//
// Threads: everything runs on the thread that calls run(): the one event loop of the agent, in
// which all calls of all clients are executed one at a time. A long OpenEventLogData holds it.
#pragma once

#include "agent/AgentTls.h"

#include <QByteArray>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace quorvex::agent {

struct AgentServerOptions
{
    QString listenAddress = QStringLiteral("127.0.0.1");
    std::uint16_t port = 0; // 0: any free port
    QByteArray secret;      // what clients must show; never empty
    AgentTlsIdentity tls;
    std::chrono::milliseconds loginTimeout{30000};
    std::size_t maxMessageBytes = 1024 * 1024;
};

class AgentServer
{
public:
    explicit AgentServer(AgentServerOptions options);
    ~AgentServer();
    AgentServer(const AgentServer &) = delete;
    AgentServer &operator=(const AgentServer &) = delete;

    // Called once, on the loop's first idle moment; returns false to stop at once.
    using IdleHook = std::function<bool()>;
    // Called when the port is open, with the port; returns false to stop at once.
    using ListeningHook = std::function<bool(std::uint16_t port)>;

    // Runs the event loop on this thread: at the first idle moment `firstIdle` runs and, when it
    // agrees, the server opens its port and reports it; then it serves until SIGTERM or SIGINT
    // (which the caller must have captured with CaptureStopSignals before any thread started).
    // Returns the process exit code: 0 after a stop request, 1 when the port could not be opened.
    int run(const IdleHook &firstIdle, const ListeningHook &listening);

    // Blocks SIGTERM and SIGINT so that the loop receives them; call first thing in main().
    static void CaptureStopSignals();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace quorvex::agent
