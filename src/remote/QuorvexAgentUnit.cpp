/*
 * Implements the agent-backed event log access and the deployment steps it depends on. Every
 * function reads the one process-wide settings object through settings(). That object supplies the
 * agent program path, the client secret store factory and the start timeout. Deployment runs these
 * steps in order: registration, DCOM access, secret placement, service install, then WaitForAgent.
 * A scope guard undoes the registration if any step fails. Connect waits for the same service,
 * reads the secret from the client store, opens an AgentConnection and creates the parser. Log
 * reads go through that parser in batches held in m_batch, with m_next as a cursor that Open,
 * Close and Disconnect reset to zero.
 */
#include "remote/QuorvexAgentUnit.h"

#include "agent/AgentEndpoint.h"
#include "agent/AgentTls.h"
#include "agent/EventLogParserUnit.h"
#include "foundation/LogZul.h"
#include "platform/EventLogService.h"
#include "platform/Platform.h"
#include "platform/Process.h"
#include "platform/RegistryService.h"
#include "platform/SecretStore.h"
#include "platform/ServiceControl.h"
#include "platform/SystemInfo.h"
#include "platform/WinError.h"
#include "remote/DComZul.h"
#include "remote/ServiceZul.h"
#include "remote/TypeLibZul.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QThread>

