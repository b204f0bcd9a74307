// TEventLogControl: the event log access (TBaseEventLog) that reads a computer's logs through
// its agent, so that message texts are formatted on the computer whose message files wrote them.
// It checks whether a current agent is registered on the computer and deploys it when it is not
// (registration, DCOM access settings, the per-installation secret, the service), creates an
// EventLogParser on the agent, maps the log operations onto it, and removes the agent again.
//
// Creating the agent object: the service "EventLogReader" is started when it is stopped (as COM
// activation starts a server that is a service), its endpoint is awaited, and the client logs in
// with the per-installation secret that deployment kept in this side's secret store. Records are
// read in batches (ReadEventLogRecords) and handed out one at a time.
//
// Deployment makes a new per-installation secret each time: kept in this side's secret store
// under AgentSecretName(NAME) and in the target computer's own store
// (machines/<NAME>/agent/secrets), which only its agent reads. It is never logged nor written to
// the registry or the database. Uninstalling forgets it on both sides.
//
// Failures: CheckInstalledDCOMService and UninstallService return false with the reason in the
// error record (texts naming the computer); Connect raises quorvex::Exception naming the
// computer; a link to the agent that breaks while a log is read raises as well, so the scan
// counts the computer as failed instead of read.
//
// Ownership and threads: an object is created per computer and per use on one thread and used
// only there (the connection's calls run that thread's event loop).
#pragma once

#include "acquisition/EventLogAccess.h"
#include "acquisition/ScanThreads.h"
#include "agent/AgentClient.h"

#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quorvex::platform {
class SecretStore;
}

namespace quorvex::remote {

inline const QString kAgentServiceName = QStringLiteral("EventLogReader");
inline const QString kAgentClassId = QStringLiteral("{D1ABBBBE-90F2-42AA-AF25-E93E9E92FFD7}");
inline constexpr int kAgentRequiredMajor = 2;
inline constexpr int kAgentRequiredMinor = 30;

// Where deployment takes the agent from and keeps its secrets; set once at start (tests set
// their own).
struct AgentDeploymentSettings
{
    QString agentProgram; // empty: quorvex-agent in the program folder
    // This side's secret store; empty: the user's (platform::openSecretStore()).
    std::function<std::unique_ptr<platform::SecretStore>()> secretStore;
    // How long a started agent may take until it serves.
    std::chrono::milliseconds startTimeout{30000};
};
void SetAgentDeploymentSettings(AgentDeploymentSettings settings);
const AgentDeploymentSettings &AgentDeployment();
QString AgentProgramPath();

// Dotted version comparison: nullopt when either text is empty; otherwise <0, 0 or >0 as a is
// older than, equal to or newer than b (up to four numeric parts, a missing or non-numeric part
// counting as 0).
std::optional<int> CompareDottedVersions(const QString &a, const QString &b);

class TEventLogControl final : public acquisition::TBaseEventLog
{
public:
    explicit TEventLogControl(const QString &machineName);
    ~TEventLogControl() override;

    bool Connect() override;
    bool Disconnect() override;
    bool CheckInstalledDCOMService(int accountIndex, const QString &serviceName) override;
    bool UninstallService(bool removeFile, const QString &serviceName) override;
    bool IsServiceInstalled() override;
    bool OpenEventLogData(const QString &logName, int &recordCount) override;
    bool CloseEventLogData() override;
    bool ReadEventLogRecord(std::uint32_t &RecordNumber, QDateTime &GeneratedDateTime, int &EventID,
                            int &EventType, QString &EventCategory, QString &SourceName,
                            QString &ComputerName, QString &Msg, QString &UserSid) override;
    bool ClearEventLog(const QString &logName, const QString &backupFileName) override;

    bool connected() const { return Parser != nullptr; }

private:
    bool deploy(int accountIndex, const QString &serviceName);
    bool placeSecret();
    void forgetSecret();
    // Sets ErrorText from the agent's GetLastError and returns false.
    bool agentFailed();
    // The computer's name for the platform (the local computer's for an empty name).
    QString target() const;

    std::unique_ptr<agent::AgentConnection> m_connection;
    std::unique_ptr<agent::AgentParser> Parser;
    std::vector<agent::AgentRecord> m_batch;
    std::size_t m_next = 0;
};

// Waits until the agent service of a computer serves (starting it when it is stopped) and reads
// its endpoint. False with *error naming the computer and what went wrong.
bool WaitForAgent(const QString &machine, agent::AgentEndpoint &endpoint, QString *error);

// The access factory for the scan threads: TEventLogControl with "Use DCOM Service" on, the
// direct access otherwise. ScanRun also checks the local computer's agent through it before a
// scan starts.
acquisition::EventLogAccessFactory AgentAccessFactory();

} // namespace quorvex::remote
