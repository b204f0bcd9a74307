// The client stub of the agent: what Quorvex reads a computer's logs through. It connects to the
// address of the agent's endpoint, checks that the agent's TLS certificate is the one the
// endpoint file pins, logs in with the per-installation secret and creates EventLogParser
// objects, each with its own record table on the agent.
//
// Every call waits for its answer. A broken link (the agent stopped or was killed, the network
// went) or a call that exceeds the call time-out makes the call return E_FAIL, and from then on
// every call of the objects of that connection; LinkError() says what happened, and GetLastError
// gives that text too, since the agent can no longer be asked.
//
// Threads: an AgentConnection and its parsers belong to the thread that made them (the calls run
// that thread's event loop, shared by all connections of the thread).
#pragma once

#include "agent/AgentEndpoint.h"
#include "agent/EventLogParserUnit.h"

#include <QByteArray>
#include <QString>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace quorvex::agent {

// One record as the agent delivers it (ReadEventLogRecord's nine outs).
struct AgentRecord
{
    std::int32_t RecordNumber = 0;
    double GenerateDateTime = 0;
    std::int32_t EventID = 0;
    std::int32_t EventType = 0;
    QString EventCategory;
    QString SourceName;
    QString ComputerName;
    QString Msg;
    QString UserID;

    friend bool operator==(const AgentRecord &, const AgentRecord &) = default;
};

// How many batches ReadEventLogRecords keeps asked for ahead of the caller.
inline constexpr std::size_t kAgentReadAhead = 2;

struct AgentConnectOptions
{
    std::chrono::milliseconds callTimeout{std::chrono::minutes(10)};
    // Speak plain TCP instead of TLS: only for showing that the agent refuses it.
    bool plainTcp = false;
};

class AgentConnection;

// IEventLogParser on the client side.
class AgentParser
{
public:
    ~AgentParser();
    AgentParser(const AgentParser &) = delete;
    AgentParser &operator=(const AgentParser &) = delete;

    HRESULT OpenEventLogData(const QString &LogName, std::int32_t &RecordsReturned);
    HRESULT CloseEventLogData();
    // Texts are emptied first; the numbers are written only with S_OK.
    HRESULT ReadEventLogRecord(std::int32_t &RecordNumber, double &GenerateDateTime, std::int32_t &EventID,
                               std::int32_t &EventType, QString &EventCategory, QString &SourceName,
                               QString &ComputerName, QString &Msg, QString &UserID);
    HRESULT ClearEventLog(const QString &LogName, const QString &BackupFileName);
    HRESULT GetLastError(QString &LastError);
    // Up to max records (at least 1) into `records` (cleared first); E_FAIL with none at the end.
    HRESULT ReadEventLogRecords(std::uint32_t max, std::vector<AgentRecord> &records);

    // What broke the link; empty while it works.
    QString LinkError() const;

private:
    friend class AgentConnection;
    struct Impl;
    explicit AgentParser(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

class AgentConnection
{
public:
    AgentConnection();
    ~AgentConnection();
    AgentConnection(const AgentConnection &) = delete;
    AgentConnection &operator=(const AgentConnection &) = delete;

    // Connects to the endpoint, checks the certificate against its fingerprint and logs in.
    // False with *error saying what failed ("Access is denied" for a refused secret).
    bool Connect(const AgentEndpoint &endpoint, const QByteArray &secret, QString *error,
                 const AgentConnectOptions &options = {});
    // A new EventLogParser object on the agent; nullptr with *error when the link fails.
    std::unique_ptr<AgentParser> CreateInstance(QString *error);

    QString LinkError() const;

    struct Impl; // shared with the parsers it made, which keep it alive

private:
    std::shared_ptr<Impl> d;
};

} // namespace quorvex::agent