namespace quorvex::remote {

namespace pf = quorvex::platform;

namespace {

// Number of records requested per ReadEventLogRecords call. ReadEventLogRecord refills m_batch
// only after every buffered record has been handed out.
constexpr std::uint32_t kBatchSize = 1000;

AgentDeploymentSettings &settings()
{
    // A function-local static exists on first use whatever the static initialisation order.
    // SetAgentDeploymentSettings replaces it wholesale, so later readers see the new values.
    static AgentDeploymentSettings s;
    return s;
}

std::unique_ptr<pf::SecretStore> clientStore()
{
    const auto &factory = settings().secretStore;
    // A configured factory takes precedence over the platform default, which lets tests substitute
    // their own store. Each call makes a new store object.
    return factory ? factory() : pf::openSecretStore();
}

QString machineFolder(const QString &machine)
{
    const auto &network = pf::platform().network;
    const auto m = network ? network->machine(machine) : nullptr;
    // Empty when the platform has no network service or does not know the machine. Callers treat
    // an empty folder as having no machine-side store.
    return m ? m->folder : QString();
}

QString localComputerName()
{
    const auto &system = pf::platform().system;
    return system ? system->computerName() : QString();
}

QString cut(const QString &text, int width)
{
    // Keeps at most width characters; for example, "abcdefg" with width 5 becomes "abcde", and
    // shorter text is returned unchanged.
    return text.size() <= width ? text : text.left(width);
}

} // namespace

void SetAgentDeploymentSettings(AgentDeploymentSettings s)
{
    settings() = std::move(s);
}

const AgentDeploymentSettings &AgentDeployment()
{
    return settings();
}

QString AgentProgramPath()
{
    // An explicit path from the settings wins. Otherwise the agent program is expected in the same
    // folder as the running executable.
    if (!settings().agentProgram.isEmpty())
        return settings().agentProgram;
    return QFileInfo(pf::executablePath()).absolutePath() + QStringLiteral("/quorvex-agent");
}

std::optional<int> CompareDottedVersions(const QString &a, const QString &b)
{
    // An empty text on either side gives nullopt, which IsServiceInstalled treats as not current.
    if (a.isEmpty() || b.isEmpty())
        return std::nullopt;
    const QStringList pa = a.split(u'.');
    const QStringList pb = b.split(u'.');
    // Parts compare numerically, not as text. With "2.4" against "2.30", part 0 ties at 2 and part
    // 1 gives 4 < 30, so the result is -1. Parts past the fourth are never looked at, so
    // "2.30.1.0.9" equals "2.30.1".
    for (int i = 0; i < 4; ++i) {
        const uint x = i < pa.size() ? pa[i].toUInt() : 0; // a non-numeric part reads as 0
        const uint y = i < pb.size() ? pb[i].toUInt() : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

bool WaitForAgent(const QString &machine, agent::AgentEndpoint &endpoint, QString *error)
{
    TZulService service(machine);
    if (!service.IsConnected()) {
        *error = QStringLiteral("The service control manager of %1 cannot be reached: %2")
                     .arg(machine, service.FailureText);
        return false;
    }
    service.OpenService(kAgentServiceName);
    if (!service.IsOpen()) {
        *error = QStringLiteral("The agent is not installed on %1 (no service \"%2\"): deploy it first")
                     .arg(machine, kAgentServiceName);
        return false;
    }
    // Only a stopped service is started. A service that is starting or already running is left to
    // reach the serving state on its own.
    if (service.CurrentState() == pf::SERVICE_STOPPED && !service.Start()) {
        *error = QStringLiteral("The agent on %1 does not start: %2").arg(machine, service.FailureText);
        return false;
    }
    // The endpoint is read from the machine's own folder, so an unknown machine gives a path
    // derived from an empty folder.
    const QString endpointFile = agent::AgentEndpointFile(machineFolder(machine));
    const QDeadlineTimer deadline(settings().startTimeout);
    QString lastProblem;
    for (;;) {
        pf::ServiceStatus status;
        // The service status is checked before the endpoint on each round. A service that has
        // stopped ends the wait at once instead of at the deadline.
        if (pf::platform().services->queryStatus(service.ServiceHandle, status) != pf::ERROR_SUCCESS ||
            status.currentState == pf::SERVICE_STOPPED) {
            *error = QStringLiteral("The agent on %1 ended before it served (its log is beside its program, "
                                    "%2.Log)")
                         .arg(machine, service.BinaryPathName);
            return false;
        }
        // The pid match rejects an endpoint file left by an earlier run. Only the file written by
        // the process the service runs now counts.
        if (agent::ReadAgentEndpoint(endpointFile, endpoint, &lastProblem) &&
            endpoint.pid == status.processId)
            return true;
        if (deadline.hasExpired()) {
            *error = QStringLiteral("The agent on %1 did not start serving within %2 s")
                         .arg(machine)
                         .arg(settings().startTimeout.count() / 1000.0);
            return false;
        }
        // Polls every 20 ms until the agent serves, the service stops, or the deadline passes.
        QThread::msleep(20);
    }
}

TEventLogControl::TEventLogControl(const QString &machineName)
    : TBaseEventLog(machineName)
{
    // A new object starts in the disconnected state; a successful Connect clears this text.
    m_errorText = QStringLiteral("Interface disconnected");
}

TEventLogControl::~TEventLogControl()
{
    // The parser is dropped before the connection it was created from.
    Parser.reset();
    m_connection.reset();
}

QString TEventLogControl::target() const
{
    const QString name = pf::NetworkFolder::normalizedName(m_machineName);
    // An empty normalised name stands for the computer this program runs on.
    return name.isEmpty() ? localComputerName() : name;
}

bool TEventLogControl::Connect()
{
    InitializeClientSecurity();
    // Without the platform's service control, the agent cannot be started or queried.
    if (!pf::platform().services)
        throw Exception(QStringLiteral("DCOM not installed"));
    const QString machine = target();
    agent::AgentEndpoint endpoint;
    QString error;
    if (!WaitForAgent(machine, endpoint, &error))
        throw Exception(error);
    QString secret;
    {
        // The store lives only inside this block, so it is released before the connection is made.
        const auto store = clientStore();
        if (store->lookup(agent::AgentSecretName(machine), secret) != pf::ERROR_SUCCESS)
            throw Exception(
                QStringLiteral("No secret for the agent on %1 is kept in the %2: deploy the agent "
                               "again")
                    .arg(machine, store->backendName()));
    }
    auto connection = std::make_unique<agent::AgentConnection>();
    const bool connected = connection->Connect(endpoint, secret.toUtf8(), &error);
    // The secret copy is overwritten as soon as the connection has used it, whether or not the
    // connection succeeded.
    secret.fill(u'\0');
    if (!connected)
        throw Exception(QStringLiteral("The agent on %1 cannot be used: %2").arg(machine, error));
    auto parser = connection->CreateInstance(&error);
    if (!parser)
        throw Exception(QStringLiteral("The agent on %1 made no EventLogParser: %2").arg(machine, error));
    // The members are assigned only after both the connection and the parser exist. A Connect that
    // throws leaves the previous parser and connection untouched.
    m_connection = std::move(connection);
    Parser = std::move(parser);
    m_errorText.clear();
    return true;
}

bool TEventLogControl::Disconnect()
{
    Parser.reset();
    m_connection.reset();
    // Clearing the batch and cursor makes any later read start from an empty buffer.
    m_batch.clear();
    m_next = 0;
    m_errorText = QStringLiteral("Interface disconnected");
    return true;
}

bool TEventLogControl::agentFailed()
{
    // This always returns false, so callers can end with return agentFailed(). Without a parser,
    // the text becomes the disconnected message; otherwise it is the agent's last error text.
    if (!Parser) {
        m_errorText = QStringLiteral("Interface disconnected");
        return false;
    }
    QString text;
    Parser->GetLastError(text);
    m_errorText = text;
    return false;
}

bool TEventLogControl::OpenEventLogData(const QString &logName, int &recordCount)
{
    recordCount = 0;
    m_logAbsent = false;
    m_batch.clear();
    m_next = 0;
    if (!Parser)
        return agentFailed();
    std::int32_t count = 0;
    if (Parser->OpenEventLogData(logName, count) != agent::S_OK) {
        const auto &eventLog = pf::platform().eventLog;
        // The log counts as absent only when three things hold: the link itself reports no error,
        // an event log service exists, and that service answers file-not-found for the log on
        // \\target. A broken link or any other code leaves m_logAbsent false.
        m_logAbsent =
            Parser->LinkError().isEmpty() && eventLog &&
            eventLog->logExists(QStringLiteral("\\\\") + target(), logName) == pf::ERROR_FILE_NOT_FOUND;
        return agentFailed();
    }
    // The count is the one the agent reported when opening; the records themselves arrive later in
    // batches.
    recordCount = count;
    m_errorText.clear();
    return true;
}

bool TEventLogControl::CloseEventLogData()
{
    m_batch.clear();
    m_next = 0;
    if (!Parser || Parser->CloseEventLogData() != agent::S_OK)
        return agentFailed();
    m_errorText.clear();
    return true;
}

bool TEventLogControl::ReadEventLogRecord(std::uint32_t &RecordNumber, QDateTime &GeneratedDateTime,
                                          int &EventID, int &EventType, QString &EventCategory,
                                          QString &SourceName, QString &ComputerName, QString &Msg,
                                          QString &UserSid)
{
    if (!Parser)
        return agentFailed();
    // Refills once the cursor has passed the buffer. Right after Open both the cursor and the size
    // are zero, so the first call always fetches.
    if (m_next >= m_batch.size()) {
        m_next = 0;
        if (Parser->ReadEventLogRecords(kBatchSize, m_batch) != agent::S_OK) {
            m_batch.clear();
            // A broken link is not the end of the records: the log was not read.
            if (const QString link = Parser->LinkError(); !link.isEmpty())
                throw Exception(QStringLiteral("The agent on %1 stopped answering: %2").arg(target(), link));
            return agentFailed();
        }
    }
    const agent::AgentRecord &r = m_batch[m_next++];
    // The record number is converted to the interface's 32-bit type.
    RecordNumber = std::uint32_t(r.RecordNumber);
    GeneratedDateTime = agent::FromOleDateTime(r.GenerateDateTime);
    EventID = r.EventID;
    EventType = r.EventType;
    // The text fields are cut to the acquisition column widths; Msg is passed on whole.
    EventCategory = cut(r.EventCategory, acquisition::kEventCategoryWidth);
    SourceName = cut(r.SourceName, acquisition::kSourceNameWidth);
    ComputerName = cut(r.ComputerName, acquisition::kComputerNameWidth);
    Msg = r.Msg;
    UserSid = cut(r.UserID, acquisition::kUserSidWidth);
    m_errorText.clear();
    return true;
}

bool TEventLogControl::ClearEventLog(const QString &logName, const QString &backupFileName)
{
    if (!Parser || Parser->ClearEventLog(logName, backupFileName) != agent::S_OK)
        return agentFailed();
    m_errorText.clear();
    return true;
}

bool TEventLogControl::IsServiceInstalled()
{
    const auto &registry = pf::platform().registry;
    const auto &network = pf::platform().network;
    const QString machine = target();
    // The local computer is reached with an empty machine name, as the registry connect call below
    // shows.
    const bool local = network && network->isLocal(machine);
    pf::RegHandle root = 0;
    const pf::WinError e =
        registry ? registry->connect(local ? QString() : machine, pf::RegRoot::ClassesRoot, root)
                 : pf::ERROR_CALL_NOT_IMPLEMENTED;
    if (e != pf::ERROR_SUCCESS) {
        // Only a failed connect records an error. A missing key or value returns false silently,
        // which CheckInstalledDCOMService takes as a reason to deploy.
        RecordErrorTextFmt(QStringLiteral("Unable to connect to machine: \"%s\""), {m_machineName}, e, true);
        return false;
    }
    const pf::RegKeyRef rootRef(*registry, root);
    pf::RegHandle key = 0;
    if (registry->openKey(root, QStringLiteral("CLSID\\%1\\Version").arg(kAgentClassId), pf::KEY_READ, key) !=
        pf::ERROR_SUCCESS)
        return false;
    const pf::RegKeyRef keyRef(*registry, key);
    QString version;
    // Reads the key's default value, the empty value name.
    if (pf::readString(*registry, key, u"", version) != pf::ERROR_SUCCESS)
        return false;
    // Compares against the required major.minor. For example, "2.31" gives 1 and is accepted,
    // "2.30" gives 0 and is accepted, and "2.4" gives -1 and is rejected.
    const auto order = CompareDottedVersions(
        version, QStringLiteral("%1.%2").arg(kAgentRequiredMajor).arg(kAgentRequiredMinor));
    return order && *order >= 0;
}

bool TEventLogControl::CheckInstalledDCOMService(int accountIndex, const QString &serviceName)
{
    if (IsServiceInstalled())
        return true;
    // Deploys only when the first check fails. The second check catches a deployment that
    // succeeded but left an older version registered.
    if (!deploy(accountIndex, serviceName))
        return false;
    if (IsServiceInstalled())
        return true;
    RecordErrorTextFmt(QStringLiteral("The agent registered on %s is still older than %d.%d"),
                       {target(), kAgentRequiredMajor, kAgentRequiredMinor}, ZUL_ERROR_TEXT, true);
    return false;
}

bool TEventLogControl::placeSecret()
{
    const QString machine = target();
    const QString folder = machineFolder(machine);
    // Thirty-two random bytes from the system generator, which fills them as eight 32-bit words.
    // Base64 then turns them into a 44-character text.
    QByteArray random(32, '\0');
    QRandomGenerator::system()->generate(reinterpret_cast<quint32 *>(random.data()),
                                         reinterpret_cast<quint32 *>(random.data() + random.size()));
    QString secret = QString::fromLatin1(random.toBase64());
    random.fill('\0');
    // Starting with path-not-found means a machine with no known folder fails before the client
    // store is touched.
    pf::WinError e = pf::ERROR_PATH_NOT_FOUND;
    QString where = QStringLiteral("the store of %1").arg(machine);
    if (!folder.isEmpty()) {
        pf::FileSecretStore own(agent::AgentMachineSecretFolder(folder));
        e = own.store(agent::AgentSecretName(machine), secret);
    }
    // The client store is written only after the target's store holds the same secret, and where
    // names whichever store failed in the message.
    if (e == pf::ERROR_SUCCESS) {
        const auto store = clientStore();
        where = store->backendName();
        e = store->store(agent::AgentSecretName(machine), secret);
    }
    secret.fill(u'\0');
    if (e != pf::ERROR_SUCCESS) {
        RecordErrorTextFmt(QStringLiteral("The agent's secret for %s cannot be kept in %s: %s"),
                           {machine, where, pf::sysErrorMessage(e)}, e, true);
        return false;
    }
    return true;
}

void TEventLogControl::forgetSecret()
{
    const QString machine = target();
    const QString folder = machineFolder(machine);
    // The machine-side secret, TLS key and TLS certificate are removed only when that folder
    // exists. The client entry is removed in every case, and no removal result is checked.
    if (!folder.isEmpty() && QFileInfo(agent::AgentMachineSecretFolder(folder)).isDir()) {
        pf::FileSecretStore own(agent::AgentMachineSecretFolder(folder));
        for (const QString &name : {agent::AgentSecretName(machine), agent::AgentTlsKeyName(machine),
                                    agent::AgentTlsCertificateName(machine)})
            own.remove(name);
    }
    clientStore()->remove(agent::AgentSecretName(machine));
}

bool TEventLogControl::deploy(int accountIndex, const QString &serviceName)
{
    const QString agentPath = AgentProgramPath();
    const QString machine = target();
    TCOMServiceRegistration registration(machine, serviceName);
    // Load with false registers; the rollback and UninstallService call it with true to
    // unregister.
    if (!registration.Load(agentPath, false)) {
        LogApiError();
        RecordErrorText(QStringLiteral("Remote COM Registration Failed"), true, ZUL_ERROR_TEXT);
        return false;
    }
    // A deployment that fails takes its registration back, so that the next check does not find
    // a current agent that is not there and deploys again.
    auto rollBack = qScopeGuard([&] {
        // The reason that failed the deployment is saved before unregistering and recorded again
        // afterwards. Whatever the removal sets therefore does not replace it.
        const TErrorRecord reason = ThreadLastErrorRecord();
        TCOMServiceRegistration removal(machine, serviceName);
        removal.Load(agentPath, true);
        RecordErrorText(reason.text, false, reason.code);
    });
    if (!SetAgentAccess(machine, registration.AppID, accountIndex)) {
        RecordErrorTextFmt(QStringLiteral("Unable to set Access Permission on Machine: %s"), {machine},
                           ZUL_ERROR_TEXT, true);
        return false;
    }
    const QStringList dependencies{QStringLiteral("Eventlog")};
    LogTraceFmt(QStringLiteral("Service depends on \"%s\""), {dependencies.join(u',')});
    TZulService service(machine);
    if (!service.IsConnected()) {
        RecordErrorText(QStringLiteral("Unable to connect to SCM"), true, ZUL_ERROR_TEXT);
        return false;
    }
    service.OpenService(serviceName);
    // An existing service of that name is removed first, so Install starts from nothing.
    if (service.IsOpen())
        service.Remove(true);
    // The secret is placed before the service is installed, so it is already in both stores when
    // WaitForAgent starts the service.
    if (!placeSecret())
        return false;
    service.ServiceName = serviceName;
    bool installed = false;
    // Install may throw, and its message is turned into an error record. The scope guard still
    // unregisters on this return path.
    try {
        installed = service.Install(serviceName, agentPath, true, pf::SERVICE_DEMAND_START,
                                    pf::SERVICE_ERROR_NORMAL, true, &dependencies, true);
    } catch (const std::exception &e) {
        RecordErrorText(QString::fromUtf8(e.what()), true, ZUL_ERROR_TEXT);
        return false;
    }
    if (!installed) {
        RecordErrorTextFmt(QStringLiteral("The service \"%s\" cannot be installed on %s: %s"),
                           {serviceName, machine, service.FailureText}, ZUL_ERROR_TEXT, true);
        return false;
    }
    // The deployment is only done when the agent serves: a program that does not start is
    // reported here, naming the computer, not at the first scan.
    agent::AgentEndpoint endpoint;
    QString error;
    if (!WaitForAgent(machine, endpoint, &error)) {
        RecordErrorText(error, true, ZUL_ERROR_TEXT);
        return false;
    }
    // Only a deployment whose agent serves keeps its registration.
    rollBack.dismiss();
    return true;
}

bool TEventLogControl::UninstallService(bool removeFile, const QString &serviceName)
{
    const QString machine = target();
    TCOMServiceRegistration registration(machine, serviceName);
    // Unregistration comes first, and its failure throws before the service is touched.
    if (!registration.Load(AgentProgramPath(), true))
        throw Exception(QStringLiteral("Remote Un-Registration Failed"));
    TZulService service(machine);
    bool result = service.IsConnected();
    // A reachable service manager with no such service leaves result true, so uninstalling an
    // absent service succeeds and still forgets the secrets.
    if (result) {
        service.OpenService(serviceName);
        if (service.IsOpen())
            result = removeFile ? service.RemoveWithFile() : service.Remove(true);
    }
    // An unreachable service manager that gives no failure text returns false without recording
    // anything.
    if (!result && !service.FailureText.isEmpty())
        RecordErrorTextFmt(QStringLiteral("The service \"%s\" cannot be removed from %s: %s"),
                           {serviceName, machine, service.FailureText}, ZUL_ERROR_TEXT, false);
    // The secrets are forgotten only when the service is gone, so a failed removal keeps the agent
    // usable.
    if (result)
        forgetSecret();
    return result;
}

acquisition::EventLogAccessFactory AgentAccessFactory()
{
    // A new access object per call, chosen by the useAgent flag.
    return [](const QString &machine, bool useAgent) -> std::unique_ptr<acquisition::TBaseEventLog> {
        if (useAgent)
            return std::make_unique<TEventLogControl>(machine);
        return std::make_unique<acquisition::TEventLogProcessing>(machine);
    };
}

} // namespace quorvex::remote
