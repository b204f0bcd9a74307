// TEventLogReader: the agent's service module, and the program around it.
//
// The agent serves one computer of a network folder (--machine NAME, --network DIR): it reads
// that computer's logs with that computer's message files. It listens on a TCP port (loopback
// unless --listen names another address; --port 0 takes a free one), and once listening writes
// its endpoint file under the computer's folder (AgentEndpoint.h), which it removes when it
// stops. SIGTERM is the service's stop control.
//
// Its secrets come from the secret store (--secrets DIR: the encrypted file in DIR; default the
// computer's own store, machines/<NAME>/agent/secrets, where deployment made one, else the
// user's store): the per-installation secret deployment placed there, without which it does not
// start, and its TLS key and certificate, made at its first start.
//
// Threads: RunAgentProgram runs on the main thread, which is the agent's one event loop.
#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>

namespace quorvex::agent {

// The service's properties, as the service control manager would be given them.
struct TServiceProperties
{
    QString Name = QStringLiteral("EventLogReader");
    QString DisplayName = QStringLiteral("EventLogReader");
    bool Interactive = true;
    bool OwnProcess = true;
    int StartType = 2;     // automatic
    int ErrorSeverity = 1; // normal
    int WaitHint = 5000;
    bool AllowStop = true;
    bool AllowPause = true;
    QStringList Dependencies;
};

struct AgentProgramOptions
{
    QString machine;
    QString network; // empty: the default network folder
    QString listenAddress = QStringLiteral("127.0.0.1");
    std::uint16_t port = 0;
    QString secretsFolder; // empty: the user's secret store
    std::chrono::milliseconds loginTimeout{30000};
};

// Reads the options after the program name; switches ("-X", "/X") are left to their readers.
// False with *error naming the option at fault.
bool ParseAgentOptions(const QStringList &arguments, AgentProgramOptions &options, QString *error);

class TEventLogReader
{
public:
    explicit TEventLogReader(AgentProgramOptions options);

    static const TServiceProperties &Properties();

    // Runs the service until its stop control; the server is initialised at the loop's first
    // idle moment through `initialize`. Returns the exit code.
    int Run(const QStringList &arguments);

private:
    AgentProgramOptions m_options;
};

// The whole program: switches, service module, service run. Returns the exit code.
int RunAgentProgram(const QStringList &arguments);

} // namespace quorvex::agent
